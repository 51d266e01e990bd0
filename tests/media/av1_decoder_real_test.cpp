// The AV1 decoder over dav1d on streams that ffmpeg makes at test time with
// libaom-av1 and libsvtav1, cut at temporal units: one picture per unit, planes
// equal to the dav1d command-line decoder's output, pixels equal to ffmpeg's own
// conversion of those planes; decoding into the caller's buffer; units that give
// no picture or more than one; the input freed as soon as the call returns; the
// refusals.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/av1_decoder.h"
#include "media/tight_record.h"
#include "media/video_fixture.h"
#include "media/video_log_capture.h"
#include "support/av1_streams.h"
#include "support/ffmpeg_bgra.h"
#include "support/test_util.h"

using qortest::Av1StreamOptions;
using qortest::TempDir;
using qortest::VideoLogCapture;

namespace {

// One stream and the dav1d CLI's decode of it.
struct Stream {
    std::vector<std::string> units;
    std::string raw;   // pictures back to back, rows unpadded
    std::string bgra;  // ffmpeg's conversion of raw: 4 * width * height bytes a picture
    int width = 0, height = 0;
    int tjsamp = TJSAMP_420;
};

bool makeStream(const TempDir& dir, const Av1StreamOptions& opts, int tjsamp, Stream* out) {
    const std::string ivf = dir.file("s.ivf"), raw = dir.file("s.yuv"), bgra = dir.file("s.bgra");
    if (!qortest::makeAv1Stream(ivf, opts) || !qortest::decodeAv1Raw(ivf, raw)) return false;
    const char* fmt = tjsamp == TJSAMP_GRAY  ? "gray"
                      : tjsamp == TJSAMP_444 ? "yuv444p"
                      : tjsamp == TJSAMP_422 ? "yuv422p"
                                             : "yuv420p";
    if (!qortest::ffmpegToBgra(raw, fmt, opts.width, opts.height, bgra)) return false;
    out->units = qortest::splitIvfFrames(qortest::readFile(ivf));
    out->raw = qortest::readFile(raw);
    out->bgra = qortest::readFile(bgra);
    out->width = opts.width;
    out->height = opts.height;
    out->tjsamp = tjsamp;
    return !out->units.empty();
}

// Plane i of picture k of the CLI's output.
struct RawPlane {
    const uint8_t* data;
    int width, rows;
};

int planeCount(int tjsamp) { return tjsamp == TJSAMP_GRAY ? 1 : 3; }

// Width and rows of plane i as dav1d writes it: chroma rounded up to whole samples.
int planeWidth(const Stream& s, int i) {
    const bool half = i > 0 && (s.tjsamp == TJSAMP_420 || s.tjsamp == TJSAMP_422);
    return half ? (s.width + 1) / 2 : s.width;
}
int planeRows(const Stream& s, int i) { return i > 0 && s.tjsamp == TJSAMP_420 ? (s.height + 1) / 2 : s.height; }

size_t pictureBytes(const Stream& s) {
    size_t n = 0;
    for (int i = 0; i < planeCount(s.tjsamp); i++) n += static_cast<size_t>(planeWidth(s, i)) * planeRows(s, i);
    return n;
}

RawPlane rawPlane(const Stream& s, size_t k, int i) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.raw.data()) + k * pictureBytes(s);
    for (int j = 0; j < i; j++) p += static_cast<size_t>(planeWidth(s, j)) * planeRows(s, j);
    return {p, planeWidth(s, i), planeRows(s, i)};
}

// The expected pixels of picture k: ffmpeg's conversion, rows 4 * width bytes apart.
const uint8_t* expectedPixels(const Stream& s, size_t k) {
    EXPECT_GE(s.bgra.size(), (k + 1) * 4 * static_cast<size_t>(s.width) * s.height);
    return reinterpret_cast<const uint8_t*>(s.bgra.data()) + k * 4 * static_cast<size_t>(s.width) * s.height;
}

Dav1d* stateOf(VideoDecodeContextPtr ctx) { return static_cast<Dav1d*>(ctx->handle); }

