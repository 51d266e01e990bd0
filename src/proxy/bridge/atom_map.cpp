// Atom numbers from the server and host property changes to it (see atom_map.h).
#include "proxy/bridge/atom_map.h"

#include <cstdlib>
#include <cstring>

#include "engine/plova_request.h"
#include "foundation/log.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

namespace {

using PropertyHandler = void (*)(XioConnection* conn, HostPropertyRecord* prop);

// An entry of the name table: a handler, none (the change goes no further unless
// "AllProps" sends it the generic way), or ignored (never transferred).
struct PropertyRoute {
    const char* name;
    // When set, only the leading characters have to match, so "_NET_WM_" also takes
    // "_NET_WM_NAME".
    bool prefix;
    PropertyHandler handler;
    bool ignored;
};

// The first match decides, so the order matters: "_NET_WM_ICON" before "_NET_WM_",
// "_NET_WM_ALLOWED_ACTIONS" before both.
const PropertyRoute kRoutes[] = {
    {"XKLAVIER_STATE", false, translatePropertyXIDs, false},
    {"_XKB_RULES_NAMES", false, translatePropertyXIDs, false},
    {"WM_STATE", false, onWmStateProperty, false},
    {"_NET_WM_STATE", false, onNetWmStateProperty, false},
    {"_WIN_WORKSPACE", false, onWorkspaceProperty, false},
    {"_WIN_WS_UNMAPPED", false, translatePropertyXIDs, false},
    {"_DT_WORKSPACE_", true, translatePropertyXIDs, false},
    {"_NET_WORKAREA", false, onWorkAreaProperty, false},
    {"_NET_CURRENT_DESKTOP", false, translatePropertyXIDs, false},
    {"_NET_WM_ALLOWED_ACTIONS", false, nullptr, false},
    {"_NET_WM_ICON", true, nullptr, true},
    {"_NET_WM_", true, translatePropertyXIDs, false},
    {"_NET_FRAME_EXTENTS", false, onFrameExtentsProperty, false},
    {"_KDE_", true, translatePropertyXIDs, false},
    {"_NET_", true, nullptr, false},
};

// Returns null for a name that no entry matches, which the caller treats like an entry without a
// handler.
const PropertyRoute* routeOf(const char* name) {
    for (const PropertyRoute& r : kRoutes) {
        const size_t n = strlen(r.name);
        if (r.prefix ? strncmp(name, r.name, n) == 0 : strcmp(name, r.name) == 0) return &r;
    }
    return nullptr;
}

// Only the first screen's root counts. The result is 0 without a connection set-up, so callers
// must rule out window 0 before comparing.
uint32_t hostRootOf(const XioConnection* c) {
    if (!c || !c->setup || c->setup->nscreens == 0) return 0;
    return static_cast<uint32_t>(c->setup->screens[0].root);
}

// Reads the host property (no delete, any type, the whole value) and calls the
// handler with it under the session window's id.
void readAndHand(XioConnection* conn, uint32_t hostWindow, uint32_t sessionWindow, uint32_t property,
                 PropertyHandler handler) {
    XioProperty p{};
    p.window = hostWindow;
    p.property = property;
    // A failed read still reaches the handler, as an empty record with no type and no value;
    // anything partly read is freed before the reset.
    if (!conn || !xioGetProperty(conn, &p)) {
        free(p.value);
        p = XioProperty{};
    }
    HostPropertyRecord rec{sessionWindow, property, p.type, p.format, p.count, p.value, 0};
    handler(conn, &rec);
    // The value lives only until the handler returns, so a handler must copy what it wants to
    // keep.
    free(p.value);
}

}  // namespace

// Records which host atom a server atom number stands for, then reruns the property transfers that
// were waiting for that host atom.
int plSetAtomMapping(PioPtr, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t hostAtom, number;
    if (!in.u32(&hostAtom) || !in.u32(&number)) return BadLength;
    if (number >= kAtomNumberLimit) return BadValue;
    // The limit check above bounds this growth and keeps number + 1 from wrapping; the extra one
    // makes atomMap[number] a valid slot.
    if (number >= atomMapCount && !atomMapResize(number + 1)) {
        KpzUtilLogWriteOOM("out of memory for atom %u in the atom map\n", number);
        return BadAlloc;
    }
    // Stored before the waiting transfers are rerun, since they depend on this pair.
    atomMap[number] = hostAtom;
    // Take the waiting pairs off the list first: a transfer may add pairs of its own.
    AtomWait* waiting = nullptr;
    for (AtomWait** at = &atomWaitList; *at;) {
        AtomWait* a = *at;
        if (a->atom != hostAtom) {
            at = &a->next;
            continue;
        }
        *at = a->next;
        // Pushing at the front reverses the order: pairs found as 1, 2, 3 end up as 3, 2, 1, and
        // the next loop turns them back.
        a->next = waiting;
        waiting = a;
    }
    // Oldest first, as they were added.
    AtomWait* ordered = nullptr;
    while (waiting) {
        AtomWait* next = waiting->next;
        waiting->next = ordered;
        ordered = waiting;
        waiting = next;
    }
    while (ordered) {
        // Read before the pair is freed. The pair goes even if its window has vanished, in which
        // case the transfer just returns.
        AtomWait* next = ordered->next;
        transferPropertyXtoPlova(ordered->window, ordered->property);
        free(ordered);
        ordered = next;
    }
    return Success;
}

void transferPropertyXtoPlova(uint32_t window, uint32_t property) {
    if (!LookupResourceByType(RES_WINDOW, window)) return;
    const uint32_t host = LookupIDByType(RES_WINDOW, window);
    readAndHand(gpXio, host, window, property, translatePropertyXIDs);
}

void onPropertyNotify(XioConnection* conn, uint8_t* event) {
    // The selection hook sees the event first and, by returning true, keeps it from the routing
    // below.
    if (hostBridgeCalls.selectionPropertyNotify && hostBridgeCalls.selectionPropertyNotify(conn, event)) return;
    const uint32_t window = xioGet32(event + 4);
    const uint32_t atom = xioGet32(event + 8);
    uint32_t session = 0;
    bool onRoot = false;
    // Finds the session window to report under: the host root becomes the shadow root, the adaptor
    // window keeps its own id, and any other window needs a remote id with a live window resource,
    // or the event is dropped.
    if (window && window == hostRootOf(conn)) {
        if (!shadowRoot) return;
        session = shadowRoot->drawable.remote_id;
        onRoot = true;
    } else if (window && window == rootAdaptor.adaptorWindow) {
        session = window;
    } else {
        const uint32_t remote = window ? LookupRemoteID(window) : 0;
        if (!remote || !LookupResourceByType(RES_WINDOW, remote)) return;
        session = remote;
    }
    // Looked up only after the window is known to matter, so events for other windows cost no name
    // lookup.
    const char* name = xioGetAtomName(conn, atom);
    if (!name) return;
    const PropertyRoute* route = routeOf(name);
    if (route && route->ignored) return;
    if (route && route->handler) {
        readAndHand(conn, window, session, atom, route->handler);
        return;
    }
    // Reached by names with no entry or a null handler. "_NET_SUPPORTED" matches "_NET_", so it is
    // transferred only with allProps set, and never from the root.
    if (!onRoot && hostProfile.allProps) readAndHand(conn, window, session, atom, translatePropertyXIDs);
}

}  // namespace qorx
