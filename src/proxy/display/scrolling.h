// The scroll state of the session window: here only the hold on edge scrolling that
// the session's window requests set and clear; scaling and scrolling add the rest.
//
// Threads: the engine thread.
#pragma once

namespace qorx {

struct ScrollState {
    // Set by the session (a window operation) while it moves the view itself; while
    // set no edge step happens.  The refresh request clears it.
    int edgeScrollHold;
};
extern ScrollState scrollState;

}  // namespace qorx
