// RENDER and Composite through qorcx's handler table on an Xvfb, with xtrace decoding
// what reaches the host and the host's resource counter: what each sub-request sends
// (or, refused, does not send), the ids it carries, the colour cube read back, the
// pictures and glyph sets freed by their own requests, by their window's destruction
// and at the end of the session, and Composite's named pixmap.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <regex>

#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/translate/composite.h"
#include "proxy/translate/render.h"
#include "../fuzz/render_harness.h"
#include "translate_fixture.h"

namespace {

using namespace qorxtest;
using qorx::RES_PICTURE;

// Eight zero-padded lowercase hex digits are the form the expectations look for in the trace, so
// 0x200001 becomes "0x00200001" and can be searched for as plain text.
std::string hex32(uint32_t v) {
    char t[16];
    snprintf(t, sizeof t, "0x%08x", v);
    return t;
}

// The search resumes one character after the last hit, not after its end, so overlapping
// occurrences count as well: "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Session format codes.
constexpr uint32_t kARGB32 = 32u << 24 | 2u << 16 | 8u << 12 | 8u << 8 | 8u << 4 | 8u;
// The top byte is the depth and the low four nibbles are the alpha, red, green and blue widths.
// The alpha nibble stays zero here, giving 0x18020888 against 0x20028888 for kARGB32.
constexpr uint32_t kRGB24 = 24u << 24 | 2u << 16 | 8u << 8 | 8u << 4 | 8u;
constexpr uint32_t kA8 = 8u << 24 | 1u << 16 | 8u << 12;
constexpr uint32_t kA1 = 1u << 24 | 1u << 16 | 1u << 12;

// Wraps a finished payload as request 120, the RENDER entry of the handler table; the Composite
// tests build theirs with 121. The payload begins with the sub-request byte that sub() writes, so
// a bare Writer().packet(120) is the case of no sub-request at all.
Packet render(const Writer& w) { return w.packet(120); }
Writer sub(uint8_t s) { return Writer().u8(s); }

// Fixture for tests that need a real host. It swaps in the window delete function that also frees
// a window's pictures, and records the host's resource counts so that a test can ask what it has
// added since. Tests make their objects through window() and picture(), then compare the trace,
// added() and hostErrors() with what they expect.
class RenderReal : public TranslateTest {
protected:
    // With -noreset the server keeps its state when its last client disconnects, so closing a
    // connection does not reset the host between tests. The depth of 24 matches the depth window()
    // puts in its records.
    static void SetUpTestSuite() { startServers({"-noreset", "-screen", "0", "320x240x24"}); }
    static void TearDownTestSuite() { stopServers(); }
    // The baseline is taken last, so whatever the base set-up already holds on the host is not
    // counted as the test's own.
    void SetUp() override {
        TranslateTest::SetUp();
        savedWindowFree_ = qorx::deleteTypeOf(qorx::RES_WINDOW);
        qorx::setDeleteType(qorx::RES_WINDOW, freeWindowWithPictures);
        baseline_ = hostResources();
    }
    // The base goes first so that windows released during its tear-down still pass through
    // freeWindowWithPictures; only then is the previous delete function put back for later tests.
    void TearDown() override {
        TranslateTest::TearDown();
        qorx::setDeleteType(qorx::RES_WINDOW, savedWindowFree_);
    }
    // Registers a shadow window under the session id and creates and maps the matching host
    // window, returning the host id. No CreateWindow packet goes through the handler table here.
    // The record is handed to the resource database, so callers must not free it.
    uint32_t window(uint32_t id, uint16_t w, uint16_t h) {
        auto* win = static_cast<qorx::ShadowWindow*>(calloc(1, sizeof(qorx::ShadowWindow)));
        win->drawable.remote_id = id;
        win->drawable.depth = 24;
        win->drawable.width = w;
        win->drawable.height = h;
        // The database chooses the host id. It has to be stored in the record before the create
        // and map calls below, which both read it from there.
        win->drawable.host_id = qorx::AddResource(id, qorx::RES_WINDOW, win);
        const uint32_t back = 0x204060;
        // Value mask 0x2 is the background pixel, so a clear of the window paints 0x204060. The
        // Composite test relies on that colour when it reads the named pixmap back.
        EXPECT_EQ(qorx::hostCreateWindow(win->drawable.host_id, 0, 0, 0, 0, 0, w, h, 0, 1, 0, 0x2, &back),
                  win->drawable.host_id);
        qorx::hostMapWindow(win->drawable.host_id);
        return win->drawable.host_id;
    }
    // Sends sub-request 6 and looks up the host id given to the new picture. The check is an
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // Callers that pass id 0 ignore the result, since such a picture has no session id to look up.
    uint32_t picture(uint32_t id, uint32_t drawable, uint32_t code) {
        EXPECT_EQ(dispatch(render(sub(6).u32(id).u32(drawable).u32(code))), 0);
        return hostIdOf(RES_PICTURE, id);
    }
    // What qorcx holds on the host beyond what it held before the test.
    std::map<std::string, int> added() {
        // Only kinds whose count changed are kept, and a kind missing from the baseline counts
        // from 0. Reading an absent key of the returned map also gives 0, so added()["PICTURE"] ==
        // 0 means the count is back where it began.
        std::map<std::string, int> now = hostResources(), out;
        for (const auto& [k, v] : now)
            if (v != baseline_[k]) out[k] = v - baseline_[k];
        return out;
    }
    // The delete function in force before SetUp replaced it; TearDown reinstalls it.
    qorx::DeleteType savedWindowFree_ = nullptr;
    // Host resource counts by kind, as they stood at the end of SetUp.
    std::map<std::string, int> baseline_;
};

// The picture and glyph set made first are valid, so a refusal in the table comes from the one
// field its label names and not from a missing neighbour.
TEST_F(RenderReal, RefusedSubRequestsSendNothing) {
    ASSERT_EQ(dispatch(createPixmapPacket(0x200001, 16, 16, 32)), 0);
    const uint32_t pic = picture(0x200002, 0x200001, kARGB32);
    ASSERT_NE(pic, 0u);
    ASSERT_EQ(dispatch(render(sub(11).u32(0x200003).u32(kA8))), 0);
    // Set after the valid objects exist; otherwise their own CreatePicture and CreateGlyphSet
    // would appear in the trace that must hold no RENDER request.
    markTrace();
    // A complete glyph request header with one-byte glyph ids and no elements. The three element
    // cases extend copies of it, so the header itself stays unchanged from one case to the next.
    const Writer glyphsHead = sub(1).u8(3).u8(0).u32(0x200002).u32(0x200002).u32(0).u32(0x200003).u16(0).u16(0);
    // Rows are a label, a packet and the expected answer, the answers being core X error codes: 2
    // BadValue, 3 BadWindow, 4 BadPixmap, 5 BadAtom, 9 BadDrawable, 12 BadColor, 16 BadLength.
    // Short payloads miss a boundary by one byte: 15 of Composite's 16 coordinate bytes, 25 for
    // 24-byte traps, 23 for a 24-byte triangle, 39 of a trapezoid's 40. The last two rows answer
    // 0, because destroying an unknown picture or glyph set is no error, yet they too must send
    // nothing.
    expectAnswers({
        {"sub-request 23", render(sub(23)), 2},
        {"sub-request 255", render(sub(255).u32(0)), 2},
        {"no sub-request", Writer().packet(120), 16},
        {"composite short by one", render(sub(0).u8(3).u32(0x200002).u32(0).u32(0x200002).bytes(std::vector<uint8_t>(15))), 16},
        {"composite of an unknown source", render(sub(0).u8(3).u32(0x2000FF).u32(0).u32(0x200002).bytes(std::vector<uint8_t>(16))), 9},
        {"composite of an unknown mask", render(sub(0).u8(3).u32(0x200002).u32(0x2000FF).u32(0x200002).bytes(std::vector<uint8_t>(16))), 9},
        {"glyphs with size code 3", render(sub(1).u8(3).u8(3).u32(0x200002).u32(0x200002).u32(0).u32(0x200003).u32(0)), 2},
        {"glyphs of an unknown set", render(sub(1).u8(3).u8(0).u32(0x200002).u32(0x200002).u32(0).u32(0x2000FF).u32(0)), 2},
        {"glyphs of an unmappable mask format", render(sub(1).u8(3).u8(0).u32(0x200002).u32(0x200002).u32(0x12345678).u32(0x200003).u32(0)), 2},
        {"glyph element past the payload", render(Writer(glyphsHead).u8(3).u16(0).u16(0).u8(1).u8(2)), 16},
        {"glyph switch cut short", render(Writer(glyphsHead).u8(255).u16(0)), 16},
        {"glyph switch to an unknown set", render(Writer(glyphsHead).u8(255).u32(0x2000FF).u8(1).u16(0).u16(0).u8(1)), 2},
        {"rectangles on an unknown picture", render(sub(2).u8(1).u32(0x2000FF).u32(0)), 9},
        {"add traps of a partial trap", render(sub(4).u32(0x200002).u32(0).bytes(std::vector<uint8_t>(25))), 16},
        {"triangles of a partial triangle", render(sub(5).u32(0x200002).bytes(std::vector<uint8_t>(23))), 16},
        {"rasterize short", render(sub(3).u32(0x200002).bytes(std::vector<uint8_t>(39))), 16},
        {"picture of an unknown drawable", render(sub(6).u32(0x200010).u32(0x2000FF).u32(kARGB32)), 9},
        {"picture of an unmappable format", render(sub(6).u32(0x200010).u32(0x200001).u32(0x12345678)), 2},
        {"change of an unknown picture", render(sub(8).u32(0x2000FF).u32(0)), 9},
        {"change with an unknown bit", render(sub(8).u32(0x200002).u32(0x2000)), 2},
        {"change with an unknown bit and a filter", render(sub(8).u32(0x200002).u32(0x1002000).u8(0).u8(0)), 2},
        {"change with a cut value list", render(sub(8).u32(0x200002).u32(0x2).u16(0)), 16},
        {"change with an unknown alpha map", render(sub(8).u32(0x200002).u32(0x2).u32(0x2000FF)), 9},
        {"change with an unknown clip mask", render(sub(8).u32(0x200002).u32(0x40).u32(0x2000FF)), 4},
        {"change with an unmapped dither atom", render(sub(8).u32(0x200002).u32(0x800).u32(100000)), 5},
        {"change with filter parameters past the payload", render(sub(8).u32(0x200002).u32(0x1000000).u8(1).u8(2).u32(0)), 16},
        {"glyph set of an unmappable format", render(sub(11).u32(0x200011).u32(0x12345678)), 2},
        {"glyph into an unknown set", render(sub(12).u32(0x2000FF).u32(1).bytes(std::vector<uint8_t>(12))), 2},
        {"cube of an unknown colormap", render(sub(15).u32(0).u32(0x2000FF)), 12},
        {"trapezoids of an unmappable mask format", render(sub(20).u8(3).u32(0x200002).u32(0x200002).u32(0x12345678).u32(0)), 2},
        {"trapezoids of an unknown source", render(sub(21).u8(3).u32(0x2000FF).u32(0x200002).u32(0).u32(0)), 9},
        {"8v8s trapezoids short", render(sub(22).u8(3).u32(0x200002).u32(0x200002).u32(0).u32(0).u16(0)), 16},
        {"destroy of an unknown picture", render(sub(7).u32(0x2000FF)), 0},
        {"free of an unknown glyph set", render(sub(13).u32(0x2000FF)), 0},
    });
    const std::string t = traced();
    EXPECT_EQ(t.find("RENDER-Request"), std::string::npos) << t;
    // The colour cube is stored with a core request, which the RENDER search above would not
    // notice.
    EXPECT_EQ(t.find("StoreColors"), std::string::npos) << t;
    EXPECT_EQ(hostErrors(), 0);
}

// Runs one session through create, fill, composite, change, transform and clip, then checks the
// decoded requests. Session ids such as 0x200002 must appear in the trace as the host ids the
// database gave out.
TEST_F(RenderReal, RequestsCarryHostIdsAndTheirFields) {
    ASSERT_EQ(dispatch(createPixmapPacket(0x200001, 16, 16, 32)), 0);
    // The depth 1 pixmap serves as the clip mask in the ChangePicture below.
    ASSERT_EQ(dispatch(createPixmapPacket(0x200004, 16, 16, 1)), 0);
    markTrace();
    const uint32_t pic = picture(0x200002, 0x200001, kARGB32);
    // A second CreatePicture of the id sends nothing.
    EXPECT_EQ(picture(0x200002, 0x200001, kARGB32), pic);
    // The packed colour is alpha, red, green, blue from the top byte down. Widening a byte to 16
    // bits repeats it, so 0x80, 0xFF, 0x40, 0x20 become 0x8080, 0xffff, 0x4040, 0x2020 in the
    // trace.
    ASSERT_EQ(dispatch(render(sub(16).u32(0x200005).u32(0x80FF4020))), 0);
    const uint32_t solid = hostIdOf(RES_PICTURE, 0x200005);
    // Mask 0 goes as None.
    ASSERT_EQ(dispatch(render(sub(0).u8(3).u32(0x200005).u32(0).u32(0x200002).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).u16(8))), 0);
    // The filter alone, index 9: "nearest", then a ChangePicture of mask 0.
    ASSERT_EQ(dispatch(render(sub(8).u32(0x200002).u32(0x1000000).u8(9).u8(0))), 0);
    // Every attribute but the alpha map and the dither.
    ASSERT_EQ(dispatch(render(sub(8).u32(0x200002).u32(0x17FD).u8(0x5F).u16(0xFFFE).u16(3).u16(0xFFFB).u16(6).u32(0x200004))), 0);
    // A transform of no matrix: the identity.
    ASSERT_EQ(dispatch(render(sub(10).u32(0x200002))), 0);
    // Clip rectangles from boxes, at the clip origin the change set.
    ASSERT_EQ(dispatch(render(sub(9).u32(0x200002).u16(1).u16(2).u16(11).u16(22).u16(0).u16(0).u16(5).u16(5).u8(1))), 0);
    const std::string t = traced();
    EXPECT_EQ(count(t, "CreatePicture pid=" + hex32(pic)), 1u) << t;
    EXPECT_NE(t.find("CreateSolidFill picture=" + hex32(solid) + " color={red=0xffff green=0x4040 blue=0x2020 alpha=0x8080}"), std::string::npos) << t;
    EXPECT_NE(t.find("Composite op=Over(0x03) src=" + hex32(solid) + " mask=None(0x00000000) dst=" + hex32(pic)), std::string::npos) << t;
    EXPECT_NE(t.find("SetPictureFilter picture=" + hex32(pic) + " name='nearest' values=;"), std::string::npos) << t;
    // With only the filter bit set there is no attribute left to send, so the ChangePicture that
    // follows the filter request has an empty value list.
    EXPECT_NE(t.find("ChangePicture picture=" + hex32(pic) + " values={}"), std::string::npos) << t;
    EXPECT_NE(t.find("SetPictureTransform picture=" + hex32(pic) + " transform=1.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,1.000000;"), std::string::npos) << t;
    // The session sends boxes as two corners, the host takes a corner and a size: (1,2)-(11,22)
    // becomes w=10 h=20. The origin comes from the earlier change, where 0xFFFB read as a signed
    // 16-bit value is -5.
    EXPECT_NE(t.find("SetPictureClipRectangles picture=" + hex32(pic) + " xOrigin=-5 yOrigin=6 rectangles={x=1 y=2 w=10 h=20},{x=0 y=0 w=5 h=5};"), std::string::npos) << t;
    // The clip mask is a pixmap id inside the value list, so it needs the same translation to a
    // host id as the ids in the request header.
    EXPECT_NE(t.find("clip-mask=" + hex32(hostIdOf(qorx::RES_PIXMAP, 0x200004))), std::string::npos) << t;
    EXPECT_EQ(hostErrors(), 0);
}

