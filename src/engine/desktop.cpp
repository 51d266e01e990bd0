#include "engine/desktop.h"

#include <event2/event.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/negotiate.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "foundation/select_host.h"
#include "foundation/sys_info.h"
#include "foundation/utils.h"

QorDesktop xdt;
std::atomic<int> bInFullScreen{0};
std::atomic<int> bFullscreen{1};
std::atomic<int> bMinimized{0};
std::atomic<int> bUbuntuDesktop{0};
std::atomic<unsigned long> mainWindowXid{0};

int keepAliveTimeout = 0;
int bPromptOwnerToJoin = 0;
std::atomic<int> cb_keep_alive_cnt{0};
uint64_t TimeSendPong = 0;
struct event* keepAliveTimer = nullptr;
struct event* perfTimer = nullptr;
struct event* refreshTimer = nullptr;
int was_client_ready_for_autoreconnect = 0;
std::atomic<int64_t> LastVisit{0};
std::atomic<int> DetectedClockJump{0};

QorSysInfo* qorSysInfo = nullptr;
perfDataItem pdSoRcvBuf{}, pdSoSndBuf{};

namespace {

constexpr int kKeepAliveFirst = 5000;  // ms from the switch to the first tick
constexpr int kKeepAliveEvery = 1000;
constexpr int kPerfEvery = 1000;
constexpr unsigned kQuitGrace = 200;  // ms the GUI gets to leave its loop
constexpr int kErrorDumpMax = 256;

// Set by the first broken-connection report of a session, cleared by shutdown: the
// read and engine threads may both report the same break.
std::atomic<int> brokenReported{0};

perfDataItem pdCpuQorc{}, pdCpuAll{};
std::vector<perfDataItem> pdCpuEach;

void timerKill(struct event*& timer) {
    if (timer) sioTimerKill(nullptr, timer);
    timer = nullptr;
}

// The abort of a broken connection, on the engine thread.
void brokenOnEngine(SioPtr s) {
    // An abort (bit 1) or an ended dispatch (bit 0) is already under way.
    if (xdt.dispatchException & 3) return;
    if (s && s->type == PIO_TYPE_TAG)
        _AbortDDX(reinterpret_cast<PioPtr>(s), QOR_ABORT_BROKEN);
    else
        _AbortDDX(nullptr, QOR_ABORT_CLOSED);
}

void brokenTask(evutil_socket_t, short, void* arg) { brokenOnEngine(static_cast<SioPtr>(arg)); }

void hookKeepAliveReset() { cb_keep_alive_cnt.store(0, std::memory_order_relaxed); }
void hookAbort(int reason) { _AbortDDX(SharedPio, reason); }
int hookJoined() { return xdt.slave; }
int hookEngineStarted() { return xdt.engine_started; }

const PlovaSessionHooks* sessionHooks() {
    static PlovaSessionHooks hooks = [] {
        PlovaSessionHooks h{};
        h.keepAliveReset = hookKeepAliveReset;
        h.abortSession = hookAbort;
        h.isJoined = hookJoined;
        h.engineStarted = hookEngineStarted;
        h.acceptDevice = [](PioPtr pio, int choice) { qorNegotiate_accept_device(pio, choice); };
        return h;
    }();
    return &hooks;
}

void freeAllCleanup(void*) { _free_all_resources(); }

int socketBuffer(int fd, int option) {
    int v = 0;
    socklen_t n = sizeof v;
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, option, &v, &n) != 0) return 0;
    return v;
}

}  // namespace

void desktopInstallSessionHooks() { plovaInstallSessionHooks(sessionHooks()); }

// ---- Keep-alive and performance tick -------------------------------------------------

void keepAlive(PioPtr pio, int on) {
    if (!pio) {
        keepAliveTimer = nullptr;
        return;
    }
    if (on) {
        if (keepAliveTimer) return;
        cb_keep_alive_cnt.store(0, std::memory_order_relaxed);
        keepAliveTimer = sioTimerAdd(&pio->sio, kKeepAliveFirst, cb_keep_alive, pio);
        if (!keepAliveTimer) KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Cannot start the keep-alive timer\n");
    } else {
        timerKill(keepAliveTimer);
    }
}

