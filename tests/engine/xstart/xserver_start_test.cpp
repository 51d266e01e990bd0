// The embedded X server's generations over the stand-in screen: what xserver_init
// keeps and resets, what finish_init builds (formats, padding rows, depth pixmaps,
// root window and cursor), how a generation ends, and the process end when the
// screen cannot be set up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine_display.h"
#include "engine/xstart/xserver_start.h"
#include "engine/xstart/xstart.h"
#include "support/captured_log.h"
#include "support/xscreen/xscreen.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/resource.h"
#include "xserver/include/windowstr.h"

namespace {

// One entry per client that recordingClose takes down. Index and mode are copied, not kept as a
// ClientPtr, because the record is deleted a few lines later and the checks run after that.
struct Closed {
    int index;
    int mode;
};
std::vector<Closed> closed;

// The device layer's close as far as the core sees it: resources and slot go.
void recordingClose(ClientPtr c) {
    closed.push_back({c->index, c->closeDownMode});
    // The resources go while the record is still valid and in its slot. The slot is emptied before
    // the delete, so clients[] does not keep a pointer to freed memory.
    FreeClientResources(c);
    clients[c->index] = nullptr;
    delete c;
}

// Returned by value: the caller installs the address of its own local copy, so it uninstalls with
// ddxInstallHooks(nullptr) before that local ends.
DdxHooks standInHooks() {
    DdxHooks h{};
    h.linuxScreenInit = qortest::xscreenInit;
    h.CloseDownClient = recordingClose;
    return h;
}

// A session client with one pixmap of its own.
void addClientWithPixmap(int index) {
    auto* c = new ClientRec{};
    c->index = int16_t(index);
    // The index sits in the id bits from CLIENTOFFSET up, so the ids of client 3 start at 3 <<
    // CLIENTOFFSET.
    c->clientAsMask = Mask(index) << CLIENTOFFSET;
    clients[index] = c;
    ASSERT_TRUE(InitClientResources(c));
    // One past the highest slot in use: client 1 makes it 2, and client 3 makes it 4 although slot
    // 2 stays empty.
    if (index >= currentMaxClients) currentMaxClients = index + 1;
    // Needs the screen that finish_init sets up, so this helper can only run between finish_init
    // and xserverShutdown.
    ScreenPtr s = screenInfo.screens[0];
    PixmapPtr p = s->CreatePixmap(s, 8, 8, 24, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(AddResource(FakeClientID(index), RT_PIXMAP, p));
}

TEST(XServerStart, GenerationsScreenAndShutdown) {
    DdxHooks hooks = standInHooks();
    ddxInstallHooks(&hooks);
    qortest::xscreenLog() = qortest::XScreenLog{};
    closed.clear();
    const uint64_t generation = serverGeneration;

    // A nonzero value, so that the later check for 0 proves that xserver_init resets it.
    fUseWindowLevel = 1;
    xserver_init();
    EXPECT_EQ(serverGeneration, generation + 1);
    ASSERT_NE(serverClient, nullptr);
    ClientPtr server = serverClient;
    EXPECT_EQ(clients[0], server);
    EXPECT_EQ(currentMaxClients, 1);
    EXPECT_EQ(server->index, 0);
    EXPECT_EQ(server->clientAsMask, 0u);
    EXPECT_EQ(server->closeDownMode, RetainPermanent);
    EXPECT_EQ(fUseWindowLevel, 0);
    EXPECT_EQ(screenInfo.numScreens, 0);

    finish_init();
    EXPECT_EQ(monitorResolution, 128);
    EXPECT_EQ(screenInfo.imageByteOrder, 0);
    EXPECT_EQ(screenInfo.bitmapScanlineUnit, 32);
    EXPECT_EQ(screenInfo.bitmapScanlinePad, 32);
    EXPECT_EQ(screenInfo.bitmapBitOrder, 0);
    // Each row is depth, bits per pixel and scanline pad. Depth 4 takes 8 bits for a pixel and
    // depth 24 takes 32.
    const PixmapFormatRec formats[] = {{1, 1, 32}, {4, 8, 32}, {8, 8, 32}, {24, 32, 32}, {32, 32, 32}};
    ASSERT_EQ(screenInfo.numPixmapFormats, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(screenInfo.formats[i].depth, formats[i].depth) << i;
        EXPECT_EQ(screenInfo.formats[i].bitsPerPixel, formats[i].bitsPerPixel) << i;
        EXPECT_EQ(screenInfo.formats[i].scanlinePad, formats[i].scanlinePad) << i;
    }
    // The rows follow from the 32-bit pad. Depth 8 puts 32 / 8 = 4 pixels in a unit, so padRoundUp
    // is 4 - 1 = 3 and padPixelsLog2 is 2; depth 1 puts 32 there, giving 31 and 5; at 32 bits per
    // pixel both are 0. The unit is 4 bytes for all of them, so padBytesLog2 stays 2.
    struct Row {
        int depth, padRoundUp, padPixelsLog2, padBytesLog2, notPower2, bitsPerPixel;
    } rows[] = {{1, 31, 5, 2, 0, 1}, {4, 3, 2, 2, 0, 8}, {8, 3, 2, 2, 0, 8}, {24, 0, 0, 2, 0, 32}, {32, 0, 0, 2, 0, 32}};
    for (const Row& r : rows) {
        const PaddingInfo& p = PixmapWidthPaddingInfo[r.depth];
        EXPECT_EQ(p.padRoundUp, r.padRoundUp) << r.depth;
        EXPECT_EQ(p.padPixelsLog2, r.padPixelsLog2) << r.depth;
        EXPECT_EQ(p.padBytesLog2, r.padBytesLog2) << r.depth;
        EXPECT_EQ(p.notPower2, r.notPower2) << r.depth;
        EXPECT_EQ(p.bitsPerPixel, r.bitsPerPixel) << r.depth;
    }

    ASSERT_EQ(screenInfo.numScreens, 1);
    ScreenPtr screen = screenInfo.screens[0];
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->myNum, 0);
    // Depth pixmaps of 0 x 0 exactly for the depths the screen lists.
    for (int n = 0; n <= QOR_MAX_DEPTH; n++) {
        const bool listed = n == 1 || n == 4 || n == 8 || n == 24 || n == 32;
        PixmapPtr p = scratchPixmap[n];
        EXPECT_EQ(p != nullptr, listed) << n;
        if (p) {
            EXPECT_EQ(p->drawable.depth, n);
            EXPECT_EQ(p->drawable.width, 0);
            EXPECT_EQ(p->drawable.height, 0);
        }
    }
    // A slot that holds a pixmap is left alone.
    PixmapPtr kept = scratchPixmap[8];
    createFyxScratchObjects(8);
    EXPECT_EQ(scratchPixmap[8], kept);
    freeFyxScratchObjects(8);
    EXPECT_EQ(scratchPixmap[8], nullptr);
    createFyxScratchObjects(8);
    EXPECT_NE(scratchPixmap[8], nullptr);

    ASSERT_NE(screen->root, nullptr);
    EXPECT_EQ(screen->root->drawable.id, 0u);
    EXPECT_TRUE(screen->root->mapped);
    ASSERT_NE(rootCursor, nullptr);
    EXPECT_EQ(rootCursor->bits->width, 0);
    EXPECT_EQ(rootCursor->bits->height, 0);

    // The one screen slot is taken.
    EXPECT_EQ(AddScreen(qortest::xscreenInit, 0, nullptr), -1);
    EXPECT_EQ(screenInfo.numScreens, 1);

    // Indices 1 and 3 leave a hole at slot 2, so the shutdown has to pass over an empty slot and
    // still close the clients in ascending order.
    addClientWithPixmap(1);
    addClientWithPixmap(3);
    xserverShutdown();
    ASSERT_EQ(closed.size(), 2u);
    EXPECT_EQ(closed[0].index, 1);
    EXPECT_EQ(closed[1].index, 3);
    EXPECT_EQ(closed[0].mode, DestroyAll);
    EXPECT_EQ(screenInfo.numScreens, 0);
    EXPECT_EQ(screenInfo.screens[0], nullptr);
    EXPECT_EQ(rootCursor, nullptr);
    for (int n = 0; n <= QOR_MAX_DEPTH; n++) EXPECT_EQ(scratchPixmap[n], nullptr) << n;
    // The count covers the depth pixmaps as well as the pixmap of each client, which
    // FreeClientResources releases through the resource table.
    EXPECT_EQ(qortest::xscreenLog().pixmaps, 0);
    // The server client's record outlives the generation, so reading it here is valid; only its
    // private storage is gone.
    EXPECT_EQ(server->devPrivates, nullptr);

    // The next generation keeps the server client and leaves other slots alone
    // (the reset has closed their clients).
    ClientRec stray{};
    clients[7] = &stray;
    currentMaxClients = 8;
    // The capture has to begin before xserver_init, or a message about leftover objects logged
    // during that call would be missed.
    qortest::CapturedLog log;
    xserver_init();
    EXPECT_EQ(serverGeneration, generation + 2);
    EXPECT_EQ(serverClient, server);
    EXPECT_EQ(clients[0], server);
    EXPECT_EQ(clients[7], &stray);
    EXPECT_EQ(currentMaxClients, 1);
    EXPECT_FALSE(log.contains("still allocated")) << "the first generation left objects behind";
    // stray lives on the stack and recordingClose would delete it, so its slot is emptied before
    // the next shutdown.
    clients[7] = nullptr;
    finish_init();
    EXPECT_EQ(screenInfo.numScreens, 1);
    EXPECT_TRUE(screenInfo.screens[0]->root->mapped);
    xserverShutdown();
    EXPECT_EQ(qortest::xscreenLog().pixmaps, 0);
    ddxInstallHooks(nullptr);
}

// The stand-in's set-up, then a refusal.
Bool failingInit(ScreenPtr s, int argc, char** argv) {
    qortest::xscreenInit(s, argc, argv);
    if (s->CloseScreen) s->CloseScreen(s);
    return FALSE;
}

// File-wide because neither an atexit handler nor the log callback takes a context argument
// through which the descriptor could be passed.
int reportFd = -1;
void reportScreens() {
    char line[64];
    const int n = snprintf(line, sizeof line, "\nscreens at exit: %d\n", screenInfo.numScreens);
    // Status 3 tells a failed report apart from the expected 1. It uses _exit because calling exit
    // again from within an exit handler is undefined.
    if (write(reportFd, line, size_t(n)) < 0) _exit(3);
}
void logToReport(const char* text, int len) {
    if (text && write(reportFd, text, size_t(len)) < 0) _exit(3);
}

// The refusal ends the whole process, so it is played in a forked child. The child sends its log
// and its exit report through a pipe, and the parent checks the text and the status.
TEST(XServerStart, RefusedScreenEndsTheProcessWithStatusOne) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Text still buffered in stdout would be copied into the child and printed a second time when
    // the child exits.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        reportFd = fds[1];
        kpzSetLogCallback(logToReport);
        // Exit handlers run on exit() but not on _exit() or abort(), so the report also proves
        // which way the process ended.
        atexit(reportScreens);
        DdxHooks hooks{};
        hooks.linuxScreenInit = failingInit;
        ddxInstallHooks(&hooks);
        xserver_init();
        finish_init();
        _exit(0);  // not reached
    }
    // read only reports the end of the pipe once every write end is closed, the parent's own
    // included. The pipe is drained before waitpid, since a child blocked on a full pipe would
    // never finish.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const size_t message = out.find("Couldn't add screen 0");
    ASSERT_NE(message, std::string::npos) << out;
    // The search starts at the message, so the report counts only if it comes after it.
    EXPECT_NE(out.find("screens at exit: 0", message), std::string::npos) << out;
}