// Decodes one unit from a heap copy of exactly its size that is freed as soon as
// the call returns: dav1d must not keep reading the caller's bytes.
VDEC_RESULT decodeUnit(VideoDecodeContextPtr ctx, const std::string& unit, VideoDecodeFrameRec* f,
                       uint32_t flags = 0) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[unit.size() ? unit.size() : 1]);
    memcpy(copy.get(), unit.data(), unit.size());
    VDEC_RESULT r = VideoDecodeFrame(ctx, copy.get(), static_cast<uint32_t>(unit.size()), f, flags);
    memset(copy.get(), 0xEE, unit.size());
    return r;
}

// The state's picture planes equal picture k of the CLI's output.
void expectPlanesEqual(const Dav1d* s, const Stream& st, size_t k) {
    ASSERT_EQ(s->pic.p.w, st.width);
    ASSERT_EQ(s->pic.p.h, st.height);
    for (int i = 0; i < planeCount(st.tjsamp); i++) {
        RawPlane p = rawPlane(st, k, i);
        const ptrdiff_t stride = s->pic.stride[i == 0 ? 0 : 1];
        const uint8_t* got = static_cast<const uint8_t*>(s->pic.data[i]);
        for (int y = 0; y < p.rows; y++) {
            ASSERT_EQ(memcmp(got + y * stride, p.data + static_cast<size_t>(y) * p.width, p.width), 0)
                << "plane " << i << " row " << y;
        }
    }
}

class Av1Decode : public qortest::VideoGlobalsTest {};

TEST_F(Av1Decode, EachUnitGivesOnePictureEqualToTheDav1dCli) {
    struct Case {
        const char* encoder;
        const char* pixFmt;
        int w, h;
        int threads;
        SubSamp subsamp;
        int layout;
        int tjsamp;
    };
    const Case cases[] = {
        {"libaom-av1", "yuv420p", 320, 240, 0, SUBSAMP_420, DAV1D_PIXEL_LAYOUT_I420, TJSAMP_420},
        {"libaom-av1", "yuv420p", 321, 241, 2, SUBSAMP_420, DAV1D_PIXEL_LAYOUT_I420, TJSAMP_420},
        {"libaom-av1", "yuv444p", 320, 240, 0, SUBSAMP_444, DAV1D_PIXEL_LAYOUT_I444, TJSAMP_444},
        {"libaom-av1", "yuv422p", 322, 240, 0, SUBSAMP_422, DAV1D_PIXEL_LAYOUT_I422, TJSAMP_422},
        // Monochrome: grey, blue = green = red.
        {"libaom-av1", "gray", 320, 240, 1, SUBSAMP_GRAY, DAV1D_PIXEL_LAYOUT_I400, TJSAMP_GRAY},
        // Random access with hidden frames shown later.
        {"libsvtav1", "yuv420p", 320, 240, 3, SUBSAMP_420, DAV1D_PIXEL_LAYOUT_I420, TJSAMP_420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " " + c.pixFmt + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h));
        TempDir dir;
        Stream s;
        Av1StreamOptions opts;
        opts.width = c.w;
        opts.height = c.h;
        opts.frames = 6;
        opts.pixFmt = c.pixFmt;
        opts.encoder = c.encoder;
        ASSERT_TRUE(makeStream(dir, opts, c.tjsamp, &s));
        ASSERT_EQ(s.units.size(), 6u);
        ASSERT_EQ(s.raw.size(), 6 * pictureBytes(s));

        VideoCodecSetOption(VIDEO_OPTION_THREADS, c.threads);
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, c.w, c.h, c.subsamp);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->codec_type, VIDEO_CODEC_DAV1D);
        EXPECT_EQ(stateOf(ctx)->cfg.max_frame_delay, 1);
        EXPECT_EQ(stateOf(ctx)->cfg.n_threads, c.threads);
        EXPECT_EQ(stateOf(ctx)->subsamp, c.subsamp);

        for (size_t k = 0; k < s.units.size(); k++) {
            SCOPED_TRACE("unit " + std::to_string(k));
            VideoDecodeFrameRec f{};
            ASSERT_EQ(decodeUnit(ctx, s.units[k], &f), VDEC_SUCCESS);
            EXPECT_EQ(f.width, c.w);
            EXPECT_EQ(f.height, c.h);
            EXPECT_EQ(f.pitch, 4 * c.w);
            EXPECT_EQ(f.rgbbufsize, 4ull * c.w * c.h);
            EXPECT_EQ(stateOf(ctx)->pic.p.layout, c.layout);
            expectPlanesEqual(stateOf(ctx), s, k);
            EXPECT_EQ(qortest::bgraMismatch(f.rgbbuf, 4 * c.w, expectedPixels(s, k), 4 * c.w, c.w, c.h), "");
            if (c.tjsamp == TJSAMP_GRAY) {
                for (size_t i = 0; i < 4ull * c.w * c.h; i += 4) {
                    ASSERT_TRUE(f.rgbbuf[i] == f.rgbbuf[i + 1] && f.rgbbuf[i] == f.rgbbuf[i + 2]) << i;
                }
            }
            free(f.rgbbuf);
        }
        VideoDestroyDecodeContext(ctx);
    }
}

