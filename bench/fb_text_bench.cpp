// Core text of the framebuffer, each beside its reference in the same run (median and
// range of interleaved rounds):
//   1. 80-character lines of the 6 x 13 terminal font (the glyph table of the text
//      tests, loaded into Xvfb as a PCF font) drawn with PolyText8 and ImageText8 into
//      a depth-24 pixmap, against Xvfb drawing the same requests through xcb (one round
//      trip per 24 lines); x11perf's own -ftext and -fitext rates on the same Xvfb are
//      printed beside (x11perf draws its own 6x13 font into a window);
//   2. the 32-bit glyph drawer's forms on every glyph of both test fonts that is at
//      most 32 columns wide, at start columns 0-7, against the plain fbGlyph32.
//
//   bench_fb_text_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "round_timer.h"
#include "support/test_util.h"
#include "support/xscreen/fb_screen.h"
#include "support/xscreen/font_double.h"
#include "support/xvfb_server.h"
#include "xserver/fb/kpzglyph.h"
#include "xserver/include/gcstruct.h"
#include "xvfb_figures.h"

namespace {

constexpr int kLines = 24, kChars = 80;

// The font directory on Xvfb's path; the font opened, or 0.
xcb_font_t openTerminalFont(xcb_connection_t* c, const std::string& dir) {
    xcb_get_font_path_reply_t* r = xcb_get_font_path_reply(c, xcb_get_font_path(c), nullptr);
    if (!r) return 0;
    std::vector<uint8_t> path;
    int n = 0;
    for (xcb_str_iterator_t it = xcb_get_font_path_path_iterator(r); it.rem; xcb_str_next(&it), n++) {
        path.push_back(uint8_t(xcb_str_name_length(it.data)));
        path.insert(path.end(), xcb_str_name(it.data), xcb_str_name(it.data) + xcb_str_name_length(it.data));
    }
    free(r);
    path.push_back(uint8_t(dir.size()));
    path.insert(path.end(), dir.begin(), dir.end());
    xcb_set_font_path(c, uint16_t(n + 1), reinterpret_cast<const xcb_str_t*>(path.data()));
    const std::string& name = qortest::terminalFontDef().name;
    const xcb_font_t f = xcb_generate_id(c);
    xcb_generic_error_t* err = xcb_request_check(c, xcb_open_font_checked(c, f, uint16_t(name.size()), name.c_str()));
    if (err) {
        free(err);
        return 0;
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 11;
    InitRegions();
    dixResetPrivates();
    ddxInstallHooks(&qortest::fontDoubleHooks());
    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return 1;
    kpzCPU = cpuSupport();

    qortest::TempDir dir;
    std::string why;
    if (!qortest::makeFontDirectory(dir, {&qortest::terminalFontDef()}, &why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_font_t xfont = openTerminalFont(c, dir.path());
    if (!xfont) {
        fprintf(stderr, "Xvfb could not open the test font\n");
        return 1;
    }
    qortest::FontDouble font(qortest::terminalFontDef());

    // 1. Lines of text.
    const xcb_pixmap_t xpix = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xpix, xs->root, 1024, 768);
    const xcb_gcontext_t xgc = xcb_generate_id(c);
    const uint32_t xv[] = {0x00336699, 0x00CC9966, xfont};
    xcb_create_gc(c, xgc, xpix, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, xv);
    PixmapPtr target = s->CreatePixmap(s, 1024, 768, 24, 0);
    GCPtr gc = CreateScratchGC(s, 24);
    ChangeGCVal v[3];
    v[0].val = 0x00336699;
    v[1].val = 0x00CC9966;
    v[2].ptr = font.font();
    ChangeGC(nullptr, gc, GCForeground | GCBackground | GCFont, v);
    ValidateGC(&target->drawable, gc);
    std::vector<std::string> lines;
    for (int l = 0; l < kLines; l++) {
        std::string t;
        for (int i = 0; i < kChars; i++) t += char(0x21 + (l * 7 + i * 3) % 94);
        lines.push_back(t);
    }
    for (bool image : {false, true}) {
        std::vector<RoundSide> sides = {
            {image ? "Xvfb ImageText8 via xcb" : "Xvfb PolyText8 via xcb",
             [&] {
                 for (int l = 0; l < kLines; l++) {
                     const int16_t y = int16_t(20 + l * 13);
                     if (image) {
                         xcb_image_text_8(c, kChars, xpix, xgc, 10, y, lines[size_t(l)].data());
                     } else {
                         std::string item = std::string(1, char(kChars)) + std::string(1, '\0') + lines[size_t(l)];
                         xcb_poly_text_8(c, xpix, xgc, 10, y, uint32_t(item.size()),
                                         reinterpret_cast<const uint8_t*>(item.data()));
                     }
                 }
                 free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
             },
             {}},
            {image ? "ours ImageText8" : "ours PolyText8",
             [&] {
                 for (int l = 0; l < kLines; l++) {
                     char* chars = lines[size_t(l)].data();
                     if (image)
                         gc->ops->ImageText8(&target->drawable, gc, 10, 20 + l * 13, kChars, chars);
                     else
                         gc->ops->PolyText8(&target->drawable, gc, 10, 20 + l * 13, kChars, chars);
                 }
             },
             {}},
        };
        runRounds(sides, rounds, 20);
        printRounds(image ? "ImageText8, 80-character lines of 6x13 (per character)"
                          : "PolyText8, 80-character lines of 6x13 (per character)",
                    sides, double(kLines * kChars), "ns");
        for (const RoundSide& side : sides)
            printf("  %s: %.0f characters/s\n", side.name.c_str(), 1e9 / (medianOf(side.ns) / (kLines * kChars)));
        const std::string rate = x11perfRate(xvfb.display(), image ? "-fitext" : "-ftext");
        printf("  x11perf on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());
    }
    FreeGC(gc, 0);
    s->DestroyPixmap(target);

    // 2. The 32-bit drawer forms on the same glyphs.
    struct Glyph {
        std::vector<FbStip> rows;
    };
    std::vector<Glyph> glyphs;
    for (const qortest::FontDef* def : {&qortest::terminalFontDef(), &qortest::proportionalFontDef()})
        for (const qortest::GlyphDef& g : def->glyphs)
            if (g.rsb - g.lsb <= 32 && !g.rows.empty())
                glyphs.push_back({std::vector<FbStip>(g.rows.begin(), g.rows.end())});
    constexpr FbStride kStride = 64;
    std::vector<FbBits> buf(size_t(kStride) * 40);
    std::vector<RoundSide> sides;
    for (const auto& form : fbGlyph32Forms) {
        if (!kpzFormRuns(form.needs, cpuSupport())) {
            printf("%s: this processor lacks its features, not run\n", form.name);
            continue;
        }
        const FbGlyphProc fn = form.fn;
        sides.push_back({form.name,
                         [&, fn] {
                             for (int x = 0; x < 8; x++)
                                 for (Glyph& g : glyphs)
                                     fn(buf.data(), kStride, 32, g.rows.data(), 0x00ABCDEFu, x, int(g.rows.size()));
                         },
                         {}});
    }
    runRounds(sides, rounds, 200);
    printRounds("32-bit glyph drawers, every glyph of both test fonts at columns 0-7 (per glyph)", sides,
                double(glyphs.size() * 8), "ns");
    printLoadAverage();

    xcb_free_gc(c, xgc);
    xcb_disconnect(c);
    qortest::fbScreenRemove(s);
    ddxInstallHooks(nullptr);
    return 0;
}
