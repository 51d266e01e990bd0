// The compositor connection, the seats and their keyboard and pointer devices.
#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "input/wayland/xwayland.h"
#include "input/xkb/xkb_alloc.h"
#include "xserver/include/atom.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/privates.h"

// Connects a screen to the compositor and turns its seats into X input devices. xwl_screen_init
// must run first: it makes the connection and checks that the compositor answers. XWL_InitInput
// then binds the seats through a second registry and makes round trips until each has told its
// capabilities, which is when seat_handle_capabilities creates or switches the devices. The
// screen's expecting_event counts the seats whose `awaited` flag is set, so the two must change
// together. Waits are bounded by xwlRoundtripTimeoutMs, so a silent compositor cannot block the
// start.
DevPrivateKeyRec xwl_screen_private_key;
DevPrivateKeyRec xwl_device_private_key;
// Applies to each round trip by itself, so a start that needs several may take longer in total.
int xwlRoundtripTimeoutMs = 3000;

namespace {

// The highest seat version this back end speaks.
constexpr uint32_t kSeatVersion = 8;

// The type atom of every device, made from the first driver name added.
Atom typeAtom = None;

// The first registry serves only to see whether the compositor answers; seats are picked up by
// input_handler on the second one.
void registry_global(void*, struct wl_registry*, uint32_t, const char*, uint32_t) {}

void global_remove(void*, struct wl_registry*, uint32_t) {}

const struct wl_registry_listener registry_listener = {registry_global, global_remove};

// Ends the wait for every seat that has not answered yet: they count as absent.
void forgetAwaitedSeats(struct xwl_screen* xwl_screen) {
    // Flags and counter are cleared together, so an answer that comes in late finds `awaited`
    // unset and does not push the counter below zero.
    for (struct xwl_seat* s = xwl_screen->seat_list; s; s = s->next) s->awaited = false;
    xwl_screen->expecting_event = 0;
}

// `data` is the local flag of boundedRoundtrip, which is why the callback must be destroyed before
// that function returns.
void syncDone(void* data, struct wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }

const struct wl_callback_listener sync_listener = {syncDone};

// The monotonic clock keeps a change of the system time from moving a deadline. 2 s and 500000000
// ns give 2500.
int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// wl_display_roundtrip with a deadline: a compositor that takes the connection but
// never answers must not hold up the server's start.  0 when answered, -1 when the
// connection failed, 1 when the time ran out.
int boundedRoundtrip(struct wl_display* display, int timeoutMs) {
    bool done = false;
    struct wl_callback* cb = wl_display_sync(display);
    if (!cb) return -1;
    wl_callback_add_listener(cb, &sync_listener, &done);
    const int64_t deadline = nowMs() + timeoutMs;
    int result = 0;
    while (!done) {
        // Events already queued are handled first: they may include the awaited answer, and a read
        // cannot be prepared while the queue holds any.
        if (wl_display_dispatch_pending(display) < 0) {
            result = -1;
            break;
        }
        if (done) break;
        if (wl_display_prepare_read(display) != 0) continue;  // events queued meanwhile
        // The sync request has to leave before the wait for its answer. EAGAIN only means that the
        // socket is full for now, so the loop goes on. After a successful prepare_read each way
        // out must either cancel the read or perform it.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            result = -1;
            break;
        }
        // Worked out anew on each pass, so signals and unrelated events do not prolong the wait:
        // if one arrives after 1200 of 3000 ms, the next poll gets at most 1800.
        const int64_t left = deadline - nowMs();
        pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
        // With no time left poll is skipped, because a negative timeout would make it wait without
        // end; 0 is then handled as a timeout below.
        const int ready = left > 0 ? poll(&pfd, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        if (ready <= 0) {
            wl_display_cancel_read(display);
            result = ready == 0 ? 1 : -1;
            break;
        }
        // This ends the prepared read even when it fails, so there is nothing to cancel here.
        if (wl_display_read_events(display) < 0) {
            result = -1;
            break;
        }
    }
    wl_callback_destroy(cb);
    return result;
}

// Round trips until no answer is awaited (at least one).  A failed round trip (the
// connection is gone) or one the compositor leaves unanswered for
// xwlRoundtripTimeoutMs ends the loop at once: it is logged and the seats still
// awaited count as absent.  False after a failure.
bool roundtripUntilAnswered(struct xwl_screen* xwl_screen) {
    // One pass is rarely enough for seats: the first delivers the registry's globals, during which
    // input_handler binds seats and raises the counter, and their capabilities arrive with the
    // next.
    do {
        const int r = boundedRoundtrip(xwl_screen->display, xwlRoundtripTimeoutMs);
        if (r > 0) {
            ErrorF("wayland: the compositor did not answer within %d ms\n", xwlRoundtripTimeoutMs);
            forgetAwaitedSeats(xwl_screen);
            return false;
        }
        if (r < 0) {
            // Logged before the seats are forgotten, since that sets the counter to zero.
            ErrorF("wayland: round trip failed, %d seat(s) counted as absent\n", xwl_screen->expecting_event);
            forgetAwaitedSeats(xwl_screen);
            return false;
        }
    } while (xwl_screen->expecting_event > 0);
    return true;
}

// Compares the announced capabilities with the protocol objects the seat holds, so a repeated
// announcement changes nothing. The X device is made once and kept when the capability goes away;
// it is then disabled and enabled again on return.
void seat_handle_capabilities(void* data, struct wl_seat*, uint32_t capabilities) {
    auto* xwl_seat = static_cast<struct xwl_seat*>(data);

    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !xwl_seat->wl_pointer) {
        xwl_seat->wl_pointer = wl_seat_get_pointer(xwl_seat->seat);
        if (!xwl_seat->pointer) {
            xwl_seat->pointer = add_device(xwl_seat, "xwayland-pointer", xwl_pointer_proc);
            if (xwl_seat->pointer) ActivateDevice(xwl_seat->pointer, TRUE);
        }
        if (xwl_seat->pointer) {
            // Needed for a returning device, as the removal below clears this pointer.
            xwl_seat->pointer->public_.devicePrivate = xwl_seat;
            EnableDevice(xwl_seat->pointer, TRUE);
            inputInfo.pointer = xwl_seat->pointer;
        }
    } else if (!(capabilities & WL_SEAT_CAPABILITY_POINTER) && xwl_seat->wl_pointer) {
        // The release requests exist from seat version 3 on; input_handler does not bind older
        // seats.
        wl_pointer_release(xwl_seat->wl_pointer);
        xwl_seat->wl_pointer = nullptr;
        if (xwl_seat->pointer) {
            DisableDevice(xwl_seat->pointer, TRUE);
            xwl_seat->pointer->public_.devicePrivate = nullptr;
        }
        inputInfo.pointer = nullptr;
    }

    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !xwl_seat->wl_keyboard) {
        // Static because the library keeps the pointer to the listener and not a copy of it.
        static const struct wl_keyboard_listener keyboard_listener = {
            keyboard_handle_keymap,
            [](void*, struct wl_keyboard*, uint32_t, struct wl_surface*, struct wl_array*) {},  // enter
            [](void*, struct wl_keyboard*, uint32_t, struct wl_surface*) {},                   // leave
            [](void*, struct wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},         // key
            [](void*, struct wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},  // modifiers
            [](void*, struct wl_keyboard*, int32_t, int32_t) {},                                // repeat_info
        };
        xwl_seat->wl_keyboard = wl_seat_get_keyboard(xwl_seat->seat);
        // Added before any further event is dispatched, so the keymap event that answers the
        // request is not lost.
        wl_keyboard_add_listener(xwl_seat->wl_keyboard, &keyboard_listener, xwl_seat);
        if (!xwl_seat->keyboard) {
            xwl_seat->keyboard = add_device(xwl_seat, "xwayland-keyboard", xwl_keyboard_proc);
            if (xwl_seat->keyboard) ActivateDevice(xwl_seat->keyboard, TRUE);
        }
        if (xwl_seat->keyboard) {
            xwl_seat->keyboard->public_.devicePrivate = xwl_seat;
            EnableDevice(xwl_seat->keyboard, TRUE);
            inputInfo.keyboard = xwl_seat->keyboard;
            // The key class is missing if the initialisation of the device failed.
            if (xwl_seat->keyboard->key && xwl_seat->keyboard->key->xkbInfo)
                xwl_seat->keyboard->key->xkbInfo->checkRepeat = keyboard_check_repeat;
        }
    } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && xwl_seat->wl_keyboard) {
        wl_keyboard_release(xwl_seat->wl_keyboard);
        xwl_seat->wl_keyboard = nullptr;
        if (xwl_seat->keyboard) {
            DisableDevice(xwl_seat->keyboard, TRUE);
            xwl_seat->keyboard->public_.devicePrivate = nullptr;
        }
        inputInfo.keyboard = nullptr;
    }

    // Only the first answer of a seat ends its wait: a seat that changes its
    // capabilities during the loop must not end the wait for another seat.
    if (xwl_seat->awaited) {
        // Flag and counter go down together, which keeps the counter equal to the number of seats
        // still awaited.
        xwl_seat->awaited = false;
        xwl_seat->xwl_screen->expecting_event--;
    }
}

