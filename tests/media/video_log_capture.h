// Captures the video log: installs itself as the video logger and keeps every line
// with its level; restores the previous logger and log level on destruction.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "media/video_codec.h"

namespace qortest {

// Redirects the video decoders' logger into one process-wide list that tests search afterwards.
// While a VideoLogCapture lives, each message is formatted by captureVideoLog and appended to the
// list behind videoLogLines(), which the query methods read. Because the list is shared, a second
// capture clears what the first one gathered.
struct VideoLogLine {
    int level;
    std::string text;
};

inline std::vector<VideoLogLine>& videoLogLines() {
    static std::vector<VideoLogLine> lines;
    return lines;
}

// The arguments are walked twice, first to measure and then to write, so the first pass works on a
// copy: a va_list cannot be reused once vsnprintf has consumed it. A message that formats to
// nothing, or fails to format, is still recorded with empty text.
inline void captureVideoLog(int level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(nullptr, 0, fmt, aq);
    va_end(aq);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(text.data(), text.size() + 1, fmt, ap);
    va_end(ap);
    videoLogLines().push_back({level, text});
}

class VideoLogCapture {
public:
    // The initialiser list saves the old logger and level before the body overwrites them.
    explicit VideoLogCapture(int logLevel = KPZ_LOG_TRACE) : saved_(LoggerFunc), savedLevel_(KpzUtilLogLevel) {
        videoLogLines().clear();
        LoggerFunc = captureVideoLog;
        KpzUtilLogLevel = logLevel;
    }
    ~VideoLogCapture() {
        LoggerFunc = saved_;
        KpzUtilLogLevel = savedLevel_;
    }
    VideoLogCapture(const VideoLogCapture&) = delete;
    VideoLogCapture& operator=(const VideoLogCapture&) = delete;

    const std::vector<VideoLogLine>& lines() const { return videoLogLines(); }
    void clear() { videoLogLines().clear(); }
    // Whether a line equals "[Video] " + text.
    bool has(const std::string& text) const { return count(text) > 0; }
    int count(const std::string& text) const {
        int n = 0;
        for (const auto& l : videoLogLines()) n += l.text == "[Video] " + text;
        return n;
    }
    // Whether some line contains the fragment.
    bool contains(const std::string& fragment) const {
        for (const auto& l : videoLogLines()) {
            if (l.text.find(fragment) != std::string::npos) return true;
        }
        return false;
    }
    std::string dump() const {
        std::string s;
        for (const auto& l : videoLogLines()) s += std::to_string(l.level) + " " + l.text + "\n";
        return s;
    }

private:
    video_codec_log_func saved_;
    int savedLevel_;
};

}  // namespace qortest
