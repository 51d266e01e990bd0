// Pictures against Xvfb: the screen's formats for depths 1, 4, 8, 24 and 32, the
// errors of ChangePicture and the stop rules of gradients.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/picture_fixture.h"

namespace {

// Puts the same render requests to a live Xvfb and to the in-process picture code and expects
// matching answers. Oracle owns the Xvfb process and the xcb connection; its start() has to
// succeed before c, xs or idBase mean anything. The first test turns both format lists into
// sortable tuples. The second builds each object twice under one XID generated by xcb, so one
// value list can go to both servers, and then compares error codes row by row. Fixed totals of
// refusals at the end keep two servers that agree on accepting everything from passing.
struct Oracle {
    qortest::XvfbServer xvfb;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* xs = nullptr;
    uint32_t idBase = 0;
    // Stops at the first step that fails. c may then hold a connection in error state, which xcb
    // still requires to be disconnected, so the destructor tests only for null.
    bool start() {
        if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) return false;
        c = xcb_connect(xvfb.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        idBase = xcb_get_setup(c)->resource_id_base;
        xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // The reply belongs to xcb's per-connection cache and must not be freed.
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_render_id);
        return ext && ext->present;
    }
    // Runs before xvfb is destroyed, so the connection closes while the server object still
    // exists.
    ~Oracle() {
        if (c) xcb_disconnect(c);
    }
};

// depth, type, then the direct fields as the protocol lists them.
using FormatKey = std::tuple<int, int, int, int, int, int, int, int, int, int>;

// Reads the global screenInfo of the in-process server, not Xvfb's, and gives 0 for a depth that
// is not listed there.
int bppOf(int depth) {
    for (int i = 0; i < screenInfo.numPixmapFormats; i++)
        if (screenInfo.formats[i].depth == depth) return screenInfo.formats[i].bitsPerPixel;
    return 0;
}

TEST(PictureReal, FormatsAgreeWithXvfb) {
    Oracle x;
    ASSERT_TRUE(x.start()) << x.xvfb.log();
    xcb_render_query_pict_formats_reply_t* rep =
        xcb_render_query_pict_formats_reply(x.c, xcb_render_query_pict_formats(x.c), nullptr);
    ASSERT_NE(rep, nullptr);
    // Vectors rather than sets, so a format listed twice on one side only would also show as a
    // difference.
    std::vector<FormatKey> theirs;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(rep); it.rem; xcb_render_pictforminfo_next(&it)) {
        const xcb_render_pictforminfo_t* f = it.data;
        // The filter applies to Xvfb's list only. A format of another depth in our list would stay
        // and make the comparison fail.
        if (f->depth != 1 && f->depth != 4 && f->depth != 8 && f->depth != 24 && f->depth != 32) continue;
        const xcb_render_directformat_t& d = f->direct;
        theirs.emplace_back(f->depth, f->type, d.red_shift, d.red_mask, d.green_shift, d.green_mask, d.blue_shift,
                            d.blue_mask, d.alpha_shift, d.alpha_mask);
    }
    // The iterator points into the reply, so it can be released only now that the fields have been
    // copied out.
    free(rep);

    qortest::PictureServer srv;
    PictureScreenPtr ps = GetPictureScreen(srv.screen);
    std::vector<FormatKey> ours;
    bool sawA4 = false;
    for (int i = 0; i < ps->nformats; i++) {
        const PictFormatRec& f = ps->formats[i];
        const DirectFormatRec& d = f.direct;
        // Our list always holds an alpha-4 format at depth 4; Xvfb offers none.
        if (f.depth == 4) {
            EXPECT_EQ(f.format, 0x00014000u);
            sawA4 = true;
            continue;
        }
        // The fields go in the same shift-then-mask order as in the loop above; the tuples compare
        // by position.
        ours.emplace_back(f.depth, f.type, d.red, d.redMask, d.green, d.greenMask, d.blue, d.blueMask, d.alpha,
                          d.alphaMask);
        // The code with the depth's bits per pixel is the one the protocol names.
        const CARD32 code = f.format | CARD32(bppOf(f.depth)) << 24;
        // Starting from code lets a format that none of the cases below names pass as it is. For
        // the named ones the top byte is what gets checked: 0x00028888 at 32 bits per pixel
        // becomes 0x20028888.
        CARD32 want = code;
        if (f.depth == 32 && d.alphaMask == 0xff && d.red == 16) want = 0x20028888u;
        if (f.depth == 1) want = 0x01011000u;
        if (f.depth == 8) want = 0x08018000u;
        // Depth 24 is expected to be stored in 32 bits per pixel, hence 0x20 and not 0x18 in the
        // top byte.
        if (f.depth == 24 && d.red == 16) want = 0x20020888u;
        EXPECT_EQ(code, want);
    }
    // The two servers may list formats in different orders, and the format ids are left out of the
    // tuples because each server assigns its own.
    std::sort(theirs.begin(), theirs.end());
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs);
    // Equality alone would also hold for two empty lists.
    EXPECT_EQ(ours.size(), 13u);
    EXPECT_TRUE(sawA4);
}

