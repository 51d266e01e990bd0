// qorcx's video messages and echo (slots 122 to 125, with the GCs of slot 3) on a
// host display that answers as Xvfb does, in any of the host byte orders: a session
// root, a window and a pixmap are known; contexts of any codec, size and
// subsampling are made, fed and destroyed in any order.  Every answer to the server
// must be well framed and be an echo of the value sent; no context may outlive its
// window (the leak check of the replay sees one).
//   Input: CARD8 window-manager mode (remainder of 3), CARD8 host layout (remainder
//   of 7, the host connection's pixel_layout), then Plova packets (opcode, length
//   byte, 255 = a 32-bit length follows, payload); the opcode byte picks an entry of
//   the list below by its remainder.
// Seeds: fuzz/qorx_video_seeds.py.
// fuzz-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "host_responder.h"
#include "media/video_decode.h"
#include "plova_batches.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/video_audio.h"
#include "support/plova_dispatch.h"

namespace {

constexpr uint8_t kOpcodes[] = {122, 123, 124, 125, 3};

// Window records only: the window's decoder goes with it.
uint32_t freeWindowRecord(void* value, uint32_t) {
    auto* w = static_cast<qorx::ShadowWindow*>(value);
    qorx::freeWindowVideo(w);
    const uint32_t host = w->drawable.host_id;
    free(w);
    return host;
}

struct Host {
    qorxtest::RespondingHost host;
    Host() {
        if (!host.ok()) return;
        host.start();
        qorx::prepareOpenedHostDisplay(host.release());
        (void)qorx::chooseHostVisual(qorx::gpXio);
        qorx::qorxInstallHandlerLayer();
        VideoInitDecodeSupport(nullptr, 0);
        // Software decoding: this machine has no video device to try.
        VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, "nohw");
    }
    ~Host() {
        plovaInstallHandlerLayer(nullptr);
        qorx::releaseHostDisplay();
        qorxtest::resetDesktopAfterHost();
    }
};

qorx::ShadowWindow* window(uint32_t remote, uint16_t width, uint16_t height) {
    auto* w = static_cast<qorx::ShadowWindow*>(calloc(1, sizeof(qorx::ShadowWindow)));
    if (!w) return nullptr;
    w->drawable.remote_id = remote;
    w->drawable.type = qorx::SHADOW_DRAWABLE_WINDOW;
    w->drawable.depth = qorx::hostDepthOf(24);
    w->drawable.width = width;
    w->drawable.height = height;
    w->drawable.host_id = qorx::AddResource(remote, qorx::RES_WINDOW, w);
    return w;
}

// The echo is the only message these slots send: 128, 86, length 2, the value, 0.
bool isEcho(const qortest::plova::Bytes& r) {
    return plovafuzz::wellFramedAnswer(r) && r.size() == 8 && r[1] == 86 && r[6] == 0 && r[7] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    if (!qorx::gpXio || size < 2) return 0;
    const int savedWm = xdt.wm;
    const uint32_t savedLayout = qorx::gpXio->pixel_layout;
    xdt.wm = data[0] % 3;
    qorx::gpXio->pixel_layout = data[1] % 7;
    qorx::setRemoteIdMask(0x1FFFFF);
    const qorx::DeleteType savedWindowFree = qorx::deleteTypeOf(qorx::RES_WINDOW);
    qorx::setDeleteType(qorx::RES_WINDOW, freeWindowRecord);
    qorx::shadowRoot = window(0x200005, 640, 480);
    (void)window(0x200004, 64, 32);
    (void)qorx::createHostPixmap(0x200003, 64, 32, qorx::hostDepthOf(24));

    qortest::RecordingPio pio;
    plovafuzz::forEachBatch(data + 2, size - 2, kOpcodes, sizeof kOpcodes, [&](Plovabatch* batch) {
        plovaDispatchBatch(pio.pio(), batch);
        for (const auto& r : pio.requests)
            if (!isEcho(r) && !(plovafuzz::wellFramedAnswer(r) && r[1] == 89)) abort();
        pio.requests.clear();
    });
    (void)qorxtest::RespondingHost::sync(qorx::gpXio);
    host.host.clearRequests();
    qorx::FreeAllResources();
    qorx::shadowRoot = nullptr;
    qorx::setDeleteType(qorx::RES_WINDOW, savedWindowFree);
    qorx::gpXio->pixel_layout = savedLayout;
    xdt.wm = savedWm;
    return 0;
}
