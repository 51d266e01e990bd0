// RENDER drawing against Xvfb: the same pixmaps, pictures and requests on a private
// Xvfb (through xcb, read back with GetImage) and on our screen, compared byte for
// byte over the depth's planes: the operator matrix on a8r8g8b8, x8r8g8b8, a8 and a1
// destinations with and without a mask and every repeat mode, a bilinear 2x scale,
// trapezoids, triangles, FillRectangles and glyph strings.
#include <gtest/gtest.h>
#include <omp.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/fb/kpzcomposite.h"
#include "xserver/render_fixture.h"

namespace {

using qortest::RenderServer;
using qortest::seededBytes;

// One picture described for both sides. The tests fill it by position, {depth, code, w, h, seed,
// repeat}, so the order of the first six fields matters; the later ones are set by name.
struct Pic {
    int depth = 32;
    uint32_t code = PIXMAN_a8r8g8b8;
    int w = 8, h = 8;
    // Both sides fill their pixmap with seededBytes(seed), so an equal seed gives equal pixels as
    // long as both use the same row stride.
    uint32_t seed = 1;
    int repeat = RepeatNone;
    int polyEdge = PolyEdgeSharp;
    bool componentAlpha = false;
    bool scale2x = false;  // bilinear, twice the size
};

// One side of the comparison: makes pixmaps and pictures, runs requests, reads back.
class Xside {
public:
    // Must succeed before any other method is used: the connection, the root window and the format
    // list are set here. On success formats_ is kept for format() to search, so a format lookup
    // needs no further round trip.
    bool start(std::string* why) {
        if (!xvfb_.start({"-noreset", "-screen", "0", "640x480x24"})) {
            *why = xvfb_.log();
            return false;
        }
        // xcb_connect returns a connection object even when it fails, so failure shows through
        // xcb_connection_has_error and the destructor disconnects in that case too.
        c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        formats_ = xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr);
        return formats_ != nullptr;
    }
    // The body runs before the members are destroyed, so the client disconnects while xvfb_ still
    // exists. free takes the null formats_ left by a failed start.
    ~Xside() {
        free(formats_);
        if (c_) xcb_disconnect(c_);
    }
    xcb_connection_t* c() { return c_; }

    // The server's format for a pixman code.
    xcb_render_pictformat_t format(uint32_t code) {
        // The channel widths become the masks to look for: PIXMAN_x8r8g8b8 has a = 0 and r = g = b
        // = 8, so it needs an alpha mask of 0, colour masks of 255 and depth 24.
        const int bpp = PIXMAN_FORMAT_BPP(code), a = PIXMAN_FORMAT_A(code), r = PIXMAN_FORMAT_R(code),
                  g = PIXMAN_FORMAT_G(code), b = PIXMAN_FORMAT_B(code);
        const int depth = PIXMAN_FORMAT_DEPTH(code);
        for (auto it = xcb_render_query_pict_formats_formats_iterator(formats_); it.rem;
             xcb_render_pictforminfo_next(&it)) {
            const xcb_render_pictforminfo_t* f = it.data;
            const xcb_render_directformat_t& d = f->direct;
            if (f->type != XCB_RENDER_PICT_TYPE_DIRECT || f->depth != depth) continue;
            if (d.alpha_mask != (1 << a) - 1 || d.red_mask != (1 << r) - 1 || d.green_mask != (1 << g) - 1 ||
                d.blue_mask != (1 << b) - 1)
                continue;
            // The masks alone cannot tell channel orders apart, so the shifts must match too. For
            // a8r8g8b8 that is blue 0, green 8, red 16 and alpha 24. An alpha-only format such as
            // a8 has r = 0 and skips both shift tests.
            if (r && (d.blue_shift != 0 || d.green_shift != b || d.red_shift != b + g)) continue;
            if (a && r && d.alpha_shift != b + g + r) continue;
            (void)bpp;
            return f->id;
        }
        // No match gives 0, the same value the callers pass for "no mask format".
        return 0;
    }

