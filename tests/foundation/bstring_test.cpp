/*
 * Exercises the bstring functions: capacity growth, refused arguments, splitting, comparing,
 * slicing, formatting and reading through a callback. Strings are held in BPtr, which passes them
 * to bdestroy at the end of the scope, while the lists from bsplitstr are released by hand with
 * bstrListDestroy. Contents are compared through str, and some tests also check mlen as an exact
 * number, so a change in how capacity is chosen fails here even when the text is right. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bstring.h"

namespace {

struct BDel {
    void operator()(bstring b) const { bdestroy(b); }
};
using BPtr = std::unique_ptr<tagbstring, BDel>;

// Goes by slen and not by the terminator, so zero bytes inside the string survive. b and its data
// must not be null.
std::string str(const_bstring b) { return std::string(reinterpret_cast<const char*>(b->data), b->slen); }

// The expected capacity is the first power of two above length plus terminator, and at least 8.
// Seven characters need 7 + 1 = 8 bytes and get 16; fifteen need 16 and get 32.
TEST(Bstring, CapacityRounding) {
    struct {
        const char* text;
        int mlen;
    } cases[] = {{"", 8}, {"1234567", 16}, {"123456789012345", 32}, {"1234567890123456", 32}};
    for (const auto& c : cases) {
        BPtr b(bfromcstr(c.text));
        ASSERT_TRUE(b) << c.text;
        EXPECT_EQ(b->mlen, c.mlen) << c.text;
        EXPECT_EQ(b->slen, static_cast<int>(strlen(c.text)));
        EXPECT_EQ(b->data[b->slen], 0);
    }
    EXPECT_EQ(bfromcstr(nullptr), nullptr);
}

TEST(Bstring, ConcharGrowsAtTheEdgeOfCapacity) {
    BPtr b(bfromcstr(""));
    ASSERT_EQ(bassigncstr(b.get(), "abcde"), BSTR_OK);
    ASSERT_EQ(b->mlen, 8);
    // "abcdef" and its terminator would fit in 8 bytes, yet the sixth character already doubles
    // the capacity to 16.
    ASSERT_EQ(bconchar(b.get(), 'f'), BSTR_OK);
    EXPECT_EQ(b->mlen, 16);
    EXPECT_EQ(str(b.get()), "abcdef");
    // Growing byte by byte keeps the terminator and contents.
    for (int i = 0; i < 100; i++) ASSERT_EQ(bconchar(b.get(), static_cast<char>('a' + i % 26)), BSTR_OK);
    EXPECT_EQ(b->slen, 106);
    EXPECT_GT(b->mlen, b->slen);
    EXPECT_EQ(b->data[b->slen], 0);
}

TEST(Bstring, InvalidArgumentsFailWithoutChange) {
    // A header without data. It is on the stack and not in a BPtr, so bdestroy never sees it.
    tagbstring bad{0, 5, nullptr};
    EXPECT_EQ(bconchar(nullptr, 'a'), BSTR_ERR);
    EXPECT_EQ(bconchar(&bad, 'a'), BSTR_ERR);
    EXPECT_EQ(bcatcstr(&bad, "x"), BSTR_ERR);
    EXPECT_EQ(balloc(&bad, 10), BSTR_ERR);
    BPtr b(bfromcstr("abc"));
    EXPECT_EQ(balloc(b.get(), 0), BSTR_ERR);
    EXPECT_EQ(balloc(b.get(), -3), BSTR_ERR);
    EXPECT_EQ(btrunc(b.get(), -1), BSTR_ERR);
    EXPECT_EQ(bcatblk(b.get(), "x", -1), BSTR_ERR);
    EXPECT_EQ(str(b.get()), "abc");
}

// Neighbouring separators give an empty part, a longer separator is matched as a whole, and an
// empty separator cuts the string into single characters.
TEST(Bstring, Split) {
    BPtr s(bfromcstr("a,,b"));
    BPtr comma(bfromcstr(","));
    BPtr empty(bfromcstr(""));
    BPtr two(bfromcstr(",,"));
    struct {
        const_bstring sep;
        std::vector<std::string> parts;
    } cases[] = {
        {comma.get(), {"a", "", "b"}},
        {empty.get(), {"a", ",", ",", "b"}},
        {two.get(), {"a", "b"}},
    };
    for (const auto& c : cases) {
        bstrList* l = bsplitstr(s.get(), c.sep);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->qty, static_cast<int>(c.parts.size()));
        for (int i = 0; i < l->qty; i++) EXPECT_EQ(str(l->entry[i]), c.parts[i]);
        bstrListDestroy(l);
    }
    // An empty string still has one part, itself, unless the separator is empty too: then there
    // are no characters to hand out and the list has none.
    BPtr e(bfromcstr(""));
    bstrList* l = bsplitstr(e.get(), comma.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->qty, 1);
    bstrListDestroy(l);
    l = bsplitstr(e.get(), empty.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->qty, 0);
    bstrListDestroy(l);
    // Many parts: the entry array doubles past its first capacity of 4.
    BPtr many(bfromcstr("1,2,3,4,5,6,7,8,9,10"));
    l = bsplitstr(many.get(), comma.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->qty, 10);
    EXPECT_EQ(str(l->entry[9]), "10");
    bstrListDestroy(l);
}

TEST(Bstring, CompareAndSearch) {
    BPtr ab(bfromcstr("ab"));
    EXPECT_EQ(biseqcstr(ab.get(), "abc"), 0);
    EXPECT_EQ(biseqcstr(ab.get(), "ab"), 1);
    EXPECT_EQ(biseqcstr(ab.get(), "a"), 0);
    // Three results are possible: 1 for equal, 0 for different and -1 for an argument that cannot
    // be compared.
    EXPECT_EQ(biseqcstr(ab.get(), nullptr), -1);
    // A zero byte inside the string never equals a C text.
    BPtr z(bfromcstr(""));
    // The length is passed explicitly, because a C text would end at the zero byte.
    ASSERT_EQ(bassignblk(z.get(), "a\0b", 3), BSTR_OK);
    EXPECT_EQ(biseqcstr(z.get(), "a"), 0);
    BPtr host(bfromcstr("host:5510"));
    // The result is the zero-based place of the colon: "host" fills 0 to 3. Without a colon it is
    // -1.
    EXPECT_EQ(bstrchrp(host.get()), 4);
    EXPECT_EQ(bstrchrp(ab.get()), -1);
}

TEST(Bstring, MidstrAssignTrunc) {
    BPtr src(bfromcstr("abcdefgh"));
    BPtr t(bfromcstr("zzz"));
    // The range is clipped to the source. From -2 with length 5, two places fall before the start
    // and three remain, "abc"; from -10 all five fall before it and the result is empty.
    struct {
        int left, len;
        const char* want;
    } cases[] = {{-2, 5, "abc"}, {2, 3, "cde"}, {6, 10, "gh"}, {8, 3, ""}, {20, 3, ""}, {0, 0, ""}, {-10, 5, ""}};
    for (const auto& c : cases) {
        ASSERT_EQ(bassignmidstr(t.get(), src.get(), c.left, c.len), BSTR_OK);
        EXPECT_EQ(str(t.get()), c.want) << c.left << "," << c.len;
    }
    ASSERT_EQ(bassign(t.get(), src.get()), BSTR_OK);
    EXPECT_EQ(str(t.get()), "abcdefgh");
    ASSERT_EQ(btrunc(t.get(), 3), BSTR_OK);
    EXPECT_EQ(str(t.get()), "abc");
    ASSERT_EQ(btrunc(t.get(), 30), BSTR_OK);
    EXPECT_EQ(str(t.get()), "abc");
    BPtr c(bstrcpy(src.get()));
    EXPECT_EQ(str(c.get()), "abcdefgh");
    // Eight characters and the terminator need 9 bytes, rounded up to 16.
    EXPECT_EQ(c->mlen, 16);
}

TEST(Bstring, ConcatWithItselfAndTrim) {
    BPtr b(bfromcstr("abc"));
    // Source and target are the same string, so growing the target may move the very bytes being
    // copied. Five more doublings take 6 characters to 6 * 32 = 192.
    ASSERT_EQ(bconcat(b.get(), b.get()), BSTR_OK);
    EXPECT_EQ(str(b.get()), "abcabc");
    for (int i = 0; i < 5; i++) ASSERT_EQ(bconcat(b.get(), b.get()), BSTR_OK);
    EXPECT_EQ(b->slen, 6 * 32);
    BPtr w(bfromcstr(" \t\n\v\f\r x y \r\n"));
    ASSERT_EQ(btrimws(w.get()), BSTR_OK);
    EXPECT_EQ(str(w.get()), "x y");
    BPtr s(bfromcstr(" \t \n"));
    ASSERT_EQ(btrimws(s.get()), BSTR_OK);
    EXPECT_EQ(s->slen, 0);
}

TEST(Bstring, Formatting) {
    BPtr b(bformat("%s-%d", "x", 42));
    EXPECT_EQ(str(b.get()), "x-42");
    // Exactly 16 bytes from a 5-byte format: the first pass fills the work area.
    BPtr e(bformat("%s%3d", "0123456789abc", 123));
    EXPECT_EQ(str(e.get()), "0123456789abc123");
    // Far longer than the first work area, so the text only comes out whole if formatting is
    // repeated with more room.
    std::string big(5000, 'q');
    BPtr l(bformat("<%s>", big.c_str()));
    EXPECT_EQ(str(l.get()), "<" + big + ">");
    ASSERT_EQ(bformata(b.get(), "/%u", 7u), BSTR_OK);
    EXPECT_EQ(str(b.get()), "x-42/7");
    ASSERT_EQ(bassignformat(b.get(), "%05d", 9), BSTR_OK);
    EXPECT_EQ(str(b.get()), "00009");
    EXPECT_EQ(bformat(nullptr), nullptr);
}

// Declared apart from its definition because GCC does not accept the format attribute after the
// declarator of a definition.
int vcf(bstring b, int guess, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int vcf(bstring b, int guess, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = bvcformata(b, guess, fmt, ap);
    va_end(ap);
    return r;
}

TEST(Bstring, FormatWithSizeGuess) {
    std::string forty(40, 'k');
    BPtr b(bfromcstr("pre:"));
    // A negative result leaves the string unchanged and gives, negated, the size to try next: 40
    // characters do not fit a guess of 16, and the second call with 40 succeeds.
    EXPECT_EQ(vcf(b.get(), 16, "%s", forty.c_str()), -40);
    EXPECT_EQ(str(b.get()), "pre:");
    EXPECT_EQ(vcf(b.get(), 40, "%s", forty.c_str()), 0);
    EXPECT_EQ(str(b.get()), "pre:" + forty);
    // 17 bytes with a guess of 16: printf's length is not above guess + 1.
    BPtr c(bfromcstr(""));
    // The length 17 does not exceed 16 + 1, so the suggestion is the doubled guess, 32, and not
    // the length.
    EXPECT_EQ(vcf(c.get(), 16, "%s", std::string(17, 'a').c_str()), -32);
    EXPECT_EQ(vcf(c.get(), 16, "%s", "short"), 0);
    EXPECT_EQ(str(c.get()), "short");
}

struct ReadSrc {
    std::string data;
    size_t pos = 0;
};

// Works like fread on a ReadSrc: it hands out what is left, up to the room offered, and returns 0
// once pos has reached the end.
size_t readSome(void* buff, size_t elsize, size_t nelem, void* parm) {
    auto* s = static_cast<ReadSrc*>(parm);
    size_t n = std::min(elsize * nelem, s->data.size() - s->pos);
    memcpy(buff, s->data.data() + s->pos, n);
    s->pos += n;
    return n;
}

TEST(Bstring, ReadAppendsEverything) {
    // The sizes cover an empty source, both sides of 16 and of larger reads that take more room.
    // The leading ">" shows that breada appends and does not replace.
    for (size_t size : {0u, 15u, 16u, 17u, 1024u, 5000u, 100000u}) {
        ReadSrc src;
        for (size_t i = 0; i < size; i++) src.data.push_back(static_cast<char>('A' + i % 50));
        BPtr b(bfromcstr(">"));
        ASSERT_EQ(breada(b.get(), readSome, &src), BSTR_OK);
        EXPECT_EQ(str(b.get()), ">" + src.data) << size;
        EXPECT_EQ(b->data[b->slen], 0);
    }
}

// Here the capacity is taken as asked, without rounding to a power of two: 100 stays 100, and 0
// becomes 1 to hold the terminator. With a range the larger number wins, whichever comes first.
TEST(Bstring, RangeAlloc) {
    BPtr a(bfromcstralloc(0));
    EXPECT_EQ(a->mlen, 1);
    BPtr b(bfromcstralloc(100));
    EXPECT_EQ(b->mlen, 100);
    EXPECT_EQ(b->slen, 0);
    BPtr c(bfromcstrrangealloc(10, 300));
    EXPECT_EQ(c->mlen, 300);
    BPtr d(bfromcstrrangealloc(50, 10));
    EXPECT_EQ(d->mlen, 50);
}

}  // namespace
