// Hostile requests against the pixel budget, over loopback TCP from the scripted
// session server into the real handler layer and the device screen: requests of a
// few bytes that name images, cursors, window pixmaps, shape masks and selections of
// gigabytes.  Each row answers as a sound X server would (or draws what it names
// without a raster) and raises the process's peak resident memory (VmHWM) by less
// than the budget; its time is printed (and must not be a stall of seconds), and
// afterwards the session still makes and paints its windows.
#include <gtest/gtest.h>

#include <chrono>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "ddx/handlers/selection.h"
#include "device_screen_fixture.h"
#include "foundation/cpu_support.h"
#include "foundation/image_cache.h"
#include "media/jpeg_codec.h"
#include "media/tight_image.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_session.h"
#include "support/plova_twin.h"
#include "window_requests_fixture.h"
#include "xserver/include/dix.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

namespace pl = plova;
using Clock = std::chrono::steady_clock;
constexpr uint32_t B = 1u << 21;  // ids of client 1
constexpr int kRootW = 1024, kRootH = 768;

// Kilobytes of a line of /proc/self/status ("VmHWM", "VmRSS"); -1 when absent.
long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
    return -1;
}

// Sets the peak back to the resident size now (Linux: "5" to clear_refs); false
// where the kernel does not allow it, and the peak only grows.
bool resetPeak() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = fputs("5", f) >= 0;
    return fclose(f) == 0 && ok;
}

struct Expected {
    uint8_t opcode;
    int result;
};

struct Row {
    std::string name;
    std::vector<pl::Packet> packets;
    std::vector<int> results;  // per packet, 0 for no report
};

struct Measure {
    Clock::time_point t0, t1;
    long rss0 = 0, peak1 = 0;
};

pl::Packet createDrawable(uint32_t id, uint8_t kind, uint16_t w, uint16_t h, uint8_t depth) {
    return pl::Writer().u32(id).u8(kind).u16(0).u16(0).u16(w).u16(h).u8(depth).packet(1);
}

pl::Packet putImage(uint32_t drawable, uint16_t w, uint16_t h, uint8_t depth, uint8_t flag, const pl::Bytes& payload) {
    return pl::Writer().u32(drawable).u32(0).u16(0).u16(0).u16(w).u16(h).u8(depth).u8(flag).bytes(payload).packet(20);
}

pl::Packet glyphCursor(uint32_t cid, uint32_t source) {
    return pl::Writer().u32(cid).u32(source).u32(0).u32(0xFF0000).u32(0x0000FF).u16(0).u16(0).packet(26);
}

void cardN(pl::Writer& w, uint64_t v) {
    do {
        uint8_t b = v & 0x7F;
        v >>= 7;
        w.u8(v ? uint8_t(b | 0x80) : b);
    } while (v);
}

pl::Packet animCursor(uint32_t cid, uint32_t frame, int frames) {
    pl::Writer w;
    cardN(w, cid);
    cardN(w, uint64_t(frames));
    for (int i = 0; i < frames; i++) cardN(w, frame);
    cardN(w, 50);
    return w.packet(78);
}

pl::Packet selectionChunk(uint8_t last, const pl::Bytes& data) {
    return pl::Writer().u8(1).u8(0).u8(last).bytes(data).packet(70);
}

// A JPEG stream of a 64 x 48 image whose frame header says 30000 x 30000.
pl::Bytes lyingJpeg() {
    std::vector<uint8_t> raster(64 * 48 * 4, 0x80);
    TIGHT t{};
    t.width = 64;
    t.height = 48;
    t.depth = 24;
    t.format = tightBGRX;
    t.flag = tightFlagJPEG;
    t.subsamp = SUBSAMP_420;
    t.quality = 75;
    t.rdata = raster.data();
    t.rsize = uint32_t(raster.size());
    if (!jpeg_encode(&t)) return {};
    pl::Bytes out(t.data, t.data + t.size);
    t.data_free(t.data, uint32_t(t.size), t.closure);
    for (size_t i = 0; i + 9 < out.size(); i++)
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {  // the baseline frame header: height, then width
            out[i + 5] = 30000 >> 8;
            out[i + 6] = 30000 & 0xFF;
            out[i + 7] = 30000 >> 8;
            out[i + 8] = 30000 & 0xFF;
            return out;
        }
    return {};
}