    // Makes a pixmap on the root's screen and uploads the pixels. `stride` must be the row size
    // the server expects for this depth, rows padded to 32 bits as strideOf computes them.
    xcb_pixmap_t pixmap(int depth, int w, int h, const std::vector<uint8_t>& bytes, int stride) {
        xcb_pixmap_t p = xcb_generate_id(c_);
        xcb_create_pixmap(c_, uint8_t(depth), p, root_, uint16_t(w), uint16_t(h));
        // A GC can only draw on drawables of the depth it was made for, so one is made at the
        // first pixmap of a depth and kept in gcs_ for the later ones.
        if (!gcs_[depth]) {
            gcs_[depth] = xcb_generate_id(c_);
            xcb_create_gc(c_, gcs_[depth], p, 0, nullptr);
        }
        // PutImage needs exactly stride * h bytes, so short input is filled up with zeros and long
        // input is cut.
        std::vector<uint8_t> data(bytes);
        data.resize(size_t(stride) * size_t(h));
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, p, gcs_[depth], uint16_t(w), uint16_t(h), 0, 0, 0,
                      uint8_t(depth), uint32_t(data.size()), data.data());
        return p;
    }
    // Counterpart of ourPicture: same seed, same attributes, same transform. `pix`, when given,
    // receives the pixmap id, which image() needs because pixels are read from the pixmap and not
    // from the picture.
    xcb_render_picture_t picture(const Pic& pic, int stride, xcb_pixmap_t* pix = nullptr) {
        xcb_pixmap_t p = pixmap(pic.depth, pic.w, pic.h, seededBytes(size_t(stride) * pic.h, pic.seed), stride);
        if (pix) *pix = p;
        xcb_render_picture_t id = xcb_generate_id(c_);
        // The protocol reads the values in ascending order of their mask bits: repeat, poly edge,
        // component alpha. Reordering the array would set the wrong attributes.
        const uint32_t values[3] = {uint32_t(pic.repeat), uint32_t(pic.polyEdge), uint32_t(pic.componentAlpha)};
        xcb_render_create_picture(c_, id, p, format(pic.code),
                                  XCB_RENDER_CP_REPEAT | XCB_RENDER_CP_POLY_EDGE | XCB_RENDER_CP_COMPONENT_ALPHA,
                                  values);
        if (pic.scale2x) {
            // The transform maps destination coordinates to source coordinates in 16.16 fixed
            // point, so a factor of 1 << 15 (0.5) doubles the drawn size: destination x = 10
            // samples source x = 5. The 8 below is the length of "bilinear".
            const xcb_render_transform_t half = {1 << 15, 0, 0, 0, 1 << 15, 0, 0, 0, 1 << 16};
            xcb_render_set_picture_transform(c_, id, half);
            xcb_render_set_picture_filter(c_, id, 8, "bilinear", 0, nullptr);
        }
        return id;
    }
    // Waits for the reply. The server handles a client's requests in order, so the image includes
    // the drawing sent before it. A failed request gives an empty vector, which the size check in
    // compare reports.
    std::vector<uint8_t> image(xcb_pixmap_t p, int w, int h) {
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, p, 0, 0, uint16_t(w), uint16_t(h), ~0u), nullptr);
        if (!r) return {};
        const uint8_t* d = xcb_get_image_data(r);
        std::vector<uint8_t> v(d, d + xcb_get_image_data_length(r));
        free(r);
        return v;
    }

private:
    qortest::XvfbServer xvfb_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_render_query_pict_formats_reply_t* formats_ = nullptr;
    // Indexed by depth, 1 to 32; 0 means no GC has been made for that depth yet.
    uint32_t gcs_[33] = {};
};

// Our side of a picture.
PicturePtr ourPicture(RenderServer& srv, const Pic& pic, PixmapPtr* pix = nullptr) {
    // The pixmap belongs to srv and goes away with it, as does the picture made below, so neither
    // may be used after the RenderServer is destroyed.
    PixmapPtr p = srv.pixmap(pic.w, pic.h, pic.depth);
    std::vector<uint8_t> b = seededBytes(srv.bytesOf(p), pic.seed);
    memcpy(p->devPrivate, b.data(), b.size());
    if (pix) *pix = p;
    // Same order as the values in Xside::picture: ascending mask bits.
    PicturePtr pp = srv.picture(&p->drawable, pic.code, CPRepeat | CPPolyEdge | CPComponentAlpha,
                                {XID(pic.repeat), XID(pic.polyEdge), XID(pic.componentAlpha)});
    // The same half-size matrix as on the Xvfb side, again mapping destination to source. The
    // filter id is looked up by name on this server's screen.
    if (pp && pic.scale2x) {
        pixman_transform_t half;
        pixman_transform_init_scale(&half, 1 << 15, 1 << 15);
        SetPictureTransform(pp, &half);
        pp->filter = unsigned(PictureFindFilter(srv.screen, "bilinear", -1)->id);
    }
    return pp;
}

// The bytes that carry pixels: row padding and a depth-24 pixel's top byte are no
// part of the picture.
std::vector<uint8_t> significant(std::vector<uint8_t> b, const Pic& p, int stride) {
    // Pixel bits in a row; what lies beyond them up to the stride is padding whose content the two
    // sides need not agree on.
    const int bits = p.w * int(PIXMAN_FORMAT_BPP(p.code));
    for (size_t row = 0; row + size_t(stride) <= b.size(); row += size_t(stride)) {
        for (int i = 0; i < stride; i++) {
            // Number of bits of byte i that hold pixels, taken from the low end, where the
            // leftmost a1 pixels lie. An a1 row 13 wide has 13 bits: byte 0 keeps 8 (mask 0xff),
            // byte 1 keeps 5 (mask 0x1f), bytes 2 and 3 keep none.
            const int used = std::min(8, std::max(0, bits - i * 8));
            b[row + size_t(i)] &= uint8_t((1u << used) - 1);
            // With little-endian x8r8g8b8 pixels the unused byte is the fourth of each group of
            // four.
            if (p.depth == 24 && i % 4 == 3) b[row + size_t(i)] = 0;
        }
    }
    return b;
}

