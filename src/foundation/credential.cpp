// Credential protection over OpenSSL 3: ECDH on P-256, AES-256-CBC, PBKDF2.

#include "foundation/credential.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base64.h"
#include "foundation/log.h"

namespace {

constexpr const char* kEncryptName = "QOR_EncryptRaw";
constexpr const char* kDeriveName = "Derive";
constexpr const char* kCipherName = "AES-256-CBC";
constexpr size_t kSecretSize = 32;
constexpr size_t kIvSize = 16;
constexpr int kLockIterations = 1000;

// Bytes that are wiped when they go out of scope.
class SecretBytes {
public:
    SecretBytes() = default;
    // The n bytes start zeroed and count towards size(), so a C function may write straight
    // through data().
    explicit SecretBytes(size_t n) : v_(n) {}
    ~SecretBytes() { wipe(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // Handed to base64Decode to be filled. Call reserve() first, because growth during the decode
    // would free the old block without wiping it.
    std::vector<uint8_t>& vec() { return v_; }
    uint8_t* data() { return v_.data(); }
    size_t size() const { return v_.size(); }
    // Room for n bytes without a reallocation that would leave a copy behind.
    void reserve(size_t n) { v_.reserve(n); }
    void wipe() {
        // The capacity is wiped rather than the size, which also covers bytes left behind the
        // current end. OPENSSL_cleanse is used because a plain memset on memory about to be freed
        // may be optimised away.
        if (v_.capacity()) OPENSSL_cleanse(v_.data(), v_.capacity());
    }

private:
    std::vector<uint8_t> v_;
};

// Overwrites the characters but leaves the length as it was, so the string is only good for being
// destroyed afterwards.
void wipe(std::string& s) {
    if (s.capacity()) OPENSSL_cleanse(s.data(), s.capacity());
}

// A malloc'ed copy of the text (free() releases it).
char* copyText(const std::string& s) {
    char* out = static_cast<char*>(malloc(s.size() + 1));
    if (!out) {
        KpzUtilLogWriteOOM("Out of memory copying %zu bytes\n", s.size() + 1);
        return nullptr;
    }
    memcpy(out, s.data(), s.size());
    out[s.size()] = 0;
    return out;
}

// The base64 text of secret bytes as a malloc'ed copy; the intermediate text is wiped.
char* encodeSecret(const uint8_t* data, size_t n) {
    std::string text = base64Encode(data, n);
    char* out = copyText(text);
    // Runs before the result is looked at, so the intermediate text is wiped even when copyText
    // returned null.
    wipe(text);
    return out;
}

// The deleters let each OpenSSL object sit in a unique_ptr, so every early return in the functions
// below frees what was made up to that point.
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CipherDeleter {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct KdfDeleter {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

}  // namespace

QOR_PrivateKey* QOR_NewPrivateKey() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Unable to generate an EC key\n", "QOR_NewPrivateKey");
        return nullptr;
    }
    QOR_PrivateKey* handle = static_cast<QOR_PrivateKey*>(malloc(sizeof(QOR_PrivateKey)));
    if (!handle) {
        // The handle does not own the key yet, so it must be freed here.
        EVP_PKEY_free(key);
        KpzUtilLogWriteOOM("Out of memory allocating a key handle\n");
        return nullptr;
    }
    handle->key = key;
    return handle;
}

bool QOR_PublicKey(const QOR_PrivateKey* priv_key, uint8_t* pub_key, size_t* len) {
    if (!priv_key || !priv_key->key || !len) return false;
    // With a null output i2d_PUBKEY only measures. The second call below does the writing, once
    // the length is known to fit.
    const int n = i2d_PUBKEY(priv_key->key, nullptr);
    if (n < 1 || static_cast<size_t>(n) > kQorCredentialMax) {
        *len = 0;
        // True with *len 0 means that there is no usable encoding, so a caller has to look at the
        // length as well as the result.
        return true;
    }
    // For a 91-byte encoding, a 1024-byte buffer goes on to the write, while a 64-byte one gives
    // false with *len 0.
    if (!pub_key || static_cast<size_t>(n) > *len) {
        *len = 0;
        return false;
    }
    // i2d_PUBKEY advances the pointer it is given, so it gets a copy.
    unsigned char* p = pub_key;
    const int written = i2d_PUBKEY(priv_key->key, &p);
    *len = written == n ? static_cast<size_t>(n) : 0;
    return true;
}

void QOR_FreePrivateKey(QOR_PrivateKey* handle) {
    if (!handle) return;
    EVP_PKEY_free(handle->key);
    free(handle);
}

void QOR_FreeSecretText(char* text) {
    if (!text) return;
    // The length comes from the terminator, so the text must still be whole here. Base64 has no
    // zero bytes inside, so strlen reaches the real end.
    OPENSSL_cleanse(text, strlen(text));
    free(text);
}

// Sets up a derivation context on our key, decodes the peer's key, lets OpenSSL check it, and
// derives the secret into a wiped buffer. The base64 result has the form that QOR_EncryptRaw takes
// as its key.
char* QOR_DeriveKey(const QOR_PrivateKey* my_key, const uint8_t* their_key, size_t their_key_len) {
    // A null handle or an empty one gives a null context and so shares the failure branch below.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(
        my_key && my_key->key ? EVP_PKEY_CTX_new_from_pkey(nullptr, my_key->key, nullptr) : nullptr);
    if (!ctx) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Failed to allocate EVP_PKEY_CTX\n", kDeriveName);
        return nullptr;
    }
    if (EVP_PKEY_derive_init(ctx.get()) <= 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Failed to initialize EVP_PKEY_CTX\n", kDeriveName);
        return nullptr;
    }
    // d2i_PUBKEY advances this pointer past what it reads, so their_key itself is not passed.
    const unsigned char* p = their_key;
    // The length is passed on as a long, so zero and anything above LONG_MAX are turned into a
    // decoding failure before the cast.
    std::unique_ptr<EVP_PKEY, PkeyDeleter> peer(
        their_key && their_key_len > 0 && their_key_len <= static_cast<size_t>(LONG_MAX)
            ? d2i_PUBKEY(nullptr, &p, static_cast<long>(their_key_len))
            : nullptr);
    if (!peer) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Error decoding public key\n", kDeriveName);
        return nullptr;
    }
    // Validation on: the peer must be a valid public key of our curve.
    if (EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) <= 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Failed to set ECC derive peer\n", kDeriveName);
        return nullptr;
    }
    SecretBytes secret(kSecretSize);
    size_t secretLen = 0;
    // The secret must be exactly 32 bytes: ask for the length before deriving into
    // the fixed buffer.
    if (EVP_PKEY_derive(ctx.get(), nullptr, &secretLen) <= 0 || secretLen != kSecretSize ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &secretLen) <= 0 || secretLen != kSecretSize) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Failed to derive AES shared secret with ECDH\n", kDeriveName);
        return nullptr;
    }
    return encodeSecret(secret.data(), secret.size());
}

