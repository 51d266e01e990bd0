/*
 * Turns packed little-endian request bytes into plain structs, with WireCursor checking the bounds
 * of the reads. Masked lists are walked from the lowest bit up, because a field's position depends
 * on the sizes of those before it. Fixed-size trapezoids and visual records are claimed whole
 * first and then parsed from a sub-cursor, so their inner reads cannot run short. Dash lists, box
 * lists and glyph rows still point into the payload, which must outlive the results.
 */
#include "engine/plova_payload.h"

#include <bit>

#include "engine/plova_request.h"

namespace {

// Bytes of each value-list field, by bit; the dash list (bit 21) is counted apart and
// the tile's field is a skipped byte before the id.
constexpr uint8_t kGCFieldBytes[kPlovaGCFields] = {
    1, 4, 4, 4,  // function, plane mask, foreground, background
    2, 1, 1, 1,  // line width, line, cap, join style
    1, 1, 5, 4,  // fill style, fill rule, tile, stipple
    2, 2, 4, 1,  // tile/stipple origin x, y, font, subwindow mode
    1, 2, 2, 4,  // graphics exposures, clip origin x, y, clip mask
    2, 0, 1,     // dash offset, dash list, arc mode
};
// The same bit as kPlovaGCDashListBit (1 << 21); its 0 in the size table is never used as a size,
// as the decoder branches off first.
constexpr int kDashListField = 21;

// Bytes of each attribute field, by bit.
constexpr uint8_t kAttributeBytes[kPlovaWindowAttributeFields] = {4, 4, 4, 4, 1, 1, 1, 4, 4, 1, 1, 4, 1, 4, 4};

// A field of 1, 2 or 4 bytes as an unsigned number.
bool readField(WireCursor* in, unsigned bytes, uint32_t* v) {
    switch (bytes) {
        case 1: {
            uint8_t b = 0;
            if (!in->u8(&b)) return false;
            *v = b;
            return true;
        }
        case 2: {
            uint16_t w = 0;
            if (!in->u16(&w)) return false;
            *v = w;
            return true;
        }
        // Taken for 4 but also for any other size, so the 5 and 0 entries of the GC table must be
        // dealt with before the call.
        default: return in->u32(v);
    }
}

}  // namespace

bool plovaDecodeGCValues(WireCursor* in, uint32_t mask, PlovaGCValues* out) {
    out->valueMask = 0;
    out->count = 0;
    out->hasDashes = false;
    out->dashCount = 0;
    out->dashes = nullptr;
    // Only the set bits are visited, lowest first: a change usually names a few.
    for (uint32_t rest = mask & ((1u << kPlovaGCFields) - 1); rest; rest &= rest - 1) {
        const int bit = std::countr_zero(rest);
        if (bit == kDashListField) {
            uint16_t n = 0;
            if (!in->u16(&n) || !in->bytes(&out->dashes, n)) return false;
            out->hasDashes = true;
            out->dashCount = n;
            continue;
        }
        uint32_t v = 0;
        if (kGCFieldBytes[bit] == 5) {
            if (!in->skip(1) || !in->u32(&v)) return false;
        } else if (!readField(in, kGCFieldBytes[bit], &v)) {
            return false;
        }
        // Packed by order, not indexed by bit: mask 0x5 puts the function in values[0] and the
        // foreground in values[1], and a dash list takes no slot.
        out->values[out->count++] = v;
    }
    // Set only once the whole list is read, so after a false return it is still 0 even if count is
    // not.
    out->valueMask = mask & kPlovaGCValueBits;
    return true;
}

PlovaBoxList plovaBoxList(WireCursor list) {
    PlovaBoxList out;
    if (list.remaining() == 1) {
        out.none = true;
        return out;
    }
    // 17 bytes give 2 boxes and a dropped byte; no bytes give count 0 with `none` false, unlike
    // the one-byte form.
    out.count = list.remaining() / 8;
    (void)list.sub(&out.boxes, out.count * 8);
    return out;
}

bool plovaReadBox(WireCursor* in, PlovaRect* out) {
    uint8_t b[8];
    if (!in->copy(b, sizeof b)) return false;
    const auto field = [&](int i) { return uint16_t(b[2 * i] | b[2 * i + 1] << 8); };
    // Kept unsigned so that the differences wrap: x1 = 10 and x2 = 4 give a width of 65530.
    const uint16_t x1 = field(0), y1 = field(1), x2 = field(2), y2 = field(3);
    *out = {int16_t(x1), int16_t(y1), uint16_t(x2 - x1), uint16_t(y2 - y1)};
    return true;
}

bool plovaReadBoxes(WireCursor* in, size_t n, PlovaRect* out) {
    WireCursor part;
    // The length of all n boxes is checked before `out` is touched, so the results in the loop can
    // be dropped; `out` needs room for n.
    if (!in->array(&part, n, 8)) return false;
    for (size_t i = 0; i < n; i++) (void)plovaReadBox(&part, &out[i]);
    return true;
}

