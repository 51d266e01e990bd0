// Which solid fills reach the pixel library's fill: the test program puts a counting
// wrapper in front of pixman_fill (the framebuffer library's calls resolve to it),
// and fills of 7 and 8 pixels show the threshold.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstring>

#include "xserver/fb_fixture.h"

namespace {
int pixmanFills = 0;
}  // namespace

extern "C" pixman_bool_t pixman_fill(uint32_t* bits, int stride, int bpp, int x, int y, int width, int height,
                                     uint32_t filler) {
    using Fill = pixman_bool_t (*)(uint32_t*, int, int, int, int, int, int, uint32_t);
    static const Fill real = reinterpret_cast<Fill>(dlsym(RTLD_NEXT, "pixman_fill"));
    pixmanFills++;
    return real ? real(bits, stride, bpp, x, y, width, height, filler) : 0;
}

namespace {

TEST(FbFill, SolidFillsFromEightPixelsWithAPureStoreGoToThePixelLibrary) {
    qortest::FbScreenOptions options;
    options.depth16 = true;
    qortest::FbServer server(options);
    ScreenPtr s = server.screen;
    struct {
        int depth, width, alu;
        int calls;
    } rows[] = {
        {24, 7, GXcopy, 0}, {24, 8, GXcopy, 1}, {8, 7, GXcopy, 0}, {8, 8, GXcopy, 1},
        {24, 8, 6 /* GXxor: not a pure store */, 0}, {24, 100, 6, 0}, {16, 8, GXcopy, 1},
    };
    for (const auto& r : rows) {
        PixmapPtr p = s->CreatePixmap(s, 120, 4, r.depth, 0);
        ASSERT_NE(p, nullptr);
        memset(p->devPrivate, 0, size_t(p->devKind) * 4);
        GCPtr gc = server.gc(r.depth);
        qortest::changeGC(gc, GCFunction | GCForeground, {uint32_t(r.alu), 0x123456u});
        ValidateGC(&p->drawable, gc);
        const int before = pixmanFills;
        xRectangle rect = {3, 1, uint16_t(r.width), 2};
        gc->ops->PolyFillRect(&p->drawable, gc, 1, &rect);
        EXPECT_EQ(pixmanFills - before, r.calls) << "depth " << r.depth << " width " << r.width << " alu " << r.alu;
        // Over zero pixels copy and xor give the foreground; nothing else changes.
        for (int x = 0; x < 120; x++) {
            const uint32_t want = x >= 3 && x < 3 + r.width ? 0x123456u & FbFullMask(r.depth) : 0u;
            ASSERT_EQ(qortest::fbPixel(p, x, 1) & FbFullMask(r.depth), want) << x;
        }
        FreeGC(gc, 0);
        s->DestroyPixmap(p);
    }
}

}  // namespace