// Bytes per row, rounded up to whole 32-bit units. For width 13: a1 gives (13 + 31) / 32 = 1 unit,
// 4 bytes; a8 gives (104 + 31) / 32 = 4 units, 16 bytes; a8r8g8b8 gives 52 bytes.
int strideOf(const Pic& p) { return int(((size_t(p.w) * PIXMAN_FORMAT_BPP(p.code) + 31) / 32) * 4); }

// Runs one drawing on both sides: `ours` draws on our destination picture, `theirs`
// sends the same request to Xvfb.  Returns the first difference as a message.
struct Drawing {
    std::string name;
    // Used to make the destination on both sides; its seed gives them the same starting pixels, so
    // operators that read the destination are compared fairly.
    Pic dst;
    // Runs later, inside compare, on a server made for this drawing alone. Source and mask
    // pictures therefore have to be made inside the call, and captures have to be by value.
    std::function<void(RenderServer&, PicturePtr)> ours;
    std::function<void(Xside&, xcb_render_picture_t)> theirs;
};

// Works in two passes: the first sends the drawings to Xvfb, the second repeats them one by one on
// our side, reads Xvfb's pixmap back and compares. A pixel mismatch is recorded and the loop goes
// on; a failed ASSERT leaves compare and skips the remaining drawings.
void compare(Xside& x, const std::vector<Drawing>& drawings) {
    struct Pending {
        // Points into the caller's vector, which has to stay unchanged until compare returns.
        const Drawing* d;
        xcb_pixmap_t pix;
    };
    std::vector<Pending> sent;
    for (const Drawing& d : drawings) {
        const int stride = strideOf(d.dst);
        xcb_pixmap_t pix;
        xcb_render_picture_t pic = x.picture(d.dst, stride, &pix);
        d.theirs(x, pic);
        sent.push_back({&d, pix});
    }
    for (const Pending& s : sent) {
        const Drawing& d = *s.d;
        SCOPED_TRACE(d.name);
        // A new server per drawing, so no picture, pixmap or other server state carries over from
        // one drawing to the next.
        RenderServer srv;
        PixmapPtr dp;
        PicturePtr pd = ourPicture(srv, d.dst, &dp);
        ASSERT_NE(pd, nullptr);
        d.ours(srv, pd);
        const std::vector<uint8_t> theirs = x.image(s.pix, d.dst.w, d.dst.h);
        // Equal sizes mean equal row strides, since both images have the same height. The seeded
        // pixels, the masking with our devKind and the byte search below all depend on that.
        ASSERT_EQ(theirs.size(), srv.bytesOf(dp));
        const std::vector<uint8_t> a = significant(srv.bytes(dp), d.dst, dp->devKind),
                                   b = significant(theirs, d.dst, dp->devKind);
        // The search for the first difference has no bound of its own: it ends because the vectors
        // have equal size and are known to differ. With 52-byte rows, a difference at byte 110 is
        // reported as row 2.
        if (a != b) {
            size_t i = 0;
            while (a[i] == b[i]) i++;
            ADD_FAILURE() << "first difference at byte " << i << " (row " << i / size_t(dp->devKind) << "): ours "
                          << int(a[i]) << ", Xvfb " << int(b[i]);
        }
    }
}