void seat_handle_name(void*, struct wl_seat*, const char*) {}

const struct wl_seat_listener seat_listener = {seat_handle_capabilities, seat_handle_name};

void input_handler(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    auto* xwl_screen = static_cast<struct xwl_screen*>(data);
    // Older seats lack the release requests that seat_handle_capabilities uses.
    if (strcmp(interface, "wl_seat") != 0 || version < 3) return;
    auto* xwl_seat = static_cast<struct xwl_seat*>(calloc(1, sizeof(struct xwl_seat)));
    if (!xwl_seat) {
        ErrorF("%s: ENOMEM\n", "create_input_device");
        return;
    }
    xwl_seat->xwl_screen = xwl_screen;
    // New seats go to the front of the list, from which xwl_screen_close frees them.
    xwl_seat->next = xwl_screen->seat_list;
    xwl_screen->seat_list = xwl_seat;
    // Binds the lower of the two versions: a compositor offering 9 gets 8, one offering 5 gets 5.
    // A higher version could bring events that the listeners have no handler for.
    xwl_seat->seat = static_cast<struct wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < kSeatVersion ? version : kSeatVersion));
    // The registry name identifies the seat again in input_global_remove and becomes part of its
    // device names.
    xwl_seat->id = name;
    wl_seat_add_listener(xwl_seat->seat, &seat_listener, xwl_seat);
    // Set before the next dispatch, so the first capabilities event finds the seat awaited.
    xwl_seat->awaited = true;
    xwl_screen->expecting_event++;
}

