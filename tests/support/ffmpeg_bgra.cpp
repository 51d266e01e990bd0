#include "support/ffmpeg_bgra.h"

#include <cstdlib>

#include "support/test_util.h"

namespace qortest {

namespace {

// Chroma subsampling (log2) of the planar formats the tests use; false for others.
bool chromaShifts(const std::string& fmt, int* xs, int* ys, bool* gray) {
    *gray = fmt == "gray";
    *xs = *ys = 0;
    if (fmt == "yuv420p" || fmt == "yuvj420p") *xs = *ys = 1;
    else if (fmt == "yuv422p" || fmt == "yuvj422p") *xs = 1;
    else if (fmt != "yuv444p" && fmt != "yuvj444p" && !*gray) return false;
    return true;
}

}  // namespace

bool ffmpegToBgra(const std::string& rawPath, const std::string& pixFmt, int w, int h, const std::string& bgraPath) {
    int xs, ys;
    bool gray;
    if (!chromaShifts(pixFmt, &xs, &ys, &gray) || w <= 0 || h <= 0) return false;
    // A subsampled odd size would make the converter scale chroma by slightly less
    // than two; the client takes chroma sample x / 2 for luma column x.  So the luma
    // plane gets one more column (row), a copy of its last, which leaves the chroma
    // planes as they are, and the extra pixels are cut off afterwards.
    const int pw = xs ? (w + 1) & ~1 : w, ph = ys ? (h + 1) & ~1 : h;
    const size_t cw = static_cast<size_t>(w + (1 << xs) - 1) >> xs, ch = static_cast<size_t>(h + (1 << ys) - 1) >> ys;
    const size_t lumaBytes = static_cast<size_t>(w) * h, chromaBytes = gray ? 0 : 2 * cw * ch;
    const std::string raw = readFile(rawPath);
    const size_t frames = raw.size() / (lumaBytes + chromaBytes);
    if (frames == 0 || raw.size() != frames * (lumaBytes + chromaBytes)) return false;
    std::string padded;
    for (size_t k = 0; k < frames; k++) {
        const char* luma = raw.data() + k * (lumaBytes + chromaBytes);
        for (int y = 0; y < ph; y++) {
            const char* row = luma + static_cast<size_t>(y < h ? y : h - 1) * w;
            padded.append(row, w);
            if (pw > w) padded.push_back(row[w - 1]);
        }
        padded.append(luma + lumaBytes, chromaBytes);
    }
    const std::string paddedPath = bgraPath + ".in", paddedOut = bgraPath + ".out";
    if (!writeFile(paddedPath, padded)) return false;
    // in_range=full: the client reads every stream as full range, whatever it signals.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt " + pixFmt + " -s " +
                            std::to_string(pw) + "x" + std::to_string(ph) + " -i '" + paddedPath +
                            "' -vf scale=in_range=full:out_range=full:in_color_matrix=bt601:"
                            "flags=neighbor+accurate_rnd+full_chroma_int,format=bgra -f rawvideo '" +
                            paddedOut + "' </dev/null";
    if (runCommand(cmd) != 0) return false;
    const std::string out = readFile(paddedOut);
    const size_t inFrame = 4 * static_cast<size_t>(pw) * ph;
    if (out.size() != frames * inFrame) return false;
    std::string bgra;
    for (size_t k = 0; k < frames; k++) {
        for (int y = 0; y < h; y++) bgra.append(out, k * inFrame + 4 * static_cast<size_t>(y) * pw, 4 * static_cast<size_t>(w));
    }
    return writeFile(bgraPath, bgra);
}

std::string bgraMismatch(const uint8_t* got, size_t gotPitch, const uint8_t* want, size_t wantPitch, int w, int h,
                         int tolerance) {
    static const char* const kChannel[] = {"blue", "green", "red", "alpha"};
    for (int y = 0; y < h; y++) {
        const uint8_t* g = got + static_cast<size_t>(y) * gotPitch;
        const uint8_t* e = want + static_cast<size_t>(y) * wantPitch;
        for (int i = 0; i < 4 * w; i++) {
            const int d = std::abs(static_cast<int>(g[i]) - static_cast<int>(e[i]));
            if (d > (i % 4 == 3 ? 0 : tolerance)) {
                return "pixel (" + std::to_string(i / 4) + ", " + std::to_string(y) + ") " + kChannel[i % 4] + ": " +
                       std::to_string(g[i]) + ", expected " + std::to_string(e[i]);
            }
        }
    }
    return "";
}

}  // namespace qortest
