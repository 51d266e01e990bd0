// Where the server's time goes when qorcx maps 10000 children, against xcb mapping
// its own 10000 children on the same Xvfb: the MapWindow row of
// qorx_window_requests_bench under six placements of the two window trees.
//
// Both sides send byte for byte the same requests (10000 MapWindow, one
// UnmapSubwindows, one GetInputFocus), so any difference is work the server does
// for one tree and not the other.  Two things of the placement cost the server per
// MapWindow:
//   - the pointer: after every map the server finds the window under the pointer,
//     walking the children of each window on the pointer's chain.  When that chain
//     runs through one side's 10000-child parent, the other side's maps pay for that
//     walk too (and for the cache it evicts).
//   - the root adaptor's automatic Composite redirection: qorcx's windows are drawn
//     into the adaptor's pixmap, never clipped away by windows above it; a
//     reference tree that is not redirected and lies under another window costs the
//     server less.
// A third thing is how the server made the trees' records: our windows get two
// properties each when they are made (the session id and XdndAware), whose records
// lie between the window records in the server's memory; the walks over 10000
// siblings that every map makes (marking the overlapped windows, validating and
// exposing them) cost more on such a tree than on one made by bare CreateWindow
// requests.  The reference has two trees, one of each kind.
// Rows (ns per request, median of interleaved rounds; which side goes first
// alternates), each followed by the server's CPU time per request for each side:
//   as placed: the plain reference tree above ours, the pointer at the screen's
//     centre, over the reference's mapped children;
//   pointer away: the pointer moved to a corner outside both parents;
//   each side's tree on top: before each side's run (outside its time), that side's
//     top window (the reference's, or our adaptor) raised above everything;
//   the same with the reference's tree whose records are made alike (the window
//     benchmark's judged case);
//   the tree on top alternating by round, records alike: both sides run with ours on
//     top in one round and the reference's in the next;
//   covered alike: the reference's top window redirected as the adaptor is, a window
//     above both trees, the pointer away, records alike.
// Usage: bench_qorx_map_placement_bench [rounds]
// bench-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB

#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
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
constexpr uint32_t kRoot = 0x100001, kStage = 0x100002, kMapParent = 0x100004;
constexpr uint32_t kFirstMapped = 0x110000;
constexpr uint32_t kBackground = 0x336699;

using qorxbench::PacketRun;


using qorxbench::dispatch;