// A seat that goes away before it answered is not waited for any longer.
void input_global_remove(void* data, struct wl_registry*, uint32_t name) {
    // Only the wait ends here; the seat stays in the list until the screen closes.
    auto* xwl_screen = static_cast<struct xwl_screen*>(data);
    for (struct xwl_seat* s = xwl_screen->seat_list; s; s = s->next)
        if (s->id == name && s->awaited) {
            s->awaited = false;
            xwl_screen->expecting_event--;
        }
}

const struct wl_registry_listener input_listener = {input_handler, input_global_remove};

}  // namespace

struct xwl_screen* xwl_screen_get(ScreenPtr screen) {
    // The key has to be registered before a lookup may use it, so a screen asked for too early
    // gives null.
    if (!screen || !dixPrivateKeyRegistered(&xwl_screen_private_key)) return nullptr;
    return static_cast<struct xwl_screen*>(dixLookupPrivate(&screen->devPrivates, &xwl_screen_private_key));
}

// The record is attached to the screen before the connection is tried. After a failed connection
// it stays there with a null display, which XWL_InitInput takes as a sign to do nothing and
// xwl_screen_close can free.
Bool xwl_screen_init(ScreenPtr screen) {
    if (!dixRegisterPrivateKey(&xwl_screen_private_key, PRIVATE_SCREEN, 0)) return FALSE;
    auto* xwl_screen = static_cast<struct xwl_screen*>(calloc(1, sizeof(struct xwl_screen)));
    if (!xwl_screen) return FALSE;
    dixSetPrivate(&screen->devPrivates, &xwl_screen_private_key, xwl_screen);
    xwl_screen->screen = screen;
    xwl_screen->depth = 24;
    xwl_screen->rootless = 0;
    xwl_screen->width = 640;
    xwl_screen->height = 480;
    xwl_screen->root_clip_mode = xwl_screen->rootless ? 2 : 1;
    // A resolution set earlier is kept.
    if (monitorResolution == 0) monitorResolution = 96;

    // Null selects the display named by the environment, WAYLAND_DISPLAY or its default.
    xwl_screen->display = wl_display_connect(nullptr);
    if (!xwl_screen->display) {
        ErrorF("could not connect to wayland server\n");
        return FALSE;
    }
    xwl_screen->expecting_event = 0;
    xwl_screen->registry = wl_display_get_registry(xwl_screen->display);
    wl_registry_add_listener(xwl_screen->registry, &registry_listener, xwl_screen);
    if (!roundtripUntilAnswered(xwl_screen)) {
        // A compositor that does not answer gets no second wait from the seat step.
        wl_registry_destroy(xwl_screen->registry);
        // Both pointers are cleared so that xwl_screen_close does not destroy them a second time.
        xwl_screen->registry = nullptr;
        wl_display_disconnect(xwl_screen->display);
        xwl_screen->display = nullptr;
        return FALSE;
    }
    return TRUE;
}

