// What a server's certificate can make the certificate code read: the ASN.1 time
// printers over arbitrary time texts, and every field getter and the node-CA test
// over an arbitrary DER certificate.  The first byte chooses: 0 UTCTime text,
// 1 GeneralizedTime text, anything else a DER certificate.
// Seeds: time texts, and DER certificates made with
//   openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null
//     -subj "/CN=DEVAD Eviv/O=Org/OU=Unit" -days 1 -outform DER -out <file>
// (one byte 2 put in front).
// fuzz-libs: qor_foundation
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/tls_wrap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    data++;
    size--;
    if (mode < 2) {
        // An exact-size copy: the printer must not read past the given length.
        std::vector<char> text(data, data + size);
        char out[1024];
        int len = static_cast<int>(size);
        if (mode == 0)
            wASN1_UTCTIME_print(text.empty() ? nullptr : text.data(), len, out);
        else
            wASN1_GENERALIZEDTIME_print(text.empty() ? nullptr : text.data(), len, out);
        return 0;
    }
    const unsigned char* p = data;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (!cert) return 0;
    char* (*getters[])(X509*) = {
        KSW_SSL_peer_cert_get_org_common_name,     KSW_SSL_peer_cert_get_org,
        KSW_SSL_peer_cert_get_org_unit,            KSW_SSL_peer_cert_get_issued_by_common_name,
        KSW_SSL_peer_cert_get_issued_by_org,       KSW_SSL_peer_cert_get_issued_by_org_unit,
        KSW_SSL_peer_cert_get_cert_serial_num_formatted, KSW_SSL_peer_cert_get_time_issued_on,
        KSW_SSL_peer_cert_get_time_expires_on,     KSW_SSL_peer_cert_get_SHA256_fingerprint_formatted,
        KSW_SSL_peer_cert_get_signature_algorithm,
    };
    for (auto* get : getters) free(get(cert));
    free(KSW_SSL_peer_cert_get_SHA256_fingerprint(cert));
    KSW_is_node_ca_for(cert, cert);
    X509_free(cert);
    return 0;
}
