#include "engine/engine_start.h"

#include <pthread.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/client_log.h"
#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/msg_texts.h"
#include "engine/negotiate.h"
#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/proxy_manager.h"
#include "engine/proxy_tunnel.h"
#include "engine/user_dirs.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "foundation/ping_sampler.h"
#include "foundation/sys_info.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"

char error_buf[512];
int bDontShowFailedConnDlg = 0;

const char* engine_start_error_string() { return error_buf; }

void engineSetError(const std::string& text) {
    size_t n = text.size();
    if (n >= sizeof error_buf) {
        n = sizeof error_buf - 1;
        // Cut at a character boundary: a partial UTF-8 sequence at the end goes.
        size_t i = n;
        while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) i--;
        if (i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0xC0) {
            const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
            const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (n - (i - 1) < want) n = i - 1;
        }
    }
    memcpy(error_buf, text.data(), n);
    error_buf[n] = 0;
}

size_t setupBuildRequest(const char* extraKey, uint8_t out[SETUP_REQUEST_MAX]) {
    const size_t keyLen = extraKey ? strlen(extraKey) : 0;
    if (keyLen > SETUP_MAX_EXTRA_KEY) return 0;
    const size_t authLen = SETUP_AUTH_MAGIC_LEN + keyLen;
    const size_t total = (12 + authLen + 3) & ~size_t{3};
    memset(out, 0, total);
    out[0] = 0x6C;  // 'l': little-endian
    out[1] = 0x42;
    out[2] = 11;  // protocol 11.0
    // Bytes 6-7: no authorisation protocol name.
    out[8] = static_cast<uint8_t>(authLen & 0xFF);
    out[9] = static_cast<uint8_t>(authLen >> 8);
    memcpy(out + 12, SETUP_AUTH_MAGIC, SETUP_AUTH_MAGIC_LEN);
    if (keyLen) memcpy(out + 12 + SETUP_AUTH_MAGIC_LEN, extraKey, keyLen);
    return total;
}

bool setupReadReplyHead(WireCursor* c, SetupReplyHead* out) {
    WireCursor h = *c;
    SetupReplyHead r;
    if (!h.u8(&r.status) || !h.u8(&r.reasonLength) || !h.skip(4) || !h.u16(&r.words)) return false;
    *out = r;
    *c = h;
    return true;
}

SetupOutcome setupReadReply(const SetupReplyHead& head, WireCursor rest) {
    SetupOutcome o;
    const size_t restLen = size_t{head.words} * 4;
    if (rest.remaining() < restLen) return o;
    if (head.status == 1) {
        // The mask sits at offset 16 of the reply: 8 bytes into the rest.
        uint32_t mask = 0;
        if (head.words < SETUP_SUCCESS_MIN_WORDS || !rest.peekAt(8, &mask, 4)) return o;
        const int bits = std::popcount(mask);
        o.mask = mask;
        if (bits < SETUP_MASK_MIN_BITS || bits > SETUP_MASK_MAX_BITS) return o;
        o.accepted = 1;
        o.limitClients = 1 << (SETUP_MASK_MAX_BITS - bits);
        return o;
    }
    o.accepted = 0;
    if (head.words == 0) {
        o.reason = SETUP_NO_REASON;
        return o;
    }
    // The length byte counts the reason, but never past what was received; a rest
    // longer than 255 bytes gives its first 255 bytes.
    size_t n = restLen > SETUP_REASON_MAX ? SETUP_REASON_MAX : head.reasonLength;
    if (n > restLen) n = restLen;
    const auto* text = reinterpret_cast<const char*>(rest.data());
    o.reason.assign(text, strnlen(text, n));
    return o;
}

