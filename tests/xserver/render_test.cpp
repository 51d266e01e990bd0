// RENDER drawing against pixman called directly on copies of the same pixels: the
// operator matrix over several destination formats, masks, repeat modes and a
// bilinear transform; operator reduction; source client clips; solid rectangles;
// trapezoids, triangles, strips and fans; counts of zero.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xserver/include/damage.h"
#include "xserver/include/damagestr.h"
#include "xserver/render_fixture.h"

namespace {

using qortest::RenderServer;
using qortest::seededBytes;

// Pairs a pixman format code with the pixmap depth that stores it. The same code goes to the
// server picture and to the pixman image, so both sides read the same bits the same way.
struct Surface {
    uint32_t code;
    int depth;
};
const Surface kA8R8G8B8{PIXMAN_a8r8g8b8, 32};
const Surface kX8R8G8B8{PIXMAN_x8r8g8b8, 24};
const Surface kA8{PIXMAN_a8, 8};
const Surface kA1{PIXMAN_a1, 1};

// The bits of a pixmap that carry the depth's planes: a depth-24 pixel's top byte is
// not part of the picture.
std::vector<uint8_t> significant(std::vector<uint8_t> b, int depth) {
    // Each pixel takes four bytes, and in little-endian order its top byte is the last one:
    // offsets 3, 7, 11 and so on. Other depths are compared byte for byte.
    if (depth == 24)
        for (size_t i = 3; i < b.size(); i += 4) b[i] = 0;
    return b;
}

// A pixman image over a copy of the pixmap's pixels, with the picture's properties.
struct RefImage {
    std::vector<uint8_t> bytes;
    pixman_image_t* image = nullptr;
    // Takes its snapshot when constructed, so a reference for a destination has to be built before
    // the server draws into that pixmap.
    RefImage(PixmapPtr p, uint32_t code, pixman_repeat_t repeat = PIXMAN_REPEAT_NONE) {
        const uint8_t* b = static_cast<const uint8_t*>(p->devPrivate);
        // devKind is the row stride in bytes, so the copy includes row padding and the image can
        // use the same stride.
        bytes.assign(b, b + size_t(p->devKind) * p->drawable.height);
        // The image points into bytes instead of owning pixels; resizing the vector would leave it
        // with a stale pointer.
        image = pixman_image_create_bits(pixman_format_code_t(code), p->drawable.width, p->drawable.height,
                                         reinterpret_cast<uint32_t*>(bytes.data()), p->devKind);
        pixman_image_set_repeat(image, repeat);
    }
    ~RefImage() { pixman_image_unref(image); }
};

std::string opName(int op) { return "op " + std::to_string(op); }

// Each case draws once through the server and once through pixman from the same starting bytes,
// then compares the whole destination. Every destination meets 2 sources, 4 repeats and 3 mask
// kinds, that is 24 combinations. The colour destinations run 23 operators each and a8 and a1 run
// 20, which makes 24 * 86 = 2064 cases.
TEST(RenderComposite, OperatorMatrixMatchesPixman) {
    RenderServer srv;
    const Surface dsts[] = {kA8R8G8B8, kX8R8G8B8, kA8, kA1};
    const Surface srcs[] = {kA8R8G8B8, kX8R8G8B8};
    std::vector<int> ops;
    // Operators 0 to 13 run in full. The disjoint, conjoint and blend ranges that follow are
    // sampled with three operators each.
    for (int op = 0; op <= 13; op++) ops.push_back(op);
    for (int op : {0x13, 0x17, 0x1b, 0x23, 0x28, 0x2b, 0x30, 0x35, 0x3e}) ops.push_back(op);
    // The index into this array is also sent as the CPRepeat value, so the order has to match the
    // protocol's numbering: none, normal, pad, reflect.
    const pixman_repeat_t repeats[] = {PIXMAN_REPEAT_NONE, PIXMAN_REPEAT_NORMAL, PIXMAN_REPEAT_PAD,
                                       PIXMAN_REPEAT_REFLECT};
    enum MaskKind { NoMask, AlphaMask, ComponentMask };
    int seed = 1;
    for (const Surface& d : dsts) {
        for (const Surface& s : srcs) {
            for (int repeat = 0; repeat < 4; repeat++) {
                for (MaskKind mk : {NoMask, AlphaMask, ComponentMask}) {
                    for (int op : ops) {
                        // Blend modes need colour destinations.
                        if (op >= 0x30 && (d.depth < 24)) continue;
                        SCOPED_TRACE(opName(op) + " dst depth " + std::to_string(d.depth) + " src depth " +
                                     std::to_string(s.depth) + " repeat " + std::to_string(repeat) + " mask " +
                                     std::to_string(mk));
                        // Gives each case its own pixels. The skip above comes first, so skipped
                        // cases use up no seed; adding an operator changes the pixels of all cases
                        // after it.
                        seed++;
                        PixmapPtr dp = srv.pixmap(13, 11, d.depth, seededBytes(13 * 11 * 4, seed));
                        PixmapPtr sp = srv.pixmap(9, 7, s.depth, seededBytes(9 * 7 * 4, seed + 1000));
                        PixmapPtr mp = mk == NoMask ? nullptr
                                                    : srv.pixmap(10, 9, mk == AlphaMask ? 8 : 32,
                                                                 seededBytes(10 * 9 * 4, seed + 2000));
                        // Without a mask this still yields a code, but it is read only where mp is
                        // set.
                        const uint32_t mcode = mk == AlphaMask ? PIXMAN_a8 : PIXMAN_a8r8g8b8;
                        RefImage rd(dp, d.code), rs(sp, s.code, repeats[repeat]);
                        PicturePtr pd = srv.picture(&dp->drawable, d.code);
                        XID rv = XID(repeat);
                        PicturePtr ps = srv.picture(&sp->drawable, s.code, CPRepeat, {rv});
                        PicturePtr pm = nullptr;
                        pixman_image_t* rmImage = nullptr;
                        // Declared outside the block below because the mask image points into this
                        // buffer until the pixman call has finished.
                        std::vector<uint8_t> rmBytes;
                        if (mp) {
                            // The comparison yields 1 for ComponentMask and 0 for AlphaMask, and
                            // the same value sets the property on both sides.
                            XID ca = mk == ComponentMask;
                            pm = srv.picture(&mp->drawable, mcode, CPComponentAlpha, {ca});
                            rmBytes = srv.bytes(mp);
                            rmImage = pixman_image_create_bits(pixman_format_code_t(mcode), 10, 9,
                                                               reinterpret_cast<uint32_t*>(rmBytes.data()),
                                                               mp->devKind);
                            pixman_image_set_component_alpha(rmImage, ca);
                        }
                        ASSERT_TRUE(pd && ps && (!mp || pm));
                        // The 11x8 area reads source columns -2 to 8 and rows 1 to 8 of a 9x7
                        // pixmap, so it passes the left and bottom edges and the repeat mode
                        // matters. The mask is read at columns 1 to 11 and rows -1 to 6 of 10x9,
                        // past its right and top edges. The destination area, columns 1 to 11 and
                        // rows 2 to 9 of 13x11, stays inside and leaves a border.
                        CompositePicture(CARD8(op), ps, pm, pd, -2, 1, 1, -1, 1, 2, 11, 8);
                        pixman_image_composite32(pixman_op_t(op), rs.image, rmImage, rd.image, -2, 1, 1, -1, 1, 2, 11,
                                                 8);
                        if (rmImage) pixman_image_unref(rmImage);
                        // Compares the full pixmap, so a write outside the 11x8 area fails as
                        // well. For depth 24 the top byte is cleared on both sides first.
                        ASSERT_EQ(significant(srv.bytes(dp), d.depth), significant(rd.bytes, d.depth));
                    }
                }
            }
        }
    }
}

// All three filter names are held to the same reference, pixman's bilinear filter. The loop draws
// into one destination, so each pass blends over the result of the pass before.
TEST(RenderComposite, BilinearScaledSourceMatchesPixman) {
    RenderServer srv;
    PixmapPtr dp = srv.pixmap(20, 20, 32, seededBytes(20 * 20 * 4, 7));
    PixmapPtr sp = srv.pixmap(8, 8, 32, seededBytes(8 * 8 * 4, 8));
    PicturePtr pd = srv.picture(&dp->drawable, PIXMAN_a8r8g8b8);
    for (const char* filter : {"bilinear", "good", "best"}) {
        SCOPED_TRACE(filter);
        XID pad = RepeatPad;
        PicturePtr ps = srv.picture(&sp->drawable, PIXMAN_a8r8g8b8, CPRepeat, {pad});
        pixman_transform_t half;
        // The transform maps destination to source, so a scale of 0.5 doubles the picture: 16
        // destination pixels span the 8 source pixels. The first pixel centre, 0.5, lands at 0.25,
        // where bilinear sampling also needs the neighbour left of the edge; pad supplies it.
        pixman_transform_init_scale(&half, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
        ASSERT_EQ(SetPictureTransform(ps, &half), Success);
        // The filter name resolves to the id the picture stores.
        PictFilterPtr f = PictureFindFilter(srv.screen, filter, -1);
        ASSERT_NE(f, nullptr);
        ps->filter = unsigned(f->id);
        // Built inside the loop because dp already holds the previous filter's output, which the
        // reference has to start from too.
        RefImage rd(dp, PIXMAN_a8r8g8b8), rs(sp, PIXMAN_a8r8g8b8, PIXMAN_REPEAT_PAD);
        pixman_image_set_transform(rs.image, &half);
        pixman_image_set_filter(rs.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        CompositePicture(PictOpOver, ps, nullptr, pd, 0, 0, 0, 0, 2, 2, 16, 16);
        pixman_image_composite32(PIXMAN_OP_OVER, rs.image, nullptr, rd.image, 0, 0, 0, 0, 2, 2, 16, 16);
        ASSERT_EQ(srv.bytes(dp), rd.bytes);
    }
}

// Records what reaches the screen's Composite.
struct CompositeSpy {
    // The hook is a plain function pointer without a closure, so the record has to be static. That
    // permits one live spy at a time: a second one would save composite itself as next and the
    // call would recurse without end.
    static inline int calls = 0;
    static inline int lastOp = -1;
    static inline CompositeProcPtr next = nullptr;
    static void composite(CARD8 op, PicturePtr s, PicturePtr m, PicturePtr d, INT16 xs, INT16 ys, INT16 xm, INT16 ym,
                          INT16 xd, INT16 yd, CARD16 w, CARD16 h) {
        calls++;
        lastOp = op;
        // Passes the call on, so the pixels are drawn as they would be without the spy.
        next(op, s, m, d, xs, ys, xm, ym, xd, yd, w, h);
    }
    explicit CompositeSpy(PictureScreenPtr ps) : ps_(ps) {
        calls = 0;
        lastOp = -1;
        // The old hook has to be saved before it is replaced, since composite calls it through
        // next.
        next = ps->Composite;
        ps->Composite = composite;
    }
    // Puts the saved hook back. The tests declare the spy after the server, so it is destroyed
    // while the screen still exists.
    ~CompositeSpy() { ps_->Composite = next; }
    PictureScreenPtr ps_;
};

// The expected operators follow from setting an alpha to 1 in the blend formulas. Xor is s * (1 -
// da) + d * (1 - sa), which is 0 when both are opaque, hence Clear. AtopReverse is s * (1 - da) +
// d * sa, which leaves d, so nothing needs drawing. In is s * da, which becomes s, hence Src.
TEST(RenderComposite, OperatorReductionAndDstDrawsNothing) {
    struct Row {
        const char* what;
        int op;
        Surface src;
        int repeat;
        int xSrc;
        Surface dst;
        int expected;  // -1: Composite is not called
    };
    // An xSrc of 4 with a width of 8 reads source columns 4 to 11, while the pixmap ends at column
    // 7. Without repeat, columns 8 to 11 are transparent, so Over has to stay Over; with
    // RepeatNormal they wrap to opaque pixels and Src gives the same result.
    const Row rows[] = {
        {"opaque source inside its bounds", PictOpOver, kX8R8G8B8, RepeatNone, 0, kA8R8G8B8, PictOpSrc},
        {"opaque source read past its right edge", PictOpOver, kX8R8G8B8, RepeatNone, 4, kA8R8G8B8, PictOpOver},
        {"opaque source that repeats", PictOpOver, kX8R8G8B8, RepeatNormal, 4, kA8R8G8B8, PictOpSrc},
        {"AtopReverse on opaque source and destination", PictOpAtopReverse, kX8R8G8B8, RepeatNone, 0, kX8R8G8B8, -1},
        {"InReverse with an opaque source", PictOpInReverse, kX8R8G8B8, RepeatNone, 0, kA8R8G8B8, -1},
        {"OutReverse with an opaque source", PictOpOutReverse, kX8R8G8B8, RepeatNone, 0, kA8R8G8B8, PictOpClear},
        {"Xor on both opaque", PictOpXor, kX8R8G8B8, RepeatNone, 0, kX8R8G8B8, PictOpClear},
        {"In on an opaque destination", PictOpIn, kA8R8G8B8, RepeatNone, 0, kX8R8G8B8, PictOpSrc},
        {"Atop on an opaque destination", PictOpAtop, kA8R8G8B8, RepeatNone, 0, kX8R8G8B8, PictOpOver},
        {"OverReverse on an opaque destination", PictOpOverReverse, kA8R8G8B8, RepeatNone, 0, kX8R8G8B8, -1},
        {"DisjointSrc", PictOpDisjointSrc, kA8R8G8B8, RepeatNone, 0, kA8R8G8B8, PictOpSrc},
        {"ConjointClear", PictOpConjointClear, kA8R8G8B8, RepeatNone, 0, kA8R8G8B8, PictOpClear},
        {"DisjointDst", PictOpDisjointDst, kA8R8G8B8, RepeatNone, 0, kA8R8G8B8, -1},
        {"alpha source keeps Over", PictOpOver, kA8R8G8B8, RepeatNone, 0, kA8R8G8B8, PictOpOver},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RenderServer srv;
        PixmapPtr dp = srv.pixmap(8, 8, r.dst.depth, seededBytes(256, 3));
        PixmapPtr sp = srv.pixmap(8, 8, r.src.depth, seededBytes(256, 4));
        PicturePtr pd = srv.picture(&dp->drawable, r.dst.code);
        XID rv = XID(r.repeat);
        PicturePtr ps = srv.picture(&sp->drawable, r.src.code, CPRepeat, {rv});
        const std::vector<uint8_t> before = srv.bytes(dp);
        CompositeSpy spy(srv.ps);
        CompositePicture(CARD8(r.op), ps, nullptr, pd, INT16(r.xSrc), 0, 0, 0, 0, 0, 8, 8);
        // A draw that has no effect is checked twice: the hook must not be reached and the bytes
        // must be unchanged.
        if (r.expected < 0) {
            EXPECT_EQ(CompositeSpy::calls, 0);
            EXPECT_EQ(srv.bytes(dp), before);
        } else {
            EXPECT_EQ(CompositeSpy::calls, 1);
            // The spy sits below CompositePicture, so it sees the operator after reduction, not
            // the one the test passed in.
            EXPECT_EQ(CompositeSpy::lastOp, r.expected);
        }
    }
}

// Writes the region's bounding box as "x1,y1-x2,y2", with x2 and y2 exclusive. A region of several
// boxes is logged as the one box around them. The closure is the vector handed to DamageCreate,
// which has to outlive the reports.
void logRegion(DamagePtr, RegionPtr region, void* closure) {
    const BoxRec& e = region->extents;
    static_cast<std::vector<std::string>*>(closure)->push_back(std::to_string(e.x1) + "," + std::to_string(e.y1) +
                                                                "-" + std::to_string(e.x2) + "," + std::to_string(e.y2));
}

TEST(RenderComposite, DamageFollowsWhatIsDrawn) {
    RenderServer srv(true);
    PixmapPtr dp = srv.pixmap(30, 20, 24, seededBytes(30 * 20 * 4, 5));
    PixmapPtr sp = srv.pixmap(8, 8, 24, seededBytes(256, 6));
    PicturePtr pd = srv.picture(&dp->drawable, PIXMAN_x8r8g8b8);
    PicturePtr ps = srv.picture(&sp->drawable, PIXMAN_x8r8g8b8);
    std::vector<std::string> reports;
    // The raw level reports the region of each drawing operation as it happens, instead of what is
    // new since the last report, so each entry belongs to one call.
    DamagePtr d = DamageCreate(logRegion, nullptr, DamageReportRawRegion, FALSE, srv.screen, &reports);
    ASSERT_NE(d, nullptr);
    DamageRegister(&dp->drawable, d);
    {
        // Opaque source and destination: AtopReverse leaves the destination alone.
        CompositeSpy spy(srv.ps);
        const std::vector<uint8_t> before = srv.bytes(dp);
        CompositePicture(PictOpAtopReverse, ps, nullptr, pd, 0, 0, 0, 0, 3, 4, 8, 8);
        EXPECT_EQ(CompositeSpy::calls, 0);
        EXPECT_TRUE(reports.empty());
        EXPECT_EQ(srv.bytes(dp), before);
    }
    // The draw asks for columns 25 to 32, but the pixmap is 30 wide, so the report is cut to x2 =
    // 30. Rows 4 to 11 fit, which gives y2 = 12.
    CompositePicture(PictOpOver, ps, nullptr, pd, 0, 0, 0, 0, 25, 4, 8, 8);
    EXPECT_EQ(reports, std::vector<std::string>{"25,4-30,12"});
    // Shapes may reach anywhere in the composite clip: all of it is reported.
    reports.clear();
    xTrapezoid t = {pixman_int_to_fixed(2), pixman_int_to_fixed(5), {{pixman_int_to_fixed(1), pixman_int_to_fixed(2)},
                    {pixman_int_to_fixed(1), pixman_int_to_fixed(5)}}, {{pixman_int_to_fixed(6), pixman_int_to_fixed(2)},
                    {pixman_int_to_fixed(6), pixman_int_to_fixed(5)}}};
    CompositeTrapezoids(PictOpOver, ps, pd, nullptr, 0, 0, 1, &t);
    // The trapezoid itself covers x 1 to 6 and y 2 to 5; the expected box is the full 30x20
    // destination.
    EXPECT_EQ(reports, std::vector<std::string>{"0,0-30,20"});
}

TEST(RenderComposite, SourceClientClipFollowsTheClipOrigin) {
    RenderServer srv;
    PixmapPtr dp = srv.pixmap(10, 10, 32, seededBytes(400, 11));
    PixmapPtr sp = srv.pixmap(10, 10, 32, seededBytes(400, 12));
    PicturePtr pd = srv.picture(&dp->drawable, PIXMAN_a8r8g8b8);
    XID origin[2] = {1, 2};
    PicturePtr ps = srv.picture(&sp->drawable, PIXMAN_a8r8g8b8, CPClipXOrigin | CPClipYOrigin, {origin[0], origin[1]});
    // Allocated with malloc and not freed in this test, because ChangePictureClip takes over the
    // rectangle array.
    xRectangle* clip = static_cast<xRectangle*>(malloc(sizeof(xRectangle)));
    *clip = xRectangle{2, 3, 4, 3};
    ASSERT_EQ(srv.ps->ChangePictureClip(ps, CT_UNSORTED, clip, 1), Success);
    RefImage rd(dp, PIXMAN_a8r8g8b8), rs(sp, PIXMAN_a8r8g8b8);
    // Src would replace all 100 destination pixels if there were no clip. Pixels outside the
    // source's clip are left out of the drawing, not read as transparent, which would have cleared
    // them.
    CompositePicture(PictOpSrc, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, 10, 10);
    // Only the source pixels (3..6, 5..7) are inside the clip: everything else of the
    // destination stays.
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 10; x++) {
            // The clip rectangle 2,3 of size 4x3 is moved by the origin 1,2: x runs from 3 up to
            // but not including 7, y from 5 up to but not including 8.
            const bool inside = x >= 3 && x < 7 && y >= 5 && y < 8;
            const uint32_t want = inside ? qortest::fbPixel(sp, x, y) : reinterpret_cast<uint32_t*>(rd.bytes.data())[y * 10 + x];
            EXPECT_EQ(qortest::fbPixel(dp, x, y), want) << x << "," << y;
        }
    }
}

// The spy counts how many rectangles go through Composite. Fills whose result does not depend on
// the old pixels are expected to bypass it, while the translucent Over needs one call for each of
// the two rectangles.
TEST(RenderRects, OpaqueOverFillsWithoutComposite) {
    struct Row {
        const char* what;
        int op;
        xRenderColor colour;
        int composites;
        uint32_t pixel;  // expected a8r8g8b8 inside the rectangles, 0 = compare with pixman
    };
    // Colour channels have 16 bits and the expected pixel keeps the high byte of each: red 0x1234,
    // green 0x5678, blue 0x9abc and alpha 0x4000 become 0x4012569a. Clear gives 0 whatever the
    // colour.
    const Row rows[] = {
        {"opaque Over", PictOpOver, {0xffff, 0x8000, 0x0000, 0xffff}, 0, 0xffff8000u},
        {"Src", PictOpSrc, {0x1234, 0x5678, 0x9abc, 0x4000}, 0, 0x4012569au},
        {"Clear", PictOpClear, {0xffff, 0xffff, 0xffff, 0xffff}, 0, 0},
        {"translucent Over", PictOpOver, {0x8000, 0x0000, 0x8000, 0x8000}, 2, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RenderServer srv;
        PixmapPtr dp = srv.pixmap(12, 12, 32, seededBytes(12 * 12 * 4, 21));
        PicturePtr pd = srv.picture(&dp->drawable, PIXMAN_a8r8g8b8);
        RefImage rd(dp, PIXMAN_a8r8g8b8);
        xRectangle rects[2] = {{1, 1, 4, 5}, {6, 7, 5, 3}};
        xRenderColor colour = r.colour;
        CompositeSpy spy(srv.ps);
        srv.ps->CompositeRects(CARD8(r.op), pd, &colour, 2, rects);
        EXPECT_EQ(CompositeSpy::calls, r.composites);
        // The value 1 selects the comparison with pixman; 0 is a real expected pixel, the one
        // Clear leaves.
        if (r.pixel == 1) {
            pixman_color_t c = {colour.red, colour.green, colour.blue, colour.alpha};
            // The same rectangles as corner pairs: 6,7 with size 5x3 becomes 6,7 to 11,10, with
            // the far corner exclusive.
            pixman_box32_t boxes[2] = {{1, 1, 5, 6}, {6, 7, 11, 10}};
            pixman_image_fill_boxes(PIXMAN_OP_OVER, rd.image, &c, 2, boxes);
            EXPECT_EQ(srv.bytes(dp), rd.bytes);
            continue;
        }
        for (int y = 0; y < 12; y++)
            for (int x = 0; x < 12; x++) {
                const bool inside = (x >= 1 && x < 5 && y >= 1 && y < 6) || (x >= 6 && x < 11 && y >= 7 && y < 10);
                const uint32_t old = reinterpret_cast<uint32_t*>(rd.bytes.data())[y * 12 + x];
                EXPECT_EQ(qortest::fbPixel(dp, x, y), inside ? r.pixel : old) << x << "," << y;
            }
    }
}

// Builds a trapezoid from the x of each side at the top and at the bottom. The end points of both
// sides therefore lie exactly on the top and bottom lines.
xTrapezoid trap(double top, double bottom, double l1x, double l2x, double r1x, double r2x) {
    auto f = [](double v) { return pixman_double_to_fixed(v); };
    return xTrapezoid{f(top), f(bottom), {{f(l1x), f(top)}, {f(l2x), f(bottom)}}, {{f(r1x), f(top)}, {f(r2x), f(bottom)}}};
}

TEST(RenderShapes, TrapezoidsMatchPixman) {
    // Two overlapping trapezoids: drawn one by one without a mask format (the overlap
    // is covered twice), all at once through a mask with one.
    const xTrapezoid traps[2] = {trap(1.25, 9.5, 2.5, 0.75, 7.1, 9.9), trap(4.0, 11.7, 4.3, 6.0, 12.6, 10.2)};
    struct Row {
        const char* what;
        int polyEdge;
        uint32_t maskCode;  // 0: none
    };
    const Row rows[] = {{"smooth, no mask format", PolyEdgeSmooth, 0},
                        {"sharp, no mask format", PolyEdgeSharp, 0},
                        {"a8 mask format", PolyEdgeSmooth, PIXMAN_a8},
                        {"a1 mask format", PolyEdgeSmooth, PIXMAN_a1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RenderServer srv;
        PixmapPtr dp = srv.pixmap(16, 14, 32, seededBytes(16 * 14 * 4, 31));
        PixmapPtr sp = srv.pixmap(4, 4, 32, seededBytes(64, 32));
        // The edge mode is set on the destination picture. In the rows without a mask format it
        // decides between antialiased a8 and one-bit a1 coverage, as the reference below does.
        XID edge = XID(r.polyEdge);
        PicturePtr pd = srv.picture(&dp->drawable, PIXMAN_a8r8g8b8, CPPolyEdge, {edge});
        XID rep = RepeatNormal;
        PicturePtr ps = srv.picture(&sp->drawable, PIXMAN_a8r8g8b8, CPRepeat, {rep});
        RefImage rd(dp, PIXMAN_a8r8g8b8), rs(sp, PIXMAN_a8r8g8b8, PIXMAN_REPEAT_NORMAL);
        PictFormatPtr mf = r.maskCode ? PictureMatchFormat(srv.screen, PIXMAN_FORMAT_DEPTH(r.maskCode), r.maskCode)
                                      : nullptr;
        // The server gets its own copy, so the constant shapes stay intact for the pixman call and
        // the next rows.
        xTrapezoid copy[2] = {traps[0], traps[1]};
        CompositeTrapezoids(PictOpOver, ps, pd, mf, 3, 1, 2, copy);
        // The source is placed relative to the first trapezoid's left point (2, 1).
        const pixman_trapezoid_t* pt = reinterpret_cast<const pixman_trapezoid_t*>(traps);
        if (r.maskCode) {
            pixman_composite_trapezoids(PIXMAN_OP_OVER, rs.image, rd.image, pixman_format_code_t(r.maskCode), 3 - 2,
                                        1 - 1, 0, 0, 2, pt);
        } else {
            // The offsets 1 and 0 are the same 3 - 2 and 1 - 1 as above. The second trapezoid uses
            // them too, not its own left point, so the source pattern keeps one position across
            // all shapes.
            for (int i = 0; i < 2; i++)
                pixman_composite_trapezoids(PIXMAN_OP_OVER, rs.image, rd.image,
                                            r.polyEdge == PolyEdgeSharp ? PIXMAN_a1 : PIXMAN_a8, 1, 0, 0, 0, 1,
                                            pt + i);
        }
        EXPECT_EQ(srv.bytes(dp), rd.bytes);
    }
}

// Draws the points through the strip or fan hook into one pixmap and the triangles written out by
// hand into another, with the same source, edge mode and mask format. The two pixmaps have to end
// up equal.
TEST(RenderShapes, StripsAndFansAreTheirTriangles) {
    auto pt = [](double x, double y) { return xPointFixed{pixman_double_to_fixed(x), pixman_double_to_fixed(y)}; };
    xPointFixed points[5] = {pt(1, 1), pt(9.5, 2), pt(2, 8.25), pt(11, 9), pt(4, 13)};
    for (bool fan : {false, true}) {
        SCOPED_TRACE(fan ? "fan" : "strip");
        RenderServer srv;
        PixmapPtr a = srv.pixmap(14, 14, 8), b = srv.pixmap(14, 14, 8);
        // In little-endian order these bytes are the pixel 0xc0204080. Repeating it makes a
        // uniform source, and an a8 destination receives just its alpha, 0xc0, scaled by coverage.
        PixmapPtr sp = srv.pixmap(1, 1, 32, {0x80, 0x40, 0x20, 0xc0});
        XID rep = RepeatNormal, smooth = PolyEdgeSmooth;
        PicturePtr ps = srv.picture(&sp->drawable, PIXMAN_a8r8g8b8, CPRepeat, {rep});
        PicturePtr pa = srv.picture(&a->drawable, PIXMAN_a8, CPPolyEdge, {smooth});
        PicturePtr pb = srv.picture(&b->drawable, PIXMAN_a8, CPPolyEdge, {smooth});
        PictFormatPtr a8 = PictureMatchFormat(srv.screen, 8, PIXMAN_a8);
        (fan ? srv.ps->TriFan : srv.ps->TriStrip)(PictOpAdd, ps, pa, a8, 0, 0, 5, points);
        xTriangle tris[3];
        // Five points give three triangles. The strip uses points 0-1-2, 1-2-3 and 2-3-4; the fan
        // keeps point 0 and uses 0-1-2, 0-2-3 and 0-3-4.
        for (int i = 0; i < 3; i++) tris[i] = xTriangle{points[fan ? 0 : i], points[i + 1], points[i + 2]};
        CompositeTriangles(PictOpAdd, ps, pb, a8, 0, 0, 3, tris);
        EXPECT_EQ(srv.bytes(a), srv.bytes(b));
        // Two blank pixmaps would be equal as well, so this makes sure that something was drawn.
        EXPECT_NE(srv.bytes(a), std::vector<uint8_t>(srv.bytesOf(a), 0));
    }
}

TEST(RenderShapes, CountsOfZeroAndUnknownOperatorsDrawNothing) {
    RenderServer srv;
    PixmapPtr dp = srv.pixmap(8, 8, 32, seededBytes(256, 41));
    PixmapPtr sp = srv.pixmap(1, 1, 32, {1, 2, 3, 4});
    PicturePtr pd = srv.picture(&dp->drawable, PIXMAN_a8r8g8b8);
    PicturePtr ps = srv.picture(&sp->drawable, PIXMAN_a8r8g8b8);
    const std::vector<uint8_t> before = srv.bytes(dp);
    // Arrays of length zero: any read of a first shape would be an overread.
    std::vector<xTrapezoid> noTraps;
    std::vector<xTriangle> noTris;
    // A strip of two points is one short of a triangle, so it amounts to zero shapes although its
    // count is not zero.
    std::vector<xPointFixed> twoPoints(2);
    std::vector<GlyphListRec> noLists;
    CompositeTrapezoids(PictOpOver, ps, pd, nullptr, 0, 0, 0, noTraps.data());
    CompositeTriangles(PictOpOver, ps, pd, nullptr, 0, 0, 0, noTris.data());
    srv.ps->TriStrip(PictOpOver, ps, pd, nullptr, 0, 0, 2, twoPoints.data());
    srv.ps->TriFan(PictOpOver, ps, pd, nullptr, 0, 0, 0, twoPoints.data());
    srv.ps->Glyphs(PictOpOver, ps, pd, nullptr, 0, 0, 0, noLists.data(), nullptr);
    // The mi function is also called directly, so its handling of an empty list is tested whatever
    // the screen's Glyphs hook does first.
    miGlyphs(PictOpOver, ps, pd, nullptr, 0, 0, 0, noLists.data(), nullptr);
    // Operators RENDER does not define never reach pixman.
    xTrapezoid one = {0, 8 << 16, {{0, 0}, {0, 8 << 16}}, {{8 << 16, 0}, {8 << 16, 8 << 16}}};
    // The first four numbers each lie just past the end of a range of defined operators: 13, 0x1b,
    // 0x2b and 0x3e are the last valid ones. 0xca is far above them all. The trapezoid covers the
    // full 8x8 pixmap, so any drawing would have pixels to change.
    for (int op : {14, 0x1c, 0x2c, 0x3f, 0xca}) {
        CompositePicture(CARD8(op), ps, nullptr, pd, 0, 0, 0, 0, 0, 0, 8, 8);
        CompositeTrapezoids(CARD8(op), ps, pd, nullptr, 0, 0, 1, &one);
    }
    // One comparison at the end serves all the calls above; a failure here does not tell which of
    // them drew.
    EXPECT_EQ(srv.bytes(dp), before);
}

// Three kinds of shape are added one after another to the same a8 pixmap and to its reference.
// Both start from the same random bytes, so the test also shows that coverage is added to existing
// pixels and does not replace them.
TEST(RenderTraps, AddTrapsAndRasterizeMatchPixman) {
    RenderServer srv;
    PixmapPtr a = srv.pixmap(16, 16, 8, seededBytes(256, 51));
    PicturePtr pa = srv.picture(&a->drawable, PIXMAN_a8);
    RefImage ra(a, PIXMAN_a8);
    auto f = [](double v) { return pixman_double_to_fixed(v); };
    // Each trap is a top and a bottom span, given as left, right and y. The first runs from 1.5 to
    // 6.25 at y 2 down to 0.5 to 8 at y 7.5; the offset 1,-1 in the call moves its top span to 2.5
    // to 7.25 at y 1.
    xTrap traps[2] = {{{f(1.5), f(6.25), f(2)}, {f(0.5), f(8), f(7.5)}}, {{f(7), f(9), f(8)}, {f(6), f(12), f(14)}}};
    srv.ps->AddTraps(pa, 1, -1, 2, traps);
    pixman_add_traps(ra.image, 1, -1, 2, reinterpret_cast<pixman_trap_t*>(traps));
    xTrapezoid t = trap(0.5, 5.5, 1, 2, 9, 8);
    // The offset 2,3 is added to the shape, so its top moves from y 0.5 to 3.5 and its bottom from
    // 5.5 to 8.5.
    srv.ps->RasterizeTrapezoid(pa, &t, 2, 3);
    pixman_rasterize_trapezoid(ra.image, reinterpret_cast<pixman_trapezoid_t*>(&t), 2, 3);
    auto pt = [&](double x, double y) { return xPointFixed{f(x), f(y)}; };
    xTriangle tri = {pt(1, 10), pt(8, 15), pt(14, 11)};
    srv.ps->AddTriangles(pa, 0, 0, 1, &tri);
    pixman_add_triangles(ra.image, 0, 0, 1, reinterpret_cast<pixman_triangle_t*>(&tri));
    EXPECT_EQ(srv.bytes(a), ra.bytes);
}

}  // namespace
