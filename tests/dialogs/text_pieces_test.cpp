// The text window's piece reader over bytes: valid UTF-8 comes out whole wherever a
// character falls against the 254-byte reads; other bytes, and a text that ends
// inside a character, are refused; the count is the count of reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/text_pieces.h"

namespace {

struct Loaded {
    int result;
    std::string text;
    std::vector<size_t> pieceLengths;
};

Loaded load(const std::string& bytes) {
    Loaded out;
    out.result = textPiecesFromBytes(bytes.data(), bytes.size(), [&](const char* t, size_t n) {
        out.text.append(t, n);
        out.pieceLengths.push_back(n);
    });
    return out;
}

// `pad` ASCII bytes, then `ch`, then ASCII to `total` bytes: the character's first
// byte is byte pad + 1 of the first read.
std::string placed(size_t pad, const std::string& ch, size_t total) {
    std::string s(pad, 'a');
    s += ch;
    s.append(total > s.size() ? total - s.size() : 0, 'b');
    return s;
}

const std::string kTwo = "\xC3\xA9";               // é
const std::string kThree = "\xE2\x82\xAC";         // €
const std::string kFour = "\xF0\x9F\x98\x80";      // 😀

TEST(TextPieces, CharactersAcrossTheReadBoundaryLoadWhole) {
    struct Row {
        const char* name;
        std::string ch;
        size_t firstByte;  // 1-based position of the character's first byte in its read
    };
    const std::vector<Row> rows = {
        {"two-byte at 254", kTwo, 254},     {"three-byte at 253", kThree, 253}, {"three-byte at 254", kThree, 254},
        {"four-byte at 251", kFour, 251},   {"four-byte at 252", kFour, 252},   {"four-byte at 253", kFour, 253},
        {"four-byte at 254", kFour, 254},
    };
    for (const Row& r : rows) {
        for (size_t read : {0u, 2u}) {  // in the first read, and in the third
            const std::string bytes = placed(read * TEXT_PIECE_SIZE + r.firstByte - 1, r.ch, 800);
            const Loaded l = load(bytes);
            EXPECT_EQ(l.result, 4) << r.name << " in read " << read + 1;
            EXPECT_EQ(l.text, bytes) << r.name << " in read " << read + 1;
        }
    }
}

TEST(TextPieces, RefusedBytes) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    const std::vector<Row> rows = {
        {"0xFF early", placed(10, "\xFF", 300)},
        {"0xFF as the last byte of a read", placed(253, "\xFF", 300)},
        {"a lone continuation byte", placed(100, "\x80", 200)},
        {"a cut character before the end of a read", placed(100, "\xE2\x82", 200)},
        {"ends inside a four-byte character", std::string(500, 'a') + "\xF0\x9F\x98"},
        {"ends inside a two-byte character, short file", "ab\xC3"},
        {"a NUL byte", placed(5, std::string(1, '\0'), 20)},
        {"an overlong form", placed(5, "\xC0\xAF", 20)},
        {"a UTF-16 surrogate", placed(252, "\xED\xA0\x80", 600)},
        {"above U+10FFFF at a read's end", placed(252, "\xF4\x90\x80\x80", 600)},
    };
    for (const Row& r : rows) EXPECT_EQ(load(r.bytes).result, TEXT_PIECES_NOT_TEXT) << r.name;
}

TEST(TextPieces, CountIsTheNumberOfReads) {
    EXPECT_EQ(load("").result, 0);
    EXPECT_TRUE(load("").pieceLengths.empty());
    EXPECT_EQ(load(std::string(254, 'x')).result, 1);
    EXPECT_EQ(load(std::string(255, 'x')).result, 2);
    // 5,000 bytes of two-byte characters: 20 reads of 254 and one of 20.
    std::string text;
    while (text.size() < 5000) text += kTwo;
    const Loaded l = load(text);
    EXPECT_EQ(l.result, 20);
    EXPECT_EQ(l.text, text);
    // A carried character shifts what the next read appends, never the read size.
    const Loaded carried = load(placed(253, kFour, 508));
    EXPECT_EQ(carried.result, 2);
    EXPECT_EQ(carried.pieceLengths, (std::vector<size_t>{253, 255}));
}

TEST(TextPieces, ReadErrorIsReported) {
    int calls = 0;
    const int r = textPiecesRead(
        [&](char* buf, size_t max) -> long {
            if (calls++) return -1;
            std::fill(buf, buf + max, 'a');
            return static_cast<long>(max);
        },
        [](const char*, size_t) {});
    EXPECT_EQ(r, TEXT_PIECES_READ_ERROR);
}

}  // namespace
