// The seat back end: on a Wayland desktop the embedded X server opens a compositor
// connection of its own, binds every seat and creates, enables and disables a
// keyboard and a pointer device (input/input.h) as the seats announce their
// capabilities.  The keyboard gets its XKB description at creation, compiled from the
// rules names (or the compositor's keymap when a seat has sent one) and completed
// with the server's defaults.  No input event is taken from this connection: key and
// pointer input reach the session through the GUI.  Engine thread only; the
// connection is read only inside the round trips of xwl_screen_init and
// XWL_InitInput.
#pragma once

#include <cstdint>

#include "input/inputstr.h"
#include "input/xkb/xkbstr.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/windowstr.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_pointer;
struct wl_keyboard;

struct xwl_seat;

struct xwl_screen {
    ScreenPtr screen;
    int depth;            // 24
    int width, height;    // 640 x 480 unless rootless
    int rootless;         // 0
    int root_clip_mode;   // 1, 2 when rootless
    int expecting_event;  // answers still awaited by the round-trip loops
    struct wl_display* display;  // null without a compositor
    struct wl_registry* registry;
    struct wl_registry* input_registry;
    struct xwl_seat* seat_list;  // newest first
};

struct xwl_seat {
    struct xwl_screen* xwl_screen;
    struct wl_seat* seat;
    uint32_t id;  // the seat's registry name
    struct wl_pointer* wl_pointer;
    struct wl_keyboard* wl_keyboard;
    DeviceIntPtr pointer;
    DeviceIntPtr keyboard;
    char* keymap;  // the compositor's keymap text, mapped read-only, or null
    uint32_t keymap_size;
    bool awaited;  // bound, capabilities not yet received
    struct xwl_seat* next;
};

// The screen private holding the xwl_screen.
extern DevPrivateKeyRec xwl_screen_private_key;
// Registered by XWL_InitInput before the first seat is bound.
extern DevPrivateKeyRec xwl_device_private_key;

// The screen's xwl_screen, or null before xwl_screen_init.
struct xwl_screen* xwl_screen_get(ScreenPtr screen);

// How long one round trip with the compositor may wait for its answer (3 s).
extern int xwlRoundtripTimeoutMs;

// Makes the screen's xwl_screen (setting the monitor resolution to 96 when none is
// configured) and connects to the compositor the standard way of the wayland-client
// library.  False without memory, without a compositor ("could not connect to
// wayland server\n") or when the compositor's first round trip fails or goes
// unanswered for xwlRoundtripTimeoutMs (one log line; the connection is closed
// again).  The screen then works without seats.  The screen set-up runs it only
// when the GUI runs on the Wayland back end.
Bool xwl_screen_init(ScreenPtr screen);

// Ends the screen's compositor connection when the screen closes: the seats, their
// proxies and mapped keymaps, the registries, the connection and the xwl_screen are
// released.  The devices stay in the registry (input/input.h) and forget their seat.
// Nothing for a screen without an xwl_screen.
void xwl_screen_close(ScreenPtr screen);

// Binds the seats of the first screen's compositor and makes their devices, then
// applies a keymap the compositor sends in answer.  Needs a connected screen.
void XWL_InitInput(void);

// Device procedures (DEVICE_INIT .. DEVICE_CLOSE); an X status.
int xwl_pointer_proc(DeviceIntPtr device, int what);
int xwl_keyboard_proc(DeviceIntPtr device, int what);
// The key class's keyboard control procedure: nothing to do.
void xwl_keyboard_control(DeviceIntPtr device, KeybdCtrl* ctrl);
// Whether a key repeats now: always.
Bool keyboard_check_repeat(DeviceIntPtr dev, XkbSrvInfoPtr xkbi, unsigned key);

// A new slave device of the seat: driver procedure `proc`, type atom from the first
// driver name ever added, name "<driver>:<seat id>" (at most 31 characters).  Null
// when the registry has no room.
DeviceIntPtr add_device(struct xwl_seat* seat, const char* driver, DeviceProc proc);

// The compositor's keymap event: maps the keymap text from `fd` (closed in every
// case) into the seat and, when the seat has a keyboard device, compiles it and
// applies it to the device.  A descriptor whose file is empty or shorter than `size`
// is logged and ignored.
void keyboard_handle_keymap(void* data, struct wl_keyboard* keyboard, uint32_t format, int32_t fd, uint32_t size);

// The keymap compiled last, kept while the rules names stay the same, and the rules
// names it was compiled from (owned, null until recorded).
extern XkbDescPtr xkb_cached_map;
extern char* XkbRulesUsed;
extern char* XkbModelUsed;
extern char* XkbLayoutUsed;
extern char* XkbVariantUsed;
extern char* XkbOptionsUsed;

// Drops the process-wide state of this layer (the devices' type atom, the keymap
// cache and the names last used) for a new server generation.  The seats and their
// devices belong to the screen and the device registry and are not touched.
void xwl_reset_state(void);
