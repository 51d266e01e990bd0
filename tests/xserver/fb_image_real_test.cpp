// Images compared with Xvfb.  PutImage rows cover the three formats (XYBitmap with
// left pads 0-31 and widths 1-70; XYPixmap under the plane masks ~0, 0x0000ff00 and
// 0x5; ZPixmap), depths 1, 4, 8, 16, 24 and 32, the 16 functions and clips of 0, 1
// or 5 rectangles, images partly outside the pixmap; ZPixmap images are also put into
// a window partly covered by a sibling.  GetImage reads the same pixmaps on both
// servers in ZPixmap format under several plane masks and in XYPixmap format one
// plane at a time.  CopyPlane rows copy bitmaps into pixels (bit plane 1; with bit
// plane 2 nothing is copied and the exposures are those of the same copy with plane
// 1), planes 1, 2 and the top plane of pixels into bitmaps and into pixels, with
// source rectangles partly outside their pixmaps; pixels and the graphics-exposure
// regions must equal Xvfb's pixels and GraphicsExpose rectangles (NoExpose: none).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/mi_fixture.h"

namespace {

using qortest::DrawClip;
using qortest::DrawCompare;
using qortest::DrawRow;

// One Xvfb for the whole program; a failed start fails each test that needs it.
DrawCompare& oracle() {
    std::string why;
    // A failed start is reported only through ADD_FAILURE, which does not end the test, and d is
    // returned all the same. Each caller must therefore assert that d.connection() is not null
    // before using it.
    DrawCompare& d = qortest::sharedDrawCompare(&why);
    if (!why.empty() || !d.connection()) ADD_FAILURE() << why;
    return d;
}

// Storage width, not depth: depth 4 occupies 8 bits a pixel and depth 24 occupies 32. Strides and
// pixel offsets must come from this value and masks from planesOf.
int bppOf(int depth) { return depth == 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32; }
// Bytes in one row, rounded up to whole 32-bit words. A row of 77 pixels at depth 1 needs (77 +
// 31) / 32 = 3 words, so 12 bytes; at depth 16 it needs (1232 + 31) / 32 = 39 words, so 156 bytes.
size_t zStride(int w, int depth) { return ((size_t(w) * size_t(bppOf(depth)) + 31) / 32) * 4; }
// Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined. Depth 24 gives
// 0xFFFFFF, which drops the unused top byte.
uint32_t planesOf(int depth) { return depth >= 32 ? ~0u : (1u << depth) - 1; }

// Both servers must read one-bit rows least significant bit first and pixels in
// little-endian order, so that the same bytes mean the same image.
bool sameImageOrder(xcb_connection_t* c) {
    // The scanline pad is checked as well because zStride rounds rows to 32 bits; another pad
    // would shift every row after the first.
    const xcb_setup_t* s = xcb_get_setup(c);
    return s->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
           s->bitmap_format_bit_order == XCB_IMAGE_ORDER_LSB_FIRST && s->bitmap_format_scanline_pad == 32;
}

// Takes one draw from the generator per byte, so the length asked for also decides what later
// draws from the same generator return.
std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Builds a row from its number alone, so a row can be rebuilt from the number in a failure. Row
// 100 has depth index 100 / 16 % 6 = 0 (depth 1), kind 100 / 96 % 3 = 1 (XYPixmap), function 100 %
// 16 = 4, plane mask index 100 / 7 % 3 = 2 (0x5) and clip kind 100 / 3 % 4 = 1 (an empty list).
DrawRow putImageRow(int n) {
    static const int depths[] = {1, 4, 8, 16, 24, 32};
    static const uint32_t xyPlaneMasks[] = {~0u, 0x0000ff00u, 0x5u};
    static const uint32_t planeMasks[] = {~0u, 0x00ff00ffu, 0x0fu, 0x12345678u};
    // The product is unsigned and may wrap. Inserting, removing or reordering a draw below changes
    // everything drawn after it in the row.
    std::mt19937 rng{uint32_t(n) * 2654435761u + 1};
    DrawRow row;
    row.number = n;
    // The depth moves on every 16 rows, after all 16 functions have been used, and the format
    // every 96. All combinations of function, depth and format thus take 288 consecutive rows.
    row.depth = depths[(n / 16) % 6];
    row.width = 1 + int(rng() % 72);
    row.height = 1 + int(rng() % 20);
    row.guarded = n % 5 == 2;
    const int kind = (n / 96) % 3;  // 0 XYBitmap, 1 XYPixmap, 2 ZPixmap
    row.set(XCB_GC_FUNCTION, uint32_t(n % 16));
    row.set(XCB_GC_PLANE_MASK, kind == 1 ? xyPlaneMasks[(n / 7) % 3] : planeMasks[(n / 7) % 4]);
    row.set(XCB_GC_FOREGROUND, uint32_t(rng()));
    row.set(XCB_GC_BACKGROUND, uint32_t(rng()));

    DrawClip& clip = row.clip;
    const int clipKind = (n / 3) % 4;  // none, 0, 1 or 5 rectangles
    if (clipKind) {
        clip.kind = DrawClip::Rectangles;
        clip.originX = int16_t(int(rng() % 9) - 4);
        clip.originY = int16_t(int(rng() % 9) - 4);
        // Kind 1 keeps DrawClip::Rectangles with an empty list, which in X lets nothing be drawn;
        // it is not the same as having no clip.
        const int count = clipKind == 1 ? 0 : clipKind == 2 ? 1 : 5;
        // Left edges run from -4 to width - 1 and top edges from -4 to height - 1, so rectangles
        // can overlap each other and stick out of the pixmap. The braces evaluate the draws from
        // left to right, which keeps the row repeatable.
        for (int i = 0; i < count; i++)
            clip.rects.push_back({int16_t(int(rng() % unsigned(row.width + 4)) - 4),
                                  int16_t(int(rng() % unsigned(row.height + 4)) - 4), uint16_t(1 + rng() % 40),
                                  uint16_t(1 + rng() % 12)});
    }

    auto& q = row.request;
    q.opcode = XCB_PUT_IMAGE;
    q.format = uint8_t(kind);
    q.w = uint16_t(1 + rng() % 70);
    q.h = uint16_t(1 + rng() % 16);
    // The range is -8 to width - 1, so the image may lose columns on the left, on the right or on
    // both sides. It can also miss the pixmap completely, as a 3 pixel wide image at -8 does.
    q.x = int16_t(int(rng() % unsigned(row.width + 8)) - 8);
    q.y = int16_t(int(rng() % unsigned(row.height + 6)) - 6);
    if (n % 11 == 0) q.x = q.y = 0;
    if (kind == 2) {
        // A ZPixmap must have the depth of its drawable, and its rows carry no left pad, so the
        // stride depends on the width alone.
        q.imageDepth = uint8_t(row.depth);
        q.data = randomBytes(rng, zStride(q.w, row.depth) * q.h);
    } else {
        // For bitmaps the pad n % 32 is tied to the function n % 16: pad 5 appears only with
        // function 5 in these rows. The generator is drawn from only for XYPixmap.
        q.leftPad = uint8_t(kind == 0 ? n % 32 : rng() % 32);
        q.imageDepth = uint8_t(kind == 0 ? 1 : row.depth);
        // The left pad bits are part of each row. Width 70 with pad 31 makes 101 bits, so 4 words
        // or 16 bytes a row. An XYPixmap holds one such plane for each bit of depth, one after
        // another.
        const size_t plane = ((size_t(q.w) + q.leftPad + 31) / 32) * 4 * q.h;
        q.data = randomBytes(rng, plane * (kind == 0 ? 1 : size_t(row.depth)));
    }
    return row;
}

TEST(FbImageReal, PutImageRowsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    ASSERT_TRUE(sameImageOrder(d.connection()));
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    std::vector<DrawRow> rows;
    // 2304 rows are eight full rounds of the 288 combinations of function, depth and format, each
    // round with other sizes, clips and data.
    for (int n = 0; n < 2304; n++) rows.push_back(putImageRow(n));
    // Every XYBitmap left pad with widths 1 to 70, at depth 24.
    for (int pad = 0; pad < 32; pad++)
        for (int w = 1; w <= 70; w += 3) {
            // These numbers start above the first loop's, and since w stays below 100 no two pairs
            // of pad and width share one. The fields not replaced below, such as the colours,
            // still come from putImageRow.
            DrawRow row = putImageRow(10000 + pad * 100 + w);
            row.depth = 24;
            row.width = 72;
            row.height = 6;
            // putImageRow may have attached a clip, which would hide pixels of the pad and width
            // under test.
            row.clip = DrawClip{};
            row.set(XCB_GC_FUNCTION, 3);
            row.set(XCB_GC_PLANE_MASK, ~0u);
            auto& q = row.request;
            q.format = XCB_IMAGE_FORMAT_XY_BITMAP;
            q.imageDepth = 1;
            q.leftPad = uint8_t(pad);
            q.w = uint16_t(w);
            q.h = 5;
            // At column 1 the widest image ends at column 70 of 72, and its five rows end at row 5
            // of 6. Nothing is cut off by the pixmap, and a border remains that would show stray
            // pixels.
            q.x = 1;
            q.y = 1;
            std::mt19937 rng(uint32_t(pad * 100 + w));
            // The data must be made anew because its size follows from the new pad, width and
            // height; the last factor 5 is q.h.
            q.data = randomBytes(rng, ((size_t(w) + size_t(pad) + 31) / 32) * 4 * 5);
            rows.push_back(row);
        }
    const std::vector<std::string> problems = d.run(server.screen, rows, "fb_image_failures");
    // At most 20 messages are printed, while the check below reports the full count.
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
}

// The same pattern on one pixmap of each server.
struct PixmapPair {
    // Two separate resources: the holder frees theirs with xcb_free_pixmap and ours through the
    // screen's DestroyPixmap.
    xcb_pixmap_t theirs = 0;
    PixmapPtr ours = nullptr;
};

// The pattern must hold h rows of zStride(w, depth) bytes, since both servers get it unconverted.
// If our CreatePixmap fails, ours stays null and the caller has to check it.
PixmapPair makePair(DrawCompare& d, ScreenPtr s, int depth, int w, int h, const std::vector<uint8_t>& pattern) {
    xcb_connection_t* c = d.connection();
    PixmapPair p;
    p.theirs = xcb_generate_id(c);
    xcb_create_pixmap(c, uint8_t(depth), p.theirs, d.root(), uint16_t(w), uint16_t(h));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // With no values given the GC has the protocol defaults, copy and all planes, so the pattern
    // arrives unchanged.
    xcb_create_gc(c, gc, p.theirs, 0, nullptr);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p.theirs, gc, uint16_t(w), uint16_t(h), 0, 0, 0, uint8_t(depth),
                  uint32_t(pattern.size()), pattern.data());
    // Requests are carried out in order, so the GC can be freed as soon as the put is queued.
    xcb_free_gc(c, gc);
    p.ours = s->CreatePixmap(s, w, h, depth, 0);
    // Copies all rows as one block, which is right only while devKind equals the pattern's row
    // stride. The minimum bounds the length but would not realign rows.
    if (p.ours) memcpy(p.ours->devPrivate, pattern.data(), std::min(pattern.size(), size_t(p.ours->devKind) * size_t(h)));
    return p;
}

