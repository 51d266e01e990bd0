// Conversion of decoded pictures into blue, green, red, alpha pixels: the format
// map, the colour arithmetic against TurboJPEG's planar decoder and libyuv's NV12
// conversion, the packed reorderings, the argument checks, and the split into
// parallel bands.
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/video_fixture.h"
#include "media/yuv2rgb.h"

namespace {

// Checks yuv2rgb by converting pictures and comparing the bytes with an independent conversion,
// with hand-computed colours or with reordered source bytes. Random pictures come from
// randomPlanes or randomNv12 with fixed seeds, so a failure repeats, and oracle or nv12Oracle
// turns the same planes into the expected pixels in tightly packed rows. The band plan is tested
// on its own first; the parallel test then relies on it to confirm that its pictures really are
// split. That last test sets the global thread option and therefore runs on the fixture that
// restores it.
TEST(Yuv2rgbLayout, FormatMap) {
    struct Case {
        AVPixelFormat fmt;
        Yuv2rgbKind kind;
        int tjsamp;
    };
    // The J formats map to the same kind and subsampling as their plain counterparts. Kinds that
    // TurboJPEG does not handle carry -1 as subsampling. Near relatives such as NV21 and RGBA are
    // listed to pin that they are refused rather than converted with swapped colours.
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
    // These point into the vectors above. Moving the struct keeps them valid because the heap
    // buffers move along, but a copy would still point into the source's buffers.
    const uint8_t* ptr[3] = {nullptr, nullptr, nullptr};
};

// Plane sizes come from TurboJPEG, which rounds odd dimensions up to whole chroma samples. For
// 1920x1081 in 4:2:0 the luma plane is 1920x1082 and each chroma plane 960x541; with a pad of 3
// the strides become 1923 and 963.
Planes randomPlanes(int tjsamp, int w, int h, int pad, unsigned seed) {
    std::mt19937 rng(seed);
    Planes p;
    // Grey has luma alone, so its two chroma pointers stay null and their strides zero.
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

// Decodes into rows of exactly w * 4 bytes in blue, green, red, alpha order. The return code is
// checked with EXPECT because the ASSERT macros return without a value and cannot be used in a
// function that returns one.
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
    // Odd sizes are used where the format allows them without rounding: 4:2:2 gets odd heights,
    // while 4:4:4 and grey get odd widths as well. The 1x1 and 2x2 pictures are the smallest here
    // for their subsampling.
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, TJSAMP_420, 64, 48},   {AV_PIX_FMT_YUVJ420P, TJSAMP_420, 96, 30},
        {AV_PIX_FMT_YUV422P, TJSAMP_422, 40, 17},   {AV_PIX_FMT_YUVJ422P, TJSAMP_422, 18, 9},
        {AV_PIX_FMT_YUV444P, TJSAMP_444, 33, 21},   {AV_PIX_FMT_YUVJ444P, TJSAMP_444, 1, 1},
        {AV_PIX_FMT_GRAY8, TJSAMP_GRAY, 37, 19},    {AV_PIX_FMT_YUV420P, TJSAMP_420, 2, 2},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        // With no padding the stride equals the plane width; with 13 extra bytes, code that takes
        // the width for the stride would drift further off with every row.
        for (int pad : {0, 13}) {
            Planes p = randomPlanes(c.tjsamp, c.w, c.h, pad, seed++);
            std::vector<uint8_t> want = oracle(p, c.tjsamp, c.w, c.h);
            // Output rows padded too, with a canary after each row.
            const int outStride = c.w * 4 + 8;
            std::vector<uint8_t> out(static_cast<size_t>(outStride) * c.h, 0xA5);
            // Limited range is passed on purpose in a test whose expected pixels are full range:
            // TurboJPEG's decoder takes no range, so equality also shows that the argument does
            // not change the result.
            ASSERT_TRUE(yuv2rgb(c.fmt, AVCOL_RANGE_MPEG, p.ptr, p.strides, out.data(), outStride, c.w, c.h))
                << c.fmt << " " << c.w << "x" << c.h;
            // The output rows are 8 bytes longer than the expected ones, so the buffers can only
            // be compared row by row.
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
    // Worked for red (76, 85, 255): R = 76 + 1.402 * 127 = 254, B = 76 - 1.772 * 43 = -0.2, which
    // clamps to 0, and G = 76 + 0.344 * 43 - 0.714 * 127 = 0.1. The coded values are rounded to
    // bytes, which is why 254 stands for 255.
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
        // In 4:2:0 a 4x2 picture has a single chroma row of two samples.
        uint8_t Y[w * h], U[2 * 1], V[2 * 1];
        memset(Y, c.y, sizeof Y);
        memset(U, c.u, sizeof U);
        memset(V, c.v, sizeof V);
        const uint8_t* planes[3] = {Y, U, V};
        const int32_t strides[3] = {w, 2, 2};
        uint8_t out[w * h * 4];
        ASSERT_TRUE(yuv2rgb(AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, planes, strides, out, w * 4, w, h));
        for (int i = 0; i < w * h; i++) {
            // The tolerance of 2 absorbs the rounding of the coded colours and of the arithmetic;
            // alpha is a constant and must match exactly.
            EXPECT_NEAR(out[i * 4 + 0], c.b, 2) << int(c.y) << "," << int(c.u) << "," << int(c.v);
            EXPECT_NEAR(out[i * 4 + 1], c.g, 2);
            EXPECT_NEAR(out[i * 4 + 2], c.r, 2);
            EXPECT_EQ(out[i * 4 + 3], 255);
        }
    }
    // Grey reads only the luma plane.
    uint8_t Y[6] = {0, 50, 100, 150, 200, 255};
    // Null chroma planes with zero strides must be accepted for grey, although the planar colour
    // formats need them.
    const uint8_t* planes[3] = {Y, nullptr, nullptr};
    const int32_t strides[3] = {3, 0, 0};
    uint8_t out[6 * 4];
    ASSERT_TRUE(yuv2rgb(AV_PIX_FMT_GRAY8, AVCOL_RANGE_JPEG, planes, strides, out, 12, 3, 2));
    for (int i = 0; i < 6; i++) {
        // With no chroma the three colour channels equal the luma byte exactly, so there is no
        // tolerance here.
        EXPECT_EQ(out[i * 4 + 0], Y[i]);
        EXPECT_EQ(out[i * 4 + 1], Y[i]);
        EXPECT_EQ(out[i * 4 + 2], Y[i]);
        EXPECT_EQ(out[i * 4 + 3], 255);
    }
}

