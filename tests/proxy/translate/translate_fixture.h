// What the translation tests share: an Xvfb as the host display, reached through
// xtrace so that every request qorcx sends is decoded independently, the host
// prepared as engine start prepares it, qorcx's handler table installed, and the
// session's packets dispatched through it with their answers recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../display/adaptor_fixture.h"
#include "../engine/prepare_fixture.h"
#include "engine/desktop.h"
#include "foundation/log.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/shadow_hooks.h"
#include "proxy/translate/translate_slots.h"
#include "support/host_res_counter.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/test_util.h"
#include "support/xtrace_proxy.h"
#include "support/xvfb_server.h"

namespace qorxtest {

using qortest::plova::Packet;
using qortest::plova::Writer;

// One Xvfb with its xtrace for the whole suite; each test prepares the host anew.
class TranslateTest : public ::testing::Test {
protected:
    static void startServers(const std::vector<std::string>& xvfbArgs) {
        dir = new qortest::TempDir;
        xvfb = new qortest::XvfbServer;
        ASSERT_TRUE(xvfb->start(xvfbArgs)) << xvfb->log();
        trace = new qortest::XtraceProxy;
        ASSERT_TRUE(trace->start(xvfb->display(), dir->file("host-trace.txt")));
    }
    // The same with openbox managing the display.
    static void startManagedServers(const std::vector<std::string>& screen) {
        dir = new qortest::TempDir;
        managed = new AdaptorDisplay;
        ASSERT_TRUE(managed->start(true, screen)) << managed->xvfb.log();
        xvfb = &managed->xvfb;
        trace = new qortest::XtraceProxy;
        ASSERT_TRUE(trace->start(xvfb->display(), dir->file("host-trace.txt")));
    }
    static void stopServers() {
        delete trace;
        trace = nullptr;
        if (managed) {
            delete managed;
            managed = nullptr;
        } else {
            delete xvfb;
        }
        xvfb = nullptr;
        delete dir;
        dir = nullptr;
    }
    // The display most suites use: one 640 x 480 screen of depth 24.
    static void startDefaultServers() { startServers({"-noreset", "-screen", "0", "640x480x24"}); }
    void SetUp() override {
        savedWm_ = xdt.wm;
        ASSERT_NE(trace, nullptr);
        prepared = std::make_unique<PreparedDisplay>(trace->display());
        ASSERT_TRUE(prepared->ok) << prepared->error;
        qorx::chooseHostVisual(qorx::gpXio);
        qorx::setRemoteIdMask(0x1FFFFF);
        qorx::resetHostToRemoteMap();
        qorx::qorxInstallHandlerLayer();
        // The callbacks are put into the resource database's table when the table is
        // first filled; tests of other files may have emptied slots since.
        PlovaHandlerLayer scratch{};
        qorx::fillGCSlots(scratch);
        qorx::fillColormapSlots(scratch);
        qorx::fillCursorSlots(scratch);
        hostErrors() = 0;
        qorx::gpXio->sio.onerror = countError;
        xdt.aborted = 0;
        xdt.dispatchException = 0;
        traceStart = trace->output().size();
    }
    void TearDown() override {
        qorx::FreeAllResources();
        prepared.reset();
        xdt.wm = savedWm_;
    }

    // Dispatches the packets as one batch; the last error report's code (0: none).
    int dispatch(const std::vector<Packet>& packets) {
        pio.requests.clear();
        qortest::dispatchPackets(pio.pio(), packets);
        return qortest::lastErrorResult(pio.requests);
    }
    int dispatch(const Packet& p) { return dispatch(std::vector<Packet>{p}); }

    // Rows of one packet each and the answer it must get.
    struct AnswerRow {
        const char* name;
        Packet p;
        int want;
    };
    void expectAnswers(const std::vector<AnswerRow>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(dispatch(row.p), row.want);
        }
    }

