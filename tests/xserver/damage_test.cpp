// Damage objects on the stand-in screen: report levels, the lists that drawing
// visits and the clipping of each object to its drawable, registration and the
// objects' lifetimes, the picture wrappers over recording procedures, and the
// screen's procedures after the layer closes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>

#include "support/xscreen/draw_compare.h"
#include "xserver/damage_fixture.h"
#include "xserver/include/glyphstr.h"
#include "xserver/picture_fixture.h"

namespace qortest {
namespace {

// Recording picture procedures and window pixmaps under the damage layer.
struct Recorded {
    int composite = 0, glyphs = 0, addTraps = 0, sourceValidate = 0;
    INT16 xDst = 0, yDst = 0;
    CARD16 width = 0, height = 0;
    int ntrap = 0, nlist = 0;
    // What the slots held before the damage layer wrapped them, and what they held
    // when the screen below was closed.
    void* before[9] = {};
    void* atClose[9] = {};
    bool compositeAfterClose = false;
    CloseScreenProcPtr closeBelow = nullptr;
    std::map<WindowPtr, PixmapPtr> windowPixmaps;
};
Recorded rec;

void recComposite(CARD8, PicturePtr, PicturePtr, PicturePtr, INT16, INT16, INT16, INT16, INT16 xDst, INT16 yDst,
                  CARD16 width, CARD16 height) {
    rec.composite++;
    rec.xDst = xDst;
    rec.yDst = yDst;
    rec.width = width;
    rec.height = height;
}
void recGlyphs(CARD8, PicturePtr, PicturePtr, PictFormatPtr, INT16, INT16, int nlist, GlyphListPtr, GlyphPtr*) {
    rec.glyphs++;
    rec.nlist = nlist;
}
void recAddTraps(PicturePtr, INT16, INT16, int ntrap, xTrap*) {
    rec.addTraps++;
    rec.ntrap = ntrap;
}
void recSourceValidate(DrawablePtr, int, int, int, int, unsigned) { rec.sourceValidate++; }
PixmapPtr recGetWindowPixmap(WindowPtr w) {
    auto it = rec.windowPixmaps.find(w);
    return it == rec.windowPixmaps.end() ? nullptr : it->second;
}
void recSetWindowPixmap(WindowPtr w, PixmapPtr p) {
    if (p)
        rec.windowPixmaps[w] = p;
    else
        rec.windowPixmaps.erase(w);
}

void slots(ScreenPtr s, void* out[9]) {
    PictureScreenPtr ps = GetPictureScreen(s);
    void* v[9] = {reinterpret_cast<void*>(s->DestroyPixmap), reinterpret_cast<void*>(s->CreateGC),
                  reinterpret_cast<void*>(s->CopyWindow),    reinterpret_cast<void*>(s->CloseScreen),
                  reinterpret_cast<void*>(s->SetWindowPixmap), reinterpret_cast<void*>(s->DestroyWindow),
                  reinterpret_cast<void*>(ps->Composite),    reinterpret_cast<void*>(ps->Glyphs),
                  reinterpret_cast<void*>(ps->AddTraps)};
    memcpy(out, v, sizeof(v));
}

// Runs below the damage layer's close: the slots must hold what they held before
// the layer wrapped them, and the picture procedures must still be callable.
Bool checkingCloseScreen(ScreenPtr s) {
    slots(s, rec.atClose);
    GetPictureScreen(s)->Composite(0, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0);
    rec.compositeAfterClose = rec.composite == 1;
    s->CloseScreen = rec.closeBelow;
    return s->CloseScreen(s);
}

Bool initDamageScreen(ScreenPtr s, int argc, char** argv) {
    if (!xscreenInit(s, argc, argv) || !PictureInit(s)) return FALSE;
    PictureScreenPtr ps = GetPictureScreen(s);
    ps->Composite = recComposite;
    ps->Glyphs = recGlyphs;
    ps->AddTraps = recAddTraps;
    s->SourceValidate = recSourceValidate;
    s->GetWindowPixmap = recGetWindowPixmap;
    s->SetWindowPixmap = recSetWindowPixmap;
    rec.closeBelow = s->CloseScreen;
    s->CloseScreen = checkingCloseScreen;
    slots(s, rec.before);
    return DamageSetup(s);
}

class DamageServer : public PictureServer {
public:
    DamageServer() : PictureServer((rec = Recorded{}, initDamageScreen)) {}
};

// Two overlapping top-level windows (B above A, with a border) and a child of A.
struct Siblings {
    explicit Siblings(DamageServer& srv) {
        a = srv.window(srv.root, 100, 100, 200, 200);
        b = srv.window(srv.root, 200, 150, 200, 200, 5);
        c = srv.window(a, 10, 10, 30, 30);
        for (WindowPtr w : {a, b, c}) EXPECT_EQ(MapWindow(w, srv.client(1)), Success);
        computeTreeClips(srv.root);
    }
    WindowPtr a, b, c;
};

void damageRects(DrawablePtr d, std::vector<xRectangle> rects) {
    RegionPtr r = regionOf(std::move(rects));
    DamageDamageRegion(d, r);
    RegionDestroy(r);
}

TEST(DamageLevels, EachLevelReportsAsItPromises) {
    const xRectangle A{10, 10, 10, 10}, B{15, 15, 10, 10}, inA{12, 12, 2, 2};
    struct Step {
        bool empty;  // DamageEmpty instead of a change
        xRectangle rect;
    };
    struct Case {
        DamageReportLevel level;
        std::vector<Step> steps;
        std::vector<std::string> reports;
        std::string region;  // accumulated at the end
    } cases[] = {
        {DamageReportRawRegion,
         {{false, A}, {false, B}, {false, inA}},
         {"10,10-20,20", "15,15-25,25", "12,12-14,14"},
         "10,10-20,15 10,15-25,20 15,20-25,25"},
        {DamageReportDeltaRegion,
         {{false, A}, {false, B}, {false, inA}},
         {"10,10-20,20", "20,15-25,20 15,20-25,25"},
         "10,10-20,15 10,15-25,20 15,20-25,25"},
        {DamageReportBoundingBox,
         {{false, A}, {false, inA}, {false, B}},
         {"10,10-20,20", "10,10-20,15 10,15-25,20 15,20-25,25"},
         "10,10-20,15 10,15-25,20 15,20-25,25"},
        {DamageReportNonEmpty,
         {{false, A}, {false, B}, {true, {}}, {false, inA}, {false, B}},
         {"10,10-20,20", "12,12-14,14"},
         "12,12-14,14 15,15-25,25"},
        {DamageReportNone, {{false, A}, {true, {}}, {false, B}}, {}, "15,15-25,25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        DamageServer srv;
        PixmapPtr p = srv.pixmap(100, 100, 8);
        DamageLog log;
        DamagePtr d = loggedDamage(&p->drawable, c.level, log);
        for (const Step& s : c.steps) {
            if (s.empty)
                DamageEmpty(d);
            else
                damageRects(&p->drawable, {s.rect});
        }
        EXPECT_EQ(log.reports, c.reports);
        EXPECT_EQ(regionText(DamageRegion(d)), c.region);
        // DamageReportDamage called directly on an object without a callback adds only.
        DamagePtr quiet = DamageCreate(nullptr, nullptr, c.level, FALSE, srv.screen, nullptr);
        RegionPtr r = regionOf({A});
        DamageReportDamage(quiet, r);
        EXPECT_EQ(regionText(DamageRegion(quiet)), "10,10-20,20");
        RegionDestroy(r);
        DamageDestroy(quiet);
    }
}

// Reports held for after the drawing (no owner here asks for them, but the record
// carries the flag): nothing until the pending damage is processed, then one report
// of everything appended; a callback may destroy its object there.
TEST(DamageLevels, ReportsAfterDrawingWaitForProcessing) {
    DamageServer srv;
    PixmapPtr p = srv.pixmap(100, 100, 8);
    DamageLog log;
    DamagePtr d = loggedDamage(&p->drawable, DamageReportRawRegion, log);
    d->reportAfter = TRUE;
    BoxRec a = {1, 1, 5, 5}, b = {3, 3, 9, 9};
    RegionRec r;
    RegionInit(&r, &a, 1);
    damageRegionAppend(&p->drawable, &r, FALSE, -1);
    RegionReset(&r, &b);
    damageRegionAppend(&p->drawable, &r, FALSE, -1);
    RegionUninit(&r);
    EXPECT_TRUE(log.reports.empty());
    damageRegionProcessPending(&p->drawable);
    EXPECT_EQ(log.reports, std::vector<std::string>{"1,1-5,3 1,3-9,5 3,5-9,9"});
    EXPECT_FALSE(RegionNotEmpty(&d->pendingDamage));
    damageRegionProcessPending(&p->drawable);
    EXPECT_EQ(log.reports.size(), 1u);

    // The report callback destroys its object.
    DamagePtr self = DamageCreate([](DamagePtr dd, RegionPtr, void*) { DamageDestroy(dd); }, nullptr,
                                  DamageReportRawRegion, FALSE, srv.screen, nullptr);
    DamageRegister(&p->drawable, self);
    self->reportAfter = TRUE;
    damageRects(&p->drawable, {{10, 10, 5, 5}});
    EXPECT_EQ(log.reports.size(), 2u);
    EXPECT_EQ(getDrawableDamage(&p->drawable), d);
}

TEST(DamageLists, PixmapChangesArriveInPixmapCoordinates) {
    DamageServer srv;
    PixmapPtr p = srv.pixmap(100, 80, 8);
    p->screen_x = 50;  // a pixmap placed on the screen, as a backing pixmap is
    p->screen_y = 20;
    PixmapPtr other = srv.pixmap(100, 80, 8);
    DamageLog log, quiet;
    loggedDamage(&p->drawable, DamageReportRawRegion, log);
    loggedDamage(&other->drawable, DamageReportRawRegion, quiet);

    // The destination's own object sees the change as given; a box is clipped to
    // the pixmap; the caller's region is left as it was.
    RegionPtr r = regionOf({{90, 70, 20, 20}});
    DamageDamageRegion(&p->drawable, r);
    EXPECT_EQ(regionText(r), "90,70-110,90");
    BoxRec box = {90, 70, 110, 90};
    damageDamageBox(&p->drawable, &box, -1);
    damageDamageBox(&p->drawable, nullptr, -1);
    RegionDestroy(r);
    // Regions that cover nothing report nothing.
    BoxRec flat = {5, 5, 5, 40};
    damageDamageBox(&p->drawable, &flat, -1);
    RegionRec none;
    RegionNull(&none);
    DamageDamageRegion(&p->drawable, &none);

    EXPECT_EQ(log.reports, (std::vector<std::string>{"90,70-110,90", "90,70-100,80"}));
    EXPECT_TRUE(quiet.reports.empty());
}

TEST(DamageLists, WindowsSharingAListSeeOnlyWhatLiesInsideThem) {
    DamageServer srv;
    Siblings w(srv);
    DamageLog la, lb, lr;
    loggedDamage(&w.a->drawable, DamageReportRawRegion, la);
    loggedDamage(&w.b->drawable, DamageReportRawRegion, lb);
    loggedDamage(&srv.root->drawable, DamageReportRawRegion, lr);

    // Screen coordinates: 150..250 overlaps B's border box (200..410 x 150..360).
    damageRects(&w.a->drawable, {{150, 150, 100, 100}});
    EXPECT_EQ(la.reports, std::vector<std::string>{"50,50-150,150"});  // the destination: unclipped
    EXPECT_EQ(lb.reports, std::vector<std::string>{"-5,-5-45,95"});   // B's coordinates start inside its border
    EXPECT_EQ(lr.reports, std::vector<std::string>{"150,150-250,250"});

    // Outside B's border clip nothing reaches B.
    damageRects(&w.a->drawable, {{100, 100, 50, 50}});
    EXPECT_EQ(lb.reports.size(), 1u);
    EXPECT_EQ(la.reports.size(), 2u);

    // An unrealized window hears nothing, whatever its clips still say.
    ASSERT_EQ(UnmapWindow(w.b, FALSE), Success);
    damageRects(&w.a->drawable, {{150, 150, 100, 100}});
    EXPECT_EQ(lb.reports.size(), 1u);
}

TEST(DamageLists, WindowClipFollowsSubwindowModeAndBackingStore) {
    // A box over A's child C (screen 110..140), partly under B (x >= 195).
    const BoxRec box = {105, 105, 220, 160};
    struct Case {
        int mode;
        unsigned backingStore;
        std::string a;  // what A's object gets
        std::string b;  // and B's (above A)
    } cases[] = {
        // Clipped by children: C's area and B's are cut out.
        {ClipByChildren, NotUseful, "5,5-120,10 5,10-10,40 40,10-120,40 5,40-120,50 5,50-100,60", ""},
        // Including inferiors: only what B covers is cut out.
        {IncludeInferiors, NotUseful, "5,5-120,50 5,50-100,60", ""},
        // Backing store: A's clip list is not applied, so each object clips the box
        // to its own border clip, and B gets the part inside it.
        {ClipByChildren, WhenMapped, "5,5-120,50 5,50-100,60", "-5,-5-15,5"},
        // Any other mode clips by nothing on the destination either.
        {-1, NotUseful, "5,5-120,50 5,50-100,60", "-5,-5-15,5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + int(c.backingStore));
        DamageServer srv;
        Siblings w(srv);
        w.a->backingStore = c.backingStore & 3;
        DamageLog la, lb;
        loggedDamage(&w.a->drawable, DamageReportRawRegion, la);
        loggedDamage(&w.b->drawable, DamageReportRawRegion, lb);
        BoxRec b = box;
        damageDamageBox(&w.a->drawable, &b, c.mode);
        EXPECT_EQ(la.reports, std::vector<std::string>{c.a});
        EXPECT_EQ(lb.reports, c.b.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.b});
    }
}

// One-box changes take box arithmetic and skip unions that change nothing; the
// region operations must give the same: a seeded run of changes over windows
// (overlapping siblings with a border, a child, windows near the ends of the
// coordinate range), pixmaps placed on the screen (one so far that a move leaves
// the range) and objects of every level, run once with the shortcuts and once
// without, must leave the same report logs, the same caller regions after each
// change and the same accumulated damage.
std::vector<std::string> damageTrace(bool shortcuts) {
    damageBoxShortcuts = shortcuts;
    std::vector<std::string> trace;
    std::vector<DamageLog> logs(14);  // outlives the server, whose windows destroy their objects
    {
        DamageServer srv;
        Siblings w(srv);
        // Wide windows reaching far beyond the screen on either side.
        WindowPtr farRight = srv.window(srv.root, 1000, 100, 31000, 50);
        WindowPtr farLeft = srv.window(srv.root, -30000, 50, 30100, 100);
        for (WindowPtr win : {farRight, farLeft}) EXPECT_EQ(MapWindow(win, srv.client(1)), Success);
        computeTreeClips(srv.root);
        PixmapPtr p = srv.pixmap(100, 80, 8), q = srv.pixmap(64, 64, 8), r = srv.pixmap(50, 50, 8);
        p->screen_x = 50;
        p->screen_y = 20;
        q->screen_x = 32000;  // a box moved onto the screen leaves the range
        q->screen_y = -200;
        r->drawable.x = 2;  // an origin of its own
        r->drawable.y = 1;
        const std::vector<DrawablePtr> drawables = {&w.a->drawable,      &w.b->drawable,       &w.c->drawable,
                                                    &srv.root->drawable, &farRight->drawable,  &farLeft->drawable,
                                                    &p->drawable,        &q->drawable,         &r->drawable};
        EXPECT_EQ(logs.size(), drawables.size() + 5);
        std::vector<DamagePtr> objects;
        for (size_t i = 0; i < drawables.size(); i++)
            objects.push_back(loggedDamage(drawables[i], DamageReportRawRegion, logs[i]));
        const size_t n = drawables.size();
        objects.push_back(loggedDamage(&w.a->drawable, DamageReportDeltaRegion, logs[n]));
        objects.push_back(loggedDamage(&w.b->drawable, DamageReportBoundingBox, logs[n + 1]));
        objects.push_back(loggedDamage(&srv.root->drawable, DamageReportNonEmpty, logs[n + 2]));
        objects.push_back(loggedDamage(&p->drawable, DamageReportNone, logs[n + 3]));
        DamagePtr after = loggedDamage(&w.a->drawable, DamageReportRawRegion, logs[n + 4]);
        after->reportAfter = TRUE;
        after->isInternal = TRUE;
        objects.push_back(after);
        DamageScrPrivPtr scr = damageGetScrPriv(srv.screen);

        uint32_t seed = 7;
        auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        auto rnd = [&next](int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); };
        for (int step = 0; step < 3000; step++) {
            if (step == 1500) {
                EXPECT_EQ(UnmapWindow(w.b, FALSE), Success);
                computeTreeClips(srv.root);
                w.a->backingStore = WhenMapped;
            }
            scr->internalLevel = step % 400 < 40 ? 1 : 0;
            if (step % 97 == 0) DamageEmpty(objects[size_t(rnd(0, int(objects.size()) - 1))]);
            // Mostly boxes around the windows and pixmaps; some anywhere in the range.
            int x1, y1, x2, y2;
            if (rnd(0, 9) < 7) {
                x1 = rnd(-20, 460);
                y1 = rnd(-20, 420);
                x2 = x1 + rnd(1, 150);
                y2 = y1 + rnd(1, 150);
            } else {
                x1 = rnd(SHRT_MIN, SHRT_MAX - 1);
                y1 = rnd(SHRT_MIN, SHRT_MAX - 1);
                x2 = std::min(SHRT_MAX, x1 + rnd(1, 40000));
                y2 = std::min(SHRT_MAX, y1 + rnd(1, 40000));
            }
            BoxRec box = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
            DrawablePtr d = drawables[size_t(rnd(0, int(n) - 1))];
            const int entry = rnd(0, 2), modes[] = {ClipByChildren, IncludeInferiors, -1};
            const int mode = modes[rnd(0, 2)];
            RegionRec change;
            RegionInit(&change, &box, 1);
            if (entry == 0)
                damageRegionAppend(d, &change, rnd(0, 1), mode);
            else if (entry == 1)
                DamageDamageRegion(d, &change);
            else
                damageDamageBox(d, &box, mode);
            damageRegionProcessPending(d);
            trace.push_back(std::to_string(step) + ": " + regionText(&change));
            RegionUninit(&change);
        }
        for (size_t i = 0; i < logs.size(); i++) {
            for (const std::string& rep : logs[i].reports) trace.push_back("object " + std::to_string(i) + ": " + rep);
            trace.push_back("object " + std::to_string(i) + " damage: " + regionText(DamageRegion(objects[i])));
        }
    }
    damageBoxShortcuts = true;
    return trace;
}

TEST(DamageLists, BoxShortcutsReportWhatTheRegionOperationsReport) {
    const std::vector<std::string> with = damageTrace(true), without = damageTrace(false);
    ASSERT_EQ(with.size(), without.size());
    for (size_t i = 0; i < with.size(); i++) ASSERT_EQ(with[i], without[i]) << "line " << i;
    EXPECT_GT(with.size(), 3000u + 14 * 2);
}

// The in-place widening against the union itself, step by step over box streams
// drawing makes: raster order (whole rows, rows of several runs, rows that end short),
// boxes that overlap the last one, columns growing down, and random boxes near the
// last box.  Whenever it claims a box the region must equal the union's, box for box,
// with the same extents and the single-box form.
TEST(DamageLists, InPlaceWideningEqualsTheUnion) {
    uint32_t seed = 11;
    auto rnd = [&seed](int lo, int hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + int((seed >> 8) % uint32_t(hi - lo + 1));
    };
    auto same = [](RegionPtr a, RegionPtr b) {
        if ((a->data == nullptr) != (b->data == nullptr)) return false;
        if (memcmp(&a->extents, &b->extents, sizeof(BoxRec)) != 0) return false;
        if (RegionNumRects(a) != RegionNumRects(b)) return false;
        return memcmp(RegionRects(a), RegionRects(b), sizeof(BoxRec) * size_t(RegionNumRects(a))) == 0;
    };
    enum Stream { Raster, RasterRuns, Overlapping, Columns, NearLast };
    for (Stream stream : {Raster, RasterRuns, Overlapping, Columns, NearLast}) {
        SCOPED_TRACE("stream " + std::to_string(int(stream)));
        RegionRec ours, theirs;
        RegionNull(&ours);
        RegionNull(&theirs);
        long claimed = 0;
        const int w = rnd(3, 40), h = rnd(2, 12);
        for (int i = 0; i < 4000; i++) {
            int x = 0, y = 0, bw = 8, bh = 8;
            switch (stream) {
                case Raster:  // 8 x 8 boxes row by row, the region emptied now and then
                    x = (i % w) * 8;
                    y = ((i / w) % h) * 8;
                    break;
                case RasterRuns: {  // each row three runs with gaps, the last run short on odd rows
                    const int col = i % 30, row = (i / 30) % 20;
                    if (col % 10 == 9 || (row % 2 && col > 25)) continue;
                    x = col * 4;
                    y = row * 3;
                    bw = 4;
                    bh = 3;
                    break;
                }
                case Overlapping:  // each box starts inside the one before
                    x = (i % w) * 5;
                    y = ((i / w) % h) * 6;
                    bw = 9;
                    bh = 6;
                    break;
                case Columns:  // the same columns, growing down, sometimes up
                    x = 16;
                    y = (i % 50) * 4 - (i % 7 == 0 ? 10 : 0);
                    bw = 24;
                    bh = 4;
                    break;
                case NearLast: {  // random boxes round the last box, of every relation to it
                    const BoxRec* last = RegionNumRects(&theirs) ? RegionRects(&theirs) + RegionNumRects(&theirs) - 1
                                                                 : &theirs.extents;
                    x = last->x2 + rnd(-6, 2);
                    y = rnd(0, 3) ? last->y1 : last->y1 + rnd(-3, 3);
                    bw = rnd(1, 12);
                    bh = rnd(0, 3) ? std::max(1, last->y2 - last->y1) : rnd(1, 6);
                    if (rnd(0, 40) == 0) x = rnd(0, 60), y = rnd(0, 60);
                    break;
                }
            }
            if (i % 997 == 0) {
                RegionUninit(&ours);
                RegionUninit(&theirs);
                RegionNull(&ours);
                RegionNull(&theirs);
            }
            const BoxRec box = {int16_t(x), int16_t(y), int16_t(x + bw), int16_t(y + bh)};
            RegionRec one;
            RegionInit(&one, const_cast<BoxRec*>(&box), 1);
            RegionUnion(&theirs, &theirs, &one);
            if (damageExtendInPlace(&ours, box)) {
                claimed++;
                ASSERT_TRUE(same(&ours, &theirs)) << "step " << i << ": " << regionText(&ours) << " against "
                                                  << regionText(&theirs);
            } else {
                RegionUnion(&ours, &ours, &one);
                ASSERT_TRUE(same(&ours, &theirs)) << "step " << i;
            }
            RegionUninit(&one);
        }
        // Most of each stream goes in place (far from vacuous).
        EXPECT_GT(claimed, 300) << "stream " << int(stream);
        RegionUninit(&ours);
        RegionUninit(&theirs);
    }
}

TEST(DamageRegistration, SerialsListsAndLifetimes) {
    DamageServer srv;
    Siblings w(srv);
    const unsigned long serialB = w.b->drawable.serialNumber, serialC = w.c->drawable.serialNumber;
    DamageLog log;
    DamagePtr d = loggedDamage(&w.a->drawable, DamageReportRawRegion, log);
    // Registration refreshes the window and its descendants only.
    EXPECT_NE(w.c->drawable.serialNumber, serialC);
    EXPECT_EQ(w.b->drawable.serialNumber, serialB);

    // A second registration moves the object.
    DamageRegister(&w.b->drawable, d);
    EXPECT_EQ(damageGetWinPriv(w.a), nullptr);
    EXPECT_EQ(damageGetWinPriv(w.b), d);
    damageRects(&w.a->drawable, {{110, 110, 5, 5}});
    damageRects(&w.b->drawable, {{300, 300, 5, 5}});
    EXPECT_EQ(log.reports, std::vector<std::string>{"95,145-100,150"});

    // Unregistered: nothing arrives; unregistering again is harmless.
    DamageUnregister(d);
    DamageUnregister(d);
    EXPECT_EQ(damageGetWinPriv(w.b), nullptr);
    damageRects(&w.b->drawable, {{300, 300, 5, 5}});
    EXPECT_EQ(log.reports.size(), 1u);

    // Objects die with their window (and its children), each told once.
    DamageRegister(&w.b->drawable, d);
    DamageLog la, lc1, lc2;
    loggedDamage(&w.a->drawable, DamageReportNone, la);
    loggedDamage(&w.c->drawable, DamageReportNone, lc1);
    loggedDamage(&w.c->drawable, DamageReportNone, lc2);
    FreeResource(w.a->drawable.id, RT_NONE);
    EXPECT_EQ(la.destroyed, 1);
    EXPECT_EQ(lc1.destroyed, 1);
    EXPECT_EQ(lc2.destroyed, 1);
    EXPECT_EQ(log.destroyed, 0);
    DamageDestroy(d);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(getDrawableDamage(&w.b->drawable), nullptr);
}

TEST(DamageRegistration, PixmapObjectsDieWithTheLastReference) {
    DamageServer srv;
    PixmapPtr p = srv.screen->CreatePixmap(srv.screen, 10, 10, 8, 0);
    DamageLog lp;
    loggedDamage(&p->drawable, DamageReportNone, lp);
    p->refcnt++;
    srv.screen->DestroyPixmap(p);
    EXPECT_EQ(lp.destroyed, 0);
    EXPECT_NE(getDrawableDamage(&p->drawable), nullptr);
    srv.screen->DestroyPixmap(p);
    EXPECT_EQ(lp.destroyed, 1);
}

TEST(DamageRegistration, WindowObjectsFollowTheWindowPixmap) {
    DamageServer srv;
    Siblings w(srv);
    PixmapPtr backing = srv.pixmap(220, 220, 24);
    DamageLog la, lb;
    loggedDamage(&w.a->drawable, DamageReportRawRegion, la);
    loggedDamage(&w.b->drawable, DamageReportRawRegion, lb);
    // A draws into a pixmap of its own from now on: changes on the screen's list
    // no longer reach it, changes of the pixmap do (clipped to A's border clip).
    srv.screen->SetWindowPixmap(w.a, backing);
    EXPECT_EQ(srv.screen->SetWindowPixmap, damageSetWindowPixmap);
    damageRects(&w.b->drawable, {{120, 120, 10, 10}});
    EXPECT_TRUE(la.reports.empty());
    damageRects(&backing->drawable, {{90, 90, 20, 20}});
    EXPECT_EQ(la.reports, std::vector<std::string>{"0,0-10,10"});
    EXPECT_EQ(lb.reports.size(), 1u);
    // The pixmap goes while the window keeps its object.
    srv.screen->SetWindowPixmap(w.a, nullptr);
    FreeResource(backing->drawable.id, RT_NONE);
    EXPECT_EQ(la.destroyed, 0);
    damageRects(&w.b->drawable, {{120, 120, 10, 10}});
    EXPECT_EQ(la.reports.size(), 2u);
}

TEST(DamageRegistration, CopyWindowReportsAtTheNewPlace) {
    DamageServer srv;
    Siblings w(srv);
    DamageLog lb;
    loggedDamage(&w.b->drawable, DamageReportRawRegion, lb);
    RegionPtr src = regionOf({{150, 100, 20, 10}});
    // B moved by (+60, +60): the old region lands at 210..230 x 160..170.
    srv.screen->CopyWindow(w.b, DDXPointRec{int16_t(w.b->drawable.x - 60), int16_t(w.b->drawable.y - 60)}, src);
    EXPECT_EQ(lb.reports, std::vector<std::string>{"5,5-25,15"});
    EXPECT_EQ(regionText(src), "150,100-170,110");
    EXPECT_EQ(srv.screen->CopyWindow, damageCopyWindow);
    RegionDestroy(src);
}

// Pictures of a depth-32 pixmap, validated as the drawing requests validate them.
struct PicturePair {
    PicturePair(DamageServer& srv, int w = 200, int h = 200) {
        pix = srv.pixmap(w, h, 32);
        dst = srv.picture(&pix->drawable, PICT_a8r8g8b8);
        src = srv.picture(&pix->drawable, PICT_a8r8g8b8);
        ValidatePicture(dst);
        ValidatePicture(src);
    }
    PixmapPtr pix;
    PicturePtr dst, src;
};

TEST(DamagePictures, CompositeReportsItsBoxTrimmedToTheClip) {
    DamageServer srv;
    PicturePair pp(srv);
    PictureScreenPtr ps = GetPictureScreen(srv.screen);
    ps->Composite(3, pp.src, nullptr, pp.dst, 0, 0, 0, 0, 150, 150, 100, 100);
    EXPECT_EQ(rec.composite, 1);  // no object yet: drawn all the same

    DamageLog log;
    loggedDamage(&pp.pix->drawable, DamageReportRawRegion, log);
    ps->Composite(3, pp.src, nullptr, pp.dst, 1, 2, 3, 4, 150, 160, 100, 100);
    EXPECT_EQ(rec.composite, 2);
    EXPECT_EQ(rec.xDst, 150);
    EXPECT_EQ(rec.yDst, 160);
    EXPECT_EQ(rec.width, 100);
    EXPECT_EQ(ps->Composite, damageComposite);
    EXPECT_EQ(log.reports, std::vector<std::string>{"150,160-200,200"});

    // A client clip trims the box; an empty composite clip reports nothing.
    xRectangle clip{160, 170, 10, 10};
    ASSERT_EQ(ps->ChangePictureClip(pp.dst, CT_REGION, RegionFromRects(1, &clip, CT_UNSORTED), 0), Success);
    pp.dst->stateChanges |= CPClipMask;
    ValidatePicture(pp.dst);
    ps->Composite(3, pp.src, nullptr, pp.dst, 0, 0, 0, 0, 0, 0, 200, 200);
    ps->Composite(3, pp.src, nullptr, pp.dst, 0, 0, 0, 0, 0, 0, 100, 100);  // outside the clip
    EXPECT_EQ(log.reports, (std::vector<std::string>{"150,160-200,200", "160,170-170,180"}));
    EXPECT_EQ(rec.composite, 4);
    // Sources on pixmaps are not validated; a source on a window is.
    EXPECT_EQ(rec.sourceValidate, 0);
}

TEST(DamagePictures, CompositeSourceOnAWindowIsValidatedFirst) {
    DamageServer srv;
    Siblings w(srv);
    PicturePair pp(srv);
    PicturePtr winPict = srv.picture(&w.a->drawable, PICT_x8r8g8b8);
    ASSERT_NE(winPict, nullptr);
    ValidatePicture(winPict);
    GetPictureScreen(srv.screen)->Composite(3, winPict, winPict, pp.dst, 0, 0, 0, 0, 0, 0, 10, 10);
    EXPECT_EQ(rec.sourceValidate, 2);  // source and mask
    EXPECT_EQ(rec.composite, 1);
}

TEST(DamagePictures, BoxesNearTheCoordinateLimitAreNotLost) {
    DamageServer srv;
    PicturePair pp(srv, 32767, 1);
    DamageLog log;
    loggedDamage(&pp.pix->drawable, DamageReportRawRegion, log);
    // 32000 + 2000 does not fit a box coordinate: the box still ends at the clip.
    GetPictureScreen(srv.screen)->Composite(3, pp.src, nullptr, pp.dst, 0, 0, 0, 0, 32000, 0, 2000, 1);
    EXPECT_EQ(log.reports, std::vector<std::string>{"32000,0-32767,1"});
}

TEST(DamagePictures, GlyphsReportTheUnionOfTheirImages) {
    DamageServer srv;
    PicturePair pp(srv);
    DamageLog log;
    loggedDamage(&pp.pix->drawable, DamageReportRawRegion, log);
    PictureScreenPtr ps = GetPictureScreen(srv.screen);
    GlyphRec g1{}, g2{};
    g1.info = xGlyphInfo{8, 10, 1, 9, 9, 0};   // image from (pen - 1, pen - 9), advance 9
    g2.info = xGlyphInfo{6, 12, -2, 10, 7, 1};
    GlyphPtr glyphs[] = {&g1, &g2, &g1};
    GlyphListRec lists[] = {{20, 30, 2, nullptr}, {5, 40, 1, nullptr}};
    ps->Glyphs(3, pp.src, pp.dst, nullptr, 0, 0, 2, lists, glyphs);
    // Pens: (20,30) -> g1 at 19..27 x 21..31; (29,30) -> g2 at 31..37 x 20..32;
    // then (36,31) + (5,40) = (41,71) -> g1 at 40..48 x 62..72.
    EXPECT_EQ(log.reports, std::vector<std::string>{"19,20-48,72"});
    EXPECT_EQ(rec.glyphs, 1);
    // No glyphs: nothing reported, drawn all the same.
    GlyphListRec empty[] = {{20, 30, 0, nullptr}};
    ps->Glyphs(3, pp.src, pp.dst, nullptr, 0, 0, 1, empty, glyphs);
    ps->Glyphs(3, pp.src, pp.dst, nullptr, 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(rec.glyphs, 3);
    EXPECT_EQ(ps->Glyphs, damageGlyphs);
}

TEST(DamagePictures, AddTrapsReportsEveryTrap) {
    DamageServer srv;
    PicturePair pp(srv);
    DamageLog log;
    loggedDamage(&pp.pix->drawable, DamageReportRawRegion, log);
    PictureScreenPtr ps = GetPictureScreen(srv.screen);
    auto fx = [](double v) { return xFixed(v * 65536.0); };
    xTrap traps[] = {
        {{fx(10.5), fx(20.25), fx(5.75)}, {fx(9.0), fx(21.0), fx(8.0)}},
        {{fx(50.0), fx(60.0), fx(30.0)}, {fx(52.0), fx(70.5), fx(40.1)}},
        {{fx(-3.5), fx(1.0), fx(2.0)}, {fx(0.0), fx(2.0), fx(3.0)}},
    };
    ps->AddTraps(pp.dst, 4, 6, 3, traps);
    // x: floor(-3.5) + 4 = 0 (clip) .. ceil(70.5) + 4 = 75; y: floor(2) + 6 = 8 .. ceil(40.1) + 6 = 47.
    EXPECT_EQ(log.reports, std::vector<std::string>{"0,8-75,47"});
    EXPECT_EQ(rec.addTraps, 1);
    EXPECT_EQ(rec.ntrap, 3);
    // The largest 16.16 values round up without overflowing.
    xTrap huge[] = {{{fx(190.0), INT_MAX, fx(190.0)}, {fx(190.0), INT_MAX, INT_MAX}}};
    ps->AddTraps(pp.dst, 0, 0, 1, huge);
    EXPECT_EQ(log.reports.back(), "190,190-200,200");
    EXPECT_EQ(ps->AddTraps, damageAddTraps);
}

TEST(DamageClose, EveryWrappedProcedureIsPutBack) {
    {
        DamageServer srv;
        void* wrapped[9];
        slots(srv.screen, wrapped);
        const void* ours[9] = {reinterpret_cast<void*>(damageDestroyPixmap), reinterpret_cast<void*>(damageCreateGC),
                               reinterpret_cast<void*>(damageCopyWindow),    reinterpret_cast<void*>(damageCloseScreen),
                               reinterpret_cast<void*>(damageSetWindowPixmap),
                               reinterpret_cast<void*>(damageDestroyWindow), reinterpret_cast<void*>(damageComposite),
                               reinterpret_cast<void*>(damageGlyphs),        reinterpret_cast<void*>(damageAddTraps)};
        for (int i = 0; i < 9; i++) EXPECT_EQ(wrapped[i], ours[i]) << "slot " << i;
        // A second set-up of the same screen changes nothing.
        EXPECT_TRUE(DamageSetup(srv.screen));
        EXPECT_EQ(srv.screen->CloseScreen, damageCloseScreen);
        DamageLog log;
        PixmapPtr p = srv.pixmap(10, 10, 8);
        loggedDamage(&p->drawable, DamageReportNone, log);
    }
    // The screen below the damage layer saw the slots as they were before it, and
    // the picture procedure ran without touching the freed record (ASan checks).
    for (int i = 0; i < 9; i++) {
        if (i == 3) continue;  // CloseScreen: the checker itself
        EXPECT_EQ(rec.atClose[i], rec.before[i]) << "slot " << i;
    }
    EXPECT_TRUE(rec.compositeAfterClose);
}

TEST(DamageClose, ScreenWithoutPicturesIsSetUpAndClosed) {
    struct NoPictures : ScreenServer {
        NoPictures() : ScreenServer([](ScreenPtr s, int argc, char** argv) -> Bool {
              return xscreenInit(s, argc, argv) && DamageSetup(s);
          }) {}
    } srv;
    EXPECT_EQ(srv.screen->CloseScreen, damageCloseScreen);
    PixmapPtr p = srv.screen->CreatePixmap(srv.screen, 10, 10, 8, 0);
    DamageLog log;
    loggedDamage(&p->drawable, DamageReportRawRegion, log);
    damageRects(&p->drawable, {{1, 1, 2, 2}});
    EXPECT_EQ(log.reports, std::vector<std::string>{"1,1-3,3"});
    srv.screen->DestroyPixmap(p);
    EXPECT_EQ(log.destroyed, 1);
}

// The drawing harness's damage check: changed pixels (the depth's planes only) must
// lie inside the region.
TEST(DamageHarness, ChangedPixelsOutsideTheRegionAreFound) {
    CoreServer core;  // the region markers
    struct Case {
        int depth, width;
        std::vector<std::pair<int, int>> changed;  // pixels whose value is changed
        uint32_t value;
        std::vector<xRectangle> region;
        bool outside;
        int x, y;
    } cases[] = {
        {8, 16, {{3, 1}, {10, 2}}, 0x5a, {{0, 0, 8, 4}}, true, 10, 2},
        {8, 16, {{3, 1}, {10, 2}}, 0x5a, {{0, 0, 8, 4}, {10, 2, 1, 1}}, false, 0, 0},
        {8, 16, {}, 0, {}, false, 0, 0},
        {24, 5, {{4, 3}}, 0xff000000, {}, false, 0, 0},  // above the depth's planes: no change
        {24, 5, {{4, 3}}, 0x00000100, {{0, 0, 4, 4}}, true, 4, 3},
        {1, 33, {{32, 0}}, 1, {{0, 0, 32, 4}}, true, 32, 0},
        {16, 3, {{0, 0}, {2, 3}}, 0x8001, {{0, 0, 3, 4}}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits, " + std::to_string(c.changed.size()) + " changed");
        const int bpp = c.depth == 1 ? 1 : c.depth <= 8 ? 8 : c.depth <= 16 ? 16 : 32;
        const size_t stride = ((size_t(c.width) * size_t(bpp) + 31) / 32) * 4;
        std::vector<uint8_t> before(stride * 4, 0), after = before;
        for (auto [x, y] : c.changed) {
            uint8_t* row = after.data() + stride * size_t(y);
            if (bpp == 1) row[x >> 3] = uint8_t(row[x >> 3] | (c.value << (x & 7)));
            if (bpp == 8) row[x] = uint8_t(c.value);
            if (bpp == 16) memcpy(row + 2 * x, &c.value, 2);
            if (bpp == 32) memcpy(row + 4 * x, &c.value, 4);
        }
        RegionPtr r = regionOf(c.region);
        int x = -1, y = -1;
        EXPECT_EQ(changedOutside(before.data(), after.data(), c.depth, c.width, 4, r, &x, &y), c.outside);
        if (c.outside) {
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
        }
        RegionDestroy(r);
    }
}

}  // namespace
}  // namespace qortest
