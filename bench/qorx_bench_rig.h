// What the benchmarks of qorcx's handlers share: the host display prepared as engine
// start prepares it on a private Xvfb, runs of Plova packets cut into batches before
// the clock starts, and the round trips that end a run on either side.
#pragma once

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/plova_batch.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "qorx_bench_host.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/xvfb_server.h"
#include "round_timer.h"
#include "xvfb_figures.h"

namespace qorxbench {

// `requests` packets of one opcode and payload as batches of `batch` that point into
// the payload.
struct Packets {
    Packets(uint8_t opcode, std::vector<uint8_t> p, int requests, int batch) : payload(std::move(p)) {
        for (int b = 0; b < requests / batch; b++) {
            batches.push_back(std::make_unique<Plovabatch>(nullptr, batch, 1, 2));
            for (int i = 0; i < batch; i++)
                batches.back()->add(Plova(opcode, static_cast<uint32_t>(payload.size()), payload.data()));
        }
    }
    std::vector<uint8_t> payload;
    std::vector<std::unique_ptr<Plovabatch>> batches;
};

// Packets of varying payloads as batches of `batch` packets that point into the
// payloads kept here (built before the clock starts).
struct PacketRun {
    explicit PacketRun(int batch = 1000) : batchSize(batch) {}
    int batchSize;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::unique_ptr<Plovabatch>> batches;
    int inLast = 0;
    void add(uint8_t opcode, std::vector<uint8_t> p) {
        if (batches.empty() || inLast >= batchSize) {
            batches.push_back(std::make_unique<Plovabatch>(nullptr, batchSize + 1, 1, 2));
            inLast = 0;
        }
        inLast++;
        payloads.push_back(std::move(p));
        // The payloads do not move again: the vector of vectors only moves the headers.
        batches.back()->add(Plova(opcode, static_cast<uint32_t>(payloads.back().size()), payloads.back().data()));
    }
};

// Every batch of the run dispatched through the handler table.
inline void dispatch(qortest::RecordingPio& pio, const PacketRun& run) {
    for (const auto& b : run.batches) plovaDispatchBatch(pio.pio(), b.get());
}

// The payload of slot 72 for an InputOutput window with a background pixel.
inline std::vector<uint8_t> createWindowPayload(uint32_t id, uint32_t parent, int16_t x, int16_t y, uint16_t w,
                                                uint16_t h, uint32_t background) {
    namespace pl = qortest::plova;
    return pl::createWindowPacket(id, parent, x, y, w, h, pl::Writer().u32(0x2).u32(background)).payload;
}

// The session's root of w x h at depth 24 (slot 1).
inline void addSessionRoot(PacketRun& run, uint32_t id, uint16_t w, uint16_t h) {
    run.add(1, qortest::plova::Writer().u32(id).u8(0).u16(0).u16(0).u16(w).u16(h).u8(24).packet(1).payload);
}

// A window made (slot 72) and mapped (slot 59).
inline void addMappedWindow(PacketRun& run, uint32_t id, uint32_t parent, int16_t x, int16_t y, uint16_t w,
                            uint16_t h, uint32_t background) {
    run.add(72, createWindowPayload(id, parent, x, y, w, h, background));
    run.add(59, qortest::plova::Writer().u32(id).packet(59).payload);
}

using ::hostRoundTrip;

inline void xcbRoundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// The round trip, then the events that came meanwhile read and dropped.
inline void xcbRoundTripDrain(xcb_connection_t* c) {
    xcbRoundTrip(c);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
}

// An InputOutput window of the reference client with a background pixel and (while
// `mask` keeps the bit) the Exposure event mask, as qorcx's windows select it.
inline xcb_window_t xcbWindow(xcb_connection_t* c, xcb_window_t parent, int16_t x, int16_t y, uint16_t w, uint16_t h,
                              uint32_t background, uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK) {
    const uint32_t values[2] = {background, XCB_EVENT_MASK_EXPOSURE};
    const xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, mask, values);
    return id;
}

// The atom of `name` on the reference's connection (0 when the server fails).
inline xcb_atom_t xcbAtom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &free);
    return r ? r->atom : 0;
}

// The two properties qorcx's window creation writes on every new host window (the
// session id as KPZ_PLID, XdndAware 5), written on a reference window.  A tree whose
// windows the server made with the same requests keeps its records as far apart in
// memory as ours; without them the reference's window records lie packed together
// and every walk over 10000 siblings (each MapWindow makes several) costs it less.
inline void xcbWindowPropertiesAsOurs(xcb_connection_t* c, xcb_window_t w, uint32_t remote, xcb_atom_t kpzPlid,
                                      xcb_atom_t xdndAware) {
    const uint32_t version = 5;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, kpzPlid, XCB_ATOM_CARDINAL, 32, 1, &remote);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, xdndAware, XCB_ATOM_ATOM, 32, 1, &version);
}

// Stacks a top window above its siblings, with a round trip.
inline void xcbRaise(xcb_connection_t* c, xcb_window_t top) {
    const uint32_t above[1] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, top, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcbRoundTripDrain(c);
}

// Starts the Xvfb (640 x 480 x 24) and prepares it as qorcx's host display with
// qorcx's handler table installed; false with the reason printed.
inline bool startHost(qortest::XvfbServer& xvfb) { return startQorxBenchHost(xvfb); }

// One run of our side: every batch dispatched, then a round trip on the host
// connection.
inline std::function<void()> ourRun(qortest::RecordingPio& pio, const Packets& p) {
    return [&pio, &p] {
        for (const auto& b : p.batches) plovaDispatchBatch(pio.pio(), b.get());
        hostRoundTrip();
    };
}

// One run of the reference: `requests` calls of the request function, then a round
// trip.
inline std::function<void()> referenceRun(xcb_connection_t* c, int requests,
                                          std::function<void(xcb_connection_t*)> request) {
    return [c, requests, request] {
        for (int i = 0; i < requests; i++) request(c);
        xcbRoundTrip(c);
    };
}

// One row of a benchmark: the reference's side first, ours second.
struct Row {
    const char* title;
    std::vector<RoundSide> sides;
};

// Runs every side once uncounted (pages and code faulted in), refuses a run in which
// a handler answered with an error, then the interleaved rounds; prints the headline,
// the load, each row with its goal of at most 1.2 times the reference, and the
// x11perf test on the display.  The program's exit status.
inline int runRows(std::vector<Row>& rows, int rounds, int requests, const qortest::RecordingPio& pio,
                   const char* headline, const char* reference, const std::string& display, const char* x11perf) {
    for (Row& r : rows)
        for (RoundSide& s : r.sides) s.once();
    if (!pio.requests.empty()) {
        fprintf(stderr, "a handler refused its packet (%zu error reports)\n", pio.requests.size());
        return 1;
    }
    for (Row& r : rows) runRounds(r.sides, rounds, 1);
    printf("%s: %d requests a run ended by a round trip, %d rounds\n", headline, requests, rounds);
    printLoadAverage();
    printf("\n");
    for (const Row& r : rows) {
        printRounds(r.title, r.sides, requests, "ns/request");
        const double ratio = medianOf(r.sides[1].ns) / medianOf(r.sides[0].ns);
        printf("  goal: qorcx at most 1.2 times %s: %s\n\n", reference, ratio <= 1.2 ? "met" : "not met");
    }
    printf("x11perf %s on the same server: %s\n", x11perf, x11perfRate(display, x11perf).c_str());
    return 0;
}

}  // namespace qorxbench
