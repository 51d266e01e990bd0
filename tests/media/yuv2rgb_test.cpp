// Conversion of decoded pictures into blue, green, red, alpha pixels: the format
// map, the colour arithmetic against TurboJPEG's planar decoder, the packed
// reorderings and the argument checks.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/yuv2rgb.h"

namespace {

TEST(Yuv2rgbLayout, FormatMap) {
    struct Case {
        AVPixelFormat fmt;
        Yuv2rgbKind kind;
        int tjsamp;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, YUV2RGB_PLANAR, TJSAMP_420},  {AV_PIX_FMT_YUVJ420P, YUV2RGB_PLANAR, TJSAMP_420},
        {AV_PIX_FMT_YUV422P, YUV2RGB_PLANAR, TJSAMP_422},  {AV_PIX_FMT_YUVJ422P, YUV2RGB_PLANAR, TJSAMP_422},
        {AV_PIX_FMT_YUV444P, YUV2RGB_PLANAR, TJSAMP_444},  {AV_PIX_FMT_YUVJ444P, YUV2RGB_PLANAR, TJSAMP_444},
        {AV_PIX_FMT_GRAY8, YUV2RGB_PLANAR, TJSAMP_GRAY},   {AV_PIX_FMT_NV12, YUV2RGB_NV12, -1},
        {AV_PIX_FMT_ARGB, YUV2RGB_ARGB, -1},               {AV_PIX_FMT_BGRA, YUV2RGB_BGRA, -1},
        {AV_PIX_FMT_YUV420P10LE, YUV2RGB_UNSUPPORTED, -1}, {AV_PIX_FMT_YUV444P10LE, YUV2RGB_UNSUPPORTED, -1},
        {AV_PIX_FMT_GRAY10LE, YUV2RGB_UNSUPPORTED, -1},    {AV_PIX_FMT_NV21, YUV2RGB_UNSUPPORTED, -1},
        {AV_PIX_FMT_P010LE, YUV2RGB_UNSUPPORTED, -1},      {AV_PIX_FMT_YUVA420P, YUV2RGB_UNSUPPORTED, -1},
        {AV_PIX_FMT_YUV440P, YUV2RGB_UNSUPPORTED, -1},     {AV_PIX_FMT_RGBA, YUV2RGB_UNSUPPORTED, -1},
        {AV_PIX_FMT_NONE, YUV2RGB_UNSUPPORTED, -1},
    };
    for (const Case& c : cases) {
        Yuv2rgbLayout l = yuv2rgbLayout(c.fmt);
        EXPECT_EQ(l.kind, c.kind) << c.fmt;
        EXPECT_EQ(l.tjsamp, c.tjsamp) << c.fmt;
    }
}

// A picture in one planar format with rows padded past their width, and the
// TurboJPEG decode of the same planes as the expected pixels.
struct Planes {
    std::vector<uint8_t> data[3];
    int32_t strides[3] = {0, 0, 0};
    const uint8_t* ptr[3] = {nullptr, nullptr, nullptr};
};

Planes randomPlanes(int tjsamp, int w, int h, int pad, unsigned seed) {
    std::mt19937 rng(seed);
    Planes p;
    const int planes = tjsamp == TJSAMP_GRAY ? 1 : 3;
    for (int i = 0; i < planes; i++) {
        int pw = tjPlaneWidth(i, w, tjsamp);
        int ph = tjPlaneHeight(i, h, tjsamp);
        p.strides[i] = pw + pad;
        p.data[i].resize(static_cast<size_t>(p.strides[i]) * ph);
        for (auto& b : p.data[i]) b = static_cast<uint8_t>(rng());
        p.ptr[i] = p.data[i].data();
    }
    return p;
}

std::vector<uint8_t> oracle(const Planes& p, int tjsamp, int w, int h) {
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    int strides[3] = {p.strides[0], p.strides[1], p.strides[2]};
    const unsigned char* src[3] = {p.ptr[0], p.ptr[1], p.ptr[2]};
    EXPECT_EQ(tjDecodeYUVPlanes(tj, src, strides, tjsamp, out.data(), w, w * 4, h, TJPF_BGRA, 0), 0);
    tjDestroy(tj);
    return out;
}

