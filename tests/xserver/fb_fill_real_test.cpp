// Solid fills, best sizes and pixmap limits compared with Xvfb.  The fill rows cover
// the 16 functions, the plane masks ~0, 0, 0x00ff00ff and 0x0f, depths 1, 4, 8, 16,
// 24 and 32, clips of 0, 1 or 5 rectangles in every ordering and bitmaps (some all
// zero) with clip origins, rectangles partly outside the pixmap, and pixmaps whose
// rows end at an inaccessible page.  Every row is seeded by its number.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/xscreen/draw_compare.h"
#include "xserver/fb_fixture.h"

namespace {

using qortest::DrawClip;
using qortest::DrawCompare;
using qortest::DrawRow;

// One Xvfb for the whole program; a failed start fails each test that needs it.
DrawCompare& oracle() {
    std::string why;
    DrawCompare& d = qortest::sharedDrawCompare(&why);
    if (!why.empty() || !d.connection()) ADD_FAILURE() << why;
    return d;
}

std::vector<xRectangle> clipRects(std::mt19937& rng, int count, uint8_t ordering, int w, int h) {
    std::vector<xRectangle> r;
    auto any = [&] {
        return xRectangle{int16_t(int(rng() % unsigned(w + 6)) - 4), int16_t(int(rng() % unsigned(h + 6)) - 4),
                          uint16_t(1 + rng() % 16), uint16_t(1 + rng() % 10)};
    };
    if (ordering == XCB_CLIP_ORDERING_YX_BANDED) {
        // Bands one below the other; in a band the same rows, left to right, apart.
        int y = int(rng() % 6) - 4;
        while (int(r.size()) < count) {
            const int bandH = 1 + int(rng() % 6);
            const int inBand = std::min(count - int(r.size()), 1 + int(rng() % 3));
            int x = int(rng() % 6) - 4;
            for (int k = 0; k < inBand; k++) {
                const int bw = 1 + int(rng() % 10);
                r.push_back({int16_t(x), int16_t(y), uint16_t(bw), uint16_t(bandH)});
                x += bw + int(rng() % 5);
            }
            y += bandH + int(rng() % 3);
        }
        return r;
    }
    for (int i = 0; i < count; i++) r.push_back(any());
    if (ordering == XCB_CLIP_ORDERING_Y_SORTED)
        std::stable_sort(r.begin(), r.end(), [](const xRectangle& a, const xRectangle& b) { return a.y < b.y; });
    if (ordering == XCB_CLIP_ORDERING_YX_SORTED)
        std::stable_sort(r.begin(), r.end(),
                         [](const xRectangle& a, const xRectangle& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
    return r;
}

DrawRow fillRow(int n) {
    static const uint32_t planeMasks[] = {~0u, 0u, 0x00ff00ffu, 0x0fu};
    static const int depths[] = {1, 4, 8, 16, 24, 32};
    std::mt19937 rng{uint32_t(n)};
    DrawRow row;
    row.number = n;
    const int alu = n % 16;
    row.depth = depths[(n / 64) % 6];
    row.width = 1 + int(rng() % 48);
    row.height = 1 + int(rng() % 20);
    row.guarded = n % 7 == 3;
    row.set(XCB_GC_FUNCTION, uint32_t(alu));
    row.set(XCB_GC_PLANE_MASK, planeMasks[(n / 16) % 4]);
    row.set(XCB_GC_FOREGROUND, rng());
    row.set(XCB_GC_BACKGROUND, rng());
    if (n % 3 == 0) row.set(XCB_GC_LINE_WIDTH, rng() % 4);
    if (n % 5 == 0) row.dashes = {uint8_t(1 + rng() % 7), uint8_t(1 + rng() % 7), uint8_t(1 + rng() % 7)};
    row.dashOffset = uint16_t(rng() % 5);

    const int kind = (n / 384) % 8;
    DrawClip& clip = row.clip;
    clip.originX = int16_t(int(rng() % 9) - 4);
    clip.originY = int16_t(int(rng() % 9) - 4);
    clip.ordering = uint8_t((n / 3) % 4);
    if (kind >= 1 && kind <= 5) {
        clip.kind = DrawClip::Rectangles;
        const int count = kind == 1 ? 0 : kind == 2 ? 1 : 5;
        clip.rects = clipRects(rng, count, clip.ordering, row.width, row.height);
    } else if (kind >= 6) {
        clip.kind = DrawClip::Bitmap;
        clip.bitmapWidth = 1 + int(rng() % unsigned(row.width + 8));
        clip.bitmapHeight = 1 + int(rng() % unsigned(row.height + 6));
        const size_t stride = ((size_t(clip.bitmapWidth) + 31) / 32) * 4;
        clip.bitmap.resize(stride * size_t(clip.bitmapHeight));
        const bool zero = kind == 7 && n % 2 == 0;
        for (auto& b : clip.bitmap) b = zero ? 0 : uint8_t(kind == 7 ? rng() & rng() : rng());
    }

    const int nrect = 1 + int(rng() % 4);
    for (int i = 0; i < nrect; i++) {
        if (rng() % 8 == 0) {
            row.request.rects.push_back({-2, -2, uint16_t(row.width + 4), uint16_t(row.height + 4)});
            continue;
        }
        row.request.rects.push_back({int16_t(int(rng() % unsigned(row.width + 8)) - 6),
                                     int16_t(int(rng() % unsigned(row.height + 8)) - 6), uint16_t(1 + rng() % 12),
                                     uint16_t(1 + rng() % 12)});
    }
    return row;
}

TEST(FbFillReal, PolyFillRectangleRowsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    // Damage on top: every pixel a row changes must lie inside the damage it reported.
    qortest::FbScreenOptions options;
    options.depth16 = true;
    options.damage = true;
    qortest::FbServer server(options);
    std::vector<DrawRow> rows;
    for (int n = 0; n < 3072; n++) rows.push_back(fillRow(n));
    const std::vector<std::string> problems = d.run(server.screen, rows, "fb_fill_failures");
    for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
}

TEST(FbFillReal, BestSizesAndPixmapLimitsEqualXvfbs) {
    DrawCompare& d = oracle();
    xcb_connection_t* c = d.connection();
    ASSERT_NE(c, nullptr);
    qortest::FbServer server({true});
    ScreenPtr s = server.screen;
    struct {
        uint8_t c_class;
        uint16_t w, h;
    } sizes[] = {
        {XCB_QUERY_SHAPE_OF_LARGEST_CURSOR, 5000, 10}, {XCB_QUERY_SHAPE_OF_LARGEST_CURSOR, 10, 5000},
        {XCB_QUERY_SHAPE_OF_LARGEST_CURSOR, 64, 64},   {XCB_QUERY_SHAPE_OF_FASTEST_TILE, 5, 3},
        {XCB_QUERY_SHAPE_OF_FASTEST_TILE, 17, 1},      {XCB_QUERY_SHAPE_OF_FASTEST_TILE, 32, 7},
        {XCB_QUERY_SHAPE_OF_FASTEST_TILE, 33, 7},      {XCB_QUERY_SHAPE_OF_FASTEST_TILE, 0, 0},
        {XCB_QUERY_SHAPE_OF_FASTEST_STIPPLE, 5, 9},    {XCB_QUERY_SHAPE_OF_FASTEST_STIPPLE, 48, 9},
        {XCB_QUERY_SHAPE_OF_FASTEST_STIPPLE, 1, 1},    {XCB_QUERY_SHAPE_OF_FASTEST_STIPPLE, 31, 2},
    };
    for (const auto& q : sizes) {
        xcb_query_best_size_reply_t* r =
            xcb_query_best_size_reply(c, xcb_query_best_size(c, q.c_class, d.root(), q.w, q.h), nullptr);
        ASSERT_NE(r, nullptr);
        unsigned short w = q.w, h = q.h;
        s->QueryBestSize(q.c_class, &w, &h, s);
        // Our largest cursor is at most 512 on a side (the cursor image limit); below
        // that the answers are Xvfb's.
        const bool cursor = q.c_class == XCB_QUERY_SHAPE_OF_LARGEST_CURSOR;
        const unsigned short wantW = cursor && r->width > 512 ? 512 : r->width;
        const unsigned short wantH = cursor && r->height > 512 ? 512 : r->height;
        EXPECT_EQ(w, wantW) << int(q.c_class) << " " << q.w << "x" << q.h;
        EXPECT_EQ(h, wantH) << int(q.c_class) << " " << q.w << "x" << q.h;
        free(r);
    }
    // Xvfb's request handler refuses any side above 32767 before its framebuffer sees
    // it: the sizes compared stay within that, plus the first refused ones.
    struct {
        uint16_t w, h;
        uint8_t depth;
    } pixmaps[] = {
        {32767, 1, 24}, {32768, 1, 24}, {32767, 1, 32}, {1, 32767, 8}, {1, 32768, 8}, {32767, 1, 1},
        {32767, 1, 8},  {32767, 1, 16}, {32767, 2, 4},  {1, 32767, 1}, {1, 32767, 24},
    };
    for (const auto& p : pixmaps) {
        const xcb_pixmap_t id = xcb_generate_id(c);
        xcb_generic_error_t* err = xcb_request_check(c, xcb_create_pixmap_checked(c, p.depth, id, d.root(), p.w, p.h));
        const bool theirs = err == nullptr;
        if (err) {
            EXPECT_EQ(err->error_code, XCB_ALLOC) << p.w << "x" << p.h << "x" << int(p.depth);
        }
        free(err);
        if (theirs) xcb_free_pixmap(c, id);
        PixmapPtr mine = s->CreatePixmap(s, p.w, p.h, p.depth, 0);
        EXPECT_EQ(mine != nullptr, theirs) << p.w << "x" << p.h << "x" << int(p.depth);
        if (mine) s->DestroyPixmap(mine);
    }
}

}  // namespace
