// The GLX relay against Xvfb +iglx (GLX answers, GL draws nothing: replies are
// compared, not pixels).  The captured streams of glxinfo and glxgears go in as
// slot-100 payloads with their recorded sequence numbers, in the host's byte order
// and in the other one (converted by this test's own encoder); replies come back
// as captured; host objects are counted over X-Resource; and a request that would
// carry another X request behind its length reaches nothing.
#include <gtest/gtest.h>

#include <xcb/glx.h>
#include <xcb/xcb.h>

#include <map>
#include <set>
#include <string>

#include "../display/host_fixture.h"
#include "engine/pio.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/visual_map.h"
#include "support/host_res_counter.h"
#include "support/plova_dispatch.h"
#include "support/test_util.h"
#include "support/x11_recorder.h"
#include "support/xvfb_server.h"
#include "capture_encoding.h"
#include "x11_stream.h"

namespace {

using namespace glxtest;
using qorxtest::Host;

// Errors the host connection has reported through sio.onerror. SetUp zeroes it after installing
// countError, so each GlxReal test starts from 0. The count is complete only after a sync, because
// X errors arrive asynchronously.
int hostErrors = 0;
int countError(SioPtr, void*, int) {
    hostErrors++;
    return 0;
}

// GLX minor opcodes this relay forwards; the others answer 1.
bool forwarded(uint8_t minor) { return (minor >= 1 && minor <= 32) || (minor >= 101 && minor <= 159); }

// What the relay answers a captured request (in host order): QueryServerString
// with a name other than the vendor, the version and the extensions is refused.
int expectedResult(const Bytes& r) {
    // Minors 33 to 100 fall in the gap between the two forwarded ranges, so the captured 34 and 35
    // are expected to answer 1.
    if (!forwarded(r[1])) return 1;
    // The name follows the 4-byte request header and the 4-byte screen, hence offset 8. The read
    // is in host order, so callers must pass the captured bytes and not the converted ones.
    if (r[1] == 19 && (get32(r, 8) < 1 || get32(r, 8) > 3)) return 8;
    return 0;
}

// The relayed messages by the client's sequence (most significant byte first for
// a client of the other byte order).
std::map<uint16_t, Bytes> bySequence(const std::vector<Bytes>& messages, bool big) {
    // Two messages with the same sequence collapse into one entry, the later one winning. A caller
    // that wants to notice a request answered twice has to compare the map's size with the
    // vector's.
    std::map<uint16_t, Bytes> out;
    for (const Bytes& m : messages) {
        // An 8-byte message header precedes the X reply, whose sequence sits at its offset 2,
        // hence 10 and 11. From a big-endian client the bytes 0x12 0x34 give 0x1234.
        const uint16_t s = big ? static_cast<uint16_t>(m[10] << 8 | m[11]) : get16(m, 10);
        out[s] = m;
    }
    return out;
}

// The host's GLX FBConfig of a visual.
uint32_t fbconfigOfVisual(const std::string& display, uint32_t visual) {
    // A connection of its own keeps these requests out of the sequence numbers of the fixture's
    // connection. xcb_connect returns an object even when it fails, so the error is queried and
    // the disconnect runs on both paths.
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    uint32_t found = 0;
    if (!xcb_connection_has_error(c)) {
        xcb_glx_get_fb_configs_reply_t* r = xcb_glx_get_fb_configs_reply(c, xcb_glx_get_fb_configs(c, 0), nullptr);
        if (r) {
            const uint32_t* p = xcb_glx_get_fb_configs_property_list(r);
            // The first matching configuration ends the search. If none matches, the result stays
            // 0, which the caller has to check.
            for (uint32_t i = 0; i < r->num_FB_configs && !found; i++) {
                uint32_t id = 0, vis = 0;
                for (uint32_t k = 0; k < r->num_properties; k++) {
                    // The list is flat: each configuration has num_properties pairs of attribute
                    // and value. With 28 properties, configuration 1 starts at word 2 * 28 = 56,
                    // its attribute there and its value at 57.
                    const uint32_t a = p[2 * (i * r->num_properties + k)], v = p[2 * (i * r->num_properties + k) + 1];
                    if (a == 0x8013) id = v;   // GLX_FBCONFIG_ID
                    if (a == 0x800B) vis = v;  // GLX_VISUAL_ID
                }
                // Compared only after all pairs of the configuration are read, so the order of the
                // two attributes does not matter. vis starts at 0, so asking for visual 0 would
                // match a configuration without one.
                if (vis == visual) found = id;
            }
            free(r);
        }
    }
    xcb_disconnect(c);
    return found;
}

// One Xvfb serves the whole suite, while every test gets a new host connection and newly set
// global relay state. The relay works through globals, so whatever SetUp puts in place TearDown
// has to take back, or the next test inherits it.
class GlxReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server outlives each test's connection. Without -noreset, X would reset itself
        // whenever its last client leaves, which can happen between two tests. +iglx permits the
        // indirect contexts the relay needs.
        xvfb = new qortest::XvfbServer;
        ASSERT_TRUE(xvfb->start({"-noreset", "+extension", "GLX", "+iglx"})) << xvfb->log();
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        host = new Host(xvfb->display());
        ASSERT_TRUE(host->opened);
        host->c->sio.onerror = countError;
        hostErrors = 0;
        qorx::xioListExtensions(host->c);
        // The server assigns the major opcode and the event and error bases at run time, so they
        // are looked up on this connection and handed to the relay instead of being constants.
        const qorx::XioExtension* glx = qorx::xioFindExtension(host->c, "GLX");
        ASSERT_NE(glx, nullptr);
        ASSERT_TRUE(prepareRelay(glx->major_opcode, glx->first_event, glx->first_error));
        // With this hook, freeing a window resource also destroys its host window. enterWindows
        // relies on it, since nothing here destroys those windows explicitly.
        qorx::setDeleteType(qorx::RES_WINDOW, qorxtest::destroyWindowOnHost);
        ASSERT_TRUE(qorx::visualMapperReset());
        // The previous pointer is kept for TearDown. From here on, what the relay sends to the
        // client is collected in pio.requests, where relayed() picks it up.
        saved = SharedPio;
        SharedPio = pio.pio();
    }
    void TearDown() override {
        // Freeing comes first, while the connection, the client table and the window hook still
        // exist, since deleting a resource can send requests to the host. The sync after it lets
        // the host process them before the connection goes.
        qorx::FreeAllResources();
        qorx::glxReleaseClientTable();
        qorx::visualMapperRelease();
        host->sync();
        SharedPio = saved;
        qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
        qorx::hostExt = qorx::HostExtensions{};
        qorx::hostGlxFirstError = 0;
        delete host;
    }
    // The capture's windows as resources with host windows of this test.
    void enterWindows(const Capture& cap) {
        for (const XRequest& r : cap.requests) {
            // Core opcode 1 is CreateWindow; its window id follows the 4-byte header. Requests
            // with another opcode are skipped, so the capture must contain the creation of each
            // window it draws to.
            if (r.bytes[0] != 1) continue;
            // The record passes to the resource database and is not freed here. calloc leaves the
            // fields that are not set below at zero.
            auto* rec = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
            rec->remote_id = get32(r.bytes, 4);
            // AddResource yields the id for the host side, and the window is created under exactly
            // that id. The record thus ties the captured id to a window that really exists on this
            // server.
            rec->host_id = qorx::AddResource(rec->remote_id, qorx::RES_WINDOW, rec);
            qorxtest::createWindow(*host, rec->host_id, 0, 0, 300, 300, 0, 0);
        }
    }
    // The replies relayed since the last call (minor 51 messages).
    std::vector<Bytes> relayed() {
        // The flush pushes out buffered requests and the sync waits for the host to handle them.
        // Reading pio.requests without both could miss late replies, and hostErrors would be
        // incomplete too.
        host->c->sio.flush(&host->c->sio);
        host->sync();
        std::vector<Bytes> out;
        // An X reply or error has at least 32 bytes, so with the 8-byte message header a relayed
        // one has at least 40. Other messages are skipped here and then dropped by the clear.
        for (const auto& r : pio.requests)
            if (r.size() >= 40 && r[1] == 51) out.push_back(r);
        pio.requests.clear();
        return out;
    }
    std::map<std::string, int> counts() {
        host->sync();
        std::map<std::string, int> out;
        // Must be EXPECT: the fatal ASSERT form returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(qortest::hostResourceCounts(xvfb->display(), host->id(0), &out));
        return out;
    }
    // glxgears' stream, its visual mapped to the same host visual.
    void replayGlxgears(bool big, uint16_t client) {
        // Runs in two passes: the first relays the GLX requests and checks the result codes, the
        // second matches the collected replies against the recorded answers.
        Capture cap;
        ASSERT_TRUE(cap.load("glxgears"));
        enterWindows(cap);
        int renders = 0;
        for (const XRequest& x : cap.requests) {
            if (x.bytes[0] != cap.glxMajor) continue;
            // r stays in host order, as expectedResult and the visual lookup need it; in is the
            // copy that is sent and may be converted.
            Bytes r = x.bytes;
            const uint8_t minor = r[1];
            // The session's visual is the same visual of an Xvfb like this one.
            if (minor == 3) {
                ASSERT_TRUE(qorx::visualMapperAdd(get32(r, 8), get32(r, 8)));
            }
            Bytes in = r;
            std::string why;
            // Only forwarded minors need a fully converted body. The others are turned down by
            // their number, so for them only the length in bytes 2 and 3 is reversed.
            if (big && forwarded(r[1])) {
                ASSERT_TRUE(toBigEndian(r, &in, &why)) << why;
            } else if (big) {
                std::reverse(in.begin() + 2, in.begin() + 4);  // the length, for the entry's check
            }
            const int rc = relay(payload(client, big ? 1 : 0, x.sequence, in));
            EXPECT_EQ(rc, expectedResult(r)) << "minor " << int(minor) << " seq " << x.sequence;
            if (minor == 1) renders++;
        }
        // Keeps the test from passing on a capture that holds no Render at all.
        EXPECT_GT(renders, 0);
        const auto replies = relayed();
        EXPECT_EQ(hostErrors, 0) << "host errors during the stream";
        // The forwarded requests with replies: IsDirect, MakeCurrent, GetDrawableAttributes
        // and the GL single request GenLists come back as captured (the rewritten ones have their own tests).
        const auto bySeq = bySequence(replies, big);
        size_t k = 0;
        for (const XRequest& x : cap.requests) {
            const uint8_t m = x.bytes[1];
            if (x.bytes[0] != cap.glxMajor || !(m == 5 || m == 6 || m == 29 || m == 104)) continue;
            const XAnswer* a = cap.answerOf(x.sequence);
            ASSERT_NE(a, nullptr);
            ASSERT_EQ(bySeq.count(x.sequence), 1u) << x.sequence;
            // Drops the 8-byte message header, leaving the X reply itself, which can be laid
            // beside the captured one.
            Bytes got(bySeq.at(x.sequence).begin() + 8, bySeq.at(x.sequence).end());
            ++k;
            // Turns a big-endian reply back into host order field by field: sequence at 2, length
            // at 4, then the words that the particular reply holds.
            if (big) {
                std::reverse(got.begin() + 2, got.begin() + 4);
                std::reverse(got.begin() + 4, got.begin() + 8);
                // The answer to minor 6 is a single byte at offset 8, so it must stay put; the
                // other three have a 4-byte word there.
                if (x.bytes[1] != 6) std::reverse(got.begin() + 8, got.begin() + 12);
                if (x.bytes[1] == 104) std::reverse(got.begin() + 12, got.begin() + 16);
                // The attribute list of minor 29 starts after the 32-byte reply and consists of
                // 4-byte words only, so each is reversed separately.
                if (x.bytes[1] == 29)
                    for (size_t at = 32; at + 4 <= got.size(); at += 4)
                        std::reverse(got.begin() + long(at), got.begin() + long(at + 4));
            }
            // Checked by itself because the sequence is zeroed on both sides before the replies
            // are compared as a whole.
            EXPECT_EQ(get16(got, 2), x.sequence) << "the client's own sequence";
            Bytes want = a->bytes;
            // Extra bytes behind the captured length are ignored. The min prevents a shorter reply
            // from being filled up with zeros, so it still fails the comparison.
            got.resize(std::min(got.size(), want.size()));
            patch(got, 2, 0, 2, false);
            patch(want, 2, 0, 2, false);
            EXPECT_EQ(got, want) << "reply to minor " << int(x.bytes[1]);
        }
        // bySequence merges duplicates, so equal sizes mean that no sequence was answered twice.
        EXPECT_EQ(bySeq.size(), replies.size()) << "one reply per request";
        EXPECT_GT(k, 0u);
    }

    static qortest::XvfbServer* xvfb;
    Host* host = nullptr;
    qortest::RecordingPio pio;
    PioPtr saved = nullptr;
};
qortest::XvfbServer* GlxReal::xvfb = nullptr;

