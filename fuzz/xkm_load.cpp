// Reads arbitrary bytes as a compiled keymap through the stream reader, then reads
// every part of the description the way its users do (xkb_walk.h), so that an
// inconsistent description shows up as an out-of-bounds read.
// fuzz-libs: qor_input qor_xserver qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkm_load.h"
#include "xkb_walk.h"
#include "xserver/include/atom.h"

namespace {
volatile unsigned sink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool atoms = (InitAtoms(), true);
    (void)atoms;
    if (size == 0) return 0;
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    XkbDescPtr xkb = nullptr;
    XkmReadStream(file, XkmAllIndicesMask, &xkb);
    fclose(file);
    if (xkb) sink = xkbWalk(xkb);
    SrvXkbFreeKeyboard(xkb, 0);
    return 0;
}
