// Cold-path sanity figures of the GC layer: a GetScratchGC / FreeScratchGC pair (the
// per-depth cache) and ChangeGC of five attributes, in ns per call, beside malloc and
// free of a GC's size, in interleaved rounds.  The screen is a bare one whose GC
// functions do nothing, so the figures are the core's own.
//
//   bench_gc_scratch_bench [rounds]
// bench-libs: qor_xserver
#include <cstdlib>
#include <vector>

#include "round_timer.h"
#include "xserver/include/gcstruct.h"

namespace {

void noValidate(GCPtr, unsigned long, DrawablePtr) {}
void noChange(GCPtr, unsigned long) {}
void noCopy(GCPtr, unsigned long, GCPtr) {}
void noDestroy(GCPtr) {}
void noChangeClip(GCPtr, int, void*, int) {}
void noCopyClip(GCPtr, GCPtr) {}
const GCFuncs funcs = {noValidate, noChange, noCopy, noDestroy, noChangeClip, noDestroy, noCopyClip};
const GCOps ops = {};

Bool createGC(GCPtr pGC) {
    pGC->funcs = &funcs;
    pGC->ops = &ops;
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 7;
    static ScreenRec screen{};
    static DepthRec depths[] = {{1, 0, nullptr}, {24, 0, nullptr}};
    screen.numDepths = 2;
    screen.allowedDepths = depths;
    screen.CreateGC = createGC;
    dixInitScreenSpecificPrivates(&screen);
    screenInfo.screens[0] = &screen;
    screenInfo.numScreens = 1;
    if (!CreateGCperDepth(0)) return 1;

    GCPtr changed = CreateScratchGC(&screen, 24);
    ChangeGCVal vals[5];
    unsigned k = 0;
    uintptr_t sink = 0;
    std::vector<RoundSide> sides = {
        {"malloc + free of a GC's size",
         [&] {
             void* p = malloc(sizeof(GC));
             sink += reinterpret_cast<uintptr_t>(p) & 1;
             free(p);
         },
         {}},
        {"GetScratchGC + FreeScratchGC",
         [&] {
             GCPtr gc = GetScratchGC(24, &screen);
             sink += gc->depth;
             FreeScratchGC(gc);
         },
         {}},
        {"ChangeGC of 5 attributes",
         [&] {
             vals[0].val = GXcopy;
             vals[1].val = k++;
             vals[2].val = k;
             vals[3].val = k & 7;
             vals[4].val = k & 1;
             ChangeGC(nullptr, changed, GCFunction | GCForeground | GCBackground | GCLineWidth | GCLineStyle, vals);
         },
         {}},
    };
    const long reps = 2000000;
    runRounds(sides, 1, reps);
    for (auto& s : sides) s.ns.clear();
    runRounds(sides, rounds, reps);
    printf("GC cold paths, %d interleaved rounds of %ld calls\n\n", rounds, reps);
    printRounds("ns per call", sides, 1, "ns");
    if (sink == 1) printf(" ");
    FreeGC(changed, 0);
    FreeGCperDepth(0);
    return 0;
}
