// Picture formats and pictures in-process: the default format list and its codes,
// format matching, the attribute table of ChangePicture, gradients, composite clips
// against pixman's own region arithmetic, references and the screen wraps.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xserver/include/colormap.h"
#include "xserver/picture_fixture.h"

namespace {

using qortest::PictureServer;

// Checks formats and pictures within one process, without a second server. The format tests
// compare lists and lookups with codes written out by hand. The picture tests drive ChangePicture,
// CreatePicture and ValidatePicture and then read the picture's fields, the reference counts and
// the serial numbers. Composite clips are compared with regions computed directly by pixman. Each
// test builds its own server, while the counters of the replaced screen hooks are static and have
// to be reset before use.
struct Fmt {
    CARD32 code;
    int depth;
    bool operator==(const Fmt& o) const { return code == o.code && depth == o.depth; }
};
// Lets gtest print a mismatch as code/depth, such as 0x20028888/32, instead of raw bytes. It ends
// in decimal so that later output is not affected.
std::ostream& operator<<(std::ostream& os, const Fmt& f) {
    return os << std::hex << "0x" << f.code << "/" << std::dec << f.depth;
}

TEST(PictureFormats, DefaultListInItsOrderWithoutDuplicates) {
    // A screen without picture support is enough, because the list is built by a direct call and
    // not read from the screen.
    qortest::ScreenServer srv(qortest::xscreenInitPseudoColor);
    int n = 0;
    PictFormatPtr formats = PictureCreateDefaultFormats(srv.screen, &n);
    ASSERT_NE(formats, nullptr);
    std::vector<Fmt> got;
    for (int i = 0; i < n; i++) got.push_back({formats[i].format, formats[i].depth});
    // The top byte is bits per pixel, the next one the channel order, then four bits each for the
    // alpha, red, green and blue widths: 0x20028888 is 32 bits, ARGB order, 8 each. A code may
    // occur again at another depth, as 0x20020888 does at 32 and 24; only the pair must be unique.
    const std::vector<Fmt> want = {
        {0x01011000, 1},  {0x08018000, 8},  {0x08014000, 4},  {0x20028888, 32}, {0x20020888, 32},
        {0x20088888, 32}, {0x20080888, 32},
        {0x20020888, 24},                          // the depth-24 TrueColor visual
        {PICT_VISFORMAT(8u, 4u, 2u), 8},           // the PseudoColor visual, index 2
        {PICT_x8b8g8r8, 24},                       // depth rows
        {PICT_x8b8g8r8, 32}, {PICT_a2r10g10b10, 32}, {PICT_x2r10g10b10, 32}, {PICT_a2b10g10r10, 32},
        {PICT_x2b10g10r10, 32},
    };
    EXPECT_EQ(got, want);
    // Shift and mask for red, green, blue and alpha, as they follow from the code. In a2r10g10b10
    // the widths stack up from blue: blue at 0, green at 10, red at 20, alpha at 30, with masks
    // 0x3ff and, for two bits of alpha, 3. The b8g8r8a8 order turns this round and puts alpha
    // lowest.
    struct Direct {
        int index;
        DirectFormatRec d;
    } directs[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 1}},                  // a1
        {3, {16, 0xff, 8, 0xff, 0, 0xff, 24, 0xff}},    // a8r8g8b8
        {4, {16, 0xff, 8, 0xff, 0, 0xff, 0, 0}},        // x8r8g8b8
        {5, {8, 0xff, 16, 0xff, 24, 0xff, 0, 0xff}},    // b8g8r8a8
        {9, {0, 0xff, 8, 0xff, 16, 0xff, 0, 0}},        // x8b8g8r8
        {11, {20, 0x3ff, 10, 0x3ff, 0, 0x3ff, 30, 3}},  // a2r10g10b10
    };
    for (const Direct& d : directs) {
        SCOPED_TRACE(d.index);
        EXPECT_EQ(formats[d.index].type, PictTypeDirect);
        // A byte comparison works because the record is eight 16-bit fields with no padding
        // between them.
        EXPECT_EQ(0, memcmp(&formats[d.index].direct, &d.d, sizeof d.d));
    }
    // An indexed format refers to a visual instead of carrying shifts and masks, so its visual id
    // is checked.
    EXPECT_EQ(formats[8].type, PictTypeIndexed);
    EXPECT_EQ(formats[8].index.vid, 0x23u);
    // Ids are the server's own, never filed.
    EXPECT_NE(formats[0].id, formats[1].id);
    EXPECT_EQ(CLIENT_ID(formats[0].id), 0);
    // The list belongs to the caller, as it was never attached to a screen.
    free(formats);
}

