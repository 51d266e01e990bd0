// Packets a misbehaving server may send, played by the scripted session server over
// loopback into the handler layer of the device screen: visual records whose entry
// count fits no visual, a list that renames the root's visual before the root is read
// and copied, ConfigureWindow of the root with every value bit and every shape kind,
// moves of a top-level to the 16-bit extremes with borders 0, 1 and 65535, and solid
// and dashed xor lines of the greatest width across the coordinate range in every cap
// (round caps among them, a disc of 65535 rows at each end of every dash). Each row
// ends with a Ping: every row must be answered by its error reports (or none) and the
// Ping, so the engine keeps running and answering after it (the sanitizer build
// checks the memory accesses on the way). The window tree keeps every computed
// position in 16 bits.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_session.h"
#include "support/plova_requests.h"
#include "xserver/include/dix.h"
#include "xserver/include/misc.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

namespace pl = plova;

constexpr uint32_t B = 1u << 21;  // client 1 of 256
constexpr uint32_t R = B + 1, GC = B + 2, W = B + 3;
constexpr int kRootW = 160, kRootH = 120;

// Class, bits per value, entries, depth, masks: one 48-byte visual record.
pl::Bytes visualRecord(uint32_t id, uint16_t cls, uint16_t entries, uint16_t depth, uint32_t red, uint32_t green,
                       uint32_t blue) {
    pl::Packet p = pl::Writer().u32(id).u16(cls).u16(8).u16(entries).u16(depth).u32(red).u32(green).u32(blue).packet(0);
    p.payload.resize(48, 0);
    return p.payload;
}

// ConfigureWindow: the values by bit (0 to 6) in bit order, then the shape list.
pl::Packet configure(uint32_t id, uint32_t mask, const std::vector<uint32_t>& values, const pl::Bytes& shape = {}) {
    static constexpr int kBytes[7] = {2, 2, 2, 2, 2, 4, 1};
    pl::Writer w;
    w.u32(id).u32(mask);
    size_t at = 0;
    for (int bit = 0; bit < 7; bit++) {
        if (!(mask & (1u << bit))) continue;
        const uint32_t v = at < values.size() ? values[at++] : 0;
        if (kBytes[bit] == 1) w.u8(v);
        else if (kBytes[bit] == 2) w.u16(v);
        else w.u32(v);
    }
    w.bytes(shape);
    return w.packet(58);
}

struct Row {
    std::string name;
    std::vector<pl::Packet> packets;
    std::vector<std::pair<int, int>> errors;  // (opcode, result) in order
};

// The error reports of each row: the reports between one Ping answer and the next;
// and when each Ping answer reached the server (seconds).
std::vector<std::vector<std::pair<int, int>>> reportsByRow(const std::vector<std::string>& lines,
                                                           std::vector<double>* answered) {
    std::vector<std::vector<std::pair<int, int>>> rows(1);
    for (const std::string& line : lines) {
        cJSON* j = cJSON_Parse(line.c_str());
        if (!j) continue;
        const cJSON* r = cJSON_GetObjectItem(j, "request");
        const cJSON* minor = r ? cJSON_GetObjectItem(r, "minor") : nullptr;
        if (minor && minor->valueint == 89) {
            const cJSON* op = cJSON_GetObjectItem(r, "opcode");
            const cJSON* result = cJSON_GetObjectItem(r, "result");
            rows.back().emplace_back(op ? op->valueint : -1, result ? result->valueint : -1);
        } else if (minor && minor->valueint == 6) {
            rows.emplace_back();
            const cJSON* t = cJSON_GetObjectItem(r, "t");
            answered->push_back(t ? t->valuedouble : 0.0);
        }
        cJSON_Delete(j);
    }
    return rows;
}

std::string describe(const std::vector<std::pair<int, int>>& v) {
    std::string s;
    for (const auto& [op, result] : v) s += " " + std::to_string(op) + ":" + std::to_string(result);
    return s.empty() ? " none" : s;
}

