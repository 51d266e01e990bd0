// The host-prompt reply dialog: while the server waited for a login prompt of the
// host, the host printed something else; the dialog shows it and sends back the
// user's reply (encrypted for the server), a retry, a cancel or the start command.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Opens the dialog over parent.  commandField is the prompt's command field: the
// start command, a carriage return and line feed, then what the host printed.
// clientIndex is the prompt's client-index field, serverKey its public key (DER,
// may be empty).  Dropped while a reply dialog is open.
void RunPromptReplyDlg(GtkWidget* parent, const char* reason, const std::string& commandField,
                       const std::string& clientIndex, const uint8_t* serverKey, size_t serverKeyLen);

// The open reply dialog, or null.  Its widgets are stored on it by name: "lblReason",
// "txtPrompt", "edtReply", "btnReply", "btnRetry", "btnCancel", "lblCommand",
// "chkHideReply", "btnCommand".
GtkWidget* promptReplyWindow();

// "Do not log the reply": the last state of the check box, for the life of the
// process (starts set).
extern gboolean bHideReply;
