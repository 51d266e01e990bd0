// Reads arbitrary bytes as the server's device-redirection messages (Plova slot 131):
//   byte 0 bit 0: "DevicesSmartCardRedirect" on; bit 1: the daemon answers each
//   message of the device with the next bytes of the input; then records of a 16-bit
//   little-endian length and that many payload bytes, each dispatched.
// The daemon is a Unix socket of this program's own (its accepted end of each
// device's connection).  Every dispatch answers 0, 1, 2 or 16; a create that passes
// its size rule is answered with exactly one 16-byte reply of its id, an error with
// none; with redirection off no device is ever made.  At the end of an input every
// device is released and no thread or descriptor of one is left.
//
// Seeds: fuzz/device_redirect_seeds.py
// fuzz-libs: qorx_bridge qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/xconfig.h"
#include "foundation/log.h"
#include "proxy/bridge/smart_card.h"
#include "support/plova_dispatch.h"
#include "support/test_util.h"

namespace {

void quiet(const char*, int) {}

int listener = -1;
cJSON* on = nullptr;


uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kpzSetLogCallback(quiet);
    KpzUtilLogLevel = -1;
    static char path[108];
    snprintf(path, sizeof path, "/tmp/qor-fuzz-device-%d.comm", static_cast<int>(getpid()));
    unlink(path);
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path, strlen(path));
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 128) != 0) __builtin_trap();
    setenv("PCSCLITE_CSOCK_NAME", path, 1);
    on = cJSON_Parse(R"({"DevicesSmartCardRedirect": 1})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool enabled = data[0] & 1;
    const bool answer = data[0] & 2;
    XCONFIGsetRoot(enabled ? cJSON_Duplicate(on, 1) : cJSON_Parse(R"({"DevicesSmartCardRedirect": "0"})"));
    const int threads = qortest::countDirEntries("/proc/self/task");
    const int fds = qortest::countDirEntries("/proc/self/fd");
    qortest::RecordingPio pio;
    std::vector<int> daemons;
    size_t pos = 1;
    while (size - pos >= 2) {
        size_t n = data[pos] | size_t{data[pos + 1]} << 8;
        pos += 2;
        if (n > size - pos) n = size - pos;
        // An exactly sized copy, so that any read past the payload is seen.
        std::vector<uint8_t> payload(data + pos, data + pos + n);
        pos += n;
        pio.requests.clear();
        const int rc = qorx::plDeviceRedirect(pio.pio(), payload.empty() ? nullptr : payload.data(),
                                              static_cast<uint32_t>(n), 0, 0);
        if (rc != 0 && rc != 1 && rc != 2 && rc != 16) __builtin_trap();
        const bool create = n > 9 && payload[0] == 1 && uint64_t{n} >= uint64_t{le32(&payload[6])} + 10;
        if (rc == 0 && create) {
            const bool one = pio.requests.size() == 1 && pio.requests[0].size() == 16;
            if (!one || le32(&pio.requests[0][8]) != le32(&payload[1])) __builtin_trap();
        } else if (!pio.requests.empty()) {
            __builtin_trap();
        }
        if (!enabled && qorx::deviceRedirectTable && !qorx::deviceRedirectTable->empty()) __builtin_trap();
        // The daemon takes the new connections and answers with the input's next bytes.
        for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            daemons.push_back(fd);
        if (answer && pos < size) {
            const size_t k = std::min<size_t>(size - pos, 7);
            for (int fd : daemons) (void)!send(fd, data + pos, k, MSG_NOSIGNAL);
        }
    }
    qorx::releaseDeviceRedirects();
    for (int fd : daemons) close(fd);
    // Connections that reached the listener after the last accept.
    for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(fd);
    if (!qortest::settlesAt("/proc/self/task", threads) || qortest::countDirEntries("/proc/self/fd") != fds)
        __builtin_trap();
    XCONFIGsetRoot(nullptr);
    return 0;
}