// Inside the screen record the top byte of a code is cleared, so 0x01011000 from the default list
// is held as 0x00011000. Lookups therefore have to accept a code with or without it.
TEST(PictureFormats, ScreenCodesCarryNoBitsPerPixelAndMatchIgnoresThem) {
    PictureServer srv(qortest::xscreenInitPseudoColorWithPictures);
    PictureScreenPtr ps = GetPictureScreen(srv.screen);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps->fallback, ps->formats);
    EXPECT_EQ(ps->formats[0].format, 0x00011000u);
    EXPECT_EQ(ps->formats[8].format, 0x00040000u);  // indexed: type only
    PictFormatPtr argb = PictureMatchFormat(srv.screen, 32, PICT_a8r8g8b8);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(PictureMatchFormat(srv.screen, 32, 0x00028888), argb);
    // Depth counts as well as code: the list has a8r8g8b8 at depth 32 only.
    EXPECT_EQ(PictureMatchFormat(srv.screen, 24, PICT_a8r8g8b8), nullptr);
    // One code at two depths gives two separate formats.
    EXPECT_NE(PictureMatchFormat(srv.screen, 24, PICT_x8r8g8b8), PictureMatchFormat(srv.screen, 32, PICT_x8r8g8b8));
    // Windows: the format of their depth and visual.
    WindowPtr w24 = srv.window(srv.root, 0, 0, 4, 4, 0, 1, CWBorderPixel, {0}, 24, 0x21);
    // A window whose depth differs from its parent's needs an explicit border pixel; the default
    // would copy the parent's border pixmap, which is a match error across depths.
    WindowPtr w32 = srv.window(srv.root, 0, 0, 4, 4, 0, 1, CWBorderPixel, {0}, 32, 0x22);
    WindowPtr w8 = srv.window(srv.root, 0, 0, 4, 4);
    ASSERT_TRUE(w24 && w32 && w8);
    EXPECT_EQ(PictureWindowFormat(w24), PictureMatchFormat(srv.screen, 24, PICT_x8r8g8b8));
    EXPECT_EQ(PictureWindowFormat(w32), argb);
    EXPECT_EQ(PictureWindowFormat(w8), &ps->formats[8]);
}

// This server never ran PictureInit, so the lookup must cope with a screen that has no picture
// record.
TEST(PictureFormats, NoPictureRecordMatchesNothing) {
    qortest::ScreenServer srv;
    EXPECT_EQ(PictureMatchFormat(srv.screen, 32, PICT_a8r8g8b8), nullptr);
}

// Written by countChange and reset by the tests, since a plain function pointer cannot carry
// state.
int screenChangeCalls = 0;
Mask screenChangeMask = 0;
// Stands in for the screen's ChangePicture hook and does not call the one it replaces.
void countChange(PicturePtr, Mask mask) {
    screenChangeCalls++;
    screenChangeMask = mask;
}

