// Image transfer through the real handler table over the device screen: the cache
// positions of PutImage and PutMemImage (a failed decode still takes one, recency,
// a miss), images of each depth into drawables of each depth (bitmaps in the GC's
// colours, the bits-per-pixel rule that keeps a small image from being read past its
// end), and the GetImage answers: row forms, the raw and tight-encoded forms, both
// length forms, and the dummy answer of every failure, each read answered once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddx/handlers/image_convert.h"
#include "ddx/handlers/images.h"
#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "foundation/cpu_support.h"
#include "foundation/image_cache.h"
#include "foundation/log.h"
#include "foundation/x_error_codes.h"
#include "media/tight_image.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_twin.h"
#include "xserver/include/dix.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

namespace pl = plova;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBase = 1u << 21;  // client 1
constexpr uint32_t kRoot = kBase + 1, kP1 = kBase + 2, kP8 = kBase + 3, kP24 = kBase + 4, kP32 = kBase + 5,
                   kGC1 = kBase + 6, kGC8 = kBase + 7, kGC24 = kBase + 8, kGC32 = kBase + 9, kWin = kBase + 10,
                   kHidden = kBase + 11;
constexpr int kPW = 80, kPH = 76;  // the pixmaps

pl::Packet putImage(uint32_t d, uint32_t gc, int16_t x, int16_t y, uint16_t w, uint16_t h, uint8_t depth,
                    uint8_t flag, const Bytes& payload) {
    return pl::Writer().u32(d).u32(gc).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).u8(depth).u8(flag).bytes(payload).packet(20);
}

void cardN(pl::Writer& w, uint64_t v) {
    do {
        const uint8_t b = v & 0x7f;
        v >>= 7;
        w.u8(v ? (b | 0x80) : b);
    } while (v);
}

pl::Packet putMemImage(uint32_t d, uint32_t gc, int16_t x, int16_t y, uint64_t position) {
    pl::Writer w;
    cardN(w, d);
    cardN(w, gc);
    w.u16(uint16_t(x)).u16(uint16_t(y));
    cardN(w, position);
    return w.packet(25);
}

pl::Packet getImage(uint32_t d, int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t tag) {
    return pl::Writer().u32(d).u16(uint16_t(x)).u16(uint16_t(y)).u16(w).u16(h).u16(tag).packet(21);
}

// A plain depth-24 payload of one colour: red, green, blue a pixel.
Bytes solid24(int w, int h, uint32_t rgb) {
    Bytes b;
    for (int i = 0; i < w * h; i++) {
        b.push_back(uint8_t(rgb >> 16));
        b.push_back(uint8_t(rgb >> 8));
        b.push_back(uint8_t(rgb));
    }
    return b;
}

