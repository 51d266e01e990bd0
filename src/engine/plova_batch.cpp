#include "engine/plova_batch.h"

#include <cstdlib>
#include <new>

Plovabatch::Plovabatch(DynaBuf buffer, int expected, uint64_t startTime, uint64_t endTime)
    : batch(buffer), _startTime(startTime), _endTime(endTime) {
    if (expected > 0) list.reserve(static_cast<size_t>(expected));
}

PlovaSharedBuf* plovaShareBuf(DynaBuf buf) {
    auto* s = new (std::nothrow) PlovaSharedBuf;
    if (!s) return nullptr;
    s->refs.store(1, std::memory_order_relaxed);
    s->buf = buf;
    return s;
}

DynaBuf plovaReleaseShared(PlovaSharedBuf* s) {
    // The release orders this holder's reads of the buffer before the last holder
    // reuses it; the acquire of the last holder pairs with every earlier release.
    if (!s || s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return nullptr;
    DynaBuf b = s->buf;
    delete s;
    return b;
}

Plovabatch::~Plovabatch() { free(takeBuffer()); }

void Plovabatch::reuse(DynaBuf buffer, int expected, uint64_t startTime, uint64_t endTime) {
    free(takeBuffer());
    batch = buffer;
    list.clear();
    _startTime = startTime;
    _endTime = endTime;
    endOfStream_ = false;
    if (expected > 0) list.reserve(static_cast<size_t>(expected));
}

Plovabatch* Plovabatch::endOfStream() {
    auto* b = new Plovabatch(nullptr, 0, 0, 0);
    b->endOfStream_ = true;
    return b;
}

uint32_t walk_packets(const uint8_t* data, uint64_t size, plova_walk_fn fn, void* ctx) {
    return walkPackets(data, size, [fn, ctx](const uint8_t* payload, uint8_t op, uint32_t len, uint32_t header) {
        return fn(ctx, payload, op, len, header);
    });
}

// The consumed size counts the header as it was read: a short payload written with
// the long-length escape occupies 6 header bytes, not 2.  A bundle stands alone: it
// ends the batch it is first in and is never added behind other packets.
uint32_t count_packets(Plovabatch::info* acc, const uint8_t* data, uint64_t size) {
    Plovabatch::info n;
    uint32_t res = walkPackets(data, size, [&n](const uint8_t*, uint8_t op, uint32_t len, uint32_t header) {
        if (op == PLOVA_BUNDLE && n.number != 0) return false;
        n.number++;
        n.size += uint64_t{len} + header;
        return op != PLOVA_BUNDLE;
    });
    *acc = n;
    return res;
}

uint32_t add_packets(Plovabatch::info* acc, const uint8_t* data, uint64_t size, Plovabatch* batch) {
    Plovabatch::info n;
    uint32_t res = walkPackets(data, size, [&n, batch](const uint8_t* payload, uint8_t op, uint32_t len, uint32_t header) {
        if (op == PLOVA_BUNDLE && batch->size() != 0) return false;
        batch->add(Plova(op, len, payload));
        n.number++;
        n.size += uint64_t{len} + header;
        return op != PLOVA_BUNDLE;
    });
    *acc = n;
    return res;
}
