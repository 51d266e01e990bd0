// The host connection and its builders against Xvfb with an authority file and TCP:
// the display-name forms, refused and failed openings, the set-up against xcb and
// xdpyinfo, sequence numbers across the wrap, events held back during a wait, error
// reports to the scripted session server, the builders against xlsatoms, xdpyinfo,
// xprop, xwininfo, xdotool and xcb, and the resources left behind (X-Resource).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/glx.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/desktop.h"
#include "engine/read_thread.h"
#include "foundation/log.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"
#include "debug_capture.h"
#include "host_fixture.h"
#include "support/fake_server.h"
#include "support/host_res_counter.h"
#include "support/notify_session.h"
#include "support/peer_process.h"
#include "support/test_util.h"
#include "support/xtrace_proxy.h"
#include "support/xvfb_server.h"

namespace {

using qorx::XioConnection;

using qorxtest::Host;

// Shared by every test that installs countError, and nothing clears it between tests, so each
// check sets it to 0 just before the requests it watches.
int errorsSeen = 0;
// Stands in for the real error report as sio.onerror, so a test can tell how many host errors were
// reported without a session server to receive them.
int countError(SioPtr, void*, int) {
    errorsSeen++;
    return 0;
}

using qorxtest::createWindow;
using qorxtest::freeResource;

// The exit status is dropped: a tool that fails to start or to connect gives back whatever it
// printed, and the failure then shows as a missing string in the caller's check. The tools inherit
// XAUTHORITY from this process, so it has to name the right server's file before the call.
std::string run(const std::string& command) {
    std::string out;
    qortest::runCommand(command, &out);
    return out;
}

// One Xvfb serves the whole suite, while each test opens its own connection through Host. Window
// and GC ids come from that connection's range through h.id(), so the same small numbers can be
// used again in every test.
class XioReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new qortest::XvfbServer;
        qortest::XvfbAccess access;
        access.authority = true;
        access.tcp = true;
        // With -noreset the server keeps running unchanged when its last client leaves, which
        // happens here between tests. GLX and +iglx are needed by the relay test, which sends a
        // GLX request over the wire.
        ASSERT_TRUE(xvfb->startWith(access, {"-noreset", "+extension", "GLX", "+iglx"})) << xvfb->log();
        setenv("XAUTHORITY", xvfb->authFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    // Several tests point XAUTHORITY at another server's file or at a wrong one, and the
    // environment belongs to the whole process. Setting it again before each test keeps them
    // independent of their order.
    void SetUp() override { setenv("XAUTHORITY", xvfb->authFile().c_str(), 1); }
    static std::string display() { return xvfb->display(); }
    static qortest::XvfbServer* xvfb;
};
qortest::XvfbServer* XioReal::xvfb = nullptr;

TEST_F(XioReal, DisplayNameFormsOpen) {
    const std::string n = std::to_string(xvfb->number());
    // The flag tells which transport the name must lead to. "localhost:n" still takes the local
    // socket when there is one; only the numeric address goes over TCP.
    const struct {
        std::string name;
        bool unixSocket;
    } rows[] = {
        {":" + n, true}, {":" + n + ".0", true}, {"localhost:" + n, true},
        {"/tmp/.X11-unix/X" + n, true}, {"127.0.0.1:" + n, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Host h(row.name);
        ASSERT_TRUE(h.opened);
        EXPECT_STREQ(h.c->setup->vendor, "The X.Org Foundation");
        EXPECT_EQ(h.c->sio.type, XIO_TYPE_TAG);
        // addr stays 0 on a local socket and is filled in for TCP, so it shows which way the
        // connection was really made and not just that it opened.
        EXPECT_EQ(h.c->sio.addr != 0, !row.unixSocket);
        h.sync();
    }
}

TEST_F(XioReal, LocalNameRetriesOverTcp) {
    qortest::XvfbServer tcpOnly;
    qortest::XvfbAccess access;
    access.authority = true;
    access.tcp = true;
    // Without a local socket the first attempt for "localhost:n" has to fail, which is what forces
    // the second one over TCP. The suite's own server has both transports and would not reach that
    // path.
    access.noUnix = true;
    ASSERT_TRUE(tcpOnly.startWith(access)) << tcpOnly.log();
    setenv("XAUTHORITY", tcpOnly.authFile().c_str(), 1);
    // The capture has to exist before Host is built, because the line looked for below is written
    // while the connection is being opened.
    DebugCapture cap;
    const std::string name = "localhost:" + std::to_string(tcpOnly.number());
    Host h(name);
    ASSERT_TRUE(h.opened) << captured;
    // The opening succeeds and the trace still holds a rejection: it belongs to the first, local
    // attempt. Without this check a direct TCP connection would pass the test as well.
    EXPECT_NE(captured.find("Connection to the Xserver(" + name + ") is rejected\n"), std::string::npos);
    h.sync();
}

TEST_F(XioReal, RefusedAndUnreachableDisplays) {
    qortest::TempDir dir;
    const std::string wrong = dir.file("wrong-cookie");
    // A well-formed authority file whose 16-byte cookie is not the server's. The file can be read,
    // so the failure comes from the server's refusal and not from a parsing error.
    ASSERT_TRUE(qortest::XvfbServer::writeAuthority(wrong, std::vector<uint8_t>(16, 0x5A)));
    struct Row {
        const char* name;
        std::string authority;
        std::string display;
        const char* trace;
    };
    // Climbs from 6100 to the first display number without a socket file, so the last row does not
    // reach some other server running on this machine.
    int unused = 6100;
    while (access(("/tmp/.X11-unix/X" + std::to_string(unused)).c_str(), F_OK) == 0) unused++;
    // The first two rows reach the running server and are turned away during set-up; the third
    // finds nobody listening. The trace texts differ accordingly, so each row also proves at which
    // stage the opening failed.
    const Row rows[] = {
        {"wrong-cookie", wrong, display(), "Xconnection failed"},
        {"no-authority-file", dir.file("missing"), display(), "Xconnection failed"},
        {"unused-number", xvfb->authFile(), ":" + std::to_string(unused), "is rejected\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setenv("XAUTHORITY", row.authority.c_str(), 1);
        DebugCapture cap;
        Host h(row.display);
        EXPECT_FALSE(h.opened);
        EXPECT_NE(captured.find(row.trace), std::string::npos) << captured;
        // The connection object outlives a failed opening and is marked closed, so code holding it
        // can tell that it is unusable.
        EXPECT_TRUE(h.c->sio.closed);
    }
}

// The parsed set-up equals what xcb and xdpyinfo see of the same server.
TEST_F(XioReal, SetupEqualsXcbAndXdpyinfo) {
    // The row that names no screen uses the suite's server. The other two start their own with
    // root depths 16 and 8, since the formats, depths and visuals in the set-up depend on the
    // screen's depth.
    for (const char* screen : {"", "1024x768x16", "800x600x8"}) {
        SCOPED_TRACE(screen);
        // Declared outside the branch so that a server started for this row lives until the end of
        // the loop body, after the last comparison and the xdpyinfo run.
        qortest::XvfbServer own;
        qortest::XvfbServer* server = xvfb;
        if (*screen) {
            qortest::XvfbAccess access;
            access.authority = true;
            ASSERT_TRUE(own.startWith(access, {"-screen", "0", screen})) << own.log();
            server = &own;
        }
        setenv("XAUTHORITY", server->authFile().c_str(), 1);
        Host h(server->display());
        ASSERT_TRUE(h.opened);
        const qorx::XioSetup* st = h.c->setup;
        // A second, independent client of the same server supplies the expected values. Only
        // fields that are equal for all clients are compared: the resource id mask is, while the
        // id base differs for each connection.
        xcb_connection_t* x = xcb_connect(server->display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x), 0);
        const xcb_setup_t* xs = xcb_get_setup(x);
        // The vendor string on the wire has a length and no closing zero, so xcb's copy is built
        // from pointer and length, while the parsed set-up holds a terminated string.
        EXPECT_EQ(std::string(st->vendor), std::string(xcb_setup_vendor(xs), xcb_setup_vendor_length(xs)));
        EXPECT_EQ(st->release_number, xs->release_number);
        EXPECT_EQ(st->maximum_request_length, xs->maximum_request_length);
        EXPECT_EQ(st->resource_id_mask, xs->resource_id_mask);
        EXPECT_EQ(st->image_byte_order, xs->image_byte_order);
        EXPECT_EQ(st->min_keycode, xs->min_keycode);
        EXPECT_EQ(st->max_keycode, xs->max_keycode);
        ASSERT_EQ(st->nformats, xcb_setup_pixmap_formats_length(xs));
        const xcb_format_t* f = xcb_setup_pixmap_formats(xs);
        for (int i = 0; i < st->nformats; i++) {
            // Each parsed format is a triple: depth, bits per pixel and scanline pad, in the order
            // the server lists the formats.
            EXPECT_EQ(st->formats[i][0], f[i].depth);
            EXPECT_EQ(st->formats[i][1], f[i].bits_per_pixel);
            EXPECT_EQ(st->formats[i][2], f[i].scanline_pad);
        }
        const xcb_screen_t* s0 = xcb_setup_roots_iterator(xs).data;
        ASSERT_EQ(st->nscreens, 1);
        const qorx::XioScreen& sc = st->screens[0];
        EXPECT_EQ(sc.root, s0->root);
        EXPECT_EQ(sc.width, s0->width_in_pixels);
        EXPECT_EQ(sc.height, s0->height_in_pixels);
        EXPECT_EQ(sc.root_depth, s0->root_depth);
        EXPECT_EQ(sc.root_visual, s0->root_visual);
        EXPECT_EQ(sc.white_pixel, s0->white_pixel);
        ASSERT_EQ(sc.ndepths, xcb_screen_allowed_depths_length(s0));
        // Kept visuals: on every depth those with the masks of the reference visual;
        // on the root depth the root visual is among them.
        int d = 0, kept = 0;
        bool rootKept = false;
        // d moves in step with the xcb iterator, which works because the parsed depths keep the
        // server's order and, as asserted above, their number. The continue for an empty depth
        // still advances both.
        for (auto it = xcb_screen_allowed_depths_iterator(s0); it.rem; xcb_depth_next(&it), d++) {
            const qorx::XioDepth& dp = sc.depths[d];
            EXPECT_EQ(dp.depth, it.data->depth);
            const xcb_visualtype_t* v = xcb_depth_visuals(it.data);
            const int n = xcb_depth_visuals_length(it.data);
            // A depth may be listed without any visual, for pixmaps only. It must keep none, and
            // the rest of the body is skipped because it takes visuals[0] as its reference.
            if (n == 0) {
                EXPECT_EQ(dp.nvisuals, 0);
                continue;
            }
            // Has to be an ASSERT: the loop below reads visuals[0] for the masks, which is only
            // meaningful if at least one visual was kept.
            ASSERT_GT(dp.nvisuals, 0);
            int expected = 0;
            for (int i = 0; i < n; i++) {
                // The first kept visual sets the red, green and blue masks for its depth, and
                // server visuals with other masks are expected to have been dropped. For the rest,
                // expected is both the index of the next kept visual and, after the loop, how many
                // there should be.
                if (v[i].red_mask != dp.visuals[0].red_mask || v[i].green_mask != dp.visuals[0].green_mask ||
                    v[i].blue_mask != dp.visuals[0].blue_mask)
                    continue;
                const qorx::XioVisual& k = dp.visuals[expected++];
                EXPECT_EQ(k.visual_id, v[i].visual_id);
                EXPECT_EQ(k.c_class, v[i]._class);
                EXPECT_EQ(k.colormap_entries, v[i].colormap_entries);
                EXPECT_EQ(k.bits_per_rgb, v[i].bits_per_rgb_value);
                rootKept |= k.visual_id == s0->root_visual;
            }
            EXPECT_EQ(dp.nvisuals, expected);
            kept += dp.nvisuals;
        }
        EXPECT_TRUE(rootKept);
        // The connection's own nvisuals is the total over all depths, not the number for the root
        // depth.
        EXPECT_EQ(h.c->nvisuals, kept);
        xcb_disconnect(x);
        const std::string info = run("xdpyinfo -display " + server->display());
        EXPECT_NE(info.find("vendor string:    " + std::string(st->vendor)), std::string::npos);
        EXPECT_NE(info.find("vendor release number:    " + std::to_string(st->release_number)), std::string::npos);
        EXPECT_NE(info.find("default screen number:    0"), std::string::npos);
    }
}

TEST_F(XioReal, SequenceNumbersAcrossTheWrap) {
    Host h(display());
    ASSERT_TRUE(h.opened);
    // NoOperation, opcode 127, with a length of one 4-byte unit. It gets no reply but still uses
    // up a sequence number, which makes it a cheap way past 65536.
    static const uint8_t noop[4] = {127, 0, 1, 0};
    for (int i = 0; i < 70000; i++) ASSERT_EQ(h.c->send(h.c, noop, 4), 4);
    static const uint8_t focus[4] = {43, 0, 1, 0};
    const uint8_t* r = h.c->sendWait(h.c, focus, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[0], 1);
    // The no-ops take numbers 1 to 70000 and GetInputFocus is request 70001. The reply carries
    // only the low 16 bits, 70001 - 65536 = 4465, and the wait must still recognise it as its own.
    EXPECT_EQ(qorx::xioGet16(r + 2), 70001 & 0xFFFF);
    // sequence holds the number the next request will get, already cut to 16 bits: 70002 becomes
    // 4466.
    EXPECT_EQ(h.c->sequence, 70002u & 0xFFFF);
}

// The record of handler calls, shared by the two tests that install onProperty; each clears it
// first.
std::vector<std::string> events;
// Notes whether a wait was in progress when the handler ran. A call made too early adds
// "property:during-wait", which fails the comparison with a plain "property" and shows the reason
// in the failure text.
void onProperty(XioConnection* c, uint8_t*) {
    events.push_back(std::string("property") + (c->replies->waiting ? ":during-wait" : ""));
}

TEST_F(XioReal, OwnPropertyNotifyWaitsForTheRoundTrip) {
    Host h(display());
    ASSERT_TRUE(h.opened);
    events.clear();
    // 28 is the event code of PropertyNotify. The window below is created with event mask
    // 0x400000, PropertyChange; without it the server would send no event and the test would have
    // nothing to hold back.
    qorx::xioSetEventHandler(h.c, 28, onProperty);
    createWindow(h, h.id(1), 0, 0, 10, 10, 0, 0x400000);
    qorx::xioChangeProperty(h.id(1), 39, 31, 8, "title", 5);
    h.sync();
    // The server sends the PropertyNotify before it answers a later request, so by now the event
    // has been read. The list being empty shows that it was queued and not handed out from inside
    // the wait.
    EXPECT_TRUE(events.empty());
    h.c->dispatchQueued(h.c);
    EXPECT_EQ(events, std::vector<std::string>{"property"});
    // The PropertyNotify fixed the host's time.
    EXPECT_EQ(h.c->time_flags & 1, 1u);
    freeResource(h, 4, h.id(1));
    h.sync();
}

// Several requests sent together, their answers collected in one wait: each answer
// is its own request's (by sequence), an error answers one request while the others
// still get replies, a chained batch keeps quiet the errors after its first one, a
// request without a reply in between is settled by the next answer, and an event
// that comes between the replies is held back for its handler as during sendWait.
TEST_F(XioReal, SendWaitAllAnswersEachRequest) {
    Host h(display());
    ASSERT_TRUE(h.opened);
    h.c->sio.onerror = countError;
    events.clear();
    qorx::xioSetEventHandler(h.c, 28, onProperty);
    // gone is created and destroyed again before the batches, so its id lies in this client's
    // range yet names nothing. GetGeometry on it is certain to fail with BadDrawable.
    const uint32_t live = h.id(1), gone = h.id(2);
    createWindow(h, live, 3, 4, 50, 60, 0, 0x400000);
    createWindow(h, gone, 0, 0, 10, 10, 0, 0);
    freeResource(h, 4, gone);
    h.sync();

    // The batch entries hold pointers to these buffers, not copies, so the buffers must outlive
    // the rows. The checks further down also tell the requests apart by comparing those pointers.
    uint8_t focus[4] = {43, 0, 1, 0}, tree[8] = {15, 0, 2, 0}, ofLive[8], ofGone[8], translate[16];
    qorx::xioPut32(tree + 4, h.root());
    qorx::xioGetGeometryRequest(ofLive, live);
    qorx::xioGetGeometryRequest(ofGone, gone);
    qorx::hostTranslateCoordinatesRequest(translate, live, h.root(), 1, 1);
    // The length is 7 units: a 24-byte header and 4 bytes of data make 28 bytes. The fields that
    // follow are the window at 4, the property at 8, the type at 12, the format at 16 and the
    // number of elements at 20.
    uint8_t property[28] = {18, 0, 7, 0};  // ChangeProperty: no reply, a PropertyNotify
    qorx::xioPut32(property + 4, live);
    qorx::xioPut32(property + 8, 39);
    qorx::xioPut32(property + 12, 31);
    property[16] = 8;
    qorx::xioPut32(property + 20, 4);
    memcpy(property + 24, "name", 4);

    const struct {
        const char* what;
        std::vector<std::pair<const uint8_t*, int32_t>> requests;
        bool chained;
        std::vector<int> kinds;  // per request: 1 reply, 0 error, -1 no answer
        // How many errors must reach sio.onerror. The two rows with errors at both ends differ
        // only here: unchained gives 2, chained 1. Chaining quiets the report alone, for both
        // entries still receive their error as an answer.
        int reported;
    } rows[] = {
        {"replies", {{focus, 4}, {ofLive, 8}, {tree, 8}, {translate, 16}}, false, {1, 1, 1, 1}, 0},
        {"error between replies", {{ofLive, 8}, {ofGone, 8}, {tree, 8}}, false, {1, 0, 1}, 1},
        {"errors unchained", {{ofGone, 8}, {ofLive, 8}, {ofGone, 8}}, false, {0, 1, 0}, 2},
        {"errors chained", {{ofGone, 8}, {ofLive, 8}, {ofGone, 8}}, true, {0, 1, 0}, 1},
        {"event between replies", {{focus, 4}, {property, 28}, {ofLive, 8}}, false, {1, -1, 1}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        errorsSeen = 0;
        std::vector<qorx::XioBatchEntry> e;
        for (const auto& [bytes, length] : row.requests) e.push_back({bytes, length, nullptr});
        // The number the first request of the batch is about to get, so the answer of entry i must
        // carry first + i in its low 16 bits. That is how a swapped or shifted answer would be
        // noticed.
        const uint32_t first = h.c->sequence;
        // The result counts replies and errors alike and leaves out entries without an answer: the
        // row with a ChangeProperty in the middle returns 2 for three requests.
        const int answered = qorx::xioSendWaitAll(h.c, e.data(), static_cast<int>(e.size()), row.chained);
        int expected = 0;
        for (size_t i = 0; i < e.size(); i++) {
            SCOPED_TRACE(i);
            if (row.kinds[i] < 0) {
                EXPECT_EQ(e[i].answer, nullptr);
                continue;
            }
            expected++;
            ASSERT_NE(e[i].answer, nullptr);
            const uint8_t* a = e[i].answer->buf;
            EXPECT_EQ(a[0], row.kinds[i]);
            EXPECT_EQ(qorx::xioGet16(a + 2), (first + i) & 0xFFFF);
            if (a[0] == 0) {
                EXPECT_EQ(a[1], 9);  // BadDrawable
                EXPECT_EQ(qorx::xioGet32(a + 4), gone);
                EXPECT_EQ(e[i].answer->len, 32u);
            } else if (e[i].request == ofLive) {
                int16_t x = 0, y = 0;
                uint16_t w = 0, ht = 0;
                ASSERT_TRUE(qorx::xioGetGeometryAnswer(a, &x, &y, &w, &ht, nullptr));
                EXPECT_EQ(std::vector<int>({x, y, w, ht}), std::vector<int>({3, 4, 50, 60}));
            } else if (e[i].request == translate) {
                // Both start at 1 so that untouched outputs would not match. The window sits at
                // (3, 4) with no border, so its point (1, 1) is (4, 5) on the root.
                int16_t x = 1, y = 1;
                ASSERT_EQ(qorx::hostTranslateCoordinatesAnswer(a, &x, &y), 1);
                EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({4, 5}));
            } else if (e[i].request == tree) {
                const WireCursor r = qorx::xioReplyCursor(e[i].answer);
                // A QueryTree reply has a 32-byte header and then 4 bytes for each child, with the
                // child count at offset 16. The length is checked before the loop below reads that
                // many ids out of the buffer.
                ASSERT_GE(r.remaining(), 32u + 4u * qorx::xioGet16(a + 16));
                EXPECT_EQ(qorx::xioGet32(a + 8), h.root());
                bool listed = false;
                for (uint32_t k = 0; k < qorx::xioGet16(a + 16); k++) listed |= qorx::xioGet32(a + 32 + 4 * k) == live;
                EXPECT_TRUE(listed);
            }
            // The caller owns each answer and releases it with free. The entry that got none has
            // already left the loop through the continue.
            free(e[i].answer);
        }
        EXPECT_EQ(answered, expected);
        EXPECT_EQ(errorsSeen, row.reported);
        // Nothing may stay registered after the batch, including the request that gets no reply. A
        // leftover entry could be matched with an answer to some later request.
        EXPECT_FALSE(qorx::xioReplyPending(h.c));
        // Every request of the batch takes a number whether it is answered or not, so the next one
        // is first plus the batch size.
        EXPECT_EQ(h.c->sequence, (first + e.size()) & 0xFFFF);
    }
    // The PropertyNotify came between the two replies of its batch: held back, then
    // handed to its handler once nothing was waiting any more.
    EXPECT_TRUE(events.empty());
    h.c->dispatchQueued(h.c);
    EXPECT_EQ(events, std::vector<std::string>{"property"});
    freeResource(h, 4, live);
    h.sync();
}

// Host errors reach the session server as error reports of kind 1 (80 bytes, the
// host's error at 16-47, the packet sequence at 8), sent by the engine's builder.
TEST_F(XioReal, HostErrorsReachTheSessionServer) {
    qortest::FakeSessionServer server(R"([{"op": "drain", "timeout": 30}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    // A value wider than 32 bits with distinct bytes, so that truncation or a wrong byte order
    // would show. In the report it must read 55 44 33 22 11 00 00 00.
    plovaDispatchSequence() = 0x1122334455ull;
    {
        Host h(display());
        ASSERT_TRUE(h.opened);
        // This test uses the real reporter in place of the counter, so the host's errors travel on
        // to the session server.
        h.c->sio.onerror = qorx::hostReportXError;
        DebugCapture cap;
        // MapWindow has no reply, so its error comes in only when the connection is next read,
        // during the round trip below. That makes it the first of the four reports, ahead of the
        // GetGeometry error.
        qorx::hostMapWindow(0x7FFFFF);  // no such window
        // A round trip answered by an error returns the error and reports it.
        uint8_t geometry[8] = {14, 0, 2, 0};
        qorx::xioPut32(geometry + 4, 0x7FFFFE);
        const uint8_t* r = h.c->sendWait(h.c, geometry, 8);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 9);  // BadDrawable
        EXPECT_NE(captured.find("XError:"), std::string::npos);
        // BadMatch of GetImage and errors of SetInputFocus are reported, not dumped.
        captured.clear();
        // GetImage in ZPixmap format of a 10 by 10 area at x = 5000. The area lies outside the
        // root window, which the server answers with BadMatch.
        uint8_t image[20] = {73, 2, 5, 0};
        qorx::xioPut32(image + 4, h.root());
        qorx::xioPut16(image + 8, 5000);
        qorx::xioPut16(image + 12, 10);
        qorx::xioPut16(image + 14, 10);
        qorx::xioPut32(image + 16, 0xFFFFFFFF);
        h.c->send(h.c, image, 20);
        // SetInputFocus, 3 units long, to a window that does not exist: the server answers
        // BadWindow. It is sent without waiting, as GetImage is, and the sync that follows brings
        // both errors in before the trace is examined.
        uint8_t focus[12] = {42, 1, 3, 0};
        qorx::xioPut32(focus + 4, 0x7FFFFD);
        h.c->send(h.c, focus, 12);
        h.sync();
        EXPECT_EQ(captured.find("XError:"), std::string::npos) << captured;
        EXPECT_NE(captured.find("SetInputFocus BadWindow"), std::string::npos) << captured;
    }
    // The order matters: the buffered reports are flushed, then the socket is closed, which ends
    // the server's drain, and only after the server has finished is its log read.
    session.pio()->sio.flush(&session.pio()->sio);
    session.closeSocket();
    ASSERT_EQ(server.wait(), 0);
    qortest::LoggedRequests log(server);
    std::vector<std::string> reports;
    for (size_t i = 0; i < log.size(); i++)
        if (log.minor(i) == 89) reports.push_back(log.hex(i));
    ASSERT_EQ(reports.size(), 4u);
    // MapWindow of 0x7FFFFF: kind 1, BadWindow, 32 bytes of context, the sequence,
    // then the host's error (code 3, the bad id, major 8), zeros to the end.
    const std::string& m = reports[0];
    // The hex text has two digits for each byte. 59 is the request, 89 in decimal; 1400 is the
    // length, 20 words or 80 bytes; 0100 is the kind; 03 is the error code and 20 the 32 bytes of
    // context.
    EXPECT_EQ(m.substr(0, 16), "8059140001000320");
    EXPECT_EQ(m.substr(16, 16), "5544332211000000");
    EXPECT_EQ(m.substr(32, 4), "0003");
    EXPECT_EQ(m.substr(40, 8), "ffff7f00");
    // The host's error starts at byte 16 and has its major opcode at its own byte 10, so it is
    // byte 26 here and digit 52. The digits of the error's sequence number, 36 to 39, are not
    // compared.
    EXPECT_EQ(m.substr(52, 2), "08");
    EXPECT_EQ(m.substr(96), std::string(64, '0'));
    // Byte 6, digits 12 and 13, is the error code. The remaining reports follow in the order the
    // requests were sent: BadDrawable for GetGeometry, BadMatch for GetImage, BadWindow for
    // SetInputFocus.
    EXPECT_EQ(reports[1].substr(12, 2), "09");
    EXPECT_EQ(reports[2].substr(12, 2), "08");
    EXPECT_EQ(reports[3].substr(12, 2), "03");
}

// Atoms, atom names and extensions against the X.Org tools.
TEST_F(XioReal, AtomsAndExtensionsEqualTheTools) {
    Host h(display());
    ASSERT_TRUE(h.opened);
    std::istringstream atoms(run("xlsatoms -display " + display()));
    std::string line;
    int checked = 0;
    while (std::getline(atoms, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const uint32_t atom = static_cast<uint32_t>(std::stoul(line.substr(0, tab)));
        const std::string name = line.substr(tab + 1);
        if (name.empty()) continue;  // the server's atom of the empty name: refused by design
        // The last argument asks only for atoms that already exist, so the lookup cannot create a
        // missing name and then agree with itself.
        EXPECT_EQ(qorx::xioInternAtomEx(h.c, name.c_str(), 1), atom) << name;
        checked++;
    }
    // The core protocol predefines 68 atoms. More than that shows the comparison also covered
    // atoms that clients interned later.
    EXPECT_GT(checked, 68);
    // The loop above has already looked up every name, so the next two calls must be answered
    // without a request. An unchanged sequence number proves that nothing was sent, in either
    // direction of the lookup.
    const uint32_t before = h.c->sequence;
    EXPECT_STREQ(qorx::xioGetAtomName(h.c, 39), "WM_NAME");
    EXPECT_EQ(qorx::xioInternAtom(h.c, "WM_NAME"), 39u);
    EXPECT_EQ(h.c->sequence, before);  // both from the cache
    // An unknown name gives 0 in this mode, and the server does not gain an atom by being asked.
    EXPECT_EQ(qorx::xioInternAtomEx(h.c, "QOR_NO_SUCH_ATOM_NAME", 1), 0u);

    qorx::xioListExtensions(h.c);
    std::istringstream ext(run("xdpyinfo -queryExtensions -display " + display()));
    int listed = 0;
    while (std::getline(ext, line)) {
        const size_t op = line.find("  (opcode: ");
        // Extension lines of xdpyinfo begin with four spaces, then the name, then two spaces and
        // the opcode in brackets. Everything else in its output is passed over.
        if (op == std::string::npos || line.compare(0, 4, "    ") != 0) continue;
        const std::string name = line.substr(4, op - 4);
        const qorx::XioExtension* x = qorx::xioFindExtension(h.c, name.c_str());
        ASSERT_NE(x, nullptr) << name;
        // xdpyinfo prints a base event or base error only for extensions that have one. The others
        // keep the 0 set here, which is also what the parsed table must hold.
        int opcode = 0, event = 0, error = 0;
        sscanf(line.c_str() + op, "  (opcode: %d", &opcode);
        const size_t be = line.find("base event: "), ber = line.find("base error: ");
        if (be != std::string::npos) event = atoi(line.c_str() + be + 12);
        if (ber != std::string::npos) error = atoi(line.c_str() + ber + 12);
        EXPECT_EQ(x->major_opcode, opcode) << name;
        EXPECT_EQ(x->first_event, event) << name;
        EXPECT_EQ(x->first_error, error) << name;
        EXPECT_STREQ(h.c->request_names[opcode], name.c_str());
        listed++;
    }
    // The loop shows that every extension xdpyinfo lists is in the table; equal counts show that
    // the table holds no others.
    EXPECT_EQ(listed, h.c->nextensions);
    EXPECT_GT(listed, 10);
}

// Property reads against xprop, and the two ChangeProperty length forms read back
// through xcb.
TEST_F(XioReal, PropertiesEqualXpropAndXcb) {
    Host h(display());
    ASSERT_TRUE(h.opened);
    const uint32_t w = h.id(1);
    createWindow(h, w, 0, 0, 10, 10, 0, 0);
    h.sync();
    char wid[16];
    snprintf(wid, sizeof wid, "0x%x", w);
    const std::string xprop = "xprop -display " + display() + " -id " + wid;
    for (const char* set : {" -f QOR_P8 8s -set QOR_P8 hello", " -f QOR_P16 16c -set QOR_P16 1,2,65535",
                            " -f QOR_P32 32c -set QOR_P32 7,4294967295,0"})
        ASSERT_EQ(qortest::runCommand(xprop + set), 0) << set;
    struct Row {
        const char* name;
        int format;
        std::vector<uint32_t> values;
    };
    const Row rows[] = {{"QOR_P8", 8, {'h', 'e', 'l', 'l', 'o'}}, {"QOR_P16", 16, {1, 2, 65535}},
                        {"QOR_P32", 32, {7, 4294967295u, 0}}};
    // The copying read and the one that leaves the value in the reply buffer agree.
    qorx::xioChangeProperty(w, qorx::xioInternAtom(h.c, "QOR_EMPTY"), 31, 8, "", 0);
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        // Sends every case through one of the two readers, so both are held to the same return
        // values, types and formats. They differ in who owns the value: only the copying read
        // gives the caller something to free.
        auto read = [&](qorx::XioProperty* p) {
            return inPlace ? qorx::xioGetPropertyInPlace(h.c, p) : qorx::xioGetProperty(h.c, p);
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            qorx::XioProperty p{};
            p.window = w;
            p.property = qorx::xioInternAtom(h.c, row.name);
            ASSERT_EQ(read(&p), 1);
            EXPECT_EQ(p.format, row.format);
            ASSERT_EQ(p.count, row.values.size());
            for (size_t i = 0; i < row.values.size(); i++) {
                const auto* b = static_cast<const uint8_t*>(p.value);
                const uint32_t v = row.format == 8 ? b[i] : row.format == 16 ? qorx::xioGet16(b + 2 * i) : qorx::xioGet32(b + 4 * i);
                EXPECT_EQ(v, row.values[i]);
            }
            if (!inPlace) free(p.value);
        }
        // Missing: 1 with type 0; empty: 0.
        qorx::XioProperty missing{};
        missing.window = w;
        missing.property = qorx::xioInternAtom(h.c, "QOR_MISSING");
        EXPECT_EQ(read(&missing), 1);
        EXPECT_EQ(missing.type, 0u);
        EXPECT_EQ(missing.value, nullptr);
        qorx::XioProperty empty{};
        empty.window = w;
        empty.property = qorx::xioInternAtom(h.c, "QOR_EMPTY");
        // The return value alone does not tell the cases apart: 1 with type 0 means missing, 0
        // with type 31, STRING, means present but empty.
        EXPECT_EQ(read(&empty), 0);
        EXPECT_EQ(empty.type, 31u);
        EXPECT_EQ(empty.value, nullptr);
    }
    // No data with a length: the request describes what it sends, an empty value.
    errorsSeen = 0;
    h.c->sio.onerror = countError;
    const uint32_t none = qorx::xioInternAtom(h.c, "QOR_NO_DATA");
    // A request that announced 5 bytes without carrying them would be answered with BadLength. No
    // error and an empty STRING property afterwards show that the length was taken as 0.
    qorx::xioChangeProperty(w, none, 31, 8, nullptr, 5);
    h.sync();
    EXPECT_EQ(errorsSeen, 0);
    qorx::XioProperty noData{};
    noData.window = w;
    noData.property = none;
    EXPECT_EQ(qorx::xioGetProperty(h.c, &noData), 0);
    EXPECT_EQ(noData.type, 31u);
    EXPECT_EQ(noData.value, nullptr);

    // BIG-REQUESTS enabled as engine start does.
    qorx::xioListExtensions(h.c);
    const qorx::XioExtension* big = qorx::xioFindExtension(h.c, "BIG-REQUESTS");
    ASSERT_NE(big, nullptr);
    // Enabling is the extension's request 0, one unit long. The server accepts the extended length
    // form from this client only after this, so it has to come before the larger write below.
    const uint8_t enable[4] = {big->major_opcode, 0, 1, 0};
    const uint8_t* r = h.c->sendWait(h.c, enable, 4);
    ASSERT_TRUE(r && r[0] == 1);
    xcb_connection_t* x = xcb_connect(display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(x), 0);
    // The two sides of the 16-bit length limit. With the 24-byte header, 0x3FFE4 gives 262140
    // bytes or 65535 units, the largest length the normal form can hold. 0x3FFE8 gives 65536 units
    // and needs the extended form.
    for (uint32_t bytes : {0x3FFE4u, 0x3FFE8u}) {
        SCOPED_TRACE(bytes);
        std::vector<uint8_t> data(bytes);
        // i * 7 alone repeats every 256 bytes, so a block written to the wrong place could go
        // unnoticed. The shifted term adds 1 for every 512 bytes: byte 0 is 0 and byte 512 is 1.
        for (uint32_t i = 0; i < bytes; i++) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
        const uint32_t prop = qorx::xioInternAtom(h.c, "QOR_BIG");
        errorsSeen = 0;
        h.c->sio.onerror = countError;
        qorx::xioChangeProperty(w, prop, 31, 8, data.data(), bytes);
        h.sync();
        EXPECT_EQ(errorsSeen, 0);
        // The length is asked for in 4-byte units, so 0x20000 allows 524288 bytes, about twice the
        // larger value, and the whole property comes back in one reply.
        xcb_get_property_reply_t* g = xcb_get_property_reply(x, xcb_get_property(x, 0, w, prop, 0, 0, 0x20000), nullptr);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(static_cast<uint32_t>(xcb_get_property_value_length(g)), bytes);
        EXPECT_EQ(memcmp(xcb_get_property_value(g), data.data(), bytes), 0);
        free(g);
    }
    xcb_disconnect(x);
    freeResource(h, 4, w);
    h.sync();
}

// Top-level search under a window manager, pointer and geometry queries, the
// scratch GC, the RGB upload, and no host resource left afterwards.
TEST_F(XioReal, WindowQueriesEqualTheTools) {
    Host h(display());
    ASSERT_TRUE(h.opened);
    const uint32_t w = h.id(1);
    createWindow(h, w, 10, 20, 30, 40, 2, 0);
    h.sync();
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0, border = 0;
    qorx::xioGetGeometry(w, &x, &y, &width, &height, &border);
    char wid[16];
    snprintf(wid, sizeof wid, "0x%x", w);
    const std::string info = run("xwininfo -display " + display() + " -id " + wid);
    // The newline at the end makes the number match as a whole; without it a width of 3 would be
    // found in "Width: 30".
    EXPECT_NE(info.find("Relative upper-left X:  " + std::to_string(x) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Relative upper-left Y:  " + std::to_string(y) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: " + std::to_string(width) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: " + std::to_string(height) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Border width: " + std::to_string(border) + "\n"), std::string::npos) << info;
    EXPECT_EQ(width, 30);
    EXPECT_EQ(border, 2);

    ASSERT_EQ(qortest::runCommand("DISPLAY=" + display() + " xdotool mousemove --screen 0 123 77"), 0);
    uint32_t root = 0, child = h.root();
    int16_t rx = 0, ry = 0, wx = 0, wy = 0;
    uint16_t mask = 0xFFFF;
    ASSERT_EQ(qorx::hostQueryPointer(&root, &child, &rx, &ry, &wx, &wy, &mask), 1);
    EXPECT_EQ(root, h.root());
    const std::string where = run("DISPLAY=" + display() + " xdotool getmouselocation");
    // The space after y serves the same purpose: 7 must not pass for 77.
    EXPECT_NE(where.find("x:" + std::to_string(rx) + " y:" + std::to_string(ry) + " "), std::string::npos) << where;
    EXPECT_EQ(rx, 123);
    EXPECT_EQ(ry, 77);

    // The scratch GC of depth 24: CopyGC from its default-valued twin, no error.
    const uint32_t gc = h.id(2), reserved = h.id(3);
    qorx::xioCreateGC(gc, h.root(), 0, nullptr);
    const uint32_t fg = 0x123456;
    // Mask 4 is the foreground alone, so the two GCs differ in that one field. The image upload
    // below copies pixels as they are and does not depend on it.
    qorx::xioCreateGC(reserved, h.root(), 4, &fg);
    // The scratch tables are indexed by depth. Both slots for depth 24 are filled before the
    // lookup, which must then hand back the first GC without an error from the host.
    xdt.scratchGC[24] = static_cast<int32_t>(gc);
    xdt.scratchGC_reserved[24] = static_cast<int32_t>(reserved);
    errorsSeen = 0;
    h.c->sio.onerror = countError;
    EXPECT_EQ(qorx::hostGetScratchGC(24), gc);
    // The RGB upload into a pixmap, pixel-equal to xcb's PutImage of the same pixels
    // on a second Xvfb.
    const uint32_t pix = h.id(4);
    qorx::xioCreatePixmap(pix, 16, 16, 24);
    h.c->pixel_conv[4] = 2;  // little-endian 0x00RRGGBB
    h.c->pixel_conv[5] = 1;
    h.c->pixel_conv[6] = 0;
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<uint8_t>(i * 13 + 5);
    // The last argument is the size of the converted image, 16 * 16 * 4 = 1024 bytes, and not that
    // of the source, which has 3 bytes a pixel and 768 in all.
    qorx::xioPutImageRGB(pix, gc, 24, 16, 16, rgb.data(), 16 * 16 * 4);
    h.sync();
    EXPECT_EQ(errorsSeen, 0);
    // A failed read gives an empty vector. That is why the size is asserted before the comparison:
    // two failures would otherwise count as equal pictures.
    auto readBack = [](xcb_connection_t* xc, uint32_t drawable) {
        std::vector<uint8_t> out;
        xcb_get_image_reply_t* img =
            xcb_get_image_reply(xc, xcb_get_image(xc, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, 16, 16, ~0u), nullptr);
        if (img) {
            out.assign(xcb_get_image_data(img), xcb_get_image_data(img) + xcb_get_image_data_length(img));
            free(img);
        }
        return out;
    };
    // Resource ids are valid for every client of a server, so a separate xcb connection can read
    // the pixmap. The sync above made sure the upload had been carried out.
    xcb_connection_t* xa = xcb_connect(display().c_str(), nullptr);
    const std::vector<uint8_t> ours = readBack(xa, pix);
    xcb_disconnect(xa);
    qortest::XvfbServer second;
    ASSERT_TRUE(second.start());
    xcb_connection_t* xb = xcb_connect(second.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(xb), 0);
    xcb_screen_t* sb = xcb_setup_roots_iterator(xcb_get_setup(xb)).data;
    const uint32_t bpix = xcb_generate_id(xb), bgc = xcb_generate_id(xb);
    xcb_create_pixmap(xb, 24, bpix, sb->root, 16, 16);
    xcb_create_gc(xb, bgc, bpix, 0, nullptr);
    std::vector<uint8_t> px(16 * 16 * 4, 0);
    // Builds by hand what pixel_conv asks for: blue at byte 0, green at 1, red at 2 and a zero at
    // 3. The first source pixel is 5, 18, 31, so it must be stored as 31, 18, 5, 0.
    for (int i = 0; i < 256; i++) {
        px[4 * i + 2] = rgb[3 * i];
        px[4 * i + 1] = rgb[3 * i + 1];
        px[4 * i] = rgb[3 * i + 2];
    }
    xcb_put_image(xb, XCB_IMAGE_FORMAT_Z_PIXMAP, bpix, bgc, 16, 16, 0, 0, 0, 24, px.size(), px.data());
    const std::vector<uint8_t> theirs = readBack(xb, bpix);
    xcb_disconnect(xb);
    ASSERT_EQ(ours.size(), 1024u);
    EXPECT_EQ(ours, theirs);

    // What this client made is on the host until it frees it.
    std::map<std::string, int> counts;
    // h.id(0) is the start of this connection's id range and picks out its resources among those
    // of all clients.
    ASSERT_TRUE(qortest::hostResourceCounts(display(), h.id(0), &counts));
    EXPECT_EQ(counts["WINDOW"], 1);
    EXPECT_EQ(counts["PIXMAP"], 1);
    // Exactly the two created above: asking for the scratch GC must not have made a third.
    EXPECT_EQ(counts["GC"], 2);
    // The numbers are the opcodes of the requests that free each kind: 54 FreePixmap, 60 FreeGC, 4
    // DestroyWindow.
    freeResource(h, 54, pix);
    freeResource(h, 60, gc);
    freeResource(h, 60, reserved);
    freeResource(h, 4, w);
    h.sync();
    ASSERT_TRUE(qortest::hostResourceCounts(display(), h.id(0), &counts));
    EXPECT_TRUE(counts.empty()) << counts.size();
}

TEST_F(XioReal, TopLevelUnderAWindowManagerEqualsXwininfo) {
    // The window manager gets a server of its own, since on the shared one it would put frames
    // around the windows of the other tests and move them.
    qortest::XvfbServer wmServer;
    qortest::XvfbAccess access;
    access.authority = true;
    ASSERT_TRUE(wmServer.startWith(access, {"-noreset"})) << wmServer.log();
    setenv("XAUTHORITY", wmServer.authFile().c_str(), 1);
    qortest::PeerProcess wm;
    ASSERT_TRUE(wm.start({"/usr/bin/env", "DISPLAY=" + wmServer.display(), "openbox", "--sm-disable"}));
    Host h(wmServer.display());
    ASSERT_TRUE(h.opened);
    // openbox owns WM_S0 once it manages the screen.
    ASSERT_TRUE(qortest::waitUntil(
        [&] {
            // GetSelectionOwner, opcode 23. The owner's window is at offset 8 of the reply and is
            // 0 as long as nobody owns the selection.
            uint8_t req[8] = {23, 0, 2, 0};
            qorx::xioPut32(req + 4, qorx::xioInternAtom(h.c, "WM_S0"));
            const uint8_t* r = h.c->sendWait(h.c, req, 8);
            return r && r[0] == 1 && qorx::xioGet32(r + 8) != 0;
        },
        std::chrono::seconds(20)));
    const uint32_t w = h.id(1);
    createWindow(h, w, 0, 0, 50, 50, 0, 0);
    qorx::hostMapWindow(w);
    h.sync();
    // Reparented into a frame: the top level is the frame, not the window.
    // A map made while openbox was still starting is not managed: mapped again until
    // the window manager has framed it.
    ASSERT_TRUE(qortest::waitUntil(
        [&] {
            // While the window is still a direct child of the root, the search returns the window
            // itself. Unmapping and mapping it again gives the window manager a new map request to
            // act on.
            if (qorx::hostFindTopLevel(w) != w) return true;
            qorx::hostUnmapWindow(w);
            qorx::hostMapWindow(w);
            h.sync();
            return false;
        },
        std::chrono::seconds(20)))
        << run("xwininfo -display " + wmServer.display() + " -root -tree");
    const uint32_t top = qorx::hostFindTopLevel(w);
    // xwininfo's parents from the window up to the root.
    uint32_t walk = w, lastBelowRoot = 0;
    // Climbs by xwininfo's parent ids to the window just below the root. The limit keeps a broken
    // chain from looping on; in that case lastBelowRoot stays 0 and the comparison fails.
    for (int i = 0; i < 10; i++) {
        char wid[16];
        snprintf(wid, sizeof wid, "0x%x", walk);
        const std::string tree = run("xwininfo -display " + wmServer.display() + " -tree -id " + wid);
        const size_t p = tree.find("Parent window id: ");
        ASSERT_NE(p, std::string::npos) << tree;
        // 18 is the length of the label. strtoul accepts the 0x prefix and stops at the first
        // character after the number.
        const uint32_t parent = static_cast<uint32_t>(strtoul(tree.c_str() + p + 18, nullptr, 16));
        if (parent == h.root()) {
            lastBelowRoot = walk;
            break;
        }
        walk = parent;
    }
    EXPECT_EQ(top, lastBelowRoot);
    // A top-level window is its own top level.
    EXPECT_EQ(qorx::hostFindTopLevel(top), top);
    freeResource(h, 4, w);
    h.sync();
}

// Relayed answers as the session server receives them.
struct RelayCopy {
    qorx::ReplyRelay* relay;
};
// Splits a raw answer the way sendReplyToProxy takes it: the 32-byte header, then the data, or
// null and 0 when the answer is exactly 32 bytes. It works on a copy because the answer is const
// and the header is passed on as writable.
void relayAnswer(const uint8_t* answer, int32_t length, void* context) {
    std::vector<uint8_t> copy(answer, answer + length);
    qorx::sendReplyToProxy(copy.data(), length > 32 ? copy.data() + 32 : nullptr, static_cast<uint32_t>(length - 32),
                           static_cast<qorx::ReplyRelay*>(context));
}

// calloc leaves the fields not set here at zero. The tests hand the result over and do not free it
// themselves.
qorx::ReplyRelay* newRelay(uint32_t client, uint32_t sequence, uint32_t swapped = 0,
                           qorx::ReplyConvertProc convert = nullptr) {
    auto* r = static_cast<qorx::ReplyRelay*>(calloc(1, sizeof(qorx::ReplyRelay)));
    r->client = client;
    r->sequence = sequence;
    r->swapped = swapped;
    r->convert = convert;
    return r;
}

// Lower-case, two digits a byte, the same form as the server's log, so that the two can be
// compared as text.
std::string hexOf(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

TEST_F(XioReal, RelayedAnswersAsTheServerReadsThem) {
    qortest::FakeSessionServer server(R"([{"op": "drain", "timeout": 30}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    std::vector<std::string> expectData;
    // Only the header of this buffer is used, as the data is passed separately. The length field
    // counts 4-byte units rounded up: 1461 bytes give 366.
    auto reply = [](uint32_t dataBytes) {
        std::vector<uint8_t> r(32 + dataBytes, 0);
        r[0] = 1;
        qorx::xioPut32(r.data() + 4, (dataBytes + 3) / 4);
        return r;
    };
    // 1460 plain, 1461 deflated, a long incompressible one in the long form.
    std::vector<std::vector<uint8_t>> data = {std::vector<uint8_t>(1460, 'a'), std::vector<uint8_t>(1461, 'b'),
                                              std::vector<uint8_t>(270000)};
    uint32_t seed = 1;
    // A generator with a fixed start, so every run sends the same bytes. The shift by 16 takes the
    // middle bits, because the lowest bits of such a generator repeat after a few steps and would
    // compress.
    for (auto& b : data[2]) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    for (size_t i = 0; i < data.size(); i++) {
        std::vector<uint8_t> r = reply(static_cast<uint32_t>(data[i].size()));
        // The relay's sequence numbers lie above 16 bits, while the reply header has room for the
        // low half only: 0x10001 must arrive as 01 00.
        qorx::sendReplyToProxy(r.data(), data[i].data(), static_cast<uint32_t>(data[i].size()),
                               newRelay(7, 0x10000 + static_cast<uint32_t>(i)));
    }
    // Errors: lowered by the host GLX first error, modulo 256.
    qorx::hostGlxFirstError = 160;
    // With 160 as the base, 162 becomes 2, and 2 becomes -158, which is 98 or 0x62 in a byte.
    for (uint8_t code : {162, 2}) {
        uint8_t e[32] = {0, code, 9, 9};
        qorx::sendReplyToProxy(e, nullptr, 0, newRelay(8, 3));
    }
    // A swapped client's Ints reply with one value in the header.
    std::vector<uint8_t> ints = reply(0);
    qorx::xioPut32(ints.data() + 12, 1);
    qorx::xioPut32(ints.data() + 16, 0x01020304);
    qorx::sendReplyToProxy(ints.data(), nullptr, 0, newRelay(9, 0x0A0B, 1, qorx::glxSwapReplyInts));
    // GLX QueryVersion of Xvfb +iglx, relayed, against what xcb-glx receives.
    std::string glxHeader;
    {
        Host h(display());
        ASSERT_TRUE(h.opened);
        qorx::xioListExtensions(h.c);
        const qorx::XioExtension* glx = qorx::xioFindExtension(h.c, "GLX");
        ASSERT_NE(glx, nullptr);
        uint8_t q[12] = {glx->major_opcode, 7, 3, 0};
        qorx::xioPut32(q + 4, 1);
        qorx::xioPut32(q + 8, 4);
        // Registered before the request is sent, so that the answer finds its relay. The sync
        // afterwards reads that answer while the session is still open to pass it on.
        ASSERT_TRUE(qorx::xioRegisterReply(h.c, relayAnswer, newRelay(10, 0x4242)));
        h.c->send(h.c, q, 12);
        h.sync();
        xcb_connection_t* x = xcb_connect(display().c_str(), nullptr);
        xcb_glx_query_version_reply_t* v = xcb_glx_query_version_reply(x, xcb_glx_query_version(x, 1, 4), nullptr);
        ASSERT_NE(v, nullptr);
        // The xcb reply structure begins with the 32 bytes as they came over the wire, so it can
        // serve as the expected header.
        glxHeader = hexOf(reinterpret_cast<const uint8_t*>(v), 32);
        free(v);
        xcb_disconnect(x);
    }
    // The value is global to the process, so it is put back before later tests relay or report
    // errors.
    qorx::hostGlxFirstError = 0;
    session.pio()->sio.flush(&session.pio()->sio);
    session.closeSocket();
    ASSERT_EQ(server.wait(), 0);
    qortest::LoggedRequests log(server);
    std::vector<size_t> m;
    for (size_t i = 0; i < log.size(); i++)
        if (log.minor(i) == 51) m.push_back(i);
    // Three replies with data, two errors, the swapped Ints reply and the GLX reply, logged in the
    // order they were sent.
    ASSERT_EQ(m.size(), 7u);
    // Plain: flags 0, the client, the relay's sequence in the header.
    EXPECT_EQ(log.num(m[0], "flags"), 0);
    EXPECT_EQ(log.num(m[0], "client"), 7);
    EXPECT_EQ(log.str(m[0], "header").substr(0, 8), "01000000");
    EXPECT_EQ(log.str(m[0], "data").substr(0, 2920), hexOf(data[0].data(), 1460));
    // The request has 40 bytes before the data, 8 of its own and the 32-byte reply header; the
    // other 3 round up to whole words. 1460 bytes give 375 words.
    EXPECT_EQ(log.num(m[0], "words"), (1460 + 43) / 4);
    // Deflated: flags 8 + pad, python's zlib inflates the data.
    const int flags = log.num(m[1], "flags");
    // The size after deflating depends on the zlib in use, so the pad can be anything from 0 to 3
    // and only the range is checked.
    EXPECT_GE(flags, 8);
    EXPECT_LE(flags, 11);
    EXPECT_EQ(log.str(m[1], "inflated"), hexOf(data[1].data(), 1461));
    EXPECT_EQ(log.str(m[1], "header").substr(0, 8), "01000100");
    // Long form: the 16-bit length 0, the 32-bit length counts itself.
    EXPECT_EQ(log.hex(m[2]).substr(4, 4), "0000");
    // 270040 bytes are 67510 words, more than 16 bits can hold. The extra length word brings the
    // total to 67511. Flags 0 below shows that data which does not shrink is sent as it is.
    EXPECT_EQ(log.num(m[2], "words"), (270000 + 43) / 4 + 1);
    EXPECT_EQ(log.num(m[2], "flags"), 0);
    EXPECT_EQ(log.str(m[2], "data").substr(0, 2000), hexOf(data[2].data(), 1000));
    // GLX first error + 2 arrives as 2; a core BadValue as (2 - 160) mod 256.
    EXPECT_EQ(log.str(m[3], "header").substr(0, 4), "0002");
    EXPECT_EQ(log.str(m[4], "header").substr(0, 4), "0062");
    // The swapped Ints reply reads back big-endian.
    EXPECT_EQ(log.str(m[5], "header").substr(0, 40), "01000a0b00000000000000000000000101020304");
    // The relayed GLX reply equals xcb-glx's but for the sequence.
    const std::string relayed = log.str(m[6], "header");
    ASSERT_EQ(relayed.size(), 64u);
    ASSERT_EQ(glxHeader.size(), 64u);
    EXPECT_EQ(relayed.substr(4, 4), "4242");
    // Digits 4 to 7 are the sequence number, which is the relay's own on one side and the xcb
    // connection's on the other. All other bytes must agree.
    EXPECT_EQ(relayed.substr(0, 4) + relayed.substr(8), glxHeader.substr(0, 4) + glxHeader.substr(8));
    EXPECT_EQ(log.num(m[6], "client"), 10);
}

}  // namespace

namespace {

// The whole conversation of the builders through xtrace: every request decodes as
// what it is, and a name is interned once however often it is asked for.
TEST_F(XioReal, XtraceDecodesTheConversation) {
    qortest::TempDir dir;
    qortest::XtraceProxy trace;
    ASSERT_TRUE(trace.start(display(), dir.file("trace.txt")));
    {
        Host h(trace.display());
        ASSERT_TRUE(h.opened);
        const char* names[] = {"QOR_A", "QOR_B", "WM_PROTOCOLS", "QOR_C"};
        // Twelve calls for four names. Only the first round may cause requests, which the count of
        // InternAtom in the trace confirms further down.
        for (int round = 0; round < 3; round++)
            for (const char* n : names) EXPECT_NE(qorx::xioInternAtom(h.c, n), 0u);
        EXPECT_STREQ(qorx::xioGetAtomName(h.c, 1), "PRIMARY");
        qorx::xioListExtensions(h.c);
        const qorx::XioExtension* big = qorx::xioFindExtension(h.c, "BIG-REQUESTS");
        ASSERT_NE(big, nullptr);
        const uint8_t enable[4] = {big->major_opcode, 0, 1, 0};
        ASSERT_NE(h.c->sendWait(h.c, enable, 4), nullptr);
        const uint32_t w = h.id(1), gc = h.id(2), pix = h.id(3);
        createWindow(h, w, 5, 5, 20, 20, 0, 0x400000);
        std::vector<uint8_t> big8(0x3FFE8, 'q');
        qorx::xioChangeProperty(w, 39, 31, 8, "name", 4);
        qorx::xioChangeProperty(w, qorx::xioInternAtom(h.c, "QOR_A"), 31, 8, big8.data(), 0x3FFE4);
        qorx::xioChangeProperty(w, qorx::xioInternAtom(h.c, "QOR_B"), 31, 8, big8.data(), 0x3FFE8);
        qorx::XioProperty p{};
        p.window = w;
        p.property = 39;
        ASSERT_EQ(qorx::xioGetProperty(h.c, &p), 1);
        free(p.value);
        const uint32_t values[2] = {0xFF0000, 0};
        // The values are read in the order of the mask bits: 0x4 takes the first as foreground,
        // 0x8 the second as background. The ChangeGC that follows has only the foreground bit and
        // so uses just the first.
        qorx::xioCreateGC(gc, h.root(), 0x4 | 0x8, values);
        qorx::xioChangeGC(gc, 0x4, values);
        qorx::xioCreatePixmap(pix, 16, 16, 24);
        std::vector<uint8_t> rgb(16 * 16 * 3, 0x40);
        qorx::xioPutImageRGB(pix, gc, 24, 16, 16, rgb.data(), 16 * 16 * 4);
        qorx::xioCopyArea(pix, w, gc, 0, 0, 16, 16);
        qorx::hostMapWindow(w);
        const uint32_t geometry[2] = {7, 8};
        qorx::hostConfigureWindow(w, 0x1 | 0x2, geometry);
        qorx::hostUnmapWindow(w);
        // No window manager runs on this server, so the window has no frame and is its own top
        // level.
        EXPECT_EQ(qorx::hostFindTopLevel(w), w);
        uint32_t child = h.root();
        // Outputs the caller has no use for may be null here, as in the geometry query below.
        ASSERT_EQ(qorx::hostQueryPointer(nullptr, &child, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
        uint16_t width = 0;
        qorx::xioGetGeometry(w, nullptr, nullptr, &width, nullptr, nullptr);
        EXPECT_EQ(width, 20);
        // Three requests in one write, their replies read in one wait.
        uint8_t tree[8] = {15, 0, 2, 0}, translate[16], ofWindow[8];
        qorx::xioPut32(tree + 4, w);
        qorx::hostTranslateCoordinatesRequest(translate, w, h.root(), 0, 0);
        qorx::xioGetGeometryRequest(ofWindow, w);
        qorx::XioBatchEntry batch[3] = {{tree, 8, nullptr}, {translate, 16, nullptr}, {ofWindow, 8, nullptr}};
        EXPECT_EQ(qorx::xioSendWaitAll(h.c, batch, 3, true), 3);
        for (qorx::XioBatchEntry& e : batch) free(e.answer);
        freeResource(h, 54, pix);
        freeResource(h, 60, gc);
        freeResource(h, 4, w);
        h.sync();
    }
    // The trace is written by another process and may lag behind the closed connection, so the
    // test waits for a request that the final sync sends before it stops the proxy and reads the
    // text.
    ASSERT_TRUE(qortest::waitUntil([&] { return trace.output().find("GetInputFocus") != std::string::npos; },
                                   std::chrono::seconds(10)));
    trace.stop();
    // xtrace notes where a large request came in several reads; those lines say
    // nothing about the request.
    std::string out;
    {
        std::istringstream lines(trace.output());
        std::string line;
        while (std::getline(lines, line))
            if (line.find("Warning: Waiting for rest of package") == std::string::npos &&
                line.find("Warning: buffer filled!") == std::string::npos)
                out += line + "\n";
    }
    // Counts in the filtered text, so the notes about split reads cannot change a result.
    auto count = [&out](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) n++;
        return n;
    };
    // One InternAtom per name: the four names, then QOR_A and QOR_B from the cache.
    EXPECT_EQ(count("Request(16): InternAtom"), 4u) << out.substr(0, 4000);
    EXPECT_EQ(count("Request(17): GetAtomName"), 1u);
    for (const char* request : {"Request(98): QueryExtension", "Request(99): ListExtensions",
                                "Request(1): CreateWindow", "Request(18): ChangeProperty", "Request(20): GetProperty",
                                "Request(55): CreateGC", "Request(56): ChangeGC", "Request(53): CreatePixmap",
                                "Request(72): PutImage", "Request(62): CopyArea", "Request(8): MapWindow",
                                "Request(12): ConfigureWindow", "Request(10): UnmapWindow", "Request(15): QueryTree",
                                "Request(38): QueryPointer", "Request(14): GetGeometry", "Request(54): FreePixmap",
                                "Request(40): TranslateCoordinates",
                                "Request(60): FreeGC", "Request(4): DestroyWindow", "Request(43): GetInputFocus"})
        EXPECT_NE(out.find(request), std::string::npos) << request;
    // One for the name and one for each large value: neither large value was split into several
    // requests, although one of them needs the extended length.
    EXPECT_EQ(count("Request(18): ChangeProperty"), 3u);
    // Nothing xtrace could not make sense of.
    for (const char* bad : {"unexpected", "Unexpected", "Warning", "mismatch", "unknown", "Unknown"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad << "\n" << out.substr(out.find(bad) > 300 ? out.find(bad) - 300 : 0, 600);
}

}  // namespace
