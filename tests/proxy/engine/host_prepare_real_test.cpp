// The host display's preparation on Xvfb, checked with the X.Org tools and xcb: the
// atoms (xlsatoms), the extensions and the request limit (xdpyinfo), the cursor size
// (xcb), the scratch objects per depth (X-Resource), the shell window (xwininfo, xcb),
// the RENDER tables (xdpyinfo -ext RENDER) with solid alpha pixels read back, a host
// without RENDER and GLX, RANDR's event selection (xtrace), a second start, and the
// flushes that carry what one connection's input produced out on the other.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "foundation/log.h"
#include "proxy/display/host_requests.h"
#include "proxy/engine/engine_gui.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "prepare_fixture.h"
#include "proxy/display/host_state.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "support/captured_log.h"
#include "support/host_res_counter.h"
#include "support/test_util.h"
#include "support/xtrace_proxy.h"
#include "support/xvfb_server.h"

namespace {

// The status that runCommand returns is dropped, so a tool that fails shows up later, as text in
// which the caller's parsing or assertions find nothing.
std::string run(const std::string& command) {
    std::string out;
    qortest::runCommand(command, &out);
    return out;
}

// Starts a server with an authority file and points XAUTHORITY at it for the whole process, so
// that xcb here and the tools run as child processes can both connect. The variable stays on the
// newest server, and a test that goes back to the shared one has to set it again. On failure the
// result is null and the variable is untouched.
std::unique_ptr<qortest::XvfbServer> startXvfb(const std::vector<std::string>& args) {
    auto x = std::make_unique<qortest::XvfbServer>();
    qortest::XvfbAccess access;
    access.authority = true;
    if (!x->startWith(access, args)) return nullptr;
    setenv("XAUTHORITY", x->authFile().c_str(), 1);
    return x;
}

class HostPrepareReal : public ::testing::Test {
protected:
    // One server is shared by the tests of the suite because starting it is slow compared with a
    // preparation. release() hands it to the raw static pointer, which TearDownTestSuite deletes;
    // a failed start leaves null there and SetUp reports it.
    static void SetUpTestSuite() { xvfb = startXvfb({"-noreset", "+extension", "GLX", "+iglx"}).release(); }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(xvfb, nullptr);
        // A test that started its own server may have left XAUTHORITY on that server's file, so it
        // is set again before the next test connects.
        setenv("XAUTHORITY", xvfb->authFile().c_str(), 1);
    }
    // The DISPLAY assignment in front of the command holds for that command alone. XAUTHORITY is
    // inherited from this process, so it must name the shared server's file at the time of the
    // call.
    static std::string tool(const std::string& command) { return run("DISPLAY=" + xvfb->display() + " " + command); }
    static qortest::XvfbServer* xvfb;
};
qortest::XvfbServer* HostPrepareReal::xvfb = nullptr;

