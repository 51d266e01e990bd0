/*
 * Takes a new connection from the QueryDesktop reply to Plova mode as a chain of input callbacks.
 * The first handler parses the reply, replaces and applies the session configuration, fills the
 * window record, root sizes and decoder options, then sends the device document and installs the
 * second handler. That one either accepts at once or raises a signal with the server's question;
 * the accept step sends the closing requests and hands the socket to the packet stages. The wire
 * builders and readers keep no state, while the configuration steps write the shared records cfg
 * and xdt, so the new tree must be loaded before they run.
 */
#include "engine/negotiate.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <strings.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/desktop.h"
#include "engine/device_info.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/pio.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "engine/user_settings.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "foundation/image_cache.h"
#include "foundation/log.h"
#include "foundation/ping_sampler.h"
#include "foundation/sio.h"
#include "foundation/zlib_block.h"
#include "media/audio_playback.h"
#include "media/video_codec.h"
#include "media/video_decode.h"

// Both reloadProfile and windowConfiguration write the two UseAllMonitors fields from the same
// keys and defaults (2 for single, 1 for multiple); a change to one belongs in the other too.
cfgRec cfg;
int32_t frameExtraWidth = 0, frameExtraHeight = 0;
int bRDP = 0;

void queryDesktopBuildRequest(uint8_t out[NEGOTIATE_QUERY_DESKTOP_LEN]) {
    // The cleared bytes also supply the high byte of the CARD16 length and the CARD32 0 that ends
    // the request.
    memset(out, 0, NEGOTIATE_QUERY_DESKTOP_LEN);
    out[0] = NEGOTIATE_MAJOR;
    out[1] = NEGOTIATE_QUERY_DESKTOP;
    out[2] = 2;  // 2 words
}

bool queryDesktopReadReply(WireCursor frame, QueryDesktopReply* out) {
    // Filled locally and copied out at the end, so a short frame leaves the caller's struct as it
    // was.
    QueryDesktopReply r;
    uint8_t kind = 0, status = 0;
    uint32_t flags = 0;
    // The reads and skips add up to the 32-byte header (1 + 1 + 2 + 4 + 4 + 4 + 4 + 12) and leave
    // the cursor at the configuration block.
    if (!frame.u8(&kind) || !frame.u8(&status) || !frame.skip(2) || !frame.u32(&r.extraWords) ||
        !frame.u32(&flags) || !frame.skip(4) || !frame.u32(&r.configLength) || !frame.skip(12))
        return false;
    r.accepted = status != 0;
    r.deflated = (flags & QUERY_DESKTOP_DEFLATED) != 0;
    // Computed in 64 bits: 0x40000000 words times 4 would wrap to 0 in 32 bits and pass the length
    // check below.
    const uint64_t block = uint64_t{r.extraWords} * 4;
    if (frame.remaining() < block) return false;
    // With L = 3 and J = 10 the block has 12 bytes and the last 2 are padding; with J = 20 the
    // configuration ends with the block, at 12.
    const uint64_t used = r.configLength < block ? r.configLength : block;
    if (!frame.sub(&r.config, static_cast<size_t>(used))) return false;
    *out = r;
    return true;
}

// The text pointer starts inside the reply's frame and moves to the inflated buffer when the block
// is deflated, so the frame must outlive this call and the buffer must outlive the parse.
cJSON* queryDesktopConfig(const QueryDesktopReply& reply) {
    const uint8_t* text = reply.config.data();
    size_t len = reply.config.remaining();
    // An empty configuration gives null without an error in the log, unlike one that fails to
    // inflate or parse.
    if (!text || len == 0) return nullptr;
    DynaBuf inflated = nullptr;
    if (reply.deflated) {
        // Start at four times the block, but not beyond the cap.
        const uint64_t hint = uint64_t{len} * 4 < QUERY_DESKTOP_MAX_CONFIG ? uint64_t{len} * 4 : QUERY_DESKTOP_MAX_CONFIG;
        // A block of 1000 bytes starts with room for 4000; one of 20 MiB would ask for 80 MiB and
        // starts at the 64 MiB cap.
        inflated = kpzUnzip(text, static_cast<uint32_t>(len), static_cast<uint32_t>(hint), QUERY_DESKTOP_MAX_CONFIG);
        if (!inflated) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "QueryDesktop: the configuration (%zu bytes) cannot be inflated\n", len);
            return nullptr;
        }
        text = inflated->buf;
        len = inflated->len;
    }
    // The text has no terminating zero, so its length goes along.
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(text), len);
    // cJSON copies names and strings into the tree, so the inflated text can go as soon as the
    // parse is over.
    if (inflated) kpzZipDone(inflated);
    // An array or a bare number is valid JSON too, but the settings are looked up by key, so it is
    // treated like a parse error.
    if (root && !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        root = nullptr;
    }
    if (!root) KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "QueryDesktop: the configuration is not a JSON object\n");
    return root;
}


