// Where the File and Print Manager starts on each side: the '@' macros of the
// configured start paths ("InitialLocalPath", "InitialRemotePath"), and the
// remembered locations of "globalSettings.jcfg" beside the user client directory:
// per server host and user the remote folder shown last (most recent first, at most
// 100), and the folders the window shows now.  The document is read on first use and
// kept for the rest of the process; it is written when the window closes, and only
// when a start path asked for the remembered location.
//
// Threads: GUI thread only.
#pragma once

// Expands the macro whose letter ch points at (the character after an '@') for the
// local side (bLocal non-zero) or the server's:
//   'C'  the remembered location
//   'X'  a Unix path: "$HOME", "~", "~/..." (local side), "@s" (the user name: local
//        or the server's), "@u" (the session's login name, local side)
//   'W'  a Windows path, "@s" the server's user name
// Letters in either case; anything else gives null.  The result is a new text
// (malloc) or null; the configured text is not changed.
char* expandFTmacro(const char* ch, int bLocal);

// The window shows a new local folder, or the server named its current one; kept in
// the document only once a start path asked for the remembered location.
void ftLocationsSetLocal(const char* dir);
void ftLocationsSetRemote(const char* dir);
// The window closes: the remote folder shown is remembered for the server and user,
// and the document written (when a start path asked for the remembered location).
void ftLocationsSave();

// The document's path ("" when the user client directory has no '/').
const char* ftLocationsPath();

// Tests: the user client directory to use (null: the client's), and forgetting the
// document read and every state.
void ftLocationsUseUserDirForTest(const char* dir);
void ftLocationsResetForTest();
