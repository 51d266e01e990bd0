// Audio playback through the real client library into a private PulseAudio server
// with a null sink, recorded from the sink's monitor with parec: Opus packets from
// an opusenc file sound exactly as libopus decodes them, raw PCM comes out as it
// went in, a refused library leaves everything else working, and a server that
// cannot be reached fails the stream with the library's own text.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "media/audio_playback.h"
#include "support/pulse_server.h"
#include "support/test_util.h"

using qortest::TempDir;

namespace {

// The packets of an Ogg stream in order (one logical stream, as opusenc writes).
std::vector<std::string> oggPackets(const std::string& s) {
    std::vector<std::string> packets;
    std::string current;
    size_t at = 0;
    while (at + 27 <= s.size()) {
        if (s.compare(at, 4, "OggS") != 0) return {};
        const size_t segments = static_cast<uint8_t>(s[at + 26]);
        size_t body = at + 27 + segments;
        if (body > s.size()) return {};
        for (size_t i = 0; i < segments; i++) {
            const size_t len = static_cast<uint8_t>(s[at + 27 + i]);
            if (body + len > s.size()) return {};
            current.append(s, body, len);
            body += len;
            if (len < 255) {
                packets.push_back(current);
                current.clear();
            }
        }
        at = body;
    }
    return packets;
}

// Interleaved stereo: two tones over noise, so that the correlation of the signal
// with itself peaks sharply at one offset.
std::vector<int16_t> testSignal(int frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    uint32_t noise = 12345;
    const auto next = [&] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<int>(noise >> 20) - 2048;
    };
    for (int i = 0; i < frames; i++) {
        const double t = i / 48000.0;
        pcm[2 * i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * t) + next());
        pcm[2 * i + 1] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * 657 * t + 1.0) + next());
    }
    return pcm;
}

