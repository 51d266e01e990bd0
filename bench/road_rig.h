// The road benchmarks' rig: the paints of a program's window seen with XDamage, the
// xcb_put_image reference on the same Xvfb, the scripted server's log, and the
// figures' statistics and lines.
#pragma once

#include <cjson/cJSON.h>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_server.h"
#include "support/test_util.h"
#include "support/tls_pki.h"

namespace qorroad {

using namespace std::chrono_literals;


using namespace std::chrono_literals;

constexpr int W = 1920, H = 1080;

inline double monoNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The client's window found by its title among the root's children, watched with
// XDamage: the time of every paint (a damage report, subtracted at once).
class PaintWatcher {
public:
    // The window titled `title`, or (qorcx's host windows, whatever their titles)
    // the one whose KPZ_PLID property holds `sessionId` when it is not 0.
    PaintWatcher(const std::string& display, std::string title, uint32_t sessionId = 0)
        : c_(xcb_connect(display.c_str(), nullptr)), title_(std::move(title)), sessionId_(sessionId) {}
    ~PaintWatcher() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(c_);
    }
    bool find(std::chrono::milliseconds timeout) {
        if (xcb_connection_has_error(c_)) return false;
        free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (auto* t = xcb_query_tree_reply(c_, xcb_query_tree(c_, root), nullptr)) {
                const xcb_window_t* kids = xcb_query_tree_children(t);
                xcb_atom_t plid = 0;
                if (sessionId_) {
                    auto* a = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, 8, "KPZ_PLID"), nullptr);
                    plid = a ? a->atom : 0;
                    free(a);
                }
                for (int i = 0; i < xcb_query_tree_children_length(t) && !win_; i++) {
                    auto* p = xcb_get_property_reply(
                        c_, xcb_get_property(c_, 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64), nullptr);
                    if (p && std::string(static_cast<const char*>(xcb_get_property_value(p)),
                                         size_t(xcb_get_property_value_length(p))) == title_)
                        win_ = kids[i];
                    free(p);
                    if (win_ || !plid) continue;
                    p = xcb_get_property_reply(c_, xcb_get_property(c_, 0, kids[i], plid, XCB_ATOM_WINDOW, 0, 1),
                                               nullptr);
                    if (p && xcb_get_property_value_length(p) == 4 &&
                        *static_cast<const uint32_t*>(xcb_get_property_value(p)) == sessionId_)
                        win_ = kids[i];
                    free(p);
                }
                free(t);
            }
            if (win_) break;
            std::this_thread::sleep_for(50ms);
        }
        if (!win_) return false;
        const xcb_damage_damage_t d = xcb_generate_id(c_);
        xcb_damage_create(c_, d, win_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(c_);
        const uint8_t base = xcb_get_extension_data(c_, &xcb_damage_id)->first_event;
        thread_ = std::thread([this, d, base] {
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            while (!stop_) {
                poll(&p, 1, 50);
                while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                    if ((e->response_type & 0x7f) == base + XCB_DAMAGE_NOTIFY) {
                        const double t = monoNow();
                        std::lock_guard<std::mutex> g(m_);
                        paints_.push_back(t);
                        xcb_damage_subtract(c_, d, XCB_NONE, XCB_NONE);
                        xcb_flush(c_);
                    }
                    free(e);
                }
            }
        });
        return true;
    }
    std::vector<double> paints() {
        std::lock_guard<std::mutex> g(m_);
        return paints_;
    }
    // Waits until no paint came for `quiet`.
    void settle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
        const double end = monoNow() + double(timeout.count()) / 1e3;
        while (monoNow() < end) {
            const std::vector<double> p = paints();
            const double last = p.empty() ? 0 : p.back();
            if (monoNow() - last > double(quiet.count()) / 1e3) return;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    xcb_connection_t* c_;
    std::string title_;
    uint32_t sessionId_;
    xcb_window_t win_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<double> paints_;
};

// The reference: the same frame put with xcb_put_image into a window below the
// client's (the screen is twice the frame's height), up to a round trip.
class PutImageReference {
public:
    PutImageReference(const std::string& display, const std::vector<uint8_t>& rgb)
        : c_(xcb_connect(display.c_str(), nullptr)) {
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        const uint32_t v[] = {0, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, H, W, H, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, v);
        xcb_map_window(c_, win_);
        gc_ = xcb_generate_id(c_);
        xcb_create_gc(c_, gc_, win_, 0, nullptr);
        bgrx_.resize(size_t(W) * H * 4);
        for (size_t i = 0; i < size_t(W) * H; i++) {
            bgrx_[4 * i] = rgb[3 * i + 2];
            bgrx_[4 * i + 1] = rgb[3 * i + 1];
            bgrx_[4 * i + 2] = rgb[3 * i];
        }
        // Requests are limited in size: the frame goes in bands of rows.
        const uint32_t maxBytes = xcb_get_maximum_request_length(c_) * 4 - 64;
        band_ = std::max<uint32_t>(1, maxBytes / (W * 4));
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~PutImageReference() { xcb_disconnect(c_); }
    // Frames per second over n frames.
    double run(int n) {
        const double t0 = monoNow();
        for (int k = 0; k < n; k++) {
            for (uint32_t y = 0; y < uint32_t(H); y += band_) {
                const uint32_t rows = std::min<uint32_t>(band_, uint32_t(H) - y);
                xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, win_, gc_, W, uint16_t(rows), 0, int16_t(y), 0, 24,
                              rows * W * 4, bgrx_.data() + size_t(y) * W * 4);
            }
        }
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return n / (monoNow() - t0);
    }

private:
    xcb_connection_t* c_;
    xcb_window_t win_ = 0;
    xcb_gcontext_t gc_ = 0;
    uint32_t band_ = 1;
    std::vector<uint8_t> bgrx_;
};