// 4 destinations x 4 repeat modes x with or without mask x 18 operators make 576 drawings, and the
// scaled ones add 4.
TEST(RenderReal, CompositeMatrixMatchesXvfb) {
    Xside x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    const Pic dsts[] = {{32, PIXMAN_a8r8g8b8, 13, 11}, {24, PIXMAN_x8r8g8b8, 13, 11}, {8, PIXMAN_a8, 13, 11},
                        {1, PIXMAN_a1, 13, 11}};
    std::vector<int> ops;
    for (int op = 0; op <= 13; op++) ops.push_back(op);
    // These operator codes lie outside the run 0 to 13, so they are listed one by one.
    for (int op : {0x13, 0x1b, 0x23, 0x2b}) ops.push_back(op);
    std::vector<Drawing> drawings;
    uint32_t seed = 100;
    for (const Pic& d0 : dsts)
        for (int repeat = 0; repeat < 4; repeat++)
            for (bool withMask : {false, true})
                for (int op : ops) {
                    // Each drawing takes three seeds, the mask's even when it is unused: the first
                    // has 100, 101 and 102, the next starts at 103. Adding or reordering cases
                    // changes the pixels of those after it.
                    Pic dst = d0;
                    dst.seed = seed++;
                    Pic src{32, PIXMAN_a8r8g8b8, 9, 7, seed++, repeat};
                    Pic mask{8, PIXMAN_a8, 10, 9, seed++};
                    drawings.push_back(Drawing{
                        "op " + std::to_string(op) + " dst depth " + std::to_string(dst.depth) + " repeat " +
                            std::to_string(repeat) + (withMask ? " mask" : ""),
                        dst,
                        [=](RenderServer& srv, PicturePtr pd) {
                            // Made on the server passed in, which then owns both pictures.
                            PicturePtr ps = ourPicture(srv, src);
                            PicturePtr pm = withMask ? ourPicture(srv, mask) : nullptr;
                            // The 11 x 8 area at (1, 2) leaves a border of the 13 x 11 destination
                            // that must stay untouched. It reads source columns -2 to 8 and rows 1
                            // to 8 of a 9 x 7 picture, so it leaves the source on the left and at
                            // the bottom and the repeat mode matters. The mask is overrun too:
                            // columns 1 to 11 of 10, rows -1 to 6.
                            CompositePicture(CARD8(op), ps, pm, pd, -2, 1, 1, -1, 1, 2, 11, 8);
                        },
                        [=](Xside& xs, xcb_render_picture_t pd) {
                            // Nothing frees these ids one by one; Xvfb drops the client's
                            // resources when the connection closes.
                            xcb_render_picture_t ps = xs.picture(src, strideOf(src));
                            xcb_render_picture_t pm = withMask ? xs.picture(mask, strideOf(mask)) : 0;
                            xcb_render_composite(xs.c(), uint8_t(op), ps, pm, pd, -2, 1, 1, -1, 1, 2, 11, 8);
                        }});
                }
    // A bilinear 2x scale of a padded source, over each destination format.
    for (const Pic& d0 : dsts) {
        // An 8 x 8 source at twice its size fills 16 x 16, drawn at (2, 2) so that a 2-pixel
        // border remains. Bilinear sampling at the edge reaches outside the source: destination
        // pixel 0 has its centre at source 0.25, between the centres of pixels -1 and 0, and
        // RepeatPad supplies pixel -1 from the edge.
        Pic dst = d0;
        dst.w = dst.h = 20;
        dst.seed = seed++;
        Pic src{32, PIXMAN_a8r8g8b8, 8, 8, seed++, RepeatPad};
        src.scale2x = true;
        drawings.push_back(Drawing{
            "bilinear 2x into depth " + std::to_string(dst.depth), dst,
            [=](RenderServer& srv, PicturePtr pd) {
                CompositePicture(PictOpOver, ourPicture(srv, src), nullptr, pd, 0, 0, 0, 0, 2, 2, 16, 16);
            },
            [=](Xside& xs, xcb_render_picture_t pd) {
                xcb_render_composite(xs.c(), XCB_RENDER_PICT_OP_OVER, xs.picture(src, strideOf(src)), 0, pd, 0, 0, 0,
                                     0, 2, 2, 16, 16);
            }});
    }
    compare(x, drawings);
}

// Builds a trapezoid whose side lines end exactly at its top and bottom: the left side runs from
// (l1x, top) to (l2x, bottom), the right from (r1x, top) to (r2x, bottom). Coordinates become
// 16.16 fixed point, so 1.25 is stored as 81920.
xTrapezoid trap(double top, double bottom, double l1x, double l2x, double r1x, double r2x) {
    auto f = [](double v) { return pixman_double_to_fixed(v); };
    return xTrapezoid{f(top), f(bottom), {{f(l1x), f(top)}, {f(l2x), f(bottom)}}, {{f(r1x), f(top)}, {f(r2x), f(bottom)}}};
}

