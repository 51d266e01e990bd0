// The engine thread's entries of the window API and the root sizes, called while the
// GUI thread creates, toggles and destroys windows and retakes the monitor snapshot.
// They make no GTK call on the engine thread and meet the GUI thread only under the
// registry mutex (run under AddressSanitizer and ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/gui_calls.h"
#include "gui/gui_install.h"
#include "window_fixture.h"

namespace {

using qortest::WindowTest;

class WindowThreads : public WindowTest {};

TEST_F(WindowThreads, EngineEntriesWhileTheGuiCreatesAndDestroysWindows) {
    guiInstall();
    ASSERT_NE(engineGuiCalls.qorgtkSetRootSize, nullptr);
    constexpr uint64_t kFirst = 0x300001;
    constexpr int kWindows = 3, kRounds = 30;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread engine([&] {
        cJSON* config = cJSON_Parse("{\"MultipleWindowMode\":0,\"CustomSize\":1,\"UseAllMonitors\":0}");
        long i = 0;
        while (!stop.load()) {
            engineGuiCalls.qorgtkSetRootSize(i % 2 ? config : nullptr);
            const tagRootSize rs = engineGuiCalls.qorgtkGetRootSize();
            EXPECT_GE(rs.widthFullScreen, 1);
            engineGuiCalls.SwitchScaleMode(static_cast<int>(i % 3));
            const uint64_t w = kFirst + static_cast<uint64_t>(i % kWindows);
            int v = engineGuiCalls.qorgtkIsFullScreen(w);
            v += engineGuiCalls.qorgtkGetWindowFrameXOrigin(w) + engineGuiCalls.qorgtkGetWindowContentWidth(w);
            v += engineGuiCalls.engineIsMultipleWindowMode();
            (void)v;
            i++;
            calls.fetch_add(1);
        }
        cJSON_Delete(config);
    });

    for (int round = 0; round < kRounds; round++) {
        for (int k = 0; k < kWindows; k++) create(kFirst + k, 10 * k, 10 * k, 120, 80);
        rootWid = kFirst;
        for (int k = 0; k < kWindows; k++) {
            raise_signal_style(GUI_SET_FULLSCREEN, static_cast<uint32_t>(kFirst + k), round % 2);
            raise_signal_geometry(GUI_MOVE_WINDOW, static_cast<int>(kFirst + k), 5, 5, 130, 90, 0);
        }
        tick();
        rootSizeSetSnapshot(monitorSnapshotTake(gdk_display_get_default()));
        qortest::gtkDrain();
        for (int k = 0; k < kWindows; k++) raise_signal_int(GUI_DESTROY_WINDOW, static_cast<int>(kFirst + k));
        tick();
        rootWid = 0;
        qortest::gtkDrain();
    }
    // Let the engine thread run at least a little while windows exist.
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return calls.load() > 10; }, std::chrono::seconds(30)));
    stop = true;
    engine.join();
    qortest::gtkDrain();
    EXPECT_TRUE(GetQORObject()->xwinMap.empty());
    EXPECT_EQ(GetQORObject()->refcnt.load(), 0);
}

}  // namespace