// A second client beside the engine's connection. What it reads comes from the server itself and
// so checks the engine's tables independently. The destructor disconnects, so an object must not
// be copied.
struct Xcb {
    explicit Xcb(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {}
    ~Xcb() { xcb_disconnect(c); }
    // xcb_connect reports a failure through an error state on the connection it returns, not
    // through a null pointer, so the error query is the test that counts.
    bool ok() const { return c && !xcb_connection_has_error(c); }
    xcb_connection_t* c;
};

// Compares the atom map with the server's own list. The map has three stretches: entry 0, the
// predefined atoms 1 to 68 and the engine's names from 69 on. The prepared display goes out of
// scope at the end of a pass, so the second pass starts from a torn-down one.
TEST_F(HostPrepareReal, AtomsAsTheHostNumbersThem) {
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        qorxtest::PreparedDisplay prepared(xvfb->display());
        ASSERT_TRUE(prepared.ok) << prepared.error;
        std::map<std::string, uint32_t> listed;
        std::istringstream lines(tool("xlsatoms"));
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.find('\t');
            // xlsatoms prints the number, a tab and the name: a line with 39, a tab and WM_NAME
            // has its tab at position 2 and gives listed["WM_NAME"] = 39. Lines without a tab are
            // skipped.
            if (tab != std::string::npos) listed[line.substr(tab + 1)] = std::stoul(line.substr(0, tab));
        }
        // A second start builds the map again to exactly its 144 entries.
        ASSERT_EQ(qorx::atomMapCount, 144u);
        // Entry 0 stands for None. The next 68 numbers are fixed by the X protocol and equal on
        // every server, so they must map to themselves.
        EXPECT_EQ(qorx::atomMap[0], 0u);
        for (uint32_t i = 1; i < 69; i++) EXPECT_EQ(qorx::atomMap[i], i);
        for (uint32_t i = 0; i < qorx::kEngineAtomCount; i++) {
            const char* name = qorx::engineAtomNames[i];
            // The name is looked up with count first because operator[] would insert a missing
            // name with the value 0, and a map entry of 0 would then compare equal.
            ASSERT_EQ(listed.count(name), 1u) << name;
            EXPECT_EQ(qorx::atomMap[69 + i], listed[name]) << name;
        }
        // This atom is kept in a variable of its own, so the loop over the map does not cover it.
        ASSERT_EQ(listed.count("KPZ_PLID"), 1u);
        EXPECT_EQ(qorx::hostAtomKpzPlid, listed["KPZ_PLID"]);
    }
}

// Takes what preparation stored in hostExt, xdt and the connection setup and asks the server for
// the same facts a second time, through xdpyinfo and through a separate xcb connection.
TEST_F(HostPrepareReal, ExtensionsRequestLimitAndCursorSize) {
    qorxtest::PreparedDisplay prepared(xvfb->display());
    ASSERT_TRUE(prepared.ok) << prepared.error;
    const std::string listed = tool("xdpyinfo -queryExtensions");
    const struct {
        const char* name;
        const qorx::HostExtension& ext;
    } rows[] = {{"BIG-REQUESTS", qorx::hostExt.bigRequests}, {"SHAPE", qorx::hostExt.shape},
                {"GLX", qorx::hostExt.glx},                   {"RENDER", qorx::hostExt.render},
                {"RANDR", qorx::hostExt.randr},               {"XINERAMA", qorx::hostExt.xinerama},
                {"Composite", qorx::hostExt.composite},       {"XKEYBOARD", qorx::hostExt.xkb}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::smatch m;
        // Matches a line such as "SHAPE  (opcode: 129, base event: 64)". Groups 1, 3 and 5 are the
        // numbers; groups 2 and 4 only wrap the optional parts. The line break and spaces in front
        // keep a name from matching the tail of a longer one.
        const std::regex line(std::string("\\n\\s+") + row.name + "  \\(opcode: (\\d+)(, base event: (\\d+))?(, base error: (\\d+))?\\)");
        ASSERT_TRUE(std::regex_search(listed, m, line));
        EXPECT_EQ(row.ext.major, std::stoi(m[1]));
        // xdpyinfo leaves out a base that is zero, so an unmatched group counts as 0.
        // BIG-REQUESTS, which has neither events nor errors, takes this path for both.
        EXPECT_EQ(row.ext.first_event, m[3].matched ? std::stoi(m[3]) : 0);
        EXPECT_EQ(row.ext.first_error, m[5].matched ? std::stoi(m[5]) : 0);
    }
    // The flags are combined with a bitwise and, so the result is 1 only if all eight are set; a
    // failure does not tell which one was clear.
    EXPECT_EQ(xdt.supportShape & xdt.supportGlx & xdt.supportRender & xdt.supportRandR & xdt.supportXinerama &
                  xdt.supportComposite & xdt.supportXKB & xdt.multiMonitor,
              1u);
    EXPECT_EQ(xdt.supportXF86VidMode, 0u);  // Xvfb has none
    EXPECT_EQ(xdt.renderVersion.major, 0);
    EXPECT_EQ(xdt.renderVersion.minor, 10);  // the version asked for

    // BIG-REQUESTS enabled: the limit xdpyinfo reports (it enables it too).
    std::smatch m;
    const std::string info = tool("xdpyinfo");
    ASSERT_TRUE(std::regex_search(info, m, std::regex("maximum request size:\\s+(\\d+) bytes")));
    // The setup holds the limit in units of 4 bytes: 4194303 units are 16777212 bytes. The value
    // is widened to 64 bits first so that the product cannot overflow.
    EXPECT_EQ(uint64_t{qorx::gpXio->setup->maximum_request_length} * 4, std::stoull(m[1]));

    Xcb x(xvfb->display());
    ASSERT_TRUE(x.ok());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
    // 65535 is the largest size the request's 16-bit fields can hold, so the answer is bounded by
    // the server and not by the question.
    xcb_query_best_size_reply_t* best = xcb_query_best_size_reply(
        x.c, xcb_query_best_size(x.c, XCB_QUERY_SHAPE_OF_LARGEST_CURSOR, root, 65535, 65535), nullptr);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(qorx::hostCursorWidth, best->width);
    EXPECT_EQ(qorx::hostCursorHeight, best->height);
    free(best);
}