int cb_keep_alive(void* closure) {
    auto* pio = static_cast<PioPtr>(closure);
    if (!pio) return 0;
    static const uint8_t ping[4] = {128, 79, 1, 0};
    if (pio->send)
        pio->send(pio, ping, sizeof ping);
    else
        _send(pio, ping, sizeof ping);
    if (pio->sio.flush) pio->sio.flush(&pio->sio);
    TimeSendPong = GetTimeInMicros();
    raise_signal(GUI_NETWORK_STATUS);
    const int silent = cb_keep_alive_cnt.fetch_add(1, std::memory_order_relaxed) + 1;
    if (silent > keepAliveTimeout && !bPromptOwnerToJoin) {
        cb_keep_alive_cnt.store(0, std::memory_order_relaxed);
        // The server has gone quiet.  Shutting the socket down (rather than closing
        // the descriptor, which the read thread's poll would silently drop and the
        // system could hand out again) wakes the read thread with end of stream:
        // the session then ends as on any broken connection.  The descriptor is
        // closed by engine shutdown.
        if (pio->sio.sock >= 0) {
            KpzUtilLogWrite("No answer from the server after %d keep-alives; closing the connection\n", silent);
            shutdown(pio->sio.sock, SHUT_RDWR);
        }
    }
    return kKeepAliveEvery;
}

int cb_perf_tick(void* closure) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(closure));
    if (qorSysInfo && QorSysInfoUpdate(qorSysInfo)) {
        perfDataRegister(nullptr, &pdCpuQorc, "client cpu qorc", PERF_FLAG_NAN_RESET);
        perfDataRegister(nullptr, &pdCpuAll, "client cpu all", PERF_FLAG_NAN_RESET);
        perfDataSet(&pdCpuQorc, qorSysInfo->pcpu);
        perfDataSet(&pdCpuAll, qorSysInfo->totalcpu);
        if (qorSysInfo->eachcpu && qorSysInfo->numCPUs > 0) {
            const size_t n = static_cast<size_t>(qorSysInfo->numCPUs);
            while (pdCpuEach.size() < n) {
                char name[32];
                snprintf(name, sizeof name, "client cpu %d", static_cast<int>(pdCpuEach.size()));
                pdCpuEach.push_back(perfDataItem{});
                perfDataRegister(nullptr, &pdCpuEach.back(), name, PERF_FLAG_NAN_RESET);
            }
            for (size_t i = 0; i < n; i++) perfDataSet(&pdCpuEach[i], qorSysInfo->eachcpu[i]);
        }
    }
    if (pdSoRcvBuf.ctx || pdSoSndBuf.ctx) {
        perfDataSet(&pdSoRcvBuf, socketBuffer(fd, SO_RCVBUF));
        perfDataSet(&pdSoSndBuf, socketBuffer(fd, SO_SNDBUF));
    }
    perfDataNextTick(nullptr);
    return kPerfEvery;
}

void clockJumpCheck(int64_t seconds) {
    XconfigRef c = XCONFIGget();
    if (!c->m_bAutoReconnect) return;
    const int64_t last = LastVisit.load();
    if (last && seconds - last > c->m_nConnectionTimeout) DetectedClockJump.store(1);
    LastVisit.store(seconds);
}

int cb_clock_jump(void*) {
    timeval now{};
    gettimeofday(&now, nullptr);
    clockJumpCheck(static_cast<int64_t>(now.tv_sec));
    return QOR_CLOCK_JUMP_INTERVAL;
}

// ---- Abort ---------------------------------------------------------------------------

void raise_quit_signal(int reason) {
    int g[5] = {};
    if (engineDisplayOps.quitGeometry && engineDisplayOps.quitGeometry(g))
        raise_signal_quit(reason, g[0], g[1], g[2], g[3], g[4]);
    else
        raise_signal_quit(reason);
}