TEST_F(GlxReal, GlxgearsStreamInTheHostsOrder) { replayGlxgears(false, 1); }

TEST_F(GlxReal, GlxgearsStreamInTheOtherOrder) { replayGlxgears(true, 2); }

TEST_F(GlxReal, GlxinfoStreamContextRequestsAndRefusedQueries) {
    Capture cap;
    ASSERT_TRUE(cap.load("glxinfo"));
    enterWindows(cap);
    for (const XRequest& x : cap.requests) {
        if (x.bytes[0] != cap.glxMajor) continue;
        const uint8_t minor = x.bytes[1];
        EXPECT_EQ(relay(payload(3, 0, x.sequence, x.bytes)), expectedResult(x.bytes)) << int(minor);
        // These minors are refused; sending them again shows that the first refusal left nothing
        // behind that changes the second answer.
        if (minor == 34 || minor == 35) {
            EXPECT_EQ(relay(payload(3, 0, x.sequence, x.bytes)), 1);
        }
    }
    const auto replies = relayed();
    EXPECT_EQ(hostErrors, 0);
    const auto bySeq = bySequence(replies, false);
    size_t k = 0;
    for (const XRequest& x : cap.requests) {
        if (x.bytes[0] != cap.glxMajor || !(x.bytes[1] == 5 || x.bytes[1] == 6)) continue;
        ASSERT_EQ(bySeq.count(x.sequence), 1u) << x.sequence;
        // Takes exactly the 32 bytes after the message header, the fixed size of both replies
        // compared here.
        Bytes got(bySeq.at(x.sequence).begin() + 8, bySeq.at(x.sequence).begin() + 40);
        ++k;
        const XAnswer* a = cap.answerOf(x.sequence);
        ASSERT_NE(a, nullptr);
        Bytes want(a->bytes.begin(), a->bytes.begin() + 32);
        EXPECT_EQ(get16(got, 2), x.sequence);
        patch(got, 2, 0, 2, false);
        patch(want, 2, 0, 2, false);
        EXPECT_EQ(got, want) << int(x.bytes[1]);
    }
    EXPECT_GT(k, 0u);
}