// Shared by the tests below: a short 4:2:0 stream.
class Av1Stream : public qortest::VideoGlobalsTest {
protected:
    void SetUp() override {
        VideoGlobalsTest::SetUp();
        Av1StreamOptions opts;
        opts.width = 160;
        opts.height = 96;
        opts.frames = 4;
        ASSERT_TRUE(makeStream(dir_, opts, TJSAMP_420, &s_));
        ASSERT_EQ(s_.units.size(), 4u);
    }
    TempDir dir_;
    Stream s_;
};

// A caller buffer sized for the context: the picture is clipped to it or written
// into its top-left corner, rows 4 x the context's width apart, nothing beyond.
TEST_F(Av1Stream, CallerBuffer) {
    struct Case {
        uint16_t w, h;
    };
    const Case cases[] = {{160, 96}, {200, 120}, {100, 50}, {7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, c.w, c.h, SUBSAMP_420);
        ASSERT_NE(ctx, nullptr);
        const int pitch = 4 * c.w;
        std::vector<uint8_t> buf(static_cast<size_t>(pitch) * c.h, 0x5A);
        const int w = std::min<int>(c.w, s_.width), h = std::min<int>(c.h, s_.height);
        for (size_t k = 0; k < s_.units.size(); k++) {
            std::fill(buf.begin(), buf.end(), 0x5A);
            VideoDecodeFrameRec f{};
            f.rgbbuf = buf.data();
            ASSERT_EQ(decodeUnit(ctx, s_.units[k], &f, VDEC_FLAG_CALLER_BUFFER), VDEC_SUCCESS);
            EXPECT_EQ(f.rgbbuf, buf.data());
            EXPECT_EQ(f.rgbbufsize, 0u);
            EXPECT_EQ(f.width, w);
            EXPECT_EQ(f.height, h);
            EXPECT_EQ(f.pitch, pitch);
            EXPECT_EQ(qortest::bgraMismatch(buf.data(), pitch, expectedPixels(s_, k), 4 * s_.width, w, h), "");
            for (int y = 0; y < c.h; y++) {
                const uint8_t* row = &buf[static_cast<size_t>(y) * pitch];
                for (int x = y < h ? w * 4 : 0; x < pitch; x++) ASSERT_EQ(row[x], 0x5A) << "row " << y << " x " << x;
            }
        }
        VDEC_RESULT r;
        VideoDecodeFrameRec none{};
        r = decodeUnit(ctx, s_.units[0], &none, VDEC_FLAG_CALLER_BUFFER);
        EXPECT_EQ(r, VDEC_ERROR_FATAL) << "no caller buffer";
        VideoDestroyDecodeContext(ctx);
    }
}

