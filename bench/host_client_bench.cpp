// qorcx's own X11 client against xcb on the same Xvfb, in one run:
//   - a round trip: sendWait of GetInputFocus against xcb's request and reply
//     (microseconds a round trip; goal: ours at most 1.1 x xcb's);
//   - 10 000 InternAtom (only-if-exists) with a registered callback each and the last
//     one waited for, against 10 000 xcb cookies and their replies (requests a
//     second; goal: ours at least 0.9 x xcb's);
//   - 100 000 PolyFillRectangle of one rectangle through send, against
//     xcb_poly_fill_rectangle, both ended by one round trip (MB a second of request
//     bytes; goal: ours at least xcb's).
// Time a repetition: real time of one batch; the table compares the medians.
// bench-libs: qorx_display qor_engine qor_test_support qor_foundation PkgConfig::XCB
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/xio_connection.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

// Both clients stay open from main's setup until after the table is printed. The benchmark
// functions take only a State, so they reach their connection through these globals.
qorx::XioConnection* ours = nullptr;
xcb_connection_t* theirs = nullptr;
uint32_t oursPixmap, oursGc, theirPixmap, theirGc;
std::vector<std::string> atomNames;
constexpr int kAtoms = 10000;
constexpr int kRects = 100000;
// 12 bytes of header, drawable and GC plus 8 for the rectangle. The xcb side sends the same
// request, so both sides count bytes with this figure.
constexpr int kRectBytes = 20;  // PolyFillRectangle with one rectangle

// Opcode 43 and a length of one 4-byte unit, low byte first.
const uint8_t kGetInputFocus[4] = {43, 0, 1, 0};

// A server handles one client's requests in order, so this reply also shows that all requests sent
// before it were processed.
void oursSync() {
    if (!ours->sendWait(ours, kGetInputFocus, 4)) std::abort();
}
void theirsSync() { free(xcb_get_input_focus_reply(theirs, xcb_get_input_focus(theirs), nullptr)); }

void BM_OursRoundTrip(benchmark::State& state) {
    for (auto _ : state) oursSync();
}
void BM_XcbRoundTrip(benchmark::State& state) {
    for (auto _ : state) theirsSync();
}

int atomsSeen = 0;
// Ignores the reply's contents: an atom that does not exist is still answered, and only the number
// of answers matters.
void countAtom(const uint8_t*, int32_t, void*) { atomsSeen++; }

void BM_OursInternAtoms(benchmark::State& state) {
    std::vector<uint8_t> req;
    for (auto _ : state) {
        atomsSeen = 0;
        for (int i = 0; i < kAtoms; i++) {
            const std::string& n = atomNames[i];
            // Names are padded to 4 bytes: 17 characters give 20, so the request is 28 bytes and
            // its length field 2 + 20 / 4 = 7.
            const size_t padded = (n.size() + 3) & ~size_t{3};
            // Clears the whole buffer each time, so the pad bytes and the unused field at offset 6
            // are zero whatever the previous name left there.
            req.assign(8 + padded, 0);
            req[0] = 16;
            // Only-if-exists: the server creates no atom, so later iterations meet the same atom
            // table as the first.
            req[1] = 1;
            qorx::xioPut16(req.data() + 2, static_cast<uint32_t>(2 + padded / 4));
            qorx::xioPut16(req.data() + 4, static_cast<uint32_t>(n.size()));
            memcpy(req.data() + 8, n.data(), n.size());
            // The last request carries no callback and counts itself. The check below relies on
            // the other 9999 callbacks having run by the time sendWait returns.
            if (i + 1 < kAtoms) {
                qorx::xioRegisterReply(ours, countAtom, nullptr);
                ours->send(ours, req.data(), static_cast<int32_t>(req.size()));
            } else if (ours->sendWait(ours, req.data(), static_cast<int32_t>(req.size()))) {
                atomsSeen++;
            }
        }
        if (atomsSeen != kAtoms) state.SkipWithError("answers missing");
    }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}
void BM_XcbInternAtoms(benchmark::State& state) {
    std::vector<xcb_intern_atom_cookie_t> cookies(kAtoms);
    for (auto _ : state) {
        // All requests go out before any reply is awaited; collecting inside this loop would
        // measure 10000 separate round trips.
        for (int i = 0; i < kAtoms; i++)
            cookies[i] = xcb_intern_atom(theirs, 1, static_cast<uint16_t>(atomNames[i].size()), atomNames[i].data());
        int seen = 0;
        for (int i = 0; i < kAtoms; i++)
            if (xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(theirs, cookies[i], nullptr)) {
                seen++;
                free(r);
            }
        if (seen != kAtoms) state.SkipWithError("answers missing");
    }
    state.SetItemsProcessed(state.iterations() * kAtoms);
}

