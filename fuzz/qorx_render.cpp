// qorcx's RENDER (slot 120, every sub-request) and Composite (slot 121) translation,
// with drawables made and freed among them (slots 1 and 2), the host connection on a
// scripted host that answers its set-up and then hangs up.  Before each input the
// host's format tables hold a8r8g8b8, x8r8g8b8, a8 and a1 (with its solid alpha
// pictures) and one indexed format, and pixmaps 0x11 (depth 32), 0x12 (depth 8), 0x15
// (depth 1), window 0x13 and colormap 0x16 are registered.  Besides reading nothing
// past the payloads (AddressSanitizer), every request written to the host must be
// framed as its length says and every answer to the server must be well framed.
//   Input: a flags byte (bit 0: the host has Composite, bit 1: BIG-REQUESTS, bit 2:
//   the host reads bitmaps most significant bit first, bit 3: its depth-24 visual has
//   blue above red), then Plova packets (opcode, length byte, 255 = a 32-bit length
//   follows, payload); the opcode byte picks an entry of {1, 2, 120, 121} by its
//   remainder.
// Seeds: fuzz/qorx_render_seeds.py writes them.
// fuzz-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qorx_table_run.h"
#include "render_harness.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/render.h"

namespace {

constexpr uint8_t kOpcodes[] = {1, 2, 120, 121};

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "qorx_render: %s\n", what);
    abort();
}

qorx::HostPictFormat direct[] = {
    {0x20028888, 0x31, 0}, {0x18020888, 0x32, 0}, {0x08018000, 0x33, 0x41}, {0x01011000, 0x34, 0x42}, {0, 0, 0},
};
qorx::HostPictFormat indexed[] = {{0x08040021, 0x35, 0}, {0, 0, 0}};

// The host's state this target sets for one input, put back afterwards.
struct SavedHostState {
    qorx::HostExtensions ext = qorx::hostExt;
    uint32_t render = qorx::renderMajorOpcode, composite = qorx::compositeMajorOpcode;
    qorx::HostPictFormat* directFormats = qorx::hostDirectFormats;
    qorx::HostPictFormat* indexedFormats = qorx::hostIndexedFormats;
    qorx::DeleteType windowFree = qorx::deleteTypeOf(qorx::RES_WINDOW);
    qorx::DeleteType colormapFree = qorx::deleteTypeOf(qorx::RES_COLORMAP);
    ~SavedHostState() {
        qorx::hostExt = ext;
        qorx::renderMajorOpcode = render;
        qorx::compositeMajorOpcode = composite;
        qorx::hostDirectFormats = directFormats;
        qorx::hostIndexedFormats = indexedFormats;
        qorx::setDeleteType(qorx::RES_WINDOW, windowFree);
        qorx::setDeleteType(qorx::RES_COLORMAP, colormapFree);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const SavedHostState saved;
    qorxtest::QorxTableRun run;
    if (!run.ok) return 0;
    (void)qorx::qorxHandlerLayer();
    (void)qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::renderMajorOpcode = 139;
    qorx::compositeMajorOpcode = (flags & 1) ? 142 : 0;
    qorx::hostExt.bigRequests.major = (flags & 2) ? 133 : 0;
    if (flags & 2) qorx::gpXio->setup->maximum_request_length = 4194303;
    qorx::gpXio->setup->bitmap_bit_order = (flags & 4) ? 1 : 0;
    qorx::XioVisual visual{};
    visual.depth = 24;
    visual.blue_shift = (flags & 8) ? 16 : 0;
    qorx::gpXio->pixel_visual = &visual;
    qorx::hostDirectFormats = direct;
    qorx::hostIndexedFormats = indexed;
    qorx::setDeleteType(qorx::RES_WINDOW, qorxtest::freeWindowWithPictures);
    if (!saved.colormapFree) qorx::setDeleteType(qorx::RES_COLORMAP, qorxtest::freeRecordStandIn);

    (void)qorx::createHostPixmap(0x11, 16, 16, 32);
    (void)qorx::createHostPixmap(0x12, 16, 16, 8);
    (void)qorx::createHostPixmap(0x15, 16, 16, 1);
    if (auto* w = static_cast<qorx::ShadowWindow*>(calloc(1, sizeof(qorx::ShadowWindow)))) {
        w->drawable.remote_id = 0x13;
        w->drawable.depth = 24;
        w->drawable.width = w->drawable.height = 20;
        w->drawable.host_id = qorx::AddResource(0x13, qorx::RES_WINDOW, w);
    }
    if (auto* c = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)))) {
        c->remote_id = 0x16;
        c->host_id = qorx::AddResource(0x16, qorx::RES_COLORMAP, c);
    }
    run.dispatch(data + 1, size - 1, kOpcodes, sizeof kOpcodes, [](const std::vector<std::vector<uint8_t>>& answers) {
        for (const auto& r : answers) check(plovafuzz::wellFramedAnswer(r), "an answer to the server is not well framed");
    });
    // The pictures' and glyph sets' free requests go out before the host's stream ends.
    qorx::FreeAllResources();
    run.host.finish();
    check(qorxtest::wholeHostRequests(run.host.sent(), uint64_t{qorx::gpXio->setup->maximum_request_length} * 4),
          "a host request is not framed as its length says");
    return 0;
}
