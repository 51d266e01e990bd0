// The visuals, colormaps, clip lists and exposures of our window management against
// Xvfb: random window scenarios give the same root images and visibility after every
// step, exposed regions are painted where Xvfb reports Expose rectangles, and the
// colormap answers of static visuals agree.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/include/colormap.h"
#include "xserver/mi_fixture.h"

namespace qortest {
namespace {

// Holds one running Xvfb together with an xcb connection to it. The destructor body runs before
// the members are destroyed, so the connection is closed while the server still runs. Records
// reached through screen live in the connection's setup data and must not be used after this
// object is gone.
struct Xvfb {
    XvfbServer server;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    bool start(const std::vector<std::string>& args) {
        // With -noreset the server keeps its state when its last client disconnects, so a
        // connection that comes and goes before this one causes no reset.
        std::vector<std::string> a = {"-noreset"};
        a.insert(a.end(), args.begin(), args.end());
        if (!server.start(a)) return false;
        c = xcb_connect(server.display().c_str(), nullptr);
        // xcb_connect returns a connection object even when it fails. It stays in c, so the
        // destructor releases it on this path too.
        if (xcb_connection_has_error(c)) return false;
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        return true;
    }
    ~Xvfb() {
        if (c) xcb_disconnect(c);
    }
    // The visual record of an id, with its depth.
    const xcb_visualtype_t* visual(xcb_visualid_t id, int* depthOut = nullptr) const {
        // A visual record does not carry its depth. The depth belongs to the list the record sits
        // in, so the search goes through the depths and then through the visuals of each.
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id) {
                    // The depth is written only on a match, so a caller's variable keeps its value
                    // when the id is unknown and nullptr comes back.
                    if (depthOut) *depthOut = d.data->depth;
                    return v.data;
                }
        return nullptr;
    }
    // Returns copies in the server's order, and an empty vector when the screen does not offer the
    // depth.
    std::vector<xcb_visualtype_t> visualsOfDepth(int depth) const {
        std::vector<xcb_visualtype_t> out;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
            if (d.data->depth == depth)
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) out.push_back(*v.data);
        return out;
    }
};

// A macro and not a function, because it declares the server in the caller's scope and GTEST_FAIL
// returns from the caller, which must therefore return void. The argument list is variadic because
// the preprocessor splits a braced list such as {"-screen", "0"} at its commas, and __VA_ARGS__
// joins it again.
#define START_XVFB(x, ...)                                  \
    Xvfb x;                                                 \
    if (!x.start(__VA_ARGS__)) {                            \
        GTEST_FAIL() << "Xvfb did not start: " << x.server.log(); \
    }

// Empties the global list of registered visuals. The next pointer is read before the node is
// freed, and the head moves on with each node, so the list ends as null and an empty list is left
// alone. Without this, nodes from an earlier registration would stay at the head that the tests
// read.
void clearRegistry() {
    while (miVisuals) {
        miVisualsPtr n = miVisuals->next;
        free(miVisuals);
        miVisuals = n;
    }
}