TEST_F(GlxReal, FreeingTheDatabaseLeavesNoGlxObjectOnTheHost) {
    const uint32_t fb = fbconfigOfVisual(xvfb->display(), static_cast<uint32_t>(host->c->setup->screens[0].root_visual));
    ASSERT_NE(fb, 0u);
    const auto before = counts();
    for (uint32_t i = 0; i < 3; i++) {
        Request n(24, false);
        n.body().u32(0x200001 + i).u32(fb).u32(0).u32(0x8014).u32(0).u8(0).zeros(3);
        ASSERT_EQ(relay(payload(1, 0, 1, n.done())), 0);
    }
    // A fourth context is created and destroyed by request. The later FreeAllResources must not
    // destroy it again, which would show up as a host error.
    Request n(24, false);
    n.body().u32(0x200011).u32(fb).u32(0).u32(0x8014).u32(0).u8(0).zeros(3);
    ASSERT_EQ(relay(payload(1, 0, 1, n.done())), 0);
    Request destroy(4, false);
    destroy.body().u32(0x200011);
    ASSERT_EQ(relay(payload(1, 0, 2, destroy.done())), 0);
    const auto during = counts();
    EXPECT_EQ(hostErrors, 0);
    // Without this check the final comparison would also hold if the counter did not see contexts
    // at all.
    EXPECT_NE(during, before) << "the contexts are not counted on the host";
    qorx::FreeAllResources();
    // counts() syncs first, so errors from the destroy requests have arrived before hostErrors is
    // checked below.
    const auto after = counts();
    EXPECT_EQ(after, before);
    EXPECT_EQ(hostErrors, 0) << "a context destroyed twice";
}

