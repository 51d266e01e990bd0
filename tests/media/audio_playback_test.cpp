// Audio playback against a stand-in for the sound server's simple API, installed
// through the library-loading seam: what start asks of the library and the stream,
// which start has an effect, the reports, and what each payload writes.  The real
// library and a real sound server are exercised in audio_playback_real_test.cpp.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "media/audio_playback.h"

namespace {

// The stand-in library and what it saw.
struct FakePulse {
    bool refuseOpen = false;
    std::string missing;  // a function name the library lacks
    bool failNew = false;
    bool failWrite = false;
    int opens = 0, closes = 0, news = 0, frees = 0;
    std::string openedFile;
    int openMode = 0;
    // The arguments of the last pa_simple_new.
    const char* server = "unset";
    std::string name, streamName;
    pa_stream_direction_t dir{};
    const char* dev = "unset";
    pa_sample_spec spec{};
    const pa_channel_map* map = reinterpret_cast<const pa_channel_map*>(1);
    pa_buffer_attr attr{};
    std::vector<std::string> writes;
};

FakePulse fake;
int libraryToken, streamToken;

pa_simple* fakeNew(const char* server, const char* name, pa_stream_direction_t dir, const char* dev,
                   const char* stream_name, const pa_sample_spec* ss, const pa_channel_map* map,
                   const pa_buffer_attr* attr, int* error) {
    fake.news++;
    fake.server = server;
    fake.name = name ? name : "";
    fake.dir = dir;
    fake.dev = dev;
    fake.streamName = stream_name ? stream_name : "";
    fake.spec = *ss;
    fake.map = map;
    fake.attr = *attr;
    if (fake.failNew) {
        *error = 7;
        return nullptr;
    }
    return reinterpret_cast<pa_simple*>(&streamToken);
}

int fakeWrite(pa_simple* s, const void* data, size_t bytes, int* error) {
    EXPECT_EQ(s, reinterpret_cast<pa_simple*>(&streamToken));
    if (fake.failWrite) {
        *error = 9;
        return -1;
    }
    fake.writes.emplace_back(static_cast<const char*>(data), bytes);
    return 0;
}

const char* fakeStrerror(int error) {
    static std::string text;
    text = "fake error " + std::to_string(error);
    return text.c_str();
}

void fakeFree(pa_simple*) { fake.frees++; }

void* fakeOpen(const char* file, int mode) {
    fake.opens++;
    fake.openedFile = file;
    fake.openMode = mode;
    return fake.refuseOpen ? nullptr : &libraryToken;
}

void* fakeSym(void* handle, const char* name) {
    EXPECT_EQ(handle, &libraryToken);
    if (fake.missing == name) return nullptr;
    if (!strcmp(name, "pa_simple_new")) return reinterpret_cast<void*>(fakeNew);
    if (!strcmp(name, "pa_simple_write")) return reinterpret_cast<void*>(fakeWrite);
    if (!strcmp(name, "pa_strerror")) return reinterpret_cast<void*>(fakeStrerror);
    if (!strcmp(name, "pa_simple_free")) return reinterpret_cast<void*>(fakeFree);
    return nullptr;
}

int fakeClose(void* handle) {
    EXPECT_EQ(handle, &libraryToken);
    fake.closes++;
    return 0;
}

std::vector<std::string>& reports() {
    static std::vector<std::string> r;
    return r;
}

void captureDebug(const char* text, int len) { reports().emplace_back(text, static_cast<size_t>(len)); }

class AudioPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        AudioPlaybackReset();
        saved_ = audio_lib_calls;
        audio_lib_calls = {fakeOpen, fakeSym, fakeClose};
        fake = FakePulse{};
        reports().clear();
        kpzSetDebugHook(captureDebug);
    }
    void TearDown() override {
        AudioPlaybackReset();
        audio_lib_calls = saved_;
        kpzSetDebugHook(nullptr);
    }
    AudioLibCalls saved_{};
};

// One Opus packet of `ms` milliseconds of a stereo tone, and libopus's own
// decoding of it by a fresh decoder.
struct OpusPacket {
    std::vector<uint8_t> bytes;
    std::vector<opus_int16> pcm;
};

