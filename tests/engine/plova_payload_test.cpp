// The payload decoders against the independent encoder: every GC field by its width,
// dash lists, clip and shape box lists with their one-byte and ragged forms, window
// attributes with skipped fields, compact RENDER values and both compact trapezoid
// forms, visual records with a ragged tail and the video envelope.  Each list cut at
// every shorter length must be refused without a read past the cut: the cut copies
// are exact heap blocks, so AddressSanitizer sees any overread.  The fuzz target's
// seed corpus is made here from the same encoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/plova_payload.h"
#include "support/plova_requests.h"

namespace {

namespace pl = qortest::plova;
using pl::Bytes;

// Runs `decode` over every proper prefix of `whole`, each in a block of exactly its
// size, and expects it to refuse each one.
void expectEveryCutRefused(const Bytes& whole, const std::function<bool(WireCursor)>& decode) {
    // The count starts at 0, so the first cut is an empty cursor whose pointer may be null, and it
    // stops one byte short of the whole list. The cursor is passed by value, so a decoder cannot
    // carry a moved position into the next cut.
    for (size_t n = 0; n < whole.size(); n++) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        cut.shrink_to_fit();
        EXPECT_FALSE(decode(WireCursor(cut.data(), cut.size()))) << "cut at " << n << " of " << whole.size();
    }
    // Without this check a decoder that refuses everything would pass the loop above.
    EXPECT_TRUE(decode(WireCursor(whole.data(), whole.size()))) << "the whole list";
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- GC value lists ----------------------------------------------------------------------

struct GCFieldRow {
    // Bit 21 has no row because it is the dash list bit: its field is a count followed by that
    // many bytes, not a single value, and the tests pass it to the encoder separately.
    int bit;
    uint32_t value;  // the widest value of the field's width
    // Usually the width of the value itself, but not for bit 10, which takes 5 bytes on the wire
    // for a 4-byte value. The count is therefore written out and not derived from the value.
    size_t bytes;
};
// The encoder's widths, restated as the bytes each bit's field takes.
const GCFieldRow kGCFields[] = {
    {0, 0xAB, 1},        {1, 0xFEDCBA98, 4}, {2, 0x89ABCDEF, 4}, {3, 0x01234567, 4}, {4, 0xFFEE, 2},
    {5, 0xC1, 1},        {6, 0xC2, 1},       {7, 0xC3, 1},       {8, 0xC4, 1},       {9, 0xC5, 1},
    {10, 0x80000001, 5}, {11, 0x7FFFFFFE, 4}, {12, 0x8001, 2},   {13, 0x7FFE, 2},    {14, 0xDEADBEEF, 4},
    {15, 0xC6, 1},       {16, 0xC7, 1},       {17, 0xFFFF, 2},   {18, 0x8000, 2},    {19, 0x0BADF00D, 4},
    {20, 0x1234, 2},     {22, 0xC8, 1},
};

// The byte 0x5A behind each field is a stop mark. A decoder that reads the right width leaves
// exactly that one byte, so bit 4 must use 2 of 3 bytes and bit 10 must use 5 of 6. A field read
// too short would leave more than one.
TEST(PlovaPayloadGC, EachFieldAloneTakesItsWidthAndKeepsEveryBit) {
    for (const GCFieldRow& row : kGCFields) {
        const uint32_t mask = 1u << row.bit;
        const Bytes list = cat({pl::gcValueList(mask, {row.value}), {0x5A}});
        ASSERT_EQ(list.size(), row.bytes + 1) << "bit " << row.bit;
        WireCursor in(list.data(), list.size());
        PlovaGCValues v;
        ASSERT_TRUE(plovaDecodeGCValues(&in, mask, &v)) << "bit " << row.bit;
        EXPECT_EQ(v.valueMask, mask);
        ASSERT_EQ(v.count, 1);
        EXPECT_EQ(v.values[0], row.value) << "bit " << row.bit;
        EXPECT_FALSE(v.hasDashes);
        EXPECT_EQ(in.remaining(), 1u) << "bit " << row.bit << " read past its field";
    }
}

// Sets every mask bit at once, so an error in one width shifts all the fields after it. The dash
// lists include an empty one, which must still be reported as present with a count of 0.
TEST(PlovaPayloadGC, EveryFieldWithOddAndEvenDashListsAndTheBitsWithoutAField) {
    std::vector<uint32_t> values;
    // The rows are in rising bit order, which is also the order in which the decoder fills its
    // values. Index i therefore means the same field on both sides, and the last value, for bit
    // 22, sits at index 21 because the dash bit takes no slot.
    for (const GCFieldRow& row : kGCFields) values.push_back(row.value);
    const Bytes clip = pl::boxes({{1, 2, 3, 4}});
    for (const Bytes& dashes : {Bytes{7}, Bytes{1, 2}, Bytes{9, 0, 4}, Bytes{}}) {
        // The bits from 0x800000 to 0x40000000 read nothing; 0x80000000 leaves the
        // cursor at the clip part.
        const uint32_t mask = 0x7FFFFFu | 0x7F800000u | kPlovaGCClipRectangles;
        const Bytes list = cat({pl::gcValueList(mask, values, dashes), clip});
        WireCursor in(list.data(), list.size());
        PlovaGCValues v;
        ASSERT_TRUE(plovaDecodeGCValues(&in, mask, &v));
        // The decoded mask keeps just the bits that have an entry in the values: the dash bit is
        // reported through hasDashes, and the bits from 23 up are dropped.
        EXPECT_EQ(v.valueMask, 0x7FFFFFu & ~kPlovaGCDashListBit);
        ASSERT_EQ(v.count, int(values.size()));
        for (size_t i = 0; i < values.size(); i++) EXPECT_EQ(v.values[i], values[i]) << "field " << i;
        ASSERT_TRUE(v.hasDashes);
        ASSERT_EQ(v.dashCount, dashes.size());
        EXPECT_EQ(Bytes(v.dashes, v.dashes + v.dashCount), dashes);
        // The clip bytes must be left whole, since the caller goes on to read them from this same
        // cursor position.
        EXPECT_EQ(in.remaining(), clip.size());

        // The clip part is left out here so that the list ends where the GC fields end. The added
        // test for an empty cursor makes the whole list pass only if the decoder uses up every
        // byte of it.
        expectEveryCutRefused(pl::gcValueList(mask, values, dashes), [&](WireCursor c) {
            PlovaGCValues cutValues;
            return plovaDecodeGCValues(&c, mask, &cutValues) && c.empty();
        });
    }
}

// The count is two bytes, low byte first, so 5, 0 is five dashes. Bit 21 is the only bit set,
// which puts the count at the very start of the list.
TEST(PlovaPayloadGC, ADashCountPastTheEndIsRefused) {
    // The count says 5, three bytes follow.
    const Bytes list = {5, 0, 1, 2, 3};
    WireCursor in(list.data(), list.size());
    PlovaGCValues v;
    EXPECT_FALSE(plovaDecodeGCValues(&in, kPlovaGCDashListBit, &v));
}

// ---- Box lists (clip rectangles, shapes) ---------------------------------------------------

TEST(PlovaPayloadBoxes, OneByteIsNoneRaggedEndsAreIgnoredBoxesBecomeRectangles) {
    // A box is 8 bytes of four signed 16-bit corners, and a rectangle is a corner with a width and
    // height. For the corners -5, -7, 10, 3 the width is 10 + 5 = 15 and the height is 3 + 7 = 10.
    // For 30, 30, 10, 10 the width is -20, which is 0xFFEC in 16 bits. A list of one byte means
    // none, which is not the same as an empty list with a count of 0.
    struct Row {
        const char* what;
        Bytes list;
        bool none;
        std::vector<PlovaRect> rects;
    };
    const Row rows[] = {
        {"one byte", {0}, true, {}},
        {"empty", {}, false, {}},
        {"seven bytes", Bytes(7, 0xFF), false, {}},
        {"one box", pl::boxes({{10, 20, 30, 60}}), false, {{10, 20, 20, 40}}},
        // A negative corner: the width is x2 - x1 in 16 bits.
        {"negative corner", pl::boxes({{-5, -7, 10, 3}}), false, {{-5, -7, 15, 10}}},
        // x2 left of x1 wraps as the server computes it.
        {"inverted box", pl::boxes({{30, 30, 10, 10}}), false, {{30, 30, 0xFFEC, 0xFFEC}}},
        {"two boxes and a ragged end", cat({pl::boxes({{0, 0, 1, 1}, {2, 3, 5, 9}}), {1, 2, 3}}), false,
         {{0, 0, 1, 1}, {2, 3, 3, 6}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PlovaBoxList list = plovaBoxList(WireCursor(row.list.data(), row.list.size()));
        EXPECT_EQ(list.none, row.none);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // rectangles by the decoded count.
        ASSERT_EQ(list.count, row.rects.size());
        // The returned cursor covers whole boxes only. Two boxes with 3 stray bytes are 19 bytes,
        // and the cursor must hold 16 of them, which is why it can be empty after the read.
        EXPECT_EQ(list.boxes.remaining(), list.count * 8);
        std::vector<PlovaRect> got(list.count);
        ASSERT_TRUE(plovaReadBoxes(&list.boxes, list.count, got.data()));
        EXPECT_TRUE(list.boxes.empty());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].x, row.rects[i].x) << i;
            EXPECT_EQ(got[i].y, row.rects[i].y) << i;
            EXPECT_EQ(got[i].width, row.rects[i].width) << i;
            EXPECT_EQ(got[i].height, row.rects[i].height) << i;
        }
    }
}

