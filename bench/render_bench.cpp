// RENDER drawing and damage, each beside its reference in the same run (median and
// range of interleaved rounds):
//   1. Over of a 500x500 a8r8g8b8 source onto a8r8g8b8 through CompositePicture
//      (validation, operator reduction, images made per call, fbComposite) against
//      pixman_image_composite32 on images made once; the same at 10x10 gives the
//      per-call overhead;
//   2. glyph strings of 80 characters (a8 glyphs of 7x10, through the glyph cache) in
//      characters per second, against Xvfb drawing the same CompositeGlyphs8 requests
//      through xcb (one round trip a batch); x11perf -aa10text on the same Xvfb is
//      printed beside;
//   3. PolyFillRect of 100x100 through the damage wrappers with a damage object on
//      the pixmap, against the framebuffer's own PolyFillRect on the same GC.
//
//   bench_render_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::XCB_RENDER PkgConfig::PIXMAN
#include <pixman.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "round_timer.h"
#include "xvfb_figures.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/fb/fb.h"
#include "xserver/fb/fbpict.h"
#include "xserver/include/damagestr.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/glyphstr.h"
#include "xserver/include/resource.h"

namespace {

// Fills the whole pixmap, any row padding included, from a multiply-and-add sequence that wraps at
// 32 bits. The same seed gives the same pixels on every run, so timings are not swayed by changing
// content.
void fillPattern(PixmapPtr p, uint32_t seed) {
    uint32_t* px = static_cast<uint32_t*>(p->devPrivate);
    const size_t n = size_t(p->devKind / 4) * p->drawable.height;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        px[i] = seed;
    }
}