// One ChangePicture request with a raw value list (xcb's value-list packing knows
// only the defined bits).
xcb_void_cookie_t changePicture(xcb_connection_t* c, uint32_t picture, uint32_t mask,
                                const std::vector<uint32_t>& values) {
    // The request header is 12 bytes. xcb fills in the major opcode and the length when it sends,
    // so both stay 0 here.
    struct {
        uint8_t major, minor;
        uint16_t length;
        uint32_t picture, mask;
    } head = {0, XCB_RENDER_CHANGE_PICTURE, 0, picture, mask};
    // xcb_send_request uses the two entries before the vector it is given for itself, so the data
    // starts at index 2 and parts + 2 is passed.
    struct iovec parts[4];
    parts[2].iov_base = &head;
    parts[2].iov_len = sizeof head;
    parts[3].iov_base = const_cast<uint32_t*>(values.data());
    parts[3].iov_len = values.size() * 4;
    xcb_protocol_request_t req = {2, &xcb_render_id, XCB_RENDER_CHANGE_PICTURE, 1};
    // The checked flag makes an error come back through xcb_request_check instead of the event
    // queue.
    return {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &req)};
}

// Returns the id of the first direct format that matches, or 0 if there is none. Green and blue
// are not looked at.
uint32_t formatId(xcb_connection_t* c, int depth, uint32_t redMask, int redShift, uint32_t alphaMask) {
    xcb_render_query_pict_formats_reply_t* rep =
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    uint32_t id = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(rep); it.rem; xcb_render_pictforminfo_next(&it)) {
        const xcb_render_pictforminfo_t* f = it.data;
        if (f->depth == depth && f->type == XCB_RENDER_PICT_TYPE_DIRECT && f->direct.red_mask == redMask &&
            f->direct.red_shift == redShift && f->direct.alpha_mask == alphaMask && !id)
            id = f->id;
    }
    free(rep);
    return id;
}