// One RENDER trapezoid (RENDER form), as 16.16 values.
pl::Packet trapezoid(uint32_t src, uint32_t dst, int32_t top, int32_t bottom, int32_t left, int32_t right) {
    pl::Writer w;
    w.u8(20).u8(3).u32(src).u32(dst).u32(uint32_t(8) << 24 | (PIXMAN_a8 & 0xFFFFFF)).u16(0).u16(0);
    for (int32_t v : {top, bottom, left, top, left, bottom, right, top, right, bottom}) w.u32(uint32_t(v));
    return w.packet(120);
}

uint32_t pixelOf(uint32_t drawableId, int x, int y) {
    DrawablePtr d = nullptr;
    if (dixLookupDrawable(&d, drawableId, serverClient, M_ANY, DixReadAccess) != Success) return 0xDEADBEEF;
    uint32_t p = 0;
    d->pScreen->GetImage(d, x, y, 1, 1, 2, ~0ul, reinterpret_cast<char*>(&p));
    return p & 0xFFFFFF;
}

TEST(PixelBudgetReal, HostileRowsStayWithinTheBudgetAndTheSessionDrawsOn) {
    const uint32_t root = B + 1, solid = B + 2, picture = B + 3;
    const int32_t F = 1 << 16;
    std::vector<Row> rows;
    rows.push_back({"a one-colour PutImage of 32767 x 32767 in 22 bytes",
                    {putImage(root, 32767, 32767, 24, tightFlagPalette, {1, 0x30, 0x60, 0x90})},
                    {0}});
    rows.push_back({"a raw PutImage whose bytes do not match its size",
                    {putImage(root, 30000, 30000, 24, 0, pl::Bytes(100, 7))},
                    {BadValue}});
    const pl::Bytes jpeg = lyingJpeg();
    ASSERT_FALSE(jpeg.empty());
    rows.push_back({"a JPEG whose header says 30000 x 30000 in a 64 x 48 message",
                    {putImage(root, 64, 48, 24, tightFlagJPEG, jpeg)},
                    {BadValue}});
    rows.push_back({"a glyph cursor of a 32767 x 32767 bitmap",
                    {createDrawable(B + 10, 1, 32767, 32767, 1), glyphCursor(B + 11, B + 10),
                     pl::Writer().u32(B + 10).packet(2)},
                    {0, BadAlloc, 0}});
    rows.push_back({"an animated cursor of 64 frames of 512 x 512",
                    {createDrawable(B + 20, 1, 512, 512, 1), glyphCursor(B + 21, B + 20), animCursor(B + 22, B + 21, 64)},
                    {0, 0, 0}});
    rows.push_back({"an animated cursor of 300 frames of 512 x 512", {animCursor(B + 23, B + 21, 300)}, {BadAlloc}});
    // The window pixmap that redirecting it needs is 21608 x 21608 pixels (1.7 GiB).
    rows.push_back({"a window with a border of 10754 pixels, redirected",
                    {winreq::createSubwindow(B + 30, root, 24, 10, 10, 100, 100, 10754, 0,
                                             winreq::Attrs().set(1, 0x102030).bytes()),
                     winreq::mapWindow(B + 30), pl::Writer().u8(1).u32(B + 30).u8(1).packet(121),
                     pl::Writer().u32(B + 30).packet(2)},
                    {0, 0, BadAlloc, 0}});
    const size_t trapezoidRow = rows.size();
    rows.push_back({"a trapezoid of 20000 x 20000",
                    {pl::Writer().u8(16).u32(solid).u32(0xFF204080).packet(120),
                     pl::Writer().u8(6).u32(picture).u32(root).u32(uint32_t(24) << 24 | (PIXMAN_x8r8g8b8 & 0xFFFFFF)).packet(120),
                     trapezoid(solid, picture, -10000 * F, 10000 * F, -10000 * F, 10000 * F)},
                    {0, 0, 0}});
    rows.push_back({"CreateDrawable of 0 x 10", {createDrawable(B + 40, 1, 0, 10, 24)}, {BadValue}});
    rows.push_back({"CreateDrawable of 40000 x 10", {createDrawable(B + 41, 1, 40000, 10, 24)}, {BadValue}});

    std::vector<Measure> measures(rows.size() + 1);
    std::map<uint64_t, Expected> expected;  // by sequence
    TwinScenario sc(B);
    auto start = [&](size_t i) {
        sc.ours([&measures, i] {
            resetPeak();
            measures[i].rss0 = statusKb("VmRSS");
            measures[i].t0 = Clock::now();
        });
    };
    auto end = [&](size_t i) {
        sc.ours([&measures, i] {
            measures[i].t1 = Clock::now();
            measures[i].peak1 = statusKb("VmHWM");
        });
    };
    sc.oursPacket(createDrawable(root, 0, kRootW, kRootH, 24));
    // A selection held before the rows, which the oversized one must leave.
    sc.oursPacket(selectionChunk(1, {'k', 'e', 'p', 't'}));
    // The root's pixel after each row.
    std::vector<uint32_t> rootPixel(rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        start(i);
        for (size_t k = 0; k < rows[i].packets.size(); k++) {
            sc.oursPacket(rows[i].packets[k]);
            const uint64_t sequence = sc.packets().size();
            if (rows[i].results[k]) expected[sequence] = {rows[i].packets[k].opcode, rows[i].results[k]};
        }
        end(i);
        sc.ours([&rootPixel, i, root] { rootPixel[i] = pixelOf(root, 700, 500); });
    }
    // The selection row: a gigabyte in chunks of 64 KiB, all but the last one flooded
    // by the server between the two parts of the stream.
    const size_t selectionRow = rows.size();
    start(selectionRow);
    const size_t split = sc.packets().size();
    const pl::Packet chunk = selectionChunk(0, pl::Bytes(kPasteChunk, 'x'));
    const uint64_t floodBytes = uint64_t(1) << 30;
    sc.oursPacket(selectionChunk(1, pl::Bytes(16, 'y')));
    std::string heldAfter;
    sc.ours([&] {
        measures[selectionRow].t1 = Clock::now();
        measures[selectionRow].peak1 = statusKb("VmHWM");
        uint8_t* data = nullptr;
        size_t length = 0;
        int format = 0;
        getSelection(&data, &length, &format);
        if (data) heldAfter.assign(reinterpret_cast<char*>(data), length);
    });
    // The demo desktop's windows: three top-levels with their fills, mapped.
    const uint32_t colours[3] = {0xC03030, 0x30C030, 0x3030C0};
    for (int w = 0; w < 3; w++) {
        sc.oursPacket(winreq::createSubwindow(B + 50 + w, root, 24, int16_t(40 + 320 * w), 60, 240, 180, 0, 0,
                                              winreq::Attrs().set(1, colours[w]).bytes()));
        sc.oursPacket(winreq::mapWindow(B + 50 + w));
    }
    std::vector<uint32_t> windowPixels;
    sc.ours([&] {
        for (int w = 0; w < 3; w++) windowPixels.push_back(pixelOf(B + 50 + w, 120, 90));
    });
    sc.oursPacket(pl::empty(39));
    const std::vector<pl::Packet> before(sc.packets().begin(), sc.packets().begin() + long(split));
    const std::vector<pl::Packet> second(sc.packets().begin() + long(split), sc.packets().end());
    // Packets after the flood count its chunks too.
    const uint64_t flooded = floodBytes / pl::frame(chunk).size() + (floodBytes % pl::frame(chunk).size() ? 1 : 0);

    DeviceScreenServer server(kRootW, kRootH);
    ASSERT_NE(server.screen, nullptr);
    tightInit(cpuSupport());
    InitializeClientImageCache(1000, 64);
    TwinScenario::current() = &sc;
    const PlovaHandlerLayer layer = twinLayer(ddxHandlerLayer());
    FakeSessionServer fake("[{\"op\":\"send_raw\",\"hex\":\"" + pl::hex(pl::frameAll(before)) +
                           "\"},{\"op\":\"flood\",\"bytes\":" + std::to_string(floodBytes) +
                           ",\"packet\":" + pl::scriptPacket(chunk) + "},{\"op\":\"send_raw\",\"hex\":\"" +
                           pl::hex(pl::frameAll(second)) +
                           "\"},{\"op\":\"expect\",\"minor\":6,\"timeout\":120},{\"op\":\"close\"}]");
    ASSERT_GT(fake.port(), 0);
    {
        PlovaSession session(fake.port(), &layer, nullptr, false);
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(fake.wait(std::chrono::seconds(180)), 0);
        session.stop();
    }
    TwinScenario::current() = nullptr;
    InitializeClientImageCache(0, 0);
    selectionReset();
    drainSignals();

    if (HasFailure()) {
        const auto lines = fake.logLines();
        for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); i++)
            printf("server: %.300s\n", lines[i].c_str());
    }
    // The answers: exactly the expected error reports, by sequence.
    std::map<uint64_t, Expected> got;
    for (const auto& line : fake.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        cJSON* r = j ? cJSON_GetObjectItem(j, "request") : nullptr;
        cJSON* minor = r ? cJSON_GetObjectItem(r, "minor") : nullptr;
        if (minor && minor->valueint == 89)
            got[uint64_t(cJSON_GetObjectItem(r, "sequence")->valuedouble)] = {
                uint8_t(cJSON_GetObjectItem(r, "opcode")->valueint), cJSON_GetObjectItem(r, "result")->valueint};
        cJSON_Delete(j);
    }
    for (const auto& [sequence, e] : expected) {
        auto it = got.find(sequence);
        if (it == got.end()) {
            ADD_FAILURE() << "no report for packet " << sequence << " (opcode " << int(e.opcode) << ")";
            continue;
        }
        EXPECT_EQ(it->second.opcode, e.opcode) << "packet " << sequence;
        EXPECT_EQ(it->second.result, e.result) << "packet " << sequence << " (opcode " << int(e.opcode) << ")";
    }
    for (const auto& [sequence, e] : got)
        EXPECT_TRUE(expected.count(sequence)) << "unexpected report " << e.result << " for opcode " << int(e.opcode)
                                              << " at packet " << sequence
                                              << (sequence > split ? " (after the flood of " + std::to_string(flooded) +
                                                                         " chunks)"
                                                                   : "");

    // Memory and time of each row.
    const uint64_t budgetKb = PixmapBudgetGetLimits().total / 1024;
    rows.push_back({"a selection of 1 GiB in chunks of 64 KiB", {}, {}});
    for (size_t i = 0; i < rows.size(); i++) {
        const Measure& m = measures[i];
        const double seconds = std::chrono::duration<double>(m.t1 - m.t0).count();
        const long raised = m.peak1 - m.rss0;
        printf("%-62s peak +%6ld MiB  %.3f s\n", rows[i].name.c_str(), raised / 1024, seconds);
        EXPECT_LT(raised, long(budgetKb)) << rows[i].name;
        // The figures are printed; the bound only catches the stalls of seconds that
        // a request of gigabytes makes (a sanitized build on a loaded machine needs
        // its margin).  The selection row is left out: its gigabyte crosses the
        // loopback socket, and the 256 MiB kept before the transfer is dropped are
        // written once into fresh pages (its time is that of the memory, which a
        // loaded machine and the sanitizer's copying reallocation make seconds).
        if (i != selectionRow) {
            EXPECT_LT(seconds, 5.0) << rows[i].name;
        }
    }
    EXPECT_EQ(rootPixel[0], 0x306090u) << "the one-colour image filled the root";
    EXPECT_EQ(rootPixel[trapezoidRow], 0x204080u) << "the trapezoid covered the root";
    EXPECT_EQ(heldAfter, "kept") << "the dropped transfer left the selection as it was";
    ASSERT_EQ(windowPixels.size(), 3u);
    for (int w = 0; w < 3; w++) EXPECT_EQ(windowPixels[size_t(w)], colours[w]) << "window " << w;
}

}  // namespace
}  // namespace qortest
