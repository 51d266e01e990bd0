// The cursor handlers and the cursor shown, through the real handler table over the
// device screen: bitmap sizes, hot spots and the refused requests of each handler,
// animated-cursor delays and the oversized frame count, the cursor of the window
// under the point (own, inherited, shapes, grab), the same cursor twice, warps,
// recolouring, a freed shown cursor, and the local pointer position.
#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"

namespace qortest {
namespace {

constexpr uint32_t B = CursorServer::kBase;

class Cursors : public ::testing::Test {
protected:
    void TearDown() override {
        xdt.wm = savedWm_;
        engineGuiCalls = savedGui_;
    }
    CursorServer s;
    int32_t savedWm_ = xdt.wm;
    EngineGuiCalls savedGui_ = engineGuiCalls;
};

bool pattern(int x, int y) { return (x * 3 + y) % 4 == 0 || x == 16; }

TEST_F(Cursors, GlyphCursorBitmapsHotSpotsAndRefusals) {
    s.bitmap(B + 1, 17, 5, pattern);
    s.bitmap(B + 2, 17, 5, [](int x, int) { return x < 9; });
    s.pixmap(B + 3, 16, 5, 1);
    s.pixmap(B + 4, 17, 5, 8);

    // 17 x 5: rows of 4 bytes, 20 bytes a bitmap; no mask: all ones.
    ASSERT_EQ(s.run(CursorServer::glyph(B + 10, B + 1, 0, 0xFF0000, 0x0000FF, 3, 2)), 0);
    CursorPtr c = s.cursor(B + 10);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->bits->width, 17);
    EXPECT_EQ(c->bits->height, 5);
    EXPECT_EQ(cursorBitmapBytes(17, 5), 20u);
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 32; x++) {
            const bool bit = (c->bits->source[y * 4 + x / 8] >> (x % 8)) & 1;
            EXPECT_EQ(bit, x < 17 && pattern(x, y)) << x << "," << y;
        }
        for (int i = 0; i < 4; i++) EXPECT_EQ(c->bits->mask[y * 4 + i], 0xFF);
    }
    EXPECT_EQ(c->foreRed, 0xFFFF);
    EXPECT_EQ(c->foreBlue, 0);
    EXPECT_EQ(c->backBlue, 0xFFFF);

    struct Row {
        const char* what;
        pl::Packet p;
        int result;
    } rows[] = {
        {"hot spot at the size", CursorServer::glyph(B + 11, B + 1, B + 2, 0, 0xFFFFFF, 17, 5), 0},
        {"hot spot one beyond in x", CursorServer::glyph(B + 12, B + 1, B + 2, 0, 0, 18, 0), BadMatch},
        {"hot spot one beyond in y", CursorServer::glyph(B + 12, B + 1, B + 2, 0, 0, 0, 6), BadMatch},
        {"mask of another size", CursorServer::glyph(B + 12, B + 1, B + 3, 0, 0, 0, 0), BadMatch},
        {"mask of depth 8", CursorServer::glyph(B + 12, B + 1, B + 4, 0, 0, 0, 0), BadMatch},
        {"source of depth 8", CursorServer::glyph(B + 12, B + 4, 0, 0, 0, 0, 0), BadMatch},
        {"unknown source", CursorServer::glyph(B + 12, B + 99, 0, 0, 0, 0, 0), BadPixmap},
        {"unknown mask", CursorServer::glyph(B + 12, B + 1, B + 99, 0, 0, 0, 0), BadPixmap},
        {"id in use", CursorServer::glyph(B + 1, B + 1, 0, 0, 0, 0, 0), BadIDChoice},
        {"short payload", pl::Writer().u32(B + 12).u32(B + 1).u32(0).u32(0).u32(0).u16(0).packet(26), BadLength},
    };
    for (const Row& r : rows) EXPECT_EQ(s.run(r.p), r.result) << r.what;
    EXPECT_EQ(s.cursor(B + 12), nullptr);
    // The mask keeps its own bits.
    CursorPtr masked = s.cursor(B + 11);
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(masked->bits->mask[0], 0xFF);
    EXPECT_EQ(masked->bits->mask[1], 0x01);
    EXPECT_EQ(masked->bits->mask[2], 0x00);

    EXPECT_EQ(s.run(CursorServer::freeCursor(B + 11)), 0);
    EXPECT_EQ(s.cursor(B + 11), nullptr);
    EXPECT_EQ(s.run(CursorServer::freeCursor(B + 11)), BadCursor);
    EXPECT_EQ(s.run(CursorServer::recolor(B + 11, 0, 0)), BadCursor);
}