int setupFailureMessage(const std::string& reason, bool resuming, bool reconnectIdle, std::string* text) {
    const char* base = MsgTranslate(resuming ? "Failed to resume with QOR Proxy" : "Failed to negotiate with QOR Proxy");
    int result = ENGINE_START_SETUP_FAILED;
    if (reason.empty()) {
        *text = base;
    } else if (reason[0] == '5') {
        *text = std::string(base) + ": " + reason;
        result = ENGINE_START_NOT_SUSPENDED;
    } else if (reconnectIdle) {
        *text = std::string(base) + ": " + reason;
    } else if (reason[0] == '1' && reason.size() > 1 && reason[1] == '1') {
        *text = MsgTranslate("The session has already been resumed. Failed to reconnect.");
    } else if (reason[0] == '1' && reason.size() > 1 && reason[1] == '3') {
        *text = MsgFormat(MsgTranslate("Error negotiating with proxy at XOpenDisplay request:\n%s"), {reason});
    } else if (reason[0] == '8') {
        *text = MsgTranslate("Incorrect credentials. Failed to reconnect.");
    } else {
        *text = MsgFormat(MsgTranslate("%s\n. Session reconnect failed"), {reason});
    }
    if (text->find("Duplicated attempt to join") != std::string::npos)
        *text = MsgTranslate("Duplicated attempt to join session when pending for approval.");
    return result;
}

int setupExchange(PioPtr pio, const char* extraKey, SetupOutcome* out) {
    *out = SetupOutcome();
    uint8_t request[SETUP_REQUEST_MAX];
    const size_t len = setupBuildRequest(extraKey, request);
    if (!pio || len == 0) return 0;
    if (_send(pio, request, static_cast<int32_t>(len)) != static_cast<int32_t>(len)) return 0;
    if (pio->sio.flush) pio->sio.flush(&pio->sio);
    uint8_t* got = nullptr;
    // Each wait is bounded by the socket layer's get deadline.
    if (!pio->get(pio, &got, SETUP_REPLY_HEADER)) return 0;
    uint8_t header[SETUP_REPLY_HEADER];
    memcpy(header, got, sizeof header);  // the next wait may move the input buffer
    WireCursor hc(header, sizeof header);
    SetupReplyHead head;
    if (!setupReadReplyHead(&hc, &head)) return 0;
    const int32_t restLen = int32_t{head.words} * 4;
    uint8_t* rest = nullptr;
    if (restLen > 0 && !pio->get(pio, &rest, restLen)) return 0;
    if (__trace__ & TRACE_X) {
        dumpbin("\nConnectionReply", header, sizeof header);
        if (restLen > 0) dumpbin("\nConnectionReply", rest, restLen);
    }
    *out = setupReadReply(head, WireCursor(rest, static_cast<size_t>(restLen)));
    return out->accepted == 1 ? 1 : 0;
}

// ---- engine_start ---------------------------------------------------------------------

// The client's counters, attached to the session socket.
static perfDataItem pdBytesSent{}, pdBytesReceived{}, pdResponseDelay{}, pdFlushes{};

static void showMessage(const char* text) {
    if (engineGuiCalls.ShowMessage)
        engineGuiCalls.ShowMessage(nullptr, 1, 0, text);
    else
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "%s\n", text);
}

static char* dupText(const char* t) { return t ? strdup(t) : nullptr; }

bool startSessionTls(SioPtr s, const char* serverName) {
    tagSSLIO_OBJ* t = doSSLSetup(s->sock, serverName);
    if (!t) return false;
    if (!_sioClone(s, "proxy", t, SSLIOGetSocket, SSLIORecv, SSLIOWrite, SSLIOFree, SSLIOWait)) {
        SSLIOShutdownSSLOnly(t);
        return false;
    }
    KSW_SSL_set_read_ahead(t->m_ssl, 1);
    // Records read ahead wake no read event: the readers ask for them.
    s->_pending = SSLIOPending;
    return true;
}