TEST(Yuv2rgb, PackedReorder) {
    // The source stride of 16 leaves 4 bytes of padding after the 12 bytes of three pixels, so the
    // second row is found only through the stride.
    const int w = 3, h = 2, stride = 16;
    uint8_t src[stride * h];
    // The 32 bytes run from 1 to 218 without wrapping, so they all differ and any misplaced
    // channel shows. None is 255, so the alpha check below also proves that alpha is set and not
    // copied from the source.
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
                    // ARGB is stored as alpha, red, green, blue, so the colours are reversed:
                    // source bytes 1, 8, 15, 22 become 22, 15, 8, 255. BGRA keeps its order and
                    // gives 1, 8, 15, 255.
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
    // Stride limits are probed one byte below the minimum for 32 pixels: 31 for luma, for
    // full-width chroma and for interleaved chroma, and 127 for packed input and for the output,
    // which need 32 * 4 = 128.
    const Case cases[] = {
        {"unsupported format", AV_PIX_FMT_YUV420P10LE, {Y, U, V}, {64, 32, 32}, out, 256, 32, 4},
        {"no luma", AV_PIX_FMT_YUV420P, {nullptr, U, V}, {64, 32, 32}, out, 256, 32, 4},
        {"no chroma", AV_PIX_FMT_YUV444P, {Y, U, nullptr}, {64, 32, 32}, out, 256, 32, 4},
        {"short luma stride", AV_PIX_FMT_YUV420P, {Y, U, V}, {31, 32, 32}, out, 256, 32, 4},
        {"short chroma stride", AV_PIX_FMT_YUV444P, {Y, U, V}, {64, 31, 32}, out, 256, 32, 4},
        {"short packed stride", AV_PIX_FMT_BGRA, {Y, nullptr, nullptr}, {127, 0, 0}, out, 256, 32, 4},
        {"nv12 without chroma", AV_PIX_FMT_NV12, {Y, nullptr, nullptr}, {64, 64, 0}, out, 256, 32, 4},
        {"nv12 short chroma stride", AV_PIX_FMT_NV12, {Y, U, nullptr}, {64, 31, 0}, out, 256, 32, 4},
        {"short output stride", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, out, 127, 32, 4},
        {"no output", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, nullptr, 256, 32, 4},
        {"zero width", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, out, 256, 0, 4},
        {"zero height", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, out, 256, 32, 0},
        {"negative height", AV_PIX_FMT_YUV420P, {Y, U, V}, {64, 32, 32}, out, 256, 32, -2},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(yuv2rgb(c.fmt, 0, c.planes, c.strides, c.out, c.outStride, c.w, c.h)) << c.what;
    }
    // Here the arrays of planes and strides are themselves missing, not just one entry.
    EXPECT_FALSE(yuv2rgb(AV_PIX_FMT_YUV420P, 0, nullptr, goodStrides, out, 256, 32, 4));
    EXPECT_FALSE(yuv2rgb(AV_PIX_FMT_YUV420P, 0, good, nullptr, out, 256, 32, 4));
    // The unspoiled call must succeed; otherwise the refusals above could come from something the
    // cases share.
    EXPECT_TRUE(yuv2rgb(AV_PIX_FMT_YUV420P, 0, good, goodStrides, out, 256, 32, 4));
}

