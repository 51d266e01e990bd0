// Area copies compared with Xvfb.  Pixmap rows copy between two pixmaps and inside
// one pixmap in 8 directions with shifts of 0-33 pixels, at depths 1, 4, 8, 16, 24
// and 32, with the 16 functions, four plane masks and clips of none, 0, 1 or 5
// rectangles; the destination's pixels must agree, and the graphics exposures must
// be the union of Xvfb's GraphicsExpose rectangles (no region, or an empty one, where
// Xvfb sends NoExpose).  Window rows copy between windows, between pixmaps and
// windows and out of the root, in both subwindow modes, with sources obscured by
// siblings, holding children and partly outside their drawable; the screen must
// agree, background repaints included.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/fb_fixture.h"
#include "xserver/mi_fixture.h"

namespace {

using qortest::DrawCompare;

// One Xvfb for the whole program; a failed start fails each test that needs it.
DrawCompare& oracle() {
    std::string why;
    DrawCompare& d = qortest::sharedDrawCompare(&why);
    // ADD_FAILURE records the failure but doesn't return, and d is handed back even without a
    // connection. The tests therefore check connection() before sending anything.
    if (!why.empty() || !d.connection()) ADD_FAILURE() << why;
    return d;
}

// Bits a pixel occupies in memory, not the bits that count: depth 4 is stored in 8 bits and depth
// 24 in 32.
int bppOf(int depth) { return depth == 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32; }
// Bytes per row, padded to 32 bits. Width 9 at depth 16 is 144 bits, which takes 5 words or 20
// bytes.
size_t strideOf(int width, int depth) { return ((size_t(width) * size_t(bppOf(depth)) + 31) / 32) * 4; }
// mask must name exactly one GC component, because ChangeGC reads one value for each mask bit and
// only one is supplied.
void changeGCValue(GCPtr gc, BITS32 mask, uint32_t value) {
    ChangeGCVal v;
    v.val = value;
    ChangeGC(nullptr, gc, mask, &v);
}
// Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined. Depth 4 gives 0xF.
uint32_t planesOf(int depth) { return depth >= 32 ? ~0u : (1u << depth) - 1; }
// Reads a Z-format image with the least significant bit and byte first; x 10 at depth 1 is bit 2
// of byte 1. At 32 bits the word is copied out with memcpy, so the image needs no particular
// alignment.
uint32_t pixelAt(const uint8_t* img, size_t stride, int bpp, int x, int y) {
    const uint8_t* row = img + stride * size_t(y);
    switch (bpp) {
        case 1: return (row[x >> 3] >> (x & 7)) & 1;
        case 8: return row[x];
        case 16: return uint32_t(row[2 * x] | row[2 * x + 1] << 8);
        default: {
            uint32_t v;
            memcpy(&v, row + 4 * x, 4);
            return v;
        }
    }
}
// The same arguments give the same bytes, which is how both servers get identical starting pixels
// without keeping a copy. Row padding and bits above the depth are random too, so comparisons have
// to mask with planesOf.
std::vector<uint8_t> pattern(int width, int height, int depth, uint32_t seed) {
    std::vector<uint8_t> img(strideOf(width, depth) * size_t(height));
    std::mt19937 rng(seed);
    for (auto& b : img) b = uint8_t(rng());
    return img;
}

// One pixmap copy, described independently of either server so that runRows can replay it on both.
// With same set, the source is the destination pixmap and srcW and srcH equal dstW and dstH. The
// clip rectangles are relative to clipX, clipY; clip set with no rectangles means that nothing may
// be drawn, which differs from clip unset.
struct CopyRow {
    int number = 0;
    int depth = 24;
    bool same = false;  // inside one pixmap
    int srcW = 40, srcH = 30, dstW = 40, dstH = 30;
    int sx = 0, sy = 0, w = 0, h = 0, dx = 0, dy = 0;
    uint32_t alu = GXcopy, pm = ~0u;
    bool exposures = true;
    bool clip = false;  // a rectangle clip, with its ordering and origin
    uint8_t ordering = XCB_CLIP_ORDERING_UNSORTED;
    int16_t clipX = 0, clipY = 0;
    std::vector<xRectangle> rects;
};

// The row number is enough to rebuild a failing row with copyRow; the rest is there for the
// reader.
std::string rowText(const CopyRow& r) {
    return "row " + std::to_string(r.number) + " (depth " + std::to_string(r.depth) + (r.same ? ", one pixmap" : "") +
           ", " + std::to_string(r.sx) + "," + std::to_string(r.sy) + " " + std::to_string(r.w) + "x" +
           std::to_string(r.h) + " to " + std::to_string(r.dx) + "," + std::to_string(r.dy) + ", alu " +
           std::to_string(r.alu) + ", clip " + (r.clip ? std::to_string(r.rects.size()) : std::string("none")) + ")";
}

// Turns a row number into a copy. Function, depth, plane mask and clip kind are digits of n, so 16
// * 6 * 4 * 4 = 1536 consecutive rows meet each combination once. Row 500 has function 4, depth 4,
// plane mask 0 and a clip of 0 rectangles. The geometry comes from the generator.
CopyRow copyRow(int n) {
    static const uint32_t planeMasks[] = {~0u, 0u, 0x00ff00ffu, 0x0fu};
    static const int depths[] = {1, 4, 8, 16, 24, 32};
    static const int dirs[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    // Seeded from n alone, so a row comes out the same whichever rows ran before it. Adding or
    // moving a draw below changes the geometry of the rows.
    std::mt19937 rng(uint32_t(n) * 7919u + 1);
    CopyRow r;
    r.number = n;
    r.alu = uint32_t(n % 16);
    r.depth = depths[(n / 16) % 6];
    r.pm = planeMasks[(n / 96) % 4];
    r.same = rng() % 2 == 0;
    // Turns exposures off in 308 of the 1536 rows, which leaves 1228 to compare.
    r.exposures = n % 5 != 0;
    r.dstW = 8 + int(rng() % 72);
    r.dstH = 4 + int(rng() % 40);
    r.srcW = r.same ? r.dstW : 8 + int(rng() % 72);
    r.srcH = r.same ? r.dstH : 4 + int(rng() % 40);
    // Up to 33 pixels, so that at depth 1 a move can pass a whole 32-bit word.
    const int shift = int(rng() % 34);
    const int* dir = dirs[rng() % 8];
    // Mostly inside the source; one row in four reaches out of it.
    const bool outside = rng() % 4 == 0;
    r.w = int(rng() % unsigned(r.srcW + 1));
    r.h = 1 + int(rng() % unsigned(r.srcH));
    // Must come before sx is drawn, because the range of sx depends on the final width.
    if (rng() % 50 == 0) r.w = 0;
    // Inside the source the range is 0 to srcW - w, so the modulus is at least 1 even at full
    // width. The outside form gives -8 to srcW + 1, where part or all of the copy has no source
    // pixels.
    r.sx = outside ? int(rng() % unsigned(r.srcW + 10)) - 8 : int(rng() % unsigned(r.srcW - r.w + 1));
    r.sy = outside ? int(rng() % unsigned(r.srcH + 10)) - 8 : int(rng() % unsigned(r.srcH - r.h + 1));
    if (r.same) {
        // The direction scales the shift on both axes, so a diagonal moves by shift in x and in y.
        // A shift of 0 copies the area onto itself, and a large one can carry it past the pixmap's
        // edge.
        r.dx = r.sx + dir[0] * shift;
        r.dy = r.sy + dir[1] * shift;
    } else {
        // From -6 to dstW + 1, so the destination may start before the left edge or just past the
        // right one.
        r.dx = int(rng() % unsigned(r.dstW + 8)) - 6;
        r.dy = int(rng() % unsigned(r.dstH + 8)) - 6;
    }
    const int clipKind = (n / 384) % 4;  // none, 0, 1 or 5 rectangles
    if (clipKind) {
        r.clip = true;
        r.clipX = int16_t(int(rng() % 9) - 4);
        r.clipY = int16_t(int(rng() % 9) - 4);
        const int count = clipKind == 1 ? 0 : clipKind == 2 ? 1 : 5;
        // Five random rectangles can only be declared unsorted, since a client must not claim an
        // order they don't have. With none or one, the unsorted, Y-sorted and YX-sorted claims all
        // hold.
        r.ordering = count == 5 ? uint8_t(XCB_CLIP_ORDERING_UNSORTED) : uint8_t(rng() % 3);
        for (int i = 0; i < count; i++)
            r.rects.push_back({int16_t(int(rng() % unsigned(r.dstW + 4)) - 4),
                               int16_t(int(rng() % unsigned(r.dstH + 4)) - 4), uint16_t(1 + rng() % 30),
                               uint16_t(1 + rng() % 20)});
        if (count == 1 && r.ordering == XCB_CLIP_ORDERING_YX_BANDED) r.ordering = XCB_CLIP_ORDERING_YX_SORTED;
    }
    return r;
}

// The GC values of a row, in the protocol's bit order.
uint32_t gcValues(const CopyRow& r, std::vector<uint32_t>& v) {
    v = {r.alu, r.pm, r.exposures ? 1u : 0u};
    // One mask serves both servers, for xcb_create_gc and for ChangeGC, as the protocol's bits are
    // the same in each. The values in v must stay in ascending bit order.
    return XCB_GC_FUNCTION | XCB_GC_PLANE_MASK | XCB_GC_GRAPHICS_EXPOSURES;
}

// What Xvfb answered for one row: the destination's image and the exposure events.
struct Theirs {
    xcb_pixmap_t dst = 0;
    xcb_get_image_cookie_t cookie{};
    std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> image{nullptr, &free};
    std::vector<xRectangle> exposed;
    bool noExpose = false;
};

// For each batch, sends the rows to Xvfb, collects images and events, then replays the same rows
// on our screen and compares. Returns one text per mismatch instead of failing at once, and adds
// to exposuresCompared for rows that ask for exposures.
std::vector<std::string> runRows(ScreenPtr ours, const std::vector<CopyRow>& rows, int* exposuresCompared) {
    DrawCompare& d = oracle();
    xcb_connection_t* c = d.connection();
    std::vector<std::string> problems;
    // A GC can only be used with drawables of its own depth, so there is one for each depth under
    // test. They serve only to upload the starting pixels.
    std::map<int, xcb_gcontext_t> putGc;
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        const xcb_pixmap_t p = xcb_generate_id(c);
        xcb_create_pixmap(c, uint8_t(depth), p, d.root(), 1, 1);
        putGc[depth] = xcb_generate_id(c);
        const uint32_t off = 0;
        xcb_create_gc(c, putGc[depth], p, XCB_GC_GRAPHICS_EXPOSURES, &off);
        // The GC outlives the pixmap it was created for; the pixmap was needed only to give the
        // depth.
        xcb_free_pixmap(c, p);
    }
    // Requests of a whole batch go out before the first reply is awaited, so Xvfb costs about one
    // wait per 64 rows instead of one per row.
    constexpr size_t kBatch = 64;
    for (size_t first = 0; first < rows.size(); first += kBatch) {
        const size_t last = std::min(rows.size(), first + kBatch);
        std::vector<Theirs> theirs(last - first);
        for (size_t i = first; i < last; i++) {
            const CopyRow& r = rows[i];
            Theirs& t = theirs[i - first];
            t.dst = xcb_generate_id(c);
            xcb_create_pixmap(c, uint8_t(r.depth), t.dst, d.root(), uint16_t(r.dstW), uint16_t(r.dstH));
            // Seeds 2n for the destination and 2n + 1 for the source, so the two differ and no
            // seed is shared between rows. The replay below has to use the same ones.
            const std::vector<uint8_t> dstStart = pattern(r.dstW, r.dstH, r.depth, uint32_t(2 * r.number));
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, t.dst, putGc[r.depth], uint16_t(r.dstW), uint16_t(r.dstH), 0,
                          0, 0, uint8_t(r.depth), uint32_t(dstStart.size()), dstStart.data());
            xcb_pixmap_t src = t.dst;
            if (!r.same) {
                src = xcb_generate_id(c);
                xcb_create_pixmap(c, uint8_t(r.depth), src, d.root(), uint16_t(r.srcW), uint16_t(r.srcH));
                const std::vector<uint8_t> s = pattern(r.srcW, r.srcH, r.depth, uint32_t(2 * r.number + 1));
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, src, putGc[r.depth], uint16_t(r.srcW), uint16_t(r.srcH),
                              0, 0, 0, uint8_t(r.depth), uint32_t(s.size()), s.data());
            }
            std::vector<uint32_t> v;
            const uint32_t mask = gcValues(r, v);
            const xcb_gcontext_t gc = xcb_generate_id(c);
            xcb_create_gc(c, gc, t.dst, mask, v.data());
            // A clip of 0 rectangles must be sent as well: it forbids all drawing, while leaving
            // the request out would mean no clip.
            if (r.clip) {
                std::vector<xcb_rectangle_t> rr;
                for (const xRectangle& x : r.rects) rr.push_back({x.x, x.y, x.width, x.height});
                xcb_set_clip_rectangles(c, r.ordering, gc, r.clipX, r.clipY, uint32_t(rr.size()), rr.data());
            }
            xcb_copy_area(c, src, t.dst, gc, int16_t(r.sx), int16_t(r.sy), int16_t(r.dx), int16_t(r.dy),
                          uint16_t(r.w), uint16_t(r.h));
            // Xvfb handles one client's requests in order, so the image is taken after the copy
            // although nothing has been waited for yet. For the same reason the GC and source can
            // be freed right away.
            t.cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, t.dst, 0, 0, uint16_t(r.dstW), uint16_t(r.dstH),
                                     ~0u);
            xcb_free_gc(c, gc);
            if (src != t.dst) xcb_free_pixmap(c, src);
        }
        for (Theirs& t : theirs) {
            xcb_generic_error_t* err = nullptr;
            // On an error the reply is null and the row is reported further down as having no
            // image.
            t.image.reset(xcb_get_image_reply(c, t.cookie, &err));
            free(err);
        }
        // Events name only their drawable, so this map leads them back to their row. The pointers
        // hold because theirs isn't resized after it is created.
        std::map<xcb_drawable_t, Theirs*> byDrawable;
        for (Theirs& t : theirs) byDrawable[t.dst] = &t;
        // Polling without waiting is enough: the events of a copy precede the reply to the later
        // image request, and those replies have all been read.
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // The top bit only marks events sent by another client, so it is removed before
            // comparing types.
            const int type = ev->response_type & 0x7f;
            if (type == XCB_GRAPHICS_EXPOSURE) {
                auto* g = reinterpret_cast<xcb_graphics_exposure_event_t*>(ev);
                auto it = byDrawable.find(g->drawable);
                if (it != byDrawable.end())
                    it->second->exposed.push_back({int16_t(g->x), int16_t(g->y), g->width, g->height});
            } else if (type == XCB_NO_EXPOSURE) {
                auto* ne = reinterpret_cast<xcb_no_exposure_event_t*>(ev);
                auto it = byDrawable.find(ne->drawable);
                if (it != byDrawable.end()) it->second->noExpose = true;
            } else if (type == 0) {
                // Errors of requests sent without a check arrive in the event queue as type 0.
                // They are reported without a row, since one batch mixes many.
                problems.push_back("Xvfb error " +
                                   std::to_string(reinterpret_cast<xcb_generic_error_t*>(ev)->error_code));
            }
            free(ev);
        }
        for (Theirs& t : theirs) xcb_free_pixmap(c, t.dst);

        for (size_t i = first; i < last; i++) {
            const CopyRow& r = rows[i];
            Theirs& t = theirs[i - first];
            const std::string name = rowText(r);
            if (!t.image) {
                problems.push_back(name + ": no image from Xvfb");
                continue;
            }
            PixmapPtr dst = ours->CreatePixmap(ours, r.dstW, r.dstH, r.depth, 0);
            // When the row copies inside one pixmap, src and dst are the same object, so it is
            // filled once here and destroyed once at the end.
            PixmapPtr src = r.same ? dst : ours->CreatePixmap(ours, r.srcW, r.srcH, r.depth, 0);
            const std::vector<uint8_t> dstStart = pattern(r.dstW, r.dstH, r.depth, uint32_t(2 * r.number));
            // Written straight into the pixmap's memory, which relies on its row stride being the
            // one strideOf computes.
            memcpy(dst->devPrivate, dstStart.data(), dstStart.size());
            if (!r.same) {
                const std::vector<uint8_t> s = pattern(r.srcW, r.srcH, r.depth, uint32_t(2 * r.number + 1));
                memcpy(src->devPrivate, s.data(), s.size());
            }
            GCPtr gc = CreateScratchGC(ours, unsigned(r.depth));
            std::vector<uint32_t> v;
            const uint32_t mask = gcValues(r, v);
            std::vector<ChangeGCVal> vals(v.size());
            for (size_t k = 0; k < v.size(); k++) vals[k].val = v[k];
            ChangeGC(nullptr, gc, mask, vals.data());
            if (r.clip) {
                ChangeGCVal org[2];
                // Goes through a signed 32-bit value so that a negative origin is sign-extended:
                // -3 is passed as 0xFFFFFFFD.
                org[0].val = CARD32(int32_t(r.clipX));
                org[1].val = CARD32(int32_t(r.clipY));
                ChangeGC(nullptr, gc, GCClipXOrigin | GCClipYOrigin, org);
                // Allocated with malloc because ChangeClip takes the block over; it must not be
                // freed here. At least one element is requested, so the pointer isn't null when
                // there are no rectangles.
                xRectangle* copy = static_cast<xRectangle*>(malloc(std::max<size_t>(1, r.rects.size()) * sizeof(xRectangle)));
                if (!r.rects.empty()) memcpy(copy, r.rects.data(), r.rects.size() * sizeof(xRectangle));
                // The server's clip types for rectangle lists lie 4 apart in the order of the
                // protocol's orderings, so ordering 2, YX-sorted, becomes CT_UNSORTED + 8.
                gc->funcs->ChangeClip(gc, CT_UNSORTED + 4 * r.ordering, copy, int(r.rects.size()));
            }
            // Has to follow the last GC change and precede the drawing, as it computes the clip
            // and selects the operations for this destination.
            ValidateGC(&dst->drawable, gc);
            // The returned region belongs to the caller. It may be null, which the checks below
            // treat like an empty one.
            RegionPtr exposed = gc->ops->CopyArea(&src->drawable, &dst->drawable, gc, r.sx, r.sy, r.w, r.h, r.dx, r.dy);

            const uint8_t* mine = static_cast<const uint8_t*>(dst->devPrivate);
            const uint8_t* xvfb = xcb_get_image_data(t.image.get());
            const size_t stride = strideOf(r.dstW, r.depth);
            const int bpp = bppOf(r.depth);
            bool differs = false;
            for (int y = 0; y < r.dstH && !differs; y++)
                for (int x = 0; x < r.dstW; x++) {
                    // Only the bits of the depth count. At depth 4 the upper half of each byte is
                    // noise from pattern and is masked off on both sides.
                    const uint32_t o = pixelAt(mine, stride, bpp, x, y) & planesOf(r.depth);
                    const uint32_t p = pixelAt(xvfb, stride, bpp, x, y) & planesOf(r.depth);
                    if (o != p) {
                        char buf[96];
                        snprintf(buf, sizeof buf, ": pixel (%d, %d) ours 0x%x, Xvfb's 0x%x", x, y, o, p);
                        problems.push_back(name + buf);
                        // Stops both loops, so a row adds one pixel problem at most, the first in
                        // reading order.
                        differs = true;
                        break;
                    }
                }
            if (r.exposures) {
                (*exposuresCompared)++;
                const bool oursEmpty = !exposed || !RegionNotEmpty(exposed);
                // NoExpose and our empty result must go together, so a disagreement in either
                // direction is a problem. Only when both sides expose something are the rectangles
                // compared.
                if (t.noExpose != oursEmpty) {
                    problems.push_back(name + (t.noExpose ? ": Xvfb sent NoExpose, ours exposes"
                                                          : ": Xvfb sent GraphicsExpose, ours has none"));
                } else if (!t.noExpose) {
                    // Xvfb sends one rectangle per box of its region, in the region's
                    // order (a copy of width or height 0 gives a degenerate box there
                    // as here).
                    std::string ourList, theirList;
                    for (int k = 0; k < RegionNumRects(exposed); k++) {
                        const BoxRec& b = RegionRects(exposed)[k];
                        ourList += " " + std::to_string(b.x1) + "," + std::to_string(b.y1) + " " +
                                   std::to_string(b.x2 - b.x1) + "x" + std::to_string(b.y2 - b.y1);
                    }
                    for (const xRectangle& x : t.exposed)
                        theirList += " " + std::to_string(x.x) + "," + std::to_string(x.y) + " " +
                                     std::to_string(x.width) + "x" + std::to_string(x.height);
                    // The texts are compared as a whole, so the order of the rectangles counts as
                    // well as their position and size.
                    if (ourList != theirList)
                        problems.push_back(name + ": exposures differ: ours" + ourList + ", Xvfb's" + theirList);
                }
            } else if (exposed || !t.exposed.empty() || t.noExpose) {
                problems.push_back(name + ": exposures reported with GraphicsExposures off");
            }
            if (exposed) RegionDestroy(exposed);
            FreeGC(gc, 0);
            if (src != dst) ours->DestroyPixmap(src);
            ours->DestroyPixmap(dst);
        }
    }
    for (auto& [depth, gc] : putGc) xcb_free_gc(c, gc);
    return problems;
}

