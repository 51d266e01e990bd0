// The host text of the server's XDMCP host message: "<name>  (<address>)  (<status>)",
// split into the chooser's three columns, and the way the chooser and the query
// dialog hand their choices to the engine.
//
// Threads: any (the split); GUI thread (the notifications).
#pragma once

#include <string>

#include "engine/notify.h"

// The longest host text the chooser takes; longer texts are cut first.
#define XDMCP_HOST_TEXT_MAX 255

struct XdmcpHostRow {
    std::string name, address, status;
};

// Splits a host text.  At most XDMCP_HOST_TEXT_MAX bytes are read (a UTF-8 character
// cut there is dropped); the name is what comes before the first "(" less its last
// two characters, the address what lies between the first and the second "(" less
// its last three, the status what follows the second "(" less its last one.  A part
// too short for what is taken off is empty, and so are address and status without a
// second "(", and all three without any.  Every part is valid UTF-8 (invalid bytes
// of the server's text are replaced).
XdmcpHostRow xdmcpSplitHost(const char* text);

// Hands a notification of the chooser or the query dialog to the engine (and to the
// test tap first, when one is set).
void xdmcpNotify(const EngineNotify& record);
// GUI_XDMCP with the choice and the text (may be null), and GUI_FOCUS.
void xdmcpNotifyChoice(int choice, const char* text);
void xdmcpNotifyFocus();
// GUI_CLOSE_SESSION with choice 3, the Exit buttons' request.
void xdmcpNotifyCloseSession();

// Test seam: called with every notification before it is sent (null: none).
void xdmcpSetNotifyTapForTest(void (*tap)(const EngineNotify* record));