TEST(Picture, ChangePictureTable) {
    PictureServer srv;
    GetPictureScreen(srv.screen)->ChangePicture = countChange;
    XID bitmapId = 0, grayId = 0, pixId = 0;
    PixmapPtr bitmap = srv.pixmap(8, 4, 1, &bitmapId);
    PixmapPtr gray = srv.pixmap(8, 4, 8, &grayId);
    PixmapPtr pix = srv.pixmap(16, 16, 32, &pixId);
    ASSERT_TRUE(bitmap && gray && pix);
    PicturePtr alpha = srv.picture(&pix->drawable, PICT_a8r8g8b8);
    PicturePtr winPic = srv.picture(&srv.root->drawable, PICT_x8r8g8b8);
    ASSERT_TRUE(alpha && winPic);
    ClientPtr c = srv.client(1);

    // Values follow the mask bits from the lowest up. Origins are signed 16-bit numbers, so 0xFFFD
    // in the origins row means -3.
    struct Row {
        const char* name;
        Mask mask;
        std::vector<XID> values;
        int rc;
        XID bad;  // errorValue when rc is BadValue
    } rows[] = {
        {"repeat 3", CPRepeat, {3}, Success, 0},
        {"repeat 4", CPRepeat, {4}, BadValue, 4},
        {"alpha map none", CPAlphaMap, {0}, Success, 0},
        {"alpha map pixmap picture", CPAlphaMap, {alpha->id}, Success, 0},
        {"alpha map window picture", CPAlphaMap, {winPic->id}, BadMatch, 0},
        {"alpha map unknown", CPAlphaMap, {0x7777}, BadValue, 0x7777},
        {"origins", CPAlphaXOrigin | CPAlphaYOrigin | CPClipXOrigin | CPClipYOrigin, {1, 2, 0xFFFD, 4}, Success, 0},
        {"clip mask depth 8", CPClipMask, {grayId}, BadMatch, 0},
        {"clip mask unknown", CPClipMask, {0x7778}, BadPixmap, 0},
        {"clip mask bitmap", CPClipMask, {bitmapId}, Success, 0},
        {"flags 0 and 1", CPGraphicsExposure | CPSubwindowMode | CPPolyEdge | CPPolyMode, {1, 1, 0, 1}, Success, 0},
        {"graphics exposures 2", CPGraphicsExposure, {2}, BadValue, 2},
        {"subwindow mode 2", CPSubwindowMode, {2}, BadValue, 2},
        {"poly edge 2", CPPolyEdge, {2}, BadValue, 2},
        {"poly mode 5", CPPolyMode, {5}, BadValue, 5},
        {"dither", CPDither, {99}, Success, 0},
        {"component alpha 2", CPComponentAlpha, {2}, BadValue, 2},
        {"bit above 0x1000", 0x2000, {0}, BadValue, 0x2000},
        {"bits 0x2001 stop at the unknown one", 0x2001, {1, 0}, BadValue, 0x2001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new picture for each row, so that no earlier setting can affect the result.
        PicturePtr p = srv.picture(&pix->drawable, PICT_a8r8g8b8);
        ASSERT_TRUE(p);
        const int bitmapRefs = bitmap->refcnt, grayRefs = gray->refcnt;
        // A new picture starts with all twelve change bits set; without clearing them the check on
        // stateChanges would show nothing.
        p->stateChanges = 0;
        // Makes the picture look validated, so the change bit seen afterwards must come from
        // ChangePicture.
        p->serialNumber = pix->drawable.serialNumber;
        screenChangeCalls = 0;
        std::vector<XID> v = row.values;
        c->errorValue = 0;
        EXPECT_EQ(ChangePicture(p, row.mask, v.data(), nullptr, c), row.rc);
        if (row.rc == BadValue) {
            EXPECT_EQ(c->errorValue, row.bad);
        }
        // The hook runs once per call with the full mask, for refused changes too.
        EXPECT_EQ(screenChangeCalls, 1);
        EXPECT_EQ(screenChangeMask, row.mask);
        // Set after an error as well, because values before the bad one may already have taken
        // effect.
        EXPECT_TRUE(p->serialNumber & GC_CHANGE_SERIAL_BIT);
        EXPECT_EQ(gray->refcnt, grayRefs);  // never taken by a refused clip
        EXPECT_EQ(bitmap->refcnt, bitmapRefs);  // taken and released with the clip made
        if (row.rc == Success) {
            // Bits 0 to 11 are recorded, so dither at 0x800 counts while component alpha at 0x1000
            // does not.
            EXPECT_EQ(p->stateChanges, row.mask & 0xFFF);
        }
        FreeResource(p->id, RT_NONE);
    }

    // What the accepted values leave behind.
    PicturePtr p = srv.picture(&pix->drawable, PICT_a8r8g8b8);
    // In bit order: repeat 2, the alpha map, alpha x origin 0xFFFF which reads as -1, clip y
    // origin 7, the clip mask, poly edge 1 and component alpha 1.
    std::vector<XID> v = {2, alpha->id, 0xFFFF, 7, bitmapId, 1, 1};
    ASSERT_EQ(ChangePicture(p, CPRepeat | CPAlphaMap | CPAlphaXOrigin | CPClipYOrigin | CPClipMask | CPPolyEdge |
                                   CPComponentAlpha,
                            v.data(), nullptr, c),
              Success);
    // The one value sets two fields: 2 is stored as the repeat type, and the separate repeat flag
    // becomes 1.
    EXPECT_EQ(p->repeatType, unsigned(RepeatPad));
    EXPECT_EQ(p->repeat, 1u);
    EXPECT_EQ(p->alphaMap, alpha);
    // One reference is held by the resource, one by p's alpha map.
    EXPECT_EQ(alpha->refcnt, 2);
    EXPECT_EQ(p->alphaOrigin.x, -1);
    EXPECT_EQ(p->clipOrigin.y, 7);
    ASSERT_NE(p->clientClip, nullptr);  // the bitmap is all zero: an empty clip
    EXPECT_FALSE(RegionNotEmpty(p->clientClip));
    EXPECT_EQ(p->polyEdge, 1u);
    EXPECT_EQ(p->componentAlpha, 1u);
    // Component alpha has no place among the state changes.
    p->stateChanges = 0;
    v = {0};
    EXPECT_EQ(ChangePicture(p, CPComponentAlpha, v.data(), nullptr, c), Success);
    EXPECT_EQ(p->stateChanges, 0u);
    // Repeat 0 turns repeat off again; the first error stops the rest.
    v = {0, 9};
    // Repeat comes first and is applied before the bad subwindow mode is reached; changes made
    // before an error are not rolled back.
    EXPECT_EQ(ChangePicture(p, CPRepeat | CPSubwindowMode, v.data(), nullptr, c), BadValue);
    EXPECT_EQ(p->repeat, 0u);
    v = {7, 1};
    // Here the bad value comes first, so the valid subwindow mode behind it is never read.
    EXPECT_EQ(ChangePicture(p, CPRepeat | CPSubwindowMode, v.data(), nullptr, c), BadValue);
    EXPECT_EQ(p->subWindowMode, 0u);
    // No picture may reach itself through alpha maps: itself, or one whose map is it.
    PicturePtr q = srv.picture(&pix->drawable, PICT_a8r8g8b8, CPAlphaMap, {p->id});
    ASSERT_TRUE(q);
    v = {p->id};
    // A map holds a reference to its picture, so a loop would keep the counts from ever reaching
    // zero.
    EXPECT_EQ(ChangePicture(p, CPAlphaMap, v.data(), nullptr, c), BadMatch);
    EXPECT_EQ(p->alphaMap, alpha);  // unchanged
    v = {q->id};
    // The indirect case: q's map is already p, so making q the map of p would close the loop.
    EXPECT_EQ(ChangePicture(p, CPAlphaMap, v.data(), nullptr, c), BadMatch);
    EXPECT_EQ(c->errorValue, q->id);
    EXPECT_EQ(p->refcnt, 2);  // the resource and q's map
    // Freeing q also gives back the reference its alpha map held on p.
    FreeResource(q->id, RT_NONE);
    EXPECT_EQ(p->refcnt, 1);
    // Internal callers hand pointers.
    DevUnion u[2];
    // With no XID list the values are read from the union list, as pointers in place of ids. A
    // null pointer clears the alpha map.
    u[0].ptr = nullptr;
    u[1].ptr = bitmap;
    // The client can be null here because no id has to be looked up on its behalf.
    EXPECT_EQ(ChangePicture(p, CPAlphaMap | CPClipMask, nullptr, u, nullptr), Success);
    EXPECT_EQ(p->alphaMap, nullptr);
    EXPECT_EQ(alpha->refcnt, 1);

    // A source picture has no drawable to clip: refused before the screen hook.
    PicturePtr src = createSourcePicture();
    ASSERT_TRUE(src);
    // Nor can it serve as an alpha map, for internal callers either.
    u[0].ptr = src;
    EXPECT_EQ(ChangePicture(p, CPAlphaMap, nullptr, u, c), BadMatch);
    // The refusal must not leave a reference behind on the rejected picture.
    EXPECT_EQ(src->refcnt, 1);
    EXPECT_EQ(p->alphaMap, nullptr);
    screenChangeCalls = 0;
    v = {bitmapId};
    EXPECT_EQ(ChangePicture(src, CPClipMask, v.data(), nullptr, c), BadDrawable);
    v = {1};
    EXPECT_EQ(ChangePicture(src, CPRepeat, v.data(), nullptr, c), Success);
    // A source picture belongs to no screen, so even the accepted repeat change does not reach the
    // hook.
    EXPECT_EQ(screenChangeCalls, 0);
    // A source picture's alpha map goes with it.
    const int alphaRefs = alpha->refcnt;
    v = {alpha->id};
    EXPECT_EQ(ChangePicture(src, CPAlphaMap, v.data(), nullptr, c), Success);
    EXPECT_EQ(alpha->refcnt, alphaRefs + 1);
    // The id is 0 because src was never filed as a resource; this releases the only reference to
    // it.
    FreePicture(src, 0);
    EXPECT_EQ(alpha->refcnt, alphaRefs);
}

// Follows the pixmap's count through creation, a failed creation and release. Each picture holds
// one reference to its drawable's pixmap.
TEST(Picture, CreatePictureDefaultsAndFailure) {
    PictureServer srv;
    PixmapPtr pix = srv.pixmap(4, 4, 32);
    PicturePtr p = srv.picture(&pix->drawable, PICT_a8r8g8b8);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->format, PICT_a8r8g8b8);  // the screen code plus the drawable's bits
    EXPECT_EQ(p->refcnt, 1);
    EXPECT_EQ(p->filter, unsigned(PictFilterNearestId));
    // Only the change bit is set, which matches no drawable's serial and so forces the first
    // validation to do its work.
    EXPECT_EQ(p->serialNumber, GC_CHANGE_SERIAL_BIT);
    EXPECT_EQ(p->stateChanges, 0xFFFu);
    // One for the pixmap's resource, one for the picture.
    EXPECT_EQ(pix->refcnt, 2);
    ResourceSizeRec size{};
    GetPictureBytes(p, p->id, &size);
    EXPECT_EQ(size.refCnt, 1u);
    // 4 by 4 pixels of 4 bytes are 64 bytes; split between two holders that is 32.
    EXPECT_EQ(size.pixmapRefSize, 4u * 4u * 4u / 2u);  // the pixmap's share per holder
    // An error in the attributes frees the picture and its pixmap reference.
    int err = 0;
    // Repeat 9 is out of range, so creation fails after the picture already refers to the pixmap,
    // and that reference has to be undone.
    EXPECT_EQ(srv.picture(&pix->drawable, PICT_a8r8g8b8, CPRepeat, {9}, &err), nullptr);
    EXPECT_EQ(err, BadValue);
    EXPECT_EQ(pix->refcnt, 2);
    FreeResource(p->id, RT_NONE);
    EXPECT_EQ(pix->refcnt, 1);
}

