// GLX context and drawable requests over a scripted host: the ids written to the
// host, the resources entered and dropped, the destroy requests the database sends
// when it is freed, and the fields converted for a client of the other byte order.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include "../display/debug_capture.h"
#include "glx_scripted.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/visual_map.h"

namespace {

using namespace glxtest;
using qorx::LookupIDByType;

// Ids as the remote client names them. Requests carry these, and the tests look up or read back
// the host ids that replace them. 0x2FFFFF, used further down, is never entered and stands for an
// unknown id.
constexpr uint32_t kCtx = 0x200001, kCtx2 = 0x200002, kGlxWin = 0x200010, kWin = 0x200020, kPix = 0x200030,
                   kGlxPix = 0x200040, kPbuf = 0x200050;

// Byte offsets in the finished request, header included: context 4, visual 8, share list 16, and
// the direct flag a single byte at 20 padded to a whole word.
Bytes createContext(bool big, uint32_t ctx, uint32_t visual, uint32_t share) {
    Request r(3, big);
    r.body().u32(ctx).u32(visual).u32(0).u32(share).u8(1).zeros(3);
    return r.done();
}
// An 8-byte request whose one id sits at byte 4, the form the four destroy requests here share
// (minors 4, 15, 28 and 32).
Bytes oneId(uint8_t minor, bool big, uint32_t id) {
    Request r(minor, big);
    r.body().u32(id);
    return r.done();
}

// Delete callback for the window and pixmap records made by enter(): it frees the calloc'd record,
// so the host id has to be read out first. It writes nothing to the host, so these two records add
// no request to the counts in the tests.
uint32_t stand(void* value, uint32_t) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

// Fixture whose database already holds a window and a pixmap, since the GLX requests refer to
// both. Requests go through relay(), and sent() then gives what the host received, in order and
// little-endian.
class GlxObjects : public GlxScripted {
protected:
    // Starts with a host that answers nothing. A test whose requests need answers calls start()
    // again with them before it relays anything.
    void SetUp() override { start(""); }
    // The host answers with these bytes; a session window and pixmap with host twins.
    void start(const std::string& answers) {
        open(answers);
        qorx::setDeleteType(qorx::RES_WINDOW, stand);
        qorx::setDeleteType(qorx::RES_PIXMAP, stand);
        winHost = enter(kWin, qorx::RES_WINDOW);
        pixHost = enter(kPix, qorx::RES_PIXMAP);
    }
    void TearDown() override {
        // The base class tears down while stand is still installed, so a window or pixmap record
        // released there still has its callback. Only then are the callbacks cleared, so that they
        // do not outlast the fixture.
        GlxScripted::TearDown();
        qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
        qorx::setDeleteType(qorx::RES_PIXMAP, nullptr);
    }
    static uint32_t enter(uint32_t id, uint32_t type) {
        auto* rec = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
        rec->remote_id = id;
        // The host id is known only once AddResource returns, so it is stored in the record
        // afterwards; stand reads it from there.
        rec->host_id = qorx::AddResource(id, type, rec);
        return rec->host_id;
    }
    // Error answers to the requests of these sequence numbers.
    static std::string errorsFor(const std::vector<uint16_t>& sequences) {
        // The numbers count requests on the host connection from 1 and are unrelated to the
        // sequence argument of relay(). They must be given in the order the requests will be
        // written.
        std::string out;
        for (uint16_t s : sequences) out += qorxtest::hostError(s, 2, 0, kHostGlxMajor);
        return out;
    }
    // The relay takes the host's answers (each relayed reply frees its record).
    void takeAnswers() {
        // Buffered requests are flushed before the reader runs over the queued answers.
        host().conn()->sio.flush(&host().conn()->sio);
        host().receiveAll();
    }
    // A GLX pbuffer and a GLX window of the session window.
    static void createPbufferAndWindow() {
        // An ASSERT in this helper returns only from the helper, so a test goes on after a failure
        // here. Each call writes two requests, the pbuffer first, which the indexes into sent()
        // rely on.
        Request pbuf(27, false);
        pbuf.body().u32(0).u32(0x55).u32(kPbuf).u32(0);
        ASSERT_EQ(relay(1, false, 1, pbuf.done()), 0);
        Request win(31, false);
        win.body().u32(0).u32(0x55).u32(kWin).u32(kGlxWin).u32(0);
        ASSERT_EQ(relay(1, false, 1, win.done()), 0);
    }
    // Host ids of kWin and kPix, set anew by each start(), so expectations must use the values of
    // the latest call.
    uint32_t winHost = 0, pixHost = 0;
};

TEST_F(GlxObjects, CreateContextMapsItsIdsAndUnknownOnesGoAsZero) {
    ASSERT_EQ(relay(1, false, 1, createContext(false, kCtx, 0x21, 0)), 0);
    const uint32_t host = LookupIDByType(qorx::RES_GLXCONTEXT, kCtx);
    // Without this check the share list comparison at the end could pass with 0 on both sides.
    ASSERT_NE(host, 0u);
    ASSERT_EQ(relay(1, false, 2, createContext(false, kCtx2, 0x21, 0x2FFFFF)), 0);
    ASSERT_EQ(relay(1, false, 3, createContext(false, 0x200003, 0x21, kCtx)), 0);
    const auto out = sent();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(get32(out[0], 4), host);
    EXPECT_EQ(get32(out[0], 8), 0u) << "an unmapped visual goes as 0";
    EXPECT_EQ(get32(out[0], 16), 0u);
    EXPECT_EQ(get32(out[1], 16), 0u) << "an unknown share list goes as 0";
    EXPECT_EQ(get32(out[2], 16), host);
}

TEST_F(GlxObjects, MappedVisualsGoAsTheHostsVisual) {
    ASSERT_TRUE(qorx::visualMapperReset());
    ASSERT_TRUE(qorx::visualMapperAdd(0x21, 0x77));
    ASSERT_EQ(relay(1, false, 1, createContext(false, kCtx, 0x21, 0)), 0);
    // Sent big-endian on purpose: the visual must be mapped after its bytes are swapped, and the
    // ids read below are in the host's order.
    Request glxPixmap(13, true);
    glxPixmap.body().u32(0).u32(0x21).u32(kPix).u32(kGlxPix);
    ASSERT_EQ(relay(1, true, 1, glxPixmap.done()), 0);
    // The mapper is global state, so it is released before the size check below can end the test
    // early.
    qorx::visualMapperRelease();
    const auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(get32(out[0], 8), 0x77u);
    EXPECT_EQ(get32(out[1], 8), 0x77u);
    EXPECT_EQ(get32(out[1], 12), pixHost);
    EXPECT_EQ(get32(out[1], 16), LookupIDByType(qorx::RES_GLXPIXMAP, kGlxPix));
}

TEST_F(GlxObjects, DestroyRequestsDropTheirResourcesSoTheDatabaseDestroysNothingTwice) {
    ASSERT_EQ(relay(1, false, 1, createContext(false, kCtx, 0x21, 0)), 0);
    ASSERT_EQ(relay(1, false, 1, createContext(false, kCtx2, 0x21, 0)), 0);
    // Host ids are taken while the contexts are alive, because the lookup gives 0 once they are
    // destroyed.
    const uint32_t ctxHost = LookupIDByType(qorx::RES_GLXCONTEXT, kCtx);
    const uint32_t ctx2Host = LookupIDByType(qorx::RES_GLXCONTEXT, kCtx2);
    Request glxPixmap(13, false);
    glxPixmap.body().u32(0).u32(0x21).u32(kPix).u32(kGlxPix);
    ASSERT_EQ(relay(1, false, 1, glxPixmap.done()), 0);
    createPbufferAndWindow();
    const uint32_t glxWinHost = LookupIDByType(qorx::RES_GLXWINDOW, kGlxWin);
    ASSERT_NE(glxWinHost, 0u);

    // An unknown context: forwarded as 0, nothing changes.
    ASSERT_EQ(relay(1, false, 1, oneId(4, false, 0x2FFFFF)), 0);
    ASSERT_EQ(relay(1, false, 1, oneId(4, false, kCtx)), 0);
    EXPECT_EQ(LookupIDByType(qorx::RES_GLXCONTEXT, kCtx), 0u);
    // The reverse mapping, from host id to remote id, has to go as well.
    EXPECT_EQ(qorx::LookupRemoteID(ctxHost), 0u);
    ASSERT_EQ(relay(1, false, 1, oneId(15, false, kGlxPix)), 0);
    ASSERT_EQ(relay(1, false, 1, oneId(28, false, kPbuf)), 0);
    ASSERT_EQ(relay(1, false, 1, oneId(32, false, kGlxWin)), 0);
    EXPECT_EQ(LookupIDByType(qorx::RES_GLXWINDOW, kGlxWin), 0u);

    // What is left (one context) is destroyed once when the database is freed.
    qorx::FreeAllResources();
    const auto out = sent();
    // Five creations (0 to 4), the unknown context (5), four destroys (6 to 9) and the one the
    // database sends (10). A resource left behind by its destroy request would add a twelfth.
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(get32(out[5], 4), 0u) << "the unknown context went as 0";
    EXPECT_EQ(get32(out[6], 4), ctxHost);
    EXPECT_EQ(get32(out[9], 4), glxWinHost);
    const Bytes& last = out[10];
    // Length field 2 means two 4-byte units, the header and the host id, least significant byte
    // first.
    EXPECT_EQ(last, (Bytes{kHostGlxMajor, 4, 2, 0, static_cast<uint8_t>(ctx2Host), static_cast<uint8_t>(ctx2Host >> 8),
                           static_cast<uint8_t>(ctx2Host >> 16), static_cast<uint8_t>(ctx2Host >> 24)}));
}

TEST_F(GlxObjects, FreeingTheDatabaseDestroysEveryLiveObjectOnce) {
    ASSERT_EQ(relay(1, false, 1, createContext(false, kCtx, 0x21, 0)), 0);
    // Created with minor 22 rather than 13, yet the destroy request expected below is still minor
    // 15.
    Request glxPixmap(22, false);
    glxPixmap.body().u32(0).u32(0x55).u32(kPix).u32(kGlxPix).u32(0);
    ASSERT_EQ(relay(1, false, 1, glxPixmap.done()), 0);
    createPbufferAndWindow();
    qorx::FreeAllResources();
    const auto out = sent();
    ASSERT_EQ(out.size(), 8u);
    // The order in which the database frees its objects is left open; a multiset still shows an
    // object destroyed twice.
    std::multiset<int> minors;
    for (size_t i = 4; i < 8; i++) {
        EXPECT_EQ(out[i].size(), 8u);
        minors.insert(out[i][1]);
    }
    EXPECT_EQ(minors, (std::multiset<int>{4, 15, 28, 32}));
    EXPECT_EQ(get32(out[1], 12), pixHost);
    EXPECT_EQ(get32(out[3], 12), winHost);
}

TEST_F(GlxObjects, MakeCurrentNamesAnyDrawableByItsHostId) {
    // The context and the GLX window are host requests 1 and 2, so the two make-current requests,
    // which wait for an answer, are 3 and 4.
    start(errorsFor({3, 4}));
    ASSERT_EQ(relay(1, false, 1, createContext(false, kCtx, 0x21, 0)), 0);
    Request win(31, false);
    win.body().u32(0).u32(0x55).u32(kWin).u32(kGlxWin).u32(0);
    ASSERT_EQ(relay(1, false, 1, win.done()), 0);
    Request make(5, false);
    make.body().u32(kGlxWin).u32(kCtx).u32(0);
    ASSERT_EQ(relay(1, false, 1, make.done()), 0);
    Request make2(26, false);
    // Different drawables for drawing (byte 8) and reading (byte 12), a plain window and a GLX
    // window, so a mix-up of the two would show.
    make2.body().u32(0).u32(kWin).u32(kGlxWin).u32(kCtx);
    ASSERT_EQ(relay(1, false, 1, make2.done()), 0);
    Request swap(11, false);
    swap.body().u32(0).u32(kWin);
    ASSERT_EQ(relay(1, false, 1, swap.done()), 0);
    takeAnswers();
    const auto out = sent();
    ASSERT_EQ(out.size(), 5u);
    const uint32_t glxWinHost = get32(out[1], 16), ctxHost = get32(out[0], 4);
    EXPECT_EQ(get32(out[2], 4), glxWinHost);
    EXPECT_EQ(get32(out[2], 8), ctxHost);
    EXPECT_EQ(get32(out[3], 8), winHost);
    EXPECT_EQ(get32(out[3], 12), glxWinHost);
    EXPECT_EQ(get32(out[3], 16), ctxHost);
    EXPECT_EQ(get32(out[4], 8), winHost);
}

// Every request of the table in both orders: the big-endian form becomes the
// little-endian one with the same mapping.
TEST_F(GlxObjects, OtherByteOrderConvertsTheFixedFieldsAndAttributeLists) {
    // The body is a function so that the same fields can be written once by an encoder of each
    // byte order.
    struct Row {
        uint8_t minor;
        std::function<void(Enc&)> body;
        size_t newIdAt;  // a new object's id (0 here: a local id, another each time)
    };
    const std::vector<Row> rows = {
        {3, [](Enc& e) { e.u32(0).u32(0x21).u32(0).u32(0).u8(1).zeros(3); }, 4},
        {6, [](Enc& e) { e.u32(0); }, 0},
        {8, [](Enc& e) { e.u32(0x01020304); }, 0},
        {9, [](Enc& e) { e.u32(0x01020304); }, 0},
        {10, [](Enc& e) { e.u32(0).u32(0).u32(0xFFFF).u32(0x0A0B0C0D); }, 0},
        {11, [](Enc& e) { e.u32(0x0A0B0C0D).u32(kWin); }, 0},
        {12, [](Enc& e) { e.u32(1).u32(0).u32(32).u32(96).u32(2000); }, 0},
        {22, [](Enc& e) { e.u32(0).u32(0x55).u32(kPix).u32(0).u32(2).u32(0x8041).u32(1).u32(0x20B2).u32(0); }, 16},
        {24, [](Enc& e) { e.u32(0).u32(0x55).u32(0x8014).u32(0).u32(0).u8(1).zeros(3); }, 4},
        {27, [](Enc& e) { e.u32(0).u32(0x55).u32(0).u32(1).u32(0x8041).u32(64); }, 12},
        {29, [](Enc& e) { e.u32(kWin); }, 0},
        {30, [](Enc& e) { e.u32(kWin).u32(1).u32(0x8010).u32(1); }, 0},
        {31, [](Enc& e) { e.u32(0).u32(0x55).u32(kWin).u32(0).u32(1).u32(0x20B2).u32(1); }, 16},
    };
    std::vector<uint16_t> answered;
    // Each row sends its big-endian form and then its little-endian one, so row i has host
    // sequences 2i+1 and 2i+2. Minor 6 in row 1 is answered at 3 and 4, minor 29 in row 10 at 21
    // and 22.
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].minor == 6 || rows[i].minor == 29) answered.insert(answered.end(), {uint16_t(2 * i + 1), uint16_t(2 * i + 2)});
    start(errorsFor(answered));
    for (const Row& r : rows) {
        Request be(r.minor, true);
        r.body(be.body());
        EXPECT_EQ(relay(1, true, 1, be.done()), 0) << int(r.minor);
        Request le(r.minor, false);
        r.body(le.body());
        EXPECT_EQ(relay(1, false, 1, le.done()), 0) << int(r.minor);
    }
    takeAnswers();
    const auto out = sent();
    ASSERT_EQ(out.size(), 2 * rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        Bytes a = out[2 * i], b = out[2 * i + 1];
        // The two forms create separate objects with different host ids, so the id is blanked in
        // both copies before the rest is compared. Offset 0 lies in the header and can therefore
        // mean that there is no new id.
        if (rows[i].newIdAt) {
            EXPECT_NE(get32(a, rows[i].newIdAt), 0u);
            patch(a, rows[i].newIdAt, 0, 4, false);
            patch(b, rows[i].newIdAt, 0, 4, false);
        }
        EXPECT_EQ(a, b) << int(rows[i].minor);
    }
}

