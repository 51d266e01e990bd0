// The refused-packet trace: the request and error names, and the line the
// dispatcher writes through the debug trace when the error category is traced
// (nothing otherwise).
#include <gtest/gtest.h>

#include <string>

#include "engine/plova_handlers.h"
#include "engine/plova_names.h"
#include "engine/read_thread.h"
#include "foundation/log.h"
#include "support/captured_log.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"

namespace {

namespace pl = qortest::plova;

// The rows sit on the edges of the name tables: opcode 125 has a name and 126 has none, 6 is a gap
// between named opcodes, and error 17 is named while 18 is not. The error code is a signed int, so
// -1 checks the lower bound too.
TEST(PlovaNames, RequestsAndErrors) {
    const struct {
        unsigned opcode;
        const char* name;
    } requests[] = {
        {0, "unknown"},        {1, "CreateDrawable"}, {18, "ResetAll"}, {47, "ErrorMessage"}, {91, "FreeClientResource"},
        {125, "VideoFrame"},   {126, "unknown"},      {127, "unknown"}, {128, "unknown"},     {134, "unknown"},
        {6, "unknown"},        {255, "unknown"},
    };
    for (const auto& r : requests) EXPECT_STREQ(plovaRequestName(r.opcode), r.name) << r.opcode;
    const struct {
        int code;
        const char* name;
    } errors[] = {{0, "Success"}, {1, "BadRequest"}, {16, "BadLength"}, {17, "BadImplementation"},
                  {18, "unknown"}, {-1, "unknown"}, {255, "unknown"}};
    for (const auto& e : errors) EXPECT_STREQ(plovaErrorName(e.code), e.name) << e.code;
}

int refuseWithLength(PioPtr, const uint8_t*, uint32_t, uint64_t, uint64_t) { return 16; }

// The layer starts zeroed and gets a handler for opcode 47 alone. That handler returns 16, which
// the trace prints as BadLength, while opcodes 0 and 200 have no entry in it and come out as
// BadRequest.
TEST(PlovaNames, RefusedPacketsAreTracedWhenErrorsAreTraced) {
    PlovaHandlerLayer layer{};
    layer.plovaVector[47] = refuseWithLength;
    plovaInstallHandlerLayer(&layer);
    qortest::RecordingPio pio;
    // The trace mask is global, so it is put back below; the checks in between are EXPECTs, which
    // let the test run on to that line.
    const uint32_t saved = __trace__;
    {
        qortest::CapturedTrace trace;
        __trace__ = 0;
        qortest::dispatchPackets(pio.pio(), {pl::text(47, "x")});
        EXPECT_TRUE(trace.lines().empty());
        __trace__ = TRACE_ERROR;
        qortest::dispatchPackets(pio.pio(), {pl::text(47, "x"), pl::empty(0), pl::text(200, "y")});
        const std::string pad(32, ' ');
        EXPECT_EQ(trace.lines(), (std::vector<std::string>{pad + "_ErrorMessage(47)=BadLength\n",
                                                           pad + "_unknown(0)=BadRequest\n",
                                                           pad + "_unknown(200)=BadRequest\n"}));
    }
    __trace__ = saved;
    plovaInstallHandlerLayer(nullptr);
    // One report comes from the dispatch with tracing off and three from the traced one, so the
    // reports do not depend on the mask.
    EXPECT_EQ(pio.requests.size(), 4u) << "each refusal reported to the server as well";
}

}  // namespace
