// The process entry's loop decisions over a recording table of the window calls and a
// clock the test moves: the waits of the reconnect loop, its time limit and final
// texts, a closed window, a run without any window, the unlock prompt, the argument
// list of the next run, the language option and the end-of-session decision.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "engine/client/client_main.h"
#include "engine/client/process_entry.h"
#include "foundation/bstring.h"

namespace {

// PBKDF2-SHA256 (1000 rounds) of "L1" + "s3cret" with the salt "0123456789abcdef".
const char* const kLockHash = "MDEyMzQ1Njc4OWFiY2RlZg==:KeidweFPt0tliX/om1Hw1UBZ2Sf5qz8nZ+T9PrS7t/o=";

uint64_t fakeNowMs = 0;
uint64_t fakeClock() { return fakeNowMs; }

// What the window calls saw.
struct Recorder {
    std::vector<int> yields;            // seconds of each AutoReconnectDlgYield
    std::vector<std::string> closings;  // texts of AutoReconnectDlgSetButtonClose
    std::vector<std::string> infos;     // ShowInfoMessageWithTitle texts
    std::vector<std::string> entryTitles, entryMessages;
    std::vector<std::string> passwords;  // answers of the entry dialog, in order
    size_t nextPassword = 0;
    int creates = 0, waitCloses = 0;
    bool windowOpen = false;
    int closeAfterYields = -1;  // the user closes the window during this yield
} rec;

void yieldRec(int seconds) {
    rec.yields.push_back(seconds);
    fakeNowMs += uint64_t(seconds) * 1000u;
    if (rec.closeAfterYields >= 0 && int(rec.yields.size()) == rec.closeAfterYields) rec.windowOpen = false;
}
void createRec() {
    rec.creates++;
    rec.windowOpen = true;
}
int closedRec() { return rec.windowOpen ? 0 : 1; }
void setCloseRec(const char* text) { rec.closings.push_back(text); }
void waitCloseRec() {
    rec.waitCloses++;
    rec.windowOpen = false;
}
void infoRec(const char*, const char* text) { rec.infos.push_back(text); }
void entryRec(const char* title, const char* message, int, const char*, const char*, const char*, const char*, int) {
    rec.entryTitles.push_back(title);
    rec.entryMessages.push_back(message);
    if (rec.nextPassword >= rec.passwords.size()) {
        bPrepareStr = 0;  // the second button: cancelled
        return;
    }
    const std::string& pw = rec.passwords[rec.nextPassword++];
    bassigncstr(password, pw.c_str());
    bPrepareStr = 1;
}

void installWindow() {
    engineGuiCalls.AutoReconnectDlgYield = yieldRec;
    engineGuiCalls.AutoReconnectDlgCreate = createRec;
    engineGuiCalls.AutoReconnectDlgClosed = closedRec;
    engineGuiCalls.AutoReconnectDlgSetButtonClose = setCloseRec;
    engineGuiCalls.AutoReconnectDlgWaitClose = waitCloseRec;
}

void loadConfig(const char* json) {
    XCONFIGsetRoot(cJSON_Parse(json));
    XCONFIGload();
}

class ReconnectLoop : public ::testing::Test {
protected:
    void SetUp() override {
        rec = Recorder{};
        engineGuiCalls = EngineGuiCalls{};
        engineGuiCalls.ShowInfoMessageWithTitle = infoRec;
        engineGuiCalls.RunEntryDlg = entryRec;
        fakeNowMs = 1'000'000'000ull;
        processEntrySetClockForTest(fakeClock);
        auto_reconnect = AR_TRY_FIRST;
        bLockSession = 0;
        bPrepareStr = 0;
        loadConfig("{}");
    }
    void TearDown() override {
        processEntrySetClockForTest(nullptr);
        engineGuiCalls = EngineGuiCalls{};
        auto_reconnect = -1;
        bLockSession = 0;
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
    }
    // Runs the loop's decisions as the process entry does (no client main between
    // them: every attempt fails with the host unreachable) and returns the number of
    // attempts made.
    static int attemptsUntilEnd(int cap = 1000) {
        int attempts = 0;
        while (attempts < cap && CONNmngrAutoReconnectCheckContinue()) attempts++;
        return attempts;
    }
};

TEST_F(ReconnectLoop, WaitsFiveSecondsThenOneThenFifteenPastAMinute) {
    installWindow();
    loadConfig(R"({"ReconnectMaxTimeout": 600})");
    ASSERT_TRUE(CONNmngrAutoReconnectCheckContinue());
    EXPECT_EQ(rec.creates, 1);
    EXPECT_EQ(auto_reconnect, AR_TRY_NEXT);
    EXPECT_EQ(auto_reconnect_attempted, 1);
    // The loss: 5 s, then the pending events; no wait before the first attempt.
    EXPECT_EQ(rec.yields, (std::vector<int>{5, 0}));
    rec.yields.clear();
    int attempts = attemptsUntilEnd();
    // After the first minute the waits are 15 s; the limit of 600 s ends the loop.
    ASSERT_GE(rec.yields.size(), 4u);
    std::vector<int> waits;
    for (int y : rec.yields)
        if (y) waits.push_back(y);
    size_t ones = 0;
    while (ones < waits.size() && waits[ones] == 1) ones++;
    EXPECT_EQ(ones, 55u);  // 5 s at the loss + 55 one-second waits = 60 s
    for (size_t i = ones; i < waits.size(); i++) EXPECT_EQ(waits[i], 15) << i;
    EXPECT_GT(attempts, 60);
    EXPECT_EQ(rec.closings, (std::vector<std::string>{"Failed to reconnect after trying for 600 seconds."}));
    EXPECT_EQ(rec.waitCloses, 1);
    EXPECT_EQ(auto_reconnect, AR_UNUSED);
    EXPECT_FALSE(CONNmngrAutoReconnectCheckContinue());
}

TEST_F(ReconnectLoop, TheLimitsFinalTextsAndNoLimit) {
    struct Case {
        const char* config;
        uint64_t after;  // seconds since the first attempt
        bool ends;
        const char* text;
    };
    const Case cases[] = {
        {"{}", 86401, true, "Failed to reconnect after trying for 24 hours."},
        {"{}", 86400, false, nullptr},
        {R"({"ReconnectMaxTimeout": 600})", 601, true, "Failed to reconnect after trying for 600 seconds."},
        {R"({"ReconnectMaxTimeout": 0})", 1000000, false, nullptr},
        {R"({"ReconnectMaxTimeout": -5})", 1000000, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " after " + std::to_string(c.after));
        rec = Recorder{};
        installWindow();
        loadConfig(c.config);
        auto_reconnect = AR_TRY_FIRST;
        ASSERT_TRUE(CONNmngrAutoReconnectCheckContinue());
        fakeNowMs = (time_first_tried + c.after) * 1000u;
        EXPECT_EQ(CONNmngrAutoReconnectCheckContinue(), !c.ends);
        if (c.ends) {
            EXPECT_EQ(rec.closings, std::vector<std::string>{c.text});
            EXPECT_FALSE(rec.windowOpen);
        } else {
            EXPECT_TRUE(rec.closings.empty());
        }
    }
}

TEST_F(ReconnectLoop, AClosedWindowEndsTheLoopWithoutAnotherAttempt) {
    installWindow();
    // The user cancels during the 5 s wait of the loss.
    rec.closeAfterYields = 1;
    EXPECT_FALSE(CONNmngrAutoReconnectCheckContinue());
    // ...or during a later wait.
    rec = Recorder{};
    installWindow();
    auto_reconnect = AR_TRY_FIRST;
    rec.closeAfterYields = 5;
    EXPECT_EQ(attemptsUntilEnd(), 2);
    EXPECT_TRUE(rec.closings.empty());
}

TEST_F(ReconnectLoop, WithoutAWindowOneAttemptIsMade) {
    EXPECT_EQ(attemptsUntilEnd(), 1);
    EXPECT_TRUE(rec.yields.empty());
    EXPECT_EQ(auto_reconnect, AR_TRY_NEXT);
    // A run that ends without a decision (-1) or with none wanted ends the loop.
    for (int state : {-1, AR_UNUSED, AR_STOP}) {
        auto_reconnect = state;
        EXPECT_FALSE(CONNmngrAutoReconnectCheckContinue()) << state;
    }
}

TEST_F(ReconnectLoop, UnlockPromptTriesThreeTimes) {
    loadConfig(R"({"DisplayNum": 7})");
    snprintf(pszRemember_Host, sizeof pszRemember_Host, "desk.example:5510");
    snprintf(szSessionLockPasswordHash, sizeof szSessionLockPasswordHash, "%s", kLockHash);
    snprintf(szLaunchID, sizeof szLaunchID, "L1");
    snprintf(szsessionName, sizeof szsessionName, "Desk");
    snprintf(szuserName, sizeof szuserName, "alice");
    snprintf(szgroupName, sizeof szgroupName, "staff");
    nSessionLockTimeout = 15;
    struct Case {
        std::vector<std::string> answers;
        int result;
        std::vector<std::string> infos;
    };
    const std::string wrong = "Password is empty or incorrect.";
    const std::string three = "You have entered an invalid password 3 times. Your session is suspended.";
    const Case cases[] = {
        {{"s3cret"}, 1, {}},
        {{"no", "nope", "s3cret"}, 1, {wrong, wrong}},
        {{"a", "b", "c", "s3cret"}, 0, {wrong, wrong, three}},
        {{}, 0, {}},             // cancelled
        {{"no"}, 0, {wrong}},    // a wrong one, then cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.size());
        rec = Recorder{};
        rec.passwords = c.answers;
        engineGuiCalls.RunEntryDlg = entryRec;
        EXPECT_EQ(getPassword(), c.result);
        EXPECT_EQ(rec.infos, c.infos);
        ASSERT_FALSE(rec.entryTitles.empty());
        EXPECT_EQ(rec.entryTitles[0], "Quillo Dravel Client - desk.example:7");
        EXPECT_EQ(rec.entryMessages[0],
                  "Your session Desk has been locked due to 15 minute(s) of inactivity set by the administrator for "
                  "user group staff.\nPlease enter your password to unlock the session.");
    }
    // Without a dialog the prompt counts as cancelled.
    engineGuiCalls.RunEntryDlg = nullptr;
    bPrepareStr = 1;
    EXPECT_EQ(getPassword(), 0);
}

TEST_F(ReconnectLoop, ALockedSessionAsksForThePasswordAndShowsNoWindow) {
    installWindow();
    snprintf(szSessionLockPasswordHash, sizeof szSessionLockPasswordHash, "%s", kLockHash);
    snprintf(szLaunchID, sizeof szLaunchID, "L1");
    bLockSession = 1;
    rec.passwords = {"bad", "s3cret"};
    ASSERT_TRUE(CONNmngrAutoReconnectCheckContinue());
    EXPECT_EQ(rec.creates, 0);
    EXPECT_EQ(bLockSession, 0);
    EXPECT_EQ(rec.entryTitles.size(), 2u);
    // The one attempt fails: without a window the loop ends.
    EXPECT_FALSE(CONNmngrAutoReconnectCheckContinue());

    // Three wrong passwords, or a cancel, end the process with status 0.
    for (const std::vector<std::string>& answers :
         {std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{}}) {
        rec.passwords = answers;
        rec.nextPassword = 0;
        auto_reconnect = AR_TRY_FIRST;
        bLockSession = 1;
        EXPECT_EXIT(CONNmngrAutoReconnectCheckContinue(), ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(ReconnectLoop, EndOfSessionDecision) {
    // A session that ends locked flips the state although the connection did not
    // break, and takes the lock record from the configuration.
    loadConfig(R"({"SessionLockTimeout": 20, "SessionLockPasswordHash": "h", "LaunchID": "L9",
                   "XAppName": "Desk", "UserLoginName": "bob", "SessionLockUserGroup": "ops"})");
    struct Case {
        int before, locked, switching, after;
    };
    const Case cases[] = {
        {AR_UNUSED, 1, 0, AR_TRY_FIRST}, {-1, 1, 0, AR_TRY_FIRST},        {AR_TRY_FIRST, 1, 0, AR_TRY_NEXT},
        {AR_TRY_NEXT, 1, 0, AR_TRY_FIRST}, {AR_UNUSED, 0, 1, AR_TRY_FIRST}, {AR_UNUSED, 0, 0, AR_UNUSED},
        {AR_TRY_NEXT, 0, 0, AR_TRY_NEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + "/" + std::to_string(c.locked) + "/" + std::to_string(c.switching));
        auto_reconnect = c.before;
        bLockSession = c.locked;
        bSwitchingNetwork = c.switching;
        szuserName[0] = 0;
        CONNmngrCleanup();
        EXPECT_EQ(auto_reconnect, c.after);
        EXPECT_EQ(bSwitchingNetwork, 0);
        if (c.locked) {
            EXPECT_EQ(nSessionLockTimeout, 20);
            EXPECT_STREQ(szSessionLockPasswordHash, "h");
            EXPECT_STREQ(szLaunchID, "L9");
            EXPECT_STREQ(szsessionName, "Desk");
            EXPECT_STREQ(szuserName, "bob");
            EXPECT_STREQ(szgroupName, "ops");
        }
    }
    // Without a configuration tree the record is empty.
    XCONFIGsetRoot(nullptr);
    bLockSession = 1;
    CONNmngrCleanup();
    EXPECT_EQ(nSessionLockTimeout, 0);
    EXPECT_STREQ(szLaunchID, "");
}

TEST(RebuildArgv, TheNextRunsArguments) {
    struct Case {
        const char *host, *cookie, *token, *certfp, *user, *autoserver;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"h:5510", "", "", "", "", "", {"qorc", "-server", "h:5510", "-resume", "", "-certfp", "", "-username", ""}},
        {"a;b", "ck", "tok", "ab12", "al", "b:1",
         {"qorc", "-server", "a;b", "-cookie", "ck", "-resume", "tok", "-certfp", "ab12", "-username", "al",
          "-autoserver", "b:1"}},
    };
    char prog[] = "qorc";
    prog_name = prog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.size());
        snprintf(pszRemember_CommandlineHost, REMEMBER_SIZE, "%s", c.host);
        snprintf(pszRemember_Cookie, REMEMBER_SIZE, "%s", c.cookie);
        snprintf(pszRemember_Certfp, REMEMBER_SIZE, "%s", c.certfp);
        snprintf(pszRemember_Username, REMEMBER_SIZE, "%s", c.user);
        snprintf(pszRemember_AutoServer, REMEMBER_SIZE, "%s", c.autoserver);
        // The record always holds a text (empty without a token from the server).
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "AutoReconnectToken", c.token);
        XCONFIGsetRoot(root);
        XCONFIGload();
        rebuild_argv();
        std::vector<std::string> got;
        for (int i = 0; i < NEW_ARGV_ENTRIES && new_argv[i]; i++) got.push_back(new_argv[i]);
        EXPECT_EQ(got, c.want);
        for (size_t i = c.want.size(); i < NEW_ARGV_ENTRIES; i++) EXPECT_EQ(new_argv[i], nullptr);
    }
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
}

