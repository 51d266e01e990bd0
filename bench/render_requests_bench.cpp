// RENDER requests through plovaDispatchBatch (opcode 120, batches of whole packets
// cut as the read stage cuts them, built outside the timed part) over the device
// screen, against an Xvfb this program starts executing the same RENDER requests
// through xcb (timed to the reply of a final round trip), and for the large
// composite also against pixman_image_composite32 called directly on images of the
// same formats and contents:
//   - Composite 500 x 500, a8r8g8b8 OVER x8r8g8b8;
//   - Rects, one 10 x 10 rectangle, translucent colour OVER x8r8g8b8;
//   - Trapezoids, one trapezoid from a solid source through an a8 mask format.
// Rounds alternate the sides; median and range of the rounds, and the per-round
// ratio.
//
// The large composite runs on the drawing layer's threaded composite, whose workers
// sleep between composites; OMP_NUM_THREADS=1 shows the figures of one thread.
//
//   bench_render_requests_bench [rounds]
// bench-libs: qor_ddx qor_engine_x qor_engine qor_test_support PkgConfig::XCB PkgConfig::XCB_RENDER PkgConfig::PIXMAN
#include <pixman.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "handler_server.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/xstart/xstart.h"
#include "plova_batches.h"
#include "round_timer.h"
#include "support/plova_dispatch.h"
#include "support/plova_render_twin.h"
#include "support/plova_twin.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

