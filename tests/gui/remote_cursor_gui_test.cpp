// The remote cursor on the local root window, read back with the XFixes cursor image
// (pixels and hot spot) over the root window, where the pointer rests.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <vector>

#include "support/cursor_shot.h"
#include "window_fixture.h"

namespace {

using qortest::WindowTest;

using qortest::CursorShot;

class XfixesProbe {
public:
    XfixesProbe() {
        c_ = xcb_connect(qortest::GtkRig::instance()->display().c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        auto* v = xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr);
        ok_ = v != nullptr;
        free(v);
    }
    ~XfixesProbe() { xcb_disconnect(c_); }
    bool ok() const { return ok_; }
    CursorShot shot() { return qortest::cursorShotOf(c_); }

private:
    xcb_connection_t* c_ = nullptr;
    bool ok_ = false;
};

// A frame of one opaque colour (opaque, so that premultiplying changes nothing) with
// a diagonal of another.
cursorData frame(int w, int h, int xhot, int yhot, uint32_t colour, uint32_t delay) {
    cursorData f;
    f.xhot = static_cast<uint16_t>(xhot);
    f.yhot = static_cast<uint16_t>(yhot);
    f.width = static_cast<uint16_t>(w);
    f.height = static_cast<uint16_t>(h);
    f.delay = delay;
    f.pixels = static_cast<uint32_t*>(malloc(size_t(w) * h * 4));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) f.pixels[y * w + x] = x == y ? 0xff000000u : colour;
    return f;
}

CursorShot expected(const cursorData& f) {
    CursorShot s;
    s.width = f.width;
    s.height = f.height;
    s.xhot = f.xhot;
    s.yhot = f.yhot;
    s.pixels.assign(f.pixels, f.pixels + size_t(f.width) * f.height);
    return s;
}

// The frames as handed to the pump (malloc'd array); `copies` keeps what each should
// look like.
cursorData* frames(const std::vector<cursorData>& list, std::vector<CursorShot>* copies) {
    auto* a = static_cast<cursorData*>(malloc(sizeof(cursorData) * list.size()));
    for (size_t i = 0; i < list.size(); i++) {
        a[i] = list[i];
        if (copies) copies->push_back(expected(list[i]));
    }
    return a;
}

class RemoteCursor : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(probe_.ok());
    }
    // Waits until the cursor shown is `want`.
    bool waitCursor(const CursorShot& want) {
        return qortest::gtkWaitFor([&] { return probe_.shot() == want; }, std::chrono::seconds(20));
    }
    XfixesProbe probe_;
};

TEST_F(RemoteCursor, OneFrameShowsWithItsPixelsAndHotSpot) {
    std::vector<CursorShot> want;
    raise_signal_cursor(1, frames({frame(24, 16, 5, 9, 0xff20c040u, 0)}, &want));
    tick();
    EXPECT_TRUE(waitCursor(want[0]));

    // No frame, or an empty first frame, brings back the default arrow.
    const CursorShot custom = probe_.shot();
    raise_signal_cursor(0, nullptr);
    tick();
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return !(probe_.shot() == custom); }, std::chrono::seconds(20)));
    const CursorShot arrow = probe_.shot();
    raise_signal_cursor(1, frames({frame(24, 16, 5, 9, 0xff20c040u, 0)}, nullptr));
    tick();
    EXPECT_TRUE(waitCursor(want[0]));
    cursorData* empty = static_cast<cursorData*>(calloc(1, sizeof(cursorData)));
    raise_signal_cursor(1, empty);
    tick();
    EXPECT_TRUE(waitCursor(arrow));
}

TEST_F(RemoteCursor, AnimationShowsFramesInOrderUntilAStaticCursor) {
    std::vector<CursorShot> want;
    raise_signal_cursor(3, frames({frame(16, 16, 1, 1, 0xffff0000u, 50), frame(16, 16, 2, 3, 0xff00ff00u, 100),
                                   frame(16, 16, 4, 5, 0xff0000ffu, 150)},
                                  &want));
    tick();
    // Record the frames as they change, for two full rounds.
    std::vector<int> seen;
    qortest::gtkWaitFor(
        [&] {
            const CursorShot now = probe_.shot();
            for (int i = 0; i < 3; i++)
                if (now == want[i] && (seen.empty() || seen.back() != i)) seen.push_back(i);
            return seen.size() >= 7;
        },
        std::chrono::seconds(30));
    ASSERT_GE(seen.size(), 7u);
    // Each frame follows the one before it, round and round.
    for (size_t i = 1; i < seen.size(); i++) EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 3) << "change " << i;

    // A static cursor stops the animation: it stays for longer than a whole round.
    std::vector<CursorShot> still;
    raise_signal_cursor(1, frames({frame(20, 20, 7, 7, 0xffffff00u, 0)}, &still));
    tick();
    ASSERT_TRUE(waitCursor(still[0]));
    const bool changed = qortest::gtkWaitFor([&] { return !(probe_.shot() == still[0]); }, std::chrono::milliseconds(900));
    EXPECT_FALSE(changed);
}

}  // namespace
