/*
 * Decodes window requests from the wire and applies them to the embedded X server's window tree. A
 * handler reads its fixed fields through a bounds-checked cursor, derives the owning client from
 * the resource id, looks the objects up and then calls the core window functions, whose status it
 * passes on or deliberately drops. Notes for the device layer, such as checkShape and the previous
 * position in devPriv, are written before the core call they belong to. The pointer grab is shared
 * state: plManipulateWindow starts and ends it, and plChangeActivePointerGrab changes its cursor
 * while a grab window is set.
 */
#include "ddx/handlers/windows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ddx/handlers/client.h"
#include "ddx/handlers/cursors.h"
#include "engine/plova_request.h"
#include "ddx/screen.h"
#include "ddx/window_hooks.h"
#include "ddx/wm_glue.h"
#include "ddx/wm_props.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/plova_payload.h"
#include "engine/signals.h"
#include "foundation/byte_order.h"
#include "xserver/include/colormapst.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/propertyst.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/window.h"

// moveResizeDone sets this to 11 on each code 9 request, even when the window is unknown or the
// payload is short. nwmID changes only when the GUI notification is really sent, so the two do not
// always describe the same request.
int nwmOp = 0;
uint32_t nwmID = 0;

namespace {

// The access each look-up asks for (the core accepts and ignores them).
constexpr AccessMode kAddAccess = 1 << 12;
constexpr AccessMode kHideAccess = 1 << 14;
constexpr AccessMode kShowAccess = 1 << 15;
constexpr AccessMode kReceiveAccess = 1 << 23;
constexpr AccessMode kManageAccess = 1 << 25;

// The ConfigureWindow value fields by bit (0x1 to 0x40).
constexpr uint8_t kConfigFieldBytes[7] = {2, 2, 2, 2, 2, 4, 1};
// Bits 0 to 6 carry values for the core; the shape kinds sit in bits 29 to 31 of the same mask.
// The core call gets the mask cut down to these seven bits.
constexpr uint32_t kConfigValueBits = 0x7F;
constexpr uint32_t kShapeBits = kShapeClipBit | kShapeBoundingBit | kShapeInputBit;

// Records the offending id or value in the client for the error report and hands the code back, so
// a check can do both in one return statement.
int fail(ClientPtr client, XID value, int code) {
    client->errorValue = value;
    return code;
}

// The client comes from the window id itself, not from the connection that delivered the request.
// When no client is found, pWin is left as the caller set it, which is why callers start it at
// nullptr.
int lookupWindow(uint32_t id, AccessMode access, ClientPtr* client, WindowPtr* pWin) {
    if (int rc = plovaClient(id, client)) return rc;
    *pWin = nullptr;
    return dixLookupWindow(pWin, id, *client, access);
}

// The window's position in its parent, border corner included (as X reports it).
int16_t parentX(WindowPtr w) {
    // drawable.x is the absolute position of the area inside the border, so both the parent's
    // origin and the border are taken off. With the parent at 100, the window at 115 and a border
    // of 5 the result is 10. The root has no parent and reports its own position.
    return int16_t(w->parent ? w->drawable.x - w->parent->drawable.x - int(w->borderWidth) : w->drawable.x);
}
int16_t parentY(WindowPtr w) {
    return int16_t(w->parent ? w->drawable.y - w->parent->drawable.y - int(w->borderWidth) : w->drawable.y);
}

// Registers a new window; a failed registration has freed it through the window
// type's delete function.
int registerWindow(WindowPtr pWin, XID id) { return AddResource(id, RT_WINDOW, pWin) ? Success : BadAlloc; }

int createWindow(ClientPtr client, XID id, WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw,
                 unsigned cls, WireCursor attrs, bool hasAttrs, int depth, VisualID visual) {
    // One slot for each of the 15 X window attributes, filled without gaps in mask-bit order.
    // Without an attribute list the mask stays 0 and the core reads none of them.
    XID values[15] = {};
    const uint32_t mask = hasAttrs ? plUnpackWindowAttributes(attrs, values) : 0;
    int error = Success;
    WindowPtr pWin = CreateWindow(id, parent, x, y, w, h, bw, cls, mask, values, depth, client, visual, &error);
    if (!pWin) return error;
    if (int rc = registerWindow(pWin, id)) return rc;
    return error;
}

// The X MapSubwindows without events: every unmapped child is mapped and, under a
// realized parent, realized; the tree is validated once for all of them.
void mapSubwindows(WindowPtr pParent) {
    // Realizing and marking happen child by child, while clip lists are computed once at the end.
    // This keeps the cost of mapping many children close to that of one validation.
    ScreenPtr pScreen = pParent->drawable.pScreen;
    WindowPtr pFirstMapped = nullptr;
    Bool anyMarked = FALSE;
    for (WindowPtr pChild = pParent->firstChild; pChild; pChild = pChild->nextSib) {
        if (pChild->mapped) continue;
        pChild->mapped = TRUE;
        // Under an unrealized parent only the mapped flag changes; the child is realized later,
        // together with the parent.
        if (pParent->realized) {
            RealizeTree(pChild);
            if (pChild->viewable) anyMarked |= pScreen->MarkOverlappedWindows(pChild, pChild, nullptr);
        }
        // Siblings are walked from the top of the stack down, so this is the topmost newly mapped
        // child and validation can begin there.
        if (!pFirstMapped) pFirstMapped = pChild;
    }
    if (!pFirstMapped) return;
    WindowPtr pLayerWin = pScreen->GetLayerWindow ? pScreen->GetLayerWindow(pParent) : pParent;
    // When the layer window is not a child of pParent, the validation has to happen one level
    // elsewhere: that window is marked as well and becomes the starting point. A screen without
    // the GetLayerWindow hook takes this branch too, since pParent is never its own parent.
    if (pLayerWin->parent != pParent) {
        anyMarked |= pScreen->MarkOverlappedWindows(pLayerWin, pLayerWin, nullptr);
        pFirstMapped = pLayerWin;
    }
    // The order matters: ValidateTree computes the new clip lists and exposed regions,
    // HandleExposures consumes them, and the optional hook runs last.
    if (anyMarked && pLayerWin->parent) {
        pScreen->ValidateTree(pLayerWin->parent, pFirstMapped, VTMap);
        pScreen->HandleExposures(pLayerWin->parent);
        if (pScreen->PostValidateTree) pScreen->PostValidateTree(pLayerWin->parent, pFirstMapped, VTMap);
    }
    WindowsRestructured();
}

// The first of the window's names with data, for the window-name prompt.
PropertyPtr firstName(WindowPtr pWin) {
    // An empty property does not end the search: a window with an empty XA_NET_WM_NAME and a
    // filled XA_WM_NAME, and no icon name between them, yields the latter.
    for (Atom a : {XA_NET_WM_NAME, XA_NET_WM_ICON_NAME, XA_WM_NAME, XA_WM_ICON_NAME})
        if (PropertyPtr p = FindProp(pWin, a); p && p->size && p->data) return p;
    return nullptr;
}

// Code 12: the frame extents the GUI gives a top-level window: none but the caption.
void sendFrameExtents(PioPtr pio, WindowPtr pWin) {
    if (!pio || !pio->send) return;
    int (*caption)() = engineGuiCalls.qorgtkGetWindowCaptionHeight;
    const uint32_t top = caption ? uint32_t(caption()) : 0;
    // 24 bytes before the extents plus four extents of 4 bytes make 40. The 10 written at offset 2
    // equals that size in 4-byte units, so adding a field means changing both.
    uint8_t req[40];
    uint8_t* p = putCARD8(req, 128);
    p = putCARD8(p, 65);
    p = putLeCARD16(p, 10);
    p = putLeCARD32(p, uint32_t(pWin->drawable.id));
    p = putLeCARD32(p, 81);  // _NET_FRAME_EXTENTS
    p = putLeCARD32(p, 6);   // CARDINAL
    p = putCARD8(p, 32);
    p = putCARD8(p, 0);
    p = putLeCARD16(p, 0);
    p = putLeCARD32(p, 4);
    p = putLeCARD32(p, 0);    // left
    p = putLeCARD32(p, 0);    // right
    p = putLeCARD32(p, top);  // top
    putLeCARD32(p, 0);        // bottom
    pio->send(pio, req, sizeof req);
}

// Code 3: the grab takes the window and, when one is named and exists, the cursor.
int grabPointer(WindowPtr pWin, WireCursor* in) {
    const uint32_t window = uint32_t(pWin->drawable.id);
    // The window is recorded before the cursor is read, with the grabbed flag left as it was. An
    // unknown cursor id therefore still leaves the grab window set.
    cursorSetGrab(cursor_grabbed, window);
    uint32_t cid = 0;
    // Fewer than 4 remaining bytes count as no cursor rather than as an error, and are handled
    // like cursor id 0.
    if (in->remaining() >= 4 && !in->u32(&cid)) return BadLength;
    if (cid == 0) {
        WindowsRestructured();
        return Success;
    }
    void* found = nullptr;
    if (dixLookupResourceByType(&found, cid, RT_CURSOR, serverClient, DixReadAccess) != Success) return Success;
    cursorSetGrab(1, window);
    plSetCursor(static_cast<CursorPtr>(found));
    return Success;
}

// Code 9: the GUI finished a move or resize of the window.
int moveResizeDone(PioPtr pio, uint32_t id, WindowPtr pWin, uint32_t size, WireCursor* in) {
    uint32_t sub = 0;
    // The cursor already stands past the op byte and the id, so skipping 8 bytes reads sub at
    // offset 13, counted from the op byte. pWin is null when the look-up failed, and then no
    // notification goes out.
    if (size > 20 && in->skip(8) && in->u32(&sub) && pWin && sub != 11) {
        nwmID = id;
        EngineNotify n{};
        n.type = GUI_MOVERESIZEDONE;
        n.u.handle = id;
        engine_notify_held(pio, &n);
    }
    // These two run whether or not a notification was sent, so a window that vanished during the
    // move cannot leave configure notifications suppressed.
    nwmOp = 11;
    fSupressConfigureNotify = 0;
    return Success;
}

}  // namespace