// The length counts the header. A payload of 10 bytes is padded to 12 and gives 4 words; one of
// 262140 bytes gives 65536 words, which no longer fits a CARD16, so the long form is used and the
// length becomes 65537.
DynaBuf registerDeviceBuildRequest(const uint8_t* payload, uint32_t length) {
    const uint64_t padded = (uint64_t{length} + 3) & ~uint64_t{3};
    uint64_t words = (4 + padded) / 4;
    const bool big = words > 0xFFFF;
    if (big) words += 1;
    // Keeps the byte count within the 32-bit b->len; the caller gets the same null as when memory
    // runs out.
    if (words * 4 > 0xFFFFFFF0ull) return nullptr;
    DynaBuf b = bufAlloc(nullptr, words * 4);
    if (!b) return nullptr;
    uint8_t* p = b->buf;
    // The zeros serve as the padding and, in the long form, as the CARD16 0 that announces the
    // CARD32 length.
    memset(p, 0, static_cast<size_t>(words * 4));
    p[0] = NEGOTIATE_MAJOR;
    p[1] = NEGOTIATE_REGISTER_DEVICE;
    if (big) {
        putLeCARD32(p + 4, static_cast<uint32_t>(words));
        p += 8;
    } else {
        putLeCARD16(p + 2, static_cast<uint16_t>(words));
        p += 4;
    }
    if (length) memcpy(p, payload, length);
    b->len = static_cast<uint32_t>(words * 4);
    return b;
}

bool registerDeviceReadReply(WireCursor frame, RegisterDeviceReply* out) {
    RegisterDeviceReply r;
    uint8_t kind = 0, status = 0;
    uint32_t textLength = 0;
    // The reads cover the 32-byte header (1 + 1 + 6 + 4 + 4 + 16), so what remains of the frame is
    // the message.
    if (!frame.u8(&kind) || !frame.u8(&status) || !frame.skip(6) || !frame.u32(&r.unmatch) ||
        !frame.u32(&textLength) || !frame.skip(16))
        return false;
    // Just the value 1 accepts here, while a QueryDesktop reply is accepted with any status but 0.
    r.accepted = status == 1;
    // The text is never read past the frame.
    const size_t n = textLength < frame.remaining() ? textLength : frame.remaining();
    if (!frame.sub(&r.message, n)) return false;
    *out = r;
    return true;
}

// Choice 2 gives the bytes 128, 3, 2, 0, 2, 0, 0, 0. There is no special form for choice 1, so the
// caller has to handle the abort before it comes here.
size_t acceptDeviceBuildRequest(int choice, uint8_t out[8]) {
    memset(out, 0, 8);
    out[0] = NEGOTIATE_MAJOR;
    out[1] = NEGOTIATE_ACCEPT_DEVICE;
    if (choice == 0) {
        out[2] = 1;
        return 4;
    }
    out[2] = 2;
    putLeCARD32(out + 4, static_cast<uint32_t>(choice));
    return 8;
}

// ---- Configuration applied at negotiation -------------------------------------------

