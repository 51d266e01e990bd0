// What every Plova handler does with its payload.
//
// A handler first calls plovaRequest with its request's fixed size: a shorter
// payload is refused with 16 (BadLength) before a byte of it is read; otherwise the
// handler reads through the returned WireCursor.  Counts read from the payload are
// checked against the bytes left, in 64 bits, before anything is sized from them
// (WireCursor::array, plovaTail).  Lists of coordinates and the like are used in
// place when aligned for their element type and copied otherwise (PlovaList).  A
// handler keeps no pointer into the payload after it returns: what outlives it is
// copied.  What a handler sends back to the server goes through plovaSend.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/pio.h"
#include "foundation/wire_cursor.h"
#include "foundation/x_error_codes.h"

// A handler's signature, for the declarations of the handler files.
#define PLOVA_HANDLER(name)                                                                          \
    int name([[maybe_unused]] PioPtr pio, [[maybe_unused]] const uint8_t* data, [[maybe_unused]] uint32_t size, \
             [[maybe_unused]] uint64_t startTime, [[maybe_unused]] uint64_t endTime)

// Sends a client message: through the connection's send step, or the socket step
// when it has none; then, with `flush`, flushes the connection's stream.  The bytes
// the connection took; 0 without a connection or for a message too long for one
// send (nothing is sent).  Engine thread, which holds pioLock for reading.
int32_t plovaSend(PioPtr pio, const uint8_t* bytes, size_t length, bool flush);

// 0 with `in` over the whole payload when it holds at least `fixed` bytes; 16
// (BadLength) otherwise, `in` untouched.
[[nodiscard]] inline int plovaRequest(const uint8_t* data, uint32_t size, uint32_t fixed, WireCursor* in) {
    if (size < fixed || (size && !data)) return BadLength;
    *in = WireCursor(data, size);
    return Success;
}

// A count-prefixed tail: the next `n` bytes when that many are left.  False (the
// cursor untouched) when n exceeds them; n is taken as 64 bits, so a count read as
// CARD64 cannot wrap.
[[nodiscard]] inline bool plovaTail(WireCursor* in, uint64_t n, const uint8_t** out) {
    if (n > in->remaining()) return false;
    return in->bytes(out, static_cast<size_t>(n));
}

// `count` elements of T taken from the payload: in place when the bytes are aligned
// for T, else copied element by element into storage of its own (freed with the
// list).
template <typename T>
class PlovaList {
public:
    PlovaList() = default;
    PlovaList(const PlovaList&) = delete;
    PlovaList& operator=(const PlovaList&) = delete;

    // False (the cursor untouched) when count * sizeof(T) bytes are not left.
    [[nodiscard]] bool take(WireCursor* in, uint64_t count) {
        WireCursor part;
        if (!in->array(&part, count, sizeof(T))) return false;
        n_ = static_cast<size_t>(count);
        const uint8_t* p = part.data();
        if (n_ == 0) {
            items_ = nullptr;
        } else if (reinterpret_cast<uintptr_t>(p) % alignof(T) == 0) {
            items_ = reinterpret_cast<const T*>(p);
        } else {
            copy_.resize(n_);
            for (size_t i = 0; i < n_; i++) memcpy(&copy_[i], p + i * sizeof(T), sizeof(T));
            items_ = copy_.data();
        }
        return true;
    }
    const T* data() const { return items_; }
    size_t size() const { return n_; }
    bool copied() const { return !copy_.empty(); }

private:
    const T* items_ = nullptr;
    size_t n_ = 0;
    std::vector<T> copy_;
};
