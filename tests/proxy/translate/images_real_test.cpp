// Image transfer of qorcx against Xvfb as the host display (at depths 24, 16 and 8),
// with a second Xvfb of the same depth drawn by xcb as the reference: the payloads
// of the independent tight generator (tests/support/tight_fixtures.py) go through
// the PutImage slot into host pixmaps and must equal the reference's xcb_put_image
// of the generator's raster; image reads through the GetImage slot must answer what
// xcb_get_image reads on the host, turned into red, green, blue here.  The request
// shapes (the one-colour fill, the bands of a host without BIG-REQUESTS) are read
// from xtrace.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../display/host_fixture.h"
#include "../engine/prepare_fixture.h"
#include "engine/desktop.h"
#include "engine/image_messages.h"
#include "engine/plova_handlers.h"
#include "foundation/image_cache.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/gcs.h"
#include "proxy/translate/host_shm.h"
#include "proxy/translate/images.h"
#include "support/image_answer.h"
#include "support/plova_dispatch.h"
#include "support/test_util.h"
#include "support/tight_fixture_matrix.h"
#include "support/xtrace_proxy.h"
#include "support/xvfb_server.h"

namespace {

using namespace qorx;
using Bytes = std::vector<uint8_t>;
using qortest::plova::Packet;
using qortest::plova::Writer;

// ---- the two displays of a depth ------------------------------------------------------

struct Displays {
    qortest::XvfbServer host, ref;
    bool ok = false;
};

Displays& displaysOf(int depth) {
    static std::map<int, std::unique_ptr<Displays>> all;
    auto& d = all[depth];
    if (!d) {
        d = std::make_unique<Displays>();
        const std::vector<std::string> args = {"-noreset", "-screen", "0", "640x480x" + std::to_string(depth)};
        d->ok = d->host.start(args) && d->ref.start(args);
    }
    return *d;
}

int hostErrors = 0;
int countError(SioPtr, void*, int) {
    hostErrors++;
    return 0;
}

// ---- pixels ------------------------------------------------------------------------------

int bitsPerPixel(int depth) { return depth == 1 ? 1 : depth <= 8 ? 8 : depth <= 16 ? 16 : 32; }
size_t zStride(int width, int depth) { return (size_t(width) * size_t(bitsPerPixel(depth)) + 31) / 32 * 4; }

uint32_t zPixel(const Bytes& img, int width, int depth, int x, int y) {
    const uint8_t* row = img.data() + zStride(width, depth) * size_t(y);
    if (depth == 1) return row[x >> 3] >> (x & 7) & 1;
    if (depth <= 8) return row[x];
    if (depth <= 16) return uint32_t(row[2 * x] | row[2 * x + 1] << 8);
    uint32_t v;
    memcpy(&v, row + 4 * x, 4);
    return depth == 32 ? v : v & 0xFFFFFF;
}

Bytes getImage(xcb_connection_t* c, uint32_t drawable, int16_t x, int16_t y, uint16_t w, uint16_t h) {
    xcb_get_image_reply_t* r =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, w, h, ~0u), nullptr);
    if (!r) return {};
    const uint8_t* d = xcb_get_image_data(r);
    Bytes out(d, d + xcb_get_image_data_length(r));
    free(r);
    return out;
}

struct Masks {
    uint32_t red = 0, green = 0, blue = 0;
};
Masks rootMasks(xcb_connection_t* c) {
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == s->root_visual) return {v.data->red_mask, v.data->green_mask, v.data->blue_mask};
    return {};
}

// An 8-bit channel into a mask, and a masked channel widened to 8 bits by the
// answer's rule (the red mask's bit count as the step of the widening).
uint32_t narrow(uint8_t c, uint32_t mask) {
    const int bits = std::popcount(mask);
    return uint32_t(c >> (8 - bits)) << std::countr_zero(mask);
}
uint8_t widen(uint32_t p, uint32_t mask, int redBits) {
    uint32_t c = ((p & mask) >> std::countr_zero(mask)) << (8 - std::popcount(mask));
    return uint8_t(c | c >> redBits);
}

// The generator's raster (rows without padding: depth 1 bits, 8 bytes, 24 red, green,
// blue) as a Z image of the reference's depth for it.
Bytes zImageOf(const qortest::TightFixture& f, int zDepth, const Masks& m) {
    const int w = int(f.width), h = int(f.height);
    Bytes out(zStride(w, zDepth) * size_t(h), 0);
    for (int y = 0; y < h; y++) {
        uint8_t* o = out.data() + zStride(w, zDepth) * size_t(y);
        if (f.outDepth == 1) {
            memcpy(o, f.raster.data() + size_t((w + 7) / 8) * size_t(y), size_t((w + 7) / 8));
            continue;
        }
        for (int x = 0; x < w; x++) {
            if (f.outDepth == 8) {
                o[x] = f.raster[size_t(y * w + x)];
                continue;
            }
            // The generator's layouts: bytes a pixel and the offsets of red, green, blue.
            static const uint8_t layouts[6][4] = {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 0, 1, 2},
                                                  {4, 2, 1, 0}, {4, 1, 2, 3}, {4, 3, 2, 1}};
            const uint8_t* l = layouts[f.format < 6 ? f.format : 0];
            const uint8_t* px = f.raster.data() + l[0] * size_t(y * w + x);
            const uint32_t v = narrow(px[l[1]], m.red) | narrow(px[l[2]], m.green) | narrow(px[l[3]], m.blue);
            if (zDepth == 16) {
                o[2 * x] = uint8_t(v);
                o[2 * x + 1] = uint8_t(v >> 8);
            } else {
                memcpy(o + 4 * x, &v, 4);
            }
        }
    }
    return out;
}

