/*
 * Shows a local text file in a modal GTK window and writes it back under its own or a new name.
 * One window exists at a time, so the mode flags, paths and answer sit in a single static record
 * that the button handlers, the title and the button layout all read. Opening runs in a fixed
 * order: check the path, fill the record, build the widgets, load the text, then show. The call
 * returns while the window is open, and the handlers do the rest. Destroying the window, by
 * whatever route, frees the paths but leaves the answer readable.
 */
#include "dialogs/file_editor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "dialogs/text_pieces.h"
#include "engine/msg_texts.h"
#include "foundation/utils.h"
#include "gui/gtk_helpers.h"
#include "dialogs/dialog_window.h"

namespace {

// Counts the first attempt too, so a file that never opens costs nine waits.
#define OPEN_TRIES 10
// More pieces than this open the window at its larger size.
#define LARGE_FILE_PIECES 20

// Owns its three path strings; on_destroy frees them and nulls the pointers.
tagFileEditorData editor = {};
GtkWidget* FileEditorDlg = nullptr;
GtkTextBuffer* textBuffer = nullptr;
gulong changedHandler = 0;

void realSleep(unsigned ms) { MySleep(ms); }
// Called through a pointer so that the waits can be replaced; it must never be null, which is why
// the setter falls back to realSleep.
void (*sleepMs)(unsigned) = realSleep;

const char* tr(const char* s) { return MsgTranslate(s); }

// Finds a widget stored by keep(). Gives null once the window is gone or for a name that was not
// stored.
GtkWidget* item(const char* name) {
    return FileEditorDlg ? GTK_WIDGET(g_object_get_data(G_OBJECT(FileEditorDlg), name)) : nullptr;
}

// The window stores a plain pointer without taking a reference; the widget lives as long as its
// container does.
void keep(GtkWidget* window, GtkWidget* widget, const char* name) {
    gtk_widget_set_name(widget, name);
    g_object_set_data(G_OBJECT(window), name, widget);
}

// Opens a file, trying again after a short random wait: the file may be held for a
// moment by whoever writes it (the download that just ended, a backup tool).
FILE* openWithTries(const char* path, const char* mode) {
    // Seeded once, on the first call, and then shared by later opens.
    static std::minstd_rand random(static_cast<unsigned>(time(nullptr)));
    for (int attempt = 1;; attempt++) {
        if (FILE* f = fopen(path, mode)) return f;
        if (attempt >= OPEN_TRIES) return nullptr;
        // Waits 30 to 279 ms. With nine waits a hopeless open holds the GUI thread for between 270
        // and 2511 ms.
        sleepMs(30 + static_cast<unsigned>(random() % 250));
    }
}

// Readable by the process, or through the effective group of a program that runs
// with another group than its caller's.
bool readable(const char* path) {
    // access() judges by the real user and group, while fopen() uses the effective ones. It can
    // therefore refuse a file that would open, which the group test below makes up for.
    if (access(path, R_OK) == 0) return true;
    struct stat st;
    return getegid() != getgid() && stat(path, &st) == 0 && st.st_gid == getegid() && (st.st_mode & S_IRGRP);
}

std::string cannotOpen(const char* path) { return std::string(tr("Could not open file: ")) + (path ? path : ""); }

// The order decides when several flags are set: an editable window is titled as the editor even
// with bAutoReconnect on.
const char* titlePrefix() {
    if (editor.bStartupMonitor) return "Quillo Dravel  Startup Monitor";
    if (editor.bUserCanEdit) return "Text File Editor";
    if (editor.bAutoReconnect) return "Quillo Dravel  Auto Reconnect";
    return "Text File Viewer";
}

// With notes.txt changed in the editor, the untranslated result is "Text File Editor -
// notes.txt*".
void setTitle() {
    if (!FileEditorDlg) return;
    std::string title = tr(titlePrefix());
    if (editor.filename) {
        title += " - ";
        title += editor.filename;
        if (editor.bDirty) title += "*";
    }
    gtk_window_set_title(GTK_WINDOW(FileEditorDlg), title.c_str());
}


// Inserting text sets the buffer's modified flag, so loading must end here; otherwise the fresh
// text would count as an edit and Cancel would ask about saving it.
void markUnchanged() {
    gtk_text_buffer_set_modified(textBuffer, FALSE);
    setTitle();
}

// The pieces read, or -1 with the error text kept as the last error.
int loadFile() {
    // Without a local file there is nothing to read, and 0 pieces counts as success.
    if (!editor.bLocalFile) {
        markUnchanged();
        return 0;
    }
    if (!readable(editor.filePath)) {
        UTILSsetLastErrorMsg(cannotOpen(editor.filePath).c_str());
        return -1;
    }
    // The text is loaded as it stands: the change handler would only retitle the
    // window for every piece.
    g_signal_handler_block(textBuffer, changedHandler);
    const int pieces = fileEditorReadInto(textBuffer, editor.filePath);
    g_signal_handler_unblock(textBuffer, changedHandler);
    // Has its own test ahead of the general one so that the message gains the line about the
    // content.
    if (pieces == TEXT_PIECES_NOT_TEXT) {
        UTILSsetLastErrorMsg((cannotOpen(editor.filePath) + "\n" + tr("The file is not textual.")).c_str());
        return -1;
    }
    if (pieces < 0) {  // not opened after the tries, or a read error
        UTILSsetLastErrorMsg(cannotOpen(editor.filePath).c_str());
        return -1;
    }
    markUnchanged();
    return pieces;
}

// Recomputes the dirty mark, the sensitivity and the visible buttons from the record and the
// buffer. A plain local file ends up with Save As and Cancel, the startup monitor with Close
// alone, and auto reconnect with Cancel alone.
void updateUI(gboolean enable) {
    if (!FileEditorDlg) return;
    // The mark needs both an edit and enabled editing, so a disabled window shows no "*".
    editor.bDirty = gtk_text_buffer_get_modified(textBuffer) && enable;
    gtk_widget_set_sensitive(item("txtEditor"), enable);
    gtk_widget_set_sensitive(item("btnSave"), enable);
    gtk_widget_set_sensitive(item("btnSaveAs"), enable);
    gtk_widget_set_visible(item("btnSave"), !editor.bLocalFile);
    if (editor.bStartupMonitor) {
        gtk_widget_hide(item("btnSave"));
        gtk_widget_hide(item("btnSaveAs"));
        gtk_widget_hide(item("btnCancel"));
    } else if (editor.bAutoReconnect) {
        gtk_widget_hide(item("btnSave"));
        gtk_widget_hide(item("btnSaveAs"));
        gtk_widget_hide(item("btnClose"));
    } else {
        gtk_widget_hide(item("btnClose"));
    }
    setTitle();
}

void on_changed(GtkTextBuffer*, gpointer) { updateUI(editor.bUserCanEdit && !editor.bFileIsGlobal); }

gboolean doSaveLocalFile() {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(textBuffer, &start, &end);
    // TRUE includes text hidden by tags, so that the file receives the whole buffer.
    gchar* text = gtk_text_buffer_get_text(textBuffer, &start, &end, TRUE);
    bool ok = false;
    if (FILE* f = openWithTries(editor.filePath, "w")) {
        const size_t n = strlen(text);
        ok = fwrite(text, 1, n, f) == n;
        // fclose() stands first so that it runs even after a short write. Its result counts
        // because buffered data may fail only when flushed. An empty text passes: 0 bytes asked, 0
        // written.
        ok = fclose(f) == 0 && ok;
    }
    g_free(text);
    if (!ok) showMessage(editor.pwParent, GTK_MESSAGE_WARNING, POPUP_GRANDPARENT, cannotOpen(editor.filePath).c_str());
    bSysTrayIconAccept = 1;
    return ok ? TRUE : FALSE;
}

void destroyWindow() {
    if (FileEditorDlg) gtk_widget_destroy(FileEditorDlg);
}

// For a text that is not a local file nothing is written here; the response alone tells the reader
// of the record. A failed local save keeps the window and its text.
void on_Save(GtkButton*, gpointer) {
    if (!editor.bLocalFile || doSaveLocalFile()) {
        editor.response = DLG_RET_SAVE;
        destroyWindow();
    }
}

void on_SaveAs(GtkButton*, gpointer) {
    if (!editor.bLocalFile) return;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(tr("Save As"), GTK_WINDOW(FileEditorDlg),
                                                     GTK_FILE_CHOOSER_ACTION_SAVE, "gtk-cancel", GTK_RESPONSE_CANCEL,
                                                     "gtk-save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "qorlog.txt");
    bool saved = false;
    // A refused name or a failed write brings the chooser back; cancelling it leaves the text
    // window open.
    while (!saved && gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        // The name check must come first: it receives the addresses of the path fields, and
        // doSaveLocalFile() writes to editor.filePath.
        saved = GuiValidFilename(FileEditorDlg, name, FALSE, &editor.fileDir, &editor.filePath, &editor.filename) &&
                doSaveLocalFile();
        g_free(name);
    }
    gtk_widget_destroy(chooser);
    if (saved) destroyWindow();
}

// Closes at once when nothing was edited or editing is off. Otherwise Yes saves first and stays
// open if that fails, No drops the edits, and closing the question returns to the text.
void on_Cancel(GtkWidget*, gpointer) {
    const bool editable = editor.bUserCanEdit && !editor.bFileIsGlobal;
    if (editable && gtk_text_buffer_get_modified(textBuffer)) {
        // "_No" is the box's third button: its second is always the suspend button.
        const intptr_t answer = guiMessage(FileEditorDlg, TRUE, POPUP_GRANDPARENT, tr("Do you want to save changes?"),
                                           GTK_MESSAGE_QUESTION, tr("_Yes"), nullptr, tr("_No"), FALSE);
        if (answer == DLG_RET_FIRST) {
            if (editor.bLocalFile && !doSaveLocalFile()) return;
            editor.response = DLG_RET_SAVE;
        } else if (answer != DLG_RET_THIRD) {
            return;  // closed without an answer: the window stays
        }
    }
    destroyWindow();
    bSysTrayIconAccept = 1;
}

gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
    on_Cancel(w, nullptr);
    // Stops GTK from destroying the window itself, since on_Cancel has already closed it or
    // decided to keep it.
    return TRUE;
}

// Closes without asking about changes.
void on_Close(GtkButton*, gpointer) {
    destroyWindow();
    bSysTrayIconAccept = 1;
}

// Clears the pointers that the helpers test before touching widgets. The response is left alone so
// that it can be read after closing.
void on_destroy(GtkWidget*, gpointer) {
    FileEditorDlg = nullptr;
    textBuffer = nullptr;
    changedHandler = 0;
    editor.bStartupMonitor = FALSE;
    editor.bAutoReconnect = FALSE;
    editor.pwParent = nullptr;
    g_free(editor.fileDir);
    g_free(editor.filePath);
    g_free(editor.filename);
    editor.fileDir = editor.filePath = editor.filename = nullptr;
}

GtkWidget* button(GtkWidget* window, GtkWidget* box, const char* label, const char* icon, const char* name,
                  GCallback handler, GtkAccelGroup* escape) {
    GtkWidget* b = gtk_button_new_with_mnemonic(tr(label));
    if (icon) {
        gtk_button_set_image(GTK_BUTTON(b), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON));
        // Without this the desktop's settings could hide the icon beside the label.
        gtk_button_set_always_show_image(GTK_BUTTON(b), TRUE);
    }
    // Cancel and Close both take Escape; GTK activates an accelerator only on a widget that is
    // visible and sensitive, so the one the mode shows gets it.
    if (escape) gtk_widget_add_accelerator(b, "clicked", escape, GDK_KEY_Escape, GdkModifierType(0), GtkAccelFlags(0));
    gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
    g_signal_connect(b, "clicked", handler, nullptr);
    keep(window, b, name);
    return b;
}

