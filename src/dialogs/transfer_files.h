// The state of file transfers shared by the transfer conversation and the File and
// Print Manager window: the list entries, the window's widgets and flags (all empty
// or null while no window exists), the transfer queue, the folder helpers and the
// size limit.  The boxes and questions go through `transferAsk`, so that tests and
// the fuzz target answer them instead of a user.
//
// Threads: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "foundation/utils.h"

// The type letter of a list entry.  Other letters occur: 'a' (a PDF file) and
// whatever the server sends as a listing kind (any byte), hence the fixed type.
typedef enum tagTransferFileType : int {
    keDir = 'd',
    keUp = 'u',  // the ".." entry
    keText = 't',
    keBinary = 'b',
    kePostScript = 'p',
} TransferFileType;

// One list entry before it enters a list store; the texts are owned (malloc).
typedef struct tagTransferFile {
    char* m_szFileName;
    uint32_t m_nLastModTime;
    char* m_nFileSize;  // "%d KB", or empty for folders and ".."
    TransferFileType m_eType;
} TransferFile;

// A pointer list of TransferFile.
typedef PointerList TransferFileList;

TransferFile* transferFileNew(const char* name, uint32_t mtime, const char* sizeText, TransferFileType type);
void transferFileFree(TransferFile* f);
// Frees every entry and empties the list.
void transferFileListClear(TransferFileList* list);

// ---- The window's state -------------------------------------------------------------
extern GtkWidget* TransferFilesDialog;  // the window, null while closed
extern GtkWidget* labelProgress;
extern GtkWidget* pbar_file;
extern GtkWidget* btnAbort;
extern int bCancelTransfer;  // the Abort button was pressed
extern int bActiveTransfer;  // busy: no transfer starts, the lists ignore input
// The transfer queue of the window's selection.
extern int nSelected;
extern int iTransfer;
extern char** pszSelected;
extern TransferFileType* fTypeSelected;
// The remote entries collected since the last listing.
extern TransferFileList filesList;
// The remote folder shown (owned text, null until the server named one).
extern char* currentRemoteFileDir;
// The drives of a Windows server: at most kMaxDrives names, each holding "(" and the
// drive letter; per drive its letter and colon, later its last remote path.
enum { kMaxDrives = 80, kDrivePathSize = 256 };
extern int qorft_drivesCount;
extern char* qorft_drivesList[kMaxDrives];
extern char qorft_drivePath[kMaxDrives][kDrivePathSize];
extern GtkWidget* comboBox;  // the drive box, null without drives
extern int current_drive;

// ---- The boxes ------------------------------------------------------------------------
// Every box the transfers show.  The defaults open the real boxes (message_box.h and
// a Save As chooser); a test or the fuzz target installs its own answers.
struct TransferAsk {
    // A question with "_Yes" and "_No" (defaultNo: "_No" is the default button);
    // true for Yes.
    bool (*question)(GtkWidget* parent, const char* text, bool defaultNo);
    // The overwrite question of a file (dir 0) or a folder (dir 1); true for OK.
    bool (*overwrite)(GtkWidget* parent, const char* path, int dir);
    // An information (GTK_MESSAGE_INFO) or warning box with "_OK"; blocking.
    void (*message)(GtkWidget* parent, GtkMessageType type, const char* text);
    // The Save As chooser, opened in folder, proposing name: the chosen path, or ""
    // when the user cancelled.  The chooser asks about overwriting itself.
    std::string (*saveAs)(GtkWidget* parent, const char* folder, const char* name);
};
extern TransferAsk transferAsk;
// The record of the real boxes.
TransferAsk transferAskBoxes();

// ---- Helpers --------------------------------------------------------------------------
// Removes a folder with everything in it, without following links: a link inside the
// tree is removed, never what it points to.  The path itself must be a real folder
// (a link there is removed as a link, nothing more).  0 when everything went; -1 when
// something stayed (errno of the first failure).
int RemoveDirectoryRecursive(const char* dir);

// 1 when a transfer of this size (bytes) or folder is refused by
// "ClientNodeFileTransferMaxSize" (MiB; 0 or absent: no limit) and the user was
// told; 0 when allowed.  The limit is read once per process.
int CheckFileSizeLimit(uint64_t FileSize, const char* FileName, int bDir);
// Forgets the limit read (tests).
void resetFileSizeLimitForTest();
