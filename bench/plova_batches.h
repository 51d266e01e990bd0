// Server packets cut into batches as the read stage cuts the stream: at most 64 KiB
// of framed packets a batch (6 bytes of frame each), every batch owning its buffer,
// for benchmarks that hand batches to the dispatch without a socket.
#pragma once

#include <cstring>
#include <vector>

#include "engine/plova_batch.h"
#include "foundation/dyna_buf.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"

inline std::vector<Plovabatch*> batchesOf(const std::vector<qortest::plova::Packet>& packets) {
    std::vector<Plovabatch*> out;
    size_t i = 0;
    while (i < packets.size()) {
        size_t j = i, bytes = 0;
        while (j < packets.size() && (j == i || bytes + packets[j].payload.size() + 6 <= 65536))
            bytes += packets[j++].payload.size() + 6;
        DynaBuf buf = bufReserve(nullptr, uint32_t(bytes + 1));
        auto* b = new Plovabatch(buf, int(j - i), 1, 2);
        uint32_t off = 0;
        for (size_t k = i; k < j; k++) {
            const uint32_t n = uint32_t(packets[k].payload.size());
            memcpy(buf->buf + off, packets[k].payload.data(), n);
            b->add(Plova(packets[k].opcode, n, buf->buf + off));
            off += n;
        }
        buf->len = off;
        out.push_back(b);
        i = j;
    }
    return out;
}

// All the packets in one batch (one buffer), however long.
inline Plovabatch* batchOf(const std::vector<qortest::plova::Packet>& packets) {
    return qortest::batchOfPackets(packets);
}
