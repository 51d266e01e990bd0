// The machine-independent screen set-up, colormaps, window painting and tree
// validation on the framebuffer test screen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "xserver/fb/fb.h"
#include "xserver/include/colormap.h"
#include "xserver/mi/mi.h"
#include "xserver/mi_fixture.h"

namespace qortest {
namespace {

// Frees the global list of registered visuals node by node, reading the next pointer before each
// free. Tests call it before registering, to start from a known state, and afterwards, so that
// nothing is left for the next one.
void clearRegistry() {
    while (miVisuals) {
        miVisualsPtr n = miVisuals->next;
        free(miVisuals);
        miVisuals = n;
    }
}

TEST(MiVisuals, DefaultMasksCountsAndOrder) {
    struct Case {
        int depth;
        uint32_t r, g, b;  // given
        uint32_t er, eg, eb;  // registered
    };
    // Default masks split the depth into three fields with red in the lowest bits, and the
    // left-over bits go to red first and then to green. Depth 16 gives 6, 5 and 5 bits, so 0x003f,
    // 0x07c0 and 0xf800. Depth 8 gives 3, 3 and 2.
    const Case cases[] = {
        {24, 0, 0, 0, 0x0000ff, 0x00ff00, 0xff0000},
        {16, 0, 0, 0, 0x003f, 0x07c0, 0xf800},
        {24, 0xff0000, 0, 0x0000ff, 0x0000ff, 0x00ff00, 0xff0000},  // one zero mask: all defaults
        {24, 0xff0000, 0x00ff00, 0x0000ff, 0xff0000, 0x00ff00, 0x0000ff},
        {8, 0, 0, 0, 0x07, 0x38, 0xc0},
    };
    clearRegistry();
    // 0x30 sets the bits of TrueColor (4) and DirectColor (5), which is why each of these nodes is
    // expected to count 2 visuals.
    for (const Case& c : cases) ASSERT_TRUE(miSetVisualTypesAndMasks(c.depth, 0x30, 8, TrueColor, c.r, c.g, c.b));
    ASSERT_TRUE(miSetVisualTypesAndMasks(24, 0, 0, -1, 0, 0, 0));  // a depth twice: two nodes
    int i = 0;
    for (miVisualsPtr v = miVisuals; v; v = v->next, i++) {
        // The sixth node is the one registered without classes. The loop has to stop here, as
        // there is no sixth entry in cases.
        if (i == 5) {
            EXPECT_EQ(v->count, 0);
            EXPECT_EQ(v->preferredCVC, -1);
            break;
        }
        SCOPED_TRACE(i);
        EXPECT_EQ(v->depth, cases[i].depth);
        EXPECT_EQ(v->count, 2);
        EXPECT_EQ(v->redMask, cases[i].er);
        EXPECT_EQ(v->greenMask, cases[i].eg);
        EXPECT_EQ(v->blueMask, cases[i].eb);
    }
    // A list with fewer nodes would end the loop early, with i below 5.
    EXPECT_EQ(i, 5);
    clearRegistry();
    // The shift is the position of the lowest set bit. The cases include the ends: no bit at all,
    // which gives 0, and the top bit, which gives 31.
    for (auto [mask, shift] : {std::pair<uint32_t, int>{0, 0}, {1, 0}, {0xff0000, 16}, {0x80000000u, 31}, {0xf800, 11}})
        EXPECT_EQ(maskShift(mask), shift) << std::hex << mask;
}

TEST(MiScreenPixmap, HeaderChangesAndSerialWrap) {
    FbServer server;
    ScreenPtr s = server.screen;
    PixmapPtr p = s->CreatePixmap(s, 10, 4, 8, 0);
    ASSERT_NE(p, nullptr);
    // Copied by value, because the calls below change the pixmap in place.
    const DrawableRec before = p->drawable;
    void* const bits = p->devPrivate;
    const int devKind = p->devKind;
    // Zeros and a null pointer leave the fields as they are, but the serial number changes even
    // so. A graphics context validated against the old number is thereby known to be out of date.
    ASSERT_TRUE(miModifyPixmapHeader(p, 0, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(p->drawable.width, before.width);
    EXPECT_EQ(p->drawable.depth, before.depth);
    EXPECT_EQ(p->devKind, devKind);
    EXPECT_EQ(p->devPrivate, bits);
    EXPECT_NE(p->drawable.serialNumber, before.serialNumber);
    // Depth 24 with bits per pixel and stride to be worked out.
    ASSERT_TRUE(miModifyPixmapHeader(p, 13, 0, 24, -1, -1, nullptr));
    EXPECT_EQ(p->drawable.bitsPerPixel, 32);
    // 13 pixels of 32 bits are 52 bytes, already a whole number of 32-bit units.
    EXPECT_EQ(p->devKind, 13 * 4);
    // The width passed is 0, so the 13 from the call before still holds.
    ASSERT_TRUE(miModifyPixmapHeader(p, 0, 0, 1, -1, -1, nullptr));
    EXPECT_EQ(p->drawable.bitsPerPixel, 1);
    EXPECT_EQ(p->devKind, 4);  // 13 bits padded to a 32-bit unit
    EXPECT_FALSE(miModifyPixmapHeader(nullptr, 1, 1, 1, 1, 1, bits));
    // Undoes the header changes for depth and stride before the pixmap is used again and
    // destroyed.
    p->devPrivate = bits;
    p->drawable.depth = 8;
    p->drawable.bitsPerPixel = 8;
    p->devKind = devKind;
    // Puts the global counter at its limit. The next number has to wrap to 1 and not to 0. The
    // counter is shared by the whole process, so later tests count on from there.
    globalSerialNumber = MAX_SERIAL_NUM;
    ASSERT_TRUE(miModifyPixmapHeader(p, 0, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(p->drawable.serialNumber, 1u);
    s->DestroyPixmap(p);

    PixmapPtr screenPix = miGetScreenPixmap(s);
    ASSERT_NE(screenPix, nullptr);
    EXPECT_EQ(screenPix->drawable.width, s->width);
    EXPECT_EQ(screenPix->drawable.bitsPerPixel, 32);
    // The stride is the one computed for the screen's width at depth 24, where a pixel takes 32
    // bits.
    EXPECT_EQ(screenPix->devKind, miPaddedBytesPerLine(s->width, 24));
    // Setting a null pixmap is ignored, so the screen keeps the one it has.
    miSetScreenPixmap(nullptr);
    EXPECT_EQ(miGetScreenPixmap(s), screenPix);
}

// Screen resources that cannot be made leave nothing for the close procedure to
// free wrongly; a screen without a screen pixmap keeps the bare frame buffer.
Bool failHeader(PixmapPtr, int, int, int, int, int, void*) { return FALSE; }
PixmapPtr failCreate(ScreenPtr, int, int, int, unsigned) { return nullptr; }

TEST(MiScreenPixmap, FailedResourcesAndBareFrameBufferCloseCleanly) {
    for (int which = 0; which < 3; which++) {
        SCOPED_TRACE(which);
        FbScreenOptions o;
        // Leaves the call of CreateScreenResources to the test, so that the functions it relies on
        // can be replaced first.
        o.deferScreenResources = true;
        FbServer server(o);
        ScreenPtr s = server.screen;
        ASSERT_NE(s, nullptr);
        if (which == 0) {
            s->ModifyPixmapHeader = failHeader;
            EXPECT_FALSE(s->CreateScreenResources(s));
            EXPECT_EQ(s->devPrivate, nullptr);
        } else if (which == 1) {
            // The real function goes back as soon as the failing call is over, so the close of the
            // screen runs with it.
            CreatePixmapProcPtr saved = s->CreatePixmap;
            s->CreatePixmap = failCreate;
            EXPECT_FALSE(s->CreateScreenResources(s));
            s->CreatePixmap = saved;
            EXPECT_EQ(s->devPrivate, nullptr);
        } else {
            // Until the resources are created, devPrivate holds the parameters of the screen
            // set-up. The frame buffer address is taken from them first, because the call below
            // puts something else into devPrivate. A width of 0 makes that call do without a
            // screen pixmap.
            auto* parms = static_cast<miScreenInitParmsPtr>(s->devPrivate);
            void* fb = parms->pbits;
            parms->width = 0;
            EXPECT_TRUE(s->CreateScreenResources(s));
            EXPECT_EQ(s->devPrivate, fb);  // the device layer frees it, not the close
        }
        // Holds in all three cases: there is no screen pixmap that the close would have to
        // destroy.
        EXPECT_FALSE(miScreenPixmapIsOwn(s));
    }
}

TEST(FbColormap, EntriesResolveInstallAndUninstall) {
    FbServer server;
    ScreenPtr s = server.screen;
    // A TrueColor visual with a 3-bit red field.
    VisualRec v{};
    v.c_class = TrueColor;
    v.bitsPerRGBValue = 8;
    v.ColormapEntries = 8;
    v.redMask = 0x7;
    v.greenMask = 0x38;
    v.blueMask = 0x1c0;
    v.offsetGreen = 3;
    v.offsetBlue = 6;
    std::vector<Entry> red(8), green(8), blue(8);
    // A colormap record put together by hand. The vectors own its entries and it is never
    // registered, so it must not be freed as a resource.
    ColormapRec map{};
    map.pVisual = &v;
    map.red = red.data();
    map.green = green.data();
    map.blue = blue.data();
    ASSERT_TRUE(fbInitializeColormap(&map));
    EXPECT_EQ(red[0].co.local.red, 0);
    // Entry 1 of 8 is 65535 / 7 = 9362. Only the top 8 bits are kept, which is 36, and spread back
    // over 16 bits they give 36 * 257 = 9252. Entry 7 is full and stays 65535.
    EXPECT_EQ(red[1].co.local.red, 9252);
    EXPECT_EQ(red[7].co.local.red, 65535);

    VisualRec gray{};
    gray.c_class = GrayScale;
    gray.bitsPerRGBValue = 8;
    unsigned short r = 65535, g = 0, b = 0;
    // Gray takes 30 percent of red: 65535 * 0.3 is 19660, its top 8 bits are 76, and 76 * 257 =
    // 19532. The three channels get the same value.
    fbResolveColor(&r, &g, &b, &gray);
    EXPECT_EQ(r, 19532);
    EXPECT_EQ(g, 19532);
    EXPECT_EQ(b, 19532);

    // Install, list and uninstall on the screen's colormaps.
    XID ids[2] = {};
    EXPECT_EQ(s->ListInstalledColormaps(s, ids), 0);
    VisualPtr rootVisual = &s->visuals[0];
    // The id is set before the map is created under it. Uninstalling another colormap falls back
    // on the map with this id.
    s->defColormap = FakeClientID(0);
    ColormapPtr def = nullptr, other = nullptr;
    ASSERT_EQ(CreateColormap(s->defColormap, s, rootVisual, &def, AllocNone, 0), Success);
    s->InstallColormap(def);
    ASSERT_EQ(s->ListInstalledColormaps(s, ids), 1);
    EXPECT_EQ(ids[0], def->mid);
    s->UninstallColormap(def);  // the default stays
    ASSERT_EQ(s->ListInstalledColormaps(s, ids), 1);
    EXPECT_EQ(ids[0], def->mid);
    const XID otherId = FakeClientID(1);
    ASSERT_EQ(CreateColormap(otherId, s, rootVisual, &other, AllocNone, 1), Success);
    s->UninstallColormap(other);  // not installed: nothing
    EXPECT_EQ(s->ListInstalledColormaps(s, ids), 1);
    EXPECT_EQ(ids[0], def->mid);
    // Installed twice on purpose. The screen has room for one installed colormap, so this one
    // replaces the default and the second call adds nothing.
    s->InstallColormap(other);
    s->InstallColormap(other);
    ASSERT_EQ(s->ListInstalledColormaps(s, ids), 1);
    EXPECT_EQ(ids[0], otherId);
    s->UninstallColormap(other);  // back to the default
    ASSERT_EQ(s->ListInstalledColormaps(s, ids), 1);
    EXPECT_EQ(ids[0], def->mid);
    // Depth 24 TrueColor: 0x1234 keeps its top 8 bits spread back.
    unsigned short cr = 0x1234, cg = 0x1234, cb = 0x1234;
    Pixel pix = 0;
    ASSERT_EQ(AllocColor(def, &cr, &cg, &cb, &pix, 1), Success);
    EXPECT_EQ(cr, 0x1212);
    EXPECT_EQ(pix, 0x121212u);
    // The default is freed last, as it is what the screen returns to when another map goes away.
    FreeResource(otherId, RT_NONE);
    FreeResource(s->defColormap, RT_NONE);
}

// Clip notifications, counted per window with their offsets.
struct ClipLog {
    WindowPtr win = nullptr;
    int calls = 0;
    // Starting values that differ from the expected 0, so a notification that never came cannot
    // look like one with zero offsets.
    int dx = 99, dy = 99;
};
ClipLog clipLog;
// Follows one window only. Notifications for its children or for the root would otherwise raise
// the count.
void logClipNotify(WindowPtr w, int dx, int dy) {
    if (w != clipLog.win) return;
    clipLog.calls++;
    clipLog.dx = dx;
    clipLog.dy = dy;
}

TEST(MiValidate, StackAndMapKindsOnTheParent) {
    MiServer server;
    WindowPtr a = server.window(server.root, 10, 10, 50, 50, 0, CWBackPixel, {0x112233});
    WindowPtr b = server.window(server.root, 30, 30, 50, 50, 0, CWBackPixel, {0x445566});
    MapWindow(a, server.client(1));
    MapWindow(b, server.client(1));
    RegionRec before;
    RegionNull(&before);
    // A real copy of the region, since the validations below may change the root's clip list in
    // place.
    RegionCopy(&before, &server.root->clipList);
    const unsigned long serial = server.root->drawable.serialNumber;
    // VTStack: the parent keeps its clip list and serial number.
    miMarkWindow(server.root);
    // The parent is marked along with the two windows, as the validation leaves its result in the
    // parent's record too.
    miMarkWindow(a);
    miMarkWindow(b);
    miValidateTree(server.root, nullptr, VTStack);
    EXPECT_TRUE(RegionEqual(&server.root->clipList, &before));
    EXPECT_EQ(server.root->drawable.serialNumber, serial);
    // The exposed regions live in the validation records. They must be read before
    // miHandleValidateExposures, which paints them and releases the records.
    EXPECT_FALSE(RegionNotEmpty(&server.root->valdata->after.exposed));
    miHandleValidateExposures(server.root);
    // VTMap: the parent's clip list is set, nothing of it counts as exposed.
    UnmapWindow(a, FALSE);
    // Does by hand the first part of what MapWindow would do, so that the validation runs as a
    // separate call and its records can be looked at before they are released.
    a->mapped = TRUE;
    RealizeTree(a);
    miMarkOverlappedWindows(a, a, nullptr);
    miValidateTree(server.root, a, VTMap);
    EXPECT_FALSE(RegionNotEmpty(&server.root->valdata->after.exposed));
    EXPECT_TRUE(RegionEqual(&server.root->clipList, &before));
    // Compared with the number from the start of the test. The clip list is equal again, but it
    // has been set anew in between, and the number shows that.
    EXPECT_NE(server.root->drawable.serialNumber, serial);
    // The window in front shows whole, the one behind partly.
    EXPECT_EQ(a->visibility, 1u);
    EXPECT_EQ(b->visibility, 0u);
    miHandleValidateExposures(server.root);
    for (WindowPtr w : {server.root, a, b}) EXPECT_EQ(w->valdata, nullptr);
    RegionUninit(&before);
}

TEST(MiValidate, UnmapMarkerGivesOneClipNotifyAndEmptyClips) {
    MiServer server;
    WindowPtr a = server.window(server.root, 10, 10, 50, 50, 2, CWBackPixel, {0x112233});
    WindowPtr child = server.window(a, 5, 5, 10, 10, 0, CWBackPixel, {0x1});
    MapWindow(child, server.client(1));
    MapWindow(a, server.client(1));
    ASSERT_TRUE(RegionNotEmpty(&a->clipList));
    server.screen->ClipNotify = logClipNotify;
    // Starts a fresh log for this window, with no calls and the offsets back at 99.
    clipLog = ClipLog{a};
    UnmapWindow(a, FALSE);
    // The clip list and the border clip are both emptied, yet there is a single notification. Its
    // offsets are 0 because the window did not move.
    EXPECT_EQ(clipLog.calls, 1);
    EXPECT_EQ(clipLog.dx, 0);
    EXPECT_EQ(clipLog.dy, 0);
    EXPECT_FALSE(RegionNotEmpty(&a->clipList));
    EXPECT_FALSE(RegionNotEmpty(&a->borderClip));
    // The child is still marked as mapped, but it is no longer viewable without its parent, so its
    // clips have to go as well.
    EXPECT_FALSE(RegionNotEmpty(&child->clipList));
    EXPECT_EQ(a->valdata, nullptr);
    server.screen->ClipNotify = nullptr;
}

TEST(MiValidate, ManualRedirectIsTransparentAndGetsItsBorderSize) {
    MiServer server;
    WindowPtr under = server.window(server.root, 0, 0, 100, 100, 0, CWBackPixel, {0x111111});
    WindowPtr over = server.window(server.root, 20, 20, 40, 40, 3, CWBackPixel, {0x222222});
    MapWindow(under, server.client(1));
    // The flag is set before the sizes are computed again, because the border size depends on it.
    // Both come before the map, which works out the clips from these sizes.
    over->redirectDraw = 2;  // manual
    SetWinSize(over);
    SetBorderSize(over);
    MapWindow(over, server.client(1));
    // The window below and the root are not clipped by it.
    BoxRec full = {0, 0, 100, 100};
    EXPECT_EQ(RegionContainsRect(&under->clipList, &full), PIXMAN_REGION_IN);
    // One rectangle means there is no hole. If the upper window clipped this one, its outer square
    // of 40 + 2 * 3 = 46 pixels, from (20, 20) to (66, 66), would be missing.
    EXPECT_EQ(RegionNumRects(&under->clipList), 1);
    EXPECT_EQ(under->visibility, 0u);
    // Its own clips are its full extent; it is unobscured.
    EXPECT_TRUE(RegionEqual(&over->borderClip, &over->borderSize));
    EXPECT_TRUE(RegionEqual(&over->clipList, &over->winSize));
    EXPECT_EQ(over->visibility, 0u);
    UnmapWindow(over, FALSE);
    // The flag was set without real redirection, so it is taken back before the windows are torn
    // down.
    over->redirectDraw = 0;
}

// Painted background regions, logged over miPaintWindow.
struct PaintLog {
    WindowPtr win = nullptr;
    RegionRec painted;
    int exposureRects = -1;  // rectangles handed to WindowExposures
};
PaintLog paintLog;
// Records the region and then paints as usual. The log is global because the screen's function
// pointers carry no user data.
void logPaint(WindowPtr w, RegionPtr r, int what) {
    if (w == paintLog.win && what == PW_BACKGROUND) RegionUnion(&paintLog.painted, &paintLog.painted, r);
    miPaintWindow(w, r, what);
}
// Counts before miWindowExposures gets the region, so the number is that of the exposed rectangles
// as they arrive. The replacement by a bounding box happens later, inside that function.
void logExposures(WindowPtr w, RegionPtr r) {
    if (w == paintLog.win) paintLog.exposureRects = RegionNumRects(r);
    miWindowExposures(w, r);
}

// n children on a diagonal: unmapping them exposes n separate squares.
void diagonalExposure(MiServer& server, int n, bool selected, int* rectsOut, RegionPtr expected, RegionPtr painted) {
    WindowPtr w = server.window(server.root, 0, 0, 300, 300, 0, CWBackPixel, {0x123456});
    MapWindow(w, server.client(1));
    // The caller hands in regions that are not yet initialized. They are set up here, and the
    // caller has to release them.
    RegionNull(expected);
    RegionNull(painted);
    for (int k = 0; k < n; k++) {
        WindowPtr c = server.window(w, 10 * k + 2, 10 * k + 2, 6, 6, 0, CWBackPixel, {0x654321});
        MapWindow(c, server.client(1));
        // Square k covers 10k + 2 up to 10k + 8, which leaves a gap of 4 pixels to the next one.
        // The union therefore keeps n separate rectangles.
        BoxRec b = {int16_t(10 * k + 2), int16_t(10 * k + 2), int16_t(10 * k + 8), int16_t(10 * k + 8)};
        RegionRec one;
        RegionInit(&one, &b, 1);
        RegionUnion(expected, expected, &one);
        RegionUninit(&one);
    }
    // Selected only after the windows are mapped, so it bears on the unmapping alone.
    if (selected) w->eventMask = ExposureMask;
    paintLog.win = w;
    RegionNull(&paintLog.painted);
    server.screen->PaintWindow = logPaint;
    server.screen->WindowExposures = logExposures;
    UnmapSubwindows(w);
    server.screen->PaintWindow = miPaintWindow;
    server.screen->WindowExposures = miWindowExposures;
    *rectsOut = paintLog.exposureRects;
    // The caller gets its own copy, and the log's region is released so that the next run can
    // start from an empty one.
    RegionCopy(painted, &paintLog.painted);
    RegionUninit(&paintLog.painted);
    paintLog.win = nullptr;
    w->eventMask = 0;
}

TEST(MiExposures, TwentyFiveRectangleRule) {
    struct Case {
        int n;
        bool selected;
        bool boundingBox;
    };
    // The bounding box needs both conditions: more than 25 rectangles and a window that selects
    // exposures. With 26 rectangles and no selection the exact squares are painted.
    for (Case c : {Case{25, true, false}, Case{26, true, true}, Case{26, false, false}}) {
        SCOPED_TRACE(std::to_string(c.n) + (c.selected ? " selected" : " not selected"));
        MiServer server;
        RegionRec expected, painted;
        int rects = 0;
        diagonalExposure(server, c.n, c.selected, &rects, &expected, &painted);
        // The count is n in the bounding box case too, because it is taken before the rectangles
        // are merged.
        EXPECT_EQ(rects, c.n);
        if (c.boundingBox) {
            // Copied by value, because the extents are stored inside the region that the reset
            // overwrites. With 26 squares the box runs from (2, 2) to (258, 258).
            BoxRec box = *RegionExtents(&expected);
            RegionReset(&expected, &box);
        }
        EXPECT_TRUE(RegionEqual(&painted, &expected));
        // Every pixel of the window is its background again.
        PixmapPtr p = server.screenPixmap();
        // Pixel (12, 12) was covered by the second child. Pixel (252, 252) belongs to child 25,
        // which exists only in the runs with 26 children. In the other run it was never covered.
        EXPECT_EQ(fbPixel(p, 12, 12) & 0xFFFFFF, 0x123456u);
        EXPECT_EQ(fbPixel(p, 252, 252) & 0xFFFFFF, 0x123456u);
        RegionUninit(&expected);
        RegionUninit(&painted);
    }
}

TEST(MiPaint, NoneKeepsPixelsParentRelativeTakesTheAncestorsAndClearAllZero) {
    MiServer server;
    server.setRootBackground(0x0000ff);
    WindowPtr top = server.window(server.root, 10, 10, 60, 60, 0, CWBackPixel, {0x00ff00});
    MapWindow(top, server.client(1));
    WindowPtr rel = server.window(top, 5, 5, 20, 20, 0, CWBackPixmap, {ParentRelative});
    MapWindow(rel, server.client(1));
    PixmapPtr p = server.screenPixmap();
    // This pixel is inside rel, which covers (15, 15) to (35, 35), so the green came from the
    // background of its parent.
    EXPECT_EQ(fbPixel(p, 20, 20) & 0xFFFFFF, 0x00ff00u);
    // A window without background shows what was there.
    fbSetPixel(p, 40, 40, 0xabcdef);
    // Covers (35, 35) to (55, 55) on the screen, so the pixel just set lies inside it.
    WindowPtr none = server.window(top, 25, 25, 20, 20, 0, CWBackPixmap, {None});
    MapWindow(none, server.client(1));
    EXPECT_EQ(fbPixel(p, 40, 40) & 0xFFFFFF, 0xabcdefu);
    // A clear has nothing to paint with when the background is None, so it leaves the pixels alone
    // as mapping did.
    server.screen->ClearToBackground(none, 0, 0, 0, 0, FALSE);
    EXPECT_EQ(fbPixel(p, 40, 40) & 0xFFFFFF, 0xabcdefu);
    // All zero clears the whole visible window.
    fbSetPixel(p, 12, 12, 0);
    // The window covers 10 to 69 in both directions, so this is its last pixel. It shows that the
    // cleared area reaches the far corner.
    fbSetPixel(p, 69, 69, 0);
    server.screen->ClearToBackground(top, 0, 0, 0, 0, FALSE);
    EXPECT_EQ(fbPixel(p, 12, 12) & 0xFFFFFF, 0x00ff00u);
    EXPECT_EQ(fbPixel(p, 69, 69) & 0xFFFFFF, 0x00ff00u);
    EXPECT_EQ(fbPixel(p, 40, 40) & 0xFFFFFF, 0xabcdefu);  // the child is not cleared
}

TEST(MiPaint, OpaqueAlphaForDepth32InsideDepth24) {
    MiServer server;
    // Windows of depth 32 over the screen pixmap, as the painting sees them: only the
    // depths of the window and its ancestors decide.
    WindowPtr top24 = server.window(server.root, 0, 0, 50, 50, 0, CWBackPixel, {0x000000});
    MapWindow(top24, server.client(1));
    WindowPtr in24 = server.window(top24, 5, 5, 10, 10, 0, CWBackPixel, {0x00123456});
    WindowPtr top32 = server.window(server.root, 100, 0, 10, 10, 0, CWBackPixel, {0x00123456});
    WindowPtr in32 = server.window(top32, 2, 2, 4, 4, 0, CWBackPixel, {0x00654321});
    // Set by hand after creation and before mapping, since mapping is what paints the backgrounds.
    for (WindowPtr w : {in24, top32, in32}) w->drawable.depth = 32;
    MapWindow(in24, server.client(1));
    // Mapped before its parent, so it becomes visible and is painted when top32 is mapped.
    MapWindow(in32, server.client(1));
    MapWindow(top32, server.client(1));
    PixmapPtr p = server.screenPixmap();
    // A depth-32 window inside a depth-24 one gets the alpha byte ff, whatever its background
    // pixel says. The two windows below have no such ancestor apart from the root and keep their
    // alpha of 0.
    EXPECT_EQ(fbPixel(p, 7, 7), 0xff123456u);
    EXPECT_EQ(fbPixel(p, 100, 0), 0x00123456u);
    EXPECT_EQ(fbPixel(p, 103, 3), 0x00654321u);  // no depth-24 ancestor below the root
    // The depths go back to the ones the windows were created with before the server tears them
    // down.
    for (WindowPtr w : {in24, top32, in32}) w->drawable.depth = 24;
}

// Random operations on our server alone: every record is released after each step
// and the clip lists stay inside the windows (the leak check runs at exit).
TEST(MiValidate, RandomOperationsReleaseEveryRecord) {
    MiServer server;
    server.setRootBackground(0x203040);
    const auto rows = makeWinRows(400, 22, 30, 77);
    size_t ops = 0;
    for (const WinRow& row : rows) {
        OurRowRunner run(server);
        for (const WinStep& st : row.steps) {
            run.apply(st);
            ops++;
            for (size_t i = 0; i < run.size(); i++) {
                WindowPtr w = run.window(int(i));
                // Indexes whose window is destroyed or was never created have nothing to check.
                if (!w) continue;
                // Operations mark windows by attaching a validation record. One that is still
                // there after the step was missed by the release and would be taken for a mark by
                // the next validation.
                ASSERT_EQ(w->valdata, nullptr) << "row " << row.number << " " << stepText(st);
                if (w->viewable) {
                    RegionRec out;
                    RegionNull(&out);
                    // What remains after taking away the window's own area is the part of the clip
                    // list outside it. That must be empty, or drawing could reach pixels beyond
                    // the window.
                    RegionSubtract(&out, &w->clipList, &w->winSize);
                    EXPECT_FALSE(RegionNotEmpty(&out)) << "row " << row.number;
                    RegionUninit(&out);
                } else {
                    // A window that is not viewable must have no visible area left over from
                    // before.
                    EXPECT_FALSE(RegionNotEmpty(&w->clipList));
                }
            }
        }
        // The root is not among the runner's windows, so its record is checked separately.
        ASSERT_EQ(server.root->valdata, nullptr);
    }
    // 400 rows have to give at least 25 operations each on average, so the test cannot pass on
    // nearly empty rows.
    EXPECT_GE(ops, 10000u);
}

}  // namespace
}  // namespace qortest
