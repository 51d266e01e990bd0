// The fuzz input of the handler-table targets as batches: whole Plova packets
// (opcode, length byte, 255 = a 32-bit length follows, payload) cut as the read stage
// cuts them, each opcode byte replaced by the entry of the target's list that its
// remainder picks, one batch at a time handed to the caller.  An incomplete tail
// ends the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/plova_batch.h"

namespace plovafuzz {

template <typename Each>
void forEachBatch(const uint8_t* data, size_t size, const uint8_t* opcodes, size_t opcodeCount, Each each) {
    uint64_t pos = 0;
    while (pos < size) {
        Plovabatch::info n;
        count_packets(&n, data + pos, size - pos);
        if (n.number == 0) break;
        Plovabatch cut(nullptr, n.number, 0, 0);
        Plovabatch::info got;
        add_packets(&got, data + pos, size - pos, &cut);
        Plovabatch batch(nullptr, cut.size(), 1, 2);
        for (int i = 0; i < cut.size(); i++) {
            const Plova& p = cut.get(i);
            batch.add(Plova(opcodes[p.type() % opcodeCount], p.size(), p.data()));
        }
        each(&batch);
        pos += got.size;
    }
}

// A client message to the server is framed as its length field (in 4-byte words)
// says, under major 128.
inline bool wellFramedAnswer(const std::vector<uint8_t>& r) {
    if (r.size() < 4 || r[0] != 128) return false;
    const size_t words = size_t{r[2]} | size_t{r[3]} << 8;
    return words * 4 == r.size();
}

}  // namespace plovafuzz
