// The client core as both programs share it, without either program's display: the
// process entry and client main, the GUI's common part and the dialogs.  It runs the
// client like a program would (its link set is checked to hold no embedded X server,
// device or input layer, pixman or Wayland client).
//
//   qor_shared_client_probe --entries        prints each engine-to-GUI entry: set or null
//   qor_shared_client_probe [--force-x11] ARGS  runs the process entry with ARGS
#include <cstdio>
#include <cstring>
#include <vector>

#include "dialogs/dialogs_install.h"
#include "engine/client/process_entry.h"
#include "engine/gui_calls.h"
#include "gui/gui_install.h"

namespace {

#define PROBE_ENTRY(field) {#field, engineGuiCalls.field != nullptr}

void printEntries() {
    const EngineGuiCalls& g = engineGuiCalls;
    (void)g;
    const struct {
        const char* name;
        bool set;
    } entries[] = {
        PROBE_ENTRY(getUsernameAndPassword), PROBE_ENTRY(RunEntryDlg), PROBE_ENTRY(AutoReconnectDlgYield),
        PROBE_ENTRY(AutoReconnectDlgSetButtonClose), PROBE_ENTRY(AutoReconnectDlgWaitClose),
        PROBE_ENTRY(AutoReconnectDlgDestroy), PROBE_ENTRY(AutoReconnectDlgCreate), PROBE_ENTRY(AutoReconnectDlgClosed),
        PROBE_ENTRY(ShowPerfPanel), PROBE_ENTRY(RunMain), PROBE_ENTRY(add_pixmap_directory), PROBE_ENTRY(ShowMessage),
        PROBE_ENTRY(ShowInfoMessageWithTitle), PROBE_ENTRY(GTKwindowMoveToCenter), PROBE_ENTRY(initialUpdate),
        PROBE_ENTRY(fsModeNameToSave), PROBE_ENTRY(CreateToolBarWindow), PROBE_ENTRY(destroyFsToolbar),
        PROBE_ENTRY(SwitchScaleMode), PROBE_ENTRY(getDesktopTitle), PROBE_ENTRY(SetSuspendDescription),
        PROBE_ENTRY(setShareStatus), PROBE_ENTRY(getShareStatus), PROBE_ENTRY(setNumberOfDesktops),
        PROBE_ENTRY(setShareSuspended), PROBE_ENTRY(DestroyQORObject), PROBE_ENTRY(InitQORObject),
        PROBE_ENTRY(qorgtkSetRootSize), PROBE_ENTRY(qorgtkGetRootSize), PROBE_ENTRY(qorgtkGetWindowCaptionHeight),
        PROBE_ENTRY(qorgtkWindowStyleToLinuxStyleMask), PROBE_ENTRY(qorgtkIsFullScreen),
        PROBE_ENTRY(qorgtkGetWindowFrameXOrigin), PROBE_ENTRY(qorgtkGetWindowFrameYOrigin),
        PROBE_ENTRY(qorgtkGetWindowContentWidth), PROBE_ENTRY(qorgtkGetWindowContentHeight),
        PROBE_ENTRY(delayToggleFullScreen), PROBE_ENTRY(RestoreFromFullScreenAndDelayMoveWindow),
        PROBE_ENTRY(getScalingMode), PROBE_ENTRY(engineIsMultipleWindowMode), PROBE_ENTRY(messageNoticeOpen),
        PROBE_ENTRY(copyDataToDesktop),
    };
    for (const auto& e : entries) printf("%s %s\n", e.name, e.set ? "set" : "null");
}

const ClientProgram kForcedX11Program{true};

}  // namespace

int main(int argc, char** argv) {
    bool entries = false, forceX11 = false;
    std::vector<char*> args{argc > 0 ? argv[0] : const_cast<char*>("qor_shared_client_probe")};
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--entries") == 0)
            entries = true;
        else if (strcmp(argv[i], "--force-x11") == 0)
            forceX11 = true;
        else
            args.push_back(argv[i]);
    }
    guiInstallCommon();
    dialogsInstall();
    if (entries) {
        printEntries();
        return 0;
    }
    args.push_back(nullptr);
    return qorClientProcessEntry(int(args.size()) - 1, args.data(), forceX11 ? kForcedX11Program : kQorcProgram);
}
