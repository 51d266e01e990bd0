// The same property bytes put on an Xvfb window (xcb) and read back with libX11's
// XGetWMHints, XGetWMNormalHints and XGetTransientForHint, against what our readers
// give for them.  Where libX11 reads the property, our fields equal its fields (the
// defaults for fields whose flag is clear); where it refuses one, the row says what
// ours give: the words present for a short format-32 property, the defaults for an
// empty one or one of another format.  Our half: wm_hints_ours_real_test.cpp.
// gtest and our headers first: libX11's headers define macros (None, Bool, Status)
// that gtest's own names would run into.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "wm_hints_compare.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qortest {
namespace {

// Lays the words out in the host's byte order, the order in which both xcb and our server take
// property data. The copy is skipped for an empty list, where data() may be null.
std::vector<uint8_t> words(std::vector<uint32_t> w) {
    std::vector<uint8_t> b(w.size() * 4);
    if (!w.empty()) memcpy(b.data(), w.data(), b.size());
    return b;
}

// One property to store on both sides. The bytes are raw, so the same words can also be stored as
// format 8 or 16, and format 0 stands for no property at all.
struct Row {
    const char* name;
    uint32_t type;
    int format;
    std::vector<uint8_t> bytes;
    bool libX11Reads;  // libX11 accepts the property
};

// One Xvfb and one libX11 connection to it for a whole suite of rows.
class Oracle {
public:
    // Gives false when Xvfb, the xcb connection or libX11's connection does not come up, and the
    // tests then skip. xcb_connect returns a connection object even on failure, so c_ is tested
    // with xcb_connection_has_error and still has to be disconnected.
    bool start() {
        if (!xvfb_.start({"-screen", "0", "320x240x24"})) return false;
        c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return false;
        dpy_ = XOpenDisplay(xvfb_.display().c_str());
        return dpy_ != nullptr;
    }
    // Both clients are closed in the body, before the member xvfb_ is destroyed and its server
    // with it.
    ~Oracle() {
        if (dpy_) XCloseDisplay(dpy_);
        if (c_) xcb_disconnect(c_);
    }
    std::string log() const { return xvfb_.log(); }
    // A fresh window holding the property (none for format 0).
    Window put(uint32_t name, const Row& r) {
        const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, xs->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (r.format) {
            // The request counts units of the format, not bytes: nine words are 36 bytes, which
            // makes 9 units of format 32, 18 of format 16 and 36 of format 8.
            const uint32_t units = uint32_t(r.bytes.size()) / uint32_t(r.format / 8);
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, name, r.type, uint8_t(r.format), units,
                                r.bytes.data());
        }
        // Waiting for this reply is what makes the order certain. The property is written on one
        // connection and read on another, and the server answers only after it has handled the
        // earlier requests of this one. Without it libX11 might ask for a window that does not
        // exist yet.
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // the window is made
        return Window(w);
    }
    Display* dpy() { return dpy_; }

private:
    XvfbServer xvfb_;
    xcb_connection_t* c_ = nullptr;
    Display* dpy_ = nullptr;
};

// Each call makes a server and a window of its own, so nothing stored for one row can show up in
// the next.
OurReading ours(uint32_t name, const Row& r) {
    OurPropertyWindow w;
    if (r.format) w.set(name, r.type, r.format, r.bytes);
    return w.read();
}

const uint32_t kAllHints = InputHint | StateHint | IconPixmapHint | IconWindowHint | IconMaskHint | WindowGroupHint;