GtkWidget* buildWindow(GtkWidget* parent) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Set before the window is complete, because setTitle(), updateUI() and item() do nothing
    // useful without it.
    FileEditorDlg = w;
    gtk_widget_set_name(w, "FileEditorDlg");
    if (parent) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(parent));
    gtk_window_set_position(GTK_WINDOW(w), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_window_set_modal(GTK_WINDOW(w), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(w), 550, 300);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(w), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_DIALOG);
    if (GdkPixbuf* icon = guiAppIconPixbuf()) {
        gtk_window_set_icon(GTK_WINDOW(w), icon);
        g_object_unref(icon);
    }
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w), accel);

    GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 7);
    gtk_container_add(GTK_CONTAINER(w), vbox);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    gtk_box_pack_start(GTK_BOX(vbox), scrolled, TRUE, TRUE, 0);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 4);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    keep(w, view, "txtEditor");
    // Borrowed from the view, which owns the buffer; on_destroy drops the pointer.
    textBuffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));

    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 7);
    gtk_box_pack_end(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);
    button(w, buttons, "_Save", "document-save", "btnSave", G_CALLBACK(on_Save), nullptr);
    button(w, buttons, "Save _As...", "document-save-as", "btnSaveAs", G_CALLBACK(on_SaveAs), nullptr);
    button(w, buttons, "_Cancel", nullptr, "btnCancel", G_CALLBACK(on_Cancel), accel);
    button(w, buttons, "C_lose", "window-close", "btnClose", G_CALLBACK(on_Close), accel);
    // The window holds its own reference to the group.
    g_object_unref(accel);

    // After the buffer's own handler, which marks the text modified.
    changedHandler = g_signal_connect_after(textBuffer, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), nullptr);
    return w;
}

}  // namespace