// The server log's lines of one kind ("flood", "trickle").
inline std::vector<cJSON*> logObjects(const qortest::FakeSessionServer& s, const char* key) {
    std::vector<cJSON*> out;
    for (const std::string& l : s.logLines()) {
        cJSON* j = cJSON_Parse(l.c_str());
        if (j && cJSON_GetObjectItem(j, key))
            out.push_back(j);
        else
            cJSON_Delete(j);
    }
    return out;
}
inline size_t countLog(const qortest::FakeSessionServer& s, const char* key) {
    std::vector<cJSON*> v = logObjects(s, key);
    for (cJSON* j : v) cJSON_Delete(j);
    return v.size();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
inline double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}
inline void printLine(const char* name, const std::vector<double>& v, double ref) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    printf("  %-44s median %8.2f /s  range %8.2f .. %-8.2f  x%.2f of the reference\n", name, median(v), *lo, *hi,
           median(v) / ref);
}

// Starts the program `exe` on the display against the scripted server, its
// certificate pinned, in `dir` (its output in `out`); the process id, or -1.
inline pid_t startClient(const std::string& exe, const std::string& display, const qortest::FakeSessionServer& server,
                         const qortest::TempDir& dir, const std::string& out) {
    const std::string runtime = dir.file("runtime");
    mkdir(runtime.c_str(), 0700);
    const std::string port = "127.0.0.1:" + std::to_string(server.port());
    const std::string fp = qortest::sha256Hex(qortest::testPki().cert("leafA"));
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("USER", "qorbench", 1);
        unsetenv("WAYLAND_DISPLAY");
        FILE* f = freopen(out.c_str(), "w", stdout);
        if (!f || dup2(fileno(stdout), 2) < 0) _exit(127);
        execl(exe.c_str(), exe.c_str(), "-server", port.c_str(), "-cookie", "bench", "-certfp", fp.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// One round of the benchmark session: lets the server's flood `r` go and waits for
// its end on the window, the first quiet 400 ms after a paint that followed the
// flood's start.  Adds the images per second through the road (the flood's images
// over the time from its first send to the last paint) and the paints per second in
// that time; false when the round did not complete.
inline bool floodRound(const qortest::FakeSessionServer& server, PaintWatcher& watcher, const std::string& go, int r,
                       std::vector<double>* images, std::vector<double>* paints) {
    qortest::writeFile(go + "." + std::to_string(r), "");
    if (!qortest::waitUntil([&] { return countLog(server, "flood") >= size_t(r + 1); }, 300s)) return false;
    std::vector<cJSON*> floods = logObjects(server, "flood");
    const double t0 = cJSON_GetObjectItem(floods.back(), "t0")->valuedouble;
    const int sent = cJSON_GetObjectItem(floods.back(), "flood")->valueint;
    for (cJSON* j : floods) cJSON_Delete(j);
    qortest::waitUntil([&] { std::vector<double> p = watcher.paints(); return !p.empty() && p.back() > t0; }, 60s);
    watcher.settle(400ms, 120s);
    long n = 0;
    double last = t0;
    for (double t : watcher.paints())
        if (t > t0) {
            n++;
            last = t;
        }
    if (last <= t0) return false;
    images->push_back(sent / (last - t0));
    paints->push_back(double(n) / (last - t0));
    return true;
}

// The benchmark's frame, decoded (packed red, green, blue): the first of the
// session's frames; empty when it cannot be had.
inline std::vector<uint8_t> benchFrame() {
    std::string rgbHex;
    qortest::runCommand("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" +
                            qortest::sourcePath("tests/support/fake_server") +
                            "'); import demo_session as d; sys.stdout.write(d.bench_frame(1920, 1080, 0).hex())\"",
                        &rgbHex);
    std::vector<uint8_t> rgb;
    rgb.reserve(rgbHex.size() / 2);
    for (size_t i = 0; i + 1 < rgbHex.size(); i += 2) rgb.push_back(uint8_t(std::stoul(rgbHex.substr(i, 2), nullptr, 16)));
    if (rgb.size() != size_t(W) * H * 3) rgb.clear();
    return rgb;
}

}  // namespace qorroad
