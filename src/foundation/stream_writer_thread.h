// Runs the writes of one stream (zip_stream.h) on a thread of its own, so that the
// caller can go on (answer the chunk, receive the next one) while a chunk is written
// or unpacked.
//
// The caller hands over copies of its chunks in order.  At most kAhead chunks are in
// hand at once: makeRoom() waits for the oldest before another is handed over.  A
// chunk fails when its write takes fewer bytes than it holds (MZ_END_OF_STREAM, the
// unzip stream's answer for bytes after the archive's end, is no failure); later
// chunks then meet the stream's sticky error.  The caller hears of a failure only
// for chunks it waited for (makeRoom: all but the newest kAhead - 1; drain: all),
// never earlier, so what it answers does not depend on the thread's timing.
//
// The stream's progress reports (the folder streams' callbacks) are kept, not run on
// the writer's thread: takeReport() hands the latest to the caller's thread.
//
// The stream stays the caller's: the writer touches it only while chunks are in
// hand, so after drain() (or with none in hand) the caller may use it directly.  The
// destructor lets the chunk being written finish, drops the others, joins and takes
// its progress callback off the stream.
// One caller thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zip_stream.h"

class StreamWriterThread {
public:
    static constexpr int kAhead = 2;

    struct Report {
        std::string name;
        uint64_t total = 0;
        uint64_t done = 0;
        int32_t status = 0;
    };

    // `setProgress` installs the stream's progress callback (each folder stream has
    // its own setter); null when the stream reports none.  Throws std::system_error,
    // the stream untouched, when no thread can be started.
    StreamWriterThread(void* stream, void (*setProgress)(void* stream, void* data, kpz_zip_progress cb));
    ~StreamWriterThread();
    StreamWriterThread(const StreamWriterThread&) = delete;
    StreamWriterThread& operator=(const StreamWriterThread&) = delete;

    // Waits until another chunk may be handed over.  The failing write's result when
    // one of the chunks that had to finish by then failed, else 0.
    int32_t makeRoom();
    // Hands over a copy of `len` bytes (waiting for room first, as makeRoom() does).
    void hand(const void* data, uint32_t len);
    // Waits for every chunk in hand: the first failing write's result, else 0.
    int32_t drain();
    // The stream's latest progress report since the last call, if there is one.
    bool takeReport(Report* out);

private:
    struct Slot {
        std::vector<uint8_t> bytes;
        uint32_t len = 0;
    };

    void run();
    int32_t failureAmong(uint64_t finished) const;
    static void record(void* self, const char* name, uint64_t total, uint64_t done, int32_t status);

    void* stream_;
    void (*setProgress_)(void* stream, void* data, kpz_zip_progress cb);
    std::mutex m_;
    std::condition_variable work_;  // the writer waits for a chunk
    std::condition_variable room_;  // the caller waits for a chunk to finish
    Slot slots_[kAhead];
    int head_ = 0;        // the oldest chunk in hand
    int count_ = 0;       // chunks in hand, the one being written included
    bool quit_ = false;
    uint64_t handed_ = 0;     // chunks handed over so far
    uint64_t finished_ = 0;   // of them, written
    uint64_t failedAt_ = UINT64_MAX;  // the first failing chunk's number
    int32_t failure_ = 0;     // its write's result

    std::mutex reportMutex_;
    Report report_;
    bool reported_ = false;

    std::thread thread_;
};
