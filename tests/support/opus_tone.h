// Audio for the sound tests of both programs: Opus packets of a stereo sine at 48 kHz
// (20 ms each), and the power of a recorded signal at one frequency (Goertzel).  The
// test program links Opus.
#pragma once

#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace qortest {

// Opus packets of `seconds` of a sine of hz (silence for 0).
inline std::vector<std::string> opusTone(double hz, double seconds) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    std::vector<std::string> out;
    if (!enc) return out;
    const int frames = 960;
    std::vector<int16_t> pcm(size_t(frames) * 2);
    unsigned char packet[4000];
    for (int n = 0; n < int(seconds * 50); n++) {
        for (int i = 0; i < frames; i++) {
            const double t = double(n * frames + i) / 48000.0;
            const auto v = int16_t(hz > 0 ? 9000 * std::sin(2 * M_PI * hz * t) : 0);
            pcm[2 * size_t(i)] = pcm[2 * size_t(i) + 1] = v;
        }
        const int len = opus_encode(enc, pcm.data(), frames, packet, sizeof packet);
        if (len > 0) out.emplace_back(reinterpret_cast<char*>(packet), size_t(len));
    }
    opus_encoder_destroy(enc);
    return out;
}

// Power at hz of `frames` stereo frames from `from`, over the left channel.
inline double tonePower(const std::vector<int16_t>& stereo, size_t from, size_t frames, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / 48000.0);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + frames; i++) {
        const double s0 = stereo[2 * i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// What a recording (raw 16-bit stereo at 48 kHz) holds of a tone louder than
// silence: waited for (bounded) until the tone and 0.1 s of silence after it have
// come; its length, its frequency from the zero crossings of the middle half
// second, and how much stronger it is at `hz` than at `otherHz`.
struct HeardTone {
    bool heard = false;
    double seconds = 0, hz = 0, ratio = 0;
};
inline HeardTone listenForTone(const std::string& file, double hz, double otherHz) {
    std::vector<int16_t> got;
    size_t first = 0, last = 0;
    HeardTone out;
    out.heard = waitUntil(
        [&] {
            const std::string bytes = readFile(file);
            got.assign(bytes.size() / 4 * 2, 0);
            memcpy(got.data(), bytes.data(), got.size() * 2);
            first = last = 0;
            for (size_t i = 0; i < got.size() / 2; i++)
                if (std::abs(got[2 * i]) > 2000) {
                    if (!first) first = i;
                    last = i;
                }
            return first && got.size() / 2 > last + 4800;
        },
        std::chrono::seconds(20));
    if (!out.heard) return out;
    out.seconds = double(last - first) / 48000.0;
    const size_t from = first + 12000, n = 24000;
    if (got.size() / 2 < from + n) return out;
    int crossings = 0;
    for (size_t i = from + 1; i < from + n; i++) crossings += (got[2 * i - 2] < 0) != (got[2 * i] < 0);
    out.hz = crossings / 2.0 / (double(n) / 48000.0);
    out.ratio = tonePower(got, from, n, hz) / tonePower(got, from, n, otherHz);
    return out;
}

}  // namespace qortest
