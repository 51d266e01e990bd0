// The logging core: a typed writer with a level filter and fixed prefixes, an
// untyped writer, an out-of-memory writer that never allocates, and one process-wide
// sink that receives every finished text.  Beside it: the trace-category mask, the
// masked diagnostic print to standard error and the debug-trace entry.
//
// Threads: every writer may be called from any thread at once.  The sink is read
// atomically and called concurrently, so an installed sink must be thread-safe.
// The out-of-memory writer serialises itself on oomSection.
#pragma once

#include <cstdint>
#include <ctime>

// The sink: (text, length in bytes).  The text is counted, not necessarily
// terminated; it may be null with length 0 when a text could not be built.
typedef void (*kpzLogProc)(const char* text, int len);

enum {
    KPZ_LOG_ERROR = 0,
    KPZ_LOG_WARNING = 1,
    KPZ_LOG_INFO = 2,
    KPZ_LOG_DEBUG = 3,
    KPZ_LOG_TRACE = 4,
    KPZ_LOG_TRACE2 = 5,
};

extern int KpzUtilLogLevel;  // a typed message is written when its level <= this (initially 2)

void kpzSetLogCallback(kpzLogProc proc);
kpzLogProc kpzGetLogCallback();

void KpzUtilLogWriteTyped(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void KpzUtilLogWrite(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Typed messages of the calling thread are dropped while quiet is set: for a thread
// whose failures are redone, and then logged, by the thread that owns the work.
void KpzUtilLogQuietThread(bool quiet);
// For use when memory is exhausted: formats into a fixed 1024-byte buffer under a
// mutex and never allocates.  Texts longer than 1023 bytes are cut.
void KpzUtilLogWriteOOM(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void KpzUtilSetLogLevel(int level);
int KpzUtilGetLogLevel();

// Trace categories of __trace__.
#define TRACE_X 0x1u
#define TRACE_PLOVA 0x2u
#define TRACE_SOCKET 0x3u
#define TRACE_CONNECTION 0x4u
#define TRACE_RESOURCE 0x8u
#define TRACE_WARNING 0x20000000u
#define TRACE_ERROR 0x40000000u
#define TRACE_DEBUG 0x80000000u

extern uint32_t __trace__;    // trace-category mask set by set_trace_mask
extern uint32_t unPrintMask;  // category mask of debugPrintL (initially 1)
extern char szDebugPre[265];  // program prefix of debugPrintL lines
extern time_t nLastPrint;     // time of the previous stamped debugPrintL line

// Parses a setting such as "error,warning,connection,resource" into __trace__.
void set_trace_mask(const char* setting);

// Masked diagnostic print to standard error with an elapsed-seconds stamp.
void debugPrintL(uint32_t mask, const char* pattern, ...) __attribute__((format(printf, 2, 3)));

// The debug-trace entry: formats and discards; returns the length of the full text.
int _debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Hex dump through _debug: an optional title line, then 16 bytes a line.
void dumpbin(const char* title, const void* data, int size, ...) __attribute__((format(printf, 1, 4)));

// Test seam: when set, every text that _debug produces is handed to this function
// (the production build installs nothing and the text goes nowhere).
typedef void (*kpzDebugHook)(const char* text, int len);
void kpzSetDebugHook(kpzDebugHook hook);