bool plovaDecodeWindowAttributes(WireCursor in, PlovaWindowAttributes* out) {
    *out = PlovaWindowAttributes{};
    if (!in.u32(&out->mask)) return false;
    for (int bit = 0; bit < kPlovaWindowAttributeFields; bit++) {
        if (!(out->mask & (1u << bit))) continue;
        uint32_t v = 0;
        if (!readField(&in, kAttributeBytes[bit], &v)) return false;
        // Tested after the read, since a passed-over field still takes up bytes: mask 0x880 reads
        // 8 bytes of fields but leaves `stored` at 0x800.
        if (kPlovaWindowAttributesSkipped & (1u << bit)) continue;
        out->values[bit] = v;
        out->stored |= 1u << bit;
    }
    return true;
}

bool plovaReadTrapezoid16v8s(WireCursor* in, PlovaTrapezoid* out) {
    WireCursor part;
    if (!in->sub(&part, kPlovaTrapezoid16v8sBytes)) return false;
    for (int32_t& v : out->v) (void)readINT24(&part, &v);
    return true;
}

bool plovaReadTrapezoid8v8s(WireCursor* in, PlovaTrapezoidBase base, PlovaTrapezoid* out) {
    WireCursor part;
    if (!in->sub(&part, kPlovaTrapezoid8v8sBytes)) return false;
    for (int k = 0; k < 6; k++) {
        uint16_t offset = 0;
        (void)part.u16(&offset);
        const int16_t b = k < 2 ? base.y : base.x;
        // Added as unsigned so that a negative base wraps properly: base -1 with offset 0x0180
        // (1.5) is 0xFFFF0000 + 0x18000, which leaves 0x8000, or 0.5.
        out->v[k] = int32_t((uint32_t(int32_t(b)) << 16) + uint32_t(offset) * 256u);
    }
    return true;
}

bool plovaReadTrapezoids16v8s(WireCursor* in, size_t n, PlovaTrapezoid* out) {
    WireCursor part;
    if (!in->array(&part, n, kPlovaTrapezoid16v8sBytes)) return false;
    for (size_t i = 0; i < n; i++) (void)plovaReadTrapezoid16v8s(&part, &out[i]);
    return true;
}

bool plovaReadTrapezoids8v8s(WireCursor* in, PlovaTrapezoidBase base, size_t n, PlovaTrapezoid* out) {
    WireCursor part;
    if (!in->array(&part, n, kPlovaTrapezoid8v8sBytes)) return false;
    for (size_t i = 0; i < n; i++) (void)plovaReadTrapezoid8v8s(&part, base, &out[i]);
    return true;
}

bool plovaReadVisual(WireCursor* in, PlovaVisual* out) {
    WireCursor r;
    // The fields take only 24 bytes; claiming 48 leaves `in` at the next record.
    if (!in->sub(&r, kPlovaVisualRecordSize)) return false;
    (void)(r.u32(&out->id) && r.u16(&out->cls) && r.u16(&out->bitsPerRGB) && r.u16(&out->entries) &&
           r.u16(&out->depth) && r.u32(&out->redMask) && r.u32(&out->greenMask) && r.u32(&out->blueMask));
    return true;
}

int plovaDecodeGlyph(WireCursor* in, uint8_t flags, PlovaGlyphBits* out) {
    PlovaGlyphBits g;
    for (int16_t& v : g.metrics) {
        bool ok;
        if (flags & 0x2) {
            uint8_t b = 0;
            ok = in->u8(&b);
            v = int8_t(b);
        } else {
            ok = in->i16(&v);
        }
        if (!ok) return BadLength;
    }
    // Widened before subtracting: -32768 and 32767 give 65535, which 16 bits with a sign could not
    // hold.
    g.width = int32_t{g.metrics[1]} - g.metrics[0];
    g.height = int32_t{g.metrics[3]} + g.metrics[4];
    if (g.width < 0 || g.height < 0) return BadValue;
    // Left -1 and right 8 make 9 pixels, so 2 bytes a row; with 9 rows the tail is 18 bytes.
    g.rowBytes = (uint64_t(g.width) + 7) / 8;
    if (!plovaTail(in, g.rowBytes * uint64_t(g.height), &g.rows)) return BadLength;
    *out = g;
    return Success;
}

void plovaDecodeCreateFont(WireCursor* in, PlovaCreateFont* out) {
    // Starts zeroed, and the chain stops at the first failed read, so a short head would leave its
    // later fields 0.
    PlovaCreateFont f;
    (void)(in->u32(&f.id) && in->u8(&f.firstRow) && in->u8(&f.lastRow) && in->u8(&f.firstCol) &&
           in->u8(&f.lastCol) && in->u16(&f.ascent) && in->u16(&f.descent));
    *out = f;
}

void plovaDecodeGlyphHead(WireCursor* in, PlovaGlyphHead* out) {
    PlovaGlyphHead g;
    (void)(in->u32(&g.font) && in->u8(&g.row) && in->u8(&g.column) && in->u8(&g.flags));
    *out = g;
}

void plovaDecodeTextHead(WireCursor* in, PlovaTextHead* out) {
    PlovaTextHead t;
    (void)(in->u32(&t.drawable) && in->u32(&t.gc) && in->u8(&t.kind) && in->i16(&t.x) && in->i16(&t.y));
    *out = t;
}
