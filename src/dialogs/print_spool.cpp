/*
 * Runs the client's half of a conversation with the server's print spool. Listing entries collect
 * in filesList until an empty payload ends the listing, which then fills the Print Manager or
 * starts automatic printing. A download is a loop of one read request and one answer:
 * doTransferFiles opens the local file and sends the first request, and spoolFileRead stores each
 * answer and asks for the next. The end of a file raises GUI_PRINT_NEXT with bSpoolFile, and
 * getNextFile then fetches the next of operationNames or finishes with doPrintFiles. The stream
 * and byte counts (fpProxyFile, szProxyFile, szProxyFileReceived) are globals, so one download
 * runs at a time.
 */
#include "dialogs/print_spool.h"

#include <errno.h>
#include <fcntl.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialogs/dialog_window.h"
#include "dialogs/print_command.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/signals.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/wire_cursor.h"
#include "foundation/zlib_block.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/message_box.h"

namespace spool {

PrintFileList filesList = nullptr;
SpoolFilesData data = {};
GtkWidget* SpoolFilesDialog = nullptr;
int bAutoPrint = 0;
char szCurrentDir[256] = "";
int nTransferred = 0;
std::vector<std::string> operationNames;

namespace {

constexpr const char* kSpoolDir = "/spool/";
// The most one chunk may inflate to while the file's size is unknown (a known size
// bounds it by what is still to come).
constexpr uint64_t kMaxChunkOutput = 256ull << 20;

// The name of the last file fetched while automatic printing runs.
std::string autoPrintFileName;
// The running download: its local path, whether the server announced its size, and
// whether the user pressed Cancel.
std::string fileNameInProgress;
bool sizeKnown = false;
int bCancelTransfer = 0;
// Cancel ends the whole operation: the files after the cancelled one are not
// fetched and nothing is printed.
bool operationCancelled = false;

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

// Flag 1 with a file's path starts a read, flag 1 with the bare folder asks for the next answer,
// and flag 0 ends the read. The notice points into name, which for callers passing kSpoolDir is a
// temporary that dies after the call.
void sendFileRead(int flag, const std::string& name) {
    EngineNotify n{};
    n.type = GUI_FILE_READ;
    n.u.fileRead = {flag, name.c_str()};
    engine_notify(&n);
}

void sendFilename(SignalType type, const std::string& name) {
    EngineNotify n{};
    n.type = type;
    n.u.filename = name.c_str();
    engine_notify(&n);
}

void deletePrintFile(const char* name) { sendFilename(GUI_FILE_DELETE, std::string(kSpoolDir) + name); }

// Prefers the engine's message hook and falls back to the local message box when no hook is set.
void showWriteError() {
    if (engineGuiCalls.ShowMessage)
        engineGuiCalls.ShowMessage(nullptr, 1, POPUP_DEFAULT, tr("Error writing File."));
    else
        showMessage(nullptr, GTK_MESSAGE_ERROR, POPUP_DEFAULT, tr("Error writing File."));
}

int countPrintableFiles(int* total) {
    int all = 0, printable = 0;
    for (PointerList p = filesList; p; p = p->next) {
        ++all;
        printable += getPrintability(static_cast<PrintFile*>(p->data)->m_eType);
    }
    if (total) *total = all;
    return printable;
}

// Flushing with each chunk makes a full disk show up at the chunk that hits it, while
// spoolFileRead can still stop asking for more.
bool writeAll(FILE* f, const uint8_t* bytes, size_t n) { return fwrite(bytes, 1, n, f) == n && fflush(f) == 0; }

// Ends the running download (the chunk step's last step): the file is closed, the
// window closed (keep 0: the partial file goes), and the operation goes on.
void endDownload(int keep) {
    // Closing can still report a failed write, so its result is kept for the message; with keep 0
    // the file is deleted anyway and nothing is shown.
    const bool closed = guiDownloadReset();
    if (!closed && keep) showWriteError();
    sizeKnown = false;
    closeProgressDialog(keep);
    // The signal carries bSpoolFile (1 print, -1 save) to getNextFile, so it has to be raised
    // before the reset below.
    raise_signal_int(GUI_PRINT_NEXT, bSpoolFile);
    bSpoolFile = 0;
    sendFileRead(0, kSpoolDir);
}

GtkWidget* named(GtkWidget* w, const char* key) {
    return w ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), key)) : nullptr;
}

