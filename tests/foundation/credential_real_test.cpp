// The credential functions against the openssl command-line tool as the server side:
// its P-256 key, its key agreement, its AES-256-CBC decryption and its PBKDF2.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "foundation/credential.h"
#include "support/test_util.h"

namespace {

using qortest::runCommand;

// Two lower-case digits per byte, high half first, with leading zeros kept: 0x0A becomes "0a". The
// openssl options that take keys, vectors and salts need this fixed width.
std::string hex(const std::vector<uint8_t>& v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Going through uint8_t keeps bytes from 0x80 up in the range 0 to 255; a plain signed char would
// give a negative index into the digits.
std::string hex(const std::string& s) { return hex(std::vector<uint8_t>(s.begin(), s.end())); }

// Bytes from hex digits, skipping anything else (colons, blanks, line ends).
std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> v;
    // The first half of a byte, or -1 when none is pending. "6B:3f" gives 0x6B and 0x3F; a single
    // digit left at the end is dropped.
    int high = -1;
    for (char c : s) {
        // Letters a to f count inside ordinary words too, so an error message would also yield
        // some bytes. The input has to be a bare dump, and lockHash checks the resulting size.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) continue;
        if (high < 0) {
            high = d;
        } else {
            v.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    return v;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> fileBytes(const std::string& path) { return bytesOf(qortest::readFile(path)); }

bool writeBytes(const std::string& path, const std::vector<uint8_t>& v) {
    return qortest::writeFile(path, std::string(v.begin(), v.end()));
}

// A null text fails the check without being handed to the decoder. The failure is not fatal, so
// the test carries on with whatever v holds.
std::vector<uint8_t> decode(const char* text) {
    std::vector<uint8_t> v;
    EXPECT_TRUE(text && base64Decode(text, v));
    return v;
}

struct KeyDeleter {
    void operator()(QOR_PrivateKey* k) const { QOR_FreePrivateKey(k); }
};
using Key = std::unique_ptr<QOR_PrivateKey, KeyDeleter>;

// One server key per test: made by openssl, its public half as DER.
class OpensslServer : public ::testing::Test {
protected:
    // The && makes a failure of either command the exit status. A fatal assertion in SetUp keeps
    // the test body from running without a server key.
    void SetUp() override {
        ASSERT_EQ(runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + serverPem() +
                             " 2>&1 && openssl pkey -in " + serverPem() + " -pubout -outform DER -out " + dir_.file("server.der") +
                             " 2>&1"),
                  0);
        serverPub_ = fileBytes(dir_.file("server.der"));
        ASSERT_FALSE(serverPub_.empty());
    }
    std::string serverPem() const { return dir_.file("server.pem"); }

    // Our fresh key pair: its DER public key goes to client.der.
    Key clientKey(std::vector<uint8_t>* pub) {
        // Also leaves the public key in client.der, replacing an earlier one. serverSecret reads
        // that file, so it answers for the key pair made last.
        Key k(QOR_NewPrivateKey());
        EXPECT_TRUE(k);
        if (!k) return k;
        std::vector<uint8_t> buf(1024);
        // Capacity on the way in, length of the encoding on the way out.
        size_t len = buf.size();
        EXPECT_TRUE(QOR_PublicKey(k.get(), buf.data(), &len));
        buf.resize(len);
        EXPECT_TRUE(writeBytes(dir_.file("client.der"), buf));
        *pub = buf;
        return k;
    }

    // The secret the server derives from its private key and our public key.
    std::vector<uint8_t> serverSecret() {
        // Needs client.der from an earlier clientKey call. The output of openssl is captured only
        // to explain a failure; the secret itself comes back through a file because it is binary.
        std::string out;
        EXPECT_EQ(runCommand("openssl pkeyutl -derive -inkey " + serverPem() + " -peerkey " + dir_.file("client.der") +
                                 " -peerform DER -out " + dir_.file("secret.bin") + " 2>&1",
                             &out),
                  0)
            << out;
        return fileBytes(dir_.file("secret.bin"));
    }

    qortest::TempDir dir_;
    std::vector<uint8_t> serverPub_;
};

// The 91 bytes are 26 bytes of DER headers and algorithm identifiers followed by the 65-byte
// uncompressed point: one form byte, then x and y with 32 bytes each.
TEST_F(OpensslServer, PublicKeyIsA91ByteP256SubjectPublicKeyInfo) {
    std::vector<uint8_t> pub;
    Key k = clientKey(&pub);
    EXPECT_EQ(pub.size(), 91u);
    std::string text;
    ASSERT_EQ(runCommand("openssl pkey -pubin -inform DER -in " + dir_.file("client.der") + " -noout -text 2>&1", &text),
              0)
        << text;
    EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;
    // And openssl's own re-encoding of it is byte for byte ours.
    ASSERT_EQ(runCommand("openssl pkey -pubin -inform DER -in " + dir_.file("client.der") + " -outform DER -out " +
                         dir_.file("again.der") + " 2>&1"),
              0);
    EXPECT_EQ(fileBytes(dir_.file("again.der")), pub);
}

TEST_F(OpensslServer, SharedSecretEqualsOpensslDerive) {
    // The server key stays the same for all rounds; only our half changes, and client.der with it.
    for (int round = 0; round < 3; ++round) {  // a fresh key pair per answer
        SCOPED_TRACE(round);
        std::vector<uint8_t> pub;
        Key k = clientKey(&pub);
        char* ours = QOR_DeriveKey(k.get(), serverPub_.data(), serverPub_.size());
        ASSERT_TRUE(ours);
        const std::vector<uint8_t> secret = decode(ours);
        QOR_FreeSecretText(ours);
        // The shared secret is the x coordinate of a P-256 point, hence 32 bytes, which is also
        // the size of an AES-256 key.
        EXPECT_EQ(secret.size(), 32u);
        EXPECT_EQ(hex(secret), hex(serverSecret()));
    }
}

TEST_F(OpensslServer, ServerDecryptsTheAnswers) {
    std::vector<uint8_t> pub;
    Key k = clientKey(&pub);
    char* key = QOR_DeriveKey(k.get(), serverPub_.data(), serverPub_.size());
    ASSERT_TRUE(key);
    // The same secret in two forms: our side encrypts with the base64 text in key, while openssl
    // gets these raw bytes in hex.
    const std::vector<uint8_t> secret = serverSecret();  // what the server knows

    std::string big(kQorCredentialMax, '\0');
    // A fixed seed, so the largest answer has the same bytes in every run and a failure can be
    // repeated.
    std::mt19937 rng(7);
    for (char& c : big) c = static_cast<char>(rng());
    // The lengths 15, 16 and 17 lie around the block size, where the padding changes. The answer
    // with a NUL inside shows that the given length counts, not a terminator.
    const std::string answers[] = {
        "",
        "a",
        "fifteen bytes!!",
        "sixteen bytes!!!",
        "seventeen bytes!!",
        "p\xC3\xA4sswort \xE2\x9C\x93",
        std::string("with\0nul\xFF", 9),
        big,
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer.size());
        char* sealed = QOR_EncryptRaw(answer.data(), answer.size(), key);
        ASSERT_TRUE(sealed);
        const std::vector<uint8_t> raw = decode(sealed);
        free(sealed);
        // 16 bytes of IV and at least one block: padding is always added, so even the empty answer
        // gives 32 bytes.
        ASSERT_GE(raw.size(), 32u);
        ASSERT_EQ((raw.size() - 16) % 16, 0u);
        const std::vector<uint8_t> iv(raw.begin(), raw.begin() + 16), ct(raw.begin() + 16, raw.end());
        ASSERT_TRUE(writeBytes(dir_.file("ct.bin"), ct));
        std::string out;
        // openssl removes the padding itself and exits with an error when it is malformed, so a
        // wrong key or IV position shows up here or in the comparison below.
        ASSERT_EQ(runCommand("openssl enc -d -aes-256-cbc -K " + hex(secret) + " -iv " + hex(iv) + " -in " +
                                 dir_.file("ct.bin") + " -out " + dir_.file("pt.bin") + " 2>&1",
                             &out),
                  0)
            << out;
        // Compared inside EXPECT_TRUE so that a mismatch does not print the large binary answer.
        EXPECT_TRUE(qortest::readFile(dir_.file("pt.bin")) == answer);
    }
    // The zero-terminated form gives the same as the counted one.
    char* sealed = QOR_Encrypt("secret answer", key);
    ASSERT_TRUE(sealed);
    const std::vector<uint8_t> raw = decode(sealed);
    free(sealed);
    ASSERT_TRUE(writeBytes(dir_.file("ct.bin"), std::vector<uint8_t>(raw.begin() + 16, raw.end())));
    ASSERT_EQ(runCommand("openssl enc -d -aes-256-cbc -K " + hex(secret) + " -iv " +
                         hex(std::vector<uint8_t>(raw.begin(), raw.begin() + 16)) + " -in " + dir_.file("ct.bin") +
                         " -out " + dir_.file("pt.bin") + " 2>&1"),
              0);
    EXPECT_EQ(qortest::readFile(dir_.file("pt.bin")), "secret answer");
    // The key text was needed for every encryption above, so it is released last, and through its
    // own function rather than free.
    QOR_FreeSecretText(key);
}

// "base64(salt):base64(key)" as the server makes it, with openssl's PBKDF2.
std::string lockHash(const std::string& launchId, const std::string& password, const std::vector<uint8_t>& salt,
                     int keyLen) {
    std::string out;
    // The password input and the salt go in as hex, so blanks, non-ASCII bytes and zero bytes
    // survive the command line. The digest and the 1000 iterations have to equal what
    // CheckLockSessionPassword uses, or no hash would verify.
    const int rc = runCommand("openssl kdf -keylen " + std::to_string(keyLen) +
                                  " -kdfopt digest:SHA2-256 -kdfopt hexpass:" + hex(launchId + password) +
                                  " -kdfopt hexsalt:" + hex(salt) + " -kdfopt iter:1000 PBKDF2 2>&1",
                              &out);
    EXPECT_EQ(rc, 0) << out;
    const std::vector<uint8_t> key = unhex(out);
    // Catches output that held anything besides the key's digits, which unhex would have turned
    // into extra bytes.
    EXPECT_EQ(key.size(), static_cast<size_t>(keyLen)) << out;
    return base64Encode(salt) + ":" + base64Encode(key);
}

TEST(LockPassword, VerifiesOpensslHashesOnlyWithTheRightInput) {
    struct Case {
        const char* name;
        std::string launchId, password;
        std::vector<uint8_t> salt;
        // Varied to show that the length to derive follows from the key in the hash text: 20, 32
        // and 64 bytes must all verify.
        int keyLen;
    };
    const Case cases[] = {
        {"usual", "6F1C2A7E-0001", "correct horse", bytesOf("0123456789abcdef"), 32},
        {"short key and salt", "L42", "pw", {0x00, 0xFF, 0x10}, 20},
        {"long key", "launch", "p\xC3\xA4ss", bytesOf("salt salt salt salt"), 64},
        {"empty password", "launch-only", "", bytesOf("saltsalt"), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hash = lockHash(c.launchId, c.password, c.salt, c.keyLen);
        EXPECT_EQ(CheckLockSessionPassword(c.password.c_str(), c.launchId.c_str(), hash.c_str()), 1) << hash;
        // One character too many in either half must be enough to fail, and so must leaving out
        // the launch id.
        EXPECT_EQ(CheckLockSessionPassword((c.password + "x").c_str(), c.launchId.c_str(), hash.c_str()), 0);
        EXPECT_EQ(CheckLockSessionPassword(c.password.c_str(), (c.launchId + "0").c_str(), hash.c_str()), 0);
        EXPECT_EQ(CheckLockSessionPassword(c.password.c_str(), "", hash.c_str()), 0);
        // The password input is the launch id immediately followed by the password.
        const std::string joined = c.launchId + c.password;
        // Moves the boundary between the two arguments: for "L42" and "pw" the launch id becomes
        // "L" and the password "42pw". The joined input is the same, so the hash still matches.
        EXPECT_EQ(CheckLockSessionPassword(joined.c_str() + 1, joined.substr(0, 1).c_str(), hash.c_str()), 1);
        EXPECT_EQ(CheckLockSessionPassword("", joined.c_str(), hash.c_str()), 1);
        // Another salt with the same key does not match.
        std::string otherSalt = base64Encode(bytesOf("another salt")) + hash.substr(hash.find(':'));
        EXPECT_EQ(CheckLockSessionPassword(c.password.c_str(), c.launchId.c_str(), otherSalt.c_str()), 0);
    }
}

}  // namespace
