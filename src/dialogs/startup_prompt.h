// The server's prompt (message 54): before the proxy manager starts the session on a
// host it may ask for the host, the user, the password and the start command.  The
// connection-parameters dialog asks for them, keeps the host history, and answers
// with the password encrypted for the server; the prompt-reply method opens the
// host-prompt reply dialog instead (prompt_reply.h).
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

// Entry from the engine signal pump: the payload is lent for the call.  Opens at most
// one window; a payload that does not parse opens nothing and answers nothing.
void RunStartupPrompt(GtkWidget* parent, const uint8_t* buf, size_t len);

// The open connection-parameters dialog, or null.  Its widgets are stored on it by
// name: "cmbHost", "edtHost", "edtUser", "edtPassword", "txtCommand", "btnOK",
// "btnCancel".
GtkWidget* startupPromptWindow();