TEST(PictureReal, ChangePictureErrorsAndGradientStopsAgreeWithXvfb) {
    Oracle x;
    ASSERT_TRUE(x.start()) << x.xvfb.log();
    xcb_connection_t* c = x.c;
    const uint32_t argb = formatId(c, 32, 0xff, 16, 0xff), rgb24 = formatId(c, 24, 0xff, 16, 0);
    const uint32_t a8 = formatId(c, 8, 0, 0, 0xff);
    ASSERT_TRUE(argb && rgb24 && a8);

    qortest::PictureServer srv;
    // A resource is filed under the client whose index is in the id's upper bits, so the
    // in-process client must have the index Xvfb gave this connection.
    ClientPtr client = srv.client(CLIENT_ID(x.idBase));
    // The objects on both servers under the same ids.
    auto pixmap = [&](int depth, int w, int h) {
        const uint32_t id = xcb_generate_id(c);
        xcb_create_pixmap(c, uint8_t(depth), id, x.xs->root, uint16_t(w), uint16_t(h));
        PixmapPtr p = srv.screen->CreatePixmap(srv.screen, w, h, depth, 0);
        p->drawable.id = id;
        AddResource(id, RT_PIXMAP, p);
        return id;
    };
    auto picture = [&](uint32_t drawable, uint32_t xformat, CARD32 code) {
        const uint32_t id = xcb_generate_id(c);
        // The check waits for Xvfb's answer, so a picture it refused shows up here and not in a
        // later row.
        EXPECT_EQ(nullptr, xcb_request_check(c, xcb_render_create_picture_checked(c, id, drawable, xformat, 0,
                                                                                   nullptr)));
        DrawablePtr d = nullptr;
        EXPECT_EQ(dixLookupDrawable(&d, drawable, client, M_ANY, DixReadAccess), Success);
        int err = 0;
        // Matched by code because Xvfb's format id means nothing to the in-process server.
        PicturePtr p = CreatePicture(id, d, PictureMatchFormat(srv.screen, d->depth, code), 0, nullptr, client, &err);
        EXPECT_NE(p, nullptr);
        AddResource(id, PictureType, p);
        return id;
    };
    const uint32_t pix32 = pixmap(32, 16, 16), pix8 = pixmap(8, 8, 8), bitmap = pixmap(1, 8, 8);
    const uint32_t win = xcb_generate_id(c);
    xcb_create_window(c, 24, win, x.xs->root, 0, 0, 20, 20, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, x.xs->root_visual, 0,
                      nullptr);
    int wrc = 0;
    WindowPtr w = CreateWindow(win, srv.root, 0, 0, 20, 20, 0, InputOutput, 0, nullptr, 24, client, 0x21, &wrc);
    ASSERT_NE(w, nullptr);
    AddResource(win, RT_WINDOW, w);
    // The target of each row below. The alpha map needs a picture of its own, since a picture
    // cannot be its own map.
    const uint32_t pixPic = picture(pix32, argb, PICT_a8r8g8b8);
    const uint32_t alphaPic = picture(pix32, argb, PICT_a8r8g8b8);
    const uint32_t winPic = picture(win, rgb24, PICT_x8r8g8b8);
    const uint32_t a8Pic = picture(pix8, a8, PICT_a8);
    (void)a8Pic;

    // The rows share one target picture, so accepted values carry over to the next row, on both
    // servers alike.
    struct Row {
        const char* name;
        uint32_t mask;
        std::vector<uint32_t> values;
    } rows[] = {
        {"repeat 3", 0x1, {3}},
        {"repeat 4", 0x1, {4}},
        {"repeat 0xffffffff", 0x1, {0xffffffff}},
        {"alpha map pixmap picture", 0x2, {alphaPic}},
        {"alpha map none", 0x2, {0}},
        {"alpha map window picture", 0x2, {winPic}},
        {"origins", 0x3c, {1, 0xfffe, 3, 4}},
        {"clip mask depth 8", 0x40, {pix8}},
        {"clip mask bitmap", 0x40, {bitmap}},
        {"clip mask none", 0x40, {0}},
        {"graphics exposures 2", 0x80, {2}},
        {"subwindow mode 1", 0x100, {1}},
        {"subwindow mode 2", 0x100, {2}},
        {"poly edge 3", 0x200, {3}},
        {"poly mode 1", 0x400, {1}},
        {"poly mode 7", 0x400, {7}},
        {"dither", 0x800, {12345}},
        {"component alpha 1", 0x1000, {1}},
        {"component alpha 2", 0x1000, {2}},
        {"bit 0x2000", 0x2000, {0}},
        {"bit 0x80000000", 0x80000000u, {1}},
        {"repeat then bit 0x4000", 0x4001, {1, 0}},
        {"bad repeat before a good clip", 0x41, {9, bitmap}},
    };
    int compared = 0, refused = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        xcb_generic_error_t* e = xcb_request_check(c, changePicture(c, pixPic, row.mask, row.values));
        void* found = nullptr;
        ASSERT_EQ(dixLookupResourceByType(&found, pixPic, PictureType, client, DixReadAccess), Success);
        // ChangePicture takes a writable XID list, and the row is const.
        std::vector<XID> v(row.values.begin(), row.values.end());
        // Cleared so that a value left by an earlier row cannot pass for this one's.
        client->errorValue = 0;
        const int rc = ChangePicture(static_cast<PicturePtr>(found), row.mask, v.data(), nullptr, client);
        EXPECT_EQ(rc, e ? e->error_code : 0);
        // The bad value is compared for BadValue only; for the other errors the code alone has to
        // agree.
        if (e && rc == BadValue) {
            EXPECT_EQ(client->errorValue, e->resource_id);
        }
        refused += e != nullptr;
        free(e);
        compared++;
    }
    EXPECT_EQ(compared, int(sizeof rows / sizeof rows[0]));
    EXPECT_EQ(refused, 13);

    // Gradient stops: accepted or refused alike.
    struct Stops {
        // Positions are 16.16 fixed point: 0x8000 is 0.5 and 0x10000 is 1.0.
        std::vector<int32_t> stops;
    } stopRows[] = {
        {{0, 0x8000, 0x8000, 0x10000}}, {{0, 0x10001}}, {{0x10001}}, {{0x8000, 0x7fff}}, {{-1, 0x10000}},
        {{-2, 0}},                      {{0x10000}},    {{}},        {{0, 0, 0, 0}},
    };
    int stopsRefused = 0;
    for (const Stops& row : stopRows) {
        SCOPED_TRACE(::testing::PrintToString(row.stops));
        std::vector<xcb_render_color_t> colours(row.stops.size(), xcb_render_color_t{0xffff, 0, 0, 0xffff});
        const uint32_t id = xcb_generate_id(c);
        xcb_generic_error_t* e = xcb_request_check(
            c, xcb_render_create_linear_gradient_checked(c, id, {0, 0}, {0x10000, 0}, uint32_t(row.stops.size()),
                                                          row.stops.data(), colours.data()));
        PicturePtr p = createSourcePicture();
        ASSERT_NE(p, nullptr);
        // Zeroed, so FreePicture finds null and not garbage in whatever a refused gradient never
        // filled in.
        p->pSourcePict = static_cast<SourcePictPtr>(calloc(1, sizeof(SourcePict)));
        p->pSourcePict->type = SourcePictTypeLinear;
        std::vector<xFixed> stops(row.stops.begin(), row.stops.end());
        std::vector<xRenderColor> ours(stops.size(), xRenderColor{0xffff, 0, 0, 0xffff});
        // Neither Success nor an error code, so initGradient has to write the result itself even
        // when it accepts.
        int err = -1;
        initGradient(p->pSourcePict, int(stops.size()), stops.data(), ours.data(), &err);
        EXPECT_EQ(err, e ? e->error_code : 0);
        // A refused gradient never came into being on Xvfb, so there is nothing to free under its
        // id.
        if (!e) xcb_render_free_picture(c, id);
        stopsRefused += e != nullptr;
        free(e);
        FreePicture(p, 0);
    }
    // Refused are the two lists reaching 0x10001, the descending pair, the one starting at -2 and
    // the empty one; -1 as a first stop is accepted.
    EXPECT_EQ(stopsRefused, 5);
    xcb_destroy_window(c, win);
}

}  // namespace