// An NV12 picture: a luma plane and one interleaved U/V plane, rows padded.
struct Nv12 {
    std::vector<uint8_t> y, uv;
    int32_t strides[3] = {0, 0, 0};
    const uint8_t* ptr[3] = {nullptr, nullptr, nullptr};
};

Nv12 randomNv12(int w, int h, int pad, unsigned seed) {
    std::mt19937 rng(seed);
    Nv12 p;
    p.strides[0] = w + pad;
    // Odd sizes round up to whole U/V pairs: a width of 33 gives 17 pairs, so 34 bytes plus
    // padding, and a height of 17 gives 9 chroma rows.
    p.strides[1] = 2 * ((w + 1) / 2) + pad;
    p.y.resize(static_cast<size_t>(p.strides[0]) * h);
    p.uv.resize(static_cast<size_t>(p.strides[1]) * ((h + 1) / 2));
    for (auto& b : p.y) b = static_cast<uint8_t>(rng());
    for (auto& b : p.uv) b = static_cast<uint8_t>(rng());
    p.ptr[0] = p.y.data();
    p.ptr[1] = p.uv.data();
    return p;
}

// libyuv's own NV12 conversion with the full-range BT.601 constants: the oracle.
std::vector<uint8_t> nv12Oracle(const Nv12& p, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    // libyuv names ARGB by the little-endian word, so the bytes in memory are blue, green, red,
    // alpha, as yuv2rgb writes them.
    EXPECT_EQ(libyuv::NV12ToARGBMatrix(p.ptr[0], p.strides[0], p.ptr[1], p.strides[1], out.data(), w * 4,
                                       &libyuv::kYuvJPEGConstants, w, h),
              0);
    return out;
}