// User plus system CPU seconds of a process so far (0 when unreadable).
double cpuSeconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char buf[1024] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* after = strrchr(buf, ')');
    unsigned long user = 0, system = 0;
    // After the name: state, then 10 fields before utime and stime.
    if (!after || sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return 0;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// The Composite extension's RedirectWindow (automatic), sent raw.
void redirectAutomatic(xcb_connection_t* c, xcb_window_t w) {
    const char name[] = "Composite";
    std::unique_ptr<xcb_query_extension_reply_t, decltype(&free)> ext(
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr), &free);
    if (!ext || !ext->present) return;
    // QueryVersion 0.4 first: the server takes no other Composite request before it.
    // Each request starts with the 4-byte header that xcb fills in.
    static xcb_extension_t composite = {"Composite", 0};
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t clientMajor, clientMinor;
    } version = {0, 0, 0, 0, 4};
    iovec parts[4] = {};
    parts[2].iov_base = &version;
    parts[2].iov_len = sizeof version;
    const xcb_protocol_request_t query = {2, &composite, 0, 0};
    xcb_generic_error_t* error = nullptr;
    free(xcb_wait_for_reply(c, xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &query), &error));
    free(error);
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t window;
        uint8_t update, pad[3];
    } redirect = {0, 0, 0, w, 0, {}};
    parts[2].iov_base = &redirect;
    parts[2].iov_len = sizeof redirect;
    const xcb_protocol_request_t req = {2, &composite, 1, 1};
    (void)xcb_send_request(c, 0, parts + 2, &req);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    qortest::XvfbServer xvfb;
    if (!qorxbench::startHost(xvfb)) return 1;
    qortest::RecordingPio pio;

    // Our windows, as in the window-requests benchmark: the session root, a stage and
    // the parent of the 10000 children.
    PacketRun setup;
    qorxbench::addSessionRoot(setup, kRoot, 640, 480);
    qorxbench::addMappedWindow(setup, kStage, kRoot, 0, 0, 600, 440, kBackground);
    qorxbench::addMappedWindow(setup, kMapParent, kStage, 100, 100, 300, 300, kBackground);
    for (int i = 0; i < kRequests; i++)
        setup.add(72, qorxbench::createWindowPayload(kFirstMapped + i, kMapParent, int16_t(i % 280),
                                                     int16_t(i / 280 * 8), 20, 20, kBackground));
    dispatch(pio, setup);
    qorxbench::hostRoundTrip();

    // The reference's windows: two trees like ours, the one whose children also carry
    // the properties our window creation writes (its records made alike) first, then
    // the plain one, which lies above everything as in that benchmark.
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "xcb did not connect\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto window = [&](xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h) {
        return qorxbench::xcbWindow(c, parent, x, y, w, h, kBackground);
    };
    auto roundTrip = [c] { qorxbench::xcbRoundTripDrain(c); };
    const xcb_atom_t kpzPlid = qorxbench::xcbAtom(c, "KPZ_PLID"), xdndAware = qorxbench::xcbAtom(c, "XdndAware");
    struct Tree {
        xcb_window_t top, parent;
        std::vector<xcb_window_t> children;
    };
    auto makeTree = [&](bool recordsAlike) {
        Tree t;
        t.top = window(screen->root, 0, 0, 640, 480);
        xcb_map_window(c, t.top);
        const xcb_window_t stage = window(t.top, 0, 0, 600, 440);
        xcb_map_window(c, stage);
        t.parent = window(stage, 100, 100, 300, 300);
        xcb_map_window(c, t.parent);
        for (int i = 0; i < kRequests; i++) {
            t.children.push_back(window(t.parent, int16_t(i % 280), int16_t(i / 280 * 8), 20, 20));
            if (recordsAlike)
                qorxbench::xcbWindowPropertiesAsOurs(c, t.children.back(), uint32_t(i + 1), kpzPlid, xdndAware);
        }
        roundTrip();
        return t;
    };
    const Tree alikeTree = makeTree(true);
    const Tree plainTree = makeTree(false);

    PacketRun maps;
    for (int i = 0; i < kRequests; i++) maps.add(59, pl::Writer().u32(kFirstMapped + i).packet(59).payload);
    maps.add(74, pl::Writer().u8(1).u32(kMapParent).packet(74).payload);
    // Each side's server CPU time, added up over its counted runs.
    double ourServer = 0, referenceServer = 0;
    int ourRuns = 0, referenceRuns = 0;
    auto ourMap = [&] {
        const double before = cpuSeconds(xvfb.pid());
        dispatch(pio, maps);
        qorxbench::hostRoundTrip();
        // The host events that came meanwhile are handled as the engine's loop would.
        qorx::gpXio->dispatchQueued(qorx::gpXio);
        ourServer += cpuSeconds(xvfb.pid()) - before;
        ourRuns++;
    };
    auto referenceMap = [&](const Tree& t) {
        const double before = cpuSeconds(xvfb.pid());
        for (xcb_window_t w : t.children) xcb_map_window(c, w);
        xcb_unmap_subwindows(c, t.parent);
        roundTrip();
        referenceServer += cpuSeconds(xvfb.pid()) - before;
        referenceRuns++;
    };

    // Which top window goes above the others before a side's run (outside its time).
    enum OnTop { kStacked, kEachOwn, kAlternating };
    struct Placement {
        const char* title;
        const Tree* tree;
        bool pointerAway;
        OnTop onTop;
    };
    const Placement placements[] = {
        {"MapWindow as placed (reference above ours, pointer over its children)", &plainTree, false, kStacked},
        {"MapWindow, pointer away from both parents", &plainTree, true, kStacked},
        {"MapWindow, pointer away, each side's tree on top while it runs", &plainTree, true, kEachOwn},
        {"MapWindow, pointer away, each side's tree on top, records alike (the window benchmark's judged row)",
         &alikeTree, true, kEachOwn},
        {"MapWindow, pointer away, records alike, the tree on top alternating by round", &alikeTree, true,
         kAlternating},
        {"MapWindow, covered alike (reference redirected too, a window above both), pointer away, records alike",
         &alikeTree, true, kStacked},
    };
    printf("qorcx's MapWindow against xcb's under six placements: %d requests a run ended by a round trip, %d rounds\n",
           kRequests, rounds);
    printLoadAverage();
    printf("\n");
    const xcb_window_t adaptor = qorx::rootAdaptor.adaptorWindow;
    for (const Placement& p : placements) {
        const Tree& tree = *p.tree;
        if (&p == &placements[std::size(placements) - 1]) {
            redirectAutomatic(c, tree.top);
            const uint32_t values[1] = {0};
            const xcb_window_t cover = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, 640, 480, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
            xcb_map_window(c, cover);
        }
        xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, int16_t(p.pointerAway ? 630 : 320),
                         int16_t(p.pointerAway ? 470 : 240));
        roundTrip();
        std::vector<RoundSide> sides = {{"reference: xcb", [&] { referenceMap(tree); }, {}},
                                        {"qorcx: dispatch + handler", ourMap, {}}};
        std::function<void(int, size_t)> prepare;
        if (p.onTop != kStacked)
            prepare = [&](int round, size_t side) {
                const bool ours = p.onTop == kEachOwn ? side == 1 : (round & 1) == 0;
                qorxbench::xcbRaise(c, ours ? adaptor : tree.top);
                qorxbench::hostRoundTrip();
                qorx::gpXio->dispatchQueued(qorx::gpXio);
            };
        for (size_t k = 0; k < sides.size(); k++) {  // uncounted
            if (prepare) prepare(0, k);
            sides[k].once();
        }
        ourServer = referenceServer = 0;
        ourRuns = referenceRuns = 0;
        runRounds(sides, rounds, 1, prepare);
        printRounds(p.title, sides, kRequests, "ns/request");
        printf("  server CPU per request: reference %.1f us, qorcx %.1f us (x%.2f)\n\n",
               referenceServer * 1e6 / (referenceRuns * double(kRequests)),
               ourServer * 1e6 / (ourRuns * double(kRequests)),
               (ourServer / ourRuns) / (referenceServer / referenceRuns));
    }
    xcb_disconnect(c);
    qorx::FreeAllResources();
    qorx::releaseHostDisplay();
    return 0;
}
