/*
 * Holds the state of the file transfer window and the helpers around it: file entries and their
 * list, the message boxes, folder removal and the size limit. The boxes are reached through the
 * replaceable transferAsk table, so the size check can report a refusal without depending on a
 * particular box. Folder removal works on descriptors and reports the first error it met. The size
 * limit is read from the configuration once and then kept.
 */
#include "dialogs/transfer_files.h"

#include <cjson/cJSON.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/msg_texts.h"
#include "engine/xconfig.h"
#include "gui/message_box.h"

GtkWidget* TransferFilesDialog = nullptr;
GtkWidget* labelProgress = nullptr;
GtkWidget* pbar_file = nullptr;
GtkWidget* btnAbort = nullptr;
int bCancelTransfer = 0;
int bActiveTransfer = 0;
int nSelected = 0;
int iTransfer = 0;
char** pszSelected = nullptr;
TransferFileType* fTypeSelected = nullptr;
TransferFileList filesList = nullptr;
char* currentRemoteFileDir = nullptr;
int qorft_drivesCount = 0;
char* qorft_drivesList[kMaxDrives] = {};
char qorft_drivePath[kMaxDrives][kDrivePathSize] = {};
GtkWidget* comboBox = nullptr;
int current_drive = 0;

// Null strings become empty ones. The entry owns its copies and is released with transferFileFree;
// null means that memory ran out.
TransferFile* transferFileNew(const char* name, uint32_t mtime, const char* sizeText, TransferFileType type) {
    auto* f = static_cast<TransferFile*>(calloc(1, sizeof(TransferFile)));
    if (!f) return nullptr;
    f->m_szFileName = strdup(name ? name : "");
    f->m_nFileSize = strdup(sizeText ? sizeText : "");
    // calloc left the pointers null, so transferFileFree copes with an entry where just one copy
    // succeeded.
    if (!f->m_szFileName || !f->m_nFileSize) {
        transferFileFree(f);
        return nullptr;
    }
    f->m_nLastModTime = mtime;
    f->m_eType = type;
    return f;
}

void transferFileFree(TransferFile* f) {
    if (!f) return;
    free(f->m_szFileName);
    free(f->m_nFileSize);
    free(f);
}

void transferFileListClear(TransferFileList* list) {
    if (!list) return;
    PointerListNode* n = *list;
    while (n) {
        // Read before the node is freed, since the link lives inside it.
        PointerListNode* next = n->next;
        transferFileFree(static_cast<TransferFile*>(n->data));
        free(n);
        n = next;
    }
    *list = nullptr;
}

// ---- The boxes ------------------------------------------------------------------------

namespace {

bool boxQuestion(GtkWidget* parent, const char* text, bool defaultNo) {
    // Buttons are numbered by position and the unused middle one counts, so "_No" is 3. The value
    // is shared with other boxes and is therefore put back to 1 afterwards.
    iActiveButton = defaultNo ? 3 : 1;
    const bool yes = guiMessage(parent, TRUE, POPUP_PARENT, text, GTK_MESSAGE_QUESTION, "_Yes", nullptr, "_No",
                                FALSE) == DLG_RET_FIRST;
    iActiveButton = 1;
    return yes;
}

bool boxOverwrite(GtkWidget* parent, const char* path, int dir) {
    iActiveButton = 3;  // "_Cancel" (the third button) is the default
    const bool ok = GuiIsFTOverwrite(parent, path, dir);
    iActiveButton = 1;
    return ok;
}

void boxMessage(GtkWidget* parent, GtkMessageType type, const char* text) {
    if (type == GTK_MESSAGE_INFO) {
        showMessage(parent, GTK_MESSAGE_INFO, POPUP_DEFAULT, text);
        return;
    }
    guiMessage(parent, TRUE, POPUP_PARENT, text, type, "_OK", nullptr, nullptr, FALSE);
}

// Returns the chosen path, or an empty string when the user cancels or the choice has no local
// path. The chooser itself asks before an existing file is accepted.
std::string boxSaveAs(GtkWidget* parent, const char* folder, const char* name) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new("Save As", parent ? GTK_WINDOW(parent) : nullptr,
                                                     GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                     "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (folder && *folder) gtk_file_chooser_set_current_folder(fc, folder);
    if (name && *name) gtk_file_chooser_set_current_name(fc, name);
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(fc)) {
            chosen = path;
            g_free(path);
        }
    }
    gtk_widget_destroy(chooser);
    return chosen;
}

}  // namespace

// The initialiser is positional: the functions must stay in the order of the fields of
// TransferAsk.
TransferAsk transferAskBoxes() { return TransferAsk{boxQuestion, boxOverwrite, boxMessage, boxSaveAs}; }

TransferAsk transferAsk = transferAskBoxes();

// ---- Removing a tree ------------------------------------------------------------------

