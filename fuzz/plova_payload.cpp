// The payload decoders both programs share, over arbitrary bytes: byte 0 (its
// remainder by 8) names the part, the rest is that part: 0 a GC value list (CARD32
// mask first) and its clip part, 1 a box list, 2 window attributes, 3 16v8s
// trapezoids, 4 8v8s trapezoids (the base first), 5 visual records, 6 the three
// video messages over the same bytes, 7 compact values.  Besides reading nothing
// past the input (AddressSanitizer), each decoded part must be consistent with the
// bytes it came from, and a refused read must leave its cursor where it was.
// Seeds: PlovaPayloadSeeds in tests/engine/plova_payload_test.cpp writes them.
// fuzz-libs: qor_engine
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/plova_payload.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "plova_payload: %s\n", what);
    abort();
}

bool within(const uint8_t* p, size_t n, const uint8_t* data, size_t size) {
    return n == 0 || (p >= data && n <= size && p - data <= ptrdiff_t(size - n));
}

// The whole box list must read, box by box and as one array alike.
void boxes(WireCursor rest) {
    const size_t size = rest.remaining();
    PlovaBoxList list = plovaBoxList(rest);
    check(list.none == (size == 1), "one byte alone is none");
    check(list.count == (list.none ? 0 : size / 8) && list.boxes.remaining() == list.count * 8, "whole boxes");
    std::vector<PlovaRect> all(list.count);
    WireCursor again = list.boxes;
    check(plovaReadBoxes(&again, list.count, all.data()) && again.empty(), "the boxes read as one array");
    for (size_t i = 0; i < list.count; i++) {
        PlovaRect r;
        check(plovaReadBox(&list.boxes, &r), "each box reads");
        check(r.x == all[i].x && r.y == all[i].y && r.width == all[i].width && r.height == all[i].height,
              "a box reads alike alone and in the array");
    }
    PlovaRect extra;
    check(!plovaReadBox(&list.boxes, &extra), "no box past the list");
}

template <typename Read>
void trapezoids(WireCursor in, uint32_t each, Read&& read) {
    const size_t n = in.remaining() / each;
    std::vector<PlovaTrapezoid> traps(n + 1);
    WireCursor over = in;
    check(!read(&over, n + 1, traps.data()) && over.remaining() == in.remaining(), "one too many is refused untouched");
    check(read(&in, n, traps.data()) && in.remaining() < each, "the whole trapezoids read");
}

// The three video messages of one program's layout over the same bytes.
template <class Envelope>
void videoMessages(WireCursor in, const uint8_t* body, size_t bodySize) {
    PlovaVideoCreate c;
    const bool created = plovaDecodeVideoCreate<Envelope>(in, &c);
    check(created == (bodySize >= Envelope::createSize), "create's fixed part");
    if (created) {
        uint16_t width = 0;
        memcpy(&width, body + Envelope::width, 2);
        check(c.codec == body[Envelope::codec] && c.subsamp == body[Envelope::subsamp] && c.width == width,
              "create's fields at their offsets");
    }
    uint32_t window = 0;
    check(plovaDecodeVideoDestroy<Envelope>(in, &window) == (bodySize >= Envelope::destroySize), "destroy's");
    PlovaVideoFrame f;
    if (plovaDecodeVideoFrame<Envelope>(in, &f)) {
        check(bodySize >= Envelope::frameSize, "frame's fixed part");
        check(f.data.data() == body + Envelope::frameData && f.data.remaining() == bodySize - Envelope::frameData,
              "the frame's bytes run from the envelope's end");
    } else {
        check(bodySize < Envelope::frameSize, "a frame with its fixed part decodes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    WireCursor in(body, bodySize);
    switch (data[0] % 8) {
        case 0: {
            uint32_t mask = 0;
            if (!in.u32(&mask)) return 0;
            PlovaGCValues v;
            if (!plovaDecodeGCValues(&in, mask, &v)) return 0;
            check(v.valueMask == (mask & kPlovaGCValueBits), "the value mask");
            check(v.count == __builtin_popcount(v.valueMask), "a value per value bit");
            check(v.hasDashes == bool(mask & kPlovaGCDashListBit), "the dash list when its bit is set");
            check(within(v.dashes, v.dashCount, body, bodySize), "the dashes lie in the input");
            if (mask & kPlovaGCClipRectangles) boxes(in.rest());
            break;
        }
        case 1: boxes(in); break;
        case 2: {
            PlovaWindowAttributes a;
            const bool whole = plovaDecodeWindowAttributes(in, &a);
            check(bodySize >= 4 || (!whole && a.stored == 0), "without a mask nothing is stored");
            check((a.stored & ~(a.mask & 0x7FFFu & ~kPlovaWindowAttributesSkipped)) == 0, "only stored bits of the mask");
            break;
        }
        case 3:
            trapezoids(in, kPlovaTrapezoid16v8sBytes,
                       [](WireCursor* c, size_t n, PlovaTrapezoid* t) { return plovaReadTrapezoids16v8s(c, n, t); });
            break;
        case 4: {
            PlovaTrapezoidBase base;
            if (!in.i16(&base.x) || !in.i16(&base.y)) return 0;
            trapezoids(in, kPlovaTrapezoid8v8sBytes, [&](WireCursor* c, size_t n, PlovaTrapezoid* t) {
                return plovaReadTrapezoids8v8s(c, base, n, t);
            });
            break;
        }
        case 5: {
            const size_t n = plovaVisualCount(bodySize);
            PlovaVisual v;
            for (size_t i = 0; i < n; i++) check(plovaReadVisual(&in, &v), "each whole record reads");
            const size_t left = in.remaining();
            check(!plovaReadVisual(&in, &v) && in.remaining() == left, "a ragged tail is refused untouched");
            break;
        }
        case 6:
            videoMessages<VideoEnvelope>(in, body, bodySize);
            videoMessages<ProxyVideoEnvelope>(in, body, bodySize);
            break;
        default: {
            int32_t v = 0;
            while (readINT24(&in, &v)) {
            }
            check(in.remaining() < 3, "compact values read to the end");
            break;
        }
    }
    return 0;
}