// Sends the same three-element glyph string in the three glyph id widths and checks that the glyph
// set ids embedded between the elements are translated, not just the one in the header.
TEST_F(RenderReal, GlyphStringsSwitchGlyphSetsWithHostIds) {
    ASSERT_EQ(dispatch(createPixmapPacket(0x200001, 32, 32, 32)), 0);
    picture(0x200002, 0x200001, kARGB32);
    ASSERT_EQ(dispatch(render(sub(16).u32(0x200005).u32(0xFF00FF00))), 0);
    for (uint32_t gs : {0x200010u, 0x200011u}) ASSERT_EQ(dispatch(render(sub(11).u32(gs).u32(kA8))), 0);
    // Both sets get a glyph 7 of 2 x 2 pixels. Its 8-bit rows are padded to four bytes, hence one
    // 32-bit word for each of the two rows.
    for (uint32_t gs : {0x200010u, 0x200011u})
        ASSERT_EQ(dispatch(render(sub(12).u32(gs).u32(7).u16(2).u16(2).u16(0).u16(0).u16(3).u16(0).u32(0xFFFFFFFF).u32(0x80808080))), 0);
    markTrace();
    for (uint8_t code : {0, 1, 2}) {
        Writer w = sub(1);
        w.u8(3).u8(code).u32(0x200005).u32(0x200002).u32(0).u32(0x200010).u16(1).u16(2);
        // Size codes 0, 1 and 2 stand for glyph ids of one, two and four bytes, matching
        // CompositeGlyphs8, 16 and 32.
        auto id = [&](uint32_t v) { code == 2 ? w.u32(v) : code == 1 ? w.u16(v) : w.u8(v); };
        // An element is a count, two 16-bit offsets and then that many glyph ids, packed without
        // padding in the session's form.
        w.u8(1).u16(4).u16(5);
        id(7);
        // A count of 255 is no glyph run but a switch: the 32-bit id after it names the glyph set
        // for the elements that follow, and there are no offsets.
        w.u8(255).u32(0x200011);
        w.u8(2).u16(1).u16(0);
        id(7);
        id(7);
        w.u8(255).u32(0x200010);
        w.u8(1).u16(0).u16(1);
        id(7);
        ASSERT_EQ(dispatch(render(w)), 0);
    }
    const std::string t = traced();
    const std::string g1 = hex32(hostIdOf(qorx::RES_GLYPHSET, 0x200010)), g2 = hex32(hostIdOf(qorx::RES_GLYPHSET, 0x200011));
    for (const char* req : {"CompositeGlyphs8", "CompositeGlyphs16", "CompositeGlyphs32"}) {
        const size_t at = t.find(req);
        ASSERT_NE(at, std::string::npos) << req << "\n" << t;
        const std::string line = t.substr(at, t.find('\n', at) - at);
        EXPECT_NE(line.find("glyphset=" + g1), std::string::npos) << line;
        // The two switch elements name the host glyph sets.
        EXPECT_NE(line.find("glyphset=" + g2), std::string::npos) << line;
        // One is the request's own glyph set field and two are the switches, to the second set and
        // back to the first.
        EXPECT_EQ(count(line, "glyphset="), 3u) << line;
    }
    EXPECT_EQ(hostErrors(), 0);
}

