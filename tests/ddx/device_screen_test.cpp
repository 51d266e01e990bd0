// The device screen's frame buffer: row and size fields from the depth-24 pixmap
// format, sizes beyond the framebuffer's pixmap limits refused before any memory is
// taken (a 40000 x 30000 root would wrap a 32-bit size), a buffer the engine set kept;
// the millimetre sizes of the dots-per-inch rule; linuxCloseScreen unwrapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ddx/screen.h"
#include "xserver/core_fixture.h"
#include "xserver/mi/mi.h"

namespace {

class DeviceScreen : public testing::Test {
protected:
    void SetUp() override {
        saved_ = PixmapWidthPaddingInfo[24];
        // 32 bits per pixel, rows padded to 32 bits, as the server lists depth 24.
        PixmapWidthPaddingInfo[24] = PaddingInfo{0, 0, 2, 0, 0, 32};
        reset();
    }
    void TearDown() override {
        free(iPadScreen.pfbMemory);
        reset();
        PixmapWidthPaddingInfo[24] = saved_;
    }
    static void reset() {
        iPadScreen.width = iPadScreen.height = 0;
        iPadScreen.paddedBytesWidth = iPadScreen.paddedWidth = iPadScreen.bitsPerPixel = 0;
        iPadScreen.sizeInBytes = 0;
        iPadScreen.pfbMemory = nullptr;
        iPadScreen.closeScreen = nullptr;
    }
    PaddingInfo saved_{};
};

TEST_F(DeviceScreen, FrameBufferSizesAndLimits) {
    struct Case {
        int width, height;
        bool ok;
        int rowBytes;
    };
    const Case cases[] = {
        {1920, 1080, true, 7680},
        {1, 1, true, 4},
        {32767, 1, true, 131068},   // the widest row a pixmap takes
        {1, 32767, true, 4},        // the most rows
        {32768, 1, false, 0},
        {1, 32768, false, 0},
        {40000, 30000, false, 0},   // 4.8 GB: a 32-bit size would wrap to 505 MB
        {0x7FFFFFFF, 0x7FFFFFFF, false, 0},
        {-1, 10, false, 0},
        {10, -1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        iPadScreen.width = c.width;
        iPadScreen.height = c.height;
        ASSERT_EQ(iPadFrameBufferInit(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(iPadScreen.pfbMemory, nullptr);
            EXPECT_EQ(iPadScreen.sizeInBytes, 0u);
            continue;
        }
        EXPECT_EQ(iPadScreen.paddedBytesWidth, c.rowBytes);
        EXPECT_EQ(iPadScreen.paddedWidth, c.rowBytes / 4);
        EXPECT_EQ(iPadScreen.bitsPerPixel, 32);
        EXPECT_EQ(iPadScreen.sizeInBytes, uint64_t(c.rowBytes) * uint64_t(c.height));
        ASSERT_NE(iPadScreen.pfbMemory, nullptr);
        // The whole buffer is ours (ASan reports a short allocation) and starts black.
        EXPECT_EQ(iPadScreen.pfbMemory[iPadScreen.sizeInBytes - 1], 0);
        free(iPadScreen.pfbMemory);
        iPadScreen.pfbMemory = nullptr;
        iPadScreen.sizeInBytes = 0;
    }
}

TEST_F(DeviceScreen, ABufferTheEngineSetIsKeptAndAMissingFormatFails) {
    static unsigned char engineBuffer[64];
    iPadScreen.width = 4;
    iPadScreen.height = 4;
    iPadScreen.pfbMemory = engineBuffer;
    iPadScreen.sizeInBytes = sizeof engineBuffer;
    ASSERT_TRUE(iPadFrameBufferInit());
    EXPECT_EQ(iPadScreen.pfbMemory, engineBuffer);
    EXPECT_EQ(iPadScreen.sizeInBytes, sizeof engineBuffer);
    EXPECT_EQ(iPadScreen.paddedBytesWidth, 16);
    iPadScreen.pfbMemory = nullptr;

    PixmapWidthPaddingInfo[24] = PaddingInfo{};
    EXPECT_FALSE(iPadFrameBufferInit());
    EXPECT_EQ(iPadScreen.pfbMemory, nullptr);
}

TEST_F(DeviceScreen, MillimetresByTheDotsPerInchRule) {
    struct Case {
        int pixels, dpi, mm;
    };
    const Case cases[] = {{1920, 0, 488}, {1080, 0, 274}, {1920, 100, 488}, {1920, 96, 508}, {1080, 96, 286},
                          {0, 0, 0},      {40000, -5, 10160}};
    for (const Case& c : cases)
        EXPECT_EQ(iPadScreenMillimetres(c.pixels, c.dpi), c.mm) << c.pixels << " at " << c.dpi;
}

int closed = 0;
Bool recordingClose(ScreenPtr) {
    closed++;
    return TRUE;
}
Bool otherClose(ScreenPtr) { return FALSE; }

TEST_F(DeviceScreen, CloseScreenPutsTheWrappedProcedureBackAndFreesTheBuffer) {
    ScreenRec screen{};
    // The screen's private area, zeroed, as a real screen has one: the close reads the
    // seats' private of it when an earlier test of this process registered that key.
    std::vector<char> privates(size_t(std::max(dixPrivatesSize(PRIVATE_SCREEN), 8)));
    screen.devPrivates = reinterpret_cast<PrivatePtr>(privates.data());
    iPadScreen.width = iPadScreen.height = 8;
    ASSERT_TRUE(iPadFrameBufferInit());
    iPadScreen.closeScreen = recordingClose;
    screen.CloseScreen = linuxCloseScreen;
    closed = 0;
    EXPECT_TRUE(screen.CloseScreen(&screen));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(screen.CloseScreen, recordingClose);
    EXPECT_EQ(iPadScreen.pfbMemory, nullptr);  // and ASan finds nothing leaked

    iPadScreen.closeScreen = otherClose;  // the wrapped procedure's result is passed on
    screen.CloseScreen = linuxCloseScreen;
    EXPECT_FALSE(screen.CloseScreen(&screen));
}

TEST(DeviceScreenProcs, SaveScreenAndCursorsAlwaysSucceed) {
    EXPECT_TRUE(iPadSaveScreen(nullptr, 0));
    EXPECT_TRUE(iPadSaveScreen(nullptr, 1));
    EXPECT_TRUE(iPadRealizeCursor(nullptr, nullptr, nullptr));
    EXPECT_TRUE(iPadUnrealizeCursor(nullptr, nullptr, nullptr));
}

// The server's pixmap formats of depths 1, 4, 8, 24 and 32 for one test.
class Formats {
public:
    Formats() {
        saved_ = screenInfo;
        const PixmapFormatRec f[] = {{1, 1, 32}, {4, 8, 32}, {8, 8, 32}, {24, 32, 32}, {32, 32, 32}};
        screenInfo.numPixmapFormats = 5;
        for (int i = 0; i < 5; i++) screenInfo.formats[i] = f[i];
    }
    ~Formats() { screenInfo = saved_; }

private:
    ScreenInfo saved_{};
};

void freeLists(ScreenRec* s) {
    for (int i = 0; i < s->numDepths; i++) free(s->allowedDepths[i].vids);
    free(s->allowedDepths);
    free(s->visuals);
}

TEST(DeviceScreenVisuals, Depth24TrueColorAndDirectColorAndEmptyOtherDepths) {
    qortest::CoreServer server;
    Formats formats;
    ASSERT_TRUE(iPadDeclareVisualTypes());
    ScreenRec s{};
    ASSERT_TRUE(iPadInitVisuals(&s));
    EXPECT_EQ(miVisuals, nullptr);
    ASSERT_EQ(s.numDepths, 5);
    const int order[] = {24, 1, 4, 8, 32};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(s.allowedDepths[i].depth, order[i]);
        EXPECT_EQ(s.allowedDepths[i].numVids, i == 0 ? 2 : 0);
    }
    ASSERT_EQ(s.numVisuals, 2);
    const int classes[] = {TrueColor, DirectColor};
    for (int i = 0; i < 2; i++) {
        const VisualRec& v = s.visuals[i];
        SCOPED_TRACE(classes[i]);
        EXPECT_EQ(v.c_class, classes[i]);
        EXPECT_EQ(v.nplanes, 24);
        EXPECT_EQ(v.bitsPerRGBValue, 8);
        EXPECT_EQ(v.ColormapEntries, 256);
        EXPECT_EQ(v.redMask, 0xFF0000u);
        EXPECT_EQ(v.greenMask, 0xFF00u);
        EXPECT_EQ(v.blueMask, 0xFFu);
        EXPECT_EQ(v.offsetRed, 16);
        EXPECT_EQ(v.offsetGreen, 8);
        EXPECT_EQ(v.offsetBlue, 0);
        EXPECT_EQ(s.allowedDepths[0].vids[i], v.vid);
        EXPECT_NE(v.vid, 0u);
    }
    EXPECT_NE(s.visuals[0].vid, s.visuals[1].vid);
    EXPECT_EQ(s.rootDepth, 24);
    EXPECT_EQ(s.rootVisual, s.visuals[0].vid);
    freeLists(&s);
}

TEST(DeviceScreenVisuals, ClassOrderEntriesAndNoPreferredClass) {
    qortest::CoreServer server;
    // Every class at depth 8, preferred StaticGray: visuals in the fixed class order.
    ASSERT_TRUE(miSetVisualTypesAndMasks(8, 0x3F, 6, StaticGray, 0, 0, 0));
    ScreenRec s{};
    ASSERT_TRUE(iPadInitVisuals(&s));
    ASSERT_EQ(s.numVisuals, 6);
    const int order[] = {PseudoColor, GrayScale, StaticColor, TrueColor, DirectColor, StaticGray};
    const int entries[] = {256, 256, 256, 8, 8, 256};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(s.visuals[i].c_class, order[i]) << i;
        EXPECT_EQ(s.visuals[i].ColormapEntries, entries[i]) << i;
        const bool direct = order[i] == TrueColor || order[i] == DirectColor;
        EXPECT_EQ(s.visuals[i].redMask != 0, direct) << i;
    }
    EXPECT_EQ(s.rootVisual, s.visuals[5].vid);
    freeLists(&s);

    // Without a preferred class there is no root: the set-up fails, the registry is
    // emptied and the screen keeps its lists.
    ASSERT_TRUE(miSetVisualTypesAndMasks(24, 1 << TrueColor, 8, -1, 0xFF0000, 0xFF00, 0xFF));
    ScreenRec bare{};
    EXPECT_FALSE(iPadInitVisuals(&bare));
    EXPECT_EQ(miVisuals, nullptr);
    EXPECT_EQ(bare.visuals, nullptr);
    EXPECT_EQ(bare.allowedDepths, nullptr);
}

}  // namespace