TEST(LanguageOption, SetsTheLocaleOfAKnownCodeOnly) {
    struct Case {
        std::vector<std::string> argv;
        const char* locale;  // null: nothing changed
    };
    const Case cases[] = {
        {{"qorc", "-lang", "jpn"}, "ja_JP.UTF-8"},
        {{"qorc", "-server", "x", "-lang", "deu", "-lang", "fra"}, "de_DE.UTF-8"},
        {{"qorc", "-lang", "twi"}, "zh_TW.UTF-8"},
        {{"qorc", "-lang", "JPN"}, nullptr},
        {{"qorc", "-lang"}, nullptr},
        {{"qorc", "-lang", "xx", "-lang", "jpn"}, nullptr},
        {{"qorc", "jpn"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        setenv("LANG", "C", 1);
        setenv("LANGUAGE", "C", 1);
        setenv("LC_ALL", "C", 1);
        std::vector<char*> argv;
        for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        const char* got = languageTranslate(int(c.argv.size()), argv.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string want = c.locale ? c.locale : "C";
        EXPECT_EQ(got ? std::string(got) : "C", want);
        for (const char* var : {"LANG", "LANGUAGE", "LC_ALL"}) EXPECT_EQ(getenv(var), want) << var;
        EXPECT_EQ(printed, c.locale ? "lang=" + want + "\n" : "");
    }
}

}  // namespace
