/*
 * Connects the display layer to the engine and the X core by filling tables of function pointers,
 * through which those two then call into it. One entry point fills only the engine's display and
 * settings tables; the full install runs it too, then adds the core's hooks and the calls made for
 * the GUI.
 */
#include "ddx/ddx_install.h"

#include "ddx/handlers/client.h"
#include "ddx/handlers/cursors.h"
#include "ddx/handlers/fonts.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/handlers/selection.h"
#include "ddx/handlers/settings.h"
#include "ddx/screen.h"
#include "ddx/window_hooks.h"
#include "ddx/wm_glue.h"
#include "engine/engine_display.h"
#include "engine/session_calls.h"
#include "engine/settings_handlers.h"
#include "engine/plova_handlers.h"
#include "xserver/include/ddx_hooks.h"

namespace {

// The hooks live as long as the process: the core keeps them by pointer.
DdxHooks hooks{};

}  // namespace

void ddxInstallSessionEntries() {
    engineDisplayOps.freeClient = ddxFreeClient;
    // The engine's entry carries only the connection, so the fromServer argument is fixed at 1
    // here; the core's hook of the same function lets its caller choose.
    engineDisplayOps.configScreenChanged = [](PioPtr pio) { linuxScreenParametersChanged(pio, 1); };
    settingsChangeOps = ddxSettingsChangeOps();
}

void ddxInstall() {
    plovaInstallHandlerLayer(&ddxHandlerLayer());
    ddxInstallSessionEntries();
    hooks.CloseDownClient = CloseDownClient;
    hooks.linuxScreenInit = linuxScreenInit;
    hooks.beNiceToDocks = beNiceToDocks;
    hooks.linuxSetFocus = linuxSetFocus;
    hooks.WindowsRestructured = WindowsRestructured;
    // The hook table passes the connection as void*, and the cast back is unchecked, so callers
    // must hand in a real PioPtr. The resize result goes back to the caller, while the minimise
    // hook drops its own.
    hooks.linuxWindowResized = [](void* conn, XID window, int x, int y, int width, int height) {
        return linuxWindowResized(static_cast<PioPtr>(conn), window, x, y, width, height);
    };
    hooks.linuxWindowMinimized = [](void* conn, XID window) {
        (void)linuxWindowMinimized(static_cast<PioPtr>(conn), window);
    };
    hooks.linuxScreenParametersChanged = [](void* conn, int fromServer) {
        linuxScreenParametersChanged(static_cast<PioPtr>(conn), fromServer);
    };
    hooks.plSendConfigureNotify = [](void* conn, WindowPtr window, unsigned flags) {
        plSendConfigureNotify(static_cast<PioPtr>(conn), window, flags);
    };
    hooks.plSendWmNotify = [](void* conn, WindowPtr window, unsigned code) {
        plSendWmNotify(static_cast<PioPtr>(conn), window, code);
    };
    hooks.linuxOwnerWindowsSetFocus = linuxOwnerWindowsSetFocus;
    hooks.CloseFont = CloseFont;
    hooks.dixGetGlyphs = dixGetGlyphs;
    guiSessionCalls.KpzDoMouseMove = [](int x, int y) { (void)KpzDoMouseMove(x, y); };
    guiSessionCalls.getSelection = getSelection;
    guiSessionCalls.selectionClear = selectionClear;
    guiSessionCalls._paste = _paste;
    guiSessionCalls._pasteImage = _pasteImage;
    guiSessionCalls.watermarkText = watermarkText;
    // Comes last, so the core receives a table whose entries are already filled in.
    ddxInstallHooks(&hooks);
}