TEST(MiRealVisuals, Depth24TrueColorAndDirectColorAndDefaultMasks) {
    START_XVFB(x, {"-screen", "0", "320x240x24"});
    clearRegistry();
    ASSERT_TRUE(miSetVisualTypesAndMasks(24, (1 << TrueColor) | (1 << DirectColor), 8, TrueColor, 0xff0000, 0x00ff00,
                                         0x0000ff));
    ASSERT_NE(miVisuals, nullptr);
    // A copy, because clearing the registry frees the node. The next pointer in the copy must not
    // be followed afterwards.
    const miVisualsRec node = *miVisuals;
    clearRegistry();
    int compared = 0;
    for (int cls : {TrueColor, DirectColor}) {
        ASSERT_TRUE(node.visuals & (1 << cls));
        for (const xcb_visualtype_t& v : x.visualsOfDepth(24)) {
            // Xvfb may list several visuals of one class. The first match is compared and the
            // break below ends the search for that class.
            if (v._class != cls) continue;
            SCOPED_TRACE(cls);
            EXPECT_EQ(v.bits_per_rgb_value, node.bitsPerRGB);
            // For depth 24 this is 1 << (26 / 3) = 1 << 8, so 256 entries, one for each value of
            // an 8-bit channel.
            EXPECT_EQ(v.colormap_entries, 1 << ((node.depth + 2) / 3));
            EXPECT_EQ(v.red_mask, node.redMask);
            EXPECT_EQ(v.green_mask, node.greenMask);
            EXPECT_EQ(v.blue_mask, node.blueMask);
            compared++;
            break;
        }
    }
    // Catches a class that Xvfb does not offer at depth 24. The loop would otherwise pass without
    // having compared anything.
    EXPECT_EQ(compared, 2);
    EXPECT_EQ(node.count, 2);
    EXPECT_EQ(maskShift(node.redMask), 16);

    // Xvfb's depth-8 StaticColor visual has the masks our registry derives from the
    // depth when none are given.
    START_XVFB(x8, {"-screen", "0", "320x240x8", "-cc", "2"});
    const xcb_visualtype_t* sc = x8.visual(x8.screen->root_visual);
    ASSERT_NE(sc, nullptr);
    ASSERT_EQ(sc->_class, StaticColor);
    // The registry was emptied above, so miVisuals is the node made here. The three zero masks ask
    // the registry to work out its own.
    ASSERT_TRUE(miSetVisualTypesAndMasks(8, 1 << StaticColor, 8, StaticColor, 0, 0, 0));
    EXPECT_EQ(sc->red_mask, miVisuals->redMask);
    EXPECT_EQ(sc->green_mask, miVisuals->greenMask);
    EXPECT_EQ(sc->blue_mask, miVisuals->blueMask);
    clearRegistry();
}

// Adds a visual copied from Xvfb's to our screen's depth; returns our record.
VisualPtr addVisual(ScreenPtr s, int depth, const xcb_visualtype_t& xv) {
    // realloc may move the array, so visual pointers taken from this screen earlier are no longer
    // valid after a call. The count goes up only once the larger array is in place.
    VisualPtr visuals = static_cast<VisualPtr>(realloc(s->visuals, sizeof(VisualRec) * size_t(s->numVisuals + 1)));
    if (!visuals) return nullptr;
    s->visuals = visuals;
    VisualRec& v = visuals[s->numVisuals++];
    v = VisualRec{};
    // The id is the same on each call, so it stays unique only while a screen gets one visual this
    // way.
    v.vid = 0x40;
    v.c_class = int16_t(xv._class);
    v.bitsPerRGBValue = int16_t(xv.bits_per_rgb_value);
    v.ColormapEntries = int16_t(xv.colormap_entries);
    v.nplanes = int16_t(depth);
    v.redMask = xv.red_mask;
    v.greenMask = xv.green_mask;
    v.blueMask = xv.blue_mask;
    // The offset is the position of the lowest set bit of the mask, for example 16 for 0xff0000. A
    // zero mask gives 0.
    v.offsetRed = maskShift(xv.red_mask);
    v.offsetGreen = maskShift(xv.green_mask);
    v.offsetBlue = maskShift(xv.blue_mask);
    // The new visual also has to be listed under its depth, since a depth names its visuals by id.
    // If the screen does not have the depth, no list changes.
    for (int i = 0; i < s->numDepths; i++) {
        DepthRec& d = s->allowedDepths[i];
        if (d.depth != depth) continue;
        VisualID* ids = static_cast<VisualID*>(realloc(d.vids, sizeof(VisualID) * size_t(d.numVids + 1)));
        if (!ids) return nullptr;
        d.vids = ids;
        d.vids[d.numVids++] = v.vid;
    }
    // The pointer goes into the screen's array and holds until that array is next reallocated.
    return &v;
}