TEST(Yuv2rgb, Nv12EqualsLibyuvAndAgreesWithTurboJpeg) {
    struct Case {
        int w, h, pad;
    };
    // Odd widths and heights make the last column or row share a chroma sample with no neighbour;
    // 1x1 does both at once.
    const Case cases[] = {{64, 48, 0}, {33, 17, 5}, {1, 1, 0}, {2, 3, 1}, {100, 2, 0}, {47, 9, 3}};
    unsigned seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Nv12 p = randomNv12(c.w, c.h, c.pad, seed++);
        const int outStride = c.w * 4 + 4;
        std::vector<uint8_t> out(static_cast<size_t>(outStride) * c.h, 0xA5);
        ASSERT_TRUE(yuv2rgb(AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, p.ptr, p.strides, out.data(), outStride, c.w, c.h));
        std::vector<uint8_t> want = nv12Oracle(p, c.w, c.h);
        for (int y = 0; y < c.h; y++) {
            ASSERT_EQ(memcmp(&out[static_cast<size_t>(y) * outStride], &want[static_cast<size_t>(y) * c.w * 4],
                             static_cast<size_t>(c.w) * 4),
                      0)
                << "row " << y;
            for (int k = c.w * 4; k < outStride; k++) ASSERT_EQ(out[static_cast<size_t>(y) * outStride + k], 0xA5);
        }
        // The same colours as TurboJPEG's planar decoder on the de-interleaved planes,
        // to the rounding of libyuv's fixed-point arithmetic.
        // randomPlanes sizes the planes as TurboJPEG reads them (whole chroma samples).
        Planes planar = randomPlanes(TJSAMP_420, c.w, c.h, 0, seed++);
        const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        // The two luma planes differ in stride, so rows are copied singly: at 33 pixels wide the
        // planar stride is 34 and the NV12 stride is 33 + 5 = 38. Samples that TurboJPEG's
        // rounding adds beyond the picture keep their random filler.
        for (int y = 0; y < c.h; y++) {
            memcpy(&planar.data[0][static_cast<size_t>(y) * planar.strides[0]],
                   &p.y[static_cast<size_t>(y) * p.strides[0]], c.w);
        }
        for (int y = 0; y < ch; y++) {
            for (int x = 0; x < cw; x++) {
                const uint8_t* uv = &p.uv[static_cast<size_t>(y) * p.strides[1] + 2 * x];
                planar.data[1][static_cast<size_t>(y) * planar.strides[1] + x] = uv[0];
                planar.data[2][static_cast<size_t>(y) * planar.strides[2] + x] = uv[1];
            }
        }
        std::vector<uint8_t> tj = oracle(planar, TJSAMP_420, c.w, c.h);
        for (int y = 0; y < c.h; y++) {
            for (int x = 0; x < c.w * 4; x++) {
                const int a = out[static_cast<size_t>(y) * outStride + x], b = tj[static_cast<size_t>(y) * c.w * 4 + x];
                // Both operands are int, so the difference can go negative without wrapping.
                ASSERT_LE(std::abs(a - b), 3) << "row " << y << " byte " << x;
            }
        }
    }
}

TEST(Yuv2rgbBands, Plan) {
    struct Case {
        int w, h, threads;
        int bands, bandRows, lastRows;
    };
    // Band heights are rounded down to even and the last band takes the rest. For 1000 rows and 3
    // threads, 333 becomes 332 and the last band gets 1000 - 2 * 332 = 336. For 40 rows and 32
    // threads, two-row bands limit the count to 20.
    const Case cases[] = {
        {1920, 1080, 4, 4, 270, 270},
        {1920, 1081, 4, 4, 270, 271},
        {1920, 1080, 7, 7, 154, 156},
        {640, 400, 8, 1, 400, 400},    // 256000 pixels: no split
        {512, 512, 4, 1, 512, 512},    // exactly the threshold: no split
        {513, 512, 4, 4, 128, 128},
        {1920, 1080, 1, 1, 1080, 1080},
        {1920, 1080, 0, 1, 1080, 1080},
        {1920, 1080, -1, 1, 1080, 1080},
        {8192, 40, 32, 20, 2, 2},      // short and wide: bands of two rows
        {65535, 5, 3, 2, 2, 3},        // never an empty band
        {300000, 3, 4, 1, 3, 3},       // too short for two bands of two rows
        {300000, 1, 4, 1, 1, 1},
        {1000, 1000, 3, 3, 332, 336},
    };
    for (const Case& c : cases) {
        Yuv2rgbBandPlan p = yuv2rgbBandPlan(c.w, c.h, c.threads);
        EXPECT_EQ(p.bands, c.bands) << c.w << "x" << c.h << " threads " << c.threads;
        EXPECT_EQ(p.bandRows, c.bandRows) << c.w << "x" << c.h << " threads " << c.threads;
        EXPECT_EQ(p.lastRows, c.lastRows) << c.w << "x" << c.h << " threads " << c.threads;
        // A single band may have an odd height, such as 1 or 3 rows, so evenness is required just
        // for real splits. A band starting on an odd row would cut through a 4:2:0 chroma row,
        // which serves two luma rows. The last check shows that the bands cover the picture
        // exactly: 3 * 270 + 271 = 1081.
        if (p.bands > 1) {
            EXPECT_EQ(p.bandRows % 2, 0);
            EXPECT_GE(p.lastRows, p.bandRows);
            EXPECT_EQ((p.bands - 1) * p.bandRows + p.lastRows, c.h);
        }
    }
}

