// Video frames and audio packets through the real handler table: H.264 (Annex B)
// and AV1 streams made by ffmpeg at test time go as VideoFrame messages into a
// window and must leave there exactly what the media layer's own decoder gives for
// the bytes the message hands it, within 40 dB of ffmpeg's own decode and
// conversion; the refusals of the frame and context messages.  Opus packets of kind
// 3 are heard on a private PulseAudio server at the tone's frequency; packets of
// another kind are not.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "ddx/handlers/video_audio.h"
#include "device_screen_fixture.h"
#include "media/audio_playback.h"
#include "media/video_fixture.h"
#include "support/av1_streams.h"
#include "support/ffmpeg_bgra.h"
#include "support/h264_streams.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_twin.h"
#include "support/sound_rig.h"
#include "support/test_util.h"
#include "support/video_reference.h"
#include "support/video_streams.h"
#include "xserver/include/dix.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

namespace pl = plova;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBase = 1u << 21;  // client 1
constexpr uint32_t kRoot = kBase + 1, kWin = kBase + 2, kPix = kBase + 3, kGC = kBase + 4, kNoCtx = kBase + 5;
// A GC id whose four bytes (7a 02 20 00) also read as an AV1 padding unit of two
// bytes: a handler that passed the GC field to the decoder would get away with it.
constexpr uint32_t kPaddingGC = 0x0020027a;

pl::Packet createContext(uint32_t win, uint8_t codec, uint8_t subsamp, uint16_t w, uint16_t h) {
    return pl::Writer().u32(0).u32(win).u8(codec).u8(subsamp).u16(w).u16(h).packet(123);
}
pl::Packet destroyContext(uint32_t win) { return pl::Writer().u32(0).u32(win).packet(124); }
pl::Packet frame(uint32_t win, uint32_t gc, const std::string& unit) {
    return pl::Writer().u32(0).u32(win).u32(gc).text(unit).packet(125);
}

class VideoFrames : public VideoGlobalsTest {
protected:
    void SetUp() override {
        VideoGlobalsTest::SetUp();
        plovaInstallHandlerLayer(&ddxHandlerLayer());
        TwinScenario sc(kBase);
        sc.nameRoot(kRoot, 320, 240);
        sc.pixmap(kPix, 64, 48, 24);
        sc.createGC(kGC, 24, TwinGC().set(2, 0));
        sc.createGC(kPaddingGC, 24, TwinGC().set(2, 0));
        for (const auto& p : sc.packets()) ASSERT_EQ(one(p), 0);
        window(kWin, 150, 100);
        window(kNoCtx, 30, 20);
    }
    void TearDown() override {
        // Contexts left by a failing test go with their windows' generation.
        for (uint32_t id : {kWin, kNoCtx}) {
            WindowPtr w = nullptr;
            if (dixLookupWindow(&w, id, serverClient, DixReadAccess) == Success && w->pVideoCtx) {
                VideoDestroyDecodeContext(w->pVideoCtx);
                w->pVideoCtx = nullptr;
            }
        }
        drainSignals();
        VideoGlobalsTest::TearDown();
    }
    void window(uint32_t id, int w, int h) {
        WindowPtr root = nullptr;
        ASSERT_EQ(dixLookupWindow(&root, kRoot, serverClient, DixReadAccess), Success);
        XID values[] = {0x123456};
        int err = 0;
        WindowPtr win = CreateWindow(id, root, 5, 5, unsigned(w), unsigned(h), 0, InputOutput, CWBackPixel, values, 24,
                                     getClient(id), 0, &err);
        ASSERT_NE(win, nullptr) << err;
        ASSERT_TRUE(AddResource(id, RT_WINDOW, win));
        MapWindow(win, getClient(id));
    }
    int one(const pl::Packet& p) {
        pio.requests.clear();
        dispatchPackets(pio.pio(), {p});
        int result = 0;
        for (const auto& r : pio.requests) {
            ErrorReport e;
            if (parseErrorReport(r, &e)) result = e.result;
        }
        return result;
    }
    // The window's pixels as blue, green, red, x bytes.
    Bytes windowPixels(uint32_t id, int w, int h) {
        DrawablePtr d = nullptr;
        if (dixLookupDrawable(&d, id, serverClient, M_ANY, DixReadAccess) != Success) return {};
        Bytes img(size_t(4 * w * h));
        d->pScreen->GetImage(d, 0, 0, w, h, 2, ~0ul, reinterpret_cast<char*>(img.data()));
        return img;
    }

    DeviceScreenServer server{320, 240};
    RecordingPio pio;
};

