// Composite redirection in-process: the implicit-redirect rule, client redirections,
// the pixmap through moves, resizes, copies and attribute changes, lazy painting into
// the parent, border repaints on the work queue, and the alternate visual.
#include <gtest/gtest.h>

#include <cstring>

#include "xserver/comp_fixture.h"
#include "xserver/include/colormap.h"
#include "xserver/include/colormapst.h"

namespace qortest {
namespace {

TEST(CompositeRedirect, ImplicitRuleByModeDepthAndVisual) {
    struct Case {
        int mode;
        bool topRedirected;     // a depth-24 child of the root
        bool sameRedirected;    // a depth-24 child of that window
        bool argbRedirected;    // a depth-32 child of that window
    } cases[] = {
        {2, true, false, true},
        {0, false, false, true},
        {3, true, false, true},
    };
    for (const Case& c : cases) {
        CompServer s(c.mode);
        WindowPtr top = s.window(s.root, 10, 10, 200, 100);
        WindowPtr same = s.window(top, 5, 5, 50, 50);
        WindowPtr argb = s.window(top, 60, 5, 50, 50, 0, 32);
        for (WindowPtr w : {top, same, argb}) s.map(w);
        EXPECT_EQ(s.root->redirectDraw, 0u) << c.mode;
        EXPECT_EQ(GetCompWindow(s.root), nullptr);
        EXPECT_EQ(top->redirectDraw != 0, c.topRedirected) << c.mode;
        EXPECT_EQ(same->redirectDraw != 0, c.sameRedirected) << c.mode;
        EXPECT_EQ(argb->redirectDraw != 0, c.argbRedirected) << c.mode;
        // A redirected window has a pixmap of its own covering the border box.
        PixmapPtr p = s.pixmapOf(argb);
        EXPECT_NE(p, s.pixmapOf(top));
        EXPECT_EQ(p->drawable.depth, 32);
        EXPECT_EQ(p->drawable.width, 50);
        // Its non-redirected sibling draws into the parent's pixmap.
        EXPECT_EQ(s.pixmapOf(same), s.pixmapOf(top));
    }
}

TEST(CompositeRedirect, ClientRequestsAndTheirErrors) {
    CompServer s(0);
    WindowPtr w = s.window(s.root, 0, 0, 64, 64, 2);
    s.map(w);
    EXPECT_EQ(compRedirectWindow(s.client(1), s.root, CompositeRedirectAutomatic), BadMatch);
    EXPECT_EQ(compUnredirectWindow(s.client(1), w, CompositeRedirectAutomatic), BadValue);  // no record
    EXPECT_EQ(compRedirectWindow(s.client(1), w, CompositeRedirectManual), Success);
    EXPECT_EQ(w->redirectDraw, 2u);
    EXPECT_EQ(compRedirectWindow(s.client(2), w, CompositeRedirectManual), BadAccess);
    EXPECT_EQ(compRedirectWindow(s.client(1), w, CompositeRedirectManual), BadAccess);
    // Modes and clients must match the entry.
    EXPECT_EQ(compUnredirectWindow(s.client(1), w, CompositeRedirectAutomatic), BadValue);
    EXPECT_EQ(compUnredirectWindow(s.client(2), w, CompositeRedirectManual), BadValue);
    // A manual redirection takes the window off the server's damage tracking.
    EXPECT_FALSE(GetCompWindow(w)->damageRegistered);
    EXPECT_EQ(compUnredirectWindow(s.client(1), w, CompositeRedirectManual), Success);
    EXPECT_EQ(w->redirectDraw, 0u);
    EXPECT_EQ(GetCompWindow(w), nullptr);
}

TEST(CompositeRedirect, AutomaticRedirectionsStackUntilTheLastOneGoes) {
    CompServer s(0);
    WindowPtr w = s.window(s.root, 30, 20, 40, 30, 1);
    s.map(w);
    const int pixmapsBefore = fbScreenPixmaps();
    ASSERT_EQ(compRedirectWindow(s.client(1), w, CompositeRedirectAutomatic), Success);
    ASSERT_EQ(compRedirectWindow(s.client(2), w, CompositeRedirectAutomatic), Success);
    ASSERT_EQ(compRedirectWindow(s.client(2), w, CompositeRedirectManual), Success);
    EXPECT_EQ(w->redirectDraw, 2u);
    PixmapPtr p = s.pixmapOf(w);
    EXPECT_EQ(fbScreenPixmaps(), pixmapsBefore + 1);
    EXPECT_EQ(p->drawable.width, 42);
    EXPECT_EQ(p->screen_x, 30);  // the border box's corner
    EXPECT_EQ(p->screen_y, 20);
    // The pixmap was seeded from the parent's area under the border box.
    ASSERT_FALSE(copyRecords().empty());
    const CopyRecord seed = copyRecords().back();
    EXPECT_EQ(seed.src, &s.root->drawable);
    EXPECT_EQ(seed.dst, &p->drawable);
    EXPECT_EQ((std::vector<int>{seed.sx, seed.sy, seed.w, seed.h, seed.dx, seed.dy}),
              (std::vector<int>{30, 20, 42, 32, 0, 0}));

    // The manual client leaves: automatic again, damage tracked again.
    EXPECT_EQ(compUnredirectWindow(s.client(2), w, CompositeRedirectManual), Success);
    EXPECT_EQ(w->redirectDraw, 1u);
    EXPECT_TRUE(GetCompWindow(w)->damageRegistered);
    EXPECT_EQ(compUnredirectWindow(s.client(1), w, CompositeRedirectAutomatic), Success);
    EXPECT_EQ(s.pixmapOf(w), p);
    copyRecords().clear();
    // The last entry: the contents go back into the window, then the pixmap goes.
    EXPECT_EQ(compUnredirectWindow(s.client(2), w, CompositeRedirectAutomatic), Success);
    EXPECT_EQ(w->redirectDraw, 0u);
    EXPECT_EQ(s.pixmapOf(w), s.pixmapOf(s.root));
    ASSERT_EQ(copyRecords().size(), 1u);
    const CopyRecord back = copyRecords()[0];
    EXPECT_EQ(back.dst, &w->drawable);
    EXPECT_EQ((std::vector<int>{back.sx, back.sy, back.w, back.h, back.dx, back.dy}),
              (std::vector<int>{1, 1, 40, 30, 0, 0}));
    EXPECT_EQ(fbScreenPixmaps(), pixmapsBefore);
}

TEST(CompositeRedirect, ClientEntriesGoWithTheirClientsResources) {
    CompServer s(0);
    WindowPtr w = s.window(s.root, 0, 0, 20, 20);
    s.map(w);
    ASSERT_EQ(compRedirectWindow(s.client(3), w, CompositeRedirectManual), Success);
    FreeClientResources(s.client(3));
    EXPECT_EQ(w->redirectDraw, 0u);
    EXPECT_EQ(GetCompWindow(w), nullptr);
}

TEST(CompositeWindow, MoveKeepsThePixmapResizeReplacesIt) {
    CompServer s(2);
    WindowPtr w = s.window(s.root, 100, 50, 300, 200, 4);
    WindowPtr argb = s.window(w, 10, 10, 20, 20, 0, 32);
    s.map(w);
    s.map(argb);
    PixmapPtr p = s.pixmapOf(w);
    PixmapPtr childPixmap = s.pixmapOf(argb);
    const unsigned long childSerial = childPixmap->drawable.serialNumber;
    const int live = fbScreenPixmaps();

    ASSERT_EQ(s.configure(w, CWX | CWY, {140, 70}), Success);
    EXPECT_EQ(s.pixmapOf(w), p);
    EXPECT_EQ(fbScreenPixmaps(), live);
    EXPECT_EQ(p->screen_x, 140);
    EXPECT_EQ(p->screen_y, 70);
    // The redirected child's pixmap follows its parent with a fresh serial number.
    EXPECT_EQ(s.pixmapOf(argb), childPixmap);
    EXPECT_EQ(childPixmap->screen_x, 140 + 4 + 10);
    EXPECT_EQ(childPixmap->screen_y, 70 + 4 + 10);
    EXPECT_NE(childPixmap->drawable.serialNumber, childSerial);

    copyRecords().clear();
    ASSERT_EQ(s.configure(w, CWWidth | CWHeight, {320, 180}), Success);
    PixmapPtr q = s.pixmapOf(w);
    EXPECT_NE(q, p);
    EXPECT_EQ(q->drawable.width, 328);
    EXPECT_EQ(q->drawable.height, 188);
    EXPECT_EQ(q->screen_x, 140);
    EXPECT_EQ(q->screen_y, 70);
    EXPECT_EQ(fbScreenPixmaps(), live);  // the old one is gone after the resize
    EXPECT_EQ(GetCompWindow(w)->pOldPixmap, nullptr);
    // The new pixmap was seeded from the root under it.
    ASSERT_FALSE(copyRecords().empty());
    EXPECT_EQ(copyRecords()[0].dst, &q->drawable);
    EXPECT_EQ(copyRecords()[0].sx, 140);

    // A border change of the same size keeps the pixmap and has none left over.
    ASSERT_EQ(s.configure(w, CWBorderWidth, {4}), Success);
    EXPECT_EQ(s.pixmapOf(w), q);
}

// A resize may get the block of an earlier pixmap back, old pixels and all: the seed
// copy from the root fills what the root covers (the recorder here copies nothing),
// and the rest, beyond the screen's edges, is zero.
TEST(CompositeWindow, NewPixmapIsZeroWhereTheRootDoesNotReach) {
    CompServer s(2);
    WindowPtr w = s.window(s.root, -200, 300, 700, 600);
    s.map(w);
    PixmapPtr first = s.pixmapOf(w);
    const uintptr_t firstBlock = reinterpret_cast<uintptr_t>(first);
    memset(first->devPrivate, 0x5a, size_t(first->devKind) * first->drawable.height);
    ASSERT_EQ(s.configure(w, CWWidth, {701}), Success);
    copyRecords().clear();
    ASSERT_EQ(s.configure(w, CWWidth, {700}), Success);
    PixmapPtr p = s.pixmapOf(w);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), firstBlock);  // the first pixmap's block again
    ASSERT_FALSE(copyRecords().empty());
    EXPECT_EQ(copyRecords()[0].dst, &p->drawable);
    // The root (1024 x 768) covers pixmap columns 200.. and rows ..467.
    const uint32_t* px = static_cast<const uint32_t*>(p->devPrivate);
    const int words = p->devKind / 4;
    int nonZero = 0;
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < 700; x++)
            if ((x < 200 || y >= 468) && px[y * words + x]) nonZero++;
    EXPECT_EQ(nonZero, 0);
}

