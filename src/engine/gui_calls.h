// The calls that the engine makes into the layers above it (the session window and
// the dialogs).  Those layers sit above the engine in the link order, so they fill
// the entries of one process-wide record at start-up, before the engine starts; each
// layer fills only its own entries.  Every entry starts null, and a null entry does
// what a run without a GUI (and a test) needs: it is described with the entry.
// Tests fill entries with doubles and clear them again.
//
// Threads: filled on the GUI thread before the engine starts; called on the GUI
// thread unless an entry says otherwise.
#pragma once

struct EngineGuiCalls {
    // The proxy credential prompt of the dialogs: asks for the user name and the
    // password of the proxy (its host and port text), pre-filled from the previous
    // answer (may be null).  Returns a newly allocated (malloc) text "user:password",
    // which the caller frees, or null when the prompt was cancelled.
    // Null entry: no prompt can be shown; taken as cancelled.
    char* (*getUsernameAndPassword)(const char* proxy, const char* previous);

    // Sets the session window's joined-view state fShareStatus (0 not shared,
    // 1 shared, 2 paused).  Null entry: there is no session window; nothing is kept.
    void (*setShareStatus)(int value);
};

// The record the upper layers fill (zero at start).
extern EngineGuiCalls engineGuiCalls;