// The linear and radial gradients carry their geometry and nothing more, while the conical one
// ends in one stop and a stray byte. A gradient without stops still has to create its host
// picture.
TEST_F(RenderReal, GradientsOfNoStopsAreStillSent) {
    markTrace();
    ASSERT_EQ(dispatch(render(sub(17).u32(0x200020).u32(0).u32(0).u32(0x10000).u32(0))), 0);
    ASSERT_EQ(dispatch(render(sub(18).u32(0x200021).bytes(std::vector<uint8_t>(24)))), 0);
    ASSERT_EQ(dispatch(render(sub(19).u32(0x200022).bytes(std::vector<uint8_t>(12)).u32(0x8000).u16(1).u16(2).u16(3).u16(4).u8(9))), 0);
    const std::string t = traced();
    EXPECT_NE(t.find("CreateLinearGradient picture=" + hex32(hostIdOf(RES_PICTURE, 0x200020))), std::string::npos) << t;
    EXPECT_NE(t.find("CreateRadialGradient picture=" + hex32(hostIdOf(RES_PICTURE, 0x200021))), std::string::npos) << t;
    EXPECT_NE(t.find("CreateConicalGradient picture=" + hex32(hostIdOf(RES_PICTURE, 0x200022))), std::string::npos) << t;
    // The conical gradient's one whole stop (the byte after it is no stop): 24 + 12 bytes.
    EXPECT_NE(t.find("36: RENDER-Request(139,36): CreateConicalGradient"), std::string::npos) << t;
    // The stop offset is 16.16 fixed point, so 0x8000 is 0.5. The stray byte 9 must not show up as
    // a second stop.
    EXPECT_NE(t.find("angle=0.000000 stops=0.500000;"), std::string::npos) << t;
}