void XWL_InitInput(void) {
    struct xwl_screen* xwl_screen = screenInfo.numScreens > 0 ? xwl_screen_get(screenInfo.screens[0]) : nullptr;
    if (!xwl_screen || !xwl_screen->display) return;
    if (!dixRegisterPrivateKey(&xwl_device_private_key, PRIVATE_DEVICE, 0)) {
        ErrorF("Failed to register private key\n");
        return;
    }
    // A new registry object gets all globals announced again, this time to the listener that binds
    // seats.
    xwl_screen->input_registry = wl_display_get_registry(xwl_screen->display);
    wl_registry_add_listener(xwl_screen->input_registry, &input_listener, xwl_screen);
    if (!roundtripUntilAnswered(xwl_screen)) return;

    // The compositor sends a keyboard's keymap in answer to the request for the
    // keyboard, made while the capabilities were handled: one more round trip
    // delivers it, so that the keyboard has the desktop's layout from the start.
    bool keyboardBound = false;
    // One keyboard is enough, since a single round trip brings the keymaps of all seats. A failure
    // is only logged: the keyboards then keep the layout they were initialised with.
    for (struct xwl_seat* s = xwl_screen->seat_list; s; s = s->next) keyboardBound |= s->wl_keyboard != nullptr;
    if (keyboardBound && boundedRoundtrip(xwl_screen->display, xwlRoundtripTimeoutMs) != 0)
        ErrorF("wayland: round trip for the keymap failed\n");
}

// Only creates the device, and null means that the server made none. The caller activates it
// afterwards, when devicePrivate is already set, because keyboardInit looks there for the seat's
// keymap.
DeviceIntPtr add_device(struct xwl_seat* xwl_seat, const char* driver, DeviceProc proc) {
    DeviceIntPtr dev = AddInputDevice(serverClient, proc, TRUE);
    if (!dev) return nullptr;
    if (typeAtom == None) typeAtom = MakeAtom(driver, unsigned(strlen(driver)), TRUE);
    char name[32];
    // Seat 7 gives "xwayland-keyboard:7". The longer driver name and its colon take 18 characters
    // and an int at most 11, so 32 bytes suffice.
    snprintf(name, sizeof name, "%s:%d", driver, int(xwl_seat->id));
    AssignTypeAndName(dev, typeAtom, name);
    dev->public_.devicePrivate = xwl_seat;
    dev->type = SLAVE;
    dev->spriteInfo->spriteOwner = FALSE;
    return dev;
}

int xwl_pointer_proc(DeviceIntPtr device, int what) {
    switch (what) {
    case DEVICE_INIT: {
        device->public_.on = FALSE;
        constexpr int kButtons = 10;
        // Button numbers start at 1, so the map has one entry more than there are buttons and
        // entry 0 stands for none. Each button maps to itself.
        CARD8 map[kButtons + 1];
        for (int i = 0; i <= kButtons; i++) map[i] = CARD8(i);
        if (!InitButtonClassDeviceStruct(device, kButtons, nullptr, map)) return BadValue;
        return Success;
    }
    case DEVICE_ON:
        device->public_.on = TRUE;
        return Success;
    case DEVICE_OFF:
    case DEVICE_CLOSE:
        device->public_.on = FALSE;
        return Success;
    }
    return BadMatch;
}

// Atoms do not survive a server reset, so typeAtom must be made again. Map and names are dropped
// together: the next rules-based keyboard finds no map and compiles afresh.
void xwl_reset_state(void) {
    typeAtom = None;
    if (xkb_cached_map) SrvXkbFreeKeyboard(xkb_cached_map, 0);
    xkb_cached_map = nullptr;
    for (char** used : {&XkbRulesUsed, &XkbModelUsed, &XkbLayoutUsed, &XkbVariantUsed, &XkbOptionsUsed}) {
        free(*used);
        *used = nullptr;
    }
}
