// The root adaptor: the one host window that shows the session's root in single-
// window mode.  Here only what the engine's timers read of it: its host id (0: none)
// and whether the pointer poll is wanted; the adaptor code fills the rest.
//
// The three presentation timers of the adaptor's window live here as well: the
// raise after its creation, the focus after a map, and the settling of a full-screen
// switch, with the flag that tells a window-state change in progress.
//
// Threads: the engine thread.
#pragma once

#include <cstdint>

namespace qorx {

struct RootAdaptorState {
    uint32_t adaptorWindow;  // host window id; 0 while there is none
    int do_querypointer;     // the pointer poll reads the pointer over the adaptor
    int32_t adaptorOrigin[2] = {};  // where the adaptor is created and moved back to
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

}  // namespace qorx