TEST(FbImageReal, GetImageUnderPlaneMasksAndOnePlaneAtATimeEqualsXvfbs) {
    DrawCompare& d = oracle();
    xcb_connection_t* c = d.connection();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(sameImageOrder(c));
    qortest::FbServer server({true});
    ScreenPtr s = server.screen;
    std::mt19937 rng(17);
    int compared = 0;
    for (int depth : {1, 4, 8, 16, 24, 32}) {
        const int w = 77, h = 9;
        const std::vector<uint8_t> pattern = randomBytes(rng, zStride(w, depth) * h);
        PixmapPair p = makePair(d, s, depth, w, h, pattern);
        ASSERT_NE(p.ours, nullptr);
        // The third area starts at the last bit of the first word of a one-bit row and reaches the
        // right and bottom edges (31 + 46 = 77, 1 + 8 = 9); the last is the corner pixel alone.
        // All stay inside the pixmap, as GetImage is an error otherwise.
        struct Area {
            int x, y, w, h;
        } areas[] = {{0, 0, w, h}, {3, 2, 40, 5}, {31, 1, 46, 8}, {76, 8, 1, 1}};
        for (const Area& a : areas) {
            // Some masks lie wholly above the shallow depths, such as 0x00ff0000 at depth 8, so
            // the case of no plane selected is compared too.
            for (uint32_t pm : {~0u, 0x00ff0000u, 0x0fu, 0x80u}) {
                SCOPED_TRACE("depth " + std::to_string(depth) + " area " + std::to_string(a.x) + "," +
                             std::to_string(a.y) + " " + std::to_string(a.w) + "x" + std::to_string(a.h) + " mask " +
                             std::to_string(pm));
                // The null error pointer makes a failed request show up as a null reply, which the
                // assertion catches.
                xcb_get_image_reply_t* r = xcb_get_image_reply(
                    c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, p.theirs, int16_t(a.x), int16_t(a.y), uint16_t(a.w),
                                     uint16_t(a.h), pm),
                    nullptr);
                ASSERT_NE(r, nullptr);
                // Rows of the reply are packed to the width of the area, not to that of the
                // pixmap.
                const size_t stride = zStride(a.w, depth);
                // The filler makes any pixel that our GetImage fails to write stand out instead of
                // passing as zero.
                std::vector<uint32_t> mine((stride * size_t(a.h)) / 4 + 1, 0xA5A5A5A5u);
                s->GetImage(&p.ours->drawable, a.x, a.y, a.w, a.h, XCB_IMAGE_FORMAT_Z_PIXMAP, pm,
                            reinterpret_cast<char*>(mine.data()));
                ASSERT_GE(size_t(xcb_get_image_data_length(r)), stride * size_t(a.h));
                const uint8_t* theirs = xcb_get_image_data(r);
                const uint8_t* ours = reinterpret_cast<const uint8_t*>(mine.data());
                const int bpp = bppOf(depth);
                for (int y = 0; y < a.h; y++)
                    for (int x = 0; x < a.w; x++) {
                        const size_t bit = size_t(x) * size_t(bpp);
                        // Loads the word that holds the pixel and shifts it down. At 8 bits, pixel
                        // 5 starts at bit 40, so it is in the word at byte 4, shifted by 40 % 32 =
                        // 8. A 32-bit pixel returns early because 1u << 32 is undefined.
                        auto pixel = [&](const uint8_t* img) {
                            uint32_t v = 0;
                            memcpy(&v, img + stride * size_t(y) + bit / 32 * 4, 4);
                            return bpp == 32 ? v : (v >> (bit % 32)) & ((1u << bpp) - 1);
                        };
                        // Bits above the depth are ignored, such as the high half of each byte at
                        // depth 4.
                        ASSERT_EQ(pixel(ours) & planesOf(depth), pixel(theirs) & planesOf(depth))
                            << "pixel " << x << "," << y;
                    }
                free(r);
                compared++;
            }
            // XYPixmap, one plane at a time.
            for (int plane = 0; plane < depth; plane++) {
                // With a single bit in the mask the reply holds a single plane, so it can be read
                // as a plain bitmap.
                const uint32_t pm = 1u << plane;
                xcb_get_image_reply_t* r = xcb_get_image_reply(
                    c, xcb_get_image(c, XCB_IMAGE_FORMAT_XY_PIXMAP, p.theirs, int16_t(a.x), int16_t(a.y), uint16_t(a.w),
                                     uint16_t(a.h), pm),
                    nullptr);
                ASSERT_NE(r, nullptr);
                const size_t stride = ((size_t(a.w) + 31) / 32) * 4;
                std::vector<uint32_t> mine(stride * size_t(a.h) / 4, 0);
                s->GetImage(&p.ours->drawable, a.x, a.y, a.w, a.h, XCB_IMAGE_FORMAT_XY_PIXMAP, pm,
                            reinterpret_cast<char*>(mine.data()));
                ASSERT_GE(size_t(xcb_get_image_data_length(r)), stride * size_t(a.h));
                const uint8_t* theirs = xcb_get_image_data(r);
                const uint8_t* ours = reinterpret_cast<const uint8_t*>(mine.data());
                for (int y = 0; y < a.h; y++)
                    for (int x = 0; x < a.w; x++) {
                        // Bits run from the least significant upwards: pixel 13 is bit 5 of byte
                        // 1. Padding bits past the area's width are not compared.
                        const size_t k = stride * size_t(y) + size_t(x) / 8;
                        ASSERT_EQ((ours[k] >> (x % 8)) & 1, (theirs[k] >> (x % 8)) & 1)
                            << "depth " << depth << " plane " << plane << " area " << a.x << "," << a.y << " pixel "
                            << x << "," << y;
                    }
                free(r);
                compared++;
            }
        }
        xcb_free_pixmap(c, p.theirs);
        s->DestroyPixmap(p.ours);
    }
    // Each area gives 4 masks plus one image per plane. Over six depths that is 24 + 85 = 109, so
    // four areas make 436 comparisons.
    EXPECT_GT(compared, 300);
}