TEST_F(GlxReal, UnknownContextComesBackAsTheHostsGlxBadContext) {
    Request isDirect(6, false);
    // No context has this id. The relay still answers 0, because the request is well formed and
    // the host is the one to reject it later, by an X error.
    isDirect.body().u32(0x2FFFFF);
    ASSERT_EQ(relay(payload(4, 0, 0x1234, isDirect.done())), 0);
    const auto replies = relayed();
    ASSERT_EQ(replies.size(), 1u);
    const Bytes& e = replies[0];
    // An X error starts with 0 where a reply starts with 1; its code is the next byte, at 9 in the
    // message.
    EXPECT_EQ(e[8], 0) << "an error";
    EXPECT_EQ(e[9], 0) << "GLXBadContext, lowered by the host's first GLX error";
    EXPECT_EQ(get16(e, 10), 0x1234);
    EXPECT_EQ(hostErrors, 1) << "the host connection reports every host error as well";
}

// A Render whose length field covers 8 bytes, with a core ChangeProperty on the
// root behind it: refused whole, the root gets no such property.
TEST_F(GlxReal, RequestBehindTheLengthFieldNeverReachesTheDisplay) {
    // The atom is created beforehand so that xprop knows the name and reports the property as
    // missing, not the atom.
    const uint32_t atom = qorx::xioInternAtom(host->c, "QOR_GLX_SMUGGLED");
    ASSERT_NE(atom, 0u);
    Bytes r = renderRequest(false, 0, {});
    Enc prop;
    // A complete request in itself: 24 fixed bytes and 4 of data make 28, or 7 words. A host that
    // got these bytes would read them as its next request.
    prop.u8(18).u8(0).u16(7).u32(host->root()).u32(atom).u32(31).u8(8).zeros(3).u32(4).raw({'o', 'w', 'n', 'd'});
    r.insert(r.end(), prop.bytes().begin(), prop.bytes().end());
    EXPECT_EQ(relay(payload(1, 0, 1, r)), 16);
    host->sync();
    std::string out;
    qortest::runCommand("DISPLAY=" + xvfb->display() + " xprop -root QOR_GLX_SMUGGLED 2>&1", &out);
    EXPECT_EQ(out.find("owned"), std::string::npos) << out;
    // Also proves that xprop ran and reached the server; an empty or failed output would not
    // contain this text.
    EXPECT_NE(out.find("not found"), std::string::npos) << out;
}