// Pictures converted in parallel bands equal the whole-picture conversion of the
// oracle; with more bands than processors a thread converts several.
class Yuv2rgbParallel : public qortest::VideoGlobalsTest {};

TEST_F(Yuv2rgbParallel, BandsEqualTheWholePicture) {
    struct Case {
        AVPixelFormat fmt;
        int tjsamp;  // -1: NV12
        int w, h;
        int threads;  // VIDEO_OPTION_THREADS
    };
    // Heights of 1081 leave an odd last band, which matters where chroma is halved vertically. The
    // 4:2:2, 4:4:4 and grey cases step through chroma differently from 4:2:0, so a wrong plane
    // offset at a band's start would show.
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, TJSAMP_420, 1920, 1080, 4},
        {AV_PIX_FMT_YUV420P, TJSAMP_420, 1920, 1081, 4},
        {AV_PIX_FMT_YUV422P, TJSAMP_422, 1920, 1081, 4},
        {AV_PIX_FMT_YUVJ444P, TJSAMP_444, 1921, 1081, 4},
        {AV_PIX_FMT_GRAY8, TJSAMP_GRAY, 1920, 1081, 4},
        {AV_PIX_FMT_NV12, -1, 1920, 1081, 4},
        {AV_PIX_FMT_YUV420P, TJSAMP_420, 1920, 1081, 6},
        {AV_PIX_FMT_YUV420P, TJSAMP_420, 8192, 40, 32},
        {AV_PIX_FMT_NV12, -1, 8192, 40, 32},
        // Never an empty band (TurboJPEG takes at most 65500 columns, libyuv any).
        {AV_PIX_FMT_YUV420P, TJSAMP_420, 65500, 5, 3},
        {AV_PIX_FMT_NV12, -1, 65535, 5, 3},
    };
    unsigned seed = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fmt) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " threads " +
                     std::to_string(c.threads));
        // Without this guard a change of the split threshold could turn a case into a
        // whole-picture conversion that passes without testing any band.
        ASSERT_GT(yuv2rgbBandPlan(c.w, c.h, c.threads).bands, 1);
        // yuv2rgb has no thread parameter and takes the count from this global option; the fixture
        // puts the old value back after the test.
        VideoCodecSetOption(VIDEO_OPTION_THREADS, c.threads);
        // These point into p or n, which must therefore be declared in the same scope and outlive
        // the conversion.
        const uint8_t* const* planes;
        const int32_t* strides;
        Planes p;
        Nv12 n;
        std::vector<uint8_t> want;
        if (c.tjsamp >= 0) {
            // Sized as TurboJPEG reads them: one luma row more below an odd height.
            p = randomPlanes(c.tjsamp, c.w, c.h, 3, seed++);
            planes = p.ptr;
            strides = p.strides;
            want = oracle(p, c.tjsamp, c.w, c.h);
        } else {
            n = randomNv12(c.w, c.h, 3, seed++);
            planes = n.ptr;
            strides = n.strides;
            want = nv12Oracle(n, c.w, c.h);
        }
        // The buffer starts at zero while expected alpha is 255, so a band that was skipped cannot
        // pass by chance.
        std::vector<uint8_t> out(want.size(), 0);
        ASSERT_TRUE(yuv2rgb(c.fmt, AVCOL_RANGE_JPEG, planes, strides, out.data(), c.w * 4, c.w, c.h));
        for (int y = 0; y < c.h; y++) {
            ASSERT_EQ(memcmp(&out[static_cast<size_t>(y) * c.w * 4], &want[static_cast<size_t>(y) * c.w * 4],
                             static_cast<size_t>(c.w) * 4),
                      0)
                << "row " << y;
        }
    }
}

}  // namespace