struct Rgb {
    uint16_t r, g, b;
};
// Full and zero channels test the ends of the range, and unequal channels would show a swapped
// order. Values such as 0x1234, whose two bytes differ, show the rounding: with 8 bits per channel
// the answer is 0x1212.
const Rgb kAsked[] = {{0x1234, 0x1234, 0x1234}, {0x1234, 0x5678, 0x9abc}, {65535, 0, 0}, {0, 65535, 0},
                      {0, 0, 65535}, {30000, 30000, 30000}, {65535, 65535, 65535}, {0, 0, 0}, {40000, 1000, 52000}};

// AllocColor answers of Xvfb's default colormap and of ours over the same visual.
void compareAllocColors(Xvfb& x, ColormapPtr ours, ClientPtr client) {
    for (const Rgb& a : kAsked) {
        SCOPED_TRACE(std::to_string(a.r) + "," + std::to_string(a.g) + "," + std::to_string(a.b));
        // Asking for the reply at once waits for the server, and a null reply means that the
        // request failed.
        auto* rep = xcb_alloc_color_reply(x.c, xcb_alloc_color(x.c, x.screen->default_colormap, a.r, a.g, a.b), nullptr);
        ASSERT_NE(rep, nullptr);
        // AllocColor writes the color it really gave back into its arguments, so it works on
        // copies. Those values are then compared with the ones in Xvfb's reply.
        unsigned short r = a.r, g = a.g, b = a.b;
        Pixel pix = 0;
        // A failing ASSERT leaves only this helper. The calling test goes on and still frees its
        // colormap.
        ASSERT_EQ(AllocColor(ours, &r, &g, &b, &pix, client->index), Success);
        EXPECT_EQ(r, rep->red);
        EXPECT_EQ(g, rep->green);
        EXPECT_EQ(b, rep->blue);
        EXPECT_EQ(pix, rep->pixel);
        free(rep);
    }
}

TEST(MiRealColormaps, Depth24AllocColor) {
    START_XVFB(x, {"-screen", "0", "320x240x24"});
    FbServer server;
    ScreenPtr s = server.screen;
    ColormapPtr cmap = nullptr;
    const XID id = FakeClientID(0);
    // The colormap is registered under id and belongs to the resource table, so it is released
    // through FreeResource below and not through the pointer. That has to happen before the server
    // object goes out of scope.
    ASSERT_EQ(CreateColormap(id, s, &s->visuals[0], &cmap, AllocNone, 0), Success);
    compareAllocColors(x, cmap, server.client(1));
    FreeResource(id, RT_NONE);
}

TEST(MiRealColormaps, Depth8StaticGrayAndStaticColor) {
    // The two settings give an 8-bit root visual of class StaticGray and StaticColor. The class is
    // asserted below before anything is compared, so a server that chose otherwise fails there and
    // not in the color values.
    for (const char* cc : {"0", "2"}) {
        SCOPED_TRACE(std::string("-cc ") + cc);
        START_XVFB(x, {"-screen", "0", "320x240x8", "-cc", cc});
        int depth = 0;
        const xcb_visualtype_t* xv = x.visual(x.screen->root_visual, &depth);
        ASSERT_NE(xv, nullptr);
        ASSERT_EQ(depth, 8);
        ASSERT_EQ(xv->_class, std::string(cc) == "0" ? StaticGray : StaticColor);
        FbServer server;
        ScreenPtr s = server.screen;
        VisualPtr ours = addVisual(s, 8, *xv);
        ASSERT_NE(ours, nullptr);
        ColormapPtr cmap = nullptr;
        const XID id = FakeClientID(0);
        ASSERT_EQ(CreateColormap(id, s, ours, &cmap, AllocAll, 0), Success);
        // Depth 8 has 256 pixel values, so one query covers the whole colormap.
        std::vector<uint32_t> pixels(256);
        for (uint32_t i = 0; i < 256; i++) pixels[i] = i;
        auto* rep = xcb_query_colors_reply(
            x.c, xcb_query_colors(x.c, x.screen->default_colormap, 256, pixels.data()), nullptr);
        ASSERT_NE(rep, nullptr);
        ASSERT_EQ(xcb_query_colors_colors_length(rep), 256);
        const xcb_rgb_t* theirs = xcb_query_colors_colors(rep);
        // The wire uses 32-bit pixels while QueryColors takes the server's Pixel type, so the
        // values are converted element by element and not cast.
        std::vector<Pixel> pix(pixels.begin(), pixels.end());
        std::vector<xrgb> mine(256);
        ASSERT_EQ(QueryColors(cmap, 256, pix.data(), mine.data(), server.client(1)), Success);
        int differ = 0;
        for (int i = 0; i < 256; i++) {
            if (mine[size_t(i)].red != theirs[i].red || mine[size_t(i)].green != theirs[i].green ||
                mine[size_t(i)].blue != theirs[i].blue) {
                // Only the first four differences are printed. A map that is wrong throughout
                // would otherwise add 256 failures.
                if (differ++ < 4)
                    ADD_FAILURE() << "pixel " << i << ": ours " << mine[size_t(i)].red << "," << mine[size_t(i)].green
                                  << "," << mine[size_t(i)].blue << " Xvfb " << theirs[i].red << "," << theirs[i].green
                                  << "," << theirs[i].blue;
            }
        }
        free(rep);
        // Entries of static visuals are read-only, so here AllocColor has to answer with an
        // existing entry. The query above checks the table and this call checks the choice made
        // from it.
        compareAllocColors(x, cmap, server.client(1));
        FreeResource(id, RT_NONE);
    }
}

