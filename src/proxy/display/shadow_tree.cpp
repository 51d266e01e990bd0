/*
 * Keeps the session's windows as a linked tree of records and derives each one's clipped regions
 * from its position, its parent and its shapes. A window enters through CreateWindow, which links
 * it on top of its siblings and registers its id; mapping, unmapping and configuring then look it
 * up or receive it, change its flags or links, and go through the hook table its drawable carries.
 * Regions flow downwards: a parent's winSize must be current before a child's is computed, and
 * winSize before borderSize. Moves and resizes are decided here but carried out by the MoveWindow
 * and ResizeWindow hooks. The last part speaks to the outside, asking the host to translate a
 * point and sending the gathered exposed boxes in messages of bounded size.
 */
#include "proxy/display/shadow_tree.h"

#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/pio.h"
#include "foundation/log.h"
#include "foundation/server_log.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// Must be set before the root is created: the root takes this pointer and each child copies its
// parent's, so changing it later does not reach windows that already exist.
ShadowScreenOps* shadowScreenOps = nullptr;
// Null while nothing is gathered. The region does not record its window, so it has to be sent
// before boxes of another window are added.
RegionPtr pendingExposures = nullptr;

namespace {

void* (*exposureAlloc)(size_t) = nullptr;

constexpr uint32_t CW_X = 0x01, CW_Y = 0x02, CW_WIDTH = 0x04, CW_HEIGHT = 0x08, CW_BORDER = 0x10,
                   CW_SIBLING = 0x20, CW_STACK = 0x40;
enum StackMode { Above = 0, Below = 1, TopIf = 2, BottomIf = 3, Opposite = 4 };

// Gives null for a null window as well as for a missing table, which lets SHADOW_HOOK skip both
// cases with one test.
ShadowScreenOps* opsOf(const ShadowWindow* w) { return w ? w->drawable.ops : nullptr; }

// Calls a hook of the window's table when the slot is filled.
#define SHADOW_HOOK(w, slot, ...) \
    do { \
        ShadowScreenOps* ops_ = opsOf(w); \
        if (ops_ && ops_->slot) ops_->slot(__VA_ARGS__); \
    } while (0)

// Region boxes hold 16-bit coordinates. A right edge of 32000 + 2000 = 34000 becomes 32767 here; a
// plain cast would wrap it to -31536 and turn the box inside out.
int16_t clampShort(int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

BoxRec boxOf(int x1, int y1, int x2, int y2) {
    return BoxRec{clampShort(x1), clampShort(y1), clampShort(x2), clampShort(y2)};
}

// The border box of a window in screen coordinates.
BoxRec borderBox(const ShadowWindow* w) {
    // The drawable's position is the inside corner, so the border lies outside it: inside x 112,
    // width 200 and border 2 give a box from 110 to 314.
    const int bw = w->borderWidth;
    return boxOf(w->drawable.x - bw, w->drawable.y - bw, w->drawable.x + w->drawable.width + bw,
                 w->drawable.y + w->drawable.height + bw);
}

bool boxesOverlap(const BoxRec& a, const BoxRec& b) {
    // The right and bottom edges are exclusive, so boxes that merely touch do not overlap: 0..10
    // and 10..20 fail on 10 < 10.
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

bool boxEmpty(const BoxRec& b) { return b.x1 >= b.x2 || b.y1 >= b.y2; }

// Replaces a region's contents with one box; a box left empty by the clamping to
// 16 bits gives the empty region, never a one-box region of nothing.
void setToBox(RegionPtr r, const BoxRec& box) {
    // Releases the old contents first, so the region must already be initialised; CreateWindow
    // does this with RegionNull before any size is computed.
    RegionUninit(r);
    if (boxEmpty(box)) RegionNull(r);
    else RegionInit(r, &box, 1);
}

// Depth-first walk of a subtree, first child first; visit returns whether to go
// into the window's children.
template <typename Visit>
void walkSubtree(ShadowWindow* top, Visit visit) {
    // Needs no stack: after a leaf it climbs by the parent links until a next sibling turns up,
    // and it stops on reaching top, so top's own siblings are not visited. The visitor must leave
    // the links of the tree alone.
    ShadowWindow* w = top;
    for (;;) {
        if (visit(w) && w->firstChild) {
            w = w->firstChild;
            continue;
        }
        while (w != top && !w->nextSib) w = w->parent;
        if (w == top) return;
        w = w->nextSib;
    }
}

// Whether sib lies above win (earlier in the parent's child list).
bool siblingAbove(const ShadowWindow* win, const ShadowWindow* sib) {
    for (const ShadowWindow* s = win->prevSib; s; s = s->prevSib)
        if (s == sib) return true;
    return false;
}

bool meetsBox(ShadowWindow* sib, const BoxRec* box) {
    // Tests against the sibling's clipped borderSize, whereas overlapsSibling works from the
    // unclipped border box and the bounding shapes. The two can therefore differ for a window
    // partly outside its parent.
    return RegionContainsRect(&sib->borderSize, box) != 0;  // in or partly in
}

// The window's new next sibling for a stack mode.
ShadowWindow* whereDoIGo(ShadowWindow* win, ShadowWindow* sib, const BoxRec* box, int smode) {
    // The result is the window that win shall stand directly above, with null for the bottom.
    // Returning win->nextSib means that the order stays as it is, which is how ConfigureWindow
    // recognises that nothing has to be restacked.
    ShadowWindow* first = win->parent->firstChild;
    // An only child cannot change place; null equals its nextSib here, so the caller sees no
    // change.
    if (first == win && !win->nextSib) return nullptr;
    switch (smode) {
    case Above:
        if (sib) return sib;
        // A window already on top gets its own nextSib, not itself, so that the caller's
        // comparison reports no change.
        return win == first ? win->nextSib : first;
    case Below:
        // With the order A, B, C, placing B below A finds B itself as A's next sibling; C is
        // returned instead, because B already stands where it should.
        if (sib) return sib->nextSib != win ? sib->nextSib : win->nextSib;
        return nullptr;
    case TopIf:
        // The conditional modes act only between mapped windows, so an unmapped window or sibling
        // leaves the order unchanged.
        if (!win->mapped() || (sib && !sib->mapped())) return win->nextSib;
        // Raises the window only if this sibling both lies above it and meets its new box; without
        // a sibling, any window above that overlaps it is enough.
        if (sib) return siblingAbove(win, sib) && meetsBox(sib, box) ? first : win->nextSib;
        return AnyWindowOverlapsMe(win, nullptr, box) ? first : win->nextSib;
    case BottomIf:
        if (!win->mapped() || (sib && !sib->mapped())) return win->nextSib;
        // The mirror of TopIf: lowers the window to the bottom when the sibling lies below it and
        // meets the box.
        if (sib) return !siblingAbove(win, sib) && meetsBox(sib, box) ? nullptr : win->nextSib;
        return IOverlapAnyWindow(win, box) ? nullptr : win->nextSib;
    case Opposite:
        if (!win->mapped() || (sib && !sib->mapped())) return win->nextSib;
        if (sib) {
            if (!meetsBox(sib, box)) return win->nextSib;
            return siblingAbove(win, sib) ? first : nullptr;
        }
        // Being covered is tested before covering others, so a window that has overlapping
        // siblings on both sides is raised.
        if (AnyWindowOverlapsMe(win, nullptr, box)) return first;
        if (IOverlapAnyWindow(win, box)) return nullptr;
        return win->nextSib;
    default:
        ErrorF("Internal error in ConfigureWindow, smode == %d\n", smode);
        return win->nextSib;
    }
}

// Unlinks a window and puts it back before next: at the bottom for none.
void restack(ShadowWindow* win, ShadowWindow* next) {
    // Remembers the sibling that was below before the links change; it is null for the bottom
    // window, in which case win itself stands in as the start of the affected range.
    ShadowWindow* first = win->nextSib;
    restackBefore(win, next);
    if (!win->viewable()) return;
    ShadowWindow* layer = win;
    ShadowScreenOps* ops = opsOf(win);
    // The validation hooks run only if something was marked. hookMarkOverlapped returns 0, so with
    // the tree's own hook the change of the list is all that happens.
    if (ops && ops->MarkOverlappedWindows && ops->MarkOverlappedWindows(win, first ? first : win, &layer)) {
        SHADOW_HOOK(win, ValidateTree, layer->parent, first ? first : win, VTOther);
        SHADOW_HOOK(win, HandleExposures, layer->parent);
        SHADOW_HOOK(win, PostValidateTree, layer->parent, first ? first : win, VTOther);
    }
}

// The nearest ancestor's optional record, from the window's parent up.
const ShadowWindowOpt* ancestorOptional(const ShadowWindow* w) {
    for (const ShadowWindow* a = w->parent; a; a = a->parent)
        if (a->optional) return a->optional;
    return nullptr;
}

// Hooks of the tree itself.
int hookTrue(ShadowWindow*) { return 1; }
int hookPosition(ShadowWindow*, int, int) { return 1; }
int hookAttributes(ShadowWindow*, uint32_t) { return 1; }
int hookValidate(ShadowWindow*, ShadowWindow*, VTKind) { return 1; }
void hookExposures(ShadowWindow*, RegionPtr, RegionPtr) {}
void hookPaint(ShadowWindow*, RegionPtr, int) {}
void hookNothing(ShadowWindow*) {}
int hookMarkOverlapped(ShadowWindow* win, ShadowWindow*, ShadowWindow** layer) {
    // Callers use layer->parent afterwards, so the layer is filled in even though nothing is
    // marked.
    if (layer) *layer = win;
    return 0;
}
int hookSaveUnder(ShadowWindow*, ShadowWindow*) { return 0; }
void hookPostSaveUnder(ShadowWindow*, ShadowWindow*) {}
ShadowWindow* hookLayer(ShadowWindow* win) { return win->firstChild; }
void hookReparent(ShadowWindow*, ShadowWindow*) {}
void hookSetShape(ShadowWindow* win) {
    ShadowScreenOps* ops = opsOf(win);
    ShadowWindow* layer = win;
    int marked = 0;
    // Marks once with the old regions and once with the new ones, so that a hook which does mark
    // can cover both the area given up and the area gained.
    if (win->viewable() && ops && ops->MarkOverlappedWindows) marked |= ops->MarkOverlappedWindows(win, win, &layer);
    // The order matters: SetBorderSize may copy winSize, and the descendants are clipped to this
    // window's new winSize.
    SetWinSize(win);
    SetBorderSize(win);
    applyToSubwindows(win);
    if (win->viewable() && ops && ops->MarkOverlappedWindows) marked |= ops->MarkOverlappedWindows(win, win, &layer);
    if (marked) {
        SHADOW_HOOK(win, ValidateTree, layer->parent, nullptr, VTOther);
        SHADOW_HOOK(win, HandleExposures, layer->parent);
        SHADOW_HOOK(win, PostValidateTree, layer->parent, nullptr, VTOther);
    }
}
// Stores the width; the window's inside has not moved (the caller checked), so only
// its border region changes.
void hookChangeBorderWidth(ShadowWindow* win, unsigned width) {
    win->borderWidth = static_cast<uint16_t>(width);
    SetBorderSize(win);
}
void hookMarkUnrealized(ShadowWindow*, ShadowWindow*, int) {}

}  // namespace

void fillShadowTreeHooks(ShadowScreenOps* ops) {
    // Slots not assigned here keep what they held. The table must therefore start zeroed, or the
    // null tests before each call would let a stray pointer through.
    ops->CreateWindow = hookTrue;
    ops->DestroyWindow = hookTrue;
    ops->PositionWindow = hookPosition;
    ops->ChangeWindowAttributes = hookAttributes;
    ops->RealizeWindow = hookTrue;
    ops->UnrealizeWindow = hookTrue;
    ops->ValidateTree = hookValidate;
    ops->WindowExposures = hookExposures;
    ops->PaintWindowBackground = hookPaint;
    ops->PaintWindowBorder = hookPaint;
    ops->MarkWindow = hookNothing;
    ops->MarkOverlappedWindows = hookMarkOverlapped;
    ops->ChangeSaveUnder = hookSaveUnder;
    ops->PostChangeSaveUnder = hookPostSaveUnder;
    ops->GetLayerWindow = hookLayer;
    ops->HandleExposures = hookNothing;
    ops->ReparentWindow = hookReparent;
    ops->SetShape = hookSetShape;
    ops->ChangeBorderWidth = hookChangeBorderWidth;
    ops->MarkUnrealizedWindow = hookMarkUnrealized;
}

void restackBefore(ShadowWindow* win, ShadowWindow* next) {
    ShadowWindow* parent = win->parent;
    // Both no-change cases must leave before the unlinking: inserting a window before itself would
    // tie its links into a loop. next, if given, has to be a child of the same parent.
    if (!parent || next == win || next == win->nextSib) return;
    // Out of the list.
    if (win->prevSib) win->prevSib->nextSib = win->nextSib;
    else parent->firstChild = win->nextSib;
    if (win->nextSib) win->nextSib->prevSib = win->prevSib;
    else parent->lastChild = win->prevSib;
    // Back in before next.
    win->nextSib = next;
    // With the order A, B, C, moving C before A first leaves A, B with B as lastChild; C then
    // becomes firstChild and A's prevSib, giving C, A, B.
    if (next) {
        win->prevSib = next->prevSib;
        if (next->prevSib) next->prevSib->nextSib = win;
        else parent->firstChild = win;
        next->prevSib = win;
    } else {
        win->prevSib = parent->lastChild;
        if (parent->lastChild) parent->lastChild->nextSib = win;
        else parent->firstChild = win;
        parent->lastChild = win;
    }
}

ShadowWindow* CreateWindow(uint32_t id, uint32_t parentId, int16_t x, int16_t y, uint16_t width, uint16_t height,
                           uint16_t borderWidth, uint8_t depth, uint8_t c_class) {
    // An id of 0 for the parent selects the root path, while a nonzero id that is not registered
    // ends the process.
    ShadowWindow* parent = nullptr;
    if (parentId) {
        parent = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, parentId));
        if (!parent) FatalError("CreateWindow(%x), BadWindow: parent=%x\n", id, parentId);
    }
    auto* w = static_cast<ShadowWindow*>(calloc(1, sizeof(ShadowWindow)));
    if (!w) FatalError("CreateWindow(%x), BadAlloc\n", id);
    RegionNull(&w->borderClip);
    RegionNull(&w->clipList);
    RegionNull(&w->winSize);
    RegionNull(&w->borderSize);
    w->cursorIsNone = 1;
    w->flags = WIN_FLAGS_NEW;
    // The request places the outer corner, whereas origin is the inside corner: x 10 with border 2
    // is stored as 12.
    w->origin.x = static_cast<int16_t>(x + borderWidth);
    w->origin.y = static_cast<int16_t>(y + borderWidth);
    w->borderWidth = borderWidth;
    w->parent = parent;
    if (parent) {
        w->drawable.ops = parent->drawable.ops;
        w->drawable.type = parent->drawable.type;
        w->drawable.depth = parent->drawable.depth;
        w->drawable.bitsPerPixel = parent->drawable.bitsPerPixel;
        w->drawable.x = static_cast<int16_t>(parent->drawable.x + w->origin.x);
        w->drawable.y = static_cast<int16_t>(parent->drawable.y + w->origin.y);
        // Only direct children of the current root count as top-level; deeper windows and the root
        // itself do not get the bit.
        if (parent == shadowRoot) w->flags |= WIN_TOP_LEVEL;
    } else {
        w->drawable.ops = shadowScreenOps;
        w->drawable.type = SHADOW_DRAWABLE_WINDOW;
        w->drawable.bitsPerPixel = 24;
        w->drawable.x = w->origin.x;
        w->drawable.y = w->origin.y;
    }
    w->drawable.remote_id = id;
    w->drawable.c_class = c_class;
    w->drawable.width = width;
    w->drawable.height = height;
    // A depth of 0 keeps the one copied from the parent.
    if (depth) w->drawable.depth = depth;
    if (parent) {
        // A new window goes to the top of the stacking order, and becomes lastChild too if it is
        // the first one.
        w->nextSib = parent->firstChild;
        if (parent->firstChild) parent->firstChild->prevSib = w;
        else parent->lastChild = w;
        parent->firstChild = w;
        // Must follow the linking and the drawable's position and size, since the regions are
        // computed from these and from the parent's winSize.
        SetWinSize(w);
        SetBorderSize(w);
    }
    ShadowScreenOps* ops = opsOf(w);
    if (ops && ops->CreateWindow && !ops->CreateWindow(w)) FatalError("CreateWindow(%x), BadAlloc\n", id);
    SHADOW_HOOK(w, PositionWindow, w, w->drawable.x, w->drawable.y);
    if (id) {
        w->drawable.host_id = AddResource(id, RES_WINDOW, w);
        // A registration that failed for want of memory has destroyed the window.
        if (!w->drawable.host_id && LookupResourceByType(RES_WINDOW, id) != w)
            FatalError("CreateWindow(%x), BadAlloc\n", id);
    } else {
        // A window without a session id is not registered here, so a lookup by id will not find
        // it; it still gets a local host id.
        w->drawable.host_id = allocLocalXID();
    }
    if (!parent) {
        const BoxRec box = boxOf(0, 0, width, height);
        setToBox(&w->borderClip, box);
        setToBox(&w->clipList, box);
        setToBox(&w->winSize, box);
        setToBox(&w->borderSize, box);
        // For a new window 0x20018 & 0xFFE003E7 is 0, so none of the starting bits survive and the
        // root ends up with exactly 0x21818.
        w->flags = (w->flags & WIN_FLAGS_ROOT_KEEP) | WIN_FLAGS_ROOT;
        // The root gets its optional record at once, and CheckWindowOptionalNeed does not remove
        // it, so a search up the ancestors ends at a record there.
        w->optional = static_cast<ShadowWindowOpt*>(calloc(1, sizeof(ShadowWindowOpt)));
        if (!w->optional) FatalError("CreateWindow(%x), BadAlloc\n", id);
        shadowRoot = w;
        if (!createWmWinTable()) FatalError("BadAlloc(_wmWin)\n");
    }
    return w;
}