// What an image answer must carry for a Z image read on the host.
Bytes answerOf(const Bytes& z, int w, int h, int depth, const Masks& m) {
    Bytes out;
    const int redBits = std::popcount(m.red);
    for (int y = 0; y < h; y++) {
        if (depth == 1) {
            const uint8_t* row = z.data() + zStride(w, 1) * size_t(y);
            out.insert(out.end(), row, row + (w + 7) / 8);
            continue;
        }
        for (int x = 0; x < w; x++) {
            const uint32_t p = zPixel(z, w, depth, x, y);
            if (depth == 8) {
                out.push_back(uint8_t(p));
            } else if (depth == 16) {
                out.push_back(widen(p, m.red, redBits));
                out.push_back(widen(p, m.green, redBits));
                out.push_back(widen(p, m.blue, redBits));
            } else {
                out.push_back(uint8_t(p >> 16));
                out.push_back(uint8_t(p >> 8));
                out.push_back(uint8_t(p));
            }
        }
    }
    return out;
}

// ---- packets -------------------------------------------------------------------------------

Packet putImage(uint32_t drawable, uint32_t gc, int16_t x, int16_t y, uint16_t w, uint16_t h, uint8_t depth,
                uint8_t flag, const Bytes& payload) {
    return Writer()
        .u32(drawable)
        .u32(gc)
        .u16(uint16_t(x))
        .u16(uint16_t(y))
        .u16(w)
        .u16(h)
        .u8(depth)
        .u8(flag)
        .bytes(payload)
        .packet(20);
}

Writer& cardN(Writer& w, uint64_t v) {
    do {
        w.u8((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
        v >>= 7;
    } while (v);
    return w;
}

Packet putMemImage(uint32_t drawable, uint32_t gc, int16_t x, int16_t y, uint32_t index) {
    Writer w;
    cardN(w, drawable);
    cardN(w, gc);
    w.u16(uint16_t(x)).u16(uint16_t(y));
    cardN(w, index);
    return w.packet(25);
}

Packet getImage(uint32_t drawable, int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t sequence,
                size_t size = 15) {
    Writer wr;
    wr.u32(drawable).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).u16(sequence).u8(0);
    Packet p = wr.packet(21);
    p.payload.resize(size, 0);
    return p;
}

// ---- the fixture ---------------------------------------------------------------------------

class ImagesBase : public ::testing::Test {
protected:
    void open(Displays& d, const std::string& hostDisplay) {
        prepared_ = std::make_unique<qorxtest::PreparedDisplay>(hostDisplay);
        ASSERT_TRUE(prepared_->ok) << prepared_->error;
        (void)chooseHostVisual(gpXio);
        gpXio->sio.onerror = countError;
        hostErrors = 0;
        setRemoteIdMask(0x1FFFFF);
        resetHostToRemoteMap();
        qorxInstallHandlerLayer();
        savedWindowFree_ = deleteTypeOf(RES_WINDOW);
        savedPixmapFree_ = deleteTypeOf(RES_PIXMAP);
        setDeleteType(RES_WINDOW, qorxtest::destroyWindowOnHost);
        setDeleteType(RES_PIXMAP, qorxtest::freePixmapOnHost);
        pio_ = std::make_unique<qortest::RecordingPio>();
        SharedPio = pio_->pio();
        InitializeClientImageCache(1000, 64);
        savedWm_ = xdt.wm;
        xdt.wm = 1;
        xh_ = xcb_connect(d.host.display().c_str(), nullptr);
        xr_ = xcb_connect(d.ref.display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(xh_), 0);
        ASSERT_EQ(xcb_connection_has_error(xr_), 0);
    }
    void TearDown() override {
        hostShmImages = true;
        freeImageReads();
        if (gpXio) FreeAllResources();
        setDeleteType(RES_WINDOW, savedWindowFree_);
        setDeleteType(RES_PIXMAP, savedPixmapFree_);
        SharedPio = nullptr;
        pio_.reset();
        plovaInstallHandlerLayer(nullptr);
        InitializeClientImageCache(0, 0);
        xdt.wm = savedWm_;
        rootAdaptor.adaptorOrigin[0] = rootAdaptor.adaptorOrigin[1] = 0;
        if (xh_) xcb_disconnect(xh_);
        if (xr_) xcb_disconnect(xr_);
        xh_ = xr_ = nullptr;
        prepared_.reset();
    }

    // A round trip on the host connection: what was sent is carried out, and the
    // replies before it have reached their callbacks.
    void syncHost() {
        static const uint8_t req[4] = {43, 0, 1, 0};
        ASSERT_NE(gpXio->sendWait(gpXio, req, 4), nullptr);
    }
    void dispatch(const std::vector<Packet>& packets) { qortest::dispatchPackets(pio_->pio(), packets); }
    int lastError() { return qortest::lastErrorResult(pio_->requests); }

    // A session pixmap of the host depth, cleared to 0, and the reference's twin.
    struct Pair {
        uint32_t remote, host, ref;
        int depth;
    };
    Pair pixmapPair(uint32_t remote, uint16_t w, uint16_t h, int depth) {
        ShadowDrawable* p = createHostPixmap(remote, w, h, uint8_t(depth));
        EXPECT_NE(p, nullptr);
        Pair pair{remote, p ? p->host_id : 0, xcb_generate_id(xr_), depth};
        syncHost();
        xcb_create_pixmap(xr_, uint8_t(depth), pair.ref, xcb_setup_roots_iterator(xcb_get_setup(xr_)).data->root, w, h);
        clear(xh_, pair.host, depth, w, h);
        clear(xr_, pair.ref, depth, w, h);
        return pair;
    }
    static void clear(xcb_connection_t* c, uint32_t drawable, int depth, uint16_t w, uint16_t h) {
        const uint32_t gc = xcb_generate_id(c);
        const uint32_t fg = 0;
        xcb_create_gc(c, gc, drawable, XCB_GC_FOREGROUND, &fg);
        const xcb_rectangle_t r{0, 0, w, h};
        xcb_poly_fill_rectangle(c, drawable, gc, 1, &r);
        xcb_free_gc(c, gc);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        (void)depth;
    }
    // The reference's GC of a depth: the defaults of a new GC (foreground 0,
    // background 1), as the scratch GC of GC id 0.
    uint32_t refGC(const Pair& p) {
        auto& gc = refGCs_[p.depth];
        if (!gc) {
            gc = xcb_generate_id(xr_);
            xcb_create_gc(xr_, gc, p.ref, 0, nullptr);
        }
        return gc;
    }
    // The answers sent to the server so far, taken away.
    std::vector<Bytes> takeAnswers() {
        std::vector<Bytes> out;
        for (auto& r : pio_->requests)
            if (r.size() >= 2 && r[0] == 128 && r[1] == 14) out.push_back(r);
        pio_->requests.clear();
        return out;
    }
    void expectSamePixels(const Pair& p, uint16_t w, uint16_t h, const std::string& what) {
        const Bytes a = getImage(xh_, p.host, 0, 0, w, h), b = getImage(xr_, p.ref, 0, 0, w, h);
        ASSERT_EQ(a.size(), b.size()) << what;
        int bad = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (zPixel(a, w, p.depth, x, y) != zPixel(b, w, p.depth, x, y) && bad++ < 5) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex
                                  << zPixel(a, w, p.depth, x, y) << ", the reference " << zPixel(b, w, p.depth, x, y);
                }
    }

    std::unique_ptr<qorxtest::PreparedDisplay> prepared_;
    std::unique_ptr<qortest::RecordingPio> pio_;
    xcb_connection_t* xh_ = nullptr;
    xcb_connection_t* xr_ = nullptr;
    std::map<int, uint32_t> refGCs_;
    int savedWm_ = 0;
    DeleteType savedWindowFree_ = nullptr, savedPixmapFree_ = nullptr;
};