namespace {

// What an abort does on the connections: the flushes, then (for the first abort of a
// running engine) GUI_QUIT with the display's geometry, the grace period and the
// display's close.
struct AbortWork {
    PioPtr pio;
    int reason;
    bool quit;
};

void abortWork(const AbortWork& w) {
    if (engineDisplayOps.flush) engineDisplayOps.flush();
    if (w.pio && w.pio->sio.flush) w.pio->sio.flush(&w.pio->sio);
    if (!w.quit) return;
    raise_quit_signal(w.reason);
    MySleep(kQuitGrace);
    if (engineDisplayOps.closeDisplay) engineDisplayOps.closeDisplay();
}

// The work handed to the engine's loop: the connection to flush and the quit of the
// first abort (taken once).  Nothing is allocated for it, so that a hand-off the
// loop never runs (it is stopped first) leaves nothing behind; shutdown clears it.
std::atomic<PioPtr> handedPio{nullptr};
std::atomic<int> handedReason{0};
std::atomic<bool> handedQuit{false};

// Set by the engine thread around its loop (the context's own thread fields are
// written by the starting thread and the loop's thread without a common lock).
std::atomic<bool> engineLoopRunning{false};
thread_local bool onEngineLoopThread = false;

void abortTask(evutil_socket_t, short, void*) {
    AbortWork w{handedPio.load(), handedReason.load(), handedQuit.exchange(false)};
    abortWork(w);
}

// A display reached as a client has a connection of its own that only the engine
// thread may write to or close: an abort from another thread (the GUI's, the read
// thread's) hands that work to the engine's loop, which runs it between two events.
// False when the caller must do it itself: no such display, no engine thread yet, or
// the caller is the engine thread.
bool handedToEngine(const AbortWork& w) {
    if (!engineDisplayOps.flush && !engineDisplayOps.closeDisplay && !engineDisplayOps.quitGeometry) return false;
    SioContext ctx = xdt.context;
    if (!ctx || !engineLoopRunning.load(std::memory_order_acquire) || onEngineLoopThread) return false;
    if (w.pio) handedPio.store(w.pio);
    if (w.quit) {
        handedReason.store(w.reason);
        handedQuit.store(true);
    }
    static const timeval now{0, 0};
    if (event_base_once(ctx->evBase, -1, EV_TIMEOUT, abortTask, nullptr, &now) == 0) return true;
    if (w.quit) handedQuit.store(false);
    return false;
}

}  // namespace

void engineLoopThreadEnter() {
    onEngineLoopThread = true;
    engineLoopRunning.store(true, std::memory_order_release);
}

void engineLoopThreadLeave() {
    engineLoopRunning.store(false, std::memory_order_release);
    onEngineLoopThread = false;
}

void _AbortDDX(PioPtr pio, int reason) {
    AbortWork w{pio, reason, false};
    if (!xdt.aborted) {
        xdt.aborted_reason = reason;
        if (reason != QOR_ABORT_START) {
            xdt.aborted = 1;
            if (reason == QOR_ABORT_FULLSCREEN && engineGuiCalls.fsModeNameToSave) engineGuiCalls.fsModeNameToSave(1);
            if (reason == QOR_ABORT_BROKEN && engineGuiCalls.destroyFsToolbar) engineGuiCalls.destroyFsToolbar();
        }
        xdt.dispatchException |= 2;
        w.quit = xdt.engine_started;
    }
    if (!handedToEngine(w)) abortWork(w);
}

void onbroken_socket(SioPtr s) {
    if (__trace__ & TRACE_CONNECTION)
        KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "connection is broken: %s\n", s && s->name ? s->name : "");
    if (brokenReported.exchange(1, std::memory_order_acq_rel)) return;
    // A failed receive reports the break on the read thread, but the abort flushes
    // the connection and raises GUI_QUIT, which belong to the engine thread: it is
    // handed to the loop of the connection's context.  Without a context there is
    // no engine thread yet, and the caller's thread carries it out.
    SioContext ctx = s ? s->sc : nullptr;
    static const timeval now{0, 0};
    if (ctx && event_base_once(ctx->evBase, -1, EV_TIMEOUT, brokenTask, s, &now) == 0) return;
    brokenOnEngine(s);
}

