// Video, audio and the echo through qorcx's handler table on Xvfb (behind xtrace):
// H.264 (Annex B) and AV1 streams made by ffmpeg at test time go as VideoFrame
// messages into a session window and must leave on its host window exactly what the
// media layer's own decoder gives for the same bytes, within 40 dB of ffmpeg's own
// decode and conversion; with the host's byte order set to layouts 2, 4 and 5 the
// host window holds the decoder's pixels reordered by a plain byte loop; the
// refusals of the video messages; the hardware decoder's retries; the echo's
// answer; Opus packets of kind 3 heard on a private PulseAudio server.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavutil/buffer.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/h264_decoder.h"
#include "media/video_decode.h"
#include "media/video_log_capture.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/translate/shadow_hooks.h"
#include "proxy/translate/video_audio.h"
#include "support/fake_server.h"
#include "support/plova_session.h"
#include "support/sound_rig.h"
#include "support/video_reference.h"
#include "support/video_streams.h"
#include "translate_fixture.h"

namespace {

using namespace qorxtest;
namespace pl = qortest::plova;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRoot = 0x200001, kWin = 0x200002, kNoCtx = 0x200003, kPix = 0x200004, kGC = 0x200005;
constexpr int kW = 96, kH = 64;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The decoder's pixels in the host order of a layout, byte by byte: output byte k
// of each pixel is byte order[k] of the decoded pixel.
Bytes byteLoopReorder(const uint8_t* src, size_t pixels, uint32_t layout) {
    static const uint8_t orders[6][4] = {{}, {}, {2, 1, 0, 3}, {0, 1, 2, 3}, {3, 2, 1, 0}, {3, 0, 1, 2}};
    Bytes out(4 * pixels);
    for (size_t i = 0; i < pixels; i++)
        for (int k = 0; k < 4; k++) out[4 * i + size_t(k)] = src[4 * i + orders[layout][k]];
    return out;
}

class VideoReal : public TranslateTest {
protected:
    static void SetUpTestSuite() { startServers({"-noreset", "-screen", "0", "640x480x24"}); }
    static void TearDownTestSuite() { stopServers(); }
    void SetUp() override {
        TranslateTest::SetUp();
        savedWm_ = xdt.wm;
        memcpy(savedOpts_, video_opts, sizeof savedOpts_);
        memcpy(savedStrings_, video_string_opts, sizeof savedStrings_);
        VideoInitDecodeSupport(nullptr, 0);
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "nohw");
        qorx::fillShadowScreenOps(&ops_);
        savedOps_ = qorx::shadowScreenOps;
        qorx::shadowScreenOps = &ops_;
        x_ = xcb_connect(xvfb->display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(x_));
        // The session root, two mapped top-levels of the host desktop, a pixmap and a GC.
        xdt.wm = 1;
        ASSERT_EQ(dispatch(Writer().u32(kRoot).u8(0).u16(0).u16(0).u16(400).u16(300).u8(24).packet(1)), 0);
        ASSERT_EQ(dispatch({pl::createSubwindow(kWin, kRoot, 24, 10, 10, kW, kH), idPacket(59, kWin),
                            pl::createSubwindow(kNoCtx, kRoot, 24, 200, 10, 30, 20),
                            idPacket(59, kNoCtx), createPixmapPacket(kPix, 16, 16, 24),
                            Writer().u32(kGC).u8(24).u32(0).packet(3)}),
                  0);
        layout_ = qorx::gpXio->pixel_layout;
        ASSERT_EQ(layout_, 3u) << "Xvfb's depth 24 has the decoder's byte order";
    }
    void TearDown() override {
        if (qorx::gpXio) qorx::gpXio->pixel_layout = layout_;
        TranslateTest::TearDown();
        qorx::shadowScreenOps = savedOps_;
        xcb_disconnect(x_);
        xdt.wm = savedWm_;
        memcpy(video_opts, savedOpts_, sizeof savedOpts_);
        memcpy(video_string_opts, savedStrings_, sizeof savedStrings_);
    }
    qorx::ShadowWindow* shadow(uint32_t id) {
        return static_cast<qorx::ShadowWindow*>(qorx::LookupResourceByType(qorx::RES_WINDOW, id));
    }
    // The host window's pixels as xcb reads them (4 bytes a pixel at depth 24).
    Bytes hostPixels(uint32_t remote, uint16_t w, uint16_t h) {
        sync();
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            x_, xcb_get_image(x_, XCB_IMAGE_FORMAT_Z_PIXMAP, hostIdOf(qorx::RES_WINDOW, remote), 0, 0, w, h, ~0u),
            nullptr);
        if (!r) return {};
        const uint8_t* d = xcb_get_image_data(r);
        Bytes out(d, d + xcb_get_image_data_length(r));
        free(r);
        return out;
    }
    // Pixels whose first three bytes differ.
    static size_t differing(const Bytes& host, const uint8_t* want, size_t pixels) {
        if (host.size() < 4 * pixels) return pixels;
        size_t n = 0;
        for (size_t i = 0; i < pixels; i++)
            n += memcmp(&host[4 * i], want + 4 * i, 3) != 0;
        return n;
    }

    xcb_connection_t* x_ = nullptr;
    qorx::ShadowScreenOps ops_{};
    qorx::ShadowScreenOps* savedOps_ = nullptr;
    int savedWm_ = 0;
    uint32_t layout_ = 0;
    int32_t savedOpts_[VIDEO_OPTION_LAST];
    char savedStrings_[VIDEO_STRING_OPTION_LAST][VIDEO_STRING_OPTION_SIZE];
};

