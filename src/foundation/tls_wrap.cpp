/*
 * Wraps an OpenSSL client connection in a small handle, decides after the handshake whether the
 * server is accepted, and turns certificate fields into text for display. KSW_Init and an
 * installed client context come first; KSW_SSL_new then builds the connection with its output
 * going to the owner's sink, and KSW_SSL_check_peer gives the verdict once the handshake is done.
 * That verdict rests on process-wide state: the pin, the learnt node certificate and the failure
 * callback. No lock here guards that state, so set-up and KSW_Exit must not overlap with
 * connections being made or checked.
 */
#include "foundation/tls_wrap.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/log.h"
#include "foundation/wire_cursor.h"

// The object behind a KSW_SSL handle. It comes from calloc and goes with free, so it must not gain
// members that need a constructor or destructor.
struct kpz_ssl_wrap {
    SSL* ssl;
};

// ALPN wire format: each name follows its own length byte, so 1 + 3 + 1 + 5 = 10 bytes with no
// terminator. Change a name and its length byte and the array size change too.
const unsigned char kswNodeAlpn[10] = {3, 'Q', 'O', 'R', 5, 'Z', 'O', 'Z', 'u', 'd'};

// Holds one reference of its own, dropped when the context is replaced or by KSW_Exit.
SSL_CTX* global_contextp = nullptr;
unsigned char* fingerprint_wanted = nullptr;
// 0 means no pin, -1 a pin that could not be used, otherwise the number of bytes in
// fingerprint_wanted. KSW_SSL_check_peer falls back to standard verification only for 0.
int fingerprint_len = 0;
KSW_CertFailed_Func cfFunc = nullptr;
// An owned reference, taken by learnNodeCa while this is null and kept until KSW_Exit.
X509* node_certificate = nullptr;
char signiture_algorithm_text[128] = "";
// The slot under which each SSL keeps its server name; -1 until KSW_Init has succeeded.
int sslPrivateIndex = -1;