// An answer of GetImage as the server reads it.
struct Answer {
    bool dummy = false;
    uint8_t flag = 0;
    uint16_t tag = 0;
    uint32_t bitOffset = 0, length = 0;
    size_t header = 0;
    Bytes data;
};

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Parses one answer; false (with a failure) when it is malformed.
bool parseAnswer(const Bytes& r, Answer* a) {
    static const Bytes dummyTail = {0, 0, 0, 0, 5, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
    if (r.size() < 16 || r[0] != 128 || r[1] != 14) return false;
    size_t at = 4;
    uint64_t words = uint64_t(r[2]) | uint64_t(r[3]) << 8;
    if (words == 0) {
        words = le32(r, 4);
        at = 8;
    }
    EXPECT_EQ(words * 4, r.size()) << "length field";
    a->header = at + 12;
    a->flag = r[at + 1];
    a->tag = uint16_t(r[at + 2] | r[at + 3] << 8);
    a->bitOffset = le32(r, at + 4);
    a->length = le32(r, at + 8);
    if (r.size() < a->header + a->length) return false;
    a->data.assign(r.begin() + long(a->header), r.begin() + long(a->header + a->length));
    a->dummy = r.size() == 24 && r[5] == 1 && Bytes(r.begin() + 8, r.end()) == dummyTail && r[2] == 6;
    // The padding is zero.
    for (size_t i = a->header + a->length; i < r.size(); i++)
        if (r[i]) return false;
    return true;
}

class ImageTransfer : public ::testing::Test {
protected:
    ImageTransfer() {
        plovaInstallHandlerLayer(&ddxHandlerLayer());
        tightInit(cpuSupport());
        InitializeClientImageCache(64, 16);
    }
    ~ImageTransfer() override {
        InitializeClientImageCache(0, 0);
        drainSignals();
    }

    // Each packet as a batch of its own: its error report's result (0 for none) and
    // the GetImage answers it sent.
    int one(const pl::Packet& p, std::vector<Answer>* answers = nullptr) {
        pio.requests.clear();
        dispatchPackets(pio.pio(), {p});
        int result = 0;
        for (const auto& r : pio.requests) {
            ErrorReport e;
            if (parseErrorReport(r, &e)) {
                result = e.result;
                continue;
            }
            Answer a;
            EXPECT_TRUE(parseAnswer(r, &a)) << "malformed request " << pl::hex(r).substr(0, 80);
            if (answers) answers->push_back(a);
        }
        return result;
    }
    void runAll(const TwinScenario& sc) {
        for (const auto& p : sc.packets()) ASSERT_EQ(one(p), 0) << "opcode " << int(p.opcode);
    }

    // The root with a mapped window and an unmapped one, a pixmap and a GC of each
    // depth; GC foreground 0xff0000-ish values, background the complement.
    void canvas() {
        TwinScenario sc(kBase);
        sc.nameRoot(kRoot, 160, 120);
        const std::pair<uint32_t, int> pix[] = {{kP1, 1}, {kP8, 8}, {kP24, 24}, {kP32, 32}};
        for (auto [id, depth] : pix) sc.pixmap(id, kPW, kPH, uint8_t(depth));
        sc.createGC(kGC1, 1, TwinGC().set(2, 1).set(3, 0));
        sc.createGC(kGC8, 8, TwinGC().set(2, 0x5a).set(3, 0xa5));
        sc.createGC(kGC24, 24, TwinGC().set(2, 0x00ff00).set(3, 0x0000ff));
        sc.createGC(kGC32, 32, TwinGC().set(2, 0x80ff0000).set(3, 0x40000080));
        runAll(sc);
        window(kWin, 20, 10, 60, 50, true);
        window(kHidden, 5, 5, 30, 30, false);
    }
    void window(uint32_t id, int x, int y, int w, int h, bool mapped) {
        WindowPtr root = nullptr;
        ASSERT_EQ(dixLookupWindow(&root, kRoot, serverClient, DixReadAccess), Success);
        XID values[] = {0};
        int err = 0;
        WindowPtr win = CreateWindow(id, root, x, y, unsigned(w), unsigned(h), 0, InputOutput, CWBackPixel, values, 24,
                                     getClient(id), 0, &err);
        ASSERT_NE(win, nullptr) << err;
        ASSERT_TRUE(AddResource(id, RT_WINDOW, win));
        if (mapped) MapWindow(win, getClient(id));
    }
    DrawablePtr drawable(uint32_t id) {
        DrawablePtr d = nullptr;
        return dixLookupDrawable(&d, id, serverClient, M_ANY, DixReadAccess) == Success ? d : nullptr;
    }
    // A pixel (the depth's planes) read back with the screen's GetImage.
    uint32_t pixel(uint32_t id, int x, int y) {
        DrawablePtr d = drawable(id);
        if (!d) return 0xdeadbeef;
        Bytes img(twinStride(1, d->depth) + 8);
        d->pScreen->GetImage(d, x, y, 1, 1, 2, ~0ul, reinterpret_cast<char*>(img.data()));
        return twinPixel(img.data(), 1, d->depth, 0, 0);
    }

    DeviceScreenServer server{320, 200};
    RecordingPio pio;
};

TEST_F(ImageTransfer, CachePositionsFollowEveryPutAndRecency) {
    canvas();
    const uint32_t red = 0xff0000, blue = 0x0000ff, grey = 0x808080;
    ASSERT_EQ(one(putImage(kP24, kGC24, 0, 0, kPW, kPH, 24, 0, solid24(kPW, kPH, grey))), 0);
    ASSERT_EQ(one(putImage(kP24, 0, 0, 0, 2, 2, 24, 0, solid24(2, 2, red))), 0);  // scratch GC
    EXPECT_EQ(pixel(kP24, 1, 1), red);
    // One byte short: refused, yet it takes a position (an empty image).
    Bytes cut = solid24(2, 2, 0x123456);
    cut.pop_back();
    EXPECT_EQ(one(putImage(kP24, kGC24, 4, 0, 2, 2, 24, 0, cut)), BadValue);
    EXPECT_EQ(pixel(kP24, 4, 0), grey);
    // Not drawn (no such drawable) but cached.
    EXPECT_EQ(one(putImage(kBase + 99, kGC24, 0, 0, 2, 2, 24, 0, solid24(2, 2, blue))), BadDrawable);
    // Cache, newest first: blue, empty, red, grey.
    EXPECT_EQ(one(putMemImage(kP24, kGC24, 10, 10, 1)), BadValue);  // the empty image draws nothing
    EXPECT_EQ(pixel(kP24, 10, 10), grey);
    // Now empty, blue, red, grey: position 2 is red, which comes to the front.
    EXPECT_EQ(one(putMemImage(kP24, kGC24, 20, 20, 2)), 0);
    EXPECT_EQ(pixel(kP24, 21, 21), red);
    // red, empty, blue, grey.
    EXPECT_EQ(one(putMemImage(kP24, 0, 30, 30, 2)), 0);
    EXPECT_EQ(pixel(kP24, 30, 31), blue);
    EXPECT_EQ(pixel(kP24, 32, 32), grey);
    // A miss; an id of many groups of 7 bits; a GC of another depth.
    EXPECT_EQ(one(putMemImage(kP24, kGC24, 0, 0, 4)), BadMatch);
    EXPECT_EQ(one(putMemImage(kP24, kGC24, 0, 0, uint64_t(1) << 40)), BadMatch);
    EXPECT_EQ(one(putMemImage(kP24, kGC8, 0, 0, 0)), BadMatch);
    // The fields cut short.
    EXPECT_EQ(one(pl::Writer().u8(0x84).packet(25)), BadLength);
    EXPECT_EQ(one(pl::Packet{20, Bytes(17, 0)}), BadLength);
}

TEST_F(ImageTransfer, ImagesOfEachDepthIntoDrawablesOfEachDepth) {
    canvas();
    const struct Row {
        const char* name;
        uint32_t drawable, gc;
        int depth, w, h;
        Bytes payload;
        int result;
        // A pixel to look at after the put (x, y, value), when drawn.
        int px, py;
        uint32_t want;
    } rows[] = {
        // Depth 1, 11 pixels a row: 2 bytes, padded to 4 in the X image.
        {"bitmap into depth 1", kP1, kGC1, 1, 11, 2, {0x05, 0x04, 0x00, 0x04}, 0, 10, 0, 1},
        {"bitmap into depth 24 draws the foreground", kP24, kGC24, 1, 11, 2, {0x05, 0x04, 0x00, 0x04}, 0, 2, 0, 0x00ff00},
        {"bitmap into depth 24 draws the background", kP24, kGC24, 1, 11, 2, {0x05, 0x04, 0x00, 0x04}, 0, 1, 0, 0x0000ff},
        {"bitmap into depth 8", kP8, kGC8, 1, 11, 2, {0x05, 0x04, 0x00, 0x04}, 0, 10, 1, 0x5a},
        {"bytes into depth 8, rows padded", kP8, kGC8, 8, 5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 4, 1, 10},
        {"depth 4 into depth 8 (same pixel size)", kP8, kGC8, 4, 3, 1, {7, 8, 9}, 0, 2, 0, 9},
        {"depth 24 into depth 32", kP32, kGC32, 24, 2, 1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0, 1, 0, 0x445566},
                // Depth 32 rows are the pixel values, little-endian.
        {"depth 32 into depth 24", kP24, kGC24, 32, 1, 1, {0x99, 0x88, 0x77, 0x66}, 0, 0, 0, 0x778899},
        // Pixels narrower than the drawable's: the rows would be read at 4 bytes a
        // pixel, past the image.
        {"depth 8 into a 24-bit window", kWin, 0, 8, 16, 16, Bytes(256, 0x42), BadMatch, 0, 0, 0},
        {"depth 8 into depth 32", kP32, kGC32, 8, 16, 16, Bytes(256, 0x42), BadMatch, 0, 0, 0},
        {"depth 24 into depth 8", kP8, kGC8, 24, 2, 2, Bytes(12, 0x42), BadMatch, 0, 0, 0},
        {"depth 24 into depth 1", kP1, 0, 24, 2, 2, Bytes(12, 0x42), BadMatch, 0, 0, 0},
        {"depth 16 has no X image here", kP24, kGC24, 16, 2, 2, Bytes(8, 0x42), BadValue, 0, 0, 0},
        {"a GC of another depth", kP24, kGC8, 24, 1, 1, Bytes(3, 0x42), BadMatch, 0, 0, 0},
        {"no pixels", kP24, kGC24, 24, 0, 3, {}, BadValue, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const uint32_t before = r.result ? pixel(r.drawable, 0, 0) : 0;
        EXPECT_EQ(one(putImage(r.drawable, r.gc, 0, 0, uint16_t(r.w), uint16_t(r.h), uint8_t(r.depth | 0xc0), 0, r.payload)),
                  r.result);
        if (r.result == 0)
            EXPECT_EQ(pixel(r.drawable, r.px, r.py), r.want);
        else
            EXPECT_EQ(pixel(r.drawable, 0, 0), before) << "drawn although refused";
    }
}

TEST_F(ImageTransfer, ConvertedRowsArePaddedOnlyWhenNeeded) {
    canvas();  // the padding table of this generation
    alignas(8) uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const struct {
        int w, h, depth;
        int64_t length;
        bool copied;
    } cases[] = {
        {4, 2, 24, 32, false}, {2, 2, 32, 16, false}, {8, 2, 8, 16, false}, {32, 2, 1, 8, false},
        {3, 2, 8, 8, true},    {9, 2, 1, 8, true},    {0, 2, 24, 0, false}, {2, 2, 16, 0, true},
        {3, 0, 8, 0, true},    {0, 2, 8, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " depth " + std::to_string(c.depth));
        uint8_t* p = rows;
        const int64_t n = convertPlovaImageToX(c.w, c.h, c.depth, &p);
        EXPECT_EQ(n, c.length);
        if (c.length == 0 && c.copied) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        EXPECT_EQ(p != rows, c.copied);
        if (p != rows && p) {
            // Depth 8, 3 pixels: rows of 4 bytes, the decoded 3 at the start of each.
            if (c.depth == 8) {
                EXPECT_EQ(Bytes(p, p + 8), (Bytes{1, 2, 3, 0, 4, 5, 6, 0}));
            } else if (c.depth == 1) {
                EXPECT_EQ(Bytes(p, p + 8), (Bytes{1, 2, 0, 0, 3, 4, 0, 0}));
            }
            free(p);
        }
    }
    // Rows at an odd address (decoded in place inside a payload) are copied.
    uint8_t* odd = rows + 1;
    EXPECT_EQ(convertPlovaImageToX(1, 2, 24, &odd), 8);
    ASSERT_NE(odd, rows + 1);
    EXPECT_EQ(Bytes(odd, odd + 8), (Bytes{2, 3, 4, 5, 6, 7, 8, 9}));
    free(odd);
}

// The packed rows a read of the drawable must give, from the screen's own image.
Bytes expectedRows(DrawablePtr d, int x, int y, int w, int h) {
    Bytes img(twinStride(w, d->depth) * size_t(h) + 8);
    d->pScreen->GetImage(d, x, y, w, h, 2, ~0ul, reinterpret_cast<char*>(img.data()));
    Bytes out;
    for (int j = 0; j < h; j++) {
        if (d->depth == 1) {
            const uint8_t* row = img.data() + twinStride(w, 1) * size_t(j);
            out.insert(out.end(), row, row + (w + 7) / 8);
            continue;
        }
        for (int i = 0; i < w; i++) {
            const uint32_t p = twinPixel(img.data(), w, d->depth, i, j);
            if (d->depth == 8) {
                out.push_back(uint8_t(p));
                continue;
            }
            out.push_back(uint8_t(p >> 16));
            out.push_back(uint8_t(p >> 8));
            out.push_back(uint8_t(p));
            if (d->depth == 32) out.push_back(uint8_t(p >> 24));
        }
    }
    return out;
}

Bytes untight(const Answer& a, int w, int h, int depth) {
    Bytes payload = a.data;
    TIGHT t{};
    t.width = uint32_t(w);
    t.height = uint32_t(h);
    t.depth = uint32_t(depth);
    t.format = tightRGB;
    t.flag = a.flag;
    t.data = payload.data();
    t.size = payload.size();
    if (!untightImage(&t)) return {};
    Bytes out(t.rdata, t.rdata + t.rsize);
    tightReset(&t);
    return out;
}

TEST_F(ImageTransfer, ReadsAnsweredInTheirRowForms) {
    canvas();
    // Noise of few values in every pixmap and the window: rows and channels are told
    // apart, and the encoder's layers have something to shrink.
    uint32_t seed = 7;
    auto next = [&] { return uint8_t(((seed = seed * 1664525u + 1013904223u) >> 24) & 0x61); };
    const std::pair<uint32_t, int> targets[] = {{kP1, 1}, {kP8, 8}, {kP24, 24}, {kP32, 32}, {kWin, 24}};
    for (auto [id, depth] : targets) {
        const int w = id == kWin ? 60 : kPW, h = id == kWin ? 50 : kPH;
        Bytes b;
        const size_t n = depth == 1 ? size_t((w + 7) / 8 * h) : size_t(w * h) * (depth == 8 ? 1 : depth == 24 ? 3 : 4);
        for (size_t i = 0; i < n; i++) b.push_back(next());
        ASSERT_EQ(one(putImage(id, 0, 0, 0, uint16_t(w), uint16_t(h), uint8_t(depth), 0, b)), 0);
    }
    const struct {
        const char* name;
        uint32_t id;
        int x, y, w, h;
        bool tight;
        uint32_t bitOffset;
    } cases[] = {
        {"1 x 1 at depth 24: 3 raw bytes", kP24, 3, 4, 1, 1, false, 0},
        {"40 x 40 at depth 24 is tight-encoded", kP24, 2, 1, 40, 40, true, 0},
        {"depth 32 with alpha", kP32, 1, 2, 5, 3, false, 0},
        {"depth 8", kP8, 0, 0, 7, 9, false, 0},
        {"depth 8 at the limit of raw", kP8, 0, 0, 20, 73, false, 0},
        {"depth 8 one byte past it", kP8, 0, 0, 39, 38, true, 0},
        {"depth 1 at x = 5", kP1, 5, 1, 30, 7, false, 27},
        {"depth 1 at x = 32", kP1, 32, 0, 16, 44, false, 0},
        {"a window, in its own coordinates", kWin, 3, 2, 9, 4, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Answer> got;
        EXPECT_EQ(one(getImage(c.id, int16_t(c.x), int16_t(c.y), uint16_t(c.w), uint16_t(c.h), 0xbeef), &got), 0);
        ASSERT_EQ(got.size(), 1u);
        const Answer& a = got[0];
        EXPECT_FALSE(a.dummy);
        EXPECT_EQ(a.tag, 0xbeef);
        EXPECT_EQ(a.bitOffset, c.bitOffset);
        DrawablePtr d = drawable(c.id);
        const Bytes want = expectedRows(d, c.x, c.y, c.w, c.h);
        if (c.tight) {
            EXPECT_EQ(a.flag & ~0x21u, 0u);
            EXPECT_NE(a.flag, 0);
            EXPECT_EQ(untight(a, c.w, c.h, d->depth), want);
        } else {
            EXPECT_EQ(a.flag, 0);
            EXPECT_EQ(a.data, want);
        }
        if (c.w == 1 && c.h == 1) {
            EXPECT_EQ(a.length, 3u);
            EXPECT_EQ(a.header + 4, 20u);
        }
    }
}

TEST(GetImageBitOffset, RemainderTruncatedTowardZero) {
    // A depth-1 window at x = -1 (this screen has none, so the read cannot reach it).
    const struct {
        int x, depth;
        uint32_t want;
    } cases[] = {{-1, 1, 33}, {-33, 1, 33}, {-32, 1, 0}, {5, 1, 27}, {32, 1, 0}, {31, 1, 1}, {5, 8, 0}, {-1, 24, 0}};
    for (const auto& c : cases) EXPECT_EQ(getImageBitOffset(c.x, c.depth), c.want) << c.x << " at depth " << c.depth;
}

TEST_F(ImageTransfer, LongReadUsesTheWideLengthForm) {
    // 400 x 300 pixels of noise at depth 24 (360000 bytes, which no layer shrinks):
    // more than 0xfffb words.
    TwinScenario sc(kBase);
    sc.nameRoot(kRoot, 160, 120);
    sc.pixmap(kP24, 400, 300, 24);
    runAll(sc);
    Bytes noise(400 * 300 * 3);
    uint32_t seed = 99;
    for (auto& b : noise) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    ASSERT_EQ(one(putImage(kP24, 0, 0, 0, 400, 300, 24, 0, noise)), 0);
    std::vector<Answer> got;
    EXPECT_EQ(one(getImage(kP24, 0, 0, 400, 300, 1), &got), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header, 20u);
    const Bytes rows = got[0].flag ? untight(got[0], 400, 300, 24) : got[0].data;
    EXPECT_TRUE(rows == noise);
}

TEST_F(ImageTransfer, FailedReadsGetTheDummyAnswerOnce) {
    canvas();
    std::string traced;
    static std::string* sink = nullptr;
    sink = &traced;
    kpzSetDebugHook([](const char* text, int len) { sink->append(text, size_t(len)); });
    const uint32_t savedTrace = __trace__;
    __trace__ |= TRACE_ERROR;
    // The pixmap behind the window, in the window's coordinates: the root's, or one
    // of the window's own when the window is redirected.
    auto* win = reinterpret_cast<WindowPtr>(drawable(kWin));
    ASSERT_NE(win, nullptr);
    PixmapPtr behind = win->drawable.pScreen->GetWindowPixmap(win);
    const int16_t wx = int16_t(behind->screen_x - win->drawable.x), wy = int16_t(behind->screen_y - win->drawable.y);
    const uint16_t ww = behind->drawable.width, wh = behind->drawable.height;
    const struct {
        const char* name;
        pl::Packet packet;
        int result;
        bool traced;
    } cases[] = {
        {"an unmapped window", getImage(kHidden, 0, 0, 4, 4, 11), BadMatch, false},
        {"past the window pixmap", getImage(kWin, wx, wy, uint16_t(ww + 1), 1, 12), BadMatch, false},
        {"left of the window pixmap", getImage(kWin, int16_t(wx - 1), wy, 1, 1, 13), BadMatch, false},
        {"above the window pixmap", getImage(kWin, wx, int16_t(wy - 1), 1, 1, 14), BadMatch, false},
        {"past a pixmap", getImage(kP24, 72, 40, 9, 4, 14), BadMatch, false},
        {"depth 1 at x = -1", getImage(kP1, -1, 0, 4, 4, 15), BadMatch, false},
        {"no such drawable", getImage(kBase + 77, 0, 0, 1, 1, 16), BadDrawable, false},
        {"height 0", getImage(kP24, 0, 0, 5, 0, 17), 0, false},
        {"width 0", getImage(kP24, 0, 0, 0, 5, 18), 0, true},
        {"fields cut short", pl::Packet{21, Bytes(13, 0)}, BadLength, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        traced.clear();
        std::vector<Answer> got;
        EXPECT_EQ(one(c.packet, &got), c.result);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].dummy);
        if (c.packet.payload.size() >= 14) {
            EXPECT_EQ(got[0].tag, c.packet.payload[12] | c.packet.payload[13] << 8);
        }
        // A refused request is traced by the dispatcher as well, after the handler.
        std::string want = c.traced ? "BadAlloc in GetImage.send_image_to_proxy\n" : "";
        if (c.result) want += std::string(32, ' ') + "_GetImage(21)=" + xErrorCodeName(c.result) + "\n";
        EXPECT_EQ(traced, want);
    }
    // The whole pixmap behind the window is fine.
    std::vector<Answer> got;
    EXPECT_EQ(one(getImage(kWin, wx, wy, ww, wh, 19), &got), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].dummy);
    __trace__ = savedTrace;
    kpzSetDebugHook(nullptr);
}

}  // namespace
}  // namespace qortest
