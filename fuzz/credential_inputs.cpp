// Reads arbitrary bytes as what the server sends to the credential functions: its
// public key (DER SubjectPublicKeyInfo) for the key agreement, or the session-lock
// hash text "base64(salt):base64(key)".  The first byte picks which.
// fuzz-libs: qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/credential.h"
#include "foundation/log.h"

namespace {
void quiet(const char*, int) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QOR_PrivateKey* mine = [] {
        kpzSetLogCallback(quiet);
        return QOR_NewPrivateKey();
    }();
    if (size < 1 || !mine) return 0;
    if (data[0] & 1) {
        QOR_FreeSecretText(QOR_DeriveKey(mine, data + 1, size - 1));
    } else {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        (void)CheckLockSessionPassword("password", "launch", text.c_str());
    }
    return 0;
}
