#include "proxy/engine/qorx_install.h"

#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/input_requests.h"
#include "engine/session_calls.h"
#include "engine/notify.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "proxy/engine/engine_gui.h"
#include "proxy/bridge/selection.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_engine.h"
#include "proxy/engine/host_description.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_input.h"
#include "proxy/display/monitors.h"
#include "proxy/display/monitor_layout.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/profile.h"
#include "proxy/engine/settings_ops.h"
#include "proxy/bridge/atom_map.h"
#include "proxy/display/host_state.h"

namespace qorx {

namespace {

// The notifications qorcx encodes; every other code makes sense only beside an
// embedded X server (the GUI's windows of remote windows, their pointer and window
// events, window images) and is dropped.
constexpr SignalType kNotified[] = {
    GUI_XDMCP, GUI_CLOSE_SESSION, GUI_TXREQ, GUI_TOKEN, GUI_TRACE_START, GUI_TRACE_STOP, GUI_TRACE_COMMENT,
    GUI_EXISTING_TRACE_FILE, GUI_FILE_NAME, GUI_LOG_FILE_READ, GUI_FILE_READ, GUI_FILE_DELETE, GUI_FILE_CANCEL,
    GUI_TRANSFER_FILE, GUI_GET_REMOTE_LIST, GUI_PROXY_RENAME_FILE, GUI_PRINT_LIST, GUI_RESET, GUI_PROMPT,
    GUI_SESSION, GUI_PROMPT_CANCEL, GUI_SHARE_CONFIRM, GUI_FOCUS, GUI_ADAPTOR_READY, GUI_SCALE_ROOT,
    GUI_SET_TITLE, GUI_FSTOOLBAR, GUI_SHOW_SOFTWARE_CURSOR, GUI_PROMPT_DIALOG, GUI_RESET_SUSPEND,
    GUI_SUSPEND_DESCRIPTION, GUI_UNAUTHORIZED_XCONNECTION, GUI_LOG, GUI_IS_TRACING, GUI_IDLE_SUSPEND,
    GUI_IDLE_TERMINATE, GUI_IDLE_RESET, GUI_SECURITY_CANCEL_CONFIRM, GUI_SECURITY_ACCEPT_CONFIRM,
    GUI_CANCEL_TERMINATE, GUI_SET_EXPERIENCE, GUI_SET_BANDWIDTH, DATA_BUF,
};

void installVariant() {
    EngineVariant v{};
    for (unsigned code = 0; code < SIGNAL_CODE_COUNT; code++) engineVariantSet(v.notifyDropped, code);
    for (SignalType t : kNotified) v.notifyDropped[t / 32] &= ~(1u << (t % 32));
    // Signals about the GUI's windows of remote windows and the pointer it draws.
    for (unsigned code : {GUI_WARP_POINTER, GUI_SHOW_POINTER, GUI_MOVE_SOFTWARE_CURSOR, GUI_SET_WINDOW_LEVEL,
                          GUI_UPDATE_WATERMARK})
        engineVariantSet(v.signalDropped, code);
    for (unsigned code = GUI_SET_WINDOW_IMAGE; code <= GUI_MINIMIZE_WINDOW; code++)
        engineVariantSet(v.signalDropped, code);
    // The scaling mode comes from the session configuration in the profile reload.
    v.configSignalWithoutScaleMode = true;
    // The session's counters of qorcx have no flush count.
    v.noFlushesCounter = true;
    // The session messages in the form of a client of a host display.
    v.proxyErrorPolicy = true;
    v.askOnIdleAbort = true;
    v.suspendAbortsEngine = true;
    v.token4EnablesInput = true;
    v.loadConfigKnownKeysOnly = true;
    engineVariant = v;
}


}  // namespace

void qorxEngineInstall() {
    installVariant();
    guiSessionCalls.qorSendControlAltDelete = qorSendControlAltDelete;
    guiSessionCalls.hostMonitorCount = hostMonitorCount;
    EngineDisplayOps& d = engineDisplayOps;
    d.serverInit = hostServerInit;
    d.prepareDisplay = prepareHostDisplay;
    d.setResourceIdMask = hostSetResourceIdMask;
    d.displayAlive = hostDisplayAlive;
    d.engineStarted = hostEngineStarted;
    d.flush = hostDisplayFlush;
    d.closeDisplay = hostCloseDisplay;
    d.freeAllResources = hostFreeAllResources;
    d.serverShutdown = hostServerShutdown;
    d.traceHostComment = hostTraceComment;
    d.computeRootSizes = hostComputeRootSizes;
    updateMonitorLayoutStep = updateMonitorLayoutForNegotiation;
    settingsChangeOps = qorxSettingsChangeOps();
    // Sharing takes the adaptor out of the following mode and back.
    sharingScalingStep = applyScalingMode;
    d.profileReloaded = reloadHostProfile;
    d.fillDeviceFacts = hostFillDeviceFacts;
    static const ResetAllSteps reset = {queryHostMonitors, hostSetInputFocus, measureFrameExtents};
    setResetAllSteps(&reset);
    // The packet handlers and what the session messages ask of the host display.
    qorxInstallHandlerLayer();
    d.freeClient = hostFreeClient;
    d.markDisplayEof = hostMarkDisplayEof;
    // The root adaptor's local window events, the quit geometry, the frame probe at
    // negotiation and the RANDR screen-change handler.
    installRootAdaptor();
    // The host event handlers, installed on the host connection at engine start.
    installHostEventHandlers();
    hostEventTable[28] = onPropertyNotify;
    // The selection bridge's host events and the entries the input handlers call.
    installSelectionBridge();
}

}  // namespace qorx
