// Cuts arbitrary bytes into batches as the read stage does and compares every batch
// with a plain reference walker.
// fuzz-libs: qor_engine
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/plova_batch.h"

namespace {

struct Ref {
    uint8_t op;
    uint64_t len, offset, header;
};

// Reference: every whole packet of the buffer, in order.
std::vector<Ref> referenceWalk(const uint8_t* d, uint64_t n, uint64_t* used) {
    std::vector<Ref> r;
    uint64_t p = 0;
    while (n - p >= 2) {
        uint64_t len = d[p + 1], h = 2;
        if (len == 255) {
            if (n - p < 6) break;
            len = uint64_t{d[p + 2]} | uint64_t{d[p + 3]} << 8 | uint64_t{d[p + 4]} << 16 | uint64_t{d[p + 5]} << 24;
            h = 6;
        }
        if (n - p - h < len) break;
        r.push_back({d[p], len, p + h, h});
        p += h + len;
    }
    *used = p;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t used = 0;
    std::vector<Ref> ref = referenceWalk(data, size, &used);
    size_t next = 0;
    uint64_t pos = 0;
    while (pos < size) {
        Plovabatch::info n;
        uint32_t res = count_packets(&n, data + pos, size - pos);
        if (n.number == 0) {
            // Nothing whole is left: the reference agrees, and so does the result code.
            if (next != ref.size() || pos != used) abort();
            if (res == 0) abort();
            break;
        }
        Plovabatch b(nullptr, n.number, 0, 0);
        Plovabatch::info got;
        add_packets(&got, data + pos, size - pos, &b);
        if (b.size() != n.number || got.size != n.size) abort();
        for (int i = 0; i < b.size(); i++) {
            const Ref& r = ref.at(next++);
            const Plova& p = b.get(i);
            if (p.type() != r.op || p.size() != r.len || p.data() != data + r.offset) abort();
            // A bundle stands alone.
            if (r.op == PLOVA_BUNDLE && b.size() != 1) abort();
        }
        pos += n.size;
    }
    if (next != ref.size()) abort();
    return 0;
}
