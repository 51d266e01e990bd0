/*
 * Runs the client main once, then repeats it while the continue check allows. A run reports its
 * end only through globals such as auto_reconnect and bLockSession. The check turns these into a
 * prompt, a window or a wait, and moves the state from AR_TRY_FIRST to AR_TRY_NEXT. Each repeat
 * gets a list rebuilt from the pszRemember_ buffers and the configuration, so those must still
 * hold the last run's values when the check returns true. Dialogs are reached through
 * engineGuiCalls, whose entries are tested for null before use.
 */
#include "engine/client/process_entry.h"

#include <X11/Xlib.h>
#include <libintl.h>
#include <sys/time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/engine_start.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "engine/client/client_main.h"
#include "foundation/bstring.h"
#include "foundation/credential.h"
#include "foundation/log.h"

const LanguageTranslationEntry languageTranslationTable[] = {
    {"chi", "zh_CN.UTF-8"}, {"deu", "de_DE.UTF-8"}, {"eng", "en_US.UTF-8"},
    {"esp", "es_ES.UTF-8"}, {"fra", "fr_FR.UTF-8"}, {"ita", "it_IT.UTF-8"},
    {"jpn", "ja_JP.UTF-8"}, {"kor", "ko_KR.UTF-8"}, {"twi", "zh_TW.UTF-8"},
    {nullptr, nullptr},
};

// Thirteen entries are the program name plus six option and value pairs (1 + 6 * 2), so a full
// list has no closing null and must be read with its count. Entries start null, which makes the
// first rebuild's free harmless.
char* new_argv[NEW_ARGV_ENTRIES];
char* prog_name = nullptr;
uint64_t time_first_tried = 0;
int reconnect_retry = 0;

namespace {

#define PRODUCT_TITLE "Quillo Dravel Client"
#define DEBUG_ARGV_MAX 256
#define UNLOCK_TRIES 3
// GtkMessageType's information type.
#define ENTRY_MESSAGE_INFO 0

uint64_t realClockMs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

uint64_t (*clockMs)() = realClockMs;

uint64_t nowSeconds() { return clockMs() / 1000u; }

// A missing hook counts as no open window, which is what ends the loop when there is no window
// layer.
bool windowOpen() { return engineGuiCalls.AutoReconnectDlgClosed && !engineGuiCalls.AutoReconnectDlgClosed(); }

void yieldFor(int seconds) {
    if (engineGuiCalls.AutoReconnectDlgYield) engineGuiCalls.AutoReconnectDlgYield(seconds);
}

void setButtonClose(const char* text) {
    if (engineGuiCalls.AutoReconnectDlgSetButtonClose)
        engineGuiCalls.AutoReconnectDlgSetButtonClose(text);
    else
        LOGlogInfo("%s", text);
}

void waitClose() {
    if (engineGuiCalls.AutoReconnectDlgWaitClose) engineGuiCalls.AutoReconnectDlgWaitClose();
}

void showInfo(const char* title, const char* text) {
    if (engineGuiCalls.ShowInfoMessageWithTitle) {
        engineGuiCalls.ShowInfoMessageWithTitle(title, text);
        return;
    }
    KpzUtilLogWriteTyped(KPZ_LOG_INFO, "%s\n", text);
    fprintf(stderr, "%s\n", text);
}

// Null becomes an empty text because the command-line parser stops at the first null entry: a null
// in the middle would cut off the options behind it.
char* dup(const char* t) { return strdup(t ? t : ""); }

// The debugging hooks.  The variables are read with secure_getenv: a program that
// runs with another effective user or group must not be made to execute another
// program, or to sleep, by its caller's environment.
void debuggingHooks(int argc, char** argv) {
    // This variable is set just before execv below, so finding it means the replacement has
    // already happened. Removing it keeps it from programs started later.
    if (secure_getenv("ALREADY_DEBUG")) {
        unsetenv("ALREADY_DEBUG");
        if (const char* s = secure_getenv("SECOND_TO_SLEEP_BEFORE_RUN_QORC")) {
            long secs = strtol(s, nullptr, 10);
            if (secs > 0) usleep(static_cast<useconds_t>(secs) * 1000u * 1000u);
        }
        return;
    }
    const char* program = secure_getenv("RUN_MY_DEBUG_QORC");
    if (!program) return;
    char* list[DEBUG_ARGV_MAX];
    int n = 0;
    list[n++] = const_cast<char*>(program);
    // The bound keeps one slot for the closing null that execv needs: the program, at most 254
    // arguments and the null fill the 256 entries.
    for (int i = 1; i < argc && n < DEBUG_ARGV_MAX - 1; i++) list[n++] = argv[i];
    list[n] = nullptr;
    setenv("ALREADY_DEBUG", "1", 1);
    execv(program, list);
    // The replacement failed: start normally.
}

// "host:display" of the unlock prompt's title.
std::string hostAndDisplay() {
    // The port is cut off and the display number takes its place: "srv:443" with display 5 gives
    // "srv:5".
    std::string host = pszRemember_Host;
    size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    if (host.size() > 255) host.resize(255);
    return host + ":" + std::to_string(XCONFIGget()->m_nDisplayNum);
}

// The first loss of a session: the unlock prompt or the reconnect window.  Returns
// whether the reconnect window counts as in use.
bool handleFirstLoss() {
    bool windowInUse = false;
    if (bLockSession) {
        if (!getPassword()) exit(0);
    } else {
        // The window counts as in use only when one was shown: without a window
        // layer one attempt is made, and the next check ends the loop.
        if (engineGuiCalls.AutoReconnectDlgCreate) {
            // A window still open from an earlier loss is used again instead of creating a second
            // one.
            if (!windowOpen()) engineGuiCalls.AutoReconnectDlgCreate();
            windowInUse = true;
        }
    }
    auto_reconnect_attempted = 1;
    bLockSession = 0;
    LOGlogInfo("Connection to the server has been lost.");
    LOGlogInfo("%s", auto_reconnect_message);
    // The clock starts before the five-second wait below, so that wait counts towards the
    // reconnect limit.
    time_first_tried = nowSeconds();
    reconnect_retry = 0;
    auto_reconnect = AR_TRY_NEXT;
    yieldFor(5);
    return windowInUse;
}

}  // namespace

