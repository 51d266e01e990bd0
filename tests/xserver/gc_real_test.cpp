// ChangeGC errors against Xvfb: the same attribute changes (as ids, the way a request
// carries them) on a depth-24 GC give the same error codes and bad values on both
// servers.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/core_fixture.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/resource.h"

namespace {

using qortest::ScreenServer;

// ChangeGC as raw bytes: one value per mask bit, whatever the bits (xcb's own call
// drops the values of bits it does not know, which the server then answers with
// BadLength).
xcb_void_cookie_t rawChangeGc(xcb_connection_t* c, xcb_gcontext_t gc, uint32_t mask, const std::vector<uint32_t>& v) {
    struct {
        uint8_t opcode, pad;
        uint16_t length;  // filled by xcb
        uint32_t gc, mask;
    } head = {XCB_CHANGE_GC, 0, 0, gc, mask};
    std::vector<uint32_t> values(v);
    struct iovec parts[4];
    parts[2].iov_base = &head;
    parts[2].iov_len = sizeof head;
    parts[3].iov_base = values.data();
    parts[3].iov_len = values.size() * 4;
    static const xcb_protocol_request_t req = {2, nullptr, XCB_CHANGE_GC, 1};
    xcb_void_cookie_t ck = {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &req)};
    return ck;
}

TEST(ChangeGc, ErrorsAndBadValuesEqualXvfbs) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* xs = xcb_setup_roots_iterator(setup).data;
    ASSERT_EQ(xs->root_depth, 24);

    ScreenServer server;
    ClientPtr client = server.client(CLIENT_ID(setup->resource_id_base));
    ASSERT_EQ(client->clientAsMask, setup->resource_id_base);

    // The same pixmaps on both: a bitmap and one of the GC's depth; an unused id.
    const XID bitmap = xcb_generate_id(c), full = xcb_generate_id(c), unused = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, bitmap, xs->root, 4, 4);
    xcb_create_pixmap(c, 24, full, xs->root, 4, 4);
    ASSERT_TRUE(AddResource(bitmap, RT_PIXMAP, server.screen->CreatePixmap(server.screen, 4, 4, 1, 0)));
    ASSERT_TRUE(AddResource(full, RT_PIXMAP, server.screen->CreatePixmap(server.screen, 4, 4, 24, 0)));

    struct Row {
        uint32_t mask;
        std::vector<uint32_t> values;  // in mask-bit order
    } rows[] = {
        {GCFunction, {16}},
        {GCFunction, {0x10F}},  // only the low byte counts
        {GCDashList, {0}},
        {GCDashList, {7}},
        {GCTile, {bitmap}},        // wrong depth
        {GCTile, {unused}},        // bad value: see below
        {GCStipple, {full}},       // a stipple must have depth 1
        {GCStipple, {bitmap}},
        {GCClipMask, {full}},
        {GCClipMask, {0}},
        {GCFont, {unused}},
        {1u << 23, {0}},           // a mask bit above the arc mode
        {0x80000000u, {0}},
        {GCLineStyle, {3}},
        {GCCapStyle, {4}},
        {GCJoinStyle, {3}},
        {GCFillStyle, {4}},
        {GCFillRule, {2}},
        {GCSubwindowMode, {2}},
        {GCGraphicsExposures, {2}},
        {GCArcMode, {2}},
        {GCFunction | GCLineStyle | GCArcMode, {3, 5, 7}},  // the first error counts
        {GCForeground | GCFillStyle, {0x00FF00, FillTiled}},
    };
    int errors = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << r.mask);
        // A fresh GC on each side for every row.
        const xcb_gcontext_t xgc = xcb_generate_id(c);
        xcb_create_gc(c, xgc, xs->root, 0, nullptr);
        xcb_generic_error_t* e = xcb_request_check(c, rawChangeGc(c, xgc, r.mask, r.values));
        const int theirCode = e ? e->error_code : 0;
        const uint32_t theirValue = e ? e->resource_id : 0;
        free(e);
        xcb_free_gc(c, xgc);

        GCPtr gc = CreateScratchGC(server.screen, 24);
        ASSERT_NE(gc, nullptr);
        client->errorValue = 0;
        std::vector<CARD32> values(r.values.begin(), r.values.end());
        const int ours = ChangeGCXIDs(client, gc, r.mask, values.data());
        FreeGC(gc, 0);
        EXPECT_EQ(ours, theirCode);
        // For an id that names nothing, Xvfb reports 0 as the bad value; ours reports
        // the id, which is what the client needs to find its mistake.
        const bool failedLookup = r.values.size() == 1 && r.values[0] == unused;
        if (theirCode) {
            EXPECT_EQ(client->errorValue, failedLookup ? unused : theirValue);
            errors++;
        }
    }
    EXPECT_GE(errors, 18);
    xcb_disconnect(c);
}

}  // namespace