int MapWindow(ShadowWindow* win) {
    if (win->mapped()) return 0;
    if (win->parent) {
        win->flags |= WIN_MAPPED;
        // Under an unrealized parent only the mapped bit is set; the window is realized later, by
        // the walk that starts when an ancestor is mapped.
        if (!win->parent->realized()) return 0;
        walkSubtree(win, [](ShadowWindow* w) {
            // An unmapped child stops the descent, so everything below it stays unrealized even if
            // mapped itself.
            if (!w->mapped()) return false;
            w->flags |= WIN_REALIZED;
            // Class 1 is InputOutput in the X protocol. An input-only window is realized but does
            // not become viewable.
            if (w->drawable.c_class == 1) w->flags |= WIN_VIEWABLE;
            SHADOW_HOOK(w, RealizeWindow, w);
            return true;
        });
        if (win->viewable()) {
            ShadowWindow* layer = win;
            ShadowScreenOps* ops = opsOf(win);
            if (ops && ops->MarkOverlappedWindows && ops->MarkOverlappedWindows(win, win, &layer)) {
                SHADOW_HOOK(win, ValidateTree, layer->parent, layer, VTMap);
                SHADOW_HOOK(win, HandleExposures, layer->parent);
                SHADOW_HOOK(win, PostValidateTree, layer->parent, layer, VTMap);
            }
        }
        return 0;
    }
    // Only a window without a parent gets here. Its children are not walked, so windows mapped
    // under it beforehand are not realized by this call.
    win->flags |= WIN_MAPPED | WIN_REALIZED;
    if (win->drawable.c_class == 1) win->flags |= WIN_VIEWABLE;
    SHADOW_HOOK(win, RealizeWindow, win);
    SHADOW_HOOK(win, ClipNotify, win, 0, 0);
    SHADOW_HOOK(win, PostValidateTree, nullptr, win, VTMap);
    ShadowScreenOps* ops = opsOf(win);
    if (ops && ops->WindowExposures) {
        // The hook receives a copy, so whatever it does to the region leaves the window's own
        // clipList unchanged.
        RegionRec exposed;
        RegionNull(&exposed);
        RegionCopy(&exposed, &win->clipList);
        ops->WindowExposures(win, &exposed, nullptr);
        RegionUninit(&exposed);
    }
    return 0;
}