TEST_F(Cursors, ArgbCursorFromPictures) {
    const int w = 3, h = 2;
    const std::vector<uint32_t> argb = {0x80FF0000, 0xFF00FF00, 0x00000000, 0xFF0000FF, 0x40404040, 0xFFFFFFFF};
    ASSERT_NE(s.picture(B + 20, B + 21, w, h, 32, PICT_a8r8g8b8, argb), nullptr);
    ASSERT_NE(s.picture(B + 22, B + 23, w, h, 24, PICT_x8r8g8b8, argb), nullptr);
    ASSERT_EQ(s.run(CursorServer::argb(B + 30, B + 20, 3, 2)), 0);
    ASSERT_EQ(s.run(CursorServer::argb(B + 31, B + 22, 1, 1)), 0);
    CursorPtr direct = s.cursor(B + 30), converted = s.cursor(B + 31);
    ASSERT_NE(direct, nullptr);
    ASSERT_NE(converted, nullptr);
    for (int i = 0; i < w * h; i++) {
        EXPECT_EQ(direct->bits->argb[i], argb[size_t(i)]) << i;
        EXPECT_EQ(converted->bits->argb[i], argb[size_t(i)] | 0xFF000000u) << i;
    }
    EXPECT_EQ(s.run(CursorServer::argb(B + 32, B + 20, 4, 0)), BadMatch);
    EXPECT_EQ(s.run(CursorServer::argb(B + 32, B + 99, 0, 0)), s.run(CursorServer::argb(B + 32, B + 98, 0, 0)));
    EXPECT_NE(s.run(CursorServer::argb(B + 32, B + 99, 0, 0)), 0);
    EXPECT_EQ(s.run(CursorServer::argb(B + 30, B + 20, 0, 0)), BadIDChoice);
    EXPECT_EQ(s.cursor(B + 32), nullptr);
}

pl::Packet delayCutShort() {
    pl::Writer w;
    putCardN(w, B + 50);
    putCardN(w, 1);
    putCardN(w, B + 10);
    w.u8(0x80);
    return w.packet(78);
}

// An animation of the one frame B + 10 whose id is B + 50 written in `bytes` bytes
// (zero groups added above the number's own), with `top` as the last byte's group.
pl::Packet longId(size_t bytes, uint8_t top) {
    pl::Writer w;
    uint64_t v = B + 50;
    for (size_t i = 0; i + 1 < bytes; i++, v >>= 7) w.u8(0x80 | (v & 0x7F));
    w.u8(top);
    putCardN(w, 1);
    putCardN(w, B + 10);
    return w.packet(78);
}

