#include "media/yuv2rgb.h"

#include <turbojpeg.h>

#include <cstddef>
#include <cstring>

#include "foundation/log.h"
#include "media/video_codec.h"

namespace {

// One conversion: the picture, its layout and the output.  A band is a run of rows
// that starts on a whole chroma row, so bands of one picture can be converted
// independently and in any order.
struct Picture {
    Yuv2rgbLayout layout;
    const uint8_t* planes[3];
    int32_t strides[3];
    uint8_t* out;
    int32_t outStride;
    int width;
    int height;
};

int chromaWidth(const Picture& p) { return (p.width + (1 << p.layout.xshift) - 1) >> p.layout.xshift; }

bool convertPlanarBand(const Picture& p, int first, int rows) {
    tjhandle tj = tjInitDecompress();
    if (!tj) {
        VideoLogWrite(KPZ_LOG_ERROR, "yuv2rgb: tjInitDecompress() failed: %s", tjGetErrorStr2(nullptr));
        return false;
    }
    const unsigned char* src[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    src[0] = p.planes[0] + static_cast<ptrdiff_t>(first) * p.strides[0];
    strides[0] = p.strides[0];
    if (p.layout.tjsamp != TJSAMP_GRAY) {
        ptrdiff_t chromaRow = first >> p.layout.yshift;
        for (int i = 1; i < 3; i++) {
            src[i] = p.planes[i] + chromaRow * p.strides[i];
            strides[i] = p.strides[i];
        }
    }
    uint8_t* dst = p.out + static_cast<ptrdiff_t>(first) * p.outStride;
    int r = tjDecodeYUVPlanes(tj, src, strides, p.layout.tjsamp, dst, p.width, p.outStride, rows, TJPF_BGRA, 0);
    if (r != 0) VideoLogWrite(KPZ_LOG_ERROR, "yuv2rgb: tjDecodeYUVPlanes() failed: %s", tjGetErrorStr2(tj));
    tjDestroy(tj);
    return r == 0;
}

// Packed pictures: 4 bytes a pixel in plane 0, reordered to B, G, R and alpha 255.
bool convertPackedBand(const Picture& p, int first, int rows) {
    for (int y = first; y < first + rows; y++) {
        const uint8_t* s = p.planes[0] + static_cast<ptrdiff_t>(y) * p.strides[0];
        uint8_t* d = p.out + static_cast<ptrdiff_t>(y) * p.outStride;
        if (p.layout.kind == YUV2RGB_ARGB) {
            for (int x = 0; x < p.width; x++, s += 4, d += 4) {
                d[0] = s[3];
                d[1] = s[2];
                d[2] = s[1];
                d[3] = 255;
            }
        } else {
            for (int x = 0; x < p.width; x++, s += 4, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
            }
        }
    }
    return true;
}

bool convertBand(const Picture& p, int first, int rows) {
    if (rows <= 0 || p.width <= 0) return false;
    switch (p.layout.kind) {
        case YUV2RGB_PLANAR: return convertPlanarBand(p, first, rows);
        case YUV2RGB_ARGB:
        case YUV2RGB_BGRA: return convertPackedBand(p, first, rows);
        case YUV2RGB_NV12:
            VideoLogWrite(KPZ_LOG_ERROR, "yuv2rgb: no NV12 converter in this build");
            return false;
        default: return false;
    }
}

// Planes a layout reads, and the bytes a row of each must hold.
int planeCount(const Yuv2rgbLayout& l) {
    switch (l.kind) {
        case YUV2RGB_PLANAR: return l.tjsamp == TJSAMP_GRAY ? 1 : 3;
        case YUV2RGB_NV12: return 2;
        case YUV2RGB_ARGB:
        case YUV2RGB_BGRA: return 1;
        default: return 0;
    }
}

int64_t rowBytes(const Picture& p, int plane) {
    switch (p.layout.kind) {
        case YUV2RGB_PLANAR: return plane == 0 ? p.width : chromaWidth(p);
        case YUV2RGB_NV12: return plane == 0 ? p.width : 2 * static_cast<int64_t>(chromaWidth(p));
        default: return 4 * static_cast<int64_t>(p.width);
    }
}

}  // namespace

Yuv2rgbLayout yuv2rgbLayout(enum AVPixelFormat fmt) {
    switch (fmt) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P: return {YUV2RGB_PLANAR, TJSAMP_420, 1, 1};
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P: return {YUV2RGB_PLANAR, TJSAMP_422, 1, 0};
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P: return {YUV2RGB_PLANAR, TJSAMP_444, 0, 0};
        case AV_PIX_FMT_GRAY8: return {YUV2RGB_PLANAR, TJSAMP_GRAY, 0, 0};
        case AV_PIX_FMT_NV12: return {YUV2RGB_NV12, -1, 1, 1};
        case AV_PIX_FMT_ARGB: return {YUV2RGB_ARGB, -1, 0, 0};
        case AV_PIX_FMT_BGRA: return {YUV2RGB_BGRA, -1, 0, 0};
        default: return {YUV2RGB_UNSUPPORTED, -1, 0, 0};
    }
}

bool yuv2rgb(enum AVPixelFormat fmt, int color_range, const uint8_t* const planes[3], const int32_t strides[3],
             uint8_t* out, int32_t out_stride, int width, int height) {
    (void)color_range;
    Picture p{};
    p.layout = yuv2rgbLayout(fmt);
    if (p.layout.kind == YUV2RGB_UNSUPPORTED) {
        VideoLogWrite(KPZ_LOG_ERROR, "yuv2rgb: unsupported pixel format %d", static_cast<int>(fmt));
        return false;
    }
    if (!planes || !strides || !out || width <= 0 || height <= 0) return false;
    if (static_cast<int64_t>(out_stride) < 4 * static_cast<int64_t>(width)) return false;
    p.width = width;
    p.height = height;
    p.out = out;
    p.outStride = out_stride;
    for (int i = 0; i < planeCount(p.layout); i++) {
        if (!planes[i] || static_cast<int64_t>(strides[i]) < rowBytes(p, i)) return false;
        p.planes[i] = planes[i];
        p.strides[i] = strides[i];
    }
    return convertBand(p, 0, height);
}