int UnmapWindow(ShadowWindow* win) {
    // Covers input-only windows, windows under an unrealized ancestor and windows not mapped at
    // all. No area on the screen is given up, so the marking and validation hooks are left out.
    if (!win->viewable()) {
        const bool realized = win->realized();
        win->flags &= ~(WIN_MAPPED | WIN_POSITION_SYNCED);
        if (realized) UnrealizeTree(win);
        return 0;
    }
    // The value is a mark, not an address; it must not be dereferenced or freed.
    win->valdata = reinterpret_cast<void*>(1);
    ShadowWindow* layer = win;
    ShadowScreenOps* ops = opsOf(win);
    if (ops && ops->MarkOverlappedWindows) ops->MarkOverlappedWindows(win, win->nextSib, &layer);
    SHADOW_HOOK(win, MarkWindow, layer->parent);
    // The synced bit vouches for the host position of a mapped window, so it has to go together
    // with the mapped bit.
    win->flags &= ~(WIN_MAPPED | WIN_POSITION_SYNCED);
    if (win->realized()) UnrealizeTree(win);
    SHADOW_HOOK(win, ValidateTree, layer->parent, win, VTUnmap);
    SHADOW_HOOK(win, HandleExposures, layer->parent);
    SHADOW_HOOK(win, PostValidateTree, layer->parent, win, VTUnmap);
    return 0;
}