int reloadProfile() {
    _debug("reloadProfile\n");
    XconfigRef c = XCONFIGget();
    XconfigTree tree = XCONFIGroot();
    // Stays 0 unless multiple window mode runs with the mode "passive"; wm_cfg then keeps the
    // value of an earlier load.
    xdt.wm = 0;
    if (c->m_bMultipleWindowMode && strcasecmp(c->m_szMode, "passive") == 0) {
        const char* m = c->m_szMultipleWindowModeWManager;
        if (strcasecmp(m, "X") == 0) {
            xdt.wm = 2;
            xdt.wm_cfg = 2;
        } else if (strcasecmp(m, "Native") == 0) {
            xdt.wm = 1;
            xdt.wm_cfg = 1;
        } else {
            xdt.wm = 1;
            xdt.wm_cfg = 3;
        }
    }
    // The flag word is read by the GUI thread: a bit is written only when it changes.
    const unsigned overlay = c->m_bOverlaySupport & 1;
    if (xdt.requestOverlay != overlay) xdt.requestOverlay = overlay;
    cfg.mode[CFG_MODE_SINGLE].UseAllMonitors = CfgGetInt(tree.get(), "SWMUseAllMonitors", 2);
    cfg.mode[CFG_MODE_MULTIPLE].UseAllMonitors = CfgGetInt(tree.get(), "UseAllMonitors", 1);
    keepAliveTimeout = CfgGetInt(tree.get(), "keepAliveTimeout", 60);
    // Outside a joined session the key is not read and the variable keeps its value.
    if (xdt.slave) bPromptOwnerToJoin = CfgGetInt(tree.get(), "PromptOwnerToJoin", 0);
    InitPulseAudio(c->m_bEnableOPUS);
    if (!xdt.engine_started) xdt.engine_started = 1;
    KpzUtilSetLogLevel(CfgGetInt(tree.get(), "LogLevel", 2));
    // Called last, so the display side finds the new values in place. The entries of
    // engineDisplayOps are optional and are tested before each call here.
    if (engineDisplayOps.profileReloaded) engineDisplayOps.profileReloaded();
    return 1;
}

void linuxSetupWindowMode() {
    XconfigRef c = XCONFIGget();
    const int multiple = c->m_bMultipleWindowMode ? 1 : 0;
    // The display side gets 0 without multiple window mode, 1 for the manager name "X" and 2 for
    // any other name.
    const int manager = !multiple ? 0 : strcmp(c->m_szMultipleWindowModeWManager, "X") == 0 ? 1 : 2;
    if (engineDisplayOps.setupWindowMode) engineDisplayOps.setupWindowMode(multiple, manager);
}

