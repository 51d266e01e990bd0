/*
 * Reads raw window properties and turns them into answers about how a window is shown. FindProp
 * walks the property list, wmPropWords narrows it to 32-bit data, and the readers for hints,
 * state, sizes, owner and type index into those words after checking their number. The backdrop
 * functions share one growable array of ids, which wmIsBackdrop also fills from the window type.
 * UpdateCaption needs 8-bit text, so it goes to FindProp directly.
 */
#include "ddx/wm_props.h"

#include <cstdlib>
#include <cstring>

#include "ddx/window_hooks.h"
#include "engine/signals.h"
#include "foundation/window_records.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"

CARD32* BackdropID = nullptr;
int BackdropCount = 0;

namespace {

// Slots allocated in BackdropID; BackdropCount stays at or below it.
int BackdropCapacity = 0;

// Before the server client exists no id resolves, so callers see the same null as for an unknown
// window.
WindowPtr lookupWindow(CARD32 id) {
    if (!serverClient) return nullptr;
    WindowPtr w = nullptr;
    if (dixLookupWindow(&w, id, serverClient, DixReadAccess) != Success) return nullptr;
    return w;
}

// The word of WM_HINTS that holds the field a flag selects, or -1.
int hintWord(uint32_t flag) {
    switch (flag) {
    case WmInputHint: return 1;
    case WmStateHint: return 2;
    case WmIconPixmapHint: return 3;
    case WmIconWindowHint: return 4;
    // The mask is word 7, not 5, because the icon's x and y position take words 5 and 6.
    case WmIconMaskHint: return 7;
    case WmWindowGroupHint: return 8;
    default: return -1;
    }
}

bool listsAtom(const CARD32* words, uint32_t count, Atom atom) {
    // Counting down from count keeps the unsigned index from wrapping; a count of 0 skips the
    // loop.
    for (uint32_t i = count; i > 0; i--)
        if (words[i - 1] == atom) return true;
    return false;
}

}  // namespace

PropertyPtr FindProp(WindowPtr pWin, Atom atom) {
    if (!pWin || !pWin->optional) return nullptr;
    for (PropertyPtr p = pWin->optional->userProps; p; p = p->next)
        if (p->propertyName == atom) return p;
    return nullptr;
}

const CARD32* wmPropWords(WindowPtr pWin, Atom atom, uint32_t* count) {
    *count = 0;
    PropertyPtr p = FindProp(pWin, atom);
    // The size counts items of the property's format, so for format 32 it is already the number of
    // words. The result points into the property itself and must not be kept once the property can
    // change.
    if (!p || p->format != 32 || !p->data) return nullptr;
    *count = p->size;
    return static_cast<const CARD32*>(p->data);
}

CARD32 GetWindowHint(WindowPtr pWin, uint32_t flag) {
    const CARD32 fallback = flag == WmInputHint ? 1 : 0;
    const int word = hintWord(flag);
    if (word < 0) return fallback;
    uint32_t n = 0;
    const CARD32* words = wmPropWords(pWin, XA_WM_HINTS, &n);
    // The window-group flag 64 selects word 8, so at least 9 words are needed; with 8 words the
    // fallback 0 is returned even though the flag is set.
    if (!words || n < uint32_t(word) + 1 || !(words[0] & flag)) return fallback;
    return words[word];
}

int wmGetWindowState(WindowPtr pWin) {
    uint32_t n = 0;
    const CARD32* words = wmPropWords(pWin, XA_WM_STATE, &n);
    int state = pWin->mapped ? 1 : 0;
    if (words && n >= 1 && !pWin->overrideRedirect) state = int(words[0]);
    // Checked last so that it wins over WM_STATE: a window whose WM_STATE is 3 but which lists
    // both maximised atoms reports 2.
    words = wmPropWords(pWin, XA_NET_WM_STATE, &n);
    if (words && n >= 1 && listsAtom(words, n, XA_NET_WM_STATE_MAXIMIZED_VERT) &&
        listsAtom(words, n, XA_NET_WM_STATE_MAXIMIZED_HORZ))
        state = 2;
    return state;
}

WmSizeHints wmGetSizeHints(WindowPtr pWin) {
    WmSizeHints h;
    uint32_t n = 0;
    const CARD32* w = wmPropWords(pWin, XA_WM_NORMAL_HINTS, &n);
    if (!w || n < 1) return h;
    // Word 0 holds the flags and words 1 to 4 position and size, so the minimum is in words 5 and
    // 6. With all three flags set, a property of 9 words yields minimum and maximum but no
    // increments.
    if ((w[0] & WmSizeMinHint) && n >= 7) {
        h.hasMin = true;
        h.minWidth = int32_t(w[5]);
        h.minHeight = int32_t(w[6]);
    }
    if ((w[0] & WmSizeMaxHint) && n >= 9) {
        h.hasMax = true;
        h.maxWidth = int32_t(w[7]);
        h.maxHeight = int32_t(w[8]);
    }
    if ((w[0] & WmSizeIncHint) && n >= 11) {
        h.hasInc = true;
        h.widthInc = int32_t(w[9]);
        h.heightInc = int32_t(w[10]);
    }
    return h;
}

bool wmGetTransientFor(WindowPtr pWin, CARD32* owner) {
    uint32_t n = 0;
    const CARD32* words = wmPropWords(pWin, XA_WM_TRANSIENT_FOR, &n);
    if (!words || n < 1) return false;
    *owner = words[0];
    return true;
}