void UnrealizeTree(ShadowWindow* win) {
    walkSubtree(win, [win](ShadowWindow* w) {
        // Descends by the realized bit and leaves WIN_MAPPED of the descendants alone, so mapping
        // the top window again brings the same children back.
        if (!w->realized()) return false;
        // WIN_VIEWABLE is cleared only after the UnrealizeWindow hook, which can thus still tell a
        // window that was viewable from one that was not.
        const bool wasViewable = w->viewable();
        w->flags = (w->flags & ~(WIN_REALIZED | WIN_VISIBILITY_MASK)) | WIN_VISIBILITY_NOT_VIEWABLE;
        SHADOW_HOOK(w, UnrealizeWindow, w);
        if (wasViewable) {
            w->flags &= ~WIN_VIEWABLE;
            SHADOW_HOOK(w, MarkUnrealizedWindow, w, win, 0);
        }
        return true;
    });
}

// Checks the whole request first, then sorts it into a resize, a move or a restack, and drops to a
// lesser action when the values equal the current ones. Size and position are not stored here but
// passed to the hooks; border width is stored here, except where ChangeBorderWidth does it.
void ConfigureWindow(uint32_t id, uint32_t mask, int16_t x, int16_t y, uint16_t width, uint16_t height,
                     uint16_t borderWidth, uint32_t siblingId, uint8_t stackMode) {
    auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, id));
    if (!win) return;
    if ((mask & CW_SIBLING) && !(mask & CW_STACK)) return;
    const ShadowWindow* parent = win->parent;
    const int oldBw = win->borderWidth;
    // Turns the screen position of the inside back into the outer corner that requests use: inside
    // 112, parent 100 and border 2 give 10.
    const int16_t beforeX = static_cast<int16_t>(win->drawable.x - (parent ? parent->drawable.x : 0) - oldBw);
    const int16_t beforeY = static_cast<int16_t>(win->drawable.y - (parent ? parent->drawable.y : 0) - oldBw);
    int16_t nx = beforeX, ny = beforeY;
    uint16_t nw = win->drawable.width, nh = win->drawable.height;
    int bw = oldBw;
    enum { Restack, Move, Resize } action = Restack;
    if (mask & (CW_WIDTH | CW_HEIGHT)) {
        action = Resize;
        if (mask & CW_X) nx = x;
        if (mask & CW_Y) ny = y;
        if (mask & CW_WIDTH) nw = width;
        if (mask & CW_HEIGHT) nh = height;
        if (nw == 0 || nh == 0) {
            if (unPrintMask & TRACE_ERROR) _debug("ConfigureWindow: BadValue (width or height of zero)\n");
            return;
        }
    } else if (mask & (CW_X | CW_Y)) {
        action = Move;
        if (mask & CW_X) nx = x;
        if (mask & CW_Y) ny = y;
    }
    ShadowWindow* sib = nullptr;
    int smode = Above;
    if (mask & CW_BORDER) bw = borderWidth;
    if (mask & CW_SIBLING) {
        // The sibling is checked before anything is changed: it must exist, share the parent and
        // be another window, since whereDoIGo and restackBefore assume one common child list.
        sib = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, siblingId));
        const char* fault = !sib                       ? "ConfigureWindow: BadWindow (0x%x does not exist)\n"
                            : sib->parent != win->parent ? "ConfigureWindow: BadMatch (0x%x is not sibling)\n"
                            : sib == win                 ? "ConfigureWindow: BadMatch (0x%x is self)\n"
                                                         : nullptr;
        if (fault) {
            if (unPrintMask & TRACE_ERROR) _debug(fault, siblingId);
            return;
        }
    }
    if (mask & CW_STACK) smode = stackMode;
    if (mask & ~0x7Fu) return;
    // The root has no siblings and no parent position to compute from; past this point parent is
    // not null.
    if (!win->parent) return;

    ShadowWindow* next = win->nextSib;
    if (mask & CW_STACK) {
        // The stacking tests use the border box as it will be after the request, not as it is now:
        // parent 100, x 10, width 200 and border 2 give 110 to 314.
        const BoxRec box = boxOf(parent->drawable.x + nx, parent->drawable.y + ny, parent->drawable.x + nx + nw + 2 * bw,
                                 parent->drawable.y + ny + nh + 2 * bw);
        next = whereDoIGo(win, sib, &box, smode);
    }
    ShadowScreenOps* ops = opsOf(win);
    if (action == Resize) {
        if (nw != win->drawable.width || nh != win->drawable.height) {
            if (mask & CW_BORDER) win->borderWidth = static_cast<uint16_t>(bw);
            if (ops && ops->ResizeWindow) ops->ResizeWindow(win, nx, ny, nw, nh, next);
            return;
        }
        // The size was named but equals the present one, so the request goes on as a move or a
        // restack, or ends if nothing else was asked.
        if (mask & (CW_X | CW_Y)) action = Move;
        else if (mask & (CW_BORDER | CW_STACK)) action = Restack;
        else return;
    }
    const bool stackChanges = next != win->nextSib;
    if (nx == beforeX && ny == beforeY) {
        if (!(mask & CW_BORDER)) {
            if (!stackChanges) return;
            if (action == Move) {
                if (ops && ops->MoveWindow) ops->MoveWindow(win, nx, ny, next, VTMove);
            } else {
                restack(win, next);
            }
            return;
        }
        if (bw == oldBw && !stackChanges) return;
        // The outer corner stays while the border width changes, so the inside shifts by the
        // difference; that is why this goes to MoveWindow and not to ChangeBorderWidth.
        if (action == Restack) {
            win->borderWidth = static_cast<uint16_t>(bw);
            if (ops && ops->MoveWindow) ops->MoveWindow(win, nx, ny, next, VTOther);
            return;
        }
    }
    if (mask & CW_BORDER) {
        // The inside stays put if corner plus border is unchanged: corner 10 with border 2
        // becoming corner 9 with border 3 is 12 both times. Only the border region then changes,
        // and the children need no new positions.
        if (beforeX + oldBw == nx + bw && beforeY + oldBw == ny + bw) {
            if (ops && ops->ChangeBorderWidth) ops->ChangeBorderWidth(win, static_cast<unsigned>(bw));
            if ((mask & CW_STACK) && stackChanges) restack(win, next);
            return;
        }
        win->borderWidth = static_cast<uint16_t>(bw);
        if (ops && ops->MoveWindow) ops->MoveWindow(win, nx, ny, next, VTOther);
        return;
    }
    if (ops && ops->MoveWindow) ops->MoveWindow(win, nx, ny, next, VTMove);
}