// ---- Lists -------------------------------------------------------------------------------

uint32_t plUnpackWindowAttributes(WireCursor in, XID values[15]) {
    // The decoded values are indexed by bit number, while the output array is packed; the loop
    // below converts one into the other.
    PlovaWindowAttributes attrs;
    (void)plovaDecodeWindowAttributes(in, &attrs);  // a cut list keeps the fields before the cut
    uint32_t stored = 0;
    int n = 0;
    for (int bit = 0; bit < kPlovaWindowAttributeFields; bit++) {
        if (!(attrs.stored & (1u << bit))) continue;
        const uint32_t v = attrs.values[bit];
        if ((1u << bit) == CWColormap) {
            // 0 is CopyFromParent, never a colormap of the session's: it is dropped
            // like an unknown id (the window keeps its parent's colormap), also while
            // the screen's default colormap is registered under id 0.
            void* cmap = nullptr;
            if (v == 0 || dixLookupResourceByType(&cmap, v, RT_COLORMAP, nullptr, DixReadAccess) != Success) continue;
        }
        // Bit and value are stored together, so a dropped attribute takes no slot and later values
        // stay aligned. For mask 0x6002 with an unknown colormap the result is 0x4002, with the
        // background pixel in values[0] and the cursor in values[1].
        stored |= 1u << bit;
        values[n++] = v;
    }
    return stored;
}