TEST_F(GlxObjects, ShortRequestsAndAttributeListsPastTheRequestAreRefused) {
    for (bool big : {false, true}) {
        for (uint8_t minor : {3, 4, 5, 6, 10, 11, 12, 13, 15, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}) {
            // Only the 4-byte header, with a length field that matches it, so the refusal comes
            // from the missing fields.
            Request r(minor, big);
            EXPECT_EQ(relay(1, big, 1, r.done()), 16) << int(minor);
        }
    }
    Request pbuf(27, true);
    // Claims three attribute pairs, 24 bytes, but carries one pair of 8.
    pbuf.body().u32(0).u32(0x55).u32(kPbuf).u32(3).u32(0x8041).u32(64);
    EXPECT_EQ(relay(1, true, 1, pbuf.done()), 16);
    Request change(30, true);
    // 0x40000000 pairs of 8 bytes make 2^33, which is 0 in 32 bits: a size check done in 32-bit
    // arithmetic would let this count through.
    change.body().u32(kWin).u32(0x40000000).u32(1).u32(1);
    EXPECT_EQ(relay(1, true, 1, change.done()), 16);
    // A refused creation must not leave its id in the database.
    EXPECT_EQ(LookupIDByType(qorx::RES_GLXPBUFFER, kPbuf), 0u);
    EXPECT_TRUE(sent().empty());
}

}  // namespace

