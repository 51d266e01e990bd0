// The text window's piece reader over arbitrary bytes (the server log's copy is
// whatever the server sent).  The bytes are accepted exactly when GLib's own
// validator takes them whole as UTF-8; then the pieces put back together are the
// bytes, each piece is valid on its own, and the count is the number of 254-byte
// reads.  Otherwise the reader says "not textual".
//
// Seeds: fuzz/text_pieces_seeds.py
// fuzz-libs: qor_dialogs
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialogs/text_pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    std::string joined;
    bool piecesValid = true;
    const int r = textPiecesFromBytes(bytes, size, [&](const char* t, size_t n) {
        piecesValid = piecesValid && n > 0 && g_utf8_validate(t, static_cast<gssize>(n), nullptr);
        joined.append(t, n);
    });
    const bool valid = g_utf8_validate(bytes, static_cast<gssize>(size), nullptr);
    if (!valid) {
        if (r != TEXT_PIECES_NOT_TEXT) abort();
        return 0;
    }
    if (r != static_cast<int>((size + TEXT_PIECE_SIZE - 1) / TEXT_PIECE_SIZE)) abort();
    if (!piecesValid || joined != std::string(bytes, size)) abort();
    return 0;
}