// What the window management does while it resizes with preserved bits: the screen's
// CopyWindow between the pixmap change (ConfigNotify) and the new geometry.
TEST(CompositeWindow, CopyWindowDuringAResizeCopiesFromTheOldPixmap) {
    CompServer s(2);
    WindowPtr w = s.window(s.root, 100, 50, 60, 40, 2);
    s.map(w);
    PixmapPtr oldPixmap = s.pixmapOf(w);
    ASSERT_EQ(screenInfo.screens[0]->ConfigNotify(w, 100, 50, 80, 40, 2, nullptr), Success);
    CompWindowPtr cw = GetCompWindow(w);
    ASSERT_EQ(cw->pOldPixmap, oldPixmap);
    PixmapPtr newPixmap = s.pixmapOf(w);
    EXPECT_EQ(newPixmap->drawable.width, 84);

    copyRecords().clear();
    RegionPtr src = regionOf({{102, 52, 60, 40}});  // the old inside, screen coordinates
    const DDXPointRec oldOrigin = {102, 52};
    s.screen->CopyWindow(w, oldOrigin, src);
    ASSERT_EQ(copyRecords().size(), 1u);
    const CopyRecord c = copyRecords()[0];
    EXPECT_EQ(c.src, &oldPixmap->drawable);
    EXPECT_EQ(c.dst, &newPixmap->drawable);
    // The window's border clip (whole border box here) limits the boxes.
    EXPECT_EQ((std::vector<int>{c.sx, c.sy, c.w, c.h, c.dx, c.dy}), (std::vector<int>{2, 2, 60, 40, 2, 2}));
    RegionDestroy(src);
    s.screen->ResizeWindow(w, 100, 50, 80, 40, nullptr);
    EXPECT_EQ(cw->pOldPixmap, nullptr);
}