// The common tail of a set-up that got as far as a connection: the socket-buffer
// counters, the sampler and the performance tick (which registers the cpu counters
// "client cpu qorc" and "client cpu all" itself on its first run).
static void startPerformanceTick(PioPtr pio) {
    XconfigTree cfg = XCONFIGroot();
    if (CfgGetInt(cfg.get(), "SocketGraphs", 0)) {
        if (!pdSoRcvBuf.ctx) perfDataRegister(nullptr, &pdSoRcvBuf, "cli_SO_RCVBUF", 2);
        if (!pdSoSndBuf.ctx) perfDataRegister(nullptr, &pdSoSndBuf, "cli_SO_SNDBUF", 2);
    }
    const int mask = CfgGetInt(cfg.get(), "PerformancePanelShowInMenu", 1) ? 7
                     : CfgGetInt(cfg.get(), "PerformancePanelShowInTray", 1) ? 7
                                                                               : 0;
    const int collect = CfgGetInt(cfg.get(), "CollectPerfStats", mask);
    if (!pio) return;
    if (collect) {
        if (qorSysInfo) QorSysInfoFree(qorSysInfo);
        qorSysInfo = QorSysInfoNew(static_cast<uint32_t>(mask & collect));
    }
    if (!perfTimer)
        perfTimer = sioTimerAdd(&pio->sio, 1000, cb_perf_tick, reinterpret_cast<void*>(intptr_t{pio->sio.sock}));
}

static int doRefreshTick(void*) {
    const PlovaHandlerLayer* layer = plovaHandlerLayer();
    if (!layer || !layer->doRefresh) return 0;
    layer->doRefresh();
    return PLOVA_REFRESH_INTERVAL_MS;
}