TEST_F(VideoReal, StreamsLandOnTheHostWindowAsTheDecoderGivesThem) {
    const struct {
        const char* name;
        bool av1;
        uint8_t codec;
    } cases[] = {{"H.264", false, VIDEO_CODEC_FFMPEG}, {"AV1", true, VIDEO_CODEC_DAV1D}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qortest::TempDir dir;
        qortest::VideoTestStream s;
        ASSERT_TRUE(qortest::makeVideoTestStream(dir, c.av1, kW, kH, 4, &s));
        ASSERT_EQ(dispatch(pl::proxyVideoCreate(kWin, c.codec, SUBSAMP_420, kW, kH)), 0);
        ASSERT_NE(shadow(kWin)->videoCtx, nullptr);
        const auto ref = qortest::referenceDecode(c.codec, kW, kH, s.units);
        ASSERT_EQ(ref.size(), s.units.size());
        for (size_t k = 0; k < s.units.size(); k++) {
            SCOPED_TRACE("frame " + std::to_string(k));
            ASSERT_EQ(dispatch(pl::proxyVideoFrame(kWin, kGC, bytesOf(s.units[k]))), 0);
            const Bytes host = hostPixels(kWin, kW, kH);
            ASSERT_EQ(host.size(), size_t(4 * kW * kH));
            EXPECT_EQ(differing(host, ref[k].data(), size_t(kW * kH)), 0u);
            EXPECT_GE(qortest::bgraPsnr(host.data(), 4 * kW,
                                        reinterpret_cast<const uint8_t*>(s.bgra.data()) + k * size_t(4 * kW * kH),
                                        kW, kH),
                      40.0);
        }
        ASSERT_EQ(dispatch(pl::proxyVideoDestroy(kWin)), 0);
        EXPECT_EQ(shadow(kWin)->videoCtx, nullptr);
    }
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(VideoReal, OtherHostByteOrdersGetTheDecodersPixelsReordered) {
    qortest::TempDir dir;
    qortest::VideoTestStream s;
    ASSERT_TRUE(qortest::makeVideoTestStream(dir, false, kW, kH, 4, &s));
    ASSERT_EQ(dispatch(pl::proxyVideoCreate(kWin, VIDEO_CODEC_FFMPEG, SUBSAMP_420, kW, kH)), 0);
    const auto ref = qortest::referenceDecode(VIDEO_CODEC_FFMPEG, kW, kH, s.units);
    ASSERT_EQ(ref.size(), s.units.size());
    const uint32_t layouts[] = {2, 4, 5, 3};
    for (size_t k = 0; k < 4; k++) {
        SCOPED_TRACE("layout " + std::to_string(layouts[k]));
        qorx::gpXio->pixel_layout = layouts[k];
        ASSERT_EQ(dispatch(pl::proxyVideoFrame(kWin, kGC, bytesOf(s.units[k]))), 0);
        // The host keeps the low three bytes of each 32-bit pixel.
        const Bytes want = byteLoopReorder(ref[k].data(), size_t(kW * kH), layouts[k]);
        EXPECT_EQ(differing(hostPixels(kWin, kW, kH), want.data(), size_t(kW * kH)), 0u);
    }
    ASSERT_EQ(dispatch(pl::proxyVideoDestroy(kWin)), 0);
}

TEST_F(VideoReal, RefusalsOfTheVideoMessages) {
    qortest::TempDir dir;
    qortest::VideoTestStream s;
    ASSERT_TRUE(qortest::makeVideoTestStream(dir, false, kW, kH, 4, &s));
    const Bytes unit = bytesOf(s.units[0]);
    ASSERT_EQ(dispatch(pl::proxyVideoCreate(kWin, VIDEO_CODEC_FFMPEG, SUBSAMP_420, kW, kH)), 0);
    const Bytes before = hostPixels(kNoCtx, 30, 20);
    Bytes corrupt = {0, 0, 0, 1, 0x65};
    corrupt.insert(corrupt.end(), 300, 0xff);
    expectAnswers({
        {"a frame for a window without a context", pl::proxyVideoFrame(kNoCtx, kGC, unit), 9},
        {"a frame with GC 0", pl::proxyVideoFrame(kWin, 0, unit), 13},
        {"a frame with no such GC", pl::proxyVideoFrame(kWin, 0x200090, unit), 13},
        {"a frame for a pixmap", pl::proxyVideoFrame(kPix, kGC, unit), 3},
        {"a frame for no such drawable", pl::proxyVideoFrame(0x200091, kGC, unit), 9},
        {"a corrupt frame", pl::proxyVideoFrame(kWin, kGC, corrupt), 18},
        {"a context for no such window", pl::proxyVideoCreate(0x200092, 11, SUBSAMP_420, kW, kH), 9},
        {"a context for a pixmap", pl::proxyVideoCreate(kPix, 11, SUBSAMP_420, kW, kH), 3},
        {"a context of a codec without a decoder", pl::proxyVideoCreate(kNoCtx, 0, SUBSAMP_420, kW, kH), 11},
        {"destroying a context never made", pl::proxyVideoDestroy(kNoCtx), 9},
        {"destroying a pixmap's", pl::proxyVideoDestroy(kPix), 3},
    });
    EXPECT_TRUE(hostPixels(kNoCtx, 30, 20) == before) << "nothing drawn where there is no context";

    // A host whose pixels are none of the four byte orders cannot be served; the
    // frame is decoded and dropped.
    for (uint32_t layout : {0u, 1u, 6u}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        qorx::gpXio->pixel_layout = layout;
        EXPECT_EQ(dispatch(pl::proxyVideoFrame(kWin, kGC, unit)), 11);
    }
    qorx::gpXio->pixel_layout = layout_;

    // Every payload shorter than its fixed part, with nothing done.
    const Packet whole[] = {pl::echo(0x1234), pl::proxyVideoCreate(kNoCtx, 11, SUBSAMP_420, kW, kH),
                            pl::proxyVideoDestroy(kWin), pl::proxyVideoFrame(kWin, kGC, {})};
    for (const Packet& p : whole)
        for (size_t n = 0; n < p.payload.size(); n++) {
            SCOPED_TRACE("slot " + std::to_string(p.opcode) + " cut at " + std::to_string(n));
            EXPECT_EQ(dispatch(Packet{p.opcode, Bytes(p.payload.begin(), p.payload.begin() + long(n))}), 16);
        }
    EXPECT_EQ(shadow(kNoCtx)->videoCtx, nullptr);
    EXPECT_NE(shadow(kWin)->videoCtx, nullptr);

    // A second context replaces the first (which is released: no leak under ASan),
    // and a window destroyed with its context takes it along.
    ASSERT_EQ(dispatch(pl::proxyVideoCreate(kWin, VIDEO_CODEC_FFMPEG, SUBSAMP_420, kW, kH)), 0);
    EXPECT_EQ(dispatch(pl::proxyVideoFrame(kWin, kGC, unit)), 0);
    EXPECT_EQ(dispatch(idPacket(2, kWin)), 0);
    EXPECT_EQ(shadow(kWin), nullptr);
    EXPECT_EQ(dispatch(pl::proxyVideoFrame(kWin, kGC, unit)), 9);
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(VideoReal, AFailingHardwareDecoderRetriesWithinItsBudgetThenFails) {
    ASSERT_EQ(dispatch(pl::proxyVideoCreate(kWin, VIDEO_CODEC_FFMPEG, SUBSAMP_420, 320, 240)), 0);
    // A software context with a device reference counts as a hardware one.
    VideoDecodeContextPtr ctx = shadow(kWin)->videoCtx;
    ASSERT_NE(ctx, nullptr);
    static_cast<vc_ffmpeg_decode*>(ctx->handle)->hw_device_ref = av_buffer_alloc(16);
    ASSERT_TRUE(FFmpeg_isHardwareContext(ctx));
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "cuda");
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT, 3);
    qortest::VideoLogCapture log;
    // An empty frame fails to decode: three retries, the third switches to software.
    const int want[] = {17, 17, 17, 18, 18};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE("failure " + std::to_string(i));
        EXPECT_EQ(dispatch(pl::proxyVideoFrame(kWin, kGC, {})), want[i]);
        EXPECT_EQ(log.count("Forcing software video decoder because of hardware decoder errors."), i >= 2 ? 1 : 0);
    }
    EXPECT_STREQ(VideoCodecGetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE), "nohw");
    EXPECT_EQ(VideoCodecGetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT), 0);
}