TEST(CompositeWindow, BackingStoreRedirectsAndReleasesAChild) {
    XID whenMapped = WhenMapped, notUseful = NotUseful;
    {
    CompServer s(0);
    WindowPtr top = s.window(s.root, 0, 0, 100, 100);
    WindowPtr child = s.window(top, 10, 10, 30, 30);
    s.map(top);
    s.map(child);
    ASSERT_EQ(ChangeWindowAttributes(child, CWBackingStore, &whenMapped, s.client(1)), Success);
    EXPECT_EQ(child->redirectDraw, 1u);
    EXPECT_TRUE(child->backStorage);
    ASSERT_EQ(ChangeWindowAttributes(child, CWBackingStore, &notUseful, s.client(1)), Success);
    EXPECT_EQ(child->redirectDraw, 0u);
    EXPECT_FALSE(child->backStorage);
    }
    // A window the implicit rule redirects stays redirected.
    CompServer s2(2);
    WindowPtr t2 = s2.window(s2.root, 0, 0, 50, 50);
    s2.map(t2);
    ASSERT_EQ(ChangeWindowAttributes(t2, CWBackingStore, &whenMapped, s2.client(1)), Success);
    ASSERT_EQ(ChangeWindowAttributes(t2, CWBackingStore, &notUseful, s2.client(1)), Success);
    EXPECT_EQ(t2->redirectDraw, 1u);
}

