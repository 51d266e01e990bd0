// The GLX relay over a scripted host (fuzz/host_harness.h): its set-up is Xvfb's
// (maximum request length 65535 words), its GLX major opcode is set by the fixture,
// and everything the relay writes is collected and cut into requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../fuzz/host_harness.h"
#include "glx_rig.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/glx/glx.h"

namespace glxtest {

constexpr uint8_t kHostGlxMajor = 152;

class GlxScripted : public ::testing::Test {
protected:
    void SetUp() override { open(""); }
    // Opens the scripted host with these answers queued (they follow the set-up).
    void open(const std::string& answers) {
        close();
        host_ = std::make_unique<qorxtest::ScriptedHost>();
        ASSERT_TRUE(host_->ok());
        if (!answers.empty()) host_->feed(answers);
        host_->play();
        qorx::gpXio = host_->conn();
        ASSERT_TRUE(prepareRelay(kHostGlxMajor, 100, 160));
    }
    void close() {
        if (!host_) return;
        qorx::FreeAllResources();
        qorx::glxReleaseClientTable();
        dropUnansweredRelays(host_->conn());
        qorx::gpXio = nullptr;
        host_.reset();
    }
    void TearDown() override {
        close();
        qorx::hostExt = qorx::HostExtensions{};
        qorx::hostGlxFirstError = 0;
    }
    // Everything written so far, as requests (the host's stream is closed then).
    std::vector<Bytes> sent() {
        host_->finish();
        std::vector<Bytes> out;
        EXPECT_TRUE(splitRequests(host_->sent(), &out)) << "a written request's length does not fit its bytes";
        return out;
    }
    // The request as the host receives it: the relay's major opcode in byte 0.
    static Bytes onHost(Bytes request) {
        request[0] = kHostGlxMajor;
        return request;
    }
    qorxtest::ScriptedHost& host() { return *host_; }

private:
    std::unique_ptr<qorxtest::ScriptedHost> host_;
};

}  // namespace glxtest
