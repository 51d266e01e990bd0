// The host connection against a scripted host: answer matching across unanswered
// requests, refused writes, generations and the 16-bit wrap; events held back while
// replies are pending; GenericEvent framing; host time; answers that claim more than
// they hold; error traces and reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/host_harness.h"
#include "debug_capture.h"
#include "engine/desktop.h"
#include "engine/read_thread.h"
#include "foundation/log.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/xio_connection.h"

using qorxtest::hostError;
using qorxtest::hostEvent;
using qorxtest::hostReply;
using qorxtest::ScriptedHost;

namespace {

const uint8_t kNoOperation[4] = {127, 0, 1, 0};
const uint8_t kGetInputFocus[4] = {43, 0, 1, 0};

struct Calls {
    std::vector<std::string> seen;  // tag of each callback, in order
};
struct Tagged {
    Calls* calls;
    std::string tag;
};
void record(const uint8_t* answer, int32_t length, void* context) {
    auto* t = static_cast<Tagged*>(context);
    t->calls->seen.push_back(t->tag + (answer[0] == 1 ? ":reply" : ":error") + std::to_string(length));
}

std::vector<std::string> handled;
void onEvent(qorx::XioConnection* c, uint8_t* ev) {
    handled.push_back("event" + std::to_string(ev[0] & 0x7F) + (c->replies->waiting ? ":waiting" : ""));
}

TEST(XioScripted, OpensOnTheCapturedSetup) {
    ScriptedHost h;
    ASSERT_TRUE(h.ok());
    const qorx::XioSetup* st = h.conn()->setup;
    ASSERT_NE(st, nullptr);
    EXPECT_STREQ(st->vendor, "The X.Org Foundation");
    EXPECT_EQ(st->resource_id_base, 0x200000u);
    EXPECT_EQ(h.conn()->sequence, 1u);
    EXPECT_EQ(h.conn()->generation, 1u);
    EXPECT_EQ(h.conn()->sio.expect, 32);
    h.finish();
    // The set-up request: little-endian, protocol 11.0, no authority entry for the
    // local host in the test's environment is not assumed: only the fixed fields.
    ASSERT_TRUE(h.sent().empty());
}

// Answers come in order: an answer retires the nodes older than its request, a
// refused write leaves no armed node behind, and the 16-bit numbers wrap.
TEST(XioScripted, AnswersRetireOlderNodesAndSurviveTheWrap) {
    Calls calls;
    Tagged a{&calls, "a"}, b{&calls, "b"}, d{&calls, "d"};
    {
        // A node armed for a request that gets no answer does not block later replies.
        ScriptedHost h;
        ASSERT_TRUE(h.ok());
        qorx::XioConnection* c = h.conn();
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &a));
        c->send(c, kNoOperation, 4);  // sequence 1, never answered
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &b));
        c->send(c, kGetInputFocus, 4);  // sequence 2
        h.feed(hostReply(2));
        h.play();
        h.receiveAll();
        EXPECT_EQ(calls.seen, std::vector<std::string>{"b:reply32"});
        EXPECT_FALSE(qorx::xioReplyPending(c));
    }
    calls.seen.clear();
    {
        // A refused write disarms its registration: the next request's answer goes to
        // the next registration only, and the refused request used no number.
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &a));
        EXPECT_EQ(c->send(c, kGetInputFocus, 0), 0);
        EXPECT_EQ(c->sequence, 1u);
        c->send(c, kGetInputFocus, 4);  // sequence 1, no registration
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &b));
        c->send(c, kGetInputFocus, 4);  // sequence 2
        h.feed(hostReply(1) + hostReply(2));
        h.play();
        h.receiveAll();
        EXPECT_EQ(calls.seen, std::vector<std::string>{"b:reply32"});
    }
    calls.seen.clear();
    {
        // Two registrations without a request between them: the second one counts.
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &a));
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &b));
        c->send(c, kGetInputFocus, 4);
        h.feed(hostReply(1));
        h.play();
        h.receiveAll();
        EXPECT_EQ(calls.seen, std::vector<std::string>{"b:reply32"});
    }
    calls.seen.clear();
    {
        // Across the wrap: 65535, then 0 (unregistered), then 1.
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        c->sequence = 0xFFFF;
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &a));
        c->send(c, kGetInputFocus, 4);
        c->send(c, kGetInputFocus, 4);
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &d));
        c->send(c, kGetInputFocus, 4);
        EXPECT_EQ(c->sequence, 2u);
        h.feed(hostReply(0xFFFF) + hostReply(0) + hostError(1, 2, 7, 43));
        h.play();
        h.receiveAll();
        EXPECT_EQ(calls.seen, (std::vector<std::string>{"a:reply32", "d:error32"}));
    }
}

