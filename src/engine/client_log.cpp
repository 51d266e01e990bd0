#include "engine/client_log.h"

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

#include "engine/notify.h"
#include "engine/plova_handlers.h"
#include "foundation/log.h"

int auto_reconnect = -1;
int auto_reconnect_attempted = 0;

bool CONNmngrAutoReconnectCheckUnused() { return auto_reconnect == AR_UNUSED; }
bool CONNmngrAutoReconnectCheckStop() { return auto_reconnect == AR_STOP; }
int CONNmngrAutoReconnectAttempted() { return auto_reconnect_attempted; }

namespace {

// The texts kept while no engine runs, oldest first, with their byte total and the
// number of texts dropped to stay within the cap.  All guarded by cacheMutex, which
// is also held while the kept texts are sent, so that concurrent texts are neither
// lost nor interleaved.
std::mutex cacheMutex;
std::deque<std::string> cached;
size_t cachedBytes = 0;
size_t droppedTexts = 0;

bool engineRuns() {
    const PlovaSessionHooks* hooks = plovaSessionHooks();
    return hooks && hooks->engineStarted && hooks->engineStarted() != 0;
}

void keepLocked(const char* text, size_t len) {
    if (len > PROXY_LOG_CACHE_CAP) {
        // Only the newest part of an oversized text fits.
        text += len - PROXY_LOG_CACHE_CAP;
        len = PROXY_LOG_CACHE_CAP;
    }
    while (!cached.empty() && cachedBytes + len > PROXY_LOG_CACHE_CAP) {
        cachedBytes -= cached.front().size();
        cached.pop_front();
        droppedTexts++;
    }
    cached.emplace_back(text, len);
    cachedBytes += len;
}

// Sends the kept texts, oldest first, joined into as few requests as the length field
// allows; what could not be sent stays kept.  False when something stays.
bool flushLocked() {
    if (droppedTexts) {
        char line[128];
        const int n = snprintf(line, sizeof line, "%zu log texts were dropped while no engine ran\n", droppedTexts);
        if (!send_to_proxy(line, static_cast<size_t>(n))) return false;
        droppedTexts = 0;
    }
    std::string joined;
    while (!cached.empty()) {
        joined.clear();
        size_t taken = 0;
        while (taken < cached.size() && joined.size() + cached[taken].size() <= NOTIFY_MAX_LOG_BYTES) {
            joined += cached[taken];
            taken++;
        }
        if (taken == 0) {
            // One text longer than a request: it goes out in pieces of its own.
            if (!send_to_proxy(cached.front().data(), cached.front().size())) return false;
            taken = 1;
        } else if (!send_to_proxy(joined.data(), joined.size())) {
            return false;
        }
        for (size_t i = 0; i < taken; i++) {
            cachedBytes -= cached.front().size();
            cached.pop_front();
        }
    }
    return true;
}

char log_buffer[16384];

// The file named after "-d", which also receives the texts written at exit.
std::string debugFile;

// At the end of the process the texts that never reached a server (a start that
// failed, or texts logged after the last engine shutdown) go to standard error, so
// that a failure before any session is never silent.
void writeUnsentTexts() {
    std::unique_lock<std::mutex> g(cacheMutex, std::try_to_lock);
    if (!g.owns_lock() || (cached.empty() && !droppedTexts)) return;
    FILE* file = debugFile.empty() ? nullptr : fopen(debugFile.c_str(), "ae");
    auto put = [file](const char* text, size_t len) {
        fwrite(text, 1, len, stderr);
        if (file) fwrite(text, 1, len, file);
    };
    if (droppedTexts) {
        char line[128];
        const int n = snprintf(line, sizeof line, "%zu log texts were dropped while no engine ran\n", droppedTexts);
        put(line, static_cast<size_t>(n));
    }
    for (const std::string& t : cached) put(t.data(), t.size());
    // A text that did not end its line still ends the output with one.
    if (!cached.empty() && !cached.back().empty() && cached.back().back() != '\n') put("\n", 1);
    fflush(stderr);
    if (file) fclose(file);
    cached.clear();
    cachedBytes = 0;
    droppedTexts = 0;
}

// Set while this thread is inside the sink: a text logged by the sending path itself
// (out of memory, say) cannot go through the sink again.
thread_local bool inSink = false;

}  // namespace

bool send_to_proxy(const char* text, size_t len) {
    if (!text) len = 0;
    size_t at = 0;
    do {
        const size_t n = len - at > NOTIFY_MAX_LOG_BYTES ? NOTIFY_MAX_LOG_BYTES : len - at;
        EngineNotify rec;
        memset(&rec, 0, sizeof rec);
        rec.type = GUI_LOG;
        rec.u.log.len = n;
        rec.u.log.msg = text ? text + at : "";
        // Never waits for the session lock: the sink runs on threads that may hold it.
        if (!engine_notify_try(&rec)) return false;
        at += n;
    } while (at < len);
    return true;
}

void cached_send_to_proxy(const char* text, int len) {
    size_t n = 0;
    if (text && len > 0) {
        const void* zero = memchr(text, 0, static_cast<size_t>(len));
        n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : static_cast<size_t>(len);
    }
    if (inSink) {
        if (n) fprintf(stderr, "%.*s", static_cast<int>(n), text);
        return;
    }
    inSink = true;
    struct Leave {
        ~Leave() { inSink = false; }
    } leave;
    std::lock_guard<std::mutex> g(cacheMutex);
    if (!engineRuns()) {
        if (n) keepLocked(text, n);
        return;
    }
    if ((!cached.empty() || droppedTexts) && !flushLocked()) {
        if (n) keepLocked(text, n);  // behind what is still kept, in order
        return;
    }
    if (!send_to_proxy(text, n) && n) keepLocked(text, n);
}

void InitProxyLog() {
    kpzSetLogCallback(cached_send_to_proxy);
    static std::once_flag atExit;
    std::call_once(atExit, [] { atexit(writeUnsentTexts); });
}

void proxyLogSetDebugFile(const char* path) {
    std::lock_guard<std::mutex> g(cacheMutex);
    debugFile = path ? path : "";
}

void proxyLogWriteUnsent() { writeUnsentTexts(); }

void FlushCachedProxyLog() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    KpzUtilLogWrite("");
#pragma GCC diagnostic pop
}

int LOGlogInfo(const char* fmt, ...) {
    time_t now = time(nullptr);
    struct tm tmv;
    if (!localtime_r(&now, &tmv)) memset(&tmv, 0, sizeof tmv);
    int n = snprintf(log_buffer, sizeof log_buffer, "%04d-%02d-%02d %02d:%02d:%02d ", tmv.tm_year + 1900,
                     tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    cached_send_to_proxy(log_buffer, n);
    if (!fmt) fmt = "";
    va_list ap;
    va_start(ap, fmt);
    n = vsnprintf(log_buffer, sizeof log_buffer, fmt, ap);
    va_end(ap);
    if (n <= 0) return 0;
    const int stored = n > static_cast<int>(sizeof log_buffer) - 1 ? static_cast<int>(sizeof log_buffer) - 1 : n;
    cached_send_to_proxy(log_buffer, stored);
    return stored;
}

size_t proxyLogCachedBytes() {
    std::lock_guard<std::mutex> g(cacheMutex);
    return cachedBytes;
}

void proxyLogResetForTest() {
    std::lock_guard<std::mutex> g(cacheMutex);
    cached.clear();
    cachedBytes = 0;
    droppedTexts = 0;
}
