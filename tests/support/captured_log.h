// Collects every text written through the logging sink while it lives (from any
// thread), and puts the previous sink back on destruction.  Header-only, so that the
// support library needs no link to the foundation library.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/log.h"

namespace qortest {

class CapturedLog {
public:
    CapturedLog() : previous_(kpzGetLogCallback()) {
        clear();
        kpzSetLogCallback(sink);
    }
    ~CapturedLog() { kpzSetLogCallback(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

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
    kpzLogProc previous_;
};

}  // namespace qortest
