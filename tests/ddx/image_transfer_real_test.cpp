// Image transfer against Xvfb: the payloads of the independent tight generator
// (tests/support/tight_fixtures.py) of every depth and layer combination go out as
// PutImage packets from the scripted session server over loopback TCP into our
// handlers, into pixmaps of depths 1, 8, 24 and 32 and a 24-bit window, and as
// xcb_put_image of the generator's raster to Xvfb (Z format, or a bitmap in the GC's
// colours for depth 1 into deeper drawables).  Some images are drawn again from the
// memory cache (PutMemImage) at a second place, as the server would.  At the end
// every target is compared pixel for pixel, and image reads of each target (raw and
// tight-encoded, decoded here with our own decoder) must give Xvfb's xcb_get_image
// of the same rectangle in the answer's row form.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

// Before the server headers, whose None macro would rename its enumerator.
#include "support/xscreen/draw_compare.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ddx/handlers/images.h"
#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "foundation/cpu_support.h"
#include "foundation/image_cache.h"
#include "media/tight_image.h"
#include "support/fake_server.h"
#include "support/image_answer.h"
#include "support/plova_dispatch.h"
#include "support/plova_session.h"
#include "support/plova_twin.h"
#include "support/test_util.h"
#include "support/tight_fixture_matrix.h"
#include "xserver/include/dix.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

using Bytes = std::vector<uint8_t>;

using Fixture = TightFixture;

// The generator's records this screen can draw: the client decodes for 32-bit pixels
// in blue, green, red, x order; depth 16 has no drawable here.
std::vector<Fixture> loadFixtures(std::string* why) {
    std::vector<Fixture> v;
    for (Fixture& f : loadTightFixtures(why))
        if (f.valid && (f.format == 3 || (f.depth != 24 && f.depth != 32)) && f.outDepth != 16) v.push_back(std::move(f));
    return v;
}

// A drawable both sides draw into and read back.
struct Target {
    uint32_t id;
    int width, height, depth;
    std::string name;
    int cells = 0;  // images placed so far
};

constexpr int kCellW = 32, kCellH = 12;  // each image gets a cell of its own
constexpr int kTW = 320, kTH = 480;
constexpr int kRootW = 360, kRootH = 520;

// The generator's raster as X image data for Xvfb: rows padded to 4 bytes.
Bytes xvfbRows(const Fixture& f) {
    const int d = int(f.outDepth);
    const size_t row = d == 1 ? (f.width + 7) / 8 : d <= 8 ? f.width : 4 * size_t(f.width);
    const size_t padded = twinStride(int(f.width), d == 4 ? 8 : d);
    Bytes out(padded * f.height, 0);
    for (size_t y = 0; y < f.height; y++) memcpy(out.data() + y * padded, f.raster.data() + y * row, row);
    return out;
}

// A read's expected answer from an image in Z layout (rows padded to 4 bytes).
Bytes packedRows(const uint8_t* img, int w, int h, int depth) {
    Bytes out;
    for (int y = 0; y < h; y++) {
        if (depth == 1) {
            const uint8_t* row = img + twinStride(w, 1) * size_t(y);
            out.insert(out.end(), row, row + (w + 7) / 8);
            continue;
        }
        for (int x = 0; x < w; x++) {
            const uint32_t p = twinPixel(img, w, depth, x, y);
            if (depth == 8) {
                out.push_back(uint8_t(p));
                continue;
            }
            out.push_back(uint8_t(p >> 16));
            out.push_back(uint8_t(p >> 8));
            out.push_back(uint8_t(p));
            if (depth == 32) out.push_back(uint8_t(p >> 24));
        }
    }
    return out;
}

struct Read {
    uint32_t target;
    int16_t x, y;
    uint16_t w, h;
};

struct OursDone {
    std::vector<Bytes> images;   // per target, Z layout
    std::vector<Bytes> answers;  // per read, the rows the answer carries (decoded)
    std::vector<std::string> problems;
    std::atomic<bool> done{false};
};

// The rows an answer carries, raw or through our decoder; empty with a problem when
// the answer is not a proper one.
Bytes answerRows(const Bytes& r, const Read& rd, int depth, std::string* problem) {
    ImageAnswer a;
    if (!parseImageAnswer(r, &a, problem)) return {};
    if (a.dummy) {
        *problem = "a dummy answer";
        return {};
    }
    const bool large = packedRows(Bytes(twinStride(rd.w, depth) * rd.h + 8).data(), rd.w, rd.h, depth).size() >
                       kGetImageRawLimit;
    if (large != (a.flag != 0)) *problem = "flag " + std::to_string(a.flag) + " for " + std::to_string(rd.w) + " x " +
                                           std::to_string(rd.h);
    return answerImageRows(a, rd.w, rd.h, uint32_t(depth), problem);
}