void SetWinSize(ShadowWindow* win) {
    const BoxRec box = boxOf(win->drawable.x, win->drawable.y, win->drawable.x + win->drawable.width,
                             win->drawable.y + win->drawable.height);
    setToBox(&win->winSize, box);
    const ShadowWindow* parent = win->parent;
    // With xdt.wm nonzero, children of the root are not clipped to the root, so their regions may
    // reach beyond its box. All other windows need their parent's winSize to be current.
    if (parent && !(parent == shadowRoot && xdt.wm != 0 && !parent->parent))
        RegionIntersect(&win->winSize, &win->winSize, &parent->winSize);
    RegionPtr bounding = win->boundingShape(), clip = win->clipShape();
    if (bounding || clip) {
        // Shapes are relative to the window's inside corner. The region is moved to them and back,
        // which leaves the stored shapes untouched.
        RegionTranslate(&win->winSize, -win->drawable.x, -win->drawable.y);
        if (bounding) RegionIntersect(&win->winSize, &win->winSize, bounding);
        if (clip) RegionIntersect(&win->winSize, &win->winSize, clip);
        RegionTranslate(&win->winSize, win->drawable.x, win->drawable.y);
    }
}

void SetBorderSize(ShadowWindow* win) {
    const int bw = win->borderWidth;
    // Without a border or clip shape both regions are equal, so SetWinSize must have run before. A
    // clip shape narrows only the inside, so with one the full box is built even at border width
    // 0.
    if (bw == 0 && !win->clipShape()) {
        RegionCopy(&win->borderSize, &win->winSize);
        return;
    }
    setToBox(&win->borderSize, borderBox(win));
    const ShadowWindow* parent = win->parent;
    if (parent && !(parent == shadowRoot && xdt.wm != 0 && !parent->parent))
        RegionIntersect(&win->borderSize, &win->borderSize, &parent->winSize);
    if (RegionPtr bounding = win->boundingShape()) {
        RegionTranslate(&win->borderSize, -win->drawable.x, -win->drawable.y);
        RegionIntersect(&win->borderSize, &win->borderSize, bounding);
        RegionTranslate(&win->borderSize, win->drawable.x, win->drawable.y);
        // Joining winSize back in keeps the inside within borderSize after the cut by the bounding
        // shape.
        RegionUnion(&win->borderSize, &win->borderSize, &win->winSize);
    }
}

