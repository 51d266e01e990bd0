// Certificate field getters, time printers, pin parsing, the node-CA rules and the
// certificate warning, over certificates made with the openssl command line.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/tls_cert_failed.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "support/test_util.h"
#include "support/tls_cert_ui_double.h"
#include "support/tls_pki.h"

namespace {

// The transport steps plug into the socket layer's provider slots as they are.
static_assert(std::is_same_v<decltype(&SSLIOGetSocket), int (*)(void*)>);
// is_same_v compares the whole function type, so a changed parameter, a lost const or another
// return type stops the build here instead of being hidden by a cast where the slots are filled.
static_assert(std::is_same_v<decltype(&SSLIORecv), int (*)(void*, void*, int)>);
static_assert(std::is_same_v<decltype(&SSLIOWrite), int (*)(void*, const void*, int)>);
static_assert(std::is_same_v<decltype(&SSLIOFree), void (*)(void*)>);
static_assert(std::is_same_v<decltype(&SSLIOWait), void (*)(void*)>);

using qortest::testPki;

using qortest::X509Ptr;

// The caller owns the result. In a call such as loadCert("leafB").get() the certificate lives only
// until the end of that statement, so the raw pointer must not be kept.
X509Ptr loadCert(const std::string& name) { return qortest::loadCertFile(testPki().cert(name)); }

// Takes a malloc'd text from a getter; "(null)" for none.
std::string take(char* s) {
    // The text is copied before the free, and a null becomes a visible word, so that "no such
    // field" and "empty field" compare as different results.
    std::string out = s ? s : "(null)";
    free(s);
    return out;
}

// Cuts the openssl tool's "name=value" line at the first '=', so a later '=' stays in the value,
// and drops line ends: "serial=0A1B\n" gives "0A1B". A line without '=' comes back whole, which
// then shows up in the failure message.
std::string afterEquals(const std::string& line) {
    auto eq = line.find('=');
    std::string v = eq == std::string::npos ? line : line.substr(eq + 1);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

class TlsCertTest : public ::testing::Test {
protected:
    // Runs once before the first test of a suite, and also for CertWarningTest, which inherits it.
    // Tests that use no certificate are plain TESTs and do not depend on the set.
    static void SetUpTestSuite() { ASSERT_TRUE(testPki().ok); }
};

// A UTCTime has a two-digit year: 00 to 49 count as 20xx and 50 to 99 as 19xx, so the rows with 49
// and 50 sit on both sides of the switch. With length 10, "450301102030Z" is read as 4503011020:
// the seconds become 00, and GMT is missing because the Z lies past the end.
TEST(TlsTimePrint, FormatsAndRejects) {
    struct {
        bool utc;
        const char* text;
        int len;           // -1: strlen
        const char* want;  // null: output untouched, result 0
    } cases[] = {
        {true, "450301102030Z", -1, "Mar  1 10:20:30 2045 GMT"},
        {true, "510301102030Z", -1, "Mar  1 10:20:30 1951 GMT"},
        {true, "491231235959Z", -1, "Dec 31 23:59:59 2049 GMT"},
        {true, "500101000000Z", -1, "Jan  1 00:00:00 1950 GMT"},
        {true, "4912312359Z", -1, "Dec 31 23:59:00 2049 GMT"},     // no seconds
        {true, "45030110205Z", -1, "Mar  1 10:20:00 2045 GMT"},    // one seconds digit only
        {true, "450301102030", -1, "Mar  1 10:20:30 2045"},        // not Zulu
        {true, "450301102030Z", 10, "Mar  1 10:20:00 2045"},       // the length bounds the text
        {true, "450301102", -1, nullptr},                          // too short
        {true, "45a301102030Z", -1, nullptr},                      // non-digit
        {true, "451301102030Z", -1, nullptr},                      // month 13
        {true, "450001102030Z", -1, nullptr},                      // month 0
        {true, "", 0, nullptr},
        {false, "20600102030405Z", -1, "Jan  2 03:04:05 2060 GMT"},
        {false, "19991231235959Z", -1, "Dec 31 23:59:59 1999 GMT"},
        {false, "206001020304Z", -1, "Jan  2 03:04:00 2060 GMT"},
        {false, "20600102030", -1, nullptr},
        {false, "2060x102030405Z", -1, nullptr},
        {false, "20601302030405Z", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char out[1024];
        // Refilled for each row, so that a refused text can be shown to write nothing and no row
        // can pass on the output of the one before.
        strcpy(out, "untouched");
        int len = c.len < 0 ? static_cast<int>(strlen(c.text)) : c.len;
        int r = c.utc ? wASN1_UTCTIME_print(c.text, len, out) : wASN1_GENERALIZEDTIME_print(c.text, len, out);
        if (c.want) {
            EXPECT_EQ(r, 1);
            EXPECT_STREQ(out, c.want);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_STREQ(out, "untouched");
        }
    }
    // 13 and 15 are the lengths of a full UTCTime and GeneralizedTime with seconds and Z, so the
    // refusal has to come from the null pointer and not from a length that is too short.
    char out[8] = "x";
    EXPECT_EQ(wASN1_UTCTIME_print(nullptr, 13, out), 0);
    EXPECT_EQ(wASN1_GENERALIZEDTIME_print(nullptr, 15, out), 0);
}

// The validity of "dated" is a UTCTime in 2045 and a GeneralizedTime in 2060; the
// getters print them as the openssl command line does.
TEST_F(TlsCertTest, ValidityAgreesWithOpensslCli) {
    X509Ptr c = loadCert("dated");
    ASSERT_TRUE(c);
    // The two types must differ here: each getter has to choose the printer by the type of the
    // field, and this one certificate takes both branches.
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(c.get())), V_ASN1_UTCTIME);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(c.get())), V_ASN1_GENERALIZEDTIME);
    std::string start = afterEquals(qortest::x509Query(testPki().cert("dated"), "-startdate"));
    std::string end = afterEquals(qortest::x509Query(testPki().cert("dated"), "-enddate"));
    // The tool's output is pinned to literals first. Otherwise a failed query could leave both
    // sides equally wrong in the comparisons below.
    EXPECT_EQ(start, "Mar  1 10:20:30 2045 GMT");
    EXPECT_EQ(end, "Jan  2 03:04:05 2060 GMT");
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_time_issued_on(c.get())), start);
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_time_expires_on(c.get())), end);
}

