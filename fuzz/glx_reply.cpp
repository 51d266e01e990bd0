// The GLX reply rewrites over host replies: one GLX request whose reply is
// rewritten is relayed to a scripted host (Xvfb's set-up) that answers it with the
// input's reply, and the connection's reader runs the rewrite.  The counts and
// strings of the reply are the host's and may promise more than it holds; every
// reply-forwarding message must say its own length, and a plain reply's header
// length must say exactly the data that follows.
//   Input: byte 0 = the request (bits 0-2: QueryVersion, GetVisualConfigs,
//   GetFBConfigs, QueryExtensionsString, QueryServerString GLX_VENDOR, the same
//   GLX_VERSION, GetString GL_EXTENSIONS, GetString GL_VERSION; bit 3: the client
//   uses the other byte order; bit 4: GetFBConfigs as GetFBConfigsSGIX; bit 5:
//   visuals mapped; bit 6: the host answers with an error), then the host reply's
//   bytes from its byte 8 on (padded to whole words; its length field counts them).
// fuzz-libs: qorx_glx qorx_display qor_engine qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/proxy/glx/glx_rig.h"
#include "engine/pio.h"
#include "host_harness.h"
#include "proxy/display/visual_map.h"
#include "proxy/glx/glx.h"

namespace {

constexpr uint8_t kMajor = 152;

bool swappedClient = false;

uint32_t clientWord(const uint8_t* p) {
    const uint32_t v = qorx::xioGet32(p);
    return swappedClient ? __builtin_bswap32(v) : v;
}

// The server's side: each message is checked as it is sent.
int32_t checkMessage(PioPtr, const uint8_t* m, int32_t length) {
    if (length < 40 || m[0] != 128 || m[1] != 51) abort();
    const uint32_t words = qorx::xioGet16(m + 2);
    if (words == 0) return length;  // the long form, for data this input cannot reach
    if (words * 4 != static_cast<uint32_t>(length)) abort();
    const uint8_t* header = m + 8;
    if (m[5] == 0 && header[0] == 1 && uint64_t{clientWord(header + 4)} * 4 != uint64_t(length) - 40) abort();
    return length;
}

glxtest::Bytes request(uint8_t selector) {
    const bool big = selector & 8;
    auto make = [big](uint8_t minor, std::initializer_list<uint32_t> fields) {
        glxtest::Request r(minor, big);
        for (uint32_t f : fields) r.body().u32(f);
        return r.done();
    };
    switch (selector & 7) {
    case 0: return make(7, {1, 4});
    case 1: return make(14, {0});
    case 2: return selector & 16 ? make(17, {65540, 0, 0}) : make(21, {0});
    case 3: return make(18, {0});
    case 4: return make(19, {0, 1});
    case 5: return make(19, {0, 2});
    case 6: return make(129, {1, 0x1F03});
    default: return make(129, {1, 0x1F02});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string answer = selector & 64 ? qorxtest::hostError(1, 162, 0, kMajor, 19) : qorxtest::hostReply(1, body);

    qorxtest::ScriptedHost host;
    if (!host.ok()) return 0;
    host.feed(answer);
    host.play();
    qorx::gpXio = host.conn();
    if (!glxtest::prepareRelay(kMajor, 100, 160)) abort();
    if (selector & 32) {
        if (!qorx::visualMapperReset()) abort();
        for (uint32_t v = 0x21; v < 0x28; v++) (void)qorx::visualMapperAdd(v + 0x100, v);
    }
    _Pio pio;
    memset(static_cast<void*>(&pio), 0, sizeof pio);
    pio.state = PIO_STATE_PLOVA;
    pio.send = checkMessage;
    PioPtr saved = SharedPio;
    SharedPio = &pio;
    swappedClient = selector & 8;

    const glxtest::Bytes req = request(selector);
    glxtest::Bytes p = glxtest::payload(1, swappedClient ? 1 : 0, 9, req);
    (void)qorx::plGlxRequest(nullptr, p.data(), static_cast<uint32_t>(p.size()), 0, 0);
    host.conn()->sio.flush(&host.conn()->sio);
    host.receiveAll();

    SharedPio = saved;
    qorx::FreeAllResources();
    glxtest::dropUnansweredRelays(host.conn());
    host.finish();
    qorx::glxReleaseClientTable();
    qorx::visualMapperRelease();
    qorx::gpXio = nullptr;
    qorx::hostExt = qorx::HostExtensions{};
    return 0;
}