TEST(FbImageReal, ZPixmapIntoAWindowCoveredByASiblingEqualsXvfbs) {
    DrawCompare& d = oracle();
    xcb_connection_t* c = d.connection();
    ASSERT_NE(c, nullptr);
    qortest::MiServer server;
    constexpr uint32_t kRoot = 0x203040, kUnder = 0x102030, kSibling = 0xC0FFEE;
    server.setRootBackground(kRoot);
    {
        uint32_t v = kRoot;
        xcb_change_window_attributes(c, d.root(), XCB_CW_BACK_PIXEL, &v);
        // A new background pixel does not repaint a window by itself. Clearing with zero width and
        // height covers the whole root.
        xcb_clear_area(c, 0, d.root(), 0, 0, 0, 0);
    }
    // The target window and a sibling above it that covers its right part.
    WindowPtr target = server.window(server.root, 10, 10, 60, 40, 0, CWBackPixel, {kUnder});
    // Created second, so it is stacked on top on both servers. It hides columns 45 to 69 and rows
    // 20 to 49 of the target, in root coordinates, and puts must leave it untouched there.
    WindowPtr sibling = server.window(server.root, 45, 20, 50, 50, 0, CWBackPixel, {kSibling});
    ASSERT_TRUE(target && sibling);
    MapWindow(target, server.client(1));
    MapWindow(sibling, server.client(1));
    const xcb_window_t xt = xcb_generate_id(c), xs = xcb_generate_id(c);
    uint32_t v = kUnder;
    xcb_create_window(c, 24, xt, d.root(), 10, 10, 60, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL, &v);
    v = kSibling;
    xcb_create_window(c, 24, xs, d.root(), 45, 20, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL, &v);
    xcb_map_window(c, xt);
    xcb_map_window(c, xs);
    const xcb_gcontext_t xgc = xcb_generate_id(c);
    xcb_create_gc(c, xgc, xt, 0, nullptr);
    GCPtr gc = CreateScratchGC(server.screen, 24);
    ASSERT_NE(gc, nullptr);

    std::mt19937 rng(23);
    // The windows are not repainted between puts, so each function works on what the earlier puts
    // left. The first difference ends the test, since everything after it could differ as a
    // consequence.
    for (int n = 0; n < 40; n++) {
        const int alu = n % 16;
        const uint32_t pm = n % 3 ? ~0u : 0x00ff0f0fu;
        // xcb reads the values in ascending order of their mask bits, so the function must come
        // before the plane mask.
        const uint32_t vals[2] = {uint32_t(alu), pm};
        xcb_change_gc(c, xgc, XCB_GC_FUNCTION | XCB_GC_PLANE_MASK, vals);
        ChangeGCVal ours[2];
        ours[0].val = CARD32(alu);
        ours[1].val = pm;
        ASSERT_EQ(ChangeGC(nullptr, gc, GCFunction | GCPlaneMask, ours), Success);
        const int w = 1 + int(rng() % 70), h = 1 + int(rng() % 45);
        // Positions are relative to the target and run from -10 to 59 and from -10 to 39. With
        // sizes up to 70 by 45, images cross the window's edges and run beneath the sibling.
        const int x = int(rng() % 70) - 10, y = int(rng() % 50) - 10;
        // Depth 24 uses four bytes a pixel, so rows are whole words already and need no padding.
        std::vector<uint8_t> img = randomBytes(rng, size_t(w) * 4 * size_t(h));
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xt, xgc, uint16_t(w), uint16_t(h), int16_t(x), int16_t(y), 0, 24,
                      uint32_t(img.size()), img.data());
        // The clip and drawing operations stored in a GC hold for a drawable only while the serial
        // numbers agree. ChangeGC breaks that agreement, so drawing without this step could use
        // the previous function or mask.
        if (gc->serialNumber != target->drawable.serialNumber) ValidateGC(&target->drawable, gc);
        gc->ops->PutImage(&target->drawable, gc, 24, x, y, w, h, 0, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          reinterpret_cast<char*>(img.data()));

        // The root area around both windows, read back through each server's GetImage.
        constexpr int kW = 110, kH = 80;
        // An image of the root includes the windows inside it. The area extends past both windows,
        // which end at column 94 and row 69, so pixels drawn outside the target are caught too.
        xcb_get_image_reply_t* r =
            xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d.root(), 0, 0, kW, kH, ~0u), nullptr);
        ASSERT_NE(r, nullptr);
        std::vector<uint32_t> mine(size_t(kW) * kH);
        server.screen->GetImage(&server.root->drawable, 0, 0, kW, kH, XCB_IMAGE_FORMAT_Z_PIXMAP, ~0ul,
                                reinterpret_cast<char*>(mine.data()));
        const uint32_t* theirs = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
        for (int i = 0; i < kW * kH; i++)
            ASSERT_EQ(mine[size_t(i)] & 0xFFFFFF, theirs[i] & 0xFFFFFF)
                << "put " << n << " (" << x << ", " << y << ") " << w << "x" << h << ": root pixel (" << i % kW << ", "
                << i / kW << ")";
        free(r);
    }
    FreeGC(gc, 0);
    xcb_free_gc(c, xgc);
    xcb_destroy_window(c, xs);
    xcb_destroy_window(c, xt);
    // Waiting for any reply makes Xvfb finish the requests queued before it, so the windows are
    // gone before the next test uses the shared server.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// One CopyPlane on both servers: source and destination pixmaps with seeded