TEST(FbCopyReal, PixmapCopyAreaRowsEqualXvfbsPixelsAndExposures) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    qortest::FbServer server({true});
    std::vector<CopyRow> rows;
    // 1536 is one full cycle of the combinations in copyRow; fewer rows would leave out some clip
    // kinds.
    for (int n = 0; n < 1536; n++) rows.push_back(copyRow(n));
    int exposuresCompared = 0;
    const std::vector<std::string> problems = runRows(server.screen, rows, &exposuresCompared);
    // Prints the first 20 problems only; the next check still gives the total.
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems in " << rows.size() << " rows";
    // Of the 1536 rows, 1228 ask for exposures, so this fails if many were skipped for want of an
    // image.
    EXPECT_GT(exposuresCompared, 1000);
}

// Window rows.  Inside an area of the root: a source window A, a destination window
// B and a sibling S stacked above both, which obscures parts of A (and of B).  A and
// B are painted with filled rectangles; then one copy: A to B, a pixmap to B, A to a
// pixmap, or inside B.  The root area (and the pixmap) must agree with Xvfb, and the
// exposure rectangles with Xvfb's GraphicsExpose events.
constexpr int kWinAreaW = 160, kWinAreaH = 120;

// Window positions are relative to the parent: the root for A, B and S, and A for the child.
struct WinRect {
    int x, y, w, h;
};
// One window scene and the single copy made in it, again free of either server's types. sx, sy are
// relative to the source drawable and dx, dy to the destination. Which drawables those are follows
// from kind.
struct WinCopyRow {
    int number = 0;
    enum Kind { WindowToWindow, PixmapToWindow, WindowToPixmap, InsideWindow, RootToWindow } kind = WindowToWindow;
    WinRect a{}, b{}, s{};
    uint32_t bgA = 0, bgB = 0, bgS = 0;
    bool bNone = false;  // B without background: nothing is repainted there
    // The rectangle is in the coordinates of the window it paints, B if inB is set and otherwise
    // A.
    struct Fill {
        bool inB;
        uint32_t pixel;
        xRectangle r;
    };
    std::vector<Fill> fills;
    int sx = 0, sy = 0, w = 0, h = 0, dx = 0, dy = 0;
    bool exposures = true;
    int pixW = 50, pixH = 40;
    bool inferiors = false;  // the GC's subwindow mode is IncludeInferiors
    bool child = false;      // A has a child window C
    WinRect c{};
    uint32_t bgC = 0;
};