int shapeSet(WindowPtr pWin, uint32_t kindBit, const uint8_t* list, uint32_t length) {
    int kind;
    switch (kindBit) {
        case kShapeBoundingBit: kind = ShapeBounding; break;
        case kShapeClipBit: kind = ShapeClip; break;
        case kShapeInputBit: kind = ShapeInput; break;
        default: return BadValue;
    }
    UpdateCurrentTime();
    // The three shape pointers live in the optional record, so it must exist before a slot address
    // can be taken.
    if (!pWin->optional && !MakeWindowOptional(pWin)) return BadAlloc;
    pWin->devPriv.checkShape = 1;
    RegionPtr* slot = kind == ShapeBounding ? &pWin->optional->boundingShape
                      : kind == ShapeClip   ? &pWin->optional->clipShape
                                            : &pWin->optional->inputShape;
    RegionPtr region = nullptr;
    // A single byte means removal. With no shape set there is nothing to remove, and SetShape is
    // not called; otherwise region stays null and the old shape is destroyed below.
    if (length == 1) {
        if (!*slot) return Success;
    } else {
        // Boxes to rectangles (x, y, x2 - x1, y2 - y1), then the region of their union.
        PlovaBoxList boxes = plovaBoxList(WireCursor(list, length));
        std::vector<xRectangle> r(boxes.count);
        for (xRectangle& rect : r) {
            PlovaRect box;
            (void)plovaReadBox(&boxes.boxes, &box);
            rect = {box.x, box.y, box.width, box.height};
        }
        // A list without a whole box gives an empty region, which is not the same as a null slot:
        // the window then has a shape that covers nothing, instead of no shape.
        region = RegionFromRects(int(boxes.count), r.data(), CT_YXBANDED);
        if (!region) return BadAlloc;
    }
    // The old region is freed only once the new one exists, so running out of memory leaves the
    // previous shape in force.
    if (*slot) RegionDestroy(*slot);
    *slot = region;
    // SetShape is told only the window and the kind, so the new region must already be in its
    // slot.
    pWin->drawable.pScreen->SetShape(pWin, kind);
    return Success;
}

