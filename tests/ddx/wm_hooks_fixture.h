// The embedded server started with the device screen (so the top-level window hooks
// are the screen's window procedures), in multiple-window mode under the chosen
// window manager, with recording doubles for the GUI functions the engine thread
// calls and for the window-manager glue's notifications.  Every GUI signal and every
// call of a double lands, in order, in one event log of short texts, with window ids
// written by the names the test gives them.
#pragma once

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ddx/window_hooks.h"
#include "ddx/wm_props.h"
#include "device_screen_fixture.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/window_records.h"
#include "xserver/include/property.h"
#include "xserver/include/window.h"

namespace qortest {

class WmHooksServer;

namespace wmfix {

// The doubles are lambdas without captures, because the hook and GUI tables hold plain function
// pointers, so they reach the running server through this one pointer. Only one WmHooksServer can
// therefore be in use at a time: a second would take over the log of the first.
inline WmHooksServer*& current() {
    static WmHooksServer* s = nullptr;
    return s;
}

}  // namespace wmfix

class WmHooksServer : public DeviceScreenServer {
public:
    // The base class starts the server before this body runs; the doubles are then put over copies
    // of the real tables, and the window mode is set last. The pointer in wmfix::current() comes
    // first because every recording double dereferences it.
    explicit WmHooksServer(WindowManager manager = WindowManager::NATIVE, bool multiple = true)
        : DeviceScreenServer(640, 480) {
        wmfix::current() = this;
        base_ = ddxHooks();
        // Copying the installed table keeps its other hooks working, since only the two assigned
        // below are replaced. Without a base table, hooks_ stays zeroed apart from those two.
        if (base_) hooks_ = *base_;
        hooks_.plSendConfigureNotify = [](void*, WindowPtr w, unsigned flags) {
            char text[64];
            snprintf(text, sizeof text, "conf %s %x", wmfix::current()->name(w).c_str(), flags);
            wmfix::current()->call(text);
        };
        hooks_.linuxWindowMinimized = [](void*, XID id) {
            wmfix::current()->call("minimized " + wmfix::current()->name(uint32_t(id)));
        };
        // The table is installed by address and lives in this object, so the destructor has to put
        // base_ back before the object goes away.
        ddxInstallHooks(&hooks_);
        // The whole table is saved before the first double is assigned, so that the destructor can
        // restore it with one assignment.
        savedGui_ = engineGuiCalls;
        engineGuiCalls.qorgtkGetWindowCaptionHeight = [] { return 0; };
        engineGuiCalls.qorgtkWindowStyleToLinuxStyleMask = [] { return 0; };
        engineGuiCalls.qorgtkIsFullScreen = [](uint64_t) { return wmfix::current()->fullScreen; };
        engineGuiCalls.getScalingMode = [] { return wmfix::current()->scalingMode; };
        engineGuiCalls.delayToggleFullScreen = [](uint64_t wid) {
            wmfix::current()->call("delayToggleFullScreen " + wmfix::current()->name(uint32_t(wid)));
        };
        engineGuiCalls.RestoreFromFullScreenAndDelayMoveWindow = [](uint64_t wid, int x, int y, int w, int h) {
            char text[96];
            snprintf(text, sizeof text, "restoreFromFullScreen %s %d,%d %dx%d",
                     wmfix::current()->name(uint32_t(wid)).c_str(), x, y, w, h);
            wmfix::current()->call(text);
        };
        engineGuiCalls.getDesktopTitle = [](PioPtr, const cJSON*) { return bfromcstr("Desk"); };
        configure(multiple, 0);
        // These globals outlive a server and are assigned after configure() has loaded the
        // configuration, so a test starts from these values whatever an earlier test or the load
        // left in them.
        fWindowManager = manager;
        bMultipleWindowMode = multiple ? 1 : 0;
        bDownCalling = 0;
        fIgnoreMoveRequest = 0;
        fUseWindowLevel = 0;
        // The root is named by the id it has now, or by 0 when there is no root. A test that gives
        // the root another id later has to rename() it to see "root" in the log.
        names_[screen->root ? CARD32(screen->root->drawable.id) : 0] = "root";
        // Throws away what the start of the server queued, so that a test's first take() holds
        // only what the test caused.
        take();
    }
    // The order matters. The hooks and GUI functions go back first, because the doubles would
    // dereference wmfix::current() once it is null. Only then does shutdown() run, and whatever it
    // queues is dropped at the end without being described, so the next test finds an empty queue.
    ~WmHooksServer() {
        bDownCalling = 0;
        fIgnoreMoveRequest = 0;
        fWindowManager = WindowManager::SINGLE;
        ddxInstallHooks(base_);
        engineGuiCalls = savedGui_;
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
        wmClearBackdropList();
        wmfix::current() = nullptr;
        shutdown();
        bMultipleWindowMode = 0;
        rootID = 0;
        dropQueue();
    }