// One 1 x 1 pixmap and two GCs per depth the screen lists (depth 1 always), the
// one-bit GC without its pixmap, the shell, and a pixmap and picture per solid.
TEST_F(HostPrepareReal, ScratchObjectsPerListedDepth) {
    // A server with a short depth list is tested beside the default one, so that a fixed set of
    // depths in the preparation would be noticed. Starting it moves XAUTHORITY, which is why the
    // loop sets the variable for each server.
    std::unique_ptr<qortest::XvfbServer> few = startXvfb({"-noreset", "-pixdepths", "1", "24", "32"});
    ASSERT_NE(few, nullptr);
    for (qortest::XvfbServer* server : {xvfb, few.get()}) {
        SCOPED_TRACE(server == xvfb ? "default depths" : "-pixdepths 1 24 32");
        setenv("XAUTHORITY", server->authFile().c_str(), 1);
        qorxtest::PreparedDisplay prepared(server->display());
        ASSERT_TRUE(prepared.ok) << prepared.error;
        // Requests on different connections have no common order. The round trip makes sure that
        // the server has carried out the preparation before other clients count and inspect its
        // objects.
        ASSERT_TRUE(qorxtest::RespondingHost::sync(qorx::gpXio));
        const qorx::XioScreen& screen = qorx::gpXio->setup->screens[0];
        // Depth 1 is put in first and skipped in the loop, so it is counted once whether or not
        // the screen lists it.
        std::vector<int> depths = {1};
        for (int i = 0; i < screen.ndepths; i++)
            if (screen.depths[i].depth != 1) depths.push_back(screen.depths[i].depth);
        int solids = 0;
        // The table ends at an entry whose format is 0, and the pointer itself is null when the
        // host has no RENDER; the loop covers both.
        for (const qorx::HostPictFormat* f = qorx::hostDirectFormats; f && f->format; f++) solids += f->solid != 0;
        std::map<std::string, int> counts;
        // The resource id base picks out the engine's client among those connected, so objects of
        // other clients do not enter the counts.
        ASSERT_TRUE(qortest::hostResourceCounts(server->display(),
                                                static_cast<uint32_t>(qorx::gpXio->setup->resource_id_base), &counts));
        EXPECT_EQ(counts["PIXMAP"], int(depths.size()) + solids);
        EXPECT_EQ(counts["GC"], 2 * int(depths.size()) + 1);
        EXPECT_EQ(counts["WINDOW"], 1);
        EXPECT_EQ(counts["PICTURE"], solids);
        Xcb x(server->display());
        ASSERT_TRUE(x.ok());
        for (int d = 1; d <= 32; d++) {
            const bool listed = std::find(depths.begin(), depths.end(), d) != depths.end();
            SCOPED_TRACE(d);
            // The tables are indexed by the depth itself, so the walk over 1 to 32 also proves
            // that unlisted depths were left at 0.
            ASSERT_EQ(qorx::scratchPixmap[d] != 0, listed);
            EXPECT_EQ(xdt.scratchGC[d] != 0, listed);
            if (!listed) continue;
            EXPECT_NE(xdt.scratchGC_reserved[d], xdt.scratchGC[d]);
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, qorx::scratchPixmap[d]), nullptr);
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->depth, d);
            EXPECT_EQ(g->width, 1);
            free(g);
        }
        EXPECT_NE(xdt.fcGC, 0);
        xcb_generic_error_t* e = nullptr;
        // xdt.fcPixmap still holds the id after the pixmap is gone. The request must therefore
        // fail: the reply is null, which free accepts, and the error arrives in e.
        free(xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, uint32_t(xdt.fcPixmap)), &e));
        ASSERT_NE(e, nullptr) << "the one-bit GC's pixmap is freed";
        EXPECT_EQ(e->error_code, XCB_DRAWABLE);
        free(e);
    }
    setenv("XAUTHORITY", xvfb->authFile().c_str(), 1);
}