// A relayed string reply's string (n bytes at 12 with the NUL).
std::string relayedString(const Bytes& m) {
    const uint32_t n = get32(m, 20);
    // Returns an empty string if the count is 0, where n - 1 would wrap, or if it runs past the
    // message. A count of 22 yields 21 characters, the NUL left out.
    if (n == 0 || 40 + n > m.size()) return std::string();
    return std::string(m.begin() + 40, m.begin() + 40 + n - 1);
}

TEST_F(GlxReal, VersionVendorAndExtensionsAreThoseOfTheRelay) {
    Request version(7, false);
    version.body().u32(1).u32(4);
    ASSERT_EQ(relay(payload(1, 0, 0x10, version.done())), 0);
    for (uint32_t name : {1u, 2u, 3u}) {
        Request r(19, false);
        r.body().u32(0).u32(name);
        ASSERT_EQ(relay(payload(1, 0, static_cast<uint16_t>(0x10 + name), r.done())), 0);
    }
    const auto replies = relayed();
    EXPECT_EQ(hostErrors, 0);
    ASSERT_EQ(replies.size(), 4u);
    // The client asks for 1.4 and is told 1.3. The reply's major version is at its offset 8, so at
    // 16 here, with the minor version behind it.
    EXPECT_EQ(get32(replies[0], 16), 1u);
    EXPECT_EQ(get32(replies[0], 20), 3u);
    EXPECT_EQ(relayedString(replies[1]), "Tarvin Software (SGI)");
    // 21 characters and the NUL make 22 bytes, which take 6 words once padded to 24; the reply
    // length counts those words.
    EXPECT_EQ(get32(replies[1], 20), 22u);
    EXPECT_EQ(get32(replies[1], 12), 6u);
    EXPECT_EQ(relayedString(replies[2]), "1.3");
    EXPECT_EQ(get32(replies[2], 20), 4u);
    EXPECT_EQ(get32(replies[2], 12), 1u);
    EXPECT_EQ(relayedString(replies[3]), "GLX_EXT_visual_info GLX_EXT_visual_rating GLX_EXT_import_context ");
    // Another name: refused, nothing reaches the host.
    const uint32_t sequence = host->c->sequence;
    Request other(19, false);
    other.body().u32(0).u32(4);
    EXPECT_EQ(relay(payload(1, 0, 0x20, other.done())), 8);
    // An unchanged sequence means no request was issued. It must be compared before relayed(),
    // whose sync may itself use the connection.
    EXPECT_EQ(host->c->sequence, sequence);
    EXPECT_TRUE(relayed().empty());
}