// Builds scene n from two generators seeded by n. The ranges keep A and B inside the compared
// area: B reaches at most 90 + 70 = 160 across and 70 + 50 = 120 down. S may stick out by up to 10
// pixels.
WinCopyRow winRow(int n) {
    std::mt19937 rng(uint32_t(n) * 104729u + 7);
    // Both bounds are included: rnd(2, 5) can return 2, 3, 4 or 5.
    auto rnd = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    WinCopyRow r;
    r.number = n;
    // Cycles through the first four kinds; RootToWindow is the fifth and is set only further down.
    r.kind = WinCopyRow::Kind(n % 4);
    r.a = {rnd(0, 60), rnd(0, 50), rnd(20, 80), rnd(15, 60)};
    r.b = {rnd(0, 90), rnd(0, 70), rnd(20, 70), rnd(15, 50)};
    r.s = {rnd(0, 120), rnd(0, 90), rnd(10, 50), rnd(10, 40)};
    r.bgA = rng() & 0xffffff;
    r.bgB = rng() & 0xffffff;
    r.bgS = rng() & 0xffffff;
    r.bNone = n % 7 == 3;
    for (int i = rnd(2, 5); i > 0; i--)
        r.fills.push_back({rng() % 2 == 0, uint32_t(rng() & 0xffffff),
                           xRectangle{int16_t(rnd(-5, 60)), int16_t(rnd(-5, 50)), uint16_t(rnd(1, 50)),
                                      uint16_t(rnd(1, 40))}});
    r.exposures = n % 3 != 2;
    // The conditional yields a temporary, whose life the reference extends, so src is a copy of
    // the chosen rectangle and not a link into r.
    const WinRect& src = r.kind == WinCopyRow::PixmapToWindow ? WinRect{0, 0, r.pixW, r.pixH}
                         : r.kind == WinCopyRow::InsideWindow ? r.b
                                                               : r.a;
    // Up to 6 pixels larger than the source, and the start below may be -6. Copies therefore reach
    // over the source's edges, and what they miss has to be exposed.
    r.w = rnd(1, src.w + 6);
    r.h = rnd(1, src.h + 6);
    r.sx = rnd(-6, src.w - 2);
    r.sy = rnd(-6, src.h - 2);
    if (r.kind == WinCopyRow::InsideWindow) {
        // A move of at most 12 pixels either way lets source and destination overlap within B, so
        // the order in which rows and columns are copied matters.
        r.dx = r.sx + rnd(-12, 12);
        r.dy = r.sy + rnd(-12, 12);
    } else {
        r.dx = rnd(-6, 40);
        r.dy = rnd(-6, 30);
    }
    // The subwindow mode, a child in A, and (from row 240) copies out of the root.
    std::mt19937 rng2(uint32_t(n) * 31u + 5);
    auto rnd2 = [&](int lo, int hi) { return lo + int(rng2() % unsigned(hi - lo + 1)); };
    r.inferiors = rng2() % 3 == 0;
    r.child = rng2() % 2 == 0;
    // Relative to A, and may start up to 4 pixels above or left of it. A is at least 20x15, so the
    // upper bounds stay above the lower ones.
    r.c = {rnd2(-4, r.a.w - 5), rnd2(-4, r.a.h - 5), rnd2(3, 30), rnd2(3, 20)};
    r.bgC = rng2() & 0xffffff;
    // The last 60 of the 300 rows. The copy's source and size are drawn anew, since the earlier
    // ones were fitted to A, B or the pixmap. Two rows in three include inferiors and so read the
    // windows' pixels through the root.
    if (n >= 240) {
        r.kind = WinCopyRow::RootToWindow;
        r.inferiors = n % 3 != 0;
        r.sx = rnd2(-10, 150);
        r.sy = rnd2(-10, 110);
        r.w = rnd2(1, 80);
        r.h = rnd2(1, 60);
        r.dx = rnd2(-6, 40);
        r.dy = rnd2(-6, 30);
    }
    return r;
}