TEST(Yuv2rgb, PlanarEqualsTurboJpeg) {
    struct Case {
        AVPixelFormat fmt;
        int tjsamp;
        int w, h;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, TJSAMP_420, 64, 48},   {AV_PIX_FMT_YUVJ420P, TJSAMP_420, 96, 30},
        {AV_PIX_FMT_YUV422P, TJSAMP_422, 40, 17},   {AV_PIX_FMT_YUVJ422P, TJSAMP_422, 18, 9},
        {AV_PIX_FMT_YUV444P, TJSAMP_444, 33, 21},   {AV_PIX_FMT_YUVJ444P, TJSAMP_444, 1, 1},
        {AV_PIX_FMT_GRAY8, TJSAMP_GRAY, 37, 19},    {AV_PIX_FMT_YUV420P, TJSAMP_420, 2, 2},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        for (int pad : {0, 13}) {
            Planes p = randomPlanes(c.tjsamp, c.w, c.h, pad, seed++);
            std::vector<uint8_t> want = oracle(p, c.tjsamp, c.w, c.h);
            // Output rows padded too, with a canary after each row.
            const int outStride = c.w * 4 + 8;
            std::vector<uint8_t> out(static_cast<size_t>(outStride) * c.h, 0xA5);
            ASSERT_TRUE(yuv2rgb(c.fmt, AVCOL_RANGE_MPEG, p.ptr, p.strides, out.data(), outStride, c.w, c.h))
                << c.fmt << " " << c.w << "x" << c.h;
            for (int y = 0; y < c.h; y++) {
                ASSERT_EQ(memcmp(&out[static_cast<size_t>(y) * outStride], &want[static_cast<size_t>(y) * c.w * 4],
                                 static_cast<size_t>(c.w) * 4),
                          0)
                    << c.fmt << " " << c.w << "x" << c.h << " row " << y;
                for (int k = c.w * 4; k < outStride; k++) ASSERT_EQ(out[static_cast<size_t>(y) * outStride + k], 0xA5);
            }
        }
    }
}

// Full-range BT.601: the colour arithmetic and the byte order, independent of
// TurboJPEG.  Limited-range arithmetic or an R/B swap would miss these by far.
TEST(Yuv2rgb, KnownColours) {
    struct Case {
        uint8_t y, u, v;
        int b, g, r;
    };
    const Case cases[] = {
        {76, 85, 255, 0, 0, 255},   // red
        {150, 44, 21, 0, 255, 0},   // green
        {29, 255, 107, 255, 0, 0},  // blue
        {0, 128, 128, 0, 0, 0},     // black: limited range would clip 16 to 0 too, so also test white
        {255, 128, 128, 255, 255, 255},
        {16, 128, 128, 16, 16, 16},  // full range keeps 16 as 16 (limited range gives 0)
    };
    for (const Case& c : cases) {
        const int w = 4, h = 2;
        uint8_t Y[w * h], U[2 * 1], V[2 * 1];
        memset(Y, c.y, sizeof Y);
        memset(U, c.u, sizeof U);
        memset(V, c.v, sizeof V);
        const uint8_t* planes[3] = {Y, U, V};
        const int32_t strides[3] = {w, 2, 2};
        uint8_t out[w * h * 4];
        ASSERT_TRUE(yuv2rgb(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, planes, strides, out, w * 4, w, h));
        for (int i = 0; i < w * h; i++) {
            EXPECT_NEAR(out[i * 4 + 0], c.b, 2) << int(c.y) << "," << int(c.u) << "," << int(c.v);
            EXPECT_NEAR(out[i * 4 + 1], c.g, 2);
            EXPECT_NEAR(out[i * 4 + 2], c.r, 2);
            EXPECT_EQ(out[i * 4 + 3], 255);
        }
    }
    // Grey reads only the luma plane.
    uint8_t Y[6] = {0, 50, 100, 150, 200, 255};
    const uint8_t* planes[3] = {Y, nullptr, nullptr};
    const int32_t strides[3] = {3, 0, 0};
    uint8_t out[6 * 4];
    ASSERT_TRUE(yuv2rgb(AV_PIX_FMT_GRAY8, AVCOL_RANGE_JPEG, planes, strides, out, 12, 3, 2));
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(out[i * 4 + 0], Y[i]);
        EXPECT_EQ(out[i * 4 + 1], Y[i]);
        EXPECT_EQ(out[i * 4 + 2], Y[i]);
        EXPECT_EQ(out[i * 4 + 3], 255);
    }
}

