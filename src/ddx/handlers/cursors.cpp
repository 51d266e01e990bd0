/*
 * Builds cursors from request payloads, registers them as X resources, and decides which one the
 * GUI shows. Position changes arrive by two paths: plSetCursorPos sets lastCursorPos and calls
 * WindowsRestructured, while KpzDoMouseMove leaves a packed position in an atomic and wakes the
 * engine task, which runs cursorEvaluatePointer. Both end in showCursorAt, which finds the window,
 * then its cursor, and passes it to plSetCursor. The cursor and grab state belongs to the engine
 * thread; the GUI thread sees only the two atomics and, under taskMutex, the task.
 */
#include "ddx/handlers/cursors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "ddx/screen.h"
#include "ddx/wm_glue.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/pio.h"
#include "engine/signals.h"
#include "foundation/sio.h"
#include "foundation/window_records.h"
#include "xserver/include/animcur.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/window.h"

uint32_t cursor_grab_window = 0;
CursorPos lastCursorPos = {0, 0};

namespace {

constexpr unsigned kXYPixmap = 1;
constexpr unsigned kZPixmap = 2;
// The delay given to the frames of an animated cursor when the request carries no delays at all.
constexpr uint32_t kDefaultFrameDelay = 60;

// cursor_grabbed as the GUI thread reads it.
std::atomic<int> grabbedCopy{0};

// The latest local pointer position not yet evaluated: bit 63 marks one, x in bits
// 0-31, y in bits 32-62 (both as given, 31 bits each are plenty for a screen).
std::atomic<uint64_t> pendingPointer{0};
// The mark tells a recorded position of (0, 0), whose other bits are all zero, from no position.
constexpr uint64_t kPending = uint64_t(1) << 63;

// The engine task that evaluates pendingPointer, and the context it belongs to.  The
// engine thread makes it together with a resource of the server client whose delete
// function ends it: every resource is freed while the context still exists (at a
// reset of the server and as the context's last action at shutdown), so the task
// never outlives its context.  The GUI thread only wakes it, under the mutex.
std::mutex taskMutex;
// taskContext and pointerTask are set and cleared together under taskMutex. The guard fields below
// them are used by the engine thread alone.
SioContext taskContext = nullptr;
struct event* pointerTask = nullptr;
RESTYPE taskGuardType = 0;
uint64_t taskGuardGeneration = 0;
int taskGuardToken = 0;

// Takes taskMutex itself, so nothing that can free the guard resource may run while the caller
// holds that mutex; it is not recursive and would deadlock.
void taskGuardDelete(void*, XID) {
    std::lock_guard<std::mutex> lock(taskMutex);
    if (pointerTask && taskContext) sioTaskKill(taskContext, pointerTask);
    pointerTask = nullptr;
    taskContext = nullptr;
}

ScreenPtr screen0() { return screenInfo.numScreens > 0 ? screenInfo.screens[0] : nullptr; }

// 0x00RRGGBB on the wire: each 8-bit channel becomes channel x 257.
void colours(uint32_t c, unsigned* r, unsigned* g, unsigned* b) {
    *r = ((c >> 16) & 0xFF) * 257;
    *g = ((c >> 8) & 0xFF) * 257;
    *b = (c & 0xFF) * 257;
}

// Records the offending value for the client's error and hands the code back, so a caller can
// refuse a request in one return statement.
int fail(ClientPtr client, XID value, int code) {
    client->errorValue = value;
    return code;
}

// A cursor past the largest size is refused before its image is read, as the
// budget refuses memory (the log line names the bytes its ARGB frame would take).
bool cursorTooLarge(uint32_t width, uint32_t height) {
    // Each side is checked on its own and the limit itself is allowed. Callers rely on this check
    // to bound the sizes they allocate afterwards.
    if (width <= MAX_CURSOR_SIDE && height <= MAX_CURSOR_SIDE) return false;
    PixmapBudgetRefuse(uint64_t(width) * height * 4);
    return true;
}

// A hot spot equal to the size is still accepted: with a width of 16, x = 16 passes and x = 17 is
// refused.
bool hotSpotBeyond(uint16_t x, uint16_t y, int width, int height) {
    return int16_t(x) > width || int16_t(y) > height;
}

int addCursor(CursorPtr cursor, XID id) {
    // A failed registration has already freed the cursor through its delete function.
    return AddResource(id, RT_CURSOR, cursor) ? Success : BadAlloc;
}

bool containsPoint(WindowPtr w, int x, int y) {
    if (!w->mapped) return false;
    // The border counts as part of the window, and the right and bottom edges are exclusive: a
    // window at x = 10, 20 wide with a border of 2, covers columns 8 to 31.
    const int bw = w->borderWidth;
    const int left = w->drawable.x - bw, top = w->drawable.y - bw;
    if (x < left || x >= w->drawable.x + int(w->drawable.width) + bw) return false;
    if (y < top || y >= w->drawable.y + int(w->drawable.height) + bw) return false;
    // Shapes live in the optional record, so without one the rectangle test is the whole answer.
    if (!w->optional) return true;
    BoxRec box;
    if (wBoundingShape(w) && !RegionContainsPoint(&w->borderSize, x, y, &box)) return false;
    // The input shape is relative to the window's origin, whereas borderSize above is in root
    // coordinates, hence the shifted point here only.
    if (wInputShape(w) && !RegionContainsPoint(wInputShape(w), x - w->drawable.x, y - w->drawable.y, &box))
        return false;
    return true;
}

bool isSelfOrAncestor(WindowPtr candidate, WindowPtr w) {
    for (; w; w = w->parent)
        if (w == candidate) return true;
    return false;
}

void showCursorAt(int x, int y) {
    // Without a root there is nothing to show. A window chain without a cursor yields null, which
    // plSetCursor ignores, so the present image stays.
    WindowPtr w = cursorWindowAt(x, y);
    if (!w) return;
    plSetCursor(cursorOfWindow(w));
}

void pointerTaskRun(evutil_socket_t, short, void*) { cursorEvaluatePointer(); }

}  // namespace

