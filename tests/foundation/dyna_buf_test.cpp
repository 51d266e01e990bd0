/*
 * Pins down, with exact numbers, how a growable byte buffer sizes itself, moves and refuses to
 * grow, how integers and padding are laid out in bytes, and how a bounds-checked read cursor
 * behaves at its limits. Buffer calls take a handle and return the one to use from then on, so the
 * tests keep the returned handle and release it themselves unless a call gives back null. Byte
 * helpers are compared with hand-written arrays, then read back. Cursor tests pair successes with
 * failures and check what remains, because a failed read must not move the position.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/dyna_buf.h"
#include "foundation/log.h"
#include "foundation/wire_cursor.h"

namespace {

// startCap has to be a size the allocator really yields (a multiple of 1024 less 8, such as 17400
// or 34808), because make() expects exactly that capacity.
struct Case {
    uint32_t startCap;  // 0: null handle
    uint32_t startLen;
    uint32_t reserve;
    uint32_t wantCap;  // 0: null result
    // True only lifts the check: a grown buffer may keep its address, so the loop does not demand
    // a different handle.
    bool moved;        // expect the same handle back when false
};

// The fill i * 7, cut to a byte, can be recomputed after a move, so no second copy is needed. The
// caller must keep len within cap; nothing here checks it.
DynaBuf make(uint32_t cap, uint32_t len) {
    if (!cap) return nullptr;
    DynaBuf b = bufAlloc(nullptr, cap);
    EXPECT_EQ(b->size, cap);
    for (uint32_t i = 0; i < len; i++) b->buf[i] = static_cast<uint8_t>(i * 7);
    b->len = len;
    return b;
}

TEST(DynaBuf, ReserveSizes) {
    // The wanted sizes follow one pattern: the larger of twice the capacity and capacity plus
    // request, at least 17400, then 8 added and the total rounded up to 1024. From 17400 with a
    // request of 1000, doubling gives 34800, with 8 more 34808, rounded up 34816, so 34808 usable.
    // The rows 17000 + 400 and 0 + 17400 fill the buffer exactly and must not grow it.
    const Case cases[] = {
        {0, 0, 0, 0, false},
        {0, 0, 1, 17400, true},
        {0, 0, 16384, 17400, true},
        {0, 0, 20000, 20472, true},
        {17400, 17000, 1000, 34808, true},
        {17400, 17000, 400, 17400, false},
        {17400, 0, 17400, 17400, false},
        {17400, 0, 17401, 34808, true},
        {34808, 34000, 40000, 75768, true},  // 34808 + 40000 + 8 rounded up to 75776
    };
    for (const auto& c : cases) {
        DynaBuf b = make(c.startCap, c.startLen);
        // After bufReserve the old handle may be stale, so it is only compared and not read
        // through.
        DynaBuf before = b;
        DynaBuf r = bufReserve(b, c.reserve);
        if (!c.wantCap) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->size, c.wantCap) << c.startCap << "+" << c.reserve;
        EXPECT_EQ(r->len, c.startLen);
        // The 8 bytes outside the usable size count towards the multiple: 20472 + 8 is 20 * 1024.
        EXPECT_EQ((r->size + 8) % 1024, 0u);
        if (!c.moved) {
            EXPECT_EQ(r, before);
        }
        for (uint32_t i = 0; i < c.startLen; i++) ASSERT_EQ(r->buf[i], static_cast<uint8_t>(i * 7));
        free(r);
    }
}

// bufAlloc rounds the same way as bufReserve but without the 17400 minimum: 1017 + 8 = 1025 goes
// up to 2048, leaving 2040. A request that already fits, 1000 in 1016, returns the same handle.
TEST(DynaBuf, AllocSizingRule) {
    DynaBuf b = bufAlloc(nullptr, 1016);
    EXPECT_EQ(b->size, 1016u);  // 1024 total, already a multiple
    DynaBuf same = bufAlloc(b, 1000);
    EXPECT_EQ(same, b);
    b = bufAlloc(b, 1017);
    EXPECT_EQ(b->size, 2040u);
    free(b);
}

TEST(DynaBuf, AppendCopySet) {
    DynaBuf b = nullptr;
    // With no buffer and nothing to add, the result stays null instead of a fresh allocation. A
    // null source counts as nothing, even with a length of 5.
    EXPECT_EQ(bufAppend(nullptr, "x", 0), nullptr);
    EXPECT_EQ(bufAppend(nullptr, nullptr, 5), nullptr);
    std::string expect;
    // The records add up to 58890 bytes, past both 17400 and 34808, so the content has to survive
    // repeated growth. The handle is reassigned each round because any append may move the buffer.
    for (int i = 0; i < 5000; i++) {
        std::string rec = "record " + std::to_string(i) + ";";
        b = bufAppend(b, rec.data(), static_cast<uint32_t>(rec.size()));
        expect += rec;
    }
    ASSERT_EQ(b->len, expect.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b->buf), b->len), expect);
    DynaBuf same = bufAppend(b, "zz", 0);
    EXPECT_EQ(same, b);

    // Copy into a small buffer re-creates it; into a large one overwrites in place.
    DynaBuf small = bufSet(nullptr, "abc", 3);
    ASSERT_EQ(small->len, 3u);
    small = bufCopy(small, b);
    ASSERT_EQ(small->len, b->len);
    EXPECT_EQ(memcmp(small->buf, b->buf, b->len), 0);
    DynaBuf big = small;
    // Five bytes fit the existing capacity, so big and small now name one buffer. Only one of them
    // may be released, which the bufCopy from an empty buffer does further down.
    big = bufSet(big, "hello", 5);
    EXPECT_EQ(big, small);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(big->buf), big->len), "hello");

    DynaBuf empty = bufAlloc(nullptr, 10);
    EXPECT_EQ(bufCopy(big, empty), nullptr);  // frees big
    EXPECT_EQ(bufCopy(nullptr, nullptr), nullptr);
    DynaBuf t = bufSet(nullptr, "q", 1);
    EXPECT_EQ(bufSet(t, nullptr, 4), nullptr);
    free(empty);
    free(b);
}

TEST(DynaBuf, AppendWritesExactlyTheRecordAtEveryLengthAndOffset) {
    // Every record length around the copy's size classes, at offsets that leave the
    // data unaligned and up to a record that fills the buffer exactly; the bytes
    // around the record stay as they were.
    uint8_t src[200];
    for (size_t i = 0; i < sizeof src; i++) src[i] = static_cast<uint8_t>(i * 13 + 1);
    for (uint32_t n = 0; n <= 140; n++) {
        // Offset 876 leaves room for just the longest record, 140 bytes, while 1016 - n makes each
        // record end on the last byte. For n = 0 that is a full buffer to which nothing is added.
        for (uint32_t offset : {0u, 1u, 7u, 1016u - 140u, 1016u - n}) {
            DynaBuf b = bufAlloc(nullptr, 1016);
            ASSERT_EQ(b->size, 1016u);
            memset(b->buf, 0xEE, b->size);
            b->len = offset;
            // Starting at src + 3 makes the source unaligned too; the furthest byte read is 3 +
            // 140 = 143 bytes in, within the 200.
            b = bufAppend(b, src + 3, n);
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(b->len, offset + n) << n << " at " << offset;
            ASSERT_EQ(memcmp(b->buf + offset, src + 3, n), 0) << n << " at " << offset;
            for (uint32_t i = 0; i < offset; i++) ASSERT_EQ(b->buf[i], 0xEE) << n << " at " << offset;
            // Looking up to 80 bytes past the record, or to the buffer's end, exposes a copy that
            // rounds its length up.
            for (uint32_t i = offset + n; i < b->size && i < offset + n + 80; i++)
                ASSERT_EQ(b->buf[i], 0xEE) << n << " at " << offset << " byte " << i;
            free(b);
        }
    }
    // One byte more than the free space grows the buffer by the growth rule.
    DynaBuf b = bufAlloc(nullptr, 1016);
    // len is set by hand and the first 1000 bytes are never written, so only the 17 appended ones
    // are compared below.
    b->len = 1000;
    b = bufAppend(b, src, 17);
    EXPECT_EQ(b->size, 17400u);
    EXPECT_EQ(b->len, 1017u);
    EXPECT_EQ(memcmp(b->buf + 1000, src, 17), 0);
    free(b);
}

std::string gLog;
// The text comes with its length, and assign replaces the old content, so gLog holds just the
// latest message.
void sink(const char* t, int n) { gLog.assign(t, static_cast<size_t>(n)); }

TEST(DynaBuf, RefusesToPass4GB) {
    kpzSetLogCallback(sink);
    DynaBuf b = bufAlloc(nullptr, 100);
    // Pretend the buffer holds almost 4 GB: the check comes before any access.
    uint32_t realLen = b->len;
    b->len = 0xFFFFFF00u;
    // 4294967040 + 512 passes 2^32 and would wrap to 256 in 32 bits, which looks as if it fits.
    // The refusal returns the same handle.
    EXPECT_EQ(bufReserve(b, 0x200), b);
    EXPECT_EQ(gLog, "Attempt to reserve more than 4GB (len 4294967040 require 512)\n");
    gLog.clear();
    static const uint8_t record[0x200] = {};
    // gLog was cleared, so the message must come from this call. A refused append also returns the
    // same handle; the unchanged len is what shows that nothing was added.
    EXPECT_EQ(bufAppend(b, record, 0x200), b);
    EXPECT_EQ(gLog, "Attempt to reserve more than 4GB (len 4294967040 require 512)\n");
    EXPECT_EQ(b->len, 0xFFFFFF00u);
    b->len = realLen;
    free(b);
    // Detaches the sink so that log output from later tests no longer lands in gLog.
    kpzSetLogCallback(nullptr);
}

TEST(ByteOrder, PutPadAndIntegers) {
    uint8_t buf[16];
    memset(buf, 0xEE, sizeof buf);
    // Padding fills up to the next multiple of 4, so length 5 takes 3 bytes and length 8 none. The
    // largest length, 0xFFFFFFFF, leaves 3 when divided by 4 and takes 1; adding to it first would
    // wrap.
    struct {
        uint32_t len, pad;
    } pads[] = {{5, 3}, {8, 0}, {0, 0}, {1, 3}, {2, 2}, {3, 1}, {0xFFFFFFFF, 1}};
    for (const auto& p : pads) {
        memset(buf, 0xEE, sizeof buf);
        uint8_t* end = putPad(buf, p.len);
        EXPECT_EQ(end - buf, static_cast<ptrdiff_t>(p.pad)) << p.len;
        for (uint32_t i = 0; i < p.pad; i++) EXPECT_EQ(buf[i], 0);
        // The byte after the padding must keep its marker, which proves that no extra zero is
        // written.
        EXPECT_EQ(buf[p.pad], 0xEE);
    }

    uint8_t* w = buf;
    // Each put returns the position after its bytes, so the calls chain: 2 + 2 + 4 + 8 fills the
    // 16 bytes exactly.
    w = putLeCARD16(w, 0x1234);
    w = putLeINT16(w, -2);
    w = putLeCARD32(w, 0xA1B2C3D4);
    w = putLeCARD64(w, 0x0102030405060708ull);
    ASSERT_EQ(w - buf, 16);
    const uint8_t want[16] = {0x34, 0x12, 0xFE, 0xFF, 0xD4, 0xC3, 0xB2, 0xA1, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(memcmp(buf, want, 16), 0);
    const uint8_t* r = buf;
    EXPECT_EQ(getLeCARD16(&r), 0x1234);
    EXPECT_EQ(getLeINT16(&r), -2);
    EXPECT_EQ(getLeCARD32(&r), 0xA1B2C3D4u);
    EXPECT_EQ(getLeCARD64(&r), 0x0102030405060708ull);
    EXPECT_EQ(r - buf, 16);
    // Rereads the same four bytes as a signed number; the next byte is the low end of the 64-bit
    // value, 8.
    r = buf + 4;
    EXPECT_EQ(getLeINT32(&r), static_cast<int32_t>(0xA1B2C3D4));
    EXPECT_EQ(getLeCARD8(&r), 8);
    // These getters take a plain pointer and advance nothing, unlike the ones given &r.
    EXPECT_EQ(getCARD16(buf), 0x1234);
    EXPECT_EQ(getCARD32(buf + 4), 0xA1B2C3D4u);
    EXPECT_EQ(getCARD8(buf + 1), 0x12);
    uint8_t p[4];
    EXPECT_EQ(putCARD8(p, 9), p + 1);
    EXPECT_EQ(putCARD16(p, 0xBEEF), p + 2);
    EXPECT_EQ(p[0], 0xEF);
    EXPECT_EQ(putCARD32(p, 1), p + 4);
}

// Each byte carries 7 bits, lowest group first, and a set top bit means more follow. 0x96 0x01
// gives 22 + (1 << 7) = 150. The ten-byte row is the full 64 bits: nine groups make 63, and the
// last byte adds one.
TEST(ByteOrder, CardN) {
    struct {
        std::vector<uint8_t> bytes;
        uint64_t value;
        size_t used;
    } cases[] = {
        {{0x96, 0x01}, 150, 2},
        {{0x00}, 0, 1},
        {{0x7F, 0x55}, 127, 1},
        {{0x80, 0x80, 0x01}, 1u << 14, 3},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, ~0ull, 10},
    };
    for (const auto& c : cases) {
        const uint8_t* p = c.bytes.data();
        EXPECT_EQ(getCARDN(&p), c.value);
        EXPECT_EQ(static_cast<size_t>(p - c.bytes.data()), c.used);
        // The same bytes go through the cursor, which knows its length, so both decoders must
        // agree on value and bytes used.
        WireCursor cur(c.bytes.data(), c.bytes.size());
        uint64_t v = 0;
        ASSERT_TRUE(cur.cardN(&v));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(cur.remaining(), c.bytes.size() - c.used);
    }
}

TEST(ByteOrder, PackRectangles) {
    uint16_t box[4] = {10, 20, 30, 25};
    DynaBuf b = packPlRectangles(nullptr, box, 8);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->len, 8u);
    // Two corners become a position and a size: 30 - 10 = 20 wide, 25 - 20 = 5 high, each as 16
    // bits with the low byte first.
    const uint8_t want[8] = {10, 0, 20, 0, 20, 0, 5, 0};
    EXPECT_EQ(memcmp(b->buf, want, 8), 0);
    // The last argument counts bytes, and 7 is less than one box, so nothing is added and no
    // buffer is created.
    EXPECT_EQ(packPlRectangles(b, box, 7), b);
    EXPECT_EQ(b->len, 8u);
    EXPECT_EQ(packPlRectangles(nullptr, box, 7), nullptr);
    // Two boxes plus a remainder: differences truncate to 16 bits.
    uint16_t two[9] = {1, 2, 3, 4, 100, 100, 50, 90, 0xAAAA};
    b = packPlRectangles(b, two, 18);
    // 18 bytes hold two whole boxes and 2 spare bytes, which are dropped: 8 + 2 * 8 = 24. The
    // second new box starts at 16.
    ASSERT_EQ(b->len, 24u);
    const uint8_t* r = b->buf + 16;
    EXPECT_EQ(getLeCARD16(&r), 100);
    EXPECT_EQ(getLeCARD16(&r), 100);
    EXPECT_EQ(getLeCARD16(&r), static_cast<uint16_t>(50 - 100));
    EXPECT_EQ(getLeCARD16(&r), static_cast<uint16_t>(90 - 100));
    free(b);
}

TEST(WireCursor, FailsWithoutMoving) {
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 0x80, 0x80};
    WireCursor c(data, sizeof data);
    uint32_t w;
    uint64_t q;
    ASSERT_TRUE(c.u32(&w));
    EXPECT_EQ(w, 0x04030201u);
    EXPECT_FALSE(c.u64(&q));
    EXPECT_EQ(c.remaining(), 5u);
    WireCursor sub;
    EXPECT_FALSE(c.sub(&sub, 6));
    // The sub-cursor takes 5, 6, 7 out of c, leaving it the two 0x80 bytes.
    ASSERT_TRUE(c.sub(&sub, 3));
    EXPECT_EQ(c.remaining(), 2u);
    uint16_t h;
    ASSERT_TRUE(sub.u16(&h));
    EXPECT_EQ(h, 0x0605);
    EXPECT_FALSE(sub.u16(&h));
    uint8_t b;
    ASSERT_TRUE(sub.u8(&b));
    EXPECT_TRUE(sub.empty());
    // A variable-length number that runs off the end fails and leaves the cursor.
    EXPECT_FALSE(c.cardN(&q));
    EXPECT_EQ(c.remaining(), 2u);
    EXPECT_FALSE(c.pad(1));  // needs 3 pad bytes, 2 left
    // The pad bytes are 0x80 here, so skipping them does not require zeros.
    EXPECT_TRUE(c.pad(2));
    EXPECT_TRUE(c.empty());
    // More than 64 bits is refused.
    const uint8_t over[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    // The tenth byte starts at bit 63, so its 0x02 would be bit 64, one too many.
    WireCursor o(over, sizeof over);
    EXPECT_FALSE(o.cardN(&q));
    // A null pointer gives an empty cursor even with a stated size of 10.
    WireCursor n(nullptr, 10);
    EXPECT_TRUE(n.empty());
}

// Every read either succeeds and moves by its width or fails and leaves the cursor
// exactly where it was.
TEST(WireCursor, NewReadsFailWithoutMoving) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Lambdas without captures convert to this pointer; each widens its result to 64 bits so
        // one table serves all widths.
        bool (*read)(WireCursor&, uint64_t*);
        bool ok;
        uint64_t value;
        size_t used;
    };
    // Several rows aim at wrap-around: 2^62 elements of 8 bytes come to 0 in 64 bits, and offset
    // SIZE_MAX plus 1 does too, yet both must fail. 2^63 elements of size 0 really need nothing
    // and succeed. '/' sits just below '0' in ASCII. For exact, the callback must both succeed and
    // use up its window.
    const Case cases[] = {
        {"be16", {0x12, 0x34, 9}, [](WireCursor& c, uint64_t* v) { uint16_t x = 0; bool r = c.be16(&x); *v = x; return r; }, true, 0x1234, 2},
        {"be16 short", {0x12}, [](WireCursor& c, uint64_t* v) { uint16_t x = 0; bool r = c.be16(&x); *v = x; return r; }, false, 0, 0},
        {"be32", {1, 2, 3, 4}, [](WireCursor& c, uint64_t* v) { uint32_t x = 0; bool r = c.be32(&x); *v = x; return r; }, true, 0x01020304, 4},
        {"digits", {'2', '0', '4', '9', 'Z'}, [](WireCursor& c, uint64_t* v) { uint32_t x = 0; bool r = c.digits(4, &x); *v = x; return r; }, true, 2049, 4},
        {"digits non-digit", {'2', '0', '/', '9'}, [](WireCursor& c, uint64_t* v) { uint32_t x = 0; bool r = c.digits(4, &x); *v = x; return r; }, false, 0, 0},
        {"digits short", {'2', '0'}, [](WireCursor& c, uint64_t* v) { uint32_t x = 0; bool r = c.digits(3, &x); *v = x; return r; }, false, 0, 0},
        {"digits too many", {'1', '1', '1', '1', '1', '1', '1', '1', '1', '1'}, [](WireCursor& c, uint64_t* v) { uint32_t x = 0; bool r = c.digits(10, &x); *v = x; return r; }, false, 0, 0},
        {"expect match", {'P', 'K', 3, 4, 0}, [](WireCursor& c, uint64_t* v) { *v = 0; return c.expect("PK\x03\x04", 4); }, true, 0, 4},
        {"expect mismatch", {'P', 'K', 1, 2}, [](WireCursor& c, uint64_t* v) { *v = 0; return c.expect("PK\x03\x04", 4); }, false, 0, 0},
        {"expect short", {'P', 'K'}, [](WireCursor& c, uint64_t* v) { *v = 0; return c.expect("PK\x03\x04", 4); }, false, 0, 0},
        {"prefixed8", {2, 7, 8, 9}, [](WireCursor& c, uint64_t* v) { WireCursor s; bool r = c.prefixed8(&s); *v = s.remaining(); return r; }, true, 2, 3},
        {"prefixed8 past end", {4, 7, 8}, [](WireCursor& c, uint64_t* v) { WireCursor s; bool r = c.prefixed8(&s); *v = s.remaining(); return r; }, false, 0, 0},
        {"prefixed16", {1, 0, 5}, [](WireCursor& c, uint64_t* v) { WireCursor s; bool r = c.prefixed16(&s); *v = s.remaining(); return r; }, true, 1, 3},
        {"prefixed32 huge", {0xFF, 0xFF, 0xFF, 0xFF, 1}, [](WireCursor& c, uint64_t* v) { WireCursor s; bool r = c.prefixed32(&s); *v = s.remaining(); return r; }, false, 0, 0},
        {"array", {1, 2, 3, 4, 5, 6, 7}, [](WireCursor& c, uint64_t* v) { WireCursor s; bool r = c.array(&s, 3, 2); *v = s.remaining(); return r; }, true, 6, 6},
        {"array product overflows", {1, 2, 3, 4}, [](WireCursor& c, uint64_t* v) { WireCursor s; bool r = c.array(&s, 1ull << 62, 8); *v = s.remaining(); return r; }, false, 0, 0},
        {"array too long", {1, 2, 3}, [](WireCursor& c, uint64_t* v) { WireCursor s; bool r = c.array(&s, 2, 2); *v = s.remaining(); return r; }, false, 0, 0},
        {"array of nothing", {1}, [](WireCursor& c, uint64_t* v) { WireCursor s; bool r = c.array(&s, 1ull << 63, 0); *v = s.remaining(); return r; }, true, 0, 0},
        {"exact used up", {9, 1, 0, 7}, [](WireCursor& c, uint64_t* v) { uint16_t x = 0; bool r = c.exact(3, [&](WireCursor& s) { uint8_t a; return s.u8(&a) && s.u16(&x); }); *v = x; return r; }, true, 1, 3},
        {"exact left over", {9, 1, 0, 7}, [](WireCursor& c, uint64_t* v) { *v = 0; return c.exact(3, [](WireCursor& s) { uint16_t x = 0; return s.u16(&x); }); }, false, 0, 0},
        {"exact parse fails", {9, 1, 0, 7}, [](WireCursor& c, uint64_t* v) { *v = 0; return c.exact(2, [](WireCursor& s) { uint32_t x = 0; return s.u32(&x); }); }, false, 0, 0},
        {"exact past end", {9}, [](WireCursor& c, uint64_t* v) { *v = 0; return c.exact(2, [](WireCursor&) { return true; }); }, false, 0, 0},
        {"peekAt", {1, 2, 3, 4, 5, 6}, [](WireCursor& c, uint64_t* v) { uint32_t x = 0; bool r = c.peekAt(2, &x, 4); *v = x; return r; }, true, 0x06050403, 0},
        {"peekAt past end", {1, 2, 3, 4, 5}, [](WireCursor& c, uint64_t* v) { uint32_t x = 0; bool r = c.peekAt(2, &x, 4); *v = x; return r; }, false, 0, 0},
        {"peekAt offset past end", {1}, [](WireCursor& c, uint64_t* v) { uint8_t x = 0; bool r = c.peekAt(SIZE_MAX, &x, 1); *v = x; return r; }, false, 0, 0},
        {"peekLast", {1, 2, 'Z'}, [](WireCursor& c, uint64_t* v) { uint8_t x = 0; bool r = c.peekLast(&x); *v = x; return r; }, true, 'Z', 0},
        {"peekLast empty", {}, [](WireCursor& c, uint64_t* v) { uint8_t x = 0; bool r = c.peekLast(&x); *v = x; return r; }, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WireCursor c(k.bytes.empty() ? nullptr : k.bytes.data(), k.bytes.size());
        uint64_t v = 0;
        EXPECT_EQ(k.read(c, &v), k.ok);
        if (k.ok) {
            EXPECT_EQ(v, k.value);
        }
        // used is 0 for failures and for peeks, so one check covers both. A failed prefixed read
        // must give back its length prefix as well.
        EXPECT_EQ(c.remaining(), k.bytes.size() - k.used);
        if (!k.bytes.empty()) {
            EXPECT_EQ(c.data(), k.bytes.data() + k.used);
        }
    }
}

TEST(WireCursor, RestAndMarks) {
    const uint8_t data[] = {1, 2, 3, 4, 5};
    WireCursor c(data, sizeof data);
    ASSERT_TRUE(c.skip(1));
    WireCursor mark = c;  // a copy is a mark to return to
    uint16_t h;
    ASSERT_TRUE(c.u16(&h));
    c = mark;
    EXPECT_EQ(c.remaining(), 4u);
    // rest() hands over everything left and empties c, so the same bytes cannot be read twice.
    WireCursor r = c.rest();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(r.remaining(), 4u);
    EXPECT_EQ(r.data(), data + 1);
}

}  // namespace