void BM_OursPolyFill(benchmark::State& state) {
    // Length 5 units is 20 bytes. Only the coordinates change later, so the drawable and GC are
    // written once, outside the timed loop.
    uint8_t req[kRectBytes] = {70, 0, 5, 0};
    qorx::xioPut32(req + 4, oursPixmap);
    qorx::xioPut32(req + 8, oursGc);
    for (auto _ : state) {
        for (int i = 0; i < kRects; i++) {
            // x runs through 0 to 127 and y steps once every 128 requests: i = 300 gives x 44, y
            // 2. The 4 x 4 rectangles end at 131 at most, inside the 256 x 256 pixmap.
            qorx::xioPut16(req + 12, static_cast<uint32_t>(i & 127));
            qorx::xioPut16(req + 14, static_cast<uint32_t>((i >> 7) & 127));
            qorx::xioPut16(req + 16, 4);
            qorx::xioPut16(req + 18, 4);
            ours->send(ours, req, kRectBytes);
        }
        // Inside the timed loop, so an iteration includes the server's drawing and not just the
        // queueing of 2000000 bytes.
        oursSync();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRects} * kRectBytes);
}
void BM_XcbPolyFill(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < kRects; i++) {
            const xcb_rectangle_t r = {static_cast<int16_t>(i & 127), static_cast<int16_t>((i >> 7) & 127), 4, 4};
            xcb_poly_fill_rectangle(theirs, theirPixmap, theirGc, 1, &r);
        }
        theirsSync();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kRects} * kRectBytes);
}

BENCHMARK(BM_OursRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_XcbRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_OursInternAtoms)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_XcbInternAtoms)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_OursPolyFill)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_XcbPolyFill)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset"})) {
        std::fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return 1;
    }
    // Zeroed memory, with replies pointed at the connection's own reply_state before xioOpen is
    // called.
    ours = static_cast<qorx::XioConnection*>(calloc(1, sizeof(qorx::XioConnection)));
    ours->replies = &ours->reply_state;
    if (!qorx::xioOpen(ours, xvfb.display().c_str())) return 1;
    ours->sio.flush_margin = 8192;  // as engine start sets it
    theirs = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(theirs)) return 1;
    // The names are distinct: i * 7 is a multiple of 97 only when i is, and those take i itself.
    // So 1 gives 7, 97 gives 97 and 98 gives 686.
    for (int i = 0; i < kAtoms; i++) atomNames.push_back("QOR_BENCH_ATOM_" + std::to_string(i % 97 == 0 ? i : i * 7));
    const uint32_t root = static_cast<uint32_t>(ours->setup->screens[0].root);
    const uint32_t base = static_cast<uint32_t>(ours->setup->resource_id_base);
    // This client picks its ids by hand from the range the server gave it; pixmap and GC share
    // that range and must differ.
    oursPixmap = base | 1;
    oursGc = base | 2;
    // CreatePixmap, depth 24, 4 units long. xcb's pixmap below has the same depth and size, so
    // both sides fill alike.
    uint8_t pixmap[16] = {53, 24, 4, 0};
    qorx::xioPut32(pixmap + 4, oursPixmap);
    qorx::xioPut32(pixmap + 8, root);
    qorx::xioPut16(pixmap + 12, 256);
    qorx::xioPut16(pixmap + 14, 256);
    ours->send(ours, pixmap, 16);
    // CreateGC with an empty value mask, leaving default attributes. It is made on the pixmap, as
    // a GC must match the depth of what it draws on.
    uint8_t gc[16] = {55, 0, 4, 0};
    qorx::xioPut32(gc + 4, oursGc);
    qorx::xioPut32(gc + 8, oursPixmap);
    ours->send(ours, gc, 16);
    // Setup is finished on the server before timing starts, here and for xcb below.
    oursSync();
    theirPixmap = xcb_generate_id(theirs);
    theirGc = xcb_generate_id(theirs);
    xcb_create_pixmap(theirs, 24, theirPixmap, root, 256, 256);
    xcb_create_gc(theirs, theirGc, theirPixmap, 0, nullptr);
    theirsSync();

    benchInitialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Rows find their results by benchmark name, so renaming a function means changing its string
    // here too.
    benchPrintTable(reporter, {{"round trip", "BM_OursRoundTrip", "BM_XcbRoundTrip"},
                               {"10000 InternAtom", "BM_OursInternAtoms", "BM_XcbInternAtoms"},
                               {"100000 PolyFillRectangle", "BM_OursPolyFill", "BM_XcbPolyFill"}});
    printLoadAverage();
    xcb_disconnect(theirs);
    qorx::xioRelease(ours);
    return 0;
}
