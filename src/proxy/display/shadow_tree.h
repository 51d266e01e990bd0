// The shadow window tree: one record per session window, arranged as the session's
// window tree, with its geometry, its place in the stacking order, its map state,
// its shapes and the clipped sizes derived from them.  The translators and the host
// event handlers read it to find a window's parent, position, top-level ancestor and
// host id.  The tree operations follow the X11 window rules (creation, mapping,
// unmapping, configuration with the five stacking modes) and call a table of screen
// hooks, most of which do nothing here; they send nothing to the host themselves but
// the exposure report and the coordinate translation.
//
// Threads: the engine thread only; nothing here is locked.
#pragma once

#include <cstdint>

#include "proxy/display/region16.h"
#include "proxy/display/resource_db.h"

struct VideoDecodeContextRec;

namespace qorx {

struct QorAdjust;  // window-manager data of a top-level window

enum VTKind { VTOther = 0, VTMove = 2, VTUnmap = 3, VTMap = 4 };

struct ShadowWindowOpt {
    uint32_t cursor;    // inherited from the nearest ancestor with a record at creation
    uint64_t reserved;  // 0
    void* properties;   // head of the window's property cache
    RegionPtr boundingShape;
    RegionPtr clipShape;
    RegionPtr inputShape;
};

// Bits of ShadowWindow::flags.
constexpr uint32_t WIN_OVERRIDE_REDIRECT = 1u << 0;
constexpr uint32_t WIN_MAPPED = 1u << 1;
constexpr uint32_t WIN_REALIZED = 1u << 2;
constexpr uint32_t WIN_VISIBILITY_SHIFT = 3;
constexpr uint32_t WIN_VISIBILITY_MASK = 3u << WIN_VISIBILITY_SHIFT;
constexpr uint32_t WIN_VISIBILITY_NOT_VIEWABLE = 3u << WIN_VISIBILITY_SHIFT;
constexpr uint32_t WIN_VIEWABLE = 1u << 5;
constexpr uint32_t WIN_TOP_LEVEL = 1u << 21;
constexpr uint32_t WIN_POSITION_SYNCED = 1u << 22;  // host position of the mapped window known
// A new window: visibility 3, window gravity 1.  The root also has bits 11 and 12.
constexpr uint32_t WIN_FLAGS_NEW = 0x20018;
constexpr uint32_t WIN_FLAGS_ROOT = 0x21818;
constexpr uint32_t WIN_FLAGS_ROOT_KEEP = 0xFFE003E7;

struct ShadowWindow {
    ShadowDrawable drawable;
    ShadowWindow* parent;  // null for the root
    ShadowWindow* nextSib;     // next lower sibling
    ShadowWindow* prevSib;     // next higher sibling
    ShadowWindow* firstChild;  // topmost child
    ShadowWindow* lastChild;   // bottommost child
    uint16_t borderWidth;
    struct {
        int16_t x, y;
    } origin;  // inside origin relative to the parent's inside origin
    uint64_t eventMask;     // as the session set it
    uint64_t ownEventMask;  // what qorcx needs on the host window for itself
    ShadowWindowOpt* optional;
    VideoDecodeContextRec* videoCtx;  // the window's video decoder, null without one (video_audio.h)
    uint32_t flags;
    QorAdjust* qorAdjust;
    void* pictures;  // RENDER pictures made on this window
    uint8_t cursorIsNone;
    void* valdata;  // non-null after an unmap of a viewable window
    RegionRec borderClip;
    RegionRec clipList;
    RegionRec winSize;     // the inside clipped by the ancestors and the shapes
    RegionRec borderSize;  // with the border, clipped by the ancestors and the bounding shape
    void* backStorage;     // always null
    uint8_t wmState;       // the host's last WM_STATE of the window (1 normal, 3 iconic)