// The lambda returns true both for a successful read and for a cursor that moved, so a cut passes
// only when the read is refused and no byte was taken.
TEST(PlovaPayloadBoxes, ACountOfBoxesPastTheBytesIsRefusedUntouched) {
    const Bytes three = pl::boxes({{0, 0, 4, 4}, {1, 1, 2, 2}, {-1, -1, 0, 0}});
    expectEveryCutRefused(three, [](WireCursor c) {
        PlovaRect r[3];
        const WireCursor before = c;
        const bool ok = plovaReadBoxes(&c, 3, r);
        return ok || c.remaining() != before.remaining();  // a refusal leaves the cursor
    });
    WireCursor in(three.data(), three.size());
    PlovaRect r[2];
    // The byte size of this many boxes does not fit in size_t, so the count has to be refused
    // without trusting the product. The output array has room for two boxes, so nothing may be
    // written before the refusal either.
    EXPECT_FALSE(plovaReadBoxes(&in, SIZE_MAX / 4, r));
    EXPECT_EQ(in.remaining(), three.size());
}

// ---- Window attributes ----------------------------------------------------------------------

TEST(PlovaPayloadAttributes, SkippedFieldsAreReadButNotStored) {
    // A value for each of the 15 bits; the widths are the encoder's.
    std::vector<uint32_t> values;
    // Each value differs from the others in every byte, so a field read from the wrong place shows
    // up. The 0x80 sets the top bit of the low byte, which would expose a one-byte field widened
    // with its sign: bit 4 gives 0x05050585 and must decode to 0x85.
    for (uint32_t bit = 0; bit < 15; bit++) values.push_back(0x01010101u * (bit + 1) | 0x80);
    // Bits 15 to 31 have no field and take no bytes. The decoder must keep them in the reported
    // mask but leave them out of the stored bits.
    const Bytes list = pl::windowAttributes(0x7FFF | 0xFFFF8000u, values);
    PlovaWindowAttributes a;
    ASSERT_TRUE(plovaDecodeWindowAttributes(WireCursor(list.data(), list.size()), &a));
    EXPECT_EQ(a.mask, 0xFFFFFFFFu);
    EXPECT_EQ(a.stored, 0x7FFFu & ~kPlovaWindowAttributesSkipped);
    // The byte width of each bit's field on the wire. Where it is 1, only the low byte of the
    // value was sent, so the comparison below masks the expected value with 0xFF.
    const int widths[15] = {4, 4, 4, 4, 1, 1, 1, 4, 4, 1, 1, 4, 1, 4, 4};
    for (int bit = 0; bit < 15; bit++) {
        if (kPlovaWindowAttributesSkipped >> bit & 1) continue;
        const uint32_t want = widths[bit] == 1 ? values[size_t(bit)] & 0xFF : values[size_t(bit)];
        EXPECT_EQ(a.values[bit], want) << "bit " << bit;
    }

    // Only the skipped fields: nothing stored, but the field after them lands right.
    const Bytes skipped = pl::windowAttributes(0x80 | 0x100 | 0x1000 | 0x2000, {1, 2, 3, 0xCAFE});
    ASSERT_TRUE(plovaDecodeWindowAttributes(WireCursor(skipped.data(), skipped.size()), &a));
    EXPECT_EQ(a.stored, 0x2000u);
    // The three skipped fields take 4, 4 and 1 bytes, so this value starts 9 bytes after the mask.
    // A decoder that passed over the bits without reading their bytes would take the value 1 from
    // the first skipped field instead.
    EXPECT_EQ(a.values[13], 0xCAFEu);
}

