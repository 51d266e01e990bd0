// Local window events from the GUI through the engine task into the embedded X
// server's side: the requests they send reach the scripted server (the device
// layer's senders are doubles that build the protocol's records), the other events
// reach the device layer with their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_display.h"
#include "engine/notify.h"
#include "engine/xstart/xstart.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "xserver/core_fixture.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/windowstr.h"

namespace {

struct Calls {
    std::vector<std::string> seen;
} calls;

void sendWm(void* conn, WindowPtr w, unsigned code) {
    uint8_t r[12] = {128, 50, 3, 0};
    const uint32_t id = w ? w->drawable.id : 0;
    memcpy(r + 4, &code, 4);
    memcpy(r + 8, &id, 4);
    auto* pio = static_cast<PioPtr>(conn);
    pio->send(pio, r, sizeof r);
}

void sendConfigure(void* conn, WindowPtr w, unsigned flags) {
    uint8_t r[32] = {128, 40, 8, 0};
    memcpy(r + 4, &w->drawable.id, 4);
    memcpy(r + 12, &w->drawable.x, 2);
    memcpy(r + 14, &w->drawable.y, 2);
    memcpy(r + 16, &w->drawable.width, 2);
    memcpy(r + 18, &w->drawable.height, 2);
    memcpy(r + 28, &flags, 4);
    auto* pio = static_cast<PioPtr>(conn);
    pio->send(pio, r, sizeof r);
}

int resized(void*, XID w, int x, int y, int width, int height) {
    calls.seen.push_back("resized " + std::to_string(w) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                         std::to_string(width) + " " + std::to_string(height));
    return 0;
}
void minimized(void*, XID w) { calls.seen.push_back("minimized " + std::to_string(w)); }
void screenChanged(void*, int fromServer) { calls.seen.push_back("screen " + std::to_string(fromServer)); }

EngineNotify window(SignalType t, uint32_t id) {
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = t;
    n.u.handle = id;
    return n;
}

}  // namespace

TEST(LocalEvents, RequestsAndDeviceCalls) {
    qortest::CoreServer core;
    WindowRec win{};
    win.drawable.type = DRAWABLE_WINDOW;
    win.drawable.id = 0x10;
    win.drawable.x = 5;
    win.drawable.y = -6;
    win.drawable.width = 300;
    win.drawable.height = 200;
    ASSERT_TRUE(AddResource(win.drawable.id, RT_WINDOW, &win));
    const uint32_t unknown = 0x99;

    DdxHooks hooks{};
    hooks.plSendWmNotify = sendWm;
    hooks.plSendConfigureNotify = sendConfigure;
    hooks.linuxWindowResized = resized;
    hooks.linuxWindowMinimized = minimized;
    hooks.linuxScreenParametersChanged = screenChanged;
    ddxInstallHooks(&hooks);
    const EngineDisplayOps saved = engineDisplayOps;
    xstartInstall();
    calls.seen.clear();

    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":7,\"timeout\":20}]");
    ASSERT_GT(server.port(), 0);
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        EngineNotify close = window(GUI_CLOSE_WINDOW, win.drawable.id);
        EngineNotify done = window(GUI_MOVERESIZEDONE, win.drawable.id);
        EngineNotify doneUnknown = window(GUI_MOVERESIZEDONE, unknown);
        EngineNotify destroyed = window(GUI_WINDOW_DESTROYED, win.drawable.id);
        EngineNotify destroyedUnknown = window(GUI_WINDOW_DESTROYED, unknown);
        EngineNotify copy = window(GUI_COPY_X_SEL, win.drawable.id);
        EngineNotify lost = window(GUI_WINDOW_LOST_FOCUS, 0);
        EngineNotify lostUnknown = window(GUI_WINDOW_LOST_FOCUS, unknown);
        EngineNotify minimised = window(GUI_WINDOW_MINIMIZED, win.drawable.id);
        EngineNotify screen = window(GUI_SCREEN_PARAMETERS_CHANGED, 0);
        EngineNotify resize;
        memset(&resize, 0, sizeof resize);
        resize.type = GUI_WINDOW_RESIZED;
        resize.u.geometry = {static_cast<int>(win.drawable.id), -10, 20, 640, 480, 0};
        for (EngineNotify* n : {&close, &done, &doneUnknown, &destroyed, &destroyedUnknown, &copy, &lost,
                                &lostUnknown, &minimised, &screen, &resize})
            engine_notify(n);
        session.start();
        ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
        ASSERT_TRUE(qortest::waitUntil([] { return calls.seen.size() == 3; }, std::chrono::seconds(10)));
    }
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log.minor(0), 45);
    EXPECT_EQ(log.num(0, "window"), 0x10);
    EXPECT_EQ(log.minor(1), 40);
    EXPECT_EQ(log.num(1, "window"), 0x10);
    EXPECT_EQ(log.num(1, "x"), 5);
    EXPECT_EQ(log.num(1, "y"), -6);
    EXPECT_EQ(log.num(1, "flags"), 0);
    struct Wm {
        int code, window;
    };
    const Wm wms[] = {{7, 0x10}, {7, 0}, {10, 0x10}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(log.minor(2 + i), 50);
        EXPECT_EQ(log.num(2 + i, "code"), wms[i].code);
        EXPECT_EQ(log.num(2 + i, "window"), wms[i].window);
    }
    EXPECT_EQ(log.minor(5), 49);
    EXPECT_EQ(log.num(5, "flag"), 1);
    EXPECT_EQ(log.minor(6), 50);
    EXPECT_EQ(log.num(6, "code"), 2);
    EXPECT_EQ(log.num(6, "window"), 0);
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"minimized 16", "screen 0",
                                                     "resized 16 -10 20 640 480"}));
    engineDisplayOps = saved;
    ddxInstallHooks(nullptr);
    // A bare record, not a window of a screen: its delete function is skipped.
    FreeResource(win.drawable.id, RT_WINDOW);
}