// Decodes and checks the key, then builds IV and ciphertext side by side in one buffer, so that a
// single base64 call covers both.
char* QOR_EncryptRaw(const void* plaintext, size_t pt_len, const char* key) {
    if (!plaintext || !key) return nullptr;
    SecretBytes keyBytes;
    const size_t keyTextLen = strlen(key);
    // An upper bound on the decoded size: a 44-character key text reserves 44 / 4 * 3 + 3 = 36
    // bytes, enough for the 32 it holds. The vector then need not move while key bytes are written
    // to it.
    keyBytes.reserve(keyTextLen / 4 * 3 + 3);
    if (!base64Decode(std::string_view(key, keyTextLen), keyBytes.vec())) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Invalid base64 encoding of key\n", kEncryptName);
        return nullptr;
    }
    if (keyBytes.size() != kSecretSize) {
        // The length is logged in bits, so a 16-byte key shows as 128.
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Invalid key length %zu\n", kEncryptName, keyBytes.size() * 8);
        return nullptr;
    }
    std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, kCipherName, nullptr));
    if (!cipher) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Unable to fetch %s\n", kEncryptName, kCipherName);
        return nullptr;
    }
    // The limit also keeps pt_len within int, which the cast for EVP_EncryptUpdate below relies
    // on.
    if (pt_len > kQorCredentialMax) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Data to encrypt too large: %zu\n", kEncryptName, pt_len);
        return nullptr;
    }
    // One block for the IV and one for the padding, which adds 1 to 16 bytes. A 20-byte plaintext
    // gets 52 bytes and uses 16 + 32 = 48; a 16-byte one is padded to 32 and fills its 48 exactly.
    std::vector<uint8_t> out(pt_len + 2 * kIvSize);
    // The IV is made in place at the front of the output, fresh for each call. CBC needs an
    // unpredictable IV, so a generator failure ends the call.
    if (RAND_bytes(out.data(), static_cast<int>(kIvSize)) != 1) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: Random number generator failed\n", kEncryptName);
        return nullptr;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    int updateLen = 0, finalLen = 0;
    // The order of the conditions is the order of the work: context, key and IV, data, then the
    // padded last block, written right behind what the update produced.
    if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher.get(), keyBytes.data(), out.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kIvSize, &updateLen, static_cast<const unsigned char*>(plaintext),
                          static_cast<int>(pt_len)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kIvSize + updateLen, &finalLen) != 1) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: %s encryption failed\n", kEncryptName, kCipherName);
        return nullptr;
    }
    const size_t total = kIvSize + static_cast<size_t>(updateLen) + static_cast<size_t>(finalLen);
    return copyText(base64Encode(out.data(), total));
}