TEST(Picture, GradientStops) {
    // Stops must not decrease and must not pass 0x10000, which is 1.0. Equal neighbours are
    // allowed, and so is a first stop of -1, while -2 is refused.
    struct Row {
        std::vector<xFixed> stops;
        int rc;
    } rows[] = {
        {{0, 0x8000, 0x8000, 0x10000}, Success},
        {{-1, 0}, Success},
        {{0x10000}, Success},
        {{0, 0x10001}, BadValue},
        {{0x10001}, BadValue},
        {{0x8000, 0x7FFF}, BadValue},
        {{-2}, BadValue},
        {{}, BadValue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.stops));
        PicturePtr p = createSourcePicture();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->format, PICT_a8r8g8b8);
        EXPECT_EQ(p->pDrawable, nullptr);
        // Allocated with calloc because FreePicture releases it along with the picture.
        p->pSourcePict = static_cast<SourcePictPtr>(calloc(1, sizeof(SourcePict)));
        p->pSourcePict->type = SourcePictTypeLinear;
        std::vector<xFixed> stops = row.stops;
        std::vector<xRenderColor> colours(stops.size(), xRenderColor{1, 2, 3, 4});
        // A value no call reports, so Success has to be written by initGradient.
        int err = -1;
        initGradient(p->pSourcePict, int(stops.size()), stops.data(), colours.data(), &err);
        EXPECT_EQ(err, row.rc);
        if (err == Success) {
            ASSERT_EQ(p->pSourcePict->gradient.nstops, int(stops.size()));
            // Each stop is stored together with its colour; of the colour {1, 2, 3, 4} the last
            // component is alpha.
            EXPECT_EQ(p->pSourcePict->gradient.stops[0].x, stops[0]);
            EXPECT_EQ(p->pSourcePict->gradient.stops[0].color.alpha, 4);
        }
        FreePicture(p, 0);  // stops and source freed with it (no leak under ASan)
    }
    // A solid fill is a source picture too.
    PicturePtr solid = createSourcePicture();
    solid->pSourcePict = static_cast<SourcePictPtr>(calloc(1, sizeof(SourcePict)));
    // Solid fills and gradients share one union, so the type has to be set along with the colour.
    solid->pSourcePict->solidFill = PictSolidFill{SourcePictTypeSolidFill, 0x80FF0000};
    ValidatePicture(solid);  // never validated: nothing happens
    EXPECT_EQ(solid->pCompositeClip, nullptr);
    FreePicture(solid, 0);
}

