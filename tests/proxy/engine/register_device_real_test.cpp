// The RegisterDevice document of qorcx as the scripted session server decodes it
// (zlib from 256 bytes on), against the host servers it describes: the extensions in
// the host's order, the visuals and depth of 24-, 16- and 8-bit Xvfb screens (as
// xdpyinfo lists them) with the image depth, the cursor size (xcb QueryBestSize),
// the backing stores and RENDER version (xdpyinfo), the GL renderer (glxinfo), the
// networks (ip -j addr) and host name (hostname -s); the made-up video mode on
// Xvfb and the real one on the dummy Xorg (xvidtune -show); the window-manager line
// under openbox, twm, mutter and none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/engine_start.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/proxy_tunnel.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "proxy/display/visual_map.h"
#include "proxy/engine/qorx_install.h"
#include "support/fake_server.h"
#include "support/server_log.h"
#include "support/test_util.h"
#include "support/xorg_dummy.h"
#include "support/xvfb_server.h"
#include "qorx_session.h"

namespace {

using namespace std::chrono_literals;
using qortest::FakeSessionServer;

std::string run(const std::string& command) {
    std::string out;
    qortest::runCommand(command, &out);
    return out;
}

// One negotiated session on `display`; the device document the server decoded.
class DeviceOnHost {
public:
    explicit DeviceOnHost(const std::string& display, const std::string& config = R"({"Width":1024,"Height":768})")
        : engine_(display) {
        server_ = std::make_unique<FakeSessionServer>(R"([{"op":"setup"},{"op":"query_desktop","config":)" + config +
                                                      R"(},{"op":"register_device","accept":true},
            {"op":"drain","timeout":60}])");
        if (server_->port() <= 0) return;
        const std::string address = "127.0.0.1:" + std::to_string(server_->port());
        if (engine_start(address.c_str(), nullptr, nullptr, 0) != ENGINE_START_OK) return;
        negotiated_ = qorxtest::waitNegotiated(60s);
        imageDepth_ = qorx::hostImageDepth;
        engine_shutdown();
        server_->wait();
        cJSON* req = qortest::requestOf(*server_, 2);
        if (req) {
            device_ = cJSON_DetachItemFromObject(cJSON_GetObjectItem(req, "request"), "device");
            cJSON_Delete(req);
        }
    }
    ~DeviceOnHost() { cJSON_Delete(device_); }
    const cJSON* device() const { return device_; }
    int imageDepth() const { return imageDepth_; }
    bool ok() const { return negotiated_ && device_; }
    std::string text(const char* key) const { return cJSON_GetStringValue(cJSON_GetObjectItem(device_, key)) ?: ""; }

private:
    qorxtest::InstalledQorxEngine engine_;
    std::unique_ptr<FakeSessionServer> server_;
    cJSON* device_ = nullptr;
    bool negotiated_ = false;
    int imageDepth_ = -1;
};

std::unique_ptr<qortest::XvfbServer> xvfb(const std::vector<std::string>& args) {
    auto x = std::make_unique<qortest::XvfbServer>();
    qortest::XvfbAccess access;
    access.authority = true;
    // Without -noreset the server resets whenever its last client leaves, and the
    // next connection (a window manager the test starts) can meet the reset.
    std::vector<std::string> all = {"-noreset"};
    all.insert(all.end(), args.begin(), args.end());
    if (!x->startWith(access, all)) return nullptr;
    setenv("XAUTHORITY", x->authFile().c_str(), 1);
    return x;
}

int number(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valueint : -1;
}

std::vector<std::string> strings(const cJSON* array) {
    std::vector<std::string> out;
    const cJSON* i = nullptr;
    cJSON_ArrayForEach(i, array) out.push_back(cJSON_GetStringValue(i) ?: "");
    return out;
}

// The extensions in the host's own order (ListExtensions through xcb).
std::vector<std::string> hostExtensionOrder(const std::string& display) {
    std::vector<std::string> out;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return out;
    }
    xcb_list_extensions_reply_t* r = xcb_list_extensions_reply(c, xcb_list_extensions(c), nullptr);
    for (xcb_str_iterator_t it = xcb_list_extensions_names_iterator(r); r && it.rem; xcb_str_next(&it))
        out.emplace_back(xcb_str_name(it.data), size_t(xcb_str_name_length(it.data)));
    free(r);
    xcb_disconnect(c);
    return out;
}

