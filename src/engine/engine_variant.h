// What the engine does differently for a program whose display is a host X display
// reached as a client.  Plain data, zero at start (which is qorc's behaviour); the
// program's installer sets it once before the first engine start, and the engine
// only reads it afterwards.
#pragma once

#include <cstdint>

struct EngineVariant {
    // One bit per SignalType code (code / 32, bit code % 32): engine_notify drops a
    // record of a code whose bit is set, freeing the buffer it was given.
    uint32_t notifyDropped[4];
    // The same per code for the engine's signals to the GUI: a set bit raises nothing.
    uint32_t signalDropped[4];
    // GUI_UPDATE_CONFIG carries the configuration only: no "ScalingMode" decision
    // is taken or recorded with it.
    bool configSignalWithoutScaleMode;
    // The "flushes" counter is not registered with the performance store.
    bool noFlushesCounter;

    // The session messages in the form of a program with a host display:
    // ErrorMessage never shows code 1, logs "code = %d severity = %d", and gives codes
    // 17 and 253 severity 5, and 246 and 251 severity 0 to a participant of a joined
    // session (5 to its owner).
    bool proxyErrorPolicy;
    // Abort reasons ';' and '<' ask the user (GUI_CONFIRM_IDLE, GUI_CANCEL_TERMINATE)
    // with both connections left open, instead of ending the session with GUI_QUIT 5
    // and 6.
    bool askOnIdleAbort;
    // ReadyToSuspend ends the session as an abort with reason 4 does (_AbortDDX:
    // once, the display closed after the grace period) instead of ending the stream
    // with GUI_QUIT 4.
    bool suspendAbortsEngine;
    // Token 4 enables input and pointer following as tokens 0, 1 and 3 do.
    bool token4EnablesInput;
    // LoadConfig without the replace flag takes only members the configuration holds
    // already (the others are dropped), all of them.
    bool loadConfigKnownKeysOnly;
};

extern EngineVariant engineVariant;

// True when the bit of `code` is set in one of the two code sets above.
inline bool engineVariantHas(const uint32_t (&bits)[4], unsigned code) {
    return code < 128 && ((bits[code / 32] >> (code % 32)) & 1u) != 0;
}
inline void engineVariantSet(uint32_t (&bits)[4], unsigned code) {
    if (code < 128) bits[code / 32] |= 1u << (code % 32);
}
