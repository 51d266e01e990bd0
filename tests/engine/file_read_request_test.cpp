// The file-read request the GUI's log and spool reads send: its layout for no name,
// a short name and a name past 65535 bytes, and its buffer's capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/notify.h"

namespace {

std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) (s += d[p[i] >> 4]) += d[p[i] & 15];
    return s;
}

TEST(FileReadRequest, Layout) {
    const std::string longName(70000, 'n');
    struct Row {
        const char* what;
        const char* name;
        int flag;
        uint32_t bytes;
        std::string head;  // the first bytes, hex
        uint32_t capacity;
    } rows[] = {
        {"no name", nullptr, 3, 8, "804a020000000100", 17400},
        {"five bytes", "a.log", 0, 16, "804a04000500000061" "2e6c6f67000000", 17400},
        {"cut to 65535", longName.c_str(), 1, 8 + 65536, "804a0240ffff0100" "6e6e", 66552},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        DynaBuf b = _file_read(nullptr, r.name, r.flag);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->len, r.bytes);
        EXPECT_EQ(b->size, r.capacity);
        const size_t shown = r.head.size() / 2;
        EXPECT_EQ(hex(b->buf, shown), r.head);
        if (r.name && strlen(r.name) > 65535) {
            EXPECT_EQ(b->buf[8 + 65534], 'n');
            EXPECT_EQ(b->buf[8 + 65535], 0);  // the pad byte after the cut name
        }
        free(b);
    }
}

}  // namespace