TEST_F(HostPrepareReal, ShellWindowIsHiddenAndSelectsItsEvents) {
    qorxtest::PreparedDisplay prepared(xvfb->display());
    ASSERT_TRUE(prepared.ok) << prepared.error;
    ASSERT_TRUE(qorxtest::RespondingHost::sync(qorx::gpXio));
    ASSERT_NE(xdt.shell, 0u);
    // The id takes at most 11 bytes: "0x", eight digits and the terminating zero.
    char id[16];
    snprintf(id, sizeof id, "0x%x", xdt.shell);
    const std::string info = tool(std::string("xwininfo -id ") + id);
    EXPECT_NE(info.find("Absolute upper-left X:  0\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  0\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 100\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 100\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Class: InputOutput\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Map State: IsUnMapped\n"), std::string::npos) << info;
    Xcb x(xvfb->display());
    ASSERT_TRUE(x.ok());
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, xdt.shell), nullptr);
    ASSERT_NE(a, nullptr);
    // The field joins the selections of all clients on the window, so the bits are masked out and
    // not compared as a whole. The mask is PropertyChange (0x400000), StructureNotify (0x20000)
    // and PointerMotion (0x40). The property test further down needs the first.
    EXPECT_EQ(a->all_event_masks & 0x420040u, 0x420040u);
    free(a);
}

// One direct format as xdpyinfo prints it, a shift and a mask per channel. A channel the format
// lacks has mask 0, and its shift then says nothing.
struct ListedFormat {
    uint32_t id;
    int depth, alphaShift, alphaMask, red, redMask, green, greenMask, blue, blueMask;
};

std::vector<ListedFormat> listedFormats(const std::string& text) {
    std::vector<ListedFormat> out;
    // The gaps are matched with \s+, which also crosses line ends, so one match spans the several
    // lines of a format. Indexed formats fail at "Direct" and are passed over.
    const std::regex one(
        "format id:\\s+0x([0-9a-f]+)\\s+type:\\s+Direct\\s+depth:\\s+(\\d+)\\s+alpha:\\s+(\\d+) mask 0x([0-9a-f]+)\\s+"
        "red:\\s+(\\d+) mask 0x([0-9a-f]+)\\s+green:\\s+(\\d+) mask 0x([0-9a-f]+)\\s+blue:\\s+(\\d+) mask 0x([0-9a-f]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), one), end; it != end; ++it) {
        const std::smatch& m = *it;
        // The id and the masks (groups 1, 4, 6, 8 and 10) are printed in hexadecimal, the depth
        // and the shifts in decimal, hence the two conversions below.
        auto hex = [&](int i) { return int(std::stoul(m[i], nullptr, 16)); };
        out.push_back({uint32_t(hex(1)), std::stoi(m[2]), std::stoi(m[3]), hex(4), std::stoi(m[5]), hex(6),
                       std::stoi(m[7]), hex(8), std::stoi(m[9]), hex(10)});
    }
    return out;
}

