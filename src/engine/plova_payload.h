// Decoders of the payload parts that the drawing, window, RENDER, visual and video
// messages carry, shared by both programs: each reads through a WireCursor into
// plain numbers and arrays and knows nothing of the server that applies them.  A
// decoder that finds its part cut short returns false and reads nothing past the
// bytes it was given; what each keeps of a cut part is said below.
//
//   GC value list: one field per set bit of the value mask in increasing bit order,
//   packed without alignment: function CARD8, plane mask, foreground, background
//   CARD32, line width CARD16, line, cap and join style, fill style and rule CARD8,
//   tile (a skipped byte, then CARD32 pixmap id), stipple CARD32, tile/stipple
//   origin x, y CARD16, font CARD32, subwindow mode, graphics exposures CARD8, clip
//   origin x, y CARD16, clip mask CARD32, dash offset CARD16, dash list (CARD16 n, n
//   bytes), arc mode CARD8.  Bits 0x800000 to 0x40000000 have no field; bit
//   0x80000000 makes the rest of the payload a box list (the clip rectangles).
//
//   Box list (GC clip rectangles, window shapes): exactly one byte means none (no
//   clip mask, no shape); otherwise 8-byte boxes INT16 x1, y1, CARD16 x2, y2, a
//   remainder shorter than a box ignored.  A box becomes the rectangle x1, y1,
//   x2 - x1, y2 - y1 (16-bit wrap-around, as the server computes it).
//
//   Window attributes: CARD32 mask, then one field per set bit of the low 15 in
//   increasing bit order: background pixmap, background pixel, border pixmap, border
//   pixel CARD32, bit gravity, window gravity, backing store CARD8, backing planes,
//   backing pixel CARD32 (both skipped), override redirect, save under CARD8, event
//   mask CARD32, do-not-propagate mask CARD8 (skipped), colormap, cursor CARD32.
//
//   Compact 24-bit value: CARD8 fraction, then INT16 integer part; its 16.16 value
//   is (integer << 16) | (fraction << 8).  Compact trapezoids give six values: top,
//   bottom, left top x, left bottom x, right top x, right bottom x; the 16v8s form
//   as six compact values (18 bytes), the 8v8s form as six CARD16 8.8 offsets (12
//   bytes) from a base of INT16 x, y sent once: a y value is (y base << 16) +
//   offset * 256, an x value (x base << 16) + offset * 256.
//
//   Visual record (48 bytes): CARD32 id, CARD16 class, bits per RGB value, colormap
//   entries, depth, CARD32 red, green and blue masks, 24 bytes not used.  A list
//   holds size / 48 records; a remainder is ignored.
//
// All fields little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/wire_cursor.h"

// ---- GC value list ---------------------------------------------------------------------

// The bits 0 to 22 carry a field.
inline constexpr int kPlovaGCFields = 23;
inline constexpr uint32_t kPlovaGCDashListBit = 0x200000u;
inline constexpr uint32_t kPlovaGCClipRectangles = 0x80000000u;
// The bits whose fields are values of the GC (all but the dash list).
inline constexpr uint32_t kPlovaGCValueBits = 0x7FFFFFu & ~kPlovaGCDashListBit;

struct PlovaGCValues {
    // The mask with the dash-list bit and every bit from 0x800000 up cleared.
    uint32_t valueMask = 0;
    // One value per bit of valueMask, in bit order; `count` of them.  The entries
    // from `count` on are not set (the list is decoded once per request, so it is
    // not cleared first).
    uint32_t values[kPlovaGCFields];
    int count = 0;
    // The dash list when the mask has its bit: the count as sent and the bytes, which
    // point into the payload (the caller decides what a count of 0 or a zero dash
    // means).
    bool hasDashes = false;
    uint16_t dashCount = 0;
    const uint8_t* dashes = nullptr;
};

// Reads the value list for `mask` at `in`, which then stands after it (at the clip
// part, when the mask has bit 0x80000000).  False when the list runs past the bytes
// left; `in` then stands somewhere inside it and `out` holds what was read.
[[nodiscard]] bool plovaDecodeGCValues(WireCursor* in, uint32_t mask, PlovaGCValues* out);

// ---- Box lists ---------------------------------------------------------------------------

struct PlovaRect {
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
};

struct PlovaBoxList {
    bool none = false;   // exactly one byte: no clip mask, no shape
    size_t count = 0;    // whole boxes (0 for none)
    WireCursor boxes;    // over exactly count * 8 bytes
};

// Splits a box list (all of `list`); never fails, since a ragged end is no error.
PlovaBoxList plovaBoxList(WireCursor list);

// Reads one box at `in` as a rectangle; false when fewer than 8 bytes are left.
[[nodiscard]] bool plovaReadBox(WireCursor* in, PlovaRect* out);