struct Described {
    std::vector<std::pair<int, int>> visuals;  // depth as described, class
    int depth = 0, imageDepth = 0;
};

// What xdpyinfo's visual list of screen 0 means for the document.
Described fromXdpyinfo(const std::string& info) {
    static const std::map<std::string, int> classes = {{"StaticGray", 0}, {"GrayScale", 1}, {"StaticColor", 2},
                                                       {"PseudoColor", 3}, {"TrueColor", 4}, {"DirectColor", 5}};
    Described d;
    const size_t second = info.find("\nscreen #1:");
    const std::string screen0 = info.substr(0, second);
    const std::regex visual(R"(class:\s+(\w+)\s+depth:\s+(\d+) planes)");
    for (std::sregex_iterator it(screen0.begin(), screen0.end(), visual), end; it != end; ++it) {
        const int cls = classes.at((*it)[1]);
        const int depth = std::stoi((*it)[2]);
        if (cls == 5) continue;
        const int described = depth == 15 || depth == 16 ? 24 : depth;
        d.visuals.emplace_back(described, cls);
        if (described <= 24 && (described > d.depth || (described == d.depth && depth > d.imageDepth))) {
            d.depth = described;
            d.imageDepth = depth;
        }
    }
    return d;
}

TEST(QorxDeviceDocument, ExtensionsVisualsAndDepthOfEachScreenDepth) {
    for (const char* screen : {"1024x768x24", "1024x768x16", "1024x768x8"}) {
        SCOPED_TRACE(screen);
        auto x = xvfb({"-screen", "0", screen});
        ASSERT_NE(x, nullptr);
        DeviceOnHost host(x->display());
        ASSERT_TRUE(host.ok());
        const cJSON* d = host.device();
        EXPECT_EQ(strings(cJSON_GetObjectItem(d, "extensions")), hostExtensionOrder(x->display()));
        const std::string info = run("DISPLAY=" + x->display() + " xdpyinfo");
        const Described want = fromXdpyinfo(info);
        std::vector<std::pair<int, int>> visuals;
        const cJSON* v = nullptr;
        cJSON_ArrayForEach(v, cJSON_GetObjectItem(d, "visuals")) visuals.emplace_back(number(v, "depth"), number(v, "class"));
        if (std::string(screen).ends_with("x8")) {
            // The host connection keeps the visuals of one colour layout a depth: of
            // the 8-bit classes with other masks none is described.
            size_t at = 0;
            for (const auto& w : want.visuals) at += at < visuals.size() && visuals[at] == w;
            EXPECT_EQ(at, visuals.size()) << "not in xdpyinfo's order";
            EXPECT_FALSE(visuals.empty());
        } else {
            EXPECT_EQ(visuals, want.visuals);
        }
        EXPECT_EQ(number(d, "depth"), want.depth);
        EXPECT_EQ(host.imageDepth(), want.imageDepth);
        // The rest of what xdpyinfo says of the screen and the server.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(options:\s+backing-store (\w+))")));
        const int backing = m[1] == "NO" ? 0 : m[1] == "WHEN" ? 1 : 2;
        EXPECT_EQ(number(d, "backing stores"), backing);
        const std::string render = run("DISPLAY=" + x->display() + " xdpyinfo -ext RENDER");
        ASSERT_TRUE(std::regex_search(render, m, std::regex(R"(RENDER version (\d+)\.(\d+))")));
        EXPECT_EQ(number(d, "render version major"), std::stoi(m[1]));
        // The version granted to the client version engine start asks for (0.10).
        EXPECT_EQ(number(d, "render version minor"), std::min(std::stoi(m[2]), 10));
    }
}

