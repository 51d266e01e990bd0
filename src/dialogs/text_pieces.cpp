#include "dialogs/text_pieces.h"

#include <cstring>

namespace {

// The allowed range of the second byte after a lead byte (the rest are 0x80..0xBF):
// these exclude overlong forms, UTF-16 surrogates and values above U+10FFFF.
struct Lead {
    int length;
    unsigned char lo, hi;
};

Lead leadOf(unsigned char c) {
    if (c >= 0x01 && c <= 0x7F) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};
    if (c >= 0xE1 && c <= 0xEC) return {3, 0x80, 0xBF};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xEE && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};  // NUL, a continuation byte, or a byte UTF-8 never uses
}

}  // namespace

size_t utf8ValidPrefix(const unsigned char* s, size_t n, bool* incomplete) {
    *incomplete = false;
    size_t i = 0;
    while (i < n) {
        const Lead lead = leadOf(s[i]);
        if (lead.length == 0) return i;
        if (lead.length == 1) {
            i++;
            continue;
        }
        size_t k = 1;
        for (; k < static_cast<size_t>(lead.length) && i + k < n; k++) {
            const unsigned char c = s[i + k];
            const bool ok = k == 1 ? c >= lead.lo && c <= lead.hi : c >= 0x80 && c <= 0xBF;
            if (!ok) return i;
        }
        if (k < static_cast<size_t>(lead.length)) {
            *incomplete = true;  // every byte there was right, the end came first
            return i;
        }
        i += k;
    }
    return i;
}

int textPiecesRead(const TextPieceRead& read, const TextPieceAdd& add) {
    // Room for a carried partial character (at most three bytes) before a full read.
    char buf[TEXT_PIECE_SIZE + 3];
    size_t carried = 0;
    int pieces = 0;
    for (;;) {
        const long got = read(buf + carried, TEXT_PIECE_SIZE);
        if (got < 0) return TEXT_PIECES_READ_ERROR;
        if (got == 0) break;
        pieces++;
        const size_t have = carried + static_cast<size_t>(got);
        bool incomplete = false;
        const size_t valid = utf8ValidPrefix(reinterpret_cast<const unsigned char*>(buf), have, &incomplete);
        if (valid < have && !incomplete) return TEXT_PIECES_NOT_TEXT;
        if (valid > 0) add(buf, valid);
        carried = have - valid;  // at most three bytes: a character is at most four long
        memmove(buf, buf + valid, carried);
    }
    return carried ? TEXT_PIECES_NOT_TEXT : pieces;
}

int textPiecesFromBytes(const char* data, size_t size, const TextPieceAdd& add) {
    size_t at = 0;
    return textPiecesRead(
        [&](char* buffer, size_t max) -> long {
            const size_t n = size - at < max ? size - at : max;
            if (n) memcpy(buffer, data + at, n);
            at += n;
            return static_cast<long>(n);
        },
        add);
}
