// The base of the main window's GUI suites: one openbox for the suite, and for each
// test a home and temporary directory of its own with the user directories set up
// (CONFIGinit), the pixmaps of the source tree, and the session configuration helper.
// Subclasses call enterHome() first in SetUp and leaveHome() last in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"

namespace qortest {

class MainWndSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(GtkRig::instance(), nullptr);
        wm_ = new BackgroundProgram;
        ASSERT_TRUE(startOpenbox(*wm_)) << wm_->log();
        mainWndRegisterSignals(GTK_TYPE_WINDOW);
    }
    static void TearDownTestSuite() {
        delete wm_;
        wm_ = nullptr;
    }

    void enterHome() {
        ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
        const char* home = getenv("HOME");
        savedHome_ = home ? home : "";
        const std::string work = root_.file("work"), tmp = root_.file("tmp");
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
        ASSERT_EQ(chdir(work.c_str()), 0);
        setenv("HOME", root_.path().c_str(), 1);
        setenv("USER", "tester", 1);
        CONFIGsetTempRootForTest(tmp.c_str());
        testing::internal::CaptureStderr();
        const int ok = CONFIGinit("qorc");
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(ok, 0) << err;
    }

    // The configuration, the settings and the session owner go; the home and the
    // working directory are put back.
    void leaveHome() {
        guiCfgRootShutdown();
        guiSessionOwnerReset();
        XCONFIGshutdown();
        SETTINGScleanup();
        CONFIGsetTempRootForTest(nullptr);
        setenv("HOME", savedHome_.c_str(), 1);
        if (chdir(savedCwd_) != 0) ADD_FAILURE() << "chdir back";
    }

    // The session configuration as both the engine and the GUI copy hold it.
    static void config(const std::string& json) {
        cJSON* a = cJSON_Parse(json.c_str());
        ASSERT_NE(a, nullptr) << json;
        XCONFIGsetRoot(a);
        XCONFIGload();
        guiCfgRootSet(cJSON_Parse(json.c_str()));
    }

    TempDir root_;

private:
    char savedCwd_[4096] = {};
    std::string savedHome_;
    static inline BackgroundProgram* wm_ = nullptr;
};

}  // namespace qortest
