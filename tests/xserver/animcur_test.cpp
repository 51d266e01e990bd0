// Cursor image records, the animated-cursor wrap and the RENDER start-up, over the
// stand-in screen (whose CopyPlane draws) and the framebuffer test screen.
#include <gtest/gtest.h>

#include <set>

#include "xserver/comp_fixture.h"
#include "xserver/cursor_image.h"
#include "xserver/include/extension.h"
#include "xserver/tree_fixture.h"

namespace qortest {
namespace {

// Checks the four ways a pixel gets its value: foreground or background colour where the mask is
// set, zero where it is clear, and a plain copy when the cursor carries ARGB data.
TEST(CursorImage, TwoColourCursorThroughTheMaskAndArgbCopied) {
    TreeServer s;
    const std::vector<uint8_t> source = cursorSource();
    const std::vector<uint8_t> full = cursorMask(true), empty = cursorMask(false);
    cursorData rec{};

    CursorPtr c = makeCursor(&source, &full, nullptr, 0xffff, 0xffff, 0xffff, 0, 0, 0);
    std::vector<uint32_t> px = fillPixels(c, rec);
    EXPECT_EQ(rec.xhot, 3);
    EXPECT_EQ(rec.yhot, 5);
    EXPECT_EQ(rec.width, kCursorSize);
    EXPECT_EQ(rec.height, kCursorSize);
    // An assertion that stops the test, because the loop below indexes px.
    ASSERT_EQ(px.size(), 256u);
    for (int y = 0; y < kCursorSize; y++)
        for (int x = 0; x < kCursorSize; x++) {
            // The lowest bit of a byte is the leftmost pixel: x = 10 reads bit 2 of the row's byte
            // 1. The shift binds tighter than the &.
            const bool on = source[size_t(y) * kBitmapStride + size_t(x / 8)] >> (x % 8) & 1;
            ASSERT_EQ(px[size_t(y) * kCursorSize + size_t(x)], on ? 0xffffffffu : 0xff000000u) << x << "," << y;
        }
    FreeCursor(c, 0);

    // Colours keep the top 8 bits of each channel.
    c = makeCursor(&source, &full, nullptr, 0x12ff, 0x34ff, 0x5600, 0xab00, 0xcd00, 0xef00);
    px = fillPixels(c, rec);
    // 0x12ff, 0x34ff, 0x5600 becomes 0xff123456: the low bytes are dropped, not rounded, and alpha
    // is full.
    EXPECT_EQ((std::set<uint32_t>(px.begin(), px.end())), (std::set<uint32_t>{0xff123456u, 0xffabcdefu}));
    FreeCursor(c, 0);

    // With the mask clear, the result is transparent even though the source bits and the colours
    // are set.
    c = makeCursor(&source, &empty, nullptr, 0xffff, 0xffff, 0xffff, 0, 0, 0);
    px = fillPixels(c, rec);
    EXPECT_EQ((std::set<uint32_t>(px.begin(), px.end())), (std::set<uint32_t>{0u}));
    FreeCursor(c, 0);

    const std::vector<uint32_t> argb = cursorArgb();
    c = makeCursor(nullptr, nullptr, &argb, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(fillPixels(c, rec), argb);
    FreeCursor(c, 0);
}

// An animated cursor laid out as the device layer builds one: the record with its
// private area, then the AnimCurRec and its elements.
CursorPtr makeAnimCursor(std::vector<CursorPtr> frames, std::vector<CARD32> delays) {
    const size_t size = AnimCurRecOffset() + sizeof(AnimCurRec) + frames.size() * sizeof(AnimCurElt);
    CursorPtr c = static_cast<CursorPtr>(calloc(1, size));
    c->bits = &animCursorBits;
    c->refcnt = 1;
    AnimCurPtr ac = GetAnimCur(c);
    ac->nelt = int(frames.size());
    // The elements start right after the AnimCurRec, in the space that size reserved for them.
    ac->elts = reinterpret_cast<AnimCurElt*>(ac + 1);
    for (size_t i = 0; i < frames.size(); i++) ac->elts[i] = {frames[i], delays[i]};
    return c;
}

struct RecolorCall {
    CursorPtr cursor;
    Bool displayed;
};
// Screen procedures are plain function pointers with no context argument, so the recorders leave
// their results in globals that a test resets before use.
std::vector<RecolorCall> recolors;
void recordRecolor(DeviceIntPtr, ScreenPtr, CursorPtr c, Bool displayed) { recolors.push_back({c, displayed}); }
int closes = 0;
Bool recordClose(ScreenPtr) {
    closes++;
    return TRUE;
}

// The recorders go into the screen before AnimCurInit, which saves the procedures it finds there
// and calls them from its wrappers.
TEST(AnimatedCursor, RecolorReachesEveryFrameAndCloseUnwraps) {
    TreeServer s;
    s.screen->RecolorCursor = recordRecolor;
    const CloseScreenProcPtr standIn = s.screen->CloseScreen;
    s.screen->CloseScreen = recordClose;
    ASSERT_TRUE(AnimCurInit(s.screen));
    EXPECT_EQ(s.screen->RecolorCursor, AnimCurRecolorCursor);
    EXPECT_EQ(s.screen->CloseScreen, AnimCurCloseScreen);

    const std::vector<uint32_t> argb = cursorArgb();
    std::vector<CursorPtr> frames;
    for (int i = 0; i < 3; i++) frames.push_back(makeCursor(nullptr, nullptr, &argb, 0, 0, 0, 0, 0, 0));
    CursorPtr anim = makeAnimCursor(frames, {100, 200, 300});
    EXPECT_TRUE(IsAnimCur(anim));
    EXPECT_FALSE(IsAnimCur(frames[0]));

    for (Bool displayed : {TRUE, FALSE}) {
        recolors.clear();
        s.screen->RecolorCursor(nullptr, s.screen, anim, displayed);
        ASSERT_EQ(recolors.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ(recolors[i].cursor, frames[i]);
            // Only the first frame may count as displayed: TRUE gives 1, 0, 0 over the three
            // frames, and FALSE gives 0, 0, 0.
            EXPECT_EQ(recolors[i].displayed, displayed && i == 0) << i;
        }
        // The wrapper must still be in place after the call, or the next recolour would reach just
        // the one cursor passed in.
        EXPECT_EQ(s.screen->RecolorCursor, AnimCurRecolorCursor);
    }
    recolors.clear();
    // An ordinary cursor goes through the wrapper as a single call.
    s.screen->RecolorCursor(nullptr, s.screen, frames[1], TRUE);
    ASSERT_EQ(recolors.size(), 1u);
    EXPECT_EQ(recolors[0].cursor, frames[1]);

    closes = 0;
    EXPECT_TRUE(s.screen->CloseScreen(s.screen));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(s.screen->CloseScreen, recordClose);
    EXPECT_EQ(s.screen->RecolorCursor, recordRecolor);
    // The recorder closed nothing, so the screen's real procedure goes back for the fixture to
    // use.
    s.screen->CloseScreen = standIn;
    free(anim);
    for (CursorPtr f : frames) FreeCursor(f, 0);
}

// Runs the RENDER start-up twice: with no picture type the screen's procedures must stay
// untouched, with pictures they must be wrapped.
TEST(RenderStartup, WrapsTheCursorProceduresOnlyWithPictures) {
    {
        TreeServer s;  // no picture set-up
        const RESTYPE saved = PictureType;
        // PictureType is global and could hold a value from an earlier server; zero stands for
        // pictures never set up. The saved value returns at the end of the block.
        PictureType = 0;
        const CloseScreenProcPtr close = s.screen->CloseScreen;
        const RecolorCursorProcPtr recolor = s.screen->RecolorCursor;
        RenderExtensionInit();
        EXPECT_EQ(s.screen->CloseScreen, close);
        EXPECT_EQ(s.screen->RecolorCursor, recolor);
        PictureType = saved;
    }
    CompServer s;  // pictures made
    ASSERT_NE(PictureType, 0u);
    const CloseScreenProcPtr close = s.screen->CloseScreen;
    RenderExtensionInit();
    EXPECT_EQ(s.screen->CloseScreen, AnimCurCloseScreen);
    EXPECT_EQ(s.screen->RecolorCursor, AnimCurRecolorCursor);
    // No indexed format exists with these visuals: no colormap was made.
    PictureScreenPtr ps = GetPictureScreen(s.screen);
    for (int i = 0; i < ps->nformats; i++) EXPECT_EQ(ps->formats[i].index.pColormap, nullptr);
    // Closing unwraps and calls the close below (a recorder here: the fixture closes
    // the screen itself).
    auto* as = static_cast<AnimScrPrivPtr>(dixLookupPrivate(&s.screen->devPrivates, AnimCurScreenPrivateKey));
    // Replaces the procedure saved by the wrapper, so the close below ends in the recorder and the
    // screen stays usable.
    as->CloseScreen = recordClose;
    closes = 0;
    EXPECT_TRUE(s.screen->CloseScreen(s.screen));
    EXPECT_EQ(closes, 1);
    // Unwrapping left recordClose in the slot, so the procedure taken before the start-up is put
    // back.
    s.screen->CloseScreen = close;
}

}  // namespace
}  // namespace qortest
