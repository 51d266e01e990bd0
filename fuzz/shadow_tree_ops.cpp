// Runs arbitrary sequences of shadow window tree operations, without a host, and
// checks the tree's invariants after every one (links, map state, positions, clipped
// sizes inside their boxes and their parents'); any broken invariant aborts.
//   byte 0: window-manager mode (value % 3); then operations, each an opcode byte
//   (value % 9) followed by its operands, little-endian:
//   0 create: parent index, x, y (int16), width, height (uint8, +1), border % 6, class bit
//   1 map: index          2 unmap: index          3 free: index
//   4 configure: index, mask, x, y (int16), width, height (uint16), border, sibling
//     index (255: an unknown id), stack mode
//   5 shape: index, kind (bit 0: clip), count % 5, then count rectangles of
//     x, y (int16), width, height (uint16); a count of 0 removes the shape
//   6 copy: index, dx, dy (int16): the window's winSize moved as a copy hook moves it
//   7 exposures: index, count % 8, then count boxes of x, y (int16), width, height
//     (uint8), appended in that order and reported (no session: only freed)
//   8 raise to the top (restack through the stack mode Above)
// fuzz-libs: qorx_translate qorx_display qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/desktop.h"
#include "shadow_harness.h"

namespace {

using namespace qorx;

constexpr uint32_t kRoot = 0x25;
constexpr uint32_t kClient = 1u << 21;
constexpr size_t kMaxWindows = 40;

struct Reader {
    const uint8_t* p;
    size_t n;
    bool more() const { return n > 0; }
    uint8_t u8() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    int16_t s16() { return static_cast<int16_t>(u16()); }
};

void check(const char* op) {
    const std::string fault = qorxtest::shadowTreeFault(shadowRoot);
    if (fault.empty()) return;
    fprintf(stderr, "after %s: %s\n", op, fault.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const int32_t savedWm = xdt.wm;
    xdt.wm = in.u8() % 3;
    setRemoteIdMask(0x1FFFFF);
    setHostIdRange(0x400000, 0x1FFFFF);
    resetHostToRemoteMap();
    {
        qorxtest::ShadowScreen screen;
        MapWindow(CreateWindow(kRoot, 0, 0, 0, 1024, 768, 0, 24, 1));
        std::vector<uint32_t> ids;  // live windows' remote ids
        uint32_t next = 1;
        auto window = [&ids](uint8_t k) -> ShadowWindow* {
            if (ids.empty()) return nullptr;
            return static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, ids[k % ids.size()]));
        };
        while (in.more()) {
            const uint8_t op = in.u8() % 9;
            switch (op) {
            case 0: {
                const uint8_t p = in.u8();
                const int16_t x = in.s16(), y = in.s16();
                const uint16_t w = static_cast<uint16_t>(in.u8() + 1), h = static_cast<uint16_t>(in.u8() + 1);
                const uint16_t bw = in.u8() % 6;
                const uint8_t cls = (in.u8() & 1) ? 2 : 1;
                if (ids.size() >= kMaxWindows) break;
                ShadowWindow* parent = p % 4 == 0 ? nullptr : window(p);
                const uint32_t id = kClient | next++;
                CreateWindow(id, parent ? parent->drawable.remote_id : kRoot, x, y, w, h, bw, 0, cls);
                ids.push_back(id);
                break;
            }
            case 1:
                if (ShadowWindow* w = window(in.u8())) MapWindow(w);
                break;
            case 2:
                if (ShadowWindow* w = window(in.u8())) UnmapWindow(w);
                break;
            case 3:
                if (ShadowWindow* w = window(in.u8())) {
                    FreeResource(w->drawable.remote_id, RES_NONE);
                    // The subtree went with it.
                    std::vector<uint32_t> left;
                    for (uint32_t id : ids)
                        if (LookupResourceByType(RES_WINDOW, id)) left.push_back(id);
                    ids.swap(left);
                }
                break;
            case 4: {
                ShadowWindow* w = window(in.u8());
                const uint32_t mask = in.u8();
                const int16_t x = in.s16(), y = in.s16();
                const uint16_t width = in.u16(), height = in.u16();
                const uint16_t bw = in.u8();
                const uint8_t s = in.u8();
                const uint8_t mode = in.u8();
                const ShadowWindow* sib = s == 255 ? nullptr : window(s);
                if (w) ConfigureWindow(w->drawable.remote_id, mask, x, y, width, height, bw,
                                       sib ? sib->drawable.remote_id : 0x7FFFFF, mode);
                break;
            }
            case 5: {
                ShadowWindow* w = window(in.u8());
                const int kind = in.u8() & 1;
                const int n = in.u8() % 5;
                std::vector<xRectangle> rects;
                for (int i = 0; i < n; i++) {
                    const int16_t x = in.s16(), y = in.s16();
                    const uint16_t rw = in.u16(), rh = in.u16();
                    rects.push_back({x, y, rw, rh});
                }
                if (!w || !MakeWindowOptional(w)) break;
                RegionPtr& slot = kind ? w->optional->clipShape : w->optional->boundingShape;
                if (slot) RegionDestroy(slot);
                slot = n ? RegionFromRects(n, rects.data(), 0) : nullptr;
                if (slot == &RegionBrokenRegion) slot = nullptr;
                if (!n) CheckWindowOptionalNeed(w);
                w->drawable.ops->SetShape(w);
                break;
            }
            case 6: {
                ShadowWindow* w = window(in.u8());
                const int16_t dx = in.s16(), dy = in.s16();
                if (!w) break;
                RegionRec r;
                RegionNull(&r);
                RegionCopy(&r, &w->winSize);
                const uint32_t old = static_cast<uint16_t>(w->drawable.x - dx) |
                                     static_cast<uint32_t>(static_cast<uint16_t>(w->drawable.y - dy)) << 16;
                w->drawable.ops->CopyWindow(w, old, &r);
                if (!qorxtest::regionWellFormed(&r)) {
                    fprintf(stderr, "a copied region is not banded\n");
                    abort();
                }
                RegionUninit(&r);
                break;
            }
            case 7: {
                ShadowWindow* w = window(in.u8());
                const int n = in.u8() % 8;
                pendingExposures = RegionCreate(nullptr, 0);
                for (int i = 0; i < n; i++) {
                    const int16_t x = in.s16(), y = in.s16();
                    const int bw = in.u8(), bh = in.u8();
                    const BoxRec b{x, y, static_cast<int16_t>(x + bw < 32767 ? x + bw : 32767),
                                   static_cast<int16_t>(y + bh < 32767 ? y + bh : 32767)};
                    if (b.x1 >= b.x2 || b.y1 >= b.y2) continue;
                    RegionRec one;
                    RegionInit(&one, &b, 1);
                    RegionAppend(pendingExposures, &one);
                    RegionUninit(&one);
                }
                sendExposures(w ? w->drawable.remote_id : 0x7FFFFF);
                if (pendingExposures) abort();
                break;
            }
            case 8:
                if (ShadowWindow* w = window(in.u8())) ConfigureWindow(w->drawable.remote_id, 0x40, 0, 0, 0, 0, 0, 0, 0);
                break;
            }
            static const char* const names[] = {"create", "map", "unmap", "free", "configure",
                                                "shape", "copy", "exposures", "raise"};
            check(names[op]);
        }
    }
    if (shadowRoot || hostToRemoteMap->count) abort();
    xdt.wm = savedWm;
    return 0;
}
