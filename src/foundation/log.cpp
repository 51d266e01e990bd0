/*
 * Formats messages and hands each finished text to one installed sink, dropping it when none is
 * set. The typed writer filters by level and by a per-thread quiet flag, then shares a growable
 * bstring path with the untyped writer; the out-of-memory writer uses a static buffer instead, and
 * both of these ignore the filters. The debug side is separate: debugPrintL writes to standard
 * error, while _debug, and the hex dump built on it, reach only the debug hook.
 */
#include "foundation/log.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/bstring.h"

int KpzUtilLogLevel = KPZ_LOG_INFO;
uint32_t __trace__ = 0;
uint32_t unPrintMask = 1;
char szDebugPre[265] = "";
time_t nLastPrint = 0;

namespace {

std::atomic<kpzLogProc> logProc{nullptr};
std::atomic<kpzDebugHook> debugHook{nullptr};
pthread_mutex_t oomSection = PTHREAD_MUTEX_INITIALIZER;
char szScratchLogWrite[1024];

// Each prefix is seven characters wide, so message texts line up; a level outside 0 to 5 gets
// none.
const char* levelPrefix(int level) {
    switch (level) {
        case 0: return "Error: ";
        case 1: return "Warn:  ";
        case 2: return "Info:  ";
        case 3: return "Debug: ";
        case 4:
        case 5: return "Trace: ";
        default: return "";
    }
}

void deliver(const char* text, int len) {
    // A single load serves both the test and the call, so a sink removed in between cannot lead to
    // a call through null.
    kpzLogProc proc = logProc.load(std::memory_order_acquire);
    if (proc) proc(text, len);
}

// Appends the formatted text to b with the size-guess protocol of bvcformata:
// a first try with 16 bytes, one retry with the size that try reported.
void appendFormatted(bstring b, const char* fmt, va_list ap) {
    va_list aq;
    va_copy(aq, ap);
    int r = bvcformata(b, 16, fmt, aq);
    va_end(aq);
    // A plain failure is -1, which the test against 16 keeps from being taken for a size; b then
    // still holds the prefix alone. Each try needs its own va_copy because formatting consumes the
    // list.
    if (r < 0 && -r > 16) {
        va_copy(aq, ap);
        bvcformata(b, -r, fmt, aq);
        va_end(aq);
    }
}

void writeV(const char* prefix, const char* fmt, va_list ap) {
    bstring b = bfromcstr(prefix);
    if (!b) {
        deliver(nullptr, 0);
        return;
    }
    appendFormatted(b, fmt, ap);
    // The text lives only until bdestroy below, so a sink that keeps it must copy it.
    deliver(reinterpret_cast<const char*>(b->data), b->slen);
    bdestroy(b);
}

}  // namespace

// The release store pairs with the acquire load in deliver: whatever was set up before installing
// the sink is visible to the thread that calls it.
void kpzSetLogCallback(kpzLogProc proc) { logProc.store(proc, std::memory_order_release); }
kpzLogProc kpzGetLogCallback() { return logProc.load(std::memory_order_acquire); }

namespace {
thread_local bool typedQuiet = false;
}  // namespace

void KpzUtilLogQuietThread(bool quiet) { typedQuiet = quiet; }

void KpzUtilLogWriteTyped(int level, const char* fmt, ...) {
    if (KpzUtilLogLevel < level || typedQuiet) return;
    va_list ap;
    va_start(ap, fmt);
    writeV(levelPrefix(level), fmt, ap);
    va_end(ap);
}

void KpzUtilLogWrite(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    writeV("", fmt, ap);
    va_end(ap);
}

void KpzUtilLogWriteOOM(const char* fmt, ...) {
    // The lock is held through deliver because the sink reads the shared buffer. A sink must
    // therefore not call this function itself, or it would block on its own lock.
    pthread_mutex_lock(&oomSection);
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(szScratchLogWrite, sizeof szScratchLogWrite, fmt, ap);
    va_end(ap);
    szScratchLogWrite[sizeof szScratchLogWrite - 1] = 0;
    // vsnprintf returns the length the full text would have had, so a 1500-byte message is
    // delivered as 1023 bytes.
    int len = r < 0 ? 0 : (r > 1023 ? 1023 : r);
    deliver(szScratchLogWrite, len);
    pthread_mutex_unlock(&oomSection);
}

void KpzUtilSetLogLevel(int level) { KpzUtilLogLevel = level; }
int KpzUtilGetLogLevel() { return KpzUtilLogLevel; }

