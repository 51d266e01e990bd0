// Damage reports against Xvfb's DAMAGE extension: the same windows (two overlapping
// top-level siblings sharing the screen pixmap, the root) and a pixmap, the same
// rectangles filled on Xvfb and reported on ours as the change they make, and the
// reports of raw, delta, bounding-box and non-empty objects compared round by round.
#include <gtest/gtest.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "support/xvfb_server.h"
#include "xserver/damage_fixture.h"

namespace qortest {
namespace {

constexpr int kLevels = 4;  // raw, delta, bounding box, non-empty
enum Target { kA, kB, kPixmap, kRoot, kTargets };

// What one damage object reported during a round: every box (drawable
// coordinates) and each report's boxes as one entry.
struct RoundLog {
    std::vector<BoxRec> boxes;
    std::vector<std::string> reports;
};

std::string unionText(const std::vector<BoxRec>& boxes) {
    RegionRec u, one;
    RegionNull(&u);
    for (const BoxRec& b : boxes) {
        BoxRec box = b;
        RegionInit(&one, &box, 1);
        RegionUnion(&u, &u, &one);
        RegionUninit(&one);
    }
    std::string s = regionText(&u);
    RegionUninit(&u);
    return s;
}

std::string boxText(const BoxRec& b) {
    return std::to_string(b.x1) + "," + std::to_string(b.y1) + "-" + std::to_string(b.x2) + "," + std::to_string(b.y2);
}

// Our side's report callback: the region's boxes, and the region's extents as the
// report (what a bounding-box report carries).
void ourReport(DamagePtr, RegionPtr region, void* closure) {
    RoundLog* log = static_cast<RoundLog*>(closure);
    const int n = RegionNumRects(region);
    for (int i = 0; i < n; i++) log->boxes.push_back(RegionRects(region)[i]);
    log->reports.push_back(boxText(region->extents));
}

class XvfbDamage {
public:
    bool start() {
        if (!xvfb_.start({"-noreset", "-screen", "0", "1024x768x24"})) return false;
        c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return false;
        xcb_damage_query_version_reply_t* v =
            xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr);
        if (!v) return false;
        free(v);
        firstEvent_ = xcb_get_extension_data(c_, &xcb_damage_id)->first_event;
        const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        ids_[kRoot] = xs->root;
        ids_[kA] = xcb_generate_id(c_);
        ids_[kB] = xcb_generate_id(c_);
        ids_[kPixmap] = xcb_generate_id(c_);
        const uint32_t back[] = {0x203040, 0xff00ff};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, ids_[kA], xs->root, 100, 100, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, xs->root_visual, XCB_CW_BACK_PIXEL, back);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, ids_[kB], xs->root, 200, 150, 200, 200, 5,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, xs->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL,
                          back);
        xcb_map_window(c_, ids_[kA]);
        xcb_map_window(c_, ids_[kB]);
        xcb_create_pixmap(c_, 24, ids_[kPixmap], xs->root, 300, 200);
        gc_ = xcb_generate_id(c_);
        const uint32_t fg[] = {0x00c0ffee};
        xcb_create_gc(c_, gc_, xs->root, XCB_GC_FOREGROUND, fg);
        for (int t = 0; t < kTargets; t++)
            for (int l = 0; l < kLevels; l++) {
                damage_[t][l] = xcb_generate_id(c_);
                xcb_damage_create(c_, damage_[t][l], ids_[t], uint8_t(l));
            }
        return newRound();
    }
    ~XvfbDamage() {
        if (c_) xcb_disconnect(c_);
    }

    // Empties every object and drops the reports so far (a window object starts
    // with its whole visible area reported).
    bool newRound() {
        for (auto& t : damage_)
            for (xcb_damage_damage_t d : t) xcb_damage_subtract(c_, d, 0, 0);
        if (!collect()) return false;
        for (auto& t : logs_)
            for (RoundLog& l : t) l = RoundLog{};
        return true;
    }
    void fill(Target t, xcb_rectangle_t r) { xcb_poly_fill_rectangle(c_, ids_[t], gc_, 1, &r); }
    // Waits for the server to have handled everything sent, then files the events.
    bool collect() {
        xcb_get_input_focus_reply_t* sync = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        if (!sync) return false;
        free(sync);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == firstEvent_ + XCB_DAMAGE_NOTIFY) {
                auto* n = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                for (int t = 0; t < kTargets; t++)
                    for (int l = 0; l < kLevels; l++)
                        if (damage_[t][l] == n->damage) {
                            RoundLog& log = logs_[t][l];
                            const bool more = more_[t][l];
                            more_[t][l] = (n->level & 0x80) != 0;
                            // Xvfb's objects report after each drawing, and then also
                            // hand an empty change to the objects it missed; a
                            // bounding-box object may then send an empty box.  An
                            // empty area carries no damage.
                            if (n->area.width == 0 || n->area.height == 0) continue;
                            const BoxRec b = {n->area.x, n->area.y, int16_t(n->area.x + n->area.width),
                                              int16_t(n->area.y + n->area.height)};
                            log.boxes.push_back(b);
                            // A report of several boxes comes as several events, all
                            // but the last marked "more".
                            if (!more || log.reports.empty()) log.reports.emplace_back();
                            log.reports.back() = boxText(b);
                        }
            } else if (e->response_type == 0) {
                ADD_FAILURE() << "X error " << int(reinterpret_cast<xcb_generic_error_t*>(e)->error_code);
            }
            free(e);
        }
        return true;
    }
    RoundLog& log(int t, int l) { return logs_[t][l]; }
    std::string serverLog() const { return xvfb_.log(); }

