// Plova packets and batches.  The server's byte stream in Plova mode is a sequence of
// packets: opcode (1 byte), length (1 byte, 255 = a 32-bit little-endian length
// follows), payload.  The read thread cuts what it read into batches of whole
// packets; a bundle packet (opcode 90, "Z") always stands alone in its batch.
// Entries point into the batch's buffer: packets are never copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/dyna_buf.h"
#include "foundation/wire_cursor.h"

#define PLOVA_BUNDLE 90        // "Z": a compressed bundle of packets
#define PLOVA_LONG_LENGTH 255  // the 32-bit length follows
#define PLOVA_NEED_HEADER 0xFFFFFFFFu

class Plova {
public:
    Plova(uint8_t reqType, uint32_t size, const uint8_t* data) : _reqType(reqType), _size(size), _data(data) {}
    uint8_t type() const { return _reqType; }
    uint32_t size() const { return _size; }
    const uint8_t* data() const { return _data; }

private:
    uint8_t _reqType;
    uint32_t _size;
    const uint8_t* _data;
};

// A buffer that several batches hold at once: the batches cut from one read, each
// over its own range of it, so that the read thread need not copy the bytes after
// a batch into a buffer of their own.  Whoever drops the last reference (a batch or
// the read thread) gets the buffer back; the record is then deleted.
struct PlovaSharedBuf {
    std::atomic<uint32_t> refs;
    DynaBuf buf;
};

// A record over `buf` with one reference (the caller's); null when memory runs out.
PlovaSharedBuf* plovaShareBuf(DynaBuf buf);
// Drops one reference: the buffer when it was the last (the record is gone then and
// the buffer is the caller's), else null.  Null is ignored.
DynaBuf plovaReleaseShared(PlovaSharedBuf* share);

class Plovabatch {
public:
    // What a walk counted: packets and the bytes they occupy with their headers.
    struct info {
        int32_t number = 0;
        uint64_t size = 0;
    };

    // Takes ownership of `buffer` (freed with free()).  An empty batch (no entries,
    // no buffer) marks the end of the stream between the stages.
    Plovabatch(DynaBuf buffer, int expected, uint64_t startTime, uint64_t endTime);
    virtual ~Plovabatch();
    // Makes a record whose buffer has been taken (takeBuffer) serve a new batch as
    // the constructor would; the entry vector keeps its capacity, so a recycled
    // record allocates nothing for a batch of no more entries than it held before.
    // May throw std::bad_alloc (the entries' reservation).
    void reuse(DynaBuf buffer, int expected, uint64_t startTime, uint64_t endTime);
    // Room for entries kept from earlier use.
    size_t capacity() const { return list.capacity(); }
    Plovabatch(const Plovabatch&) = delete;
    Plovabatch& operator=(const Plovabatch&) = delete;

    void add(const Plova& p) { list.push_back(p); }
    int size() const { return static_cast<int>(list.size()); }
    const Plova& get(int i) const { return list[static_cast<size_t>(i)]; }
    uint64_t startTime() const { return _startTime; }
    uint64_t endTime() const { return _endTime; }
    DynaBuf buffer() const { return batch; }
    // Makes the batch one holder of a shared buffer (it must hold no buffer of its
    // own): it takes over one reference that the caller has counted, and
    // buffer() is the shared one from then on.
    void share(PlovaSharedBuf* s) {
        shared_ = s;
        batch = s->buf;
    }
    // Hands the buffer to the caller (the batch no longer frees it).  A batch over a
    // shared buffer drops its reference instead: the buffer when that was the last
    // one, else null.
    DynaBuf takeBuffer() {
        DynaBuf b = batch;
        batch = nullptr;
        if (!shared_) return b;
        PlovaSharedBuf* s = shared_;
        shared_ = nullptr;
        return plovaReleaseShared(s);
    }
    bool isEndOfStream() const { return endOfStream_; }

    // The end-of-stream marker between the stages.
    static Plovabatch* endOfStream();

private:
    std::vector<Plova> list;
    DynaBuf batch;
    PlovaSharedBuf* shared_ = nullptr;  // when batch is shared with other holders
    uint64_t _startTime;
    uint64_t _endTime;
    bool endOfStream_ = false;
};

// Called for each whole packet: (payload, opcode, payload length, header length);
// returns whether to go on.
typedef bool (*plova_walk_fn)(void* ctx, const uint8_t* payload, uint8_t opcode, uint32_t length, uint32_t header);

// Walks the packets of data[0..size), calling fn(payload, opcode, length, header)
// for each whole one while it returns true: 0 when the buffer was used up exactly or
// fn stopped; k > 0 when the last header is whole but k payload bytes are missing;
// PLOVA_NEED_HEADER when the bytes left cannot hold a header.  In the header so that
// the per-packet step is compiled into its caller's loop.
template <typename Fn>
uint32_t walkPackets(const uint8_t* data, uint64_t size, Fn&& fn) {
    if (size == 0) return 0;
    WireCursor in(data, static_cast<size_t>(size));
    for (;;) {
        uint8_t op = 0, shortLength = 0;
        if (!in.u8(&op) || !in.u8(&shortLength)) return PLOVA_NEED_HEADER;
        uint32_t len = shortLength, header = 2;
        if (shortLength == PLOVA_LONG_LENGTH) {
            if (!in.u32(&len)) return PLOVA_NEED_HEADER;
            header = 6;
        }
        const uint8_t* payload = nullptr;
        if (!in.bytes(&payload, len)) {
            const uint64_t missing = uint64_t{len} - in.remaining();
            // A missing count that would read as "no header" is capped just below it.
            return missing >= PLOVA_NEED_HEADER ? PLOVA_NEED_HEADER - 1 : static_cast<uint32_t>(missing);
        }
        const bool more = fn(payload, op, len, header);
        if (in.empty() || !more) return 0;
        if (in.remaining() == 1) return PLOVA_NEED_HEADER;
    }
}

// walkPackets with a plain callback.
uint32_t walk_packets(const uint8_t* data, uint64_t size, plova_walk_fn fn, void* ctx);

// Counts the packets that make the next batch (accumulator reset first).
uint32_t count_packets(Plovabatch::info* acc, const uint8_t* data, uint64_t size);
// Appends the packets of the next batch to `batch`; `acc` is reset and receives
// what was added.
uint32_t add_packets(Plovabatch::info* acc, const uint8_t* data, uint64_t size, Plovabatch* batch);