TEST(Yuv2rgb, PackedReorder) {
    const int w = 3, h = 2, stride = 16;
    uint8_t src[stride * h];
    for (int i = 0; i < stride * h; i++) src[i] = static_cast<uint8_t>(i * 7 + 1);
    const uint8_t* planes[3] = {src, nullptr, nullptr};
    const int32_t strides[3] = {stride, 0, 0};
    for (AVPixelFormat fmt : {AV_PIX_FMT_ARGB, AV_PIX_FMT_BGRA}) {
        uint8_t out[w * h * 4];
        ASSERT_TRUE(yuv2rgb(fmt, AVCOL_RANGE_JPEG, planes, strides, out, w * 4, w, h));
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const uint8_t* s = src + y * stride + x * 4;
                const uint8_t* d = out + (y * w + x) * 4;
                if (fmt == AV_PIX_FMT_ARGB) {
                    EXPECT_EQ(d[0], s[3]);
                    EXPECT_EQ(d[1], s[2]);
                    EXPECT_EQ(d[2], s[1]);
                } else {
                    EXPECT_EQ(d[0], s[0]);
                    EXPECT_EQ(d[1], s[1]);
                    EXPECT_EQ(d[2], s[2]);
                }
                EXPECT_EQ(d[3], 255);
            }
        }
    }
}

TEST(Yuv2rgb, RejectsBadArguments) {
    uint8_t Y[64 * 4] = {}, U[32 * 2] = {}, V[32 * 2] = {};
    uint8_t out[64 * 4 * 4];
    const uint8_t* good[3] = {Y, U, V};
    const int32_t goodStrides[3] = {64, 32, 32};
    struct Case {
        const char* what;
        AVPixelFormat fmt;
        const uint8_t* planes[3];
        int32_t strides[3];
        uint8_t* out;
        int32_t outStride;
        int w, h;
    };
    const Case cases[] = {
        {"unsupported format", AV_PIX_FMT_YUV420P10LE, {Y, U, V}, {64, 32, 32}, out, 256, 32, 4},
        {"no luma", AV_PIX_FMT_YUV420P, {nullptr, U, V}, {64, 32, 32}, out, 256, 32, 4},
        {"no chroma", AV_PIX_FMT_YUV444P, {Y, U, nullptr}, {64, 32, 32}, out, 256, 32, 4},
        {"short luma stride", AV_PIX_FMT_YUV420P, {Y, U, V}, {31, 32, 32}, out, 256, 32, 4},
        {"short chroma stride", AV_PIX_FMT_YUV444P, {Y, U, V}, {64, 31, 32}, out, 256, 32, 4},
        {"short packed stride", AV_PIX_FMT_BGRA, {Y, nullptr, nullptr}, {127, 0, 0}, out, 256, 32, 4},
        {"short output stride", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, out, 127, 32, 4},
        {"no output", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, nullptr, 256, 32, 4},
        {"zero width", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, out, 256, 0, 4},
        {"zero height", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, out, 256, 32, 0},
        {"negative height", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, out, 256, 32, -2},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(yuv2rgb(c.fmt, 0, c.planes, c.strides, c.out, c.outStride, c.w, c.h)) << c.what;
    }
    EXPECT_FALSE(yuv2rgb(AV_PIX_FMT_YUV420P, 0, nullptr, goodStrides, out, 256, 32, 4));
    EXPECT_FALSE(yuv2rgb(AV_PIX_FMT_YUV420P, 0, good, nullptr, out, 256, 32, 4));
    EXPECT_TRUE(yuv2rgb(AV_PIX_FMT_YUV420P, 0, good, goodStrides, out, 256, 32, 4));
}

}  // namespace