namespace {

constexpr int kPinBytes = 32;  // SHA-256

// Empties this thread's error queue, one log line per entry, so that old errors are not taken for
// the result of a later TLS call. With an empty queue the text alone is logged.
void logOpenSslErrors(const char* what) {
    unsigned long e;
    bool any = false;
    while ((e = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s: %s\n", what, text);
        any = true;
    }
    if (!any) KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "%s\n", what);
}

// The write side of a connection: every byte the TLS layer sends is handed to the
// owner's sink, which always takes it (sending or queueing), so the TLS layer never
// holds a half-sent record of its own.
struct SinkRef {
    KSW_WriteSink sink;
    void* ctx;
};

// The retry flags are cleared because the sink takes all or fails: a -1 must reach the caller as
// an error, not as a request to wait and write again.
int sinkWrite(BIO* b, const char* in, int inl) {
    auto* ref = static_cast<SinkRef*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (!ref || inl < 0) return -1;
    return ref->sink(ref->ctx, in, static_cast<size_t>(inl)) ? inl : -1;
}

int sinkPuts(BIO* b, const char* s) { return sinkWrite(b, s, static_cast<int>(strlen(s))); }

// Flush has to report success, since the TLS layer flushes after its handshake messages and treats
// a zero as a failed write.
long sinkCtrl(BIO*, int cmd, long, void*) {
    switch (cmd) {
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
        return 1;
    default:
        return 0;  // nothing pending inside the BIO, no descriptor, no kernel TLS
    }
}

// A BIO not marked as initialised refuses writes. Its data stays null until KSW_SSL_new attaches
// the SinkRef.
int sinkCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

int sinkDestroy(BIO* b) {
    // The BIO owns its SinkRef. If creation failed before the SinkRef was attached, this deletes
    // null and KSW_SSL_new deletes the SinkRef itself.
    delete static_cast<SinkRef*>(BIO_get_data(b));
    BIO_set_data(b, nullptr);
    return 1;
}

// The method table is built once and shared by all connections. A failure is also final: method
// stays null and every later KSW_SSL_new fails.
BIO_METHOD* sinkMethod() {
    static std::once_flag once;
    static BIO_METHOD* method = nullptr;
    std::call_once(once, [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qor tls output");
        if (!m) return;
        if (!BIO_meth_set_write(m, sinkWrite) || !BIO_meth_set_puts(m, sinkPuts) ||
            !BIO_meth_set_ctrl(m, sinkCtrl) || !BIO_meth_set_create(m, sinkCreate) ||
            !BIO_meth_set_destroy(m, sinkDestroy)) {
            BIO_meth_free(m);
            return;
        }
        method = m;
    });
    return method;
}

// Copies len bytes, which need not be terminated, and adds the terminator. The caller releases the
// result with free.
char* dupText(const char* text, size_t len) {
    char* out = static_cast<char*>(malloc(len + 1));
    if (!out) {
        KpzUtilLogWriteOOM("out of memory copying a certificate field\n");
        return nullptr;
    }
    memcpy(out, text, len);
    out[len] = 0;
    return out;
}

// The first entry of the NID as UTF-8, into a malloc'd text; null when absent.
char* nameEntryUtf8(const X509_NAME* name, int nid) {
    if (!name) return nullptr;
    // Starting from -1 makes the search include entry 0.
    int idx = X509_NAME_get_index_by_NID(name, nid, -1);
    if (idx < 0) return nullptr;
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n < 0) return nullptr;
    // Copied so that callers can use free; the OpenSSL buffer needs OPENSSL_free.
    char* out = dupText(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

bool hasNodeCaName(X509* cert) {
    char* cn = nameEntryUtf8(X509_get_subject_name(cert), NID_commonName);
    bool same = cn && strcmp(cn, KSW_NODE_CA_COMMON_NAME) == 0;
    free(cn);
    return same;
}

// The ASN.1 type selects the parser, because UTCTime has a two-digit year and GeneralizedTime a
// four-digit one. Another type, or text that does not parse, gives null.
char* printTime(const ASN1_TIME* t) {
    if (!t) return nullptr;
    // The size must match the limit printFields passes to snprintf, as the parsers get no buffer
    // length.
    char out[1024];
    out[0] = 0;
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(t));
    int len = ASN1_STRING_length(t);
    int ok = 0;
    if (ASN1_STRING_type(t) == V_ASN1_UTCTIME)
        ok = wASN1_UTCTIME_print(text, len, out);
    else if (ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME)
        ok = wASN1_GENERALIZEDTIME_print(text, len, out);
    return ok ? dupText(out, strlen(out)) : nullptr;
}

bool sha256Of(X509* cert, unsigned char md[kPinBytes]) {
    unsigned int mdLen = 0;
    return X509_digest(cert, EVP_sha256(), md, &mdLen) == 1 && mdLen == kPinBytes;
}

void recordSignatureAlgorithm(X509* cert) {
    int nid = X509_get_signature_nid(cert);
    const char* ln = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
    snprintf(signiture_algorithm_text, sizeof signiture_algorithm_text, "%s", ln ? ln : "");
}

// After a pinned TLS 1.3 handshake: takes the first certificate of the peer's chain
// that qualifies as node CA for the pinned leaf and offers the node ALPN list on the
// client context from now on.
void learnNodeCa(SSL* ssl, X509* leaf) {
    // The chain is borrowed from the connection, so a certificate kept beyond it needs its own
    // reference, taken below before it is stored.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    for (int i = 0; chain && i < sk_X509_num(chain); i++) {
        X509* cand = sk_X509_value(chain, i);
        if (!KSW_is_node_ca_for(cand, leaf)) continue;
        if (!X509_up_ref(cand)) return;
        node_certificate = cand;
        // Unlike most OpenSSL calls this one returns 0 on success. The list reaches connections
        // created from the context afterwards, not the current one; if setting it fails, the
        // certificate is still kept.
        if (global_contextp && SSL_CTX_set_alpn_protos(global_contextp, kswNodeAlpn, sizeof kswNodeAlpn) != 0)
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Could not set the node ALPN list\n");
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Node certificate authority learnt\n");
        return;
    }
}

}  // namespace

