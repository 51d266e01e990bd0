// GL single requests and GLX vendor-private requests over a scripted host: what
// reaches the host in either byte order, which replies are relayed and how they
// are converted back, the vendor codes accepted and refused, and texture name
// counts that run past the request.
#include <gtest/gtest.h>

#include "glx_answers.h"
#include "proxy/display/resource_db.h"

namespace {

using namespace glxtest;

// A single request: minor, then 4-byte fields (context tag first), then raw bytes.
Bytes single(uint8_t minor, bool big, const std::vector<uint32_t>& fields, const Bytes& tail = {}) {
    Request r(minor, big);
    // The fields are written in the byte order chosen by big, while the tail goes out byte for
    // byte. The same call with big true and false therefore gives the swapped request and its
    // host-order twin, which is how the tests below check the relay's swapping.
    for (uint32_t f : fields) r.body().u32(f);
    r.body().raw(tail);
    return r.done();
}

// A vendor-private request (16 or 17): vendor code, then the fields.
Bytes vendor(uint8_t minor, bool big, uint32_t code, const std::vector<uint32_t>& fields, const Bytes& tail = {}) {
    Request r(minor, big);
    // The code sits at offset 4, after the 4-byte request header, so field k lands at 8 + 4k: the
    // context tag at 8, the next field at 12. The offsets read back from sent() in the tests below
    // follow from this.
    r.body().u32(code);
    for (uint32_t f : fields) r.body().u32(f);
    r.body().raw(tail);
    return r.done();
}

class GlxSingle : public GlxAnswers {};

TEST_F(GlxSingle, QueriesAreForwardedUnchangedAndRelayedWithTheRemoteSequence) {
    struct Row {
        uint8_t minor;
        std::vector<uint32_t> fields;
    };
    const std::vector<Row> rows = {
        {117, {0x11, 0x0BA2}},  // GetIntegerv GL_VIEWPORT
        {140, {0x11, 0x0B71}},  // IsEnabled GL_DEPTH_TEST
        {145, {0x11, 2}},       // GenTextures
        {115, {0x11}},          // GetError
        {108, {0x11}},          // Finish
    };
    std::string answers;
    std::vector<ClientRequest> requests;
    for (size_t i = 0; i < rows.size(); i++) {
        Enc e;
        // These 24 bytes follow the reply's first 8, so the third number lands at offset 16 of the
        // reply, where it is checked below. It differs per row, so an answer given to the wrong
        // query shows.
        e.u32(0).u32(1).u32(static_cast<uint32_t>(0x1000 + i)).zeros(12);
        answers += qorxtest::hostReply(static_cast<uint16_t>(i + 1), replyBody(e));
        // The client's sequence numbers start at 0x2000 while the host counts from 1. A reply that
        // kept the host's number would carry 1 instead of 0x2000.
        requests.push_back({false, single(rows[i].minor, false, rows[i].fields), static_cast<uint16_t>(0x2000 + i)});
    }
    std::vector<int> rcs;
    const auto out = exchange(answers, requests, &rcs);
    for (int rc : rcs) EXPECT_EQ(rc, 0);
    ASSERT_EQ(out.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(out[i].client, 1);
        EXPECT_EQ(get16(out[i].header, 2), 0x2000 + i) << int(rows[i].minor);
        EXPECT_EQ(get32(out[i].header, 16), 0x1000 + i) << "relayed as the host sent it";
    }
    const auto written = sent();
    ASSERT_EQ(written.size(), rows.size());
    // Only byte 0 may differ from what the client sent: onHost() puts the host's GLX major opcode
    // there.
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(written[i], onHost(requests[i].bytes));
}

// Requests without a reply arm none: the next query's answer goes to that query.
TEST_F(GlxSingle, RequestsWithoutReplyArmNone) {
    Enc e;
    e.u32(0).u32(0).u32(0x500).zeros(12);
    // Eleven requests follow, so the host's answer 11 belongs to the last one, minor 115. If an
    // earlier request had armed a reply, the single answer could be matched to it and would not
    // carry sequence 0x0777.
    const auto out = exchange(qorxtest::hostReply(11, replyBody(e)),
                              {{false, single(101, false, {1, 7, 0x1300})},
                               {false, single(102, false, {1})},
                               {false, single(103, false, {1, 7, 1})},
                               {false, single(105, false, {1, 16, 0x600})},
                               {false, single(106, false, {1, 16})},
                               {false, single(109, false, {1, 0x0D05, 0})},
                               {false, single(110, false, {1, 0x0CF5, 4})},
                               {false, single(142, false, {1})},
                               {false, single(144, false, {1, 1, 5})},
                               {true, single(144, true, {1, 1, 5})},
                               {false, single(115, false, {1}), 0x0777}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(get16(out[0].header, 2), 0x0777);
    EXPECT_EQ(get32(out[0].header, 16), 0x500u);
}

// From a client of the other byte order: the context tag and the 4-byte parameters
// arrive in host order, one-byte flags after them as they were.
TEST_F(GlxSingle, OtherByteOrderSwapsEachRequestsFields) {
    // Each pair is a minor opcode and its number of 4-byte fields, context tag included. For
    // example 111 has seven: the tag and six parameters.
    const std::vector<std::pair<uint8_t, int>> rows = {
        {102, 1}, {108, 1}, {115, 1}, {128, 1}, {142, 1},
        {104, 2}, {106, 2}, {107, 2}, {112, 2}, {113, 2}, {114, 2}, {116, 2}, {117, 2}, {125, 2}, {126, 2},
        {127, 2}, {129, 2}, {140, 2}, {141, 2}, {145, 2}, {146, 2},
        {101, 3}, {103, 3}, {105, 3}, {109, 3}, {110, 3}, {118, 3}, {119, 3}, {120, 3}, {121, 3}, {122, 3},
        {123, 3}, {124, 3}, {130, 3}, {131, 3}, {132, 3}, {133, 3}, {134, 3}, {136, 3}, {137, 3}, {148, 3},
        {149, 3}, {151, 3}, {152, 3}, {155, 3}, {156, 3}, {158, 3}, {159, 3},
        {138, 4}, {139, 4}, {147, 4}, {150, 4}, {153, 4}, {154, 4}, {157, 4},
        {135, 5}, {111, 7},
    };
    for (const auto& [minor, count] : rows) {
        std::vector<uint32_t> fields;
        // The four bytes of a value differ, and so do the values within a request, so a field left
        // unswapped or moved cannot pass unnoticed. Minor 102 gets 0x0102036A as its tag.
        for (int i = 0; i < count; i++) fields.push_back(0x01020304u * static_cast<uint32_t>(i + 1) + minor);
        // Swapping these as a 4-byte word would turn 1, 0, 1, 0 into 0, 1, 0, 1, so a swap that
        // runs on past the counted fields is caught too.
        const Bytes flags = {1, 0, 1, 0};
        EXPECT_EQ(relay(1, true, 1, single(minor, true, fields, flags)), 0) << int(minor);
        EXPECT_EQ(relay(1, false, 1, single(minor, false, fields, flags)), 0) << int(minor);
    }
    const auto out = sent();
    ASSERT_EQ(out.size(), rows.size() * 2);
    // The requests were relayed in pairs, the swapped one first, so entry 2i is compared with its
    // host-order twin at 2i + 1.
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(out[2 * i], out[2 * i + 1]) << int(rows[i].first);
}

TEST_F(GlxSingle, GetIntegervOfTheOtherOrderSwapsOnlyTheHeaderFieldsAndItsOneValue) {
    Enc e;
    // From offset 8 on, the reply holds 0x0A0B0C0D, a count of 1, the value 0x11223344 at 16, and
    // then filler. With a count of 1 only the value at 16 is data to convert; the words at 20 and
    // 24 must come back exactly as the host sent them.
    e.u32(0x0A0B0C0D).u32(1).u32(0x11223344).u32(0x55667788).u32(0x99AABBCC).u32(0xDDEEFF00);
    const auto out = exchange(qorxtest::hostReply(1, replyBody(e)), {{true, single(117, true, {7, 0x0D33}), 0x0102}});
    ASSERT_EQ(out.size(), 1u);
    const Bytes& h = out[0].header;
    // The client's sequence 0x0102 is stored high byte first, as this client reads it.
    EXPECT_EQ(h[2], 0x01);
    EXPECT_EQ(h[3], 0x02);
    EXPECT_EQ(get32(h, 4), 0u);
    EXPECT_EQ(get32(h, 8), 0x0D0C0B0Au);
    EXPECT_EQ(get32(h, 12), 0x01000000u);
    EXPECT_EQ(get32(h, 16), 0x44332211u);
    EXPECT_EQ(get32(h, 20), 0x55667788u);
    EXPECT_EQ(get32(h, 24), 0x99AABBCCu);
    EXPECT_TRUE(out[0].data.empty());
}

TEST_F(GlxSingle, AreTexturesResidentOfTheOtherOrderSwapsItsNames) {
    // The fields are the context tag, the count and then that many names. Count and names both
    // have to be swapped, and the count has to be in host order before it can bound the walk over
    // the names.
    ASSERT_EQ(relay(1, true, 1, single(143, true, {9, 3, 0x10, 0x20, 0x30})), 0);
    ASSERT_EQ(relay(1, true, 1, vendor(17, true, 11, {9, 2, 0x40, 0x50})), 0);
    ASSERT_EQ(relay(1, true, 1, vendor(16, true, 12, {9, 1, 0x60})), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], onHost(single(143, false, {9, 3, 0x10, 0x20, 0x30})));
    EXPECT_EQ(out[1], onHost(vendor(17, false, 11, {9, 2, 0x40, 0x50})));
    EXPECT_EQ(out[2], onHost(vendor(16, false, 12, {9, 1, 0x60})));
}

// A name count beyond the request's bytes: 16, nothing forwarded (the names would
// be read and swapped past the request).
TEST_F(GlxSingle, NameCountPastTheRequestIsRefused) {
    for (bool big : {false, true}) {
        // The request holds three names, so 4 is the smallest count too many. The other two catch
        // a size computed in 32 bits: 0x40000000 * 4 wraps to 0, and 0xFFFFFFFF * 4 to 0xFFFFFFFC.
        for (uint32_t n : {4u, 0x40000000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(relay(1, big, 1, single(143, big, {9, n, 0x10, 0x20, 0x30})), 16) << n;
            EXPECT_EQ(relay(1, big, 1, single(144, big, {9, n, 0x10, 0x20, 0x30})), 16) << n;
            for (uint8_t minor : {16, 17})
                for (uint32_t code : {11u, 12u})
                    EXPECT_EQ(relay(1, big, 1, vendor(minor, big, code, {9, n, 0x10, 0x20, 0x30})), 16)
                        << int(minor) << " " << code << " " << n;
        }
        // Too short for the count itself.
        EXPECT_EQ(relay(1, big, 1, single(144, big, {9})), 16);
        EXPECT_EQ(relay(1, big, 1, vendor(16, big, 12, {9})), 16);
    }
    // sent() ends the host's stream, so it comes after all the refusals, and the accepted request
    // below is judged by its return code alone.
    EXPECT_TRUE(sent().empty());
    // Exactly as many names as the request holds.
    EXPECT_EQ(relay(1, true, 1, single(144, true, {9, 3, 0x10, 0x20, 0x30})), 0);
}

TEST_F(GlxSingle, HistogramExtOfTheOtherOrderReachesTheHostInHostOrder) {
    ASSERT_EQ(relay(1, true, 1, vendor(17, true, 5, {0x33, 0x8024, 0x1908, 0x1401}, {1, 0, 0, 0})), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    const Bytes& r = out[0];
    // 28 bytes are the 4-byte header, the code, four fields and the 4 tail bytes.
    ASSERT_EQ(r.size(), 28u);
    EXPECT_EQ(r[0], kHostGlxMajor);
    EXPECT_EQ(get32(r, 4), 5u);
    EXPECT_EQ(get32(r, 8), 0x33u);
    EXPECT_EQ(get32(r, 12), 0x8024u);
    EXPECT_EQ(get32(r, 16), 0x1908u);
    EXPECT_EQ(get32(r, 20), 0x1401u);
    // The flag is a single byte and stays first in its word; swapped with the word it would end up
    // at offset 27.
    EXPECT_EQ(r[24], 1);
}

TEST_F(GlxSingle, VendorCodesAcceptedAndRefusedByByteOrder) {
    struct Row {
        uint8_t minor;
        uint32_t code;
        // The expected return codes for a client of the host's byte order and for one of the other
        // order: 0 is accepted, 1 is BadRequest. The two differ where a code is taken only when
        // nothing needs swapping, such as 1025 under minor 17. The minor counts as well: 1025
        // under 16 is refused in both orders.
        int host, other;
    };
    const std::vector<Row> rows = {
        {17, 1025, 0, 1}, {17, 1031, 0, 1}, {17, 65549, 0, 1}, {17, 65553, 0, 1}, {17, 1422, 0, 0},
        {17, 1428, 0, 0}, {17, 1024, 0, 0},  {17, 65546, 0, 0},  {17, 65538, 1, 1}, {17, 65539, 1, 1},
        {17, 65543, 1, 1}, {17, 65544, 1, 1}, {17, 65545, 1, 1},  {17, 65547, 1, 1}, {17, 65548, 1, 1},
        {17, 0, 1, 1},     {17, 15, 1, 1},    {17, 1032, 1, 1},   {16, 0, 1, 1},     {16, 15, 1, 1},
        {16, 1025, 1, 1},  {16, 13, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(relay(1, false, 1, vendor(r.minor, false, r.code, {1, 2, 3, 4, 5})), r.host) << r.code;
        EXPECT_EQ(relay(1, true, 1, vendor(r.minor, true, r.code, {1, 2, 3, 4, 5})), r.other) << r.code;
    }
}

TEST_F(GlxSingle, Code1025IsRelayedForTheHostOrder) {
    Enc e;
    e.u32(0).u32(0).u32(0x4242).zeros(12);
    const auto out = exchange(qorxtest::hostReply(1, replyBody(e)), {{false, vendor(17, false, 1025, {1, 2}), 0x31}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(get16(out[0].header, 2), 0x31);
    EXPECT_EQ(get32(out[0].header, 16), 0x4242u);
}

// The SGIX calls with ids: new host ids for the context and the GLX pixmap, the
// drawables, pixmaps and contexts they name looked up.
TEST_F(GlxSingle, SgixCallsMapTheirIds) {
    for (bool big : {false, true}) {
        const uint32_t base = big ? 0x200100 : 0x200000;
        ASSERT_EQ(relay(1, big, 1, vendor(17, big, 65541, {0, base + 1, 5, 0, 0x8014, 0, 1})), 0);
        // The host id is looked up from the session's id, and a 0 stops the test here, because the
        // comparisons below would mean nothing against an id that was never registered.
        const uint32_t ctx = qorx::LookupIDByType(qorx::RES_GLXCONTEXT, base + 1);
        ASSERT_NE(ctx, 0u);
        // The sixth field names the first context as the share list; it lies at 8 + 4 * 5 = 28,
        // where the host must find the mapped id.
        ASSERT_EQ(relay(1, big, 1, vendor(17, big, 65541, {0, base + 2, 5, 0, 0x8014, base + 1, 1})), 0);
        ASSERT_EQ(relay(1, big, 1, vendor(17, big, 65542, {0, 0, 5, 0x123456, base + 3})), 0);
        ASSERT_NE(qorx::LookupIDByType(qorx::RES_GLXPIXMAP, base + 3), 0u);
        ASSERT_EQ(relay(1, big, 1, vendor(17, big, 1024, {0, base + 1})), 0);
        const auto out = sent();
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(get32(out[0], 12), ctx);
        EXPECT_EQ(get32(out[0], 8), 0u) << "the context tag stays as it came";
        EXPECT_EQ(get32(out[1], 28), ctx) << "share list";
        EXPECT_EQ(get32(out[2], 20), qorx::LookupIDByType(qorx::RES_PIXMAP, 0x123456));
        EXPECT_EQ(get32(out[2], 24), qorx::LookupIDByType(qorx::RES_GLXPIXMAP, base + 3));
        EXPECT_EQ(get32(out[3], 12), ctx) << "QueryContextInfoEXT maps its context";
        // Reopening frees all resources and starts a new host, so the lookups above have to come
        // first. The other byte order then begins with empty tables and a new output stream.
        open("");
    }
}

// A VendorPrivate arms no reply: the next query still gets its answer and a later
// round trip of the display side returns.
TEST_F(GlxSingle, VendorPrivateLeavesNoPendingReply) {
    Enc e;
    e.u32(0).u32(1).u32(77).zeros(12);
    Enc focus;
    focus.zeros(24);
    // The answers have to be queued before the host plays, so the one from SetUp is replaced. The
    // vendor request is the host's request 1 and gets no answer; 2 answers the query and 3 the
    // focus round trip.
    open(qorxtest::hostReply(2, replyBody(e)) + qorxtest::hostReply(3, replyBody(focus)));
    qortest::RecordingPio pio;
    PioPtr saved = SharedPio;
    // Relayed replies go out through SharedPio, so the recorder takes its place for the exchange.
    SharedPio = pio.pio();
    EXPECT_EQ(relay(1, false, 5, vendor(16, false, 12, {1, 1, 9})), 0);
    EXPECT_EQ(relay(1, false, 6, single(117, false, {1, 0x0D33})), 0);
    const uint8_t getInputFocus[4] = {43, 0, 1, 0};
    // Opcode 43 is GetInputFocus, one word long. Answer 2 lies ahead of answer 3 in the stream, so
    // waiting for this reply also gets the query's answer relayed.
    const uint8_t* r = host().conn()->sendWait(host().conn(), getInputFocus, 4);
    // This does not end the test on failure, so SharedPio is restored before the recorder goes out
    // of scope; the fatal check comes only after that.
    EXPECT_NE(r, nullptr);
    SharedPio = saved;
    ASSERT_EQ(pio.requests.size(), 1u);
    // In the recorded packet the reply starts 8 bytes in: its sequence, at 2 in the reply, is at
    // 10, and its value, at 16, is at 24. The sequence is 6, the query's, and not the vendor
    // request's 5.
    EXPECT_EQ(get16(pio.requests[0], 10), 6);
    EXPECT_EQ(get32(pio.requests[0], 24), 77u);
}

}  // namespace