void applyToSubwindows(ShadowWindow* win) {
    // Parents are visited before their children, so each window reads a position and a winSize
    // already updated. The caller must have brought win itself up to date.
    walkSubtree(win, [win](ShadowWindow* w) {
        if (w == win) return true;
        w->drawable.x = static_cast<int16_t>(w->parent->drawable.x + w->origin.x);
        w->drawable.y = static_cast<int16_t>(w->parent->drawable.y + w->origin.y);
        SetWinSize(w);
        SetBorderSize(w);
        SHADOW_HOOK(w, PositionWindow, w, w->drawable.x, w->drawable.y);
        return true;
    });
}

bool MakeWindowOptional(ShadowWindow* win) {
    if (win->optional) return true;
    auto* opt = static_cast<ShadowWindowOpt*>(calloc(1, sizeof(ShadowWindowOpt)));
    if (!opt) return false;
    // The search starts at the parent, so the new record takes over the cursor in effect from
    // above, or 0 if no ancestor has a record.
    const ShadowWindowOpt* above = ancestorOptional(win);
    opt->cursor = above ? above->cursor : 0;
    win->optional = opt;
    return true;
}

void CheckWindowOptionalNeed(ShadowWindow* win) {
    ShadowWindowOpt* opt = win->optional;
    if (!win->parent || !opt) return;
    if (opt->reserved || opt->properties || opt->boundingShape || opt->clipShape || opt->inputShape) return;
    const ShadowWindowOpt* above = ancestorOptional(win);
    const uint32_t inherited = above ? above->cursor : 0;
    // A nonzero cursor may go only if it repeats the inherited one and the parent's cursorIsNone
    // is 0. Cursor 5 under an inherited 5 is dropped in that case, but kept if the parent is
    // marked as having none.
    if (opt->cursor != 0 && !(opt->cursor == inherited && !win->parent->cursorIsNone)) return;
    win->cursorIsNone = opt->cursor == 0 ? 1 : 0;
    free(opt);
    win->optional = nullptr;
}