int onerror_pio(SioPtr s, void* data, int length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int shown = length < 0 ? 0 : length > kErrorDumpMax ? kErrorDumpMax : length;
    std::string text;
    char line[128];
    snprintf(line, sizeof line, "PIO error: bad request (req=%d, buf length=%d)\n", bytes && shown ? bytes[0] : 0,
             s ? s->length : 0);
    text += line;
    for (int i = 0; bytes && i < shown; i += 16) {
        int n = snprintf(line, sizeof line, "%04x:", i);
        for (int j = i; j < i + 16 && j < shown; j++) n += snprintf(line + n, sizeof line - size_t(n), " %02x", bytes[j]);
        snprintf(line + n, sizeof line - size_t(n), "\n");
        text += line;
    }
    KpzUtilLogWrite("%s", text.c_str());
    _AbortDDX(s && s->type == PIO_TYPE_TAG ? reinterpret_cast<PioPtr>(s) : nullptr, QOR_ABORT_CLOSED);
    return 1;
}

int connection_reconnect() {
    if (was_connection_terminated) return 0;
    if (!was_client_ready_for_autoreconnect) return 0;
    if (!xdt.aborted || xdt.aborted_reason != QOR_ABORT_BROKEN) return 0;
    XconfigRef cfg = XCONFIGget();
    return cfg->m_bAutoReconnect && cfg->m_bCrashRecovery ? 1 : 0;
}

// ---- Queries ---------------------------------------------------------------------------

int QORisMasterDesktop() { return xdt.slave ? 0 : 1; }

const char* QORgetProxyIP(PioPtr pio) {
    if (!pio || pio->sio.sock < 0) return "???";
    return getIPstring(pio->sio.sock);
}

const char* QORgetLocalIP(PioPtr pio) {
    if (!pio || pio->sio.sock < 0) return "???";
    return getLocalIPstring(pio->sio.sock);
}

void _free_all_resources() {
    if (engineDisplayOps.freeAllResources) engineDisplayOps.freeAllResources();
}

// ---- Shutdown ----------------------------------------------------------------------------

void engine_shutdown() {
    // The stage threads hold the lock for reading for their whole life, so the
    // stages are stopped under a read lock; the engine's loop goes first, since the
    // stages must not be torn down under a running draw task.
    pthread_rwlock_rdlock(&pioLock);
    if (xdt.context) sioContext_stop(xdt.context);
    plovaStopStages();
    pthread_rwlock_unlock(&pioLock);

    pthread_rwlock_wrlock(&pioLock);
    PioPtr pio = SharedPio;
    SioContext ctx = xdt.context;
    // Timers are events of the loop's base: they go while it exists.
    if (ctx) {
        timerKill(keepAliveTimer);
        timerKill(refreshTimer);
    } else {
        keepAliveTimer = refreshTimer = nullptr;
    }
    const unsigned slave = xdt.slave;
    char* userID = xdt.userID;
    xdt.userID = nullptr;

    if (ctx)
        timerKill(perfTimer);
    else
        perfTimer = nullptr;
    if (pio) {
        sioSetEof(&pio->sio, true);
        engineNotifyRelease(pio);
        if (ctx) _sioUnregister(&pio->sio);
    }
    // Every resource of the embedded server is freed as the context's last action.
    if (ctx) sioContext_destroy(ctx, freeAllCleanup, nullptr);
    xdt.context = nullptr;
    if (pio) {
        pio->sio.sc = nullptr;
        sioClose(&pio->sio);
        SharedPio = nullptr;
    }

    // The embedded X server's generation: clients, extensions, resources, the screen,
    // the server client's private storage and the depth pixmaps.
    if (engineDisplayOps.serverShutdown) engineDisplayOps.serverShutdown();

    bdestroy(xdt.root_title);
    bdestroy(xdt.ownerID);
    free(xdt.serverOverlayVisuals);
    free(xdt.display);
    free(xdt.home);
    if (xdt.hostExtensions) {
        for (char** e = xdt.hostExtensions; *e; e++) free(*e);
        free(xdt.hostExtensions);
    }
    free(xdt.xineramaMonitor);
    memset(static_cast<void*>(&xdt), 0, sizeof xdt);
    xdt.slave = slave;
    xdt.userID = userID;
    mainWindowXid.store(0);
    handedPio.store(nullptr);
    handedQuit.store(false);
    cb_keep_alive_cnt.store(0, std::memory_order_relaxed);
    brokenReported.store(0, std::memory_order_release);
    pthread_rwlock_unlock(&pioLock);
}