TEST(RenderReal, ShapesAndRectanglesMatchXvfb) {
    Xside x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    // The shapes overlap and use fractional coordinates, so partly covered pixels are compared as
    // well. The last one starts at y = -2.5, above the destination, and has to be clipped.
    const std::vector<xTrapezoid> traps = {trap(1.25, 9.5, 2.5, 0.75, 7.1, 9.9), trap(4.0, 11.7, 4.3, 6.0, 12.6, 10.2),
                                           trap(-2.5, 3.0, 8.0, 8.0, 15.5, 14.0)};
    auto pt = [](double px, double py) { return xPointFixed{pixman_double_to_fixed(px), pixman_double_to_fixed(py)}; };
    const std::vector<xTriangle> tris = {{pt(1.5, 1), pt(9.5, 2.25), pt(2, 8.75)}, {pt(4, 3), pt(14.5, 12), pt(3, 13.5)}};
    std::vector<Drawing> drawings;
    uint32_t seed = 5000;
    // Both edge modes are combined with no mask format (code 0, passed as nullptr here and as 0 to
    // Xvfb), an a8 mask and an a1 mask.
    for (int edge : {PolyEdgeSharp, PolyEdgeSmooth})
        for (uint32_t maskCode : {0u, uint32_t(PIXMAN_a8), uint32_t(PIXMAN_a1)}) {
            Pic dst{32, PIXMAN_a8r8g8b8, 16, 14, seed++};
            dst.polyEdge = edge;
            // Only 4 x 4, so RepeatNormal has to tile it across the 16 x 14 destination.
            Pic src{32, PIXMAN_a8r8g8b8, 4, 4, seed++, RepeatNormal};
            const std::string what = std::string(edge ? "smooth" : "sharp") + " mask " + std::to_string(maskCode);
            drawings.push_back(Drawing{
                "trapezoids " + what, dst,
                [=](RenderServer& srv, PicturePtr pd) {
                    // The drawing call takes a non-const pointer, and the captured list is const,
                    // so it gets its own copy.
                    std::vector<xTrapezoid> t = traps;
                    // Looked up inside the lambda because a format belongs to one server's screen,
                    // and this server exists only for this drawing.
                    PictFormatPtr mf =
                        maskCode ? PictureMatchFormat(srv.screen, PIXMAN_FORMAT_DEPTH(maskCode), maskCode) : nullptr;
                    CompositeTrapezoids(PictOpOver, ourPicture(srv, src), pd, mf, 3, 1, int(t.size()), t.data());
                },
                [=](Xside& xs, xcb_render_picture_t pd) {
                    // The cast works because both types have the protocol's layout: top, bottom
                    // and two lines of two points, ten 32-bit fixed-point values or 40 bytes.
                    xcb_render_trapezoids(xs.c(), XCB_RENDER_PICT_OP_OVER, xs.picture(src, strideOf(src)), pd,
                                          maskCode ? xs.format(maskCode) : 0, 3, 1, uint32_t(traps.size()),
                                          reinterpret_cast<const xcb_render_trapezoid_t*>(traps.data()));
                }});
            drawings.push_back(Drawing{
                "triangles " + what, dst,
                [=](RenderServer& srv, PicturePtr pd) {
                    std::vector<xTriangle> t = tris;
                    PictFormatPtr mf =
                        maskCode ? PictureMatchFormat(srv.screen, PIXMAN_FORMAT_DEPTH(maskCode), maskCode) : nullptr;
                    CompositeTriangles(PictOpOver, ourPicture(srv, src), pd, mf, -1, 2, int(t.size()), t.data());
                },
                [=](Xside& xs, xcb_render_picture_t pd) {
                    // The same kind of cast as for trapezoids: a triangle is three points, six
                    // 32-bit values in both types.
                    xcb_render_triangles(xs.c(), XCB_RENDER_PICT_OP_OVER, xs.picture(src, strideOf(src)), pd,
                                         maskCode ? xs.format(maskCode) : 0, -1, 2, uint32_t(tris.size()),
                                         reinterpret_cast<const xcb_render_triangle_t*>(tris.data()));
                }});
        }
    // The first two rectangles overlap in columns 3 to 4 and rows 4 to 5, where drawing twice
    // differs from drawing once for a translucent Over. The third reaches past the left and bottom
    // edges and is clipped to columns 0 to 3, rows 9 to 11.
    const std::vector<xRectangle> rects = {{1, 1, 4, 5}, {3, 4, 9, 3}, {-2, 9, 6, 9}};
    for (const Pic& dst : {Pic{32, PIXMAN_a8r8g8b8, 12, 12, 7001}, Pic{24, PIXMAN_x8r8g8b8, 12, 12, 7002},
                           Pic{8, PIXMAN_a8, 12, 12, 7003}})
        for (int op : {PictOpOver, PictOpSrc, PictOpAdd})
            for (xRenderColor colour : {xRenderColor{0x8000, 0x1234, 0xfedc, 0x9000},
                                        xRenderColor{0xffff, 0x4000, 0x0000, 0xffff}}) {
                drawings.push_back(Drawing{
                    "fill rectangles op " + std::to_string(op) + " depth " + std::to_string(dst.depth) + " alpha " +
                        std::to_string(colour.alpha),
                    dst,
                    [=](RenderServer& srv, PicturePtr pd) {
                        // Rectangles and colour are copied because CompositeRects is handed
                        // non-const pointers.
                        std::vector<xRectangle> r = rects;
                        xRenderColor c = colour;
                        srv.ps->CompositeRects(CARD8(op), pd, &c, int(r.size()), r.data());
                    },
                    [=](Xside& xs, xcb_render_picture_t pd) {
                        const xcb_render_color_t c = {colour.red, colour.green, colour.blue, colour.alpha};
                        xcb_render_fill_rectangles(xs.c(), uint8_t(op), pd, c, uint32_t(rects.size()),
                                                   reinterpret_cast<const xcb_rectangle_t*>(rects.data()));
                    }});
            }
    compare(x, drawings);
}

