// Text through plovaDispatchBatch (batches of whole packets cut as the read stage cuts
// them, built outside the timed part) over the device screen, against an Xvfb this
// program starts executing the same requests through xcb (timed to the reply of a
// final round trip):
//   - Glyphs: lines of 80 anti-aliased glyphs (an a8 glyph set, 8-bit ids, solid
//     source OVER a8r8g8b8) against xcb_render_composite_glyphs_8 of the same glyphs;
//   - DrawText: lines of 80 characters of a 6 x 13 bitmap font built with CreateFont
//     and AddGlyph, against xcb_poly_text_8 with the same font (BDF made into a font
//     with bdftopcf and mkfontdir, put on Xvfb's font path);
// in characters per second.  Then the glyph digest against OpenSSL's SHA-1
// (EVP_Digest) on glyph-sized inputs of 64 to 1024 bytes, with the processor's SHA
// instructions and without.  Rounds alternate the sides; median and range of the
// rounds, and the per-round ratio.
//
//   bench_text_bench [rounds]
// bench-libs: qor_ddx qor_engine_x qor_engine qor_test_xscreen qor_test_support PkgConfig::XCB PkgConfig::XCB_RENDER PkgConfig::OPENSSL
#include <openssl/evp.h>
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
#include "ddx/handlers/fonts.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "ddx/sha1.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/xstart/xstart.h"
#include "plova_batches.h"
#include "round_timer.h"
#include "support/plova_dispatch.h"
#include "support/plova_render_twin.h"
#include "support/plova_twin.h"
#include "support/test_util.h"
#include "support/xscreen/font_double.h"
#include "support/xvfb_server.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"
#include "xvfb_figures.h"

namespace {

namespace pl = qortest::plova;

constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kRoot = kBase + 1, kPix = kBase + 2, kDst = kBase + 3, kSolid = kBase + 4, kSet = kBase + 5,
                   kFont = kBase + 6, kGC = kBase + 7, kPix24 = kBase + 8;
constexpr int kW = 640, kH = 480, kLine = 80;

bool setFontPath(xcb_connection_t* c, const std::string& dir) {
    xcb_get_font_path_reply_t* r = xcb_get_font_path_reply(c, xcb_get_font_path(c), nullptr);
    if (!r) return false;
    std::vector<uint8_t> path;
    int n = 0;
    for (xcb_str_iterator_t it = xcb_get_font_path_path_iterator(r); it.rem; xcb_str_next(&it), n++) {
        path.push_back(uint8_t(xcb_str_name_length(it.data)));
        path.insert(path.end(), xcb_str_name(it.data), xcb_str_name(it.data) + xcb_str_name_length(it.data));
    }
    free(r);
    path.push_back(uint8_t(dir.size()));
    path.insert(path.end(), dir.begin(), dir.end());
    xcb_generic_error_t* err = xcb_request_check(
        c, xcb_set_font_path_checked(c, uint16_t(n + 1), reinterpret_cast<const xcb_str_t*>(path.data())));
    free(err);
    return err == nullptr;
}

// Times `reps` requests of a scenario on both sides, `rounds` times; prints
// characters per second.
void compare(const char* name, xcb_connection_t* c, xcb_window_t xroot, const std::map<uint32_t, uint32_t>& ids,
             qortest::RecordingPio& pio, qortest::TwinScenario& sc, long reps, int rounds) {
    std::vector<double> mine, theirs, ratio;
    for (int r = 0; r < rounds; r++) {
        double a = 0, b = 0;
        for (int side = 0; side < 2; side++) {
            if ((side + r) % 2 == 0) {
                const uint64_t t0 = GetTimeInMicros();
                sc.runXvfbWith(c, xroot, ids);
                free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                b = double(reps * kLine) / (double(GetTimeInMicros() - t0) / 1e6);
            } else {
                std::vector<Plovabatch*> batches = batchesOf(sc.packets());
                const uint64_t t0 = GetTimeInMicros();
                for (Plovabatch* bt : batches) plovaDispatchBatch(pio.pio(), bt);
                a = double(reps * kLine) / (double(GetTimeInMicros() - t0) / 1e6);
                for (Plovabatch* bt : batches) delete bt;
            }
        }
        mine.push_back(a);
        theirs.push_back(b);
        ratio.push_back(a / b);
    }
    const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    printf("  %-34s Xvfb %11.0f chars/s  ours %11.0f chars/s  ours/Xvfb median x%.2f (x%.2f .. x%.2f)\n", name,
           medianOf(theirs), medianOf(mine), medianOf(ratio), *lo, *hi);
    fflush(stdout);
}

void digests(int rounds) {
    printf("Glyph digest: ours (SHA1Init/Update/Final) against OpenSSL's EVP_Digest SHA-1, %d rounds\n", rounds);
    std::vector<uint8_t> in(1024);
    for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i * 131 + 7);
    for (bool instructions : {true, false}) {
        const bool used = SHA1UseProcessorInstructions(instructions);
        if (instructions && !used) continue;  // no SHA instructions on this processor
        for (size_t len : {64, 128, 256, 512, 1024}) {
            uint8_t out[32];
            unsigned n = 0;
            std::vector<RoundSide> sides = {
                {"OpenSSL EVP_Digest", [&] { EVP_Digest(in.data(), len, out, &n, EVP_sha1(), nullptr); }, {}},
                {used ? "ours (SHA instructions)" : "ours (portable)",
                 [&] {
                     SHA1_CTX ctx;
                     SHA1Init(&ctx);
                     SHA1Update(&ctx, in.data(), len);
                     SHA1Final(out, &ctx);
                 },
                 {}},
            };
            runRounds(sides, rounds, 20000);
            const std::string title = "  " + std::to_string(len) + " bytes";
            printRounds(title.c_str(), sides, 1.0, "ns");
        }
    }
    SHA1UseProcessorInstructions(true);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 7;
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "640x480x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_window_t xroot = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // The bitmap font on Xvfb's font path.
    const qortest::FontDef& def = qortest::terminalFontDef();
    qortest::TempDir dir;
    std::string why;
    if (!qortest::makeFontDirectory(dir, {&def}, &why) || !setFontPath(c, dir.path())) {
        fprintf(stderr, "no font for Xvfb: %s\n", why.c_str());
        return 1;
    }