// Names are compared with literals, while serial number and fingerprint come from the openssl
// tool, so the certificate can be made anew without touching this test. The getters hand over
// malloc'd text, which is why each result goes through take().
TEST_F(TlsCertTest, FieldGettersAgreeWithOpensslCli) {
    X509Ptr a = loadCert("leafA");
    ASSERT_TRUE(a);
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_org_common_name(a.get())), "localhost");
    // The getter returns the markup characters raw. Code that shows this text has to treat it as
    // plain text, as the warning test further down checks.
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_org(a.get())), "<b>Node & Co</b>");
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_org_unit(a.get())), "Nodes");
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_issued_by_common_name(a.get())), "DEVAD Eviv");
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_issued_by_org(a.get())), "Devad Root Org");
    // The issuer has no organisational unit. A missing field gives a null pointer, not an empty
    // string.
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_issued_by_org_unit(a.get())), "(null)");
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_cert_serial_num_formatted(a.get())),
              afterEquals(qortest::x509Query(testPki().cert("leafA"), "-serial")));
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_SHA256_fingerprint_formatted(a.get())),
              afterEquals(qortest::x509Query(testPki().cert("leafA"), "-fingerprint -sha256")));
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_signature_algorithm(a.get())), "ecdsa-with-SHA256");

    // The raw digest is 32 bytes without a terminator, so it cannot go through take() and is freed
    // by hand once it has been turned into hex.
    unsigned char* md = KSW_SSL_peer_cert_get_SHA256_fingerprint(a.get());
    ASSERT_NE(md, nullptr);
    // 64 digits and the terminator. Each snprintf writes two digits and a null that the next round
    // overwrites; the last round, i = 31, fills 62 and 63 and puts its null at 64.
    char hex[65];
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02X", md[i]);
    free(md);
    EXPECT_EQ(std::string(hex), qortest::sha256Hex(testPki().cert("leafA")));

    // Asks for a field directly by its NID; the subject of leafA has no locality, and the lookup
    // itself then gives null.
    EXPECT_EQ(take(cert_get_value(X509_get_subject_name(a.get()), NID_localityName)), "(null)");
    X509Ptr u = loadCert("unrelated");
    EXPECT_EQ(take(KSW_SSL_peer_cert_get_org(u.get())), "(null)");

    // No certificate: every getter gives none.
    EXPECT_EQ(KSW_SSL_peer_cert_get_org_common_name(nullptr), nullptr);
    EXPECT_EQ(KSW_SSL_peer_cert_get_issued_by_org(nullptr), nullptr);
    EXPECT_EQ(KSW_SSL_peer_cert_get_cert_serial_num_formatted(nullptr), nullptr);
    EXPECT_EQ(KSW_SSL_peer_cert_get_time_issued_on(nullptr), nullptr);
    EXPECT_EQ(KSW_SSL_peer_cert_get_SHA256_fingerprint(nullptr), nullptr);
    EXPECT_EQ(KSW_SSL_peer_cert_get_SHA256_fingerprint_formatted(nullptr), nullptr);
    EXPECT_EQ(KSW_SSL_peer_cert_get_signature_algorithm(nullptr), nullptr);
    EXPECT_EQ(cert_get_value(nullptr, NID_commonName), nullptr);
}

