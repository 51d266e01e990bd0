// Window moves, resizes, shapes and border widths of the window management on the
// framebuffer test screen, and the windows under a point: what is copied (the
// CopyWindow calls with their source regions), what is painted, where children go
// with their window gravity, and how often the device layer hears of the change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "xserver/comp_fixture.h"
#include "xserver/configure_fixture.h"

namespace qortest {
namespace {

constexpr uint32_t kRoot = 0x102030, kBg = 0x405060, kBorder = 0xA0B0C0;

// A top-level window with a pixel background and border, filled with the coded image.
WindowPtr codedWindow(ConfigServer& s, int x, int y, int w, int h, int bw, int bitGravity, bool map = true) {
    WindowPtr win = s.window(s.root, x, y, unsigned(w), unsigned(h), unsigned(bw),
                             CWBackPixel | CWBorderPixel | CWBitGravity, {kBg, kBorder, XID(bitGravity)});
    if (map) {
        MapWindow(win, s.client(1));
        putCoded(s, win, 1);
    }
    return win;
}

TEST(MiConfigure, EachChangeTellsTheDeviceLayerOnceAndCopiesOnlyWhatMoves) {
    struct Case {
        const char* name;
        std::function<void(ConfigServer&, WindowPtr)> change;
        int copiesWhenViewable;  // CopyWindow calls
    };
    const Case cases[] = {
        {"move", [](ConfigServer& s, WindowPtr w) { s.configure(w, CWX | CWY, {60, 45}); }, 1},
        {"move and raise", [](ConfigServer& s, WindowPtr w) { s.configure(w, CWX | CWStackMode, {61, Above}); }, 1},
        {"move with a new border", [](ConfigServer& s, WindowPtr w) { s.configure(w, CWX | CWBorderWidth, {70, 1}); },
         1},
        {"grow in place", [](ConfigServer& s, WindowPtr w) { s.configure(w, CWWidth | CWHeight, {50, 40}); }, 0},
        {"grow and move", [](ConfigServer& s, WindowPtr w) { s.configure(w, CWX | CWWidth, {12, 50}); }, 1},
        {"border grows", [](ConfigServer& s, WindowPtr w) { s.screen->ChangeBorderWidth(w, 5); }, 0},
        {"border shrinks", [](ConfigServer& s, WindowPtr w) { s.screen->ChangeBorderWidth(w, 1); }, 0},
        {"bounding shape", [](ConfigServer&, WindowPtr w) { setShape(w, ShapeBounding, {{0, 0, 10, 10}}); }, 0},
        {"clip shape", [](ConfigServer&, WindowPtr w) { setShape(w, ShapeClip, {{2, 2, 10, 10}}); }, 0},
        {"input shape", [](ConfigServer&, WindowPtr w) { setShape(w, ShapeInput, {{2, 2, 10, 10}}); }, 0},
    };
    for (const Case& c : cases) {
        for (bool mapped : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (mapped ? " mapped" : " unmapped"));
            ConfigServer s;
            s.setRootBackground(kRoot);
            WindowPtr w = codedWindow(s, 20, 30, 40, 30, 3, NorthWestGravity, mapped);
            const std::string oldBorderClip = regionText(&w->borderClip);
            const DDXPointRec oldCorner = {w->drawable.x, w->drawable.y};
            s.reset();
            c.change(s, w);
            EXPECT_EQ(s.restructured(), mapped ? 1 : 0);
            ASSERT_EQ(int(s.copies().size()), mapped ? c.copiesWhenViewable : 0);
            if (!mapped) {
                EXPECT_TRUE(s.paints().empty());
            }
            if (!s.copies().empty() && std::string(c.name).rfind("move", 0) == 0) {
                // A move copies the whole old border clip from the old corner.
                EXPECT_EQ(s.copies()[0].win, w);
                EXPECT_EQ(s.copies()[0].oldOrg.x, oldCorner.x);
                EXPECT_EQ(s.copies()[0].oldOrg.y, oldCorner.y);
                EXPECT_EQ(s.copies()[0].region, oldBorderClip);
            }
        }
    }
}

TEST(MiConfigure, UnviewableWindowsOnlyChangeGeometry) {
    ConfigServer s;
    WindowPtr parent = s.window(s.root, 10, 10, 100, 100, 0, CWBackPixel, {kBg});  // never mapped
    WindowPtr w = s.window(parent, 5, 5, 20, 20, 2, CWBitGravity, {NorthWestGravity});
    MapWindow(w, s.client(1));  // mapped but not viewable
    s.reset();
    ASSERT_EQ(s.configure(w, CWX | CWY | CWWidth, {30, 40, 25}), Success);
    EXPECT_EQ(w->drawable.x, 10 + 30 + 2);
    EXPECT_EQ(w->drawable.y, 10 + 40 + 2);
    EXPECT_EQ(w->drawable.width, 25);
    EXPECT_EQ(regionText(&w->winSize), "42,52-67,72");
    EXPECT_TRUE(s.copies().empty());
    EXPECT_TRUE(s.paints().empty());
    EXPECT_EQ(s.restructured(), 0);
    EXPECT_EQ(w->valdata, nullptr);
}

// Changing only the input shape leaves every clip and pixel alone.
TEST(MiConfigure, InputShapeChangesNoClipButIsReported) {
    ConfigServer s;
    s.setRootBackground(kRoot);
    WindowPtr w = codedWindow(s, 20, 30, 40, 30, 3, NorthWestGravity);
    WindowPtr below = codedWindow(s, 10, 10, 100, 100, 0, NorthWestGravity);
    ConfigureWindow(below, CWStackMode, std::vector<XID>{Below}.data(), s.client(1));
    const std::string clips = regionText(&w->clipList) + "|" + regionText(&w->borderClip) + "|" +
                              regionText(&below->clipList);
    const std::vector<uint32_t> before = ourArea(s, 160, 160);
    s.reset();
    setShape(w, ShapeInput, {{0, 0, 4, 4}, {10, 10, 5, 5}});
    EXPECT_EQ(regionText(&w->clipList) + "|" + regionText(&w->borderClip) + "|" + regionText(&below->clipList), clips);
    EXPECT_EQ(ourArea(s, 160, 160), before);
    EXPECT_TRUE(s.paints().empty());
    EXPECT_EQ(s.restructured(), 1);
}

// For every bit gravity, a grow, a shrink and a move with a resize: the old contents
// land where the gravity puts them, the rest of the inside shows the background and
// the border ring its pixel.
TEST(MiResize, BitGravityPlacesTheOldContents) {
    struct Change {
        const char* name;
        int x, y, w, h;  // new outer corner and size
    };
    const Change changes[] = {{"grow", 100, 100, 56, 41}, {"shrink", 100, 100, 25, 17}, {"move and grow", 93, 108, 47, 36}};
    for (int g = ForgetGravity; g <= StaticGravity; g++) {
        for (const Change& c : changes) {
            SCOPED_TRACE("bit gravity " + std::to_string(g) + ", " + c.name);
            ConfigServer s;
            s.setRootBackground(kRoot);
            const int bw = 2, oldW = 40, oldH = 30;
            WindowPtr w = codedWindow(s, 100, 100, oldW, oldH, bw, g);
            const int oldx = w->drawable.x, oldy = w->drawable.y;
            s.reset();
            ASSERT_EQ(s.configure(w, CWX | CWY | CWWidth | CWHeight, {XID(c.x), XID(c.y), XID(c.w), XID(c.h)}),
                      Success);
            const int newx = w->drawable.x, newy = w->drawable.y;
            int nx, ny;
            GravityTranslate(newx, newy, oldx, oldy, c.w - oldW, c.h - oldH, unsigned(g), &nx, &ny);
            PixmapPtr p = s.screenPixmap();
            int wrong = 0;
            for (int b = -bw; b < c.h + bw && wrong < 3; b++) {
                for (int a = -bw; a < c.w + bw && wrong < 3; a++) {
                    uint32_t want;
                    if (a < 0 || b < 0 || a >= c.w || b >= c.h) {
                        want = kBorder;
                    } else {
                        const int u = a + newx - nx, v = b + newy - ny;
                        const bool kept = g != ForgetGravity && u >= 0 && v >= 0 && u < oldW && v < oldH;
                        want = kept ? codedPixel(1, u, v) : kBg;
                    }
                    const uint32_t got = fbPixel(p, newx + a, newy + b) & 0xFFFFFF;
                    if (got != want) {
                        wrong++;
                        ADD_FAILURE() << "at (" << a << ", " << b << ") " << std::hex << got << " want " << want;
                    }
                }
            }
            // A copy only where the contents move; Forget paints the whole inside.
            const bool moves = g != ForgetGravity && (nx != oldx || ny != oldy);
            EXPECT_EQ(s.copies().size(), moves ? 1u : 0u);
            if (g == ForgetGravity) {
                std::string painted = "none";
                for (const auto& pw : s.paints())
                    if (pw.first == w) painted = pw.second;
                EXPECT_EQ(painted, regionText(&w->clipList));
            }
            EXPECT_EQ(s.restructured(), 1);
        }
    }
}

// One child of each window gravity in a bordered parent that grows and moves: Unmap
// unmaps, Static keeps the screen position, the others go where the gravity puts
// them, and all of them keep their pixels.  The parent keeps its own top-left
// contents under NorthWest bit gravity.  The children are spaced so that none lands
// where another was: the slots are copied in gravity order, and a copy over a later
// slot's source leaves that slot to the exposure pass.
TEST(MiResize, ChildrenFollowTheirWindowGravity) {
    ConfigServer s;
    s.setRootBackground(kRoot);
    WindowPtr parent = s.window(s.root, 50, 50, 800, 200, 2, CWBackPixel | CWBorderPixel | CWBitGravity,
                                {kBg, kBorder, NorthWestGravity});
    MapWindow(parent, s.client(1));
    std::vector<WindowPtr> kids;
    for (int g = 0; g <= StaticGravity; g++) {
        WindowPtr k = s.window(parent, 10 + 70 * g, 60 + 10 * (g % 3), 18, 14, 1,
                               CWBackPixel | CWBorderPixel | CWWinGravity, {0x111111u * unsigned(g), kBorder, XID(g)});
        MapWindow(k, s.client(1));
        kids.push_back(k);
    }
    putCoded(s, parent, 40);
    for (int g = 0; g <= StaticGravity; g++) putCoded(s, kids[size_t(g)], uint32_t(g + 1));
    std::vector<DDXPointRec> oldOrigin, oldAbs;
    for (WindowPtr k : kids) {
        oldOrigin.push_back(k->origin);
        oldAbs.push_back({k->drawable.x, k->drawable.y});
    }
    const int oldx = parent->drawable.x, oldy = parent->drawable.y;
    s.reset();
    ASSERT_EQ(s.configure(parent, CWX | CWY | CWWidth | CWHeight, {60, 45, 830, 216}), Success);
    const int dw = 30, dh = 16;
    const int dx = parent->drawable.x - oldx, dy = parent->drawable.y - oldy;
    ASSERT_EQ(dx, 10);
    ASSERT_EQ(dy, -5);
    PixmapPtr p = s.screenPixmap();
    for (int g = 0; g <= StaticGravity; g++) {
        SCOPED_TRACE("window gravity " + std::to_string(g));
        WindowPtr k = kids[size_t(g)];
        if (g == UnmapGravity) {
            EXPECT_FALSE(k->mapped);
            EXPECT_FALSE(k->viewable);
            continue;
        }
        int ox, oy;
        GravityTranslate(oldOrigin[size_t(g)].x, oldOrigin[size_t(g)].y, oldOrigin[size_t(g)].x + dx,
                         oldOrigin[size_t(g)].y + dy, dw, dh, unsigned(g), &ox, &oy);
        if (g == StaticGravity) {
            EXPECT_EQ(k->drawable.x, oldAbs[size_t(g)].x);
            EXPECT_EQ(k->drawable.y, oldAbs[size_t(g)].y);
        } else {
            EXPECT_EQ(k->origin.x, ox);
            EXPECT_EQ(k->origin.y, oy);
        }
        for (int v = 0; v < 14; v += 13)
            for (int u = 0; u < 18; u += 17)
                EXPECT_EQ(fbPixel(p, k->drawable.x + u, k->drawable.y + v) & 0xFFFFFF, codedPixel(uint32_t(g + 1), u, v));
    }
    // The parent's own contents stayed in place (no copy needed), its new area is
    // background, and the room the Unmap child left is background too.
    EXPECT_EQ(fbPixel(p, parent->drawable.x + 5, parent->drawable.y + 5) & 0xFFFFFF, codedPixel(40, 5, 5));
    EXPECT_EQ(fbPixel(p, parent->drawable.x + 820, parent->drawable.y + 210) & 0xFFFFFF, kBg);
    EXPECT_EQ(fbPixel(p, parent->drawable.x + 12, parent->drawable.y + 62) & 0xFFFFFF, kBg);
    EXPECT_EQ(s.restructured(), 1);
}

// The same size and position give no copy at all, unless the window draws into a
// pixmap of its own: then its contents are handed over even in place.
TEST(MiResize, NoChangeCopiesNothingUnlessRedirected) {
    {
        ConfigServer s;
        WindowPtr w = codedWindow(s, 20, 20, 40, 30, 1, NorthWestGravity);
        WindowPtr k = s.window(w, 3, 3, 8, 8, 0, CWWinGravity, {NorthWestGravity});
        MapWindow(k, s.client(1));
        s.reset();
        s.screen->ResizeWindow(w, 20, 20, 40, 30, w->nextSib);
        EXPECT_TRUE(s.copies().empty());
        EXPECT_EQ(s.restructured(), 1);
    }
    {
        CompServer s(2);
        WindowPtr w = s.window(s.root, 20, 20, 40, 30, 1);
        s.map(w);
        ASSERT_TRUE(w->redirectDraw);
        w->bitGravity = NorthWestGravity;
        configfix::copies.clear();
        configfix::copyBelow = s.screen->CopyWindow;
        s.screen->CopyWindow = configfix::recordCopyWindow;
        // As a configure makes it: the pixmap layer hears of the geometry first.
        ASSERT_EQ(s.screen->ConfigNotify(w, 20, 20, 40, 30, 1, w->nextSib), Success);
        s.screen->ResizeWindow(w, 20, 20, 40, 30, w->nextSib);
        s.screen->CopyWindow = configfix::copyBelow;
        ASSERT_EQ(configfix::copies.size(), 1u);
        EXPECT_EQ(configfix::copies[0].oldOrg.x, w->drawable.x);
        EXPECT_EQ(configfix::copies[0].oldOrg.y, w->drawable.y);
    }
}

TEST(MiRecomputeExposures, MarkedRedirectedAndUnmarkedWindows) {
    ConfigServer s;
    WindowPtr w = codedWindow(s, 20, 20, 40, 30, 2, NorthWestGravity);
    RegionPtr valid = regionOf({{20, 20, 10, 30}});
    EXPECT_EQ(miRecomputeExposures(w, valid), WT_NOMATCH);
    ValidateRec val{};
    RegionNull(&val.after.exposed);
    RegionNull(&val.after.borderExposed);
    w->valdata = &val;
    EXPECT_EQ(miRecomputeExposures(w, valid), WT_WALKCHILDREN);
    EXPECT_EQ(regionText(&val.after.exposed), "30,22-62,50 22,50-62,52");
    // The border ring but its left part.
    RegionRec ring;
    RegionNull(&ring);
    RegionSubtract(&ring, &w->borderClip, &w->winSize);
    RegionSubtract(&ring, &ring, valid);
    EXPECT_TRUE(RegionEqual(&val.after.borderExposed, &ring));
    w->redirectDraw = 1;
    EXPECT_EQ(miRecomputeExposures(w, valid), WT_DONTWALKCHILDREN);
    w->redirectDraw = 0;
    w->valdata = nullptr;
    RegionUninit(&ring);
    RegionUninit(&val.after.exposed);
    RegionUninit(&val.after.borderExposed);
    RegionDestroy(valid);
}

// ---- Point to window ---------------------------------------------------------

struct Trace {
    SpriteRec sprite{};
    explicit Trace(WindowPtr root, int size = 32) {
        sprite.spriteTrace = static_cast<WindowPtr*>(calloc(size_t(size), sizeof(WindowPtr)));
        sprite.spriteTrace[0] = root;
        sprite.spriteTraceSize = size;
        sprite.spriteTraceGood = 1;
    }
    ~Trace() { free(sprite.spriteTrace); }
    std::vector<WindowPtr> chain() const {
        return std::vector<WindowPtr>(sprite.spriteTrace, sprite.spriteTrace + sprite.spriteTraceGood);
    }
};

TEST(MiXYToWindow, EdgesShapesMappingAndUnhittable) {
    ConfigServer s;
    // a: inside (12, 12) 20x10 with a 2-pixel border, so its box is 10..34 x 10..24.
    WindowPtr a = s.window(s.root, 10, 10, 20, 10, 2);
    WindowPtr child = s.window(a, 0, 0, 5, 5, 0);
    WindowPtr shaped = s.window(s.root, 100, 10, 20, 20, 0);
    WindowPtr input = s.window(s.root, 200, 10, 20, 20, 0);
    WindowPtr hidden = s.window(s.root, 300, 10, 20, 20, 0);  // never mapped
    WindowPtr under = s.window(s.root, 400, 0, 40, 40, 0);
    WindowPtr ghost = s.window(s.root, 400, 0, 20, 20, 0);  // above `under`, unhittable
    WindowPtr ghostChild = s.window(ghost, 0, 0, 10, 10, 0);
    for (WindowPtr w : {under, a, child, shaped, input, ghost, ghostChild}) MapWindow(w, s.client(1));
    ghost->unhittable = 1;
    setShape(shaped, ShapeBounding, {{0, 0, 10, 20}});
    setShape(input, ShapeInput, {{5, 5, 5, 5}});
    (void)hidden;
    struct Case {
        int x, y;
        std::vector<WindowPtr> chain;  // below the root
    };
    const Case cases[] = {
        {10, 10, {a}},             // outer top-left corner: inside
        {33, 23, {a}},             // last pixel of the border box
        {34, 15, {}},              // right edge of the border box: outside
        {15, 24, {}},              // bottom edge: outside
        {12, 12, {a, child}},      // the child's first pixel
        {17, 12, {a}},             // just right of the child
        {105, 15, {shaped}},       // inside the bounding shape
        {115, 15, {}},             // in the box, outside the shape
        {206, 16, {input}},        // inside the input shape
        {201, 11, {}},             // in the box, outside the input shape
        {305, 15, {}},             // unmapped
        {405, 5, {under}},         // unhittable window and its child are passed through
    };
    Trace t(s.root, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        std::vector<WindowPtr> want = {s.root};
        want.insert(want.end(), c.chain.begin(), c.chain.end());
        EXPECT_EQ(miXYToWindow(s.screen, &t.sprite, c.x, c.y), want.back());
        EXPECT_EQ(t.chain(), want);
    }
}

// A chain 40 windows deep: the trace grows 10 entries at a time and holds the root
// and all 40.
TEST(MiXYToWindow, TraceGrowsByTenForADeepChain) {
    ConfigServer s;
    std::vector<WindowPtr> want = {s.root};
    WindowPtr parent = s.root;
    for (int i = 0; i < 40; i++) {
        parent = s.window(parent, 1, 1, unsigned(200 - 2 * i), unsigned(200 - 2 * i), 0);
        MapWindow(parent, s.client(1));
        want.push_back(parent);
    }
    Trace t(s.root, 1);
    EXPECT_EQ(miXYToWindow(s.screen, &t.sprite, 50, 50), want.back());
    EXPECT_EQ(t.sprite.spriteTraceSize, 41);
    EXPECT_EQ(t.chain(), want);
    // A shallower point reuses the trace without growing it.
    EXPECT_EQ(miXYToWindow(s.screen, &t.sprite, 1, 1), want[1]);
    EXPECT_EQ(t.sprite.spriteTraceGood, 2);
    EXPECT_EQ(t.sprite.spriteTraceSize, 41);
}

}  // namespace
}  // namespace qortest