// Creates a picture with at most one attribute: CreatePicture reads one value for each bit set in
// mask, and a single value is passed. The picture takes its own reference to the pixmap, so the
// caller may drop its own afterwards. The error code is discarded; a failure shows as a null
// result.
PicturePtr pictureOn(ScreenPtr s, PixmapPtr p, uint32_t code, Mask mask = 0, XID value = 0) {
    int e = 0;
    return CreatePicture(0, &p->drawable, PictureMatchFormat(s, p->drawable.depth, code), mask, &value, serverClient,
                         &e);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    InitRegions();
    // Static, because serverClient and clients[0] keep pointing at it, and so that the fields not
    // set here start as zero.
    static ClientRec server;
    server.closeDownMode = RetainPermanent;
    serverClient = &server;
    clients[0] = serverClient;
    currentMaxClients = 1;
    serverGeneration++;
    if (!InitClientResources(serverClient)) return 1;
    // Done before the screen is added, because the screen's layers register their private keys
    // while it is being set up.
    dixResetPrivates();
    // One screen serves all the in-process measurements: the composite and glyph parts need
    // pictures, the fill part needs damage. The damage option is therefore on during the first two
    // parts as well.
    qortest::FbScreenOptions options;
    options.pictures = true;
    options.damage = true;
    ScreenPtr s = qortest::fbScreenAdd(options);
    if (!s) return 1;
    PictureScreenPtr ps = GetPictureScreen(s);

    // 1. Composite.
    for (int size : {500, 10}) {
        // 512 leaves room for the largest case with its offsets: 500 pixels from x = 7 end at 507,
        // so neither source nor destination is clipped.
        PixmapPtr dst = s->CreatePixmap(s, 512, 512, 32, 0), src = s->CreatePixmap(s, 512, 512, 32, 0);
        fillPattern(dst, 1);
        fillPattern(src, 2);
        for (size_t i = 0; i < size_t(src->devKind / 4) * 512; i++) {
            uint32_t& v = static_cast<uint32_t*>(src->devPrivate)[i];
            // Premultiplied: no channel above alpha.
            const uint32_t a = v >> 24;
            // Scales each colour by its alpha. For 0x80ff4000 the alpha is 128, red becomes 255 *
            // 128 / 255 = 128 and green 64 * 128 / 255 = 32, which gives 0x80802000.
            v = (a << 24) | ((((v >> 16) & 0xff) * a / 255) << 16) | ((((v >> 8) & 0xff) * a / 255) << 8) |
                ((v & 0xff) * a / 255);
        }
        PicturePtr pd = pictureOn(s, dst, PIXMAN_a8r8g8b8), psrc = pictureOn(s, src, PIXMAN_a8r8g8b8);
        // The source is copied as one block of 512 * 512 pixels, which relies on the pixmap's rows
        // having no padding (512 * 4 = 2048 bytes).
        std::vector<uint32_t> refDst(512 * 512), refSrc(static_cast<uint32_t*>(src->devPrivate),
                                                        static_cast<uint32_t*>(src->devPrivate) + 512 * 512);
        // pixman keeps the pointer and does not own the pixels, so the vectors have to outlive
        // both images.
        pixman_image_t* rd = pixman_image_create_bits(PIXMAN_a8r8g8b8, 512, 512, refDst.data(), 2048);
        pixman_image_t* rs = pixman_image_create_bits(PIXMAN_a8r8g8b8, 512, 512, refSrc.data(), 2048);
        std::vector<RoundSide> sides = {
            {"pixman_image_composite32",
             [&] { pixman_image_composite32(PIXMAN_OP_OVER, rs, nullptr, rd, 3, 5, 0, 0, 7, 2, size, size); },
             {}},
            {"ours CompositePicture Over",
             [&] {
                 // Takes the same offsets as the pixman call: source (3, 5), mask (0, 0),
                 // destination (7, 2).
                 CompositePicture(PictOpOver, psrc, nullptr, pd, 3, 5, 0, 0, 7, 2, CARD16(size), CARD16(size));
             },
             {}},
        };
        // The small case needs far more calls to be measurable: 200 calls of 500x500 cover 50
        // million pixels, 200000 calls of 10x10 cover 20 million.
        runRounds(sides, rounds, size == 500 ? 200 : 200000);
        const std::string title = "Over a8r8g8b8 " + std::to_string(size) + "x" + std::to_string(size) + " (per call)";
        printRounds(title.c_str(), sides, 1000.0, "us");
        // Relies on the order of the sides, the reference at 0 and ours at 1. The figure tells
        // most at 10x10, where a call has just 100 pixels to draw.
        printf("  per-call overhead (median difference): %.3f us\n",
               (medianOf(sides[1].ns) - medianOf(sides[0].ns)) / 1000.0);
        pixman_image_unref(rd);
        pixman_image_unref(rs);
        FreePicture(pd, 0);
        FreePicture(psrc, 0);
        s->DestroyPixmap(dst);
        s->DestroyPixmap(src);
    }

    // 2. Glyph strings against Xvfb.
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_render_query_pict_formats_reply_t* fr =
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    xcb_render_pictformat_t xa8 = 0, xargb = 0;
    // Finds the server's ids for the two formats used below. Alpha mask and depth alone would also
    // match a 32-bit format with red in the low byte, so the red shift of 16 is tested too.
    for (auto it = xcb_render_query_pict_formats_formats_iterator(fr); it.rem; xcb_render_pictforminfo_next(&it)) {
        if (it.data->depth == 8 && it.data->direct.alpha_mask == 0xff) xa8 = it.data->id;
        if (it.data->depth == 32 && it.data->direct.alpha_mask == 0xff && it.data->direct.red_shift == 16)
            xargb = it.data->id;
    }
    free(fr);
    const int kGlyphs = 95, kLines = 40, kLen = 80;
    // Rows of 7 bytes are padded to 8, because uploaded glyph rows are padded to a multiple of 4
    // bytes. A glyph is thus 8 * 10 = 80 bytes.
    const int gw = 7, gh = 10, gstride = 8;
    std::vector<std::vector<uint8_t>> bits(kGlyphs);
    for (int g = 0; g < kGlyphs; g++) {
        bits[size_t(g)].resize(size_t(gstride * gh));
        // The glyph term g * 11 differs modulo 256 for all 95 glyphs, so no two have the same
        // bitmap.
        for (size_t i = 0; i < bits[size_t(g)].size(); i++) bits[size_t(g)][i] = uint8_t((i * 37 + size_t(g) * 11) & 0xff);
    }
    // The origin lies 8 rows below the glyph's top, and the pen moves 7 pixels right after each
    // glyph. The line offsets below count on that advance.
    const xGlyphInfo info = {CARD16(gw), CARD16(gh), 0, 8, 7, 0};

    // Ours: a glyph set with the glyphs, as the upload makes them.
    PictFormatPtr a8 = PictureMatchFormat(s, 8, PIXMAN_a8);
    ResizeGlyphHash(&globalGlyphs[GlyphFormat8], 0, TRUE);
    GlyphSetPtr set = dixAllocateObjectWithPrivates(GlyphSetRec, PRIVATE_GLYPHSET);
    set->refcnt = 1;
    set->fdepth = GlyphFormat8;
    set->format = a8;
    ResizeGlyphHash(&set->hash, 0, FALSE);
    std::vector<GlyphPtr> glyphOf(kGlyphs);
    for (int g = 0; g < kGlyphs; g++) {
        // Both tables make room before the lookups, because a resize can move the entries and
        // would leave a found slot pointing into the old table.
        ResizeGlyphHash(&set->hash, 1, FALSE);
        ResizeGlyphHash(&globalGlyphs[GlyphFormat8], 1, TRUE);
        GlyphPtr glyph = AllocateGlyph(&info, 12 + CARD32(bits[size_t(g)].size()));
        glyph->refcnt = 1;
        // The key is simply the glyph's number followed by zero bytes, not a digest of the bitmap.
        // It has to be unique, since the global table compares it.
        memset(glyph->sha1, 0, 20);
        memcpy(glyph->sha1, &g, sizeof g);
        PixmapPtr gp = s->CreatePixmap(s, gw, gh, 8, CREATE_PIXMAP_USAGE_GLYPH_PICTURE);
        // Copied row by row because the pixmap's stride may differ from the 8 bytes of the source
        // rows; the padding byte is left out.
        for (int y = 0; y < gh; y++)
            memcpy(static_cast<uint8_t*>(gp->devPrivate) + y * gp->devKind, &bits[size_t(g)][size_t(y * gstride)], gw);
        GlyphPicture(glyph)[0] = pictureOn(s, gp, PIXMAN_a8);
        s->DestroyPixmap(gp);
        // The lookup returns the free slot where the new key belongs. The caller fills it and
        // raises tableEntries itself, as it does below for the set's own table, which is keyed by
        // the glyph id g.
        GlyphRefPtr gr = FindGlyphRef(&globalGlyphs[GlyphFormat8], GlyphSignature(glyph->sha1), TRUE, glyph->sha1);
        gr->glyph = glyph;
        gr->signature = GlyphSignature(glyph->sha1);
        globalGlyphs[GlyphFormat8].tableEntries++;
        GlyphRefPtr slot = FindGlyphRef(&set->hash, CARD32(g), FALSE, nullptr);
        slot->glyph = glyph;
        slot->signature = CARD32(g);
        set->hash.tableEntries++;
        // Borrowed pointers: the set has to stay alive until the glyph runs are over.
        glyphOf[size_t(g)] = glyph;
    }
    PixmapPtr tdst = s->CreatePixmap(s, 640, 480, 32, 0), tsrc = s->CreatePixmap(s, 1, 1, 32, 0);
    *static_cast<uint32_t*>(tsrc->devPrivate) = 0xff000000;
    PicturePtr ptd = pictureOn(s, tdst, PIXMAN_a8r8g8b8), pts = pictureOn(s, tsrc, PIXMAN_a8r8g8b8, CPRepeat, 1);
    std::vector<GlyphListRec> lists;
    std::vector<GlyphPtr> glyphs;
    for (int l = 0; l < kLines; l++) {
        lists.push_back(GlyphListRec{INT16(l ? -kLen * 7 : 4), INT16(l ? 11 : 12), CARD8(kLen), a8});
        for (int i = 0; i < kLen; i++) glyphs.push_back(glyphOf[size_t((l * 7 + i) % kGlyphs)]);
    }

    // Xvfb: the same set, pictures and glyph commands.
    xcb_render_glyphset_t gsid = xcb_generate_id(c);
    xcb_render_create_glyph_set(c, gsid, xa8);
    for (uint32_t g = 0; g < uint32_t(kGlyphs); g++) {
        const xcb_render_glyphinfo_t gi = {CARD16(gw), CARD16(gh), 0, 8, 7, 0};
        // The id g matches the one in our set, so the same number selects the same bitmap on both
        // sides.
        xcb_render_add_glyphs(c, gsid, 1, &g, &gi, uint32_t(bits[g].size()), bits[g].data());
    }
    xcb_pixmap_t xd = xcb_generate_id(c), xsrc = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, xd, xs->root, 640, 480);
    xcb_create_pixmap(c, 32, xsrc, xs->root, 1, 1);
    xcb_render_picture_t xpd = xcb_generate_id(c), xps = xcb_generate_id(c);
    xcb_render_create_picture(c, xpd, xd, xargb, 0, nullptr);
    const uint32_t rep = 1;
    xcb_render_create_picture(c, xps, xsrc, xargb, XCB_RENDER_CP_REPEAT, &rep);
    {
        // The same opaque black source as ours (a transparent one would let pixman skip
        // the drawing).
        const xcb_render_color_t black = {0, 0, 0, 0xffff};
        const xcb_rectangle_t one = {0, 0, 1, 1};
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, xps, black, 1, &one);
    }
    std::vector<uint8_t> cmds;
    for (int l = 0; l < kLines; l++) {
        const int16_t dx = int16_t(l ? -kLen * 7 : 4), dy = int16_t(l ? 11 : 12);
        // Glyph count, three bytes of padding, then dx and dy with the low byte first, which
        // assumes a little-endian client. For dx = -560 the bytes are 0xd0, 0xfd; dy is 11 or 12,
        // so its high byte is 0.
        const uint8_t head[8] = {uint8_t(kLen), 0, 0, 0, uint8_t(dx), uint8_t(uint16_t(dx) >> 8), uint8_t(dy), 0};
        cmds.insert(cmds.end(), head, head + 8);
        // The same glyph choice as in our list; ids stay below 95 and fit a byte. 80 ids are a
        // multiple of 4, so the next head needs no padding before it.
        for (int i = 0; i < kLen; i++) cmds.push_back(uint8_t((l * 7 + i) % kGlyphs));
    }
    const int chars = kLines * kLen;
    std::vector<RoundSide> gsides = {
        {"Xvfb CompositeGlyphs8 via xcb",
         [&] {
             xcb_render_composite_glyphs_8(c, XCB_RENDER_PICT_OP_OVER, xps, xpd, 0, gsid, 0, 0, uint32_t(cmds.size()),
                                           cmds.data());
             // Drawing is asynchronous for the client; without this wait the clock would cover
             // little more than queueing the request.
             free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
         },
         {}},
        {"ours Glyphs (glyph cache)",
         [&] {
             // The screen's Glyphs hook is called directly, so the pictures' clip and other
             // derived state are brought up to date here first, as CompositeGlyphs would do.
             ValidatePicture(pts);
             ValidatePicture(ptd);
             ps->Glyphs(PictOpOver, pts, ptd, nullptr, 0, 0, kLines, lists.data(), glyphs.data());
         },
         {}},
    };
    runRounds(gsides, rounds, 100);
    printf("80-character lines, %d lines a call (per character; characters per second = 1e9 / ns)\n", kLines);
    printRounds("glyph strings", gsides, double(chars), "ns");
    // The figures are nanoseconds per call, and a call draws 40 * 80 = 3200 characters: a median
    // of 1000000 ns would be 3.2 million characters a second.
    printf("  chars/s: Xvfb %.0f, ours %.0f\n", 1e9 * chars / medianOf(gsides[0].ns),
           1e9 * chars / medianOf(gsides[1].ns));
    const std::string rate = x11perfRate(xvfb.display(), "-aa10text");
    printf("  x11perf -aa10text on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());

    // 3. Damage-wrapped PolyFillRect.
    {
        PixmapPtr pix = s->CreatePixmap(s, 400, 400, 24, 0);
        // With no report callback and DamageReportNone, the object collects its region without
        // notifying anyone.
        DamagePtr d = DamageCreate(nullptr, nullptr, DamageReportNone, FALSE, s, nullptr);
        DamageRegister(&pix->drawable, d);
        GCPtr gc = CreateScratchGC(s, 24);
        // Both sides share this GC, and the direct fbPolyFillRect reads its computed clip and fill
        // state too, so it has to be validated before either runs.
        ValidateGC(&pix->drawable, gc);
        const xRectangle r = {37, 21, 100, 100};
        std::vector<RoundSide> sides = {
            {"fbPolyFillRect (unwrapped)",
             [&] {
                 // A fresh copy for each call, as PolyFillRect takes a non-const pointer; the
                 // wrapped side does the same, so the copy weighs equally.
                 xRectangle rr = r;
                 fbPolyFillRect(&pix->drawable, gc, 1, &rr);
             },
             {}},
            {"ours through the damage wrapper",
             [&] {
                 xRectangle rr = r;
                 // Goes through the GC's ops table, where the damage layer sits. The rectangle is
                 // the same each time, so the damage region stays a single box instead of growing.
                 gc->ops->PolyFillRect(&pix->drawable, gc, 1, &rr);
             },
             {}},
        };
        runRounds(sides, rounds, 5000);
        printRounds("PolyFillRect 100x100 32 bpp, one damage object (per fill)", sides, 1000.0, "us");
        FreeGC(gc, 0);
        // The damage object goes before the pixmap it is registered on.
        DamageDestroy(d);
        s->DestroyPixmap(pix);
    }

    printLoadAverage();

    // Pictures, pixmaps and the glyph set belong to the screen, so they are freed while it still
    // exists.
    FreePicture(ptd, 0);
    FreePicture(pts, 0);
    s->DestroyPixmap(tdst);
    s->DestroyPixmap(tsrc);
    FreeGlyphSet(set, 0);
    qortest::fbScreenRemove(s);
    xcb_disconnect(c);
    return 0;
}