// pixman's own region arithmetic for the expected clips.
struct Ref {
    pixman_region16_t r;
    // An empty region, ready to be the destination of a pixman call.
    Ref() { pixman_region_init(&r); }
    // Takes boxes by their corners, x1, y1, x2, y2, unlike the rectangles of the protocol with
    // width and height.
    explicit Ref(const std::vector<BoxRec>& boxes) {
        pixman_region_init_rects(&r, boxes.data(), int(boxes.size()));
    }
    ~Ref() { pixman_region_fini(&r); }
};
// A server region is a pixman region, so both can go to pixman directly. A null region counts as
// different, not as empty.
bool sameRegion(RegionPtr ours, pixman_region16_t* ref) { return ours && pixman_region_equal(ours, ref); }

// For each drawable the test computes the expected clip in pixman alone, in the drawable's
// absolute coordinates, and compares it with what ValidatePicture leaves in the picture.
TEST(Picture, CompositeClipsEqualPixmansRegions) {
    PictureServer srv;
    WindowPtr w = srv.window(srv.root, 40, 30, 200, 100);
    ASSERT_TRUE(w);
    // The clip list the window management would have computed: the window minus a
    // sibling over its left side.
    Ref clip({{60, 30, 240, 130}});
    // The window covers x 40 to 240 and y 30 to 130. The clip starts at x 60, so the leftmost 20
    // columns count as hidden.
    ASSERT_TRUE(RegionCopy(&w->clipList, &clip.r));
    // In window terms the second rectangle runs past the right edge (50 + 300 > 200) and the third
    // starts left of it and ends below it, so the intersection really has to cut.
    const std::vector<xRectangle> rects = {{0, 0, 30, 30}, {50, 10, 300, 20}, {-10, 80, 40, 40}};
    struct Case {
        const char* name;
        DrawablePtr d;
        int ox, oy;
    };
    PixmapPtr pix = srv.pixmap(120, 90, 32);
    PixmapPtr offset = srv.pixmap(120, 90, 32);
    offset->drawable.x = 15;  // a pixmap that sits inside a larger one
    offset->drawable.y = 25;
    const Case cases[] = {
        {"window", &w->drawable, 0, 0},        {"window with origin", &w->drawable, 7, -5},
        {"pixmap", &pix->drawable, 0, 0},      {"pixmap with origin", &pix->drawable, 11, 13},
        {"offset pixmap", &offset->drawable, 0, 0}, {"offset pixmap with origin", &offset->drawable, -4, 9},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        PicturePtr p = srv.picture(cs.d, cs.d->depth == 32 ? PICT_a8r8g8b8 : PICT_x8r8g8b8);
        ASSERT_TRUE(p);
        // Without a client clip: the base region itself.
        ValidatePicture(p);
        const bool isWindow = cs.d->type == DRAWABLE_WINDOW;
        // The corners in absolute coordinates; for the offset pixmap that is 15, 25 to 135, 115.
        BoxRec box = {cs.d->x, cs.d->y, int16_t(cs.d->x + cs.d->width), int16_t(cs.d->y + cs.d->height)};
        Ref base;
        // Ref has already made base an empty region with nothing allocated, so initialising it
        // again in the pixmap case loses no memory.
        if (isWindow)
            pixman_region_copy(&base.r, &clip.r);
        else
            pixman_region_init_rect(&base.r, box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1);
        EXPECT_TRUE(sameRegion(p->pCompositeClip, &base.r));
        // Without a client clip a window picture borrows the window's own clip list, so the
        // pointers are equal; a pixmap has no such list to share.
        EXPECT_EQ(p->pCompositeClip == &w->clipList, isWindow);

        // The clip call takes over the list, so it needs a malloced copy of its own for each case,
        // and the test does not free it.
        xRectangle* copy = static_cast<xRectangle*>(malloc(rects.size() * sizeof(xRectangle)));
        memcpy(copy, rects.data(), rects.size() * sizeof(xRectangle));
        ASSERT_EQ(GetPictureScreen(srv.screen)->ChangePictureClip(p, CT_UNSORTED, copy, int(rects.size())), Success);
        // Narrowed to 16 bits first, as on the wire: -5 goes in as 0xFFFB and has to come back out
        // negative.
        std::vector<XID> origin = {XID(uint16_t(cs.ox)), XID(uint16_t(cs.oy))};
        ASSERT_EQ(ChangePicture(p, CPClipXOrigin | CPClipYOrigin, origin.data(), nullptr, srv.client(1)), Success);
        ValidatePicture(p);
        // Expected: the base intersected with the rectangles placed at the drawable
        // plus the clip origin.
        std::vector<BoxRec> placed;
        for (const xRectangle& r : rects) {
            // Example for the window with origin 7, -5: the rectangle at 50, 10 sized 300 by 20
            // lands at x 50 + 40 + 7 = 97 and y 10 + 30 - 5 = 35, reaching 397 and 55. The base
            // then cuts it at x 240.
            const int x1 = r.x + cs.d->x + cs.ox, y1 = r.y + cs.d->y + cs.oy;
            placed.push_back(BoxRec{int16_t(x1), int16_t(y1), int16_t(x1 + r.width), int16_t(y1 + r.height)});
        }
        Ref client(placed), want;
        pixman_region_intersect(&want.r, &base.r, &client.r);
        EXPECT_TRUE(sameRegion(p->pCompositeClip, &want.r));
        // The result of an intersection is the picture's own region and must be freed with it,
        // unlike the borrowed clip list above.
        EXPECT_TRUE(p->freeCompClip);
        // The client clip stays in picture coordinates.
        EXPECT_EQ(p->clientClip->extents.x1, -10);
        EXPECT_EQ(p->clientClip->extents.y1, 0);
        // Unchanged serials: no revalidation.
        RegionPtr before = p->pCompositeClip;
        ValidatePicture(p);
        EXPECT_EQ(p->pCompositeClip, before);
        FreeResource(p->id, RT_NONE);
    }

    // IncludeInferiors: everything of the window not clipped by its children.
    PicturePtr p = srv.picture(&w->drawable, PICT_x8r8g8b8, CPSubwindowMode, {1});
    ASSERT_TRUE(p);
    ValidatePicture(p);
    // Returns a new region that the caller has to destroy.
    RegionPtr all = NotClippedByChildren(w);
    EXPECT_TRUE(sameRegion(p->pCompositeClip, all));
    // This clip too is computed for the picture and not borrowed from the window.
    EXPECT_TRUE(p->freeCompClip);
    RegionDestroy(all);
    // A depth-1 clip mask becomes the region of its set pixels.
    XID bid = 0;
    PixmapPtr bitmap = srv.pixmap(40, 8, 1, &bid);
    // Placed at x 22 so that it stays visible: 40 + 22 = 62 lies right of the clip's edge at 60.
    xRectangle on = {22, 1, 5, 3};
    GCPtr gc = GetScratchGC(1, srv.screen);
    ASSERT_TRUE(gc);
    // The scratch GC draws with pixel 1, so the fill sets bits in the depth-1 pixmap.
    gc->fgPixel = 1;
    gc->ops->PolyFillRect(&bitmap->drawable, gc, 1, &on);
    FreeScratchGC(gc);
    // The 0 switches the subwindow mode back, so the base is the window's clip list again.
    std::vector<XID> v = {bid, 0};
    ASSERT_EQ(ChangePicture(p, CPClipMask | CPSubwindowMode, v.data(), nullptr, srv.client(1)), Success);
    ValidatePicture(p);
    Ref mask({{int16_t(w->drawable.x + 22), int16_t(w->drawable.y + 1), int16_t(w->drawable.x + 27),
               int16_t(w->drawable.y + 4)}}),
        want;
    pixman_region_intersect(&want.r, &clip.r, &mask.r);
    // Guards the comparison below, which two empty regions would pass.
    EXPECT_TRUE(RegionNotEmpty(&want.r));
    EXPECT_TRUE(sameRegion(p->pCompositeClip, &want.r));
}

