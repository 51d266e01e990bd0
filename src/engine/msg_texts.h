// Message texts: message codes (sent by the server with its messages and session-end
// notices, and used by the main window and the dialogs) become translated texts of
// the text domain "qorc".
//
// Some texts hold "%s" or "%d".  They are filled with MsgFormat, which knows only
// those two directives: a translation catalogue can never make it read arguments
// that were not passed, and server-supplied text is only ever an argument.
#pragma once

#include <initializer_list>
#include <string>

#define QOR_TEXT_DOMAIN "qorc"

#define MESGErrCannotConnectToHost_sd "Failed to connect to host %s."
#define MESGWarnFileCannotOpen "Could not open file: "
#define MESGqorClient "Quillo Dravel Client"
#define MESGInfoAttemptingReconnect                                                                         \
    "Quillo Dravel Client is attempting to recover from a connection interruption.\n[%s] \nConnecting to " \
    "%s [%s]  attempt: %d.\n\nYou can cancel the attempt and resume the session at a later time. You may " \
    "have to re-login to resume your session."
#define MSGErrLostProxy "Connection to the server has been lost."
#define MESGnotPartOfCert "<Not Part Of Certificate>"

// Message codes used by the engine and the GUI.
enum {
    MSG_ADMIN_MESSAGE = 254,
    MSG_LOST_CONNECTION = 259,
};

// The untranslated table text of a code ("Unknown." for codes outside the table;
// for 254, the administrator header is built by GetMsgStr).
const char* MsgTableText(int code);

// Returns a new text (free() it): the translated table text, followed by "\r" and
// the translated detail when a non-empty detail is given ("\r" only when the table
// text is not empty).  Code 254 builds the administrator-message header.
char* GetMsgStr(int code, const char* detail);

// Translation in the domain "qorc".
const char* MsgTranslate(const char* text);

// One argument of MsgFormat: a text for "%s" or a number for "%d".
struct MsgArg {
    MsgArg(const char* s) : text(s ? s : ""), isNumber(false) {}
    MsgArg(const std::string& s) : text(s.c_str()), isNumber(false) {}
    MsgArg(int n) : text(nullptr), number(n), isNumber(true) {}
    const char* text;
    long long number = 0;
    bool isNumber;
};

// Fills the "%s" and "%d" directives of a message text, in order, with the
// arguments ("%%" gives "%").  A directive whose argument is missing or of the other
// kind is left out; any other "%" sequence is copied as it stands.
std::string MsgFormat(const char* text, std::initializer_list<MsgArg> args);

// Binds the text domain "qorc" to a catalogue folder (normally "./locale"), but only
// when every file and folder of it belongs to the real user (or to root) and is not
// writable by group or others; otherwise logs one warning and uses the untranslated
// texts.  Returns 1 when the catalogue is used.
int MSGbindTextDomain(const char* dir);