// Sends the same glyph runs to Xvfb as an encoded request and to our Glyphs procedure as lists,
// then compares the raw destination bytes.
TEST(RenderReal, GlyphStringsMatchXvfb) {
    Xside x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    // Four glyphs of a8: three images with different origins and advances, and a
    // space (no image, advance 4).
    struct G {
        xGlyphInfo info;
        std::vector<uint8_t> bits;  // rows padded to 4 bytes
    };
    std::vector<G> gs;
    for (int i = 0; i < 3; i++) {
        // Widths 5, 6 and 7 are padded to 8-byte rows, so the upload has to skip padding in each
        // of the three images.
        const int w = 5 + i, h = 7 + i;
        const int stride = (w + 3) & ~3;
        // Origins are (1, 6), (0, 7) and (-1, 8), advances 6, 7 and 8; the bits start partly left
        // of or above the pen position.
        gs.push_back(G{xGlyphInfo{CARD16(w), CARD16(h), INT16(1 - i), INT16(6 + i), INT16(6 + i), 0},
                       seededBytes(size_t(stride * h), 9000 + uint32_t(i))});
    }
    gs.push_back(G{xGlyphInfo{0, 0, 0, 0, 4, 0}, {}});

    for (int count : {11, 513})
        for (bool withMask : {false, true}) {
            SCOPED_TRACE(std::to_string(count) + (withMask ? " glyphs through a mask" : " glyphs"));
            // Runs of at most 200 glyphs, each a new line.
            std::vector<int> lens;
            // A run's length is a single byte in the request, so long strings have to be split:
            // 513 becomes 200, 200 and 113, while 11 stays one run.
            for (int left = count; left > 0; left -= 200) lens.push_back(std::min(left, 200));
            // Sum of the advances of n glyphs starting at index `from`, with the four glyphs used
            // in turn. One cycle is 6 + 7 + 8 + 4 = 25, so a run of 200 advances 1250 pixels.
            auto advance = [&](int from, int n) {
                int s = 0;
                for (int i = from; i < from + n; i++) s += gs[size_t(i % 4)].info.xOff;
                return s;
            };
            // A full run of 200 is wider than the 1200 pixels, so its end is clipped at the right
            // edge. Each line adds 12 rows: 28 in height for one run, 52 for three.
            Pic dst{32, PIXMAN_a8r8g8b8, 1200, 16 + 12 * int(lens.size()), 9100};
            Pic src{32, PIXMAN_a8r8g8b8, 3, 3, 9101, RepeatNormal};

            // Xvfb.
            xcb_render_glyphset_t gsid = xcb_generate_id(x.c());
            xcb_render_create_glyph_set(x.c(), gsid, x.format(PIXMAN_a8));
            for (uint32_t i = 0; i < 4; i++) {
                const xcb_render_glyphinfo_t gi = {gs[i].info.width, gs[i].info.height, gs[i].info.x, gs[i].info.y,
                                                   gs[i].info.xOff, gs[i].info.yOff};
                xcb_render_add_glyphs(x.c(), gsid, 1, &i, &gi, uint32_t(gs[i].bits.size()), gs[i].bits.data());
            }
            std::vector<uint8_t> cmds;
            // `done` is the index of the run's first glyph. It has to be advanced before l, since
            // it adds the length of the run just finished.
            for (size_t l = 0, done = 0; l < lens.size(); done += size_t(lens[l]), l++) {
                // Offsets are relative to where the previous run left the pen. Later lines step
                // back by the previous run's advance, -1250 after 200 glyphs, which returns the
                // pen to column 5, and go 12 rows down.
                const int16_t dx = l ? int16_t(-advance(int(done) - lens[l - 1], lens[l - 1])) : 5;
                const int16_t dy = l ? 12 : 10;
                // Run header: length, three padding bytes, then dx and dy with the low byte first.
                // A dx of -1250 is 0xfb1e and is written as 0x1e, 0xfb.
                const uint8_t head[8] = {uint8_t(lens[l]), 0, 0, 0, uint8_t(dx), uint8_t(uint16_t(dx) >> 8),
                                         uint8_t(dy), uint8_t(uint16_t(dy) >> 8)};
                cmds.insert(cmds.end(), head, head + 8);
                // One id byte per glyph, then zeros up to a multiple of 4, where the next header
                // has to start: 8 + 11 = 19 bytes get one byte of padding.
                for (int i = 0; i < lens[l]; i++) cmds.push_back(uint8_t((done + size_t(i)) % 4));
                while (cmds.size() % 4) cmds.push_back(0);
            }
            xcb_pixmap_t dpix;
            xcb_render_picture_t xd = x.picture(dst, dst.w * 4, &dpix);
            xcb_render_composite_glyphs_8(x.c(), XCB_RENDER_PICT_OP_OVER, x.picture(src, strideOf(src)), xd,
                                          withMask ? x.format(PIXMAN_a8) : 0, gsid, 1, 2, uint32_t(cmds.size()),
                                          cmds.data());
            const std::vector<uint8_t> theirs = x.image(dpix, dst.w, dst.h);
            xcb_render_free_glyph_set(x.c(), gsid);

            // Ours.
            RenderServer srv;
            PictFormatPtr a8 = PictureMatchFormat(srv.screen, 8, PIXMAN_a8);
            GlyphSetPtr set = srv.glyphSet(a8);
            // The same ids 0 to 3 as on Xvfb. The space has zero width and height, so addGlyph
            // makes no picture for it, but its advance still counts.
            for (uint32_t i = 0; i < 4; i++) ASSERT_NE(srv.addGlyph(set, i, gs[i].info, gs[i].bits), nullptr);
            // `lists` has one entry per run, while `glyphs` holds the pointers of the runs end to
            // end. The list lengths must add up to the size of `glyphs`, because they alone mark
            // where a run ends.
            std::vector<GlyphListRec> lists;
            std::vector<GlyphPtr> glyphs;
            for (size_t l = 0, done = 0; l < lens.size(); done += size_t(lens[l]), l++) {
                const INT16 dx = l ? INT16(-advance(int(done) - lens[l - 1], lens[l - 1])) : 5;
                lists.push_back(GlyphListRec{dx, INT16(l ? 12 : 10), CARD8(lens[l]), a8});
                for (int i = 0; i < lens[l]; i++) glyphs.push_back(srv.glyphOf(set, CARD32((done + size_t(i)) % 4)));
            }
            PixmapPtr dp;
            PicturePtr pd = ourPicture(srv, dst, &dp);
            PicturePtr ps = ourPicture(srv, src);
            // Glyphs is called straight through the picture screen's procedure, so both pictures
            // are validated here first to bring their derived state, such as the clip, up to date.
            ValidatePicture(ps);
            ValidatePicture(pd);
            srv.ps->Glyphs(PictOpOver, ps, pd, withMask ? a8 : nullptr, 1, 2, int(lists.size()), lists.data(),
                           glyphs.data());
            // No masking through significant() is needed: at 32 bits per pixel and depth 32 the
            // rows have no padding and no unused byte.
            EXPECT_EQ(srv.bytes(dp), theirs);
        }
}

