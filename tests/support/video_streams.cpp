/*
 * Makes a test stream in one of two codecs together with the pixels a decoder should produce, and
 * measures how close other pixels come to them. The stream file is decoded to raw yuv420p and
 * converted to BGRA, while the same file is split into units.
 */
#include "support/video_streams.h"

#include <cmath>

#include "support/av1_streams.h"
#include "support/ffmpeg_bgra.h"
#include "support/h264_streams.h"

namespace qortest {

bool makeVideoTestStream(const TempDir& dir, bool av1, int w, int h, int frames, VideoTestStream* s) {
    const std::string file = dir.file(av1 ? "s.ivf" : "s.h264"), raw = dir.file("s.yuv"), bgra = dir.file("s.bgra");
    s->width = w;
    s->height = h;
    if (av1) {
        Av1StreamOptions o;
        o.width = w;
        o.height = h;
        o.frames = frames;
        if (!makeAv1Stream(file, o) || !decodeAv1Raw(file, raw)) return false;
        s->units = splitIvfFrames(readFile(file));
    } else {
        H264StreamOptions o;
        o.width = w;
        o.height = h;
        o.frames = frames;
        if (!makeH264Stream(file, o) || !decodeH264Raw(file, raw)) return false;
        s->units = splitAccessUnits(readFile(file));
    }
    if (!ffmpegToBgra(raw, "yuv420p", w, h, bgra)) return false;
    s->bgra = readFile(bgra);
    // For 3 frames of 64 x 48 this wants 3 units and 3 * 12288 = 36864 bytes.
    return s->units.size() == size_t(frames) && s->bgra.size() == size_t(4 * w * h) * size_t(frames);
}

double bgraPsnr(const uint8_t* got, size_t gotPitch, const uint8_t* want, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                const double d = double(got[gotPitch * size_t(y) + 4 * size_t(x) + size_t(c)]) -
                                 double(want[4 * (size_t(y) * size_t(w) + size_t(x)) + size_t(c)]);
                se += d * d;
            }
    // The fourth byte of each pixel is left out, hence 3 samples a pixel. If every sample is off
    // by 1, mse is 1 and the result about 48.1 dB; mse 0 would divide by zero.
    const double mse = se / (3.0 * w * h);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qortest
