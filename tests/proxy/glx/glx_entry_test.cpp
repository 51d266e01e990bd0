// The GLX entry over a scripted host: what reaches the host and what is refused
// (minor opcodes, length fields that do not say the bytes that came, inflation),
// the client table, the host without GLX, and replies relayed with the remote
// client's sequence number in both byte orders.
#include <gtest/gtest.h>

#include "engine/pio.h"
#include "glx_scripted.h"
#include "support/plova_dispatch.h"

namespace {

using namespace glxtest;

Bytes waitGL(bool big, uint32_t tag) {
    Request r(8, big);
    r.body().u32(tag);
    return r.done();
}

TEST_F(GlxScripted, MinorOpcodesWithoutAHandlerAreRefused) {
    for (int minor : {0, 33, 34, 35, 60, 100, 160, 200, 255}) {
        for (bool big : {false, true}) {
            Request r(static_cast<uint8_t>(minor), big);
            r.body().u32(0).u32(0);
            EXPECT_EQ(relay(1, big, 1, r.done()), 1) << "minor " << minor << (big ? " swapped" : "");
        }
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(GlxScripted, ForwardsWaitAndClientInfoInTheHostsOrder) {
    const Bytes plain = waitGL(false, 0x11223344);
    EXPECT_EQ(relay(1, false, 1, plain), 0);
    EXPECT_EQ(relay(2, true, 1, waitGL(true, 0x11223344)), 0);
    Request info(20, true);
    info.body().u32(1).u32(4).u32(5).raw({'a', 'b', 'c', 'd', 'e'});
    Request infoLe(20, false);
    infoLe.body().u32(1).u32(4).u32(5).raw({'a', 'b', 'c', 'd', 'e'});
    EXPECT_EQ(relay(2, true, 2, info.done()), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], onHost(plain));
    EXPECT_EQ(out[1], onHost(plain));
    EXPECT_EQ(out[2], onHost(infoLe.done()));
}

// The request's own length field must say exactly the bytes forwarded: otherwise a
// request could carry another X request behind it onto the user's display.
TEST_F(GlxScripted, LengthFieldThatDoesNotSayTheBytesIsRefused) {
    for (bool big : {false, true}) {
        // A Render of 8 bytes by its length field, then a core ChangeProperty.
        Bytes smuggled = renderRequest(big, 0, {});
        Enc prop(big);
        prop.u8(18).u8(0).u16(7).u32(0x100).u32(39).u32(31).u8(8).zeros(3).u32(4).raw({'o', 'w', 'n', 'd'});
        smuggled.insert(smuggled.end(), prop.bytes().begin(), prop.bytes().end());
        EXPECT_EQ(relay(1, big, 1, smuggled), 16);

        Bytes w = waitGL(big, 1);
        Bytes longer = w;
        patch(longer, 2, 3, 2, big);  // says 12 bytes, carries 8
        EXPECT_EQ(relay(1, big, 1, longer), 16);
        Bytes shorter = w;
        patch(shorter, 2, 1, 2, big);  // says 4 bytes, carries 8
        EXPECT_EQ(relay(1, big, 1, shorter), 16);
        Bytes zero = w;
        patch(zero, 2, 0, 2, big);  // the long form, which this host does not take
        EXPECT_EQ(relay(1, big, 1, zero), 16);
        Bytes unpadded = w;
        unpadded.push_back(0);
        EXPECT_EQ(relay(1, big, 1, unpadded), 16);
        EXPECT_EQ(relay(1, big, 1, Bytes{0, 8, 1}), 16);
    }
    EXPECT_EQ(relay(Bytes{1, 0, 0, 1}), 16);  // no room for the request
    EXPECT_TRUE(sent().empty());
}

TEST_F(GlxScripted, DeflatedRequestForwardsAndBadStreamLeavesNoState) {
    // A Render large enough to deflate.
    std::vector<Bytes> cmds;
    for (int i = 0; i < 64; i++) cmds.push_back(command(false, 70, [](Enc& e) { e.f32(1).f32(2).f32(3); }));
    const Bytes r = renderRequest(false, 5, cmds);
    const Bytes z = deflated(r);
    ASSERT_FALSE(z.empty());
    EXPECT_EQ(relay(payload(3, 2, 9, z)), 0);
    EXPECT_EQ(relay(payload(7, 2, 9, Bytes{0x78, 0x9c, 0xff, 0xff, 0x00, 0x12})), 16);
    EXPECT_EQ(relay(payload(7, 2, 9, Bytes{})), 16);
    EXPECT_LE(qorx::glxClientCount, 4u) << "the refused client got a state";
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], onHost(r));
}