// ---- Handlers ----------------------------------------------------------------------------

PLOVA_HANDLER(plCreateSubwindow) {
    WireCursor in;
    // 23 bytes are the fixed fields: two ids (8), depth (1), position (4), width, height and
    // border (6) and visual (4). An attribute list may follow.
    if (int rc = plovaRequest(data, size, 23, &in)) return rc;
    uint32_t id = 0, parentId = 0, visual = 0;
    uint8_t depth = 0;
    int16_t x = 0, y = 0;
    uint16_t w = 0, h = 0, bw = 0;
    if (!in.u32(&id) || !in.u32(&parentId) || !in.u8(&depth) || !in.i16(&x) || !in.i16(&y) || !in.u16(&w) ||
        !in.u16(&h) || !in.u16(&bw) || !in.u32(&visual))
        return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    // The new id must lie in the client's own range and be unused. This is checked before the
    // parent is looked up, so a bad id wins over a bad parent.
    if (!LegalNewID(id, client)) return fail(client, id, BadIDChoice);
    WindowPtr parent = nullptr;
    if (int rc = dixLookupWindow(&parent, parentId, client, kAddAccess)) return rc;
    int d = depth;
    // Depth 32 without a visual is created as depth 24 with the root visual. Any other depth with
    // visual 0 goes to the core unchanged, where 0 means CopyFromParent.
    if (d == 32 && visual == 0) {
        d = 24;
        visual = uint32_t(parent->drawable.pScreen->rootVisual);
    }
    // The cursor now stands at the attribute mask; fewer than 4 bytes cannot hold one, so the
    // window is created without attributes.
    return createWindow(client, id, parent, x, y, w, h, bw, InputOutput, in, in.remaining() >= 4, d, visual);
}