// Runs the rows on Xvfb with the same window indexes.
class XvfbRowRunner {
public:
    explicit XvfbRowRunner(Xvfb& x) : x_(x) {}
    // Turns one step into requests without waiting for a reply, which lets the caller send a whole
    // row ahead of the answers. The window a step names must have been created by an earlier step.
    void apply(const WinStep& st) {
        xcb_connection_t* c = x_.c;
        if (st.op == WinStep::OpCreate) {
            // The table grows up to the index used and fills gaps with 0. An index that is created
            // again replaces the old id.
            if (size_t(st.win) >= ids_.size()) ids_.resize(size_t(st.win) + 1, 0);
            const xcb_window_t id = xcb_generate_id(c);
            ids_[size_t(st.win)] = id;
            // The X protocol reads the values in ascending order of their mask bits: background,
            // border, override-redirect, event mask. A new attribute has to be inserted at the
            // place of its bit, or the server assigns the values to the wrong attributes.
            uint32_t mask, v[5];
            int n = 0;
            if (st.bg == BgPixel) {
                mask = XCB_CW_BACK_PIXEL;
                v[n++] = st.pixel;
            } else {
                mask = XCB_CW_BACK_PIXMAP;
                // Any background other than a pixel, None or a pattern is sent as ParentRelative.
                // A pattern pixmap is made while this value is worked out, so its requests precede
                // the one that creates the window.
                v[n++] = st.bg == BgNone     ? uint32_t(XCB_BACK_PIXMAP_NONE)
                         : st.bg == BgPixmap ? pattern(st.pattern)
                                             : uint32_t(XCB_BACK_PIXMAP_PARENT_RELATIVE);
            }
            mask |= (st.borderPattern >= 0 ? XCB_CW_BORDER_PIXMAP : XCB_CW_BORDER_PIXEL) | XCB_CW_OVERRIDE_REDIRECT |
                    XCB_CW_EVENT_MASK;
            v[n++] = st.borderPattern >= 0 ? pattern(st.borderPattern) : st.border;
            v[n++] = 1;
            // Selected in the create request itself, so the first map of the window already
            // reports its visibility.
            v[n++] = XCB_EVENT_MASK_VISIBILITY_CHANGE;
            // A negative parent index stands for the root window.
            const xcb_window_t parent = st.parent < 0 ? x_.screen->root : ids_[size_t(st.parent)];
            xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, int16_t(st.x), int16_t(st.y), uint16_t(st.w),
                              uint16_t(st.h), uint16_t(st.bw), XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              mask, v);
            return;
        }
        const xcb_window_t w = ids_[size_t(st.win)];
        switch (st.op) {
            case WinStep::OpMap: xcb_map_window(c, w); break;
            case WinStep::OpUnmap: xcb_unmap_window(c, w); break;
            case WinStep::OpRaise:
            case WinStep::OpLower: {
                uint32_t v = st.op == WinStep::OpRaise ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
                xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, &v);
                break;
            }
            case WinStep::OpAbove:
            case WinStep::OpBelow: {
                // The sibling comes before the stack mode because its mask bit is the lower one.
                uint32_t v[2] = {ids_[size_t(st.sibling)],
                                 uint32_t(st.op == WinStep::OpAbove ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW)};
                xcb_configure_window(c, w, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, v);
                break;
            }
            // The id stays in the table after the window is gone, until its index is created again
            // or clear() runs.
            case WinStep::OpDestroy: xcb_destroy_window(c, w); break;
            case WinStep::OpUnmapSubwindows: xcb_unmap_subwindows(c, w); break;
            case WinStep::OpMapSubwindows: xcb_map_subwindows(c, w); break;
            // Changing the background does not repaint anything, so a clear follows to make the
            // new one visible. For this operation x, y, w and h are the area to clear inside the
            // window, not the window's geometry. The 0 argument turns off Expose events for it.
            case WinStep::OpBackground: {
                uint32_t v = st.bg == BgPixel    ? st.pixel
                             : st.bg == BgNone   ? uint32_t(XCB_BACK_PIXMAP_NONE)
                             : st.bg == BgPixmap ? pattern(st.pattern)
                                                 : uint32_t(XCB_BACK_PIXMAP_PARENT_RELATIVE);
                xcb_change_window_attributes(c, w, st.bg == BgPixel ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP, &v);
                xcb_clear_area(c, 0, w, int16_t(st.x), int16_t(st.y), uint16_t(st.w), uint16_t(st.h));
                break;
            }
            default: break;
        }
    }
    // Gives 0 for an index beyond the table, and also for a gap in it.
    xcb_window_t id(int i) const { return size_t(i) < ids_.size() ? ids_[size_t(i)] : 0; }
    // Destroys every child of the root, whoever created it. Pixmaps are not windows, so the
    // patterns survive and serve the next row.
    void clear() {
        xcb_destroy_subwindows(x_.c, x_.screen->root);
        ids_.clear();
    }
    // The pattern pixmaps (made on first use, kept for the runner's life).
    uint32_t pattern(int i) {
        // The first call makes all the patterns at once, and later calls only look up the id. The
        // index must be below kPatterns.
        if (patterns_.empty()) {
            const xcb_gcontext_t gc = xcb_generate_id(x_.c);
            for (int k = 0; k < kPatterns; k++) {
                const xcb_pixmap_t p = xcb_generate_id(x_.c);
                xcb_create_pixmap(x_.c, 24, p, x_.screen->root, uint16_t(kPatternSizes[k][0]),
                                  uint16_t(kPatternSizes[k][1]));
                // A graphics context needs a drawable to take its depth and root from, so it is
                // made with the first pixmap. The others have the same depth, so it serves them
                // too.
                if (!k) xcb_create_gc(x_.c, gc, p, 0, nullptr);
                const std::vector<uint32_t> px = patternPixels(k);
                // Depth 24 travels as 32 bits per pixel, hence four bytes for each and no padding
                // at the row ends. The values go out in host byte order, so both sides must share
                // it.
                xcb_put_image(x_.c, XCB_IMAGE_FORMAT_Z_PIXMAP, p, gc, uint16_t(kPatternSizes[k][0]),
                              uint16_t(kPatternSizes[k][1]), 0, 0, 0, 24, uint32_t(px.size() * 4),
                              reinterpret_cast<const uint8_t*>(px.data()));
                patterns_.push_back(p);
            }
            xcb_free_gc(x_.c, gc);
        }
        return patterns_[size_t(i)];
    }