    bool mapped() const { return flags & WIN_MAPPED; }
    bool realized() const { return flags & WIN_REALIZED; }
    bool viewable() const { return flags & WIN_VIEWABLE; }
    bool topLevel() const { return flags & WIN_TOP_LEVEL; }
    RegionPtr boundingShape() const { return optional ? optional->boundingShape : nullptr; }
    RegionPtr clipShape() const { return optional ? optional->clipShape : nullptr; }
};

// The screen hooks, 32 slots in this order; a null slot is skipped.
struct ShadowScreenOps {
    int (*CreateWindow)(ShadowWindow* win);                                     // 0
    int (*DestroyWindow)(ShadowWindow* win);                                    // 1
    int (*PositionWindow)(ShadowWindow* win, int x, int y);                     // 2
    int (*ChangeWindowAttributes)(ShadowWindow* win, uint32_t mask);            // 3
    int (*RealizeWindow)(ShadowWindow* win);                                    // 4
    int (*UnrealizeWindow)(ShadowWindow* win);                                  // 5
    int (*ValidateTree)(ShadowWindow* parent, ShadowWindow* child, VTKind kind);  // 6
    void (*PostValidateTree)(ShadowWindow* parent, ShadowWindow* child, VTKind kind);  // 7
    void (*WindowExposures)(ShadowWindow* win, RegionPtr region, RegionPtr other);     // 8
    void (*PaintWindowBackground)(ShadowWindow* win, RegionPtr region, int what);      // 9
    void (*PaintWindowBorder)(ShadowWindow* win, RegionPtr region, int what);          // 10
    void (*CopyWindow)(ShadowWindow* win, uint32_t oldOrigin, RegionPtr region);       // 11
    void (*ClipNotify)(ShadowWindow* win, int dx, int dy);                             // 12
    void (*RestackWindow)(ShadowWindow* win, ShadowWindow* oldNextSib);                // 13
    void (*backingStore[6])();                                                         // 14-19
    void (*MarkWindow)(ShadowWindow* win);                                             // 20
    int (*MarkOverlappedWindows)(ShadowWindow* win, ShadowWindow* first, ShadowWindow** layer);  // 21
    int (*ChangeSaveUnder)(ShadowWindow* win, ShadowWindow* first);                    // 22
    void (*PostChangeSaveUnder)(ShadowWindow* win, ShadowWindow* first);               // 23
    void (*MoveWindow)(ShadowWindow* win, int x, int y, ShadowWindow* nextSib, VTKind kind);  // 24
    void (*ResizeWindow)(ShadowWindow* win, int x, int y, unsigned width, unsigned height,
                         ShadowWindow* nextSib);                                       // 25
    ShadowWindow* (*GetLayerWindow)(ShadowWindow* win);                                // 26
    void (*HandleExposures)(ShadowWindow* win);                                        // 27
    void (*ReparentWindow)(ShadowWindow* win, ShadowWindow* oldParent);                // 28
    void (*SetShape)(ShadowWindow* win);                                               // 29
    void (*ChangeBorderWidth)(ShadowWindow* win, unsigned width);                      // 30
    void (*MarkUnrealizedWindow)(ShadowWindow* win, ShadowWindow* top, int fromConfigure);  // 31
};
static_assert(sizeof(ShadowScreenOps) == 32 * sizeof(void*), "32 hook slots");

// The hook table of the screen (engine start allocates and fills it).
extern ShadowScreenOps* shadowScreenOps;
// Fills the hooks of the tree itself (every slot but CopyWindow, MoveWindow,
// ResizeWindow and the empty ones); the translation layer adds its three.
void fillShadowTreeHooks(ShadowScreenOps* ops);

// Exposed rectangles gathered for one window until sendExposures reports them.
extern RegionPtr pendingExposures;

// A parent id of 0 makes the root.  A missing parent ends the process.
ShadowWindow* CreateWindow(uint32_t id, uint32_t parentId, int16_t x, int16_t y, uint16_t width, uint16_t height,
                           uint16_t borderWidth, uint8_t depth, uint8_t c_class);
int MapWindow(ShadowWindow* win);
int UnmapWindow(ShadowWindow* win);
void UnrealizeTree(ShadowWindow* win);
// The bits of the X11 ConfigureWindow request; stack modes 0 Above, 1 Below,
// 2 TopIf, 3 BottomIf, 4 Opposite.  Refusals change nothing.
void ConfigureWindow(uint32_t id, uint32_t mask, int16_t x, int16_t y, uint16_t width, uint16_t height,
                     uint16_t borderWidth, uint32_t siblingId, uint8_t stackMode);
void SetWinSize(ShadowWindow* win);
void SetBorderSize(ShadowWindow* win);
// Position, winSize and borderSize of every descendant (not the window itself).
void applyToSubwindows(ShadowWindow* win);
void CheckWindowOptionalNeed(ShadowWindow* win);
// Takes the window out of its parent's child list and puts it back just before
// next: at the bottom for none, at the top for the first child.
void restackBefore(ShadowWindow* win, ShadowWindow* next);
// A new optional record for a window that has none (cursor inherited): false when
// memory ran out.
bool MakeWindowOptional(ShadowWindow* win);

RegionPtr MakeBoundingRegion(ShadowWindow* win, const BoxRec* box);
int IOverlapAnyWindow(ShadowWindow* win, const BoxRec* box);
int AnyWindowOverlapsMe(ShadowWindow* win, ShadowWindow* head, const BoxRec* box);

// TranslateCoordinates on the host: 1 with the point translated, else 0.
int hostTranslateCoordinates(uint32_t src, uint32_t dst, int16_t* x, int16_t* y);
// Its request, and the reading of its answer (0, outputs untouched, for an error or none).
void hostTranslateCoordinatesRequest(uint8_t req[16], uint32_t src, uint32_t dst, int16_t x, int16_t y);
int hostTranslateCoordinatesAnswer(const uint8_t* answer, int16_t* x, int16_t* y);

// Reports pendingExposures of the window to the server and clears it.
void sendExposures(uint32_t id);
// Boxes of one exposure message at most: its 16-bit length (2 + 2n words) must hold.
constexpr uint32_t EXPOSURE_MAX_BOXES = 32766;
// Test seam: the allocator of exposure messages above 1024 bytes (null: malloc).
void setExposureAllocator(void* (*alloc)(size_t));

}  // namespace qorx
