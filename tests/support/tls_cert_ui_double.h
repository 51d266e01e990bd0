// A recording stand-in for the GUI calls of the certificate warning: every call is
// appended to calls() as one line, the exit call returns instead of ending the
// process.
#pragma once

#include <string>
#include <vector>

#include "foundation/tls_cert_failed.h"

namespace qortest {

struct CertUiRecord {
    std::vector<std::string> calls;   // "create <server> <cert?>", "label <name> <text>", ...
    bool dialogExists = false;        // what CertificateAcceptDlg reports
    X509* createdFor = nullptr;       // the certificate handed to create
    int exits = 0;
    int exitStatus = -1;
};

// Installs the double (and clears the record); uninstall with SSLSetCertificateUi(nullptr).
CertUiRecord& installCertUiDouble();

}  // namespace qortest