TEST(XioScripted, SendWaitEndsAfterUnansweredRequestsAndAtEndOfStream) {
    {
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        Calls calls;
        Tagged a{&calls, "a"};
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &a));
        c->send(c, kNoOperation, 4);  // 1: no answer ever
        h.feed(hostReply(2, std::string(24, '\x11')));
        h.play();
        const uint8_t* r = c->sendWait(c, kGetInputFocus, 4);  // 2
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r[0], 1);
        EXPECT_EQ(qorx::xioGet16(r + 2), 2);
        EXPECT_EQ(r[8], 0x11);
        EXPECT_TRUE(calls.seen.empty());
    }
    {
        // After the generation rises, the late reply is consumed without its callback.
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        Calls calls;
        Tagged a{&calls, "a"};
        ASSERT_TRUE(qorx::xioRegisterReply(c, record, &a));
        c->send(c, kGetInputFocus, 4);
        c->generation++;
        h.feed(hostReply(1) + hostReply(2));
        h.play();
        EXPECT_NE(c->sendWait(c, kGetInputFocus, 4), nullptr);
        EXPECT_TRUE(calls.seen.empty());
        EXPECT_FALSE(qorx::xioReplyPending(c));
    }
    {
        // No answer at all: the host's end of stream ends the wait with null.
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        h.play();
        EXPECT_EQ(c->sendWait(c, kGetInputFocus, 4), nullptr);
        EXPECT_TRUE(sioEof(&c->sio));
    }
}

TEST(XioScripted, EventsWaitWhileAReplyIsPending) {
    ScriptedHost h;
    qorx::XioConnection* c = h.conn();
    handled.clear();
    qorx::xioSetEventHandler(c, 28, onEvent);
    qorx::xioSetEventHandler(c, 12, onEvent);
    h.feed(hostEvent(28, 0, 12, 1000) + hostReply(1) + hostEvent(12, 1));
    h.play();
    ASSERT_NE(c->sendWait(c, kGetInputFocus, 4), nullptr);
    // The PropertyNotify came during the wait: queued, not handled.
    EXPECT_TRUE(handled.empty());
    c->dispatchQueued(c);
    EXPECT_EQ(handled, std::vector<std::string>{"event28"});
    h.receiveAll();
    EXPECT_EQ(handled, (std::vector<std::string>{"event28", "event12"}));
}

std::vector<uint8_t> generic;
void onGeneric(qorx::XioConnection*, uint8_t* ev) {
    generic.assign(ev, ev + 32 + 4 * qorx::xioGet32(ev + 4));
}

TEST(XioScripted, GenericEventArrivesWhole) {
    ScriptedHost h;
    qorx::XioConnection* c = h.conn();
    qorx::xioSetEventHandler(c, 35, onGeneric);
    std::string ev = hostEvent(35, 0, 4, 16);  // 16 words follow
    for (int i = 0; i < 64; i++) ev.push_back(static_cast<char>(i + 1));
    h.feed(ev + hostEvent(35 | 0x80, 0, 4, 0));
    h.play();
    h.receiveAll();
    // The last one handled is the sent GenericEvent without extra bytes; check the
    // first by its tail as it arrived.
    ASSERT_EQ(generic.size(), 32u);
    generic.clear();
    ScriptedHost h2;
    qorx::xioSetEventHandler(h2.conn(), 35, onGeneric);
    h2.feed(ev);
    h2.play();
    h2.receiveAll();
    ASSERT_EQ(generic.size(), 96u);
    EXPECT_EQ(generic[32], 1);
    EXPECT_EQ(generic[95], 64);
}