namespace {

// Millimetres of a pixel length at 100 dots per inch.
int32_t mmAt100Dpi(int32_t px) { return static_cast<int32_t>(std::lround(px * 25.4 / 100.0)); }

// Switches full screen off in the configuration (the tree, so that the record and
// every later load agree).
void fullScreenOff() {
    if (!XCONFIGget()->m_bFullScreen) return;
    cJSON* update = cJSON_CreateObject();
    cJSON_AddNumberToObject(update, "FullScreen", 0);
    XCONFIGmergeRoot(update);
    // The merge changes the tree and the load brings the record of XCONFIGget in line with it; a
    // caller holding an earlier record has to fetch it again.
    XCONFIGload();
}

void setTypeOfService(int sock, int dscp) {
    if (sock < 0 || dscp == 0) return;
    // The DSCP value fills the upper six bits of the type-of-service byte: 46 becomes 184. A value
    // of 0 has already returned and leaves the socket as it is.
    const int tos = dscp << 2;
    // The IPv6 option is tried when the IPv4 one fails, and the warning appears when both fail.
    if (setsockopt(sock, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0 &&
        setsockopt(sock, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) != 0)
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Cannot set the IP type of service %d: %s\n", tos, strerror(errno));
}

// Steps applied when the reply carried a configuration.
void applyConfiguration(PioPtr pio) {
    XconfigRef c = XCONFIGget();
    if (c->m_bPingGraph)
        StartPingPerformance();
    else
        DisablePingPerformance();
    if (c->m_bMultipleWindowMode) {
        fullScreenOff();
    } else if (xdt.slave) {
        fullScreenOff();
        SETTINGSsetInt("FullScreen", 0);
    }
    // fullScreenOff may have loaded the configuration again, so the record is fetched anew for the
    // steps below.
    c = XCONFIGget();
    // One number holds both settings: 5 gives column 2 and order 1. Zero or less leaves the user's
    // settings alone.
    if (c->m_nXDMCPsortOrder > 0) {
        SETTINGSsetInt("XDMCPSortColumn", c->m_nXDMCPsortOrder / 2);
        SETTINGSsetInt("XDMCPSortOrder", c->m_nXDMCPsortOrder % 2);
    }
    SetProxyConnectionTimeout(c->m_nConnectionTimeout * 1000);
    // The client's own DSCP value wins when it is not 0; with both at 0 nothing is set on the
    // socket.
    setTypeOfService(pio->sio.sock, c->m_nClientDSCPValue ? c->m_nClientDSCPValue : c->m_nDSCPValue);
    reloadProfile();
    if (engineDisplayOps.negotiationConfigured) engineDisplayOps.negotiationConfigured(pio);
    XconfigTree tree = XCONFIGroot();
    // A missing count goes in as -1, which the cast turns into 0xFFFFFFFF.
    InitializeClientImageCache(static_cast<uint32_t>(CfgGetInt(tree.get(), "MemoryImageCacheCount", -1)),
                               static_cast<uint32_t>(c->m_nMemoryImageCacheSize));
    // Raised after all the steps above, so a receiver that reads the configuration finds it
    // applied.
    raise_signal(GUI_UPDATE_CONFIG);
}

// The session window's configuration record from the configuration in force.
void windowConfiguration(const cJSON* tree) {
    cfg.mode[CFG_MODE_SINGLE].UseAllMonitors = CfgGetInt(tree, "SWMUseAllMonitors", 2);
    cfg.mode[CFG_MODE_MULTIPLE].UseAllMonitors = CfgGetInt(tree, "UseAllMonitors", 1);
    cfg.customSize = CfgGetInt(tree, "CustomSize", 0);
    if (cfg.customSize) {
        cfg.customWidth = CfgGetInt(tree, "CustomWidth", 0);
        cfg.customHeight = CfgGetInt(tree, "CustomHeight", 0);
        // A custom size counts when both lengths are non-zero. With 1280 and 0 the flag goes back
        // to 0, and width, height and the full-screen flag keep their former values.
        if (cfg.customWidth && cfg.customHeight) {
            cfg.width = cfg.customWidth;
            cfg.height = cfg.customHeight;
            cfg.cfgFullScreen = 0;
        } else {
            cfg.customSize = 0;
        }
    }
}

}  // namespace

void negotiateRootSizes() {
    XconfigTree tree = XCONFIGroot();
    tagRootSize r{};
    if (engineGuiCalls.qorgtkGetRootSize) {
        // The window is given the configuration before it is asked for the sizes, since those may
        // depend on it.
        if (engineGuiCalls.qorgtkSetRootSize) engineGuiCalls.qorgtkSetRootSize(tree.get());
        r = engineGuiCalls.qorgtkGetRootSize();
    } else {
        // Without a session window every mode has the configured size.
        XconfigRef c = XCONFIGget();
        r.widthMultiple = r.widthSingle = r.widthFullScreen = c->m_nWidth;
        r.heightMultiple = r.heightSingle = r.heightFullScreen = c->m_nHeight;
        // 1920 pixels are 487.68 mm at 100 dots per inch and are rounded to 488.
        r.widthMultipleMM = r.widthSingleMM = r.widthFullScreenMM = mmAt100Dpi(c->m_nWidth);
        r.heightMultipleMM = r.heightSingleMM = r.heightFullScreenMM = mmAt100Dpi(c->m_nHeight);
    }
    // The four arrays share one order of modes: multiple, single, full screen.
    xdt.width = {r.widthMultiple, r.widthSingle, r.widthFullScreen};
    xdt.height = {r.heightMultiple, r.heightSingle, r.heightFullScreen};
    xdt.mmwidth = {r.widthMultipleMM, r.widthSingleMM, r.widthFullScreenMM};
    xdt.mmheight = {r.heightMultipleMM, r.heightSingleMM, r.heightFullScreenMM};
    xdt.delta_x = xdt.delta_y = 0;
}

void negotiateVideoOptions() {
    XconfigTree tree = XCONFIGroot();
    const cJSON* t = tree.get();
    VideoCodecSetOption(VIDEO_OPTION_DEBUG, CfgGetInt(t, "VideoDebug", 0));
    VideoCodecSetOption(VIDEO_OPTION_PROBE_ALL_HARDWARE, CfgGetInt(t, "VideoDecoderProbeAllHardware", 1));
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER, CfgGetString(t, "VideoDecoder", "auto"));
    VideoCodecSetOptionFromString(VIDEO_OPTION_ENCODE_PROFILE, CfgGetString(t, "VideoEncodeProfile", "auto"));
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_DEVICE, CfgGetString(t, "VideoDecoderDevice", ""));
    const char* hw = CfgGetString(t, "VideoDecoderHardware", "auto");
    // AllowHardwareDecoding 0 overrides whatever hardware type the configuration names.
    if (!CfgGetInt(t, "AllowHardwareDecoding", 1)) hw = "nohw";
    VideoCodecSetStringOption(VIDEO_STRING_OPTION_DECODER_HWTYPE, hw);
    if (const char* allow = CfgGetString(t, "VideoDecoderAllowHardwareTypes", nullptr))
        VideoCodecSetOption(VIDEO_OPTION_DECODER_ALLOW_HWTYPES, static_cast<int32_t>(VideoGetHardwareTypes(allow)));
    // Runs after the allow list because it takes types out of the mask then in force: allowed
    // 0b0111 and disallowed 0b0010 leave 0b0101. Without an allow list it starts from the codec's
    // present mask.
    if (const char* disallow = CfgGetString(t, "VideoDecoderDisallowHardwareTypes", nullptr)) {
        const uint32_t allowed = static_cast<uint32_t>(VideoCodecGetOption(VIDEO_OPTION_DECODER_ALLOW_HWTYPES));
        VideoCodecSetOption(VIDEO_OPTION_DECODER_ALLOW_HWTYPES,
                            static_cast<int32_t>(allowed & ~VideoGetHardwareTypes(disallow)));
    }
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE_FAILURE_LIMIT, CfgGetInt(t, "VideoHardwareFailureLimit", 5));
    const int threads = CfgGetInt(t, "VideoDecoderThreads", -1);
    // The default -1 is handed on as 0. A configured 0 gives the same option, but the log line
    // tells the two apart.
    VideoCodecSetOption(VIDEO_OPTION_THREADS, threads == -1 ? 0 : threads);
    KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Number of video decode threads %s: %d\n",
                         threads == -1 ? "(no auto set)" : "(user set)", threads == -1 ? 0 : threads);
    VideoCodecSetOption(VIDEO_OPTION_ALLOW_ARGB, CfgGetInt(t, "VideoDecoderAllowARGB", 1));
    VideoCodecSetOption(VIDEO_OPTION_HARDWARE, CfgGetInt(t, "VideoDecoderAllowHardware", 1));
    VideoCodecSetOption(VIDEO_OPTION_DEVICEID, CfgGetInt(t, "VideoDecoderHardwareDeviceID", -1));
    VideoCodecSetOption(VIDEO_OPTION_DEVICETYPE, CfgGetInt(t, "VideoDecoderHardwareDeviceType", -1));
}

