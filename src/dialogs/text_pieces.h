// The piece reader of the text window: a file's bytes are read in pieces of at most
// TEXT_PIECE_SIZE bytes and each piece is handed on as valid UTF-8 text.  A piece may
// end inside a character: the bytes that begin it (at most three, and only when they
// can begin a valid character) are carried into the next read, so every valid UTF-8
// file comes out whole.  Bytes that are not UTF-8, and a file that ends inside a
// character, make the file "not textual".  Kept apart from GTK and from files so that
// the rule can be tried on any bytes.
#pragma once

#include <cstddef>
#include <functional>

#define TEXT_PIECE_SIZE 254

// Results of textPiecesRead below zero.
#define TEXT_PIECES_NOT_TEXT (-1)
#define TEXT_PIECES_READ_ERROR (-2)

// read(buffer, max): fills at most max bytes, returns how many (0 at the end, below 0
// on a read error).  add(text, length): receives each valid piece of text in order
// (never empty).  Returns the number of reads that delivered bytes, or one of the
// negative results.
using TextPieceRead = std::function<long(char* buffer, size_t max)>;
using TextPieceAdd = std::function<void(const char* text, size_t length)>;
int textPiecesRead(const TextPieceRead& read, const TextPieceAdd& add);

// The same over bytes held in memory (tests, fuzzing, benchmarks).
int textPiecesFromBytes(const char* data, size_t size, const TextPieceAdd& add);

// Length of the longest prefix of s[0, n) that is valid UTF-8 without NUL; *incomplete
// is set when the rest is the start of a valid character cut by the end of s.
size_t utf8ValidPrefix(const unsigned char* s, size_t n, bool* incomplete);