// The host's time comes from the first event that carries it, never from a window id.
TEST(XioScripted, HostTimeFromTheFirstTimedEvent) {
    struct Row {
        const char* name;
        std::string events;
        uint32_t expected;  // 0: not fixed
    };
    const uint32_t T = 0x40000000;
    const Row rows[] = {
        {"expose-map-then-property", hostEvent(12, 0, 4, 0x00600001) + hostEvent(19, 0, 4, 0x00600001) +
                                         hostEvent(28, 0, 12, T),
         T},
        {"key-press-with-time", hostEvent(2, 0, 4, T + 5) + hostEvent(28, 0, 12, T), T + 5},
        {"current-time-skipped", hostEvent(4, 0, 4, 0) + hostEvent(28, 0, 12, T), T},
        {"only-window-events", hostEvent(12, 0, 4, 0x00600001) + hostEvent(22, 0, 4, 0x00600001), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        qorx::gpXio = c;
        h.feed(row.events);
        h.play();
        h.receiveAll();
        if (row.expected == 0) {
            EXPECT_EQ(c->time_flags & 1, 0u);
        } else {
            ASSERT_EQ(c->time_flags & 1, 1u);
            // hostTime runs on from the event's time: within a minute of it.
            EXPECT_LT(qorx::hostTime() - row.expected, 60000u);
        }
        qorx::gpXio = nullptr;
    }
}

// Answers whose counts claim more than their bytes hold are not read past their end.
TEST(XioScripted, CountsBoundedByTheAnswer) {
    {
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        std::string body(24, '\0');
        body[0] = 100;  // name length 100 in a reply of no extra words
        h.feed(hostReply(1, body));
        h.play();
        EXPECT_EQ(qorx::xioGetAtomName(c, 300), nullptr);
    }
    {
        // The extension list stops at the last whole name.
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        std::string names = std::string(24, '\0') + "\x02" "AB" "\x03" "CDE" "\xC8" "XYZ";
        names.resize(24 + 12, '\0');
        std::string present(24, '\0');
        present[0] = 1;
        present[1] = static_cast<char>(140);
        present[2] = 90;
        present[3] = static_cast<char>(150);
        h.feed(hostReply(1, names, 3) + hostReply(2, present) + hostReply(3));
        h.play();
        qorx::xioListExtensions(c);
        ASSERT_EQ(c->nextensions, 2);
        EXPECT_STREQ(c->extensions[0].name, "AB");
        EXPECT_EQ(c->extensions[0].major_opcode, 140);
        EXPECT_EQ(c->extensions[0].first_event, 90);
        EXPECT_EQ(c->extensions[0].first_error, 150);
        EXPECT_STREQ(c->request_names[140], "AB");
        EXPECT_STREQ(c->extensions[1].name, "CDE");
        EXPECT_EQ(c->extensions[1].major_opcode, 0);
    }
    {
        // A host that places an extension below 128 does not rename a core request
        // (the name is freed with the list; the error traces keep reading the slot).
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        std::string names = std::string(24, '\0') + "\x03" "LOW";
        names.resize(24 + 4, '\0');
        std::string present(24, '\0');
        present[0] = 1;
        present[1] = 8;
        h.feed(hostReply(1, names, 1) + hostReply(2, present));
        h.play();
        qorx::xioListExtensions(c);
        ASSERT_EQ(c->nextensions, 1);
        EXPECT_EQ(c->extensions[0].major_opcode, 8);
        EXPECT_STREQ(c->request_names[8], "MapWindow");
    }
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "copied");
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        std::string body(24 + 8, '\0');
        body[0] = 31;   // type
        body[8] = 10;   // count 10 of format 32 in 2 words
        h.feed(hostReply(1, body, 32));
        h.play();
        qorx::XioProperty p{};
        p.window = 1;
        p.property = 2;
        EXPECT_EQ(inPlace ? qorx::xioGetPropertyInPlace(c, &p) : qorx::xioGetProperty(c, &p), 0);
        EXPECT_EQ(p.value, nullptr);
    }
}

