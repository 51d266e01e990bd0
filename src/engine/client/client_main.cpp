#include "engine/client/client_main.h"
#include "engine/client/process_entry.h"

#include <event2/thread.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cfg_lookup.h"
#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/engine_start.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/proxy_manager.h"
#include "engine/proxy_tunnel.h"
#include "engine/signals.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/cpu_support.h"
#include "foundation/log.h"
#include "foundation/ping_sampler.h"
#include "foundation/tls_cert_failed.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"

int bSwitchingNetwork = 0;
int nSessionLockTimeout = 0;
char szSessionLockPasswordHash[1024];
char szLaunchID[SESSION_LOCK_TEXT_SIZE];
char szsessionName[SESSION_LOCK_TEXT_SIZE];
char szuserName[SESSION_LOCK_TEXT_SIZE];
char szgroupName[SESSION_LOCK_TEXT_SIZE];

const char* QORgetDisplay() { return pszDisplay; }

namespace {

#define CIPHERS_AES "HIGH:ECDH-ECDSA-AES256-GCM-SHA384:ECDH-ECDSA-AES128-GCM-SHA256"
#define CIPHERS_NO_AES "CHACHA20:AES128:AES256:!AESCCM:!SHA1:!aNULL"
#define SUITES_NO_AES "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"
#define CIPHERS_FALLBACK "ALL:!COMPLEMENTOFDEFAULT:!eNULL"
#define SEED_BYTES 512

// A message of the client main: the message box when the session window has one,
// otherwise the log and standard error (a run without a window has nobody else to
// tell).
void tellUser(int error, const char* text) {
    if (engineGuiCalls.ShowMessage) {
        engineGuiCalls.ShowMessage(nullptr, error, 0, text);
        return;
    }
    KpzUtilLogWriteTyped(error ? KPZ_LOG_ERROR : KPZ_LOG_WARNING, "%s\n", text);
    fprintf(stderr, "%s\n", text);
}

void removeReconnectWindow() {
    if (engineGuiCalls.AutoReconnectDlgDestroy) engineGuiCalls.AutoReconnectDlgDestroy();
}

// Adds 512 bytes of /dev/urandom to the generator.  OpenSSL seeds itself, so a
// missing device only loses this extra entropy.
void seedPRNG() {
    unsigned char buf[SEED_BYTES];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n > 0) RAND_seed(buf, static_cast<int>(n));
    OPENSSL_cleanse(buf, sizeof buf);
}

// GTK and the locale: 1 when a default display exists.  A program that must run on
// the X display forces GDK's X11 back end before GTK starts.
int UIinit(int* argc, char*** argv) {
    const bool forceX11 = clientProgram().forceX11Backend;
    if (forceX11) setenv("GDK_BACKEND", "x11", 1);
    if (!gtk_init_check(argc, argv) || !gdk_display_get_default()) {
        fputs("Cannot open display. Exiting...\n", stderr);
        return 0;
    }
    setlocale(LC_ALL, "");
    // The picture search folders are the same for every run of the process.
    static bool pictureFoldersAdded = false;
    if (engineGuiCalls.add_pixmap_directory && !pictureFoldersAdded) {
        engineGuiCalls.add_pixmap_directory("./");
        engineGuiCalls.add_pixmap_directory((std::string(CONFIGgetInstallDir()) + "./").c_str());
        pictureFoldersAdded = true;
    }
    bIsWaylandBackend = 0;
#ifdef GDK_WINDOWING_WAYLAND
    if (!forceX11 && GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) bIsWaylandBackend = 1;
#endif
    return 1;
}

void keepDisplayName() {
    const char* name = gdk_display_get_name(gdk_display_get_default());
    free(pszDisplay);
    pszDisplay = name ? strdup(name) : nullptr;
}

// The ping sampler's host: the server text before its last ":".
void setPingHost(const char* server) {
    if (!server || !*server || pHostName) return;
    const char* colon = strrchr(server, ':');
    std::string host = colon ? std::string(server, static_cast<size_t>(colon - server)) : std::string(server);
    if (!host.empty()) pHostName = strdup(host.c_str());
}

void copyText(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

void flipReconnectState() {
    auto_reconnect = auto_reconnect == AR_TRY_FIRST ? AR_TRY_NEXT : AR_TRY_FIRST;
}

// The results whose message engine_start has shown itself: the pre-handshake's
// refusal and the refused set-up.
bool startShowedItsMessage(int result) {
    return result == ENGINE_START_PREHANDSHAKE || result == ENGINE_START_NOT_SUSPENDED ||
           result == ENGINE_START_SETUP_FAILED;
}

// A failed engine start, by the reconnect state and the result.  Every refusal is
// told once: what engine_start has shown is not shown again.
void handleStartFailure(int result) {
    if (CONNmngrAutoReconnectCheckUnused() || CONNmngrAutoReconnectCheckStop() || DirectExclusiveFailed) {
        if (!startShowedItsMessage(result)) tellUser(1, engine_start_error_string());
        return;
    }
    if (result == ENGINE_START_SETUP_FAILED) {
        removeReconnectWindow();
        return;
    }
    if (result == ENGINE_START_UNREACHABLE) {
        if (bDontShowFailedConnDlg) return;  // a reconnect run: the window stays
        const char* host = HTTPProxyServer[0] ? HTTPProxyServer : (args.server ? args.server : "");
        std::string text = MsgFormat(MsgTranslate(MESGErrCannotConnectToHost_sd), {host});
        tellUser(0, text.c_str());
        return;
    }
    if (bDontShowFailedConnDlg) {
        removeReconnectWindow();
        return;
    }
    if (result == ENGINE_START_NOT_SUSPENDED) {
        bSwitchingNetwork = 1;
        return;
    }
    if (engineGuiCalls.AutoReconnectDlgSetButtonClose) {
        engineGuiCalls.AutoReconnectDlgSetButtonClose(engine_start_error_string());
        if (engineGuiCalls.AutoReconnectDlgWaitClose) engineGuiCalls.AutoReconnectDlgWaitClose();
    } else {
        LOGlogInfo("%s", engine_start_error_string());
        tellUser(1, engine_start_error_string());
    }
}

void cleanup() {
    CONNmngrCleanup();
    // The engine thread's window hooks take the window registry's lock: the engine
    // stops first, then the registry goes.
    engine_shutdown();
    if (engineGuiCalls.DestroyQORObject) engineGuiCalls.DestroyQORObject();
    SETTINGScleanup();
    KSW_Exit();
}

}  // namespace