// Drawings large enough to be split into bands on four threads: each equals Xvfb's
// and reached the library in many calls (one per band).
TEST(KpzRenderReal, LargeDrawingsAreSplitAndMatchXvfb) {
    Xside x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    // Applies to later parallel regions as well, so the setting outlives this test within the same
    // process.
    omp_set_num_threads(4);
    // Wraps a drawing so that the calls made during it are counted as a difference of two counter
    // readings, whatever earlier drawings added. EXPECT rather than ASSERT lets compare still
    // check the pixels when the count is too low.
    auto counted = [](std::function<void(RenderServer&, PicturePtr)> draw) {
        return [draw](RenderServer& srv, PicturePtr pd) {
            const uint64_t before = kpzCompositeCalls();
            draw(srv, pd);
            EXPECT_GE(kpzCompositeCalls() - before, 100u) << "not split into bands";
        };
    };
    std::vector<Drawing> drawings;
    {
        // The 300 x 200 source at twice its size covers the 600 x 400 destination exactly.
        Pic dst{32, PIXMAN_a8r8g8b8, 600, 400, 12001};
        Pic src{32, PIXMAN_a8r8g8b8, 300, 200, 12002, RepeatPad};
        src.scale2x = true;
        drawings.push_back(Drawing{
            "bilinear 2x composite of 600 x 400", dst,
            counted([=](RenderServer& srv, PicturePtr pd) {
                CompositePicture(PictOpOver, ourPicture(srv, src), nullptr, pd, 0, 0, 0, 0, 0, 0, 600, 400);
            }),
            [=](Xside& xs, xcb_render_picture_t pd) {
                xcb_render_composite(xs.c(), XCB_RENDER_PICT_OP_OVER, xs.picture(src, strideOf(src)), 0, pd, 0, 0, 0,
                                     0, 0, 0, 600, 400);
            }});
    }
    {
        // The a8 mask format is passed, and the shapes span most of the destination, from x = 2.75
        // to 630.9 and from y = 3.25 to 390.5.
        Pic dst{32, PIXMAN_a8r8g8b8, 640, 400, 12003};
        Pic src{32, PIXMAN_a8r8g8b8, 5, 7, 12004, RepeatNormal};
        const std::vector<xTrapezoid> traps = {trap(3.25, 390.5, 10.5, 2.75, 500.1, 630.9),
                                               trap(50.0, 300.7, 200.3, 100.0, 620.6, 400.2)};
        drawings.push_back(Drawing{
            "trapezoids over 640 x 400", dst,
            counted([=](RenderServer& srv, PicturePtr pd) {
                std::vector<xTrapezoid> t = traps;
                CompositeTrapezoids(PictOpOver, ourPicture(srv, src), pd, PictureMatchFormat(srv.screen, 8, PIXMAN_a8),
                                    3, 1, int(t.size()), t.data());
            }),
            [=](Xside& xs, xcb_render_picture_t pd) {
                xcb_render_trapezoids(xs.c(), XCB_RENDER_PICT_OP_OVER, xs.picture(src, strideOf(src)), pd,
                                      xs.format(PIXMAN_a8), 3, 1, uint32_t(traps.size()),
                                      reinterpret_cast<const xcb_render_trapezoid_t*>(traps.data()));
            }});
    }
    compare(x, drawings);
}

