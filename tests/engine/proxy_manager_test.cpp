// The proxy manager's message format: request headers, the reply reader (magic,
// request id, length bounds, the extra data of each code) and the message buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/proxy_manager.h"

namespace {

// A reply: header fields as given (len in host order, written big-endian), then extra.
std::string replyBytes(uint16_t magic, uint8_t code, uint32_t reqid, uint32_t len, const std::string& extra) {
    // Starts from twelve zero bytes, so byte 3, which is not set below, stays zero. The length is
    // written by shifts and comes out big-endian on any machine: 65537 becomes 00 01 00 01.
    std::string r(12, '\0');
    memcpy(&r[0], &magic, 2);
    r[2] = static_cast<char>(code);
    memcpy(&r[4], &reqid, 4);
    r[8] = static_cast<char>(len >> 24);
    r[9] = static_cast<char>(len >> 16);
    r[10] = static_cast<char>(len >> 8);
    r[11] = static_cast<char>(len);
    return r + extra;
}

TEST(ProxyManagerFormat, RequestHeaderLayout) {
    uint8_t h[PM_HEADER_SIZE];
    // The total of 19 covers the 12 header bytes and 7 bytes of data, and it is the total that
    // goes into the length field.
    pmBuildHeader(h, PM_STEP_COOKIE, 0x01020304u, 12 + 7);
    EXPECT_EQ(h[0], 'T');
    EXPECT_EQ(h[1], 'Q');
    EXPECT_EQ(h[2], 18);
    EXPECT_EQ(h[3], 0);
    uint32_t id;
    // Copied out with memcpy because the bytes in h need not be aligned for a 32-bit read.
    memcpy(&id, h + 4, 4);
    EXPECT_EQ(id, 0x01020304u);  // machine order
    EXPECT_EQ(h[8], 0);
    EXPECT_EQ(h[9], 0);
    EXPECT_EQ(h[10], 0);
    EXPECT_EQ(h[11], 19);  // big-endian
}

TEST(ProxyManagerFormat, ReplyHeaderChecks) {
    const uint32_t id = 0xA5A5F00Du;
    // The accepted lengths run from 12, a bare header, to 65536, both included. The reader judges
    // only the header: the row with length 65536 passes although no data follows it.
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"bare success", replyBytes(PM_MAGIC_REPLY, 0, id, 12, ""), true},
        {"largest", replyBytes(PM_MAGIC_REPLY, 0, id, 65536, ""), true},
        {"request magic", replyBytes(PM_MAGIC_REQUEST, 0, id, 12, ""), false},
        {"other magic", replyBytes(0x0000, 0, id, 12, ""), false},
        {"other id", replyBytes(PM_MAGIC_REPLY, 0, id ^ 1, 12, ""), false},
        {"len 0", replyBytes(PM_MAGIC_REPLY, 0, id, 0, ""), false},
        {"len 1", replyBytes(PM_MAGIC_REPLY, 0, id, 1, ""), false},
        {"len 11", replyBytes(PM_MAGIC_REPLY, 0, id, 11, ""), false},
        {"len too big", replyBytes(PM_MAGIC_REPLY, 0, id, 65537, ""), false},
        {"len huge", replyBytes(PM_MAGIC_REPLY, 0, id, 0xFFFFFFFFu, ""), false},
        {"short", replyBytes(PM_MAGIC_REPLY, 0, id, 12, "").substr(0, 11), false},
    };
    for (const auto& c : cases) {
        WireCursor cur(c.bytes.data(), c.bytes.size());
        pmsg_hdr h{};
        EXPECT_EQ(pmReadReplyHeader(&cur, id, &h), c.ok) << c.what;
        if (c.ok) {
            // A good header consumes exactly 12 bytes, which leaves the cursor at the extra data
            // for pmReadReply().
            EXPECT_EQ(cur.remaining(), c.bytes.size() - 12) << c.what;
            EXPECT_EQ(h.reqid, id);
        } else {
            EXPECT_EQ(cur.remaining(), c.bytes.size()) << c.what;  // unmoved
        }
    }
}

