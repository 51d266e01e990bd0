// The client main: one run of qorc, from start-up to the end of one connection.  It
// sets up the directories, GTK, the TLS library with the client context and the event
// library's locks, reads the command line, starts the engine, runs the session window
// (or, without one, a headless loop over the engine's signals), and tears everything
// down again in order, deciding at the end whether the session should be reconnected.
// The process entry (process_entry.h) runs it once per connection.
//
// Threads: the GUI thread (the process's main thread).
#pragma once

#include <openssl/types.h>

#include <cstdint>

// bIsWaylandBackend, set when the default display is a Wayland display, is in
// engine/cmdline.h.
// Set by a start refused for a network switch: asks for a reconnect at clean-up.
extern int bSwitchingNetwork;

// The session-lock record, taken from the session configuration when a session ends
// locked: minutes of inactivity, the password hash, the launch id, the session, user
// and group names (empty texts when absent).
#define SESSION_LOCK_TEXT_SIZE 256
extern int nSessionLockTimeout;
extern char szSessionLockPasswordHash[1024];
extern char szLaunchID[SESSION_LOCK_TEXT_SIZE];
extern char szsessionName[SESSION_LOCK_TEXT_SIZE];
extern char szuserName[SESSION_LOCK_TEXT_SIZE];
extern char szgroupName[SESSION_LOCK_TEXT_SIZE];

// One run: 0 when the engine start was attempted (whatever its result and whatever
// ended the session), 1 when start-up failed before it (directories, display).
int fyxxc_main(int argc, char** argv);

// The name of the local display (null before the first run).
const char* QORgetDisplay();

// The client TLS context for the processor feature mask: TLS 1.2 at least; with the
// AES bit the "HIGH" list and the library's TLS 1.3 suites, without it ChaCha20
// first in both; the fall-back list when a list is refused; SSL_OP_ALL and
// SSL_OP_NO_TICKET.  Null when the context cannot be made.
SSL_CTX* initContext(uint32_t cpuMask);

// The libraries of one run: TLS (with the client context for cpuSupport(), the
// certificate-failure callback and the TLS-available flag) and the event library's
// locks.  The random seed from /dev/urandom is added when it can be read.
void setupLibs();

// The end-of-session decision: flips the reconnect state when the lost session
// should be reconnected, or when it ended locked (then the lock record is read from
// the session configuration first).
void CONNmngrCleanup();

// The headless stand-in of the session window's run: a GLib main loop whose 100 ms
// timeout drains the engine's signals, logs each code, frees the records and quits
// on GUI_QUIT.
void headlessRunMain();
