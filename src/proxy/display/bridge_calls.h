// The calls the host event handlers make up into the selection and drag-and-drop
// bridge.  The display side does not link the bridge, so the engine's installer
// fills this table as the bridge's parts come in; every entry starts null and a
// null entry skips its step (no selection check, no drag handling).
//
// Threads: the engine thread only.
#pragma once

#include <cstdint>

#include "engine/pio.h"

namespace qorx {

struct XioConnection;

struct HostBridgeCalls {
    // ---- Selections ---------------------------------------------------------------
    // Asks the owner of a selection (session atom number: 1 PRIMARY, or the
    // CLIPBOARD's) for its TARGETS at a host server time.
    void (*convertSelection)(uint32_t selection, uint32_t time);
    // 1 while the bridge owns the host selection for the session.
    int (*ownsSelection)();
    // Forgets the bridge's last-sync mark (after a release of button 1).
    void (*clearLastSync)();
    // Reads the selection trace switch unless it has been read already.
    void (*readDumpMask)();
    // The selection transfers' part of a host PropertyNotify (INCR, either way),
    // before the property handling of session windows: 1 when the event was one
    // of theirs.
    int (*selectionPropertyNotify)(XioConnection* conn, const uint8_t* event);
    // A host window was destroyed (DestroyNotify of any window).
    void (*windowDestroyed)(uint32_t window);
    // ---- Drag and drop --------------------------------------------------------------
    // Handles an XDND client message: 1 when it was one.
    int (*xdndClientMessage)(PioPtr pio, const uint8_t* event);
    // 1 while a drag out of the session is in progress (role 1); `action` gets the
    // action the target accepted (0: none).
    int (*dragOutActive)(uint32_t* action);
    void (*xdndSendDrop)(uint32_t time);
    void (*xdndSendLeave)();
    void (*xdndReset)();
    // Cancels the leave timer: 1 when one was pending.
    int (*cancelLeaveTimer)();
};

// The table in force (all null at start).
extern HostBridgeCalls hostBridgeCalls;

}  // namespace qorx