// A refused list is not all or nothing: the fields read before the cut stay stored. The table
// below gives the end of each stored field, and the gaps in it are the skipped ones. Bit 0x80
// fills bytes 5 to 8 and bit 0x1000 byte 13, so 0x800 is whole at 13 and 0x4000 at 18.
TEST(PlovaPayloadAttributes, ACutListKeepsTheFieldsBeforeTheCut) {
    const uint32_t mask = 0x1 | 0x10 | 0x80 | 0x800 | 0x1000 | 0x4000;  // widths 4, 1, 4, 4, 1, 4
    const Bytes list = pl::windowAttributes(mask, {11, 22, 33, 44, 55, 66});
    // The bytes after the mask at which each stored field is whole.
    const std::pair<size_t, uint32_t> wholeAfter[] = {{4, 0x1}, {5, 0x10}, {13, 0x800}, {18, 0x4000}};
    expectEveryCutRefused(list, [&](WireCursor c) {
        const size_t n = c.remaining();
        PlovaWindowAttributes a;
        const bool ok = plovaDecodeWindowAttributes(c, &a);
        // The mask takes the first 4 bytes, hence the 4 added in the loop. With 17 bytes in all,
        // 13 follow the mask and bits 0x1, 0x10 and 0x800 are expected. With fewer than 4 the mask
        // itself is cut and the stored bits must be 0.
        uint32_t want = 0;
        for (const auto& [bytes, bit] : wholeAfter)
            if (n >= 4 + bytes) want |= bit;
        EXPECT_EQ(a.stored, want) << "cut at " << n;
        return ok;
    });
}

