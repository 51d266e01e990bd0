// DynaBuf: the growable byte buffer in which requests, compressed blocks, bundles,
// log text and packet batches are assembled.  One heap block: two 32-bit counters
// followed by the data area.  A null handle is a valid empty buffer.  Every function
// that can grow returns the handle to use from then on (the block may move).
// Released with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/byte_order.h"

struct _DynaBuf {
    uint32_t size;  // capacity of buf
    uint32_t len;   // bytes in use
    uint8_t buf[];  // size bytes follow the counters in the same allocation
};
typedef _DynaBuf* DynaBuf;

// Resizes to the sizing rule's capacity for `want` (total rounded up to 1 KiB).
// Keeps the contents when the buffer holds data; null on allocation failure (the
// old block is freed and the failure logged).
DynaBuf bufAlloc(DynaBuf h, uint64_t want);
// Makes room for n more bytes after len.  Null on allocation failure.
DynaBuf bufReserve(DynaBuf h, uint32_t n);
// Appends n bytes; running out of memory ends the process.  Inline below: the
// common case (the bytes fit) is a copy and a length update at the call site.
inline DynaBuf bufAppend(DynaBuf h, const void* data, uint32_t n);
// The rest of bufAppend, out of line: a null handle or data, growth, the 4 GB refusal.
DynaBuf bufAppendGrow(DynaBuf h, const void* data, uint32_t n);
// Replaces the contents with the used bytes of src (null or empty src frees h).
DynaBuf bufCopy(DynaBuf h, const _DynaBuf* src);
// Replaces the contents with n raw bytes (null data or n = 0 frees h).
DynaBuf bufSet(DynaBuf h, const void* data, uint32_t n);

namespace dyna_buf_detail {

// 16 bytes at any alignment, held in a vector register.
typedef uint8_t Bytes16 __attribute__((vector_size(16), aligned(1), may_alias));

inline Bytes16 load16(const uint8_t* s) { return *reinterpret_cast<const Bytes16*>(s); }
inline void store16(uint8_t* d, Bytes16 v) { *reinterpret_cast<Bytes16*>(d) = v; }

// Copies n bytes between separate areas.  Records of up to 64 bytes, the usual case
// of appends, are copied with two to four overlapping fixed-size moves (no library
// call, every load before the first store); longer ones go to memcpy.
inline void copyRecord(uint8_t* d, const uint8_t* s, uint32_t n) {
    if (n > 64) {
        std::memcpy(d, s, n);
    } else if (n > 32) {
        const Bytes16 a = load16(s), b = load16(s + 16), c = load16(s + n - 32), e = load16(s + n - 16);
        store16(d, a);
        store16(d + 16, b);
        store16(d + n - 32, c);
        store16(d + n - 16, e);
    } else if (n > 16) {
        const Bytes16 a = load16(s), b = load16(s + n - 16);
        store16(d, a);
        store16(d + n - 16, b);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
        const uint8_t first = s[0], middle = s[n / 2], last = s[n - 1];
        d[0] = first;
        d[n / 2] = middle;
        d[n - 1] = last;
    }
}

}  // namespace dyna_buf_detail

inline DynaBuf bufAppend(DynaBuf h, const void* data, uint32_t n) {
    // Summed in 64 bits: a record that fits can never pass 4 GB.
    if (h && data && uint64_t{h->len} + n <= h->size) [[likely]] {
        dyna_buf_detail::copyRecord(h->buf + h->len, static_cast<const uint8_t*>(data), n);
        h->len += n;
        return h;
    }
    return bufAppendGrow(h, data, n);
}

inline uint32_t bufLen(const _DynaBuf* h) { return h ? h->len : 0; }
inline uint32_t bufSize(const _DynaBuf* h) { return h ? h->size : 0; }

// Appends the boxes (x1, y1, x2, y2 as unsigned 16-bit values, 8 bytes a box) as
// little-endian rectangles x, y, width, height.  Null when the reservation failed.
DynaBuf packPlRectangles(DynaBuf h, const void* boxes, uint32_t size);