// Follows the host's counts through the three ways an object goes away. Pictures go from 5 to 4 to
// 1 to 0, and glyph sets from 2 to 1 to 0.
TEST_F(RenderReal, PicturesAndGlyphSetsAreFreedOnTheHost) {
    window(0x200030, 40, 30);
    ASSERT_EQ(dispatch(createPixmapPacket(0x200001, 16, 16, 8)), 0);
    picture(0x200002, 0x200001, kA8);
    picture(0x200031, 0x200030, kRGB24);
    picture(0x200032, 0x200030, kRGB24);
    // A picture under no session id on the window: freed with the window.
    picture(0, 0x200030, kRGB24);
    ASSERT_EQ(dispatch(render(sub(16).u32(0x200005).u32(0xFF00FF00))), 0);
    for (uint32_t gs : {0x200010u, 0x200011u}) ASSERT_EQ(dispatch(render(sub(11).u32(gs).u32(kA1))), 0);
    // One picture on the pixmap, two on the window under session ids, one on the window under id
    // 0, and the solid fill, which has no drawable.
    EXPECT_EQ(added()["PICTURE"], 5) << "pictures";
    EXPECT_EQ(added()["GLYPHSET"], 2);
    // By their own requests.
    ASSERT_EQ(dispatch(render(sub(7).u32(0x200002))), 0);
    ASSERT_EQ(dispatch(render(sub(13).u32(0x200010))), 0);
    // The session's own record must go along with the host object, or the id would still resolve
    // to a freed picture.
    EXPECT_EQ(qorx::lookupShadowPicture(0x200002), nullptr);
    EXPECT_EQ(added()["PICTURE"], 4);
    EXPECT_EQ(added()["GLYPHSET"], 1);
    // The window's destruction takes its three pictures.
    ASSERT_EQ(dispatch(idPacket(2, 0x200030)), 0);
    EXPECT_EQ(qorx::lookupShadowPicture(0x200031), nullptr);
    // Only the solid fill is left: it belongs to no window, so the destruction does not reach it.
    EXPECT_EQ(added()["PICTURE"], 1);
    // The end of the session the rest.
    qorx::FreeAllResources();
    EXPECT_EQ(added()["PICTURE"], 0);
    EXPECT_EQ(added()["GLYPHSET"], 0);
    EXPECT_EQ(hostErrors(), 0);
}