TEST(XServerStart, DisplayEntriesWaitForTheDeviceLayer) {
    ddxInstallHooks(nullptr);
    EngineDisplayOps saved = engineDisplayOps;
    xstartInstall();
    ASSERT_NE(engineDisplayOps.serverInit, nullptr);
    const uint64_t generation = serverGeneration;
    qortest::CapturedLog log;
    engineDisplayOps.serverInit();
    engineDisplayOps.serverFinish();
    engineDisplayOps.freeAllResources();
    engineDisplayOps.serverShutdown();
    EXPECT_EQ(serverGeneration, generation);
    EXPECT_EQ(screenInfo.numScreens, 0);
    // One message from each of the four entries, which otherwise leave the generation and the
    // screen count as they were.
    EXPECT_EQ(log.count("No X device layer"), 4u);

    // With the device layer the entries run a whole generation.
    DdxHooks hooks = standInHooks();
    // xstartInstall is not called again: the entries installed before look for the device layer
    // when they are called.
    ddxInstallHooks(&hooks);
    engineDisplayOps.serverInit();
    engineDisplayOps.serverFinish();
    EXPECT_EQ(serverGeneration, generation + 1);
    EXPECT_EQ(screenInfo.numScreens, 1);
    engineDisplayOps.freeAllResources();
    engineDisplayOps.serverShutdown();
    EXPECT_EQ(screenInfo.numScreens, 0);
    EXPECT_EQ(qortest::xscreenLog().pixmaps, 0);
    // Once the generation has ended, a second shutdown finds nothing to do.
    engineDisplayOps.serverShutdown();
    ddxInstallHooks(nullptr);
    engineDisplayOps = saved;
}

}  // namespace
