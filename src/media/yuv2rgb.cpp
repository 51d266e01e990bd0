#include "media/yuv2rgb.h"

#include <libyuv/convert_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/row.h>
#include <turbojpeg.h>

#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/work_team.h"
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

// The TurboJPEG handle of the calling thread, made at its first planar band and kept
// until the thread ends: a band never shares a handle with a band of another thread.
tjhandle threadDecoder() {
    struct Holder {
        tjhandle tj = nullptr;
        ~Holder() {
            if (tj) tjDestroy(tj);
        }
    };
    thread_local Holder holder;
    if (!holder.tj) {
        holder.tj = tjInitDecompress();
        if (!holder.tj) VideoLogWrite(KPZ_LOG_ERROR, "yuv2rgb: tjInitDecompress() failed: %s", tjGetErrorStr2(nullptr));
    }
    return holder.tj;
}

bool convertPlanarBand(const Picture& p, int first, int rows) {
    tjhandle tj = threadDecoder();
    if (!tj) return false;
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

typedef void (*Nv12RowFunc)(const uint8_t* y, const uint8_t* uv, uint8_t* argb,
                            const struct libyuv::YuvConstants* constants, int width);

// libyuv's NV12 row converter for this processor and width, chosen the way libyuv's
// own NV12ToARGB chooses it: the whole-vector variants when the width is a multiple
// of their vector, the "Any" variants (vector part plus a copied tail) otherwise.
Nv12RowFunc nv12RowFunc(int width) {
    Nv12RowFunc f = libyuv::NV12ToARGBRow_C;
#if defined(HAS_NV12TOARGBROW_SSSE3)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3)) {
        f = width % 8 == 0 ? libyuv::NV12ToARGBRow_SSSE3 : libyuv::NV12ToARGBRow_Any_SSSE3;
    }
#endif
#if defined(HAS_NV12TOARGBROW_AVX2)
    if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2)) {
        f = width % 16 == 0 ? libyuv::NV12ToARGBRow_AVX2 : libyuv::NV12ToARGBRow_Any_AVX2;
    }
#endif
    return f;
}

// NV12 with the full-range BT.601 constants; a band starts on an even row, so its
// chroma row is first / 2 and advances after every second luma row.
bool convertNv12Band(const Picture& p, int first, int rows) {
    if (!p.planes[0] || !p.planes[1] || !p.out) return false;
    const Nv12RowFunc row = nv12RowFunc(p.width);
    const uint8_t* y = p.planes[0] + static_cast<ptrdiff_t>(first) * p.strides[0];
    const uint8_t* uv = p.planes[1] + static_cast<ptrdiff_t>(first >> 1) * p.strides[1];
    uint8_t* dst = p.out + static_cast<ptrdiff_t>(first) * p.outStride;
    for (int r = 0; r < rows; r++) {
        row(y, uv, dst, &libyuv::kYuvJPEGConstants, p.width);
        y += p.strides[0];
        dst += p.outStride;
        if ((first + r) & 1) uv += p.strides[1];
    }
    return true;
}

bool convertBand(const Picture& p, int first, int rows) {
    if (rows <= 0 || p.width <= 0) return false;
    switch (p.layout.kind) {
        case YUV2RGB_PLANAR: return convertPlanarBand(p, first, rows);
        case YUV2RGB_ARGB:
        case YUV2RGB_BGRA: return convertPackedBand(p, first, rows);
        case YUV2RGB_NV12: return convertNv12Band(p, first, rows);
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
    const Yuv2rgbBandPlan plan = yuv2rgbBandPlan(width, height, video_opts[VIDEO_OPTION_THREADS]);
    if (plan.bands <= 1) return convertBand(p, 0, height);
    // Bands write disjoint output rows and read disjoint picture rows; each band that
    // fails clears its own flag.  The team has one thread a band, at most one a
    // processor; its workers sleep between pictures, so they take nothing from the
    // decoder or from other processes while no picture is converted.
    struct Run {
        const Picture* p;
        const Yuv2rgbBandPlan* plan;
        std::vector<char> ok;
    } run{&p, &plan, std::vector<char>(static_cast<size_t>(plan.bands), 0)};
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    workTeamOfThisThread().run(
        plan.bands, processors > 0 ? processors : plan.bands,
        [](void* ctx, int band) {
            auto* r = static_cast<Run*>(ctx);
            const int rows = band == r->plan->bands - 1 ? r->plan->lastRows : r->plan->bandRows;
            r->ok[static_cast<size_t>(band)] = convertBand(*r->p, band * r->plan->bandRows, rows);
        },
        &run);
    for (char ok : run.ok)
        if (!ok) return false;
    return true;
}

Yuv2rgbBandPlan yuv2rgbBandPlan(int width, int height, int threads) {
    Yuv2rgbBandPlan plan{1, height, height};
    if (threads <= 1 || width <= 0 || height <= 0) return plan;
    if (static_cast<int64_t>(width) * height <= kYuv2rgbSplitPixels) return plan;
    // Even band heights keep 4:2:0 chroma rows inside one band; at least two rows a
    // band, so a short wide picture gets fewer bands rather than empty ones.
    const int bands = threads < height / 2 ? threads : height / 2;
    if (bands <= 1) return plan;
    plan.bands = bands;
    plan.bandRows = (height / bands) & ~1;
    plan.lastRows = height - (bands - 1) * plan.bandRows;
    return plan;
}