TEST_F(Cursors, AnimatedCursorDelaysAndFaults) {
    s.bitmap(B + 1, 8, 8, [](int x, int y) { return x == y; });
    for (uint32_t i = 0; i < 3; i++)
        ASSERT_EQ(s.run(CursorServer::glyph(B + 10 + i, B + 1, 0, 0x10 * (i + 1), 0, 0, 0)), 0);
    struct Row {
        std::vector<uint32_t> delays;
        std::vector<uint32_t> want;
    } rows[] = {
        {{100}, {100, 100, 100}},
        {{}, {60, 60, 60}},
        {{10, 20}, {10, 20, 20}},
        {{1, 2, 3, 4}, {1, 2, 3}},  // a delay past the frames is not read
        {{300000}, {300000, 300000, 300000}},
    };
    uint32_t cid = B + 40;
    for (const Row& r : rows) {
        ASSERT_EQ(s.run(CursorServer::anim(cid, 3, {B + 10, B + 11, B + 12}, r.delays)), 0);
        CursorPtr c = s.cursor(cid);
        ASSERT_TRUE(IsAnimCur(c));
        AnimCurPtr ac = GetAnimCur(c);
        ASSERT_EQ(ac->nelt, 3);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(ac->elts[i].delay, r.want[size_t(i)]) << i;
            EXPECT_EQ(ac->elts[i].pCursor, s.cursor(B + 10 + uint32_t(i)));
        }
        EXPECT_EQ(c->foreBlue, 0x10 * 257);  // the first frame's colours
        cid++;
    }

    // Shown: one frame record per frame, each the frame cursor's image and delay.
    s.take();
    plSetCursor(s.cursor(B + 40));
    auto shown = s.take();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(shown[0][size_t(i)].delay, 100u);
        EXPECT_EQ(shown[0][size_t(i)].width, 8);
        EXPECT_EQ(shown[0][size_t(i)].pixels[0], 0xFF000000u | uint32_t(0x10 * (i + 1))) << i;
    }

    struct Fault {
        const char* what;
        pl::Packet p;
        int result;
    } faults[] = {
        {"no frames", CursorServer::anim(B + 50, 0, {}, {}), BadValue},
        {"a count past the payload", CursorServer::anim(B + 50, uint64_t(1) << 40, {B + 10, B + 11}, {}), BadLength},
        {"one more frame than ids", CursorServer::anim(B + 50, 3, {B + 10, B + 11}, {}), BadLength},
        {"an unknown frame", CursorServer::anim(B + 50, 2, {B + 10, B + 99}, {}), BadCursor},
        {"an animated frame", CursorServer::anim(B + 50, 2, {B + 10, B + 40}, {}), BadMatch},
        {"id in use", CursorServer::anim(B + 40, 1, {B + 10}, {}), BadIDChoice},
        {"a number cut short", pl::Packet{78, {0x80}}, BadLength},
        {"a delay cut short", delayCutShort(), BadLength},
        // Numbers past 64 bits: an id of 11 bytes (its high groups all 0), and one
        // of 10 whose last group has more than the 64th bit.
        {"an 11-byte id", longId(11, 0), BadLength},
        {"a 10-byte id over 64 bits", longId(10, 2), BadLength},
    };
    for (const Fault& f : faults) EXPECT_EQ(s.run(f.p), f.result) << f.what;
    EXPECT_EQ(s.cursor(B + 50), nullptr);

    // Freeing the frames' resources leaves the animation whole; freeing it releases
    // them (the sanitizer reports what is left).
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(s.run(CursorServer::freeCursor(B + 10 + i)), 0);
    EXPECT_EQ(GetAnimCur(s.cursor(B + 41))->elts[2].pCursor->refcnt, 5);
    for (uint32_t c = B + 41; c < cid; c++) EXPECT_EQ(s.run(CursorServer::freeCursor(c)), 0);
}

// A cursor of a colour of its own, told apart by its first pixel.
uint32_t colourOf(const Shown& shown) { return shown.empty() ? 0 : shown[0].pixels[0] & 0xFFFFFF; }