// Objects under no session id take local host ids; freeing them gives the ids back.
// More of them than there are local ids go through (pictures on windows freed with
// the window, solid fills and glyph sets that nothing can name, pixmaps named on a
// redirected window), and the ids in use, the host's objects and its errors end as
// they began.
TEST_F(RenderReal, ObjectsUnderLocalIdsGiveTheirIdsBack) {
    // Compared as a difference, because local ids may already be in use before the test starts.
    const uint32_t idsBefore = qorx::localXIDsInUse();
    // 45 windows with 8 rounds of 4 objects make 1440 local ids, more than the 1023 the pool can
    // hold, so a kind that kept its ids would run it dry.
    for (uint32_t w = 0; w < 45; w++) {
        const uint32_t win = 0x200100 + w;
        window(win, 8, 8);
        // The host names a window's pixmap only while the window is redirected, so this has to
        // precede the naming in the loop below.
        ASSERT_EQ(dispatch(Writer().u8(1).u32(win).u8(1).packet(121)), 0);
        for (int i = 0; i < 8; i++) {
            SCOPED_TRACE(testing::Message() << "window " << w << ", round " << i);
            ASSERT_EQ(dispatch(render(sub(6).u32(0).u32(win).u32(kRGB24))), 0);
            ASSERT_EQ(dispatch(render(sub(16).u32(0).u32(0xFF00FF00))), 0);
            ASSERT_EQ(dispatch(render(sub(11).u32(0).u32(kA8))), 0);
            ASSERT_EQ(dispatch(Writer().u8(0).u32(win).u32(0).packet(121)), 0);
        }
        // Of the 32 objects made for this window only its 8 pictures still hold ids. The solid
        // fills, glyph sets and named pixmaps have already given theirs back.
        EXPECT_EQ(qorx::localXIDsInUse(), idsBefore + 8) << "the window's pictures";
        ASSERT_EQ(dispatch(idPacket(2, win)), 0);
        EXPECT_EQ(qorx::localXIDsInUse(), idsBefore);
    }
    EXPECT_EQ(added()["PICTURE"], 0);
    EXPECT_EQ(added()["GLYPHSET"], 0);
    EXPECT_EQ(added()["PIXMAP"], 0);
    EXPECT_EQ(hostErrors(), 0);
}