TEST(XioScripted, SetupThatDoesNotHoldWhatItAnnouncesFails) {
    std::vector<uint8_t> whole(qorxtest::kXvfbSetup, qorxtest::kXvfbSetup + sizeof qorxtest::kXvfbSetup);
    qorx::XioSetup* st = qorx::xioParseSetup(WireCursor(whole.data(), whole.size()));
    ASSERT_NE(st, nullptr);
    int32_t n = 0;
    qorx::XioVisual* v = qorx::xioCollectVisuals(st, &n);
    EXPECT_GT(n, 0);
    free(v);
    qorx::xioFreeSetup(st);
    // Every cut of the reply fails (sampled), and so do lying counts.
    for (size_t cut = 0; cut < whole.size(); cut += 97) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(qorx::xioParseSetup(WireCursor(whole.data(), cut)), nullptr);
    }
    struct Lie {
        size_t at;
        uint8_t value;
    };
    for (const Lie lie : {Lie{28, 2}, Lie{29, 255}, Lie{24, 0xFF}, Lie{0, 0}, Lie{0, 2}}) {
        SCOPED_TRACE(lie.at);
        std::vector<uint8_t> bad = whole;
        bad[lie.at] = lie.value;
        EXPECT_EQ(qorx::xioParseSetup(WireCursor(bad.data(), bad.size())), nullptr);
    }
}

// Error traces and dumps: no dump for BadMatch on GetImage nor for SetInputFocus;
// every error goes to the session as the engine's error report (kind 1) when there
// is a session.
std::vector<std::vector<uint8_t>> reports;
int32_t recordSend(PioPtr, const uint8_t* bytes, int32_t length) {
    reports.emplace_back(bytes, bytes + length);
    return length;
}

// The session for the time of a test: a stand-in whose sends are recorded in `reports`.
struct RecordedSession {
    PioPtr saved = SharedPio;
    _Pio stand{};
    RecordedSession() {
        stand.send = recordSend;
        SharedPio = &stand;
    }
    ~RecordedSession() { SharedPio = saved; }
};

TEST(XioScripted, ErrorTracesDumpsAndReports) {
    struct Row {
        const char* name;
        uint8_t code, major;
        bool traced, dumped;
        const char* line;
    };
    const Row rows[] = {
        {"map-bad-window", 3, 8, true, true, "XError(1): MapWindow BadWindow resource-id=0x77\n"},
        {"get-image-bad-match", 8, 73, false, false, nullptr},
        {"set-input-focus-bad-window", 3, 42, true, false, "XError(1): SetInputFocus BadWindow resource-id=0x77\n"},
        {"extension-opcode", 2, 200, true, true, "XError(1): unknown(0xc8)(5) BadValue value=0x77\n"},
    };
    RecordedSession session;
    plovaDispatchSequence() = 0x0102030405060708ull;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DebugCapture cap;
        reports.clear();
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        c->sio.onerror = qorx::hostReportXError;
        h.feed(hostError(1, row.code, 0x77, row.major, 5));
        h.play();
        h.receiveAll();
        EXPECT_EQ(captured.find("XError(") != std::string::npos, row.traced) << captured;
        if (row.line) {
            EXPECT_NE(captured.find(row.line), std::string::npos) << captured;
        }
        EXPECT_EQ(captured.find("XError:") != std::string::npos, row.dumped) << captured;
        ASSERT_EQ(reports.size(), 1u);
        const std::vector<uint8_t>& r = reports[0];
        ASSERT_EQ(r.size(), 80u);
        // 128, 89, 20 words; kind 1, opcode 0, the code, 32 bytes of context.
        EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 8),
                  (std::vector<uint8_t>{128, 89, 20, 0, 1, 0, row.code, 32}));
        EXPECT_EQ(qorx::xioGet32(r.data() + 8), 0x05060708u);
        EXPECT_EQ(qorx::xioGet32(r.data() + 12), 0x01020304u);
        EXPECT_EQ(r[16], 0);
        EXPECT_EQ(r[17], row.code);
        EXPECT_EQ(qorx::xioGet32(r.data() + 20), 0x77u);
        EXPECT_EQ(r[26], row.major);
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 48, r.end()), std::vector<uint8_t>(32, 0));
    }
    plovaDispatchSequence() = 0;
}

