// Damage reports beside plain region unions in the same run (median and range of
// interleaved rounds): 100,000 boxes of 8x8 reported one by one into a raw-level
// damage object on a pixmap (DamageDamageRegion, the way drawing reports a change),
// against a loop of pixman_region32_union of the same boxes into one region.
//   1. boxes in raster order over 1920x1080 (the region stays a few boxes: the
//      per-report cost of the damage layer shows);
//   2. boxes at random places, the region emptied every 100 boxes as the repaint
//      empties it each frame.
//
//   bench_damage_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::PIXMAN
#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "xserver/include/damage.h"

namespace {

constexpr int kBoxes = 100000, kW = 1920, kH = 1080;

void ignoreReport(DamagePtr, RegionPtr, void* closure) { ++*static_cast<long*>(closure); }

std::vector<BoxRec> rasterBoxes() {
    std::vector<BoxRec> v;
    for (int i = 0; v.size() < size_t(kBoxes); i++) {
        const int cols = kW / 8, rows = kH / 8;
        const int x = (i % cols) * 8, y = ((i / cols) % rows) * 8;
        v.push_back(BoxRec{int16_t(x), int16_t(y), int16_t(x + 8), int16_t(y + 8)});
    }
    return v;
}

std::vector<BoxRec> randomBoxes() {
    std::mt19937 rng(1);
    std::vector<BoxRec> v;
    for (int i = 0; i < kBoxes; i++) {
        const int x = int(rng() % (kW - 8)), y = int(rng() % (kH - 8));
        v.push_back(BoxRec{int16_t(x), int16_t(y), int16_t(x + 8), int16_t(y + 8)});
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    InitRegions();
    dixResetPrivates();
    qortest::FbScreenOptions options;
    options.damage = true;
    ScreenPtr s = qortest::fbScreenAdd(options);
    if (!s) return 1;
    PixmapPtr pix = s->CreatePixmap(s, kW, kH, 24, 0);
    long reports = 0;
    DamagePtr damage = DamageCreate(ignoreReport, nullptr, DamageReportRawRegion, FALSE, s, &reports);
    if (!pix || !damage) return 1;
    DamageRegister(&pix->drawable, damage);

    struct Case {
        const char* title;
        std::vector<BoxRec> boxes;
        int emptyEvery;
    } cases[] = {
        {"100,000 8x8 boxes in raster order (per box)", rasterBoxes(), kBoxes},
        {"100,000 8x8 boxes at random, emptied every 100 (per box)", randomBoxes(), 100},
    };
    for (const Case& c : cases) {
        pixman_region32_t acc;
        pixman_region32_init(&acc);
        pixman_region16_t acc16;
        pixman_region_init(&acc16);
        std::vector<RoundSide> sides = {
            {"pixman_region32_union loop",
             [&] {
                 pixman_region32_clear(&acc);
                 for (int i = 0; i < kBoxes; i++) {
                     if (i % c.emptyEvery == 0) pixman_region32_clear(&acc);
                     const BoxRec& b = c.boxes[size_t(i)];
                     pixman_region32_t one;
                     pixman_region32_init_rect(&one, b.x1, b.y1, 8, 8);
                     pixman_region32_union(&acc, &acc, &one);
                     pixman_region32_fini(&one);
                 }
             },
             {}},
            {"pixman_region_union (16-bit) loop",
             [&] {
                 pixman_region_clear(&acc16);
                 for (int i = 0; i < kBoxes; i++) {
                     if (i % c.emptyEvery == 0) pixman_region_clear(&acc16);
                     BoxRec b = c.boxes[size_t(i)];
                     RegionRec one;
                     RegionInit(&one, &b, 1);
                     pixman_region_union(&acc16, &acc16, &one);
                 }
             },
             {}},
            {"ours DamageDamageRegion, raw level",
             [&] {
                 DamageEmpty(damage);
                 for (int i = 0; i < kBoxes; i++) {
                     if (i % c.emptyEvery == 0) DamageEmpty(damage);
                     BoxRec b = c.boxes[size_t(i)];
                     RegionRec one;
                     RegionInit(&one, &b, 1);
                     DamageDamageRegion(&pix->drawable, &one);
                     RegionUninit(&one);
                 }
             },
             {}},
        };
        runRounds(sides, rounds, 1);
        printRounds(c.title, sides, double(kBoxes), "ns");
        pixman_region32_fini(&acc);
        pixman_region_fini(&acc16);
    }
    printf("(%ld reports made)\n", reports);
    DamageDestroy(damage);
    s->DestroyPixmap(pix);
    qortest::fbScreenRemove(s);
    return 0;
}
