// qorcx's window requests against xcb sending the same requests to the same private
// Xvfb, in one run.  Our side dispatches Plova packets through qorcx's handler table
// with plovaDispatchBatch (batches of 1000 packets, built before the clock starts) and
// its host connection; the reference is an xcb client of its own that sends the X
// requests our handlers send for them.  Each run is 10000 requests ended by a round
// trip (GetInputFocus), so both sides are timed to the server having carried
// everything out.
//
// Rows (ns per request, median of interleaved rounds; which side goes first
// alternates):
//   CreateSubwindow: 10000 new 20 x 20 windows with a background pixel under a fresh
//     parent (the parent's creation is part of the run).  A new window also gets its
//     own event mask, its session id and drop-target properties, and has the display's
//     keyboard-layout properties read and passed on to the session: the reference
//     sends the same CreateWindow, two ChangeProperty, ChangeWindowAttributes and two
//     GetProperty round trips (and the InternAtom round trip our side makes when the
//     display has no XdndTypeList).
//   ConfigureWindow: a window moved between two places and resized, 10000 times.
//   MapWindow: 10000 unmapped children mapped, the run ended by one UnmapSubwindows
//     of their parent so that the next run maps them again.  The server's part of a
//     map depends on where the two trees lie, which is the harness's doing, not the
//     code measured: a tree lying under the other is painted less, and after every
//     map the server walks the children of each window on the pointer's chain, so the
//     side whose parent is not under the pointer pays for the other's 10000 unmapped
//     children.  The row is therefore run twice:
//       as placed: the reference's tree made last, above ours, with the pointer at
//         the screen's centre over the reference's parent;
//       set alike: the pointer parked in a corner outside both parents and, before
//         each side's run (outside its time), that side's tree raised above the
//         other, as the session's window is when the user works in it.
//     The reference's children carry the two properties our window creation writes,
//     so that the server made both trees' records by the same requests: window
//     records with property records between them make the server's walks over the
//     10000 siblings (several a map) slower than packed ones.
// Goal: our time per request at most 1.2 times xcb's; the MapWindow row is judged
// both as placed and set alike.
// Usage: bench_qorx_window_requests_bench [rounds]
// bench-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/plova_batch.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/xio_connection.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/xvfb_server.h"
#include "qorx_bench_rig.h"