TEST(QorxDeviceDocument, CursorRendererNetworksAndHostName) {
    auto x = xvfb({"-screen", "0", "1024x768x24", "+extension", "GLX", "+iglx"});
    ASSERT_NE(x, nullptr);
    DeviceOnHost host(x->display());
    ASSERT_TRUE(host.ok());
    const cJSON* d = host.device();

    xcb_connection_t* c = xcb_connect(x->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_query_best_size_reply_t* best =
        xcb_query_best_size_reply(c, xcb_query_best_size(c, XCB_QUERY_SHAPE_OF_LARGEST_CURSOR, s->root, 0xFFFF, 0xFFFF),
                                  nullptr);
    ASSERT_NE(best, nullptr);
    const cJSON* cursor = cJSON_GetObjectItem(d, "cursor size");
    EXPECT_EQ(number(cursor, "width"), best->width);
    EXPECT_EQ(number(cursor, "height"), best->height);
    free(best);
    xcb_disconnect(c);

    // The renderer glxinfo names through an indirect context, as the probe makes it.
    const std::string gl = run("DISPLAY=" + x->display() + " LIBGL_ALWAYS_INDIRECT=1 glxinfo -B 2>/dev/null");
    std::smatch m;
    const cJSON* video = cJSON_GetObjectItem(cJSON_GetObjectItem(d, "versions"), "video");
    if (std::regex_search(gl, m, std::regex(R"(OpenGL renderer string: ([^\n]*))"))) {
        ASSERT_TRUE(cJSON_IsArray(video));
        EXPECT_EQ(std::string(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetArrayItem(video, 0), "name"))), m[1].str());
    }

    // Every interface that is up with an address, loopback left out.
    cJSON* ip = cJSON_Parse(run("ip -j addr").c_str());
    std::map<std::string, std::vector<std::string>> want;
    const cJSON* link = nullptr;
    cJSON_ArrayForEach(link, ip) {
        const std::string name = cJSON_GetStringValue(cJSON_GetObjectItem(link, "ifname")) ?: "";
        const std::vector<std::string> flags = strings(cJSON_GetObjectItem(link, "flags"));
        const bool up = std::count(flags.begin(), flags.end(), "UP") && std::count(flags.begin(), flags.end(), "LOWER_UP");
        if (!up || std::count(flags.begin(), flags.end(), "LOOPBACK")) continue;
        const cJSON* a = nullptr;
        cJSON_ArrayForEach(a, cJSON_GetObjectItem(link, "addr_info")) want[name].push_back(cJSON_GetStringValue(cJSON_GetObjectItem(a, "local")) ?: "");
    }
    cJSON_Delete(ip);
    std::map<std::string, std::vector<std::string>> got;
    const cJSON* n = nullptr;
    cJSON_ArrayForEach(n, cJSON_GetObjectItem(d, "networks")) got[n->string] = strings(n);
    for (auto& [name, list] : got) std::sort(list.begin(), list.end());
    for (auto& [name, list] : want) std::sort(list.begin(), list.end());
    EXPECT_EQ(got, want);

    EXPECT_EQ(host.text("desktop hostname"), run("hostname -s"));
}

TEST(QorxDeviceDocument, VideoModeMadeUpOnXvfbAndRealOnTheDummyXorg) {
    {
        // Xvfb has no video-mode extension: the mode is made up from the
        // single-window area, which without a window manager is the whole monitor.
        auto x = xvfb({"-screen", "0", "1024x768x24"});
        ASSERT_NE(x, nullptr);
        DeviceOnHost host(x->display());
        ASSERT_TRUE(host.ok());
        const cJSON* vm = cJSON_GetObjectItem(host.device(), "vid mode");
        ASSERT_TRUE(cJSON_IsObject(vm));
        const cJSON* mode = cJSON_GetArrayItem(cJSON_GetObjectItem(vm, "modes"), 0);
        EXPECT_EQ(number(mode, "h display"), 1024);
        EXPECT_EQ(number(mode, "v display"), 768);
        EXPECT_EQ(number(mode, "clock"), 50465);
        EXPECT_EQ(number(vm, "current mode"), 0);
        const cJSON* hs = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(vm, "monitor"), "h syncs"), 0);
        EXPECT_EQ(number(hs, "hi"), 7518);
    }
    const std::string why = qortest::XorgDummy::unavailable();
    if (!why.empty()) {
        if (getenv("CI")) FAIL() << why;
        GTEST_SKIP() << why;
    }
    qortest::XorgDummy xorg;
    ASSERT_TRUE(xorg.start()) << xorg.log();
    setenv("XAUTHORITY", xorg.authFile().c_str(), 1);
    DeviceOnHost host(xorg.display());
    ASSERT_TRUE(host.ok());
    const cJSON* vm = cJSON_GetObjectItem(host.device(), "vid mode");
    const cJSON* modes = cJSON_GetObjectItem(vm, "modes");
    EXPECT_GT(cJSON_GetArraySize(modes), 1);
    const cJSON* current = cJSON_GetArrayItem(modes, number(vm, "current mode"));
    ASSERT_NE(current, nullptr);
    // xvidtune -show: "name" clock hdisp hsyncstart hsyncend htotal vdisp vsyncstart vsyncend vtotal flags
    const std::string shown = run("DISPLAY=" + xorg.display() + " xvidtune -show");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(shown, m, std::regex(R"(\"[^\"]*\"\s+([\d.]+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+))")))
        << shown;
    const char* keys[] = {"h display", "h sync start", "h sync end", "h total",
                          "v display", "v sync start", "v sync end", "v total"};
    for (int i = 0; i < 8; i++) EXPECT_EQ(number(current, keys[i]), std::stoi(m[i + 2])) << keys[i];
    EXPECT_EQ(number(current, "clock"), int(std::stod(m[1]) * 1000 + 0.5));
    EXPECT_EQ(std::string(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(vm, "monitor"), "vendor"))),
              qortest::XorgDummy::kVendor);
}

