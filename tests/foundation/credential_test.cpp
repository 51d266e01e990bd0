/*
 * Tests key agreement, encryption and the lock password check inside the process, with the crypto
 * library supplying foreign keys and reading back our own. The fixture installs a log sink before
 * each test and removes it afterwards; the sink collects lines in a global list. Refusals are
 * judged by the returned value together with the logged line, or by its absence. Taking the logged
 * line also empties the list, so a case sees only what was logged since the previous look.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/credential.h"
#include "foundation/log.h"

namespace {

std::mutex gMutex;
// Global because the sink is a plain function without access to the fixture. The sink and logged()
// touch it under gMutex.
std::vector<std::string> gLog;

void captureSink(const char* text, int len) {
    std::lock_guard<std::mutex> lock(gMutex);
    // The text comes with its length, so it is copied by count and need not be terminated.
    if (text) gLog.emplace_back(text, static_cast<size_t>(len));
}

struct KeyDeleter {
    void operator()(QOR_PrivateKey* k) const { QOR_FreePrivateKey(k); }
};
using Key = std::unique_ptr<QOR_PrivateKey, KeyDeleter>;
// For encrypted texts, which are released with free. Derived keys go through QOR_FreeSecretText
// and are therefore not held in this type.
struct TextDeleter {
    void operator()(char* t) const { free(t); }
};
using Text = std::unique_ptr<char, TextDeleter>;

std::vector<uint8_t> publicKeyOf(const QOR_PrivateKey* k) {
    std::vector<uint8_t> buf(1024);
    size_t len = buf.size();
    EXPECT_TRUE(QOR_PublicKey(k, buf.data(), &len));
    buf.resize(len);
    return buf;
}

// DER public key of a freshly generated key of another kind.
std::vector<uint8_t> foreignPublicKey(const char* type, const char* param) {
    // The arguments after the type depend on it: "EC" needs a curve name, while X25519 takes none.
    EVP_PKEY* k = param ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, param) : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    std::vector<uint8_t> der;
    // An empty result stands for a failed generation; the caller has to check for it before using
    // the bytes as a peer key.
    if (!k) return der;
    // Called twice: with null it only returns the size, then it writes. The second call moves the
    // pointer past the output, hence the separate p.
    int n = i2d_PUBKEY(k, nullptr);
    der.resize(static_cast<size_t>(n));
    unsigned char* p = der.data();
    i2d_PUBKEY(k, &p);
    EVP_PKEY_free(k);
    return der;
}

class CredentialTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Emptied before the sink goes in, so lines from an earlier test cannot be counted here.
        gLog.clear();
        kpzSetLogCallback(captureSink);
    }
    // Detaches the sink, so that code running after this test no longer writes into gLog.
    void TearDown() override { kpzSetLogCallback(nullptr); }
    // The single logged line, or "" when none (more than one fails the test).
    std::string logged() {
        std::lock_guard<std::mutex> lock(gMutex);
        EXPECT_LE(gLog.size(), 1u);
        std::string s = gLog.empty() ? "" : gLog.back();
        gLog.clear();
        return s;
    }
    // 32 bytes, the one key size that encryption accepts, in the base64 form it expects.
    std::string goodKey() { return base64Encode(std::vector<uint8_t>(32, 0x5A)); }
};

TEST_F(CredentialTest, KeyAgreementIsSymmetricAndEncryptionUsesIt) {
    Key a(QOR_NewPrivateKey()), b(QOR_NewPrivateKey());
    ASSERT_TRUE(a && b);
    const std::vector<uint8_t> pubA = publicKeyOf(a.get()), pubB = publicKeyOf(b.get());
    EXPECT_EQ(pubA.size(), 91u);
    EXPECT_NE(pubA, pubB);
    // Each side combines its own private key with the other's public key, and both must arrive at
    // the same text.
    char* ab = QOR_DeriveKey(a.get(), pubB.data(), pubB.size());
    char* ba = QOR_DeriveKey(b.get(), pubA.data(), pubA.size());
    ASSERT_TRUE(ab && ba);
    EXPECT_STREQ(ab, ba);
    std::vector<uint8_t> secret;
    ASSERT_TRUE(base64Decode(ab, secret));
    EXPECT_EQ(secret.size(), 32u);
    Text c(QOR_Encrypt("hunter2", ab));
    EXPECT_TRUE(c);
    QOR_FreeSecretText(ab);
    QOR_FreeSecretText(ba);
    // Success has to be silent as well.
    EXPECT_EQ(logged(), "");
}

TEST_F(CredentialTest, CiphertextSizesAndFreshVectors) {
    const std::string key = goodKey();
    struct Case {
        size_t plaintext;
        // Sixteen bytes of IV plus the padded text, where padding adds 1 to 16 bytes: 15 bytes
        // fill up to one block (32 in all), while 16 need a whole extra block (48). The maximum,
        // 655360, is a multiple of 16 and so also gains a full block.
        size_t decoded;  // IV + ciphertext
    };
    for (const Case& c : {Case{0, 32}, Case{1, 32}, Case{15, 32}, Case{16, 48}, Case{17, 48},
                          Case{kQorCredentialMax, 16 + kQorCredentialMax + 16}}) {
        SCOPED_TRACE(c.plaintext);
        std::vector<uint8_t> pt(c.plaintext, 'p');
        // An empty plaintext still comes with a pointer (null means "no plaintext").
        Text t(QOR_EncryptRaw(pt.empty() ? static_cast<const void*>("") : pt.data(), pt.size(), key.c_str()));
        ASSERT_TRUE(t);
        std::vector<uint8_t> raw;
        ASSERT_TRUE(base64Decode(t.get(), raw));
        EXPECT_EQ(raw.size(), c.decoded);
        if (c.plaintext == 0) {
            // 32 bytes are eleven groups of three, the last one padded, at four characters each:
            // 44.
            EXPECT_EQ(strlen(t.get()), 44u);
        }
    }
    Text first(QOR_Encrypt("same text", key.c_str())), second(QOR_Encrypt("same text", key.c_str()));
    ASSERT_TRUE(first && second);
    // The same text and key must give different output, because each call draws a new IV. The
    // first 16 decoded bytes are compared below to show that the IV itself differs.
    EXPECT_STRNE(first.get(), second.get());
    std::vector<uint8_t> r1, r2;
    ASSERT_TRUE(base64Decode(first.get(), r1) && base64Decode(second.get(), r2));
    EXPECT_NE(std::vector<uint8_t>(r1.begin(), r1.begin() + 16), std::vector<uint8_t>(r2.begin(), r2.begin() + 16));
    EXPECT_EQ(logged(), "");
}

TEST_F(CredentialTest, EncryptionRefusals) {
    const std::string key = goodKey();
    const std::string key24 = base64Encode(std::vector<uint8_t>(24, 1));
    const std::string key33 = base64Encode(std::vector<uint8_t>(33, 1));
    // One byte above the limit, so that case is refused for its size alone; its key is good.
    std::vector<uint8_t> big(kQorCredentialMax + 1, 'x');
    struct Case {
        const char* name;
        const void* pt;
        size_t len;
        const char* key;
        // Key lengths are reported in bits: 24 bytes read as 192 and 33 bytes as 264. Null
        // arguments are refused without a line.
        const char* message;  // "" when nothing is logged
    };
    const Case cases[] = {
        {"null plaintext", nullptr, 0, key.c_str(), ""},
        {"null key", "x", 1, nullptr, ""},
        {"key not base64", "x", 1, "not base64!", "QOR_EncryptRaw: Invalid base64 encoding of key"},
        {"key with a bad length", "x", 1, "AAAAA", "QOR_EncryptRaw: Invalid base64 encoding of key"},
        {"24-byte key", "x", 1, key24.c_str(), "QOR_EncryptRaw: Invalid key length 192"},
        {"33-byte key", "x", 1, key33.c_str(), "QOR_EncryptRaw: Invalid key length 264"},
        {"empty key", "x", 1, "", "QOR_EncryptRaw: Invalid key length 0"},
        {"one byte too much", big.data(), big.size(), key.c_str(), "QOR_EncryptRaw: Data to encrypt too large: 655361"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QOR_EncryptRaw(c.pt, c.len, c.key), nullptr);
        const std::string line = logged();
        if (*c.message) {
            // Searched for rather than compared, so the line may carry more text around the
            // message.
            EXPECT_NE(line.find(c.message), std::string::npos) << line;
        } else {
            EXPECT_EQ(line, "");
        }
    }
    EXPECT_EQ(QOR_Encrypt("x", nullptr), nullptr);
    EXPECT_EQ(QOR_Encrypt(nullptr, key.c_str()), nullptr);
    EXPECT_EQ(logged(), "");
}

TEST_F(CredentialTest, KeyAgreementRefusals) {
    Key mine(QOR_NewPrivateKey());
    ASSERT_TRUE(mine);
    std::vector<uint8_t> good = publicKeyOf(mine.get());
    // One byte short, so the lengths inside the DER no longer fit the data.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<uint8_t> offCurve = good;
    offCurve.back() ^= 0x01;  // the point's y no longer fits x
    // Both are well-formed public keys that decode without error, so they get past the first check
    // and must be refused when set as the peer of a P-256 key.
    const std::vector<uint8_t> p384 = foreignPublicKey("EC", "P-384");
    const std::vector<uint8_t> x25519 = foreignPublicKey("X25519", nullptr);
    ASSERT_FALSE(p384.empty());
    ASSERT_FALSE(x25519.empty());
    // A handle that exists but holds no key. It lives on the stack and must not be given to
    // QOR_FreePrivateKey.
    QOR_PrivateKey empty{nullptr};
    struct Case {
        const char* name;
        const QOR_PrivateKey* key;
        const std::vector<uint8_t>* peer;  // null: no bytes at all
        const char* message;
    };
    const Case cases[] = {
        {"no handle", nullptr, &good, "Derive: Failed to allocate EVP_PKEY_CTX"},
        {"handle without key", &empty, &good, "Derive: Failed to allocate EVP_PKEY_CTX"},
        {"no peer key", mine.get(), nullptr, "Derive: Error decoding public key"},
        {"truncated peer key", mine.get(), &truncated, "Derive: Error decoding public key"},
        {"point off the curve", mine.get(), &offCurve, "Derive: Error decoding public key"},
        {"peer on another curve", mine.get(), &p384, "Derive: Failed to set ECC derive peer"},
        {"peer of another kind", mine.get(), &x25519, "Derive: Failed to set ECC derive peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null peer stands for no bytes at all: null pointer and length 0.
        EXPECT_EQ(QOR_DeriveKey(c.key, c.peer ? c.peer->data() : nullptr, c.peer ? c.peer->size() : 0), nullptr);
        const std::string line = logged();
        EXPECT_NE(line.find(c.message), std::string::npos) << line;
    }
}

TEST_F(CredentialTest, PublicKeyExport) {
    Key k(QOR_NewPrivateKey());
    ASSERT_TRUE(k);
    uint8_t buf[1024];
    size_t len = sizeof buf;
    ASSERT_TRUE(QOR_PublicKey(k.get(), buf, &len));
    EXPECT_EQ(len, 91u);
    // The same key read back through the library gives the same encoding.
    const unsigned char* p = buf;
    // d2i_PUBKEY moves the pointer it is given, so p is a separate variable and buf stays usable.
    EVP_PKEY* back = d2i_PUBKEY(nullptr, &p, static_cast<long>(len));
    ASSERT_TRUE(back);
    EXPECT_TRUE(EVP_PKEY_is_a(back, "EC"));
    // Compared with 1 because EVP_PKEY_eq also has negative results, which would pass as true.
    EXPECT_EQ(EVP_PKEY_eq(back, k->key), 1);
    EVP_PKEY_free(back);

    // A buffer too small for the encoding is not written.
    uint8_t small[90];
    memset(small, 0xEE, sizeof small);
    len = sizeof small;
    EXPECT_FALSE(QOR_PublicKey(k.get(), small, &len));
    // A short buffer sets the length to 0, whereas a missing key leaves it alone: the 77 below
    // must survive both calls.
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(small[0], 0xEE);

    QOR_PrivateKey empty{nullptr};
    len = 77;
    EXPECT_FALSE(QOR_PublicKey(&empty, buf, &len));
    EXPECT_FALSE(QOR_PublicKey(nullptr, buf, &len));
    EXPECT_EQ(len, 77u);
    // Freeing a null handle is allowed and does nothing.
    QOR_FreePrivateKey(nullptr);
}

TEST_F(CredentialTest, LockHashTextsThatNeverMatch) {
    // Each is refused before anything is derived; nothing is logged.
    const char* texts[] = {
        "",
        "no colon at all",
        "c2FsdA==",              // salt alone
        "c2FsdA=:a2V5a2V5a2V5",  // salt of 7 characters
        "c2FsdA==:a2V5a2V5a2V",  // key of 19 characters
        "c2F sdA=:a2V5a2V5a2V5", // blank in the salt
        "c2FsdA==:a2V5*2V5a2V5", // foreign character in the key
        "c2FsdA==:",             // empty key never matches
        ":",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(CheckLockSessionPassword("pw", "launch", t), 0);
    }
    // The hash text is well formed here (salt "salt", key "key"), so a null argument is not masked
    // by an earlier refusal of the text.
    EXPECT_EQ(CheckLockSessionPassword(nullptr, "launch", "c2FsdA==:a2V5"), 0);
    EXPECT_EQ(CheckLockSessionPassword("pw", nullptr, "c2FsdA==:a2V5"), 0);
    EXPECT_EQ(CheckLockSessionPassword("pw", "launch", nullptr), 0);
    EXPECT_EQ(logged(), "");
}

}  // namespace