private:
    XvfbServer xvfb_;
    xcb_connection_t* c_ = nullptr;
    uint8_t firstEvent_ = 0;
    uint32_t ids_[kTargets] = {};
    xcb_gcontext_t gc_ = 0;
    xcb_damage_damage_t damage_[kTargets][kLevels] = {};
    bool more_[kTargets][kLevels] = {};
    RoundLog logs_[kTargets][kLevels];
};

// The same scene on our side: the damage objects log every report of the round.
struct OurScene {
    explicit OurScene(DamageFbServer& srv) {
        a = srv.window(srv.root, 100, 100, 200, 200);
        b = srv.window(srv.root, 200, 150, 200, 200, 5);
        EXPECT_EQ(MapWindow(a, srv.client(1)), Success);
        EXPECT_EQ(MapWindow(b, srv.client(1)), Success);
        computeTreeClips(srv.root);
        pix = srv.pixmap(300, 200, 24);
        DrawablePtr d[kTargets] = {&a->drawable, &b->drawable, &pix->drawable, &srv.root->drawable};
        for (int t = 0; t < kTargets; t++) {
            drawables[t] = d[t];
            for (int l = 0; l < kLevels; l++) {
                damage[t][l] = DamageCreate(ourReport, nullptr, DamageReportLevel(l), FALSE, srv.screen, &logs[t][l]);
                DamageRegister(d[t], damage[t][l]);
            }
        }
    }
    // The objects go before their logs do: the server's teardown repaints the root
    // under the windows it destroys, and that is damage too.
    ~OurScene() {
        for (int t = 0; t < kTargets; t++)
            for (int l = 0; l < kLevels; l++) DamageDestroy(damage[t][l]);
    }
    void newRound() {
        for (int t = 0; t < kTargets; t++)
            for (int l = 0; l < kLevels; l++) {
                DamageEmpty(damage[t][l]);
                logs[t][l] = RoundLog{};
            }
    }
    // What filling the rectangle changes, reported as drawing reports it: a window
    // changes inside its clip list (clipped by children), a pixmap inside itself.
    void fill(Target t, xcb_rectangle_t r) {
        DrawablePtr d = drawables[t];
        BoxRec box = {int16_t(r.x + d->x), int16_t(r.y + d->y), int16_t(r.x + d->x + r.width),
                      int16_t(r.y + d->y + r.height)};
        RegionRec changed, within;
        RegionInit(&changed, &box, 1);
        if (d->type == DRAWABLE_WINDOW) {
            RegionIntersect(&changed, &changed, &reinterpret_cast<WindowPtr>(d)->clipList);
        } else {
            BoxRec bounds = {0, 0, int16_t(d->width), int16_t(d->height)};
            RegionInit(&within, &bounds, 1);
            RegionIntersect(&changed, &changed, &within);
            RegionUninit(&within);
        }
        DamageDamageRegion(d, &changed);
        RegionUninit(&changed);
    }
    WindowPtr a, b;
    PixmapPtr pix;
    DrawablePtr drawables[kTargets];
    DamagePtr damage[kTargets][kLevels];
    RoundLog logs[kTargets][kLevels];
};