// The configuration replies as the host's (read with xcb-glx), but every visual id
// the session's: the mapped one, 0 for the others.
TEST_F(GlxReal, ConfigurationRepliesCarryTheSessionsVisualIds) {
    xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    // Copies a whole reply: 32 bytes plus the length field at offset 4, counted in words. A length
    // of 10 gives 72 bytes.
    auto raw = [](const void* r) {
        const auto* p = static_cast<const uint8_t*>(r);
        const uint32_t words = get32(Bytes(p, p + 8), 4);
        return Bytes(p, p + 32 + size_t{words} * 4);
    };
    xcb_glx_get_visual_configs_reply_t* v = xcb_glx_get_visual_configs_reply(c, xcb_glx_get_visual_configs(c, 0), nullptr);
    xcb_glx_get_fb_configs_reply_t* f = xcb_glx_get_fb_configs_reply(c, xcb_glx_get_fb_configs(c, 0), nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(f, nullptr);
    Bytes visuals = raw(v), configs = raw(f);
    free(v);
    free(f);
    xcb_disconnect(c);
    const uint32_t props = get32(visuals, 12);
    // At least two visuals are needed, so that one is mapped and another one has to come back as
    // 0.
    ASSERT_GT(get32(visuals, 8), 1u);
    const uint32_t chosen = get32(visuals, 32);
    ASSERT_TRUE(qorx::visualMapperAdd(0x5A5, chosen));
    // The expected reply is the host's own with its visual ids replaced. Each configuration begins
    // with its id and spans props words: with 18 of them the second id is at 32 + 72 = 104.
    for (size_t at = 32; at + 4 <= visuals.size(); at += size_t{props} * 4)
        patch(visuals, at, get32(visuals, at) == chosen ? 0x5A5 : 0, 4, false);
    for (size_t at = 32; at + 8 <= configs.size(); at += 8)
        if (get32(configs, at) == 0x800B) patch(configs, at + 4, get32(configs, at + 4) == chosen ? 0x5A5 : 0, 4, false);

    Request gv(14, false);
    gv.body().u32(0);
    Request gf(21, false);
    gf.body().u32(0);
    // This vendor request must give the same configurations as minor 21, so its reply is held
    // against the same expected bytes.
    Request sgix(17, false);
    sgix.body().u32(65540).u32(0).u32(0);
    ASSERT_EQ(relay(payload(1, 0, 1, gv.done())), 0);
    ASSERT_EQ(relay(payload(1, 0, 2, gf.done())), 0);
    ASSERT_EQ(relay(payload(1, 0, 3, sgix.done())), 0);
    const auto replies = relayed();
    EXPECT_EQ(hostErrors, 0);
    ASSERT_EQ(replies.size(), 3u);
    const auto same = [](const Bytes& m, const Bytes& want) {
        Bytes got(m.begin() + 8, m.end());
        ASSERT_GE(got.size(), want.size());
        got.resize(want.size());
        Bytes w = want;
        patch(got, 2, 0, 2, false);
        patch(w, 2, 0, 2, false);
        EXPECT_EQ(got, w);
    };
    const auto plain = [](const Bytes& m) {
        // Deflated data: the message's own flags byte says so; inflate for the comparison.
        if (m[5] == 0) return m;
        // The first 40 bytes are never deflated. Behind them, a flags byte of 8 plus p means p
        // padding bytes at the end, so 11 leaves out the last 3.
        DynaBuf z = kpzUnzip(m.data() + 40, static_cast<uint32_t>(m.size() - 40 - (m[5] - 8)), 1 << 20, 1 << 24);
        Bytes out(m.begin(), m.begin() + 40);
        // If inflating fails, only the 40 leading bytes remain and the size check in same()
        // reports it.
        if (z) out.insert(out.end(), z->buf, z->buf + z->len);
        kpzZipDone(z);
        out[5] = 0;
        return out;
    };
    same(plain(replies[0]), visuals);
    same(plain(replies[1]), configs);
    same(plain(replies[2]), configs);
}

// Vendor and single requests of a client of the other byte order, as the display
// receives them (through a recording relay): every field in the display's order.
TEST_F(GlxReal, OtherOrderRequestsReachTheDisplayInItsOrder) {
    qortest::X11Recorder rec;
    ASSERT_TRUE(rec.start(xvfb->display()));
    const uint8_t major = qorx::hostExt.glx.major;
    {
        // A second connection, led through the recorder to the same Xvfb, so the fixture's major
        // opcode holds for it as well. The sync before the block ends makes sure both requests
        // have passed the recorder.
        Host h(rec.display());
        ASSERT_TRUE(h.opened);
        h.c->sio.onerror = countError;
        Request histogram(17, true);
        histogram.body().u32(5).u32(0).u32(0x8024).u32(0x1908).u32(0x1401).u8(1).zeros(3);
        Request resident(143, true);
        resident.body().u32(0).u32(2).u32(0x10).u32(0x20);
        ASSERT_EQ(relay(payload(2, 1, 7, histogram.done())), 0);
        ASSERT_EQ(relay(payload(2, 1, 8, resident.done())), 0);
        h.sync();
    }
    // The relay works on gpXio. The inner Host is gone by now, so the pointer goes back to the
    // fixture's connection, which TearDown still uses.
    qorx::gpXio = host->c;
    pio.requests.clear();
    rec.stop();
    std::vector<XRequest> sentToDisplay;
    ASSERT_TRUE(parseRequests(rec.requests(), &sentToDisplay));
    std::vector<Bytes> glx;
    for (const XRequest& x : sentToDisplay)
        if (x.bytes[0] == major) glx.push_back(x.bytes);
    ASSERT_EQ(glx.size(), 2u);
    Request wantHistogram(17, false);
    wantHistogram.body().u32(5).u32(0).u32(0x8024).u32(0x1908).u32(0x1401).u8(1).zeros(3);
    Request wantResident(143, false);
    wantResident.body().u32(0).u32(2).u32(0x10).u32(0x20);
    Bytes a = wantHistogram.done(), b = wantResident.done();
    // The expected requests are built with the encoder's major opcode; the display gets the one it
    // assigned to GLX.
    a[0] = b[0] = major;
    EXPECT_EQ(glx[0], a);
    EXPECT_EQ(glx[1], b);
}

// Stands outside the fixture, whose SetUp requires GLX. It therefore resets hostExt and releases
// the client table itself.
TEST(GlxRealNoGlx, HostWithoutGlxAnswersOneAndSendsNothing) {
    qortest::XvfbServer x;
    ASSERT_TRUE(x.start({"-noreset", "-extension", "GLX"})) << x.log();
    Host host(x.display());
    ASSERT_TRUE(host.opened);
    qorx::xioListExtensions(host.c);
    EXPECT_EQ(qorx::xioFindExtension(host.c, "GLX"), nullptr);
    qorx::hostExt = qorx::HostExtensions{};
    const uint32_t sequence = host.c->sequence;
    EXPECT_EQ(relay(payload(1, 0, 1, renderRequest(false, 0, {}))), 1);
    EXPECT_EQ(host.c->sequence, sequence);
    qorx::glxReleaseClientTable();
}

}  // namespace