std::vector<int16_t> samplesOf(const std::string& bytes) {
    std::vector<int16_t> s(bytes.size() / 4 * 2);
    memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Where `want` starts in `got`, in frames: a first guess from the first audible
// frame of each, refined by the peak of their correlation over a window around it.
// Both begin with silence.
std::optional<size_t> alignByCorrelation(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
    const auto firstAudible = [](const std::vector<int16_t>& v) -> std::optional<size_t> {
        for (size_t i = 0; i < v.size(); i++) {
            if (std::abs(v[i]) > 256) return i / 2;
        }
        return std::nullopt;
    };
    const std::optional<size_t> g = firstAudible(got), w = firstAudible(want);
    if (!g || !w) return std::nullopt;
    const size_t window = 4800;
    const size_t gotFrames = got.size() / 2, wantFrames = want.size() / 2;
    if (*w + window > wantFrames) return std::nullopt;
    const long guess = static_cast<long>(*g) - static_cast<long>(*w);
    double best = -1;
    std::optional<size_t> bestOffset;
    for (long d = guess - 256; d <= guess + 256; d++) {
        if (d < 0 || static_cast<size_t>(d) + *w + window > gotFrames) continue;
        double dot = 0, energy = 0;
        for (size_t i = *w * 2; i < (*w + window) * 2; i++) {
            const double a = got[static_cast<size_t>(d) * 2 + i];
            dot += a * want[i];
            energy += a * a;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > best) {
            best = score;
            bestOffset = static_cast<size_t>(d);
        }
    }
    return bestOffset;
}

class AudioReal : public ::testing::Test {
protected:
    void SetUp() override {
        AudioPlaybackReset();
        savedCalls_ = audio_lib_calls;
        ASSERT_TRUE(server_.start(dir_.path())) << server_.log();
        saveEnv("PULSE_SERVER", server_.server());
        saveEnv("PULSE_CLIENTCONFIG", server_.clientConfig());
        saveEnv("PULSE_RUNTIME_PATH", dir_.file("client-run"));
        saveEnv("HOME", dir_.path());
    }
    static constexpr int kLead = 12000;  // frames of silence before the signal

    void TearDown() override {
        AudioPlaybackReset();
        audio_lib_calls = savedCalls_;
        recorder_.stop();
        server_.stop();
        for (auto& [name, value] : savedEnv_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    void saveEnv(const std::string& name, const std::string& value) {
        const char* old = getenv(name.c_str());
        savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }

    // Starts recording the sink, runs play, waits until the recording holds all of
    // `want` and checks that it holds it sample for sample from frame `from` on.
    //
    // The start of a stream is not heard in full: when it starts the sink rewinds
    // and plays it from the rewound position, but the monitor has already passed
    // on that stretch (as silence).  So what is played opens with a quarter of a
    // second of silence, many times that stretch, and is compared after it.
    template <typename Play>
    void expectRecorded(const std::vector<int16_t>& want, size_t from, Play play) {
        const std::string file = dir_.file("recorded.raw");
        ASSERT_TRUE(recorder_.start(server_, file));
        play();
        const size_t wantBytes = want.size() * 2;
        std::optional<size_t> offset;
        const bool whole = qortest::waitUntil(
            [&] {
                struct stat st;
                if (stat(file.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < wantBytes) return false;
                if (!offset) offset = alignByCorrelation(samplesOf(qortest::readFile(file)), want);
                return offset && static_cast<size_t>(st.st_size) >= *offset * 4 + wantBytes;
            },
            std::chrono::seconds(20));
        recorder_.stop();
        ASSERT_TRUE(whole) << "recording never held the whole signal; aligned: " << offset.has_value();
        const std::vector<int16_t> got = samplesOf(qortest::readFile(file));
        ASSERT_GE(got.size(), *offset * 2 + want.size());
        size_t differ = 0;
        int worst = 0;
        for (size_t i = from * 2; i < want.size(); i++) {
            const int d = std::abs(got[*offset * 2 + i] - want[i]);
            differ += d != 0;
            worst = std::max(worst, d);
        }
        EXPECT_EQ(differ, 0u) << "largest difference " << worst << " at offset " << *offset;
    }

    TempDir dir_;
    qortest::PulseServer server_;
    qortest::PulseRecorder recorder_;
    AudioLibCalls savedCalls_{};
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

TEST_F(AudioReal, OpusPacketsSoundAsLibopusDecodesThem) {
    std::vector<int16_t> signal(kLead * 2, 0);
    const std::vector<int16_t> tones = testSignal(48000);
    signal.insert(signal.end(), tones.begin(), tones.end());
    const std::string raw = dir_.file("in.raw"), opus = dir_.file("in.opus");
    ASSERT_TRUE(qortest::writeFile(raw, std::string(reinterpret_cast<const char*>(signal.data()), signal.size() * 2)));
    ASSERT_EQ(qortest::runCommand("opusenc --quiet --raw --raw-rate 48000 --raw-chan 2 --raw-bits 16 '" + raw +
                                  "' '" + opus + "' </dev/null"),
              0);
    std::vector<std::string> packets = oggPackets(qortest::readFile(opus));
    ASSERT_GT(packets.size(), 40u);
    ASSERT_EQ(packets[0].compare(0, 8, "OpusHead"), 0);
    ASSERT_EQ(packets[1].compare(0, 8, "OpusTags"), 0);
    packets.erase(packets.begin(), packets.begin() + 2);

    // libopus's own decoding of the same packets, from a fresh decoder.
    std::vector<int16_t> want;
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
    ASSERT_NE(dec, nullptr);
    std::vector<int16_t> buf(5760 * 2);
    for (const std::string& p : packets) {
        const int n = opus_decode(dec, reinterpret_cast<const unsigned char*>(p.data()),
                                  static_cast<opus_int32>(p.size()), buf.data(), 5760, 0);
        ASSERT_GT(n, 0);
        want.insert(want.end(), buf.begin(), buf.begin() + n * 2);
    }
    opus_decoder_destroy(dec);

    expectRecorded(want, kLead, [&] {
        ASSERT_EQ(InitPulseAudio(1), 1);
        for (const std::string& p : packets) {
            ASSERT_EQ(ProcessAudio(reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size())), 1);
        }
    });
}

// With the library refused, start fails with its report each time and payloads
// are dropped; once the library can be loaded, raw PCM plays unchanged.
TEST_F(AudioReal, RefusedLibraryThenRawPcmPassesThroughUnchanged) {
    static std::vector<std::string> reports;
    reports.clear();
    kpzSetDebugHook([](const char* text, int len) { reports.emplace_back(text, static_cast<size_t>(len)); });
    audio_lib_calls.open = [](const char*, int) -> void* { return nullptr; };
    std::vector<int16_t> signal(kLead * 2, 0);
    const std::vector<int16_t> tones = testSignal(24000);
    signal.insert(signal.end(), tones.begin(), tones.end());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(signal.data());
    EXPECT_EQ(InitPulseAudio(0), 0);
    EXPECT_EQ(ProcessAudio(bytes, 3840), 0);
    EXPECT_EQ(InitPulseAudio(0), 0);
    EXPECT_EQ(reports, std::vector<std::string>(2, "InitPulseAudio failed to dlopen libpulse-simple.so\n"));
    audio_lib_calls = savedCalls_;

    expectRecorded(signal, kLead, [&] {
        ASSERT_EQ(InitPulseAudio(0), 1);
        // Payloads of varying whole-frame sizes.
        const size_t total = signal.size() * 2;
        size_t at = 0;
        for (size_t k = 0; at < total; k++) {
            const size_t len = std::min<size_t>(total - at, 4 * (240 + 97 * (k % 7)));
            ASSERT_EQ(ProcessAudio(bytes + at, static_cast<uint32_t>(len)), 1);
            at += len;
        }
    });
    kpzSetDebugHook(nullptr);
    EXPECT_EQ(reports.size(), 2u);
}

// No server at the given address: start still succeeds (the library is there),
// reports the library's text once, and every payload is dropped without a report.
TEST(AudioRealNoServer, StreamOpenFails) {
    AudioPlaybackReset();
    TempDir dir;
    ASSERT_TRUE(qortest::writeFile(dir.file("client.conf"), "autospawn = no\n"));
    const char* oldServer = getenv("PULSE_SERVER");
    const char* oldConfig = getenv("PULSE_CLIENTCONFIG");
    const std::string savedServer = oldServer ? oldServer : "", savedConfig = oldConfig ? oldConfig : "";
    setenv("PULSE_SERVER", ("unix:" + dir.file("nobody")).c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", dir.file("client.conf").c_str(), 1);
    static std::vector<std::string> reports;
    reports.clear();
    kpzSetDebugHook([](const char* text, int len) { reports.emplace_back(text, static_cast<size_t>(len)); });

    EXPECT_EQ(InitPulseAudio(1), 1);
    const uint8_t pcm[4] = {1, 2, 3, 4};
    EXPECT_EQ(ProcessAudio(pcm, sizeof pcm), 0);
    EXPECT_EQ(InitPulseAudio(1), 1);
    EXPECT_EQ(reports, std::vector<std::string>{"InitPulseAudio pa_simple_new() failed: Connection refused\n"});

    kpzSetDebugHook(nullptr);
    AudioPlaybackReset();
    if (oldServer) {
        setenv("PULSE_SERVER", savedServer.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    if (oldConfig) {
        setenv("PULSE_CLIENTCONFIG", savedConfig.c_str(), 1);
    } else {
        unsetenv("PULSE_CLIENTCONFIG");
    }
}

}  // namespace
