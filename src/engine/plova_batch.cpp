#include "engine/plova_batch.h"

#include <cstdlib>

Plovabatch::Plovabatch(DynaBuf buffer, int expected, uint64_t startTime, uint64_t endTime)
    : batch(buffer), _startTime(startTime), _endTime(endTime) {
    if (expected > 0) list.reserve(static_cast<size_t>(expected));
}

Plovabatch::~Plovabatch() { free(batch); }

Plovabatch* Plovabatch::endOfStream() {
    auto* b = new Plovabatch(nullptr, 0, 0, 0);
    b->endOfStream_ = true;
    return b;
}

uint32_t walk_packets(const uint8_t* data, uint64_t size, plova_walk_fn fn, void* ctx) {
    uint64_t pos = 0;
    if (size == 0) return 0;
    for (;;) {
        uint64_t left = size - pos;
        if (left < 2) return PLOVA_NEED_HEADER;
        uint8_t op = data[pos];
        uint64_t len = data[pos + 1];
        uint32_t header = 2;
        if (len == PLOVA_LONG_LENGTH) {
            if (left < 6) return PLOVA_NEED_HEADER;
            len = getCARD32(data + pos + 2);
            header = 6;
        }
        uint64_t avail = left - header;
        if (avail < len) {
            uint64_t missing = len - avail;
            // A missing count that would read as "no header" is capped just below it.
            return missing >= PLOVA_NEED_HEADER ? PLOVA_NEED_HEADER - 1 : static_cast<uint32_t>(missing);
        }
        bool more = fn(ctx, data + pos + header, op, static_cast<uint32_t>(len), header);
        pos += header + len;
        if (pos == size || !more) return 0;
        if (size - pos == 1) return PLOVA_NEED_HEADER;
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