OpusPacket makeOpusPacket(int ms) {
    const int frames = 48 * ms;
    std::vector<opus_int16> in(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; i++) {
        in[2 * i] = static_cast<opus_int16>((i * 97) % 8000 - 4000);
        in[2 * i + 1] = static_cast<opus_int16>((i * 61) % 6000 - 3000);
    }
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    OpusPacket p;
    p.bytes.resize(4000);
    const int n = opus_encode(enc, in.data(), frames, p.bytes.data(), static_cast<opus_int32>(p.bytes.size()));
    opus_encoder_destroy(enc);
    EXPECT_GT(n, 0);
    p.bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    p.pcm.resize(5760 * 2);
    const int got = opus_decode(dec, p.bytes.data(), n, p.pcm.data(), 5760, 0);
    opus_decoder_destroy(dec);
    EXPECT_EQ(got, frames);
    p.pcm.resize(static_cast<size_t>(got > 0 ? got : 0) * 2);
    return p;
}

TEST_F(AudioPlayback, StartOpensTheStream) {
    EXPECT_EQ(InitPulseAudio(1), 1);
    EXPECT_EQ(fake.openedFile, "libpulse-simple.so.0");
    EXPECT_EQ(fake.openMode, RTLD_LAZY | RTLD_GLOBAL);
    ASSERT_EQ(fake.news, 1);
    EXPECT_EQ(fake.server, nullptr);
    EXPECT_EQ(fake.name, "qor");
    EXPECT_EQ(fake.dir, PA_STREAM_PLAYBACK);
    EXPECT_EQ(fake.dev, nullptr);
    EXPECT_EQ(fake.streamName, "qor_play");
    EXPECT_EQ(fake.spec.format, PA_SAMPLE_S16LE);
    EXPECT_EQ(fake.spec.rate, 48000u);
    EXPECT_EQ(fake.spec.channels, 2);
    EXPECT_EQ(fake.map, nullptr);
    EXPECT_EQ(fake.attr.maxlength, 0xFFFFFFFFu);
    EXPECT_EQ(fake.attr.tlength, 0xFFFFFFFFu);
    EXPECT_EQ(fake.attr.prebuf, 7680u);
    EXPECT_EQ(fake.attr.minreq, 0xFFFFFFFFu);
    EXPECT_EQ(fake.attr.fragsize, 0xFFFFFFFFu);
    EXPECT_TRUE(reports().empty());
}

// Without the library, or without one of its functions, start fails every time it
// is tried, every payload is dropped, and a later start that finds everything works.
TEST_F(AudioPlayback, MissingLibraryOrFunction) {
    struct Case {
        const char* what;
        bool refuse;
        const char* missing;
        const char* report;
        int closes;
    };
    const Case cases[] = {
        {"no library", true, "", "InitPulseAudio failed to dlopen libpulse-simple.so\n", 0},
        {"no pa_simple_new", false, "pa_simple_new", "InitPulseAudio failed to dlsym pulse audio functions\n", 2},
        {"no pa_strerror", false, "pa_strerror", "InitPulseAudio failed to dlsym pulse audio functions\n", 2},
        {"no pa_simple_write", false, "pa_simple_write", "InitPulseAudio failed to dlsym pulse audio functions\n", 2},
    };
    const uint8_t pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioPlaybackReset();
        fake = FakePulse{};
        fake.refuseOpen = c.refuse;
        fake.missing = c.missing;
        reports().clear();
        EXPECT_EQ(InitPulseAudio(0), 0);
        EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 0);
        EXPECT_EQ(InitPulseAudio(0), 0);
        EXPECT_EQ(fake.opens, 2);
        EXPECT_EQ(fake.closes, c.closes);
        EXPECT_EQ(fake.news, 0);
        EXPECT_TRUE(fake.writes.empty());
        EXPECT_EQ(reports(), std::vector<std::string>(2, c.report));

        // The library turns up: the next start takes effect, with its own choice.
        fake.refuseOpen = false;
        fake.missing.clear();
        EXPECT_EQ(InitPulseAudio(0), 1);
        EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 1);
        ASSERT_EQ(fake.writes.size(), 1u);
        EXPECT_EQ(fake.writes[0], std::string(reinterpret_cast<const char*>(pcm), sizeof pcm));
    }
}

TEST_F(AudioPlayback, OnlyTheFirstSuccessfulStartCounts) {
    const OpusPacket packet = makeOpusPacket(20);
    for (int first : {1, 0}) {
        SCOPED_TRACE(first);
        AudioPlaybackReset();
        fake = FakePulse{};
        EXPECT_EQ(InitPulseAudio(first), 1);
        EXPECT_EQ(InitPulseAudio(!first), 1);
        EXPECT_EQ(fake.opens, 1);
        EXPECT_EQ(fake.news, 1);
        EXPECT_EQ(ProcessAudio(packet.bytes.data(), static_cast<uint32_t>(packet.bytes.size())), 1);
        ASSERT_EQ(fake.writes.size(), 1u);
        // Opus on: the decoded samples; off: the packet's bytes as they came.
        EXPECT_EQ(fake.writes[0].size(), first ? 3840u : packet.bytes.size());
    }
}