TEST(ProxyManagerFormat, ReplyBodies) {
    // Success of the cookie step is the one kind of reply here that cannot do without extra data.
    // For the exclusive-user code, short or absent data is still a valid reply and only leaves the
    // name empty.
    struct Case {
        const char* what;
        int step;
        uint8_t code;
        // Rows with zero bytes give the length explicitly, since a plain literal would end at the
        // first zero. The user name starts after four bytes and runs to a zero or to the end of
        // the data: 4 + 5 + 1 + 4 = 14 bytes yield alice.
        std::string extra;
        bool ok;
        int tls;
        std::string user;
    } cases[] = {
        {"probe ok", PM_STEP_PROBE, 0, "", true, 0, ""},
        {"probe ok with extra", PM_STEP_PROBE, 0, "zz", true, 0, ""},
        {"cookie ok, TLS byte 0x06", PM_STEP_COOKIE, 0, "\x06", true, 2, ""},
        {"cookie ok, TLS byte 0xFF and more", PM_STEP_COOKIE, 0, std::string("\xff\0\0", 3), true, 3, ""},
        {"cookie ok without its byte", PM_STEP_COOKIE, 0, "", false, 0, ""},
        {"no session", PM_STEP_COOKIE, 9, "", true, 0, ""},
        {"exclusive user", PM_STEP_COOKIE, 43, std::string("\0\0\0\0alice\0rest", 14), true, 0, "alice"},
        {"exclusive user, no terminator", PM_STEP_COOKIE, 43, std::string("\0\0\0\0bob", 7), true, 0, "bob"},
        {"exclusive user, short data", PM_STEP_COOKIE, 43, "ab", true, 0, ""},
        {"exclusive user, no data", PM_STEP_COOKIE, 43, "", true, 0, ""},
        {"exclusive login", PM_STEP_COOKIE, 44, "", true, 0, ""},
        {"other", PM_STEP_PROBE, 77, "xyz", true, 0, ""},
    };
    for (const auto& c : cases) {
        // The length is kept consistent with the data, so a row can fail only for its content: two
        // extra bytes give 14.
        pmsg_hdr h{PM_MAGIC_REPLY, c.code, 0, 1, static_cast<uint32_t>(12 + c.extra.size())};
        PmReply r;
        EXPECT_EQ(pmReadReply(h, c.step, WireCursor(c.extra.data(), c.extra.size()), &r), c.ok) << c.what;
        // The fields of a refused reply are not specified here, so they are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(r.tlsChoice, c.tls) << c.what;
        EXPECT_EQ(r.user, c.user) << c.what;
    }
    // The extra data must match the header's length.
    pmsg_hdr h{PM_MAGIC_REPLY, 0, 0, 1, 14};
    PmReply r;
    EXPECT_FALSE(pmReadReply(h, PM_STEP_PROBE, WireCursor("x", 1), &r));
}

TEST(ProxyManagerFormat, MessagesAreCutAtACharacterBoundary) {
    // The buffer keeps at most 255 bytes of text plus the terminator.
    std::string ascii(300, 'a');
    pmSetError(ascii.c_str(), false);
    EXPECT_EQ(strlen(pm_error_buf), 255u);
    // 254 ASCII bytes and a two-byte character: the character does not fit whole.
    std::string mixed = std::string(254, 'b') + "\xc3\xa9" + "tail";
    pmSetError(mixed.c_str(), false);
    EXPECT_EQ(std::string(pm_error_buf), std::string(254, 'b'));
    // 253 bytes and the character fit exactly.
    mixed = std::string(253, 'c') + "\xc3\xa9" + "tail";
    pmSetError(mixed.c_str(), false);
    EXPECT_EQ(std::string(pm_error_buf), std::string(253, 'c') + "\xc3\xa9");
    // The buffer still holds the previous text at this point, so the check shows that null clears
    // it.
    pmSetError(nullptr, false);
    EXPECT_STREQ(pm_error_buf, "");
}

}  // namespace