// A request marked as one that may fail has its error taken quietly; an error of any
// other request is still reported, and a mark ends once a later request is answered,
// so that a number coming round again is not taken for it.
TEST(XioScripted, ForeseenErrorsAreNotReported) {
    const uint8_t kChangeAttributes[16] = {2, 0, 4, 0, 0x77, 0, 0, 0, 0, 8, 0, 0, 4, 0, 0, 0};
    struct Row {
        const char* name;
        bool marked;       // the request of sequence 1 is marked
        std::string feed;  // what the host answers
        size_t reports;
    };
    const Row rows[] = {
        {"marked, refused", true, hostError(1, 10, 0x77, 2), 0},
        {"not marked, refused", false, hostError(1, 10, 0x77, 2), 1},
        {"marked, the next request refused", true, hostError(2, 3, 0x77, 2), 1},
        {"marked, then an event of a later request, then a refusal with its number", true,
         hostEvent(22, 2) + hostError(1, 10, 0x77, 2), 1},
        {"marked, an event of that request itself first", true, hostEvent(22, 1) + hostError(1, 10, 0x77, 2), 0},
    };
    RecordedSession session;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DebugCapture cap;
        reports.clear();
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        c->sio.onerror = qorx::hostReportXError;
        c->send(c, kChangeAttributes, sizeof kChangeAttributes);  // sequence 1
        if (row.marked) qorx::xioErrorForeseen(c);
        c->send(c, kChangeAttributes, sizeof kChangeAttributes);  // sequence 2
        h.feed(row.feed);
        h.play();
        h.receiveAll();
        EXPECT_EQ(reports.size(), row.reports);
        // A reported error is traced too; a foreseen one leaves no error trace.
        EXPECT_EQ(captured.find("XError(") != std::string::npos, row.reports == 1) << captured;
    }
    {
        // Only the eight newest marks are kept.
        ScriptedHost h;
        qorx::XioConnection* c = h.conn();
        for (int i = 0; i < 10; i++) {
            c->send(c, kChangeAttributes, sizeof kChangeAttributes);
            qorx::xioErrorForeseen(c);
        }
        EXPECT_EQ(c->foreseen_count, 8);
        EXPECT_EQ(c->foreseen_errors[0], 3);
        EXPECT_EQ(c->foreseen_errors[7], 10);
    }
}

// Xvfb always offers depths 4, 8 and 16 besides the ones asked for: a host with only
// 1, 24 and 32 is the captured set-up with its other depths renumbered.
TEST(XioScripted, ScratchGcOnlyForOfferedDepths) {
    ScriptedHost h;
    qorx::XioConnection* c = h.conn();
    qorx::XioScreen& sc = c->setup->screens[0];
    for (int d = 0; d < sc.ndepths; d++)
        if (sc.depths[d].depth != 1 && sc.depths[d].depth != 24 && sc.depths[d].depth != 32) sc.depths[d].depth = 33;
    qorx::gpXio = c;
    xdt.scratchGC[24] = 0x200002;
    xdt.scratchGC_reserved[24] = 0x200003;
    EXPECT_EQ(qorx::hostGetScratchGC(8), 0u);
    EXPECT_EQ(c->sequence, 1u);
    EXPECT_EQ(qorx::hostGetScratchGC(24), 0x200002u);
    EXPECT_EQ(qorx::hostGetScratchGC(1), static_cast<uint32_t>(xdt.scratchGC[1]));
    qorx::gpXio = nullptr;
    xdt.scratchGC[24] = xdt.scratchGC_reserved[24] = 0;
    h.finish();
    // CopyGC from the default-valued twin with all 23 components.
    ASSERT_GE(h.sent().size(), 16u);
    EXPECT_EQ(h.sent().substr(0, 16), std::string("\x39\0\x04\0\x03\0\x20\0\x02\0\x20\0\xff\xff\x7f\0", 16));
}