TEST_F(AudioPlayback, OpusPacketsAreDecoded) {
    ASSERT_EQ(InitPulseAudio(1), 1);
    for (int ms : {20, 10, 60, 120}) {
        SCOPED_TRACE(ms);
        // The decoder carries state from packet to packet: compare with a fresh
        // decoder only on the first packet, the sizes on all.
        const OpusPacket p = makeOpusPacket(ms);
        fake.writes.clear();
        ASSERT_EQ(ProcessAudio(p.bytes.data(), static_cast<uint32_t>(p.bytes.size())), 1);
        ASSERT_EQ(fake.writes.size(), 1u);
        EXPECT_EQ(fake.writes[0].size(), static_cast<size_t>(48 * ms) * 2 * 2);
        if (ms == 20) {
            EXPECT_EQ(memcmp(fake.writes[0].data(), p.pcm.data(), fake.writes[0].size()), 0);
        }
    }
}

TEST_F(AudioPlayback, RawPcmIsWrittenUnchanged) {
    ASSERT_EQ(InitPulseAudio(0), 1);
    const uint8_t pcm[7] = {0x10, 0x80, 0xFF, 0x00, 0x7F, 0x01, 0x02};
    EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 1);
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0], std::string(reinterpret_cast<const char*>(pcm), sizeof pcm));
}

// A stream that could not be opened is reported once; start still succeeds and
// every payload is dropped without a report; the stream is not retried.
TEST_F(AudioPlayback, StreamOpenFails) {
    fake.failNew = true;
    EXPECT_EQ(InitPulseAudio(0), 1);
    EXPECT_EQ(reports(), std::vector<std::string>{"InitPulseAudio pa_simple_new() failed: fake error 7\n"});
    const uint8_t pcm[4] = {1, 2, 3, 4};
    EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 0);
    EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 0);
    EXPECT_EQ(InitPulseAudio(0), 1);
    EXPECT_EQ(fake.news, 1);
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(AudioPlayback, WriteFailureIsReportedPerPayload) {
    ASSERT_EQ(InitPulseAudio(0), 1);
    const uint8_t pcm[4] = {1, 2, 3, 4};
    fake.failWrite = true;
    EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 0);
    EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 0);
    EXPECT_EQ(reports(), std::vector<std::string>(2, "pa_simple_write() failed: fake error 9\n"));
    fake.failWrite = false;
    EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 1);
    EXPECT_EQ(fake.writes.size(), 1u);
}

// Payloads that are dropped before anything is written: empty ones, lengths that
// only a packet shorter than its envelope gives (its length less the envelope's
// wraps round), and Opus packets that do not decode.
TEST_F(AudioPlayback, DroppedPayloads) {
    const uint8_t small[4] = {0xFC, 0xFF, 0xFE, 0x00};
    // A code-3 packet claiming 63 frames of 20 ms: more than an Opus packet holds.
    const uint8_t junk[3] = {0xFF, 0xFF, 0xFF};
    const OpusPacket good = makeOpusPacket(20);
    for (int opus : {1, 0}) {
        SCOPED_TRACE(opus);
        AudioPlaybackReset();
        fake = FakePulse{};
        reports().clear();
        ASSERT_EQ(InitPulseAudio(opus), 1);
        EXPECT_EQ(ProcessAudio(small, 0), 0);
        EXPECT_EQ(ProcessAudio(nullptr, 4), 0);
        // What a 3-byte packet behind a 5-byte envelope would give; ASan would catch
        // a read of it.
        EXPECT_EQ(ProcessAudio(small, static_cast<uint32_t>(3 - 5)), 0);
        EXPECT_EQ(ProcessAudio(small, 0x80000000u), 0);
        if (opus) {
            EXPECT_EQ(ProcessAudio(junk, sizeof junk), 0);
            EXPECT_EQ(reports().back(), std::string("ProcessAudio opus_decode() failed: ") +
                                            opus_strerror(OPUS_INVALID_PACKET) + "\n");
        }
        EXPECT_TRUE(fake.writes.empty());
        // The stream goes on.
        EXPECT_EQ(ProcessAudio(good.bytes.data(), static_cast<uint32_t>(good.bytes.size())), 1);
        ASSERT_EQ(fake.writes.size(), 1u);
        EXPECT_EQ(fake.writes[0].size(), opus ? 3840u : good.bytes.size());
    }
}

}  // namespace
