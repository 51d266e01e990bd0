// Reads arbitrary bytes as what the host display sends after the set-up: replies,
// errors, events and GenericEvents in any order and framing.  The client runs every
// builder that reads an answer (atoms, atom names, extensions, properties, the
// top-level search, pointer and geometry), with event handlers that send and wait
// themselves, and relayed answers with every byte-order conversion; the host's
// stream then ends, so every wait ends.
// fuzz-libs: qorx_display qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host_harness.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/reply_relay.h"

namespace {

int nested = 0;
void onEvent(qorx::XioConnection* c, uint8_t* ev) {
    // One level of nesting: a handler that waits for an answer of its own.
    if ((ev[0] & 0x7F) == 12 && nested == 0) {
        nested++;
        uint16_t w = 0;
        qorx::xioGetGeometry(qorx::xioGet32(ev + 4), nullptr, nullptr, &w, nullptr, nullptr);
        nested--;
    }
    (void)c;
}

// Relays not yet handed to the relay (it frees those it gets).
std::vector<void*> outstanding;

void relayAnswer(const uint8_t* answer, int32_t length, void* context) {
    for (auto& r : outstanding)
        if (r == context) r = nullptr;
    std::vector<uint8_t> copy(answer, answer + length);
    qorx::sendReplyToProxy(copy.data(), length > 32 ? copy.data() + 32 : nullptr, static_cast<uint32_t>(length - 32),
                           static_cast<qorx::ReplyRelay*>(context));
}

int onError(SioPtr, void*, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qorxtest::ScriptedHost host;
    if (!host.ok()) return 0;
    qorx::XioConnection* c = host.conn();
    qorx::gpXio = c;
    c->sio.onerror = onError;
    for (int code = 2; code <= 35; code++) qorx::xioSetEventHandler(c, code, onEvent);
    host.feed(data, size);
    host.play();

    qorx::xioListExtensions(c);
    qorx::xioInternAtom(c, "QOR_FUZZ");
    qorx::xioGetAtomName(c, 300);
    qorx::XioProperty p{};
    p.window = 0x400001;
    p.property = 39;
    if (qorx::xioGetProperty(c, &p)) free(p.value);
    qorx::hostFindTopLevel(0x400001);
    uint32_t root = 0, window = 0x50d;
    int16_t x, y, wx, wy;
    uint16_t mask;
    qorx::hostQueryPointer(&root, &window, &x, &y, &wx, &wy, &mask);
    // Relayed answers, one per conversion, half of them for a swapped client.
    const qorx::ReplyConvertProc converts[] = {
        qorx::glxSwapReply8and12, qorx::glxSwapReplyShorts, qorx::glxSwapReplyInts,   qorx::glxSwapReplyDoubles,
        qorx::glxSwapReplyWords,  qorx::glxSwapReply16to27, qorx::glxSwapReply16to23, qorx::glxSwapReply16};
    static const uint8_t focus[4] = {43, 0, 1, 0};
    for (int i = 0; i < 8; i++) {
        auto* relay = static_cast<qorx::ReplyRelay*>(calloc(1, sizeof(qorx::ReplyRelay)));
        relay->swapped = i & 1;
        relay->convert = converts[i];
        relay->sequence = static_cast<uint32_t>(i);
        outstanding.push_back(relay);
        if (qorx::xioRegisterReply(c, relayAnswer, relay)) c->send(c, focus, 4);
    }
    host.receiveAll();
    c->dispatchQueued(c);
    // Relays whose answers never came belong to the registering code.
    for (qorx::XioReplyNode* n = c->replies->pending_head; n; n = n->next)
        if (n->callback == relayAnswer) n->callback = nullptr;
    for (void* r : outstanding) free(r);
    outstanding.clear();
    qorx::gpXio = nullptr;
    return 0;
}