// patterns, a GC on the destination with its function, plane mask, colours and clip.
struct PlaneCase {
    int srcDepth, dstDepth;
    uint32_t plane;     // the plane asked of our server
    uint32_t xvfbPlane; // the plane asked of Xvfb (a bitmap has only plane 1)
    int sw, sh, dw, dh;
    int sx, sy, w, h, dx, dy;
    int alu;
    uint32_t pm, fg, bg;
    std::vector<xRectangle> clip;
};

TEST(FbImageReal, CopyPlaneRowsEqualXvfbsPixelsAndGraphicsExposures) {
    DrawCompare& d = oracle();
    xcb_connection_t* c = d.connection();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(sameImageOrder(c));
    qortest::FbServer server({true});
    ScreenPtr s = server.screen;
    std::mt19937 rng(31);
    std::vector<PlaneCase> cases;
    const int depths[] = {4, 8, 16, 24, 32};
    // Depth, kind and plane repeat every 5 * 4 * 3 = 60 cases. Case 53 has depth 24 (53 % 5 = 3),
    // kind 2 (53 / 5 % 4), so pixels into a bitmap, plane 1 << 23 (53 / 20 % 3 = 2) and function
    // 5.
    for (int n = 0; n < 600; n++) {
        PlaneCase k{};
        const int depth = depths[n % 5];
        const int kind = (n / 5) % 4;  // 1->N plane 1, 1->N plane 2, N->1, N->N
        if (kind <= 1) {
            k.srcDepth = 1;
            k.dstDepth = depth;
            // The protocol rejects a plane outside the source's depth, so plane 2 of a bitmap can
            // be asked only of our server, through a direct call.
            k.plane = kind == 0 ? 1 : 2;
            k.xvfbPlane = 1;
        } else {
            k.srcDepth = depth;
            k.dstDepth = kind == 2 ? 1 : depth;
            const uint32_t planes[] = {1u, 2u, 1u << (depth - 1)};
            k.plane = k.xvfbPlane = planes[(n / 20) % 3];
        }
        k.sw = 8 + int(rng() % 60);
        k.sh = 4 + int(rng() % 20);
        k.dw = 8 + int(rng() % 60);
        k.dh = 4 + int(rng() % 20);
        k.w = 1 + int(rng() % 70);
        k.h = 1 + int(rng() % 24);
        // Runs from -8 to sw + 1, so the source may begin left of its pixmap or wholly beyond its
        // right edge. The missing parts are what produces exposures.
        k.sx = int(rng() % unsigned(k.sw + 10)) - 8;
        k.sy = int(rng() % unsigned(k.sh + 6)) - 4;
        // Every fourth case keeps the source rectangle inside its pixmap, so no source pixel is
        // missing. The comma operators keep all four assignments under the condition.
        if (n % 4 == 0) k.sx = k.sy = 0, k.w = std::min(k.w, k.sw), k.h = std::min(k.h, k.sh);
        k.dx = int(rng() % unsigned(k.dw + 10)) - 8;
        k.dy = int(rng() % unsigned(k.dh + 6)) - 4;
        k.alu = n % 16;
        k.pm = n % 3 ? ~0u : uint32_t(rng());
        k.fg = uint32_t(rng());
        k.bg = uint32_t(rng());
        const int nclip = int(rng() % 4);  // 0: no clip
        // Counting from 1 means that draws of 0 and 1 both leave the list empty, while 2 and 3
        // give one and two rectangles.
        for (int i = 1; i < nclip; i++)
            k.clip.push_back({int16_t(int(rng() % unsigned(k.dw)) - 2), int16_t(int(rng() % unsigned(k.dh)) - 2),
                              uint16_t(1 + rng() % 30), uint16_t(1 + rng() % 12)});
        cases.push_back(k);
    }
    int exposed = 0, rows = 0;
    for (size_t n = 0; n < cases.size(); n++) {
        const PlaneCase& k = cases[n];
        const std::string name = "case " + std::to_string(n) + " (" + std::to_string(k.srcDepth) + " -> " +
                                 std::to_string(k.dstDepth) + ", plane " + std::to_string(k.plane) + ", alu " +
                                 std::to_string(k.alu) + ")";
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
        // The patterns go on from the generator that built the cases, so a change in the case list
        // changes the pixels of every case.
        const std::vector<uint8_t> srcPattern = randomBytes(rng, zStride(k.sw, k.srcDepth) * size_t(k.sh));
        const std::vector<uint8_t> dstPattern = randomBytes(rng, zStride(k.dw, k.dstDepth) * size_t(k.dh));
        PixmapPair src = makePair(d, s, k.srcDepth, k.sw, k.sh, srcPattern);
        PixmapPair dst = makePair(d, s, k.dstDepth, k.dw, k.dh, dstPattern);
        ASSERT_TRUE(src.ours && dst.ours);

        const xcb_gcontext_t xgc = xcb_generate_id(c);
        // The order follows the mask bits, which both servers' GC calls use, so the same array can
        // fill ov by index below. Graphics exposures are on by default, so each copy is answered
        // with GraphicsExpose or NoExpose.
        const uint32_t vals[] = {uint32_t(k.alu), k.pm, k.fg, k.bg};
        xcb_create_gc(c, xgc, dst.theirs,
                      XCB_GC_FUNCTION | XCB_GC_PLANE_MASK | XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, vals);
        GCPtr gc = CreateScratchGC(s, unsigned(k.dstDepth));
        ASSERT_NE(gc, nullptr);
        ChangeGCVal ov[4];
        for (int i = 0; i < 4; i++) ov[i].val = vals[i];
        ASSERT_EQ(ChangeGC(nullptr, gc, GCFunction | GCPlaneMask | GCForeground | GCBackground, ov), Success);
        if (!k.clip.empty()) {
            std::vector<xcb_rectangle_t> r;
            for (const xRectangle& x : k.clip) r.push_back({x.x, x.y, x.width, x.height});
            xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, xgc, 0, 0, uint32_t(r.size()), r.data());
            // By the X server's convention ChangeClip takes over the array and frees it, so it
            // needs its own malloc'ed copy and not a pointer into k.clip.
            xRectangle* copy = static_cast<xRectangle*>(malloc(k.clip.size() * sizeof(xRectangle)));
            memcpy(copy, k.clip.data(), k.clip.size() * sizeof(xRectangle));
            gc->funcs->ChangeClip(gc, CT_UNSORTED, copy, int(k.clip.size()));
        }
        if (k.plane == k.xvfbPlane)
            xcb_copy_plane(c, src.theirs, dst.theirs, xgc, int16_t(k.sx), int16_t(k.sy), int16_t(k.dx), int16_t(k.dy),
                           uint16_t(k.w), uint16_t(k.h), k.xvfbPlane);
        else  // the exposures of the same copy, drawn into a scratch pixmap
        {
            // The scratch pixmap has the destination's size and depth, so the GC fits it and the
            // exposures come out the same, while dst.theirs keeps its pattern.
            const xcb_pixmap_t scratch = xcb_generate_id(c);
            xcb_create_pixmap(c, uint8_t(k.dstDepth), scratch, d.root(), uint16_t(k.dw), uint16_t(k.dh));
            xcb_copy_plane(c, src.theirs, scratch, xgc, int16_t(k.sx), int16_t(k.sy), int16_t(k.dx), int16_t(k.dy),
                           uint16_t(k.w), uint16_t(k.h), k.xvfbPlane);
            xcb_free_pixmap(c, scratch);
        }
        // This also synchronises: events of the copy are sent before this reply, so once it is
        // here the polling loop below finds them all. It is needed even when the image itself is
        // not compared.
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, dst.theirs, 0, 0, uint16_t(k.dw), uint16_t(k.dh), ~0u),
            nullptr);
        ASSERT_NE(r, nullptr) << name;
        // Xvfb's exposure rectangles (and whether it sent NoExpose).
        std::vector<xRectangle> theirRects;
        bool noExpose = false, error = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit only marks events sent by a client. Type 0 is an error, which is how a
            // failure of the unchecked requests above comes to light.
            const int type = e->response_type & 0x7f;
            if (type == 0) error = true;
            if (type == XCB_GRAPHICS_EXPOSURE) {
                auto* g = reinterpret_cast<xcb_graphics_exposure_event_t*>(e);
                theirRects.push_back({int16_t(g->x), int16_t(g->y), g->width, g->height});
            }
            if (type == XCB_NO_EXPOSURE) noExpose = true;
            free(e);
        }
        ASSERT_FALSE(error) << name << ": Xvfb reported an error";

        // Needed after the changes to the values and the clip, so that CopyPlane sees both.
        ValidateGC(&dst.ours->drawable, gc);
        RegionPtr ours = gc->ops->CopyPlane(&src.ours->drawable, &dst.ours->drawable, gc, k.sx, k.sy, k.w, k.h, k.dx,
                                            k.dy, k.plane);
        std::vector<uint8_t> mine(zStride(k.dw, k.dstDepth) * size_t(k.dh) + 4);
        s->GetImage(&dst.ours->drawable, 0, 0, k.dw, k.dh, XCB_IMAGE_FORMAT_Z_PIXMAP, ~0ul,
                    reinterpret_cast<char*>(mine.data()));
        // For plane 2 of a bitmap the destination must keep its own pattern. The conditional
        // yields a temporary that the reference keeps alive, so want does not point into the
        // reply.
        const std::vector<uint8_t>& want = k.plane == k.xvfbPlane
                                               ? std::vector<uint8_t>(xcb_get_image_data(r),
                                                                      xcb_get_image_data(r) + xcb_get_image_data_length(r))
                                               : dstPattern;
        const int bpp = bppOf(k.dstDepth);
        const size_t stride = zStride(k.dw, k.dstDepth);
        for (int y = 0; y < k.dh; y++)
            for (int x = 0; x < k.dw; x++) {
                const size_t bit = size_t(x) * size_t(bpp);
                auto pixel = [&](const uint8_t* img) {
                    uint32_t v = 0;
                    memcpy(&v, img + stride * size_t(y) + bit / 32 * 4, 4);
                    return (bpp == 32 ? v : (v >> (bit % 32)) & ((1u << bpp) - 1)) & planesOf(k.dstDepth);
                };
                ASSERT_EQ(pixel(mine.data()), pixel(want.data())) << name << " pixel " << x << "," << y;
            }
        free(r);

        // The exposure regions: ours NULL or empty exactly when Xvfb sent NoExpose (the
        // request handler answers both with NoExpose), else the union of its rectangles.
        const bool none = !ours || !RegionNotEmpty(ours);
        EXPECT_EQ(none, noExpose) << name;
        if (ours && !none) {
            // Xvfb may split one exposed area into several events. Building a region merges them,
            // so the comparison does not depend on how the area was cut or ordered.
            RegionPtr theirs = RegionFromRects(int(theirRects.size()), theirRects.data(), CT_UNSORTED);
            EXPECT_TRUE(RegionEqual(ours, theirs)) << name << ": " << RegionNumRects(ours) << " boxes against "
                                                   << theirRects.size() << " rectangles";
            exposed++;
            RegionDestroy(theirs);
        }
        // The region belongs to the caller. An empty one has to be freed as well, so this stands
        // outside the branch above.
        if (ours) RegionDestroy(ours);
        rows++;
        FreeGC(gc, 0);
        xcb_free_gc(c, xgc);
        xcb_free_pixmap(c, src.theirs);
        xcb_free_pixmap(c, dst.theirs);
        s->DestroyPixmap(src.ours);
        s->DestroyPixmap(dst.ours);
    }
    EXPECT_EQ(rows, int(cases.size()));
    // Guards against a run in which nearly every case ends in NoExpose and the region comparison
    // is hardly reached.
    EXPECT_GT(exposed, 100);
}

}  // namespace