// Reads `n` boxes at `in` into `out`; false (and `in` untouched) when fewer than
// n * 8 bytes are left.
[[nodiscard]] bool plovaReadBoxes(WireCursor* in, size_t n, PlovaRect* out);

// ---- Window attributes -------------------------------------------------------------------

inline constexpr int kPlovaWindowAttributeFields = 15;
// Bits whose fields are read and passed over: backing planes, backing pixel,
// do-not-propagate mask.
inline constexpr uint32_t kPlovaWindowAttributesSkipped = 0x80u | 0x100u | 0x1000u;

struct PlovaWindowAttributes {
    uint32_t mask = 0;    // as sent
    uint32_t stored = 0;  // the bits read whose fields carry a value (none skipped)
    // By bit number: values[b] holds the field of bit b when `stored` has it.
    uint32_t values[kPlovaWindowAttributeFields] = {};
};

// Reads the mask and its fields at `in`.  False when fewer than 4 bytes are left
// (nothing stored) or the fields stop before the mask's last one: `stored` then
// holds the bits whose fields came whole before the end.
[[nodiscard]] bool plovaDecodeWindowAttributes(WireCursor in, PlovaWindowAttributes* out);

// ---- RENDER compact values ---------------------------------------------------------------

// The 16.16 value of a compact 24-bit value.
constexpr uint32_t unpackINT24(uint8_t fraction, int16_t integer) {
    return (uint32_t(int32_t(integer)) << 16) | (uint32_t(fraction) << 8);
}
// Reads one compact value; false when fewer than 3 bytes are left.
[[nodiscard]] inline bool readINT24(WireCursor* in, int32_t* out) {
    uint8_t fraction = 0;
    int16_t integer = 0;
    if (!in->u8(&fraction) || !in->i16(&integer)) return false;
    *out = int32_t(unpackINT24(fraction, integer));
    return true;
}

inline constexpr uint32_t kPlovaTrapezoid16v8sBytes = 18;
inline constexpr uint32_t kPlovaTrapezoid8v8sBytes = 12;

// A compact trapezoid's six 16.16 values: top, bottom, left top x, left bottom x,
// right top x, right bottom x.
struct PlovaTrapezoid {
    int32_t v[6] = {};
};

// The base of the 8v8s form.
struct PlovaTrapezoidBase {
    int16_t x = 0, y = 0;
};

// One trapezoid of either form; false when its bytes are not all left.
[[nodiscard]] bool plovaReadTrapezoid16v8s(WireCursor* in, PlovaTrapezoid* out);
[[nodiscard]] bool plovaReadTrapezoid8v8s(WireCursor* in, PlovaTrapezoidBase base, PlovaTrapezoid* out);
// `n` trapezoids; false (and `in` untouched) when their bytes are not all left.
[[nodiscard]] bool plovaReadTrapezoids16v8s(WireCursor* in, size_t n, PlovaTrapezoid* out);
[[nodiscard]] bool plovaReadTrapezoids8v8s(WireCursor* in, PlovaTrapezoidBase base, size_t n, PlovaTrapezoid* out);

// ---- Visual records ----------------------------------------------------------------------

inline constexpr uint32_t kPlovaVisualRecordSize = 48;

