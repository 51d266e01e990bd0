/*
 * Builds the test certificates by handing one embedded shell script to sh, and reads facts back
 * out of them with the openssl command. The first call to testPki() constructs a static holder,
 * which writes the script into its temporary folder and runs it there; later calls return the same
 * result. x509Query() runs openssl on one certificate and captures what it prints, and sha256Hex()
 * reduces such output to bare hex digits. Failures come back as a false ok or an empty string, so
 * callers have to check them.
 */
#include "support/tls_pki.h"

#include <cstdio>
#include <memory>

#include "support/test_util.h"

namespace qortest {

namespace {

// One shell script: a configuration with the extension sections and a minimal CA
// database (for the certificates with chosen validity dates), then every key and
// certificate.  $1 is the folder.
const char* kScript = R"SH(
set -e
cd "$1"
cat > pki.cnf <<EOF
[req]
distinguished_name = dn
[dn]
[ca]
default_ca = ca_sect
[ca_sect]
database = $1/index.txt
new_certs_dir = $1/newcerts
serial = $1/serial
default_md = sha256
policy = pol
unique_subject = no
email_in_dn = no
x509_extensions = v3_leaf
[pol]
commonName = supplied
organizationName = optional
[v3_root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[v3_noca]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyCertSign
subjectKeyIdentifier = hash
[v3_leaf]
basicConstraints = CA:FALSE
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
extendedKeyUsage = serverAuth
[v3_self]
basicConstraints = CA:FALSE
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
EOF
mkdir -p newcerts
: > index.txt
echo 1000 > serial
EC="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
selfsigned() { # name subject extensions
  openssl req -x509 -config pki.cnf $EC -keyout $1.key -out $1.pem -subj "$2" -days 3650 -extensions $3 2>/dev/null
}
csr() { # name subject
  openssl req -new -config pki.cnf $EC -keyout $1.key -out $1.csr -subj "$2" 2>/dev/null
}
signed() { # name subject issuer serial
  csr $1 "$2"
  openssl x509 -req -in $1.csr -CA $3.pem -CAkey $3.key -set_serial $4 -days 365 \
    -extfile pki.cnf -extensions v3_leaf -out $1.pem 2>/dev/null
}
dated() { # name subject start end
  csr $1 "$2"
  openssl ca -batch -config pki.cnf -cert root.pem -keyfile root.key -in $1.csr -out $1.pem \
    -startdate $3 -enddate $4 -notext 2>/dev/null
}
selfsigned root "/CN=DEVAD Eviv/O=Devad Root Org" v3_root
signed leafA "/CN=localhost/O=<b>Node & Co<\\/b>/OU=Nodes" root 0x0A1B2C3D4E
signed leafB "/CN=localhost/O=Node B" root 0x1002
dated expired "/CN=localhost/O=Expired" 20200101000000Z 20210101000000Z
dated dated "/CN=dated/O=Dated" 20450301102030Z 20600102030405Z
selfsigned unrelated "/CN=localhost" v3_self
selfsigned fakeRoot "/CN=DEVAD Eviv/O=Impostor" v3_root
signed fakeLeaf "/CN=localhost/O=Fake" fakeRoot 0x2001
selfsigned notCaRoot "/CN=DEVAD Eviv" v3_noca
signed notCaLeaf "/CN=localhost/O=NotCa" notCaRoot 0x2002
selfsigned nearRoot "/CN=DEVAD Evivx" v3_root
signed nearLeaf "/CN=localhost/O=Near" nearRoot 0x2003
)SH";

struct PkiHolder {
    TempDir tmp;
    TlsPki pki;
    PkiHolder() {
        pki.dir = tmp.path();
        std::string script = tmp.file("make_pki.sh");
        // The && chain stops at the first failure, so the script runs only when the folder exists
        // and the file was written. The script's own output goes to stderr, which keeps the test's
        // stdout free of it. Both paths stand in single quotes and so must not contain one.
        pki.ok = !pki.dir.empty() && writeFile(script, kScript) &&
                 runCommand("sh '" + script + "' '" + pki.dir + "' 1>&2") == 0;
        if (!pki.ok) fprintf(stderr, "test PKI could not be made in %s\n", pki.dir.c_str());
    }
};

}  // namespace

const TlsPki& testPki() {
    // Initialised once, even with several threads calling. A failed attempt is kept too: ok stays
    // false for the rest of the process.
    static PkiHolder holder;
    return holder.pki;
}

std::string x509Query(const std::string& cert, const std::string& options) {
    std::string out;
    // The options are left unquoted so that the shell splits them into several arguments. Partial
    // output of a failed run is dropped.
    if (runCommand("openssl x509 -in '" + cert + "' -noout " + options + " 2>/dev/null", &out) != 0) return "";
    return out;
}

std::string sha256Hex(const std::string& cert) {
    std::string out = x509Query(cert, "-fingerprint -sha256");
    // The label before the equals sign has to go first, because its own letters and digits would
    // pass the hex filter: "sha256 Fingerprint=0A:1B" must give "0A1B".
    auto eq = out.find('=');
    if (eq == std::string::npos) return "";
    std::string hex;
    for (char c : out.substr(eq + 1))
        if (isxdigit(static_cast<unsigned char>(c))) hex += c;
    return hex;
}

}  // namespace qortest
