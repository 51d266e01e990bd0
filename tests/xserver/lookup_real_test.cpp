// Lookup errors against Xvfb: the same request shapes on the same kinds of ids give
// the same error codes and bad values on both servers.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "support/xvfb_server.h"
#include "xserver/core_fixture.h"
#include "xserver/include/dix.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/resource.h"

namespace {

using qortest::CoreServer;

enum Kind { KWindow, KPixmap, KGc, KUnused };
enum Op { MapWindow, GetGeometry, FreePixmap, FreeGC, FreeCursor, FreeColormap, CloseFont };

struct Error {
    int code;
    uint32_t value;
};

// Xvfb: the request on the object's id; the error's code and bad value, or 0.
Error onXvfb(xcb_connection_t* c, Op op, xcb_window_t id) {
    xcb_void_cookie_t ck{};
    xcb_generic_error_t* e = nullptr;
    switch (op) {
        case MapWindow: ck = xcb_map_window_checked(c, id); break;
        case GetGeometry: free(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), &e)); break;
        case FreePixmap: ck = xcb_free_pixmap_checked(c, id); break;
        case FreeGC: ck = xcb_free_gc_checked(c, id); break;
        case FreeCursor: ck = xcb_free_cursor_checked(c, id); break;
        case FreeColormap: ck = xcb_free_colormap_checked(c, id); break;
        case CloseFont: ck = xcb_close_font_checked(c, id); break;
    }
    if (op != GetGeometry) e = xcb_request_check(c, ck);
    Error r = {0, 0};
    if (e) {
        r = {e->error_code, e->resource_id};
        free(e);
    }
    return r;
}

// Ours: the lookup that request makes.
Error onOurs(ClientPtr client, Op op, XID id) {
    client->errorValue = 0;
    int rc = -1;
    switch (op) {
        case MapWindow: {
            WindowPtr w;
            rc = dixLookupWindow(&w, id, client, DixReadAccess);
            break;
        }
        case GetGeometry: {
            DrawablePtr d;
            rc = dixLookupDrawable(&d, id, client, Mask(M_ANY), DixReadAccess);
            break;
        }
        case FreePixmap: rc = dixLookupResourceByType(nullptr, id, RT_PIXMAP, client, DixDestroyAccess); break;
        case FreeGC: {
            GCPtr g;
            rc = dixLookupGC(&g, id, client, DixDestroyAccess);
            break;
        }
        case FreeCursor: rc = dixLookupResourceByType(nullptr, id, RT_CURSOR, client, DixDestroyAccess); break;
        case FreeColormap: rc = dixLookupResourceByType(nullptr, id, RT_COLORMAP, client, DixDestroyAccess); break;
        case CloseFont: rc = dixLookupResourceByType(nullptr, id, RT_FONT, client, DixDestroyAccess); break;
    }
    return {rc, rc == Success ? 0u : client->errorValue};
}

TEST(Lookups, ErrorsAndBadValuesEqualXvfbs) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    ASSERT_EQ(setup->resource_id_mask, 0x001FFFFFu);  // the same id layout as ours

    // The same objects on Xvfb, by kind: a window, a pixmap, a GC, an id not in use.
    XID xid[4];
    xid[KWindow] = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, xid[KWindow], screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xid[KPixmap] = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, xid[KPixmap], screen->root, 4, 4);
    xid[KGc] = xcb_generate_id(c);
    xcb_create_gc(c, xid[KGc], screen->root, 0, nullptr);
    xid[KUnused] = xcb_generate_id(c);

    CoreServer server;
    const int index = CLIENT_ID(setup->resource_id_base);
    ClientPtr client = server.client(index);
    ASSERT_EQ(client->clientAsMask, setup->resource_id_base);
    DrawableRec window{}, pixmap{};
    window.type = DRAWABLE_WINDOW;
    pixmap.type = DRAWABLE_PIXMAP;
    int gc = 0;
    ASSERT_TRUE(AddResource(xid[KWindow], RT_WINDOW, &window));
    ASSERT_TRUE(AddResource(xid[KPixmap], RT_PIXMAP, &pixmap));
    ASSERT_TRUE(AddResource(xid[KGc], RT_GC, &gc));

    // Ops that would change Xvfb's state on success run last on their object.
    const Op ops[] = {GetGeometry, FreeCursor, FreeColormap, CloseFont, MapWindow, FreeGC, FreePixmap};
    int compared = 0, errors = 0;
    for (Op op : ops) {
        for (int k = KWindow; k <= KUnused; k++) {
            SCOPED_TRACE(testing::Message() << "op " << op << " kind " << k);
            const Error theirs = onXvfb(c, op, xid[k]);
            const Error ours = onOurs(client, op, xid[k]);
            EXPECT_EQ(ours.code, theirs.code);
            EXPECT_EQ(ours.value, theirs.value);
            compared++;
            errors += theirs.code != 0;
        }
    }
    EXPECT_EQ(compared, 28);
    // The stand-in objects are no real pixmap and GC: drop them without their
    // delete functions.
    FreeResource(xid[KPixmap], RT_PIXMAP);
    FreeResource(xid[KWindow], RT_WINDOW);  // a bare drawable head, not a window of a tree
    FreeResource(xid[KGc], RT_GC);
    EXPECT_GE(errors, 20);  // the table is mostly errors, as intended
    xcb_disconnect(c);
}

}  // namespace