// ---- The reply handlers -------------------------------------------------------------

int on_negotiate_query_desktop(SioPtr s, const void* data, int length) {
    // The cast relies on the sio member standing at the very start of the Pio.
    auto* pio = reinterpret_cast<PioPtr>(s);
    QueryDesktopReply r;
    // A length of 0 or less makes an empty cursor, which fails like a short frame and ends the
    // session start.
    if (!queryDesktopReadReply(WireCursor(data, length > 0 ? size_t(length) : 0), &r) || !r.accepted) {
        _debug("Failed: QueryDesktop\n");
        _AbortDDX(pio, QOR_ABORT_START);
        return 0;
    }
    // Without a block the configuration in force stays and is not applied again; the window, root
    // size and video steps below still run.
    if (r.extraWords != 0) {
        // A block that cannot be used leaves no configuration.
        XCONFIGsetRoot(queryDesktopConfig(r));
        XCONFIGload();
        applyConfiguration(pio);
    }
    // Taken after a possible replacement, so the steps below read the tree now in force.
    XconfigTree tree = XCONFIGroot();
    bRDP = IsWindowsStartMethod(tree.get());
    windowConfiguration(tree.get());
    linuxSetupWindowMode();
    // The display side has the first say; the sizes are worked out here when it has no such hook
    // or the hook returns false.
    if (!engineDisplayOps.computeRootSizes || !engineDisplayOps.computeRootSizes()) negotiateRootSizes();

    negotiateVideoOptions();
    // A failure is logged and the negotiation goes on.
    if (!VideoInitDecodeSupport(KpzUtilLogWriteTyped, 8))
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "VideoInitDecodeSupport failed!\n");
    cJSON* doc = buildDeviceDocument(deviceFactsNow());
    char* text = doc ? cJSON_PrintUnformatted(doc) : nullptr;
    cJSON_Delete(doc);
    DynaBuf request = nullptr;
    if (text) {
        const uint32_t len = static_cast<uint32_t>(strlen(text));
        DynaBuf packed = kpzZip(text, len);
        // The plain text is sent when deflating fails. Either way the builder copies the payload,
        // so both sources can be freed before the send.
        request = packed ? registerDeviceBuildRequest(packed->buf, packed->len)
                         : registerDeviceBuildRequest(reinterpret_cast<const uint8_t*>(text), len);
        if (packed) kpzZipDone(packed);
        cJSON_free(text);
    }
    if (!request) {
        // Out of memory: nothing is sent and the session waits for the server.
        KpzUtilLogWriteOOM("Out of memory for the RegisterDevice request\n");
        return 0;
    }
    _debug("\nnegotiation: RegisterDevice\n");
    const int32_t sent = _send(pio, request->buf, static_cast<int32_t>(request->len));
    free(request);
    if (sent > 0) pio->sio.flush(&pio->sio);
    // The connection may also break during the flush, so the end-of-file state is checked even
    // after a successful send.
    if (sent <= 0 || sioEof(&pio->sio)) {
        _AbortDDX(pio, QOR_ABORT_START);
        return 0;
    }
    // Replies are read on this same thread, so the answer cannot arrive before its handler is in
    // place.
    pio->sio.oninput = on_negotiate_register_device;
    return sent;
}

