// UTF-16 text of the session's selections (the server's 16-bit text format) turned
// into UTF-8 for the local desktop, by both programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-16 units in host byte order to UTF-8: a high surrogate followed by a low one
// becomes one 4-byte sequence, a lone surrogate becomes U+FFFD.  At most 3 bytes per
// unit.
std::string utf16ToUtf8(const uint16_t* units, size_t count);
