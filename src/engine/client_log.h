// Queries of the automatic-reconnect state that the connection set-up words its
// messages by.  The reconnect loop of the process entry sets the state.
#pragma once

// Set once a lost connection has been handled by the reconnect loop (its first
// attempt started); never cleared.
extern int auto_reconnect_attempted;

// The value of auto_reconnect_attempted.
int CONNmngrAutoReconnectAttempted();
