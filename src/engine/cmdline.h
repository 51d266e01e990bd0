// The client's command line and proxy environment: the parsed record args, the
// remembered texts that the reconnect loop rebuilds the next run's arguments from,
// the proxy chain from QOR_PROXY (or from the desktop's proxy settings through the
// system proxy library, loaded at run time) and QOR_PROXY_CRED, and the choice of
// the server among the candidates.
//
// Threads: the GUI thread, once per run of the client main.
#pragma once

// The parsed arguments.  Every text is owned by the record (malloc); when its
// option is given again, the old text is freed and replaced.
struct XARG {
    char* server;      // the host selected at the end of the parse
    char* cookie;      // "-cookie"
    char* extrakey;    // "-resume" or "-join" (the later one wins)
    char* url;         // "-url": dashboard address
    char* helpurl;     // "-helpurl"
    char* lang;        // "-lang"
    int isJoin;        // 1 after "-join"; 0 at the start of every parse
    char* Certfp;      // "-certfp"
    char* Username;    // "-username"
    char* autoserver;  // "-autoserver"
};
extern XARG args;

// Remembered texts, values cut at 255 characters.  pszRemember_AutoServer holds
// the "-server" value until the host selection replaces it with the chosen host.
#define REMEMBER_SIZE 256
extern char pszRemember_CommandlineHost[REMEMBER_SIZE];
extern char pszRemember_AutoServer[REMEMBER_SIZE];
extern char pszRemember_Cookie[REMEMBER_SIZE];
extern char pszRemember_Certfp[REMEMBER_SIZE];
extern char pszRemember_Username[REMEMBER_SIZE];
extern char pszRemember_Host[REMEMBER_SIZE];

// Set by "-resume".
extern int bSessionResuming;

// Name of the local display; set by the client main on every run (malloc, or null
// before), read by the keymap compile.
extern char* pszDisplay;

// Set by the client main on every run when the default display is a Wayland
// display; read by the negotiation's input set-up.
extern int bIsWaylandBackend;

// The usage text that "-h" prints (a newline is added).
extern const char* const kQorUsage;

// Fills args and the remembered texts from the arguments (from the second; the
// scan stops at the first null entry), reads the proxy environment, then selects
// the server.  Unknown arguments are skipped one at a time; an option that takes a
// value but stands last is ignored.  "-h" prints the usage text and ends the
// process with status 1.  "-join" also sets the session window's sharing state
// (through engineGuiCalls.setShareStatus).
void parseCommandLine(int argc, char** argv);

// The parsed values the main window and the dialogs show.
const char* QORgetDashboard();
const char* QORgetHelp();
const char* QORgetLang();
const char* QORgetCookie();
const char* QORgetExtraKey();

// The system proxy's answer for the candidates of pszRemember_AutoServer followed
// by the rest of QOR_PROXY after "system://": the proxy list handed to
// setHTTPProxyServer (written into out, at most size - 1 characters).
void GetHttpProxyServerForUrl(const char* qorProxy, char* out, int size);

// Loads the system proxy library on first use (once per process): 1 when its three
// functions were found.
int loadPROXYLib();
// Test seam: forgets the load attempt and tries the given library names (a null-
// terminated list; null: the standard names) at the next load.
void loadPROXYLibReset(const char* const* names);

// Frees every text of args and clears the record.
void freeArgs();