private:
    Xvfb& x_;
    std::vector<xcb_window_t> ids_;
    std::vector<xcb_pixmap_t> patterns_;
};

// Xvfb's root image of the area (pixels masked to 24 bits) from a GetImage reply.
std::vector<uint32_t> xvfbImage(Xvfb& x, xcb_get_image_cookie_t ck, int w = kAreaW, int h = kAreaH) {
    std::vector<uint32_t> out;
    // Waits until the server has carried out this request and the ones before it.
    auto* rep = xcb_get_image_reply(x.c, ck, nullptr);
    if (rep) {
        const uint32_t* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(rep));
        // Takes 32-bit pixels in unpadded rows, so w and h must be those of the requested area.
        // Without a reply the vector stays empty, which the caller notices by its size.
        out.assign(px, px + size_t(w) * size_t(h));
        for (uint32_t& p : out) p &= 0xFFFFFF;
        free(rep);
    }
    return out;
}

// Each row runs on both servers with Xvfb's requests pipelined: an image is asked for
// after every step, and the visibility events are matched to the steps by the
// sequence numbers they carry (an event comes from the request being processed).
void runScenarioRows(Xvfb& x, const std::vector<WinRow>& rows, int* stepsOut, int* visibilityOut) {
    MiServer server;
    constexpr uint32_t kRootPixel = 0x203040;
    // Both roots get the same background, since the compared area also shows the places no window
    // covers. Xvfb needs the clear as well, where a width and height of 0 reach to the edges of
    // the window.
    server.setRootBackground(kRootPixel);
    {
        uint32_t v = kRootPixel;
        xcb_change_window_attributes(x.c, x.screen->root, XCB_CW_BACK_PIXEL, &v);
        xcb_clear_area(x.c, 0, x.screen->root, 0, 0, 0, 0);
    }
    XvfbRowRunner theirs(x);
    int steps = 0, visibilityCompared = 0;
    // What one step left behind. Our image and visibilities are copied at once, because the next
    // step changes them, while Xvfb's image is only a cookie until the row has been sent.
    struct Snapshot {
        std::vector<uint32_t> image;
        std::vector<int> visibility;  // per window index: -1 not viewable
        xcb_get_image_cookie_t cookie;
    };
    for (const WinRow& row : rows) {
        OurRowRunner ours(server);
        std::vector<Snapshot> snaps;
        for (const WinStep& st : row.steps) {
            ours.apply(st);
            theirs.apply(st);
            Snapshot sn;
            sn.image = ourArea(server);
            for (size_t i = 0; i < ours.size(); i++) {
                WindowPtr w = ours.window(int(i));
                // A window that is destroyed or not viewable is stored as -1, and the comparison
                // skips it.
                sn.visibility.push_back(w && w->viewable ? int(w->visibility) : -1);
            }
            // Sent right after the step's own requests, so its sequence number also marks where
            // the step ends.
            sn.cookie = xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen->root, 0, 0, kAreaW, kAreaH, ~0u);
            snaps.push_back(std::move(sn));
        }
        std::vector<std::vector<uint32_t>> images;
        // Replies are collected after the last step has been sent, so the steps do not each wait
        // for a round trip. Replies and events arrive in order, so once the last image is here the
        // events of the row have arrived too, and the polling below finds them without blocking.
        for (Snapshot& sn : snaps) images.push_back(xvfbImage(x, sn.cookie));
        struct Ev {
            uint32_t seq;
            xcb_window_t win;
            int state;
        };
        std::vector<Ev> events;
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
            // The top bit of the type marks events made by SendEvent and is masked off.
            if ((e->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
                auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(e);
                // An event carries 16 bits of its sequence number on the wire. full_sequence is
                // xcb's widened value, which can be compared with the number in a cookie.
                events.push_back(Ev{e->full_sequence, v->window, v->state});
            }
            free(e);
        }
        // The last reported state of each window. It is carried from step to step, because the
        // server sends an event only when the visibility changes.
        std::map<xcb_window_t, int> visibility;
        size_t nextEvent = 0;
        bool bad = false;
        for (size_t n = 0; n < snaps.size() && !bad; n++) {
            const std::vector<uint32_t>& a = snaps[n].image;
            const std::vector<uint32_t>& b = images[n];
            // Returns before the counts are stored, so the caller's counts stay 0 and miss its
            // minimum as well.
            ASSERT_EQ(b.size(), a.size()) << "no image from Xvfb";
            steps++;
            std::string history;
            for (size_t k = 0; k <= n; k++) history += "\n  " + stepText(row.steps[k]);
            if (memcmp(a.data(), b.data(), a.size() * sizeof(uint32_t))) {
                for (size_t i = 0; i < a.size(); i++) {
                    // Only the first different pixel is reported, with the steps that led to it.
                    // Index i is column i % kAreaW in row i / kAreaW.
                    if (a[i] == b[i]) continue;
                    ADD_FAILURE() << "row " << row.number << " step " << n << ": pixel (" << i % kAreaW << ", "
                                  << i / kAreaW << ") ours " << std::hex << a[i] << " Xvfb " << b[i] << std::dec
                                  << history;
                    bad = true;
                    break;
                }
            }
            // Takes the events of this step. If the step was request 11 and its image request 12,
            // an event with number 11 is applied now, and one from the next step, 13 or later,
            // waits. Of several events for one window the last counts.
            while (nextEvent < events.size() && events[nextEvent].seq < snaps[n].cookie.sequence) {
                visibility[events[nextEvent].win] = events[nextEvent].state;
                nextEvent++;
            }
            for (size_t i = 0; i < snaps[n].visibility.size() && !bad; i++) {
                if (snaps[n].visibility[i] < 0) continue;
                auto it = visibility.find(theirs.id(int(i)));
                // Without an event so far Xvfb's state is unknown, so the window is left out. The
                // counter below shows how many comparisons were really made.
                if (it == visibility.end()) continue;
                visibilityCompared++;
                if (snaps[n].visibility[i] != it->second) {
                    ADD_FAILURE() << "row " << row.number << " step " << n << ": w" << i << " visibility ours "
                                  << snaps[n].visibility[i] << " Xvfb " << it->second << history;
                    bad = true;
                }
            }
        }
        // Both sides drop their windows before the next row. Visibility events caused by the
        // clearing turn up in the next row's polling, but they name old ids, which that row does
        // not look up.
        ours.clear();
        theirs.clear();
        if (bad) break;
    }
    *stepsOut = steps;
    *visibilityOut = visibilityCompared;
}