// Covers the two paths that carry pixel coverage: a 1-bit glyph image uploaded to a glyph set, and
// a trapezoid rasterized into an alpha picture, whose result is read back from the pixmap.
TEST_F(RenderReal, BitmapGlyphsAndRasterizedCoverageReachTheHost) {
    ASSERT_EQ(dispatch(createPixmapPacket(0x200001, 16, 16, 8)), 0);
    const uint32_t pic = picture(0x200002, 0x200001, kA8);
    markTrace();
    ASSERT_EQ(dispatch(render(sub(11).u32(0x200010).u32(kA1))), 0);
    // A 3 x 2 glyph at one bit per pixel, with rows padded to 32 bits: 0x5 sets bits 0 and 2 of
    // the first row, 0x2 sets bit 1 of the second.
    ASSERT_EQ(dispatch(render(sub(12).u32(0x200010).u32(5).u16(3).u16(2).u16(0).u16(0).u16(3).u16(0).u32(0x5).u32(0x2))), 0);
    Writer trap = sub(3);
    trap.u32(0x200002);
    // Ten 16.16 values, with 8 << 16 meaning 8.0: top 0, bottom 8, the left edge from (0,0) to
    // (0,8) and the right edge from (8,0) to (8,8). Together they bound the square from 0 to 8 on
    // both axes.
    for (int32_t v : {0, 8 << 16, 0, 0, 0, 8 << 16, 8 << 16, 0, 8 << 16, 8 << 16}) trap.u32(uint32_t(v));
    ASSERT_EQ(dispatch(render(trap)), 0);
    const std::string t = traced();
    EXPECT_NE(t.find("AddGlyphs glyphset=" + hex32(hostIdOf(qorx::RES_GLYPHSET, 0x200010))), std::string::npos) << t;
    // Op Add from the a8 format's solid alpha picture, no mask format.
    uint32_t solid = 0;
    // The format table ends at an entry whose format is 0. A solid of 0 after the loop means no a8
    // entry was found, and the assertion below stops before it is compared with the trace.
    for (const qorx::HostPictFormat* f = qorx::hostDirectFormats; f && f->format; f++)
        if (f->format == qorx::mapPictFormat(kA8)) solid = f->solid;
    ASSERT_NE(solid, 0u);
    EXPECT_NE(t.find("Trapezoids op=Add(0x0c) src=" + hex32(solid) + " xSrc=0 ySrc=0 dst=" + hex32(pic) + " maskFormat=None(0x00000000)"), std::string::npos) << t;
    EXPECT_EQ(hostErrors(), 0);
    // The coverage: the 8 x 8 square is opaque.
    xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), nullptr);
    // Read over a connection of its own, which works because X resource ids are valid for any
    // client of the server.
    auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, hostIdOf(qorx::RES_PIXMAP, 0x200001), 0, 0, 16, 16, ~0u), nullptr);
    ASSERT_NE(r, nullptr);
    const uint8_t* px = xcb_get_image_data(r);
    EXPECT_EQ(px[0], 0xFF);
    // Rows are 16 bytes, already a multiple of four, so pixel (x, y) is at y * 16 + x. (7,7) is
    // the last pixel inside the square and (8,8) the first one diagonally outside.
    EXPECT_EQ(px[7 * 16 + 7], 0xFF);
    EXPECT_EQ(px[8 * 16 + 8], 0x00);
    free(r);
    xcb_disconnect(c);
}

// The same fixture on an 8-bit screen. Its static set-up and tear-down hide the ones of
// RenderReal, so gtest starts a separate server for this suite.
class RenderReal8 : public RenderReal {
protected:
    static void SetUpTestSuite() { startServers({"-noreset", "-screen", "0", "320x240x8"}); }
    static void TearDownTestSuite() { stopServers(); }
};

// The colour cube read back with QueryColors on an 8-bit PseudoColor host.
TEST_F(RenderReal8, FullCubeColoursReadBack) {
    // A colormap of the host's PseudoColor visual, its every entry writable.
    xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_colormap_t cmap = xcb_generate_id(c);
    // ALLOC_ALL makes the whole map writable from the start, which only a visual class with
    // changeable entries, such as PseudoColor, permits.
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_ALL, cmap, s->root, s->root_visual);
    // A round trip: once the reply is here the server has processed the colormap's creation, so
    // qorcx can name it from its own connection.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    auto* rec = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
    rec->remote_id = 0x200040;
    // The host id the database hands out is replaced by the reference client's map.
    (void)qorx::AddResource(0x200040, qorx::RES_COLORMAP, rec);
    // Must come after AddResource, which assigns a host id of its own.
    rec->host_id = cmap;
    const qorx::DeleteType savedFree = qorx::deleteTypeOf(qorx::RES_COLORMAP);
    qorx::setDeleteType(qorx::RES_COLORMAP, [](void* v, uint32_t) {
        free(v);
        return 0u;
    });
    markTrace();
    ASSERT_EQ(dispatch(render(sub(15).u32(0).u32(0x200040))), 0);
    sync();
    // The lookup resolves the host id through the record's own field.
    ASSERT_EQ(hostErrors(), 0);
    std::vector<uint32_t> pixels(256);
    for (uint32_t i = 0; i < 256; i++) pixels[i] = i;
    auto* q = xcb_query_colors_reply(c, xcb_query_colors(c, cmap, 256, pixels.data()), nullptr);
    ASSERT_NE(q, nullptr);
    const xcb_rgb_t* rgb = xcb_query_colors_colors(q);
    // The first 216 pixels are a 6 x 6 x 6 cube, pixel = 36r + 6g + b, in steps of 0x3333: 43 is
    // 36 + 6 + 1, one step of each colour, and 215 is five of each. From 216 on come greys, where
    // multiplying by 257 repeats a byte in both halves, so 6 becomes 0x0606.
    const struct {
        int pixel;
        uint16_t r, g, b;
    } rows[] = {{0, 0, 0, 0}, {1, 0, 0, 0x3333}, {43, 0x3333, 0x3333, 0x3333 * 1}, {215, 0xFFFF, 0xFFFF, 0xFFFF},
                {216, 6 * 257, 6 * 257, 6 * 257}, {223, 45 * 257, 45 * 257, 45 * 257}, {255, 249 * 257, 249 * 257, 249 * 257}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pixel);
        EXPECT_EQ(rgb[row.pixel].red, row.r);
        EXPECT_EQ(rgb[row.pixel].green, row.g);
        EXPECT_EQ(rgb[row.pixel].blue, row.b);
    }
    free(q);
    // Has to run while the replacement delete function is installed; the saved one is restored
    // next, and the colormap is then freed by the connection that made it.
    qorx::FreeAllResources();
    qorx::setDeleteType(qorx::RES_COLORMAP, savedFree);
    xcb_free_colormap(c, cmap);
    xcb_disconnect(c);
}