RegionPtr MakeBoundingRegion(ShadowWindow* win, const BoxRec* box) {
    // An empty box gives an empty region. The caller owns the result and has to destroy it.
    RegionPtr r = RegionCreate(boxEmpty(*box) ? nullptr : box, 1);
    // The shape is moved by the window's origin in its parent, as the X11 window code
    // does (and so the stacking decisions equal the X server's).
    if (RegionPtr bounding = win->boundingShape()) {
        RegionTranslate(r, -win->origin.x, -win->origin.y);
        RegionIntersect(r, r, bounding);
        RegionTranslate(r, win->origin.x, win->origin.y);
    }
    return r;
}

namespace {

// Whether a mapped sibling's border box meets the box, shapes considered.
bool overlapsSibling(ShadowWindow* win, ShadowWindow* sib, const BoxRec* box) {
    if (!sib->mapped()) return false;
    // The cheap box test comes first; regions are built only if the boxes meet and at least one of
    // the windows has a bounding shape.
    const BoxRec sbox = borderBox(sib);
    if (!boxesOverlap(sbox, *box)) return false;
    if (!win->boundingShape() && !sib->boundingShape()) return true;
    RegionPtr mine = MakeBoundingRegion(win, box);
    RegionPtr theirs = MakeBoundingRegion(sib, &sbox);
    RegionIntersect(theirs, theirs, mine);
    const bool meet = RegionNotEmpty(theirs);
    RegionDestroy(mine);
    RegionDestroy(theirs);
    return meet;
}

}  // namespace