// The work runs once per process and later calls return the remembered result, so a failed first
// attempt is not repeated.
int KSW_Init() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
        // The application name selects the section of the OpenSSL configuration, so it must be set
        // before OPENSSL_init_ssl loads that file.
        if (!settings || !OPENSSL_INIT_set_config_appname(settings, KSW_CONFIG_APPNAME)) {
            OPENSSL_INIT_free(settings);
            logOpenSslErrors("TLS library settings could not be made");
            return;
        }
        uint64_t flags = OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ENGINE_ALL_BUILTIN | OPENSSL_INIT_LOAD_SSL_STRINGS |
                         OPENSSL_INIT_LOAD_CRYPTO_STRINGS;
        int ok = OPENSSL_init_ssl(flags, settings);
        OPENSSL_INIT_free(settings);
        if (!ok) {
            logOpenSslErrors("TLS library could not be initialised");
            return;
        }
        sslPrivateIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        result = sslPrivateIndex >= 0 ? 1 : 0;
    });
    return result;
}

void KSW_set_client_context(SSL_CTX* ctx) {
    // The new reference is taken before the old one is dropped, so installing the context already
    // in force does not destroy it. If it cannot be taken, the old context stays; null just
    // removes it.
    if (ctx && !SSL_CTX_up_ref(ctx)) return;
    SSL_CTX_free(global_contextp);
    global_contextp = ctx;
}

void KSW_set_CertFailed_Func(KSW_CertFailed_Func func) { cfFunc = func; }

// Releases the shared state but leaves sslPrivateIndex alone, since KSW_Init would not register a
// second index.
void KSW_Exit() {
    SSL_CTX_free(global_contextp);
    global_contextp = nullptr;
    free(fingerprint_wanted);
    fingerprint_wanted = nullptr;
    fingerprint_len = 0;
    X509_free(node_certificate);
    node_certificate = nullptr;
    cfFunc = nullptr;
}

// Replaces the pin; null or empty text removes it and returns to standard verification. Only plain
// hex pairs are taken: "AB12" gives the bytes AB and 12 and length 2, while "AB:12" is refused. A
// wrong length such as that 2 still returns 1 here and is rejected later by KSW_SSL_check_peer.
int KSW_SetFingerPrint(const char* hex) {
    free(fingerprint_wanted);
    fingerprint_wanted = nullptr;
    fingerprint_len = 0;
    size_t len = hex ? strlen(hex) : 0;
    if (len == 0) return 1;
    bool hexDigits = true;
    for (size_t i = 0; i < len; i++) hexDigits = hexDigits && isxdigit(static_cast<unsigned char>(hex[i]));
    if (len % 2 != 0 || len / 2 > 0x7fffffff || !hexDigits) {
        // Not 0, which would mean "no pin" and silently switch a mistyped pin to standard
        // verification.
        fingerprint_len = -1;
        return 0;
    }
    fingerprint_wanted = static_cast<unsigned char*>(malloc(len / 2));
    if (!fingerprint_wanted) {
        KpzUtilLogWriteOOM("out of memory for the certificate fingerprint\n");
        fingerprint_len = -1;
        return 0;
    }
    for (size_t i = 0; i < len / 2; i++) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        fingerprint_wanted[i] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
    }
    fingerprint_len = static_cast<int>(len / 2);
    return 1;
}