TEST_F(HostPrepareReal, RenderTablesAsXdpyinfoListsThem) {
    qorxtest::PreparedDisplay prepared(xvfb->display());
    ASSERT_TRUE(prepared.ok) << prepared.error;
    ASSERT_TRUE(qorxtest::RespondingHost::sync(qorx::gpXio));
    const std::string text = tool("xdpyinfo -ext RENDER");
    const std::vector<ListedFormat> listed = listedFormats(text);
    ASSERT_FALSE(listed.empty());
    // Finds the server's id for a channel layout, since ids differ between servers and cannot be
    // written into the test. With rgbMask 0 the shifts are not compared. The result is 0 if
    // nothing fits, which the rows reject before comparing.
    auto idOf = [&](int depth, int alphaMask, int red, int green, int blue, int rgbMask) -> uint32_t {
        for (const ListedFormat& f : listed)
            if (f.depth == depth && f.alphaMask == alphaMask && f.redMask == rgbMask && f.greenMask == rgbMask &&
                f.blueMask == rgbMask && (!rgbMask || (f.red == red && f.green == green && f.blue == blue)))
                return f.id;
        return 0;
    };
    auto ours = [](uint32_t code) -> const qorx::HostPictFormat* {
        for (const qorx::HostPictFormat* f = qorx::hostDirectFormats; f && f->format; f++)
            if (f->code == code) return f;
        return nullptr;
    };
    // The codes spell the layout passed to idOf: in 0x20028888 the 0x20 is 32 bits a pixel and the
    // last four digits are the bits of alpha, red, green and blue. 0x18020888 has 24 bits and no
    // alpha, 0x08018000 has 8 bits of alpha alone.
    const struct {
        uint32_t code, id;
    } rows[] = {{0x20028888, idOf(32, 0xff, 16, 8, 0, 0xff)},
                {0x18020888, idOf(24, 0, 16, 8, 0, 0xff)},
                {0x08018000, idOf(8, 0xff, 0, 0, 0, 0)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        ASSERT_NE(row.id, 0u);
        const qorx::HostPictFormat* f = ours(row.code);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->format, row.id);
    }
    // Each alpha-only format has its solid: the pixel of its pixmap (made just before
    // the picture, from the same id counter) has every alpha bit set.
    Xcb x(xvfb->display());
    ASSERT_TRUE(x.ok());
    int alphaFormats = 0;
    for (const qorx::HostPictFormat* f = qorx::hostDirectFormats; f && f->format; f++) {
        // Bits 16 to 23 of the code hold the kind of format, and 1 means alpha only. Formats with
        // colour must have no solid.
        if ((f->code >> 16 & 0xFF) != 1) {
            EXPECT_EQ(f->solid, 0u);
            continue;
        }
        alphaFormats++;
        SCOPED_TRACE(f->code);
        ASSERT_NE(f->solid, 0u);
        // For 0x08018000 this gives 8, and the mask below becomes 0xFF; for a 4-bit format it is
        // 0x0F, so padding bits in the byte read back do not affect the comparison.
        const int bits = f->code >> 12 & 0xF;
        xcb_get_image_reply_t* img = xcb_get_image_reply(
            x.c, xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, f->solid - 1, 0, 0, 1, 1, 0xFFFFFFFF), nullptr);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->depth, bits);
        const uint8_t pixel = xcb_get_image_data(img)[0];
        const uint8_t all = static_cast<uint8_t>((1u << bits) - 1);
        EXPECT_EQ(pixel & all, all);
        free(img);
    }
    // The rows above already require the 8-bit alpha format; this makes sure that the loop met at
    // least one more.
    EXPECT_GE(alphaFormats, 2);
    // One indexed entry per visual that the answer lists.
    size_t visuals = 0;
    // The search goes on one character after the last hit, so it counts the occurrences and ends
    // when find returns npos.
    for (size_t at = text.find("visual format:"); at != std::string::npos; at = text.find("visual format:", at + 1))
        visuals++;
    size_t indexed = 0;
    while (qorx::hostIndexedFormats && qorx::hostIndexedFormats[indexed].format) indexed++;
    EXPECT_EQ(indexed, visuals);
}