// ---- RENDER compact values and trapezoids --------------------------------------------------

TEST(PlovaPayloadRender, CompactValuesIncludingNegativeOnes) {
    // The result is the integer times 65536 plus the fraction times 256. For 1 and 0x80 that is
    // 0x10000 + 0x8000 = 0x18000. For -1 and 0x80 it is -0x10000 + 0x8000 = -0x8000.
    struct Row {
        pl::Compact24 v;
        int32_t fixed;  // 16.16
    };
    const Row rows[] = {
        {{0, 0}, 0},
        {{0, 1}, 0x100},
        {{1, 0x80}, 0x18000},
        {{-1, 0}, -0x10000},
        {{-1, 0x80}, -0x8000},  // -0.5: the fraction is added to the negative integer
        {{-32768, 0}, INT32_MIN},
        {{-32768, 0xFF}, INT32_MIN + 0xFF00},
        {{32767, 0xFF}, 0x7FFFFF00},
    };
    // The last rows reach both ends of the 16-bit integer, where a fraction joined with the wrong
    // sign or an overflowing shift would show.
    for (const Row& row : rows) {
        pl::Writer w;
        const Bytes b = pl::compact24(w, row.v).packet(0).payload;
        WireCursor in(b.data(), b.size());
        int32_t got = 0;
        ASSERT_TRUE(readINT24(&in, &got));
        EXPECT_EQ(got, row.fixed) << row.v.integer << " + " << int(row.v.fraction) << "/256";
        EXPECT_TRUE(in.empty());
        expectEveryCutRefused(b, [](WireCursor c) {
            int32_t v = 0;
            return readINT24(&c, &v);
        });
    }
}