KSW_SSL KSW_SSL_new(int fd, const char* serverName, KSW_WriteSink sink, void* sinkCtx) {
    if (!global_contextp) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "No TLS client context\n");
        return nullptr;
    }
    if (!sink) return nullptr;
    if (sslPrivateIndex < 0 && !KSW_Init()) return nullptr;
    BIO_METHOD* method = sinkMethod();
    // All parts are allocated first and tested together, so one clean-up path serves every
    // failure; each of its release calls accepts null.
    auto* w = static_cast<kpz_ssl_wrap*>(calloc(1, sizeof(kpz_ssl_wrap)));
    SSL* ssl = SSL_new(global_contextp);
    // BIO_NOCLOSE leaves the socket open when the connection is freed; the transport decides when
    // to close it.
    BIO* rbio = BIO_new_socket(fd, BIO_NOCLOSE);
    BIO* wbio = method ? BIO_new(method) : nullptr;
    auto* ref = new (std::nothrow) SinkRef{sink, sinkCtx};
    if (!w || !ssl || !rbio || !wbio || !ref) {
        logOpenSslErrors("TLS connection could not be created");
        delete ref;
        BIO_free(wbio);
        BIO_free(rbio);
        SSL_free(ssl);
        free(w);
        return nullptr;
    }
    // From here the write BIO owns ref, and after the next call the SSL owns both BIOs, so
    // SSL_free releases everything but the wrapper.
    BIO_set_data(wbio, ref);
    SSL_set_bio(ssl, rbio, wbio);
    // Only the pointer is stored, so the caller's text must outlive the connection;
    // KSW_SSL_check_peer reads it back.
    SSL_set_ex_data(ssl, sslPrivateIndex, const_cast<char*>(serverName));
    // The standard verification (used when no pin is set) checks the host name, or
    // the address when the server name is an IP literal.
    if (serverName && *serverName) {
        // Room for an IPv6 address. The parsed bytes are not used, only whether parsing succeeded.
        unsigned char addr[16];
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        bool isIp = inet_pton(AF_INET, serverName, addr) == 1 || inet_pton(AF_INET6, serverName, addr) == 1;
        int ok = isIp ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName) : SSL_set1_host(ssl, serverName);
        if (!ok) KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Server name %s not usable for verification\n", serverName);
    }
    w->ssl = ssl;
    return w;
}

void KSW_SSL_free(KSW_SSL s) {
    if (!s) return;
    // Also frees both BIOs and, through sinkDestroy, the SinkRef; the sink's context and the
    // socket are left to their owner.
    SSL_free(s->ssl);
    free(s);
}

SSL* KSW_SSL_get_ssl(KSW_SSL s) { return s ? s->ssl : nullptr; }

void KSW_SSL_set_read_ahead(KSW_SSL s, int yes) {
    if (s) SSL_set_read_ahead(s->ssl, yes ? 1 : 0);
}

// Accepts a candidate only if it is self-signed, marked as a CA, carries the node CA name and has
// signed the leaf directly; a leaf issued through an intermediate does not qualify.
bool KSW_is_node_ca_for(X509* candidate, X509* leaf) {
    if (!candidate || !leaf) return false;
    // The 1 asks for the signature to be verified too, not just the names compared. An error gives
    // a negative value, hence the test against 1.
    if (X509_self_signed(candidate, 1) != 1) return false;
    if (!(X509_get_extension_flags(candidate) & EXFLAG_CA)) return false;
    if (!hasNodeCaName(candidate)) return false;
    EVP_PKEY* key = X509_get0_pubkey(candidate);
    bool signs = key && X509_verify(leaf, key) == 1;
    // A failed signature check leaves errors queued, which would confuse the next TLS call on this
    // thread.
    ERR_clear_error();
    return signs;
}

// Builds a temporary store whose one trust anchor is the learnt node certificate. The untrusted
// certificates may serve as links of the chain but give no trust themselves.
bool KSW_verify_with_node_ca(X509* leaf, STACK_OF(X509)* untrusted) {
    if (!node_certificate || !leaf) return false;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = false;
    if (store && ctx && X509_STORE_add_cert(store, node_certificate) == 1 &&
        X509_STORE_CTX_init(ctx, store, leaf, untrusted) == 1) {
        ok = X509_verify_cert(ctx) == 1;
        if (!ok)
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Peer not signed by the node certificate authority: %s\n",
                                 X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
    }
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    ERR_clear_error();
    return ok;
}

