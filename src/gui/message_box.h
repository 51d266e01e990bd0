// The message boxes every window of the client asks the user with: the generic box
// with up to three buttons (blocking or modeless; the description entry and the
// suspend button of the close-session box), the confirmation boxes built on it, and
// the plain warning, error and information boxes.  Titles come from the window the
// box belongs to, or from one further up its transient-for chain.
//
// Threads: GUI thread only.  Blocking boxes run a nested main loop, so the engine's
// signals keep being handled while one is open.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

// The answer of a box.
enum DlgResponse {
    DLG_RET_NONE = 0,
    DLG_RET_SUSPEND = 0,  // the suspend description dialog's Suspend
    DLG_RET_CANCEL = 2,
    DLG_RET_FIRST = 9,
    DLG_RET_SECOND = 10,
    DLG_RET_THIRD = 11,
};

// Which window gives a box its title.
typedef enum tagPopupTitle {
    POPUP_DEFAULT = 0,          // the fixed client title
    POPUP_PARENT = 1,           // the parent window
    POPUP_GRANDPARENT = 2,      // the window the parent is transient for
    POPUP_GREATGRANDPARENT = 3,
    POPUP_2GREATGRANDPARENT = 4,
} PopupTitle;

// One generic box: allocated zeroed by guiMessage, freed when the box ends.
typedef struct tagMessageData {
    GtkWidget* pwParent;
    DlgResponse response;
    GtkWidget* MessageDlg;
    gboolean withEdt;
} MessageData;

// State of the boxes (GUI thread).
extern GtkWidget* edtDescription;  // description entry of the newest box, or null
extern GtkWidget* changeMessage;   // message label of the newest box (the idle countdown rewrites it)
extern int iActiveButton;          // default button (1..3) of the next box; starts at 1
extern int bLaunchPromptDialog;    // the box being opened is the launch prompt
extern int bSysTrayIconAccept;     // the tray icon takes clicks (0 while a dialog is open)
extern int xsel_bad_length_msg_popped_up;
extern int paste_bad_length_msg_popped_up;

// The generic box.  Blocking (bBlockedCall set, or no parent): runs until a button
// ends it and returns the DlgResponse.  Modeless: returns the box (as an integer
// holding its pointer) at once; the answer reaches the parent through its
// "notify_dlg_destroyed" signal.  Button labels carry mnemonics; null leaves a button
// out.  Returns 0 when nothing could be shown.
intptr_t guiMessage(GtkWidget* pwParent, gboolean bBlockedCall, PopupTitle titleSource, const char* message,
                    GtkMessageType messageType, const char* btnName1, const char* btnName2, const char* btnName3,
                    gboolean withEdt);

// Button handlers of the generic box.
void on_click(GtkButton* button, MessageData* data);
void on_suspend(GtkButton* button, MessageData* data);
void cb_changed(GtkEditable* entry, GtkWidget* secondButton);
void on_destroy(GtkWidget* box, MessageData* data);

// The generic box, blocking, without a third button.
DlgResponse GuiMessageBox(GtkWidget* parent, PopupTitle titleSource, const char* message,
                          GtkMessageType messageType, const char* btnName1, const char* btnName2);
// Questions answered TRUE by the first button ("_OK"), FALSE by "_Cancel".
gboolean GuiIsOverwrite(GtkWidget* parent, const char* filename);
gboolean GuiIsFTOverwrite(GtkWidget* parent, const char* filename, int dir);
gboolean GuiIsDeleteFTfile(GtkWidget* parent, const char* filename, int dir);

// A modal box with one "_OK" button; the text is shown as it stands.
void showMessage(GtkWidget* parent, GtkMessageType msgType, PopupTitle titleSource, const char* szMsg);
// showMessage as an error (isError) or a warning.
void ShowMessage(GtkWidget* parent, int isError, PopupTitle titleSource, const char* szMsg);
// A warning from a printf format of the caller's own (never a translated or server
// text: those go through MsgFormat), cut at 2047 bytes, titled by the parent.
void ShowMessagef(GtkWidget* parent, int isError, PopupTitle titleSource, const char* szFmt, ...)
    __attribute__((format(printf, 4, 5)));
// A modal information box without a parent, with the given title.
void ShowInfoMessageWithTitle(const char* title, const char* szMsg);

// The title rule of the boxes: the title of the chosen window (guiMessage's rule, or
// showMessage's with its walk up the chain), the fixed title when that is missing or
// holds ':', cut before the first '-' that follows a character other than '-'.
std::string guiMessageTitle(GtkWidget* parent, PopupTitle titleSource);
// The cut itself: the text before the first '-' that follows its leading dashes and
// the character after them (a text without such a dash stays whole).
std::string titleCutAtDash(std::string title);
std::string guiShowMessageTitle(GtkWidget* parent, PopupTitle titleSource);