TEST_F(Cursors, CursorOfTheWindowUnderThePoint) {
    s.bitmap(B + 1, 4, 4, [](int, int) { return true; });
    for (uint32_t i = 0; i < 6; i++)
        ASSERT_EQ(s.run(CursorServer::glyph(B + 10 + i, B + 1, 0, 0x100000 * (i + 1), 0, 0, 0)), 0);
    // top (cursor 1) with a child that inherits and a grandchild of its own (2);
    // shaped (3) with a bounding shape; input (4) with an input shape; behind (5)
    // under both; a bordered window (6).
    WindowPtr behind = s.window(100, 0, 100, 100, nullptr, B + 14);
    WindowPtr shaped = s.window(100, 0, 50, 50, nullptr, B + 12);
    WindowPtr input = s.window(150, 0, 50, 50, nullptr, B + 13);
    WindowPtr top = s.window(0, 0, 60, 60, nullptr, B + 10);
    WindowPtr child = s.window(10, 10, 30, 30, top);
    WindowPtr grand = s.window(5, 5, 10, 10, child, B + 11);
    WindowPtr bordered = s.window(200, 100, 20, 20, nullptr, B + 15, 5);
    s.shape(shaped, ShapeBounding, 0, 0, 20, 20);
    s.shape(input, ShapeInput, 25, 25, 50, 50);
    (void)behind;
    (void)grand;
    (void)bordered;
    s.take();

    struct Row {
        int x, y;
        uint32_t colour;  // 0: the root's (empty) cursor
    } rows[] = {
        {1, 1, 0x100000},     // top
        {12, 12, 0x100000},   // child inherits top's
        {17, 17, 0x200000},   // grandchild's own
        {59, 59, 0x100000},   // top's last pixel
        {60, 5, 0},           // past top: the root
        {105, 5, 0x300000},   // inside the bounding shape
        {130, 30, 0x500000},  // outside it: the window behind
        {160, 10, 0x500000},  // outside the input shape
        {180, 30, 0x400000},  // inside it
        {199, 99, 0x500000},  // just outside the border
        {200, 100, 0x600000},  // the border's first pixel
        {229, 129, 0x600000},  // its last
    };
    for (const Row& r : rows) {
        EXPECT_EQ(s.run(CursorServer::setPos(uint32_t(top->drawable.id), r.x, r.y)), 0);
        auto shown = s.take();
        const Shown want = {};
        CursorPtr now = CurrentCursor;
        ASSERT_NE(now, nullptr);
        const uint32_t got = now->bits->width ? ((uint32_t(now->foreRed >> 8) << 16) | (now->foreGreen >> 8 << 8) |
                                                 (now->foreBlue >> 8))
                                              : 0;
        EXPECT_EQ(got, r.colour) << r.x << "," << r.y;
        EXPECT_LE(shown.size(), 1u);
        (void)want;
    }

    // The same cursor twice: shown once.
    s.run(CursorServer::setPos(uint32_t(top->drawable.id), 1, 1));
    s.take();
    s.run(CursorServer::setPos(uint32_t(top->drawable.id), 2, 2));
    s.run(CursorServer::setPos(uint32_t(top->drawable.id), 12, 12));
    EXPECT_TRUE(s.take().empty());

    // A warp to window 0 moves the software cursor only.
    std::vector<PointerMove> moves;
    EXPECT_EQ(s.run(CursorServer::setPos(0, 180, 30)), 0);
    EXPECT_TRUE(s.take(&moves).empty());
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].type, int(GUI_MOVE_SOFTWARE_CURSOR));
    EXPECT_EQ(lastCursorPos.x, 12);
    moves.clear();
    EXPECT_EQ(s.run(CursorServer::setPos(uint32_t(top->drawable.id), 17, 17)), 0);
    ASSERT_EQ(s.take(&moves).size(), 1u);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].type, int(GUI_WARP_POINTER));
    EXPECT_EQ(moves[0].x, 17);
    EXPECT_EQ(s.run(CursorServer::setPos(B + 999, 1, 1)), BadWindow);

    // Recolouring the shown cursor sends it again; another cursor: nothing.
    EXPECT_EQ(s.run(CursorServer::recolor(B + 11, 0x123456, 0)), 0);
    auto shown = s.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(colourOf(shown[0]), 0x123456u);
    EXPECT_EQ(s.run(CursorServer::recolor(B + 10, 0x654321, 0)), 0);
    EXPECT_TRUE(s.take().empty());

    // A grab holds the cursor: neither tree changes nor local motion change it.
    cursorSetGrab(1, uint32_t(top->drawable.id));
    UnmapWindow(grand, FALSE);
    EXPECT_EQ(KpzDoMouseMove(180, 30), 0);
    cursorEvaluatePointer();
    EXPECT_TRUE(s.take().empty());
    // Without the grab holding it, the grab window's cursor outside the grab window,
    // the window's own inside it.
    cursorSetGrab(0, uint32_t(top->drawable.id));
    s.run(CursorServer::setPos(uint32_t(top->drawable.id), 180, 30));
    EXPECT_EQ(colourOf(s.take().at(0)), 0x654321u);
    s.run(CursorServer::setPos(uint32_t(top->drawable.id), 12, 12));
    EXPECT_TRUE(s.take().empty()) << "top's cursor is shown already";
    cursorSetGrab(0, 0);
    s.run(CursorServer::setPos(uint32_t(top->drawable.id), 180, 30));
    EXPECT_EQ(colourOf(s.take().at(0)), 0x400000u);
}