// Two hex digits make one byte, so "0a1B" gives length 2 and 64 digits give 32. A length of 0
// means no pin and -1 a refused text; the pointer is null for both, so only the length tells them
// apart.
TEST(TlsPin, ParsesHexText) {
    std::string pin64(64, '0');
    // Six characters replace six, which keeps the text at 64 digits. The mixed case checks that
    // upper and lower case digits are read alike.
    pin64.replace(0, 6, "0aFf7B");
    std::string odd63(63, 'a');
    struct {
        const char* text;
        int len;
        std::vector<unsigned char> prefix;  // expected leading bytes
    } cases[] = {
        {nullptr, 0, {}},
        {"", 0, {}},
        {"0a1B", 2, {0x0a, 0x1b}},
        {pin64.c_str(), 32, {0x0a, 0xff, 0x7b, 0x00}},
        {"abc", -1, {}},
        {odd63.c_str(), -1, {}},
        {"0g11", -1, {}},  // not hexadecimal: refused, not read as zeros
        {"00:11", -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        SSLIOSetFingerPrint("00112233");  // an earlier pin is always forgotten
        SSLIOSetFingerPrint(c.text);
        EXPECT_EQ(fingerprint_len, c.len);
        if (c.len <= 0) {
            EXPECT_EQ(fingerprint_wanted, nullptr);
            continue;
        }
        ASSERT_NE(fingerprint_wanted, nullptr);
        // Only the leading bytes are compared: for the 32-byte pin that is the first four, the
        // last of them already from the zero filling.
        EXPECT_EQ(std::vector<unsigned char>(fingerprint_wanted, fingerprint_wanted + c.prefix.size()), c.prefix);
    }
    // The last row was refused and left the length at -1, so this also shows that KSW_Exit brings
    // a refused pin back to the "no pin" state.
    KSW_Exit();
    EXPECT_EQ(fingerprint_len, 0);
    EXPECT_EQ(fingerprint_wanted, nullptr);
}

// The answer belongs to the pair, not to the candidate alone: fakeRoot qualifies for fakeLeaf but
// not for leafA, because only the signature tells two roots of the same name apart. The nearRoot
// row has one letter more than the expected name, so a comparison by prefix would wrongly accept
// it.
TEST_F(TlsCertTest, NodeCaCandidateRules) {
    struct {
        const char* candidate;
        const char* leaf;
        bool want;
    } cases[] = {
        {"root", "leafA", true},
        {"root", "leafB", true},
        {"root", "expired", true},          // learning only needs the signature
        {"root", "unrelated", false},       // does not sign the leaf
        {"leafA", "leafA", false},          // not self-signed
        {"unrelated", "unrelated", false},  // self-signed but not a CA, and not the name
        {"fakeRoot", "leafA", false},       // right name, other key
        {"fakeRoot", "fakeLeaf", true},     // (qualifies for its own leaf)
        {"notCaRoot", "notCaLeaf", false},  // basicConstraints CA:FALSE
        {"nearRoot", "nearLeaf", false},    // common name "DEVAD Evivx"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.candidate) + " for " + c.leaf);
        X509Ptr cand = loadCert(c.candidate), leaf = loadCert(c.leaf);
        // A null candidate gives false, as the last check shows, so without this a certificate
        // that failed to load would pass the rows that expect false.
        ASSERT_TRUE(cand && leaf);
        EXPECT_EQ(KSW_is_node_ca_for(cand.get(), leaf.get()), c.want);
    }
    EXPECT_FALSE(KSW_is_node_ca_for(nullptr, loadCert("leafA").get()));
}

TEST_F(TlsCertTest, LaterPeersVerifyAgainstNodeCaOnly) {
    X509Ptr root = loadCert("root"), fakeRoot = loadCert("fakeRoot");
    // Needs node_certificate to be null on entry. With no CA learnt even a properly signed leaf is
    // refused, so the order is to learn first and verify afterwards.
    EXPECT_FALSE(KSW_verify_with_node_ca(loadCert("leafB").get(), nullptr));  // nothing learnt yet
    // The global gets a reference of its own, since root still releases its one when the test
    // ends.
    ASSERT_EQ(X509_up_ref(root.get()), 1);
    node_certificate = root.get();
    // Unlike the learning rules above, this check looks at the dates, so expired and dated fail
    // although the former is good enough to learn from. fakeLeaf is tried a second time with its
    // own root in the chain: what the peer sends must not become a trust anchor.
    struct {
        const char* leaf;
        bool withFakeRootInChain;
        bool want;
    } cases[] = {
        {"leafB", false, true},     {"leafA", false, true},      {"expired", false, false},
        {"unrelated", false, false}, {"fakeLeaf", false, false}, {"fakeLeaf", true, false},
        {"notCaLeaf", false, false}, {"nearLeaf", false, false}, {"dated", false, false},  // not yet valid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leaf);
        X509Ptr leaf = loadCert(c.leaf);
        // The stack only borrows the pointers, as sk_X509_push takes no reference. It must be
        // released with sk_X509_free; sk_X509_pop_free would also free certificates that leaf and
        // fakeRoot still own.
        STACK_OF(X509)* chain = sk_X509_new_null();
        sk_X509_push(chain, leaf.get());
        if (c.withFakeRootInChain) sk_X509_push(chain, fakeRoot.get());
        EXPECT_EQ(KSW_verify_with_node_ca(leaf.get(), chain), c.want);
        sk_X509_free(chain);
    }
    KSW_Exit();
    EXPECT_EQ(node_certificate, nullptr);
}

class CertWarningTest : public TlsCertTest {
protected:
    // The user interface hook is global, so it is taken out after each test; otherwise the double
    // would stay in place for tests that follow.
    void TearDown() override { SSLSetCertificateUi(nullptr); }
};

// The warning gets the organisations as plain text (markup characters untouched),
// runs modally and ends the process with status 0.
TEST_F(CertWarningTest, ShowsOrganisationsAndEndsProcess) {
    struct {
        const char* cert;  // null: no certificate
        const char* to;
        const char* by;
    } cases[] = {
        {"leafA", "<b>Node & Co</b>", "Devad Root Org"},
        {"unrelated", KSW_NOT_PART_OF_CERT, KSW_NOT_PART_OF_CERT},
        {"notCaLeaf", "NotCa", KSW_NOT_PART_OF_CERT},
        {nullptr, KSW_NOT_PART_OF_CERT, KSW_NOT_PART_OF_CERT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert ? c.cert : "(none)");
        // Installed anew for each row, because the complete call list is compared and entries from
        // an earlier row would break the match.
        qortest::CertUiRecord& rec = qortest::installCertUiDouble();
        X509Ptr cert = c.cert ? loadCert(c.cert) : nullptr;
        // The double only notes the exit, so the call returns here and its result can be checked.
        EXPECT_FALSE(SSLCertificateFailed(cert.get(), "node.example"));
        // Order counts as well as content: both labels are filled before the dialog is shown, and
        // the exit comes last, after the modal run has ended and the dialog is destroyed.
        std::vector<std::string> want = {
            std::string("create node.example ") + (c.cert ? "cert" : "nocert"),
            std::string("label lblTxtTo ") + c.to,
            std::string("label lblTxtBy ") + c.by,
            "show",
            "centre",
            "class qorc/Quillo Dravel",
            "run",
            "destroy",
            "exit 0",
        };
        EXPECT_EQ(rec.calls, want);
        EXPECT_EQ(rec.createdFor, cert.get());
        EXPECT_STREQ(SSLCertificateFailedServer(), "node.example");
    }
}

TEST_F(CertWarningTest, SecondFailureWhileDialogShownEndsAtOnce) {
    qortest::CertUiRecord& rec = qortest::installCertUiDouble();
    // Pretends that a warning is already on screen. The certificate is a real one, so the short
    // path cannot be put down to missing data; no second dialog is created and the exit is the
    // sole call.
    rec.dialogExists = true;
    X509Ptr cert = loadCert("leafA");
    EXPECT_FALSE(SSLCertificateFailed(cert.get(), "other.example"));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"exit 0"});
}

