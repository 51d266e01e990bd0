// Runs the peer check of finished TLS handshakes against a local server that presents
// a leaf and a chain picked by the input from certificates made at start-up, and
// compares the verdict, the certificate-failure callback and the learnt node CA with
// what the construction of those certificates says.
//
// Certificates (EC P-256, with key identifiers; every leaf has the server's key):
//   0 node CA "DEVAD Eviv", self-signed CA        1 leaf by 0
//   2 "DEVAD Eviv", self-signed CA, other key     3 leaf by 2
//   4 "DEVAD Eviv", self-signed, not a CA          5 leaf by 4
//   6 "Mid", CA by 0                              7 leaf by 6
//   8 self-signed leaf                            9 "Other", self-signed CA; 10 leaf by 9
//
// Input: byte 0: bit 0 TLS 1.2 at most (else 1.3), bits 1-2 node CA known before
// (1: certificate 0, 2: certificate 2, else none), bit 3 a failure callback is set,
// bit 4 its answer.  Then up to three connections of: pin byte (low 3 bits: 0 none,
// 1 the leaf's fingerprint, 2 another certificate's (index in the high bits), 3 an
// odd-length text, 4 32 bytes from the input, 5 16 bytes from the input), leaf byte,
// chain count byte (0 to 4) and that many certificate indices.
//
// Seeds: fuzz/tls_peer_chain_seeds.py
// fuzz-libs: qor_foundation
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/tls_wrap.h"

namespace {

constexpr int kCerts = 11;
const int kLeaves[] = {1, 3, 5, 7, 8, 10};

EVP_PKEY* keys[6];  // node, fake, not-CA, other, mid, leaf
X509* certs[kCerts];
SSL_CTX* serverCtx = nullptr;
SSL_CTX* clientCtx = nullptr;

int cfCalls = 0;
bool cfAnswer = false;
bool cfAccept(X509*, const char*) {
    cfCalls++;
    return cfAnswer;
}

void quiet(const char*, int) {}

EVP_PKEY* newKey() { return EVP_EC_gen("P-256"); }

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) abort();
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named cn, issued by issuer (null: self-signed) with
// issuerKey, valid from an hour ago for thirty days.
X509* makeCert(const char* cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : x;
    addExt(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    addExt(x, signer, NID_subject_key_identifier, "hash");
    addExt(x, signer, NID_authority_key_identifier, "keyid:always");
    if (!ca) addExt(x, signer, NID_subject_alt_name, "DNS:localhost");
    if (!X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256())) abort();
    return x;
}

// What the construction says: the node-CA candidate test, and verification of a
// leaf against a learnt node CA with the chain as intermediates.
bool nodeCaFor(int cand, int leaf) { return (cand == 0 && leaf == 1) || (cand == 2 && leaf == 3); }
bool verifiesWith(int nodeCa, int leaf, const std::vector<int>& chain) {
    if (nodeCa == 0 && leaf == 1) return true;
    if (nodeCa == 2 && leaf == 3) return true;
    if (nodeCa == 0 && leaf == 7)
        for (int c : chain)
            if (c == 6) return true;
    return false;
}

bool pump(SSL* client, SSL* server) {
    bool cDone = false, sDone = false;
    for (int i = 0; i < 400 && !(cDone && sDone); i++) {
        if (!cDone) {
            int r = SSL_connect(client);
            if (r == 1) cDone = true;
            else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ) return false;
        }
        if (!sDone) {
            int r = SSL_accept(server);
            if (r == 1) sDone = true;
            else if (SSL_get_error(server, r) != SSL_ERROR_WANT_READ) return false;
        }
    }
    return cDone && sDone;
}

