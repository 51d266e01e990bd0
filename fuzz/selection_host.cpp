// Reads arbitrary bytes as what the host display and the server send the selection
// bridge.  Byte 0: bit 0 the session owns PRIMARY with data, bit 1 the data is larger
// than one property (its answers go by INCR), bit 2 "SelectionTargetsReorder", bit 3
// the data is UCS-2.  Byte 1: the number of 32-byte records that follow.  A record's
// byte 0 picks what it is (modulo 5): a PropertyNotify, SelectionClear,
// SelectionRequest or SelectionNotify (the rest of the record is the event's), or a
// slot-70 message (byte 1 its length modulo 32, its payload from byte 2).  Window
// fields below 4 name the bridge window, a requestor, the host root or None; atom
// fields below 24 name the bridge's atoms.  Then come the host's answers: each
// GetProperty and GetAtomName takes the next chunk (a detail byte, which is the
// property's format, a 16-bit length, that many bytes from byte 8 of the reply on).
// When the input runs out the host hangs up.  What the bridge sends to the server is
// recorded.
// fuzz-libs: qorx_bridge qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/xconfig.h"
#include "host_responder.h"
#include "proxy/bridge/selection.h"
#include "proxy/display/host_requests.h"
#include "support/plova_dispatch.h"

namespace {

bool answered(uint8_t major) { return major == 20 || major == 17; }

constexpr const char* kAtomNames[] = {"PRIMARY",    "CLIPBOARD",  "PLSEL",      "TIMESTAMP",   "TARGETS",
                                      "STRING",     "UTF8_STRING", "UTF-8",     "image/png",   "image/bmp",
                                      "image/jpeg", "image/gif",  "image/tiff", "INCR",        "ATOM",
                                      "INTEGER",    "XdndSelection", "COMPOUND_TEXT", "ANSWER", "OTHER"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    size_t n = data[1];
    size_t at = 2;
    if (n > (size - at) / 32) n = (size - at) / 32;
    const uint8_t* records = data + at;
    at += 32 * n;

    qortest::RecordingPio pio;
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    host.start(qorxtest::chunkAnswers(host, data, size, &at, answered));
    qorx::XioConnection* c = host.conn();
    qorx::gpXio = c;
    SharedPio = pio.pio();
    XCONFIGsetRoot((flags & 4) ? cJSON_Parse(R"({"SelectionTargetsReorder": 1})") : nullptr);
    XCONFIGload();

    const uint32_t base = static_cast<uint32_t>(c->setup->resource_id_base);
    const uint32_t bridge = base | 1;
    qorx::initSelectionBridge(c, bridge);
    uint32_t atoms[24] = {};
    for (size_t i = 0; i < sizeof kAtomNames / sizeof kAtomNames[0]; i++)
        atoms[i + 1] = qorx::xioInternAtom(c, kAtomNames[i]);
    const uint32_t windows[4] = {bridge, 0x600001, static_cast<uint32_t>(c->setup->screens[0].root), 0};

    if (flags & 1) {
        const uint8_t own[3] = {1, 4, 0};
        qorx::plXSelectionData(pio.pio(), own, 3);
        std::string payload = {static_cast<char>((flags & 8) ? 2 : 1), 1, 1};
        payload.append((flags & 2) ? 300000 : 40, 'q');
        qorx::plXSelectionData(pio.pio(), reinterpret_cast<const uint8_t*>(payload.data()),
                               static_cast<uint32_t>(payload.size()));
    }

    for (size_t i = 0; i < n; i++) {
        uint8_t e[32];
        memcpy(e, records + 32 * i, 32);
        const int kind = e[0] % 5;
        if (kind == 4) {
            const uint32_t length = e[1] % 32 < 30 ? e[1] % 32 : 30;
            qorx::plXSelectionData(pio.pio(), e + 2, length);
            continue;
        }
        e[0] = static_cast<uint8_t>(28 + kind);
        auto mapWindow = [&](int off) {
            const uint32_t v = qorx::xioGet32(e + off);
            if (v < 4) qorx::xioPut32(e + off, windows[v]);
        };
        auto mapAtom = [&](int off) {
            const uint32_t v = qorx::xioGet32(e + off);
            if (v < 24) qorx::xioPut32(e + off, atoms[v]);
        };
        switch (e[0]) {
        case 28:  // window, atom, time, state
            mapWindow(4);
            mapAtom(8);
            (void)qorx::selectionPropertyNotify(c, e);
            break;
        case 29:  // time, owner, selection
            mapWindow(8);
            mapAtom(12);
            qorx::onSelectionClear(c, e);
            break;
        case 30:  // time, owner, requestor, selection, target, property
            mapWindow(8);
            mapWindow(12);
            for (int off : {16, 20, 24}) mapAtom(off);
            qorx::onSelectionRequest(c, pio.pio(), e);
            break;
        default:  // time, requestor, selection, target, property
            mapWindow(8);
            for (int off : {12, 16, 20}) mapAtom(off);
            qorx::onSelectionNotify(c, e);
            break;
        }
    }

    qorx::releaseSelectionBridge();
    SharedPio = nullptr;
    qorx::gpXio = nullptr;
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
    qortest::drainSignals();
    qorxtest::resetDesktopAfterHost();
    return 0;
}