TEST(DamageReal, ReportsAgreeWithXvfbRoundByRound) {
    XvfbDamage theirs;
    ASSERT_TRUE(theirs.start()) << theirs.serverLog();
    DamageFbServer srv;
    OurScene ours(srv);

    // Each round: which targets are drawn into, and where the rectangles may lie
    // (drawable coordinates).
    struct Round {
        const char* what;
        std::vector<Target> targets;
        int x0, y0, x1, y1;  // rectangle origins within [x0, x1) x [y0, y1)
        int count;
    } rounds[] = {
        {"lower sibling, partly under the upper one", {kA}, -30, -30, 230, 230, 40},
        {"upper sibling, over its border", {kB}, -30, -30, 230, 230, 40},
        {"pixmap, partly outside", {kPixmap}, -30, -30, 320, 220, 40},
        {"root around and under the siblings", {kRoot}, 0, 0, 500, 450, 40},
        {"all of them", {kA, kB, kPixmap, kRoot}, -20, -20, 300, 300, 60},
        {"nothing drawn", {}, 0, 0, 1, 1, 0},
        {"lower sibling, much of it where the upper one covers it", {kA}, 60, 50, 160, 160, 20},
        {"small repeats inside one area", {kB}, 20, 20, 40, 40, 30},
    };
    for (size_t ri = 0; ri < std::size(rounds); ri++) {
        const Round& round = rounds[ri];
        SCOPED_TRACE(round.what);
        std::mt19937 rng(unsigned(ri) + 1);
        auto pick = [&rng](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo)); };
        ASSERT_TRUE(theirs.newRound());
        ours.newRound();
        for (int i = 0; i < round.count; i++) {
            const Target t = round.targets[size_t(pick(0, int(round.targets.size())))];
            xcb_rectangle_t r = {int16_t(pick(round.x0, round.x1)), int16_t(pick(round.y0, round.y1)),
                                 uint16_t(pick(1, 60)), uint16_t(pick(1, 60))};
            theirs.fill(t, r);
            ours.fill(t, r);
        }
        ASSERT_TRUE(theirs.collect());
        for (int t = 0; t < kTargets; t++) {
            SCOPED_TRACE("target " + std::to_string(t));
            const RoundLog &x = theirs.log(t, 0), &o = ours.logs[t][0];
            EXPECT_EQ(unionText(o.boxes), unionText(x.boxes)) << "raw";
            EXPECT_EQ(unionText(ours.logs[t][1].boxes), unionText(theirs.log(t, 1).boxes)) << "delta";
            EXPECT_EQ(unionText(ours.logs[t][1].boxes), unionText(o.boxes)) << "delta covers what raw covers";
            EXPECT_EQ(ours.logs[t][2].reports, theirs.log(t, 2).reports) << "bounding box: reports on growth";
            EXPECT_EQ(ours.logs[t][3].reports.size(), theirs.log(t, 3).reports.size()) << "non-empty";
            EXPECT_LE(ours.logs[t][3].reports.size(), 1u);
        }
        if (ri == 6) {
            // Nothing that A's drawing changes lies inside B's border clip.
            EXPECT_TRUE(ours.logs[kB][0].boxes.empty());
            EXPECT_TRUE(theirs.log(kB, 0).boxes.empty());
            EXPECT_FALSE(ours.logs[kA][0].boxes.empty());
        }
    }
}

// The drawing harness on a screen with the damage layer registers an object on each
// row's pixmap and checks the changed pixels against it; requests that change
// nothing pass (with or without damage reported), both servers agreeing.
TEST(DamageReal, HarnessChecksDamageWhenTheScreenTracksIt) {
    DrawCompare cmp;
    std::string why;
    ASSERT_TRUE(cmp.start(&why)) << why;
    FbScreenOptions options;
    options.damage = true;
    FbServer srv(options);
    std::vector<DrawRow> rows;
    for (int depth : {8, 24}) {
        DrawRow noop;
        noop.number = int(rows.size());
        noop.depth = depth;
        noop.set(XCB_GC_FUNCTION, XCB_GX_NOOP);
        noop.request.rects = {{0, 0, 16, 16}};
        rows.push_back(noop);
        DrawRow outside;
        outside.number = int(rows.size());
        outside.depth = depth;
        outside.request.rects = {{20, 3, 5, 5}, {-9, -9, 4, 30}};
        rows.push_back(outside);
    }
    EXPECT_EQ(cmp.run(srv.screen, rows, testing::TempDir() + "damage-harness"), std::vector<std::string>{});
}

}  // namespace
}  // namespace qortest