std::vector<Row> rows() {
    std::vector<Row> out;
    out.push_back({"set-up",
                   {pl::Writer().u32(R).u8(0).u16(0).u16(0).u16(kRootW).u16(kRootH).u8(24).packet(1),
                    pl::Writer().u32(GC).u8(24).u32(0).packet(3),
                    pl::Writer().u32(W).u32(R).u8(0).u16(10).u16(10).u16(40).u16(30).u16(1).u32(0).packet(72),
                    pl::Writer().u32(W).packet(59)},
                   {}});

    // Entry counts of TrueColor and DirectColor records at depth 24: only 1 to 256
    // fit (the widest mask has 8 bits). A refused list names nothing, so the
    // colormap on its visual finds none (8).
    uint32_t cmap = B + 100, vid = 0x700;
    const pl::Bytes rootMatch = visualRecord(0x21, 4, 256, 24, 0xff0000, 0xff00, 0xff);
    for (const uint16_t cls : {uint16_t(4), uint16_t(5)})
        for (const uint16_t entries : {0, 1, 256, 257, 32767, 32768, 65535}) {
            vid++;
            const bool fits = entries >= 1 && entries <= 256;
            pl::Bytes list = rootMatch;
            const pl::Bytes rec = visualRecord(vid, cls, entries, 24, 0xff0000, 0xff00, 0xff);
            list.insert(list.end(), rec.begin(), rec.end());
            Row row{"class " + std::to_string(cls) + " entries " + std::to_string(entries),
                    {pl::Writer().bytes(list).packet(101), pl::Writer().u32(cmap++).u32(vid).packet(61)},
                    {}};
            if (!fits) row.errors = {{101, BadLength}, {61, BadMatch}};
            out.push_back(row);
        }

    // A list that gives the root's visual a new id, then one that names only a deeper
    // visual: the root is read and copied after each, and a window of the parent's
    // visual is made on it.
    {
        Row row{"root visual renamed", {}, {}};
        row.packets.push_back(pl::Writer().bytes(visualRecord(0x99, 4, 256, 24, 0xff0000, 0xff00, 0xff)).packet(101));
        for (int i = 0; i < 2; i++) {
            row.packets.push_back(pl::Writer().u32(R).u16(0).u16(0).u16(kRootW).u16(kRootH).u16(1 + i).packet(21));
            row.packets.push_back(
                pl::Writer().u32(R).u32(R).u32(GC).u16(0).u16(0).u16(5).u16(5).u16(kRootW).u16(kRootH).packet(22));
            row.packets.push_back(pl::Writer().bytes(visualRecord(0x9a, 4, 256, 32, 0xff0000, 0xff00, 0xff)).packet(101));
        }
        row.packets.push_back(
            pl::Writer().u32(B + 4).u32(R).u8(0).u16(0).u16(0).u16(8).u16(8).u16(0).u32(0).packet(72));
        out.push_back(row);
    }

    // ConfigureWindow of the root: position, border and shapes are refused (8); a
    // sibling is refused as for any window that is not its sibling's sibling; sizes
    // and stacking change nothing.
    const pl::Bytes box = pl::Writer().u16(0).u16(0).u16(20).u16(20).packet(0).payload;
    const struct {
        uint32_t mask;
        uint32_t value;
        int result;
    } rootBits[] = {
        {0x1, 5, BadMatch},     {0x2, 0x8000, BadMatch}, {0x4, 100, Success},     {0x8, 1, Success},
        {0x10, 65535, BadMatch}, {0x20, W, BadMatch},    {0x40, 0, Success},      {0x60, W, BadMatch},
    };
    for (const auto& b : rootBits) {
        Row row{"root mask " + std::to_string(b.mask), {configure(R, b.mask, {b.value, b.value})}, {}};
        if (b.result) row.errors = {{58, b.result}};
        out.push_back(row);
    }
    for (const uint32_t shape : {0x20000000u, 0x40000000u, 0x80000000u, 0xE0000000u})
        out.push_back({"root shape " + std::to_string(shape >> 29),
                       {configure(R, shape, {}, box), configure(R, shape, {}, {1})},
                       {{58, BadMatch}, {58, BadMatch}}});

    // Moves of the top-level to every 16-bit extreme with borders 0, 1 and 65535,
    // each followed by a fill of the window and a clear of the root. A window whose
    // border makes it wider than the largest pixmap cannot have its backing pixmap:
    // refused with 11, as the same request is on an X server with the composite layer.
    const pl::Packet fillW = pl::Writer().u32(W).u32(GC).u16(0).u16(0).u16(65535).u16(65535).packet(14);
    for (const uint32_t xy : {0x7FFFu, 0x8000u, 0xFFFFu, 0u})
        for (const uint32_t bw : {0u, 1u, 65535u}) {
            Row row{"move to " + std::to_string(xy) + " border " + std::to_string(bw),
                    {configure(W, 0x13, {xy, xy, bw}), fillW, pl::Writer().u32(R).u16(0).u16(0).u16(0).u16(0).packet(75)},
                    {}};
            if (bw == 65535) row.errors = {{58, BadAlloc}};
            out.push_back(row);
        }
    out.push_back({"resize past the largest pixmap", {configure(W, 0x1F, {0x7FFF, 0x7FFF, 65535, 65535, 1}), fillW},
                   {{58, BadAlloc}}});
    // The last move: the origin (32767 + 1) is clamped to the 16 bits of the tree.
    out.push_back({"move to the far corner", {configure(W, 0x13, {0x7FFF, 0x7FFF, 1}), fillW}, {}});

    // Solid and dashed xor lines of the greatest width across the whole range, in
    // every cap and in mitred and round joins: the dash list is the GC's default
    // (4, 4), so a dashed line has thousands of dashes, and with round caps each dash
    // has two discs 65535 rows high.
    for (const uint8_t cap : {1, 2, 3})
        for (const uint8_t style : {0, 1, 2})
            for (const uint8_t join : {0, 1}) {
                Row row{"wide line cap " + std::to_string(cap) + " style " + std::to_string(style) + " join " +
                            std::to_string(join),
                        {},
                        {}};
                // function, line width, line style, cap style, join style
                row.packets.push_back(pl::Writer()
                                          .u32(GC)
                                          .u32(0xF1)
                                          .u8(6 /* xor */)
                                          .u16(65535)
                                          .u8(style)
                                          .u8(cap)
                                          .u8(join)
                                          .packet(4));
                row.packets.push_back(
                    pl::Writer().u32(R).u32(GC).u16(0).u16(0).u16(32767).u16(32767).u16(0).u16(32767).packet(11));
                out.push_back(row);
            }
    return out;
}

