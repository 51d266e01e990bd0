// The connection set-up's request bytes, the reading of its reply and the failure
// messages and results by reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_start.h"

namespace {

// Two lower-case digits for each byte, high half first, to compare with the literals below.
std::string hexOf(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

TEST(SetupRequest, BytesByKeyLength) {
    uint8_t out[SETUP_REQUEST_MAX];
    // No key: exactly the magic, 24 bytes with three zero bytes of padding.
    ASSERT_EQ(setupBuildRequest(nullptr, out), 24u);
    // The literals follow the layout: the 12-byte header with version 11 and the data length 9 in
    // its ninth byte, the 9 bytes of magic, then the padding. 12 + 9 = 21 is rounded up to 24.
    EXPECT_EQ(hexOf(out, 24), "6c420b00" "00000000" "09000000" "4d414d55574b504641" "000000");
    // An empty key counts as no key.
    EXPECT_EQ(setupBuildRequest("", out), 24u);
    // A key follows the magic directly; its length is counted in the data length.
    ASSERT_EQ(setupBuildRequest("tok:alice", out), 32u);
    EXPECT_EQ(out[8], 18);
    EXPECT_EQ(out[9], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 12), 18), "MAMUWKPFAtok:alice");
    EXPECT_EQ(hexOf(out + 30, 2), "0000");
    // The longest key fills the buffer; one more byte is refused.
    const std::string longest(SETUP_MAX_EXTRA_KEY, 'k');
    // The data length of 243 less the 9 bytes of magic leaves 234 for the key. With the header
    // that makes 255 bytes, so a single padding byte completes the 256.
    ASSERT_EQ(setupBuildRequest(longest.c_str(), out), 256u);
    EXPECT_EQ(out[8] | out[9] << 8, 243);
    EXPECT_EQ(out[255], 0);
    // The result 0 is the only sign of a key that is too long, so a caller has to check it before
    // sending.
    EXPECT_EQ(setupBuildRequest((longest + "k").c_str(), out), 0u);
}

// A reply as bytes: header, then the rest.
std::vector<uint8_t> reply(uint8_t status, uint8_t reasonLen, uint16_t words, const std::string& rest) {
    std::vector<uint8_t> r(8 + rest.size());
    const uint8_t head[8] = {status, reasonLen, 11, 0, 0, 0, uint8_t(words & 0xFF), uint8_t(words >> 8)};
    memcpy(r.data(), head, 8);
    // Copied rather than inserted: GCC 12 misreads the bounds of an insert at -O2.
    if (!rest.empty()) memcpy(r.data() + 8, rest.data(), rest.size());
    return r;
}

// Puts the mask at offset 8 of the rest, low byte first: 0x001FFFFF becomes ff ff 1f 00. Three
// words just hold it; with two the loop writes nothing and the reply has no mask.
std::string successRest(uint32_t mask, size_t words) {
    std::string rest(4 * words, '\0');
    for (int i = 0; i < 4 && 8 + i < int(rest.size()); i++) rest[8 + i] = char((mask >> (8 * i)) & 0xFF);
    return rest;
}