    // The configuration's window mode and full-screen flag.
    void configure(bool multiple, int fullScreen) {
        cJSON* cfg = cJSON_CreateObject();
        cJSON_AddNumberToObject(cfg, "MultipleWindowMode", multiple ? 1 : 0);
        cJSON_AddNumberToObject(cfg, "FullScreen", fullScreen);
        XCONFIGsetRoot(cfg);
        XCONFIGload();
    }

    // A top-level (or child) window of the server's client, not mapped.
    WindowPtr window(const std::string& name, int x, int y, unsigned w, unsigned h, unsigned bw = 0,
                     bool overrideRedirect = false, WindowPtr parent = nullptr, unsigned cls = InputOutput) {
        int e = 0;
        const XID id = FakeClientID(0);
        // CreateWindow reads one value for each bit set in the mask, and CWOverrideRedirect is the
        // only bit passed.
        XID values[] = {XID(overrideRedirect ? 1 : 0)};
        WindowPtr pWin = CreateWindow(id, parent ? parent : screen->root, x, y, w, h, bw, cls, CWOverrideRedirect,
                                      values, 0, serverClient, 0, &e);
        EXPECT_NE(pWin, nullptr) << "error " << e;
        if (!pWin) return nullptr;
        // The window has to be in the resource table to be found by its id, as for the sibling of
        // a restack or the window a WM_TRANSIENT_FOR names.
        EXPECT_TRUE(AddResource(id, RT_WINDOW, pWin));
        // The name can be stored after CreateWindow because queued signals are turned into text
        // only when the queue is drained, by which time the id is known.
        names_[CARD32(id)] = name;
        return pWin;
    }
    void map(WindowPtr w) { EXPECT_EQ(MapWindow(w, serverClient), Success); }
    void unmap(WindowPtr w) { EXPECT_EQ(UnmapWindow(w, FALSE), Success); }
    // Returns the status for the caller to judge, where map() and unmap() expect success
    // themselves. The values must follow the order of the mask bits from the lowest up, so a
    // sibling comes before a stack mode.
    int configureWindow(WindowPtr w, Mask mask, std::vector<XID> values) {
        return ConfigureWindow(w, mask, values.data(), serverClient);
    }

    // Properties, as the property requests store them.
    void prop32(WindowPtr w, Atom name, Atom type, std::vector<CARD32> words) {
        ASSERT_EQ(dixChangeWindowProperty(serverClient, w, name, type, 32, PropModeReplace, words.size(),
                                          words.data(), FALSE),
                  Success);
    }
    // The length leaves out the terminating zero, so a reader that treats the data as a C string
    // would run past it. An empty text stores a property that exists with no data.
    void prop8(WindowPtr w, Atom name, const std::string& text, Atom type = 31) {
        ASSERT_EQ(dixChangeWindowProperty(serverClient, w, name, type, 8, PropModeReplace, text.size(), text.data(),
                                          FALSE),
                  Success);
    }
    // Stores bytes under any format, to give readers data of the wrong shape. The type is 19
    // whatever the name, so these properties differ only in name, format and data. 36 bytes make
    // 36 units at format 8, 18 at format 16 and 9 at format 32.
    void propRaw(WindowPtr w, Atom name, int format, std::vector<uint8_t> bytes) {
        const size_t units = bytes.size() / size_t(format / 8);
        ASSERT_EQ(dixChangeWindowProperty(serverClient, w, name, 19, format, PropModeReplace, units, bytes.data(),
                                          FALSE),
                  Success);
    }

    // The log since the last take (the GUI queue drained into it first).
    std::vector<std::string> take() {
        drain();
        std::vector<std::string> out;
        out.swap(log_);
        return out;
    }
    // Draining first keeps the order true: signals queued before the double was called are logged
    // ahead of its own line.
    void call(const std::string& text) {
        drain();
        log_.push_back(text);
    }

    // An id without a name is written in hexadecimal, so 0x5555 appears as "5555" and an
    // unexpected window still shows in a failed comparison.
    std::string name(uint32_t id) const {
        auto it = names_.find(id);
        if (it != names_.end()) return it->second;
        char text[16];
        snprintf(text, sizeof text, "%x", id);
        return text;
    }
    std::string name(WindowPtr w) const { return w ? name(CARD32(w->drawable.id)) : "null"; }
    // Also changes how signals still in the queue are written, as names are looked up while
    // draining.
    void rename(uint32_t id, const std::string& n) { names_[id] = n; }