TEST(CompositeWindow, GetImageOfTheParentPaintsADamagedArgbChildFirst) {
    CompServer s(2);
    WindowPtr top = s.window(s.root, 20, 20, 100, 80);
    WindowPtr argb = s.window(top, 10, 10, 30, 20, 0, 32);
    s.map(top);
    s.map(argb);
    ASSERT_TRUE(argb->redirectDraw);
    GCPtr gc = GetScratchGC(32, s.screen);
    changeGC(gc, GCForeground, {0x80ff4020});
    ValidateGC(&argb->drawable, gc);
    xRectangle r = {0, 0, 30, 20};
    gc->ops->PolyFillRect(&argb->drawable, gc, 1, &r);
    FreeScratchGC(gc);
    EXPECT_TRUE(GetCompWindow(argb)->damaged);
    EXPECT_TRUE(top->damagedDescendants);
    EXPECT_TRUE(s.root->damagedDescendants);

    char line[4];
    s.screen->GetImage(&top->drawable, 0, 0, 1, 1, 2, ~0ul, line);
    EXPECT_FALSE(GetCompWindow(argb)->damaged);
    EXPECT_FALSE(top->damagedDescendants);
    PixmapPtr tp = s.pixmapOf(top);
    EXPECT_EQ(fbPixel(tp, 10, 10) & 0xffffff, 0xff4020u);
    EXPECT_EQ(fbPixel(tp, 39, 29) & 0xffffff, 0xff4020u);
    EXPECT_EQ(fbPixel(tp, 40, 10) & 0xffffff, 0u);
    EXPECT_EQ(fbPixel(tp, 9, 10) & 0xffffff, 0u);
}

// Border repaints are queued work items; the work queue runs at the start of every
// repaint pass.  A thousand resizes keep one item a window and a steady pixmap count.
TEST(CompositeWindow, BorderRepaintsDoNotPileUpOverManyResizes) {
    CompServer s(2);
    WindowPtr w = s.window(s.root, 50, 50, 200, 100, 3);
    s.map(w);
    ProcessWorkQueue();
    const int live = fbScreenPixmaps();
    int repaints = s.logged("PaintWindow border");
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(s.configure(w, CWWidth, {XID(201 + (i % 2))}), Success);
        // The resize's own exposure pass paints the newly exposed border; what the
        // queue adds is counted from here.
        repaints = s.logged("PaintWindow border");
        ProcessWorkQueue();  // the repaint pass
        const int now = s.logged("PaintWindow border");
        ASSERT_EQ(now, repaints + 1) << "resize " << i;
        repaints = now;
        ASSERT_EQ(fbScreenPixmaps(), live);
    }
    // Without a pass in between, the resizes leave one repaint.
    for (int i = 0; i < 1000; i++) ASSERT_EQ(s.configure(w, CWWidth, {XID(210 + (i % 2))}), Success);
    repaints = s.logged("PaintWindow border");
    ProcessWorkQueue();
    EXPECT_EQ(s.logged("PaintWindow border"), repaints + 1);
    xscreenLog().calls.clear();
}