    DdxHooks fonts{};
    fonts.CloseFont = CloseFont;
    fonts.dixGetGlyphs = dixGetGlyphs;
    startHandlerServer(kW, kH, fonts);
    qortest::RecordingPio pio;

    // Both sides: the root, a depth-32 pixmap with a picture, a solid source, an a8
    // glyph set of 95 glyphs 7 x 12 of random coverage; a depth-24 pixmap, the font
    // and a GC holding it.
    qortest::TwinScenario setup(kBase);
    qortest::RenderTwin rs(setup);
    setup.nameRoot(kRoot, kW, kH);
    setup.pixmap(kPix, kW, kH, 32);
    rs.createPicture(kDst, kPix, 32, PIXMAN_a8r8g8b8);
    rs.rects(PictOpSrc, kDst, 0xFFF0F0F0, {{0, 0, kW, kH}});
    rs.solid(kSolid, 0xFF102040);
    rs.createGlyphSet(kSet, 8, PIXMAN_a8);
    uint32_t seed = 12345;
    for (uint32_t id = 0x20; id < 0x7F; id++) {
        std::vector<uint8_t> image(8 * 12);
        for (size_t i = 0; i < image.size(); i++) {
            seed = seed * 1103515245u + 12345u;
            image[i] = i % 8 < 7 ? uint8_t(seed >> 24) : 0;
        }
        rs.addGlyph(kSet, id, {7, 12, 0, 10, 7, 0}, image);
    }
    setup.pixmap(kPix24, kW, kH, 24);
    const std::string fontName = def.name;
    setup.request(pl::Writer().u32(kFont).u8(0).u8(0).u8(0).u8(126).u16(uint16_t(def.ascent)).u16(uint16_t(def.descent)).packet(87),
                  [=](qortest::TwinScenario::Side& s) {
                      xcb_open_font(s.c, s.make(kFont), uint16_t(fontName.size()), fontName.c_str());
                  });
    for (const qortest::GlyphDef& g : def.glyphs) {
        pl::Writer w;
        w.u32(kFont).u8(0).u8(g.code & 255).u8(2);
        for (int v : {g.lsb, g.rsb, g.width, g.ascent, g.descent}) w.u8(uint8_t(int8_t(v)));
        for (int row = 0; row < g.ascent + g.descent; row++) w.u8(qortest::glyphRowByte(g.rows[size_t(row)], 0));
        setup.oursPacket(w.packet(88));
    }
    setup.createGC(kGC, 24, qortest::TwinGC().set(2, 0x203040));
    setup.request(pl::Writer().u32(kGC).u32(1u << 14).u32(kFont).packet(4), [=](qortest::TwinScenario::Side& s) {
        const uint32_t f = s.xid(kFont);
        xcb_change_gc(s.c, s.xid(kGC), XCB_GC_FONT, &f);
    });
    qortest::dispatchPackets(pio.pio(), setup.packets());
    setup.runXvfb(c, xroot);
    std::map<uint32_t, uint32_t> ids;
    for (uint32_t id : {kPix, kDst, kSolid, kSet, kPix24, kFont, kGC}) ids[id] = setup.xvfbSide().xid(id);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    printf("Text: ours through plovaDispatchBatch (no socket) against Xvfb through xcb (to the reply of a final\n"
           "round trip), lines of %d characters; %d rounds, interleaved\n",
           kLine, rounds);
    printLoadAverage();
    constexpr long kLines = 3000;
    {
        qortest::TwinScenario sc(kBase);
        qortest::RenderTwin rt(sc);
        for (long i = 0; i < kLines; i++) {
            qortest::RenderTwin::GlyphElement line;
            line.dx = int16_t(i % 40);
            line.dy = int16_t(12 + (i * 13) % (kH - 20));
            for (int k = 0; k < kLine; k++) line.ids.push_back(uint32_t(0x21 + (i * 7 + k * 5) % 94));
            rt.glyphs(PictOpOver, kSolid, kDst, 0, 0, kSet, 0, 0, 1, {line});
        }
        compare("Glyphs, 80 a8 glyphs OVER", c, xroot, ids, pio, sc, kLines, rounds);
    }
    {
        qortest::TwinScenario sc(kBase);
        for (long i = 0; i < kLines; i++) {
            std::vector<uint8_t> text;
            for (int k = 0; k < kLine; k++) text.push_back(uint8_t(0x21 + (i * 7 + k * 5) % 94));
            const int16_t x = int16_t(i % 80), y = int16_t(12 + (i * 13) % (kH - 20));
            sc.request(pl::Writer().u32(kPix24).u32(kGC).u8(1).u16(uint16_t(x)).u16(uint16_t(y)).bytes(text).packet(84),
                       [=](qortest::TwinScenario::Side& s) {
                           std::vector<uint8_t> item = {uint8_t(text.size()), 0};
                           item.insert(item.end(), text.begin(), text.end());
                           xcb_poly_text_8(s.c, s.xid(kPix24), s.xid(kGC), x, y, uint32_t(item.size()), item.data());
                       });
        }
        compare("DrawText, 80 characters PolyText8", c, xroot, ids, pio, sc, kLines, rounds);
    }
    digests(rounds);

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
