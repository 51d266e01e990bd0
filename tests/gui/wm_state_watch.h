// Watches the _NET_WM_STATE requests that reach the root window (an xcb connection of
// its own on the rig's display, selecting substructure notifications of the root) and
// reads a window's _NET_WM_STATE as the window manager set it.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qortest {

class WmStateWatch {
public:
    // (action, state atom) of each request, in the order sent.
    using Requests = std::vector<std::pair<uint32_t, uint32_t>>;

    explicit WmStateWatch(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        if (!ok()) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
        state = atom("_NET_WM_STATE");
        above = atom("_NET_WM_STATE_ABOVE");
        below = atom("_NET_WM_STATE_BELOW");
        xcb_flush(c_);
    }
    ~WmStateWatch() { xcb_disconnect(c_); }
    WmStateWatch(const WmStateWatch&) = delete;
    WmStateWatch& operator=(const WmStateWatch&) = delete;

    bool ok() const { return xcb_connection_has_error(c_) == 0; }
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }

    // Takes the requests for the window that arrived so far: those with a zero source
    // indication into `ours`, the toolkit's (source 1, an application) into `toolkit`.
    void collect(xcb_window_t window) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->window == window && m->type == state)
                    (m->data.data32[3] == 0 ? ours : toolkit).push_back({m->data.data32[0], m->data.data32[1]});
            }
            free(e);
        }
    }

    // True when the window's 32-bit property holds the value (any item for value 0).
    bool holds(xcb_window_t window, xcb_atom_t property, xcb_atom_t value) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        bool found = false;
        if (r && r->format == 32) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
            const int n = xcb_get_property_value_length(r) / 4;
            found = value == 0 ? n > 0 : std::find(v, v + n, value) != v + n;
        }
        free(r);
        return found;
    }

    // True once the X server shows the window (mapped, and its parents too).
    bool viewable(xcb_window_t window) {
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
        const bool yes = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        free(r);
        return yes;
    }

    xcb_atom_t state = 0, above = 0, below = 0;
    Requests ours, toolkit;

private:
    xcb_connection_t* c_;
};

}  // namespace qortest
