// qorcx's image requests (PutImage, GetImage, PutMemImage, with the drawables of slot
// 1 and the GCs of slot 3) on a host display that answers from the input: its GetImage,
// GetGeometry and GetProperty answers (replies of any depth and length, or errors)
// come from the input, everything else as an Xvfb-like host answers.  Drawables of
// depths 1, 8 and 24, a window and the session root are known; every answer to the
// server must be well framed.
//   Input: CARD8 window-manager mode (remainder of 3), INT16 x and y of the adaptor's
//   origin, CARD16 length of the host's answers, the answers (each: CARD8 kind, bit 0
//   set for an error with the next byte its code; else CARD8 detail, CARD16 body
//   length, the body), then Plova packets (opcode, length byte, 255 = a 32-bit
//   length follows, payload); the opcode byte picks an entry of the list below by
//   its remainder.
// fuzz-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/desktop.h"
#include "engine/read_thread.h"
#include "foundation/image_cache.h"
#include "host_responder.h"
#include "plova_batches.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/visual_map.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/images.h"
#include "support/plova_dispatch.h"

namespace {

constexpr uint8_t kOpcodes[] = {20, 21, 25, 1, 3, 0};

// The host's answers of this input, taken in request order.
std::mutex answersLock;
std::string answers;
size_t answersAt = 0;

std::string nextAnswer(const qorxtest::HostRequest& q) {
    std::lock_guard<std::mutex> g(answersLock);
    if (answersAt >= answers.size()) return qorxtest::RespondingHost::kDefault;
    const uint8_t kind = uint8_t(answers[answersAt++]);
    auto byte = [&]() -> uint8_t { return answersAt < answers.size() ? uint8_t(answers[answersAt++]) : 0; };
    if (kind & 1) return qorxtest::hostError(q.sequence, byte(), q.u32(4), q.major);
    const uint8_t detail = byte();
    const size_t n = size_t(byte()) | size_t(byte()) << 8;
    const std::string body = answers.substr(answersAt, n);
    answersAt += body.size();
    return qorxtest::hostReply(q.sequence, body, detail);
}

uint32_t freeRecord(void* value, uint32_t) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

struct Host {
    qorxtest::RespondingHost host;
    Host() {
        if (!host.ok()) return;
        host.start([](const qorxtest::HostRequest& q) {
            if (q.major == 73 || q.major == 14 || q.major == 20) return nextAnswer(q);
            return std::string(qorxtest::RespondingHost::kDefault);
        });
        qorx::prepareOpenedHostDisplay(host.release());
        (void)qorx::chooseHostVisual(qorx::gpXio);
        qorx::qorxInstallHandlerLayer();
        InitializeClientImageCache(64, 4);
    }
    ~Host() {
        InitializeClientImageCache(0, 0);
        plovaInstallHandlerLayer(nullptr);
        qorx::releaseHostDisplay();
        qorxtest::resetDesktopAfterHost();
    }
};

bool wellFramed(const qortest::plova::Bytes& r) {
    if (r.size() < 4 || r[0] != 128) return false;
    uint64_t words = size_t{r[2]} | size_t{r[3]} << 8;
    if (words == 0 && r.size() >= 8) words = uint64_t{r[4]} | uint64_t{r[5]} << 8 | uint64_t{r[6]} << 16 | uint64_t{r[7]} << 24;
    return words * 4 == r.size();
}

qorx::ShadowDrawable* window(uint32_t remote, int16_t x, int16_t y) {
    auto* w = static_cast<qorx::ShadowDrawable*>(calloc(1, sizeof(qorx::ShadowWindow)));
    if (!w) return nullptr;
    w->remote_id = remote;
    w->type = qorx::SHADOW_DRAWABLE_WINDOW;
    w->depth = 24;
    w->x = x;
    w->y = y;
    w->width = 64;
    w->height = 32;
    w->host_id = qorx::AddResource(remote, qorx::RES_WINDOW, w);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    if (!qorx::gpXio || size < 7) return 0;
    const int wm = data[0] % 3;
    int16_t ox, oy;
    memcpy(&ox, data + 1, 2);
    memcpy(&oy, data + 3, 2);
    const size_t n = size_t(data[5]) | size_t(data[6]) << 8;
    const size_t take = n < size - 7 ? n : size - 7;
    {
        std::lock_guard<std::mutex> g(answersLock);
        answers.assign(reinterpret_cast<const char*>(data + 7), take);
        answersAt = 0;
    }
    const uint8_t* packets = data + 7 + take;
    const size_t packetBytes = size - 7 - take;

    const int savedWm = xdt.wm;
    xdt.wm = wm;
    qorx::rootAdaptor.adaptorOrigin[0] = ox;
    qorx::rootAdaptor.adaptorOrigin[1] = oy;
    qorx::setRemoteIdMask(0x1FFFFF);
    // Session pixmaps go with their own callback; the windows here are records only.
    const qorx::DeleteType savedWindowFree = qorx::deleteTypeOf(qorx::RES_WINDOW);
    qorx::setDeleteType(qorx::RES_WINDOW, freeRecord);
    qorx::shadowRoot = reinterpret_cast<qorx::ShadowWindow*>(window(0x200005, 0, 0));
    (void)window(0x200004, 5, 5);
    free(qorx::createHostPixmap(0, 1, 1, 1));  // a local pixmap the session does not know
    (void)qorx::createHostPixmap(0x200001, 64, 32, 1);
    (void)qorx::createHostPixmap(0x200002, 64, 32, 8);
    (void)qorx::createHostPixmap(0x200003, 64, 32, qorx::hostDepthOf(24));

    qortest::RecordingPio pio;
    SharedPio = pio.pio();
    plovafuzz::forEachBatch(packets, packetBytes, kOpcodes, sizeof kOpcodes, [&](Plovabatch* batch) {
        plovaDispatchBatch(pio.pio(), batch);
        // The answers of the host come in; reads without one are retired.
        (void)qorxtest::RespondingHost::sync(qorx::gpXio);
        for (const auto& r : pio.requests)
            if (!wellFramed(r)) abort();
        pio.requests.clear();
    });
    qorx::freeImageReads();
    host.host.clearRequests();
    SharedPio = nullptr;
    qorx::FreeAllResources();
    qorx::setDeleteType(qorx::RES_WINDOW, savedWindowFree);
    qorx::rootAdaptor.adaptorOrigin[0] = qorx::rootAdaptor.adaptorOrigin[1] = 0;
    xdt.wm = savedWm;
    {
        std::lock_guard<std::mutex> g(answersLock);
        answers.clear();
        answersAt = 0;
    }
    return 0;
}
