// qorcx's glyph-cache text against xcb sending the same host requests, to the same
// private Xvfb, in one run.  Our side dispatches DrawText packets (100 characters of
// the 6 x 13 terminal font each, built before the clock starts) through qorcx's
// handler table with plovaDispatchBatch; the reference is an xcb client of its own
// that sends, for every glyph, what our side sends: one ChangeGC of the stipple
// origin and one PolyFillRectangle of the glyph's box, with a stippled GC on a cache
// pixmap of its own, and the ChangeGC that ends each text.  Each run is 100000
// glyphs ended by a round trip (GetInputFocus), so both sides are timed to the
// server having carried everything out.
//
// Rows (ns per glyph, median of interleaved rounds; which side goes first alternates):
//   PolyText of a solid GC through the glyph cache
// Goal: our time per glyph at most 1.2 times xcb's.  x11perf -f8text on the same
// server is printed beside, for scale.
// Usage: bench_qorx_text_bench [rounds]
// bench-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/plova_batch.h"
#include "engine/read_thread.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "qorx_bench_host.h"
#include "round_timer.h"
#include "support/font_defs.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

namespace pl = qortest::plova;

constexpr int kGlyphs = 100000;
constexpr int kPerText = 100;
constexpr int kTexts = kGlyphs / kPerText;
constexpr int kBatch = 100;
constexpr uint32_t kPix = 0x11, kGC = 0x13, kFont = 0x14;
constexpr uint16_t kCell = 6;

void dispatchOne(qortest::RecordingPio& pio, const pl::Packet& p) {
    Plovabatch b(nullptr, 1, 1, 2);
    b.add(Plova(p.opcode, static_cast<uint32_t>(p.payload.size()), const_cast<uint8_t*>(p.payload.data())));
    plovaDispatchBatch(pio.pio(), &b);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    qortest::XvfbServer xvfb;
    if (!startQorxBenchHost(xvfb)) return 1;
    qortest::RecordingPio pio;

    // The session's font, pixmap and GC (solid fill, the font).
    const qortest::FontDef& font = qortest::terminalFontDef();
    std::vector<pl::Packet> setup;
    setup.push_back(pl::Writer().u32(kFont).u8(0).u8(0).u8(0).u8(126).u16(uint16_t(font.ascent))
                        .u16(uint16_t(font.descent)).packet(87));
    for (const qortest::GlyphDef& g : font.glyphs) {
        pl::Writer w;
        w.u32(kFont).u8(0).u8(g.code).u8(2).u8(g.lsb).u8(g.rsb).u8(g.width).u8(g.ascent).u8(g.descent);
        for (int r = 0; r < g.ascent + g.descent; r++) w.u8(qortest::glyphRowByte(g.rows[size_t(r)], 0));
        setup.push_back(w.packet(88));
    }
    setup.push_back(pl::Writer().u32(kPix).u8(1).u16(0).u16(0).u16(640).u16(64).u8(24).packet(1));
    const uint32_t mask = 0x4 | 0x4000;  // foreground, font
    setup.push_back(pl::Writer().u32(kGC).u8(24).u32(mask).bytes(pl::gcValueList(mask, {0xFF8000, kFont})).packet(3));
    for (const pl::Packet& p : setup) dispatchOne(pio, p);
    hostRoundTrip();
    if (!pio.requests.empty()) {
        fprintf(stderr, "the font or GC was refused\n");
        return 1;
    }

    // 1000 texts of 100 characters (codes 0x21 to 0x7E), in batches of 100.
    pl::Writer text;
    text.u32(kPix).u32(kGC).u8(1).u16(0).u16(20);
    for (int i = 0; i < kPerText; i++) text.u8(0x21 + i % 94);
    const pl::Bytes payload = text.packet(84).payload;
    std::vector<std::unique_ptr<Plovabatch>> batches;
    for (int b = 0; b < kTexts / kBatch; b++) {
        batches.push_back(std::make_unique<Plovabatch>(nullptr, kBatch, 1, 2));
        for (int i = 0; i < kBatch; i++)
            batches.back()->add(Plova(84, static_cast<uint32_t>(payload.size()), const_cast<uint8_t*>(payload.data())));
    }

    // The reference client: a cache bitmap of its own, a stippled GC on it.
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "xcb did not connect\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t xp = xcb_generate_id(c), cache = xcb_generate_id(c);
    const xcb_gcontext_t xgc = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xp, screen->root, 640, 64);
    xcb_create_pixmap(c, 1, cache, screen->root, 1024, 16);
    const uint32_t gcValues[] = {0xFF8000, XCB_FILL_STYLE_STIPPLED, cache};
    xcb_create_gc(c, xgc, xp, XCB_GC_FOREGROUND | XCB_GC_FILL_STYLE | XCB_GC_STIPPLE, gcValues);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    std::vector<RoundSide> sides = {
        {"reference: xcb",
         [&] {
             for (int t = 0; t < kTexts; t++) {
                 for (int i = 0; i < kPerText; i++) {
                     const int16_t x = int16_t(i * kCell), code = int16_t(0x21 + i % 94);
                     const uint32_t origin[] = {uint32_t(uint16_t(x - code * kCell)), uint32_t(20 - font.ascent)};
                     xcb_change_gc(c, xgc, XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y, origin);
                     const xcb_rectangle_t r = {x, int16_t(20 - font.ascent), kCell,
                                                uint16_t(font.ascent + font.descent)};
                     xcb_poly_fill_rectangle(c, xp, xgc, 1, &r);
                 }
                 const uint32_t restore[] = {0, 0};
                 xcb_change_gc(c, xgc, XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y, restore);
             }
             free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
         },
         {}},
        {"qorcx: dispatch + DrawText",
         [&] {
             for (const auto& b : batches) plovaDispatchBatch(pio.pio(), b.get());
             hostRoundTrip();
         },
         {}},
    };
    for (RoundSide& s : sides) s.once();
    if (!pio.requests.empty()) {
        fprintf(stderr, "DrawText was refused (%zu error reports)\n", pio.requests.size());
        return 1;
    }
    runRounds(sides, rounds, 1);

    printf("qorcx's glyph-cache text against xcb on one Xvfb: %d glyphs a run ended by a round trip, %d rounds\n",
           kGlyphs, rounds);
    printLoadAverage();
    printf("\n");
    printRounds("PolyText of a solid GC through the glyph cache", sides, kGlyphs, "ns/glyph");
    const double ratio = medianOf(sides[1].ns) / medianOf(sides[0].ns);
    printf("  goal: qorcx at most 1.2 times xcb: %s\n\n", ratio <= 1.2 ? "met" : "not met");
    printf("x11perf -f8text on the same server: %s\n", x11perfRate(xvfb.display(), "-f8text").c_str());

    xcb_disconnect(c);
    qorx::FreeAllResources();
    qorx::releaseHostDisplay();
    return 0;
}