TEST_F(GlxScripted, FarClientNumberGrowsTheTable) {
    EXPECT_EQ(relay(3, false, 1, waitGL(false, 0)), 0);
    ASSERT_EQ(qorx::glxClientCount, 4u);
    EXPECT_EQ(relay(4000, false, 1, waitGL(false, 0)), 0);
    ASSERT_EQ(qorx::glxClientCount, 4001u);
    for (uint32_t i = 0; i < 4000; i++)
        if (i != 3) {
            ASSERT_EQ(qorx::glxClientTable[i], nullptr) << i;
        }
    ASSERT_NE(qorx::glxClientTable[4000], nullptr);
    EXPECT_EQ(qorx::glxClientTable[4000]->inUse, 1);
    // Each client's GLX client resource, freed with the database.
    EXPECT_NE(qorx::LookupResourceByType(qorx::RES_GLXCLIENT, 4000), nullptr);
    qorx::FreeAllResources();
    EXPECT_EQ(qorx::glxClientTable[4000]->inUse, 0);
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(GlxScripted, HostWithoutGlxRefusesEverything) {
    qorx::hostExt.glx = {};
    EXPECT_EQ(relay(1, false, 1, waitGL(false, 0)), 1);
    EXPECT_EQ(relay(1, false, 1, renderRequest(false, 0, {})), 1);
    EXPECT_TRUE(sent().empty());
}

TEST(GlxNoHost, RequestsAreHandledButNothingIsWrittenAndRepliesCannotRegister) {
    ASSERT_EQ(qorx::gpXio, nullptr);
    // Engine start has given the host ids' range, as before any packet.
    qorx::setHostIdRange(0x400000, 0x1FFFFF);
    PlovaHandlerLayer layer{};
    qorx::fillGlxSlots(layer);
    EXPECT_EQ(relay(1, false, 1, renderRequest(false, 0, {command(false, 4, [](Enc& e) { e.u32(7); })})), 0);
    Request isDirect(6, false);
    isDirect.body().u32(0);
    EXPECT_EQ(relay(1, false, 2, isDirect.done()), 11);
    qorx::FreeAllResources();
    qorx::glxReleaseClientTable();
}

// The relayed reply carries the client's sequence from the payload, not the host's,
// and is converted for a client of the other byte order.
TEST_F(GlxScripted, RepliesGoBackWithTheRemoteSequence) {
    // IsDirect answered (host sequence 1), then MakeCurrent (2) with a context tag.
    Enc tag;
    tag.u32(0x01020304).zeros(20);
    open(qorxtest::hostReply(1, std::string(24, '\0'), 0) +
         qorxtest::hostReply(2, std::string(reinterpret_cast<const char*>(tag.bytes().data()), 24), 0));
    qortest::RecordingPio pio;
    PioPtr saved = SharedPio;
    SharedPio = pio.pio();
    Request isDirect(6, false);
    isDirect.body().u32(0);
    EXPECT_EQ(relay(5, false, 0x4321, isDirect.done()), 0);
    Request make(5, true);
    make.body().u32(0).u32(0).u32(0);
    EXPECT_EQ(relay(6, true, 0x0777, make.done()), 0);
    host().conn()->sio.flush(&host().conn()->sio);
    host().receiveAll();
    SharedPio = saved;
    ASSERT_EQ(pio.requests.size(), 2u);
    const Bytes& a = pio.requests[0];
    ASSERT_GE(a.size(), 40u);
    EXPECT_EQ(a[1], 51);
    EXPECT_EQ(get16(a, 6), 5);            // the remote client
    EXPECT_EQ(a[8], 1);                   // a reply
    EXPECT_EQ(get16(a, 10), 0x4321);      // its sequence
    const Bytes& b = pio.requests[1];
    ASSERT_GE(b.size(), 40u);
    EXPECT_EQ(get16(b, 6), 6);
    EXPECT_EQ(b[10], 0x07);  // most significant byte first
    EXPECT_EQ(b[11], 0x77);
    EXPECT_EQ(b[16], 0x01);  // the context tag at reply byte 8, swapped
    EXPECT_EQ(b[19], 0x04);
}

}  // namespace