// ---- Handlers ----------------------------------------------------------------------------

PLOVA_HANDLER(plCreateGlyphCursor) {
    WireCursor in;
    // The fixed part is 24 bytes: five 32-bit values and two 16-bit hot spot coordinates.
    if (int rc = plovaRequest(data, size, 24, &in)) return rc;
    uint32_t cid = 0, sourceId = 0, maskId = 0, fore = 0, back = 0;
    uint16_t xhot = 0, yhot = 0;
    if (!in.u32(&cid) || !in.u32(&sourceId) || !in.u32(&maskId) || !in.u32(&fore) || !in.u32(&back) ||
        !in.u16(&xhot) || !in.u16(&yhot))
        return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(cid, &client)) return rc;
    if (!LegalNewID(cid, client)) return fail(client, cid, BadIDChoice);
    PixmapPtr source = nullptr, mask = nullptr;
    int rc = dixLookupResourceByType(reinterpret_cast<void**>(&source), sourceId, RT_PIXMAP, client, DixReadAccess);
    if (rc != Success) return fail(client, sourceId, rc);
    // Mask id 0 means no mask. A mask must match the source's size and be one bit deep, because
    // both are read below with the same width, height and row layout.
    if (maskId) {
        rc = dixLookupResourceByType(reinterpret_cast<void**>(&mask), maskId, RT_PIXMAP, client, DixReadAccess);
        if (rc != Success) return fail(client, maskId, rc);
        if (mask->drawable.width != source->drawable.width || mask->drawable.height != source->drawable.height ||
            mask->drawable.depth != 1)
            return BadMatch;
    }
    if (source->drawable.depth != 1) return BadMatch;
    const int width = source->drawable.width, height = source->drawable.height;
    if (hotSpotBeyond(xhot, yhot, width, height)) return BadMatch;
    if (cursorTooLarge(uint32_t(width), uint32_t(height))) return BadAlloc;

    // Rows are padded to 32 bits: 33 pixels need two words, so a 33 by 2 bitmap takes 16 bytes. At
    // least one byte is allocated, so that a null pointer can only mean failure.
    const size_t bytes = size_t(cursorBitmapBytes(uint32_t(width), uint32_t(height)));
    auto* srcbits = static_cast<unsigned char*>(calloc(bytes ? bytes : 1, 1));
    auto* mskbits = static_cast<unsigned char*>(malloc(bytes ? bytes : 1));
    if (!srcbits || !mskbits) {
        free(srcbits);
        free(mskbits);
        return BadAlloc;
    }
    ScreenPtr pScreen = source->drawable.pScreen;
    pScreen->GetImage(&source->drawable, 0, 0, width, height, kXYPixmap, 1, reinterpret_cast<char*>(srcbits));
    if (mask) {
        // The buffer came from malloc, so it is cleared first; bits that GetImage does not write
        // must not hold stray data.
        memset(mskbits, 0, bytes);
        pScreen->GetImage(&mask->drawable, 0, 0, width, height, kXYPixmap, 1, reinterpret_cast<char*>(mskbits));
    } else {
        // Without a mask all bits are set, so each pixel of the cursor is drawn in either the
        // foreground or the background colour.
        memset(mskbits, 0xFF, bytes ? bytes : 1);
    }
    CursorMetricRec cm = {uint16_t(width), uint16_t(height), xhot, yhot};
    unsigned fr, fg, fb, br, bg, bb;
    colours(fore, &fr, &fg, &fb);
    colours(back, &br, &bg, &bb);
    CursorPtr cursor = nullptr;
    // The bitmaps are handed over here: this handler does not free them after the call, whichever
    // result it returns.
    rc = AllocARGBCursor(srcbits, mskbits, nullptr, &cm, fr, fg, fb, br, bg, bb, &cursor, client, cid);
    if (rc != Success) return rc;
    return addCursor(cursor, cid);
}