class ImagesReal : public ImagesBase, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        Displays& d = displaysOf(GetParam());
        ASSERT_TRUE(d.ok) << d.host.log() << d.ref.log();
        open(d, d.host.display());
    }
};

INSTANTIATE_TEST_SUITE_P(Depths, ImagesReal, ::testing::Values(24, 16, 8),
                         [](const auto& info) { return "depth" + std::to_string(info.param); });

constexpr uint16_t kTW = 320, kTH = 480;
constexpr int kCellW = 32, kCellH = 12;

TEST_P(ImagesReal, GeneratorPayloadsEqualTheReferenceAndReadBack) {
    std::string why;
    const std::vector<qortest::TightFixture> all = qortest::loadTightFixtures(&why);
    ASSERT_GT(all.size(), 300u) << why;
    const int display = GetParam();
    const int deep = display == 8 ? 0 : display;  // the host depth of the session's 24 bits
    const Masks m = rootMasks(xr_);
    std::map<int, Pair> targets;
    uint32_t nextId = 0x200100;
    for (int depth : {1, 8, deep})
        if (depth) targets[depth] = pixmapPair(nextId++, kTW, kTH, depth);

    std::map<int, int> cells;
    int refused = 0, drawn = 0;
    for (size_t i = 0; i < all.size(); i++) {
        const qortest::TightFixture& f = all[i];
        if (!f.valid || (f.depth != 1 && f.depth != 8 && f.depth != 24) || (f.depth == 24 && f.format != 0)) continue;
        // Depth-1 images go into the depth-1 pixmap, every third one as a bitmap into
        // the deepest pixmap.
        int zDepth = f.outDepth == 24 ? deep : int(f.outDepth);
        const bool bitmap = f.outDepth == 1 && i % 3 == 0;
        if (bitmap) zDepth = deep ? deep : 8;
        const Packet p0 = putImage(0, 0, 0, 0, uint16_t(f.width), uint16_t(f.height), uint8_t(f.depth),
                                   uint8_t(f.flag), f.payload);
        if (!zDepth) {
            // A 24-bit image on an 8-bit display: refused, nothing drawn.
            Pair& t = targets[8];
            Packet p = p0;
            memcpy(p.payload.data(), &t.remote, 4);
            dispatch({p});
            EXPECT_EQ(lastError(), 2) << f.name;
            pio_->requests.clear();
            refused++;
            continue;
        }
        Pair& t = targets[zDepth];
        const int k = cells[zDepth]++;
        ASSERT_LT(k, (kTW / kCellW) * (kTH / kCellH));
        const int16_t x = int16_t(k % (kTW / kCellW) * kCellW), y = int16_t(k / (kTW / kCellW) * kCellH);
        Packet p = p0;
        memcpy(p.payload.data(), &t.remote, 4);
        memcpy(p.payload.data() + 8, &x, 2);
        memcpy(p.payload.data() + 10, &y, 2);
        dispatch({p});
        ASSERT_EQ(lastError(), 0) << f.name;
        pio_->requests.clear();
        const Bytes z = zImageOf(f, bitmap ? 1 : zDepth, m);
        xcb_put_image(xr_, bitmap ? XCB_IMAGE_FORMAT_XY_BITMAP : XCB_IMAGE_FORMAT_Z_PIXMAP, t.ref, refGC(t),
                      uint16_t(f.width), uint16_t(f.height), x, y, 0, uint8_t(bitmap ? 1 : zDepth), uint32_t(z.size()),
                      z.data());
        drawn++;
    }
    syncHost();
    EXPECT_EQ(hostErrors, 0);
    EXPECT_GT(drawn, 40);
    if (display == 8) {
        EXPECT_GT(refused, 30);
    }
    for (auto& [depth, t] : targets) expectSamePixels(t, kTW, kTH, "depth " + std::to_string(depth));

    // Reads of every target: the whole pixmap (tight-encoded), a small raw area, and
    // depth 1 at an x that is no multiple of 32.
    struct Read {
        int16_t x, y;
        uint16_t w, h;
    };
    const Read reads[] = {{0, 0, kTW, kTH}, {3, 5, 13, 7}, {37, 2, 40, 30}};
    uint16_t seq = 100;
    for (auto& [depth, t] : targets) {
        for (const Read& r : reads) {
            dispatch({getImage(t.remote, r.x, r.y, r.w, r.h, ++seq)});
            syncHost();
            const std::vector<Bytes> answers = takeAnswers();
            ASSERT_EQ(answers.size(), 1u) << "depth " << depth;
            qortest::ImageAnswer a;
            std::string problem;
            ASSERT_TRUE(qortest::parseImageAnswer(answers[0], &a, &problem)) << problem;
            EXPECT_EQ(a.sequence, seq);
            const uint32_t answerDepth = depth > 8 ? 24 : uint32_t(depth);
            const Bytes want = answerOf(getImage(xh_, t.host, r.x, r.y, r.w, r.h), r.w, r.h, depth, m);
            EXPECT_EQ(a.flag != 0, want.size() > 1460) << "depth " << depth << " " << r.w << "x" << r.h;
            EXPECT_EQ(a.bitOffset, depth == 1 && r.x % 32 ? uint32_t(32 - r.x % 32) : 0u);
            const Bytes got = qortest::answerImageRows(a, r.w, r.h, answerDepth, &problem);
            EXPECT_TRUE(got == want) << "depth " << depth << " read " << r.x << "," << r.y << " " << r.w << "x" << r.h
                                     << " " << problem << " (" << got.size() << " bytes for " << want.size() << ")";
        }
    }
}