int IOverlapAnyWindow(ShadowWindow* win, const BoxRec* box) {
    // Looks downwards only, at the siblings that win may cover.
    for (ShadowWindow* s = win->nextSib; s; s = s->nextSib)
        if (overlapsSibling(win, s, box)) return 1;
    return 0;
}

int AnyWindowOverlapsMe(ShadowWindow* win, ShadowWindow* head, const BoxRec* box) {
    // Looks upwards at the siblings that may cover win, stopping before head; a null head checks
    // all of them.
    for (ShadowWindow* s = win->prevSib; s && s != head; s = s->prevSib)
        if (overlapsSibling(win, s, box)) return 1;
    return 0;
}

void hostTranslateCoordinatesRequest(uint8_t req[16], uint32_t src, uint32_t dst, int16_t x, int16_t y) {
    // The X11 TranslateCoordinates request: opcode 40, and a length of 4 words of four bytes,
    // which is the 16 bytes of the buffer.
    req[0] = 40;
    req[1] = 0;
    xioPut16(req + 2, 4);
    xioPut32(req + 4, src);
    xioPut32(req + 8, dst);
    xioPut16(req + 12, static_cast<uint16_t>(x));
    xioPut16(req + 14, static_cast<uint16_t>(y));
}

int hostTranslateCoordinates(uint32_t src, uint32_t dst, int16_t* x, int16_t* y) {
    XioConnection* c = gpXio;
    // Without a connection or with a zero window id nothing is sent, and the caller's point stays
    // as it was.
    if (!c || !c->sendWait || !src || !dst) return 0;
    uint8_t req[16];
    hostTranslateCoordinatesRequest(req, src, dst, *x, *y);
    return hostTranslateCoordinatesAnswer(c->sendWait(c, req, sizeof req), x, y);
}

int hostTranslateCoordinatesAnswer(const uint8_t* r, int16_t* x, int16_t* y) {
    if (!r || r[0] == 0) return 0;  // an error answer, or none
    *x = static_cast<int16_t>(xioGet16(r + 12));
    *y = static_cast<int16_t>(xioGet16(r + 14));
    return 1;
}

// Memory from this allocator is released with free, so it must come from a compatible one;
// returning null makes sendExposures drop the report.
void setExposureAllocator(void* (*alloc)(size_t)) { exposureAlloc = alloc; }

void sendExposures(uint32_t id) {
    if (!pendingExposures) return;
    bool overlap = false;
    // Puts the gathered boxes in order and resolves overlaps; the count and the box array are read
    // only after this, as it may change both.
    RegionValidate(pendingExposures, &overlap);
    const auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, id));
    if (win && RegionNotEmpty(pendingExposures)) {
        const uint32_t n = static_cast<uint32_t>(RegionNumRects(pendingExposures));
        const BoxRec* boxes = RegionRects(pendingExposures);
        // A region above EXPOSURE_MAX_BOXES goes in several messages for the same
        // window, so that each one's length field holds its size.
        const uint32_t largest = n < EXPOSURE_MAX_BOXES ? n : EXPOSURE_MAX_BOXES;
        // Eight bytes of header and eight per box: 127 boxes fill the fixed 1024 bytes exactly,
        // and 128 need 1032 and thus an allocation.
        const size_t bytes = 8 + 8 * size_t{largest};
        static uint8_t fixed[1024];
        uint8_t* buf = fixed;
        if (bytes > sizeof fixed) buf = static_cast<uint8_t*>(exposureAlloc ? exposureAlloc(bytes) : malloc(bytes));
        // The engine thread holds the read side of pioLock for its whole life.
        PioPtr pio = SharedPio;
        // Without a buffer or a usable connection the loop does not start. A region of 40000 boxes
        // goes out as 32766 and then 7234.
        for (uint32_t done = 0; buf && pio && pio->send && done < n;) {
            const uint32_t k = n - done < EXPOSURE_MAX_BOXES ? n - done : EXPOSURE_MAX_BOXES;
            buf[0] = 128;
            buf[1] = 10;
            // The length counts four-byte words: 2 for the header and 2 per box, so a full message
            // has 65534, which still fits in 16 bits.
            xioPut16(buf + 2, 2 + 2 * k);
            xioPut32(buf + 4, id);
            for (uint32_t i = 0; i < k; i++) {
                const BoxRec& b = boxes[done + i];
                uint8_t* p = buf + 8 + 8 * i;
                xioPut16(p, static_cast<uint16_t>(b.x1));
                xioPut16(p + 2, static_cast<uint16_t>(b.y1));
                xioPut16(p + 4, static_cast<uint16_t>(b.x2 - b.x1));
                xioPut16(p + 6, static_cast<uint16_t>(b.y2 - b.y1));
            }
            pio->send(pio, buf, static_cast<int32_t>(8 + 8 * k));
            done += k;
        }
        if (buf != fixed) free(buf);
    }
    // Clears the region even if the window was unknown or nothing could be sent, so that its boxes
    // are not reported for the next window.
    RegionDestroy(pendingExposures);
    pendingExposures = nullptr;
}

}  // namespace qorx
