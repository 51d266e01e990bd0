// The root adaptor: the one host window that shows the session's root in single-
// window mode, with its children (the marker, the scaled mode's input capture
// window, the scroll bars and the panning indicator), the session root's creation
// (slot 1, kind 0), the local window events the GUI sends about the adaptor, the
// reaction to host screen-size changes and the small request helpers for window
// properties and client messages that the presentation shares.
//
// The three presentation timers of the adaptor's window live here as well: the
// raise after its creation, the focus after a map, and the settling of a full-screen
// switch, with the flag that tells a window-state change in progress.
//
// Threads: the engine thread.
#pragma once

#include <cstdint>

#include "engine/pio.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"

struct event;

namespace qorx {

// The session root itself is the shadow tree's shadowRoot (null until slot 1 makes
// it; the window's free callback clears it); its host window is called the root's
// host window here.
struct RootAdaptorState {
    uint32_t adaptorWindow = 0;          // host window id; 0 while there is none
    int do_querypointer = 0;             // the pointer poll reads the pointer over the adaptor
    char* adaptorTitle = nullptr;        // the title last written to the adaptor's WM_NAME (malloc'd)
    int32_t adaptorOrigin[2] = {};       // where the adaptor is created and moved back to
    uint32_t rootWidth = 0, rootHeight = 0;
    uint32_t markerWindow = 0;
    int markerMapped = 0;
    uint32_t fullScreenWindow = 0;  // the adaptor when the root was made while "FullScreen" was on
    int fullScreen = 0;
    uint8_t forceScalingApply = 1;
    int adaptorBuilt = 0;  // the adaptor was built once (read before the shadow root is touched)
};
extern RootAdaptorState rootAdaptor;

// Per host depth, the session colormap noted as that depth's default (a remote id,
// 0 for none); CreateColormap notes it for the server's own colormaps while no
// adaptor exists.
extern uint32_t defaultColormapOfDepth[33];

// A window-state change (raise, full-screen switch) is in progress.
extern int windowStateChanging;

// Timer procedures (closure unused; the next interval in ms, 0 ends the timer).
// The raise: marks a change in progress, stacks the adaptor's top-level window
// above its siblings, gives the input focus to the main window (mainWindowXid;
// revert-to Parent, CurrentTime) and flushes.  Once, after 500 ms.
int cb_adaptor_raise(void*);
// After a host MapNotify: the focus to the main window; again after 1 ms while a
// change is in progress, else the timer ends.
int cb_map_focus(void*);
// After a full-screen switch: clears the change flag.  Once, after 50 ms.
int cb_fullscreen_settled(void*);

// "FullScreen" is on (and the session is not a joined one, which turns it off).
bool fullScreenConfigured();
// An integer of the session configuration (typed look-up, `def` when missing).
int configInt(const char* key, int def);
// The first screen of the host's set-up, null without one.
inline XioScreen* hostScreen() {
    return gpXio && gpXio->setup && gpXio->setup->nscreens ? &gpXio->setup->screens[0] : nullptr;
}

// Slot 1, kind 0: the session root (depth already the host's: 24 replaced by
// hostImageDepth).  Only the first call has an effect.  Returns 0.
int createSessionRoot(PioPtr pio, uint32_t id, uint16_t width, uint16_t height, uint8_t depth);

// "ScalingMode" (default 2; 2 without a configuration); the scaled mode 1 becomes 0
// when the host lacks Composite 0.4, with a log line.
int scalingModeFromConfig();
// Allocates the ids of the scaled mode and creates the input capture window.
void createInputCaptureWindow();
// Destroys the adaptor (unless another client renamed it) and frees its children's
// host resources; resets the adaptor state.  No effect without an adaptor.
void destroyAdaptorWindow();
// WM_NORMAL_HINTS of the adaptor; `first` is 1 only at its creation.
void setAdaptorSizeHints(int first);
// The 18 words of WM_NORMAL_HINTS for a usable size (exposed for the tests).
void adaptorSizeHints(int first, int usableWidth, int usableHeight, uint32_t words[18]);

// EngineDisplayOps::applyLocalRecord: one local window event (major 0, types 0-6).
bool applyLocalWindowEvent(PioPtr pio, const uint8_t* record, uint32_t length);
// EngineDisplayOps::quitGeometry: frame x, frame y, width, height, border width of
// the adaptor (outside the window-manager modes).
bool adaptorQuitGeometry(int out[5]);

// Re-reads the host screen size and the work area: bit 0 the full-screen size
// changed, bits 1 and 2 the single-window size.
int checkHostRootSize(PioPtr pio);
// Timer procedure: checkHostRootSize and the session root resized.
int checkHostRootSizeTimer(void*);
extern struct event* checkHostRootSizeTimerHandle;
// The handler of RANDR's screen-change event.
void onRRScreenChangeNotify(XioConnection* conn, uint8_t* event);
// Records a new host screen size and resizes the shadow root.
void resizeShadowRoot(uint32_t hostRoot, uint16_t width, uint16_t height);
// The shadow root (without a parent) takes a new size: its regions reset, the tree
// revalidated and the exposures handled when it is viewable.
void resizeShadowRootWindow(uint16_t width, uint16_t height);

void hostDeleteProperty(uint32_t window, uint32_t sessionAtom);
void hostSendRootClientMessage(uint32_t window, uint32_t type, uint32_t d0, uint32_t d1, uint32_t d2);
// The 44-byte SendEvent of a format-32 ClientMessage about `window` to the host root
// with SubstructureNotify and SubstructureRedirect, built into `req`.
void hostRootClientMessageRequest(uint8_t req[44], uint8_t propagate, uint32_t window, uint32_t type,
                                  const uint32_t data[5]);
void hostSendFullScreenMonitors(uint32_t window, uint32_t type, const uint32_t monitors[4]);
void hostSetNetWmState(ShadowWindow* win, const uint32_t* oldList, int oldCount, const uint32_t* newList,
                       int newCount, uint32_t action);

// One node of a window's property cache.
struct PropertyNode {
    PropertyNode* next;
    uint32_t name, type;
    int format;
    uint32_t count;
    void* value;  // count x format / 8 bytes (count for format 0)
    // Who wrote the value last (the session, or the host by an upload) and when, in
    // host milliseconds (0: never): the upload's echo and repeat filter reads them.
    bool fromSession = false;
    uint32_t downloadTime = 0;
    uint32_t uploadTime = 0;
};
PropertyNode* cacheWindowProperty(ShadowWindow* win, uint32_t name, uint32_t type, int format, uint32_t count,
                                  const void* data);
// The window's cache entry of a property, or null.
PropertyNode* cachedWindowProperty(const ShadowWindow* win, uint32_t name);
// Removes and frees the window's cache entry of a property (none: nothing happens).
void uncacheWindowProperty(ShadowWindow* win, uint32_t name);
// Frees a window's property cache.
void freeWindowProperties(ShadowWindow* win);

// The adaptor's engine parts: the applyLocalRecord, quitGeometry and
// negotiationConfigured entries, the reset step and RANDR's handler.
void installRootAdaptor();
// The engine's shutdown: the adaptor's timers (the loop is gone) and its state.
void rootAdaptorShutdown();

}  // namespace qorx
