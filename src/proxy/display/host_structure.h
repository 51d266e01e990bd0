// What the host window manager does with the session's windows brought back into the
// shadow tree and reported to the server: exposures, maps and unmaps, reparenting into
// frames, moves, resizes and restacking, colormap installation, and the host
// property changes of the session's windows (window-manager state, frame extents,
// work area, workspace, and the generic transfer with ids and atoms translated).
// Also the position report with its duplicate filter and the stacking-order report.
//
// Threads: the engine thread only; it holds the read side of pioLock for its whole
// life, so nothing here takes a lock and the server is written on SharedPio.
#pragma once

#include <cstdint>

#include "engine/pio.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// Position-report flags of the callers.
constexpr uint32_t kReportMapped = 0x80000000u;
constexpr uint32_t kReportAfterMap = 0x20000000u;
constexpr uint32_t kReportAfterConfigure = 0x10000000u;
constexpr uint32_t kReportAfterFrameConfigure = 0x04000000u;
constexpr uint32_t kReportFromProperty = 0xFFFFFFFEu;
constexpr uint32_t kReportRestackOnly = 0x40000000u;

// The window-manager flag bits of ShadowWindow::flags beside WIN_TOP_LEVEL.
constexpr uint32_t WIN_PLACED = WIN_POSITION_SYNCED;  // a position report went out while mapped
constexpr uint32_t WIN_FOCUS_PENDING = 1u << 23;      // focus came before the first report

// The last position report sent, so that an identical one is not sent again.
struct LastPositionReport {
    bool valid = false;
    uint32_t window = 0;
    uint8_t bytes[32] = {};
    uint32_t generation = 0;  // of the host connection when it was sent
};
extern LastPositionReport lastPositionReport;
inline void forgetPositionReport() { lastPositionReport.valid = false; }

// Session ids of the top-levels in host stacking order, bottom first.
struct HostStackingOrder {
    uint32_t* ids = nullptr;
    uint32_t count = 0;
};
extern HostStackingOrder hostStackingOrder;

// Properties of session windows waiting for the server to name an atom: the window
// and property (host atom) pairs, by the host atom that is not known yet.
struct AtomWait {
    uint32_t atom;  // the unknown host atom
    uint32_t window;  // session id
    uint32_t property;  // host atom of the property
    AtomWait* next;
};
extern AtomWait* atomWaitList;
// Adds a pair unless it waits already: false when memory ran out.
bool atomWaitAdd(uint32_t atom, uint32_t window, uint32_t property);
void atomWaitRelease();

void onExpose(XioConnection* conn, uint8_t* event);
void onGraphicsExpose(XioConnection* conn, uint8_t* event);
void onDestroyNotify(XioConnection* conn, uint8_t* event);
void onUnmapNotify(XioConnection* conn, uint8_t* event);
void onMapNotify(XioConnection* conn, uint8_t* event);
void onReparentNotify(XioConnection* conn, uint8_t* event);
void onConfigureNotify(XioConnection* conn, uint8_t* event);
void onColormapNotify(XioConnection* conn, uint8_t* event);

// The top-level whose host window or frame window is `hostWindow`, or null.
ShadowWindow* topLevelOfHost(uint32_t hostWindow);

// Reports a top-level's window and frame rectangles (modes 1 and 3 only) with the
// caller's flags; sets the placed flag of a mapped window and reports a pending focus.
// `measured`, when given, is the window's place in its frame read already (see
// FrameMeasure) in place of the two round trips it would make.
struct FrameMeasure;
void syncTopLevelPosition(PioPtr pio, ShadowWindow* win, uint32_t flags, const FrameMeasure* measured = nullptr);

// A framed top-level's place in its frame as the host reported it: its offset in
// the frame (TranslateCoordinates) and the frame's geometry; ok when both came.
struct FrameMeasure {
    bool ok = false;
    int16_t inX = 0, inY = 0, fx = 0, fy = 0;
    uint16_t fw = 0, fh = 0, fb = 0;
};
// The duplicate filter before the send of a 32-byte position report.
void sendPositionReport(PioPtr pio, const uint8_t msg[32]);
// Restacks the session root's children to hostStackingOrder and reports the order.
void syncStackingOrder(PioPtr pio);
// The stacking-order message (minor 97) of the root's children, top first, in `out`
// (resized); false when there are too many.
bool stackingOrderMessage(const ShadowWindow* root, uint8_t** out, uint32_t* bytes);

// A host property of a session window as read back from the host.
struct HostPropertyRecord {
    uint32_t window;    // session id
    uint32_t property;  // host atom
    uint32_t type;      // host atom
    int format;
    uint32_t count;     // items of the format
    void* value;        // format / 8 x count bytes, writable
    int delete_;        // for the re-read of the workspace
};

// The session atom of a host atom (0 stays 0; unknown: 0, and with "AllProps" the
// server is asked for its name).
uint32_t hostAtomToSession(uint32_t atom);
// The generic transfer: ids and atoms translated, then the upload.
void translatePropertyXIDs(XioConnection* conn, HostPropertyRecord* prop);
void onWmStateProperty(XioConnection* conn, HostPropertyRecord* prop);
void onNetWmStateProperty(XioConnection* conn, HostPropertyRecord* prop);
void onWorkspaceProperty(XioConnection* conn, HostPropertyRecord* prop);
void onWorkAreaProperty(XioConnection* conn, HostPropertyRecord* prop);
void onFrameExtentsProperty(XioConnection* conn, HostPropertyRecord* prop);
void onNetWmIconProperty(XioConnection* conn, HostPropertyRecord* prop);

// Back to the start state (the stacking order, the last report, the waiting pairs).
void resetHostStructure();

}  // namespace qorx