void processEntrySetClockForTest(uint64_t (*nowMs)()) { clockMs = nowMs ? nowMs : realClockMs; }

const char* languageTranslate(int argc, char** argv) {
    for (int i = 1; i < argc && argv[i]; i++) {
        if (strcmp(argv[i], "-lang") != 0) continue;
        if (i + 1 >= argc || !argv[i + 1]) return nullptr;
        for (const LanguageTranslationEntry* e = languageTranslationTable; e->from; e++) {
            if (strcmp(argv[i + 1], e->from) != 0) continue;
            printf("lang=%s\n", e->to);
            setenv("LANG", e->to, 1);
            setenv("LANGUAGE", e->to, 1);
            setenv("LC_ALL", e->to, 1);
            return e->to;
        }
        return nullptr;
    }
    return nullptr;
}

void rebuild_argv() {
    for (char*& a : new_argv) {
        free(a);
        a = nullptr;
    }
    int n = 0;
    auto add = [&n](const char* t) { new_argv[n++] = dup(t); };
    add(prog_name);
    add("-server");
    add(pszRemember_CommandlineHost);
    if (pszRemember_Cookie[0]) {
        add("-cookie");
        add(pszRemember_Cookie);
    }
    {
        XconfigRef cfg = XCONFIGget();
        // After a configuration load the token is a text, empty when the server sent
        // none: "-resume" with an empty text then replaces a token of an earlier run.
        if (cfg->m_szAutoReconnectToken) {
            add("-resume");
            add(cfg->m_szAutoReconnectToken);
        }
    }
    add("-certfp");
    add(pszRemember_Certfp);
    add("-username");
    add(pszRemember_Username);
    if (pszRemember_AutoServer[0]) {
        add("-autoserver");
        add(pszRemember_AutoServer);
    }
}