// Clears the pointer only if it still names this window, so the late end of an old window cannot
// drop a newer one.
void onProgressDestroy(GtkWidget* w, gpointer) {
    if (data.progressDlg == w) data.progressDlg = nullptr;
}

gboolean onProgressDelete(GtkWidget* w, GdkEvent*, gpointer) {
    on_progressBtnCancel(w, nullptr);
    // TRUE stops GTK from destroying the window itself; the cancel handler has already done that.
    return TRUE;
}

void destroyProgressWindow() {
    if (!data.progressDlg) return;
    gtk_widget_destroy(data.progressDlg);
    data.progressDlg = nullptr;
    MySleep(200);
}

}  // namespace

bool isSpoolFileName(const char* name, size_t len) {
    if (!name || len == 0) return false;
    // An embedded NUL is refused because file calls would stop at it: "..", NUL, "x" is four bytes
    // long here, but open would see "..".
    if (memchr(name, '/', len) || memchr(name, '\0', len)) return false;
    if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) return false;
    return true;
}

int getPrintability(PrintFileType type) { return type == keSFTPostScript || type == keSFTText ? 1 : 0; }

// The returned text belongs to the configuration and is not freed. Callers turn null into "",
// which doTransferFiles takes as having no folder and opens nothing.
const char* spoolTempDir() {
    const char* dir = CONFIGgetUserTempDir();
    if (!dir || !*dir) return nullptr;
    if (!UTILSmakeSurePrivateDirExist(dir)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Print spool: the temporary folder %s is not a private folder of this user\n",
                             dir);
        return nullptr;
    }
    return dir;
}

void emptyPrintFileList() {
    while (PointerList p = filesList) {
        // The head moves on before its node is freed. Names taken from the list die here too, so a
        // caller that still needs one copies it first.
        filesList = p->next;
        auto* f = static_cast<PrintFile*>(p->data);
        free(f->m_szFileName);
        free(f);
        free(p);
    }
}

// ---- Listing ------------------------------------------------------------------------

void notify_print_files_available() { sendFilename(GUI_PRINT_LIST, kSpoolDir); }

// An entry is a 32-bit size, a 32-bit text length, a kind byte and the text: name, NUL, decimal
// time. For "out.ps", NUL, "1700" the length is 11, nameLen comes out as 6 and the time as 1700.
void addToPrinterList(const uint8_t* bytes, size_t len) {
    WireCursor c(bytes, len);
    uint32_t size = 0, n = 0;
    uint8_t kind = 0;
    WireCursor text;
    if (!c.u32(&size) || !c.u32(&n) || !c.u8(&kind) || !c.sub(&text, n)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Print spool: a listing entry of %zu bytes is malformed, dropped\n", len);
        return;
    }
    const char* t = reinterpret_cast<const char*>(text.data());
    // The search is bounded by n, so a name that lacks its NUL is dropped instead of being read
    // past the payload.
    const char* nul = n ? static_cast<const char*>(memchr(t, 0, n)) : nullptr;
    if (!nul) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Print spool: a listing entry without the end of its name, dropped\n");
        return;
    }
    const size_t nameLen = static_cast<size_t>(nul - t);
    if (!isSpoolFileName(t, nameLen)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Print spool: the entry \"%.*s\" is not a file name, dropped\n",
                             static_cast<int>(std::min<size_t>(nameLen, 255)), t);
        return;
    }
    // The time: the decimal digits after the name (none read as 0).
    uint64_t mtime = 0;
    // Clamping at every digit keeps the sum in range: the largest step is 4294967295 * 10 + 9,
    // which fits 64 bits, and once at the limit the value stays there.
    for (const char* d = nul + 1; d < t + n && *d >= '0' && *d <= '9'; ++d)
        mtime = std::min<uint64_t>(mtime * 10 + static_cast<uint64_t>(*d - '0'), UINT32_MAX);
    auto* f = static_cast<PrintFile*>(calloc(1, sizeof(PrintFile)));
    char* name = strndup(t, nameLen);
    // Either allocation may have failed alone; free accepts null, so both are released without
    // asking which.
    if (!f || !name) {
        free(f);
        free(name);
        return;
    }
    f->m_szFileName = name;
    f->m_nLastModTime = static_cast<uint32_t>(mtime);
    f->m_nFileSize = size;
    f->m_eType = static_cast<PrintFileType>(kind);
    // From here filesList owns the entry and its name, and emptyPrintFileList frees them.
    PLIST_AddToEnd(&filesList, f);
}