TEST_F(VideoFrames, StreamsDrawWhatTheDecoderGives) {
    // Whatever the GC id's bytes read as, the decoder sees only the frame data.
    const struct Case {
        const char* name;
        bool av1;
        uint8_t codec;
        uint32_t gc;
    } cases[] = {
        {"H.264", false, 11, kGC},
        {"AV1 with an ordinary GC id", true, 14, kGC},
        {"AV1 with a GC id that reads as a padding unit", true, 14, kPaddingGC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        VideoTestStream s;
        ASSERT_TRUE(makeVideoTestStream(dir, c.av1, 96, 64, 4, &s));
        ASSERT_EQ(one(createContext(kWin, c.codec, SUBSAMP_420, 96, 64)), 0);
        // The media layer's own decoder, fed the stream's units as they are.
        const auto ref = referenceDecode(c.codec, 96, 64, s.units);
        ASSERT_EQ(ref.size(), s.units.size());
        for (size_t k = 0; k < s.units.size(); k++) {
            SCOPED_TRACE("frame " + std::to_string(k));
            ASSERT_EQ(one(frame(kWin, c.gc, s.units[k])), 0);
            const Bytes pixels = windowPixels(kWin, 96, 64);
            // Exactly the decoder's pixels (the window keeps 24 bits of each).
            size_t differ = 0;
            for (size_t i = 0; i < size_t(96 * 64); i++)
                for (int b = 0; b < 3; b++) differ += pixels[4 * i + size_t(b)] != ref[k][4 * i + size_t(b)];
            EXPECT_EQ(differ, 0u);
            const double db = bgraPsnr(pixels.data(), 4 * 96,
                                       reinterpret_cast<const uint8_t*>(s.bgra.data()) + k * size_t(4 * 96 * 64), 96, 64);
            EXPECT_GE(db, 40.0);
        }
        ASSERT_EQ(one(destroyContext(kWin)), 0);
    }
}

TEST_F(VideoFrames, APassThroughFrameLandsPixelForPixel) {
    // Distinct pixels everywhere, so a frame read a few bytes off shows.
    constexpr int w = 40, h = 24;
    std::string raw(size_t(4 * w * h), '\0');
    for (size_t i = 0; i < size_t(w * h); i++) {
        raw[4 * i] = char(i * 7);
        raw[4 * i + 1] = char(i >> 3);
        raw[4 * i + 2] = char(255 - i);
    }
    ASSERT_EQ(one(createContext(kWin, VIDEO_CODEC_PASSTHROUGH, SUBSAMP_444, w, h)), 0);
    ASSERT_EQ(one(frame(kWin, kGC, raw)), 0);
    const Bytes pixels = windowPixels(kWin, w, h);
    size_t differ = 0;
    for (size_t i = 0; i < size_t(w * h); i++)
        for (int b = 0; b < 3; b++) differ += pixels[4 * i + size_t(b)] != uint8_t(raw[4 * i + size_t(b)]);
    EXPECT_EQ(differ, 0u);
    // A frame short of the picture is refused and draws nothing.
    const Bytes before = pixels;
    EXPECT_NE(one(frame(kWin, kGC, raw.substr(4))), 0);
    EXPECT_TRUE(windowPixels(kWin, w, h) == before);
    ASSERT_EQ(one(destroyContext(kWin)), 0);
}

TEST_F(VideoFrames, ADestroyedWindowTakesItsContextWithIt) {
    // The leak check of the sanitizer run sees a context left behind.
    ASSERT_EQ(one(createContext(kWin, 11, SUBSAMP_420, 96, 64)), 0);
    WindowPtr w = nullptr;
    ASSERT_EQ(dixLookupWindow(&w, kWin, serverClient, DixReadAccess), Success);
    ASSERT_NE(w->pVideoCtx, nullptr);
    FreeResource(kWin, 0);
    EXPECT_EQ(one(frame(kWin, kGC, std::string("\0\0\0\1\x65", 5))), BadDrawable);
}

TEST_F(VideoFrames, RefusalsOfTheVideoMessages) {
    TempDir dir;
    VideoTestStream s;
    ASSERT_TRUE(makeVideoTestStream(dir, false, 96, 64, 4, &s));
    ASSERT_EQ(one(createContext(kWin, 11, SUBSAMP_420, 96, 64)), 0);
    const Bytes before = windowPixels(kNoCtx, 30, 20);
    const struct {
        const char* name;
        pl::Packet packet;
        int result;
    } cases[] = {
        {"a frame for a window without a context", frame(kNoCtx, kGC, s.units[0]), BadDrawable},
        {"a frame for a pixmap", frame(kPix, kGC, s.units[0]), BadWindow},
        {"a frame with no such GC", frame(kWin, kBase + 90, s.units[0]), BadGC},
        {"a frame for no such window", frame(kBase + 91, kGC, s.units[0]), BadDrawable},
        {"a corrupt frame", frame(kWin, kGC, std::string("\0\0\0\1\x65", 5) + std::string(300, '\xff')), 18},
        {"a frame cut in its envelope", pl::Packet{125, Bytes(11, 0)}, BadLength},
        {"a context for no such window", createContext(kBase + 92, 11, SUBSAMP_420, 96, 64), BadWindow},
        {"a context of a codec without a decoder", createContext(kNoCtx, 0, SUBSAMP_420, 96, 64), BadAlloc},
        {"a context for a pixmap", createContext(kPix, 11, SUBSAMP_420, 96, 64), BadWindow},
        {"destroying a context never made", destroyContext(kNoCtx), BadDrawable},
        {"destroying a context", destroyContext(kWin), 0},
        {"destroying it twice", destroyContext(kWin), BadDrawable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(one(c.packet), c.result);
    }
    EXPECT_TRUE(windowPixels(kNoCtx, 30, 20) == before);
    // A second context replaces the first (the first is released: no leak under ASan).
    ASSERT_EQ(one(createContext(kWin, 11, SUBSAMP_420, 96, 64)), 0);
    ASSERT_EQ(one(createContext(kWin, 11, SUBSAMP_420, 96, 64)), 0);
    EXPECT_EQ(one(frame(kWin, kGC, s.units[0])), 0);
    EXPECT_EQ(one(destroyContext(kWin)), 0);
}

// ---- Audio -------------------------------------------------------------------------

class AudioPackets : public SoundRig {
protected:
    const PlovaHandlerLayer* handlerLayer() override { return &ddxHandlerLayer(); }
};

TEST_F(AudioPackets, KindThreeIsHeardAtItsFrequencyOtherKindsAreNot) { expectKindThreeHeardOtherKindsNot(); }

}  // namespace
}  // namespace qortest
