// The embedded server started the way the engine starts it, with the device
// screen's set-up as the screen procedure: the X start-up's server entries installed,
// the frame buffer's size set, a generation opened and its screen, root window and
// root cursor made.  The destructor ends the generation (every client, resource and
// the screen) and puts the previous device hooks back.
#pragma once

#include <gtest/gtest.h>

#include "ddx/ddx_install.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/fonts.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/xstart/xstart.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/windowstr.h"

namespace qortest {

class DeviceScreenServer {
public:
    using ScreenInit = Bool (*)(ScreenPtr, int, char**);
    explicit DeviceScreenServer(int width = 320, int height = 200, ScreenInit init = linuxScreenInit) {
        saved_ = ddxHooks();
        hooks_.linuxScreenInit = init;
        hooks_.CloseDownClient = CloseDownClient;
        hooks_.CloseFont = CloseFont;
        hooks_.dixGetGlyphs = dixGetGlyphs;
        ddxInstallHooks(&hooks_);
        plovaInstallHandlerLayer(&ddxHandlerLayer());
        xstartInstallServer();
        LimitClients = 256;
        // The server client of the process: tests of the core in the same program put
        // their own in place, which a first generation would otherwise replace.
        if (!serverClient) {
            static ClientRec server{};
            server.closeDownMode = RetainPermanent;
            serverClient = &server;
        }
        if (serverGeneration == 0) serverGeneration = 1;
        iPadScreen.width = width;
        iPadScreen.height = height;
        engineDisplayOps.serverInit();
        engineDisplayOps.serverFinish();
        screen = screenInfo.numScreens == 1 ? screenInfo.screens[0] : nullptr;
        EXPECT_NE(screen, nullptr);
    }
    ~DeviceScreenServer() {
        if (open_) engineDisplayOps.serverShutdown();
        ddxInstallHooks(saved_);
        EXPECT_EQ(iPadScreen.pfbMemory, nullptr) << "the frame buffer outlived its screen";
    }
    DeviceScreenServer(const DeviceScreenServer&) = delete;
    DeviceScreenServer& operator=(const DeviceScreenServer&) = delete;

    // Ends the generation now (the destructor then does nothing more).
    void shutdown() {
        engineDisplayOps.serverShutdown();
        open_ = false;
        screen = nullptr;
    }

    // The generation was ended by the test itself.
    void shutdownDone() {
        open_ = false;
        screen = nullptr;
    }

    ScreenPtr screen = nullptr;

private:
    const DdxHooks* saved_ = nullptr;
    DdxHooks hooks_{};
    bool open_ = true;
};

}  // namespace qortest