    // A round trip on the host connection: everything sent before it was handled.
    void sync() {
        static const uint8_t req[4] = {43, 0, 1, 0};
        ASSERT_NE(qorx::gpXio->sendWait(qorx::gpXio, req, 4), nullptr);
    }
    // What xtrace decoded of this test's requests, up to a marker that proves it has
    // seen everything sent so far.
    std::string traced() {
        static int n = 0;
        const std::string name = "qorx-test-mark-" + std::to_string(++n);
        // InternAtom only-if-exists: the name shows in the trace, nothing is made.
        std::vector<uint8_t> req(8 + ((name.size() + 3) & ~size_t{3}), 0);
        req[0] = 16;
        req[1] = 1;
        qorx::xioPut16(req.data() + 2, static_cast<uint32_t>(req.size() / 4));
        qorx::xioPut16(req.data() + 4, static_cast<uint32_t>(name.size()));
        memcpy(req.data() + 8, name.data(), name.size());
        EXPECT_NE(qorx::gpXio->sendWait(qorx::gpXio, req.data(), static_cast<int32_t>(req.size())), nullptr);
        std::string out;
        EXPECT_TRUE(qortest::waitUntil(
            [&] {
                out = trace->output();
                return out.find(name, traceStart) != std::string::npos;
            },
            std::chrono::seconds(20)));
        const size_t end = out.find(name, traceStart);
        return end == std::string::npos ? std::string() : out.substr(traceStart, end - traceStart);
    }
    // Starts a new stretch of the trace.
    void markTrace() {
        (void)traced();
        traceStart = trace->output().size();
    }

    // The resources qorcx's host connection holds, by type.
    std::map<std::string, int> hostResources() {
        sync();
        std::map<std::string, int> out;
        EXPECT_TRUE(qortest::hostResourceCounts(xvfb->display(),
                                                static_cast<uint32_t>(qorx::gpXio->setup->resource_id_base), &out));
        return out;
    }
    uint32_t hostIdOf(uint32_t type, uint32_t remote) { return qorx::LookupIDByType(type, remote); }

    static int& hostErrors() {
        static int n = 0;
        return n;
    }
    static int countError(SioPtr, void*, int) {
        hostErrors()++;
        return 0;
    }

    static inline qortest::TempDir* dir = nullptr;
    static inline qortest::XvfbServer* xvfb = nullptr;
    static inline AdaptorDisplay* managed = nullptr;
    static inline qortest::XtraceProxy* trace = nullptr;
    std::unique_ptr<PreparedDisplay> prepared;
    qortest::RecordingPio pio;
    size_t traceStart = 0;
    // The window-manager mode a test may change, put back after it.
    int savedWm_ = 0;
};

// The debug trace of the resource category while it lives (one at a time).
class ResourceTraces {
public:
    ResourceTraces() : savedMask_(unPrintMask) {
        text().clear();
        unPrintMask |= TRACE_RESOURCE;
        kpzSetDebugHook([](const char* t, int len) { text().append(t, static_cast<size_t>(len)); });
    }
    ~ResourceTraces() {
        kpzSetDebugHook(nullptr);
        unPrintMask = savedMask_;
    }
    ResourceTraces(const ResourceTraces&) = delete;
    ResourceTraces& operator=(const ResourceTraces&) = delete;
    static std::string& text() {
        static std::string s;
        return s;
    }

private:
    uint32_t savedMask_;
};

// Packets of the slots under test, as a session server sends them.
inline Packet createPixmapPacket(uint32_t id, uint16_t width, uint16_t height, uint8_t depth) {
    return Writer().u32(id).u8(1).u16(0).u16(0).u16(width).u16(height).u8(depth).packet(1);
}
inline Packet idPacket(uint8_t opcode, uint32_t id) { return Writer().u32(id).packet(opcode); }
using qortest::plova::createWindowPacket;
using qortest::plova::sessionRootPacket;

// The shadow tree's hooks as engine start fills them while it lives.
class EngineShadowOps {
public:
    EngineShadowOps() : saved_(qorx::shadowScreenOps) {
        qorx::fillShadowScreenOps(&ops_);
        qorx::shadowScreenOps = &ops_;
    }
    ~EngineShadowOps() { qorx::shadowScreenOps = saved_; }
    EngineShadowOps(const EngineShadowOps&) = delete;
    EngineShadowOps& operator=(const EngineShadowOps&) = delete;

private:
    qorx::ShadowScreenOps ops_{};
    qorx::ShadowScreenOps* saved_;
};

}  // namespace qorxtest