PLOVA_HANDLER(plCreateInputWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 16, &in)) return rc;
    uint32_t id = 0, parentId = 0;
    int16_t x = 0, y = 0;
    uint16_t w = 0, h = 0;
    if (!in.u32(&id) || !in.u32(&parentId) || !in.i16(&x) || !in.i16(&y) || !in.u16(&w) || !in.u16(&h))
        return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    if (!LegalNewID(id, client)) return fail(client, id, BadIDChoice);
    WindowPtr parent = nullptr;
    if (int rc = dixLookupWindow(&parent, parentId, client, kAddAccess)) return rc;
    // Checked after the parent look-up, so a request with both a zero size and an unknown parent
    // reports the parent.
    if (w == 0 || h == 0) return fail(client, 0, BadValue);
    // 20 is the 16 fixed bytes plus a 4-byte mask. Border and depth are 0 because X refuses an
    // InputOnly window with any other values.
    return createWindow(client, id, parent, x, y, w, h, 0, InputOnly, in, size >= 20, 0, 0);
}

PLOVA_HANDLER(plChangeWindowAttributes) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0, mask = 0;
    if (!in.u32(&id)) return BadLength;
    (void)in.peek(&mask, 4);
    // The mask is only peeked, because plUnpackWindowAttributes reads it again from the same
    // place. An event mask alone asks for receive access, other bits for attribute access: 0x802
    // (background pixel and event mask) asks for both. A missing mask stays 0.
    const AccessMode access = ((mask & ~CWEventMask) ? DixSetAttrAccess : 0) | ((mask & CWEventMask) ? kReceiveAccess : 0);
    ClientPtr client = nullptr;
    WindowPtr pWin = nullptr;
    if (int rc = lookupWindow(id, access, &client, &pWin)) return rc;
    XID values[15] = {};
    const uint32_t stored = plUnpackWindowAttributes(in, values);
    // An absent list, or one whose attributes were all dropped, is not an error; the core is
    // simply not called.
    if (!stored) return Success;
    return ChangeWindowAttributes(pWin, stored, values, client);
}