TEST_F(Cursors, FreedShownCursorStaysHeldAndANewOneIsSent) {
    s.bitmap(B + 1, 4, 4, [](int, int) { return true; });
    ASSERT_EQ(s.run(CursorServer::glyph(B + 10, B + 1, 0, 0xAA0000, 0, 0, 0)), 0);
    WindowPtr w = s.window(0, 0, 50, 50, nullptr, B + 10);
    s.run(CursorServer::setPos(uint32_t(w->drawable.id), 5, 5));
    ASSERT_EQ(s.take().size(), 1u);
    CursorPtr shown = CurrentCursor;
    ASSERT_EQ(shown, s.cursor(B + 10));

    // The grab keeps the tree walk away while the cursor loses its resource and its
    // window: the shown cursor is still held (reading it is no use after free).
    cursorSetGrab(1, 0);
    EXPECT_EQ(s.run(CursorServer::freeCursor(B + 10)), 0);
    FreeResource(w->drawable.id, RT_NONE);
    EXPECT_EQ(CurrentCursor, shown);
    EXPECT_EQ(shown->refcnt, 1);
    EXPECT_EQ(shown->foreRed, 0xAAAA);
    cursorSetGrab(0, 0);

    // A new cursor under the pointer is sent.
    ASSERT_EQ(s.run(CursorServer::glyph(B + 11, B + 1, 0, 0x00BB00, 0, 0, 0)), 0);
    WindowPtr w2 = s.window(0, 0, 50, 50, nullptr, B + 11);
    s.run(CursorServer::setPos(uint32_t(w2->drawable.id), 5, 5));
    auto sent = s.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(colourOf(sent[0]), 0x00BB00u);
    EXPECT_EQ(CurrentCursor, s.cursor(B + 11));
}

TEST_F(Cursors, LocalPointerPositionIsEvaluatedOnTheEngineSide) {
    s.bitmap(B + 1, 4, 4, [](int, int) { return true; });
    ASSERT_EQ(s.run(CursorServer::glyph(B + 10, B + 1, 0, 0x0000CC, 0, 0, 0)), 0);
    ASSERT_EQ(s.run(CursorServer::glyph(B + 11, B + 1, 0, 0x00CC00, 0, 0, 0)), 0);
    s.window(0, 0, 40, 40, nullptr, B + 10);
    s.window(100, 100, 40, 40, nullptr, B + 11);
    s.take();
    xdt.wm = 1;

    // Recorded, not evaluated, until the engine task runs; the newest move wins.
    EXPECT_EQ(KpzDoMouseMove(20, 20), 1);
    EXPECT_EQ(KpzDoMouseMove(110, 110), 1);
    EXPECT_TRUE(s.take().empty());
    cursorEvaluatePointer();
    auto shown = s.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(colourOf(shown[0]), 0x00CC00u);
    cursorEvaluatePointer();
    EXPECT_TRUE(s.take().empty()) << "nothing recorded since";
    EXPECT_EQ(KpzDoMouseMove(-5, -7), 1);  // negative: treated as 0
    cursorEvaluatePointer();
    shown = s.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(colourOf(shown[0]), 0x0000CCu);
    // The server's own position is not the local one.
    EXPECT_EQ(lastCursorPos.x, 0);

    // Without a window manager of the session's own the root offsets are added.
    xdt.wm = 0;
    engineGuiCalls.qorgtkGetRootSize = [] {
        RootSize rs{};
        rs.xOffset = 100;
        rs.yOffset = 100;
        return rs;
    };
    EXPECT_EQ(KpzDoMouseMove(5, 5), 1);
    cursorEvaluatePointer();
    shown = s.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(colourOf(shown[0]), 0x00CC00u);
}

}  // namespace
}  // namespace qortest
