#include "gui/gui_install.h"

#include "engine/gui_calls.h"
#include "gui/gtk_helpers.h"
#include "gui/message_box.h"
#include "gui/title_macros.h"

namespace {

GtkWidget* asWidget(void* p) { return (p && GTK_IS_WIDGET(p)) ? GTK_WIDGET(p) : nullptr; }

void showMessageEntry(void* parent, int error, int titleSource, const char* text) {
    if (titleSource < POPUP_DEFAULT || titleSource > POPUP_2GREATGRANDPARENT) titleSource = POPUP_DEFAULT;
    ShowMessage(asWidget(parent), error, static_cast<PopupTitle>(titleSource), text);
}

int moveToCenterEntry(void* window) { return GTKwindowMoveToCenter(asWidget(window)); }

// The bad-length notices are shown once at a time: their flags stay set while the
// user keeps them open.
int messageNoticeOpenEntry(int code) {
    if (code == 19) return __atomic_load_n(&xsel_bad_length_msg_popped_up, __ATOMIC_RELAXED);
    if (code == 59) return __atomic_load_n(&paste_bad_length_msg_popped_up, __ATOMIC_RELAXED);
    return 0;
}

}  // namespace

// The signal pump is reached through the client main's timeout, not through a
// record; the entries of the GUI's other parts (the window API, root sizes, the
// sharing state) are filled here as they are built.
void guiInstall() {
    engineGuiCalls.ShowMessage = showMessageEntry;
    engineGuiCalls.ShowInfoMessageWithTitle = ShowInfoMessageWithTitle;
    engineGuiCalls.GTKwindowMoveToCenter = moveToCenterEntry;
    engineGuiCalls.getDesktopTitle = getDesktopTitle;
    engineGuiCalls.SetSuspendDescription = SetSuspendDescription;
    engineGuiCalls.messageNoticeOpen = messageNoticeOpenEntry;
}