TEST(KpzRenderReal, LargeGlyphRunIsSplitAndMatchesXvfb) {
    Xside x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    omp_set_num_threads(4);
    // Five lines of fourteen 40 x 40 glyphs: the run's mask spans about 590 x 320.
    const xGlyphInfo info{40, 40, 0, 30, 42, 0};
    // The glyph is 40 wide, a multiple of 4, so its rows need no padding and 40 * 40 bytes are the
    // whole image.
    const std::vector<uint8_t> bits = seededBytes(40 * 40, 12100);
    Pic dst{32, PIXMAN_a8r8g8b8, 640, 400, 12101};
    Pic src{32, PIXMAN_a8r8g8b8, 3, 3, 12102, RepeatNormal};
    const int lines = 5, perLine = 14;

    xcb_render_glyphset_t gsid = xcb_generate_id(x.c());
    xcb_render_create_glyph_set(x.c(), gsid, x.format(PIXMAN_a8));
    // A single glyph is enough: id 0 is drawn 5 x 14 = 70 times.
    const uint32_t id = 0;
    const xcb_render_glyphinfo_t gi = {info.width, info.height, info.x, info.y, info.xOff, info.yOff};
    xcb_render_add_glyphs(x.c(), gsid, 1, &id, &gi, uint32_t(bits.size()), bits.data());
    std::vector<uint8_t> cmds;
    for (int l = 0; l < lines; l++) {
        // Fourteen advances of 42 move the pen 588 pixels, so -588 returns it to column 10. The
        // lines are 70 rows apart, and the first, at y = 20 with an origin of 30, begins at row
        // -10 and is clipped at the top.
        const int16_t dx = l ? int16_t(-42 * perLine) : 10, dy = l ? 70 : 20;
        const uint8_t head[8] = {uint8_t(perLine), 0, 0, 0, uint8_t(dx), uint8_t(uint16_t(dx) >> 8),
                                 uint8_t(dy), uint8_t(uint16_t(dy) >> 8)};
        // A line takes 8 header bytes, 14 ids and 2 bytes of padding, 24 in all.
        cmds.insert(cmds.end(), head, head + 8);
        for (int i = 0; i < perLine; i++) cmds.push_back(0);
        while (cmds.size() % 4) cmds.push_back(0);
    }
    xcb_pixmap_t dpix;
    xcb_render_picture_t xd = x.picture(dst, dst.w * 4, &dpix);
    xcb_render_composite_glyphs_8(x.c(), XCB_RENDER_PICT_OP_OVER, x.picture(src, strideOf(src)), xd,
                                  x.format(PIXMAN_a8), gsid, 1, 2, uint32_t(cmds.size()), cmds.data());
    const std::vector<uint8_t> theirs = x.image(dpix, dst.w, dst.h);
    xcb_render_free_glyph_set(x.c(), gsid);

    RenderServer srv;
    PictFormatPtr a8 = PictureMatchFormat(srv.screen, 8, PIXMAN_a8);
    GlyphSetPtr set = srv.glyphSet(a8);
    ASSERT_NE(srv.addGlyph(set, 0, info, bits), nullptr);
    std::vector<GlyphListRec> lists;
    std::vector<GlyphPtr> glyphs;
    for (int l = 0; l < lines; l++) {
        // Has to repeat the offsets encoded for Xvfb above; a change to one needs the same change
        // in the other.
        lists.push_back(GlyphListRec{INT16(l ? -42 * perLine : 10), INT16(l ? 70 : 20), CARD8(perLine), a8});
        for (int i = 0; i < perLine; i++) glyphs.push_back(srv.glyphOf(set, 0));
    }
    PixmapPtr dp;
    PicturePtr pd = ourPicture(srv, dst, &dp);
    PicturePtr ps = ourPicture(srv, src);
    ValidatePicture(ps);
    ValidatePicture(pd);
    // Read after the pictures are made and validated, so that the difference covers the Glyphs
    // call alone.
    const uint64_t before = kpzCompositeCalls();
    srv.ps->Glyphs(PictOpOver, ps, pd, a8, 1, 2, int(lists.size()), lists.data(), glyphs.data());
    EXPECT_GE(kpzCompositeCalls() - before, 100u) << "not split into bands";
    EXPECT_EQ(srv.bytes(dp), theirs);
}

}  // namespace