TEST_P(ImagesReal, CorruptPayloadsAndTheMemoryCache) {
    const int deep = GetParam() == 8 ? 8 : GetParam();
    const uint8_t imageDepth = GetParam() == 8 ? 8 : 24;
    const Masks m = rootMasks(xr_);
    Pair t = pixmapPair(0x200200, 64, 32, deep);
    // Two distinct plain images.
    auto image = [&](uint8_t seed) {
        qortest::TightFixture f;
        f.width = 8, f.height = 4, f.depth = f.outDepth = imageDepth;
        for (uint32_t i = 0; i < 32 * (imageDepth == 24 ? 3u : 1u); i++) f.raster.push_back(uint8_t(i * 37 + seed));
        f.payload = f.raster;
        return f;
    };
    const qortest::TightFixture a = image(1), b = image(90);
    dispatch({putImage(t.remote, 0, 0, 0, 8, 4, imageDepth, 0, a.payload),
              putImage(t.remote, 0, 8, 0, 8, 4, imageDepth, 0, b.payload)});
    EXPECT_EQ(lastError(), 0);
    // Index 1 is a; drawing it makes it the newest, so index 1 is b next.
    dispatch({putMemImage(t.remote, 0, 16, 0, 1)});
    dispatch({putMemImage(t.remote, 0, 24, 0, 1)});
    EXPECT_EQ(lastError(), 0);
    int16_t x = 0;
    for (const qortest::TightFixture* f : {&a, &b, &a, &b}) {
        const Bytes z = zImageOf(*f, deep, m);
        xcb_put_image(xr_, XCB_IMAGE_FORMAT_Z_PIXMAP, t.ref, refGC(t), 8, 4, x, 0, 0, uint8_t(deep),
                      uint32_t(z.size()), z.data());
        x = int16_t(x + 8);
    }
    syncHost();
    expectSamePixels(t, 64, 32, "recency");

    // A one-colour image is cached without rows and drawn again in its colour.
    qortest::TightFixture solid;
    solid.width = 6, solid.height = 5, solid.depth = solid.outDepth = imageDepth;
    const Bytes colour = imageDepth == 24 ? Bytes{0xE0, 0x40, 0x18} : Bytes{0x5B};
    for (int i = 0; i < 30; i++) solid.raster.insert(solid.raster.end(), colour.begin(), colour.end());
    Bytes palette = {1};
    palette.insert(palette.end(), colour.begin(), colour.end());
    dispatch({putImage(t.remote, 0, 32, 8, 6, 5, imageDepth, 1, palette), putMemImage(t.remote, 0, 48, 16, 0)});
    EXPECT_EQ(lastError(), 0);
    for (int16_t sx : {32, 48}) {
        const Bytes z = zImageOf(solid, deep, m);
        xcb_put_image(xr_, XCB_IMAGE_FORMAT_Z_PIXMAP, t.ref, refGC(t), 6, 5, sx, int16_t(sx == 32 ? 8 : 16), 0,
                      uint8_t(deep), uint32_t(z.size()), z.data());
    }
    syncHost();
    expectSamePixels(t, 64, 32, "one colour, and again from the cache");

    // A corrupt payload: BadValue, and an empty entry that PutMemImage finds and
    // cannot draw.
    const Bytes junk = {0x78, 0x01, 0xff, 0xff, 0x00};
    dispatch({putImage(t.remote, 0, 0, 0, 8, 4, imageDepth, 0x20, junk)});
    EXPECT_EQ(lastError(), 2);
    pio_->requests.clear();
    dispatch({putMemImage(t.remote, 0, 0, 0, 0)});
    EXPECT_EQ(lastError(), 2);
    pio_->requests.clear();
    // The entries before it moved one index down.
    dispatch({putMemImage(t.remote, 0, 40, 0, 3)});
    EXPECT_EQ(lastError(), 0);
    // An index past the entries, an unknown drawable and GC, a short payload.
    pio_->requests.clear();
    dispatch({putMemImage(t.remote, 0, 0, 0, 10)});
    EXPECT_EQ(lastError(), 8);
    dispatch({putMemImage(0x2FFFFF, 0, 0, 0, 0)});
    EXPECT_EQ(lastError(), 9);
    dispatch({putMemImage(t.remote, 0x2FFFFE, 0, 0, 0)});
    EXPECT_EQ(lastError(), 13);
    dispatch({putImage(0x2FFFFF, 0, 0, 0, 8, 4, imageDepth, 0, a.payload)});
    EXPECT_EQ(lastError(), 9);
    Packet cut = putImage(t.remote, 0, 0, 0, 8, 4, imageDepth, 0, {});
    cut.payload.resize(17);
    dispatch({cut});
    EXPECT_EQ(lastError(), 16);

    // Without a cache nothing is kept: PutMemImage finds nothing.
    InitializeClientImageCache(0, 0);
    pio_->requests.clear();
    dispatch({putImage(t.remote, 0, 0, 0, 8, 4, imageDepth, 0, a.payload)});
    EXPECT_EQ(lastError(), 0);
    dispatch({putMemImage(t.remote, 0, 0, 0, 0)});
    EXPECT_EQ(lastError(), 8);
    syncHost();
    EXPECT_EQ(hostErrors, 0);
}

