// An image answer (client request 128, 14) as the server reads it: the short or long
// length form, the tight flag, the read's sequence, the bit offset and the data,
// decoded with our own decoder when the flag says it is tight-encoded.  Header-only:
// it calls the media library, which the support library does not link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/tight_image.h"

namespace qortest {

struct ImageAnswer {
    uint8_t flag = 0;
    uint16_t sequence = 0;
    uint32_t bitOffset = 0;
    std::vector<uint8_t> data;  // as carried
    bool dummy = false;         // the 24-byte answer of a read that produced nothing
};

inline uint32_t answerLe32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// False with a problem when the bytes are not a whole image answer.
inline bool parseImageAnswer(const std::vector<uint8_t>& r, ImageAnswer* out, std::string* problem) {
    if (r.size() < 16 || r[0] != 128 || r[1] != 14) {
        *problem = "not an image answer";
        return false;
    }
    const bool wide = r[2] == 0 && r[3] == 0;
    const size_t at = wide ? 8 : 4;
    const uint64_t words = wide ? answerLe32(r, 4) : uint64_t{r[2]} | uint64_t{r[3]} << 8;
    if (r.size() < at + 12 || words * 4 != r.size()) {
        *problem = "an answer whose length is not its size";
        return false;
    }
    out->flag = r[at + 1];
    out->sequence = uint16_t(r[at + 2] | r[at + 3] << 8);
    out->bitOffset = answerLe32(r, at + 4);
    const uint32_t length = answerLe32(r, at + 8);
    if (r.size() < at + 12 + length) {
        *problem = "a cut answer";
        return false;
    }
    out->data.assign(r.begin() + long(at + 12), r.begin() + long(at + 12 + length));
    out->dummy = r.size() == 24 && out->flag == 1 && length == 5 && out->data[0] == 1 && out->data[1] == 1;
    return true;
}

// The rows an answer carries: as they are without a flag, else through our decoder
// (red, green, blue pixels at depth 24).  Empty with a problem when they do not
// decode.
inline std::vector<uint8_t> answerImageRows(const ImageAnswer& a, uint32_t width, uint32_t height, uint32_t depth,
                                            std::string* problem) {
    if (!a.flag) return a.data;
    std::vector<uint8_t> payload = a.data;
    TIGHT t{};
    t.width = width;
    t.height = height;
    t.depth = depth;
    t.format = tightRGB;
    t.flag = a.flag;
    t.data = payload.data();
    t.size = payload.size();
    if (!untightImage(&t)) {
        *problem = "our decoder refused the answer";
        return {};
    }
    std::vector<uint8_t> out(t.rdata, t.rdata + t.rsize);
    tightReset(&t);
    return out;
}

}  // namespace qortest