PLOVA_HANDLER(plFreeCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t cid = 0;
    if (!in.u32(&cid)) return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(cid, &client)) return rc;
    void* cursor = nullptr;
    // The typed lookup refuses an id that names something other than a cursor, before
    // FreeResource, which goes by the id alone, can act on it.
    const int rc = dixLookupResourceByType(&cursor, cid, RT_CURSOR, client, DixDestroyAccess);
    if (rc != Success) return fail(client, cid, rc);
    // RT_NONE skips no delete function, so the table's reference is dropped. If the cursor is the
    // one shown, the reference taken by plSetCursor keeps it alive.
    FreeResource(cid, RT_NONE);
    return Success;
}

PLOVA_HANDLER(plRecolorCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t cid = 0, fore = 0, back = 0;
    if (!in.u32(&cid) || !in.u32(&fore) || !in.u32(&back)) return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(cid, &client)) return rc;
    CursorPtr cursor = nullptr;
    const int rc = dixLookupResourceByType(reinterpret_cast<void**>(&cursor), cid, RT_CURSOR, client, DixWriteAccess);
    if (rc != Success) return fail(client, cid, rc);
    unsigned r, g, b;
    colours(fore, &r, &g, &b);
    cursor->foreRed = uint16_t(r);
    cursor->foreGreen = uint16_t(g);
    cursor->foreBlue = uint16_t(b);
    colours(back, &r, &g, &b);
    cursor->backRed = uint16_t(r);
    cursor->backGreen = uint16_t(g);
    cursor->backBlue = uint16_t(b);
    // The colours are already stored in the cursor; the screen hook is told as well, with its last
    // argument saying whether this is the cursor now shown.
    if (ScreenPtr pScreen = screen0(); pScreen && pScreen->RecolorCursor)
        pScreen->RecolorCursor(nullptr, pScreen, cursor, cursor == CurrentCursor);
    return Success;
}

PLOVA_HANDLER(plSetCursorPos) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t wid = 0;
    uint16_t x = 0, y = 0;
    if (!in.u32(&wid) || !in.u16(&x) || !in.u16(&y)) return BadLength;
    // Window 0 is handled before the client lookup, since it names no client's window. It leaves
    // lastCursorPos and the shown cursor as they are.
    if (wid == 0) {
        raise_signal_point(GUI_MOVE_SOFTWARE_CURSOR, x, y);
        return Success;
    }
    ClientPtr client = nullptr;
    if (int rc = plovaClient(wid, &client)) return rc;
    WindowPtr pWin = nullptr;
    const int rc = dixLookupWindow(&pWin, wid, client, DixReadAccess);
    if (rc != Success) return fail(client, wid, rc);
    // Set before WindowsRestructured, which evaluates the cursor at this position. While a grab is
    // active the position is still recorded and the warp still sent, but the shown cursor does not
    // change.
    lastCursorPos = {x, y};
    raise_signal_point(GUI_WARP_POINTER, x, y);
    WindowsRestructured();
    return Success;
}