TEST_P(ImagesReal, ReadsOfWindowsAndTheRoot) {
    const int display = GetParam();
    const Masks m = rootMasks(xh_);
    const uint32_t hostRoot = uint32_t(gpXio->setup->screens[0].root);
    // A window the size of the session root, painted by its background.
    auto window = [&](uint32_t remote, int16_t x, int16_t y, uint16_t w, uint16_t h) {
        auto* rec = static_cast<ShadowDrawable*>(calloc(1, sizeof(ShadowWindow)));
        rec->remote_id = remote;
        rec->type = SHADOW_DRAWABLE_WINDOW;
        rec->depth = uint8_t(display == 16 ? 16 : display);
        rec->width = w;
        rec->height = h;
        rec->host_id = AddResource(remote, RES_WINDOW, rec);
        const uint32_t back = 0x00C08040 & (display == 16 ? 0xFFFF : display == 8 ? 0xFF : 0xFFFFFF);
        hostCreateWindow(rec->host_id, 0, remote, 0, x, y, w, h, 0, 1, 0, 0x2 /* BackPixel */, &back);
        hostMapWindow(rec->host_id);
        syncHost();
        return rec;
    };

    // Single-window mode: the root's adaptor 10 pixels left of the screen.  The part
    // off the screen reads black, the rest as the host has it.
    xdt.wm = 0;
    rootAdaptor.adaptorOrigin[0] = -10;
    ShadowDrawable* root = window(0x200001, -10, 0, 64, 32);
    shadowRoot = reinterpret_cast<ShadowWindow*>(root);
    dispatch({getImage(0x200001, 0, 0, 64, 32, 7)});
    syncHost();
    std::vector<Bytes> answers = takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    qortest::ImageAnswer a;
    std::string problem;
    ASSERT_TRUE(qortest::parseImageAnswer(answers[0], &a, &problem)) << problem;
    EXPECT_EQ(a.sequence, 7);
    const uint32_t answerDepth = display > 8 ? 24 : 8;
    const size_t px = display > 8 ? 3 : 1;
    Bytes got = qortest::answerImageRows(a, 64, 32, answerDepth, &problem);
    ASSERT_EQ(got.size(), 64 * 32 * px) << problem;
    const Bytes onScreen = answerOf(getImage(xh_, root->host_id, 10, 0, 54, 32), 54, 32, display, m);
    for (int y = 0; y < 32; y++) {
        EXPECT_EQ(Bytes(got.begin() + long(y * 64 * px), got.begin() + long((y * 64 + 10) * px)), Bytes(10 * px, 0))
            << "row " << y << " off the screen";
        EXPECT_EQ(Bytes(got.begin() + long((y * 64 + 10) * px), got.begin() + long((y + 1) * 64 * px)),
                  Bytes(onScreen.begin() + long(y * 54 * px), onScreen.begin() + long((y + 1) * 54 * px)))
            << "row " << y;
    }
    EXPECT_EQ(pendingImageReads(), 0u);

    // Wholly off the screen: the dummy answer at once, nothing asked of the host.
    rootAdaptor.adaptorOrigin[0] = -100;
    const uint32_t seq = gpXio->sequence;
    dispatch({getImage(0x200001, 0, 0, 64, 32, 8)});
    answers = takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    const auto dummy = dummyImageAnswer(8);
    EXPECT_EQ(answers[0], Bytes(dummy.begin(), dummy.end()));
    EXPECT_EQ(gpXio->sequence, seq);
    EXPECT_EQ(lastError(), 0);
    rootAdaptor.adaptorOrigin[0] = -10;

    // A 14-byte payload carries no sequence; one below 12 bytes is refused but
    // answered all the same.
    dispatch({getImage(0x200001, 12, 0, 4, 4, 9, 14)});
    syncHost();
    answers = takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(qortest::parseImageAnswer(answers[0], &a, &problem)) << problem;
    EXPECT_EQ(a.sequence, 0);
    EXPECT_FALSE(a.dummy);
    dispatch({getImage(0x200001, 12, 0, 4, 4, 9, 11)});
    EXPECT_EQ(lastError(), 16);
    answers = takeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    const auto dummy0 = dummyImageAnswer(0);
    EXPECT_EQ(answers[0], Bytes(dummy0.begin(), dummy0.end()));

    // An unknown drawable: BadDrawable and no answer.
    dispatch({getImage(0x2FFFFF, 0, 0, 4, 4, 10)});
    EXPECT_EQ(lastError(), 9);
    EXPECT_TRUE(takeAnswers().empty());

    // A window-manager mode: the session root reads the display's root, whose id
    // the map never holds; the read is answered.
    xdt.wm = 1;
    const uint32_t rootBack = 0x10;
    xcb_change_window_attributes(xh_, hostRoot, XCB_CW_BACK_PIXEL, &rootBack);
    xcb_clear_area(xh_, 0, hostRoot, 100, 100, 20, 10);
    free(xcb_get_input_focus_reply(xh_, xcb_get_input_focus(xh_), nullptr));
    dispatch({getImage(0x200001, 100, 100, 20, 10, 11)});
    syncHost();
    answers = takeAnswers();
    ASSERT_EQ(answers.size(), 1u) << "the root's read is answered";
    ASSERT_TRUE(qortest::parseImageAnswer(answers[0], &a, &problem)) << problem;
    EXPECT_EQ(a.sequence, 11);
    got = qortest::answerImageRows(a, 20, 10, answerDepth, &problem);
    EXPECT_EQ(got, answerOf(getImage(xh_, hostRoot, 100, 100, 20, 10), 20, 10, display, m));

    // A drawable destroyed before its reply came: no answer.
    Pair p = pixmapPair(0x200300, 16, 16, display);
    dispatch({getImage(p.remote, 0, 0, 16, 16, 12)});
    FreeResource(p.remote, RES_NONE);
    syncHost();
    EXPECT_TRUE(takeAnswers().empty());
    EXPECT_EQ(pendingImageReads(), 0u);
    EXPECT_EQ(hostErrors, 0);
}