// Units that give no picture fail without hanging, and the stream goes on.
TEST_F(Av1Stream, UnitsThatGiveNoPicture) {
    struct Case {
        const char* what;
        std::string unit;
        const char* message;
    };
    const Case cases[] = {
        {"temporal delimiter only", std::string("\x12\x00", 2), "DA: Failed to get picture (err: -11)"},
        {"empty", std::string(), "DA: Failed to create data buffer (len: 0, err: -22)"},
        {"garbage", std::string(64, '\xA7'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, s_.width, s_.height, SUBSAMP_420);
        ASSERT_NE(ctx, nullptr);
        {
            VideoLogCapture log;
            VideoDecodeFrameRec f{};
            EXPECT_EQ(decodeUnit(ctx, c.unit, &f), VDEC_ERROR_FATAL);
            EXPECT_EQ(f.rgbbuf, nullptr);
            if (c.message) {
                EXPECT_TRUE(log.has(c.message)) << log.dump();
            }
        }
        for (size_t k = 0; k < s_.units.size(); k++) {
            VideoDecodeFrameRec f{};
            ASSERT_EQ(decodeUnit(ctx, s_.units[k], &f), VDEC_SUCCESS) << "unit " << k;
            expectPlanesEqual(stateOf(ctx), s_, k);
            free(f.rgbbuf);
        }
        // Also in mid-stream: the picture-less unit fails, the next one decodes.
        VideoDecodeFrameRec f{};
        EXPECT_EQ(decodeUnit(ctx, c.unit, &f), VDEC_ERROR_FATAL);
        VideoDestroyDecodeContext(ctx);
    }
}

// Two units in one call: the first picture comes out and dav1d keeps the rest of
// the input.  The caller frees its bytes at once; the next call gets the second
// picture out of dav1d's own copy before it can send its unit, and hands out the
// newest picture.
TEST_F(Av1Stream, UnitsInOneCallAndInputFreedAfterTheCall) {
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, s_.width, s_.height, SUBSAMP_420);
    ASSERT_NE(ctx, nullptr);
    VideoDecodeFrameRec f{};
    ASSERT_EQ(decodeUnit(ctx, s_.units[0] + s_.units[1], &f), VDEC_SUCCESS);
    expectPlanesEqual(stateOf(ctx), s_, 0);
    free(f.rgbbuf);
    f = {};
    ASSERT_EQ(decodeUnit(ctx, s_.units[2], &f), VDEC_SUCCESS);
    expectPlanesEqual(stateOf(ctx), s_, 2);
    EXPECT_EQ(qortest::bgraMismatch(f.rgbbuf, 4 * s_.width, expectedPixels(s_, 2), 4 * s_.width, s_.width, s_.height),
              "");
    free(f.rgbbuf);
    f = {};
    ASSERT_EQ(decodeUnit(ctx, s_.units[3], &f), VDEC_SUCCESS);
    expectPlanesEqual(stateOf(ctx), s_, 3);
    free(f.rgbbuf);
    VideoDestroyDecodeContext(ctx);
}

TEST_F(Av1Decode, HighBitDepthIsRefused) {
    TempDir dir;
    Av1StreamOptions opts;
    opts.width = 64;
    opts.height = 48;
    opts.frames = 1;
    opts.pixFmt = "yuv420p10le";
    const std::string ivf = dir.file("s.ivf");
    ASSERT_TRUE(qortest::makeAv1Stream(ivf, opts));
    std::vector<std::string> units = qortest::splitIvfFrames(qortest::readFile(ivf));
    ASSERT_EQ(units.size(), 1u);
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, 64, 48, SUBSAMP_420);
    ASSERT_NE(ctx, nullptr);
    VideoLogCapture log;
    VideoDecodeFrameRec f{};
    EXPECT_EQ(decodeUnit(ctx, units[0], &f), VDEC_ERROR_FATAL);
    EXPECT_EQ(f.rgbbuf, nullptr);
    EXPECT_TRUE(log.has("DA: Unsupported bit depth 10")) << log.dump();
    VideoDestroyDecodeContext(ctx);
}