struct PlovaVisual {
    uint32_t id = 0;
    uint16_t cls = 0;
    uint16_t bitsPerRGB = 0;
    uint16_t entries = 0;
    uint16_t depth = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

// One record; false (and `in` untouched) when fewer than 48 bytes are left.
[[nodiscard]] bool plovaReadVisual(WireCursor* in, PlovaVisual* out);
// The whole records of a list of `size` bytes.
constexpr size_t plovaVisualCount(size_t size) { return size / kPlovaVisualRecordSize; }

// ---- Video messages ----------------------------------------------------------------------

// The two programs read the video messages at different fixed offsets; each layout
// is one record, and the decoders below read either.
//
// qorc (VideoEnvelope): bytes 0 to 3 are not used; CreateVideoContext window at 4,
// codec type at 8, chroma subsampling at 9, width at 10, height at 12;
// DestroyVideoContext window at 4; VideoFrame window at 4, GC at 8, and the frame
// data from 12 to the end.
struct VideoEnvelope {
    static constexpr uint32_t window = 4;
    static constexpr uint32_t codec = 8;
    static constexpr uint32_t subsamp = 9;
    static constexpr uint32_t width = 10;
    static constexpr uint32_t height = 12;
    static constexpr uint32_t createSize = 14;
    static constexpr uint32_t destroySize = 8;
    static constexpr uint32_t gc = 8;
    static constexpr uint32_t frameSize = 12;
    // Where the bytes handed to the decoder start: right after the GC id.
    static constexpr uint32_t frameData = 12;
};

// qorcx (ProxyVideoEnvelope): the payloads begin with the window id.
// CreateVideoContext window at 0, codec type at 4, chroma subsampling at 5, width at
// 6, height at 8; DestroyVideoContext window at 0; VideoFrame drawable at 0, GC at
// 4, the frame data from 8 to the end.
struct ProxyVideoEnvelope {
    static constexpr uint32_t window = 0;
    static constexpr uint32_t codec = 4;
    static constexpr uint32_t subsamp = 5;
    static constexpr uint32_t width = 6;
    static constexpr uint32_t height = 8;
    static constexpr uint32_t createSize = 10;
    static constexpr uint32_t destroySize = 4;
    static constexpr uint32_t gc = 4;
    static constexpr uint32_t frameSize = 8;
    static constexpr uint32_t frameData = 8;
};

struct PlovaVideoCreate {
    uint32_t window = 0;
    uint8_t codec = 0;
    uint8_t subsamp = 0;
    uint16_t width = 0, height = 0;
};

struct PlovaVideoFrame {
    uint32_t window = 0;
    uint32_t gc = 0;
    WireCursor data;  // the frame's bytes, to the end of the payload
};

// Each reads the message at the offsets of `Envelope`; false (nothing read) when
// the payload is shorter than the message's fixed part.
template <class Envelope = VideoEnvelope>
[[nodiscard]] bool plovaDecodeVideoCreate(WireCursor in, PlovaVideoCreate* out) {
    if (in.remaining() < Envelope::createSize) return false;
    return in.peekAt(Envelope::window, &out->window, 4) && in.peekAt(Envelope::codec, &out->codec, 1) &&
           in.peekAt(Envelope::subsamp, &out->subsamp, 1) && in.peekAt(Envelope::width, &out->width, 2) &&
           in.peekAt(Envelope::height, &out->height, 2);
}
template <class Envelope = VideoEnvelope>
[[nodiscard]] bool plovaDecodeVideoDestroy(WireCursor in, uint32_t* window) {
    return in.remaining() >= Envelope::destroySize && in.peekAt(Envelope::window, window, 4);
}
template <class Envelope = VideoEnvelope>
[[nodiscard]] bool plovaDecodeVideoFrame(WireCursor in, PlovaVideoFrame* out) {
    if (in.remaining() < Envelope::frameSize || !in.peekAt(Envelope::window, &out->window, 4) ||
        !in.peekAt(Envelope::gc, &out->gc, 4) || !in.skip(Envelope::frameData))
        return false;
    out->data = in.rest();
    return true;
}

// ---- Fonts and text -------------------------------------------------------------------
//
// CreateFont: CARD32 font, CARD8 first row, last row, first column, last column,
// CARD16 ascent, descent (12 bytes).  AddGlyph: CARD32 font, CARD8 row, column,
// flags (7 bytes), then the glyph below.  DrawText: CARD32 drawable, CARD32 GC,
// CARD8 kind (bits 0-1 bytes a character, bit 2 image text), INT16 x, y (13 bytes),
// then the characters.  Each head decoder is given a payload at least as long as
// its head (plovaRequest) and leaves `in` after it.

struct PlovaCreateFont {
    uint32_t id = 0;
    uint8_t firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0;
    uint16_t ascent = 0, descent = 0;
};
struct PlovaGlyphHead {
    uint32_t font = 0;
    uint8_t row = 0, column = 0, flags = 0;
};
struct PlovaTextHead {
    uint32_t drawable = 0, gc = 0;
    uint8_t kind = 0;
    int16_t x = 0, y = 0;
};
constexpr uint32_t kPlovaCreateFontSize = 12;
constexpr uint32_t kPlovaGlyphHeadSize = 7;
constexpr uint32_t kPlovaTextHeadSize = 13;
void plovaDecodeCreateFont(WireCursor* in, PlovaCreateFont* out);
void plovaDecodeGlyphHead(WireCursor* in, PlovaGlyphHead* out);
void plovaDecodeTextHead(WireCursor* in, PlovaTextHead* out);

// ---- Glyph of AddGlyph ---------------------------------------------------------------
//
// After the font id, row, column and flags: five metrics (left bearing, right
// bearing, character width, ascent, descent), signed bytes with flags bit 0x2, else
// INT16, then ascent + descent rows of ceil((right - left) / 8) bytes, unpadded, the
// leftmost column in the most significant bit.

struct PlovaGlyphBits {
    int16_t metrics[5] = {};  // left, right, width, ascent, descent
    int32_t width = 0;        // right - left
    int32_t height = 0;       // ascent + descent
    uint64_t rowBytes = 0;
    const uint8_t* rows = nullptr;  // height rows of rowBytes, in the payload
};

// Reads the metrics and the bitmap at `in`: 0, 16 (BadLength) when the metrics or
// the bitmap are cut short, 2 (BadValue) when right lies below left or ascent +
// descent is negative.  Nothing is kept of a refused glyph.
[[nodiscard]] int plovaDecodeGlyph(WireCursor* in, uint8_t flags, PlovaGlyphBits* out);