void set_trace_mask(const char* setting) {
    if (!setting || !*setting) {
        __trace__ = 0;
        return;
    }
    // strtok_r writes terminators into its input, hence the copy. If it cannot be made, the
    // previous mask stays in force.
    char* copy = strdup(setting);
    if (!copy) return;
    static const struct {
        const char* word;
        uint32_t bits;
    } words[] = {
        {"x", 0x1},          {"plova", 0x2},      {"pl", 0x2},
        {"socket", 0x3},     {"protocol", 0x3},   {"connection", 0x4},
        {"resource", 0x8},   {"warning", 0x20000000}, {"error", 0x40000000},
        {"debug", 0x80000000},
    };
    uint32_t mask = 0;
    char* save = nullptr;
    for (char* w = strtok_r(copy, ",;/ \t|+", &save); w; w = strtok_r(nullptr, ",;/ \t|+", &save)) {
        if (strcmp(w, "all") == 0) {
            mask = 0xFFFFFFFFu;
            break;
        }
        // Both "all" and "none" override the words before them and end the parse:
        // "error,none,debug" gives 0.
        if (strcmp(w, "none") == 0) {
            mask = 0;
            break;
        }
        for (const auto& e : words) {
            // Bits accumulate, so "error,connection" gives 0x40000004. Matching is case-sensitive
            // and unknown words are ignored.
            if (strcmp(w, e.word) == 0) mask |= e.bits;
        }
    }
    __trace__ = mask;
    free(copy);
}

void debugPrintL(uint32_t mask, const char* pattern, ...) {
    if (!(mask & unPrintMask) || !pattern) return;
    char prefix[280];
    // A leading "[[" marks a continuation line: it is indented by eight spaces instead of stamped,
    // and leaves nLastPrint alone, so the next stamp still counts from the last stamped line.
    if (pattern[0] == '[' && pattern[1] == '[') {
        memcpy(prefix, "        ", 9);
        pattern += 2;
    } else {
        time_t now = time(nullptr);
        long long elapsed = nLastPrint ? static_cast<long long>(now - nLastPrint) : 0;
        snprintf(prefix, sizeof prefix, "(%lld) %s", elapsed, szDebugPre);
        nLastPrint = now;
    }
    fputs(prefix, stderr);
    va_list ap;
    va_start(ap, pattern);
    vfprintf(stderr, pattern, ap);
    va_end(ap);
}

int _debug(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kpzDebugHook hook = debugHook.load(std::memory_order_acquire);
    int full;
    if (!hook) {
        // Without a hook this only measures the text; nothing is stored.
        full = vsnprintf(nullptr, 0, fmt, ap);
    } else {
        constexpr size_t kMax = 1 << 20;  // at most 1 MiB of text is produced
        std::string text(kMax, '\0');
        full = vsnprintf(text.data(), kMax, fmt, ap);
        // The hook gets the length actually produced, at most 1048575, while the caller gets the
        // full length even when the text was cut.
        int n = full < 0 ? 0 : (static_cast<size_t>(full) >= kMax ? static_cast<int>(kMax - 1) : full);
        hook(text.data(), n);
    }
    va_end(ap);
    return full;
}

void kpzSetDebugHook(kpzDebugHook hook) { debugHook.store(hook, std::memory_order_release); }

void dumpbin(const char* title, const void* data, int size, ...) {
    if (title) {
        char head[2048];
        va_list ap;
        va_start(ap, size);
        vsnprintf(head, sizeof head, title, ap);
        va_end(ap);
        // The title is passed as an argument, so percent signs left in it after formatting are not
        // interpreted again.
        if (head[0]) _debug("%s\n", head);
    }
    if (size <= 0 || !data) return;
    static const char hex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const unsigned char*>(data);
    // Line layout: hex of bytes 0-7 at columns 0-23, "- " at 24, hex of bytes 8-15
    // at 26-49, characters of bytes 0-7 at 54-61, "-" at 62, bytes 8-15 at 63-70.
    for (int off = 0; off < size; off += 16) {
        char line[72];
        memset(line, ' ', sizeof line);
        int n = size - off < 16 ? size - off : 16;
        int end = 0;
        for (int i = 0; i < n; i++) {
            unsigned char c = p[off + i];
            int h = i < 8 ? 3 * i : 26 + 3 * (i - 8);
            line[h] = hex[c >> 4];
            line[h + 1] = hex[c & 15];
            int a = i < 8 ? 54 + i : 63 + (i - 8);
            line[a] = (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
            end = a + 1;
            if (i == 7) {
                line[24] = '-';
                line[62] = '-';
            }
        }
        // Ends the row right after its last character: 3 bytes end at column 57, and a full row
        // puts the terminator at 71, the last index of line.
        line[end] = 0;
        _debug("%4.4X  %s\n", off, line);
    }
}