// Preparation must succeed without the two extensions and leave their tables null and their opcode
// 0. It runs at two log levels because the notes about missing extensions belong to level 2 and
// must not appear at level 1.
TEST_F(HostPrepareReal, HostWithoutRenderAndGlx) {
    std::unique_ptr<qortest::XvfbServer> plain = startXvfb({"-noreset", "-extension", "RENDER", "-extension", "GLX"});
    ASSERT_NE(plain, nullptr);
    const int level = KpzUtilGetLogLevel();
    for (int logLevel : {2, 1}) {
        SCOPED_TRACE(logLevel);
        KpzUtilSetLogLevel(logLevel);
        // Created before the display is prepared, so that it catches what the preparation logs,
        // and anew in each pass, so that the counts do not add up.
        qortest::CapturedLog log;
        qorxtest::PreparedDisplay prepared(plain->display());
        ASSERT_TRUE(prepared.ok) << prepared.error;
        EXPECT_EQ(xdt.supportRender, 0u);
        EXPECT_EQ(xdt.supportGlx, 0u);
        EXPECT_EQ(xdt.renderVersion.major | xdt.renderVersion.minor, 0);
        EXPECT_EQ(qorx::hostDirectFormats, nullptr);
        EXPECT_EQ(qorx::hostIndexedFormats, nullptr);
        EXPECT_EQ(qorx::renderMajorOpcode, 0u);
        EXPECT_EQ(log.count("RENDER is not supported.\n"), logLevel >= 2 ? 1u : 0u);
        EXPECT_EQ(log.count("GLX is not supported.\n"), logLevel >= 2 ? 1u : 0u);
    }
    // The log level and XAUTHORITY belong to the whole process, so both are put back for the tests
    // that follow.
    KpzUtilSetLogLevel(level);
    setenv("XAUTHORITY", xvfb->authFile().c_str(), 1);
}

// The engine connects through xtrace, which writes down the requests it passes on. The selection
// is checked in that trace, as the request was sent.
TEST_F(HostPrepareReal, ScreenChangeEventsSelectedOnTheShell) {
    qortest::TempDir dir;
    qortest::XtraceProxy trace;
    ASSERT_TRUE(trace.start(xvfb->display(), dir.path() + "/trace.txt"));
    {
        qorxtest::PreparedDisplay prepared(trace.display());
        ASSERT_TRUE(prepared.ok) << prepared.error;
        ASSERT_TRUE(qorxtest::RespondingHost::sync(qorx::gpXio));
        char window[16];
        // xtrace prints ids with eight digits, so the shell's id is padded with zeros to be found
        // in the text.
        snprintf(window, sizeof window, "0x%08x", xdt.shell);
        const std::string shell = window;
        // Minor opcode 4 of RANDR is SelectInput. With a major opcode of 140 the text searched for
        // is "RANDR-Request(140,4): SelectInput".
        const std::string request = "RANDR-Request(" + std::to_string(qorx::hostExt.randr.major) + ",4): SelectInput";
        // The trace comes from another process and can lag behind the reply the engine has already
        // received, so the text is polled for.
        ASSERT_TRUE(qortest::waitUntil([&] { return trace.output().find(request) != std::string::npos; },
                                       std::chrono::seconds(10)));
        const std::string out = trace.output();
        const size_t at = out.find(request);
        // Cuts out the one line of the request, so that the shell's id and the mask cannot be
        // matched in some other request. If no line end follows, the length exceeds what is left
        // and substr stops at the end of the text.
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(shell), std::string::npos) << line;
        EXPECT_NE(line.find("enable=ScreenChangeNotifyMask"), std::string::npos) << line;
    }
}