namespace {

// Empties the folder open as dirfd (taken over and closed here) and returns 0 when
// everything in it went.  Entries are examined with fstatat without following links,
// and folders are entered by descriptor with O_NOFOLLOW, so that neither a link nor a
// folder renamed meanwhile leads the walk out of the tree; no path is ever built.
int emptyFolderAt(int dirfd, int* firstErrno) {
    DIR* d = fdopendir(dirfd);
    if (!d) {
        // Saved before close, which may change errno. After a failed fdopendir the descriptor is
        // still ours to close; after success closedir does it.
        if (!*firstErrno) *firstErrno = errno;
        close(dirfd);
        return -1;
    }
    int result = 0;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        struct stat sb;
        if (fstatat(dirfd, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            // The entry vanished after readdir listed it, which is the wanted outcome and no
            // failure.
            if (errno == ENOENT) continue;
            if (!*firstErrno) *firstErrno = errno;
            result = -1;
            continue;
        }
        if (S_ISDIR(sb.st_mode)) {
            int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || emptyFolderAt(sub, firstErrno) != 0) {
                // errno belongs to openat only when sub is negative; otherwise the recursive call
                // has already recorded its own error. The walk goes on with the next entry, so as
                // much as possible is removed.
                if (sub < 0 && !*firstErrno) *firstErrno = errno;
                result = -1;
                continue;
            }
            if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0) {
                if (!*firstErrno) *firstErrno = errno;
                result = -1;
            }
        } else if (unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) {
            if (!*firstErrno) *firstErrno = errno;
            result = -1;
        }
    }
    closedir(d);
    return result;
}

}  // namespace

int RemoveDirectoryRecursive(const char* dir) {
    if (!dir || !*dir) {
        errno = EINVAL;
        return -1;
    }
    struct stat sb;
    // lstat looks at the link itself, so a link to a folder takes the unlink branch below.
    if (lstat(dir, &sb) != 0) return -1;
    if (!S_ISDIR(sb.st_mode)) {
        // A link (or a file) where the folder was: it goes, its target stays.
        return unlink(dir);
    }
    int firstErrno = 0;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = emptyFolderAt(fd, &firstErrno);
    // Tried even after a partial failure. If a file inside fails with EACCES, this then fails with
    // ENOTEMPTY, but the caller still sees EACCES because the first error is kept.
    if (rmdir(dir) != 0) {
        if (!firstErrno) firstErrno = errno;
        r = -1;
    }
    if (r != 0) errno = firstErrno;
    return r;
}

// ---- The size limit -------------------------------------------------------------------

namespace {

// Limit in megabytes: -1 means not read yet, 0 means no limit. A later change of the configuration
// goes unnoticed until this is reset to -1.
int fileSizeMax = -1;

int readFileSizeMax() {
    const XconfigTree root = XCONFIGroot();
    const cJSON* item = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "ClientNodeFileTransferMaxSize") : nullptr;
    if (!item) return 0;
    // A plain true means a limit of 1 MB, false means none.
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? 1 : 0;
    if (cJSON_IsNumber(item)) {
        double v = item->valuedouble;
        if (!std::isfinite(v) || v < 0) return 0;  // a negative limit means none
        // Clamped first, because converting a double beyond the range of int is undefined.
        // Fractions are cut: 2.7 becomes 2, and 0.5 becomes 0, which is no limit.
        return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
    }
    if (cJSON_IsString(item) && item->valuestring) {
        // Reads leading digits only: "25MB" gives 25, and text without a number gives 0, so no
        // limit.
        long v = strtol(item->valuestring, nullptr, 10);
        if (v < 0) return 0;
        return v > 2147483647L ? 2147483647 : static_cast<int>(v);
    }
    return 0;
}

}  // namespace

void resetFileSizeLimitForTest() { fileSizeMax = -1; }

// Returns 1 after telling the user that the item is refused, 0 when it may go. Once a limit is
// set, a folder is refused whatever FileSize says.
int CheckFileSizeLimit(uint64_t FileSize, const char* FileName, int bDir) {
    if (fileSizeMax < 0) fileSizeMax = readFileSizeMax();
    if (fileSizeMax == 0) return 0;
    char text[256];
    const char* name = FileName ? FileName : "";
    if (bDir) {
        snprintf(text, sizeof text, "%s\n%s%s", MsgTranslate("File transfer size limited."),
                 MsgTranslate("Cannot transfer folder: "), name);
    } else {
        // Reaching the limit is already too much: with 10 MB, 10485760 bytes are refused and
        // 10485759 pass. The cast keeps the product in 64 bits, as 2048 MB would overflow an int.
        if (FileSize < static_cast<uint64_t>(fileSizeMax) * 1048576u) return 0;
        snprintf(text, sizeof text, "%s %d MB.\n%s%s", MsgTranslate("File transfer size is over the limit of"),
                 fileSizeMax, MsgTranslate("Cannot transfer file: "), name);
    }
    transferAsk.message(TransferFilesDialog, GTK_MESSAGE_INFO, text);
    return 1;
}
