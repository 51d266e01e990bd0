// Damage reports beside plain region unions in the same run (median and range of
// interleaved rounds): 100,000 boxes of 8x8 reported one by one into a raw-level
// damage object, against a loop of pixman_region32_union of the same boxes into one
// region.
//   1. a pixmap, boxes in raster order over 1920x1080 (DamageDamageRegion, the way
//      drawing reports a change; the region stays a few boxes, so the per-report
//      cost of the damage layer shows);
//   2. the same pixmap, boxes at random places, the region emptied every 100 boxes
//      as the repaint empties it each frame;
//   3. a top-level window drawing into the screen pixmap, the way the repaint sees
//      one: a raw object on it and one on a sibling above it (both on the screen
//      pixmap's list), boxes in raster order over the visible part of the window,
//      reported as the GC wrappers report them (damageDamageBox, clipped by the
//      window's children and siblings).
//
//   bench_damage_bench [rounds] [case]   (case 1..3; 0 or none: all)
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::PIXMAN
#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "xserver/include/atom.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/damagestr.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace {

constexpr int kBoxes = 100000, kW = 1920, kH = 1080;

void countReport(DamagePtr, RegionPtr, void* closure) { ++*static_cast<long*>(closure); }

// 8x8 boxes in raster order over w x h at (x0, y0), wrapping round, leaving out
// those that meet `skip`.
std::vector<BoxRec> rasterBoxes(int x0, int y0, int w, int h, BoxRec skip = {0, 0, 0, 0}) {
    std::vector<BoxRec> v;
    const int cols = w / 8, rows = h / 8;
    for (int i = 0; v.size() < size_t(kBoxes); i++) {
        const int x = x0 + (i % cols) * 8, y = y0 + ((i / cols) % rows) * 8;
        if (x < skip.x2 && x + 8 > skip.x1 && y < skip.y2 && y + 8 > skip.y1) continue;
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

// One case: the boxes (in the object's coordinates), the emptying period and how
// ours reports a box (called directly, as drawing calls the layer).
template <typename Report>
struct Case {
    const char* title;
    std::vector<BoxRec> boxes;
    int emptyEvery;
    DamagePtr damage;
    Report report;
};

template <typename Report>
void runCase(const Case<Report>& c, int rounds) {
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
        {"ours, raw-level damage object",
         [&] {
             DamageEmpty(c.damage);
             for (int i = 0; i < kBoxes; i++) {
                 if (i % c.emptyEvery == 0) DamageEmpty(c.damage);
                 c.report(c.boxes[size_t(i)]);
             }
         },
         {}},
    };
    runRounds(sides, rounds, 1);
    printRounds(c.title, sides, double(kBoxes), "ns");
    pixman_region32_fini(&acc);
    pixman_region_fini(&acc16);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    const int only = argc > 2 ? atoi(argv[2]) : 0;

    // A server generation: the server client and client 1, atoms, the framebuffer
    // screen with the damage layer, and a root window.
    InitRegions();
    static ClientRec server{}, client{};
    server.closeDownMode = RetainPermanent;
    serverClient = &server;
    clients[0] = serverClient;
    client.index = 1;
    client.clientAsMask = Mask(1) << CLIENTOFFSET;
    clients[1] = &client;
    currentMaxClients = 2;
    InitClientResources(serverClient);
    InitClientResources(&client);
    InitAtoms();
    dixResetPrivates();
    qortest::FbScreenOptions options;
    options.damage = true;
    ScreenPtr s = qortest::fbScreenAdd(options);
    if (!s) return 1;
    rootCursor = CreateRootCursor();
    CreateRootWindow(s);
    InitRootWindow(s->root);

    long reports = 0;
    PixmapPtr pix = s->CreatePixmap(s, kW, kH, 24, 0);
    DamagePtr pixDamage = DamageCreate(countReport, nullptr, DamageReportRawRegion, FALSE, s, &reports);
    if (!pix || !pixDamage) return 1;
    DamageRegister(&pix->drawable, pixDamage);

    // Top-level A and, above it, B with a border over A's lower right corner; both
    // draw into the screen pixmap.  The clip lists are made here the way the window
    // management makes them: A's clip list is A less B's border box (three boxes).
    auto topLevel = [&](int x, int y, unsigned w, unsigned h, unsigned bw) {
        int err = 0;
        const XID id = FakeClientID(1);
        WindowPtr p = CreateWindow(id, s->root, x, y, w, h, bw, InputOutput, 0, nullptr, 0, &client, 0, &err);
        if (p) AddResource(id, RT_WINDOW, p);
        return p;
    };
    WindowPtr a = topLevel(40, 30, 960, 720, 0);
    WindowPtr b = topLevel(800, 600, 200, 140, 2);
    if (!a || !b || MapWindow(a, &client) != Success || MapWindow(b, &client) != Success) return 1;
    WindowPtr root = s->root;
    RegionCopy(&root->borderClip, &root->winSize);
    RegionIntersect(&b->borderClip, &b->borderSize, &root->borderClip);
    RegionIntersect(&b->clipList, &b->winSize, &b->borderClip);
    RegionSubtract(&a->borderClip, &a->borderSize, &b->borderSize);
    RegionIntersect(&a->borderClip, &a->borderClip, &root->borderClip);
    RegionIntersect(&a->clipList, &a->winSize, &a->borderClip);
    RegionSubtract(&root->clipList, &root->winSize, &a->borderSize);
    RegionSubtract(&root->clipList, &root->clipList, &b->borderSize);
    DamagePtr winDamage = DamageCreate(countReport, nullptr, DamageReportRawRegion, FALSE, s, &reports);
    DamagePtr sibDamage = DamageCreate(countReport, nullptr, DamageReportRawRegion, FALSE, s, &reports);
    if (!winDamage || !sibDamage) return 1;
    DamageRegister(&a->drawable, winDamage);
    DamageRegister(&b->drawable, sibDamage);
    // B's border box in A's coordinates: the boxes of case 3 leave it out.
    const BoxRec underB = {int16_t(b->drawable.x - 2 - a->drawable.x), int16_t(b->drawable.y - 2 - a->drawable.y),
                           int16_t(b->drawable.x + 202 - a->drawable.x), int16_t(b->drawable.y + 142 - a->drawable.y)};

    // Box regions into the pixmap, the way drawing reports a change.
    auto intoPixmap = [&](const BoxRec& box) {
        BoxRec bx = box;
        RegionRec one;
        RegionInit(&one, &bx, 1);
        DamageDamageRegion(&pix->drawable, &one);
        RegionUninit(&one);
    };
    // Boxes into A in screen coordinates, as the GC wrappers hand them over.
    auto intoWindow = [&](const BoxRec& box) {
        BoxRec bx = {int16_t(box.x1 + a->drawable.x), int16_t(box.y1 + a->drawable.y), int16_t(box.x2 + a->drawable.x),
                     int16_t(box.y2 + a->drawable.y)};
        damageDamageBox(&a->drawable, &bx, ClipByChildren);
    };
    if (only == 0 || only == 1)
        runCase(Case<decltype(intoPixmap)>{"1. pixmap, 100,000 8x8 boxes in raster order (per box)",
                                           rasterBoxes(0, 0, kW, kH), kBoxes, pixDamage, intoPixmap},
                rounds);
    if (only == 0 || only == 2)
        runCase(Case<decltype(intoPixmap)>{"2. pixmap, 100,000 8x8 boxes at random, emptied every 100 (per box)",
                                           randomBoxes(), 100, pixDamage, intoPixmap},
                rounds);
    if (only == 0 || only == 3)
        runCase(Case<decltype(intoWindow)>{"3. window on the screen pixmap beside a sibling's object, 100,000 8x8 "
                                           "boxes in raster order (per box)",
                                           rasterBoxes(0, 0, 960, 720, underB), kBoxes, winDamage, intoWindow},
                rounds);
    printf("(%ld reports made; the sibling's object %s)\n", reports,
           RegionNotEmpty(DamageRegion(sibDamage)) ? "got damage" : "got nothing");

    DamageDestroy(winDamage);
    DamageDestroy(sibDamage);
    DamageDestroy(pixDamage);
    s->DestroyPixmap(pix);
    FreeAllResources();
    DeleteWindow(s->root, 0);
    FreeCursor(rootCursor, 0);
    qortest::fbScreenRemove(s);
    FreeAllAtoms();
    return 0;
}