TEST(MiRealScenarios, RandomWindowRowsKeepTheRootImageAndVisibility) {
    START_XVFB(x, {"-screen", "0", "1024x768x24"});
    int steps = 0, visibilityCompared = 0;
    runScenarioRows(x, makeWinRows(300, 7, 30, 2024), &steps, &visibilityCompared);
    // The minimums keep the test from passing on rows that did little, or on windows whose
    // visibility was hardly ever known.
    EXPECT_GT(steps, 2500);
    EXPECT_GT(visibilityCompared, 5000);
}

// Pixmap backgrounds (parent-relative ones over them included) and pixmap borders:
// the same root images after map, restack and ClearArea.
TEST(MiRealScenarios, PixmapBackgroundAndBorderRowsKeepTheRootImage) {
    START_XVFB(x, {"-screen", "0", "1024x768x24"});
    int steps = 0, visibilityCompared = 0;
    runScenarioRows(x, makeWinRows(200, 7, 30, 4711, true), &steps, &visibilityCompared);
    EXPECT_GT(steps, 1500);
}

// Painted background regions of one window, logged over miPaintWindow.
RegionRec painted;
// Selects the window whose painting is recorded. While it is null nothing is recorded.
WindowPtr paintedWin = nullptr;
// Stands in for the screen's PaintWindow, a plain function pointer without user data, which is why
// the log is kept in globals. It records the region and then paints as usual, so the screen
// contents stay right. Borders are painted but not recorded.
void logPaint(WindowPtr w, RegionPtr r, int what) {
    if (w == paintedWin && what == PW_BACKGROUND) RegionUnion(&painted, &painted, r);
    miPaintWindow(w, r, what);
}