// A host that lists its extensions but answers every QueryExtension "not present"
// (xtrace -e): preparation sends no request of major opcode 0, so the host answers
// no BadRequest, and each extension counts as missing.
TEST_F(HostPrepareReal, HiddenExtensionsAreNotAskedForByOpcodeZero) {
    qortest::TempDir dir;
    qortest::XtraceProxy trace;
    ASSERT_TRUE(trace.start(xvfb->display(), dir.path() + "/trace.txt", 10000, {"-e"}));
    // Declared outside the block because the trace is searched after the prepared display has been
    // torn down.
    std::string out;
    {
        qorxtest::PreparedDisplay prepared(trace.display());
        ASSERT_TRUE(prepared.ok) << prepared.error;
        ASSERT_TRUE(qorxtest::RespondingHost::sync(qorx::gpXio));
        // Shows that the two sources disagree on this host: names are listed, yet the support
        // flags must follow the QueryExtension answers and stay 0.
        EXPECT_GT(qorx::gpXio->nextensions, 0) << "xtrace still lists the names";
        EXPECT_EQ(xdt.supportShape | xdt.supportGlx | xdt.supportRender | xdt.supportRandR, 0u);
        EXPECT_EQ(xdt.supportXinerama | xdt.supportComposite | xdt.supportXKB, 0u);
        EXPECT_EQ(qorx::renderMajorOpcode, 0u);
        EXPECT_EQ(qorx::compositeMajorOpcode, 0u);
        EXPECT_EQ(qorx::hostExt.bigRequests.major, 0);
        // The sync's GetInputFocus is the last request: everything before it has been
        // decoded once its reply shows.
        ASSERT_TRUE(qortest::waitUntil(
            [&] {
                out = trace.output();
                // The search for the reply starts at the last GetInputFocus, because the reply to
                // an earlier one would end the wait too soon.
                return out.rfind("GetInputFocus") != std::string::npos &&
                       out.find("focus=", out.rfind("GetInputFocus")) != std::string::npos;
            },
            std::chrono::seconds(20)))
            << out;
    }
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("Request(0):"), std::string::npos) << line;
        EXPECT_EQ(line.find("Error 1=Request"), std::string::npos) << line;
    }
    // The preparation went as far as the shell's events.
    EXPECT_NE(out.find("ChangeWindowAttributes"), std::string::npos) << out;
}

// ---- Each receive flushes the other connection --------------------------------------

// A host PropertyNotify handler that only writes a session request (minor 99); the
// flush after the host receive must carry it out.
void writeSessionRequest(qorx::XioConnection*, uint8_t*) {
    static const uint8_t req[4] = {128, 99, 1, 0};
    // SharedPio is null while no session connection exists, and the event is then dropped.
    if (SharedPio) SharedPio->send(SharedPio, req, 4);
}

// Another client changes a property on the shell, the server sends the engine a PropertyNotify,
// the handler above writes to the session connection, and the fake server waits for minor 99.
// Without the flush after the host receive the bytes stay buffered and that wait times out.
TEST_F(HostPrepareReal, HostEventRequestReachesTheSessionServer) {
    qortest::FakeSessionServer server(R"([{"op":"expect","minor":99,"timeout":20}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    xdt.context = session.engine();
    // 28 is the event code of PropertyNotify. The entry is set before the display is prepared and
    // cleared right after, while the event comes later, so the prepared connection has to have
    // taken the handler over by then.
    qorx::hostEventTable[28] = writeSessionRequest;
    {
        qorxtest::PreparedDisplay prepared(xvfb->display());
        ASSERT_TRUE(prepared.ok) << prepared.error;
        qorx::hostEventTable[28] = nullptr;
        ASSERT_TRUE(qorxtest::RespondingHost::sync(qorx::gpXio));
        session.start();
        Xcb x(xvfb->display());
        ASSERT_TRUE(x.ok());
        const uint8_t value = 1;
        // The change comes from a separate client, so the engine's connection has no output of its
        // own that might cause a flush.
        xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, xdt.shell, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, &value);
        xcb_flush(x.c);
        EXPECT_EQ(server.wait(), 0) << "the request stayed in the session's buffer";
        session.stop();
    }
    // xdt outlives the test, while the engine it points to belongs to the local session, so the
    // pointer is cleared before the session is destroyed.
    xdt.context = nullptr;
}