void populate_print_files_list(const uint8_t* bytes, size_t len) {
    if (bytes && len) {
        addToPrinterList(bytes, len);
    } else {
        notify_print_files_list(MainWnd);
    }
}

void notify_print_files_list(GtkWidget* parent) {
    const XconfigRef cfg = XCONFIGget();
    // 1 opens the window and 2 prints automatically, which is also the choice without a
    // configuration. With another value and no open window, the entries simply stay in filesList.
    // An open window is refreshed whatever the setting.
    const int prompt = cfg ? cfg->m_nPromptWhenDone : 2;
    if (SpoolFilesDialog || prompt == 1) {
        if (SpoolFilesDialog) {
            // The selection is read before the refill replaces the rows, then put back by name.
            const std::vector<std::string> names = getSelectedFiles();
            populateList();
            restoreSelection(names);
        } else {
            RunPrintFilesDialog(parent);
        }
        if (SpoolFilesDialog) gtk_window_present(GTK_WINDOW(SpoolFilesDialog));
    } else if (prompt == 2) {
        bAutoPrint = 1;
        doAutoPrint(parent);
    }
}

// ---- Automatic printing ----------------------------------------------------------------

void doAutoPrint(GtkWidget* parent) {
    if (!filesList) return;
    int total = 0;
    const int printable = countPrintableFiles(&total);
    const XconfigRef cfg = XCONFIGget();
    if (cfg && !cfg->m_nUseDefaultPrinter) {
        PrinterChoice choice;
        // Without a printer every listed file is deleted on the server, printable or not. The
        // names come from the list, so it is emptied only after the loop.
        if (!get_printer(&choice)) {
            for (PointerList p = filesList; p; p = p->next) deletePrintFile(static_cast<PrintFile*>(p->data)->m_szFileName);
            emptyPrintFileList();
            return;
        }
    }
    // Nothing here can go to a printer, so the user gets the window instead.
    if (printable == 0) {
        if (!SpoolFilesDialog) RunPrintFilesDialog(parent);
        if (SpoolFilesDialog) gtk_window_present(GTK_WINDOW(SpoolFilesDialog));
        return;
    }
    const char* dir = spoolTempDir();
    // Copied because doTransferFiles empties filesList before it returns.
    const std::string first = static_cast<PrintFile*>(filesList->data)->m_szFileName;
    operationNames = {first};
    // With one name in the operation, getNextFile raises the index to 1, which is not below the
    // size of 1, and goes on to print.
    nTransferred = 0;
    doTransferFiles(first.c_str(), dir ? dir : "", nullptr, 1);
}

// ---- Downloads -------------------------------------------------------------------------