PLOVA_HANDLER(plCreateARGBCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t cid = 0, pid = 0;
    uint16_t xhot = 0, yhot = 0;
    if (!in.u32(&cid) || !in.u32(&pid) || !in.u16(&xhot) || !in.u16(&yhot)) return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(cid, &client)) return rc;
    if (!LegalNewID(cid, client)) return fail(client, cid, BadIDChoice);
    PicturePtr picture = nullptr;
    int rc = dixLookupResourceByType(reinterpret_cast<void**>(&picture), pid, PictureType, client, DixReadAccess);
    if (rc != Success) return fail(client, pid, rc);
    // Source-only pictures, such as solid fills and gradients, have no drawable and so neither a
    // size nor pixels to read.
    if (!picture->pDrawable) return fail(client, pid, BadDrawable);
    DrawablePtr drawable = picture->pDrawable;
    ScreenPtr pScreen = drawable->pScreen;
    const uint32_t width = drawable->width, height = drawable->height;
    if (hotSpotBeyond(xhot, yhot, int(width), int(height))) return BadMatch;
    if (cursorTooLarge(width, height)) return BadAlloc;
    // The sides were limited just above, before this product is formed. An empty image still gets
    // four bytes, so that null means failure.
    const size_t bytes = size_t(width) * height * 4;
    auto* argb = static_cast<CARD32*>(calloc(bytes ? bytes : 4, 1));
    if (!argb) return BadAlloc;

    // A picture already in a8r8g8b8 is read directly, with all planes selected. Any other format
    // is first drawn into a 32-bit scratch pixmap, which converts it.
    if (picture->pFormat && picture->pFormat->format == PICT_a8r8g8b8) {
        pScreen->GetImage(drawable, 0, 0, int(width), int(height), kZPixmap, ~0ul, reinterpret_cast<char*>(argb));
    } else {
        PictFormatPtr format = PictureMatchFormat(pScreen, 32, PICT_a8r8g8b8);
        if (!format) {
            free(argb);
            return BadImplementation;
        }
        PixmapPtr pixmap = pScreen->CreatePixmap(pScreen, int(width), int(height), 32, CREATE_PIXMAP_USAGE_SCRATCH);
        if (!pixmap) {
            free(argb);
            return BadAlloc;
        }
        int error = Success;
        PicturePtr target = CreatePicture(0, &pixmap->drawable, format, 0, nullptr, client, &error);
        if (!target) {
            pScreen->DestroyPixmap(pixmap);
            free(argb);
            return error;
        }
        // PictOpSrc replaces the target's pixels instead of blending, so colour and alpha arrive
        // as they are in the source.
        CompositePicture(PictOpSrc, picture, nullptr, target, 0, 0, 0, 0, 0, 0, uint16_t(width), uint16_t(height));
        pScreen->GetImage(&pixmap->drawable, 0, 0, int(width), int(height), kZPixmap, ~0ul,
                          reinterpret_cast<char*>(argb));
        // The picture refers to the pixmap, so it is released first. Both were needed only for the
        // conversion.
        FreePicture(target, 0);
        pScreen->DestroyPixmap(pixmap);
    }
    CursorMetricRec cm = {uint16_t(width), uint16_t(height), xhot, yhot};
    CursorPtr cursor = nullptr;
    // AllocARGBCursor wants the bitmaps too; ARGB cursors carry none.
    rc = AllocARGBCursor(nullptr, nullptr, argb, &cm, 0, 0, 0, 0, 0, 0, &cursor, client, cid);
    if (rc != Success) return rc;
    return addCursor(cursor, cid);
}

