/*
 * Carries out session requests that replace a window property or make and free a colormap in the
 * embedded server. Each handler reads its fields from the wire, finds the client from the resource
 * id, and checks the values before it calls the server's own routines. A property that was stored
 * goes on to propertyChanged, which brings titles, minimising, window levels and the backdrop list
 * into line with it. Failures come back as X error codes, some with the offending value left in
 * the client's errorValue.
 */
#include "ddx/handlers/properties.h"

#include <cstring>

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "ddx/window_hooks.h"
#include "ddx/wm_props.h"
#include "xserver/include/atom.h"
#include "xserver/include/colormap.h"
#include "xserver/include/colormapst.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/property.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/windowstr.h"

namespace {

constexpr AccessMode kSetPropAccess = 1 << 8;

// Atoms are numbered 1 to the last one made, each with a name: an atom without a
// name is 0 or lies above the last atom in use.
bool atomInUse(Atom atom) { return atom != 0 && NameForAtom(atom) != nullptr; }

int fail(ClientPtr client, XID value, int code) {
    client->errorValue = value;
    return code;
}

// The first 32-bit unit of a format-32 value with at least one unit.  Values of
// another format, or empty ones, have none: their bytes are not 32-bit units.
bool firstWord(int format, const uint8_t* bytes, uint64_t length, CARD32* out) {
    if (format != 32 || length < 4) return false;
    // Copied rather than read through a CARD32 pointer: the value follows 13 bytes of request
    // fields, so it need not be aligned.
    memcpy(out, bytes, 4);
    return true;
}

// What storing the property changes on the device side.
void propertyChanged(WindowPtr pWin, Atom property, int format, const uint8_t* bytes, uint64_t length) {
    const bool onRoot = !pWin->parent;
    CARD32 word = 0;
    switch (property) {
        case XA_NET_WM_NAME:
        case XA_NET_WM_ICON_NAME:
        case XA_WM_NAME:
        case XA_WM_ICON_NAME: UpdateCaption(pWin, property); break;
        case XA_WM_HINTS: linuxDestroyIconWindow(pWin); break;
        case XA_WM_CLASS:
            // A window manager that keeps its own levels runs the session: the GUI's
            // window levels would fight it.
            if (onRoot && format == 8 && length == 3 && memcmp(bytes, "Ice", 3) == 0) fUseWindowLevel = 0;
            break;
        case XA_KPZ_BACKDROP: {
            // Reads the stored property back instead of the request's bytes. Its size counts
            // units, hence the factor format / 8. The text names a window by id, so the list gets
            // that id and no window pointer.
            PropertyPtr p = FindProp(pWin, XA_KPZ_BACKDROP);
            if (!p || !p->data || p->size == 0) break;
            if (const uint32_t id = backdropIdFromText(static_cast<const uint8_t*>(p->data),
                                                       uint64_t(p->size) * (p->format / 8)))
                wmAddToBackdropList(nullptr, id);
            break;
        }
        case XA_WM_STATE:
            // In the ICCCM, state 3 is IconicState. Any other state, or a value that is not format
            // 32, skips the minimising but still refreshes the caption.
            if (firstWord(format, bytes, length, &word) && word == 3) {
                linuxMinimize(pWin);
                pWin->devPriv.state = 3;
            }
            UpdateCaption(pWin, 0);
            break;
        case XA_NET_WM_WINDOW_TYPE:
            // Only the first atom of the list is looked at; a desktop type in a later position has
            // no effect here.
            if (firstWord(format, bytes, length, &word) && word == XA_NET_WM_WINDOW_TYPE_DESKTOP)
                wmAddToBackdropList(pWin, CARD32(pWin->drawable.id));
            break;
        default: break;
    }
}

}  // namespace

