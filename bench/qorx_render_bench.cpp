// qorcx's RENDER translation against xcb-render sending the same requests, to the
// same private Xvfb, in one run.  Our side dispatches Plova packets of slot 120
// through qorcx's handler table with plovaDispatchBatch (batches of 1000 packets,
// built before the clock starts) and its host connection; the reference is an xcb
// client of its own with the same pictures and glyph set.  Each run is 20000
// requests ended by a round trip (GetInputFocus), so both sides are timed to the
// server having carried everything out.
//
// Rows (ns per request, median of interleaved rounds; which side goes first
// alternates):
//   Composite Over of 100 x 100 (a8r8g8b8 onto x8r8g8b8)
//   CompositeGlyphs8 of 50 a8 glyphs in one element
// Goal: our time per request at most 1.2 times xcb's.  x11perf -aa10text on the same
// server is printed beside, for scale.
// Usage: bench_qorx_render_bench [rounds]
// bench-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB PkgConfig::XCB_RENDER

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "qorx_bench_rig.h"

namespace {

namespace pl = qortest::plova;
using qorxbench::hostRoundTrip;
using qorxbench::Packets;
using qorxbench::xcbRoundTrip;

constexpr int kRequests = 20000;
constexpr int kBatch = 1000;
constexpr int kGlyphs = 50;
constexpr uint32_t kSrcPix = 0x11, kDstPix = 0x12, kSrc = 0x13, kDst = 0x14, kSolid = 0x15, kSet = 0x16;
constexpr uint32_t kARGB32 = 0x20028888, kRGB24 = 0x18020888, kA8 = 0x08018000;

// The reference's format of a depth and channel masks.
xcb_render_pictformat_t xcbFormat(xcb_connection_t* c, int depth, uint32_t alpha, uint32_t red) {
    xcb_render_query_pict_formats_reply_t* r =
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    xcb_render_pictformat_t out = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(r); it.rem; xcb_render_pictforminfo_next(&it))
        if (it.data->depth == depth && it.data->type == XCB_RENDER_PICT_TYPE_DIRECT &&
            it.data->direct.alpha_mask == alpha && it.data->direct.red_mask == red && !out)
            out = it.data->id;
    free(r);
    return out;
}

