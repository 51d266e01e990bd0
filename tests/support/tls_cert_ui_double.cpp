/*
 * Fills the certificate warning's callback table with functions that log to one shared record and
 * open no window. create and destroy switch dialogExists, which existing reads, so the code under
 * test finds a dialog between those two calls.
 */
#include "support/tls_cert_ui_double.h"

namespace qortest {

namespace {

CertUiRecord gRecord;
int gDialog;  // the address stands for the dialog

void* existing() { return gRecord.dialogExists ? &gDialog : nullptr; }

void* create(X509* cert, const char* server) {
    gRecord.createdFor = cert;
    gRecord.calls.push_back(std::string("create ") + (server ? server : "(null)") + (cert ? " cert" : " nocert"));
    gRecord.dialogExists = true;
    return &gDialog;
}

void label(void* dlg, const char* name, const char* text) {
    gRecord.calls.push_back(std::string(dlg == &gDialog ? "" : "?") + "label " + name + " " + text);
}

void step(const char* what, void* dlg) { gRecord.calls.push_back(std::string(dlg == &gDialog ? "" : "?") + what); }
void show(void* dlg) { step("show", dlg); }
void centre(void* dlg) { step("centre", dlg); }
void classHint(void* dlg, const char* name, const char* cls) {
    step((std::string("class ") + name + "/" + cls).c_str(), dlg);
}
void run(void* dlg) { step("run", dlg); }
void destroy(void* dlg) {
    step("destroy", dlg);
    gRecord.dialogExists = false;
}
void exitProcess(int status) {
    gRecord.exits++;
    gRecord.exitStatus = status;
    gRecord.calls.push_back("exit " + std::to_string(status));
}

const SSLCertificateUi kUi = {existing, create, label, show, centre, classHint, run, destroy, exitProcess};

}  // namespace

CertUiRecord& installCertUiDouble() {
    // The reference returned is to the same global each time, so a new installation also clears
    // what earlier holders see.
    gRecord = CertUiRecord{};
    SSLSetCertificateUi(&kUi);
    return gRecord;
}

}  // namespace qortest