// Call it after the handshake. The pin length picks the path: 0 uses the standard result, 32
// compares the digest and then tries the learnt node CA, anything else fails. Each failure,
// including a missing certificate, ends at the callback.
int KSW_SSL_check_peer(KSW_SSL s) {
    if (!s) return 0;
    SSL* ssl = s->ssl;
    const char* name = static_cast<const char*>(SSL_get_ex_data(ssl, sslPrivateIndex));
    X509* peer = SSL_get0_peer_certificate(ssl);
    bool ok = false;
    if (fingerprint_len == 0) {
        // Standard verification: chain to a trusted authority and the host name.
        long vr = SSL_get_verify_result(ssl);
        // The verify result is also X509_V_OK when the server sent no certificate, so the peer
        // must be tested as well. A connection without a server name is not accepted here either.
        ok = peer && name && *name && vr == X509_V_OK;
        if (!ok)
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Server certificate not verified: %s\n",
                                 peer ? X509_verify_cert_error_string(vr) : "no certificate");
    } else if (fingerprint_len == kPinBytes && peer) {
        unsigned char md[kPinBytes];
        bool have = sha256Of(peer, md);
        recordSignatureAlgorithm(peer);
        // Reading kPinBytes from fingerprint_wanted is within bounds because this branch requires
        // the pin to have that length.
        if (have && CRYPTO_memcmp(md, fingerprint_wanted, kPinBytes) == 0) {
            ok = true;
            if (!node_certificate && SSL_version(ssl) > TLS1_2_VERSION) learnNodeCa(ssl, peer);
        } else if (node_certificate) {
            // The leaf differs from the pin, but a node CA learnt from an earlier pinned
            // connection can still vouch for it.
            ok = KSW_verify_with_node_ca(peer, SSL_get_peer_cert_chain(ssl));
        }
        if (!ok)
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "The certificate of %s does not match the pinned fingerprint\n",
                                 name && *name ? name : "the server");
    } else if (fingerprint_len != kPinBytes) {
        // A pin that is no SHA-256 fingerprint can never match.
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR,
                             "The certificate of %s cannot be checked: the pinned fingerprint is not %d bytes\n",
                             name && *name ? name : "the server", kPinBytes);
    }
    // The callback has the last word: returning true accepts the server after all. It may be given
    // a null certificate or a null name.
    if (!ok) ok = cfFunc && cfFunc(peer, name);
    return ok ? 1 : 0;
}

char* cert_get_value(X509_NAME* name, int nid) { return nameEntryUtf8(name, nid); }

// Like the getters below, returns a malloc'd copy the caller frees, or null when the certificate
// or the field is absent.
char* KSW_SSL_peer_cert_get_org_common_name(X509* cert) {
    return cert ? nameEntryUtf8(X509_get_subject_name(cert), NID_commonName) : nullptr;
}
char* KSW_SSL_peer_cert_get_org(X509* cert) {
    return cert ? nameEntryUtf8(X509_get_subject_name(cert), NID_organizationName) : nullptr;
}
char* KSW_SSL_peer_cert_get_org_unit(X509* cert) {
    return cert ? nameEntryUtf8(X509_get_subject_name(cert), NID_organizationalUnitName) : nullptr;
}
char* KSW_SSL_peer_cert_get_issued_by_common_name(X509* cert) {
    return cert ? nameEntryUtf8(X509_get_issuer_name(cert), NID_commonName) : nullptr;
}
char* KSW_SSL_peer_cert_get_issued_by_org(X509* cert) {
    return cert ? nameEntryUtf8(X509_get_issuer_name(cert), NID_organizationName) : nullptr;
}
char* KSW_SSL_peer_cert_get_issued_by_org_unit(X509* cert) {
    return cert ? nameEntryUtf8(X509_get_issuer_name(cert), NID_organizationalUnitName) : nullptr;
}