// The window manager's line under each manager (and none), the last line of
// "desktop info".
TEST(QorxDeviceDocument, WindowManagerLine) {
    auto x = xvfb({"-screen", "0", "1024x768x24"});
    ASSERT_NE(x, nullptr);
    const std::string env = "DISPLAY=" + x->display() + " ";
    std::string mutterVersion = run("mutter --version 2>/dev/null");
    std::smatch m;
    const bool haveMutter = std::regex_search(mutterVersion, m, std::regex(R"(mutter ([\d.]+))"));
    if (haveMutter) mutterVersion = m[1];
    struct Row {
        const char* name;
        std::string command;
        std::string want;  // a regular expression
    };
    std::vector<Row> rows = {
        {"none", "", "Window Manager: unknown"},
        {"openbox", "openbox", "Window Manager: Openbox"},
        {"twm", "twm", "Window Manager: unknown"},  // twm sets no _NET_SUPPORTING_WM_CHECK
    };
    if (haveMutter)
        rows.push_back({"mutter", "mutter --x11 --replace --sm-disable 2>/dev/null",
                        "Window Manager: .+ - Mutter version " + std::regex_replace(mutterVersion, std::regex(R"(\.)"), R"(\.)")});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pid_t wm = -1;
        if (!r.command.empty()) {
            wm = fork();
            if (wm == 0) {
                setsid();
                execl("/bin/sh", "sh", "-c", (env + "exec " + r.command).c_str(), nullptr);
                _exit(127);
            }
            // The manager is up once it owns the screen's manager selection.
            ASSERT_TRUE(qortest::waitUntil([&] {
                return run(env + "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos ||
                       (r.command == "twm" && run(env + "xwininfo -root -tree 2>/dev/null").find("TWM Icon Manager") != std::string::npos);
            }, 60s));
        }
        DeviceOnHost host(x->display());
        if (wm > 0) {
            kill(-wm, SIGTERM);
            waitpid(wm, nullptr, 0);
            // The server keeps the root's properties (it runs with -noreset): the
            // next manager's row waits for its own announcement, not this one's.
            run(env + "xprop -root -remove _NET_SUPPORTING_WM_CHECK 2>/dev/null");
        }
        ASSERT_TRUE(host.ok());
        const std::string info = host.text("desktop info");
        const size_t last = info.rfind("Window Manager: ");
        ASSERT_NE(last, std::string::npos) << info;
        EXPECT_TRUE(std::regex_match(info.substr(last), std::regex(r.want))) << info.substr(last);
    }
}

}  // namespace

namespace {

// "work area" only in a window-manager mode; with no host desktop recorded it is the
// single-window root.
TEST(QorxDeviceDocument, WorkAreaOnlyInAWindowManagerMode) {
    auto x = xvfb({"-screen", "0", "1024x768x24"});
    ASSERT_NE(x, nullptr);
    {
        DeviceOnHost host(x->display(), R"({"Width":1024,"Height":768,"MultipleWindowMode":0})");
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(cJSON_GetObjectItem(host.device(), "work area"), nullptr);
    }
    DeviceOnHost host(x->display(), R"({"Width":1024,"Height":768,"MultipleWindowMode":1,"Mode":"passive"})");
    ASSERT_TRUE(host.ok());
    const cJSON* area = cJSON_GetObjectItem(host.device(), "work area");
    ASSERT_TRUE(cJSON_IsObject(area));
    EXPECT_EQ(number(area, "width"), number(cJSON_GetObjectItem(host.device(), "root single"), "width"));
    EXPECT_EQ(number(area, "height"), number(cJSON_GetObjectItem(host.device(), "root single"), "height"));
}

}  // namespace