// The RGB upload on a host whose depth-24 format has 32 bits a pixel: a 24-byte
// header, 1024 bytes of pixels, request length 262, the bytes at the offsets the
// pixel layout gives.
TEST(XioScripted, PutImageRgbRequest) {
    ScriptedHost h;
    qorx::XioConnection* c = h.conn();
    qorx::gpXio = c;
    c->pixel_conv[4] = 2;
    c->pixel_conv[5] = 1;
    c->pixel_conv[6] = 0;
    std::vector<uint8_t> rgb(16 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = static_cast<uint8_t>(i);
    qorx::xioPutImageRGB(0x200001, 0x200002, 24, 16, 16, rgb.data(), 16 * 16 * 4);
    qorx::gpXio = nullptr;
    h.finish();
    const std::string& s = h.sent();
    ASSERT_EQ(s.size(), 24u + 1024u);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    EXPECT_EQ(p[0], 72);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(qorx::xioGet16(p + 2), 262);
    EXPECT_EQ(qorx::xioGet16(p + 12), 16);
    EXPECT_EQ(p[21], 24);
    // Pixel 1: RGB 3, 4, 5 as 0x00030405 little-endian.
    EXPECT_EQ(qorx::xioGet32(p + 24 + 4), 0x00030405u);
}

bool broken = false;
void onBroken(SioPtr) { broken = true; }

TEST(XioScripted, OverlongReplyLengthEndsTheConnection) {
    ScriptedHost h;
    qorx::XioConnection* c = h.conn();
    c->sio.onbroken = onBroken;
    broken = false;
    std::string r = hostReply(1);
    r[4] = '\xDF';
    r[5] = r[6] = '\xFF';
    r[7] = 0x1F;  // 0x1FFFFFDF words
    h.feed(r);
    h.play();
    EXPECT_EQ(c->sendWait(c, kGetInputFocus, 4), nullptr);
    EXPECT_TRUE(broken);
    EXPECT_TRUE(sioEof(&c->sio));
}

// The conversions for clients of the other byte order: each reads back big-endian,
// and none touches more data than it is given.
TEST(ReplySwap, EachConversionReadsBackBigEndian) {
    auto be32 = [](const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; };
    struct Row {
        const char* name;
        qorx::ReplyConvertProc proc;
        uint32_t words, n;
        std::vector<int> header32;  // 32-bit header fields swapped
        int dataWidth;              // width of the data values swapped (0: none)
        int headerValueWidth;       // the single value at 16 (length 0, n 1)
    };
    const Row rows[] = {
        {"8and12", qorx::glxSwapReply8and12, 2, 2, {8, 12}, 0, 0},
        {"shorts", qorx::glxSwapReplyShorts, 2, 4, {8, 12}, 2, 0},
        {"shorts-single", qorx::glxSwapReplyShorts, 0, 1, {8, 12}, 0, 2},
        {"ints", qorx::glxSwapReplyInts, 2, 2, {8, 12}, 4, 0},
        {"ints-single", qorx::glxSwapReplyInts, 0, 1, {8, 12}, 0, 4},
        {"ints-lying-count", qorx::glxSwapReplyInts, 2, 1000, {8, 12}, 4, 0},
        {"doubles", qorx::glxSwapReplyDoubles, 2, 1, {8, 12}, 8, 0},
        {"doubles-single", qorx::glxSwapReplyDoubles, 0, 1, {8, 12}, 0, 8},
        {"words", qorx::glxSwapReplyWords, 2, 2, {8, 12, 16}, 4, 0},
        {"16to27", qorx::glxSwapReply16to27, 2, 2, {16, 20, 24}, 0, 0},
        {"16to23", qorx::glxSwapReply16to23, 2, 2, {16, 20}, 0, 0},
        {"16", qorx::glxSwapReply16, 2, 2, {16}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint8_t h[32];
        for (int i = 0; i < 32; i++) h[i] = static_cast<uint8_t>(0xA0 + i);
        h[0] = 1;
        qorx::xioPut16(h + 2, 0x1234);
        qorx::xioPut32(h + 4, row.words);
        qorx::xioPut32(h + 12, row.n);
        uint8_t before[32];
        memcpy(before, h, 32);
        std::vector<uint8_t> data(4 * row.words);
        for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i + 1);
        const std::vector<uint8_t> dataBefore = data;
        row.proc(h, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(h[2], 0x12);
        EXPECT_EQ(h[3], 0x34);
        EXPECT_EQ(be32(h + 4), row.words);
        for (int at : row.header32) EXPECT_EQ(be32(h + at), qorx::xioGet32(before + at)) << at;
        for (int i = 0; i < row.headerValueWidth; i++) EXPECT_EQ(h[16 + i], before[16 + row.headerValueWidth - 1 - i]);
        if (row.dataWidth) {
            const size_t count = std::min<size_t>(row.n, data.size() / row.dataWidth);
            for (size_t v = 0; v < count; v++)
                for (int i = 0; i < row.dataWidth; i++)
                    EXPECT_EQ(data[v * row.dataWidth + i], dataBefore[v * row.dataWidth + row.dataWidth - 1 - i]);
            for (size_t i = count * row.dataWidth; i < data.size(); i++) EXPECT_EQ(data[i], dataBefore[i]);
        } else {
            EXPECT_EQ(data, dataBefore);
        }
    }
}

}  // namespace