// Sub-request 14 answers 0 with the warning in the client log and nothing sent.
TEST_F(RenderReal, VisualColormapWarnsOnly) {
    markTrace();
    EXPECT_EQ(dispatch(render(sub(14).u32(1).u32(2))), 0);
    EXPECT_EQ(traced().find("RENDER-Request"), std::string::npos);
}

// ---- Composite --------------------------------------------------------------------

TEST_F(RenderReal, CompositeForwardsRedirectionAndNamesThePixmap) {
    const uint32_t win = window(0x200050, 40, 30);
    markTrace();
    // Only 0, 1 and 3 are accepted as sub-requests; 2, 4 and 5 are refused even on a known window.
    // The short redirect lacks its final update byte.
    expectAnswers({
        {"sub-request 2", Writer().u8(2).u32(0x200050).packet(121), 2},
        {"sub-request 4", Writer().u8(4).u32(0x200050).packet(121), 2},
        {"sub-request 5", Writer().u8(5).u32(0x200050).packet(121), 2},
        {"no sub-request", Writer().packet(121), 16},
        {"redirect short", Writer().u8(1).u32(0x200050).packet(121), 16},
        {"redirect of an unknown window", Writer().u8(1).u32(0x2000FF).u8(1).packet(121), 3},
        {"unredirect of an unknown window", Writer().u8(3).u32(0x2000FF).u8(1).packet(121), 3},
        {"naming of an unknown window", Writer().u8(0).u32(0x2000FF).u32(0x200051).packet(121), 3},
    });
    EXPECT_EQ(traced().find("Composite-Request"), std::string::npos);
    // A refused naming must not leave the pixmap id registered.
    EXPECT_EQ(qorx::LookupIDByType(qorx::RES_PIXMAP, 0x200051), 0u);

    // Without the host's Composite a known window answers 0 and nothing is sent.
    const uint32_t composite = qorx::compositeMajorOpcode;
    // A zero opcode is how qorcx marks an absent extension. The checks up to the restore are
    // EXPECTs, which do not leave the function, so a failure there cannot carry the zero into
    // later tests.
    qorx::compositeMajorOpcode = 0;
    markTrace();
    EXPECT_EQ(dispatch(Writer().u8(1).u32(0x200050).u8(1).packet(121)), 0);
    EXPECT_EQ(traced().find("Composite-Request"), std::string::npos);
    qorx::compositeMajorOpcode = composite;

    // Redirected, drawn on, named: the named pixmap holds the window's contents.
    markTrace();
    ASSERT_EQ(dispatch(Writer().u8(1).u32(0x200050).u8(1).packet(121)), 0);
    // Length 4 counts 32-bit units, 16 bytes in all. A width and height of zero reach to the
    // window's edges, so the clear fills it with the background colour.
    uint8_t clear[16] = {61, 0, 4, 0};  // ClearArea of the whole window
    // The request bypasses the handler table and goes straight to the host, so it needs the host's
    // window id and not 0x200050.
    qorx::xioPut32(clear + 4, win);
    qorx::gpXio->send(qorx::gpXio, clear, 16);
    ASSERT_EQ(dispatch(Writer().u8(0).u32(0x200050).u32(0x200051).packet(121)), 0);
    const uint32_t named = hostIdOf(qorx::RES_PIXMAP, 0x200051);
    ASSERT_NE(named, 0u);
    // A pixmap id of 0 takes a local id.
    ASSERT_EQ(dispatch(Writer().u8(0).u32(0x200050).u32(0).packet(121)), 0);
    ASSERT_EQ(dispatch(Writer().u8(3).u32(0x200050).u8(1).packet(121)), 0);
    const std::string t = traced();
    EXPECT_NE(t.find("RedirectWindow window=" + hex32(win) + " update=Manual(0x01)"), std::string::npos) << t;
    EXPECT_NE(t.find("NameWindowPixmap window=" + hex32(win) + " pixmap=" + hex32(named)), std::string::npos) << t;
    std::smatch m;
    const std::regex local("NameWindowPixmap window=" + hex32(win) + " pixmap=0x([0-9a-f]{8})");
    std::string rest = t;
    std::vector<uint32_t> pixmaps;
    while (std::regex_search(rest, m, local)) {
        // The match points into rest, so its digits must be taken before rest is replaced by what
        // follows the match.
        pixmaps.push_back(uint32_t(std::stoul(m[1].str(), nullptr, 16)));
        rest = m.suffix();
    }
    ASSERT_EQ(pixmaps.size(), 2u) << t;
    // The second naming asked for id 0. Its pixmap must lie in qorcx's own id range on the host,
    // with an index from the local part, below 1023.
    EXPECT_EQ(pixmaps[1] & ~qorx::hostIdMask(), qorx::hostIdBase());
    EXPECT_LT(pixmaps[1] & qorx::hostIdMask(), 1023u);
    EXPECT_NE(t.find("UnredirectWindow window=" + hex32(win) + " update=Manual(0x01)"), std::string::npos) << t;
    EXPECT_EQ(hostErrors(), 0);

    xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), nullptr);
    // The window is no longer redirected by now; the named pixmap keeps its contents until it is
    // freed.
    auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, named, 0, 0, 40, 30, ~0u), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->depth, 24);
    uint32_t px = 0;
    // At four bytes a pixel and 40 pixels a row, this is pixel (10,10), at byte 1640. The top byte
    // is unused at depth 24 and is masked off below.
    memcpy(&px, xcb_get_image_data(r) + 4 * (10 * 40 + 10), 4);
    EXPECT_EQ(px & 0xFFFFFF, 0x204060u);
    free(r);
    xcb_disconnect(c);
}