TEST(MiRealExposures, PaintedRegionsAreXvfbsExposeRectanglesAt25And26) {
    START_XVFB(x, {"-screen", "0", "1024x768x24"});
    for (int n : {25, 26}) {
        SCOPED_TRACE(n);
        MiServer server;
        // A window whose n children on a diagonal are unmapped together.
        WindowPtr w = server.window(server.root, 0, 0, 300, 300, 0, CWBackPixel, {0x123456});
        // Selecting exposures matters on our side too, since the merging into one box applies to
        // windows that ask for them.
        w->eventMask = ExposureMask;
        const xcb_window_t xw = xcb_generate_id(x.c);
        uint32_t v[2] = {0x123456, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(x.c, XCB_COPY_FROM_PARENT, xw, x.screen->root, 0, 0, 300, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, v);
        for (int k = 0; k < n; k++) {
            // Squares start 10 pixels apart and are at most 8 high, so they never touch and their
            // rectangles cannot merge. The heights 6, 7 and 8 alternate.
            WindowPtr ch = server.window(w, 10 * k + 2, 10 * k + 2, 6, 6 + (k % 3), 0, CWBackPixel, {0x654321});
            MapWindow(ch, server.client(1));
            const xcb_window_t xc = xcb_generate_id(x.c);
            uint32_t cv = 0x654321;
            xcb_create_window(x.c, XCB_COPY_FROM_PARENT, xc, xw, int16_t(10 * k + 2), int16_t(10 * k + 2), 6,
                              uint16_t(6 + (k % 3)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              XCB_CW_BACK_PIXEL, &cv);
            xcb_map_window(x.c, xc);
        }
        MapWindow(w, server.client(1));
        xcb_map_window(x.c, xw);
        // A request with a reply serves as a round trip: once it returns, the mapping is done and
        // its events are here. They are thrown away so that the count below sees only what the
        // unmapping causes.
        free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) free(e);

        RegionNull(&painted);
        paintedWin = w;
        // The hook is in place for this one call, so painting done while the windows were mapped
        // does not enter the region.
        server.screen->PaintWindow = logPaint;
        UnmapSubwindows(w);
        server.screen->PaintWindow = miPaintWindow;
        paintedWin = nullptr;
        xcb_unmap_subwindows(x.c, xw);
        free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
        RegionRec exposed;
        RegionNull(&exposed);
        int events = 0;
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.c)) {
            if ((e->response_type & 0x7f) == XCB_EXPOSE) {
                auto* ex = reinterpret_cast<xcb_expose_event_t*>(e);
                if (ex->window == xw) {
                    // Expose gives a corner and a size, while a box holds two corners with the
                    // second one outside. The window lies at (0, 0) without a border, so its own
                    // coordinates equal the screen's and the regions compare without a shift.
                    BoxRec b = {int16_t(ex->x), int16_t(ex->y), int16_t(ex->x + ex->width), int16_t(ex->y + ex->height)};
                    RegionRec one;
                    RegionInit(&one, &b, 1);
                    RegionUnion(&exposed, &exposed, &one);
                    RegionUninit(&one);
                    events++;
                }
            }
            free(e);
        }
        // Up to 25 rectangles are reported one by one, and 26 are replaced by their bounding box.
        // With 26 children that box runs from (2, 2) to (258, 259), as the last child starts at
        // 252 and is 6 wide and 7 high.
        EXPECT_EQ(events, n == 25 ? 25 : 1);
        EXPECT_TRUE(RegionEqual(&painted, &exposed));
        RegionUninit(&painted);
        RegionUninit(&exposed);
        // Takes the children along, so the next pass starts with a bare root on Xvfb. Our windows
        // belong to the MiServer of this pass.
        xcb_destroy_window(x.c, xw);
    }
}

}  // namespace
}  // namespace qortest