TEST_F(Av1Decode, ContextsAndArguments) {
    // Every AV1 type resolves to dav1d here.
    for (uint8_t type : {VIDEO_CODEC_SVT_AV1, VIDEO_CODEC_DAV1D, VIDEO_CODEC_AMF_AV1, VIDEO_CODEC_NV_AV1,
                         VIDEO_CODEC_AUTO_AV1}) {
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(type, 64, 48, SUBSAMP_420);
        ASSERT_NE(ctx, nullptr) << int(type);
        EXPECT_EQ(ctx->codec_type, VIDEO_CODEC_DAV1D);
        EXPECT_EQ(stateOf(ctx)->width, 64);
        EXPECT_EQ(stateOf(ctx)->height, 48);
        EXPECT_NE(stateOf(ctx)->tj, nullptr);
        VideoDestroyDecodeContext(ctx);
    }
    // The version line: the API version of the headers, at debug level, once per
    // process (a test before this one may have had it).
    {
        VideoLogCapture log;
        const std::string line = "DA: Version " + std::to_string(DAV1D_API_VERSION_MAJOR) + "." +
                                 std::to_string(DAV1D_API_VERSION_MINOR) + "." +
                                 std::to_string(DAV1D_API_VERSION_PATCH);
        VideoDestroyDecodeContext(VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, 64, 48, SUBSAMP_420));
        VideoDestroyDecodeContext(VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, 64, 48, SUBSAMP_420));
        EXPECT_FALSE(log.contains("DA: Version") && !log.has(line)) << log.dump();
        EXPECT_LE(log.count(line), 1);
    }

    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, 64, 48, SUBSAMP_420);
    ASSERT_NE(ctx, nullptr);
    const uint8_t td[2] = {0x12, 0x00};
    VideoDecodeFrameRec f{};
    EXPECT_EQ(VideoDecodeFrame(ctx, nullptr, 2, &f, 0), VDEC_ERROR_FATAL);
    EXPECT_EQ(VideoDecodeFrame(ctx, td, 2, nullptr, 0), VDEC_ERROR_FATAL);
    Dav1d::Destroy(ctx);
    EXPECT_EQ(ctx->handle, nullptr);
    // Without its state a context decodes nothing and destroys nothing.
    EXPECT_EQ(VideoDecodeFrame(ctx, td, 2, &f, 0), VDEC_ERROR_FATAL);
    Dav1d::Destroy(ctx);
    Dav1d::Destroy(nullptr);
    VideoDestroyDecodeContext(ctx);
}

// ---- a stream header beyond the pixmap limits ----

// Big-endian bit reader and writer over OBU payloads.
struct Bits {
    const std::string& b;
    size_t pos = 0;
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, pos++) v = v << 1 | ((static_cast<uint8_t>(b[pos / 8]) >> (7 - pos % 8)) & 1);
        return v;
    }
};
struct BitSink {
    std::string b;
    size_t pos = 0;
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--, pos++) {
            if (pos % 8 == 0) b.push_back(0);
            if (v >> i & 1) b.back() = static_cast<char>(b.back() | (0x80 >> (pos % 8)));
        }
    }
};

std::string leb128(size_t v) {
    std::string out;
    do {
        uint8_t byte = v & 0x7F;
        v >>= 7;
        out.push_back(static_cast<char>(byte | (v ? 0x80 : 0)));
    } while (v);
    return out;
}