// The session connection's receive writes a host request (a property on the shell);
// the flush after the session receive must carry it to the host.
int hostRequestOnReceive(SioPtr s) {
    char buf[256];
    // The bytes are read without blocking and thrown away, because the arrival of data is what
    // matters here. Nothing is written to the host when the read fails or the peer has closed.
    const ssize_t n = recv(s->sock, buf, sizeof buf, MSG_DONTWAIT);
    s->readable = 0;
    if (n > 0 && qorx::gpXio) {
        const uint8_t value = 7;
        qorx::xioChangeProperty(xdt.shell, 39, 31, 8, &value, 1);  // WM_NAME, STRING
    }
    return 0;
}

// The opposite direction: the fake server sends one packet, the replaced receive callback writes a
// host request, and the session's post-receive flush has to push it out. A separate client sees
// the result as the value 7 in the shell's WM_NAME.
TEST_F(HostPrepareReal, SessionPacketRequestReachesTheHost) {
    qortest::FakeSessionServer server(R"([{"op":"send","packets":[{"opcode":50,"hex":"00"}]},{"op":"drain","timeout":20}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    // The operations table is global, so a full copy is kept and written back at the end.
    const EngineDisplayOps saved = engineDisplayOps;
    engineDisplayOps.flush = qorx::hostDisplayFlush;
    xdt.context = session.engine();
    {
        qorxtest::PreparedDisplay prepared(xvfb->display());
        ASSERT_TRUE(prepared.ok) << prepared.error;
        ASSERT_TRUE(qorxtest::RespondingHost::sync(qorx::gpXio));
        PioPtr pio = session.pio();
        // Both callbacks are in place before the connection is registered and the session starts,
        // so the first packet already meets them. The post callback runs after the receive and
        // leads to the host flush set above.
        pio->sio.onrecv = hostRequestOnReceive;
        pio->sio.onrecv_post = sessionRecvPostFlush;
        _sioRegister(session.engine(), &pio->sio);
        session.start();
        Xcb x(xvfb->display());
        ASSERT_TRUE(x.ok());
        const xcb_window_t shell = xdt.shell;
        EXPECT_TRUE(qortest::waitUntil(
            [&] {
                // The delete argument is 0, so polling leaves the property as it is. Until the
                // request arrives the value is not the single byte 7 and the wait goes on; a null
                // reply counts as not set.
                xcb_get_property_reply_t* r = xcb_get_property_reply(
                    x.c, xcb_get_property(x.c, 0, shell, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1), nullptr);
                const bool set = r && xcb_get_property_value_length(r) == 1 &&
                                 *static_cast<uint8_t*>(xcb_get_property_value(r)) == 7;
                free(r);
                return set;
            },
            std::chrono::seconds(10)))
            << "the host request stayed in the host connection's buffer";
        // Undone in the reverse order of the set-up: the session stops before its connection is
        // unregistered.
        session.stop();
        _sioUnregister(&pio->sio);
    }
    // The server's last step drains the connection, so our end is closed before waiting for the
    // server to finish.
    session.closeSocket();
    server.wait();
    engineDisplayOps = saved;
    xdt.context = nullptr;
}

}  // namespace