bool sinkToSocket(void* ctx, const char* data, size_t len) {
    const int fd = *static_cast<int*>(ctx);
    while (len > 0) {
        ssize_t w = write(fd, data, len);
        if (w <= 0) return false;
        data += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

std::string hex(const unsigned char* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

int learntIndex() {
    if (!node_certificate) return -1;
    for (int i = 0; i < kCerts; i++)
        if (X509_cmp(node_certificate, certs[i]) == 0) return i;
    return -2;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kpzSetLogCallback(quiet);
    KpzUtilLogLevel = -1;
    if (!KSW_Init()) abort();
    for (auto& k : keys) k = newKey();
    certs[0] = makeCert(KSW_NODE_CA_COMMON_NAME, keys[0], nullptr, nullptr, true, 1);
    certs[1] = makeCert("localhost", keys[5], certs[0], keys[0], false, 2);
    certs[2] = makeCert(KSW_NODE_CA_COMMON_NAME, keys[1], nullptr, nullptr, true, 3);
    certs[3] = makeCert("localhost", keys[5], certs[2], keys[1], false, 4);
    certs[4] = makeCert(KSW_NODE_CA_COMMON_NAME, keys[2], nullptr, nullptr, false, 5);
    certs[5] = makeCert("localhost", keys[5], certs[4], keys[2], false, 6);
    certs[6] = makeCert("Mid", keys[4], certs[0], keys[0], true, 7);
    certs[7] = makeCert("localhost", keys[5], certs[6], keys[4], false, 8);
    certs[8] = makeCert("localhost", keys[5], nullptr, nullptr, false, 9);
    certs[9] = makeCert("Other", keys[3], nullptr, nullptr, true, 10);
    certs[10] = makeCert("localhost", keys[5], certs[9], keys[3], false, 11);
    serverCtx = SSL_CTX_new(TLS_server_method());
    clientCtx = SSL_CTX_new(TLS_client_method());
    if (!serverCtx || !clientCtx) abort();
    SSL_CTX_set_verify(clientCtx, SSL_VERIFY_NONE, nullptr);
    KSW_set_client_context(clientCtx);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const bool tls12 = flags & 1;
    int learnt = (flags >> 1 & 3) == 1 ? 0 : (flags >> 1 & 3) == 2 ? 2 : -1;
    X509_free(node_certificate);
    node_certificate = learnt >= 0 ? certs[learnt] : nullptr;
    if (node_certificate) X509_up_ref(node_certificate);
    KSW_set_CertFailed_Func(flags & 8 ? cfAccept : nullptr);
    cfAnswer = flags & 16;
    SSL_CTX_set_max_proto_version(global_contextp, tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);

    size_t pos = 1;
    for (int conn = 0; conn < 3 && size - pos >= 3; conn++) {
        const uint8_t pinByte = data[pos], leafByte = data[pos + 1];
        const size_t count = data[pos + 2] % 5;
        pos += 3;
        if (size - pos < count) return 0;
        std::vector<int> chain;
        for (size_t i = 0; i < count; i++) chain.push_back(data[pos + i] % kCerts);
        pos += count;
        const int leaf = kLeaves[leafByte % 6];

        std::string pin;
        switch (pinByte & 7) {
            case 1:
            case 2: {
                unsigned char md[32];
                unsigned int n = 0;
                X509_digest(certs[(pinByte & 7) == 1 ? leaf : (pinByte >> 3) % kCerts], EVP_sha256(), md, &n);
                pin = hex(md, n);
                break;
            }
            case 3: pin = "abc"; break;
            case 4:
            case 5: {
                const size_t n = (pinByte & 7) == 4 ? 32 : 16;
                if (size - pos < n) return 0;
                pin = hex(data + pos, n);
                pos += n;
                break;
            }
            default: break;
        }
        KSW_SetFingerPrint(pin.c_str());

        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        KSW_SSL client = KSW_SSL_new(sv[0], "localhost", sinkToSocket, &sv[0]);
        SSL* server = SSL_new(serverCtx);
        STACK_OF(X509)* extra = sk_X509_new_null();
        for (int c : chain) sk_X509_push(extra, certs[c]);
        bool ready = client && server && SSL_set_fd(server, sv[1]) == 1 && SSL_use_certificate(server, certs[leaf]) == 1 &&
                     SSL_use_PrivateKey(server, keys[5]) == 1 && SSL_set1_chain(server, extra) == 1;
        sk_X509_free(extra);
        if (!ready) __builtin_trap();
        // Every leaf carries the server's key: the handshake itself always succeeds.
        if (!pump(KSW_SSL_get_ssl(client), server)) __builtin_trap();
        {
            cfCalls = 0;
            // What the rules give for this peer.
            bool want = false;
            if (fingerprint_len == 32) {
                unsigned char md[32];
                unsigned int n = 0;
                X509_digest(certs[leaf], EVP_sha256(), md, &n);
                if (memcmp(md, fingerprint_wanted, 32) == 0) {
                    want = true;
                    if (learnt < 0 && SSL_version(KSW_SSL_get_ssl(client)) > TLS1_2_VERSION)
                        for (int c : chain)
                            if (nodeCaFor(c, leaf)) {
                                learnt = c;
                                break;
                            }
                } else if (learnt >= 0) {
                    want = verifiesWith(learnt, leaf, chain);
                }
            }
            const bool cfWanted = !want && (flags & 8);
            if (!want) want = cfWanted && cfAnswer;
            if (KSW_SSL_check_peer(client) != (want ? 1 : 0)) __builtin_trap();
            if (cfCalls != (cfWanted ? 1 : 0)) __builtin_trap();
            if (learntIndex() != learnt) __builtin_trap();
        }
        SSL_free(server);
        KSW_SSL_free(client);
        close(sv[0]);
        close(sv[1]);
        ERR_clear_error();
    }
    return 0;
}