PLOVA_HANDLER(plCreateAnimCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 0, &in)) return rc;
    uint64_t cid64 = 0, n = 0;
    // The payload is the cursor id, the frame count, that many frame ids, then the optional
    // delays.
    if (!in.cardN(&cid64) || !in.cardN(&n)) return BadLength;
    const auto cid = XID(cid64);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(cid, &client)) return rc;
    if (!LegalNewID(cid, client)) return fail(client, cid, BadIDChoice);
    if (n < 1) return fail(client, XID(n), BadValue);
    // Every frame id takes at least one byte: a count past the bytes left is refused
    // before anything is sized from it.
    if (n > in.remaining()) return BadLength;
    const auto count = size_t(n);
    auto* frames = static_cast<AnimCurElt*>(calloc(count, sizeof(AnimCurElt)));
    if (!frames) return BadAlloc;
    // From here until the cursor block exists, each refusal leaves through this helper, or the
    // frame list would leak.
    auto done = [&](int code) {
        free(frames);
        return code;
    };
    for (size_t i = 0; i < count; i++) {
        uint64_t fid = 0;
        if (!in.cardN(&fid)) return done(BadLength);
        CursorPtr frame = nullptr;
        const int rc = dixLookupResourceByType(reinterpret_cast<void**>(&frame), XID(fid), RT_CURSOR, client,
                                               DixReadAccess);
        if (rc != Success) {
            client->errorValue = XID(fid);
            return done(rc);
        }
        // Only borrowed for now. References are taken at the end, so the refusals in between have
        // none to undo.
        frames[i].pCursor = frame;
    }
    uint32_t delay = kDefaultFrameDelay;
    // A missing delay repeats the one before it: three frames with the single delay 100 all get
    // 100, and with no delays each gets 60. The payload may end between delays but not inside one.
    for (size_t i = 0; i < count; i++) {
        if (!in.empty()) {
            uint64_t d = 0;
            if (!in.cardN(&d)) return done(BadLength);
            delay = uint32_t(d);
        }
        frames[i].delay = delay;
    }
    // Without the animated-cursor private on the screen, animation support was not set up there,
    // and the request is refused.
    ScreenPtr pScreen = screen0();
    if (!pScreen || !dixPrivateKeyRegistered(AnimCurScreenPrivateKey) ||
        !dixLookupPrivate(&pScreen->devPrivates, AnimCurScreenPrivateKey))
        return done(BadImplementation);
    // The frames' ARGB copies that showing the cursor makes are counted against the
    // budget: an animation of many large frames (or of one frame named many times)
    // is refused as one allocation of their sum would be.
    uint64_t frameBytes = 0;
    for (size_t i = 0; i < count; i++) {
        // An animated cursor cannot be a frame of another. This is tested before the size is read,
        // because such a cursor's bits are the shared animCursorBits and not an image of its own.
        if (IsAnimCur(frames[i].pCursor)) return done(BadMatch);
        const CursorBits* bits = frames[i].pCursor->bits;
        // Two 64 by 64 frames count 16384 bytes each, 32768 together. The sum is kept in 64 bits.
        frameBytes += uint64_t(bits->width) * bits->height * 4;
    }
    if (!PixmapBudgetFits(frameBytes)) {
        PixmapBudgetRefuse(frameBytes);
        return done(BadAlloc);
    }

    // The record, its private area, the animation and its frames in one block, as the
    // cursor release expects of an animated cursor.
    const size_t head = AnimCurRecOffset();
    char* block = static_cast<char*>(calloc(1, head + sizeof(AnimCurRec) + count * sizeof(AnimCurElt)));
    if (!block) return done(BadAlloc);
    auto* cursor = reinterpret_cast<CursorPtr>(block);
    // The private area starts after the record, rounded up to a multiple of 8: a record of 100
    // bytes would put it at offset 104.
    _dixInitPrivates(&cursor->devPrivates, block + ((sizeof(CursorRec) + 7) & ~size_t(7)), PRIVATE_CURSOR);
    cursor->bits = &animCursorBits;
    // Animated cursors made here share this one bits record, so its count goes up for each cursor
    // that points to it.
    animCursorBits.refcnt++;
    cursor->refcnt = 1;
    // An animated cursor has no colours of its own and takes those of its first frame; the count
    // check above guarantees that there is one.
    CursorPtr first = frames[0].pCursor;
    cursor->foreRed = first->foreRed;
    cursor->foreGreen = first->foreGreen;
    cursor->foreBlue = first->foreBlue;
    cursor->backRed = first->backRed;
    cursor->backGreen = first->backGreen;
    cursor->backBlue = first->backBlue;
    cursor->id = cid;
    AnimCurPtr ac = GetAnimCur(cursor);
    ac->nelt = int(count);
    // The frames lie directly behind the animation record, in the space the allocation above added
    // for them.
    ac->elts = reinterpret_cast<AnimCurElt*>(ac + 1);
    for (size_t i = 0; i < count; i++) {
        // One reference is taken per entry, so a frame named twice is held twice, and a client may
        // free a frame's id while the animation still uses it.
        ac->elts[i].pCursor = RefCursor(frames[i].pCursor);
        ac->elts[i].delay = frames[i].delay;
    }
    free(frames);
    return addCursor(cursor, cid);
}