TEST(HostilePackets, EveryRowIsAnsweredAndTheEngineKeepsAnswering) {
    DeviceScreenServer server(kRootW, kRootH);
    const std::vector<Row> table = rows();
    std::vector<pl::Packet> packets;
    std::string script = "[";
    for (const Row& row : table) {
        packets.insert(packets.end(), row.packets.begin(), row.packets.end());
        packets.push_back(pl::empty(39));
    }
    script += "{\"op\":\"send_raw\",\"hex\":\"" + pl::hex(pl::frameAll(packets)) + "\"}";
    for (size_t i = 0; i < table.size(); i++) script += ",{\"op\":\"expect\",\"minor\":6,\"timeout\":300}";
    script += ",{\"op\":\"close\"}]";
    FakeSessionServer fake(script);
    ASSERT_GT(fake.port(), 0);
    {
        PlovaSession session(fake.port(), &ddxHandlerLayer(), nullptr, false);
        ASSERT_TRUE(session.ok());
        EXPECT_EQ(fake.wait(std::chrono::seconds(600)), 0) << "a row was not answered";
        session.stop();
    }
    (void)drainSignals();

    std::vector<double> answered;
    const auto got = reportsByRow(fake.logLines(), &answered);
    ASSERT_GE(got.size(), table.size());
    ASSERT_GE(answered.size(), table.size());
    for (size_t i = 0; i < table.size(); i++) {
        EXPECT_EQ(describe(got[i]), describe(table[i].errors)) << table[i].name;
        // A row's time is that from the previous Ping answer to its own (the packets
        // are all sent at once). Printed; the bound only catches the stalls of minutes
        // an unbounded request makes: a sanitized build on a loaded two-core machine
        // takes seconds over a row that a release build draws in a tenth of one.
        if (i == 0) continue;
        const double seconds = answered[i] - answered[i - 1];
        printf("%-40s %.3f s\n", table[i].name.c_str(), seconds);
        EXPECT_LT(seconds, 60.0) << table[i].name;
    }

    // What the tree holds of the top-level after its last move: a position in 16 bits
    // at the far corner, not one wrapped to the other end.
    WindowPtr w = nullptr;
    ASSERT_EQ(dixLookupWindow(&w, W, serverClient, DixReadAccess), Success);
    EXPECT_EQ(w->drawable.x, 32767);
    EXPECT_EQ(w->drawable.y, 32767);
    EXPECT_EQ(w->origin.x, 32767);
    ScreenPtr s = server.screen;
    bool rootNamed = false;
    for (int i = 0; i < s->numVisuals; i++)
        rootNamed = rootNamed || (s->visuals[i].vid == s->rootVisual && s->visuals[i].nplanes == s->rootDepth);
    EXPECT_TRUE(rootNamed) << "the root visual names no visual of the root's depth";
    EXPECT_EQ(wVisual(s->root), s->rootVisual);
}

}  // namespace
}  // namespace qortest
