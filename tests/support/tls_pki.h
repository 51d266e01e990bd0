// A test PKI made with the openssl command line once per test program, in a private
// temporary folder.  All keys are EC P-256.
//
//   root        "DEVAD Eviv" (O "Devad Root Org"), self-signed CA
//   leafA       CN localhost, O "<b>Node & Co</b>", OU "Nodes", serial 0A1B2C3D4E, by root
//   leafB       CN localhost, O "Node B", by root
//   expired     CN localhost, by root, valid 2020-01-01 .. 2021-01-01
//   unrelated   CN localhost, self-signed, not a CA, no organisation
//   dated       CN dated, by root, valid 2045-03-01 10:20:30 .. 2060-01-02 03:04:05
//   fakeRoot    "DEVAD Eviv", self-signed CA with another key; fakeLeaf by it
//   notCaRoot   "DEVAD Eviv", self-signed, basicConstraints CA:FALSE; notCaLeaf by it
//   nearRoot    "DEVAD Evivx", self-signed CA; nearLeaf by it
//
// Leaves carry subjectAltName DNS:localhost and IP:127.0.0.1.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

namespace qortest {

struct TlsPki {
    bool ok = false;
    std::string dir;
    std::string cert(const std::string& name) const { return dir + "/" + name + ".pem"; }
    std::string key(const std::string& name) const { return dir + "/" + name + ".key"; }
};

// Made on first use; ok is false (and the log explains) when openssl failed.
const TlsPki& testPki();

// Output of `openssl x509 -in <cert> -noout <options>` (empty on failure).
std::string x509Query(const std::string& cert, const std::string& options);

// SHA-256 fingerprint of a PEM certificate file as 64 hex digits (no colons).
std::string sha256Hex(const std::string& cert);

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Reads a PEM certificate file; null when it cannot be read.
inline X509Ptr loadCertFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return X509Ptr(x);
}

}  // namespace qortest