PLOVA_HANDLER(plConfigureWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0, mask = 0;
    if (!in.u32(&id) || !in.u32(&mask)) return BadLength;
    ClientPtr client = nullptr;
    WindowPtr pWin = nullptr;
    if (int rc = lookupWindow(id, DixSetAttrAccess | kManageAccess, &client, &pWin)) return rc;

    // All values are read before anything is changed, so a request cut short returns BadLength
    // with the window untouched.
    XID values[7] = {};
    int n = 0;
    for (int bit = 0; bit < 7; bit++) {
        if (!(mask & (1u << bit))) continue;
        uint32_t v = 0;
        // Field widths differ by bit: mask 0x45 (x, width, stack mode) consumes 2 + 2 + 1 = 5
        // bytes and fills values[0] to values[2]. Positions are stored without sign extension, so
        // -5 arrives as 65531, and the core narrows it back to INT16.
        switch (kConfigFieldBytes[bit]) {
            case 1: {
                uint8_t b = 0;
                if (!in.u8(&b)) return BadLength;
                v = b;
                break;
            }
            case 2: {
                uint16_t s = 0;
                if (!in.u16(&s)) return BadLength;
                v = s;
                break;
            }
            default:
                if (!in.u32(&v)) return BadLength;
                break;
        }
        values[n++] = v;
    }
    if (!pWin->parent) {
        // The root is the screen: it takes no position, border or shape. Other values
        // are checked and change nothing, as the window tree does with them.
        if (mask & (CWX | CWY | CWBorderWidth | kShapeBits)) return fail(client, id, BadMatch);
        return (mask & kConfigValueBits) ? ConfigureWindow(pWin, mask & kConfigValueBits, values, client) : Success;
    }
    // A size change raises the flag as well as a shape change, and it is raised before
    // ConfigureWindow so that it is already set while the core works.
    if (mask & (CWWidth | CWHeight | kShapeBits)) pWin->devPriv.checkShape = 1;

    int result = Success;
    if (mask & kConfigValueBits) {
        XGCWindowRec& priv = pWin->devPriv;
        // Both previous positions are reset on each request, so values from an earlier one cannot
        // be mistaken for this one's.
        priv.xyDirty = 1;
        priv.prevX = kNoPrevPosition;
        priv.prevY = kNoPrevPosition;
        // The values in bit order: x, y, width, height come first when given.
        const bool hasX = mask & CWX, hasY = mask & CWY, hasW = mask & CWWidth, hasH = mask & CWHeight;
        // Finds where width and height landed in the packed array. For mask 0x0D (x, width,
        // height) at starts at 1, so vw is 1 and vh is 2; an absent field gets -1 and is guarded
        // by its flag.
        int at = int(hasX) + int(hasY);
        const int vw = hasW ? at++ : -1;
        const int vh = hasH ? at++ : -1;
        // Taken before ConfigureWindow, which overwrites the old geometry.
        const int curX = parentX(pWin), curY = parentY(pWin);
        // The old x is kept only when x and width are both given, the width really changes and the
        // old x is not 0. A window at x 30 and 200 wide, configured to x 10 and width 220, leaves
        // 30 in prevX.
        if (hasX && hasW && curX != 0 && values[vw] != pWin->drawable.width) priv.prevX = curX;
        // Unlike the x case, no y value is needed: growing from height 100 to 150 at y 40 stores
        // prevY 40 and prevH 100. prevH is not reset otherwise, so it belongs to this request only
        // when prevY is not kNoPrevPosition.
        if (hasH && values[vh] != pWin->drawable.height) {
            priv.prevY = curY;
            priv.prevH = pWin->drawable.height;
        }
        result = ConfigureWindow(pWin, mask & kConfigValueBits, values, client);
    }

    // Every byte after the values is the shape list, the same for each kind named.
    const uint8_t* list = in.data();
    const uint32_t length = uint32_t(in.remaining());
    for (uint32_t kind : {kShapeClipBit, kShapeBoundingBit, kShapeInputBit}) {
        if (!(mask & kind)) continue;
        // Shapes are applied even if the geometry was refused, and one failing kind does not stop
        // the next. The first error is the one returned.
        if (int rc = shapeSet(pWin, kind, list, length); rc && result == Success) result = rc;
    }
    return result;
}

PLOVA_HANDLER(plMapWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    if (!in.u32(&id)) return BadLength;
    ClientPtr client = nullptr;
    WindowPtr pWin = nullptr;
    if (int rc = lookupWindow(id, kShowAccess, &client, &pWin)) return rc;
    // A backdrop goes to the bottom of the stack before it is mapped, so it does not appear above
    // its siblings first.
    if (wmIsBackdrop(pWin)) {
        XID below = Below;
        (void)ConfigureWindow(pWin, CWStackMode, &below, serverClient);
    }
    const bool native = fWindowManager == WindowManager::NATIVE;
    // Top-level means a direct child of the root; the root itself has no parent and does not
    // qualify.
    const bool topLevel = pWin->parent && !pWin->parent->parent;
    if (native && topLevel) {
        const int state = wmGetWindowState(pWin);
        // Stored before MapWindow so that the state is in place while the window is being mapped.
        // A result outside 0 to 3 leaves the earlier state alone.
        if (state >= 0 && state <= 3) pWin->devPriv.state = unsigned(state);
    }
    (void)MapWindow(pWin, client);
    // Override-redirect windows bypass the window manager, so their geometry is reported from
    // here, once they are mapped.
    if (native && topLevel && pWin->overrideRedirect) {
        const DdxHooks* h = ddxHooks();
        if (h && h->plSendConfigureNotify) h->plSendConfigureNotify(pio, pWin, kConfMapped);
    }
    return Success;
}