TEST(ImageTransferReal, GeneratorPayloadsGiveXvfbsPixelsAndReads) {
    std::string why;
    DrawCompare& xvfb = sharedDrawCompare(&why);
    if (!xvfb.connection()) GTEST_SKIP() << why;
    ASSERT_EQ(runCommand("command -v cjpeg >/dev/null && command -v djpeg >/dev/null"), 0)
        << "no cjpeg/djpeg: run scripts/install-deps.sh";
    const std::vector<Fixture> fixtures = loadFixtures(&why);
    ASSERT_GT(fixtures.size(), 300u) << why;

    TwinScenario sc(1u << 21);
    const uint32_t root = sc.id();
    sc.nameRoot(root, kRootW, kRootH);
    std::map<int, uint32_t> pixmaps, gcs, defaultGCs;
    std::vector<Target> targets;
    for (int depth : {1, 8, 24, 32}) {
        const uint32_t p = sc.id(), g = sc.id();
        sc.pixmap(p, kTW, kTH, uint8_t(depth));
        // Foreground and background of many bits, so that a bitmap's two colours and
        // the plane mask of the depth show.
        sc.createGC(g, uint8_t(depth), TwinGC().set(2, 0x13579bdf).set(3, 0xfdb97531));
        sc.fillRects(p, g, {{0, 0, kTW, kTH}});
        sc.changeGC(g, TwinGC().set(2, 0xc3a55a3c));
        pixmaps[depth] = p;
        gcs[depth] = g;
        targets.push_back({p, kTW, kTH, depth, "pixmap of depth " + std::to_string(depth)});
    }
    // The scratch GC of the server side has the default values: Xvfb's stand-in is a
    // GC made with none.
    sc.xvfb([&](TwinScenario::Side& s) {
        for (int depth : {1, 8, 24, 32}) {
            const uint32_t g = xcb_generate_id(s.c);
            xcb_create_gc(s.c, g, s.depthDrawable(depth), 0, nullptr);
            defaultGCs[depth] = g;
        }
    });
    const uint32_t win = sc.id();
    targets.push_back({win, kTW, kTH, 24, "24-bit window"});
    sc.ours([=] {
        WindowPtr parent = nullptr;
        ASSERT_EQ(dixLookupWindow(&parent, root, serverClient, DixReadAccess), Success);
        XID values[] = {0};
        int err = 0;
        WindowPtr w = CreateWindow(win, parent, 20, 20, kTW, kTH, 0, InputOutput, CWBackPixel, values, 24,
                                   getClient(win), 0, &err);
        ASSERT_NE(w, nullptr) << err;
        ASSERT_TRUE(AddResource(win, RT_WINDOW, w));
        MapWindow(w, getClient(win));
    });
    sc.xvfb([=](TwinScenario::Side& s) {
        const uint32_t x = s.make(win);
        const uint32_t v = 0;
        xcb_create_window(s.c, 24, x, s.xid(root), 20, 20, kTW, kTH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &v);
        xcb_map_window(s.c, x);
    });

    size_t puts = 0, memPuts = 0;
    auto place = [&](Target& t, int* x, int* y) {
        const int perRow = t.width / kCellW;
        *x = (t.cells % perRow) * kCellW;
        *y = (t.cells / perRow) * kCellH;
        t.cells++;
        return *y + kCellH <= t.height;
    };
    for (size_t i = 0; i < fixtures.size(); i++) {
        const Fixture& f = fixtures[i];
        const int od = int(f.outDepth);
        std::vector<size_t> into;  // indices of targets
        if (od == 1) into = {0, 1, 2};
        if (od == 4 || od == 8) into = {1};
        if (od == 24 || od == 32) into = {2, 3, 4};
        for (size_t k : into) {
            Target& t = targets[k];
            int x = 0, y = 0;
            ASSERT_TRUE(place(t, &x, &y)) << "too many images for " << t.name;
            const bool scratch = (i + k) % 3 == 0;
            const uint32_t gc = scratch ? 0 : gcs[t.depth];
            const uint8_t headerDepth = uint8_t(f.depth | (i % 2 ? 0x40 : 0));  // the top bits are not the depth
            const uint32_t tid = t.id;
            const int tdepth = t.depth;
            const Bytes payload = f.payload;
            const Bytes rows = xvfbRows(f);
            const uint32_t w = f.width, h = f.height;
            // One image in three goes again from the cache to the cell below.
            const bool again = i % 3 == 1;
            int x2 = 0, y2 = 0;
            if (again) {
                ASSERT_TRUE(place(t, &x2, &y2));
            }
            plova::Writer wr;
            wr.u32(tid).u32(gc).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).u8(headerDepth).u8(f.flag).bytes(payload);
            const plova::Packet put = wr.packet(20);
            plova::Packet again25;
            if (again) {
                // Position 0: the image just put.  CARDN fields.
                plova::Writer m;
                for (uint64_t v : {uint64_t(tid), uint64_t(gc)}) {
                    do {
                        const uint8_t b = v & 0x7f;
                        v >>= 7;
                        m.u8(v ? (b | 0x80) : b);
                    } while (v);
                }
                m.u16(uint16_t(x2)).u16(uint16_t(y2)).u8(0);
                again25 = m.packet(25);
                memPuts++;
            }
            sc.request(put, [=, &defaultGCs](TwinScenario::Side& s) {
                const uint32_t g = gc ? s.xid(gc) : defaultGCs[tdepth];
                const bool bitmap = od == 1 && tdepth != 1;
                const uint8_t format = bitmap ? XCB_IMAGE_FORMAT_XY_BITMAP : XCB_IMAGE_FORMAT_Z_PIXMAP;
                const uint8_t depth = bitmap ? 1 : uint8_t(tdepth);
                xcb_put_image(s.c, format, s.xid(tid), g, uint16_t(w), uint16_t(h), int16_t(x), int16_t(y), 0, depth,
                              uint32_t(rows.size()), rows.data());
                if (again)
                    xcb_put_image(s.c, format, s.xid(tid), g, uint16_t(w), uint16_t(h), int16_t(x2), int16_t(y2), 0,
                                  depth, uint32_t(rows.size()), rows.data());
            });
            if (again) sc.oursPacket(again25);
            puts++;
        }
    }

    // The reads: for each target a whole cell row (tight-encoded), one pixel, a
    // square across cells and a depth-1 read off the 32-bit grid.
    std::vector<Read> reads;
    for (const Target& t : targets) {
        reads.push_back({t.id, 0, 0, uint16_t(kTW), uint16_t(kCellH * 3)});
        reads.push_back({t.id, 7, 5, 1, 1});
        reads.push_back({t.id, 20, 30, 40, 40});
        reads.push_back({t.id, 37, 13, 29, 11});
    }
    OursDone ours;
    sc.ours([&] {
        for (const Target& t : targets) {
            Bytes img(twinStride(t.width, t.depth) * size_t(t.height) + 4);
            DrawablePtr d = nullptr;
            if (dixLookupDrawable(&d, t.id, serverClient, M_ANY, DixReadAccess) != Success) {
                ours.images.emplace_back();
                continue;
            }
            d->pScreen->GetImage(d, 0, 0, t.width, t.height, XCB_IMAGE_FORMAT_Z_PIXMAP, ~0ul,
                                 reinterpret_cast<char*>(img.data()));
            img.resize(img.size() - 4);
            ours.images.push_back(img);
        }
        RecordingPio rec;
        for (const Read& rd : reads) {
            rec.requests.clear();
            plova::Writer w;
            w.u32(rd.target).u16(uint16_t(rd.x)).u16(uint16_t(rd.y)).u16(rd.w).u16(rd.h).u16(0x1234);
            const plova::Packet p = w.packet(21);
            const int rc = plGetImage(rec.pio(), p.payload.data(), uint32_t(p.payload.size()), 0, 0);
            int depth = 0;
            for (const Target& t : targets)
                if (t.id == rd.target) depth = t.depth;
            std::string problem;
            if (rc != 0 || rec.requests.size() != 1)
                problem = "result " + std::to_string(rc) + ", " + std::to_string(rec.requests.size()) + " answers";
            ours.answers.push_back(problem.empty() ? answerRows(rec.requests[0], rd, depth, &problem) : Bytes{});
            ours.problems.push_back(problem);
        }
        ours.done = true;
    });

    // Xvfb: the steps, then the images and the reads.
    xcb_connection_t* c = xvfb.connection();
    sc.runXvfb(c, xvfb.root());
    auto get = [&](uint32_t id, int16_t x, int16_t y, uint16_t w, uint16_t h) {
        return xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, sc.xvfbSide().xid(id), x, y, w, h, ~0u);
    };
    std::vector<xcb_get_image_cookie_t> imageCookies, readCookies;
    for (const Target& t : targets) imageCookies.push_back(get(t.id, 0, 0, uint16_t(t.width), uint16_t(t.height)));
    for (const Read& rd : reads) readCookies.push_back(get(rd.target, rd.x, rd.y, rd.w, rd.h));
    using Reply = std::unique_ptr<xcb_get_image_reply_t, decltype(&free)>;
    auto collect = [&](std::vector<xcb_get_image_cookie_t>& cookies) {
        std::vector<Reply> out;
        for (auto& k : cookies) {
            xcb_generic_error_t* err = nullptr;
            out.emplace_back(xcb_get_image_reply(c, k, &err), &free);
            EXPECT_EQ(err, nullptr) << "Xvfb's GetImage failed";
            free(err);
        }
        return out;
    };
    std::vector<Reply> theirImages = collect(imageCookies), theirReads = collect(readCookies);
    int xvfbErrors = 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        if (ev->response_type == 0 && xvfbErrors++ < 5)
            ADD_FAILURE() << "Xvfb error " << int(reinterpret_cast<xcb_generic_error_t*>(ev)->error_code)
                          << " for request " << int(reinterpret_cast<xcb_generic_error_t*>(ev)->major_code);
        free(ev);
    }
    xcb_destroy_window(c, sc.xvfbSide().xid(root));
    for (const Target& t : targets)
        if (t.id != win) xcb_free_pixmap(c, sc.xvfbSide().xid(t.id));
    for (const auto& [depth, p] : sc.xvfbSide().depthPixmaps) xcb_free_pixmap(c, p);
    for (const auto& [depth, g] : defaultGCs) xcb_free_gc(c, g);
    xcb_flush(c);

    // Ours: the packets from the scripted server, then a Ping whose answer ends it.
    std::vector<plova::Packet> packets = sc.packets();
    packets.push_back(plova::empty(39));
    DeviceScreenServer server(kRootW, kRootH);
    tightInit(cpuSupport());
    InitializeClientImageCache(1000, 64);
    TwinScenario::current() = &sc;
    const PlovaHandlerLayer layer = twinLayer(ddxHandlerLayer());
    FakeSessionServer fake("[{\"op\":\"send_raw\",\"hex\":\"" + plova::hex(plova::frameAll(packets)) +
                           "\"},{\"op\":\"expect\",\"minor\":6,\"timeout\":300},{\"op\":\"close\"}]");
    ASSERT_GT(fake.port(), 0);
    {
        PlovaSession session(fake.port(), &layer, nullptr, false);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(fake.wait(std::chrono::seconds(300)), 0);
        session.stop();
    }
    TwinScenario::current() = nullptr;
    InitializeClientImageCache(0, 0);
    drainSignals();
    ASSERT_TRUE(ours.done.load());
    int reports = 0;
    for (const auto& line : fake.logLines())
        if (line.find("\"minor\": 89") != std::string::npos && reports++ < 5) ADD_FAILURE() << "error report " << line;
    EXPECT_GT(puts, 700u);
    EXPECT_GT(memPuts, 200u);

    ASSERT_EQ(ours.images.size(), targets.size());
    for (size_t i = 0; i < targets.size(); i++) {
        const Target& t = targets[i];
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(theirImages[i]);
        ASSERT_EQ(ours.images[i].size(), twinStride(t.width, t.depth) * size_t(t.height));
        const uint8_t* theirs = xcb_get_image_data(theirImages[i].get());
        int diffs = 0;
        std::string first;
        for (int y = 0; y < t.height; y++)
            for (int x = 0; x < t.width; x++) {
                const uint32_t a = twinPixel(ours.images[i].data(), t.width, t.depth, x, y);
                const uint32_t b = twinPixel(theirs, t.width, t.depth, x, y);
                if (a != b && !diffs++) {
                    std::ostringstream m;
                    m << "(" << x << ", " << y << ") cell " << (y / kCellH) * (kTW / kCellW) + x / kCellW
                      << ": ours 0x" << std::hex << a << ", Xvfb's 0x" << b;
                    first = m.str();
                }
            }
        EXPECT_EQ(diffs, 0) << "first at " << first;
    }
    ASSERT_EQ(ours.answers.size(), reads.size());
    for (size_t i = 0; i < reads.size(); i++) {
        const Read& rd = reads[i];
        int depth = 0;
        for (const Target& t : targets)
            if (t.id == rd.target) depth = t.depth;
        SCOPED_TRACE("read " + std::to_string(i) + ": " + std::to_string(rd.w) + " x " + std::to_string(rd.h) +
                     " at depth " + std::to_string(depth));
        EXPECT_EQ(ours.problems[i], "");
        ASSERT_TRUE(theirReads[i]);
        const Bytes want = packedRows(xcb_get_image_data(theirReads[i].get()), rd.w, rd.h, depth);
        EXPECT_TRUE(ours.answers[i] == want) << "the rows differ";
    }
}

}  // namespace
}  // namespace qortest