// The configuration section of the application name "quillodravel" is the one
// applied (here it raises the minimum protocol of every new context to TLS 1.3,
// where the default section says TLS 1.2).  OpenSSL initialises once per process,
// so this runs in a fresh process of its own.
TEST(TlsInit, LoadsConfigurationOfApplicationName) {
    // In this style the child starts the test program again and runs this test from the top, so it
    // makes its own directory and configuration file. The "fast" style would merely fork and
    // inherit an OpenSSL that earlier tests had already initialised.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qortest::TempDir dir;
    std::string conf = dir.file("openssl.cnf");
    ASSERT_TRUE(qortest::writeFile(conf,
                                   "openssl_conf = default_sect\n"
                                   "quillodravel = qd_sect\n"
                                   "[default_sect]\nssl_conf = ssl_default\n"
                                   "[ssl_default]\nsystem_default = sys_default\n"
                                   "[sys_default]\nMinProtocol = TLSv1.2\n"
                                   "[qd_sect]\nssl_conf = ssl_qd\n"
                                   "[ssl_qd]\nsystem_default = sys_qd\n"
                                   "[sys_qd]\nMinProtocol = TLSv1.3\n"));
    // The variable is set inside the child, before SSLIOInit, because the configuration is read
    // during initialisation and the parent's environment should stay as it is. Status 2 means that
    // initialisation failed, 1 that the context is missing or has another minimum version, and 0
    // that the right section was applied.
    EXPECT_EXIT(
        {
            setenv("OPENSSL_CONF", conf.c_str(), 1);
            if (SSLIOInit() != 1 || sslPrivateIndex < 0) _exit(2);
            SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
            _exit(ctx && SSL_CTX_get_min_proto_version(ctx) == TLS1_3_VERSION ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