PLOVA_HANDLER(plUnmapWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    if (!in.u32(&id)) return BadLength;
    ClientPtr client = nullptr;
    WindowPtr pWin = nullptr;
    const int rc = lookupWindow(id, kHideAccess, &client, &pWin);
    if (rc == Success) (void)UnmapWindow(pWin, FALSE);
    return rc;
}

PLOVA_HANDLER(plReparentWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t id = 0, parentId = 0;
    int16_t x = 0, y = 0;
    if (!in.u32(&id) || !in.u32(&parentId) || !in.i16(&x) || !in.i16(&y)) return BadLength;
    ClientPtr client = nullptr;
    WindowPtr pWin = nullptr, pParent = nullptr;
    if (int rc = lookupWindow(id, kManageAccess, &client, &pWin)) return rc;
    if (int rc = dixLookupWindow(&pParent, parentId, client, kAddAccess)) return rc;
    ScreenPtr pScreen = pWin->drawable.pScreen;
    if (pScreen != pParent->drawable.pScreen) return BadMatch;
    // A ParentRelative background is drawn with the parent's, which works only when both have the
    // same depth.
    if (pWin->backgroundState == ParentRelative && pParent->drawable.depth != pWin->drawable.depth) return BadMatch;
    if (pWin->drawable.c_class != InputOnly && pParent->drawable.c_class == InputOnly) return BadMatch;
    // The new parent may be neither the window nor inside it (the root is inside
    // nothing, so it is refused here too).
    for (WindowPtr p = pParent; p; p = p->parent)
        if (p == pWin) return BadMatch;
    if (!pWin->parent) return BadMatch;
    // A window without an optional record inherits its visual and colormap from an ancestor.
    // Giving it its own record while it is still under the old parent keeps them from changing
    // with the new one. This is also the last step that can return an error, so a refused request
    // leaves the tree as it was.
    if (!MakeWindowOptional(pWin)) return BadAlloc;

    const bool wasMapped = pWin->mapped;
    // Unmapped while the old links are intact, so the area it uncovers is worked out among its old
    // siblings.
    if (wasMapped) (void)UnmapWindow(pWin, FALSE);

    WindowPtr pPrior = pWin->parent;
    // A missing neighbour means the window was at that end of the list, so the old parent's
    // firstChild or lastChild moves instead.
    if (pWin->prevSib)
        pWin->prevSib->nextSib = pWin->nextSib;
    else
        pPrior->firstChild = pWin->nextSib;
    if (pWin->nextSib)
        pWin->nextSib->prevSib = pWin->prevSib;
    else
        pPrior->lastChild = pWin->prevSib;
    pWin->nextSib = pWin->prevSib = nullptr;

    // On top of the new parent's children, below its special child head if it has one.
    if (WindowPtr pHead = RealChildHead(pParent)) {
        pWin->nextSib = pHead->nextSib;
        if (pHead->nextSib)
            pHead->nextSib->prevSib = pWin;
        else
            pParent->lastChild = pWin;
        pHead->nextSib = pWin;
        pWin->prevSib = pHead;
    } else {
        // prevSib stays null from the unlinking above, as the first child requires.
        pWin->nextSib = pParent->firstChild;
        if (pParent->firstChild)
            pParent->firstChild->prevSib = pWin;
        else
            pParent->lastChild = pWin;
        pParent->firstChild = pWin;
    }
    pWin->parent = pParent;

    const int bw = pWin->borderWidth;
    // x and y name the outer border corner, origin the inside: x 10 with a border of 2 gives
    // origin 12, and under a parent at 100 drawable.x becomes 112. Sums are clamped to 16 bits
    // instead of wrapping.
    pWin->origin.x = clamp16(x + bw);
    pWin->origin.y = clamp16(y + bw);
    pWin->drawable.x = clamp16(pParent->drawable.x + pWin->origin.x);
    pWin->drawable.y = clamp16(pParent->drawable.y + pWin->origin.y);
    // Both sizes are clipped against the parent, so they follow the new parent link and position.
    SetWinSize(pWin);
    SetBorderSize(pWin);
    if (pScreen->ReparentWindow) pScreen->ReparentWindow(pWin, pPrior);
    pScreen->PositionWindow(pWin, pWin->drawable.x, pWin->drawable.y);
    // Zero deltas mean that the window's size did not change; the call still recomputes the
    // children's absolute positions from the moved window.
    ResizeChildrenWinSize(pWin, 0, 0, 0, 0);
    if (wasMapped) (void)MapWindow(pWin, client);
    return Success;
}