    // The doubles read these two at each call, so a test can change them while the server runs.
    int fullScreen = 0;
    int scalingMode = -1;

private:
    static const char* style(uint32_t s) {
        switch (s) {
        case ROOT: return "ROOT";
        case NORMAL: return "NORMAL";
        case POPUP: return "POPUP";
        case BACKDROP: return "BACKDROP";
        default: return "?";
        }
    }
    // Writes one signal as a line whose first word is the verb and whose second is the window;
    // GuiStack in the restack test splits lines by that layout. Each case reads the union member
    // that belongs to its signal type. Text beyond 159 characters is cut, which can shorten a long
    // title.
    std::string describe(EngineSignal s) const {
        char t[160];
        const auto& g = s->u.geometry;
        switch (s->type) {
        case GUI_CREATE_WINDOW:
            // For a create signal the bw field carries the window style, so it is printed as a
            // style name; the move signal below prints the same field as a number.
            snprintf(t, sizeof t, "create %s %d,%d %dx%d %s", name(uint32_t(g.code)).c_str(), g.x, g.y, g.width,
                     g.height, style(uint32_t(g.bw)));
            break;
        case GUI_MOVE_WINDOW:
            snprintf(t, sizeof t, "move %s %d,%d %dx%d bw %d", name(uint32_t(g.code)).c_str(), g.x, g.y, g.width,
                     g.height, g.bw);
            break;
        case GUI_SET_MIN_CONTENT_SIZE: case GUI_SET_MAX_CONTENT_SIZE: case GUI_SET_CONTENT_RESIZE_INCREMENTS:
            snprintf(t, sizeof t, "%s %s %dx%d",
                     s->type == GUI_SET_MIN_CONTENT_SIZE   ? "min"
                     : s->type == GUI_SET_MAX_CONTENT_SIZE ? "max"
                                                           : "inc",
                     name(uint32_t(g.code)).c_str(), g.width, g.height);
            break;
        case GUI_DESTROY_WINDOW: snprintf(t, sizeof t, "destroy %s", name(uint32_t(s->u.window)).c_str()); break;
        case GUI_MAP_WINDOW: snprintf(t, sizeof t, "map %s", name(uint32_t(s->u.window)).c_str()); break;
        case GUI_UNMAP_WINDOW: snprintf(t, sizeof t, "unmap %s", name(uint32_t(s->u.window)).c_str()); break;
        case GUI_MINIMIZE_WINDOW: snprintf(t, sizeof t, "minimize %s", name(uint32_t(s->u.window)).c_str()); break;
        case GUI_SETFOCUS: snprintf(t, sizeof t, "focus %s", name(uint32_t(s->u.window)).c_str()); break;
        case GUI_MOVE_WINDOW_BELOW: case GUI_MOVE_WINDOW_ABOVE: case GUI_ADD_CHILD_WINDOW:
            // A child of 0 means that no sibling was given. It is written as "0" and not through
            // name(), which could turn id 0 into "root".
            snprintf(t, sizeof t, "%s %s %s",
                     s->type == GUI_MOVE_WINDOW_BELOW   ? "below"
                     : s->type == GUI_MOVE_WINDOW_ABOVE ? "above"
                                                        : "child",
                     name(s->u.addchild.parent).c_str(), s->u.addchild.child ? name(s->u.addchild.child).c_str() : "0");
            break;
        case GUI_SET_WINDOW_STYLE:
            snprintf(t, sizeof t, "style %s %s", name(s->u.style.window).c_str(), style(s->u.style.style));
            break;
        case GUI_SET_WINDOW_STYLE_MASK:
            snprintf(t, sizeof t, "mask %s %u", name(s->u.style.window).c_str(), s->u.style.style);
            break;
        case GUI_SET_WINDOW_SCALE_MODE:
            snprintf(t, sizeof t, "scale %s %u", name(s->u.style.window).c_str(), s->u.style.style);
            break;
        case GUI_SET_FULLSCREEN:
            snprintf(t, sizeof t, "fullscreen %s %u", name(s->u.style.window).c_str(), s->u.style.style);
            break;
        case GUI_SET_WINDOW_LEVEL:
            snprintf(t, sizeof t, "level %s %u", name(s->u.style.window).c_str(), s->u.style.style);
            break;
        case GUI_SET_WINDOW_TITLE:
            snprintf(t, sizeof t, "title %s \"%s\"", name(s->u.title.window).c_str(),
                     s->u.title.title ? s->u.title.title : "(null)");
            break;
        default: snprintf(t, sizeof t, "signal %d", int(s->type)); break;
        }
        return t;
    }
    void drain() {
        while (EngineSignal s = engine2gui_signal()) {
            // Image signals are freed like the others but left out of the log, so expected logs
            // need not list them.
            if (s->type != GUI_SET_WINDOW_IMAGE) log_.push_back(describe(s));
            engineSignalFree(s);
        }
    }
    // Unlike drain(), this neither describes nor logs, so it needs no names and can run after the
    // server is shut down.
    static void dropQueue() {
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }

    const DdxHooks* base_ = nullptr;
    DdxHooks hooks_{};
    EngineGuiCalls savedGui_{};
    std::vector<std::string> log_;
    std::map<uint32_t, std::string> names_;
};

}  // namespace qortest