void doTransferFiles(const char* name, const char* toDir, const char* newName, int bPrint) {
    // The copy lets name point into filesList, which is freed at the end of this function.
    const std::string file = name ? name : "";
    const std::string remote = kSpoolDir + file;
    std::string local = toDir ? toDir : "";
    if (local.empty() || local.back() != '/') local += '/';
    local += newName && *newName ? newName : file;
    if (bAutoPrint) autoPrintFileName = file;
    // The previous download is put away before the open below, because from here on a null
    // fpProxyFile means that no local file could be made.
    guiDownloadReset();
    sizeKnown = false;
    bCancelTransfer = 0;
    // The spool's own name must be one file name; a chosen name (newName) is the
    // user's path.  A file that cannot be made ends at the first answer.
    if (isSpoolFileName(file.c_str(), file.size()) && toDir && *toDir) {
        // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and
        // O_CLOEXEC keeps the descriptor out of started programs. A print copy is readable by its
        // owner only; a saved file gets the usual mode, cut by the umask.
        const int fd = open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                            bPrint == 1 ? 0600 : 0666);
        if (fd >= 0) {
            fpProxyFile = fdopen(fd, "w");
            // When fdopen fails it does not take over the descriptor, so it is closed here.
            if (!fpProxyFile) close(fd);
        }
        if (!fpProxyFile)
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Print spool: cannot write %s: %s\n", local.c_str(), strerror(errno));
    } else {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Print spool: no local file for \"%s\"\n", file.c_str());
    }
    const XconfigRef cfg = XCONFIGget();
    if ((!cfg || cfg->m_bShowPrintingProgress) && !data.progressDlg) runProgressDialog(local.c_str());
    sendFileRead(1, remote);
    // Nonzero from here until the download ends; it tells the Cancel handler that a spool file is
    // running and getNextFile which operation to go on with.
    bSpoolFile = bPrint;
    emptyPrintFileList();
}

void spoolFileRead(const uint8_t* bytes, size_t len) {
    // Without a local file the data is ignored, but GUI_PRINT_NEXT still goes out, so the
    // operation moves on to its remaining names instead of stalling.
    if (!fpProxyFile) {
        sizeKnown = false;
        raise_signal_int(GUI_PRINT_NEXT, bSpoolFile);
        bSpoolFile = 0;
        sendFileRead(0, kSpoolDir);
        return;
    }
    // An empty answer is the end of the file, the normal end when no size was announced.
    if (!bytes || len == 0) {
        endDownload(1);
        return;
    }
    // While the size is unknown, an answer of exactly 8 bytes is the size, lowest byte first: 00
    // 10 00 00 00 00 00 00 gives 4096. Once it is known, 8 bytes are ordinary data.
    if (!sizeKnown && len == 8) {
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | bytes[i];
        szProxyFile = size;
        sizeKnown = true;
        sendFileRead(1, kSpoolDir);
        return;
    }
    // One zlib stream, or the chunk as it is when it does not inflate.
    uint64_t cap = kMaxChunkOutput;
    // With 1000000 bytes announced and 900000 received, a chunk may inflate to 100000 at most.
    if (sizeKnown && szProxyFile > szProxyFileReceived) cap = std::min(cap, szProxyFile - szProxyFileReceived);
    const uint32_t in = static_cast<uint32_t>(std::min<size_t>(len, UINT32_MAX));
    // Multiplied in 64 bits: an input of 2^30 bytes gives 2^32, which is clamped to 4294967295 and
    // does not wrap to 0.
    const uint32_t hint = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{in} * 4, UINT32_MAX));
    // The lengths passed are 32-bit, so a chunk that does not fit is not inflated and is written
    // as it came.
    DynaBuf out = in == len ? kpzUnzip(bytes, in, hint, cap) : nullptr;
    const uint8_t* write = out ? out->buf : bytes;
    const size_t n = out ? out->len : len;
    const bool written = writeAll(fpProxyFile, write, n);
    // write may point into out, so the buffer is released only after the bytes are in the file.
    if (out) kpzZipDone(out);
    // Counts the bytes after inflating, since that is what the announced size is compared with.
    szProxyFileReceived += n;
    // The last byte ends the download at once, without another request for an empty answer.
    if (sizeKnown && szProxyFileReceived == szProxyFile) {
        if (!written) showWriteError();
        endDownload(1);
        return;
    }
    if (!written) {
        showWriteError();
        endDownload(1);
        return;
    }
    // Returns 0 only after Cancel; the partial file then goes, and the operation ends through
    // getNextFile.
    if (fileTransferProgress(szProxyFile, szProxyFileReceived)) {
        sendFileRead(1, kSpoolDir);
        return;
    }
    endDownload(0);
}

