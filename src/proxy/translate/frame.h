// The frame every translating handler shares: the host request under construction,
// one rule for its size and header, and the id look-ups with their error codes.
//
// A request of up to 1024 bytes is built in one static block; a larger one in a
// buffer of its exact size (four more bytes for the long header); above 262140
// bytes (65535 words) it takes the BIG-REQUESTS long form, which only a host that
// listed and enabled the extension reads.  Every field is written little-endian:
// the host connection announced that byte order.
//
// Threads: the engine thread only; the block is not locked and nothing stays in it
// between two handler calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qorx {

// Result codes of the translating handlers (the X error numbers).
enum : int {
    kOk = 0,
    kBadRequest = 1,
    kBadValue = 2,
    kBadWindow = 3,
    kBadPixmap = 4,
    kBadCursor = 6,
    kBadFont = 7,
    kBadMatch = 8,
    kBadDrawable = 9,
    kBadAlloc = 11,
    kBadColor = 12,
    kBadGC = 13,
    kBadIDChoice = 14,
    kBadLength = 16,
    kBadImplementation = 17,
};

constexpr uint32_t kRequestBlockSize = 1024;
// RENDER requests (glyph strings, trapezoid lists) are built in a block of their own.
constexpr uint32_t kRenderRequestBlockSize = 8192;
// Property requests (titles, hints, icons) are built in a block of their own.
constexpr uint32_t kPropertyRequestBlockSize = 4096;
// The largest request the normal header can say: 65535 words.
constexpr uint64_t kMaxShortRequestBytes = 262140;

// The static block a request is built in when it fits.
enum class RequestBlock : uint8_t { Core, Render, Property };

// One host request being built.  begin() applies the size rule and writes the
// header; the put functions append at the write position; send() writes the whole
// request with one call of the connection's send and frees a buffer.
class HostRequest {
public:
    HostRequest() = default;
    HostRequest(const HostRequest&) = delete;
    HostRequest& operator=(const HostRequest&) = delete;
    ~HostRequest() { abandon(); }

    // A request of `bytes` in all (header included, a multiple of 4): 0, or
    // kBadAlloc when its buffer cannot be had, kBadLength when it needs the long
    // form and the host has no BIG-REQUESTS or it exceeds the host's maximum.
    // Nothing is sent on failure.  A request that fits `block` is built there, a
    // larger one in a buffer of its own.
    int begin(uint8_t opcode, uint8_t data, uint64_t bytes, RequestBlock block = RequestBlock::Core);
    // A request in the block whose length is not known yet (at most 1024 bytes):
    // send() writes the length from the write position.
    void beginOpen(uint8_t opcode, uint8_t data);

    HostRequest& u8(uint8_t v) {
        *pos_++ = v;
        return *this;
    }
    HostRequest& u16(uint16_t v) {
        pos_[0] = static_cast<uint8_t>(v);
        pos_[1] = static_cast<uint8_t>(v >> 8);
        pos_ += 2;
        return *this;
    }
    HostRequest& u32(uint32_t v) {
        pos_[0] = static_cast<uint8_t>(v);
        pos_[1] = static_cast<uint8_t>(v >> 8);
        pos_[2] = static_cast<uint8_t>(v >> 16);
        pos_[3] = static_cast<uint8_t>(v >> 24);
        pos_ += 4;
        return *this;
    }
    HostRequest& bytes(const void* p, size_t n) {
        if (n) memcpy(pos_, p, n);
        pos_ += n;
        return *this;
    }
    HostRequest& zeros(size_t n) {
        memset(pos_, 0, n);
        pos_ += n;
        return *this;
    }
    // Zero bytes up to the next multiple of 4 from the request's start.
    HostRequest& pad();

    // The write position and the request's first byte (for patching a field).
    uint8_t* at() const { return pos_; }
    uint8_t* base() const { return base_; }
    void setAt(uint8_t* p) { pos_ = p; }
    // Bytes written so far, header included.
    size_t written() const { return static_cast<size_t>(pos_ - base_); }
    bool inBlock() const { return base_ && !owned_; }

    // Sends the request (its planned length; for beginOpen the bytes written,
    // padded) through gpXio's send and releases it.  Nothing is sent without a host
    // connection.  Returns 0.
    int send();
    // Drops the request unsent.
    void abandon() {
        if (owned_) free(base_);
        base_ = pos_ = nullptr;
        owned_ = false;
        length_ = 0;
    }

private:
    uint8_t* base_ = nullptr;
    uint8_t* pos_ = nullptr;
    uint64_t length_ = 0;  // planned bytes; 0 for an open request
    bool owned_ = false;
};

// The size rule alone: 0 when a request of `bytes` can go to the host in some form,
// else kBadLength.  (The allocation is begin()'s.)
int hostRequestSizeOk(uint64_t bytes);

// Host ids of remote ids by the look-up order of the handlers: the drawable class
// (windows, pixmaps; the root's drawables resolve to its host window), the window
// type, the GC type.  Each returns 0 and stores the host id, or the error code.
int lookupDrawable(uint32_t remote, uint32_t* host);
int lookupWindow(uint32_t remote, uint32_t* host);
// A GC id of 0 is passed on as 0 when zeroAllowed (the polygon family).
int lookupGC(uint32_t remote, uint32_t* host, bool zeroAllowed);

// The host depth that stands for a session depth: 24 becomes hostImageDepth (the
// host's depth for the session's 24-bit drawables), every other depth stays.
uint8_t hostDepthOf(uint8_t sessionDepth);

}  // namespace qorx
