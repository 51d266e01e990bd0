// MatchVisuals payloads for tests: 48-byte visual records (CARD32 id, CARD16 class,
// bits per RGB value, colormap entries, depth, three zero masks, 24 bytes unread).
#pragma once

#include <cstdint>
#include <vector>

#include "support/plova_requests.h"

namespace qorxtest {

struct RemoteVisual {
    uint32_t id;
    uint16_t cls, entries, depth;
};

inline qortest::plova::Bytes visualRecords(const std::vector<RemoteVisual>& list) {
    qortest::plova::Writer w;
    for (const RemoteVisual& r : list) {
        w.u32(r.id).u16(r.cls).u16(8).u16(r.entries).u16(r.depth).u32(0).u32(0).u32(0);
        for (int i = 0; i < 24; i++) w.u8(0);
    }
    return w.packet(101).payload;
}

}  // namespace qorxtest