SSL_CTX* initContext(uint32_t cpuMask) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return nullptr;
    if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    bool listOk;
    if (cpuMask & CPU_AES) {
        listOk = SSL_CTX_set_cipher_list(ctx, CIPHERS_AES) == 1;
    } else {
        listOk = SSL_CTX_set_ciphersuites(ctx, SUITES_NO_AES) == 1 && SSL_CTX_set_cipher_list(ctx, CIPHERS_NO_AES) == 1;
    }
    if (!listOk && SSL_CTX_set_cipher_list(ctx, CIPHERS_FALLBACK) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_TICKET);
    return ctx;
}

void setupLibs() {
    SSLIOInit();
    seedPRNG();
    // The context is made whether or not the seed could be read: a TLS flag without
    // a context would fail every later set-up.
    SSL_CTX* ctx = initContext(cpuSupport());
    if (ctx) {
        KSW_set_client_context(ctx);
        SSL_CTX_free(ctx);  // the wrapper holds its own reference
        KSW_set_CertFailed_Func(SSLCertificateFailed);
        CONFIGsetSSLAvailable(1);
    } else {
        CONFIGsetSSLAvailable(0);
        if (__trace__ & TRACE_ERROR) _debug("SSL library files are not available, or invalid configuration\n");
    }
    evthread_use_pthreads();
}

void CONNmngrCleanup() {
    if ((connection_reconnect() || bSwitchingNetwork) && !bLockSession) {
        bSwitchingNetwork = 0;
        flipReconnectState();
    } else if (bLockSession) {
        XconfigTree root = XCONFIGroot();
        const cJSON* tree = root.get();
        nSessionLockTimeout = tree ? CfgGetInt(tree, "SessionLockTimeout", 0) : 0;
        copyText(szSessionLockPasswordHash, sizeof szSessionLockPasswordHash,
                 tree ? CfgGetString(tree, "SessionLockPasswordHash", "") : "");
        copyText(szLaunchID, sizeof szLaunchID, tree ? CfgGetString(tree, "LaunchID", "") : "");
        copyText(szsessionName, sizeof szsessionName, tree ? CfgGetString(tree, "XAppName", "") : "");
        copyText(szuserName, sizeof szuserName, tree ? CfgGetString(tree, "UserLoginName", "") : "");
        copyText(szgroupName, sizeof szgroupName, tree ? CfgGetString(tree, "SessionLockUserGroup", "") : "");
        bSwitchingNetwork = 0;
        flipReconnectState();
    }
}

namespace {

GMainLoop* headlessLoop = nullptr;

gboolean headlessPump(gpointer) {
    while (EngineSignal s = engine2gui_signal()) {
        const int code = static_cast<int>(s->type);
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "engine signal %d\n", code);
        fprintf(stderr, "qorc: engine signal %d\n", code);
        const bool quit = s->type == GUI_QUIT;
        engineSignalFree(s);
        if (quit && headlessLoop) {
            g_main_loop_quit(headlessLoop);
            break;
        }
    }
    return TRUE;
}

}  // namespace

void headlessRunMain() {
    headlessLoop = g_main_loop_new(nullptr, FALSE);
    guint timer = g_timeout_add(100, headlessPump, nullptr);
    g_main_loop_run(headlessLoop);
    g_source_remove(timer);
    g_main_loop_unref(headlessLoop);
    headlessLoop = nullptr;
}

int fyxxc_main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    snprintf(szDebugPre, sizeof szDebugPre, "qorc: ");
    unPrintMask = 0;
    InitProxyLog();
    if (argc <= 0 || !argv || !CONFIGinit(argv[0])) {
        fputs("Failed to initialize. Exiting.\n", stderr);
        return 1;
    }
    if (!UIinit(&argc, &argv)) return 1;
    // The monitors are known before the negotiation asks for the root sizes.
    if (engineGuiCalls.InitQORObject) engineGuiCalls.InitQORObject();
    keepDisplayName();
    if (clientProgram().kerberosFromSettings) SETTINGSreadKerberosLibraries();
    setupLibs();
    parseCommandLine(argc, argv);
    setPingHost(args.server);

    const int result = engine_start(args.server, args.cookie, args.extrakey, args.isJoin);
    if (result != ENGINE_START_OK) {
        handleStartFailure(result);
    } else {
        removeReconnectWindow();
        bDontShowFailedConnDlg = 0;
        if (engineGuiCalls.RunMain)
            engineGuiCalls.RunMain();
        else
            headlessRunMain();
    }
    cleanup();
    return 0;
}