// ---- large images through the shared segment -------------------------------------------------

// A raw image of the display's session depth (24, or 8 on an 8-bit display) whose
// pixels depend on `seed`, so that images drawn one after another differ everywhere.
qortest::TightFixture rawImage(uint16_t w, uint16_t h, int display, int seed) {
    qortest::TightFixture f;
    f.width = w, f.height = h;
    f.depth = f.outDepth = display == 8 ? 8 : 24;
    f.raster.resize(size_t(w) * h * (f.depth == 8 ? 1 : 3));
    for (size_t i = 0; i < f.raster.size(); i++) f.raster[i] = uint8_t(i * 13 + i / 997 + size_t(seed) * 71);
    return f;
}

// Images above the segment's threshold, dispatched back to back in one batch: the
// segment is written again for each while the host may still be reading the earlier
// put, a larger image than the first makes a larger segment, and a smaller image
// after a larger one leaves stale bytes past its rows.  Widths that are no multiple
// of 4 pad the rows of 8- and 16-bit pixels.
TEST_P(ImagesReal, LargeImagesThroughTheSharedSegmentEqualTheReference) {
    const int display = GetParam();
    ASSERT_NE(hostShmBuffer(kHostShmMinBytes), nullptr) << "the local Xvfb shares a segment";
    const Masks m = rootMasks(xr_);
    Pair t = pixmapPair(0x200800, 640, 480, display);
    const struct {
        uint16_t w, h;
        int16_t x, y;
    } puts[] = {{301, 250, 100, 50}, {640, 480, 0, 0}, {333, 301, 7, 9}, {598, 470, 41, 5}, {640, 200, 0, 280}};
    std::vector<Packet> batch;
    int seed = 0;
    for (const auto& p : puts) {
        const qortest::TightFixture f = rawImage(p.w, p.h, display, ++seed);
        batch.push_back(putImage(t.remote, 0, p.x, p.y, p.w, p.h, uint8_t(f.depth), 0, f.raster));
        const Bytes z = zImageOf(f, display, m);
        xcb_put_image(xr_, XCB_IMAGE_FORMAT_Z_PIXMAP, t.ref, refGC(t), p.w, p.h, p.x, p.y, 0, uint8_t(display),
                      uint32_t(z.size()), z.data());
    }
    dispatch(batch);
    EXPECT_EQ(lastError(), 0);
    syncHost();
    EXPECT_EQ(hostErrors, 0);
    expectSamePixels(t, 640, 480, "depth " + std::to_string(display));
}

// A host without MIT-SHM, and one reached over TCP (a segment id of this machine
// means nothing to a host elsewhere): no segment, images go over the socket.
TEST(ImagesShm, HostsWithoutASegmentTakeImagesOverTheSocket) {
    const std::vector<std::string> screen = {"-noreset", "-screen", "0", "640x480x24"};
    qortest::XvfbServer bare, tcp;
    std::vector<std::string> bareArgs = screen;
    bareArgs.insert(bareArgs.end(), {"-extension", "MIT-SHM"});
    ASSERT_TRUE(bare.start(bareArgs)) << bare.log();
    qortest::XvfbAccess overTcp;
    overTcp.tcp = true;
    ASSERT_TRUE(tcp.startWith(overTcp, screen)) << tcp.log();
    for (const std::string& name : {bare.display(), "127.0.0.1" + tcp.display()}) {
        SCOPED_TRACE(name);
        qorxtest::PreparedDisplay prepared(name);
        ASSERT_TRUE(prepared.ok) << prepared.error;
        (void)chooseHostVisual(gpXio);
        EXPECT_EQ(hostShmBuffer(kHostShmMinBytes), nullptr);
        EXPECT_EQ(hostShmBuffer(kHostShmMinBytes), nullptr) << "asked again";
        // The image still arrives, in bands.
        xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(c), 0);
        const uint32_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, 24, pixmap, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 640, 480);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        const qortest::TightFixture f = rawImage(640, 480, 24, 3);
        Bytes host(f.raster.size() / 3 * 4);
        for (size_t i = 0; i < f.raster.size() / 3; i++) {
            host[4 * i] = f.raster[3 * i + 2], host[4 * i + 1] = f.raster[3 * i + 1], host[4 * i + 2] = f.raster[3 * i];
        }
        ASSERT_EQ(gpXio->pixel_layout, 3u) << "the host's pixels are blue, green, red, x";
        EXPECT_EQ(putImageToHost(host.data(), pixmap, hostGetScratchGC(24), 0, 0, 640, 480, 24, 24), 0);
        static const uint8_t sync[4] = {43, 0, 1, 0};
        ASSERT_NE(gpXio->sendWait(gpXio, sync, 4), nullptr);
        const Bytes back = getImage(c, pixmap, 0, 0, 640, 480);
        xcb_disconnect(c);
        ASSERT_EQ(back.size(), host.size());
        for (size_t i = 0; i < host.size(); i += 4) host[i + 3] = back[i + 3];  // the spare byte
        EXPECT_TRUE(back == host);
    }
}

// ---- request shapes, through xtrace ---------------------------------------------------------