char* QOR_Encrypt(const char* plaintext, const char* key) {
    if (!key || !plaintext) return nullptr;
    return QOR_EncryptRaw(plaintext, strlen(plaintext), key);
}

// Splits the lock text at its first colon, decodes both halves, runs PBKDF2 over launch id and
// password with the decoded salt, and compares the outcome with the decoded key.
int CheckLockSessionPassword(const char* a_Password, const char* a_LaunchID, const char* a_SessionLockPasswordHash) {
    if (!a_Password || !a_LaunchID || !a_SessionLockPasswordHash) return 0;
    // Base64 has no colon in its alphabet, so the first one is the separator.
    const char* colon = strchr(a_SessionLockPasswordHash, ':');
    if (!colon) return 0;
    // The expected key is as good as the password to whoever holds it: wiped too.
    std::vector<uint8_t> salt;
    SecretBytes expected;
    const std::string_view keyText(colon + 1);
    expected.reserve(keyText.size() / 4 * 3 + 3);
    if (!base64Decode(std::string_view(a_SessionLockPasswordHash, static_cast<size_t>(colon - a_SessionLockPasswordHash)),
                      salt) ||
        !base64Decode(keyText, expected.vec()))
        return 0;
    if (expected.size() == 0) return 0;  // nothing to compare: never a match

    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "PBKDF2", nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx) return 0;

    const size_t idLen = strlen(a_LaunchID), pwLen = strlen(a_Password);
    SecretBytes pass(idLen + pwLen);
    // The guards keep memcpy away from the null data() an empty buffer may have.
    if (idLen) memcpy(pass.data(), a_LaunchID, idLen);
    if (pwLen) memcpy(pass.data() + idLen, a_Password, pwLen);
    // The parameter constructor takes a non-const char pointer, hence a local array. The length 0
    // given below makes it measure the text itself.
    char digest[] = "SHA2-256";
    int iterations = kLockIterations;
    // An empty password input still needs a valid pointer for the octet parameter.
    uint8_t none = 0;
    // The entries only point at the locals above, so those must stay alive until the parameters
    // have been set.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, pass.size() ? pass.data() : &none, pass.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.size() ? salt.data() : &none, salt.size()),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_ITER, &iterations),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_CTX_set_params(ctx.get(), params) != 1) return 0;
    // The lock text's key decides how many bytes are derived, which keeps both sides of the
    // comparison equally long.
    SecretBytes derived(expected.size());
    if (EVP_KDF_derive(ctx.get(), derived.data(), derived.size(), nullptr) != 1) return 0;
    // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp.
    return CRYPTO_memcmp(derived.data(), expected.data(), expected.size()) == 0 ? 1 : 0;
}
