// A small X selection peer for the clipboard tests, written straight on xcb so that it
// shows what goes over the wire:
//   selection_peer request SELECTION TARGET OUTFILE
//     asks the owner of SELECTION for TARGET, prints "type=<atom> format=<n>
//     length=<n>" and writes the bytes to OUTFILE; exit status 1 when refused.
//   selection_peer own SELECTION TARGET FILE
//     owns SELECTION offering TARGET (and TARGETS) with FILE's bytes, prints "ready",
//     then "request <atom>" for each conversion asked of it, refusing every other
//     target; ends when it loses the selection.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    // The zero asks the server to create the atom when it does not exist, so None comes back only
    // when the reply fails.
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
}

std::string atomName(xcb_connection_t* c, xcb_atom_t a) {
    // Zero is not a valid atom, so it is named here without asking; for another atom that the
    // server rejects, the null reply gives "?".
    if (a == XCB_ATOM_NONE) return "None";
    xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
    std::string s = r ? std::string(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r)) : "?";
    free(r);
    return s;
}

xcb_window_t makeWindow(xcb_connection_t* c, xcb_screen_t* screen) {
    const xcb_window_t w = xcb_generate_id(c);
    // SelectionNotify, SelectionRequest and SelectionClear are delivered without being selected;
    // this mask adds PropertyNotify events, which the loops in request and own free and skip.
    const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, mask);
    return w;
}

// Asks for the conversion, waits for the owner's SelectionNotify, then reads the property named in
// the request from this client's own window w.
int request(xcb_connection_t* c, xcb_window_t w, const char* sel, const char* target, const char* out) {
    const xcb_atom_t prop = atom(c, "QOR_PEER_PROP");
    xcb_convert_selection(c, w, atom(c, sel), atom(c, target), prop, XCB_CURRENT_TIME);
    xcb_flush(c);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        // The owner answers through SendEvent, which sets the top bit of the type: 31 arrives as
        // 159, and the mask 0x7F brings it back to 31.
        if ((e->response_type & 0x7F) != XCB_SELECTION_NOTIFY) {
            free(e);
            continue;
        }
        auto* n = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        // n points into e, so the property is copied before the event is freed.
        const xcb_atom_t got = n->property;
        free(e);
        if (got == XCB_ATOM_NONE) {
            printf("refused\n");
            return 1;
        }
        // The 1 deletes the property once it has been read to its end. The length limit counts
        // four-byte units, so 1 << 24 allows 64 MiB.
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 1, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
        if (!r) return 1;
        const int len = xcb_get_property_value_length(r);
        printf("type=%s format=%u length=%d\n", atomName(c, r->type).c_str(), r->format, len);
        FILE* f = fopen(out, "wb");
        if (f) {
            fwrite(xcb_get_property_value(r), 1, static_cast<size_t>(len), f);
            fclose(f);
        }
        free(r);
        return 0;
    }
    // xcb_wait_for_event returned null: the connection broke before an answer came.
    return 1;
}

int own(xcb_connection_t* c, xcb_window_t w, const char* sel, const char* target, const char* file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const xcb_atom_t selection = atom(c, sel), offered = atom(c, target), targets = atom(c, "TARGETS");
    xcb_set_selection_owner(c, w, selection, XCB_CURRENT_TIME);
    xcb_flush(c);
    printf("ready\n");
    // Standard output into a pipe is buffered, so a reader waiting for the line needs the flush.
    fflush(stdout);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const int type = e->response_type & 0x7F;
        if (type == XCB_SELECTION_CLEAR) {
            free(e);
            return 0;
        }
        if (type != XCB_SELECTION_REQUEST) {
            free(e);
            continue;
        }
        auto* q = reinterpret_cast<xcb_selection_request_event_t*>(e);
        printf("request %s\n", atomName(c, q->target).c_str());
        fflush(stdout);
        xcb_selection_notify_event_t n;
        memset(&n, 0, sizeof n);
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = q->time;
        n.requestor = q->requestor;
        n.selection = q->selection;
        n.target = q->target;
        // None tells the requestor that it was refused. It is replaced only in the two branches
        // that store data.
        n.property = XCB_ATOM_NONE;
        // Older clients may leave the property as None; the ICCCM convention is then to use the
        // target atom as the property name.
        const xcb_atom_t prop = q->property != XCB_ATOM_NONE ? q->property : q->target;
        if (q->target == targets) {
            const xcb_atom_t list[] = {targets, offered};
            // Format 32 counts atoms, so the length is 2, whereas the data branch below uses
            // format 8 and counts bytes.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, q->requestor, prop, XCB_ATOM_ATOM, 32, 2, list);
            n.property = prop;
        } else if (q->target == offered) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, q->requestor, prop, offered, 8,
                                static_cast<uint32_t>(bytes.size()), bytes.data());
            n.property = prop;
        }
        // The property is written before the notification, as the requestor may read it as soon as
        // the event arrives.
        xcb_send_event(c, 0, q->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
        xcb_flush(c);
        free(e);
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s request|own SELECTION TARGET FILE\n", argv[0]);
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 2;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = makeWindow(c, screen);
    const std::string mode = argv[1];
    const int rc = mode == "own" ? own(c, w, argv[2], argv[3], argv[4]) : request(c, w, argv[2], argv[3], argv[4]);
    xcb_disconnect(c);
    return rc;
}
