// The damage GC wrappers in-process: the wrapping rule (functions from creation,
// operations from the first validation, both kept across function calls), the
// operation still running under an empty clip, spans with and without the GC's
// translation, boxes near the ends of the coordinate range, rectangle outlines as
// four boxes, and the text rule over a font double (a first glyph without metrics,
// missing glyphs, constant metrics, image text).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xserver/damage_fixture.h"
#include "xserver/fb/fb.h"
#include "xserver/include/fontstruct.h"

namespace qortest {
namespace {

struct Reports {
    std::vector<std::string> boxes;  // one entry per report
};
void record(DamagePtr, RegionPtr region, void* closure) {
    static_cast<Reports*>(closure)->boxes.push_back(regionText(region));
}

// A raw damage object on the drawable.
DamagePtr rawDamage(DrawablePtr d, Reports& r) {
    DamagePtr p = DamageCreate(record, nullptr, DamageReportRawRegion, FALSE, d->pScreen, &r);
    if (p) DamageRegister(d, p);
    return p;
}

GCPtr validGC(DrawablePtr d, BITS32 mask = 0, std::vector<CARD32> values = {}) {
    GCPtr gc = CreateScratchGC(d->pScreen, d->depth);
    if (mask) changeGC(gc, mask, values);
    ValidateGC(d, gc);
    return gc;
}

int fillCalls = 0;
void countingFill(DrawablePtr d, GCPtr gc, int n, xRectangle* r) {
    fillCalls++;
    fbPolyFillRect(d, gc, n, r);
}

TEST(DamageGC, WrappingFollowsCreationAndValidation) {
    DamageFbServer srv;
    PixmapPtr p = srv.pixmap(40, 30, 24);
    GCPtr gc = CreateScratchGC(srv.screen, 24);
    ASSERT_NE(gc, nullptr);
    DamageGCPrivPtr priv = damageGetGCPriv(gc);
    EXPECT_EQ(gc->funcs, &damageGCFuncs);
    EXPECT_EQ(priv->funcs, &fbGCFuncs);
    EXPECT_EQ(priv->ops, nullptr);
    EXPECT_EQ(gc->ops, &fbGCOps);
    // Validation wraps the operations even without damage objects on the drawable.
    ValidateGC(&p->drawable, gc);
    EXPECT_EQ(gc->ops, &damageGCOps);
    EXPECT_EQ(priv->ops, &fbGCOps);
    // Function calls keep both wrapped.
    xRectangle* r = static_cast<xRectangle*>(malloc(sizeof(xRectangle)));
    *r = xRectangle{1, 1, 5, 5};
    gc->funcs->ChangeClip(gc, CT_UNSORTED, r, 1);
    gc->funcs->ChangeGC(gc, GCForeground);
    gc->funcs->DestroyClip(gc);
    EXPECT_EQ(gc->funcs, &damageGCFuncs);
    EXPECT_EQ(gc->ops, &damageGCOps);
    EXPECT_EQ(priv->funcs, &fbGCFuncs);
    FreeGC(gc, 0);
}

TEST(DamageGC, EmptyClipReportsNothingButStillDraws) {
    DamageFbServer srv;
    PixmapPtr p = srv.pixmap(40, 30, 24);
    Reports rep;
    ASSERT_NE(rawDamage(&p->drawable, rep), nullptr);
    GCPtr gc = validGC(&p->drawable);
    GCOps counting = fbGCOps;
    counting.PolyFillRect = countingFill;
    damageGetGCPriv(gc)->ops = &counting;
    fillCalls = 0;
    xRectangle rect = {2, 3, 10, 4};
    gc->ops->PolyFillRect(&p->drawable, gc, 1, &rect);
    EXPECT_EQ(rep.boxes, std::vector<std::string>{"2,3-12,7"});
    // Clip everything away.
    gc->funcs->ChangeClip(gc, CT_UNSORTED, malloc(sizeof(xRectangle)), 0);
    damageGetGCPriv(gc)->ops = &counting;
    ValidateGC(&p->drawable, gc);
    damageGetGCPriv(gc)->ops = &counting;
    rep.boxes.clear();
    gc->ops->PolyFillRect(&p->drawable, gc, 1, &rect);
    EXPECT_TRUE(rep.boxes.empty());
    EXPECT_EQ(fillCalls, 2);
    EXPECT_EQ(damageGetGCPriv(gc)->ops, &counting);  // kept across the call
    FreeGC(gc, 0);
}

TEST(DamageGC, SpansFollowTheGCsTranslation) {
    DamageFbServer srv;
    WindowPtr w = srv.window(srv.root, 50, 40, 100, 80);
    ASSERT_EQ(MapWindow(w, srv.client(1)), Success);
    computeTreeClips(srv.root);
    Reports rep;
    ASSERT_NE(rawDamage(&w->drawable, rep), nullptr);
    struct Row {
        const char* what;
        bool miTranslate;
        DDXPointRec at;  // as the operation is given it
    };
    const Row rows[] = {{"translated by the caller", true, {60, 45}}, {"translated here", false, {10, 5}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        GCPtr gc = validGC(&w->drawable);
        gc->miTranslate = r.miTranslate;
        rep.boxes.clear();
        DDXPointRec pts[2] = {r.at, {int16_t(r.at.x + 3), int16_t(r.at.y + 2)}};
        int widths[2] = {10, 4};
        gc->ops->FillSpans(&w->drawable, gc, 2, pts, widths, 0);
        // In the window's coordinates, whichever way the points came.
        EXPECT_EQ(rep.boxes, std::vector<std::string>{"10,5-20,8"});
        FreeGC(gc, 0);
    }
}

TEST(DamageGC, BoxesNearTheEndsOfTheRangeAreKept) {
    DamageFbServer srv;
    PixmapPtr p = srv.pixmap(300, 50, 24);
    Reports rep;
    ASSERT_NE(rawDamage(&p->drawable, rep), nullptr);
    struct Row {
        const char* what;
        xRectangle rect;
        const char* expected;  // "" for no report
    };
    const Row rows[] = {
        {"x 0, width 65535", {0, 10, 65535, 5}, "0,10-300,15"},
        {"from x -32768 over the whole pixmap", {-32768, 0, 65535, 50}, "0,0-300,50"},
        {"ending beyond 32767 far right of the pixmap", {30000, 0, 10000, 50}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        GCPtr gc = validGC(&p->drawable);
        rep.boxes.clear();
        xRectangle rect = r.rect;
        gc->ops->PolyFillRect(&p->drawable, gc, 1, &rect);
        if (*r.expected)
            EXPECT_EQ(rep.boxes, std::vector<std::string>{r.expected});
        else
            EXPECT_TRUE(rep.boxes.empty());
        FreeGC(gc, 0);
    }
}

TEST(DamageGC, OutlinesAreFourBoxes) {
    DamageFbServer srv;
    PixmapPtr p = srv.pixmap(100, 100, 24);
    Reports rep;
    ASSERT_NE(rawDamage(&p->drawable, rep), nullptr);
    GCPtr gc = validGC(&p->drawable);
    xRectangle rect = {10, 20, 30, 40};
    gc->ops->PolyRectangle(&p->drawable, gc, 1, &rect);
    EXPECT_EQ(rep.boxes, (std::vector<std::string>{"10,20-41,21", "10,21-11,60", "40,21-41,60", "10,60-41,61"}));
    FreeGC(gc, 0);
}

// A font double: glyph metrics by code, codes without an entry missing (no default
// character).
struct TestFont {
    FontRec font{};
    std::vector<CharInfoRec> glyphs;  // by code
};
TestFont* gTestFont = nullptr;
int testGetGlyphs(FontPtr, unsigned long count, unsigned char* chars, int, unsigned long* n, CharInfoPtr* out) {
    *n = 0;
    for (unsigned long i = 0; i < count; i++) {
        const unsigned code = chars[i];
        if (code < gTestFont->glyphs.size()) out[(*n)++] = &gTestFont->glyphs[code];
    }
    return 0;
}

TEST(DamageGC, TextRuleOverTheFontsGlyphs) {
    DamageFbServer srv;
    DdxHooks hooks{};
    hooks.dixGetGlyphs = testGetGlyphs;
    ddxInstallHooks(&hooks);
    PixmapPtr p = srv.pixmap(200, 100, 24);
    Reports rep;
    ASSERT_NE(rawDamage(&p->drawable, rep), nullptr);
    TestFont tf;
    gTestFont = &tf;
    tf.font.info.fontAscent = 12;
    tf.font.info.fontDescent = 4;
    // 0: no metrics at all; 1: a narrow glyph; 2: a wide one with a negative bearing.
    // The glyphs draw from one blank bitmap, large enough for any of them.
    std::vector<uint32_t> blank(64);
    char* bits = reinterpret_cast<char*>(blank.data());
    tf.glyphs = {CharInfoRec{{0, 0, 0, 0, 0, 0}, bits}, CharInfoRec{{1, 5, 6, 8, 2, 0}, bits},
                 CharInfoRec{{-2, 9, 8, 10, 3, 0}, bits}};
    struct Row {
        const char* what;
        std::string text;
        bool image;
        bool constant;
        const char* expected;
        int advance;  // of the glyphs found
    };
    const Row rows[] = {
        {"first glyph without metrics", std::string("\0\1\2", 3), false, false, "51,40-65,53", 14},
        {"glyphs as given", "\1\2", false, false, "51,40-65,53", 14},
        {"constant metrics without overlap", "\1\1\1", false, true, "51,42-67,52", 18},
        {"image text takes the font's ascent and descent", "\2", true, false, "48,38-59,54", 8},
        {"missing characters only", "\7\7", false, false, "", 0},
        {"a glyph without metrics only", std::string("\0", 1), false, false, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tf.font.info.noOverlap = r.constant;
        tf.font.info.constantMetrics = r.constant;
        GCPtr gc = validGC(&p->drawable);
        gc->font = &tf.font;
        rep.boxes.clear();
        std::string t = r.text;
        if (r.image)
            gc->ops->ImageText8(&p->drawable, gc, 50, 50, int(t.size()), t.data());
        else
            EXPECT_EQ(gc->ops->PolyText8(&p->drawable, gc, 50, 50, int(t.size()), t.data()), 50 + r.advance);
        if (*r.expected)
            EXPECT_EQ(rep.boxes, std::vector<std::string>{r.expected});
        else
            EXPECT_TRUE(rep.boxes.empty());
        gc->font = nullptr;
        FreeGC(gc, 0);
    }
    ddxInstallHooks(nullptr);
}

}  // namespace
}  // namespace qortest