// ---- The cursor shown ------------------------------------------------------------------

void plSetCursor(CursorPtr cursor) {
    // The comparison is by address, which is why the shown cursor must stay referenced.
    if (!cursor || cursor == CurrentCursor) return;
    int number = 1;
    cursorData* records = nullptr;
    if (IsAnimCur(cursor)) {
        AnimCurPtr ac = GetAnimCur(cursor);
        number = ac->nelt;
        // Zeroed memory matters: the check below takes a null pixels pointer as a frame that could
        // not be filled.
        records = static_cast<cursorData*>(calloc(size_t(number), sizeof(cursorData)));
        if (!records) return;
        for (int i = 0; i < number; i++) {
            fillData(ac->elts[i].pCursor, &records[i]);
            // Set after fillData, so that the frame's delay in the animation is the value that
            // stands.
            records[i].delay = ac->elts[i].delay;
        }
    } else {
        records = static_cast<cursorData*>(calloc(1, sizeof(cursorData)));
        if (!records) return;
        fillData(cursor, &records[0]);
        records[0].delay = 0;
    }
    for (int i = 0; i < number; i++) {
        // One frame without pixels drops the whole set, so the GUI gets a complete animation or
        // nothing, and CurrentCursor still names what is on display.
        if (!records[i].pixels) {
            cursorDataFree(records, number);
            return;
        }
    }
    // The records go to the GUI with this signal and are not touched or freed here afterwards.
    raise_signal_cursor(number, records);
    // The shown cursor is held, so that its memory cannot be reused by another
    // cursor that would then pass for the one shown.
    CursorPtr old = CurrentCursor;
    CurrentCursor = RefCursor(cursor);
    if (old) FreeCursor(old, 0);
}

void cursorForgetShown() {
    // The global is cleared before the reference is dropped, so it never points at a cursor that
    // may just have been freed.
    CursorPtr old = CurrentCursor;
    CurrentCursor = nullptr;
    if (old) FreeCursor(old, 0);
}

WindowPtr cursorWindowAt(int x, int y) {
    WindowPtr root = RootWindow();
    if (!root) return nullptr;
    WindowPtr found = root;
    // Siblings are tried from the top of the stack down. The first that contains the point is
    // entered and its children are tried next; when no child matches, the loop ends with the
    // deepest hit. Windows below a hit are not considered.
    for (WindowPtr w = root->firstChild; w;) {
        if (containsPoint(w, x, y)) {
            found = w;
            w = w->firstChild;
        } else {
            w = w->nextSib;
        }
    }
    if (cursor_grab_window) {
        WindowPtr grab = nullptr;
        // If the grab id no longer names a window, the lookup fails and the window under the
        // pointer is kept. It is also kept when it lies inside the grab window, so that a child's
        // own cursor still shows during the grab.
        if (dixLookupWindow(&grab, cursor_grab_window, serverClient, DixReadAccess) == Success && grab &&
            !isSelfOrAncestor(grab, found))
            found = grab;
    }
    return found;
}

