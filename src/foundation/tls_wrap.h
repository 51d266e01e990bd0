// The TLS wrapper (prefix KSW): process-wide TLS state of the client, the peer
// check that decides whether a server is accepted (pinned SHA-256 fingerprint, a
// node certificate authority learnt from a pinned server, or standard verification
// with the host name), the certificate field getters of the certificate viewer and
// the ASN.1 time printers.
//
// Threads: the process-wide state (context, pin, node CA, failure callback) is set
// at start-up and during set-ups, on the thread that starts the engine; it has no
// lock.  The getters and the time printers may be called from any thread.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

// One TLS connection of the wrapper; stands for the OpenSSL connection.
struct kpz_ssl_wrap;
typedef kpz_ssl_wrap* KSW_SSL;

// Certificate-failure callback: the peer certificate (or none) and the connection's
// server name; returns true to accept the peer.
typedef bool (*KSW_CertFailed_Func)(X509* peer, const char* serverName);

// Subject common name of a node certificate authority.
#define KSW_NODE_CA_COMMON_NAME "DEVAD Eviv"
// Shown for a certificate field that is absent or empty, or for a missing certificate.
#define KSW_NOT_PART_OF_CERT "<Not Part Of Certificate>"
// The OpenSSL configuration application name of the client.
#define KSW_CONFIG_APPNAME "quillodravel"

// ALPN list offered once a node CA is known: 3 "QOR" 5 "ZOZud".
extern const unsigned char kswNodeAlpn[10];

// Process-wide state.
extern SSL_CTX* global_contextp;               // client context; owned here, freed by KSW_Exit
extern unsigned char* fingerprint_wanted;      // the pin as bytes (malloc'd), or null
extern int fingerprint_len;                    // 0 no pin, -1 invalid pin text, else byte count
extern KSW_CertFailed_Func cfFunc;             // certificate-failure callback, or null
extern X509* node_certificate;                 // learnt node CA (one reference held), or null
extern char signiture_algorithm_text[128];     // long name of the last fingerprinted signature
extern int sslPrivateIndex;                    // ex-data index of the server name on a connection

// Initialises OpenSSL once (configuration loaded under KSW_CONFIG_APPNAME, built-in
// engines, error strings of the SSL and crypto layers) and allocates sslPrivateIndex.
// Must run before anything else in the process initialises OpenSSL (the HTTP client
// library included) for the application name to take effect.  1 on success, else 0.
int KSW_Init();

// Installs the client context: the wrapper takes one reference of its own (the
// caller keeps and frees its own reference), replacing and releasing an earlier one.
// Null clears it.
void KSW_set_client_context(SSL_CTX* ctx);
void KSW_set_CertFailed_Func(KSW_CertFailed_Func func);

// Frees the client context, the pin and the learnt node CA and clears them and the
// failure callback.
void KSW_Exit();

// Sets the pin from the hex text of "-certfp": forgets any earlier pin; null or ""
// means no pin; a text of odd length makes fingerprint_len -1; otherwise each byte is
// the base-16 value of the next two characters.  1 when a pin or no pin was set,
// 0 for an invalid text.
int KSW_SetFingerPrint(const char* hex);

// Receives every byte a connection sends, from inside the TLS calls on it.  It must
// take all of them (sending what the socket takes and keeping the rest) and return
// true, or return false for a fatal error.
typedef bool (*KSW_WriteSink)(void* ctx, const char* data, size_t len);

// Connection handle.  KSW_SSL_new creates a connection on the client context that
// reads from the descriptor and writes through the sink, with the server name
// attached under sslPrivateIndex (not copied: the caller keeps it alive); null
// without a context or sink, or on failure.
KSW_SSL KSW_SSL_new(int fd, const char* serverName, KSW_WriteSink sink, void* sinkCtx);
void KSW_SSL_free(KSW_SSL s);
SSL* KSW_SSL_get_ssl(KSW_SSL s);
void KSW_SSL_set_read_ahead(KSW_SSL s, int yes);

// Checks the peer of a finished handshake; calls the failure callback when the
// checks fail.  1 accepted, 0 rejected.
int KSW_SSL_check_peer(KSW_SSL s);

// The node-CA rules, exposed for tests.  A candidate is taken as node CA only when
// it is a self-signed CA certificate (basicConstraints CA) whose subject common name
// is exactly "DEVAD Eviv" and whose key verifies the leaf's signature.
bool KSW_is_node_ca_for(X509* candidate, X509* leaf);
// Verifies the leaf (with the peer's chain as untrusted intermediates, may be null)
// against a store that holds only the learnt node CA; false without a node CA.
bool KSW_verify_with_node_ca(X509* leaf, STACK_OF(X509)* untrusted);

// Newly allocated (malloc) UTF-8 text of the first entry of the NID in the name, or
// null when there is none.  The caller frees it.
char* cert_get_value(X509_NAME* name, int nid);

// Certificate field getters of the viewer: each returns a new malloc'd allocation
// (text, or 32 digest bytes) which the caller frees, or null (also for a null
// certificate).
char* KSW_SSL_peer_cert_get_org_common_name(X509* cert);
char* KSW_SSL_peer_cert_get_org(X509* cert);
char* KSW_SSL_peer_cert_get_org_unit(X509* cert);
char* KSW_SSL_peer_cert_get_issued_by_common_name(X509* cert);
char* KSW_SSL_peer_cert_get_issued_by_org(X509* cert);
char* KSW_SSL_peer_cert_get_issued_by_org_unit(X509* cert);
char* KSW_SSL_peer_cert_get_cert_serial_num_formatted(X509* cert);
char* KSW_SSL_peer_cert_get_time_issued_on(X509* cert);
char* KSW_SSL_peer_cert_get_time_expires_on(X509* cert);
unsigned char* KSW_SSL_peer_cert_get_SHA256_fingerprint(X509* cert);
char* KSW_SSL_peer_cert_get_SHA256_fingerprint_formatted(X509* cert);
char* KSW_SSL_peer_cert_get_signature_algorithm(X509* cert);

// ASN.1 time printers: format a UTCTime (at least 10 leading digits YYMMDDhhmm) or a
// GeneralizedTime (at least 12, YYYYMMDDhhmm) text of len bytes as
// "Mon DD hh:mm:ss YYYY[ GMT]" into out (1024 bytes).  A text that is too short,
// holds a non-digit among the required digits or a month outside 1 to 12 leaves out
// untouched and gives 0; success gives 1.
int wASN1_UTCTIME_print(const char* text, int len, char* out);
int wASN1_GENERALIZEDTIME_print(const char* text, int len, char* out);