namespace {

using namespace glxtest;

// With the "resource" trace on, each free callback names the object it destroys.
TEST_F(GlxObjects, FreeCallbacksTraceTheirObjects) {
    ASSERT_EQ(relay(7, false, 1, createContext(false, kCtx, 0x21, 0)), 0);
    Request glxPixmap(13, false);
    glxPixmap.body().u32(0).u32(0x21).u32(kPix).u32(kGlxPix);
    ASSERT_EQ(relay(7, false, 1, glxPixmap.done()), 0);
    createPbufferAndWindow();
    // Looked up before the database is freed, since the trace lines are checked against these host
    // ids.
    const uint32_t ctx = qorx::LookupIDByType(qorx::RES_GLXCONTEXT, kCtx);
    const uint32_t pix = qorx::LookupIDByType(qorx::RES_GLXPIXMAP, kGlxPix);
    const uint32_t pbuf = qorx::LookupIDByType(qorx::RES_GLXPBUFFER, kPbuf);
    const uint32_t win = qorx::LookupIDByType(qorx::RES_GLXWINDOW, kGlxWin);
    const uint32_t client = qorx::LookupIDByType(qorx::RES_GLXCLIENT, 7);
    DebugCapture capture;
    // Switched on after the creations, so that the capture covers the freeing.
    unPrintMask |= TRACE_RESOURCE;
    qorx::FreeAllResources();
    char line[128];
    // The first element spells out std::tuple so that the list's type can be deduced; the braced
    // ones after it are converted to that type.
    for (auto [name, remote, host] : {std::tuple{"FreeGLXContext", kCtx, ctx}, {"FreeGLXPixmap", kGlxPix, pix},
                                      {"FreeGLXPbuffer", kPbuf, pbuf}, {"FreeGLXWindow", kGlxWin, win},
                                      {"FreeGLXClient", 7u, client}}) {
        snprintf(line, sizeof line, "%s: (0x%x, 0x%x)\n", name, remote, host);
        EXPECT_NE(captured.find(line), std::string::npos) << line << captured;
    }
    // Freeing the client records is traced but sends the host nothing.
    EXPECT_EQ(sent().size(), 8u) << "four creations, four destroys";
}

}  // namespace
