// The order in which the layers of the device screen run each wrapped procedure.
// Every layer's saved procedure (and, for the repaint layer, whose saved procedure is
// its own, the screen's slot above it) is replaced by a recorder that logs the
// layer's name and passes the call on the way the layers themselves do; the procedure
// at the bottom of each chain is replaced by a recorder too.  Each procedure is then
// called once on a real window of the real screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ddx/refresh.h"
#include "device_screen_fixture.h"
#include "xserver/include/compint.h"
#include "xserver/include/damagestr.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/window.h"

namespace qortest {
namespace {

std::vector<std::string> chainLog;  // "procedure/layer", in call order

// The layers that ran `proc`, in order.
std::vector<std::string> layersOf(const std::string& proc) {
    std::vector<std::string> layers;
    for (const std::string& e : chainLog)
        if (e.compare(0, proc.size() + 1, proc + "/") == 0) layers.push_back(e.substr(proc.size() + 1));
    return layers;
}

ScreenPtr screenOf(WindowPtr pWin) { return pWin->drawable.pScreen; }
ScreenPtr screenOf(ScreenPtr pScreen) { return pScreen; }
template <typename First, typename... Rest>
ScreenPtr screenOfFirst(First first, Rest...) {
    return screenOf(first);
}

// A recorder in a saved-procedure slot: logs `name`, then puts its own saved procedure
// into the screen's slot, calls it (when there is one), keeps what is installed
// afterwards and installs itself again.
template <int N, auto Slot, typename Proc>
struct Spy;
template <int N, auto Slot, typename R, typename... A>
struct Spy<N, Slot, R (*)(A...)> {
    using Proc = R (*)(A...);
    static inline Proc saved = nullptr;
    static inline const char* name = nullptr;
    static R call(A... a) {
        chainLog.emplace_back(name);
        ScreenPtr pScreen = screenOfFirst(a...);
        pScreen->*Slot = saved;
        if constexpr (std::is_void_v<R>) {
            if (saved) saved(a...);
            saved = pScreen->*Slot;
            pScreen->*Slot = call;
        } else {
            const R r = saved ? saved(a...) : R(TRUE);
            saved = pScreen->*Slot;
            pScreen->*Slot = call;
            return r;
        }
    }
    // Puts the recorder in `slot` (which keeps the procedure the recorder then calls).
    static void insert(Proc& slot, const char* layer) {
        saved = slot;
        name = layer;
        slot = call;
    }
};

#define SPY(n, proc) Spy<n, &ScreenRec::proc, proc##ProcPtr>

TEST(DeviceScreenChain, EachWrappedProcedureRunsTheLayersInOrder) {
    DeviceScreenServer server;
    ScreenPtr s = server.screen;
    ASSERT_NE(s, nullptr);
    CompScreenPtr cs = GetCompScreen(s);
    DamageScrPrivPtr ds = damageGetScrPriv(s);
    PictureScreenPtr ps = GetPictureScreenIfSet(s);
    ASSERT_TRUE(cs && ds && ps);
    // The repaint layer wraps CreateWindow last when it keeps damage on windows.
    const bool repaintWraps = s->CreateWindow == RefreshCreateWindow;
    if (!repaintWraps) {
        EXPECT_EQ(s->CreateWindow, compCreateWindow);
    }

    // CreateWindow: repaint, Composite, device hook, framebuffer.
    if (repaintWraps) SPY(1, CreateWindow)::insert(s->CreateWindow, "CreateWindow/repaint");
    SPY(2, CreateWindow)::insert(cs->CreateWindow, "CreateWindow/composite");
    SPY(3, CreateWindow)::insert(linuxScreen.CreateWindow, "CreateWindow/device hook");
    SPY(4, CreateWindow)::insert(SPY(3, CreateWindow)::saved, "CreateWindow/framebuffer");
    // RealizeWindow and UnrealizeWindow: Composite, device hook, framebuffer.
    SPY(5, RealizeWindow)::insert(cs->RealizeWindow, "RealizeWindow/composite");
    SPY(6, RealizeWindow)::insert(linuxScreen.RealizeWindow, "RealizeWindow/device hook");
    SPY(7, RealizeWindow)::insert(SPY(6, RealizeWindow)::saved, "RealizeWindow/framebuffer");
    SPY(8, UnrealizeWindow)::insert(cs->UnrealizeWindow, "UnrealizeWindow/composite");
    SPY(9, UnrealizeWindow)::insert(linuxScreen.UnrealizeWindow, "UnrealizeWindow/device hook");
    SPY(10, UnrealizeWindow)::insert(SPY(9, UnrealizeWindow)::saved, "UnrealizeWindow/framebuffer");
    // DestroyWindow: Composite, Damage, device hook, pictures, framebuffer.
    SPY(11, DestroyWindow)::insert(cs->DestroyWindow, "DestroyWindow/composite");
    SPY(12, DestroyWindow)::insert(ds->DestroyWindow, "DestroyWindow/damage");
    SPY(13, DestroyWindow)::insert(linuxScreen.DestroyWindow, "DestroyWindow/device hook");
    SPY(14, DestroyWindow)::insert(ps->DestroyWindow, "DestroyWindow/picture");
    SPY(15, DestroyWindow)::insert(SPY(14, DestroyWindow)::saved, "DestroyWindow/framebuffer");
    // PositionWindow: Composite, device hook, framebuffer.
    SPY(16, PositionWindow)::insert(cs->PositionWindow, "PositionWindow/composite");
    SPY(17, PositionWindow)::insert(linuxScreen.PositionWindow, "PositionWindow/device hook");
    SPY(18, PositionWindow)::insert(SPY(17, PositionWindow)::saved, "PositionWindow/framebuffer");
    // ResizeWindow: Composite, device hook, then the window management's procedure.
    SPY(19, ResizeWindow)::insert(cs->ResizeWindow, "ResizeWindow/composite");
    SPY(20, ResizeWindow)::insert(linuxScreen.ResizeWindow, "ResizeWindow/device hook");
    SPY(21, ResizeWindow)::insert(SPY(20, ResizeWindow)::saved, "ResizeWindow/bottom");
    // ReparentWindow: Composite, device hook; RestackWindow: device hook only.
    SPY(22, ReparentWindow)::insert(cs->ReparentWindow, "ReparentWindow/composite");
    SPY(23, ReparentWindow)::insert(linuxScreen.ReparentWindow, "ReparentWindow/device hook");
    SPY(24, ReparentWindow)::insert(SPY(23, ReparentWindow)::saved, "ReparentWindow/bottom");
    SPY(25, RestackWindow)::insert(linuxScreen.RestackWindow, "RestackWindow/device hook");
    SPY(26, RestackWindow)::insert(SPY(25, RestackWindow)::saved, "RestackWindow/bottom");
    // CloseScreen: Composite, Damage, the device screen, pictures, framebuffer.
    SPY(27, CloseScreen)::insert(cs->CloseScreen, "CloseScreen/composite");
    SPY(28, CloseScreen)::insert(ds->CloseScreen, "CloseScreen/damage");
    SPY(29, CloseScreen)::insert(iPadScreen.closeScreen, "CloseScreen/device screen");
    SPY(30, CloseScreen)::insert(ps->CloseScreen, "CloseScreen/picture");
    SPY(31, CloseScreen)::insert(SPY(30, CloseScreen)::saved, "CloseScreen/framebuffer");

    using Log = std::vector<std::string>;
    Log createChain = {"composite", "device hook", "framebuffer"};
    if (repaintWraps) createChain.insert(createChain.begin(), "repaint");
    const Log threeLayers = {"composite", "device hook", "framebuffer"};

    // Each call is made twice: the second shows that every layer is back in its place.
    WindowPtr w = nullptr;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        chainLog.clear();
        int error = 0;
        const XID id = FakeClientID(0);
        w = CreateWindow(id, s->root, 10, 10, 50, 40, 0, InputOutput, 0, nullptr, 24, serverClient, 0, &error);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(AddResource(id, RT_WINDOW, w));
        EXPECT_EQ(layersOf("CreateWindow"), createChain);

        chainLog.clear();
        ASSERT_TRUE(s->RealizeWindow(w));
        EXPECT_EQ(layersOf("RealizeWindow"), threeLayers);
        chainLog.clear();
        ASSERT_TRUE(s->UnrealizeWindow(w));
        EXPECT_EQ(layersOf("UnrealizeWindow"), threeLayers);
        chainLog.clear();
        ASSERT_TRUE(s->PositionWindow(w, w->drawable.x, w->drawable.y));
        EXPECT_EQ(layersOf("PositionWindow"), threeLayers);
        chainLog.clear();
        s->ResizeWindow(w, 10, 10, 50, 40, nullptr);
        EXPECT_EQ(layersOf("ResizeWindow"), (Log{"composite", "device hook", "bottom"}));
        chainLog.clear();
        s->ReparentWindow(w, s->root);
        EXPECT_EQ(layersOf("ReparentWindow"), (Log{"composite", "device hook", "bottom"}));
        chainLog.clear();
        s->RestackWindow(w, nullptr);
        EXPECT_EQ(layersOf("RestackWindow"), (Log{"device hook", "bottom"}));

        chainLog.clear();
        FreeResource(id, 0);
        EXPECT_EQ(layersOf("DestroyWindow"), (Log{"composite", "damage", "device hook", "picture", "framebuffer"}));
    }

    chainLog.clear();
    server.shutdown();
    EXPECT_EQ(layersOf("CloseScreen"), (Log{"composite", "damage", "device screen", "picture", "framebuffer"}));
}

}  // namespace
}  // namespace qortest