WindowPtr GetOwner(WindowPtr pWin) {
    if (!pWin || pWin->overrideRedirect) return nullptr;
    CARD32 id = 0;
    if (!wmGetTransientFor(pWin, &id)) return nullptr;
    WindowPtr named = lookupWindow(id);
    if (!named) return nullptr;
    if (!named->parent) {
        // A transient for the root belongs to its window group.
        const CARD32 group = GetWindowHint(pWin, WmWindowGroupHint);
        // Siblings run from the top of the stack down, so the first match is the topmost. A
        // missing group hint reads as 0 on both sides, so a transient without a group matches a
        // window without one.
        for (WindowPtr c = named->firstChild; c; c = c->nextSib)
            if (c != pWin && GetWindowHint(c, WmWindowGroupHint) == group) return c;
        return nullptr;
    }
    // The root was handled above, so named has a parent here; a null grandparent means that parent
    // is the root.
    if (named != pWin && !named->parent->parent) return named;
    return nullptr;
}

Bool wmIsInBackdropList(WindowPtr pWin, CARD32 id) {
    for (int i = 0; i < BackdropCount; i++) {
        if (BackdropID[i] != id) continue;
        // The answer is TRUE even when the id no longer resolves; only the marking is skipped.
        if (!pWin) pWin = lookupWindow(id);
        if (pWin) pWin->devPriv.bottommost = 1;
        return TRUE;
    }
    return FALSE;
}

void wmAddToBackdropList(WindowPtr pWin, CARD32 id) {
    bool present = false;
    for (int i = 0; i < BackdropCount && !present; i++) present = BackdropID[i] == id;
    if (!present) {
        if (BackdropCount == BackdropCapacity) {
            const int grown = BackdropCapacity ? BackdropCapacity * 2 : 8;
            // Capacity goes 8, 16, 32 and so on. The result is held in a local first, so a failed
            // realloc leaves the old list and its capacity intact.
            auto* ids = static_cast<CARD32*>(realloc(BackdropID, size_t(grown) * sizeof(CARD32)));
            if (!ids) {
                ErrorF("Out of memory in the backdrop list\n");
                return;
            }
            BackdropID = ids;
            BackdropCapacity = grown;
        }
        BackdropID[BackdropCount++] = id;
    }
    if (!pWin) pWin = lookupWindow(id);
    if (!pWin) return;
    pWin->devPriv.bottommost = 1;
    raise_signal_style(GUI_SET_WINDOW_STYLE, id, BACKDROP);
}

Bool wmIsBackdrop(WindowPtr pWin) {
    if (!pWin) return FALSE;
    const CARD32 id = CARD32(pWin->drawable.id);
    if (wmIsInBackdropList(pWin, id)) return TRUE;
    uint32_t n = 0;
    const CARD32* words = wmPropWords(pWin, XA_NET_WM_WINDOW_TYPE, &n);
    // Only the first type listed counts here, whereas IsDockType searches the whole list.
    if (!words || n < 1 || words[0] != XA_NET_WM_WINDOW_TYPE_DESKTOP) return FALSE;
    raise_signal_style(GUI_SET_WINDOW_STYLE, id, BACKDROP);
    wmAddToBackdropList(pWin, id);
    return TRUE;
}

void wmClearBackdropList() {
    free(BackdropID);
    BackdropID = nullptr;
    BackdropCount = 0;
    // Must be reset along with the pointer, or the next add would see free slots and write through
    // null.
    BackdropCapacity = 0;
}

Bool IsDockType(WindowPtr pWin) {
    for (WindowPtr w = pWin; w; w = w->firstChild) {
        uint32_t n = 0;
        const CARD32* words = wmPropWords(w, XA_NET_WM_WINDOW_TYPE, &n);
        if (words && listsAtom(words, n, XA_NET_WM_WINDOW_TYPE_DOCK)) return TRUE;
    }
    return FALSE;
}

void UpdateCaption(WindowPtr pWin, Atom changedAtom) {
    if (!pWin || !pWin->parent || pWin->parent->parent) return;
    static constexpr Atom kPreference[] = {XA_NET_WM_NAME, XA_WM_NAME, XA_NET_WM_ICON_NAME, XA_WM_ICON_NAME};
    const Atom* first = kPreference;
    size_t count = 4;
    if (changedAtom == XA_WM_ICON_NAME || changedAtom == XA_NET_WM_ICON_NAME) return;
    // A changed WM_NAME still searches the whole list, so that an existing _NET_WM_NAME keeps its
    // precedence.
    if (changedAtom != 0 && changedAtom != XA_WM_NAME) {
        first = &changedAtom;
        count = 1;
    }
    for (size_t i = 0; i < count; i++) {
        PropertyPtr p = FindProp(pWin, first[i]);
        if (!p || p->size < 1 || p->format != 8 || !p->data || static_cast<const char*>(p->data)[0] == 0) continue;
        // Property data carries no terminating zero, hence the copy with one extra byte.
        char* title = static_cast<char*>(malloc(size_t(p->size) + 1));
        if (!title) return;
        memcpy(title, p->data, p->size);
        title[p->size] = 0;
        if (!bDownCalling && linuxIsTopLevel(pWin))
            raise_signal_title(CARD32(pWin->drawable.id), title, strlen(title));
        free(title);
        return;
    }
}
