// The window-manager glue over the embedded server with the device screen: the
// notifications as the session server decodes them (decoders written from the
// message layouts, not from the builders), the local window events through the
// engine's local-event path, the dynamic root, the window-mode changes and the
// transient owner walk.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddx/ddx_install.h"
#include "ddx/wm_glue.h"
#include "engine/desktop.h"
#include "engine/xstart/xstart.h"
#include "support/plova_dispatch.h"
#include "wm_hooks_fixture.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/regionstr.h"

namespace {

using qortest::WmHooksServer;
using Bytes = std::vector<uint8_t>;

// The bytes are assembled low byte first whatever the host's order is, so 01 02 00 00 gives 0x201.
// There is no bounds check: at + 3 must lie inside the vector, and the decoders below compare the
// size before they read.
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// The cast through int16_t brings the sign back: bytes 00 83 are 0x8300, which reads as -32000,
// the coordinate a minimised frame carries. Coordinates go through this reader and sizes through
// the unsigned one below.
int le16s(const Bytes& b, size_t at) { return int16_t(uint16_t(b[at] | b[at + 1] << 8)); }
unsigned le16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The server's view of a configure notification.
struct Conf {
    // The fields stand in wire order, because decodeConf fills the record by position: the ids at
    // bytes 4 and 8, the window's rectangle at 12 to 19, the frame's rectangle at 20 to 27 and the
    // flags at 28. Reordering a member here silently swaps decoded values of compatible types.
    uint32_t window, above;
    int x, y;
    unsigned width, height;
    int fx, fy;
    unsigned fw, fh;
    uint32_t flags;
};
bool decodeConf(const Bytes& b, Conf* c) {
    // The size comparison comes first, so the reads after it stay in bounds. The length field
    // counts 4-byte units with the header included: 8 units are the 32 bytes. A message of another
    // kind gives false and leaves *c untouched, which lets confs() use this as a filter.
    if (b.size() != 32 || b[0] != 128 || b[1] != 40 || le16(b, 2) != 8) return false;
    *c = {le32(b, 4), le32(b, 8), le16s(b, 12), le16s(b, 14), le16(b, 16), le16(b, 18),
          le16s(b, 20), le16s(b, 22), le16(b, 24), le16(b, 26), le32(b, 28)};
    return true;
}
struct WmNote {
    uint32_t code, window;
};
bool decodeWm(const Bytes& b, WmNote* n) {
    // Same framing as above: 3 units of 4 bytes make 12, the header followed by the code and the
    // window id.
    if (b.size() != 12 || b[0] != 128 || b[1] != 50 || le16(b, 2) != 3) return false;
    *n = {le32(b, 4), le32(b, 8)};
    return true;
}
// The JSON text of a desktop description, or "" when the frame is wrong.
std::string decodeDesktop(const Bytes& b) {
    // The length field times 4 has to equal the whole size, so a text that was not padded to a
    // multiple of 4 is rejected here as well.
    if (b.size() < 4 || b[0] != 128 || b[1] != 85 || le16(b, 2) * 4u != b.size()) return "";
    // The text starts after the 4-byte header. Zero bytes at the end are padding and are stripped,
    // since the message does not carry the exact text length. A frame with an empty text therefore
    // also gives "", the same as a wrong frame.
    std::string text(b.begin() + 4, b.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Gives -1 for a missing member, a missing field and a value that is no number, so a test can
// expect -1 to prove that a member was left out. Both lookups are case sensitive, and the member
// names contain spaces.
int jsonInt(const cJSON* o, const char* member, const char* field) {
    const cJSON* m = cJSON_GetObjectItemCaseSensitive(o, member);
    const cJSON* f = m ? cJSON_GetObjectItemCaseSensitive(m, field) : nullptr;
    return cJSON_IsNumber(f) ? f->valueint : -1;
}

// The four widths differ from each other, and so do the four heights, so a number found in a
// description tells which of the sizes was picked.
RootSize testSizes() {
    RootSize rs{};
    rs.widthMultiple = 1900, rs.heightMultiple = 1000;
    rs.widthSingle = 1024, rs.heightSingle = 700;
    rs.widthFullScreen = 1920, rs.heightFullScreen = 1080;
    rs.widthSingleWithoutCustomize = 1280, rs.heightSingleWithoutCustomize = 800;
    return rs;
}

// Fixture that runs the real glue functions on an embedded server and keeps what they send in
// pio_.requests. A test calls start() first, then config() where settings matter, and clears the
// requests before the step it looks at.
class WmGlue : public ::testing::Test {
protected:
    // The order matters: the server has to exist before its hook table is copied, and the glue's
    // entries replace the fixture's before the table is installed. The table is a member and not a
    // local because it stays in use after this function returns.
    void start(WindowManager manager = WindowManager::NATIVE, bool multiple = true) {
        server_ = std::make_unique<WmHooksServer>(manager, multiple);
        // The glue's own entries over the fixture's record (which records the others).
        hooks_ = *ddxHooks();
        hooks_.plSendConfigureNotify = [](void* c, WindowPtr w, unsigned f) {
            plSendConfigureNotify(static_cast<PioPtr>(c), w, f);
        };
        hooks_.plSendWmNotify = [](void* c, WindowPtr w, unsigned code) {
            plSendWmNotify(static_cast<PioPtr>(c), w, code);
        };
        hooks_.linuxWindowResized = [](void* c, XID id, int x, int y, int w, int h) {
            return linuxWindowResized(static_cast<PioPtr>(c), id, x, y, w, h);
        };
        // The hook returns nothing, so the status is dropped here; tests that need it call
        // linuxWindowMinimized directly.
        hooks_.linuxWindowMinimized = [](void* c, XID id) { (void)linuxWindowMinimized(static_cast<PioPtr>(c), id); };
        hooks_.linuxOwnerWindowsSetFocus = linuxOwnerWindowsSetFocus;
        hooks_.linuxScreenParametersChanged = [](void* c, int fromProxy) {
            linuxScreenParametersChanged(static_cast<PioPtr>(c), fromProxy);
        };
        ddxInstallHooks(&hooks_);
        // The lambda must be free of captures to become a plain function pointer, which is why
        // caption is a static member. A test can change it after start() and the next call sees
        // the new height.
        engineGuiCalls.qorgtkGetWindowCaptionHeight = [] { return caption; };
        engineGuiCalls.qorgtkGetRootSize = [] { return testSizes(); };
        // Saved once the server is up; TearDown puts it back, so a test may change fields such as
        // xdt.slave freely.
        savedXdt_ = xdt;
    }
    // The globals are put back because they outlive the fixture object and would reach the next
    // test. Calling this twice in a row does no harm: the same values are stored again and
    // resetting an empty pointer does nothing. WindowModeChanges relies on that.
    void TearDown() override {
        xdt = savedXdt_;
        caption = 0;
        fSupressConfigureNotify = 0;
        server_.reset();
    }
    // Each call builds a new root object with just the given keys, so a setting from an earlier
    // call does not linger in it. XCONFIGload has to follow XCONFIGsetRoot, as it reads the
    // settings from the root set there. The object is handed over and not deleted here.
    void config(std::initializer_list<std::pair<const char*, double>> numbers, const char* manager = nullptr) {
        cJSON* cfg = cJSON_CreateObject();
        for (const auto& [key, value] : numbers) cJSON_AddNumberToObject(cfg, key, value);
        if (manager) cJSON_AddStringToObject(cfg, "MultipleWindowModeWManager", manager);
        XCONFIGsetRoot(cfg);
        XCONFIGload();
    }
    // Other messages in the record are skipped, so the size of the result is the number of
    // configure notifications sent.
    std::vector<Conf> confs() {
        std::vector<Conf> out;
        for (const auto& r : pio_.requests) {
            Conf c;
            if (decodeConf(r, &c)) out.push_back(c);
        }
        return out;
    }
    uint32_t id(WindowPtr w) { return uint32_t(w->drawable.id); }

    static inline int caption = 0;
    std::unique_ptr<WmHooksServer> server_;
    DdxHooks hooks_{};
    qortest::RecordingPio pio_;
    QorDesktop savedXdt_{};
};

// Walks three stacked windows through the notification. The order of creation sets the stack: low
// at the bottom, high over it, hidden on top. An unmapped window still counts as a sibling, so
// hidden is what high reports as the window above it.
TEST_F(WmGlue, ConfigureNotificationFieldsAndFlags) {
    start();
    caption = 20;
    WindowPtr low = server_->window("low", 30, 40, 200, 100, 2);
    WindowPtr high = server_->window("high", 10, 60, 50, 40);
    server_->map(low);
    server_->map(high);
    WindowPtr hidden = server_->window("hidden", 5, 6, 7, 8);
    pio_.requests.clear();

    // Frame positions start from the inside of the border: low is made at 30, 40 with border 2, so
    // its drawable is at 32, 42 and its frame at 32, 22 with the caption of 20. In these rows the
    // top flag bit arrives inverted, while 0x40000000 passes through unchanged: 0x40000000 becomes
    // 0xC0000000.
    struct Row {
        WindowPtr w;
        unsigned flags;
        int state;
        uint32_t above;
        int fx, fy;
        uint32_t wantFlags;
    } rows[] = {
        // The top of the stack; the caption moves the frame up and makes it taller.
        {hidden, 0x80000000u, 1, 0xFFFFFFFFu, 5 + 0, 6 - 20, 0},
        {high, 0, 1, id(hidden), 10, 60 - 20, 0x80000000u},
        {low, 0x40000000u, 1, id(high), 32, 42 - 20, 0xC0000000u},
        // Minimised: both frame coordinates are -32000.
        {low, 0, 3, id(high), -32000, -32000, 0x80000000u},
    };
    for (const Row& r : rows) {
        // The state is written straight into the window's private record, so the rows do not
        // depend on the path that minimises a window.
        r.w->devPriv.state = unsigned(r.state);
        pio_.requests.clear();
        plSendConfigureNotify(pio_.pio(), r.w, r.flags);
        const auto got = confs();
        ASSERT_EQ(got.size(), 1u) << server_->name(r.w);
        const Conf& c = got[0];
        EXPECT_EQ(c.window, id(r.w));
        EXPECT_EQ(c.above, r.above) << server_->name(r.w);
        // The window's own rectangle is reported unchanged even when it is minimised; the -32000
        // goes into the frame's coordinates alone.
        EXPECT_EQ(c.x, r.w->drawable.x);
        EXPECT_EQ(c.y, r.w->drawable.y);
        EXPECT_EQ(c.width, r.w->drawable.width);
        EXPECT_EQ(c.fx, r.fx) << server_->name(r.w);
        EXPECT_EQ(c.fy, r.fy) << server_->name(r.w);
        EXPECT_EQ(c.fw, r.w->drawable.width);
        // The frame is taller by the caption only: low is 100 high and its frame 120. The border
        // adds nothing to the frame's size here.
        EXPECT_EQ(c.fh, r.w->drawable.height + 20u);
        EXPECT_EQ(c.flags, r.wantFlags) << server_->name(r.w);
    }
    // The last row left low minimised; it goes back to state 1 before the silent cases.
    low->devPriv.state = 1;

    // Suppressed, and without a connection: nothing goes out.
    fSupressConfigureNotify = 1;
    pio_.requests.clear();
    plSendConfigureNotify(pio_.pio(), low, 0);
    EXPECT_TRUE(pio_.requests.empty());
    fSupressConfigureNotify = 0;
    // A null connection must be accepted by both senders. The record cannot show a message sent
    // elsewhere, so the main thing proved here is that the calls return.
    plSendConfigureNotify(nullptr, low, 0);
    plSendWmNotify(nullptr, low, 3);
    EXPECT_TRUE(pio_.requests.empty());
}

// The event enters through the engine, reaches linuxWindowMinimized by the installed hook and
// comes out as one 12-byte notification with code 3. The window's private state must become 3 as
// well, since the configure notification derives the frame position from it.
TEST_F(WmGlue, MinimisedThroughTheLocalEventPath) {
    start();
    WindowPtr w = server_->window("w", 0, 0, 50, 50);
    server_->map(w);
    pio_.requests.clear();
    xstartWindowMinimized(pio_.pio(), id(w));
    ASSERT_EQ(pio_.requests.size(), 1u);
    WmNote n{};
    ASSERT_TRUE(decodeWm(pio_.requests[0], &n));
    EXPECT_EQ(n.code, 3u);
    EXPECT_EQ(n.window, id(w));
    EXPECT_EQ(w->devPriv.state, 3u);

    // An id that does not resolve: nothing is sent.
    pio_.requests.clear();
    // Called directly, because the hook used by the engine path throws the status away.
    EXPECT_NE(linuxWindowMinimized(pio_.pio(), 0x7654321), Success);
    EXPECT_TRUE(pio_.requests.empty());
    // A notification without a window carries id 0.
    plSendWmNotify(pio_.pio(), nullptr, 2);
    // at() throws when nothing was recorded, so a missing message fails the test instead of
    // reading past the end.
    ASSERT_TRUE(decodeWm(pio_.requests.at(0), &n));
    EXPECT_EQ(n.code, 2u);
    EXPECT_EQ(n.window, 0u);
}

TEST_F(WmGlue, DesktopDescriptionFrameAndMembers) {
    // A 10-byte text: 16 bytes, length field 4, two zero bytes after it.
    const Bytes m = desktopDescriptionMessage("0123456789");
    ASSERT_EQ(m.size(), 16u);
    EXPECT_EQ(le16(m, 2), 4u);
    EXPECT_EQ(std::string(m.begin() + 4, m.begin() + 14), "0123456789");
    EXPECT_EQ(m[14], 0);
    EXPECT_EQ(m[15], 0);
    // Four characters fill the second unit exactly: 4 + 4 = 8 bytes. No padding is added, and no
    // terminating zero either.
    EXPECT_EQ(desktopDescriptionMessage("0123").size(), 8u);

    start();
    // The single-root size has three sources: the size passed in, the GUI's single size when the
    // passed one is unusable, and the size without customisation under scaling 0. One bad side is
    // enough to drop both: 0 x 480 gives 1024 x 700. The second row also has proxy 1 and still
    // expects no client update, which the scaling 0 row with 0x101 does get.
    struct Row {
        int scaling;
        int w, h, proxy;
        int singleW, singleH;
        bool clientUpdate;
    } rows[] = {
        {2, 640, 480, 0, 640, 480, false},
        {2, 0, 480, 1, 1024, 700, false},  // a size of 0 or less: the single-window size
        {2, -1, -1, 0, 1024, 700, false},
        {0, 640, 480, 0, 1280, 800, false},  // fixed scaling: without customisation
        {0, 640, 480, 0x101, 1280, 800, true},
        {0, 640, 480, 0x100, 1280, 800, false},  // only the low byte counts
    };
    for (const Row& r : rows) {
        // The scaling mode is read from the settings, so they are loaded anew before each call.
        config({{"ScalingMode", double(r.scaling)}});
        pio_.requests.clear();
        notify_desktop_changes(pio_.pio(), r.w, r.h, r.proxy);
        ASSERT_EQ(pio_.requests.size(), 1u);
        const std::string text = decodeDesktop(pio_.requests[0]);
        cJSON* o = cJSON_Parse(text.c_str());
        ASSERT_NE(o, nullptr) << text;
        EXPECT_EQ(jsonInt(o, "root multiple", "width"), 1900) << text;
        EXPECT_EQ(jsonInt(o, "root multiple", "height"), 1000);
        EXPECT_EQ(jsonInt(o, "root single", "width"), r.singleW) << text;
        EXPECT_EQ(jsonInt(o, "root single", "height"), r.singleH) << text;
        EXPECT_EQ(jsonInt(o, "root full screen", "width"), 1920);
        EXPECT_EQ(jsonInt(o, "root full screen", "height"), 1080);
        const cJSON* update = cJSON_GetObjectItemCaseSensitive(o, "client root update");
        // The member is either absent or "on"; it is never expected with another value.
        EXPECT_EQ(update != nullptr, r.clientUpdate) << text;
        if (update) {
            EXPECT_STREQ(cJSON_GetStringValue(update), "on");
        }
        cJSON_Delete(o);
    }
}

// Local moves and resizes through the engine's local-event path.
TEST_F(WmGlue, LocalResizeEchoSuppression) {
    start();
    caption = 10;
    // The GUI's rectangle includes caption and border. For the unchanged window that is x 100 + 1
    // = 101, y 50 + 1 - 10 = 41, width 200 + 2 = 202 and height 100 + 10 + 2 = 112. The vertical
    // echo is matched by the bottom edge: prevY 70 + prevH 130 - height 100 gives a border corner
    // of 100, which is the GUI's y of 91. The value -30001 stands for no previous value.
    struct Row {
        const char* what;
        bool xyDirty;
        int prevX, prevY, prevH;
        int x, y, w, h;  // the GUI's outer rectangle
        bool applied, notified;
    } rows[] = {
        // The window: x 100, y 50 (border corner), 200 x 100, border 1.
        {"same, nothing pending", false, -30001, -30001, -30001, 101, 41, 202, 112, false, false},
        {"same, pending", true, -30001, -30001, -30001, 101, 41, 202, 112, false, true},
        {"echo of the server's x", true, 140, -30001, -30001, 141, 41, 202, 112, false, false},
        {"echo of the server's y", true, -30001, 70, 130, 101, 1 + 70 + 130 - 100 - 10, 202, 112, false, false},
        {"unset previous values", true, -30001, -30001, -30001, 141, 41, 202, 112, true, true},
        {"new geometry", false, 140, -30001, -30001, 141, 61, 302, 212, true, true},
    };
    for (const Row& r : rows) {
        // A new window for each row, so that geometry applied in one row does not become the start
        // of the next.
        WindowPtr w = server_->window("w", 100, 50, 200, 100, 1);
        server_->map(w);
        w->devPriv.xyDirty = r.xyDirty ? 1 : 0;
        w->devPriv.prevX = r.prevX;
        w->devPriv.prevY = r.prevY;
        w->devPriv.prevH = r.prevH;
        // Cleared first, so the 1 expected later can only come from the resize.
        w->devPriv.checkShape = 0;
        pio_.requests.clear();
        xstartWindowResized(pio_.pio(), id(w), r.x, r.y, r.w, r.h);
        // The way back from the GUI's rectangle to the border corner: the border of 1 comes off
        // both, and the caption of 10 is added to y. For 101, 41 this gives 100, 50.
        const int nx = r.x - 1, ny = r.y + 10 - 1;
        if (r.applied) {
            EXPECT_EQ(w->drawable.x - 1, nx) << r.what;
            EXPECT_EQ(w->drawable.y - 1, ny) << r.what;
            EXPECT_EQ(int(w->drawable.width), r.w - 2) << r.what;
            EXPECT_EQ(int(w->drawable.height), r.h - 10 - 2) << r.what;
            EXPECT_EQ(w->devPriv.checkShape, 1u) << r.what;
        } else {
            EXPECT_EQ(w->drawable.x, 101) << r.what;
            EXPECT_EQ(w->drawable.y, 51) << r.what;
            EXPECT_EQ(w->drawable.width, 200) << r.what;
        }
        // The pending mark is used up by the event in every row, whether it was an echo or a real
        // change. If it stayed set, a later move by the user could be mistaken for an echo.
        EXPECT_EQ(w->devPriv.xyDirty, 0u) << r.what;
        EXPECT_EQ(confs().size(), r.notified ? 1u : 0u) << r.what;
        // The marker has to be back at 0 when the call returns, on the early exits as well as
        // after an applied resize.
        EXPECT_EQ(bDownCalling, 0) << r.what;
        FreeResource(w->drawable.id, RT_NONE);
    }

    // Windows the glue leaves alone, and an unknown id.
    WindowPtr popup = server_->window("popup", 0, 0, 20, 20, 0, true);
    WindowPtr top = server_->window("top", 0, 0, 80, 80);
    WindowPtr inner = server_->window("inner", 0, 0, 10, 10, 0, false, top);
    server_->map(popup);
    server_->map(top);
    server_->map(inner);
    pio_.requests.clear();
    // Success here means that the id resolved, not that anything changed: the popup and the child
    // of another window keep their geometry and nothing is sent. Only the unknown id at the end
    // gives an error.
    EXPECT_EQ(linuxWindowResized(pio_.pio(), id(popup), 5, 5, 30, 40), Success);
    EXPECT_EQ(linuxWindowResized(pio_.pio(), id(inner), 5, 5, 30, 40), Success);
    EXPECT_EQ(popup->drawable.x, 0);
    EXPECT_EQ(inner->drawable.width, 10);
    EXPECT_TRUE(pio_.requests.empty());
    EXPECT_NE(linuxWindowResized(pio_.pio(), 0x7777777, 0, 0, 1, 1), Success);
}

// Adds access to the root and to the pixels of the screen pixmap, for the tests that swap that
// pixmap.
class DynamicRoot : public WmGlue {
protected:
    WindowPtr root() { return server_->screen->root; }
    PixmapPtr screenPixmap() { return server_->screen->GetScreenPixmap(server_->screen); }
    // devKind is the length of a row in bytes, so the row offset is added before the cast to
    // 32-bit pixels. Nothing checks x and y against the pixmap. Callers mask with 0xFFFFFF,
    // because the top byte is not part of a depth 24 colour.
    uint32_t pixel(PixmapPtr p, int x, int y) {
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(p->devPrivate) +
                                                 size_t(y) * size_t(p->devKind))[x];
    }
    // Draws into the pixmap directly, so no window clips the rectangle. The GC must be validated
    // against this drawable after the colour is changed and before its ops are used, and it goes
    // back to the scratch pool at the end.
    void fill(PixmapPtr p, int x, int y, int w, int h, uint32_t colour) {
        GCPtr gc = GetScratchGC(p->drawable.depth, server_->screen);
        ChangeGCVal v{};
        v.val = colour;
        ChangeGC(serverClient, gc, GCForeground, &v);
        ValidateGC(&p->drawable, gc);
        xRectangle r = {int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        gc->ops->PolyFillRect(&p->drawable, gc, 1, &r);
        FreeScratchGC(gc);
    }
};

TEST_F(DynamicRoot, MinimumSizeRaisesTheRequest) {
    start(WindowManager::SINGLE, false);
    // With the minimum on, 100 x 100 is raised to 800 x 600; with it off, the request is taken as
    // it is. The value 256 acts like 0, its low byte being 0.
    struct Row {
        int minimum;
        int w, h;
        int wantW, wantH;
    } rows[] = {{1, 100, 100, 800, 600}, {0, 100, 100, 100, 100}, {0, 900, 650, 900, 650}, {256, 120, 90, 120, 90}};
    for (const Row& r : rows) {
        config({{"MultipleWindowMode", 0}, {"MinimumSize", double(r.minimum)}});
        pio_.requests.clear();
        DynamicRootEx(pio_.pio(), r.w, r.h, 0);
        EXPECT_EQ(root()->drawable.width, r.wantW) << r.minimum << " " << r.w;
        EXPECT_EQ(root()->drawable.height, r.wantH);
        EXPECT_EQ(server_->screen->width, r.wantW);
        EXPECT_EQ(screenPixmap()->drawable.width, r.wantW);
        // The new size is reported (the dynamic size as the single root).
        ASSERT_FALSE(pio_.requests.empty());
        cJSON* o = cJSON_Parse(decodeDesktop(pio_.requests.back()).c_str());
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(jsonInt(o, "root single", "width"), r.wantW);
        EXPECT_EQ(jsonInt(o, "root multiple", "width"), -1) << "left out while the dynamic root runs";
        cJSON_Delete(o);
    }
    // The flag is up only while the dynamic root runs; left set, later descriptions would keep
    // leaving out the multiple-window size.
    EXPECT_EQ(fFromDynamicRoot, 0);
}

TEST_F(DynamicRoot, PixmapSwapKeepsPixelsWindowsAndClip) {
    start(WindowManager::SINGLE, false);
    config({{"MultipleWindowMode", 0}, {"MinimumSize", 0}});
    WindowPtr child = server_->window("child", 10, 10, 50, 50);
    WindowPtr inner = server_->window("inner", 1, 1, 5, 5, 0, false, child);
    server_->map(child);
    server_->map(inner);
    PixmapPtr before = screenPixmap();
    ScreenPtr s = server_->screen;
    // The windows drawing into the screen pixmap, and one with a pixmap of its own.
    std::vector<WindowPtr> onScreen;
    // Which windows share the screen pixmap depends on the server's setup, so it is asked and not
    // assumed. The check after the loop keeps the later comparison from passing on an empty list.
    for (WindowPtr w : {root(), child, inner})
        if (s->GetWindowPixmap(w) == before) onScreen.push_back(w);
    ASSERT_GE(onScreen.size(), 1u);
    WindowPtr own = server_->window("own", 0, 0, 8, 8);
    // A window with a pixmap of its own must be passed over by the swap; it is compared with this
    // pointer afterwards.
    PixmapPtr ownPixmap = s->CreatePixmap(s, 8, 8, 24, 0);
    s->SetWindowPixmap(own, ownPixmap);
    // The whole 640 x 480 is filled first and the patches go over it, so the order of these calls
    // matters.
    fill(before, 0, 0, 640, 480, 0x112233);
    fill(before, 150, 90, 10, 10, 0xAABBCC);  // inside the new size, on the root
    fill(before, 20, 20, 10, 10, 0x778899);  // inside the new size, on the child
    fill(before, 300, 300, 10, 10, 0x445566);  // outside it
    ASSERT_EQ(pixel(before, 155, 95) & 0xFFFFFF, 0xAABBCCu);

    DynamicRootEx(pio_.pio(), 200, 120, 0);
    PixmapPtr after = screenPixmap();
    ASSERT_NE(after, before);
    EXPECT_EQ(after->drawable.width, 200);
    EXPECT_EQ(after->drawable.height, 120);
    // The child's pixels are carried over; the root's visible part is exposed and
    // painted with its background.
    EXPECT_EQ(pixel(after, 25, 25) & 0xFFFFFF, 0x778899u);
    // The patch at 155, 95 lay on the root, outside the child, which covers 10 to 60. After the
    // swap it must look like pixel 0, 0, which had no patch: both were repainted with the
    // background.
    EXPECT_EQ(pixel(after, 155, 95) & 0xFFFFFF, pixel(after, 0, 0) & 0xFFFFFF);
    for (WindowPtr w : onScreen) EXPECT_EQ(s->GetWindowPixmap(w), after) << server_->name(w);
    EXPECT_EQ(s->GetWindowPixmap(own), ownPixmap);
    // The window is moved to the screen pixmap before its own is destroyed, so it is not left
    // pointing at freed memory when the server goes down.
    s->SetWindowPixmap(own, after);
    s->DestroyPixmap(ownPixmap);
    // x2 and y2 are exclusive, so they equal the root's width and height when the region starts at
    // 0, 0.
    const BoxRec* e = RegionExtents(&root()->winSize);
    EXPECT_EQ(e->x2, 200);
    EXPECT_EQ(e->y2, 120);
    e = RegionExtents(&root()->borderClip);
    EXPECT_EQ(e->x2, 200);
    EXPECT_EQ(e->y2, 120);
    // One rectangle means that the clip covers the root as a whole, with no holes where the child
    // windows lie.
    EXPECT_EQ(RegionNumRects(&root()->borderClip), 1);

    // Growing again: the overlap is kept, the rest is new.
    DynamicRootEx(pio_.pio(), 400, 300, 0);
    EXPECT_EQ(pixel(screenPixmap(), 25, 25) & 0xFFFFFF, 0x778899u);
    EXPECT_EQ(RegionExtents(&root()->borderClip)->x2, 400);
}

// The resize has to be all or nothing: if the new pixmap cannot be made, the pixmap, the root's
// size, the screen's size and the regions stay at 640 x 480 and no description goes out.
TEST_F(DynamicRoot, PixmapFailureKeepsTheOldRoot) {
    start(WindowManager::SINGLE, false);
    config({{"MultipleWindowMode", 0}, {"MinimumSize", 0}});
    PixmapPtr before = screenPixmap();
    auto* create = server_->screen->CreatePixmap;
    static CreatePixmapProcPtr saved;
    saved = create;
    // Refused by the screen (out of memory), and refused for its size by the framebuffer.
    server_->screen->CreatePixmap = [](ScreenPtr, int, int, int, unsigned) -> PixmapPtr { return nullptr; };
    pio_.requests.clear();
    DynamicRootEx(pio_.pio(), 300, 200, 0);
    // The real function comes back at once, since the second case below needs it to do the
    // refusing.
    server_->screen->CreatePixmap = saved;
    // The first pass only checks what the refused call above left behind. The second makes its own
    // call: 40000 is above 32767, the framebuffer's limit for a side of a pixmap. Its width equals
    // the old one, so there the height is the telling value.
    for (auto [w, h] : {std::pair{300, 200}, std::pair{640, 40000}}) {
        if (w == 640) DynamicRootEx(pio_.pio(), w, h, 0);
        EXPECT_EQ(screenPixmap(), before);
        EXPECT_EQ(root()->drawable.width, 640);
        EXPECT_EQ(root()->drawable.height, 480);
        EXPECT_EQ(server_->screen->width, 640);
        EXPECT_EQ(RegionExtents(&root()->winSize)->x2, 640);
        EXPECT_TRUE(pio_.requests.empty());
        EXPECT_EQ(fFromDynamicRoot, 0);
    }
}

TEST_F(WmGlue, ScreenChangeInMultipleWindowMode) {
    start();
    config({{"MinimumSize", 0}});
    pio_.requests.clear();
    xstartScreenChanged(pio_.pio());
    // The root takes the multiple-window size and the description goes out twice.
    EXPECT_EQ(server_->screen->root->drawable.width, 1900);
    EXPECT_EQ(server_->screen->root->drawable.height, 1000);
    int descriptions = 0;
    // decodeDesktop gives "" for anything that is not a description, so other messages in the
    // record do not count.
    for (const auto& r : pio_.requests) descriptions += decodeDesktop(r).empty() ? 0 : 1;
    EXPECT_EQ(descriptions, 2);
    EXPECT_EQ(fIgnoreMoveRequest, 0);

    // A joined session only reports.
    xdt.slave = 1;
    pio_.requests.clear();
    // The GUI now offers another width. Were the root still resized, it would become 1000; 1900
    // shows that a joined session leaves it alone. The next start() installs the usual sizes
    // again.
    engineGuiCalls.qorgtkGetRootSize = [] {
        RootSize rs = testSizes();
        rs.widthMultiple = 1000;
        return rs;
    };
    linuxScreenParametersChanged(pio_.pio(), 0);
    EXPECT_EQ(server_->screen->root->drawable.width, 1900);
    ASSERT_EQ(pio_.requests.size(), 1u);
    EXPECT_FALSE(decodeDesktop(pio_.requests[0]).empty());
}

// Leaving multiple-window mode destroys the windows from the bottom up and then raises the two
// signals. Entering it from a single root raises the signals without destroying anything, and a
// change between managers inside the mode does neither.
TEST_F(WmGlue, WindowModeChanges) {
    struct Row {
        WindowManager from;
        double multiple;
        const char* manager;
        std::vector<std::string> want;
    } rows[] = {
        {WindowManager::NATIVE, 0, nullptr, {"destroy a", "destroy b", "destroy c", "signal 54", "signal 43"}},
        {WindowManager::X, 0, nullptr, {"destroy a", "destroy b", "destroy c", "signal 54", "signal 43"}},
        {WindowManager::SINGLE, 1, "DefaultToNative", {"signal 54", "signal 43"}},
        {WindowManager::NATIVE, 1, "X", {}},
        {WindowManager::NATIVE, 1, "Native", {}},
    };
    for (const Row& r : rows) {
        // The fixture's second argument has to agree with the manager: SINGLE runs without
        // multiple windows, the other managers with them.
        start(r.from, r.from != WindowManager::SINGLE);
        WindowPtr a = server_->window("a", 0, 0, 10, 10);
        WindowPtr b = server_->window("b", 0, 0, 10, 10);
        WindowPtr c = server_->window("c", 0, 0, 10, 10);
        server_->map(a);
        server_->map(b);
        server_->map(c);  // c (made last) on top, a at the bottom
        (void)server_->take();
        // The settings are changed first and the glue is told afterwards; it compares them with
        // the mode that is running. A null manager leaves the key out.
        config({{"MultipleWindowMode", r.multiple}}, r.manager);
        plReflectWindowModeChange(pio_.pio());
        std::vector<std::string> got;
        for (const auto& line : server_->take())
            if (line.rfind("destroy", 0) == 0 || line.rfind("signal", 0) == 0) got.push_back(line);
        EXPECT_EQ(got, r.want) << int(r.from) << " " << r.multiple;
        // Ends this row's server, so that the next start() begins with a new one. The framework's
        // own call after the test then finds nothing left to do.
        TearDown();
    }
}

// b stays unmapped and must not turn up in the result; a and c are mapped again in stacking order
// from the bottom, so that c ends on top as before.
TEST_F(WmGlue, FromXToNativeMapsEveryMappedWindowBottomFirst) {
    start(WindowManager::X, true);
    WindowPtr a = server_->window("a", 0, 0, 10, 10);
    WindowPtr b = server_->window("b", 0, 0, 10, 10);
    WindowPtr c = server_->window("c", 0, 0, 10, 10);
    server_->map(a);
    server_->map(c);
    (void)b;
    (void)server_->take();
    config({{"MultipleWindowMode", 1}}, "Native");
    plReflectWindowModeChange(pio_.pio());
    EXPECT_EQ(fWindowManager, WindowManager::NATIVE);
    std::vector<std::string> maps;
    for (const auto& line : server_->take())
        if (line.rfind("map ", 0) == 0) maps.push_back(line);
    EXPECT_EQ(maps, (std::vector<std::string>{"map a", "map c"}));
}

// The walk starts at the sibling just above the owner and goes up, queueing the windows that
// belong to it on the list at syncOwnerHead. Ownership is followed through a chain: t2 names t1,
// and t1 names the owner. The unrelated window between them is stepped over.
TEST_F(WmGlue, OwnerWalkCollectsTransientsUpwards) {
    start();
    WindowPtr owner = server_->window("owner", 0, 0, 50, 50);
    WindowPtr t1 = server_->window("t1", 0, 0, 20, 20);
    WindowPtr t2 = server_->window("t2", 0, 0, 20, 20);
    WindowPtr other = server_->window("other", 0, 0, 20, 20);
    WindowPtr t3 = server_->window("t3", 0, 0, 20, 20);
    for (WindowPtr w : {owner, t1, t2, other, t3}) server_->map(w);  // t3 on top
    server_->prop32(t1, XA_WM_TRANSIENT_FOR, 33, {id(owner)});
    server_->prop32(t2, XA_WM_TRANSIENT_FOR, 33, {id(t1)});
    server_->prop32(t3, XA_WM_TRANSIENT_FOR, 33, {id(owner)});
    t1->devPriv.level = 1;
    t2->devPriv.level = 1;
    t3->devPriv.level = 1;
    auto walk = [&](WindowPtr from) {
        // Cleared before each walk, so that the value checked afterwards belongs to this walk
        // alone.
        bOwnerFound = 0;
        linuxOwnerWindowsSetFocus(from, from->prevSib);
        std::vector<std::string> names;
        // Takes the nodes off the head one by one; next is read before the node is freed. The tail
        // is cleared after the loop, since it would otherwise still point at the last freed node
        // and the next walk would append to it.
        while (mifamPtr n = syncOwnerHead) {
            syncOwnerHead = n->next;
            names.push_back(server_->name(n->pWin));
            EXPECT_EQ(n->next == nullptr, syncOwnerHead == nullptr);
            free(n);
        }
        syncOwnerTail = nullptr;
        return names;
    };
    EXPECT_EQ(walk(owner), (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_EQ(bOwnerFound, 1);

    // An owned window that is not transient ends the walk.
    t1->devPriv.level = 0;
    // The walk ends at t1, the first window above the owner, so t3 is not reached although it
    // would qualify. The owner still counts as found.
    EXPECT_EQ(walk(owner), std::vector<std::string>{});
    EXPECT_EQ(bOwnerFound, 1);
    // Unrealized windows are passed over; nothing owned: nothing found.
    t1->devPriv.level = 1;
    server_->unmap(t1);
    // With t1 passed over, t2 has no link to the owner any more and drops out too; t3 names the
    // owner directly and stays.
    EXPECT_EQ(walk(owner), (std::vector<std::string>{"t3"}));
    EXPECT_EQ(walk(other), std::vector<std::string>{});
    EXPECT_EQ(bOwnerFound, 0);

    // Through the engine's focus event: each collected window gets the focus, in
    // the order collected, and the owner's own focus report is left out.
    server_->map(t1);
    // The entry is changed in the installed table itself, with no second install, so the engine's
    // focus event now runs the glue's real function.
    hooks_.linuxSetFocus = linuxSetFocus;
    // Cleared so that the focus event is not measured against a window left over from an earlier
    // step.
    LastFocusID = 0;
    (void)server_->take();
    pio_.requests.clear();
    xstartWindowGotFocus(pio_.pio(), id(owner));
    std::vector<std::string> focus;
    for (const auto& line : server_->take())
        if (line.rfind("focus ", 0) == 0) focus.push_back(line);
    EXPECT_EQ(focus, (std::vector<std::string>{"focus t1", "focus t2", "focus t3"}));
    for (const auto& r : pio_.requests) {
        WmNote n{};
        // Messages of other kinds fail to decode and pass; only a window notification with code 1
        // would break the expectation.
        EXPECT_FALSE(decodeWm(r, &n) && n.code == 1) << "no focus notification for an owner";
    }
    // The focus event must have consumed the whole list; nodes left behind would be given the
    // focus by the next event.
    EXPECT_EQ(syncOwnerHead, nullptr);
    LastFocusID = 0;
}

}  // namespace
