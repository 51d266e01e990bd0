// Decoding ahead through the real handler table over the device screen: a batch of
// many zlib images (plain, with differences, with a palette; depths 8, 24 and 32)
// into several drawables, interleaved with requests that change the drawables (one
// freed and made again at another depth and size, a GC made and freed), broken
// payloads among the good ones, images drawn again from the memory cache, images to
// a drawable that does not exist (so the batch ends with decodes nobody takes), and
// reads of every drawable in the middle and at the end.  Everything the session
// sees (answers, error reports with their sequence numbers) must be exactly what the
// same batch gives with every image decoded in its turn: handled in one go with
// workers, paused at its deadline every 16 packets and resumed, and under a pixel
// budget that has no room for work ahead.  The pixels of a batch of large images
// decoded ahead are also compared with Xvfb executing xcb_put_image of their rasters.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddx/handlers/image_ahead.h"
#include "ddx/handlers/images.h"
#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "engine/read_thread.h"
#include "foundation/cpu_support.h"
#include "foundation/image_cache.h"
#include "media/tight_image.h"
#include "support/plova_dispatch.h"
#include "support/plova_twin.h"
#include "support/xvfb_server.h"
#include "support/zlib_payload.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/scrnintstr.h"

namespace qortest {
namespace {

namespace pl = plova;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kRoot = kBase + 1, kP24 = kBase + 2, kP32 = kBase + 3, kP8 = kBase + 4, kGC = kBase + 5,
                   kMissing = kBase + 40;
constexpr uint16_t kPW = 400, kPH = 300;
// Images of 160 x 120 pixels at four bytes (and 320 x 240 at one) are worth a hand-off.
constexpr uint16_t kW = 160, kH = 120;

pl::Packet putImage(uint32_t d, uint32_t gc, int16_t x, int16_t y, uint16_t w, uint16_t h, uint8_t depth,
                    uint8_t flag, const Bytes& payload) {
    return pl::Writer().u32(d).u32(gc).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).u8(depth).u8(flag).bytes(payload).packet(20);
}

pl::Packet putMemImageTo(uint32_t d, int16_t x, int16_t y, uint8_t position) {
    pl::Writer w;
    uint64_t v = d;
    do {
        const uint8_t b = v & 0x7f;
        v >>= 7;
        w.u8(v ? (b | 0x80) : b);
    } while (v);
    return w.u8(0).u16(uint16_t(x)).u16(uint16_t(y)).u8(position).packet(25);
}

pl::Packet getImage(uint32_t d, uint16_t w, uint16_t h, uint16_t tag) {
    return pl::Writer().u32(d).u16(0).u16(0).u16(w).u16(h).u16(tag).packet(21);
}

// Pixels of `bytes` bytes each with some structure, so that they compress.
Bytes pattern(size_t pixels, unsigned bytes, uint32_t seed) {
    Bytes b(pixels * bytes);
    for (size_t i = 0; i < b.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        b[i] = (i / 97) % 3 ? uint8_t(i / bytes + (seed >> 30)) : uint8_t(seed >> 24);
    }
    return b;
}

// A depth-24 palette payload: 200 colours, one index byte a pixel.
Bytes palette24(size_t pixels, uint32_t seed) {
    Bytes b{200};
    for (int i = 0; i < 200 * 3; i++) b.push_back(uint8_t(i * 7 + seed));
    for (size_t i = 0; i < pixels; i++) b.push_back(uint8_t((i / 13 + seed) % 200));
    return b;
}

// Differences of 3-byte pixels of the plain payload.
Bytes delta24(const Bytes& rgb) {
    Bytes d(rgb.size());
    for (size_t i = 0; i < rgb.size(); i++) d[i] = uint8_t(rgb[i] - (i >= 3 ? rgb[i - 3] : 0));
    return d;
}

std::vector<pl::Packet> setupPackets() {
    TwinScenario s(kBase);
    s.nameRoot(kRoot, 640, 480);
    s.pixmap(kP24, kPW, kPH, 24);
    s.pixmap(kP32, kPW, kPH, 32);
    s.pixmap(kP8, kPW, kPH, 8);
    return s.packets();
}

// The batch: images of every kind to every drawable, with the drawables changing in
// between, broken payloads, cache draws and reads.
std::vector<pl::Packet> imageBatch() {
    const size_t px = size_t(kW) * kH;
    const Bytes rgb = pattern(px, 3, 1), rgb2 = pattern(px, 3, 2), argb = pattern(px, 4, 3),
                grey = pattern(size_t(320) * 240, 1, 4);
    const Bytes z24 = zlibStream(rgb), z24b = zlibStream(rgb2), z32 = zlibStream(argb), z8 = zlibStream(grey),
                zDelta = zlibStream(delta24(rgb)), zPal = zlibStream(palette24(px, 5));
    Bytes truncated(z24.begin(), z24.begin() + long(z24.size() / 2));
    Bytes garbage = pattern(4000, 1, 6);
    const Bytes tooLong = zlibStream(pattern(px + 500, 3, 7));
    std::vector<pl::Packet> v;
    auto scene = [&](int round) {
        const int16_t o = int16_t(round * 9);
        v.push_back(putImage(kP24, 0, o, o, kW, kH, 24, 0x20, z24));
        v.push_back(putImage(kP32, 0, int16_t(o + 40), 0, kW, kH, 32, 0x20, z32));
        v.push_back(putImage(kP24, 0, int16_t(200 - o), 100, kW, kH, 24, 0x22, zDelta));
        v.push_back(putImage(kP8, 0, 0, o, 320, 240, 8, 0x20, z8));
        v.push_back(putImage(kP24, 0, 100, int16_t(150 + o), kW, kH, 24, 0x20, truncated));  // broken
        v.push_back(putImage(kP24, 0, 10, 10, kW, kH, 24, 0x21, zPal));
        v.push_back(putImage(kP32, 0, 0, 150, kW, kH, 24, 0x20, garbage));  // broken
        v.push_back(putImage(kP24, 0, 0, 0, kW, kH, 24, 0x20, tooLong));    // inflates past the image
        // Fails before its image is looked at: what was decoded ahead for it is not
        // the next image's, which has the same fields.
        v.push_back(putImage(kMissing, 0, 0, 0, kW, kH, 24, 0x20, z24));
        v.push_back(putMemImageTo(kP32, 200, 120, 2));
        v.push_back(putImage(kP32, 0, 120, 60, kW, kH, 24, 0x20, z24b));
        v.push_back(putImage(kP24, 0, 30, 30, 8, 8, 24, 0x20, zlibStream(pattern(64, 3, unsigned(round)))));  // small
    };
    scene(0);
    v.push_back(getImage(kP24, kPW, kPH, 1));
    // The depth-24 pixmap goes and comes back at depth 8 and another size: the images
    // of depth 24 decoded ahead for it now answer BadMatch.
    v.push_back(pl::Writer().u32(kP24).packet(2));
    v.push_back(pl::Writer().u32(kP24).u8(1).u16(0).u16(0).u16(300).u16(200).u8(8).packet(1));
    scene(1);
    v.push_back(getImage(kP24, 300, 200, 2));
    // And back at depth 24, smaller than the images (clipped).
    v.push_back(pl::Writer().u32(kP24).packet(2));
    v.push_back(pl::Writer().u32(kP24).u8(1).u16(0).u16(0).u16(120).u16(90).u8(24).packet(1));
    TwinScenario gc(kBase);
    gc.createGC(kGC, 24, TwinGC().set(0, 6));  // GXxor
    for (auto& p : gc.packets()) v.push_back(p);
    v.push_back(putImage(kP24, kGC, 0, 0, kW, kH, 24, 0x20, z24));
    v.push_back(putImage(kP24, kGC, 5, 5, kW, kH, 24, 0x20, z24b));
    v.push_back(pl::Writer().u32(kGC).packet(5));
    v.push_back(putImage(kP24, kGC, 0, 0, kW, kH, 24, 0x20, z24));  // the GC is gone
    scene(2);
    v.push_back(getImage(kP24, 120, 90, 3));
    v.push_back(getImage(kP32, kPW, kPH, 4));
    v.push_back(getImage(kP8, kPW, kPH, 5));
    // Decodes handed on that nobody takes: the drawable does not exist.
    for (int i = 0; i < 3; i++) v.push_back(putImage(kMissing, 0, 0, 0, kW, kH, 32, 0x20, z32));
    return v;
}

enum class Mode { Whole, Paused };

struct Outcome {
    std::vector<Bytes> sent;
    ImageAheadCounts counts;
    int reports = 0;
};

ImageAheadCounts since(const ImageAheadCounts& a, const ImageAheadCounts& b) {
    return {b.started - a.started, b.taken - a.taken, b.budget - a.budget, b.reclaimed - a.reclaimed,
            b.unused - a.unused};
}

// Runs the batch on a fresh server and cache: with `workers` decoding ahead (0:
// every image in its turn), in one go or paused every 16 packets; headroom, when not
// 0, sets the budget's total to what the set-up holds plus that many bytes.
Outcome run(const std::vector<pl::Packet>& packets, int workers, Mode mode, uint64_t headroom = 0) {
    DeviceScreenServer server(640, 480);
    InitializeClientImageCache(200, 64);
    Outcome out;
    {
        RecordingPio pio;
        dispatchPackets(pio.pio(), setupPackets());
        EXPECT_TRUE(pio.requests.empty()) << "the set-up was answered";
        pio.requests.clear();
        if (headroom) PixmapBudgetSetCeiling({0, PixmapBudgetLive() + headroom});
        imageAheadSetWorkers(workers, true);
        const ImageAheadCounts before = imageAheadCounts();
        Plovabatch* b = batchOfPackets(packets);
        PlovaDispatch d;
        uint64_t sequence = 0;
        d.sequence = &sequence;
        if (mode == Mode::Whole) {
            EXPECT_TRUE(plovaDispatchBatch(pio.pio(), b, &d, UINT64_MAX));
        } else {
            int pauses = 0;
            while (!plovaDispatchBatch(pio.pio(), b, &d, 1)) pauses++;
            EXPECT_GE(pauses, 3);
        }
        delete b;
        out.counts = since(before, imageAheadCounts());
        out.sent = pio.requests;
        for (const auto& r : out.sent) {
            ErrorReport e;
            out.reports += parseErrorReport(r, &e);
        }
    }
    PixmapBudgetSetCeiling({0, 0});
    imageAheadSetWorkers(-1);
    InitializeClientImageCache(0, 0);
    return out;
}

class ImageAhead : public ::testing::Test {
protected:
    ImageAhead() { tightInit(cpuSupport()); }
    ~ImageAhead() override { drainSignals(); }
};

// The same answers, reports and pixels as every image decoded in its turn, whether
// the batch runs in one go or pauses at its deadline, with decodes taken ahead.
TEST_F(ImageAhead, BatchAnswersAsDecodedInTurn) {
    const std::vector<pl::Packet> batch = imageBatch();
    const Outcome inTurn = run(batch, 0, Mode::Whole);
    EXPECT_EQ(inTurn.counts.started, 0u);
    // Broken payloads, depth mismatches, the freed GC and the missing drawable.
    EXPECT_GE(inTurn.reports, 12);
    ASSERT_GE(inTurn.sent.size(), 5u + size_t(inTurn.reports));

    const struct {
        const char* name;
        int workers;
        Mode mode;
    } rows[] = {{"one worker", 1, Mode::Whole}, {"three workers", 3, Mode::Whole}, {"paused", 2, Mode::Paused}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome ahead = run(batch, row.workers, row.mode);
        ASSERT_EQ(ahead.sent.size(), inTurn.sent.size());
        for (size_t i = 0; i < ahead.sent.size(); i++) EXPECT_TRUE(ahead.sent[i] == inTurn.sent[i]) << "message " << i;
        EXPECT_GT(ahead.counts.taken, 0u);
        // Every image handed on is taken or let go, the broken ones and the three
        // images of the missing drawable among the latter.
        EXPECT_EQ(ahead.counts.started, ahead.counts.taken + ahead.counts.unused);
        EXPECT_GE(ahead.counts.unused, 3u);
        EXPECT_EQ(ahead.counts.budget, 0u);
    }
}

// A budget with room for the images in their turn but not for work ahead as well:
// the holds are given back when the image in hand needs the room, nothing is
// refused that would not have been, and the answers stay those of the images in
// their turn.
TEST_F(ImageAhead, BudgetWithoutRoomForWorkAhead) {
    std::vector<pl::Packet> batch;
    const size_t px = size_t(kW) * kH;
    for (uint32_t i = 0; i < 8; i++) batch.push_back(putImage(kP32, 0, int16_t(i * 20), 0, kW, kH, 24, 0x20, zlibStream(pattern(px, 3, i))));
    batch.push_back(getImage(kP32, kPW, kPH, 1));
    // What one image of them reserves in its turn, and half of that again.
    const uint64_t image = 2 * px * 4 + 1 + 256 * 4;
    const uint64_t headroom = image + image / 2;
    const Outcome inTurn = run(batch, 0, Mode::Whole, headroom);
    EXPECT_EQ(inTurn.reports, 0) << "the budget is too small for the images in their turn";
    const Outcome ahead = run(batch, 2, Mode::Whole, headroom);
    EXPECT_TRUE(ahead.sent == inTurn.sent);
    EXPECT_GT(ahead.counts.budget, 0u);
    EXPECT_GT(ahead.counts.reclaimed, 0u);
    EXPECT_EQ(ahead.counts.taken, 0u) << "a decode given back was used";
    EXPECT_EQ(ahead.counts.started, ahead.counts.unused);
}

// Red, green, blue rows as Xvfb takes a depth-24 Z image: blue, green, red, x.
Bytes bgrx(const Bytes& rgb) {
    Bytes out(rgb.size() / 3 * 4, 0);
    for (size_t i = 0; i < rgb.size() / 3; i++) {
        out[4 * i] = rgb[3 * i + 2];
        out[4 * i + 1] = rgb[3 * i + 1];
        out[4 * i + 2] = rgb[3 * i];
    }
    return out;
}

// Overlapping images, plain and with differences, many more than there are workers:
// our pixmap as Xvfb's after the same images put in order.
TEST_F(ImageAhead, PixelsAsXvfb) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-screen", "0", "640x480x24"}));
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_pixmap_t xpix = xcb_generate_id(c);
    const xcb_gcontext_t xgc = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xpix, root, kPW, kPH);
    xcb_create_gc(c, xgc, xpix, 0, nullptr);

    DeviceScreenServer server(640, 480);
    InitializeClientImageCache(200, 64);
    RecordingPio pio;
    dispatchPackets(pio.pio(), setupPackets());
    // Both start black.
    xcb_rectangle_t all{0, 0, kPW, kPH};
    uint32_t black = 0;
    xcb_change_gc(c, xgc, XCB_GC_FOREGROUND, &black);
    xcb_poly_fill_rectangle(c, xpix, xgc, 1, &all);
    TwinScenario fill(kBase);
    fill.createGC(kGC, 24, TwinGC().set(2, 0));
    fill.fillRects(kP24, kGC, {all});
    dispatchPackets(pio.pio(), fill.packets());
    ASSERT_TRUE(pio.requests.empty());

    std::vector<pl::Packet> batch;
    const size_t px = size_t(kW) * kH;
    for (uint32_t i = 0; i < 16; i++) {
        const Bytes rgb = pattern(px, 3, 100 + i);
        const int16_t x = int16_t((i * 37) % (kPW - kW)), y = int16_t((i * 53) % (kPH - kH));
        const bool delta = i % 3 == 1;
        batch.push_back(putImage(kP24, 0, x, y, kW, kH, 24, delta ? 0x22 : 0x20, zlibStream(delta ? delta24(rgb) : rgb)));
        const Bytes raster = bgrx(rgb);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xpix, xgc, kW, kH, x, y, 0, 24, uint32_t(raster.size()), raster.data());
    }
    imageAheadSetWorkers(3, true);
    const ImageAheadCounts before = imageAheadCounts();
    dispatchPackets(pio.pio(), batch);
    const ImageAheadCounts done = since(before, imageAheadCounts());
    imageAheadSetWorkers(-1);
    EXPECT_GT(done.taken, 0u);
    EXPECT_EQ(pio.requests.size(), 0u) << "an image was refused";

    xcb_get_image_reply_t* r =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xpix, 0, 0, kPW, kPH, ~0u), nullptr);
    ASSERT_NE(r, nullptr);
    DrawablePtr d = nullptr;
    ASSERT_EQ(dixLookupDrawable(&d, kP24, serverClient, M_ANY, DixReadAccess), Success);
    Bytes ours(size_t(kPW) * kPH * 4);
    d->pScreen->GetImage(d, 0, 0, kPW, kPH, 2, ~0ul, reinterpret_cast<char*>(ours.data()));
    ASSERT_EQ(size_t(xcb_get_image_data_length(r)), ours.size());
    const uint8_t* theirs = xcb_get_image_data(r);
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < ours.size(); i++)
        if (i % 4 != 3 && ours[i] != theirs[i] && !differ++) first = i / 4;
    EXPECT_EQ(differ, 0u) << "first at " << first % kPW << ", " << first / kPW;
    free(r);
    InitializeClientImageCache(0, 0);
    xcb_disconnect(c);
}

}  // namespace
}  // namespace qortest
