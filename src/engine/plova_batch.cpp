#include "engine/plova_batch.h"

#include <cstdlib>

#include "foundation/wire_cursor.h"

Plovabatch::Plovabatch(DynaBuf buffer, int expected, uint64_t startTime, uint64_t endTime)
    : batch(buffer), _startTime(startTime), _endTime(endTime) {
    if (expected > 0) list.reserve(static_cast<size_t>(expected));
}

Plovabatch::~Plovabatch() { free(batch); }

void Plovabatch::reuse(DynaBuf buffer, int expected, uint64_t startTime, uint64_t endTime) {
    free(batch);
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
        const bool more = fn(ctx, payload, op, len, header);
        if (in.empty() || !more) return 0;
        if (in.remaining() == 1) return PLOVA_NEED_HEADER;
    }
}

namespace {

// The consumed size counts the header as it was read: a short payload written with
// the long-length escape occupies 6 header bytes, not 2.
bool countRule(void* ctx, const uint8_t*, uint8_t op, uint32_t len, uint32_t header) {
    auto* acc = static_cast<Plovabatch::info*>(ctx);
    if (op == PLOVA_BUNDLE && acc->number != 0) return false;
    acc->number++;
    acc->size += uint64_t{len} + header;
    return op != PLOVA_BUNDLE;
}

struct Collect {
    Plovabatch::info* acc;
    Plovabatch* batch;
};

bool collectRule(void* ctx, const uint8_t* payload, uint8_t op, uint32_t len, uint32_t header) {
    auto* c = static_cast<Collect*>(ctx);
    if (op == PLOVA_BUNDLE && c->batch->size() != 0) return false;
    c->batch->add(Plova(op, len, payload));
    c->acc->number++;
    c->acc->size += uint64_t{len} + header;
    return op != PLOVA_BUNDLE;
}

}  // namespace

uint32_t count_packets(Plovabatch::info* acc, const uint8_t* data, uint64_t size) {
    acc->number = 0;
    acc->size = 0;
    return walk_packets(data, size, countRule, acc);
}

uint32_t add_packets(Plovabatch::info* acc, const uint8_t* data, uint64_t size, Plovabatch* batch) {
    acc->number = 0;
    acc->size = 0;
    Collect c{acc, batch};
    return walk_packets(data, size, collectRule, &c);
}