// ---- Multi-file operations ---------------------------------------------------------------

void getNextFile(int bPrint) {
    // After Cancel the list is taken as empty, which leads straight to the closing steps. The copy
    // keeps name valid while the overwrite question is open.
    const std::vector<std::string> names = operationCancelled ? std::vector<std::string>{} : operationNames;
    // The index still names the file just finished. With two names the first call makes it 1 and
    // fetches the second; the next call makes it 2 and ends the operation.
    ++nTransferred;
    if (nTransferred >= 0 && static_cast<size_t>(nTransferred) < names.size()) {
        const std::string& name = names[static_cast<size_t>(nTransferred)];
        const char* dir = bPrint == 1 ? spoolTempDir() : szCurrentDir;
        const std::string path = std::string(dir ? dir : "") + "/" + name;
        // Print copies in the temporary folder are replaced without asking. If the user refuses to
        // overwrite a saved file, the signal brings control back here with the next index, so only
        // this file is skipped.
        if (bPrint != 1 && fileExists(path.c_str()) &&
            !GuiIsOverwrite(SpoolFilesDialog ? SpoolFilesDialog : data.pwParent, path.c_str())) {
            raise_signal_int(GUI_PRINT_NEXT, -1);
            return;
        }
        doTransferFiles(name.c_str(), dir ? dir : "", nullptr, bPrint);
        return;
    }
    // Printing waits until every file is fetched, and it reads operationNames, so it must come
    // before the clear below.
    if (bPrint == 1 && !operationCancelled) doPrintFiles();
    // doPrintFiles forgets this name itself; a cancelled operation never gets there.
    if (operationCancelled) autoPrintFileName.clear();
    // The flag has done its work; left set, it would cut the next operation short.
    operationCancelled = false;
    nTransferred = 0;
    operationNames.clear();
    raise_signal(GUI_PRINT_FILES);
}

void doPrintFiles() {
    std::vector<std::string> files;
    if (bAutoPrint) {
        if (!autoPrintFileName.empty()) files.push_back(autoPrintFileName);
    } else {
        files = operationNames;
    }
    autoPrintFileName.clear();
    std::string command = printManagerCommand();
    // Text in the open window's command entry is used and saved as the new default; an empty entry
    // or a closed window uses the stored default.
    if (!command.empty()) {
        GUIsaveDefaultPrintCommand(command.c_str());
    } else {
        command = GUIgetDefaultPrintCommand();
    }
    const char* dir = spoolTempDir();
    printFiles(files, dir ? dir : "", command.c_str());
}

int printFiles(const std::vector<std::string>& names, const char* dir, const char* command) {
    // The files are unlinked as soon as this returns, so the command must be through with them by
    // then.
    const int result = runPrintCommand(command, dir, names, MainWnd);
    for (const std::string& name : names) {
        // Checked again because the name becomes part of a path to delete: one with '/' or ".."
        // would reach outside dir.
        if (!isSpoolFileName(name.c_str(), name.size())) continue;
        const std::string path = std::string(dir) + "/" + name;
        debugPrintL(8, "Deleting disk file: \"%s\"\n", path.c_str());
        unlink(path.c_str());
    }
    return result;
}

// ---- The progress window -----------------------------------------------------------------

