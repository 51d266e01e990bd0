// The server's message functions and the bounded copy.  ErrorF and FatalError share
// one 1 MiB buffer, allocated at the first message and kept; a mutex keeps two
// threads from formatting into it at once.
#include "foundation/server_log.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/utils.h"

namespace {

constexpr size_t kBufSize = 1 << 20;  // 1,048,575 characters plus the terminator
char* _buf = nullptr;
pthread_mutex_t bufLock = PTHREAD_MUTEX_INITIALIZER;

// Must be called with bufLock held, since the test and the allocation are separate steps. A failed
// allocation leaves _buf null, so the next message tries again.
bool _init_buf() {
    if (!_buf) _buf = static_cast<char*>(malloc(kBufSize));
    return _buf != nullptr;
}

void logV(const char* fmt, va_list ap) {
    pthread_mutex_lock(&bufLock);
    if (_init_buf()) {
        vsnprintf(_buf, kBufSize, fmt, ap);
        // The finished text goes through "%s", so a percent sign inside it is not taken as a
        // conversion. The call stays under the lock because it still reads _buf.
        if (KpzUtilGetLogLevel() >= 0) KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s", _buf);
    }
    pthread_mutex_unlock(&bufLock);
}

// Signal-safe output: a small stack buffer flushed with write(2).
struct SafeOut {
    char buf[256];
    size_t used = 0;
    int total = 0;
    // Continues after a partial write. On an error or a zero count the rest is dropped, and used
    // still returns to 0, so put has room again.
    void flush() {
        size_t off = 0;
        while (off < used) {
            ssize_t w = write(STDOUT_FILENO, buf + off, used - off);
            if (w <= 0) break;
            off += size_t(w);
        }
        used = 0;
    }
    void put(char c) {
        if (used == sizeof buf) flush();
        buf[used++] = c;
        total++;
    }
    void puts(const char* s) {
        if (!s) s = "(null)";
        while (*s) put(*s++);
    }
    void number(unsigned long long v, unsigned base, bool upper) {
        // The largest 64-bit value has 20 decimal digits, so 24 places suffice for bases 10 and
        // 16. Digits are stored lowest first and written backwards: 26 in base 16 is stored as
        // 'a', '1' and comes out as "1a". The do loop makes 0 print one digit.
        char digits[24];
        int n = 0;
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            digits[n++] = set[v % base];
            v /= base;
        } while (v);
        while (n) put(digits[--n]);
    }
};

}  // namespace

void ErrorF(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    logV(fmt, ap);
    va_end(ap);
}

void FatalError(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    logV(fmt, ap);
    va_end(ap);
    // logV has already released bufLock, so an exit handler may still call ErrorF without
    // deadlock.
    exit(1);
}

int ErrorFSigSafe(const char* fmt, ...) {
    SafeOut out;
    va_list ap;
    va_start(ap, fmt);
    for (const char* p = fmt; p && *p; p++) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        p++;
        int longs = 0;
        bool size = false;
        for (;; p++) {
            if (*p == 'l') longs++;
            else if (*p == 'z') size = true;
            else break;
        }
        // The type read must match the promoted type the caller passed; z takes precedence over
        // any l.
        auto unsignedArg = [&]() -> unsigned long long {
            if (size) return va_arg(ap, size_t);
            if (longs >= 2) return va_arg(ap, unsigned long long);
            if (longs == 1) return va_arg(ap, unsigned long);
            return va_arg(ap, unsigned int);
        };
        switch (*p) {
            // A format ending inside a conversion, such as "50%", prints "50": stepping back lets
            // the loop's p++ land on the terminator instead of beyond it.
            case '\0': p--; break;
            case '%': out.put('%'); break;
            case 'c': out.put(char(va_arg(ap, int))); break;
            case 's': out.puts(va_arg(ap, const char*)); break;
            case 'd':
            case 'i': {
                long long v;
                if (size) v = (long long)va_arg(ap, ssize_t);
                else if (longs >= 2) v = va_arg(ap, long long);
                else if (longs == 1) v = va_arg(ap, long);
                else v = va_arg(ap, int);
                if (v < 0) {
                    out.put('-');
                    // Negating as unsigned also covers the smallest long long, whose magnitude has
                    // no signed form. For -5, 0 - (2^64 - 5) wraps to 5.
                    out.number(0ull - (unsigned long long)v, 10, false);
                } else {
                    out.number((unsigned long long)v, 10, false);
                }
                break;
            }
            case 'u': out.number(unsignedArg(), 10, false); break;
            case 'x': out.number(unsignedArg(), 16, false); break;
            case 'X': out.number(unsignedArg(), 16, true); break;
            case 'p':
                out.puts("0x");
                out.number((uintptr_t)va_arg(ap, void*), 16, false);
                break;
            // No argument is consumed here, and length modifiers already skipped are not printed.
            default:  // an unknown conversion is written as it stands
                out.put('%');
                out.put(*p);
                break;
        }
    }
    va_end(ap);
    out.flush();
    return out.total;
}

size_t strlcpy(char* dst, const char* src, size_t size) { return PFSstrlcpy(dst, src, size); }