PLOVA_HANDLER(plManipulateWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 5, &in)) return rc;
    uint8_t op = 0;
    uint32_t id = 0;
    if (!in.u8(&op) || !in.u32(&id)) return BadLength;
    // This operation and ManipGrabServer return before the look-up, so their window id is not
    // checked.
    if (op == ManipUngrabPointer) {
        cursorSetGrab(0, 0);
        WindowsRestructured();
        return Success;
    }
    if (op == ManipGrabServer) return Success;
    ClientPtr client = nullptr;
    WindowPtr pWin = nullptr;
    const int rc = lookupWindow(id, DixReadAccess, &client, &pWin);
    // Code 9 is handled before the look-up error is returned, because its clean-up must run even
    // if the window is gone.
    if (op == 9) return moveResizeDone(pio, id, rc == Success ? pWin : nullptr, size, &in);
    if (rc != Success) return rc;
    switch (op) {
        case ManipMapSubwindows: mapSubwindows(pWin); return Success;
        case ManipUnmapSubwindows: UnmapSubwindows(pWin); return Success;
        case ManipMinimize: linuxMinimize(pWin); return Success;
        case ManipGrabPointer: return grabPointer(pWin, &in);
        case ManipDestroySubwindows:
            // The children are unmapped together and then destroyed; pWin itself survives.
            UnmapSubwindows(pWin);
            CrushTree(pWin);
            return Success;
        case ManipSetFocus: linuxSetFocus(pWin); return Success;
        case 10: {
            PropertyPtr name = firstName(pWin);
            // A property's size counts items of its format, so 10 items of format 16 are 20 bytes.
            // Without a name the prompt is still raised, with no data and length 0.
            const uint64_t bytes = name ? uint64_t(name->size) * (name->format / 8) : 0;
            raise_signal_message(GUI_PROMPT_DIALOG, int(id), 0, name ? name->data : nullptr, size_t(bytes));
            return Success;
        }
        case ManipRequestFrameExtents:
            if (fWindowManager == WindowManager::NATIVE) sendFrameExtents(pio, pWin);
            return Success;
        case ManipSendUnmapWindow: return Success;
        default: return BadValue;  // 7, 11 and 14 on
    }
}

PLOVA_HANDLER(plChangeActivePointerGrab) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t cid = 0;
    if (!in.u32(&cid)) return BadLength;
    // With no grab window there is no cursor to change, and the cursor id is not even checked.
    if (cursor_grab_window == 0) return Success;
    if (cid == 0) {
        // Id 0 drops the grab's cursor but keeps its window, so a later request can still name a
        // new cursor.
        cursorSetGrab(0, cursor_grab_window);
        WindowsRestructured();
        return Success;
    }
    ClientPtr client = nullptr;
    if (int rc = plovaClient(cid, &client)) return rc;
    void* found = nullptr;
    // Unlike grabPointer, an unknown cursor is reported as an error here, and the grab keeps its
    // current state.
    if (int rc = dixLookupResourceByType(&found, cid, RT_CURSOR, client, DixReadAccess)) return rc;
    cursorSetGrab(1, cursor_grab_window);
    plSetCursor(static_cast<CursorPtr>(found));
    return Success;
}
