// Reads arbitrary bytes as a compiled keymap through the stream reader, then reads
// every part of the description the way its users do (xkb_walk.h), so that an
// inconsistent description shows up as an out-of-bounds read.  Every description it
// loads then goes through what the seat back end does with a keymap: a copy onto a
// fresh description, a copy onto that copy, the action update over all keys (the
// copy is walked again), the core key-symbol table and both keymap messages (built
// into memory, not sent).
// fuzz-libs: qor_input qor_engine qor_xserver qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "input/xkb/xkb_actions.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_copy.h"
#include "input/xkb/xkb_getmap.h"
#include "input/xkb/xkm_load.h"
#include "xkb_walk.h"
#include "xserver/include/atom.h"

namespace {
volatile unsigned sink;

void buildMessages(const XkbDescRec* xkb) {
    uint8_t* msg = nullptr;
    int32_t len = 0;
    if (XkbBuildMapMessage(xkb, &msg, &len) == Success) {
        sink = msg[len - 1];
        free(msg);
    }
    if (XkbBuildNamesMessage(xkb, &msg, &len) == Success) {
        sink = msg[len - 1];
        free(msg);
    }
}

void derive(XkbDescPtr loaded) {
    XkbDescPtr copy = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    if (!copy) return;
    if (XkbCopyKeymap(copy, loaded) && XkbCopyKeymap(copy, loaded) && XkbCopyKeymap(copy, copy)) {
        sink = xkbWalk(copy);
        buildMessages(copy);
        if (XkbKeyRangeLegal(copy)) {
            XkbChangesRec changes = {};
            XkbUpdateDescActions(copy, copy->min_key_code, uint8_t(XkbNumKeys(copy)), &changes);
            sink = xkbWalk(copy) + changes.map.changed;
        }
        if (KeySymsPtr core = XkbGetCoreMapOfDesc(copy)) {
            sink = core->map[size_t(core->mapWidth) * (core->maxKeyCode - core->minKeyCode + 1) - 1];
            free(core->map);
            free(core);
        }
        buildMessages(copy);
    }
    SrvXkbFreeKeyboard(copy, 0);
}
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
    if (xkb) {
        sink = xkbWalk(xkb);
        derive(xkb);
    }
    SrvXkbFreeKeyboard(xkb, 0);
    return 0;
}
