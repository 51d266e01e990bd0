// Collects the debug trace of a test's scope with the "error" category switched on.
#pragma once

#include <string>

#include "foundation/log.h"

inline std::string captured;

inline void captureDebug(const char* text, int len) { captured.append(text, static_cast<size_t>(len)); }

struct DebugCapture {
    DebugCapture() {
        captured.clear();
        saved = unPrintMask;
        unPrintMask |= TRACE_ERROR;
        kpzSetDebugHook(captureDebug);
    }
    ~DebugCapture() {
        kpzSetDebugHook(nullptr);
        unPrintMask = saved;
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    uint32_t saved;
};