TEST(WmPropsReal, HintsAsLibX11ReadsThem) {
    Oracle x;
    if (!x.start()) GTEST_SKIP() << "Xvfb: " << x.log();
    // Words in order: flags, input, state, icon pixmap, icon window, two for the icon position,
    // icon mask and group. Input is 0 because its default is 1, so a reader that ignores the word
    // is noticed.
    const std::vector<uint32_t> full = {kAllHints, 0, 3, 0x11, 0x22, 5, 6, 0x33, 0x44};
    // The lengths probe both sides of libX11's limit: eight words are accepted even though the
    // group flag is set and the group word is absent, while five are refused. StateOnly carries
    // values in all words, but only the flagged one may come through.
    const Row rows[] = {
        {"Missing", XA_WM_HINTS, 0, {}, false},
        {"Full", XA_WM_HINTS, 32, words(full), true},
        {"StateOnly", XA_WM_HINTS, 32, words({StateHint, 0, 1, 0x11, 0x22, 5, 6, 0x33, 0x44}), true},
        {"EightWordsWithTheGroupFlag", XA_WM_HINTS, 32, words({kAllHints, 0, 3, 0x11, 0x22, 5, 6, 0x33}), true},
        {"FiveWords", XA_WM_HINTS, 32, words({kAllHints, 0, 3, 0x11, 0x22}), false},
        {"Empty", XA_WM_HINTS, 32, {}, false},
        {"OneByteOfFormat8", XA_WM_HINTS, 8, {0x7F}, false},
        {"NineWordsOfFormat8", XA_WM_HINTS, 8, words(full), false},
        {"NineWordsOfFormat16", XA_WM_HINTS, 16, words(full), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Window w = x.put(XA_WM_HINTS, r);
        XWMHints* h = XGetWMHints(x.dpy(), w);
        EXPECT_EQ(h != nullptr, r.libX11Reads);
        const OurReading o = ours(XA_WM_HINTS, r);
        if (h) {
            // libX11 leaves the interpretation of the flags to its caller, so the defaults are
            // applied here: input 1, everything else 0.
            EXPECT_EQ(o.input, (h->flags & InputHint) ? uint32_t(h->input) : 1u);
            EXPECT_EQ(o.state, (h->flags & StateHint) ? uint32_t(h->initial_state) : 0u);
            EXPECT_EQ(o.iconPixmap, (h->flags & IconPixmapHint) ? uint32_t(h->icon_pixmap) : 0u);
            EXPECT_EQ(o.iconWindow, (h->flags & IconWindowHint) ? uint32_t(h->icon_window) : 0u);
            EXPECT_EQ(o.iconMask, (h->flags & IconMaskHint) ? uint32_t(h->icon_mask) : 0u);
            EXPECT_EQ(o.group, (h->flags & WindowGroupHint) ? uint32_t(h->window_group) : 0u);
            XFree(h);
        } else if (r.format == 32 && r.bytes.size() >= 4) {
            // A short property: the fields it holds.
            std::vector<uint32_t> v(r.bytes.size() / 4);
            memcpy(v.data(), r.bytes.data(), r.bytes.size());
            // A field counts only if its word is present and its flag is set. The size is tested
            // first, so v[word] is not read past the end.
            auto field = [&](uint32_t flag, size_t word, uint32_t fallback) {
                return v.size() > word && (v[0] & flag) ? v[word] : fallback;
            };
            EXPECT_EQ(o.input, field(InputHint, 1, 1));
            EXPECT_EQ(o.state, field(StateHint, 2, 0));
            EXPECT_EQ(o.iconPixmap, field(IconPixmapHint, 3, 0));
            EXPECT_EQ(o.iconWindow, field(IconWindowHint, 4, 0));
            EXPECT_EQ(o.iconMask, field(IconMaskHint, 7, 0));
            EXPECT_EQ(o.group, field(WindowGroupHint, 8, 0));
        } else {
            EXPECT_EQ(o.input, 1u);
            EXPECT_EQ(o.state + o.iconPixmap + o.iconWindow + o.iconMask + o.group, 0u);
        }
    }
}

TEST(WmPropsReal, NormalHintsAsLibX11ReadsThem) {
    Oracle x;
    if (!x.start()) GTEST_SKIP() << "Xvfb: " << x.log();
    // After the flags come four unused words, then the minimum 30 x 40 in words 5 and 6, the
    // maximum 300 x 400 in 7 and 8, the increments 7 and 9 in 9 and 10, the aspects, the base size
    // and the gravity.
    std::vector<uint32_t> full = {PMinSize | PMaxSize | PResizeInc | PBaseSize, 0, 0, 0, 0, 30, 40, 300, 400, 7, 9,
                                  1, 1, 2, 2, 10, 12, 1};
    // Fifteen words end after the aspects, without base size and gravity; libX11 still accepts
    // that length.
    std::vector<uint32_t> old(full.begin(), full.begin() + 15);
    std::vector<uint32_t> minOnly = full;
    minOnly[0] = PMinSize;
    // What our reader must report, also for the rows libX11 refuses. A pair counts only when both
    // of its words are there: eleven words reach the increments, nine stop after the maximum, and
    // six hold the minimum width without its height, so nothing is reported.
    struct Expect {
        bool min, max, inc;
    };
    const std::pair<Row, Expect> rows[] = {
        {{"Full", XA_WM_SIZE_HINTS, 32, words(full), true}, {true, true, true}},
        {{"OldSize", XA_WM_SIZE_HINTS, 32, words(old), true}, {true, true, true}},
        {{"MinimumOnly", XA_WM_SIZE_HINTS, 32, words(minOnly), true}, {true, false, false}},
        {{"ElevenWords", XA_WM_SIZE_HINTS, 32, words(std::vector<uint32_t>(full.begin(), full.begin() + 11)), false},
         {true, true, true}},
        {{"NineWords", XA_WM_SIZE_HINTS, 32, words(std::vector<uint32_t>(full.begin(), full.begin() + 9)), false},
         {true, true, false}},
        {{"SixWords", XA_WM_SIZE_HINTS, 32, words(std::vector<uint32_t>(full.begin(), full.begin() + 6)), false},
         {false, false, false}},
        {{"Empty", XA_WM_SIZE_HINTS, 32, {}, false}, {false, false, false}},
        {{"OneByteOfFormat8", XA_WM_SIZE_HINTS, 8, {0x70}, false}, {false, false, false}},
        {{"FullOfFormat16", XA_WM_SIZE_HINTS, 16, words(full), false}, {false, false, false}},
    };
    for (const auto& [r, e] : rows) {
        SCOPED_TRACE(r.name);
        const Window w = x.put(XA_WM_NORMAL_HINTS, r);
        XSizeHints h{};
        long supplied = 0;
        const Status read = XGetWMNormalHints(x.dpy(), w, &h, &supplied);
        EXPECT_EQ(read != 0, r.libX11Reads);
        const OurReading o = ours(XA_WM_NORMAL_HINTS, r);
        // Where libX11 accepts the property it is the reference. The checks after this block
        // compare with the table and run for every row, so the refused ones are covered too.
        if (read) {
            EXPECT_EQ(o.hasMin, (h.flags & PMinSize) != 0);
            EXPECT_EQ(o.hasMax, (h.flags & PMaxSize) != 0);
            EXPECT_EQ(o.hasInc, (h.flags & PResizeInc) != 0);
            if (o.hasMin) {
                EXPECT_EQ(std::make_pair(o.minWidth, o.minHeight), std::make_pair(h.min_width, h.min_height));
            }
            if (o.hasMax) {
                EXPECT_EQ(std::make_pair(o.maxWidth, o.maxHeight), std::make_pair(h.max_width, h.max_height));
            }
            if (o.hasInc) {
                EXPECT_EQ(std::make_pair(o.widthInc, o.heightInc), std::make_pair(h.width_inc, h.height_inc));
            }
        }
        EXPECT_EQ(o.hasMin, e.min);
        EXPECT_EQ(o.hasMax, e.max);
        EXPECT_EQ(o.hasInc, e.inc);
        if (o.hasMin) {
            // Width and height are packed into one number, 30 * 1000 + 40 = 30040, so one
            // comparison covers both. It runs only when the reader reports the pair.
            EXPECT_EQ(o.minWidth * 1000 + o.minHeight, 30 * 1000 + 40);
        }
        if (o.hasMax) {
            EXPECT_EQ(o.maxWidth * 1000 + o.maxHeight, 300 * 1000 + 400);
        }
        if (o.hasInc) {
            EXPECT_EQ(o.widthInc * 1000 + o.heightInc, 7 * 1000 + 9);
        }
    }
}

TEST(WmPropsReal, TransientForAsLibX11ReadsIt) {
    Oracle x;
    if (!x.start()) GTEST_SKIP() << "Xvfb: " << x.log();
    // With two words the first one is the owner. The format 16 row holds the bytes 01 00 40 00,
    // which on a little-endian host are the same as the word 0x400001 of the first row, so the
    // format alone is what gets it refused.
    const Row rows[] = {
        {"OneWord", XA_WINDOW, 32, words({0x400001}), true},
        {"TwoWords", XA_WINDOW, 32, words({0x400002, 0x400003}), true},
        {"Empty", XA_WINDOW, 32, {}, false},
        {"OneByteOfFormat8", XA_WINDOW, 8, {0x01}, false},
        {"TwoUnitsOfFormat16", XA_WINDOW, 16, {1, 0, 0x40, 0}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Window w = x.put(XA_WM_TRANSIENT_FOR, r);
        Window owner = 0;
        const Status read = XGetTransientForHint(x.dpy(), w, &owner);
        EXPECT_EQ(read != 0, r.libX11Reads);
        const OurReading o = ours(XA_WM_TRANSIENT_FOR, r);
        // Unlike the hints above, there is no partial reading here: our reader has to agree with
        // libX11 on the refused rows as well.
        EXPECT_EQ(o.hasTransientFor, read != 0);
        if (read) {
            EXPECT_EQ(o.transientFor, uint32_t(owner));
        }
    }
}

}  // namespace
}  // namespace qortest
