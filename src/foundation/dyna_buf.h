// DynaBuf: the growable byte buffer in which requests, compressed blocks, bundles,
// log text and packet batches are assembled.  One heap block: two 32-bit counters
// followed by the data area.  A null handle is a valid empty buffer.  Every function
// that can grow returns the handle to use from then on (the block may move).
// Released with free().
#pragma once

#include <cstddef>
#include <cstdint>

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
// Appends n bytes; running out of memory ends the process.
DynaBuf bufAppend(DynaBuf h, const void* data, uint32_t n);
// Replaces the contents with the used bytes of src (null or empty src frees h).
DynaBuf bufCopy(DynaBuf h, const _DynaBuf* src);
// Replaces the contents with n raw bytes (null data or n = 0 frees h).
DynaBuf bufSet(DynaBuf h, const void* data, uint32_t n);

inline uint32_t bufLen(const _DynaBuf* h) { return h ? h->len : 0; }
inline uint32_t bufSize(const _DynaBuf* h) { return h ? h->size : 0; }

// Appends the boxes (x1, y1, x2, y2 as unsigned 16-bit values, 8 bytes a box) as
// little-endian rectangles x, y, width, height.  Null when the reservation failed.
DynaBuf packPlRectangles(DynaBuf h, const void* boxes, uint32_t size);
