// The GLX relay's entry over slot-100 payloads in both byte orders, raw or
// deflated, with the host connection on a scripted host (Xvfb's set-up, then the
// host hangs up).  Every request the relay writes must be a GLX request whose
// length field says exactly its bytes: the stream the host receives is cut by those
// fields and must come out even.
//   Input: byte 0 = host options (bit 0: the host has BIG-REQUESTS; bit 1: its
//   maximum request length is 4096 words), then records of a control byte (bit 0:
//   the other byte order; bit 1: deflate the bytes; bit 2: the bytes are handed on
//   as a zlib stream as they are; bits 3-7: the client number), a 16-bit
//   little-endian length, and the GLX request's bytes.
// fuzz-libs: qorx_glx qorx_display qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/zlib_block.h"
#include "../tests/proxy/glx/glx_rig.h"
#include "host_harness.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/glx/glx.h"

namespace {

constexpr uint8_t kMajor = 152;

// The host's stream cut by the length fields: false when a request does not fit
// or names another major opcode.
bool wellFramed(const std::string& sent) {
    std::vector<glxtest::Bytes> requests;
    if (!glxtest::splitRequests(sent, &requests)) return false;
    for (const auto& r : requests)
        if (r[0] != kMajor) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    qorxtest::ScriptedHost host;
    if (!host.ok()) return 0;
    host.play();
    qorx::gpXio = host.conn();
    if (!glxtest::prepareRelay(kMajor, 100, 160)) abort();
    if (data[0] & 1) qorx::hostExt.bigRequests = {133, 0, 0};
    if (data[0] & 2) host.conn()->setup->maximum_request_length = 4096;

    size_t at = 1;
    uint16_t sequence = 1;
    while (size - at >= 3) {
        const uint8_t ctl = data[at];
        const size_t n = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        const uint8_t* bytes = data + at + 3;
        at += 3 + n;
        std::vector<uint8_t> request(bytes, bytes + n);
        uint8_t flags = ctl & 1;
        if (ctl & 2) {
            DynaBuf z = kpzZip(request.data(), static_cast<uint32_t>(request.size()));
            if (z) {
                request.assign(z->buf, z->buf + z->len);
                flags |= 2;
            }
            kpzZipDone(z);
        } else if (ctl & 4) {
            flags |= 2;
        }
        const uint16_t client = ctl >> 3;
        std::vector<uint8_t> p = {static_cast<uint8_t>(client), 0, flags, static_cast<uint8_t>(sequence),
                                  static_cast<uint8_t>(sequence >> 8)};
        p.insert(p.end(), request.begin(), request.end());
        sequence++;
        (void)qorx::plGlxRequest(nullptr, p.data(), static_cast<uint32_t>(p.size()), 0, 0);
    }
    qorx::FreeAllResources();
    glxtest::dropUnansweredRelays(host.conn());
    host.finish();
    if (!wellFramed(host.sent())) abort();
    qorx::glxReleaseClientTable();
    qorx::gpXio = nullptr;
    qorx::hostExt = qorx::HostExtensions{};
    return 0;
}