// A host whose extensions xtrace hides (-e): no RENDER and no Composite.  Composite's
// sub-requests on a known window answer 0 and send nothing; a named pixmap still
// gets its host id; RENDER's pictures cannot be made.
TEST_F(RenderReal, WithoutTheHostsExtensionsNothingIsSent) {
    qortest::XtraceProxy deny;
    ASSERT_TRUE(deny.start(xvfb->display(), dir->file("deny-trace.txt"), 10000, {"-e"}));
    // The old display is dropped before the new one is built, so the two never exist side by side.
    prepared.reset();
    prepared = std::make_unique<PreparedDisplay>(deny.display());
    ASSERT_TRUE(prepared->ok) << prepared->error;
    qorx::chooseHostVisual(qorx::gpXio);
    qorx::setRemoteIdMask(0x1FFFFF);
    qorx::resetHostToRemoteMap();
    // Guards the rest of the test: if either extension were still visible, the answers below would
    // be about something else.
    ASSERT_EQ(qorx::compositeMajorOpcode, 0u);
    ASSERT_EQ(qorx::renderMajorOpcode, 0u);
    window(0x200060, 20, 20);
    // Pictures and glyph sets fail with 2 because no host format can be mapped. A solid fill needs
    // no format, so it gets as far as answering 17, BadImplementation.
    expectAnswers({
        {"redirect", Writer().u8(1).u32(0x200060).u8(1).packet(121), 0},
        {"naming", Writer().u8(0).u32(0x200060).u32(0x200061).packet(121), 0},
        {"unredirect", Writer().u8(3).u32(0x200060).u8(0).packet(121), 0},
        {"redirect of an unknown window", Writer().u8(1).u32(0x2000FF).u8(1).packet(121), 3},
        {"a picture of no format", render(sub(6).u32(0x200062).u32(0x200060).u32(kRGB24)), 2},
        {"a solid fill", render(sub(16).u32(0x200063).u32(0xFF000000)), 17},
        {"a glyph set of no format", render(sub(11).u32(0x200064).u32(kA8)), 2},
    });
    EXPECT_NE(hostIdOf(qorx::RES_PIXMAP, 0x200061), 0u);
    // Everything sent so far has been decoded once the marker shows.
    const char mark[] = "qorx-test-deny-mark";
    // An InternAtom request: 8 header bytes plus the 19-character name padded to 20, so 28 bytes
    // or 7 units. The only-if-exists flag keeps the host from creating the atom, and the reply
    // gives sendWait something to wait for.
    std::vector<uint8_t> req(8 + ((sizeof mark - 1 + 3) & ~size_t{3}), 0);
    req[0] = 16;
    req[1] = 1;
    qorx::xioPut16(req.data() + 2, static_cast<uint32_t>(req.size() / 4));
    qorx::xioPut16(req.data() + 4, sizeof mark - 1);
    memcpy(req.data() + 8, mark, sizeof mark - 1);
    ASSERT_NE(qorx::gpXio->sendWait(qorx::gpXio, req.data(), static_cast<int32_t>(req.size())), nullptr);
    std::string t;
    // xtrace writes its output on its own time, so the reply alone does not prove that the trace
    // is complete. Requests are decoded in order, so the marker's appearance does.
    ASSERT_TRUE(qortest::waitUntil(
        [&] {
            t = deny.output();
            return t.find(mark) != std::string::npos;
        },
        std::chrono::seconds(20)));
    // Shows that the trace does record this session, without which the absences checked below
    // would prove nothing.
    EXPECT_NE(t.find("CreateWindow"), std::string::npos) << t;
    for (const char* name : {"RedirectWindow", "NameWindowPixmap", "UnredirectWindow", "CreatePicture",
                             "CreateSolidFill", "CreateGlyphSet"})
        EXPECT_EQ(t.find(name), std::string::npos) << name << "\n" << t;
    qorx::FreeAllResources();
    // The display goes before deny, a local that ends with this function, so the connection is
    // closed while its proxy still exists.
    prepared.reset();
}

}  // namespace