TEST(CompositeWindow, DestroyingARedirectedWindowReleasesEverything) {
    CompServer s(2);
    const int live = fbScreenPixmaps();
    WindowPtr top = s.window(s.root, 0, 0, 40, 40, 1);
    WindowPtr argb = s.window(top, 1, 1, 10, 10, 0, 32);
    s.map(top);
    s.map(argb);
    ASSERT_EQ(compRedirectWindow(s.client(2), top, CompositeRedirectAutomatic), Success);
    EXPECT_EQ(fbScreenPixmaps(), live + 2);
    FreeResource(top->drawable.id, RT_NONE);
    EXPECT_EQ(fbScreenPixmaps(), live);
}

// What the window tree's reparent does before the screen's ReparentWindow: the
// window, unmapped, leaves its parent's children for the new parent's.
void relink(WindowPtr w, WindowPtr newParent, int x, int y) {
    WindowPtr old = w->parent;
    if (w->prevSib) w->prevSib->nextSib = w->nextSib; else old->firstChild = w->nextSib;
    if (w->nextSib) w->nextSib->prevSib = w->prevSib; else old->lastChild = w->prevSib;
    w->parent = newParent;
    w->prevSib = nullptr;
    w->nextSib = newParent->firstChild;
    if (newParent->firstChild) newParent->firstChild->prevSib = w; else newParent->lastChild = w;
    newParent->firstChild = w;
    w->origin.x = int16_t(x + w->borderWidth);
    w->origin.y = int16_t(y + w->borderWidth);
    w->drawable.x = int16_t(newParent->drawable.x + w->origin.x);
    w->drawable.y = int16_t(newParent->drawable.y + w->origin.y);
    SetWinSize(w);
    SetBorderSize(w);
}

TEST(CompositeWindow, ReparentingFollowsTheImplicitRule) {
    CompServer s(2);
    WindowPtr top = s.window(s.root, 0, 0, 200, 200);
    WindowPtr w = s.window(s.root, 300, 300, 50, 50, 1);
    s.map(top);
    s.map(w);
    ASSERT_EQ(w->redirectDraw, 1u);
    const int live = fbScreenPixmaps();

    // Into a top-level window: same depth and visual, so no longer redirected; it
    // draws into the new parent's pixmap.
    UnmapWindow(w, FALSE);
    EXPECT_EQ(fbScreenPixmaps(), live - 1);
    relink(w, top, 10, 10);
    s.screen->ReparentWindow(w, s.root);
    EXPECT_EQ(GetCompWindow(w), nullptr);
    EXPECT_EQ(s.pixmapOf(w), s.pixmapOf(top));
    s.map(w);
    EXPECT_EQ(w->redirectDraw, 0u);

    // Back to the root: a top-level again, redirected once mapped.
    UnmapWindow(w, FALSE);
    relink(w, s.root, 5, 5);
    s.screen->ReparentWindow(w, top);
    ASSERT_NE(GetCompWindow(w), nullptr);
    s.map(w);
    EXPECT_EQ(w->redirectDraw, 1u);
    EXPECT_EQ(s.pixmapOf(w)->drawable.width, 52);
    EXPECT_EQ(fbScreenPixmaps(), live);
}

// The screen without a visual at depth 32 gets composite's ARGB visual.
void stripArgbVisual(ScreenPtr pScreen) {
    for (int i = 0; i < pScreen->numDepths; i++) {
        if (pScreen->allowedDepths[i].depth != 32) continue;
        free(pScreen->allowedDepths[i].vids);
        pScreen->allowedDepths[i].vids = nullptr;
        pScreen->allowedDepths[i].numVids = 0;
    }
    pScreen->numVisuals = 1;
}

