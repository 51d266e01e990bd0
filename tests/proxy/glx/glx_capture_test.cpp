// The captured glxgears stream over a scripted host: its GLX requests, sent in the
// other byte order, are written to the host exactly as the little-endian capture
// has them (but for the major opcode); in the host's order they are written as
// captured.
#include <gtest/gtest.h>

#include "capture_encoding.h"
#include "glx_scripted.h"
#include "x11_stream.h"

namespace {

using namespace glxtest;

TEST_F(GlxScripted, CapturedGlxgearsRequestsReachTheHostAsCapturedInBothOrders) {
    Capture cap;
    ASSERT_TRUE(cap.load("glxgears"));
    std::vector<Bytes> expected;
    for (bool big : {false, true}) {
        for (const XRequest& x : cap.requests) {
            // Render and SwapBuffers: no ids but the drawable of SwapBuffers, which
            // is not entered here and goes as 0 in both orders.
            if (x.bytes[0] != cap.glxMajor || (x.bytes[1] != 1 && x.bytes[1] != 11)) continue;
            Bytes in = x.bytes, want = onHost(x.bytes);
            if (x.bytes[1] == 11) patch(want, 8, 0, 4, false);
            std::string why;
            if (big) {
                ASSERT_TRUE(toBigEndian(x.bytes, &in, &why)) << why;
            }
            EXPECT_EQ(relay(payload(1, big ? 1 : 0, x.sequence, in)), 0) << x.sequence;
            expected.push_back(want);
        }
    }
    const auto out = sent();
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], expected[i]) << i;
}

}  // namespace