class ImagesTraced : public ImagesBase {
protected:
    void openTraced(const std::vector<std::string>& xtraceArgs) {
        Displays& d = displaysOf(24);
        ASSERT_TRUE(d.ok) << d.host.log() << d.ref.log();
        ASSERT_TRUE(trace_.start(d.host.display(), dir_.file("trace.txt"), 10000, xtraceArgs));
        open(d, trace_.display());
    }
    void SetUp() override {}
    // The requests xtrace saw after the marker, by name.
    std::vector<std::string> requestsAfterMark(const std::string& mark) {
        syncHost();
        std::vector<std::string> out;
        bool after = false;
        const std::string text = trace_.output();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            static const std::regex request(R"(Request\(\d+\): (\w+)(.*))");
            std::smatch mt;
            if (!std::regex_search(line, mt, request)) continue;
            if (line.find(mark) != std::string::npos) {
                after = true;
                continue;
            }
            if (after) out.push_back(mt[1].str() + mt[2].str());
        }
        return out;
    }
    void mark(const std::string& name) {
        Bytes req(8 + (name.size() + 3) / 4 * 4, 0);
        req[0] = 98;  // QueryExtension
        xioPut16(req.data() + 2, uint32_t(req.size() / 4));
        xioPut16(req.data() + 4, uint32_t(name.size()));
        memcpy(req.data() + 8, name.data(), name.size());
        (void)gpXio->sendWait(gpXio, req.data(), int32_t(req.size()));
    }
    static int count(const std::vector<std::string>& rs, const std::string& name) {
        int n = 0;
        for (const auto& r : rs) n += r.rfind(name, 0) == 0;
        return n;
    }
    qortest::TempDir dir_;
    qortest::XtraceProxy trace_;
};

TEST_F(ImagesTraced, OneColourImagesAreOneFilledRectangle) {
    openTraced({});
    Pair t = pixmapPair(0x200400, 16, 16, 24);
    // One colour that the scratch GC has already (black) and one it has not.
    const Bytes black = {1, 0, 0, 0}, orange = {1, 0xff, 0x80, 0x10};
    mark("MARK-ONE");
    dispatch({putImage(t.remote, 0, 0, 0, 1, 1, 24, 1, black)});
    std::vector<std::string> rs = requestsAfterMark("MARK-ONE");
    EXPECT_EQ(count(rs, "PolyFillRectangle"), 1);
    EXPECT_EQ(count(rs, "PutImage"), 0);
    EXPECT_EQ(count(rs, "ChangeGC"), 0);
    mark("MARK-TWO");
    dispatch({putImage(t.remote, 0, 2, 3, 5, 4, 24, 1, orange)});
    rs = requestsAfterMark("MARK-TWO");
    EXPECT_EQ(count(rs, "PolyFillRectangle"), 1);
    EXPECT_EQ(count(rs, "ChangeGC"), 2) << "the foreground, and back";
    EXPECT_EQ(count(rs, "PutImage"), 0);
    EXPECT_EQ(lastError(), 0);
    Bytes z = getImage(xh_, t.host, 0, 0, 16, 16);
    EXPECT_EQ(zPixel(z, 16, 24, 2, 3), 0xff8010u);
    EXPECT_EQ(zPixel(z, 16, 24, 6, 6), 0xff8010u);
    EXPECT_EQ(zPixel(z, 16, 24, 7, 7), 0u);

    // Session GCs: one that has the colour and a Solid fill takes the rectangle as it
    // is; one that tiles is made Solid for it and tiles again afterwards; a depth-1
    // image into the deeper pixmap takes the GC's foreground for set bits.
    auto createGC = [](uint32_t id, uint32_t mask, Writer values) {
        return Writer().u32(id).u8(24).u32(mask).bytes(values.packet(0).payload).packet(3);
    };
    dispatch({createGC(0x200701, 0x4, Writer().u32(0xff8010)), createGC(0x200702, 0x104, Writer().u32(0x102030).u8(1)),
              createGC(0x200703, 0xC, Writer().u32(0x445566).u32(0x778899))});
    ASSERT_EQ(lastError(), 0);
    const struct {
        const char* name;
        Packet p;
        int changes;
        int16_t x, y;
        uint32_t want;
    } rows[] = {
        {"the GC's colour, Solid", putImage(t.remote, 0x200701, 8, 0, 2, 2, 24, 1, orange), 0, 8, 0, 0xff8010},
        {"another colour, tiled", putImage(t.remote, 0x200702, 10, 0, 2, 2, 24, 1, orange), 2, 10, 0, 0xff8010},
        {"set bits of a bitmap", putImage(t.remote, 0x200703, 12, 0, 2, 2, 1, 1, {0, 1}), 0, 12, 0, 0x445566},
        {"clear bits of a bitmap", putImage(t.remote, 0x200703, 14, 0, 2, 2, 1, 1, {0, 0}), 2, 14, 0, 0x778899},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string m = std::string("MARK-") + std::to_string(row.x);
        mark(m);
        dispatch({row.p});
        EXPECT_EQ(lastError(), 0);
        rs = requestsAfterMark(m);
        EXPECT_EQ(count(rs, "PolyFillRectangle"), 1);
        EXPECT_EQ(count(rs, "ChangeGC"), row.changes);
        z = getImage(xh_, t.host, 0, 0, 16, 16);
        EXPECT_EQ(zPixel(z, 16, 24, row.x, row.y), row.want);
    }
    // The tiling GC tiles again: its record and the host agree.
    EXPECT_EQ(lookupShadowGC(0x200702)->fillStyle(), 1);
}

