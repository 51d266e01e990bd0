// KpzDoMouseMove from a second thread (the GUI's) while the engine thread changes the
// window tree, warps the pointer and evaluates the recorded positions: the handover
// is one atomic position and the grab state's atomic copy, so nothing of the tree is
// read off the engine thread (run under ThreadSanitizer by scripts/test.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cursor_fixture.h"

namespace qortest {
namespace {

constexpr uint32_t B = CursorServer::kBase;

TEST(CursorThreads, LocalMotionDuringWindowChanges) {
    CursorServer s;
    s.bitmap(B + 1, 4, 4, [](int, int) { return true; });
    ASSERT_EQ(s.run(CursorServer::glyph(B + 10, B + 1, 0, 0xFF0000, 0, 0, 0)), 0);
    ASSERT_EQ(s.run(CursorServer::glyph(B + 11, B + 1, 0, 0x00FF00, 0, 0, 0)), 0);
    WindowPtr a = s.window(0, 0, 100, 100, nullptr, B + 10);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, refused{0};
    std::thread gui([&] {
        int i = 0;
        while (!stop.load()) {
            (KpzDoMouseMove(i % 200, (i * 7) % 150) ? answered : refused)++;
            i++;
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 200; round++) {
        WindowPtr w = s.window(round % 150, round % 100, 30, 30, round % 2 ? a : nullptr, B + 11);
        s.run(CursorServer::setPos(uint32_t(a->drawable.id), round % 120, round % 90));
        cursorEvaluatePointer();
        if (round % 10 == 0) cursorSetGrab(round % 20 == 0, 0);
        UnmapWindow(w, FALSE);
        FreeResource(w->drawable.id, RT_NONE);
        cursorEvaluatePointer();
        s.take();
    }
    cursorSetGrab(0, 0);
    // The GUI thread has had its say at least once before it stops.
    while (answered.load() + refused.load() == 0) std::this_thread::yield();
    stop = true;
    gui.join();
    cursorEvaluatePointer();
    s.take();
    EXPECT_GT(answered.load() + refused.load(), 0);
}

}  // namespace
}  // namespace qortest