// Each form is read as two records, so the second one checks that the first took exactly its own
// bytes. In the 16v8s form its six values rise from 0 to 5, which makes a swapped pair of fields
// visible.
TEST(PlovaPayloadRender, BothCompactTrapezoidForms) {
    const Bytes t16 = cat({pl::trapezoid16v8s({{-2, 0x80}, {10, 0}, {-300, 1}, {-301, 0xFF}, {5, 0x40}, {6, 0}}),
                           pl::trapezoid16v8s({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}})});
    // Worked from the encoded pairs: -2 with 0x80 is -0x20000 + 0x8000 = -0x18000, and 5 with 0x40
    // is 0x50000 + 0x4000 = 0x54000.
    const int32_t want16[2][6] = {
        {-0x18000, 0xA0000, -300 * 65536 + 0x100, -301 * 65536 + 0xFF00, 0x54000, 0x60000},
        {0, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000}};
    PlovaTrapezoid got[2];
    WireCursor in(t16.data(), t16.size());
    ASSERT_TRUE(plovaReadTrapezoids16v8s(&in, 2, got));
    EXPECT_TRUE(in.empty());
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 6; k++) EXPECT_EQ(got[i].v[k], want16[i][k]) << i << "," << k;
    expectEveryCutRefused(t16, [](WireCursor c) {
        PlovaTrapezoid t[2];
        return plovaReadTrapezoids16v8s(&c, 2, t);
    });

    // The 8v8s form: y values from the y base, x values from the x base, both of which
    // may be negative; offsets are unsigned 8.8.
    const PlovaTrapezoidBase base{-10, 20};
    const Bytes t8 = cat({pl::trapezoid8v8s({0x0180, 0xFFFF, 0, 0x0100, 0x8000, 0x0001}),
                          pl::trapezoid8v8s({0, 0, 0, 0, 0, 0})});
    // An 8.8 offset becomes 16.16 by a shift of 8 bits and is then added to its base. The first
    // two values use the y base 20 and the other four the x base -10. The offset 0x8000 is +128,
    // not a negative number, so it gives -10 + 128 = 118. The all-zero second record gives back
    // the bases themselves.
    const int32_t want8[2][6] = {{20 * 65536 + 0x18000, 20 * 65536 + 0xFFFF00, -10 * 65536, -10 * 65536 + 0x10000,
                                  -10 * 65536 + 0x800000, -10 * 65536 + 0x100},
                                 {20 * 65536, 20 * 65536, -10 * 65536, -10 * 65536, -10 * 65536, -10 * 65536}};
    in = WireCursor(t8.data(), t8.size());
    ASSERT_TRUE(plovaReadTrapezoids8v8s(&in, base, 2, got));
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 6; k++) EXPECT_EQ(got[i].v[k], want8[i][k]) << i << "," << k;
    expectEveryCutRefused(t8, [&](WireCursor c) {
        PlovaTrapezoid t[2];
        return plovaReadTrapezoids8v8s(&c, base, 2, t);
    });
}

// ---- Visual records -------------------------------------------------------------------------

TEST(PlovaPayloadVisuals, RecordsWithARaggedTail) {
    // The second record holds all-ones and top-bit values, so a field read too narrow or into a
    // signed type does not compare equal.
    const pl::VisualRecord a{0x21, 4, 8, 256, 24, 0xFF0000, 0xFF00, 0xFF};
    const pl::VisualRecord b{0xFFFFFFFF, 3, 16, 0xFFFF, 0xFFFF, 0x80000000, 0, 1};
    const Bytes list = cat({pl::visualRecord(a, 0xEE), pl::visualRecord(b), Bytes(47, 0x55)});
    ASSERT_EQ(plovaVisualCount(list.size()), 2u);
    WireCursor in(list.data(), list.size());
    for (const pl::VisualRecord& want : {a, b}) {
        PlovaVisual v;
        ASSERT_TRUE(plovaReadVisual(&in, &v));
        EXPECT_EQ(v.id, want.id);
        EXPECT_EQ(v.cls, want.cls);
        EXPECT_EQ(v.bitsPerRGB, want.bitsPerRGB);
        EXPECT_EQ(v.entries, want.entries);
        EXPECT_EQ(v.depth, want.depth);
        EXPECT_EQ(v.redMask, want.red);
        EXPECT_EQ(v.greenMask, want.green);
        EXPECT_EQ(v.blueMask, want.blue);
    }
    PlovaVisual tail;
    // A third read must fail on the 47 stray bytes and leave all of them in the cursor, which
    // agrees with the count of 2 computed from the list size.
    EXPECT_FALSE(plovaReadVisual(&in, &tail));
    EXPECT_EQ(in.remaining(), 47u);
    expectEveryCutRefused(pl::visualRecord(a), [](WireCursor c) {
        PlovaVisual v;
        return plovaReadVisual(&c, &v);
    });
}

// ---- Video envelope --------------------------------------------------------------------------

