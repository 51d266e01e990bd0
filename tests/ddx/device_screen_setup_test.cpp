// The device screen's set-up through the X start-up: a second set-up in one server
// generation, the failures that leave no screen, a screen the engine has not sized
// yet, the cursor recolouring, and many server resets over the real screen.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "device_screen_fixture.h"
#include "engine/cmdline.h"
#include "engine/xstart/xserver_start.h"
#include "support/captured_log.h"
#include "xserver/include/compint.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/damagestr.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/privates.h"
#include "xserver/mi/mi.h"

namespace qortest {
namespace {

bool hasDepth32Visual(ScreenPtr s) {
    for (int i = 0; i < s->numVisuals; i++)
        if (s->visuals[i].nplanes == 32) return true;
    return false;
}

// Adds screen 0 with the device set-up outside finish_init, as a second set-up of the
// generation would; null when the set-up fails.
ScreenPtr addScreen() {
    if (AddScreen(linuxScreenInit, 0, nullptr) != 0) return nullptr;
    ScreenPtr s = screenInfo.screens[0];
    EXPECT_TRUE(CreateScratchPixmapsForScreen(s));
    EXPECT_TRUE(s->CreateScreenResources(s));
    return s;
}

void removeScreen(ScreenPtr s) {
    FreeAllResources();
    FreeScratchPixmapsForScreen(s);
    s->CloseScreen(s);
    dixFreePrivates(s->devPrivates, PRIVATE_SCREEN);
    free(s);
    screenInfo.screens[0] = nullptr;
    screenInfo.numScreens = 0;
}

// Ends the generation's screen and clients but keeps the generation: the server
// client gets its resource table back.
void endScreenOnly(DeviceScreenServer& server) {
    xserverShutdown();
    server.shutdownDone();
    ASSERT_TRUE(InitClientResources(serverClient));
}

TEST(DeviceScreenSetUp, ASecondSetUpInOneGenerationRegistersNothingTwice) {
    DeviceScreenServer server;
    ScreenPtr first = server.screen;
    ASSERT_NE(first, nullptr);
    const RESTYPE typesOfFirst = lastResourceType;
    EXPECT_NE(GetCompScreen(first), nullptr);
    EXPECT_NE(damageGetScrPriv(first), nullptr);
    EXPECT_NE(GetPictureScreenIfSet(first), nullptr);
    EXPECT_TRUE(hasDepth32Visual(first));
    EXPECT_EQ(miGetZeroLineBias(first), 0xD8u);
    const uint64_t generation = serverGeneration;
    // The generation's screen goes; a new one is set up without a new generation.
    endScreenOnly(server);
    const RESTYPE types = lastResourceType;
    EXPECT_LE(types, typesOfFirst);
    ASSERT_EQ(serverGeneration, generation);
    ScreenPtr second = addScreen();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(lastResourceType, types);
    EXPECT_EQ(GetCompScreen(second), nullptr);
    EXPECT_FALSE(hasDepth32Visual(second));
    EXPECT_NE(damageGetScrPriv(second), nullptr);
    EXPECT_NE(GetPictureScreenIfSet(second), nullptr);
    removeScreen(second);
    EXPECT_EQ(iPadScreen.pfbMemory, nullptr);
}

// Set-ups that fail leave no screen, no default colormap id and no buffer of theirs.
TEST(DeviceScreenSetUp, FailuresLeaveNoScreenAndNoBuffer) {
    DeviceScreenServer server;
    ASSERT_NE(server.screen, nullptr);
    endScreenOnly(server);
    PixmapFormatRec* format24 = nullptr;
    for (int i = 0; i < screenInfo.numPixmapFormats; i++)
        if (screenInfo.formats[i].depth == 24) format24 = &screenInfo.formats[i];
    ASSERT_NE(format24, nullptr);
    const PixmapFormatRec saved24 = *format24;
    struct Case {
        const char* what;
        int width, height, bitsPerPixel;
    } cases[] = {
        {"wider than a pixmap row", 32768, 10, 32},
        {"taller than a pixmap", 10, 32768, 32},
        {"the root size of a 40000 x 30000 configuration", 40000, 30000, 32},
        {"negative size", -1, 10, 32},
        {"bits per pixel not a power of two", 10, 10, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iPadScreen.width = c.width;
        iPadScreen.height = c.height;
        format24->bitsPerPixel = uint8_t(c.bitsPerPixel);  // the padding rows follow at AddScreen
        EXPECT_EQ(AddScreen(linuxScreenInit, 0, nullptr), -1);
        EXPECT_EQ(screenInfo.numScreens, 0);
        EXPECT_EQ(iPadScreen.pfbMemory, nullptr);
        EXPECT_EQ(miVisuals, nullptr);
        *format24 = saved24;
    }
    FreeAllResources();
}

// A screen the engine has not sized yet still has a screen pixmap (0 x 0) for its root.
TEST(DeviceScreenSetUp, AnUnsizedScreenHasAnEmptyScreenPixmap) {
    DeviceScreenServer server(0, 0);
    ScreenPtr s = server.screen;
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(miScreenPixmapIsOwn(s));
    PixmapPtr p = s->GetScreenPixmap(s);
    EXPECT_EQ(p->drawable.width, 0);
    EXPECT_EQ(p->drawable.height, 0);
    EXPECT_EQ(s->GetWindowPixmap(s->root), p);
}

int restructured = 0;
void countRestructured() { restructured++; }

TEST(DeviceScreenSetUp, RecolouringSendsOnlyTheShownCursorAgain) {
    DeviceScreenServer server;
    ASSERT_NE(server.screen, nullptr);
    DdxHooks hooks = *ddxHooks();
    hooks.WindowsRestructured = countRestructured;
    ddxInstallHooks(&hooks);
    CursorRec shown{}, other{};
    struct Case {
        const char* what;
        CursorPtr recoloured;
        int grabbed;
        int restructured;
        CursorPtr shownAfter;
    } cases[] = {
        {"the shown cursor", &shown, 0, 1, nullptr},
        {"another cursor", &other, 0, 0, &shown},
        {"the shown cursor under a grab", &shown, 1, 0, &shown},
        {"no cursor", nullptr, 0, 0, &shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restructured = 0;
        CurrentCursor = &shown;
        cursor_grabbed = c.grabbed;
        server.screen->RecolorCursor(nullptr, server.screen, c.recoloured, TRUE);
        EXPECT_EQ(restructured, c.restructured);
        EXPECT_EQ(CurrentCursor, c.shownAfter);
    }
    CurrentCursor = nullptr;
    cursor_grabbed = 0;
    server.shutdown();
}

// Every reset closes the real screen and makes it again; nothing is left behind
// (the sanitizer's leak check sees the rest).
// The compositor connection of the seats is asked for only when the GUI runs on the
// Wayland back end: on X11 nothing is tried, so neither the library's nor our own
// complaint about a missing compositor appears.
TEST(DeviceScreenSetUp, TheWaylandSeatStepRunsOnAWaylandDesktopOnly) {
    const std::string runtime = "not-an-absolute-path";  // refused by the wayland library
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("WAYLAND_DISPLAY", "qor-no-such-compositor", 1);
    for (int wayland : {0, 1}) {
        SCOPED_TRACE(wayland ? "Wayland back end" : "X11 back end");
        bIsWaylandBackend = wayland;
        CapturedLog log;
        ::testing::internal::CaptureStderr();
        {
            DeviceScreenServer server;
            ASSERT_NE(server.screen, nullptr);
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.contains("could not connect to wayland server"), wayland == 1);
        EXPECT_EQ(err.find("XDG_RUNTIME_DIR") != std::string::npos, wayland == 1) << err;
    }
    bIsWaylandBackend = 0;
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(DeviceScreenSetUp, AHundredResetsRebuildTheScreen) {
    DeviceScreenServer server;
    ASSERT_NE(server.screen, nullptr);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(plResetAll(nullptr, nullptr, 0, 0, 0), Success);
        ASSERT_EQ(screenInfo.numScreens, 1);
        ScreenPtr s = screenInfo.screens[0];
        ASSERT_NE(s->root, nullptr);
        ASSERT_NE(GetCompScreen(s), nullptr) << "reset " << i;
        ASSERT_NE(iPadScreen.pfbMemory, nullptr);
    }
}

}  // namespace
}  // namespace qortest
