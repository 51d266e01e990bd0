// The repaint on the device screen as the engine starts it: the screen set-up
// installs the repaint last, so the root and the top-level windows get their damage
// records, and a pass through the installed handler layer sends the top-level
// window pixmaps (multiple-window mode) or the root's frame buffer (single-window
// mode), read with the pixmap's own row stride.
#include <gtest/gtest.h>

#include <vector>

#include "ddx/device_screen_fixture.h"
#include "ddx/refresh_fixture.h"

namespace qortest {
namespace {

WindowPtr serverWindow(WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw, uint32_t back) {
    int e = 0;
    const XID id = FakeClientID(0);
    XID values[] = {back, 0xC08040};
    WindowPtr pWin = CreateWindow(id, parent, x, y, w, h, bw, InputOutput, CWBackPixel | CWBorderPixel, values, 0,
                                  serverClient, 0, &e);
    EXPECT_NE(pWin, nullptr) << "error " << e;
    if (pWin) {
        AddResource(id, RT_WINDOW, pWin);
        EXPECT_EQ(MapWindow(pWin, serverClient), Success);
    }
    return pWin;
}

void solidFill(WindowPtr w, uint32_t pixel, xRectangle r) {
    GCPtr pGC = GetScratchGC(w->drawable.depth, w->drawable.pScreen);
    ASSERT_NE(pGC, nullptr);
    changeGC(pGC, GCForeground, {pixel});
    ValidateGC(&w->drawable, pGC);
    pGC->ops->PolyFillRect(&w->drawable, pGC, 1, &r);
    FreeScratchGC(pGC);
}

// A pass through the engine's handler layer, as its timer runs it.
std::vector<ImageRecord> layerPass() {
    dropSignals();
    iPadScreen.dirty = 1;
    plovaHandlerLayer()->doRefresh();
    return takeImageRecords();
}

TEST(RepaintDeviceScreen, TopLevelWindowPixmapsInMultipleWindowMode) {
    bMultipleWindowMode = 1;
    {
        DeviceScreenServer server(640, 480);
        ASSERT_NE(server.screen, nullptr);
        WindowPtr root = server.screen->root;
        ASSERT_NE(root, nullptr);
        EXPECT_NE(root->devPriv.pDamage, nullptr);
        WindowPtr w = serverWindow(root, 50, 40, 100, 80, 2, 0x203040);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->redirectDraw);
        ASSERT_NE(w->devPriv.pDamage, nullptr);

        std::vector<ImageRecord> records = layerPass();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].window, w->drawable.id);
        EXPECT_EQ((std::vector<int>{records[0].header.width, records[0].header.height, records[0].header.w,
                                    records[0].header.h}),
                  (std::vector<int>{104, 84, 104, 84}));
        EXPECT_EQ(records[0].pixels[0], 0xC08040u);
        EXPECT_EQ(records[0].pixels[size_t(40) * 104 + 40], 0x203040u);

        solidFill(w, 0xFF0000, {10, 10, 5, 5});
        solidFill(root, 0x00FF00, {0, 0, 640, 480});
        records = layerPass();
        ASSERT_EQ(records.size(), 1u) << "the root is never sent in multiple-window mode";
        EXPECT_EQ((std::vector<int>{records[0].header.x, records[0].header.y, records[0].header.w,
                                    records[0].header.h}),
                  (std::vector<int>{12, 12, 5, 5}));
        for (uint32_t p : records[0].pixels) EXPECT_EQ(p, 0xFF0000u);
    }
    bMultipleWindowMode = 0;
}

TEST(RepaintDeviceScreen, RootFrameBufferInSingleWindowMode) {
    bMultipleWindowMode = 0;
    // An odd width: the records carry exactly the rectangle, clipped to the screen.
    DeviceScreenServer server(333, 200);
    ASSERT_NE(server.screen, nullptr);
    WindowPtr root = server.screen->root;
    ASSERT_NE(root->devPriv.pDamage, nullptr);
    solidFill(root, 0x336699, {0, 0, 333, 200});
    std::vector<ImageRecord> records = layerPass();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].window, root->drawable.id);
    EXPECT_EQ((std::vector<int>{records[0].header.width, records[0].header.height, records[0].header.w,
                                records[0].header.h}),
              (std::vector<int>{333, 200, 333, 200}));

    solidFill(root, 0xABCDEF, {300, 150, 40, 40});
    records = layerPass();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ((std::vector<int>{records[0].header.x, records[0].header.y, records[0].header.w, records[0].header.h}),
              (std::vector<int>{300, 150, 33, 40}));
    // The pixels are the frame buffer's, row by row at its padded stride.
    std::lock_guard<std::mutex> lock(iPadScreen.mutex);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 33; x++) {
            const auto* row = reinterpret_cast<const uint32_t*>(iPadScreen.pfbMemory +
                                                                size_t(150 + y) * size_t(iPadScreen.paddedBytesWidth));
            ASSERT_EQ(records[0].pixels[size_t(y) * 33 + size_t(x)], row[300 + x]) << x << "," << y;
            ASSERT_EQ(row[300 + x] & 0xFFFFFF, 0xABCDEFu);
        }
}

}  // namespace
}  // namespace qortest