void runProgressDialog(const char* path) {
    // The flag and the path are set even if no window is made, so closeProgressDialog can still
    // find the partial file.
    bCancelTransfer = 0;
    fileNameInProgress = path ? path : "";
    const XconfigRef cfg = XCONFIGget();
    if ((cfg && !cfg->m_bShowPrintingProgress) || data.progressDlg) return;

    GtkWidget* dlg = gtk_dialog_new();
    GtkWindow* win = GTK_WINDOW(dlg);
    gtk_window_set_title(win, tr("Downloading file(s)..."));
    gtk_window_set_default_size(win, 360, 120);
    gtk_container_set_border_width(GTK_CONTAINER(dlg), 5);
    gtk_window_set_resizable(win, FALSE);
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_destroy_with_parent(win, TRUE);
    dlgSetClientIcon(win);
    // The window sits over the Print Manager if that is open, otherwise over the recorded parent,
    // and last over the main window.
    GtkWidget* parent = SpoolFilesDialog ? SpoolFilesDialog : data.pwParent ? data.pwParent : MainWnd;
    if (parent && GTK_IS_WINDOW(parent)) gtk_window_set_transient_for(win, GTK_WINDOW(parent));

    GtkWidget* vbox = gtk_dialog_get_content_area(GTK_DIALOG(dlg));
    GtkWidget* info = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    GtkWidget* row = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(row), 5);
    GtkWidget* title = gtk_label_new(tr("Downloading"));
    gtk_label_set_xalign(GTK_LABEL(title), 0.0f);
    gtk_widget_set_hexpand(title, TRUE);
    GtkWidget* percent = gtk_label_new("0%");
    gtk_widget_set_size_request(percent, 35, -1);
    gtk_label_set_xalign(GTK_LABEL(percent), 1.0f);
    gtk_grid_attach(GTK_GRID(row), title, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(row), percent, 1, 0, 1, 1);
    gtk_box_pack_start(GTK_BOX(info), row, FALSE, FALSE, 0);
    GtkWidget* bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar, -1, 15);
    GtkWidget* received = gtk_label_new("0 of X");
    gtk_label_set_xalign(GTK_LABEL(received), 0.0f);
    gtk_box_pack_start(GTK_BOX(bars), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bars), received, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(info), bars, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), info, TRUE, TRUE, 0);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* actions = gtk_dialog_get_action_area(GTK_DIALOG(dlg));
    GtkWidget* cancel = gtk_button_new_from_stock("gtk-cancel");
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_size_request(cancel, -1, 24);
    gtk_dialog_add_action_widget(GTK_DIALOG(dlg), cancel, GTK_RESPONSE_CANCEL);
    // fileTransferProgress finds its labels and bar under these names and skips one it cannot
    // find, so a changed name stops the updates without an error.
    dlgStoreWidgets(dlg, {{"dlg_spool_files_progress", dlg},
                          {"dialog_vbox1", vbox},
                          {"vbox_file_info", info},
                          {"tbl_file_info", row},
                          {"lbl_current_file_title", title},
                          {"lbl_percent", percent},
                          {"vbx_progress", bars},
                          {"pbar_file", bar},
                          {"lbl_received", received},
                          {"dialog_action_area1", actions},
                          {"btn_cancel", cancel}});
    g_signal_connect(cancel, "clicked", G_CALLBACK(on_progressBtnCancel), nullptr);
    g_signal_connect(dlg, "delete_event", G_CALLBACK(onProgressDelete), nullptr);
    g_signal_connect(dlg, "destroy", G_CALLBACK(onProgressDestroy), nullptr);
    data.progressDlg = dlg;
    gtk_widget_show_all(dlg);
    GTKwindowMoveToCenter(dlg);
    dlgSetWindowClass(dlg);
}