// The dialog takes no result pointers: the answer is read back from the globals username, password
// and bPrepareStr. With no dialog hook both strings fail the length test or bPrepareStr decides,
// and nothing is unlocked.
int getPassword() {
    const std::string title = std::string(PRODUCT_TITLE) + " - " + hostAndDisplay();
    for (int tries = 1;; tries++) {
        const std::string message =
            MsgFormat(MsgTranslate("Your session %s has been locked due to %d minute(s) of inactivity set by the "
                                   "administrator for user group %s.\nPlease enter your password to unlock the "
                                   "session."),
                      {szsessionName, nSessionLockTimeout, szgroupName});
        username = bfromcstr(szuserName);
        password = bfromcstr("");
        if (engineGuiCalls.RunEntryDlg)
            engineGuiCalls.RunEntryDlg(title.c_str(), message.c_str(), ENTRY_MESSAGE_INFO, MsgTranslate("Unlock"),
                                       nullptr, MsgTranslate("Username:"), MsgTranslate("Password:"), 1);
        const bool answered = bPrepareStr && blength(username) > 0 && blength(password) > 0;
        const bool unlocked =
            answered && CheckLockSessionPassword(bdata(password), szLaunchID, szSessionLockPasswordHash) != 0;
        // Both strings are released before any return, so only the two booleans outlive the try.
        // The pointers are cleared because they are globals that would otherwise dangle.
        bwipeDestroy(username);
        bwipeDestroy(password);
        username = password = nullptr;
        // A cancelled dialog or an empty field ends the prompt at once; only a wrong password
        // leads to another try.
        if (!answered) return 0;
        if (unlocked) return 1;
        if (tries >= UNLOCK_TRIES) {
            showInfo(title.c_str(),
                     MsgTranslate("You have entered an invalid password 3 times. Your session is suspended."));
            return 0;
        }
        showInfo(title.c_str(), MsgTranslate("Password is empty or incorrect."));
    }
}

bool CONNmngrAutoReconnectCheckContinue() {
    bool windowInUse = false;
    if (auto_reconnect == AR_TRY_FIRST) {
        windowInUse = handleFirstLoss();
    } else if (auto_reconnect == AR_UNUSED || auto_reconnect == AR_STOP) {
        return false;
    } else {
        // A limit of zero or less means no limit. With a first try at second 1000 and a limit of
        // 300, second 1300 still passes and 1301 gives up. The initial state -1 also comes through
        // here, and with no window open the result is then false on either path.
        const int limit = XCONFIGget()->m_nReconnectMaxTimeout;
        if (limit > 0 && nowSeconds() - time_first_tried > static_cast<uint64_t>(limit)) {
            if (!windowOpen()) return false;
            auto_reconnect = AR_UNUSED;
            char text[128];
            if (limit == 86400)
                snprintf(text, sizeof text, "Failed to reconnect after trying for 24 hours.");
            else
                snprintf(text, sizeof text, "Failed to reconnect after trying for %d seconds.", limit);
            setButtonClose(text);
            waitClose();
            return false;
        }
        windowInUse = true;
    }
    // The first attempt after a loss adds no wait here. Later ones wait 1 second while at most 59
    // seconds have passed since the loss, and 15 seconds from the 60th on.
    if (reconnect_retry++ > 0) yieldFor(nowSeconds() - time_first_tried > 59 ? 15 : 1);
    yieldFor(0);
    // The window is tested after the waits, so closing it during a wait stops the loop before
    // another run starts.
    return !(windowInUse && !windowOpen());
}

namespace {
const ClientProgram* runningProgram = &kQorcProgram;
}  // namespace

const ClientProgram& clientProgram() { return *runningProgram; }

int qorClientProcessEntry(int argc, char** argv, const ClientProgram& program) {
    runningProgram = &program;
    prog_name = argc > 0 && argv[0] ? argv[0] : const_cast<char*>("qorc");
    // Xlib wants this call ahead of other Xlib calls in a program that uses it from several
    // threads, so it comes before anything that could open a display.
    XInitThreads();
    // Must come before setlocale below, which reads LC_ALL and LANG from the environment. A
    // program started by the debugging hooks inherits the values too.
    languageTranslate(argc, argv);
    debuggingHooks(argc, argv);
    setlocale(LC_ALL, "");
    MSGbindTextDomain("./locale");
    textdomain("qorc");

    // No reconnect decision has been made before the first start (the connection
    // set-up words a refusal as a failed reconnect only while one is under way).
    auto_reconnect = -1;
    int result = fyxxc_main(argc, argv);
    while (CONNmngrAutoReconnectCheckContinue()) {
        bDontShowFailedConnDlg = 1;
        rebuild_argv();
        // The full count is passed even when optional pairs were left out; the unused tail is
        // null, and the parser stops there.
        result = fyxxc_main(NEW_ARGV_ENTRIES, new_argv);
    }
    if (windowOpen()) waitClose();
    return result;
}
