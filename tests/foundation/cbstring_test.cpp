// The string class: capacities by the bstring growth rule, texts appended in the free
// room without the allocator, formatting (replace and append), every writing
// operation of a write-protected string, badly formed arguments, and the object used
// where a bstring is expected.
#include <gtest/gtest.h>

#include <string>

#include "foundation/bstring.h"
#include "foundation/cbstring.h"

using Bstrlib::CBString;
using Bstrlib::CBStringException;

namespace {

std::string text(const CBString& s) { return std::string(reinterpret_cast<const char*>(s.data), size_t(s.slen)); }

tagbstring counted(const char* bytes, int length) {
    return tagbstring{length + 1, length, reinterpret_cast<unsigned char*>(const_cast<char*>(bytes))};
}

// The message of what `op` throws, empty when it throws nothing.
template <typename Op>
std::string thrown(Op op) {
    try {
        op();
    } catch (const CBStringException& e) {
        return e.what();
    }
    return std::string();
}

TEST(CBString, NewStringAndCountedAppendsGrowByTheRule) {
    CBString s;
    EXPECT_EQ(s.mlen, 8);
    EXPECT_EQ(s.slen, 0);
    EXPECT_EQ(s.data[0], 0);
    const struct {
        int length, capacity;  // appended to a new string
    } rows[] = {{5, 8}, {6, 16}, {13, 16}, {14, 32}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        CBString t;
        const std::string bytes(size_t(row.length), 'x');
        const tagbstring other = counted(bytes.c_str(), row.length);
        t += other;
        EXPECT_EQ(t.mlen, row.capacity);
        EXPECT_EQ(text(t), bytes);
        EXPECT_EQ(t.data[t.slen], 0);
    }
    // Appending itself doubles the text.
    CBString self;
    self += "abc";
    self += self;
    EXPECT_EQ(text(self), "abcabc");
}

TEST(CBString, TextsThatFitTheFreeRoomKeepTheBlock) {
    CBString s;
    unsigned char* block = s.data;
    s += "abcdef";
    EXPECT_EQ(s.mlen, 8);
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(text(s), "abcdef");
    // Seven characters and the terminator fill the 8 bytes exactly.
    CBString seven;
    block = seven.data;
    seven += "abcdefg";
    EXPECT_EQ(seven.data, block);
    EXPECT_EQ(text(seven), "abcdefg");
    // One more: the rest goes through the bstring append, which grows the block and
    // keeps the terminator.
    CBString eight;
    eight += "abcdefgh";
    EXPECT_EQ(text(eight), "abcdefgh");
    EXPECT_GT(eight.mlen, 8);
    EXPECT_EQ(eight.data[8], 0);
    eight += "";
    EXPECT_EQ(text(eight), "abcdefgh");
}

TEST(CBString, FormatReplacesAndFormataAppends) {
    CBString s;
    s += "old";
    s.format("%s", "0123456789abcdef");  // exactly 16: the first pass is one short
    EXPECT_EQ(text(s), "0123456789abcdef");
    s.formata(" %u|%c%02x", 7u, '-', 0xab);
    EXPECT_EQ(text(s), "0123456789abcdef 7|-ab");
    const std::string longer(5000, 'z');
    s.format("%s", longer.c_str());
    EXPECT_EQ(text(s), longer);
    EXPECT_EQ(s.data[s.slen], 0);
    s.format("%s", "");
    EXPECT_EQ(s.slen, 0);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
TEST(CBString, WriteProtectedStringsRefuseEveryWriteFirst) {
    const char* none = nullptr;
    const tagbstring broken{4, -1, nullptr};
    for (int capacity : {0, -1}) {
        SCOPED_TRACE(capacity);
        CBString s;
        const int saved = s.mlen;
        s.mlen = capacity;
        const std::string want = "CBString::Write protection error";
        EXPECT_EQ(thrown([&] { s += "abc"; }), want);
        EXPECT_EQ(thrown([&] { s += none; }), want);
        EXPECT_EQ(thrown([&] { s += broken; }), want);
        EXPECT_EQ(thrown([&] { s.format(none); }), want);
        EXPECT_EQ(thrown([&] { s.formata(none); }), want);
        EXPECT_EQ(s.slen, 0);
        s.mlen = saved;
    }
}
#pragma GCC diagnostic pop

TEST(CBString, BadlyFormedArgumentsHaveTheirOwnMessages) {
    CBString s;
    const tagbstring broken{4, -1, nullptr};
    EXPECT_EQ(thrown([&] { s += broken; }), "CBString::Failure in +=(tagbstring) operator, badly formed tagbstring");
    const char* none = nullptr;
    EXPECT_EQ(thrown([&] { s += none; }), "CBString::Failure in concatenate");
    EXPECT_EQ(text(s), "");
    EXPECT_EQ(s.mlen, 8);
    // The exception is a std::exception whose what() is the message.
    try {
        s += broken;
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("CBString::", 0), 0u);
    }
}

TEST(CBString, IsABstring) {
    CBString s;
    s += "ab";
    ASSERT_EQ(bcatcstr(&s, "cdefghijklmnop"), BSTR_OK);
    EXPECT_EQ(text(s), "abcdefghijklmnop");
    EXPECT_EQ(blength(&s), 16);
    // Deleted through its base, as a heap object.
    tagbstring* heap = new CBString;
    delete static_cast<CBString*>(heap);
}

}  // namespace