TEST(SetupReply, ReadsTheOutcome) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // 1 for an accepted set-up, 0 for a refusal by the server, -1 for a reply that cannot be
        // used.
        int accepted;
        // 2 to the power of 29 minus the mask's bits: 21 bits give 256, 18 give 2048 and 29 give
        // 1. Masks of 17 and 30 bits are unusable and leave the limit at 0.
        int limit;
        std::string reason;
    };
    const std::string reason = "11 already resumed";
    // 18 characters and two zero bytes make 20, the 5 words announced in the cases below.
    std::string padded = reason + std::string(2, '\0');
    // A length byte of 200 is cut to what is there, without the zero padding, while one of 2
    // shortens the text to "11". Any status but 1 in these cases reads as a refusal. 70 words are
    // 280 bytes, more than a one-byte length can express, so there the 3 is disregarded and the
    // text stops at 255.
    const Case cases[] = {
        {"21 bits", reply(1, 0, 8, successRest(0x001FFFFF, 8)), 1, 256, ""},
        {"20 bits", reply(1, 0, 3, successRest(0x000FFFFF, 3)), 1, 512, ""},
        {"18 bits", reply(1, 0, 3, successRest(0x0003FFFF, 3)), 1, 2048, ""},
        {"29 bits", reply(1, 0, 3, successRest(0x1FFFFFFF, 3)), 1, 1, ""},
        {"17 bits", reply(1, 0, 3, successRest(0x0001FFFF, 3)), -1, 0, ""},
        {"30 bits", reply(1, 0, 3, successRest(0x3FFFFFFF, 3)), -1, 0, ""},
        {"success of 2 words", reply(1, 0, 2, successRest(0x001FFFFF, 2)), -1, 0, ""},
        {"success of 0 words", reply(1, 0, 0, ""), -1, 0, ""},
        {"rest shorter than announced", reply(1, 0, 8, successRest(0x001FFFFF, 7)), -1, 0, ""},
        {"refusal without text", reply(0, 0, 0, ""), 0, 0, SETUP_NO_REASON},
        {"refusal with text", reply(0, uint8_t(reason.size()), 5, padded), 0, 0, reason},
        {"length byte past the rest", reply(0, 200, 5, padded), 0, 0, reason},
        {"length byte shorter", reply(0, 2, 5, padded), 0, 0, "11"},
        {"other status byte", reply(2, 4, 1, "8bad"), 0, 0, "8bad"},
        {"rest over 255 bytes", reply(0, 3, 70, std::string(280, 'x')), 0, 0, std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        WireCursor in(c.bytes.data(), c.bytes.size());
        SetupReplyHead h;
        ASSERT_TRUE(setupReadReplyHead(&in, &h)) << c.what;
        // Continues on the cursor that the head was read from, so the two calls must come in this
        // order.
        SetupOutcome o = setupReadReply(h, in);
        EXPECT_EQ(o.accepted, c.accepted) << c.what;
        EXPECT_EQ(o.limitClients, c.limit) << c.what;
        EXPECT_EQ(o.reason, c.reason) << c.what;
    }
    // Seven header bytes are not a header.
    const uint8_t seven[7] = {1};
    WireCursor in(seven, sizeof seven);
    SetupReplyHead h;
    EXPECT_FALSE(setupReadReplyHead(&in, &h));
    // A failed read of the head consumes nothing, so the caller can try again once more bytes have
    // arrived.
    EXPECT_EQ(in.remaining(), 7u);
}

TEST(SetupReply, FailureMessagesAndResults) {
    struct Case {
        std::string reason;
        // resuming chooses between "resume" and "negotiate" in the general text. With idle false,
        // most reasons get a text of their own instead; an empty reason and one starting with 5
        // keep the general one.
        bool resuming, idle;
        int result;
        std::string text;
    };
    // The number at the start of the reason selects the text, and only 5 changes the result. The
    // last case checks that percent signs in a reason come out as they are and are not taken as a
    // format.
    const Case cases[] = {
        {"", false, true, 6, "Failed to negotiate with QOR Proxy"},
        {"", true, false, 6, "Failed to resume with QOR Proxy"},
        {"5 not suspended", true, false, 5, "Failed to resume with QOR Proxy: 5 not suspended"},
        {"5 not suspended", false, true, 5, "Failed to negotiate with QOR Proxy: 5 not suspended"},
        {SETUP_NO_REASON, false, true, 6, std::string("Failed to negotiate with QOR Proxy: ") + SETUP_NO_REASON},
        {SETUP_NO_REASON, true, false, 6, std::string(SETUP_NO_REASON) + "\n. Session reconnect failed"},
        {"11 resumed", true, true, 6, "Failed to resume with QOR Proxy: 11 resumed"},
        {"11 resumed", true, false, 6, "The session has already been resumed. Failed to reconnect."},
        {"13 display", true, false, 6, "Error negotiating with proxy at XOpenDisplay request:\n13 display"},
        {"12 other", true, false, 6, "12 other\n. Session reconnect failed"},
        {"1", true, false, 6, "1\n. Session reconnect failed"},
        {"8 bad password", true, false, 6, "Incorrect credentials. Failed to reconnect."},
        {"9 something", true, false, 6, "9 something\n. Session reconnect failed"},
        {"7 Duplicated attempt to join", false, true, 6,
         "Duplicated attempt to join session when pending for approval."},
        {"%s%d %n", true, false, 6, "%s%d %n\n. Session reconnect failed"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(setupFailureMessage(c.reason, c.resuming, c.idle, &text), c.result) << c.reason;
        EXPECT_EQ(text, c.text) << c.reason;
    }
}

TEST(SetupReply, ErrorBufferCutsAtACharacterBoundary) {
    // The text is 512 bytes long. Keeping 511 would leave the first half of the last character, so
    // the cut goes back to 510.
    engineSetError(std::string(510, 'a') + "\xc3\xa9");  // the two-byte character would end at 512
    EXPECT_EQ(std::string(engine_start_error_string()), std::string(510, 'a'));
    // A shorter text must replace the long one completely, with no remainder behind it.
    engineSetError("short");
    EXPECT_STREQ(engine_start_error_string(), "short");
}

}  // namespace