TEST_F(VideoReal, TheEchoAnswersWithItsValue) {
    const struct {
        const char* name;
        Packet p;
        Bytes answer;
    } cases[] = {
        {"0x1234", pl::echo(0x1234), {128, 86, 2, 0, 0x34, 0x12, 0, 0}},
        {"bytes after the value are not read", pl::echo(0xfffe, {1, 2, 3}), {128, 86, 2, 0, 0xfe, 0xff, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dispatch(c.p), 0);
        ASSERT_EQ(pio.requests.size(), 1u);
        EXPECT_EQ(pio.requests[0], c.answer);
    }
    // A payload too short for the value answers nothing.
    EXPECT_EQ(dispatch(Packet{122, {0x34}}), 16);
    for (const auto& r : pio.requests) EXPECT_NE(r.size() >= 2 ? r[1] : 0, 86);
}

// The echo over a session connection: the scripted server sends it and reads the
// answer back.
TEST(QorxEcho, TheServerReadsItsValueBack) {
    qortest::FakeSessionServer server(
        "[{\"op\":\"send\",\"packets\":[{\"opcode\":122,\"hex\":\"3412ffee\"}]},"
        "{\"op\":\"expect\",\"minor\":86,\"timeout\":20},{\"op\":\"close\"}]");
    {
        qortest::PlovaSession session(server.port(), &qorx::qorxHandlerLayer());
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(server.wait(), 0);
    }
    int answers = 0;
    for (const auto& line : server.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        cJSON* r = j ? cJSON_GetObjectItem(j, "request") : nullptr;
        if (r && cJSON_GetObjectItem(r, "minor")->valueint == 86) {
            answers++;
            EXPECT_STREQ(cJSON_GetObjectItem(r, "hex")->valuestring, "8056020034120000");
            EXPECT_EQ(cJSON_GetObjectItem(r, "echo")->valueint, 0x1234);
        }
        cJSON_Delete(j);
    }
    EXPECT_EQ(answers, 1);
}

// ---- the reorder alone -------------------------------------------------------------

TEST(VideoReorder, LayoutsTwoFourAndFiveAgainstAByteLoop) {
    // The pixel (10, 20, 30, 40) as each layout has it.
    const struct {
        uint32_t layout;
        Bytes want;
    } rows[] = {{2, {30, 20, 10, 40}}, {4, {40, 30, 20, 10}}, {5, {40, 10, 20, 30}}};
    for (const auto& r : rows) {
        SCOPED_TRACE("layout " + std::to_string(r.layout));
        const uint8_t px[4] = {10, 20, 30, 40};
        uint8_t out[4] = {};
        ASSERT_TRUE(qorx::reorderVideoPixels(px, out, 1, 1, r.layout));
        EXPECT_EQ(Bytes(out, out + 4), r.want);
        // Widths around the vector kernels' steps, odd ones among them, and several rows.
        for (int w : {1, 3, 7, 8, 15, 16, 17, 31, 33, 63, 65, 1921}) {
            SCOPED_TRACE("width " + std::to_string(w));
            const int h = 3;
            Bytes src(size_t(4 * w * h));
            for (size_t i = 0; i < src.size(); i++) src[i] = uint8_t(i * 131 + (i >> 8));
            Bytes dst(src.size() + 4, 0xEE);
            ASSERT_TRUE(qorx::reorderVideoPixels(src.data(), dst.data(), w, h, r.layout));
            EXPECT_EQ(Bytes(dst.begin(), dst.end() - 4), byteLoopReorder(src.data(), size_t(w * h), r.layout));
            EXPECT_EQ(Bytes(dst.end() - 4, dst.end()), Bytes(4, 0xEE)) << "nothing past the picture";
            // In place, as the frame handler reorders the decoder's own buffer.
            Bytes same = src;
            ASSERT_TRUE(qorx::reorderVideoPixels(same.data(), same.data(), w, h, r.layout));
            EXPECT_EQ(same, Bytes(dst.begin(), dst.end() - 4));
        }
    }
    // No shuffler for the decoder's own order or an order the host cannot have.
    uint8_t px[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    for (uint32_t layout : {0u, 1u, 3u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("layout " + std::to_string(layout));
        EXPECT_EQ(qorx::videoShuffler(layout), nullptr);
        EXPECT_FALSE(qorx::reorderVideoPixels(px, out, 1, 1, layout));
    }
    EXPECT_FALSE(qorx::reorderVideoPixels(px, out, 0, 1, 2));
    EXPECT_FALSE(qorx::reorderVideoPixels(px, out, 1, 0, 2));
    EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 9));
}

// ---- audio -------------------------------------------------------------------------

class QorxAudio : public qortest::SoundRig {
protected:
    const PlovaHandlerLayer* handlerLayer() override { return &qorx::qorxHandlerLayer(); }
};

TEST_F(QorxAudio, KindThreeIsHeardAtItsFrequencyOtherKindsAreNot) { expectKindThreeHeardOtherKindsNot(); }

}  // namespace