// The result says whether to go on: 0 after Cancel, otherwise 1, also when there is no window to
// update.
int fileTransferProgress(uint64_t size, uint64_t received) {
    if (bCancelTransfer) return 0;
    GtkWidget* dlg = data.progressDlg;
    if (!dlg) return 1;
    // The limit, 256 * 1048576, is where the text changes unit: 268435455 bytes show as 262143 KB,
    // one more as 256 MB. Either number reaching it switches both.
    constexpr uint64_t kMB = 268435456;
    char text[128];
    if (size < kMB && received < kMB) {
        snprintf(text, sizeof text, tr("%llu of %llu KB"), static_cast<unsigned long long>(received / 1024),
                 static_cast<unsigned long long>(size / 1024));
    } else {
        snprintf(text, sizeof text, tr("%llu of %llu MB"), static_cast<unsigned long long>(received / 1048576),
                 static_cast<unsigned long long>(size / 1048576));
    }
    if (GtkWidget* l = named(dlg, "lbl_received")) gtk_label_set_text(GTK_LABEL(l), text);
    GtkWidget* bar = named(dlg, "pbar_file");
    GtkWidget* percent = named(dlg, "lbl_percent");
    // Size 0 means there is no total to divide by, so the bar only pulses.
    if (size == 0) {
        if (percent) gtk_label_set_text(GTK_LABEL(percent), "0%");
        if (bar) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    } else {
        // The product is taken in 128 bits because received * 100 can exceed 64. The division
        // rounds down, so 999 of 1000 shows 99% and 100% appears only when everything is there.
        const uint64_t p = size >= received ? static_cast<uint64_t>(static_cast<unsigned __int128>(received) * 100 / size) : 0;
        snprintf(text, sizeof text, "%llu%%", static_cast<unsigned long long>(p));
        if (percent) gtk_label_set_text(GTK_LABEL(percent), text);
        if (bar) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), static_cast<double>(p) / 100.0);
    }
    return 1;
}

void closeProgressDialog(int keep) {
    destroyProgressWindow();
    if (!keep && !fileNameInProgress.empty()) unlink(fileNameInProgress.c_str());
    // Once the name is forgotten, a later Cancel cannot delete a file that was kept.
    fileNameInProgress.clear();
}

// Does not end the download itself: it sets the flag, and the next data answer makes spoolFileRead
// close the stream through endDownload(0). The file is unlinked already here, so what is written
// until then goes to a file without a name.
void on_progressBtnCancel(GtkWidget*, gpointer) {
    bCancelTransfer = 1;
    // Only a spool download has bSpoolFile set; cancelling another download that shares this
    // window must not stop a print or save operation.
    if (bSpoolFile) operationCancelled = true;
    data.currentOp = SpoolFilesDialog ? op_SpoolDlg : op_Nothing;
    if (data.fileSelector) {
        gtk_widget_destroy(data.fileSelector);
        data.fileSelector = nullptr;
    }
    if (SpoolFilesDialog) gtk_window_present(GTK_WINDOW(SpoolFilesDialog));
    sendFilename(GUI_FILE_CANCEL, "");
    destroyProgressWindow();
    if (!fileNameInProgress.empty()) unlink(fileNameInProgress.c_str());
    fileNameInProgress.clear();
}

void printSpoolResetForTest() {
    if (SpoolFilesDialog) gtk_widget_destroy(SpoolFilesDialog);
    SpoolFilesDialog = nullptr;
    if (data.progressDlg) gtk_widget_destroy(data.progressDlg);
    if (data.fileSelector) gtk_widget_destroy(data.fileSelector);
    // Cleared after the windows are destroyed, since their pointers are kept in it.
    data = {};
    emptyPrintFileList();
    bAutoPrint = 0;
    szCurrentDir[0] = 0;
    nTransferred = 0;
    operationNames.clear();
    autoPrintFileName.clear();
    fileNameInProgress.clear();
    sizeKnown = false;
    bCancelTransfer = 0;
    operationCancelled = false;
    guiDownloadReset();
    bSpoolFile = 0;
}

}  // namespace spool