// A second call while a window is open is ignored, leaving the open text untouched.
void RunLocalFileEditor(GtkWidget* parent, const char* path) {
    if (FileEditorDlg) return;
    g_free(editor.filename);
    g_free(editor.filePath);
    g_free(editor.fileDir);
    editor.filename = editor.filePath = editor.fileDir = nullptr;
    if (!GuiValidFilename(nullptr, path, TRUE, &editor.fileDir, &editor.filePath, &editor.filename)) {
        g_free(editor.filePath);
        editor.filePath = nullptr;
        return;
    }
    editor.pwParent = parent;
    // Resets the previous window's answer, so a reader must fetch it before the next opening.
    editor.response = DLG_RET_CANCEL;
    editor.bUserCanEdit = TRUE;
    editor.bFileIsGlobal = FALSE;
    editor.bLocalFile = TRUE;
    editor.bStartupMonitor = FALSE;
    editor.bAutoReconnect = FALSE;
    editor.bDirty = FALSE;

    GtkWidget* w = buildWindow(parent);
    const int pieces = loadFile();
    if (pieces < 0) {
        char* text = UTILSgetLastErrorMsg();
        showMessage(parent, GTK_MESSAGE_WARNING, POPUP_GRANDPARENT, text ? text : "");
        free(text);
        // Runs on_destroy, which also releases the paths and allows another opening.
        gtk_widget_destroy(w);
        return;
    }
    // 20 pieces keep 550 by 300, 21 give 600 by 500. A default size counts only until the window
    // is first shown, hence before show_all.
    if (pieces > LARGE_FILE_PIECES) gtk_window_set_default_size(GTK_WINDOW(w), 600, 500);
    updateUI(TRUE);
    gtk_widget_show_all(w);
    updateUI(TRUE);  // show_all showed the buttons the mode hides
    GTKwindowMoveToCenter(w);
    dlgSetWindowClass(w);
}

int fileEditorReadInto(GtkTextBuffer* buffer, const char* path) {
    FILE* f = openWithTries(path, "r");
    if (!f) return TEXT_PIECES_READ_ERROR;
    // addString: each piece as it is, at the end of the text.
    auto addString = [buffer](const char* text, size_t length) {
        // The end is looked up for each piece, because an insertion invalidates older iterators.
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_insert(buffer, &end, text, static_cast<gint>(length));
    };
    const int pieces = textPiecesRead(
        [f](char* piece, size_t max) -> long {
            const size_t n = fread(piece, 1, max, f);
            // Zero bytes mean the end of the file unless the stream reports an error. Bytes that
            // arrived before an error are still handed over.
            return n == 0 && ferror(f) ? -1 : static_cast<long>(n);
        },
        addString);
    fclose(f);
    return pieces;
}

GtkWidget* fileEditorWindow() { return FileEditorDlg; }

// Refers to the live record, not a copy: its path pointers turn null when the window closes.
const tagFileEditorData& fileEditorData() { return editor; }

void fileEditorSetSleepForTest(void (*fn)(unsigned)) { sleepMs = fn ? fn : realSleep; }