// The unit with its sequence header rewritten to announce width x height frames
// (16-bit size fields); the frame that follows keeps the announced size.  Empty
// when the header has fields this rewrite does not handle.
std::string announceSize(const std::string& unit, uint32_t width, uint32_t height) {
    std::string out;
    size_t i = 0;
    while (i < unit.size()) {
        const uint8_t h = static_cast<uint8_t>(unit[i]);
        const int type = h >> 3 & 15;
        const size_t start = i;
        i += 1 + (h >> 2 & 1);
        if (!(h & 2)) return "";  // no size field
        size_t size = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t c = static_cast<uint8_t>(unit[i++]);
            size |= size_t{c & 0x7Fu} << shift;
            if (!(c & 0x80)) break;
        }
        const std::string payload = unit.substr(i, size);
        i += size;
        if (type != 1) {
            out += unit.substr(start, i - start);
            continue;
        }
        Bits r{payload};
        BitSink w;
        w.put(r.get(3), 3);  // seq_profile
        const uint32_t still = r.get(1), reduced = r.get(1);
        w.put(still, 1);
        w.put(reduced, 1);
        if (reduced) {
            w.put(r.get(5), 5);
        } else {
            const uint32_t timing = r.get(1), delay = r.get(1), points = r.get(5);
            if (timing || delay || points) return "";
            w.put(0, 1);
            w.put(0, 1);
            w.put(0, 5);
            w.put(r.get(12), 12);  // operating_point_idc
            const uint32_t level = r.get(5);
            w.put(level, 5);
            if (level > 7) w.put(r.get(1), 1);
        }
        const int wbits = static_cast<int>(r.get(4)) + 1, hbits = static_cast<int>(r.get(4)) + 1;
        r.get(wbits);
        r.get(hbits);
        w.put(15, 4);
        w.put(15, 4);
        w.put(width - 1, 16);
        w.put(height - 1, 16);
        // The rest up to the trailing one bit, then new trailing bits.
        size_t last = payload.size() * 8;
        while (last > r.pos && !((static_cast<uint8_t>(payload[(last - 1) / 8]) >> (7 - (last - 1) % 8)) & 1)) last--;
        while (r.pos < last - 1) w.put(r.get(1), 1);
        w.put(1, 1);
        out.push_back(static_cast<char>(h));
        if (h >> 2 & 1) out.push_back(unit[start + 1]);
        out += leb128(w.b.size()) + w.b;
    }
    return out;
}

// Peak address space of the process, in KiB.
uint64_t vmPeakKiB() {
    const std::string status = qortest::readFile("/proc/self/status");
    const size_t at = status.find("VmPeak:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7));
}

// A 64 x 64 stream whose header announces 40000 x 40000 (1.6 G pixels, past what a
// pixmap holds) in a 64 x 48 context: refused without allocating the picture.
TEST_F(Av1Decode, FramesBeyondThePixmapLimitsAreRefusedUnallocated) {
    TempDir dir;
    Av1StreamOptions opts;
    opts.width = 64;
    opts.height = 64;
    opts.frames = 1;
    const std::string ivf = dir.file("s.ivf");
    ASSERT_TRUE(qortest::makeAv1Stream(ivf, opts));
    const std::vector<std::string> units = qortest::splitIvfFrames(qortest::readFile(ivf));
    ASSERT_EQ(units.size(), 1u);
    const std::string big = announceSize(units[0], 40000, 40000);
    if (big.empty()) GTEST_SKIP() << "the encoder's sequence header has fields the rewrite does not handle";
    // The rewrite itself is sound: announcing the true size decodes as before.
    const std::string same = announceSize(units[0], 64, 64);
    {
        VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, 64, 64, SUBSAMP_420);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(stateOf(ctx)->cfg.frame_size_limit, tightMaxPixels);
        VideoDecodeFrameRec f{};
        ASSERT_EQ(decodeUnit(ctx, same, &f), VDEC_SUCCESS);
        EXPECT_EQ(f.width, 64);
        free(f.rgbbuf);
        VideoDestroyDecodeContext(ctx);
    }
    VideoDecodeContextPtr ctx = VideoCreateDecodeContext(VIDEO_CODEC_DAV1D, 64, 48, SUBSAMP_420);
    ASSERT_NE(ctx, nullptr);
    const uint64_t before = vmPeakKiB();
    VideoDecodeFrameRec f{};
    EXPECT_NE(decodeUnit(ctx, big, &f), VDEC_SUCCESS);
    EXPECT_EQ(f.rgbbuf, nullptr);
    EXPECT_LT(vmPeakKiB() - before, 64u << 10);
    VideoDestroyDecodeContext(ctx);
}

}  // namespace