// Each program's layout read against that program's encoder, over the same fields.
struct QorcVideoForm {
    using Envelope = VideoEnvelope;
    // The encoder returns a framed packet's parts. The decoders work on the payload, so the opcode
    // is dropped here and in the two functions below.
    static Bytes create(uint32_t w, uint8_t c, uint8_t s, uint16_t x, uint16_t y) {
        return pl::videoCreate(w, c, s, x, y).payload;
    }
    static Bytes destroy(uint32_t w) { return pl::videoDestroy(w).payload; }
    static Bytes frame(uint32_t w, uint32_t gc, const Bytes& unit) { return pl::videoFrame(w, gc, unit).payload; }
};
// Has the same member names and signatures as the form above, which is all that the shared test
// body relies on. A change to one form's functions has to be made in both.
struct QorcxVideoForm {
    using Envelope = ProxyVideoEnvelope;
    static Bytes create(uint32_t w, uint8_t c, uint8_t s, uint16_t x, uint16_t y) {
        return pl::proxyVideoCreate(w, c, s, x, y).payload;
    }
    static Bytes destroy(uint32_t w) { return pl::proxyVideoDestroy(w).payload; }
    static Bytes frame(uint32_t w, uint32_t gc, const Bytes& unit) { return pl::proxyVideoFrame(w, gc, unit).payload; }
};

// Runs one set of checks for either layout. The envelope type supplies the sizes and the frame
// data offset, so the same field values must come back whatever their place in the payload.
template <class Form>
void videoMessagesOf() {
    using E = typename Form::Envelope;
    // The height 0xFFFF must come back as 65535, which fails if the field passes through a signed
    // 16-bit type.
    const Bytes create = Form::create(0x00200005, 2, 3, 1920, 0xFFFF);
    EXPECT_EQ(create.size(), E::createSize);
    PlovaVideoCreate c;
    ASSERT_TRUE(plovaDecodeVideoCreate<E>(WireCursor(create.data(), create.size()), &c));
    EXPECT_EQ(c.window, 0x00200005u);
    EXPECT_EQ(c.codec, 2);
    EXPECT_EQ(c.subsamp, 3);
    EXPECT_EQ(c.width, 1920);
    EXPECT_EQ(c.height, 0xFFFF);
    expectEveryCutRefused(create, [](WireCursor in) {
        PlovaVideoCreate m;
        return plovaDecodeVideoCreate<E>(in, &m);
    });

    const Bytes destroy = Form::destroy(77);
    EXPECT_EQ(destroy.size(), E::destroySize);
    uint32_t window = 0;
    ASSERT_TRUE(plovaDecodeVideoDestroy<E>(WireCursor(destroy.data(), destroy.size()), &window));
    EXPECT_EQ(window, 77u);
    expectEveryCutRefused(destroy, [](WireCursor in) {
        uint32_t w = 0;
        return plovaDecodeVideoDestroy<E>(in, &w);
    });

    // A frame without any unit bytes is valid and yields an empty cursor rather than a refusal.
    for (const Bytes& unit : {Bytes{}, Bytes{0, 0, 0, 1, 9, 8, 7}}) {
        const Bytes frame = Form::frame(5, 6, unit);
        PlovaVideoFrame f;
        ASSERT_TRUE(plovaDecodeVideoFrame<E>(WireCursor(frame.data(), frame.size()), &f));
        EXPECT_EQ(f.window, 5u);
        EXPECT_EQ(f.gc, 6u);
        EXPECT_EQ(Bytes(f.data.data(), f.data.data() + f.data.remaining()), unit);
        // The unit is not copied: the cursor points into the frame's own bytes and is good only as
        // long as they live.
        EXPECT_EQ(f.data.data(), frame.data() + E::frameData);
    }
    // Only the fixed part can go through the cut check. Cutting inside the unit would leave a
    // shorter unit, which still decodes as a valid frame.
    const Bytes frame = Form::frame(5, 6, {});
    EXPECT_EQ(frame.size(), E::frameSize);
    expectEveryCutRefused(frame, [](WireCursor in) {
        PlovaVideoFrame f;
        return plovaDecodeVideoFrame<E>(in, &f);
    });
}

TEST(PlovaPayloadVideo, TheThreeMessagesAndTheirFixedParts) {
    {
        SCOPED_TRACE("qorc: four unused bytes first");
        videoMessagesOf<QorcVideoForm>();
    }
    {
        SCOPED_TRACE("qorcx: the window id first");
        videoMessagesOf<QorcxVideoForm>();
    }
}

