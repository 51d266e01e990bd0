// State of the session window that the signal pump keeps and several parts of the GUI
// read: the main window, the GUI's copy of the session configuration, the session's
// owner, the proxy and target host names, a few flags, and the one download slot
// shared by the trace-file, server-log and print-spool downloads.
//
// Threads: everything here is written on the GUI thread.  The configuration copy and
// the host names are also read on the engine thread (title building, deferred
// full-screen requests), so they are published the way the engine publishes its own
// configuration: a reader gets a held generation or a copy, never a bare pointer into
// something the GUI thread may replace.
#pragma once

#include <cjson/cJSON.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The main window; null before it is built and after it is destroyed.  The pump
// drains the engine's queue only while it exists.
extern GtkWidget* MainWnd;

// ---- The GUI's copy of the session configuration --------------------------------------
using GuiCfgTree = std::shared_ptr<cJSON>;

// The current copy (null before the first GUI_UPDATE_CONFIG).  Any thread; what is
// looked up in it stays valid while the returned pointer is held.
GuiCfgTree guiCfgRoot();
// Publishes a new copy (takes ownership; null clears).  The replaced document is
// deleted once the last reader lets go of it, never under a reader.
void guiCfgRootSet(cJSON* doc);
// Lets go of the copy at the end of the session.
void guiCfgRootShutdown();

// ---- Host names used by the titles -----------------------------------------------------
// At most 255 characters each.  Set on the GUI thread; the getters return copies.
void guiSetProxyHostname(const char* name);
void guiSetTargetHost(const char* name, const char* address);
std::string guiProxyHostname();
std::string guiTargetHostName();
std::string guiTargetHostIP();

// ---- Session owner -----------------------------------------------------------------------
// The owner id of the last configuration and this client's user id (a copy of the
// first owner seen, unless the engine start set it), and whether this client is a
// participant in another user's session: `xdt.ownerID`, `xdt.userID` and `xdt.slave` of
// the engine's desktop state.  The GUI thread writes them holding the connection
// (pioGet); any thread reads.
struct GuiOwnerUpdate {
    bool changed;  // the owner differs from the one stored before
    bool slave;    // the participant state after the update
};
// Applies the owner of a new configuration (null counts as empty).
GuiOwnerUpdate guiSessionOwnerUpdate(const char* owner);
bool guiIsParticipant();
std::string guiOwnerID();
std::string guiUserID();
// Forgets owner and user (end of the session, tests).
void guiSessionOwnerReset();

// ---- Flags -----------------------------------------------------------------------------
extern int bForceSingleWindowMode;  // single-window mode forced by the engine
extern int bWinSignOut;             // the close dialogs offer terminate and sign out
extern int bLastWindowTerminated;   // set before the close dialog opens
extern int bUnsecuredDesktop;       // printing is disabled for this desktop
extern int bToggleDesktop;          // backdrop windows are shown ("ShowDesktopBackdrop")

// ---- The download slot ------------------------------------------------------------------
// One download at a time: the open local file, the size the server announced (0 not
// yet known), the bytes written so far, and whether it is a print-spool file.
extern FILE* fpProxyFile;
extern uint64_t szProxyFile;
extern uint64_t szProxyFileReceived;
extern int bSpoolFile;
// Closes the file if one is open and clears the slot; false when closing reported a
// write error.
bool guiDownloadReset();