void* engine_draw_thread(void* ctx) {
    PioPtr pio = pioGet();
    if (pio && ctx) {
        // Runs until engine shutdown breaks the loop, even while no event is
        // pending (tasks that are not active do not count as pending).
        auto* c = static_cast<SioContext>(ctx);
        c->thread_id = pthread_self();
        engineLoopThreadEnter();
        if (engineDisplayOps.engineStarted) engineDisplayOps.engineStarted(pio);
        event_base_loop(c->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
        engineLoopThreadLeave();
    }
    pioCleanupRelease(&pio);
    return nullptr;
}

int engine_start(const char* server, const char* cookie, const char* extraKey, int join) {
    if (!proxyPerfData) proxyPerfData = perfDataNewContext();
    engine_shutdown();
    if (engineDisplayOps.serverInit) engineDisplayOps.serverInit();
    const bool haveKey = extraKey && *extraKey;
    if (!xdt.userID && join && haveKey) {
        if (const char* colon = strrchr(extraKey, ':')) xdt.userID = strdup(colon + 1);
    }
    if (!pdBytesSent.ctx) {
        perfDataRegister(nullptr, &pdBytesSent, "bytes sent", 0);
        perfDataRegister(nullptr, &pdBytesReceived, "bytes received", 0);
        perfDataRegister(nullptr, &pdResponseDelay, "response delay", 4);
        if (!engineVariant.noFlushesCounter) perfDataRegister(nullptr, &pdFlushes, "flushes", 2);
    }
    xdt.context = sioContext_init();
    sioContext_enablePriority(xdt.context, 3);
    if (!server || !*server) return ENGINE_START_NO_ADDRESS;

    _debug("engine_start\n");
    _debug("user cache folder: %s\n", CONFIGgetUserCacheDir() ? CONFIGgetUserCacheDir() : "");
    xdt.launchDesktop = -1;
    free(xdt.home);
    xdt.home = dupText(CONFIGgetUserCurrDir());
    free(xdt.display);
    xdt.display = dupText(getenv("DISPLAY"));
    xdt.input_enabled = !join;
    xdt.follow_pointer = 1;
    xdt.saved_setpos = 0;
    xdt.sharing = join ? 1 : 0;
    xdt.slave = join ? 1 : 0;
    was_client_ready_for_autoreconnect = 0;
    desktopInstallSessionHooks();
    // Every blocking wait of the pre-handshake and the set-up ends at the
    // configured connection time-out.
    SetProxyConnectionTimeout(XCONFIGConnectionTimeout() * 1000);

    const bool viaProxy = HTTPProxyServer[0] != 0;
    if (viaProxy) DisablePingPerformance();
    SioPtr s = sioOpen("proxy", viaProxy ? HTTPProxyServer : server);
    if (!s) {
        engineSetError(MsgFormat(MsgTranslate(MESGErrCannotConnectToHost_sd), {viaProxy ? HTTPProxyServer : server}));
        return ENGINE_START_UNREACHABLE;
    }
    s->pdWrite = &pdBytesSent;
    s->pdRead = &pdBytesReceived;

    // The tunnel runs whenever a proxy is set, so that the set-up never goes to the
    // proxy itself; the probe and the cookie need a cookie.
    const bool haveCookie = cookie && *cookie;
    bUseSSLDesktop = 0;  // only this attempt's cookie step may ask for TLS
    if (viaProxy || haveCookie) {
        LibcurlFailed = 0;
        int ok = openPM(s, cookie, PM_STEP_TUNNEL, server);
        if (ok >= 0 && haveCookie) ok = openPM(s, cookie, PM_STEP_PROBE, server);
        if (ok >= 0 && haveCookie) ok = openPM(s, cookie, PM_STEP_COOKIE, server);
        if (ok < 0) {
            sioClose(s);
            if (viaProxy && LibcurlFailed) {
                const char* host = HTTPProxyFailedHost();
                engineSetError(MsgFormat(MsgTranslate(MESGErrCannotConnectToHost_sd), {*host ? host : HTTPProxyServer}));
                engine_shutdown();
                return ENGINE_START_UNREACHABLE;
            }
            engineSetError(pm_error_buf);
            bDontShowFailedConnDlg = 1;
            KpzUtilLogWrite("ok = %d error_buf: %s\n", 1, error_buf);
            showMessage(error_buf);
            engine_shutdown();
            FlushCachedProxyLog();
            return ENGINE_START_PREHANDSHAKE;
        }
    }

    // TLS when the proxy manager asked for it.  Asked for but unavailable, the
    // session does not go on in plain text.
    if (bUseSSLDesktop) {
        // The TLS layer keeps the name without a copy for the life of the transport.
        static std::string host;
        host = server;
        if (size_t colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
        if (!CONFIGisSSLAvailable() || !startSessionTls(s, host.c_str())) {
            pmSetError(MsgFormat(MsgTranslate("Connection could not be established.\nFailed to initialize SSL/TLS "
                                              "connection to %s."),
                                 {server})
                           .c_str(),
                       false);
            sioClose(s);
            engineSetError(pm_error_buf);
            showMessage(pm_error_buf);
            engine_shutdown();
            FlushCachedProxyLog();
            exit(0);
        }
    }

    _sioRegister(xdt.context, s);
    if (engineDisplayOps.prepareDisplay) {
        std::string why;
        if (!engineDisplayOps.prepareDisplay(&why)) {
            // Nothing has gone to the server yet: the set-up is not sent.
            sioClose(s);
            engineSetError(why);
            _debug("fail to start engine, shut it down\n");
            engine_shutdown();
            FlushCachedProxyLog();
            return ENGINE_START_NO_ADDRESS;
        }
    }
    if (!engineDisplayOps.prepareDisplay) {
        // The embedded server's own extensions; a display reached as a client has
        // told its own.
        xdt.supportShape = xdt.supportRender = 1;
        xdt.supportGlx = xdt.supportXinerama = xdt.supportRandR = 0;
    }

    int result = ENGINE_START_SETUP_FAILED;
    std::string reason;
    pthread_rwlock_wrlock(&pioLock);
    const uint32_t traceMask = __trace__;
    PioPtr pio = pioCreate(s);
    SetupOutcome setup;
    bool accepted = false;
    if (!pio) {
        sioClose(s);
    } else {
        accepted = setupExchange(pio, extraKey, &setup) == 1;
        reason = setup.reason;
    }
    if (accepted) {
        if (engineDisplayOps.limitClients) engineDisplayOps.limitClients(setup.limitClients);
        if (engineDisplayOps.setResourceIdMask) engineDisplayOps.setResourceIdMask(setup.mask);
        pioStartNegotiation(pio);
        // Requests that a session reply or timer produced for a display reached as
        // a client leave with the session's own.
        if (engineDisplayOps.prepareDisplay) pio->sio.onrecv_post = sessionRecvPostFlush;
        __trace__ = traceMask;
        _debug("\n====pioOpen=%d\n", pio->sio.sock);
        SharedPio = pio;
        bstring title = nullptr;
        if (engineGuiCalls.getDesktopTitle) {
            XconfigTree cfg = XCONFIGroot();
            title = engineGuiCalls.getDesktopTitle(pio, cfg.get());
        }
        bdestroy(xdt.root_title);
        xdt.root_title = title;
        pio->sio.onbroken = onbroken_socket;
        pio->sio.onerror = onerror_pio;
        pio->sio.oninput = on_negotiate_query_desktop;
        _debug("\nnegotiate: QueryDesktop\n");
        uint8_t query[NEGOTIATE_QUERY_DESKTOP_LEN];
        queryDesktopBuildRequest(query);
        _send(pio, query, sizeof query);
        pio->sio.flush(&pio->sio);
        result = ENGINE_START_OK;
    } else {
        __trace__ = traceMask;
        if (pio) sioClose(&pio->sio);
        SharedPio = nullptr;
        std::string text;
        // Worded as a failed reconnect only while one is under way: the first
        // connection of the process (no decision yet) is refused in plain words.
        const bool idle = auto_reconnect != AR_TRY_FIRST && auto_reconnect != AR_TRY_NEXT;
        result = setupFailureMessage(reason, haveKey, idle, &text);
        engineSetError(text);
        pio = nullptr;
    }
    startPerformanceTick(pio);
    pthread_rwlock_unlock(&pioLock);

    if (result != ENGINE_START_OK) {
        // The message box runs a modal loop on this thread: it is shown only once
        // the write lock is released, so that a GUI callback taking the read lock
        // cannot deadlock against it.
        KpzUtilLogWrite("ok = %d error_buf: %s\n", 0, error_buf);
        showMessage(error_buf);
        _AbortDDX(nullptr, QOR_ABORT_START);
        KpzUtilLogWrite("failed to start engine because: %s\n",
                        result == ENGINE_START_NOT_SUSPENDED ? "AutoReconnect: Not suspended"
                                                             : "AutoReconnect: Failed to negotiate with Proxy");
        _debug("fail to start engine, shut it down\n");
        engine_shutdown();
        FlushCachedProxyLog();
        return result;
    }
    if (engineDisplayOps.displayAlive && !engineDisplayOps.displayAlive()) {
        // The display's connection ended while the session was being set up.
        _debug("fail to start engine, shut it down\n");
        engine_shutdown();
        FlushCachedProxyLog();
        return ENGINE_START_NO_ADDRESS;
    }
    // Set after the lock is released: a log line would otherwise try to send
    // through pioGet while the write lock is held.
    xdt.engine_started = 1;
    _debug("engine started\n");
    PioPtr held = pioGet();
    if (engineDisplayOps.serverFinish) engineDisplayOps.serverFinish();
    pthread_t thread;
    if (pthread_create(&thread, nullptr, engine_draw_thread, xdt.context) == 0) xdt.context->thread = thread;
    if (!refreshTimer && plovaHandlerLayer() && plovaHandlerLayer()->doRefresh)
        refreshTimer = sioTimerAdd(&held->sio, PLOVA_REFRESH_INTERVAL_MS, doRefreshTick, nullptr);
    pioCleanupRelease(&held);
    FlushCachedProxyLog();
    return ENGINE_START_OK;
}
