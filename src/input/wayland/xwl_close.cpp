// The end of a screen's compositor connection, when its server generation closes the
// screen.
#include <sys/mman.h>
#include <wayland-client.h>

#include <cstdlib>
#include <initializer_list>

#include "input/wayland/xwayland.h"

namespace {

// A device of the registry that still points at `seat` forgets it: the device record
// outlives the seat.
void forgetSeat(const struct xwl_seat* seat) {
    for (DeviceIntPtr list : {inputInfo.devices, inputInfo.off_devices})
        for (DeviceIntPtr d = list; d; d = d->next)
            if (d->public_.devicePrivate == seat) d->public_.devicePrivate = nullptr;
}

}  // namespace

void xwl_screen_close(ScreenPtr screen) {
    struct xwl_screen* xwl_screen = xwl_screen_get(screen);
    if (!xwl_screen) return;
    for (struct xwl_seat *seat = xwl_screen->seat_list, *next; seat; seat = next) {
        next = seat->next;
        forgetSeat(seat);
        if (seat->keymap) munmap(seat->keymap, seat->keymap_size);
        if (seat->wl_keyboard) wl_keyboard_destroy(seat->wl_keyboard);
        if (seat->wl_pointer) wl_pointer_destroy(seat->wl_pointer);
        if (seat->seat) wl_seat_destroy(seat->seat);
        free(seat);
    }
    if (xwl_screen->input_registry) wl_registry_destroy(xwl_screen->input_registry);
    if (xwl_screen->registry) wl_registry_destroy(xwl_screen->registry);
    if (xwl_screen->display) wl_display_disconnect(xwl_screen->display);
    free(xwl_screen);
    dixSetPrivate(&screen->devPrivates, &xwl_screen_private_key, nullptr);
}