TEST(FbCopyReal, WindowCopyAreaRowsEqualXvfbsScreenAndExposures) {
    DrawCompare& d = oracle();
    xcb_connection_t* c = d.connection();
    ASSERT_NE(c, nullptr);
    const xcb_window_t root = d.root();
    qortest::MiServer server;
    ScreenPtr s = server.screen;
    constexpr uint32_t kRootPixel = 0x405060;
    // Both roots need the same background, because the comparison covers the whole area, uncovered
    // root included.
    server.setRootBackground(kRootPixel);
    {
        const uint32_t v = kRootPixel;
        xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &v);
        // Changing the background pixel draws nothing by itself, so the root is cleared. Width and
        // height 0 mean up to the far edges.
        xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    }
    const xcb_gcontext_t fillGc = xcb_generate_id(c);
    {
        const uint32_t off = 0;
        xcb_create_gc(c, fillGc, root, XCB_GC_GRAPHICS_EXPOSURES, &off);
    }
    int compared = 0, exposed = 0;
    for (int n = 0; n < 300; n++) {
        const WinCopyRow r = winRow(n);
        const std::string name = "window row " + std::to_string(n) + " (kind " + std::to_string(int(r.kind)) +
                                 ", A " + std::to_string(r.a.x) + "," + std::to_string(r.a.y) + " " +
                                 std::to_string(r.a.w) + "x" + std::to_string(r.a.h) + ", B " + std::to_string(r.b.x) +
                                 "," + std::to_string(r.b.y) + " " + std::to_string(r.b.w) + "x" +
                                 std::to_string(r.b.h) + ", S " + std::to_string(r.s.x) + "," + std::to_string(r.s.y) +
                                 " " + std::to_string(r.s.w) + "x" + std::to_string(r.s.h) +
                                 (r.child ? ", child " + std::to_string(r.c.x) + "," + std::to_string(r.c.y) + " " +
                                                std::to_string(r.c.w) + "x" + std::to_string(r.c.h)
                                          : std::string()) +
                                 (r.inferiors ? ", IncludeInferiors" : "") + (r.bNone ? ", B without background" : "") +
                                 "; copy " + std::to_string(r.sx) + "," + std::to_string(r.sy) + " " +
                                 std::to_string(r.w) + "x" + std::to_string(r.h) + " to " + std::to_string(r.dx) + "," +
                                 std::to_string(r.dy) + ")";
        const bool toPixmap = r.kind == WinCopyRow::WindowToPixmap, fromPixmap = r.kind == WinCopyRow::PixmapToWindow;
        const std::vector<uint8_t> pix = pattern(r.pixW, r.pixH, 24, uint32_t(n));

        // Xvfb.
        xcb_window_t xw[3];
        // The order of creation sets the stacking, as a newly made window goes on top of its
        // siblings: S ends above B, and B above A.
        const WinRect rects[3] = {r.a, r.b, r.s};
        const uint32_t bgs[3] = {r.bgA, r.bgB, r.bgS};
        for (int i = 0; i < 3; i++) {
            xw[i] = xcb_generate_id(c);
            const bool none = i == 1 && r.bNone;
            // One word serves both attributes: the None pixmap when B has no background, otherwise
            // the background pixel.
            const uint32_t v = none ? uint32_t(XCB_BACK_PIXMAP_NONE) : bgs[i];
            xcb_create_window(c, XCB_COPY_FROM_PARENT, xw[i], root, int16_t(rects[i].x), int16_t(rects[i].y),
                              uint16_t(rects[i].w), uint16_t(rects[i].h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT, none ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL, &v);
            xcb_map_window(c, xw[i]);
        }
        xcb_window_t xchild = 0;
        if (r.child) {
            xchild = xcb_generate_id(c);
            // Created before the fills, which go to A under the GC's default subwindow mode and so
            // leave the child's area unpainted.
            xcb_create_window(c, XCB_COPY_FROM_PARENT, xchild, xw[0], int16_t(r.c.x), int16_t(r.c.y), uint16_t(r.c.w),
                              uint16_t(r.c.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              XCB_CW_BACK_PIXEL, &r.bgC);
            xcb_map_window(c, xchild);
        }
        for (const auto& f : r.fills) {
            xcb_change_gc(c, fillGc, XCB_GC_FOREGROUND, &f.pixel);
            const xcb_rectangle_t xr = {f.r.x, f.r.y, f.r.width, f.r.height};
            xcb_poly_fill_rectangle(c, xw[f.inB ? 1 : 0], fillGc, 1, &xr);
        }
        const xcb_pixmap_t xp = xcb_generate_id(c);
        xcb_create_pixmap(c, 24, xp, root, uint16_t(r.pixW), uint16_t(r.pixH));
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xp, fillGc, uint16_t(r.pixW), uint16_t(r.pixH), 0, 0, 0, 24,
                      uint32_t(pix.size()), pix.data());
        // The same choice is made for our drawables below; the two chains must be kept in step.
        const xcb_drawable_t xsrc = fromPixmap                              ? xp
                                    : r.kind == WinCopyRow::InsideWindow  ? xw[1]
                                    : r.kind == WinCopyRow::RootToWindow ? root
                                                                          : xw[0];
        const xcb_drawable_t xdst = toPixmap ? xp : xw[1];
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const uint32_t ge = r.exposures ? 1 : 0;
        // In ascending bit order, subwindow mode before graphics exposures; 1 stands for
        // IncludeInferiors.
        const uint32_t gcv[] = {r.inferiors ? 1u : 0u, ge};
        xcb_create_gc(c, gc, root, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, gcv);
        xcb_copy_area(c, xsrc, xdst, gc, int16_t(r.sx), int16_t(r.sy), int16_t(r.dx), int16_t(r.dy), uint16_t(r.w),
                      uint16_t(r.h));
        // Requested after the copy and before the windows go. An image of the root includes the
        // windows on it, so one request covers background repaints, S and the child.
        const auto screenCookie =
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, kWinAreaW, kWinAreaH, ~0u);
        const auto pixCookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xp, 0, 0, uint16_t(r.pixW),
                                             uint16_t(r.pixH), ~0u);
        // Waiting for these replies also brings in the copy's events, so the polling loop below
        // can't run ahead of them.
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> screenImg(
            xcb_get_image_reply(c, screenCookie, nullptr), &free);
        std::unique_ptr<xcb_get_image_reply_t, decltype(&free)> pixImg(xcb_get_image_reply(c, pixCookie, nullptr),
                                                                      &free);
        std::vector<xRectangle> theirs;
        bool noExpose = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            const int type = ev->response_type & 0x7f;
            if (type == XCB_GRAPHICS_EXPOSURE) {
                auto* g = reinterpret_cast<xcb_graphics_exposure_event_t*>(ev);
                // Only events for this row's destination count.
                if (g->drawable == xdst) theirs.push_back({int16_t(g->x), int16_t(g->y), g->width, g->height});
            } else if (type == XCB_NO_EXPOSURE) {
                if (reinterpret_cast<xcb_no_exposure_event_t*>(ev)->drawable == xdst) noExpose = true;
            } else if (type == 0) {
                ADD_FAILURE() << name << ": Xvfb error "
                              << int(reinterpret_cast<xcb_generic_error_t*>(ev)->error_code);
            }
            free(ev);
        }
        xcb_free_gc(c, gc);
        xcb_free_pixmap(c, xp);
        // Child first, then S, B and A. The root repaints itself where they stood, so the next row
        // starts from plain background.
        if (xchild) xcb_destroy_window(c, xchild);
        for (int i = 2; i >= 0; i--) xcb_destroy_window(c, xw[i]);
        // Comes after the cleanup, so an abort here leaves no windows of this row on Xvfb.
        ASSERT_TRUE(screenImg && pixImg) << name << ": no image from Xvfb";

        // Ours.
        WindowPtr w[3];
        WindowPtr child = nullptr;
        // Same order of creation and mapping as on Xvfb, because the stacking depends on it.
        for (int i = 0; i < 3; i++) {
            const bool none = i == 1 && r.bNone;
            w[i] = server.window(server.root, rects[i].x, rects[i].y, unsigned(rects[i].w), unsigned(rects[i].h), 0,
                                 none ? CWBackPixmap : CWBackPixel, {none ? XID(None) : XID(bgs[i])});
            ASSERT_NE(w[i], nullptr);
            MapWindow(w[i], server.client(1));
        }
        if (r.child) {
            child = server.window(w[0], r.c.x, r.c.y, unsigned(r.c.w), unsigned(r.c.h), 0, CWBackPixel,
                                  {XID(r.bgC)});
            ASSERT_NE(child, nullptr);
            MapWindow(child, server.client(1));
        }
        GCPtr fill = server.gc(24);
        for (const auto& f : r.fills) {
            changeGCValue(fill, GCForeground, f.pixel);
            DrawablePtr dr = &w[f.inB ? 1 : 0]->drawable;
            // Repeated for each fill, as the foreground and possibly the window have changed since
            // the last one.
            ValidateGC(dr, fill);
            // PolyFillRect takes a writable array, while the row is const and its fills must stay
            // as they are.
            xRectangle rr = f.r;
            fill->ops->PolyFillRect(dr, fill, 1, &rr);
        }
        FreeGC(fill, 0);
        PixmapPtr p = s->CreatePixmap(s, r.pixW, r.pixH, 24, 0);
        memcpy(p->devPrivate, pix.data(), pix.size());
        DrawablePtr src = fromPixmap                              ? &p->drawable
                          : r.kind == WinCopyRow::InsideWindow  ? &w[1]->drawable
                          : r.kind == WinCopyRow::RootToWindow ? &server.root->drawable
                                                                : &w[0]->drawable;
        DrawablePtr dst = toPixmap ? &p->drawable : &w[1]->drawable;
        GCPtr cgc = server.gc(24);
        changeGCValue(cgc, GCGraphicsExposures, ge);
        changeGCValue(cgc, GCSubwindowMode, r.inferiors ? 1u : 0u);
        // Validated against the destination, after both changes, so that the subwindow mode is
        // taken into account.
        ValidateGC(dst, cgc);
        RegionPtr region = cgc->ops->CopyArea(src, dst, cgc, r.sx, r.sy, r.w, r.h, r.dx, r.dy);
        FreeGC(cgc, 0);

        PixmapPtr screen = server.screenPixmap();
        const uint8_t* xs = xcb_get_image_data(screenImg.get());
        bool bad = false;
        for (int y = 0; y < kWinAreaH && !bad; y++)
            for (int x = 0; x < kWinAreaW; x++) {
                const uint32_t o = qortest::fbPixel(screen, x, y) & 0xffffff;
                uint32_t t;
                // At 32 bits per pixel the rows have no padding, so a row is 160 * 4 = 640 bytes
                // and pixel (2, 1) lies at byte 648.
                memcpy(&t, xs + (size_t(y) * kWinAreaW + size_t(x)) * 4, 4);
                // Clears the unused top byte, as was done for our pixel.
                t &= 0xffffff;
                if (o != t) {
                    ADD_FAILURE() << name << ": screen pixel (" << x << ", " << y << ") ours " << std::hex << o
                                  << ", Xvfb's " << t;
                    bad = true;
                    break;
                }
            }
        // Compares whole bytes, so unlike the screen loop it includes the unused top byte of each
        // pixel.
        if (toPixmap && memcmp(p->devPrivate, xcb_get_image_data(pixImg.get()), pix.size()) != 0) {
            ADD_FAILURE() << name << ": the destination pixmap differs";
            bad = true;
        }
        if (r.exposures) {
            std::string ourList, theirList;
            if (region)
                for (int k = 0; k < RegionNumRects(region); k++) {
                    const BoxRec& b = RegionRects(region)[k];
                    ourList += " " + std::to_string(b.x1) + "," + std::to_string(b.y1) + " " +
                               std::to_string(b.x2 - b.x1) + "x" + std::to_string(b.y2 - b.y1);
                }
            for (const xRectangle& x : theirs)
                theirList += " " + std::to_string(x.x) + "," + std::to_string(x.y) + " " + std::to_string(x.width) +
                             "x" + std::to_string(x.height);
            // A null region and an empty one both correspond to NoExpose.
            EXPECT_EQ(noExpose, !region || !RegionNotEmpty(region)) << name;
            EXPECT_EQ(ourList, theirList) << name;
            // Counts rows in which Xvfb really sent rectangles, for the check after the loop.
            if (!theirs.empty()) exposed++;
        } else {
            // With exposures off the result must be null; an empty region isn't enough.
            EXPECT_EQ(region, nullptr) << name;
        }
        if (region) RegionDestroy(region);
        s->DestroyPixmap(p);
        // The child goes before A, because destroying a window destroys its subwindows too and
        // would leave child dangling.
        if (child) FreeResource(child->drawable.id, 0);
        for (int i = 2; i >= 0; i--) FreeResource(w[i]->drawable.id, 0);
        compared++;
        // Stops at the first failing row, after its cleanup, since later rows would mostly repeat
        // the message. HasFailure also catches the exposure checks, which don't set bad.
        if (bad || HasFailure()) break;
    }
    xcb_free_gc(c, fillGc);
    // Fails if the loop ended early.
    EXPECT_EQ(compared, 300);
    // Guards against a run that passes only because hardly any copy exposed something.
    EXPECT_GT(exposed, 40);
}

}  // namespace