namespace {

namespace pl = qortest::plova;

constexpr int kRequests = 10000;
constexpr uint32_t kRoot = 0x100001, kStage = 0x100002, kMover = 0x100003, kMapParent = 0x100004;
constexpr uint32_t kFirstMapped = 0x110000, kFirstCreated = 0x120000;
constexpr uint32_t kBackground = 0x336699;

using qorxbench::PacketRun;

std::vector<uint8_t> createPayload(uint32_t id, uint32_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h) {
    return qorxbench::createWindowPayload(id, parent, x, y, w, h, kBackground);
}

using qorxbench::dispatch;

// The error reports among what the handlers sent the server.
size_t errorReports(const qortest::RecordingPio& pio) {
    size_t n = 0;
    for (const auto& r : pio.requests) {
        qortest::ErrorReport e;
        if (qortest::parseErrorReport(r, &e)) n++;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    qortest::XvfbServer xvfb;
    if (!qorxbench::startHost(xvfb)) return 1;
    qortest::RecordingPio pio;

    // The session's root, a stage window on it, the window that is configured and the
    // parent of the windows that are mapped, made through their slots.
    PacketRun setup;
    qorxbench::addSessionRoot(setup, kRoot, 640, 480);
    qorxbench::addMappedWindow(setup, kStage, kRoot, 0, 0, 600, 440, kBackground);
    qorxbench::addMappedWindow(setup, kMover, kStage, 10, 10, 50, 50, kBackground);
    qorxbench::addMappedWindow(setup, kMapParent, kStage, 100, 100, 300, 300, kBackground);
    for (int i = 0; i < kRequests; i++)
        setup.add(72, createPayload(kFirstMapped + i, kMapParent, int16_t(i % 280), int16_t(i / 280 * 8), 20, 20));
    dispatch(pio, setup);
    qorxbench::hostRoundTrip();
    if (errorReports(pio)) {
        fprintf(stderr, "the windows could not be made\n");
        return 1;
    }

    // The reference client with the same windows.
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "xcb did not connect\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Our windows select Exposure for themselves (the exposures are reported to the
    // session), so the reference's do too and read their events.
    auto window = [&](xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h,
                      uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK) {
        return qorxbench::xcbWindow(c, parent, x, y, w, h, kBackground, mask);
    };
    auto roundTrip = [c] { qorxbench::xcbRoundTripDrain(c); };
    // The session root is a window of its own on our side: the reference's windows
    // are one level down as well.
    const xcb_window_t xroot = window(screen->root, 0, 0, 640, 480);
    xcb_map_window(c, xroot);
    const xcb_window_t xstage = window(xroot, 0, 0, 600, 440);
    xcb_map_window(c, xstage);
    const xcb_window_t xmover = window(xstage, 10, 10, 50, 50);
    xcb_map_window(c, xmover);
    const xcb_window_t xmapParent = window(xstage, 100, 100, 300, 300);
    xcb_map_window(c, xmapParent);
    const xcb_atom_t xklavier = qorxbench::xcbAtom(c, "XKLAVIER_STATE"), rules = qorxbench::xcbAtom(c, "_XKB_RULES_NAMES");
    const xcb_atom_t kpzPlid = qorxbench::xcbAtom(c, "KPZ_PLID"), xdndAware = qorxbench::xcbAtom(c, "XdndAware");
    std::vector<xcb_window_t> xmapped;
    for (int i = 0; i < kRequests; i++) {
        xmapped.push_back(window(xmapParent, int16_t(i % 280), int16_t(i / 280 * 8), 20, 20));
        qorxbench::xcbWindowPropertiesAsOurs(c, xmapped.back(), uint32_t(i + 1), kpzPlid, xdndAware);
    }
    // A host without XdndTypeList is asked for it again at every window our side
    // makes; the reference asks as often.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> typeListReply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 12, "XdndTypeList"), nullptr), &free);
    const bool typeList = typeListReply && typeListReply->atom;
    roundTrip();

    // CreateSubwindow: every run its own parent and ids, built beforehand.
    const int runs = rounds + 1;
    std::vector<std::unique_ptr<PacketRun>> creations;
    for (int r = 0; r < runs; r++) {
        auto run = std::make_unique<PacketRun>();
        const uint32_t base = kFirstCreated + uint32_t(r) * (kRequests + 1);
        run->add(72, createPayload(base, kStage, 0, 0, 500, 400));
        for (int i = 1; i < kRequests; i++)
            run->add(72, createPayload(base + i, base, int16_t(i % 480), int16_t(i / 480 * 18), 20, 20));
        creations.push_back(std::move(run));
    }
    size_t nextCreation = 0;
    auto ourCreate = [&] {
        dispatch(pio, *creations[nextCreation++ % creations.size()]);
        qorxbench::hostRoundTrip();
    };
    auto referenceCreate = [&] {
        const uint32_t childMask = 0x8000;
        uint32_t remote = 0;
        auto create = [&](xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h) {
            // The event mask comes with the ChangeWindowAttributes, as on our side.
            const xcb_window_t id = window(parent, x, y, w, h, XCB_CW_BACK_PIXEL);
            remote++;
            qorxbench::xcbWindowPropertiesAsOurs(c, id, remote, kpzPlid, xdndAware);
            if (!typeList)
                free(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 12, "XdndTypeList"), nullptr));
            xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &childMask);
            for (xcb_atom_t a : {xklavier, rules})
                free(xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, a, 0, 0, 0xFFFFFFFF), nullptr));
            return id;
        };
        const xcb_window_t parent = create(xstage, 0, 0, 500, 400);
        for (int i = 1; i < kRequests; i++) create(parent, int16_t(i % 480), int16_t(i / 480 * 18), 20, 20);
        roundTrip();
    };

    // ConfigureWindow: x, y, width and height, between two places.
    PacketRun configures;
    for (int i = 0; i < kRequests; i++)
        configures.add(58, pl::Writer()
                               .u32(kMover)
                               .u32(0xf)
                               .u16(uint16_t(10 + (i & 1) * 30))
                               .u16(uint16_t(10 + (i & 1) * 20))
                               .u16(uint16_t(50 + (i & 1) * 5))
                               .u16(50)
                               .packet(58)
                               .payload);
    auto ourConfigure = [&] {
        dispatch(pio, configures);
        qorxbench::hostRoundTrip();
    };
    auto referenceConfigure = [&] {
        for (int i = 0; i < kRequests; i++) {
            const uint32_t v[4] = {uint32_t(10 + (i & 1) * 30), uint32_t(10 + (i & 1) * 20),
                                   uint32_t(50 + (i & 1) * 5), 50};
            xcb_configure_window(c, xmover, 0xf, v);
        }
        roundTrip();
    };

    // MapWindow: the children mapped, then all unmapped again with one request.
    PacketRun maps;
    for (int i = 0; i < kRequests; i++) maps.add(59, pl::Writer().u32(kFirstMapped + i).packet(59).payload);
    maps.add(74, pl::Writer().u8(1).u32(kMapParent).packet(74).payload);
    auto ourMap = [&] {
        dispatch(pio, maps);
        qorxbench::hostRoundTrip();
    };
    auto referenceMap = [&] {
        for (xcb_window_t w : xmapped) xcb_map_window(c, w);
        xcb_unmap_subwindows(c, xmapParent);
        roundTrip();
    };

    std::vector<qorxbench::Row> rows = {
        {"CreateSubwindow (with its event mask and two property round trips)",
         {{"reference: xcb", referenceCreate, {}}, {"qorcx: dispatch + handler", ourCreate, {}}}},
        {"ConfigureWindow of x, y, width and height",
         {{"reference: xcb", referenceConfigure, {}}, {"qorcx: dispatch + handler", ourConfigure, {}}}},
        {"MapWindow (and one UnmapSubwindows a run), as placed: the reference's tree on top, the pointer over it",
         {{"reference: xcb", referenceMap, {}}, {"qorcx: dispatch + handler", ourMap, {}}}},
    };
    qorxbench::Row alike = {"MapWindow (and one UnmapSubwindows a run), set alike: pointer away, each side's tree on top",
                            {{"reference: xcb", referenceMap, {}}, {"qorcx: dispatch + handler", ourMap, {}}}};
    for (auto& r : rows)
        for (auto& s : r.sides) s.once();
    if (size_t n = errorReports(pio)) {
        fprintf(stderr, "a handler refused its packet (%zu error reports)\n", n);
        return 1;
    }
    pio.requests.clear();
    // The pointer at the screen's centre (over the reference's parent of the mapped
    // children) or in the corner, outside both stages.
    auto pointerTo = [&](int16_t x, int16_t y) {
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, x, y);
        roundTrip();
    };
    // The creations' runs were one each so far; the rounds take the rest.
    pointerTo(320, 240);
    for (auto& r : rows) runRounds(r.sides, rounds, 1);
    // Set alike: the side about to run gets its tree on top (the reference's top
    // window or our adaptor), the host events of the raise read as the engine's loop
    // would.
    pointerTo(630, 470);
    auto onTop = [&](int, size_t side) {
        qorxbench::xcbRaise(c, side == 0 ? xroot : qorx::rootAdaptor.adaptorWindow);
        qorxbench::hostRoundTrip();
        qorx::gpXio->dispatchQueued(qorx::gpXio);
    };
    for (size_t side = 0; side < alike.sides.size(); side++) {  // uncounted
        onTop(0, side);
        alike.sides[side].once();
    }
    runRounds(alike.sides, rounds, 1, onTop);
    rows.push_back(std::move(alike));
    printf("qorcx's window requests against xcb on one Xvfb: %d requests a run ended by a round trip, %d rounds\n",
           kRequests, rounds);
    printLoadAverage();
    printf("\n");
    const size_t asPlaced = 2;  // the MapWindow row as the harness placed the trees
    for (size_t k = 0; k < rows.size(); k++) {
        const auto& r = rows[k];
        printRounds(r.title, r.sides, kRequests, "ns/request");
        const double ratio = medianOf(r.sides[1].ns) / medianOf(r.sides[0].ns);
        printf("  goal: qorcx at most 1.2 times xcb: %s%s\n\n", ratio <= 1.2 ? "met" : "not met",
               k == asPlaced ? " (as placed)" : k == rows.size() - 1 ? " (set alike)" : "");
    }
    xcb_disconnect(c);
    qorx::FreeAllResources();
    qorx::releaseHostDisplay();
    return 0;
}