// The serial can be longer than any integer type, so it goes through a BIGNUM. The hex has whole
// bytes: 10 becomes "0A" and 256 becomes "0100".
char* KSW_SSL_peer_cert_get_cert_serial_num_formatted(X509* cert) {
    if (!cert) return nullptr;
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = bn ? BN_bn2hex(bn) : nullptr;  // upper case
    char* out = hex ? dupText(hex, strlen(hex)) : nullptr;
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

char* KSW_SSL_peer_cert_get_time_issued_on(X509* cert) { return cert ? printTime(X509_get0_notBefore(cert)) : nullptr; }
char* KSW_SSL_peer_cert_get_time_expires_on(X509* cert) { return cert ? printTime(X509_get0_notAfter(cert)) : nullptr; }

// Returns 32 raw bytes without a terminator, to be released with free.
unsigned char* KSW_SSL_peer_cert_get_SHA256_fingerprint(X509* cert) {
    unsigned char md[kPinBytes];
    if (!cert || !sha256Of(cert, md)) return nullptr;
    auto* out = static_cast<unsigned char*>(malloc(kPinBytes));
    if (out) memcpy(out, md, kPinBytes);
    return out;
}

char* KSW_SSL_peer_cert_get_SHA256_fingerprint_formatted(X509* cert) {
    unsigned char md[kPinBytes];
    if (!cert || !sha256Of(cert, md)) return nullptr;
    // 64 digits, 31 colons and the terminator make exactly 96 bytes. Each step writes at 3 * i and
    // overwrites the terminator of the step before; the last starts at 93 and ends at 95.
    char* out = static_cast<char*>(malloc(kPinBytes * 3));
    if (!out) return nullptr;
    for (int i = 0; i < kPinBytes; i++) snprintf(out + 3 * i, 4, i + 1 < kPinBytes ? "%02X:" : "%02X", md[i]);
    return out;
}

char* KSW_SSL_peer_cert_get_signature_algorithm(X509* cert) {
    if (!cert) return nullptr;
    int nid = X509_get_signature_nid(cert);
    const char* ln = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
    return ln ? dupText(ln, strlen(ln)) : nullptr;
}

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Formats the time whose year has already been read from c: MMDDhhmm, seconds when
// two more digits follow, and " GMT" when the text ends in 'Z'.
int printFields(WireCursor c, uint32_t year, char* out) {
    uint32_t month, day, hour, minute, sec;
    if (!c.digits(2, &month) || !c.digits(2, &day) || !c.digits(2, &hour) || !c.digits(2, &minute)) return 0;
    // Keeps the index into kMonths within 0 to 11.
    if (month < 1 || month > 12) return 0;
    // Seconds are optional: when no two digits follow, zero is printed.
    if (!c.digits(2, &sec)) sec = 0;
    uint8_t last;
    const bool gmt = c.peekLast(&last) && last == 'Z';
    // The day is padded with a blank: "240305091500Z" prints as "Mar  5 09:15:00 2024 GMT". The
    // buffer behind out must hold 1024 bytes.
    snprintf(out, 1024, "%s %2u %02u:%02u:%02u %u%s", kMonths[month - 1], day, hour, minute, sec, year,
             gmt ? " GMT" : "");
    return 1;
}

// A negative length becomes an empty text; cast directly it would turn into a huge size.
WireCursor timeText(const char* text, int len) { return WireCursor(text, len > 0 ? static_cast<size_t>(len) : 0); }

}  // namespace

// Two-digit years below 50 belong to 2000 and the rest to 1900: 49 gives 2049 and 50 gives 1950.
// Returns 0 without writing to out when the text does not parse.
int wASN1_UTCTIME_print(const char* text, int len, char* out) {
    WireCursor c = timeText(text, len);
    uint32_t yy;
    if (!out || !c.digits(2, &yy)) return 0;
    return printFields(c, yy < 50 ? 2000 + yy : 1900 + yy, out);
}

// The year is taken as written, so "20500101000000Z" prints as "Jan  1 00:00:00 2050 GMT".
int wASN1_GENERALIZEDTIME_print(const char* text, int len, char* out) {
    WireCursor c = timeText(text, len);
    uint32_t year;
    if (!out || !c.digits(4, &year)) return 0;
    return printFields(c, year, out);
}
