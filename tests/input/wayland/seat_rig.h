// What the seat tests share: a server generation with the stand-in screen and its
// root window, a private runtime directory (the compositor's socket and the keymap
// compiler's output go there), the release of every device, seat and connection the
// back end made, and readers of the results (device lists, the core map, the root
// property).
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "input/inputstr.h"
#include "input/wayland/xwayland.h"
#include "input/xkb/xkb_actions.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_compile.h"
#include "input/xkb/xkb_leds.h"
#include "support/test_util.h"
#include "xserver/include/atom.h"
#include "xserver/include/property.h"
#include "xserver/include/window.h"
#include "xserver/core_fixture.h"

namespace seattest {

// Frees every device record with its classes and keyboard description.
inline void releaseDevices() {
    for (DeviceIntPtr list : {inputInfo.devices, inputInfo.off_devices}) {
        for (DeviceIntPtr d = list, next; d; d = next) {
            next = d->next;
            if (d->key) {
                if (d->key->xkbInfo) SrvXkbFreeKeyboard(d->key->xkbInfo->desc, 0);
                free(d->key->xkbInfo);
                free(d->key);
            }
            if (d->kbdfeed) {
                XkbFreeSrvLedInfo(d->kbdfeed->xkb_sli);
                free(d->kbdfeed);
            }
            free(d->name);
            free(d->button);
            dixFreePrivates(d->devPrivates, PRIVATE_DEVICE);
            free(d);
        }
    }
    inputInfo = InputInfo{};
}

// Destroys the proxies, the seats and the connection of the screen's xwl_screen.
inline void releaseXwlScreen(ScreenPtr screen) {
    struct xwl_screen* s = xwl_screen_get(screen);
    if (!s) return;
    for (struct xwl_seat *seat = s->seat_list, *next; seat; seat = next) {
        next = seat->next;
        if (seat->keymap) munmap(seat->keymap, seat->keymap_size);
        if (seat->wl_keyboard) wl_keyboard_destroy(seat->wl_keyboard);
        if (seat->wl_pointer) wl_pointer_destroy(seat->wl_pointer);
        if (seat->seat) wl_seat_destroy(seat->seat);
        free(seat);
    }
    if (s->input_registry) wl_registry_destroy(s->input_registry);
    if (s->registry) wl_registry_destroy(s->registry);
    if (s->display) wl_display_disconnect(s->display);
    free(s);
    dixSetPrivate(&screen->devPrivates, &xwl_screen_private_key, nullptr);
}

inline void forgetRulesDefaults() {
    for (char** p : {&XkbRulesDflt, &XkbModelDflt, &XkbLayoutDflt, &XkbVariantDflt, &XkbOptionsDflt}) {
        free(*p);
        *p = nullptr;
    }
}

// One server generation for one seat scenario.  The environment points the
// wayland-client library at `socket` in the private runtime directory.
class SeatServer {
public:
    explicit SeatServer(const std::string& socket) {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        unsetenv("WAYLAND_SOCKET");
        chmod(dir.path().c_str(), 0700);
        savedDisplay_ = pszDisplay;
        pszDisplay = strdup(":0");
        savedResolution_ = monitorResolution;
        monitorResolution = 0;
        releaseDevices();
        xwl_reset_state();
        forgetRulesDefaults();
        server = std::make_unique<qortest::ScreenServer>();
        if (server->screen) CreateRootWindow(server->screen);
    }
    ~SeatServer() {
        if (server->screen) {
            releaseXwlScreen(server->screen);
            if (server->screen->root) DeleteWindow(server->screen->root, 0);
        }
        releaseDevices();
        xwl_reset_state();
        forgetRulesDefaults();
        server.reset();
        free(pszDisplay);
        pszDisplay = savedDisplay_;
        monitorResolution = savedResolution_;
        unsetenv("WAYLAND_DISPLAY");
    }
    SeatServer(const SeatServer&) = delete;
    SeatServer& operator=(const SeatServer&) = delete;

    ScreenPtr screen() const { return server->screen; }

    qortest::TempDir dir;
    std::unique_ptr<qortest::ScreenServer> server;

private:
    char* savedDisplay_ = nullptr;
    int savedResolution_ = 0;
};

// "<name> on" / "<name> off" for every device, enabled ones first.
inline std::vector<std::string> deviceLines() {
    std::vector<std::string> out;
    for (DeviceIntPtr d = inputInfo.devices; d; d = d->next) out.push_back(std::string(d->name ? d->name : "?") + " on");
    for (DeviceIntPtr d = inputInfo.off_devices; d; d = d->next)
        out.push_back(std::string(d->name ? d->name : "?") + " off");
    return out;
}

inline std::string nameOf(DeviceIntPtr d) { return d ? (d->name ? d->name : "?") : "none"; }

// The first-level key symbol of `keycode` in the keyboard's core map (0 for none).
inline KeySym coreSym(DeviceIntPtr keyboard, unsigned keycode) {
    KeySymsPtr core = keyboard ? XkbGetCoreMap(keyboard) : nullptr;
    if (!core) return 0;
    KeySym sym = 0;
    if (keycode >= core->minKeyCode && keycode <= core->maxKeyCode)
        sym = core->map[(keycode - core->minKeyCode) * unsigned(core->mapWidth)];
    free(core->map);
    free(core);
    return sym;
}

// The bytes of the root window's "_XKB_RULES_NAMES" property ("absent" without it).
inline std::string rulesProperty(ScreenPtr screen) {
    PropertyPtr prop = nullptr;
    const Atom name = MakeAtom("_XKB_RULES_NAMES", 16, FALSE);
    if (!screen || !screen->root || name == None ||
        dixLookupProperty(&prop, screen->root, name, serverClient, DixReadAccess) != Success || !prop)
        return "absent";
    if (prop->format != 8 || prop->type != MakeAtom("STRING", 6, FALSE)) return "not STRING/8";
    return std::string(static_cast<const char*>(prop->data), prop->size);
}

// A keymap text naming German symbols, as a compositor would send it.
inline const char* germanKeymap() {
    return "xkb_keymap {\n"
           "  xkb_keycodes { include \"evdev+aliases(qwertz)\" };\n"
           "  xkb_types { include \"complete\" };\n"
           "  xkb_compat { include \"complete\" };\n"
           "  xkb_symbols { include \"pc+de+inet(evdev)\" };\n"
           "  xkb_geometry { include \"pc(pc105)\" };\n"
           "};\n";
}

}  // namespace seattest
