// Engine start-up and shutdown, again and again: a session connection with its
// pipeline threads, keep-alive and engine thread, an X server generation over the
// stand-in screen with a client that owns a pixmap, and the desktop state's owned
// texts; engine_shutdown must leave no descriptor, thread, pixmap or allocation
// behind (the sanitizer's leak check covers the last) and clear the desktop state
// but for who the user is.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/xstart/xserver_start.h"
#include "engine/xstart/xstart.h"
#include "support/desktop_engine.h"
#include "support/xscreen/xscreen.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/resource.h"

namespace {

int openDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

int closes = 0;
void closeClient(ClientPtr c) {
    closes++;
    FreeClientResources(c);
    clients[c->index] = nullptr;
    delete c;
}

TEST(ShutdownCycles, TwoHundredStartsLeaveNothingBehind) {
    DdxHooks hooks{};
    hooks.linuxScreenInit = qortest::xscreenInit;
    hooks.CloseDownClient = closeClient;
    ddxInstallHooks(&hooks);
    EngineDisplayOps saved = engineDisplayOps;
    xstartInstall();
    PlovaHandlerLayer layer{};
    char* user = strdup("user-26");

    int baseline = -1;
    for (int cycle = 0; cycle < 200; cycle++) {
        SCOPED_TRACE(cycle);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        engineDisplayOps.serverInit();
        {
            qortest::DesktopEngine engine(&layer, fds[0]);
            ASSERT_TRUE(engine.ok());
            engineDisplayOps.serverFinish();
            ASSERT_EQ(screenInfo.numScreens, 1);

            auto* c = new ClientRec{};
            c->index = 1;
            c->clientAsMask = Mask(1) << CLIENTOFFSET;
            clients[1] = c;
            ASSERT_TRUE(InitClientResources(c));
            currentMaxClients = 2;
            ScreenPtr s = screenInfo.screens[0];
            ASSERT_TRUE(AddResource(FakeClientID(1), RT_PIXMAP, s->CreatePixmap(s, 16, 16, 24, 0)));

            xdt.slave = 1;
            xdt.userID = user;
            xdt.engine_started = 1;
            xdt.input_enabled = 1;
            xdt.launchDesktop = -1;
            xdt.root_title = bfromcstr("desktop");
            xdt.ownerID = bfromcstr("owner");
            xdt.display = strdup(":0");
            xdt.home = strdup("/tmp");
            xdt.hostExtensions = static_cast<char**>(calloc(3, sizeof(char*)));
            xdt.hostExtensions[0] = strdup("RENDER");
            xdt.hostExtensions[1] = strdup("SHAPE");
            xdt.xineramaMonitors = 1;
            xdt.xineramaMonitor = static_cast<XineramaScreenInfo*>(calloc(1, sizeof(XineramaScreenInfo)));
            engine.shutdown();
        }
        close(fds[1]);

        QorDesktop want;
        memset(static_cast<void*>(&want), 0, sizeof want);
        want.slave = 1;
        want.userID = user;
        EXPECT_EQ(memcmp(&want, &xdt, sizeof want), 0) << "the desktop state was not cleared";
        EXPECT_EQ(SharedPio, nullptr);
        EXPECT_EQ(screenInfo.numScreens, 0);
        EXPECT_EQ(qortest::xscreenLog().pixmaps, 0);
        EXPECT_EQ(closes, cycle + 1);
        const int fdsNow = openDescriptors();
        if (baseline < 0) baseline = fdsNow;
        ASSERT_EQ(fdsNow, baseline);
        if (HasFailure()) break;
    }
    free(user);
    xdt.userID = nullptr;
    xdt.slave = 0;
    engineDisplayOps = saved;
    ddxInstallHooks(nullptr);
}

}  // namespace