TEST(CompositeScreen, AddsTheArgbAlternateVisual) {
    CoreServer core;
    dixResetPrivates();
    FbScreenOptions o;
    o.pictures = o.damage = true;
    o.beforeLayers = stripArgbVisual;
    ScreenPtr pScreen = fbScreenAdd(o);
    ASSERT_NE(pScreen, nullptr);
    ASSERT_TRUE(compScreenInit(pScreen));
    EXPECT_EQ(pScreen->backingStoreSupport, WhenMapped);
    ASSERT_EQ(pScreen->numVisuals, 2);
    const VisualRec& v = pScreen->visuals[1];
    EXPECT_EQ(v.c_class, TrueColor);
    EXPECT_EQ(v.redMask, 0xff0000ul);
    EXPECT_EQ(v.greenMask, 0xff00ul);
    EXPECT_EQ(v.blueMask, 0xfful);
    EXPECT_EQ(v.offsetRed, 16);
    EXPECT_EQ(v.nplanes, 32);
    EXPECT_EQ(v.ColormapEntries, 256);
    EXPECT_EQ(v.bitsPerRGBValue, 8);
    EXPECT_TRUE(compIsAlternateVisual(pScreen, v.vid));
    EXPECT_FALSE(compIsAlternateVisual(pScreen, pScreen->rootVisual));
    for (int i = 0; i < pScreen->numDepths; i++) {
        if (pScreen->allowedDepths[i].depth == 32) {
            EXPECT_EQ(pScreen->allowedDepths[i].numVids, 1);
        }
    }

    // Colormaps of the alternate visual are never installed.
    ColormapPtr argbMap = nullptr, rootMap = nullptr;
    ASSERT_EQ(CreateColormap(FakeClientID(0), pScreen, &pScreen->visuals[1], &argbMap, AllocNone, 0), Success);
    ASSERT_EQ(CreateColormap(FakeClientID(0), pScreen, &pScreen->visuals[0], &rootMap, AllocNone, 0), Success);
    auto installed = [&] {
        XID ids[4] = {};
        return pScreen->ListInstalledColormaps(pScreen, ids) == 1 ? ids[0] : XID(0);
    };
    const XID before = installed();
    pScreen->InstallColormap(argbMap);
    EXPECT_EQ(installed(), before);
    EXPECT_NE(installed(), argbMap->mid);
    pScreen->InstallColormap(rootMap);
    EXPECT_EQ(installed(), rootMap->mid);
    FreeAllResources();
    fbScreenRemove(pScreen);
    realChildHeadProc = nullptr;
    dixResetPrivates();
}

int closesBelow = 0;
Bool countClose(ScreenPtr) {
    closesBelow++;
    return TRUE;
}

TEST(CompositeScreen, CloseRestoresEveryProcedure) {
    CoreServer core;
    dixResetPrivates();
    FbScreenOptions o;
    o.pictures = o.damage = true;
    ScreenPtr pScreen = fbScreenAdd(o);
    ASSERT_NE(pScreen, nullptr);
    const ScreenRec before = *pScreen;
    ASSERT_TRUE(compScreenInit(pScreen));
    EXPECT_EQ(pScreen->CreateWindow, compCreateWindow);
    EXPECT_EQ(pScreen->SourceValidate, compSourceValidate);
    EXPECT_EQ(realChildHeadProc, CompositeRealChildHead);
    GetCompScreen(pScreen)->CloseScreen = countClose;
    closesBelow = 0;
    EXPECT_TRUE(compCloseScreen(pScreen));
    EXPECT_EQ(closesBelow, 1);
    EXPECT_EQ(GetCompScreen(pScreen), nullptr);
    EXPECT_EQ(pScreen->CloseScreen, countClose);
#define SAME(f) EXPECT_EQ(pScreen->f, before.f) << #f
    SAME(PositionWindow); SAME(CopyWindow); SAME(CreateWindow); SAME(DestroyWindow); SAME(RealizeWindow);
    SAME(UnrealizeWindow); SAME(ClipNotify); SAME(ConfigNotify); SAME(MoveWindow); SAME(ResizeWindow);
    SAME(ChangeBorderWidth); SAME(ReparentWindow); SAME(InstallColormap); SAME(ChangeWindowAttributes);
    SAME(GetImage); SAME(GetSpans); SAME(SourceValidate);
#undef SAME
    pScreen->CloseScreen = before.CloseScreen;
    fbScreenRemove(pScreen);
    realChildHeadProc = nullptr;
    dixResetPrivates();
}

}  // namespace
}  // namespace qortest
