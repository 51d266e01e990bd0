// The server's visual list (opcode 101) over the framebuffer test screen (depth 24
// TrueColor 0x21, the root's, and depth 32 TrueColor 0x22 among depths 1, 4, 8, 24,
// 32): records name the screen's visuals in order, the root keeps its visual under
// the new name, unnamed visuals keep theirs, unmatched records of an allowed depth
// add visuals, other depths change nothing, a payload's remainder is ignored, and a
// record that does not fit its class and depth refuses the whole list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "ddx/handlers/visuals.h"
#include "xserver/fb_fixture.h"
#include "xserver/include/colormap.h"

namespace qortest {
namespace {

struct Rec {
    uint32_t id;
    uint16_t cls, bits, entries, depth;
    uint32_t red, green, blue;
};

constexpr Rec tc24(uint32_t id) { return {id, TrueColor, 8, 256, 24, 0xff0000, 0xff00, 0xff}; }
constexpr Rec tc32(uint32_t id) { return {id, TrueColor, 8, 256, 32, 0xff0000, 0xff00, 0xff}; }

std::vector<uint8_t> payload(const std::vector<Rec>& recs, size_t tail = 0) {
    std::vector<uint8_t> out;
    for (const Rec& r : recs) {
        uint8_t b[48] = {};
        memcpy(b, &r.id, 4);
        memcpy(b + 4, &r.cls, 2);
        memcpy(b + 6, &r.bits, 2);
        memcpy(b + 8, &r.entries, 2);
        memcpy(b + 10, &r.depth, 2);
        memcpy(b + 12, &r.red, 4);
        memcpy(b + 16, &r.green, 4);
        memcpy(b + 20, &r.blue, 4);
        memset(b + 24, 0xEE, 24);  // the unused bytes are not read
        out.insert(out.end(), b, b + 48);
    }
    out.insert(out.end(), tail, uint8_t{0x5A});
    return out;
}

int dispatch101(const std::vector<uint8_t>& p) {
    return plovaVector[101](nullptr, p.data(), uint32_t(p.size()), 0, 0);
}

std::vector<VisualID> idsOfDepth(ScreenPtr s, int depth) {
    for (int i = 0; i < s->numDepths; i++)
        if (s->allowedDepths[i].depth == depth)
            return {s->allowedDepths[i].vids, s->allowedDepths[i].vids + s->allowedDepths[i].numVids};
    return {};
}

std::vector<VisualID> visualIds(ScreenPtr s) {
    std::vector<VisualID> out;
    for (int i = 0; i < s->numVisuals; i++) out.push_back(s->visuals[i].vid);
    return out;
}

TEST(VisualMatch, HundredBytesMatchTwoRecordsAndIgnoreTheRest) {
    FbServer server;
    ScreenPtr s = server.screen;
    ASSERT_EQ(dispatch101(payload({tc24(0x100), tc32(0x101)}, 4)), Success);
    EXPECT_EQ(visualIds(s), (std::vector<VisualID>{0x100, 0x101}));
    EXPECT_EQ(s->rootVisual, 0x100u);
    EXPECT_EQ(idsOfDepth(s, 24), std::vector<VisualID>{0x100});
    EXPECT_EQ(idsOfDepth(s, 32), std::vector<VisualID>{0x101});
    EXPECT_TRUE(idsOfDepth(s, 8).empty());
}

TEST(VisualMatch, EqualRecordsNameVisualsInOrderThenAddOne) {
    FbServer server;
    ScreenPtr s = server.screen;
    // A second depth-24 TrueColor visual, so that two records find one each.
    DepthPtr d24 = nullptr;
    for (int i = 0; i < s->numDepths; i++)
        if (s->allowedDepths[i].depth == 24) d24 = &s->allowedDepths[i];
    ASSERT_NE(d24, nullptr);
    ASSERT_TRUE(ResizeVisualArray(s, 1, d24));
    s->visuals[2] = s->visuals[0];
    ASSERT_EQ(s->numVisuals, 3);

    Rec third = {0x302, TrueColor, 6, 64, 24, 0xf800, 0x7e0, 0x1f};
    ASSERT_EQ(dispatch101(payload({tc24(0x300), tc24(0x301), third})), Success);
    ASSERT_EQ(s->numVisuals, 4);
    EXPECT_EQ(visualIds(s), (std::vector<VisualID>{0x300, 0x22, 0x301, 0x302}));
    EXPECT_EQ(idsOfDepth(s, 24), (std::vector<VisualID>{0x300, 0x301, 0x302}));
    const VisualRec& v = s->visuals[3];
    EXPECT_EQ(v.c_class, TrueColor);
    EXPECT_EQ(v.bitsPerRGBValue, 6);
    EXPECT_EQ(v.ColormapEntries, 64);
    EXPECT_EQ(v.nplanes, 24);
    EXPECT_EQ(v.redMask, 0xf800u);
    EXPECT_EQ(v.greenMask, 0x7e0u);
    EXPECT_EQ(v.blueMask, 0x1fu);
    EXPECT_EQ(v.offsetRed, 11);
    EXPECT_EQ(v.offsetGreen, 5);
    EXPECT_EQ(v.offsetBlue, 0);
}

// A record may carry id 0: the visual it names is still taken, so an equal record
// after it adds a visual, and every listed id names a visual of its depth.
TEST(VisualMatch, ARecordWithIdZeroStillTakesItsVisual) {
    FbServer server;
    ScreenPtr s = server.screen;
    const int before = s->numVisuals;
    ASSERT_EQ(dispatch101(payload({tc24(0), tc24(0x500)})), Success);
    EXPECT_EQ(s->numVisuals, before + 1);
    EXPECT_EQ(idsOfDepth(s, 24), (std::vector<VisualID>{0, 0x500}));
    for (int i = 0; i < s->numDepths; i++) {
        const DepthRec& d = s->allowedDepths[i];
        for (int k = 0; k < d.numVids; k++) {
            bool named = false;
            for (int j = 0; j < s->numVisuals && !named; j++)
                named = s->visuals[j].vid == d.vids[k] && s->visuals[j].nplanes == d.depth;
            EXPECT_TRUE(named) << "depth " << int(d.depth) << " lists 0x" << std::hex << d.vids[k];
        }
    }
}

TEST(VisualMatch, RootVisualAndDepthsTheScreenLacks) {
    struct Case {
        const char* name;
        std::vector<Rec> recs;
        VisualID root;
        std::vector<VisualID> visuals;  // ids of the screen's visuals afterwards
        int numVisuals;
    };
    const Rec deep30 = {0x400, TrueColor, 10, 1024, 30, 0x3ff00000, 0xffc00, 0x3ff};
    const Rec tc16 = {0x401, TrueColor, 6, 64, 16, 0xf800, 0x7e0, 0x1f};
    const Rec pseudo8 = {0x402, PseudoColor, 8, 256, 8, 0, 0, 0};
    const Case cases[] = {
        // Depth 30 is no allowed depth: it names nothing, not even the root.
        {"an absent deep depth changes nothing", {deep30, tc24(0x10)}, 0x10, {0x10, 0x22}, 2},
        // Depth 16 is absent here too.
        {"depth 16 names nothing", {tc16, tc24(0x11), tc32(0x12)}, 0x11, {0x11, 0x12}, 2},
        // The root is drawn at depth 24: a depth-32 record first does not move it.
        {"the root follows its own visual", {tc32(0x13), tc24(0x14)}, 0x14, {0x14, 0x13}, 2},
        {"a shallow list keeps the root", {pseudo8}, 0x21, {0x21, 0x22, 0x402}, 3},
        {"an empty list keeps every id", {}, 0x21, {0x21, 0x22}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FbServer server;
        ScreenPtr s = server.screen;
        ASSERT_EQ(dispatch101(payload(c.recs)), Success);
        EXPECT_EQ(s->rootVisual, c.root);
        EXPECT_EQ(s->numVisuals, c.numVisuals);
        EXPECT_EQ(visualIds(s), c.visuals);
    }
}

TEST(VisualMatch, ASecondListReplacesTheFirstIds) {
    FbServer server;
    ScreenPtr s = server.screen;
    const Rec dc24 = {0x501, DirectColor, 8, 256, 24, 0xff0000, 0xff00, 0xff};
    ASSERT_EQ(dispatch101(payload({tc24(0x500), dc24})), Success);
    ASSERT_EQ(s->numVisuals, 3);  // the DirectColor visual was added
    // The same list again with new ids names the added visual instead of adding one.
    Rec dc24b = dc24;
    dc24b.id = 0x601;
    ASSERT_EQ(dispatch101(payload({tc24(0x600), dc24b, tc32(0x602)})), Success);
    EXPECT_EQ(s->numVisuals, 3);
    EXPECT_EQ(visualIds(s), (std::vector<VisualID>{0x600, 0x602, 0x601}));
    EXPECT_EQ(idsOfDepth(s, 24), (std::vector<VisualID>{0x600, 0x601}));
    EXPECT_EQ(idsOfDepth(s, 32), std::vector<VisualID>{0x602});
    EXPECT_EQ(s->rootVisual, 0x600u);
}

// Entry counts and masks a visual of the record's class and depth cannot have: the
// list is refused with 16 and the screen stays as it was, so no colormap is ever
// made with arrays of another size than its visual's.
TEST(VisualMatch, RecordsThatDoNotFitTheirClassAndDepthRefuseTheList) {
    auto pseudo = [](uint16_t depth, uint16_t entries) { return Rec{0x700, PseudoColor, 8, entries, depth, 0, 0, 0}; };
    auto tc = [](uint16_t entries) { return Rec{0x701, TrueColor, 8, entries, 24, 0xff0000, 0xff00, 0xff}; };
    struct Case {
        Rec rec;
        bool fits;
    };
    const Case cases[] = {
        {pseudo(8, 0), false},       {pseudo(8, 1), true},          {pseudo(8, 256), true},
        {pseudo(8, 257), false},     {pseudo(16, 32767), true},     {pseudo(16, 32768), false},
        {pseudo(16, 65535), false},  {pseudo(0, 1), false},         {pseudo(33, 1), false},
        {tc(0), false},              {tc(1), true},                 {tc(256), true},
        {tc(257), false},            {tc(32767), false},            {tc(65535), false},
        {{0x702, 6, 8, 1, 8, 0, 0, 0}, false},  // no such class
        {{0x703, StaticGray, 0, 2, 1, 0, 0, 0}, false},  // no bits per value
        {{0x704, StaticGray, 17, 2, 1, 0, 0, 0}, false},
        {{0x705, TrueColor, 8, 256, 24, 0, 0xff00, 0xff}, false},          // a channel without bits
        {{0x706, TrueColor, 8, 256, 24, 0xff00, 0xff00, 0xff}, false},     // overlapping masks
        {{0x707, TrueColor, 8, 256, 24, 0xff000000, 0xff00, 0xff}, false}, // outside the depth
        {{0x708, DirectColor, 8, 16, 24, 0xf0f000, 0xf00, 0xf}, false},    // not contiguous
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.rec.cls << " depth " << c.rec.depth << " entries "
                                        << c.rec.entries << " id 0x" << std::hex << c.rec.id);
        FbServer server;
        ScreenPtr s = server.screen;
        const std::vector<VisualID> before = visualIds(s);
        const int result = dispatch101(payload({tc24(0x10), c.rec}));
        if (!c.fits) {
            EXPECT_EQ(result, BadLength);
            EXPECT_EQ(visualIds(s), before);
            EXPECT_EQ(s->rootVisual, 0x21u);
            continue;
        }
        ASSERT_EQ(result, Success);
        // An accepted visual takes a colormap whose entries all exist.
        VisualPtr v = nullptr;
        for (int i = 0; i < s->numVisuals; i++)
            if (s->visuals[i].vid == c.rec.id) v = &s->visuals[i];
        // A depth the screen lacks (16 here) adds nothing.
        if (idsOfDepth(s, c.rec.depth).empty() && !v) continue;
        ASSERT_NE(v, nullptr);
        ColormapPtr cmap = nullptr;
        ASSERT_EQ(CreateColormap(FakeClientID(0), s, v, &cmap, AllocNone, 0), Success);
        FreeResource(cmap->mid, RT_NONE);
    }
}

TEST(VisualMatch, WithoutAScreenNothingHappens) {
    CoreServer server;
    ASSERT_EQ(screenInfo.numScreens, 0);
    EXPECT_EQ(dispatch101(payload({tc24(1)})), Success);
    EXPECT_EQ(dispatch101({}), Success);
}

}  // namespace
}  // namespace qortest