int dispatchOne(PioPtr pio, const pl::Bytes& payload) {
    return qorx::qorxHandlerLayer().plovaVector[120](pio, payload.data(), uint32_t(payload.size()), 1, 2);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    qortest::XvfbServer xvfb;
    if (!qorxbench::startHost(xvfb)) return 1;
    (void)qorx::createHostPixmap(kSrcPix, 128, 128, 32);
    (void)qorx::createHostPixmap(kDstPix, 128, 128, 24);
    qortest::RecordingPio pio;
    const pl::Bytes setup[] = {
        pl::Writer().u8(6).u32(kSrc).u32(kSrcPix).u32(kARGB32).packet(0).payload,
        pl::Writer().u8(6).u32(kDst).u32(kDstPix).u32(kRGB24).packet(0).payload,
        pl::Writer().u8(2).u8(1).u32(kSrc).u32(0x80C04020).u16(0).u16(0).u16(128).u16(128).packet(0).payload,
        pl::Writer().u8(16).u32(kSolid).u32(0xFF2040C0).packet(0).payload,
        pl::Writer().u8(11).u32(kSet).u32(kA8).packet(0).payload,
    };
    for (const auto& p : setup)
        if (dispatchOne(pio.pio(), p)) {
            fprintf(stderr, "a set-up request was refused\n");
            return 1;
        }
    std::vector<uint8_t> glyphImage(8 * 10, 0x90);
    xcb_render_glyphinfo_t info = {6, 10, 0, 8, 7, 0};
    for (uint32_t id = 0; id < 10; id++) {
        pl::Writer w;
        w.u8(12).u32(kSet).u32(id).u16(info.width).u16(info.height).u16(0).u16(8).u16(7).u16(0).bytes(glyphImage);
        if (dispatchOne(pio.pio(), w.packet(0).payload)) return 1;
    }
    hostRoundTrip();

    // The reference client with the same objects.
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "xcb did not connect\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t xsp = xcb_generate_id(c), xdp = xcb_generate_id(c), xs = xcb_generate_id(c),
                   xd = xcb_generate_id(c), xsolid = xcb_generate_id(c), xset = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, xsp, screen->root, 128, 128);
    xcb_create_pixmap(c, 24, xdp, screen->root, 128, 128);
    xcb_render_create_picture(c, xs, xsp, xcbFormat(c, 32, 0xFF, 0xFF), 0, nullptr);
    xcb_render_create_picture(c, xd, xdp, xcbFormat(c, 24, 0, 0xFF), 0, nullptr);
    const xcb_rectangle_t all = {0, 0, 128, 128};
    xcb_render_fill_rectangles(c, 1, xs, {0xC0C0, 0x4040, 0x2020, 0x8080}, 1, &all);
    xcb_render_create_solid_fill(c, xsolid, {0x2020, 0x4040, 0xC0C0, 0xFFFF});
    xcb_render_create_glyph_set(c, xset, xcbFormat(c, 8, 0xFF, 0));
    for (uint32_t id = 0; id < 10; id++)
        xcb_render_add_glyphs(c, xset, 1, &id, &info, uint32_t(glyphImage.size()), glyphImage.data());
    xcbRoundTrip(c);

    pl::Writer composite;
    composite.u8(0).u8(3).u32(kSrc).u32(0).u32(kDst).u16(0).u16(0).u16(0).u16(0).u16(10).u16(10).u16(100).u16(100);
    pl::Writer glyphs;
    glyphs.u8(1).u8(3).u8(0).u32(kSolid).u32(kDst).u32(0).u32(kSet).u16(0).u16(0);
    glyphs.u8(kGlyphs).u16(2).u16(20);
    std::vector<uint8_t> ids(kGlyphs), elt(8 + ((kGlyphs + 3) & ~3), 0);
    for (int i = 0; i < kGlyphs; i++) ids[size_t(i)] = uint8_t(i % 10);
    glyphs.bytes(ids);
    elt[0] = kGlyphs;
    elt[4] = 2;
    elt[6] = 20;
    memcpy(elt.data() + 8, ids.data(), ids.size());

    auto ours = [&](const Packets& p) { return qorxbench::ourRun(pio, p); };
    auto reference = [c](std::function<void(xcb_connection_t*)> request) {
        return qorxbench::referenceRun(c, kRequests, std::move(request));
    };
    const Packets compositePackets(120, composite.packet(0).payload, kRequests, kBatch),
        glyphPackets(120, glyphs.packet(0).payload, kRequests, kBatch);
    std::vector<qorxbench::Row> rows = {
        {"Composite Over of 100 x 100",
         {{"reference: xcb-render",
           reference([&](xcb_connection_t* x) { xcb_render_composite(x, 3, xs, 0, xd, 0, 0, 0, 0, 10, 10, 100, 100); }),
           {}},
          {"qorcx: dispatch + handler", ours(compositePackets), {}}}},
        {"CompositeGlyphs8 of 50 glyphs",
         {{"reference: xcb-render",
           reference([&](xcb_connection_t* x) {
               xcb_render_composite_glyphs_8(x, 3, xsolid, xd, 0, xset, 0, 0, uint32_t(elt.size()), elt.data());
           }),
           {}},
          {"qorcx: dispatch + handler", ours(glyphPackets), {}}}},
    };
    const int rc = qorxbench::runRows(rows, rounds, kRequests, pio, "qorcx's RENDER translation against xcb-render on one Xvfb", "xcb-render", xvfb.display(), "-aa10text");
    if (rc) return rc;

    xcb_disconnect(c);
    qorx::FreeAllResources();
    qorx::releaseHostDisplay();
    return 0;
}
