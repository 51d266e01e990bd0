// Cursors through qorcx's handler table on Xvfb: a glyph cursor, the same after
// RecolorCursor and an animated cursor defined on a test window show, once xdotool
// has moved the pointer into the window, the cursor image (XFixes) that the same
// requests made by xcb show on a second Xvfb (for the animation XFixes reports the
// animation's own image, not its frames).  xtrace shows the animation's delays
// (a missing delay repeats the last, 60 when none came), its normal and long forms
// at the size limit, and that a frame count the payload cannot hold, or a request
// too long for a host without BIG-REQUESTS, sends nothing.  The removals leave no
// cursor of ours on the host.
#include <gtest/gtest.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sstream>

#include "../display/host_fixture.h"
#include "foundation/log.h"
#include "proxy/display/host_state.h"
#include "proxy/translate/translate_slots.h"
#include "support/cursor_shot.h"
#include "translate_fixture.h"

namespace {

using namespace qorxtest;
using qorx::RES_CURSOR;
using qorx::RES_PIXMAP;
using qorx::RES_WINDOW;
using namespace std::chrono_literals;

using CursorImage = qortest::CursorShot;

// The two source / mask patterns of the test's glyph cursors, 16 x 16.
void drawPattern(xcb_connection_t* c, xcb_drawable_t d, int kind) {
    const xcb_gcontext_t g = xcb_generate_id(c);
    uint32_t v = 0;
    xcb_create_gc(c, g, d, XCB_GC_FOREGROUND, &v);
    const xcb_rectangle_t all = {0, 0, 16, 16};
    xcb_poly_fill_rectangle(c, d, g, 1, &all);
    v = 1;
    xcb_change_gc(c, g, XCB_GC_FOREGROUND, &v);
    std::vector<xcb_rectangle_t> r;
    switch (kind) {
    case 0: r = {{2, 2, 12, 3}, {2, 2, 3, 12}, {8, 8, 5, 5}}; break;    // source A
    case 1: r = {{1, 1, 14, 5}, {1, 1, 5, 14}, {7, 7, 7, 7}}; break;    // mask A
    case 2: r = {{4, 0, 8, 16}}; break;                                  // source B
    default: r = {{3, 0, 10, 16}}; break;                                // mask B
    }
    xcb_poly_fill_rectangle(c, d, g, static_cast<uint32_t>(r.size()), r.data());
    xcb_free_gc(c, g);
}

struct Display {
    explicit Display(const std::string& name) : name(name), c(xcb_connect(name.c_str(), nullptr)) {
        if (xcb_connection_has_error(c)) return;
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        ok = true;
    }
    ~Display() { xcb_disconnect(c); }
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    CursorImage cursor() { return qortest::cursorShotOf(c); }
    void pointerTo(int x, int y) {
        qortest::runCommand("DISPLAY=" + name + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    }
    std::string name;
    xcb_connection_t* c;
    const xcb_screen_t* screen = nullptr;
    bool ok = false;
};

class CursorsReal : public TranslateTest {
protected:
    static void SetUpTestSuite() {
        startServers({"-noreset"});
        reference = new qortest::XvfbServer;
        ASSERT_TRUE(reference->start({"-noreset"})) << reference->log();
    }
    static void TearDownTestSuite() {
        delete reference;
        reference = nullptr;
        stopServers();
    }
    void SetUp() override {
        TranslateTest::SetUp();
        savedWindowFree = qorx::deleteTypeOf(RES_WINDOW);
        qorx::setDeleteType(RES_WINDOW, destroyWindowOnHost);
    }
    void TearDown() override {
        TranslateTest::TearDown();
        qorx::setDeleteType(RES_WINDOW, savedWindowFree);
    }
    // A session window: a mapped 100 x 100 host window at 50, 50 registered under
    // the session id, as the window requests make it.
    uint32_t sessionWindow(uint32_t id) {
        auto* w = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
        w->remote_id = id;
        w->host_id = qorx::AddResource(id, RES_WINDOW, w);
        uint8_t req[32] = {1, 0};
        qorx::xioPut16(req + 2, 8);
        qorx::xioPut32(req + 4, w->host_id);
        qorx::xioPut32(req + 8, static_cast<uint32_t>(qorx::gpXio->setup->screens[0].root));
        qorx::xioPut16(req + 12, 50);
        qorx::xioPut16(req + 14, 50);
        qorx::xioPut16(req + 16, 100);
        qorx::xioPut16(req + 18, 100);
        qorx::xioPut16(req + 22, 1);
        qorx::gpXio->send(qorx::gpXio, req, 32);
        uint8_t map[8] = {8, 0, 2, 0};
        qorx::xioPut32(map + 4, w->host_id);
        qorx::gpXio->send(qorx::gpXio, map, 8);
        return w->host_id;
    }
    // The same window on the reference server.
    static xcb_window_t referenceWindow(Display& d) {
        const xcb_window_t w = xcb_generate_id(d.c);
        xcb_create_window(d.c, 24, w, d.screen->root, 50, 50, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(d.c, w);
        return w;
    }
    // Glyph cursor `id` from session pixmaps id + 1 (source) and id + 2 (mask) with
    // the pattern pair `kind`, and the same cursor on the reference server.
    xcb_cursor_t glyphCursors(uint32_t id, int kind, uint32_t fore, uint32_t back, uint16_t xhot, uint16_t yhot,
                              Display& host, Display& ref) {
        EXPECT_EQ(dispatch(createPixmapPacket(id + 1, 16, 16, 1)), 0);
        EXPECT_EQ(dispatch(createPixmapPacket(id + 2, 16, 16, 1)), 0);
        sync();
        drawPattern(host.c, hostIdOf(RES_PIXMAP, id + 1), 2 * kind);
        drawPattern(host.c, hostIdOf(RES_PIXMAP, id + 2), 2 * kind + 1);
        host.sync();
        EXPECT_EQ(dispatch(Writer().u32(id).u32(id + 1).u32(id + 2).u32(fore).u32(back).u16(xhot).u16(yhot).packet(26)),
                  0);
        const xcb_pixmap_t s = xcb_generate_id(ref.c), m = xcb_generate_id(ref.c);
        xcb_create_pixmap(ref.c, 1, s, ref.screen->root, 16, 16);
        xcb_create_pixmap(ref.c, 1, m, ref.screen->root, 16, 16);
        drawPattern(ref.c, s, 2 * kind);
        drawPattern(ref.c, m, 2 * kind + 1);
        const xcb_cursor_t c = xcb_generate_id(ref.c);
        xcb_create_cursor(ref.c, c, s, m, (fore >> 16 & 0xFF) * 256, (fore >> 8 & 0xFF) * 256, (fore & 0xFF) * 256,
                          (back >> 16 & 0xFF) * 256, (back >> 8 & 0xFF) * 256, (back & 0xFF) * 256, xhot, yhot);
        xcb_free_pixmap(ref.c, s);
        xcb_free_pixmap(ref.c, m);
        return c;
    }
    // Waits until the cursor over both windows is the same on both and differs from
    // `before`; returns it (the last one seen on the host when that does not come).
    static CursorImage expectSameCursor(Display& host, Display& ref, const CursorImage& before, const char* what) {
        CursorImage a, b;
        const bool same = qortest::waitUntil(
            [&] {
                a = host.cursor();
                b = ref.cursor();
                return a == b && a != before;
            },
            10s);
        EXPECT_TRUE(same) << what << ": host " << a << ", reference " << b;
        return a;
    }
    // Moves the pointer into both test windows once everything is carried out and
    // returns the cursor both then show (expectSameCursor).
    CursorImage enterWindows(Display& host, Display& ref, const char* what) {
        sync();
        ref.sync();
        const CursorImage before = host.cursor();
        host.pointerTo(100, 100);
        ref.pointerTo(100, 100);
        return expectSameCursor(host, ref, before, what);
    }
    static Packet animPacket(const std::vector<uint64_t>& numbers) {
        Writer w;
        for (uint64_t v : numbers) {
            do {
                w.u8((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
                v >>= 7;
            } while (v);
        }
        return w.packet(78);
    }
    static std::vector<std::string> animLines(const std::string& t) {
        std::vector<std::string> out;
        std::istringstream lines(t);
        for (std::string line; std::getline(lines, line);)
            if (line.find("CreateAnimCursor") != std::string::npos) out.push_back(line);
        return out;
    }
    static inline qortest::XvfbServer* reference = nullptr;
    qorx::DeleteType savedWindowFree = nullptr;
};

TEST_F(CursorsReal, GlyphRecoloredAndAnimatedCursorsShowAsOnTheReference) {
    Display host(xvfb->display()), ref(reference->display());
    ASSERT_TRUE(host.ok);
    ASSERT_TRUE(ref.ok);
    sessionWindow(0x200100);
    const xcb_window_t refWindow = referenceWindow(ref);
    const xcb_cursor_t a = glyphCursors(0x200110, 0, 0xFF0000, 0x00FF00, 3, 4, host, ref);
    const xcb_cursor_t b = glyphCursors(0x200120, 1, 0x102030, 0xF0E0D0, 8, 1, host, ref);

    ASSERT_EQ(dispatch(Writer().u32(0x200110).u32(0x200100).packet(28)), 0);
    xcb_change_window_attributes(ref.c, refWindow, XCB_CW_CURSOR, &a);
    const CursorImage glyph = enterWindows(host, ref, "glyph cursor");
    EXPECT_EQ(glyph.width, 16);
    EXPECT_EQ(glyph.xhot, 3);

    ASSERT_EQ(dispatch(Writer().u32(0x200110).u32(0x0000FF).u32(0xFFFF00).packet(29)), 0);
    xcb_recolor_cursor(ref.c, a, 0, 0, 0xFF00, 0xFF00, 0xFF00, 0);
    sync();
    ref.sync();
    const CursorImage recolored = expectSameCursor(host, ref, glyph, "after RecolorCursor");

    // An animation of b then a whose first frame lasts long enough to be read.
    ASSERT_EQ(dispatch(animPacket({0x200130, 2, 0x200120, 0x200110, 600000, 100})), 0);
    ASSERT_EQ(dispatch(Writer().u32(0x200130).u32(0x200100).packet(28)), 0);
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(ref.c, &xcb_render_id);
    ASSERT_TRUE(render && render->present);
    const xcb_cursor_t anim = xcb_generate_id(ref.c);
    const xcb_render_animcursorelt_t frames[] = {{b, 600000}, {a, 100}};
    xcb_render_create_anim_cursor(ref.c, anim, 2, frames);
    xcb_change_window_attributes(ref.c, refWindow, XCB_CW_CURSOR, &anim);
    sync();
    ref.sync();
    // XFixes does not see an animation's frames on these servers: it reports the
    // animation's own image, which both show in place of the glyph cursor.
    expectSameCursor(host, ref, recolored, "animated cursor");
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(CursorsReal, AnimationDelaysAndSizes) {
    Display host(xvfb->display()), ref(reference->display());
    glyphCursors(0x200210, 0, 0xFFFFFF, 0, 0, 0, host, ref);
    const uint32_t frame = hostIdOf(RES_CURSOR, 0x200210);
    char f[16];
    snprintf(f, sizeof f, "0x%08x", frame);
    markTrace();
    ASSERT_EQ(dispatch(animPacket({0x200220, 3, 0x200210, 0x200210, 0x200210, 100})), 0);
    ASSERT_EQ(dispatch(animPacket({0x200221, 3, 0x200210, 0x200210, 0x200210})), 0);
    // A frame that is no cursor of the session goes as None.
    ASSERT_EQ(dispatch(animPacket({0x200222, 2, 0x200210, 0x2002ff, 7, 8})), 0);
    std::string t = traced();
    const std::string fr = std::string("cursor=") + f;
    auto lines = animLines(t);
    ASSERT_EQ(lines.size(), 3u) << t;
    const auto frames = [&](const char* delay) {
        const std::string one = "{" + fr + " delay=" + delay + "}";
        return "cursors=" + one + "," + one + "," + one + ";";
    };
    EXPECT_NE(lines[0].find(frames("0x00000064")), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(frames("0x0000003c")), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("cursors={" + fr + " delay=0x00000007},{cursor=0x00000000 delay=0x00000008};"),
              std::string::npos)
        << lines[2];
    // A repeat of an id does nothing.
    markTrace();
    ASSERT_EQ(dispatch(animPacket({0x200220, 1, 0x200210})), 0);
    EXPECT_TRUE(animLines(traced()).empty());

    // At the limit of the normal length: 32766 frames are 65534 words; one more
    // needs the long form, which xtrace shows with the length of 65537 words.
    markTrace();
    std::vector<uint64_t> many = {0x200230, 32766};
    many.insert(many.end(), 32766, 0x200210);
    ASSERT_EQ(dispatch(animPacket(many)), 0);
    many[0] = 0x200231;
    many[1] = 32767;
    many.push_back(0x200210);
    ASSERT_EQ(dispatch(animPacket(many)), 0);
    // 40000 frames, with their delays.
    many = {0x200232, 40000};
    many.insert(many.end(), 40000, 0x200210);
    many.insert(many.end(), 40000, 5);
    ASSERT_EQ(dispatch(animPacket(many)), 0);
    t = traced();
    lines = animLines(t);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(":262136: "), std::string::npos) << lines[0].substr(0, 80);
    EXPECT_NE(lines[1].find(":262148: "), std::string::npos) << lines[1].substr(0, 80);
    EXPECT_NE(lines[2].find(":320012: "), std::string::npos) << lines[2].substr(0, 80);
    EXPECT_NE(lines[2].find("{" + fr + " delay=0x00000005};"), std::string::npos);
    EXPECT_NE(hostIdOf(RES_CURSOR, 0x200232), 0u);
    // The host refuses only the animation with a frame of None.
    EXPECT_EQ(hostErrors(), 1);
}

TEST_F(CursorsReal, CountsThePayloadCannotHoldSendNothing) {
    Display host(xvfb->display()), ref(reference->display());
    glyphCursors(0x200310, 0, 0xFFFFFF, 0, 0, 0, host, ref);
    markTrace();
    expectAnswers({
        {"n one past the payload bytes after it", animPacket({0x200320, 9, 0x200310, 0x200310}), 16},
        {"n whose 8(n + 1) wraps in 32 bits", animPacket({0x200321, 0x20000000, 1, 2, 3}), 16},
        {"n of 64 bits", animPacket({0x200322, ~uint64_t{0}, 1}), 16},
        {"a frame id cut short", Writer().u8(0x81).u8(1).u8(1).u8(0x80).packet(78), 16},
        {"a delay cut short", Writer().u8(0x82).u8(1).u8(1).u8(1).u8(0xFF).packet(78), 16},
        {"no count", Writer().u8(0x83).u8(1).packet(78), 16},
        {"an empty payload", Packet{78, {}}, 16},
        {"a glyph cursor of 23 bytes", Writer().u32(1).u32(2).u32(3).u32(4).u32(5).u16(0).u8(0).packet(26), 16},
        {"FreeCursor of 3 bytes", Writer().u16(1).u8(0).packet(27), 16},
        {"DefineCursor of 7 bytes", Writer().u32(0x200310).u16(1).u8(0).packet(28), 16},
        {"RecolorCursor of 11 bytes", Writer().u32(0x200310).u32(1).u16(1).u8(0).packet(29), 16},
    });
    // Without BIG-REQUESTS the long form cannot be sent: 16, and nothing goes.
    const qorx::HostExtension saved = qorx::hostExt.bigRequests;
    qorx::hostExt.bigRequests = {};
    std::vector<uint64_t> many = {0x200330, 40000};
    many.insert(many.end(), 40000, 0x200310);
    EXPECT_EQ(dispatch(animPacket(many)), 16);
    qorx::hostExt.bigRequests = saved;
    // A host without RENDER has no animated cursors: BadImplementation, nothing sent.
    const uint32_t render = qorx::renderMajorOpcode;
    qorx::renderMajorOpcode = 0;
    EXPECT_EQ(dispatch(animPacket({0x200331, 1, 0x200310})), 17);
    qorx::renderMajorOpcode = render;
    const std::string t = traced();
    EXPECT_TRUE(animLines(t).empty()) << t.substr(0, 2000);
    EXPECT_EQ(t.find("CreateCursor"), std::string::npos);
    EXPECT_EQ(t.find("ChangeWindowAttributes"), std::string::npos);
    EXPECT_EQ(t.find("RecolorCursor"), std::string::npos);
    EXPECT_EQ(hostIdOf(RES_CURSOR, 0x200330), 0u);
    EXPECT_EQ(hostIdOf(RES_CURSOR, 0x200320), 0u);
}

TEST_F(CursorsReal, UnknownIdsAndRemovals) {
    Display host(xvfb->display()), ref(reference->display());
    const auto before = hostResources();
    sessionWindow(0x200400);
    glyphCursors(0x200410, 0, 0xFFFFFF, 0, 0, 0, host, ref);
    ASSERT_EQ(dispatch(createPixmapPacket(0x200420, 16, 16, 1)), 0);
    markTrace();
    expectAnswers({
        {"a repeat of a glyph cursor", Writer().u32(0x200410).u32(1).u32(2).u32(0).u32(0).u32(0).packet(26), 0},
        {"a glyph cursor named None", Writer().u32(0).u32(0x200420).u32(0x200420).u32(0).u32(0).u32(0).packet(26), 14},
        {"an animated cursor named None", animPacket({0, 1, 0x200410}), 14},
        {"an animated cursor named 2^32", animPacket({uint64_t{1} << 32, 1, 0x200410}), 14},
        {"an unknown source", Writer().u32(0x200430).u32(0x2004ff).u32(0x200420).u32(0).u32(0).u32(0).packet(26), 4},
        {"a mask of 0", Writer().u32(0x200431).u32(0x200420).u32(0).u32(0).u32(0).u32(0).packet(26), 4},
        {"DefineCursor of an unknown cursor", Writer().u32(0x2004ff).u32(0x200400).packet(28), 6},
        {"DefineCursor on an unknown window", Writer().u32(0x200410).u32(0x2004fe).packet(28), 3},
        {"RecolorCursor of an unknown cursor", Writer().u32(0x2004ff).u32(0).u32(0).packet(29), 6},
        {"FreeCursor of an unknown cursor", idPacket(27, 0x2004ff), 0},
        {"FreeCursor of a pixmap", idPacket(27, 0x200420), 0},
    });
    std::string t = traced();
    for (const char* r : {"CreateCursor", "ChangeWindowAttributes", "RecolorCursor", "FreeCursor", "CreateAnimCursor"})
        EXPECT_EQ(t.find(r), std::string::npos) << r;
    EXPECT_EQ(hostResources()["CURSOR"], before.count("CURSOR") ? before.at("CURSOR") + 1 : 1);

    const uint32_t cursor = hostIdOf(RES_CURSOR, 0x200410);
    char c[16];
    snprintf(c, sizeof c, "0x%08x", cursor);
    markTrace();
    std::string debugText;
    {
        ResourceTraces traces;
        EXPECT_EQ(dispatch(idPacket(27, 0x200410)), 0);
        debugText = ResourceTraces::text();
    }
    char line[64];
    snprintf(line, sizeof line, "FreeCursor: (0x200410, 0x%x)\n", cursor);
    EXPECT_NE(debugText.find(line), std::string::npos) << debugText;
    EXPECT_NE(traced().find(std::string("FreeCursor cursor=") + c), std::string::npos);
    EXPECT_EQ(qorx::LookupRemoteID(cursor), 0u);
    EXPECT_EQ(dispatch(Writer().u32(0x200410).u32(0x200400).packet(28)), 6);
    qorx::FreeAllResources();
    EXPECT_EQ(hostResources(), before);
    EXPECT_EQ(hostErrors(), 0);
}

// The reference's PICTFORMAT of 32-bit ARGB.
xcb_render_pictformat_t argb32Format(xcb_connection_t* c) {
    xcb_render_pictformat_t out = 0;
    xcb_render_query_pict_formats_reply_t* r =
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    if (!r) return 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(r); it.rem; xcb_render_pictforminfo_next(&it)) {
        const xcb_render_directformat_t& d = it.data->direct;
        if (it.data->depth == 32 && it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && d.alpha_mask == 0xFF &&
            d.alpha_shift == 24 && d.red_shift == 16 && d.green_shift == 8 && d.blue_shift == 0)
            out = it.data->id;
    }
    free(r);
    return out;
}

// Four quarters of different colour and alpha in a 32-bit pixmap.
void drawArgb(xcb_connection_t* c, xcb_drawable_t d) {
    const xcb_gcontext_t g = xcb_generate_id(c);
    xcb_create_gc(c, g, d, 0, nullptr);
    const uint32_t colours[4] = {0xFFFF0000, 0x8000FF00, 0x400000FF, 0x00000000};
    for (int i = 0; i < 4; i++) {
        xcb_change_gc(c, g, XCB_GC_FOREGROUND, &colours[i]);
        const xcb_rectangle_t r = {int16_t(i % 2 * 12), int16_t(i / 2 * 12), 12, 12};
        xcb_poly_fill_rectangle(c, d, g, 1, &r);
    }
    xcb_free_gc(c, g);
}

// A cursor of a picture shows the image the reference's RENDER CreateCursor of the
// same picture shows; one of a solid picture is invisible (every alpha 0), and 600
// of them leave the local ids as they were.
TEST_F(CursorsReal, CursorsOfPictures) {
    PlovaHandlerLayer scratch{};
    qorx::fillRenderSlots(scratch);
    Display host(xvfb->display()), ref(reference->display());
    ASSERT_TRUE(host.ok && ref.ok);
    // Outside the window until its cursor is set.
    host.pointerTo(5, 5);
    ref.pointerTo(5, 5);
    sessionWindow(0x200500);
    const xcb_window_t refWindow = referenceWindow(ref);
    ASSERT_EQ(dispatch(createPixmapPacket(0x200510, 24, 24, 32)), 0);
    sync();
    drawArgb(host.c, hostIdOf(RES_PIXMAP, 0x200510));
    host.sync();
    ASSERT_EQ(dispatch(Writer().u8(6).u32(0x200511).u32(0x200510).u32(0x20028888).packet(120)), 0);
    ASSERT_EQ(dispatch(Writer().u32(0x200512).u32(0x200511).u16(5).u16(7).packet(76)), 0);
    ASSERT_EQ(dispatch(Writer().u32(0x200512).u32(0x200500).packet(28)), 0);

    const xcb_pixmap_t p = xcb_generate_id(ref.c);
    xcb_create_pixmap(ref.c, 32, p, ref.screen->root, 24, 24);
    drawArgb(ref.c, p);
    const xcb_render_picture_t pict = xcb_generate_id(ref.c);
    const xcb_render_pictformat_t format = argb32Format(ref.c);
    ASSERT_NE(format, 0u);
    xcb_render_create_picture(ref.c, pict, p, format, 0, nullptr);
    const xcb_cursor_t cursor = xcb_generate_id(ref.c);
    xcb_render_create_cursor(ref.c, cursor, pict, 5, 7);
    xcb_change_window_attributes(ref.c, refWindow, XCB_CW_CURSOR, &cursor);
    const CursorImage argb = enterWindows(host, ref, "cursor of a picture");
    EXPECT_EQ(argb.width, 24);
    EXPECT_EQ(argb.xhot, 5);

    // A solid picture: the invisible cursor.
    const uint32_t idsBefore = qorx::localXIDsInUse();
    ASSERT_EQ(dispatch(Writer().u8(16).u32(0x200520).u32(0xFF00FF00).packet(120)), 0);
    markTrace();
    ASSERT_EQ(dispatch(Writer().u32(0x200521).u32(0x200520).u16(3).u16(3).packet(76)), 0);
    const std::string t = traced();
    for (const char* r : {"CreatePixmap", "PolyFillRectangle", "CreatePicture", "CreateCursor", "FreePixmap",
                          "FreePicture"})
        EXPECT_NE(t.find(r), std::string::npos) << r << " in " << t;
    ASSERT_EQ(dispatch(Writer().u32(0x200521).u32(0x200500).packet(28)), 0);
    sync();
    CursorImage invisible;
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
            invisible = host.cursor();
            return invisible != argb && !invisible.pixels.empty();
        },
        10s));
    for (uint32_t px : invisible.pixels) ASSERT_EQ(px >> 24, 0u) << std::hex << px;
    EXPECT_EQ(qorx::localXIDsInUse(), idsBefore);
    for (uint32_t i = 0; i < 600; i++) {
        ASSERT_EQ(dispatch(Writer().u32(0x200600 + i).u32(0x200520).u16(0).u16(0).packet(76)), 0) << i;
        ASSERT_EQ(dispatch(idPacket(27, 0x200600 + i)), 0);
    }
    EXPECT_EQ(qorx::localXIDsInUse(), idsBefore);
    EXPECT_NE(qorx::allocLocalXID(), 0u) << "ids are left";

    expectAnswers({
        {"an unknown picture", Writer().u32(0x200530).u32(0x2005ff).u16(0).u16(0).packet(76), 9},
        {"a cursor named None", Writer().u32(0).u32(0x200520).u16(0).u16(0).packet(76), 14},
        {"a repeat", Writer().u32(0x200521).u32(0x2005ff).u16(0).u16(0).packet(76), 0},
        {"11 bytes", Writer().u32(0x200531).u32(0x200520).u16(0).u8(0).packet(76), 16},
    });
    EXPECT_EQ(hostErrors(), 0);
}

}  // namespace
