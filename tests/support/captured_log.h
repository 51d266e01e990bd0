// Collects every text written through the logging sink (CapturedLog) or the debug
// trace (CapturedTrace) while it lives (from any thread), and puts the previous sink
// back on destruction.  Header-only, so that the
// support library needs no link to the foundation library.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"

namespace qortest {

// Both collectors share the store and its lock; the hook pair differs.
template <typename Hook>
class CapturedTexts {
public:
    CapturedTexts() : previous_(Hook::get()) {
        clear();
        Hook::set(sink);
    }
    ~CapturedTexts() { Hook::set(previous_); }
    CapturedTexts(const CapturedTexts&) = delete;
    CapturedTexts& operator=(const CapturedTexts&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(mutex());
        return store();
    }
    // How many texts contain `text`.
    size_t count(const std::string& text) const {
        std::lock_guard<std::mutex> g(mutex());
        size_t n = 0;
        for (const auto& l : store()) n += l.find(text) != std::string::npos;
        return n;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    void clear() {
        std::lock_guard<std::mutex> g(mutex());
        store().clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& store() {
        static std::vector<std::string> s;
        return s;
    }
    static void sink(const char* text, int len) {
        std::lock_guard<std::mutex> g(mutex());
        store().emplace_back(text ? std::string(text, static_cast<size_t>(len)) : std::string());
    }
    typename Hook::Proc previous_;
};

struct LogSinkHook {
    using Proc = kpzLogProc;
    static Proc get() { return kpzGetLogCallback(); }
    static void set(Proc p) { kpzSetLogCallback(p); }
};

// The debug trace has no getter: a collector puts "none" back.
struct DebugTraceHook {
    using Proc = kpzDebugHook;
    static Proc get() { return nullptr; }
    static void set(Proc p) { kpzSetDebugHook(p); }
};

using CapturedLog = CapturedTexts<LogSinkHook>;
// Collects every text of the debug trace (_debug) while it lives.
using CapturedTrace = CapturedTexts<DebugTraceHook>;

}  // namespace qortest
