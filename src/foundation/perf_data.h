// Performance counter store: named counters with one value per second for the last
// 60 seconds and one mean per minute, hour and day for the last 60 of each.  NaN is
// "no data" everywhere (rings start as NaN, means skip NaN, JSON shows it as null).
//
// Locking: one process-wide mutex, perfDataLock, guards every context (tick, db,
// items), every record (next, rings, maximum, altName) and every handle
// (perfDataItem).  Each public function takes it for its whole duration, except
// perfDataAdd with a zero value, which returns without touching anything.  The
// functions whose names end in Locked expect the caller to hold it.  The JSON text
// is parsed before the mutex is taken; the snapshot is built and printed under it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Registration flags.
#define PERF_FLAG_SUM 0u         // the second records the sum of what was added (0 without additions)
#define PERF_FLAG_NAN_RESET 2u   // a second nobody set is recorded as no data
#define PERF_FLAG_KEEP 4u        // the last value set is repeated every second

// One counter: one allocation, the name stored behind the fixed fields.
struct perfData {
    double next;        // value of the second in progress
    double sec[60];     // sec[t % 60]: the second that closed at tick t
    double min[60];     // min[(t / 60) % 60]: mean of the minute ending at tick t
    double hour[60];    // hour[(t / 3600) % 60]
    double day[60];     // day[(t / 86400) % 60]
    double maximum;     // scale maximum announced for the counter, NaN when none
    uint32_t flags;     // registration flags
    char* altName;      // owned display name, or null
    char name[];        // the counter's key, zero-terminated
};

// One counter store.
struct perfDataContext {
    uint64_t tick;    // closed seconds (or "_Tick" of the last full snapshot received)
    perfData** db;    // registered counters, in registration order
    int32_t items;    // number of counters; counter i is db[i]
};

// A producer's handle of one counter; all zero while unregistered.
struct perfDataItem {
    perfDataContext* ctx;
    int32_t index;
};

extern pthread_mutex_t perfDataLock;
// The client's own counters; every function given a null context uses it.
extern perfDataContext defaultctx;
// The counters the server measures; created at engine start, lives as long as the process.
extern perfDataContext* proxyPerfData;

// A new zero-filled context, or null when memory is exhausted.
perfDataContext* perfDataNewContext();
// Frees a context made by perfDataNewContext and all its counters.  Only for an owner
// that knows no producer holds a handle into it any more.
void perfDataFreeContext(perfDataContext* ctx);

// Registers a counter and fills the handle.  Nothing happens when the handle is
// already registered or the name begins with "_" (the JSON control keys do).
void perfDataRegister(perfDataContext* ctx, perfDataItem* item, const char* name, uint32_t flags);
void perfDataRegisterLocked(perfDataContext* ctx, perfDataItem* item, const char* name, uint32_t flags);

// Sets the value of the second in progress; an unregistered handle is ignored.
void perfDataSet(perfDataItem* item, double value);
// Adds to the value of the second in progress (NaN counts as 0).  A zero value returns
// at once without locking.
void perfDataAdd(perfDataItem* item, double value);

// Closes one second of every counter and rolls the means up; returns the new tick.
uint64_t perfDataNextTick(perfDataContext* ctx);
uint64_t perfDataNextTickLocked(perfDataContext* ctx);

// The value of the last closed second; NaN for an unregistered handle or unknown name.
double perfDataGet(const perfDataItem* item);
double perfDataGetByName(perfDataContext* ctx, const char* name);
// Fills the handle with the counter registered under the name, for a producer that
// did not register it; false (handle untouched) when no counter has the name.
bool perfDataFind(perfDataContext* ctx, const char* name, perfDataItem* item);

// Merges length bytes of JSON (a full snapshot with "_Tick" or one second's increment)
// into ctx; returns the context's tick afterwards.  Text that is not valid JSON, or not
// an object, changes nothing.
uint64_t perfDataReceive(perfDataContext* ctx, const char* text, size_t length);

// JSON text of every counter of the count contexts, in order (a null entry is the
// default context); the caller frees it with free().  Null when memory runs out.
char* perfDataSerialize(int count, perfDataContext* const* ctxs);