// The inner block ends the server's life before the last check, so that the log can be read after
// the screen has closed.
TEST(Picture, ReferencesWindowsAndScreenWraps) {
    {
        PictureServer srv(qortest::xscreenInitPseudoColorWithPictures);
        PictureScreenPtr ps = GetPictureScreen(srv.screen);
        // Picture support puts its own functions into the screen and has to pass each call on to
        // those it replaced.
        EXPECT_EQ(srv.screen->DestroyWindow, PictureDestroyWindow);
        EXPECT_EQ(srv.screen->CloseScreen, PictureCloseScreen);
        EXPECT_EQ(srv.screen->StoreColors, PictureStoreColors);
        // Pictures of a window die with it, their resources too.
        WindowPtr w = srv.window(srv.root, 0, 0, 10, 10);
        PicturePtr a = srv.picture(&w->drawable, 0);
        PicturePtr b = srv.picture(&w->drawable, 0);
        ASSERT_EQ(a, nullptr);  // code 0 names no format
        PictFormatPtr f = PictureWindowFormat(w);
        ASSERT_NE(f, nullptr);
        int err = 0;
        const XID ida = FakeClientID(1), idb = FakeClientID(1);
        a = CreatePicture(ida, &w->drawable, f, 0, nullptr, srv.client(1), &err);
        b = CreatePicture(idb, &w->drawable, f, 0, nullptr, srv.client(1), &err);
        ASSERT_TRUE(a && b);
        AddResource(ida, PictureType, a);
        AddResource(idb, PictureType, b);
        // A window's pictures form a list with the newest at its head.
        EXPECT_EQ(b->pNext, a);
        const int calls = int(qortest::xscreenLog().calls.size());
        // Only the window is freed here. Its pictures are reached through that list, and their ids
        // must disappear from the resource table as well.
        FreeResource(w->drawable.id, RT_NONE);
        EXPECT_EQ(dixLookupResourceByType(nullptr, ida, PictureType, srv.client(1), DixReadAccess), BadValue);
        EXPECT_EQ(dixLookupResourceByType(nullptr, idb, PictureType, srv.client(1), DixReadAccess), BadValue);
        EXPECT_GT(int(qortest::xscreenLog().calls.size()), calls);  // the wrapped DestroyWindow ran
        // The wrapper has to be back in place after the call, or the next window destroyed would
        // skip it.
        EXPECT_EQ(srv.screen->DestroyWindow, PictureDestroyWindow);

        // An alpha map keeps its picture alive past its resource.
        PixmapPtr pix = srv.pixmap(4, 4, 32);
        PicturePtr alpha = srv.picture(&pix->drawable, PICT_a8r8g8b8);
        PicturePtr user = srv.picture(&pix->drawable, PICT_a8r8g8b8, CPAlphaMap, {alpha->id});
        ASSERT_TRUE(alpha && user);
        // The pixmap's own resource, alpha and user.
        EXPECT_EQ(pix->refcnt, 3);
        FreeResource(alpha->id, RT_NONE);
        // What remains is the reference held by user's alpha map.
        EXPECT_EQ(alpha->refcnt, 1);
        ValidatePicture(user);
        // Validating a picture also validates its alpha map, which then carries its drawable's
        // serial number.
        EXPECT_EQ(alpha->serialNumber, pix->drawable.serialNumber);
        // Releases a chain: user lets go of alpha, alpha was held by nothing else, and so both
        // references to the pixmap are returned.
        FreeResource(user->id, RT_NONE);
        EXPECT_EQ(pix->refcnt, 1);

        // StoreColors reaches the screen and the indexed format bound to the map.
        static int updates = 0;
        // Being static, the counter keeps its value when the test is repeated in one process.
        // Static storage also lets the lambda below use it without a capture, which it needs to
        // convert to a function pointer.
        updates = 0;
        ps->UpdateIndexed = [](ScreenPtr, PictFormatPtr, int ndef, xColorItem*) { updates += ndef; };
        srv.client(1);
        ColormapPtr pmap = nullptr;
        ASSERT_EQ(CreateColormap(FakeClientID(1), srv.screen, &srv.screen->visuals[2], &pmap, AllocNone, 1), Success);
        PictFormatPtr indexed = PictureWindowFormat(srv.root);
        ASSERT_TRUE(indexed && indexed->type == PictTypeIndexed);
        // Only a format tied to this very colormap is told about its changes, so the test makes
        // the tie by hand.
        indexed->index.pColormap = pmap;
        unsigned short r = 1, g = 2, bl = 3;
        Pixel pixel = 0;
        const int stored = qortest::xscreenLog().storedColors;
        // The map was created with AllocNone, so the colour is not there yet and exactly one cell
        // has to be stored.
        ASSERT_EQ(AllocColor(pmap, &r, &g, &bl, &pixel, 1), Success);
        EXPECT_EQ(qortest::xscreenLog().storedColors, stored + 1);
        EXPECT_EQ(updates, 1);
        // Undoes the tie made by hand before the screen closes.
        indexed->index.pColormap = nullptr;
    }
    // Closing the screen ran the wrapped close (the stand-in logs it).
    const auto& calls = qortest::xscreenLog().calls;
    EXPECT_EQ(calls.empty() ? "" : calls.back(), "CloseScreen");
}

}  // namespace