TEST_F(ImagesTraced, WithoutBigRequestsLargeImagesGoInBands) {
    openTraced({"-e"});
    hostShmImages = false;  // the socket's request forms
    ASSERT_EQ(gpXio->setup->maximum_request_length, 65535u);
    constexpr uint16_t kW = 1000, kH = 1000;
    Pair t = pixmapPair(0x200500, kW, kH, 24);
    qortest::TightFixture f;
    f.width = kW, f.height = kH, f.depth = f.outDepth = 24;
    f.raster.resize(size_t(kW) * kH * 3);
    for (size_t i = 0; i < f.raster.size(); i++) f.raster[i] = uint8_t(i * 7 + i / 3001);
    mark("MARK-BANDS");
    dispatch({putImage(t.remote, 0, 0, 0, kW, kH, 24, 0, f.raster)});
    EXPECT_EQ(lastError(), 0);
    const std::vector<std::string> rs = requestsAfterMark("MARK-BANDS");
    std::vector<std::string> bands;
    for (const auto& r : rs)
        if (r.rfind("PutImage", 0) == 0) {
            std::smatch mt;
            static const std::regex fields(R"(height=(\d+).*dst-y=(\d+))");
            if (std::regex_search(r, mt, fields)) bands.push_back(mt[1].str() + "@" + mt[2].str());
        }
    std::vector<std::string> want;
    for (int y = 0; y < kH; y += 65) want.push_back(std::to_string(std::min(65, kH - y)) + "@" + std::to_string(y));
    EXPECT_EQ(bands, want);
    const Masks m = rootMasks(xr_);
    const Bytes z = zImageOf(f, 24, m);
    // The reference in bands of its own (its connection has BIG-REQUESTS).
    for (int y = 0; y < kH; y += 50)
        xcb_put_image(xr_, XCB_IMAGE_FORMAT_Z_PIXMAP, t.ref, refGC(t), kW, 50, 0, int16_t(y), 0, 24, kW * 4 * 50,
                      z.data() + size_t(y) * kW * 4);
    expectSamePixels(t, kW, kH, "1000 x 1000");

    // A row that no 65535-word request holds cannot go without BIG-REQUESTS.
    const Bytes wide(size_t(65535) * 4 * 2, 0x55);
    const uint32_t gc = hostGetScratchGC(24);
    const uint32_t seq = gpXio->sequence;
    EXPECT_EQ(putImageToHost(wide.data(), t.host, gc, 0, 0, 65535, 2, 24, 24), 2);
    EXPECT_EQ(gpXio->sequence, seq);
}

TEST_F(ImagesTraced, LargeImagesGoAsOneSharedPutSmallOnesOverTheSocket) {
    openTraced({});
    Pair t = pixmapPair(0x200a00, 640, 480, 24);
    const qortest::TightFixture big = rawImage(640, 480, 24, 1), small = rawImage(64, 64, 24, 2);
    mark("MARK-SHM");
    dispatch({putImage(t.remote, 0, 0, 0, 640, 480, 24, 0, big.raster),
              putImage(t.remote, 0, 5, 5, 64, 64, 24, 0, small.raster)});
    EXPECT_EQ(lastError(), 0);
    syncHost();
    const std::string text = trace_.output();
    const size_t at = text.find("MARK-SHM");
    ASSERT_NE(at, std::string::npos);
    const std::string after = text.substr(at);
    std::smatch mt;
    static const std::regex shmPut(R"(MIT-SHM-Request\(\d+,3\): PutImage .*width=640 .*height=480)");
    EXPECT_TRUE(std::regex_search(after, mt, shmPut)) << after.substr(0, 2000);
    const std::vector<std::string> rs = requestsAfterMark("MARK-SHM");
    EXPECT_EQ(count(rs, "PutImage"), 1) << "the small image only";
    const Masks m = rootMasks(xr_);
    for (const auto* f : {&big, &small}) {
        const Bytes z = zImageOf(*f, 24, m);
        const int16_t xy = f == &big ? 0 : 5;
        xcb_put_image(xr_, XCB_IMAGE_FORMAT_Z_PIXMAP, t.ref, refGC(t), uint16_t(f->width), uint16_t(f->height), xy,
                      xy, 0, 24, uint32_t(z.size()), z.data());
    }
    expectSamePixels(t, 640, 480, "shared and socket puts");
    EXPECT_EQ(hostErrors, 0);
}

TEST_F(ImagesTraced, RowsBeyondAShortRequestGoOneARequestWithBigRequests) {
    openTraced({});
    hostShmImages = false;  // the socket's request forms
    ASSERT_GT(gpXio->setup->maximum_request_length, 65535u);
    Pair t = pixmapPair(0x200600, 64, 20, 24);
    // 20 rows of 65535 pixels: more than 4 MiB in all, a row beyond 262116 bytes.
    constexpr uint32_t kW = 65535, kH = 20;
    Bytes raster(size_t(kW) * 4 * kH);
    for (uint32_t y = 0; y < kH; y++)
        for (uint32_t x = 0; x < 64; x++) {
            const uint32_t v = (x * 4) << 16 | (y * 12) << 8 | (x ^ y);
            memcpy(raster.data() + (size_t(y) * kW + x) * 4, &v, 4);
        }
    mark("MARK-ROWS");
    ASSERT_EQ(gpXio->pixel_layout, 3u) << "the host's pixels are blue, green, red, x";
    EXPECT_EQ(putImageToHost(raster.data(), t.host, hostGetScratchGC(24), 0, 0, kW, kH, 24, 24), 0);
    const std::vector<std::string> rs = requestsAfterMark("MARK-ROWS");
    EXPECT_EQ(count(rs, "PutImage"), int(kH));
    Bytes crop(64 * 4 * kH);
    for (uint32_t y = 0; y < kH; y++) memcpy(crop.data() + y * 256, raster.data() + size_t(y) * kW * 4, 256);
    xcb_put_image(xr_, XCB_IMAGE_FORMAT_Z_PIXMAP, t.ref, refGC(t), 64, kH, 0, 0, 0, 24, uint32_t(crop.size()),
                  crop.data());
    expectSamePixels(t, 64, kH, "wide rows");
    EXPECT_EQ(hostErrors, 0);
}

TEST(ImagesSwap, SwapBytes16OfEveryStepLength) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 1000u}) {
        Bytes b(2 * n), want(2 * n);
        for (size_t i = 0; i < 2 * n; i++) b[i] = uint8_t(i * 13 + 1);
        for (size_t i = 0; i < n; i++) want[2 * i] = b[2 * i + 1], want[2 * i + 1] = b[2 * i];
        swapBytes16(b.data(), n);
        EXPECT_EQ(b, want) << n;
    }
}

}  // namespace
