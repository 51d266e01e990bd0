// The certificate warning on the whole road, tried as a user would: qorc started with
// a fingerprint that does not match the scripted server's certificate shows the
// security warning (looked at with xwininfo and a screenshot); Return on its default
// button opens the certificate viewer over it (window class read with xprop); Escape
// closes the viewer, Escape closes the warning, and the program ends with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "support/tls_pki.h"

namespace {

using namespace std::chrono_literals;

const std::string kLsanOptions =
    "intercept_tls_get_addr=0:suppressions=" + qortest::sourcePath("tests/support/gtk/lsan.supp");

// The id of the visible window whose name matches the pattern, or "".
std::string findWindow(const std::string& pattern) {
    std::string out;
    if (qortest::xdotool("search --onlyvisible --name '" + pattern + "'", &out) != 0) return "";
    return out.substr(0, out.find('\n'));
}

std::string onDisplay(const std::string& command) {
    std::string out;
    qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() + " " + command, &out);
    return out;
}

int widthOf(const std::string& id) {
    const std::string info = onDisplay("xwininfo -id " + id);
    const size_t at = info.find("Width:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

class QorcCertificateWarning : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(qortest::GtkRig::instance(), nullptr);
        wm_ = new qortest::BackgroundProgram;
        ASSERT_TRUE(qortest::startOpenbox(*wm_)) << wm_->log();
    }
    static void TearDownTestSuite() {
        delete wm_;
        wm_ = nullptr;
    }
    static inline qortest::BackgroundProgram* wm_ = nullptr;
};

TEST_F(QorcCertificateWarning, WrongPinShowsTheWarningAndTheViewerThenEnds) {
    const qortest::TlsPki& pki = qortest::testPki();
    ASSERT_TRUE(pki.ok);
    // A self-signed certificate no node authority vouches for.
    const std::string cert = pki.cert("unrelated"), key = pki.key("unrelated");
    qortest::FakeSessionServer server(R"([{"op":"pm_probe"},{"op":"pm_cookie","cert":")" + cert + R"(","key":")" +
                                      key + R"("},{"op":"session_tls","cert":")" + cert + R"(","key":")" + key +
                                      R"("},{"op":"wait","ms":60000}])");
    ASSERT_GT(server.port(), 0);
    const std::string wrongPin(64, 'A');
    ASSERT_NE(wrongPin, qortest::sha256Hex(cert));
    qortest::TempDir home, runtime;
    qortest::BackgroundProgram qorc;
    ASSERT_TRUE(qorc.start({std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc", "-server",
                            "127.0.0.1:" + std::to_string(server.port()), "-cookie", "c00kie", "-certfp", wrongPin},
                           {"HOME=" + home.path(), "XDG_RUNTIME_DIR=" + runtime.path(), "USER=qortest",
                            "LSAN_OPTIONS=" + kLsanOptions, "WAYLAND_DISPLAY"}));

    std::string warning;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return !(warning = findWindow("Security warning")).empty() || !qorc.running(); },
                                    60s))
        << qorc.log();
    ASSERT_FALSE(warning.empty()) << "no warning; the program ended:\n" << qorc.log();
    EXPECT_GE(widthOf(warning), 550);
    // The pictures stay in the build folder for a look afterwards.
    const std::string shots = QOR_BINARY_DIR;
    EXPECT_TRUE(qortest::screenshotWindow(std::stoul(warning), shots + "/certificate_warning.png"));

    // Return on the default button opens the viewer; the warning stays.
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + warning + " key Return"), 0);
    std::string viewer;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return !(viewer = findWindow("^Certificate Viewer - ")).empty(); }, 30s));
    EXPECT_NE(onDisplay("xprop -id " + viewer + " WM_CLASS").find("\"qorc\", \"Quillo Dravel\""), std::string::npos);
    EXPECT_NE(onDisplay("xprop -id " + viewer + " WM_NAME").find("Certificate Viewer - 127.0.0.1"), std::string::npos);
    EXPECT_TRUE(qortest::screenshotWindow(std::stoul(viewer), shots + "/certificate_viewer.png"));
    EXPECT_FALSE(findWindow("Security warning").empty());

    // Escape closes the viewer, then the warning; the program ends with status 0.
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + viewer + " key Escape"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return findWindow("^Certificate Viewer - ").empty(); }, 30s));
    EXPECT_TRUE(qorc.running()) << "closing the viewer ended the program";
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + warning + " key Escape"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return !qorc.running(); }, 60s)) << qorc.log();
    EXPECT_EQ(qorc.exitStatus(), 0) << qorc.log();
}

}  // namespace