uint32_t backdropIdFromText(const uint8_t* text, uint64_t length) {
    if (!text) return 0;
    const uint64_t n = length < 31 ? length : 31;
    uint64_t id = 0;
    for (uint64_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
        id = id * 10 + uint64_t(text[i] - '0');
        // Tested after each digit, so id is at most 0xFFFFFFFF before the next step and the 64-bit
        // product cannot overflow. "4294967295" is accepted, "4294967296" gives 0, and "12ab"
        // stops at the letter and gives 12.
        if (id > 0xFFFFFFFFu) return 0;
    }
    return uint32_t(id);
}

PLOVA_HANDLER(plSetProperty) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 13, &in)) return rc;
    // Refreshes the server's clock first, so that the property change is reported to clients with
    // a current timestamp.
    UpdateCurrentTime();
    uint8_t format = 0;
    uint32_t id = 0, property = 0, type = 0;
    if (!in.u8(&format) || !in.u32(&id)) return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    // This check also protects the divisions by format / 8 below, which would divide by zero for a
    // format under 8.
    if (format != 8 && format != 16 && format != 32) return fail(client, format, BadValue);
    WindowPtr pWin = nullptr;
    if (int rc = dixLookupWindow(&pWin, id, client, kSetPropAccess)) return rc;
    if (!in.u32(&property) || !in.u32(&type)) return BadLength;
    if (!atomInUse(property)) return fail(client, property, BadAtom);
    // Type 0 is let through without a name, while the property itself must be a named atom.
    if (type != 0 && !atomInUse(type)) return fail(client, type, BadAtom);
    // On the root the drag action is accepted but not stored; on other windows it is stored
    // without device-side effects.
    if (property == XA_XDND_ACTION && !pWin->parent) return Success;

    const uint8_t* bytes = in.data();
    const uint64_t length = in.remaining();
    // Only whole units count: 10 bytes of format 32 make 2 units, and the last 2 bytes are
    // dropped. propertyChanged is given the same 8 bytes that were stored.
    const uint64_t units = length / (format / 8);
    const int rc = dixChangeWindowProperty(client, pWin, property, type, format, PropModeReplace, units, bytes, TRUE);
    if (rc != Success || property == XA_XDND_ACTION) return rc;
    propertyChanged(pWin, property, format, bytes, units * (format / 8));
    return Success;
}

PLOVA_HANDLER(plCreateColormap) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0, visual = 0;
    if (!in.u32(&id) || !in.u32(&visual)) return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    if (!LegalNewID(id, client)) return fail(client, id, BadIDChoice);
    ScreenPtr pScreen = screenInfo.numScreens > 0 ? screenInfo.screens[0] : nullptr;
    VisualPtr pVisual = nullptr;
    // Without a screen the loop does not run, and the request ends in BadMatch just as for an
    // unknown visual.
    for (int i = 0; pScreen && i < pScreen->numVisuals; i++)
        if (pScreen->visuals[i].vid == visual) pVisual = &pScreen->visuals[i];
    if (!pVisual) return fail(client, visual, BadMatch);
    // The first colormap with a server-owned id on the root visual becomes the screen's default.
    // This must precede CreateColormap, which compares the id with defColormap to flag the map as
    // default.
    if (pScreen->defColormap == 0 && visual == pScreen->rootVisual && CLIENT_ID(id) == 0) pScreen->defColormap = id;
    ColormapPtr pmap = nullptr;
    return CreateColormap(id, pScreen, pVisual, &pmap, AllocNone, client->index);
}

PLOVA_HANDLER(plDestroyColormap) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    if (!in.u32(&id)) return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    void* found = nullptr;
    const int rc = dixLookupResourceByType(&found, id, RT_COLORMAP, client, DixDestroyAccess);
    if (rc != Success) return rc;
    auto* pmap = static_cast<ColormapPtr>(found);
    // A default map is recognised by its flag or by its id. RT_NONE skips no delete function, so
    // freeing the id also tears down the colormap.
    if (!(pmap->flags & IsDefault) && id != pmap->pScreen->defColormap) FreeResource(id, RT_NONE);
    return Success;
}
