// The file-transfer conversation with the server: the requests this side sends
// (transfers, listings, renames, deletions), the handler of the server's transfer
// messages, listing entries and status reports, and the progress display of the File
// and Print Manager.
//
// A transfer's local path is fixed when it starts (the code-0 request this side
// sends); later messages only echo names, and a message for no running transfer is
// answered without opening, writing or removing anything.  A download is written to
// a temporary file made exclusively beside its target, which takes the target's
// name only once the announced size arrived: a cancel, an abort, a failed write or
// the end of the session removes that temporary file and nothing else.
//
// The server moves one chunk at a time and waits for the answer.  So that the local
// work overlaps that round trip, an upload reads its next chunk as soon as it sent
// one, and a download answers a chunk before it writes (or unpacks) it, unless the
// chunk completes a file or the user's Abort is pending (a chunk that then fails is
// followed by the failure's answers).  A folder download unpacks on a thread of its
// own, up to two chunks behind the conversation: the next chunk's way and reception
// then overlap the unpacking too.  A chunk that fails there is heard of when the
// thread must have finished it, as the chunk after the next one arrives or at the
// archive's end (code 8): the chunks in between have had their 5.
//
// The server may start a transfer itself (code 10).  It runs only with the user's
// consent (unless "InsecureAutomaticFileTransfer" is 1) and only on a local path that
// says exactly where it leads: absolute, without empty, "." or ".." components;
// "?" lets the user choose the path in a Save As chooser.
//
// Threads: GUI thread only (the signal pump and the window's handlers); only a folder
// download's unpacking runs on its thread, which never calls back into the GUI (its
// progress is shown from the GUI thread).
#pragma once

#include <cstddef>
#include <cstdint>

// Progress codes of the transfer messages.
enum {
    FT_PD_START = 0,
    FT_PD_NEED_OVERWRITE_CONFIRM = 1,
    FT_PD_OVERWRITE_CONFIRMED = 2,
    FT_PD_READY = 3,
    FT_PD_DATA = 4,
    FT_PD_NEXT = 5,
    FT_PD_ABORTED = 6,
    FT_PD_CANCELLED = 7,
    FT_PD_DONE = 8,
    FT_PD_MANAGER_INFO = 9,
    FT_PD_REMOTE_REQUEST = 10,
    FT_PD_NONE = 11,
    FT_PD_MANAGER_OPEN = 12,
    FT_PD_MANAGER_CLOSED = 13,
};

// The largest chunk of an upload message.
constexpr int32_t kFtChunk = 65536;

// ---- Requests ---------------------------------------------------------------------------
// A transfer request; afterwards the busy flag bActiveTransfer is set for code 0,
// cleared for 7 and 8, and then cleared in any case unless a transfer the server
// started runs.  A code-0 request with a local name starts a transfer on that path.
void notify_transfer_file(int direction, int filetype, int action, int progress, uint64_t filesize,
                          const char* desktop_fname, const char* proxy_fname, uint32_t datalen, const uint8_t* pdata);
// A listing of the remote folder (null: the folder the window shows).
void notify_remote_files_list(const char* remoteFileDir);
void notify_proxy_rename_file(const char* szSourceFile, const char* szDestFile);
void notify_proxy_delete_file(const char* szFilename);

// ---- The server's messages (payloads lent for the call) -----------------------------------
void processProxyFTreply(const uint8_t* data, size_t len);
void populate_transfer_files_list(const uint8_t* data, size_t len);
void ft_status_report(const uint8_t* data, size_t len);

// ---- Other operations -------------------------------------------------------------------
// Stops the current transfer from this side (code 7); the partial download goes.
void FTDesktopAbort(int bDeleteLocalFile);
// The progress display; with no name and both sizes 0 it runs the abort path.
void _fileTransferProgress(const char* filename, uint64_t Filesize, uint64_t Received);
// The progress callback of the folder streams.
void zip_stream_progress(void* closure, const char* filename, uint64_t size, uint64_t progress, int32_t status);
// A warning box for a failed operation on fName (operations 1 and 3: "name:\nerror").
void processErrors(const char* fName, int oper, const char* error);
// The session ended: the running transfer is dropped, its temporary file removed.
void fileTransferSessionEnded();

// ---- State read by the main window --------------------------------------------------------
extern int bFTProcessIsRunning;  // a transfer the server started runs
extern int FTAbortedByUser;
int fileTransferRunning();
int fileTransferHostKnown();
void fileTransferClearActive();
void fileTransferForgetRemoteDir();
// The window closed: the server's host and user names are forgotten until its next
// manager information.
void fileTransferForgetNames();
// The user agreed already to replace the folder of the download just requested: the
// conversation does not ask again (the old folder still goes only once the new one
// is complete).
void fileTransferOverwriteConfirmed();
// The manager information (empty when unknown).
const char* fileTransferHostName();
const char* fileTransferUserName();

// Tests: forgets every transfer state.
void fileTransferResetForTest();