CursorPtr cursorOfWindow(WindowPtr w) {
    while (w->cursorIsNone && w->parent) w = w->parent;
    // The walk stops without a cursor only at a window that has no parent.
    if (w->cursorIsNone) return nullptr;
    return wCursor(w);
}

void WindowsRestructured() {
    // Refreshed before the early return, so the GUI thread also learns of a grab that stops the
    // evaluation.
    grabbedCopy.store(cursor_grabbed);
    if (cursor_grabbed || !RootWindow()) return;
    showCursorAt(lastCursorPos.x, lastCursorPos.y);
}

void cursorSetGrab(int grabbed, uint32_t window) {
    cursor_grabbed = grabbed;
    cursor_grab_window = window;
    // KpzDoMouseMove runs on the GUI thread and reads this copy, not the plain variable.
    grabbedCopy.store(grabbed);
}

int KpzDoMouseMove(int x, int y) {
    if (grabbedCopy.load()) return 0;
    // Stored before the task is woken, so the task finds it. The cast of x to 32 unsigned bits
    // keeps a negative x from spreading its sign into the bits of y.
    pendingPointer.store(kPending | (uint64_t(uint32_t(y) & 0x7FFFFFFFu) << 32) | uint32_t(x));
    std::lock_guard<std::mutex> lock(taskMutex);
    // Before the engine made its task the next repaint tick evaluates the position.
    if (pointerTask) sioTaskActivate(taskContext, pointerTask);
    return 1;
}

void cursorEnsurePointerTask() {
    SioContext ctx = xdt.context;
    if (!ctx || !serverClient) return;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        // The lock is released again here because AddResource below may run taskGuardDelete, which
        // takes it.
        if (pointerTask) return;
    }
    // Resource types last for one server generation, so the type is created again after a reset.
    if (!taskGuardType || taskGuardGeneration != serverGeneration) {
        taskGuardType = CreateNewResourceType(taskGuardDelete, "QorPointerTask");
        taskGuardGeneration = serverGeneration;
    }
    // The id comes from the server client's range. Without a type or an id no task is made, and a
    // later call tries again.
    const XID id = taskGuardType ? FakeClientID(0) : 0;
    if (!id) return;
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        pointerTask = sioTaskAdd(ctx, pointerTaskRun, nullptr);
        taskContext = pointerTask ? ctx : nullptr;
    }
    // A failed registration runs the delete function, which ends the task again.
    (void)AddResource(id, taskGuardType, &taskGuardToken);
}

void cursorEvaluatePointer() {
    // The exchange reads and clears in one step: a position stored a moment later is left for the
    // next run, and a second run finds nothing to do.
    const uint64_t p = pendingPointer.exchange(0);
    if (!(p & kPending)) return;
    grabbedCopy.store(cursor_grabbed);
    if (cursor_grabbed || !RootWindow()) return;
    // For y, the left shift also pushes out the pending mark. A y of -5 is stored as 0x7FFFFFFB;
    // shifted left it is 0xFFFFFFF6, which is -10 as a signed number, and the right shift gives -5
    // again.
    auto x = int32_t(uint32_t(p));
    // Bits 32-62 hold y; shifting the sign bit of the 31 back in keeps negatives.
    auto y = int32_t(uint32_t(p >> 32) << 1) >> 1;
    // In this mode the root's offset is added first: x = 10 with an offset of 100 is looked up at
    // 110. Without the GUI call the offsets count as zero.
    if (xdt.wm == 0) {
        const RootSize rs = engineGuiCalls.qorgtkGetRootSize ? engineGuiCalls.qorgtkGetRootSize() : RootSize{};
        x += rs.xOffset;
        y += rs.yOffset;
    }
    // Negative results are moved to the edge, so (-5, 20) is evaluated at (0, 20).
    showCursorAt(x < 0 ? 0 : x, y < 0 ? 0 : y);
}

void cursorsReset() {
    cursorForgetShown();
    // Goes through cursorSetGrab so that the GUI thread's copy is cleared along with the engine's
    // variables.
    cursorSetGrab(0, 0);
    lastCursorPos = {0, 0};
    pendingPointer.store(0);
}