int on_negotiate_register_device(SioPtr s, const void* data, int length) {
    auto* pio = reinterpret_cast<PioPtr>(s);
    RegisterDeviceReply r;
    if (!registerDeviceReadReply(WireCursor(data, length > 0 ? size_t(length) : 0), &r)) {
        _debug("Failed: RegisterDevice\n");
        _AbortDDX(pio, QOR_ABORT_START);
        return 0;
    }
    if (r.accepted) {
        qorNegotiate_accept_device(pio, 0);
        return 0;
    }
    // The user decides; the answer comes back to the engine thread (acceptDevice).
    raise_signal_session(r.unmatch, r.message.data(), r.message.remaining());
    return 0;
}

namespace {

// A partial send counts as a failure: 4 of 8 bytes give -1.
int32_t sendAll(PioPtr pio, const uint8_t* data, int32_t n) { return _send(pio, data, n) == n ? n : -1; }

}  // namespace

int qorNegotiate_accept_device(PioPtr pio, int choice) {
    if (!pio) return 0;
    // Released on an abort as well, and cleared so that a second call does not release it again.
    if (pio->client) {
        if (pio->free_client)
            pio->free_client(pio->client);
        else
            free(pio->client);
        pio->client = nullptr;
    }
    if (choice == ACCEPT_DEVICE_ABORT) {
        _debug("\nnegotiation: AcceptDevice/abort\n");
        _AbortDDX(pio, QOR_ABORT_START);
        return 0;
    }
    uint8_t accept[8];
    const size_t n = acceptDeviceBuildRequest(choice, accept);
    _debug("\nnegotiation: AcceptDevice\n");
    if (sendAll(pio, accept, static_cast<int32_t>(n)) < 0) {
        _AbortDDX(pio, QOR_ABORT_START);
        return 0;
    }
    pio->sio.flush(&pio->sio);
    _debug("\nnegotiation: ClientReady\n");
    const uint8_t ready[4] = {NEGOTIATE_MAJOR, NEGOTIATE_CLIENT_READY, 1, 0};
    const bool readySent = sendAll(pio, ready, 4) == 4;
    pio->sio.flush(&pio->sio);
    // Set before the result of the send is looked at, so it is 1 even when the connection breaks
    // right here.
    was_client_ready_for_autoreconnect = 1;
    // Not sent whole: the socket layer reports the broken connection.
    if (!readySent || sioEof(&pio->sio)) return 0;
    raise_signal(GUI_NEGOTIATED);
    _debug("\n\nnegotiation: done! switch to Plova mode\n\n");

    pio->state = PIO_STATE_PLOVA;
    pio->sio.flush_margin = PLOVA_FLUSH_MARGIN;
    pio->sio.flush(&pio->sio);
    // From now on the read thread receives; the engine thread only writes.  The
    // negotiation's receive step is taken off as well, so that the read event that
    // is running now does not read again.
    _sioUnregister(&pio->sio);
    pio->sio.onrecv = nullptr;
    pio->sio.oninput = nullptr;
    // The read thread may run as soon as the stages start, so the state, the flush margin and the
    // removed callbacks have to be in place before this call.
    if (!plovaStartStages(pio, xdt.context)) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Cannot start the packet stages\n");
        _AbortDDX(pio, QOR_ABORT_START);
        return 0;
    }
    // Reached only with the stages running; the other ways out of this function leave the
    // keep-alive untouched.
    keepAlive(pio, 1);
    return 1;
}
