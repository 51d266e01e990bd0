#include "gui/gui_install.h"

#include "engine/gui_calls.h"
#include "engine/xconfig.h"
#include "gui/clipboard.h"
#include "gui/fs_toolbar.h"
#include "gui/gtk_helpers.h"
#include "gui/main_wnd.h"
#include "gui/message_box.h"
#include "gui/qor_object.h"
#include "gui/root_size.h"
#include "gui/session_events.h"
#include "gui/sharing_state.h"
#include "gui/system_tray.h"
#include "gui/title_macros.h"
#include "gui/window_api.h"

namespace {

GtkWidget* asWidget(void* p) { return (p && GTK_IS_WIDGET(p)) ? GTK_WIDGET(p) : nullptr; }

void showMessageEntry(void* parent, int error, int titleSource, const char* text) {
    if (titleSource < POPUP_DEFAULT || titleSource > POPUP_2GREATGRANDPARENT) titleSource = POPUP_DEFAULT;
    ShowMessage(asWidget(parent), error, static_cast<PopupTitle>(titleSource), text);
}

int moveToCenterEntry(void* window) { return GTKwindowMoveToCenter(asWidget(window)); }

int getShareStatus() { return fShareStatus.load(); }
void setShareStatus(int value) { fShareStatus.store(value); }
int styleMaskEntry() { return qorgtkWindowStyleToLinuxStyleMask(0); }
int captionHeightEntry() { return qorgtkGetWindowCaptionHeight(0); }
// The bad-length notices are shown once at a time: their flags stay set while the
// user keeps them open.
int messageNoticeOpenEntry(int code) {
    if (code == 19) return __atomic_load_n(&xsel_bad_length_msg_popped_up, __ATOMIC_RELAXED);
    if (code == 59) return __atomic_load_n(&paste_bad_length_msg_popped_up, __ATOMIC_RELAXED);
    return 0;
}

}  // namespace

// The signal pump is reached through the client main's timeout, not through a
// record.
void guiInstallCommon() {
    // The message boxes, the titles and the pictures.
    engineGuiCalls.ShowMessage = showMessageEntry;
    engineGuiCalls.ShowInfoMessageWithTitle = ShowInfoMessageWithTitle;
    engineGuiCalls.GTKwindowMoveToCenter = moveToCenterEntry;
    engineGuiCalls.getDesktopTitle = getDesktopTitle;
    engineGuiCalls.SetSuspendDescription = SetSuspendDescription;
    engineGuiCalls.add_pixmap_directory = add_pixmap_directory;
    // The sharing entries and the notices.
    engineGuiCalls.setShareStatus = setShareStatus;
    engineGuiCalls.getShareStatus = getShareStatus;
    engineGuiCalls.setNumberOfDesktops = [](int count) { nNumberOfDesktops.store(count); };
    engineGuiCalls.setShareSuspended = [](int suspended) { fShareSuspended.store(suspended); };
    XCONFIGsetSharingQuery(getShareStatus);
    engineGuiCalls.messageNoticeOpen = messageNoticeOpenEntry;
    // The main window and its menus.
    engineGuiCalls.RunMain = RunMain;
    engineGuiCalls.initialUpdate = initialUpdate;
    // The main window's session events, answers and idle warning.
    sessionEventsInstall();
    // The sharing marks, the questions of a shared session and the tray.
    sharingStateInstall();
    systemTrayInstall();
    // The full-screen toolbar and the abort's requests to it.
    fsToolbarInstall();
}

void guiInstallWindows() {
    // The scale mode, the window registry, the window API and the root sizes.
    engineGuiCalls.SwitchScaleMode = SwitchScaleMode;
    engineGuiCalls.DestroyQORObject = DestroyQORObject;
    engineGuiCalls.InitQORObject = InitQORObject;
    engineGuiCalls.qorgtkSetRootSize = qorgtkSetRootSize;
    engineGuiCalls.qorgtkGetRootSize = qorgtkGetRootSize;
    engineGuiCalls.qorgtkGetWindowCaptionHeight = captionHeightEntry;
    engineGuiCalls.qorgtkWindowStyleToLinuxStyleMask = styleMaskEntry;
    engineGuiCalls.qorgtkIsFullScreen = qorgtkIsFullScreen;
    engineGuiCalls.qorgtkGetWindowFrameXOrigin = qorgtkGetWindowFrameXOrigin;
    engineGuiCalls.qorgtkGetWindowFrameYOrigin = qorgtkGetWindowFrameYOrigin;
    engineGuiCalls.qorgtkGetWindowContentWidth = qorgtkGetWindowContentWidth;
    engineGuiCalls.qorgtkGetWindowContentHeight = qorgtkGetWindowContentHeight;
    engineGuiCalls.delayToggleFullScreen = delayToggleFullScreen;
    engineGuiCalls.RestoreFromFullScreenAndDelayMoveWindow = RestoreFromFullScreenAndDelayMoveWindow;
    engineGuiCalls.engineIsMultipleWindowMode = engineIsMultipleWindowMode;
    engineGuiCalls.getScalingMode = [] { return scaling_mode.load(); };
    // With the display open already, the root sizes can be asked for before the
    // signal pump's first tick.
    if (gdk_display_get_default()) InitQORObject();
    // The local clipboard.
    engineGuiCalls.copyDataToDesktop = copyDataToDesktop;
}

void guiInstall() {
    guiInstallCommon();
    guiInstallWindows();
}