namespace {

namespace pl = qortest::plova;

constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kRoot = kBase + 1, kDstPix = kBase + 2, kSrcPix = kBase + 3, kDst = kBase + 4, kSrc = kBase + 5,
                   kSolid = kBase + 6;
constexpr int kSize = 500;

// The source's pattern: bands of translucent and opaque colours (premultiplied, as
// RENDER colours are).
constexpr uint32_t kBands[] = {0x80402010, 0xFF3366CC, 0x20101010, 0x00000000, 0xC0C08040};

struct Case {
    const char* name;
    long reps;
    bool pixman;  // also against pixman_image_composite32
    std::function<void(qortest::RenderTwin&, int)> request;
};

int16_t at(int i, int span) { return int16_t((i * 37) % (kSize - span)); }

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"Composite 500 x 500 OVER", 300, true, [](qortest::RenderTwin& r, int) {
                     r.composite(PictOpOver, kSrc, 0, kDst, 0, 0, 0, 0, 0, 0, kSize, kSize);
                 }});
    c.push_back({"Rects 1 x (10 x 10) OVER", 40000, false, [](qortest::RenderTwin& r, int i) {
                     r.rects(PictOpOver, kDst, 0x80204080, {{at(i, 10), at(i + 3, 10), 10, 10}});
                 }});
    c.push_back({"Trapezoids 1, a8 mask", 20000, false, [](qortest::RenderTwin& r, int i) {
                     const int32_t x = at(i, 20) << 16, y = at(i + 5, 20) << 16;
                     r.trapezoids(PictOpOver, kSolid, kDst, 8, PIXMAN_a8, 0, 0,
                                  {{y + 0x8000, y + (15 << 16), {{x, y}, {x + (3 << 16), y + (16 << 16)}},
                                    {{x + (12 << 16), y}, {x + (18 << 16), y + (16 << 16)}}}});
                 }});
    return c;
}


}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "640x560x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_window_t xroot = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    startHandlerServer(640, 560);
    qortest::RecordingPio pio;

    // Both sides: the root, a depth-24 destination and a depth-32 source with
    // pictures, the source in bands of the pattern, a solid source.
    qortest::TwinScenario setup(kBase);
    qortest::RenderTwin rs(setup);
    setup.nameRoot(kRoot, 640, 560);
    setup.pixmap(kDstPix, kSize, kSize, 24);
    setup.pixmap(kSrcPix, kSize, kSize, 32);
    rs.createPicture(kDst, kDstPix, 24, PIXMAN_x8r8g8b8);
    rs.createPicture(kSrc, kSrcPix, 32, PIXMAN_a8r8g8b8);
    rs.rects(PictOpSrc, kDst, 0xFF808080, {{0, 0, kSize, kSize}});
    constexpr int kBand = kSize / 5;
    for (int b = 0; b < 5; b++) rs.rects(PictOpSrc, kSrc, kBands[b], {{0, int16_t(b * kBand), kSize, kBand}});
    rs.solid(kSolid, 0xC0306090);
    qortest::dispatchPackets(pio.pio(), setup.packets());
    setup.runXvfb(c, xroot);
    std::map<uint32_t, uint32_t> ids;
    for (uint32_t id : {kDstPix, kSrcPix, kDst, kSrc, kSolid}) ids[id] = setup.xvfbSide().xid(id);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // pixman's images of the same formats and contents.
    std::vector<uint32_t> srcBits(size_t(kSize) * kSize), dstBits(size_t(kSize) * kSize, 0xFF808080);
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++) srcBits[size_t(y) * kSize + size_t(x)] = kBands[y / kBand];
    pixman_image_t* psrc = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, srcBits.data(), kSize * 4);
    pixman_image_t* pdst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSize, kSize, dstBits.data(), kSize * 4);

    printf("RENDER requests: ours through plovaDispatchBatch (no socket) against Xvfb through xcb (to the reply\n"
           "of a final round trip) and pixman_image_composite32 called directly; %d rounds, interleaved\n",
           rounds);
    printLoadAverage();
    for (const Case& k : cases()) {
        qortest::TwinScenario sc(kBase);
        qortest::RenderTwin rt(sc);
        for (long i = 0; i < k.reps; i++) k.request(rt, int(i));
        std::vector<double> mine, theirs, direct, ratio, ratioPixman;
        for (int r = 0; r < rounds; r++) {
            double a = 0, b = 0, p = 0;
            for (int side = 0; side < 3; side++) {
                const int which = (side + r) % 3;
                if (which == 0) {
                    const uint64_t t0 = GetTimeInMicros();
                    sc.runXvfbWith(c, xroot, ids);
                    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                    b = double(k.reps) / (double(GetTimeInMicros() - t0) / 1e6);
                } else if (which == 1) {
                    std::vector<Plovabatch*> batches = batchesOf(sc.packets());
                    const uint64_t t0 = GetTimeInMicros();
                    for (Plovabatch* bt : batches) plovaDispatchBatch(pio.pio(), bt);
                    a = double(k.reps) / (double(GetTimeInMicros() - t0) / 1e6);
                    for (Plovabatch* bt : batches) delete bt;
                } else if (k.pixman) {
                    const uint64_t t0 = GetTimeInMicros();
                    for (long i = 0; i < k.reps; i++)
                        pixman_image_composite32(PIXMAN_OP_OVER, psrc, nullptr, pdst, 0, 0, 0, 0, 0, 0, kSize, kSize);
                    p = double(k.reps) / (double(GetTimeInMicros() - t0) / 1e6);
                }
            }
            mine.push_back(a);
            theirs.push_back(b);
            ratio.push_back(a / b);
            if (k.pixman) {
                direct.push_back(p);
                ratioPixman.push_back(a / p);
            }
        }
        const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
        printf("  %-28s Xvfb %9.0f req/s  ours %9.0f req/s  ours/Xvfb median x%.2f (x%.2f .. x%.2f)\n", k.name,
               medianOf(theirs), medianOf(mine), medianOf(ratio), *lo, *hi);
        if (k.pixman) {
            const auto [plo, phi] = std::minmax_element(ratioPixman.begin(), ratioPixman.end());
            printf("  %-28s pixman %7.0f op/s  ours %9.0f req/s  ours/pixman median x%.2f (x%.2f .. x%.2f)\n", "",
                   medianOf(direct), medianOf(mine), medianOf(ratioPixman), *plo, *phi);
        }
    }
    pixman_image_unref(psrc);
    pixman_image_unref(pdst);
    int xvfbErrors = 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        xvfbErrors += ev->response_type == 0;
        free(ev);
    }
    if (xvfbErrors) {
        fprintf(stderr, "Xvfb answered with %d errors\n", xvfbErrors);
        return 1;
    }
    if (!pio.requests.empty()) {
        fprintf(stderr, "our side answered with %zu reports\n", pio.requests.size());
        return 1;
    }
    xcb_disconnect(c);
    plovaInstallHandlerLayer(nullptr);
    return 0;
}