// ---- The fuzz target's seeds -----------------------------------------------------------------

// The seeds of fuzz/plova_payload.cpp: byte 0 names the part (its remainder by 8, as
// the target reads it), the rest is that part's bytes.
std::vector<std::pair<std::string, Bytes>> fuzzSeeds() {
    // The GC seeds use the same table as the tests above, so a changed row there also changes the
    // bytes expected in the stored corpus.
    std::vector<uint32_t> values;
    for (const GCFieldRow& row : kGCFields) values.push_back(row.value);
    const uint32_t all = 0x7FFFFFu | kPlovaGCClipRectangles;
    // The GC value list from the encoder does not contain its mask, so the seed has to put the
    // mask in front. The window attribute list already begins with its own.
    pl::Writer allMask;
    allMask.u32(all);
    // Selects the dash list, one other field and the clip part. The seed then ends in a single 0
    // byte, which is the one-byte form of the box list that means none.
    pl::Writer dashMask;
    dashMask.u32(kPlovaGCDashListBit | 0x10000u | kPlovaGCClipRectangles);
    const Bytes visualA = pl::visualRecord({0x21, 4, 8, 256, 24, 0xFF0000, 0xFF00, 0xFF});
    const Bytes visualB = pl::visualRecord({0x22, 3, 8, 256, 8, 0, 0, 0}, 0x11);
    pl::Writer int24s;
    // Three values back to back, among them the negative half and both ends of the integer range.
    for (pl::Compact24 v : {pl::Compact24{-1, 0x80}, {32767, 0xFF}, {-32768, 0}}) pl::compact24(int24s, v);
    return {
        {"gc_every_field", cat({{0}, allMask.packet(0).payload, pl::gcValueList(all, values, {3, 1, 2}),
                                pl::boxes({{0, 0, 10, 10}, {-4, -4, 2, 2}}), {9, 9, 9}})},
        {"gc_dashes_one_byte_clip", cat({{0}, dashMask.packet(0).payload, pl::gcValueList(
                                                                              kPlovaGCDashListBit | 0x10000u, {1},
                                                                              {4, 4}),
                                         {0}})},
        {"boxes_ragged", cat({{1}, pl::boxes({{1, 2, 3, 4}, {30, 30, 10, 10}}), {7, 7}})},
        {"attributes_skipped", cat({{2}, pl::windowAttributes(0x7FFF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                                        14, 15})})},
        {"trapezoids_16v8s", cat({{3}, pl::trapezoid16v8s({{-2, 0x80}, {10, 0}, {-3, 1}, {-3, 0xFF}, {5, 0}, {6, 0}}),
                                  {1}})},
        {"trapezoids_8v8s", cat({{4, 0xF6, 0xFF, 20, 0}, pl::trapezoid8v8s({0x180, 0xFFFF, 0, 0x100, 0x8000, 1}),
                                 {2, 2}})},
        {"visuals_ragged", cat({{5}, visualA, visualB, Bytes(20, 0x33)})},
        {"video_messages", cat({{6}, pl::videoFrame(5, 6, {0, 0, 0, 1, 0x65}).payload})},
        {"compact_values", cat({{7}, int24s.packet(0).payload})},
    };
}

// Compares each stored seed byte for byte with what the encoder makes now, so a change in the
// encoder fails here until the files are written again. Other files in the directory are not
// looked at.
TEST(PlovaPayloadSeeds, TheCorpusHoldsTheEncodersSeeds) {
    const std::string dir = std::string(QOR_SOURCE_DIR) + "/fuzz/corpus/plova_payload/";
    // QOR_WRITE_SEEDS=1 writes them (run after changing the seeds or the encoder).
    const bool write = getenv("QOR_WRITE_SEEDS") != nullptr;
    for (const auto& [name, bytes] : fuzzSeeds()) {
        if (write) {
            // The stream lives only in this block, so it is closed and its bytes are on file
            // before the read below. It does not create the directory, which must exist already.
            std::ofstream out(dir + name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        std::ifstream in(dir + name, std::ios::binary);
        ASSERT_TRUE(in) << dir + name << " is missing";
        // The extra parentheses around the first argument keep this from being parsed as a
        // function declaration.
        const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, bytes) << name << " differs from the encoder's seed";
    }
}

}  // namespace
