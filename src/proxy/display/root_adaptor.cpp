/*
 * Makes the session's root window on the host and, when xdt.wm is 0, puts it inside an adaptor
 * window that carries the title, size hints, scroll bars and scaling. createSessionRoot makes the
 * root first and then calls buildAdaptor, which clears any previous adaptor before it sets up the
 * new one. rootAdaptor, scalingState and scrollState hold the shared state, and a zero window id
 * in them means that the window does not exist. installRootAdaptor hooks up the engine's local
 * records and the host's screen changes, which later move, resize, retitle or rescale these
 * windows. Cached window properties are kept here too, and rootAdaptorShutdown clears the state.
 */
#include "proxy/display/root_adaptor.h"

#include <cstdlib>
#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/plova_request.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/monitors.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/scaling.h"
#include "proxy/display/scroll_bars.h"
#include "proxy/display/scrolling.h"
#include "proxy/display/toplevel.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

RootAdaptorState rootAdaptor{};
// Indexed by depth, 0 to 32. The values are remote ids: createSessionRoot turns one into a host id
// with LookupIDByType.
uint32_t defaultColormapOfDepth[33];
ScrollState scrollState{};
ScalingState scalingState{};
// Raised by cb_adaptor_raise and lowered by cb_fullscreen_settled; cb_map_focus reports it in its
// return value.
int windowStateChanging = 0;
struct event* checkHostRootSizeTimerHandle = nullptr;

namespace {
// "FullScreen" is off for the rest of a joined session.
bool fullScreenDisabled = false;
}  // namespace

// The session flag is tested before the profile. createSessionRoot sets it for a joined session
// and rootAdaptorShutdown clears it.
bool fullScreenConfigured() { return !fullScreenDisabled && XCONFIGget()->m_bFullScreen; }

int configInt(const char* key, int def) {
    const XconfigTree tree = XCONFIGroot();
    return CfgGetInt(tree.get(), key, def);
}

namespace {

constexpr uint32_t kStackMode = 0x40;
constexpr uint32_t kAbove = 0;
constexpr uint8_t kRevertToParent = 2;

// Session atom numbers this file names.
constexpr uint32_t kAtomWmHints = 35;
constexpr uint32_t kAtomString = 31;
constexpr uint32_t kAtomWmName = 39;
constexpr uint32_t kAtomWmNormalHints = 40;
constexpr uint32_t kAtomWmSizeHints = 41;
constexpr uint32_t kAtomMotifWmHints = 69;
constexpr uint32_t kAtomWmProtocols = 74;
constexpr uint32_t kAtomWmDeleteWindow = 75;
constexpr uint32_t kAtomNetWmIcon = 85;
constexpr uint32_t kAtomNetWmName = 108;
constexpr uint32_t kAtomXklavierState = 133;
constexpr uint32_t kAtomUtf8String = 135;
constexpr uint32_t kAtomXkbRulesNames = 143;


void sendHost(const void* req, int32_t n) {
    if (gpXio) gpXio->send(gpXio, req, n);
}

void flushHost() {
    if (gpXio && gpXio->sio.flush) gpXio->sio.flush(&gpXio->sio);
}

uint32_t hostRootId() {
    const XioScreen* s = hostScreen();
    return s ? static_cast<uint32_t>(s->root) : 0;
}


// Version 0.4 and any 1.x pass, 0.3 does not. xdt.supportComposite must be set as well.
bool compositeAtLeast04() {
    const HostExtensionVersion& v = hostExt.compositeVersion;
    return xdt.supportComposite && (v.major > 0 || v.minor >= 4);
}


void sendWindowOp(uint8_t opcode, uint32_t window) {
    if (!window) return;
    // The bytes 2 and 0 are the request length in 4-byte words, low byte first, so the request is
    // 8 bytes long.
    uint8_t req[8] = {opcode, 0, 2, 0};
    xioPut32(req + 4, window);
    sendHost(req, 8);
}

// Should the window stop being viewable, the focus goes to its parent. The foreseen error is
// announced only when the request was really written, so that it cannot excuse an unrelated one.
void setInputFocus(uint32_t window) {
    uint8_t req[12] = {42, kRevertToParent, 3, 0};
    xioPut32(req + 4, window);
    xioPut32(req + 8, 0);  // CurrentTime
    // The window was just mapped: until the window manager has mapped its frame it
    // is not viewable, and the host refuses the focus with BadMatch.
    if (gpXio && gpXio->send && gpXio->send(gpXio, req, sizeof req) > 0) xioErrorForeseen(gpXio);
}

void changeWindowAttribute(uint32_t window, uint32_t mask, uint32_t value) { hostChangeWindowAttribute(window, mask, value); }

// WM_NAME (STRING) and _NET_WM_NAME (UTF8_STRING) of a host window.
void setWindowTitle(uint32_t window, const char* text, uint32_t length) {
    // STRING is a predefined X atom with the same number on every server and goes out as it is;
    // UTF8_STRING is not predefined and has to be mapped. Both properties are written so that old
    // and new window managers show the same title.
    xioChangeProperty(window, mapSessionAtom(kAtomWmName), kAtomString, 8, text, length);
    xioChangeProperty(window, mapSessionAtom(kAtomNetWmName), mapSessionAtom(kAtomUtf8String), 8, text, length);
}

// Keeps a private copy for destroyAdaptorWindow, which compares it with the title found on the
// host. When memory runs out the copy is null and counts there as an empty title.
void rememberTitle(const char* text, size_t length) {
    free(rootAdaptor.adaptorTitle);
    rootAdaptor.adaptorTitle = static_cast<char*>(malloc(length + 1));
    if (!rootAdaptor.adaptorTitle) return;
    // The text may be null when the length is 0, as rootTitleText returns it, so memcpy is skipped
    // then.
    if (length) memcpy(rootAdaptor.adaptorTitle, text, length);
    rootAdaptor.adaptorTitle[length] = 0;
}

// The returned text still belongs to xdt.root_title and must not be used after that string is
// replaced. A missing or empty title gives null and length 0.
const char* rootTitleText(size_t* length) {
    const bstring t = xdt.root_title;
    if (!t || !t->data || t->slen <= 0) {
        *length = 0;
        return nullptr;
    }
    *length = static_cast<size_t>(t->slen);
    return reinterpret_cast<const char*>(t->data);
}

// One property of the main window copied to the adaptor (format 32, all items).
void copyMainWindowProperty(uint32_t from, uint32_t atom, uint32_t readType, uint32_t writeType) {
    if (!atom) return;
    // Zeroed so that the free at the end is harmless when the query delivers no value.
    XioProperty p{};
    p.window = from;
    p.property = atom;
    p.type = readType;
    // A missing property has type 0. The count is in 32-bit items but is written back in bytes, so
    // 9 items become 36.
    if (xioGetProperty(gpXio, &p) && p.type != 0 && p.count > 0 && p.format == 32)
        xioChangeProperty(rootAdaptor.adaptorWindow, atom, writeType, 32, p.value, p.count * 4);
    free(p.value);
}

}  // namespace

int scalingModeFromConfig() {
    const XconfigTree tree = XCONFIGroot();
    if (!tree) return 2;
    // Without a configuration or without the key the mode is 2. Mode 1 depends on Composite 0.4
    // and falls back to 0, not 2, when that is absent.
    int mode = CfgGetInt(tree.get(), "ScalingMode", 2);
    if (mode == 1 && !compositeAtLeast04()) {
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Scaling disabled because Composite 0.4 is not available\n");
        mode = 0;
    }
    return mode;
}

namespace {

void scalerFromConfig() {
    const XconfigTree tree = XCONFIGroot();
    const char* name = "good";
    const cJSON* item = tree ? cJSON_GetObjectItemCaseSensitive(tree.get(), "Scaler") : nullptr;
    // The setting may be a word or a number. Only "fast" and "best", or 1 and 2, change the
    // filter; any other value, or none, leaves "good".
    if (cJSON_IsString(item) && item->valuestring) {
        if (!strcmp(item->valuestring, "fast") || !strcmp(item->valuestring, "best")) name = item->valuestring;
    } else if (tree) {
        switch (CfgGetInt(tree.get(), "Scaler", 3)) {
        case 1: name = "fast"; break;
        case 2: name = "best"; break;
        default: break;
        }
    }
    snprintf(scalingState.filterName, sizeof scalingState.filterName, "%s", name);
}

// shadowRoot and its host window must exist already, as the root is read without a check and later
// reparented. The order matters: old adaptor away, settings read, adaptor made and given its
// properties, root moved in, children made, and only then everything mapped.
void buildAdaptor(PioPtr pio) {
    XioScreen* screen = hostScreen();
    ShadowWindow* root = shadowRoot;
    const uint32_t rootHost = root->drawable.host_id;
    const bool fullScreen = fullScreenConfigured();

    // Remembered now because fullScreenWindow may be overwritten further down, while the last step
    // still has to know whether this is a rebuild from full screen.
    const bool hadFullScreenWindow = rootAdaptor.fullScreenWindow != 0;
    if (hadFullScreenWindow) {
        sendWindowOp(4, rootAdaptor.fullScreenWindow);
        // The new adaptor goes back to full screen once it is up.
        if (fullScreen || fullScreenState.startedFullScreen) armFullScreenRestoreTimer();
    } else {
        rootAdaptor.fullScreen = 0;
    }
    rootAdaptor.adaptorBuilt = 1;

    // Has to precede the settings below: it sets both mode variables to 0 and frees the remembered
    // title, and would undo them if it ran later.
    destroyAdaptorWindow();

    const int mode = scalingModeFromConfig();
    scalerFromConfig();
    // The mode is held in scalingState.mode and in rootScalingMode; both are set together here and
    // cleared together in destroyAdaptorWindow.
    scalingState.mode = mode;
    rootScalingMode = mode;
    rootAdaptor.rootWidth = root->drawable.width;
    rootAdaptor.rootHeight = root->drawable.height;
    scalingState.hostRootDepth = screen ? screen->root_depth : 0;

    if (engineGuiCalls.getDesktopTitle) {
        const XconfigTree tree = XCONFIGroot();
        // The returned string becomes the property of xdt.root_title, and the one it replaces is
        // destroyed. No new title leaves the old one in use.
        if (bstring title = engineGuiCalls.getDesktopTitle(pio, tree.get())) {
            if (xdt.root_title) bdestroy(xdt.root_title);
            xdt.root_title = title;
        }
    }

    uint32_t eventMask = 0x20000 | 0x400000;  // StructureNotify, PropertyChange
    if (mode == 1) {
        eventMask |= 0x8000;
        scalingState.scaledWidth = static_cast<int32_t>(rootAdaptor.rootWidth);
        scalingState.scaledHeight = static_cast<int32_t>(rootAdaptor.rootHeight);
    }
    // X reads attribute values in the order of their mask bits, lowest first: the 0 belongs to bit
    // 0x2 and the event mask to bit 0x800 of 0x802.
    const uint32_t values[2] = {0, eventMask};
    rootAdaptor.adaptorWindow = hostCreateWindow(
        0, hostRootId(), 0, 0, static_cast<int16_t>(rootAdaptor.adaptorOrigin[0]),
        static_cast<int16_t>(rootAdaptor.adaptorOrigin[1]), static_cast<uint16_t>(rootAdaptor.rootWidth),
        static_cast<uint16_t>(rootAdaptor.rootHeight), 0, 1, 0, 0x802, values);
    const uint32_t adaptor = rootAdaptor.adaptorWindow;
    KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Create Adaptor %x\n", adaptor);

    size_t titleLength = 0;
    const char* title = rootTitleText(&titleLength);
    if (adaptor && xdt.root_title) {
        if (title) setWindowTitle(adaptor, title, static_cast<uint32_t>(titleLength));
        rememberTitle(title, titleLength);
    }
    // Needs the adaptor id, the root size and the mode, all set above. Sent before the adaptor is
    // mapped, so the window manager knows the limits when it first places the window.
    setAdaptorSizeHints(1);
    const uint32_t deleteWindow = mapSessionAtom(kAtomWmDeleteWindow);
    // With WM_DELETE_WINDOW listed, closing the window arrives as a message that can be answered,
    // instead of the window manager cutting the host connection.
    xioChangeProperty(adaptor, mapSessionAtom(kAtomWmProtocols), 4, 32, &deleteWindow, 4);
    rootAdaptor.markerWindow = 0;

    // Redirection through Composite keeps the adaptor's contents while it is covered. Without it,
    // the server is asked to keep them through backing store, provided the screen offers that at
    // all.
    if (compositeAtLeast04() && compositeMajorOpcode) {
        uint8_t req[12] = {static_cast<uint8_t>(compositeMajorOpcode), 1, 3, 0};
        xioPut32(req + 4, adaptor);
        req[8] = 0;  // Automatic
        sendHost(req, sizeof req);
    } else if (screen && screen->backing_stores != 0) {
        changeWindowAttribute(adaptor, 0x40, 2);  // CWBackingStore Always
    }

    // The adaptor takes over the main window's hints, decorations and icon, so that the window
    // manager treats it like the main window. This is skipped while no main window is recorded.
    if (const uint32_t main = static_cast<uint32_t>(mainWindowXid.load()); main && adaptor) {
        copyMainWindowProperty(main, mapSessionAtom(kAtomWmHints), kAtomWmHints, kAtomWmHints);
        // Read type 0 accepts a property of any type; the copy is written with the atom as its own
        // type.
        copyMainWindowProperty(main, mapSessionAtom(kAtomMotifWmHints), 0, mapSessionAtom(kAtomMotifWmHints));
        copyMainWindowProperty(main, mapSessionAtom(kAtomNetWmIcon), 6, 6);
    }

    {
        // Moves the root, which createSessionRoot made as a child of the host's root window, into
        // the adaptor.
        uint8_t req[16] = {7, 0, 4, 0};
        xioPut32(req + 4, rootHost);
        xioPut32(req + 8, adaptor);
        sendHost(req, sizeof req);  // at 0, 0
    }
    if (fullScreen) {
        // In full screen the adaptor itself serves as the full-screen window, and the root inside
        // it is stretched to the host screen.
        rootAdaptor.fullScreenWindow = adaptor;
        const uint32_t size[2] = {screen ? screen->width : 0u, screen ? screen->height : 0u};
        hostConfigureWindow(rootHost, 0xC, size);
    }

    const uint32_t markerValues[2] = {screen ? static_cast<uint32_t>(screen->white_pixel) : 0u, 0x4d};
    rootAdaptor.markerWindow = hostCreateWindow(0, adaptor, 0, 0, 0, 0, 6, 6, 2, 1, 0, 0x802, markerValues);
    rootAdaptor.markerMapped = 0;
    // A joined session shows the marker from the start; in other sessions it is hidden again after
    // the subwindows are mapped.
    if (xdt.slave && rootAdaptor.markerWindow) {
        hostMapWindow(rootAdaptor.markerWindow);
        rootAdaptor.markerMapped = 1;
    }

    scrollState.edgeScrollEnabled = configInt("EnableEdge", 1) != 0;
    scrollState.middleEnabled = configInt("EnableMiddle", 1) != 0;
    scrollState.autoHide = configInt("AutoHideScrollbar", 0) != 0;
    initScrollBars();

    // Maps every child at once, also those meant to stay hidden. That is why the pan indicator,
    // the corner and the marker are unmapped again below, and why markerMapped is corrected after
    // this request.
    sendWindowOp(9, adaptor);  // MapSubwindows
    if (scrollState.panIndicatorWindow) hostUnmapWindow(scrollState.panIndicatorWindow);
    rootAdaptor.markerMapped = rootAdaptor.markerWindow ? 1 : 0;
    // The adaptor is mapped after its children, so it appears complete with its contents.
    hostMapWindow(adaptor);
    if (mode == 1)
        createInputCaptureWindow();
    else if (mode == 2 && scrollState.cornerWindow)
        hostUnmapWindow(scrollState.cornerWindow);
    // markerMapped has to follow the real state of the window, because applyLocalWindowEvent
    // refuses to map or unmap the marker twice on the strength of it.
    if (!xdt.slave && rootAdaptor.markerMapped) {
        hostUnmapWindow(rootAdaptor.markerWindow);
        rootAdaptor.markerMapped = 0;
    }

    // The adaptor has the root's size: no bars are needed yet; the scaled mode
    // redirects the root and makes its pictures.
    scalingState.scaledWidth = static_cast<int32_t>(rootAdaptor.rootWidth);
    scalingState.scaledHeight = static_cast<int32_t>(rootAdaptor.rootHeight);
    if (mode == 1) {
        applyScalingMode(1);
    } else {
        showScrollBars(0);
        scalingState.adaptorFollowsRoot = 1;
    }

    // A rebuild that replaced a full-screen window also comes up as a plain window here; the
    // restore timer armed at the top takes it back to full screen. Only a first start in full
    // screen toggles at once.
    if (!fullScreen || hadFullScreenWindow) {
        hostMapWindow(rootHost);
        setInputFocus(rootHost);
    } else {
        armFullScreenSettleTimer();
        raise_signal_int(GUI_FSTOOLBAR, 0);
        toggleFullScreen(gpXio, 0);
        fullScreenState.startedFullScreen = 1;
    }
    flushHost();
}

uint32_t get32(const uint8_t* p) { return xioGet32(p); }

// The record carries five 32-bit values: x, y, width, height and a flag. With the flag set the
// adaptor is placed exactly there; otherwise it is only enlarged if needed and pulled back if it
// strayed.
void applyAdaptorReady(const uint8_t* d) {
    const uint32_t adaptor = rootAdaptor.adaptorWindow;
    if (!adaptor) return;
    const int32_t x = static_cast<int32_t>(get32(d)), y = static_cast<int32_t>(get32(d + 4));
    const int32_t width = static_cast<int32_t>(get32(d + 8)), height = static_cast<int32_t>(get32(d + 12));
    if (get32(d + 16) != 0) {
        const uint32_t v[4] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                               static_cast<uint32_t>(height)};
        hostConfigureWindow(adaptor, 0xF, v);
        return;
    }
    // The sizes stay 0 when the query fails, so the requested size is then sent anyway. If either
    // side is too small both are set: a 1024x500 window asked for 800x600 becomes 800x600.
    uint16_t w = 0, h = 0;
    xioGetGeometry(adaptor, nullptr, nullptr, &w, &h, nullptr);
    if (w < width || h < height) {
        const uint32_t v[2] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        hostConfigureWindow(adaptor, 0xC, v);
    }
    // The position is judged by the top-level window, as the adaptor's own x and y are relative to
    // its parent. Only a shift to the right or down is corrected.
    const uint32_t top = hostFindTopLevel(adaptor);
    int16_t tx = 0, ty = 0;
    if (top && xioGetGeometry(top, &tx, &ty, nullptr, nullptr, nullptr) &&
        (tx > rootAdaptor.adaptorOrigin[0] || ty > rootAdaptor.adaptorOrigin[1])) {
        const uint32_t v[2] = {static_cast<uint32_t>(rootAdaptor.adaptorOrigin[0]),
                               static_cast<uint32_t>(rootAdaptor.adaptorOrigin[1])};
        hostConfigureWindow(adaptor, 0x3, v);
    }
}

void negotiationConfigured(PioPtr pio) { measureFrameExtentsAtNegotiation(pio); }

}  // namespace

int cb_adaptor_raise(void*) {
    windowStateChanging = 1;
    if (rootAdaptor.adaptorWindow && gpXio) {
        // Stacking works among siblings, so the top-level window around the adaptor has to be
        // raised; the adaptor itself is raised when none is found.
        const uint32_t top = hostFindTopLevel(rootAdaptor.adaptorWindow);
        const uint32_t above[1] = {kAbove};
        hostConfigureWindow(top ? top : rootAdaptor.adaptorWindow, kStackMode, above);
    }
    if (const uint32_t main = static_cast<uint32_t>(mainWindowXid.load()); main && gpXio) setInputFocus(main);
    flushHost();
    return 0;
}

int cb_map_focus(void*) {
    if (const uint32_t main = static_cast<uint32_t>(mainWindowXid.load()); main && gpXio) setInputFocus(main);
    flushHost();
    // Returns 1 for as long as the change begun by cb_adaptor_raise has not been declared settled.
    return windowStateChanging ? 1 : 0;
}

int cb_fullscreen_settled(void*) {
    windowStateChanging = 0;
    return 0;
}

int createSessionRoot(PioPtr pio, uint32_t id, uint16_t width, uint16_t height, uint8_t depth) {
    // The root is made once; a further call while it exists changes nothing and also returns 0.
    if (shadowRoot) return 0;
    ShadowWindow* root = CreateWindow(id, 0, 0, 0, width, height, 0, depth, 1);
    // The root gets its mapped and viewable state directly, without a map request.
    // resizeShadowRootWindow recomputes the tree only for a viewable root.
    root->flags |= WIN_MAPPED | WIN_REALIZED | WIN_VIEWABLE;
    const uint32_t rootHost = root->drawable.host_id;

    const XioScreen* screen = hostScreen();
    // At the host's own depth the zero visual and the empty mask let the window inherit everything
    // from its parent.
    if (!screen || depth == screen->root_depth) {
        hostCreateWindow(rootHost, hostRootId(), 0, depth, 0, 0, width, height, 0, 0, 0, 0, nullptr);
    } else {
        uint32_t visual = 0;
        // Takes the first visual of the wanted depth; visual stays 0 when the host has none.
        for (int32_t i = 0; gpXio && i < gpXio->nvisuals; i++)
            if (gpXio->visuals[i].depth == depth) {
                visual = static_cast<uint32_t>(gpXio->visuals[i].visual_id);
                break;
            }
        // X answers BadMatch when a window of another depth than its parent inherits border or
        // colormap, so both are given explicitly. The values are pushed in ascending order of
        // their mask bits, 0x2, 0x8, 0x200 and 0x2000; a new attribute has to be inserted at its
        // bit's place.
        const bool overrideRedirect = fullScreenConfigured();
        uint32_t values[4];
        int n = 0;
        values[n++] = 0;  // BackPixel
        values[n++] = 0;  // BorderPixel
        if (overrideRedirect) values[n++] = 1;
        // The test keeps the index inside the 33 entries of the table.
        values[n++] = depth <= 32 ? LookupIDByType(RES_COLORMAP, defaultColormapOfDepth[depth]) : 0;
        const uint32_t mask = 0x2 | 0x8 | 0x2000 | (overrideRedirect ? 0x200u : 0u);
        hostCreateWindow(rootHost, hostRootId(), 0, depth, 0, 0, width, height, 0, 0, visual, mask, values);
    }

    adjustTopLevelWindow(root);

    if (xdt.shell) {
        size_t length = 0;
        const char* title = rootTitleText(&length);
        if (title)
            setWindowTitle(rootHost, title, static_cast<uint32_t>(length));
        else
            setWindowTitle(rootHost, "qorc", 4);
        // Set before buildAdaptor runs, because that reads fullScreenConfigured to choose between
        // a plain window and full screen.
        if (xdt.slave) fullScreenDisabled = true;
        if (xdt.wm == 0) buildAdaptor(pio);
        raise_signal_adaptor(width, height, compositeAtLeast04() ? 1 : 0);
    }

    changeWindowAttribute(hostRootId(), 0x800, 0x400000 | (xdt.wm == 1 || xdt.wm == 3 ? 0x200000u : 0u));
    KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "CREATE root: %dx%d\n", width, height);
    // The root made here can differ from the host size announced earlier, and the session is then
    // told about the desktop again.
    if (xdt.wm != 0 && pio && (width != xdt.width.wm_multiple || height != xdt.height.wm_multiple))
        notify_desktop_changes(pio);
    forwardHostProperty(0, kAtomXklavierState, 1, pio);
    forwardHostProperty(0, kAtomXkbRulesNames, 1, pio);
    // On an Ubuntu desktop a root that starts full screen enters it again after 200 ms.
    if (fullScreenConfigured() && bUbuntuDesktop) armFullScreenRestoreTimer();
    xdt.allow_to_follow_pointer = 1;
    return 0;
}

// The ids are drawn in a chain: once one cannot be had, the picture ids after it stay 0. An
// existing captureWindow id is kept, so a repeated call does not use up another local id.
void createInputCaptureWindow() {
    scalingState.capturePixmap = allocLocalXID();
    scalingState.sourcePicture = scalingState.capturePixmap ? allocLocalXID() : 0;
    scalingState.destinationPicture = scalingState.sourcePicture ? allocLocalXID() : 0;
    if (!scalingState.captureWindow) scalingState.captureWindow = allocLocalXID();
    const uint32_t parent = rootAdaptor.adaptorWindow ? rootAdaptor.adaptorWindow : hostRootId();
    // The window is InputOnly, class 2, so it draws nothing and only catches events. At
    // 32767x32767 it covers the adaptor at whatever size it is given, with no need to resize it.
    const uint32_t mask = 0x4f;
    // hostCreateWindow marks it XdndAware with drag and drop on.
    hostCreateWindow(scalingState.captureWindow, parent, 0, 0, 0, 0, 32767, 32767, 0, 2, 0, 0x800, &mask);
    // It has to lie above its siblings, or the root window would get the input first.
    const uint32_t above[1] = {kAbove};
    hostConfigureWindow(scalingState.captureWindow, kStackMode, above);
    scalingState.captureFresh = 1;
}

// Does nothing without an adaptor. Otherwise all state tied to it is cleared, whether or not the
// destroy request was sent, so that buildAdaptor starts from nothing.
void destroyAdaptorWindow() {
    const uint32_t adaptor = rootAdaptor.adaptorWindow;
    if (!adaptor) return;
    // The host window is destroyed only if its WM_NAME still reads as the title last set here. A
    // differing title leaves the window alone and is logged.
    if (xdt.root_title && gpXio) {
        XioProperty p{};
        p.window = adaptor;
        p.property = mapSessionAtom(kAtomWmName);
        if (xioGetProperty(gpXio, &p) && p.type != 0 && p.format == 8 && p.count > 0) {
            const char* mine = rootAdaptor.adaptorTitle ? rootAdaptor.adaptorTitle : "";
            const char* read = static_cast<const char*>(p.value);
            // The lengths are compared first, so memcmp reads p.count bytes that both texts have.
            if (strlen(mine) == p.count && memcmp(mine, read, p.count) == 0) {
                sendWindowOp(4, adaptor);
            } else {
                KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Destroy NOT %x %.*s\n", adaptor, static_cast<int>(p.count),
                                     read);
            }
        }
        free(p.value);
    }
    // The bars and decorations are freed while their ids are still known; the resets after them
    // only clear the records.
    freeScrollBar(verticalBar);
    freeScrollBar(horizontalBar);
    freeScrollDecorations();
    resetScrollBars(true);
    resetScaledRootRefresh();
    freeScalingPictures();
    scalingState.captureWindow = scalingState.capturePixmap = 0;
    scalingState.sourcePicture = scalingState.destinationPicture = 0;
    scalingState.currentCursor = 0;
    scalingState.mode = 0;
    rootScalingMode = 0;
    rootAdaptor.forceScalingApply = 1;
    rootAdaptor.markerWindow = 0;
    rootAdaptor.markerMapped = 0;
    // From here on setAdaptorSizeHints, the local records and the quit geometry see that there is
    // no adaptor.
    rootAdaptor.adaptorWindow = 0;
    scrollState.cornerWindow = scrollState.panIndicatorWindow = 0;
    scrollState.scrollBarsShown = 1;
    scalingState.maximizedVert = scalingState.maximizedHorz = 0;
    scrollState.lastAdaptorWidth = scrollState.lastAdaptorHeight = 0;
    free(rootAdaptor.adaptorTitle);
    rootAdaptor.adaptorTitle = nullptr;
}

// Fills the 18 words of WM_NORMAL_HINTS: flags in word 0, position and size in 1 to 4, minimum in
// 5 and 6, maximum in 7 and 8, base size in 15 and 16. It sends nothing, so the rules can be
// checked apart from the host.
void adaptorSizeHints(int first, int usableWidth, int usableHeight, uint32_t words[18]) {
    memset(words, 0, 18 * sizeof(uint32_t));
    const uint32_t rw = rootAdaptor.rootWidth, rh = rootAdaptor.rootHeight;
    const int mode = scalingState.mode;
    // A root of 1920x1200 on a usable area of 1920x1080 counts as larger, as one side is enough.
    // The 64-bit cast keeps a negative usable size from turning into a huge unsigned one.
    const bool larger = int64_t{rw} > usableWidth || int64_t{rh} > usableHeight;
    uint32_t mode2w = 120, mode2h = 120;
    // The configured limits apply only with MinimumSize at 0, and only mode 2 uses them; otherwise
    // the minimum is 120x120.
    if (configInt("MinimumSize", 1) == 0) {
        mode2w = static_cast<uint32_t>(configInt("WidthLimit", 800));
        mode2h = static_cast<uint32_t>(configInt("HeightLimit", 600));
    }
    // 0x3c announces position, size, minimum and maximum; 0x1c is the same without the maximum.
    uint32_t flags = 0x3c, minW = 120, minH = 120;
    bool maxRule = false;
    if (first) {
        if (larger) {
            if (mode == 2) minW = mode2w, minH = mode2h;
            flags = 0x1c;
        } else {
            // A root that fits may at first shrink to a quarter of each side: 1024x768 gives a
            // minimum of 256x192.
            minW = rw / 4;
            minH = rh / 4;
            maxRule = true;
        }
    } else if (mode == 2) {
        minW = mode2w;
        minH = mode2h;
        flags = 0x1c;
    } else {
        maxRule = true;
    }
    if (maxRule) {
        // The maximum is the root's size, as a larger window would only show empty space. Modes 1
        // and 2 must be able to grow beyond it, and a root larger than the screen gets no limit
        // either, so the flag is dropped for them.
        if (!larger && mode != 1 && mode != 2) {
            words[7] = rw;
            words[8] = rh;
        } else {
            flags = 0x1c;
        }
    }
    words[0] = flags;
    words[1] = static_cast<uint32_t>(rootAdaptor.adaptorOrigin[0]);
    words[2] = static_cast<uint32_t>(rootAdaptor.adaptorOrigin[1]);
    words[3] = rw;
    words[4] = rh;
    words[5] = minW;
    words[6] = minH;
    words[15] = rw;
    words[16] = rh;
}

void setAdaptorSizeHints(int first) {
    if (!rootAdaptor.adaptorWindow) return;
    const XioScreen* s = hostScreen();
    // The window manager's frame takes its share of the screen; a frame size that is not positive
    // counts as 0. Without a screen the usable area is not positive, so a root of any size counts
    // as larger.
    const int usableW = (s ? s->width : 0) - (wmFrame.frameWidth > 0 ? wmFrame.frameWidth : 0);
    const int usableH = (s ? s->height : 0) - (wmFrame.frameHeight > 0 ? wmFrame.frameHeight : 0);
    uint32_t words[18];
    adaptorSizeHints(first, usableW, usableH, words);
    uint8_t bytes[72];
    // The words are written one by one into bytes to give them the byte order of the host
    // connection.
    for (int i = 0; i < 18; i++) xioPut32(bytes + 4 * i, words[i]);
    xioChangeProperty(rootAdaptor.adaptorWindow, mapSessionAtom(kAtomWmNormalHints), mapSessionAtom(kAtomWmSizeHints),
                      32, bytes, sizeof bytes);
}

// A record is a zero byte, the kind and then the payload. The result is true only when the record
// was acted upon; short records, unknown kinds and requests that do not fit the present state give
// false.
bool applyLocalWindowEvent(PioPtr pio, const uint8_t* rec, uint32_t len) {
    if (!rec || len < 2 || rec[0] != 0 || rec[1] > LOCAL_PROMPT_DIALOG) return false;
    const uint8_t* d = rec + 2;
    switch (rec[1]) {
    case LOCAL_ADAPTOR_READY:
        // Two bytes of head and the five 32-bit values that applyAdaptorReady reads without
        // checking the length.
        if (len < 22) return false;
        applyAdaptorReady(d);
        return true;
    case LOCAL_FOCUS:
        if (!shadowRoot || xdt.wm != 0) return false;
        setInputFocus(shadowRoot->drawable.host_id);
        return true;
    case LOCAL_SCALE_ROOT:
        if (len < 6 || !rootAdaptor.adaptorWindow) return false;
        applyScalingMode(get32(d) ? 1 : 0);
        return true;
    case LOCAL_SET_TITLE: {
        if (len < 8) return false;
        const uint16_t n = xioGet16(rec + 4);
        // The text starts at byte 8, so a title of 5 bytes needs a record of at least 13. The text
        // has no terminating zero, which is why its length is passed along.
        if (n < 1 || n > 1023 || 8u + n > len || !rootAdaptor.adaptorWindow) return false;
        const char* text = reinterpret_cast<const char*>(rec + 8);
        setWindowTitle(rootAdaptor.adaptorWindow, text, n);
        // Keeps the remembered title equal to the one on the host; otherwise destroyAdaptorWindow
        // would take the window for a changed one and leave it standing.
        rememberTitle(text, n);
        return true;
    }
    case LOCAL_FSTOOLBAR:
        if (len < 6) return false;
        // Values 1 and 2 both toggle full screen, 0 iconifies.
        switch (d[0]) {
        case 1:
        case 2: toggleFullScreen(gpXio, 1); return true;
        case 0: fullScreenToIconic(gpXio); return true;
        default: return false;
        }
    case LOCAL_SOFTWARE_CURSOR:
        if (len < 3) return false;
        if (d[0]) {
            // Showing a marker that is already shown, or hiding a hidden one, is refused, so that
            // no needless request goes out and the flag stays true.
            if (!rootAdaptor.markerWindow || rootAdaptor.markerMapped) return false;
            hostMapWindow(rootAdaptor.markerWindow);
            rootAdaptor.markerMapped = 1;
        } else {
            if (!rootAdaptor.markerMapped) return false;
            hostUnmapWindow(rootAdaptor.markerWindow);
            rootAdaptor.markerMapped = 0;
        }
        return true;
    case LOCAL_PROMPT_DIALOG: {
        if (len < 6 || !pio || (xdt.wm != 1 && xdt.wm != 3)) return false;
        // Bytes 2 and 3 hold the length in words, 3 for 12 bytes; the word from the record is
        // passed on as the last one.
        uint8_t msg[12] = {128, 50, 3, 0};
        xioPut32(msg + 4, 10);
        xioPut32(msg + 8, get32(d));
        plovaSend(pio, msg, sizeof msg, false);
        return true;
    }
    default: return false;
    }
}

// Writes position, size and border width to out only after both queries have succeeded, so on
// false the caller's array is untouched. A connection at its end is not asked at all.
bool adaptorQuitGeometry(int out[5]) {
    if (!rootAdaptor.adaptorWindow || xdt.wm != 0 || !gpXio || sioEof(&gpXio->sio)) return false;
    const uint32_t top = hostFindTopLevel(rootAdaptor.adaptorWindow);
    int16_t fx = 0, fy = 0;
    uint16_t w = 0, h = 0, bw = 0;
    // The position comes from the top-level window and the size from the adaptor, because the
    // adaptor's own position is only its offset inside the frame.
    if (!xioGetGeometry(top ? top : rootAdaptor.adaptorWindow, &fx, &fy, nullptr, nullptr, nullptr)) return false;
    if (!xioGetGeometry(rootAdaptor.adaptorWindow, nullptr, nullptr, &w, &h, &bw)) return false;
    out[0] = fx;
    out[1] = fy;
    out[2] = w;
    out[3] = h;
    out[4] = bw;
    return true;
}

int checkHostRootSize(PioPtr pio) {
    if (!gpXio) return 0;
    xioGetGeometry(hostRootId(), nullptr, nullptr, nullptr, nullptr, nullptr);
    XioScreen* screen = hostScreen();
    // Before the monitor layout has been worked out, the host screen is the
    // full-screen area and the single-window size stays as it is.
    const bool layout = monitorLayout.layoutValid != 0;
    const int32_t fsW = layout ? monitorLayout.fullScreenWidth : (screen ? screen->width : 0);
    const int32_t fsH = layout ? monitorLayout.fullScreenHeight : (screen ? screen->height : 0);
    // The result is 0 for no change, 1 when only the full-screen size changed, 6 when only the
    // single-window size was set, and 7 for both; candidate carries the value the second step
    // would give.
    int result = 0, candidate = 6;
    if (fsW != xdt.width.wm_fullscreen || fsH != xdt.height.wm_fullscreen) {
        xdt.width.wm_fullscreen = fsW;
        xdt.height.wm_fullscreen = fsH;
        // Millimetres follow from the pixel density: 1920 pixels at 4 per millimetre are 480. A
        // density not yet known is skipped, which also avoids a division by zero.
        if (xdt.pixel_per_mm_width > 0) xdt.mmwidth.wm_fullscreen = static_cast<int32_t>(fsW / xdt.pixel_per_mm_width);
        if (xdt.pixel_per_mm_height > 0)
            xdt.mmheight.wm_fullscreen = static_cast<int32_t>(fsH / xdt.pixel_per_mm_height);
        result = 1;
        candidate = 7;
    }
    // readHostWorkArea stands first so that it runs on every check, even before a layout is valid.
    if (readHostWorkArea() && layout &&
        (xdt.width.wm_multiple != xdt.width.wm_fullscreen || xdt.height.wm_multiple != xdt.height.wm_fullscreen)) {
        xdt.width.wm_single = monitorLayout.singleWindowWidth;
        xdt.height.wm_single = monitorLayout.singleWindowHeight;
        // The frame is taken off only for the millimetres; wm_single itself keeps the size from
        // the monitor layout.
        const int32_t fw = wmFrame.frameWidth > 0 ? wmFrame.frameWidth : 0;
        const int32_t fh = wmFrame.frameHeight > 0 ? wmFrame.frameHeight : 0;
        if (xdt.pixel_per_mm_width > 0)
            xdt.mmwidth.wm_single = static_cast<int32_t>((xdt.width.wm_single - fw) / xdt.pixel_per_mm_width);
        if (xdt.pixel_per_mm_height > 0)
            xdt.mmheight.wm_single = static_cast<int32_t>((xdt.height.wm_single - fh) / xdt.pixel_per_mm_height);
        result = candidate;
    }
    XconfigRef c = XCONFIGget();
    // The host screen record is given the size that the session works with: the full-screen one,
    // the single-window one, or unchanged in multiple-window mode.
    if (screen) {
        if (c->m_bFullScreen) {
            screen->width = static_cast<uint16_t>(xdt.width.wm_fullscreen);
            screen->height = static_cast<uint16_t>(xdt.height.wm_fullscreen);
        } else if (!c->m_bMultipleWindowMode) {
            screen->width = static_cast<uint16_t>(xdt.width.wm_single);
            screen->height = static_cast<uint16_t>(xdt.height.wm_single);
        }
    }
    // With one monitor, a size that is still missing is taken from the multiple-window size, so
    // that no zero width or height reaches the session.
    if (!xdt.multiMonitor) {
        if (!xdt.width.wm_single || !xdt.height.wm_single) {
            xdt.width.wm_single = xdt.width.wm_multiple;
            xdt.height.wm_single = xdt.height.wm_multiple;
        }
        if (!xdt.width.wm_fullscreen || !xdt.height.wm_fullscreen) {
            xdt.width.wm_fullscreen = xdt.width.wm_multiple;
            xdt.height.wm_fullscreen = xdt.height.wm_multiple;
        }
    }
    if ((result || monitorLayout.desktopChanged) && pio) notify_desktop_changes(pio);
    return result;
}

int checkHostRootSizeTimer(void*) {
    // The event has fired, so its handle is dropped before anything else can look at it.
    checkHostRootSizeTimerHandle = nullptr;
    // The engine thread holds the read side of pioLock for its whole life.
    const int bits = checkHostRootSize(SharedPio);
    // Only an adaptor session outside full screen follows the change. The host window and the
    // shadow tree get the same size, one after the other, so that they do not drift apart.
    if (xdt.wm == 0 && !rootAdaptor.fullScreen && (bits & 7) && shadowRoot) {
        const uint32_t size[2] = {static_cast<uint32_t>(xdt.width.wm_single),
                                  static_cast<uint32_t>(xdt.height.wm_single)};
        hostConfigureWindow(shadowRoot->drawable.host_id, 0xC, size);
        resizeShadowRoot(hostRootId(), static_cast<uint16_t>(size[0]), static_cast<uint16_t>(size[1]));
    }
    return 0;
}

void onRRScreenChangeNotify(XioConnection*, uint8_t* event) {
    if (!event) return;
    // Once the work area is known, an adaptor session ignores the host's event.
    if (xdt.wm == 0 && wmFrame.workAreaKnown) return;
    queryHostMonitors();
    // The offsets are those of the RandR ScreenChangeNotify event: the root window at byte 12, the
    // new width and height at bytes 24 and 26.
    const uint32_t root = xioGet32(event + 12);
    const uint16_t width = xioGet16(event + 24), height = xioGet16(event + 26);
    xdt.width.wm_multiple = width;
    xdt.height.wm_multiple = height;
    if (xdt.pixel_per_mm_width > 0) xdt.mmwidth.wm_multiple = static_cast<int32_t>(width / xdt.pixel_per_mm_width);
    if (xdt.pixel_per_mm_height > 0)
        xdt.mmheight.wm_multiple = static_cast<int32_t>(height / xdt.pixel_per_mm_height);
    if (PioPtr pio = SharedPio) notify_desktop_changes(pio);
    // With an adaptor the root is a window of its own and has to be resized explicitly.
    if (xdt.wm == 0 && shadowRoot) {
        const uint32_t size[2] = {width, height};
        hostConfigureWindow(shadowRoot->drawable.host_id, 0xC, size);
    }
    resizeShadowRoot(root, width, height);
}

void resizeShadowRoot(uint32_t hostRoot, uint16_t width, uint16_t height) {
    XioScreen* screen = nullptr;
    for (int i = 0; gpXio && gpXio->setup && i < gpXio->setup->nscreens; i++)
        if (gpXio->setup->screens[i].root == hostRoot) screen = &gpXio->setup->screens[i];
    // An id that is none of the host's root windows changes nothing, neither the screen record nor
    // the shadow tree.
    if (!screen) return;
    screen->width = width;
    screen->height = height;
    resizeShadowRootWindow(width, height);
}

void resizeShadowRootWindow(uint16_t width, uint16_t height) {
    ShadowWindow* root = shadowRoot;
    if (!root || root->parent) return;
    root->drawable.width = width;
    root->drawable.height = height;
    // Region boxes use signed 16-bit coordinates, so sides up to 32767 can be represented.
    const BoxRec box = {0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
    RegionReset(&root->winSize, &box);
    RegionReset(&root->borderSize, &box);
    RegionReset(&root->clipList, &box);
    RegionReset(&root->borderClip, &box);
    ShadowScreenOps* ops = root->drawable.ops;
    // A root that is not viewable needs only the new geometry; no clipping or exposures are worked
    // out for it.
    if (!root->viewable() || !ops) return;
    // The order is fixed: the children are marked, ValidateTree recomputes the clip lists of what
    // is marked, HandleExposures repaints what became visible, and PostValidateTree finishes. Each
    // operation may be missing.
    if (root->firstChild && ops->MarkOverlappedWindows)
        ops->MarkOverlappedWindows(root->firstChild, root->firstChild, nullptr);
    if (ops->ValidateTree) ops->ValidateTree(root, nullptr, VTOther);
    if (ops->HandleExposures) ops->HandleExposures(root);
    if (ops->PostValidateTree) ops->PostValidateTree(root, nullptr, VTOther);
}

void hostDeleteProperty(uint32_t window, uint32_t sessionAtom) {
    uint8_t req[12] = {19, 0, 3, 0};
    xioPut32(req + 4, window);
    // The property is named by its session atom and has to be translated, since the host numbers
    // its atoms differently.
    xioPut32(req + 8, mapSessionAtom(sessionAtom));
    sendHost(req, sizeof req);
}

namespace {

void sendRootClientMessage(uint8_t propagate, uint32_t window, uint32_t type, const uint32_t data[5]) {
    uint8_t req[44];
    hostRootClientMessageRequest(req, propagate, window, type, data);
    sendHost(req, sizeof req);
}

}  // namespace

// Builds 11 words: a 12-byte SendEvent head and a 32-byte ClientMessage event. It goes to the
// host's root window with the event mask by which window managers receive such requests. The
// request is only filled in here, not sent.
void hostRootClientMessageRequest(uint8_t req[44], uint8_t propagate, uint32_t window, uint32_t type,
                                  const uint32_t data[5]) {
    memset(req, 0, 44);
    req[0] = 25;
    req[1] = propagate;
    req[2] = 11;
    xioPut32(req + 4, hostRootId());
    xioPut32(req + 8, 0x180000);
    uint8_t* e = req + 12;
    e[0] = 33;  // ClientMessage
    e[1] = 32;  // format
    xioPut32(e + 4, window);
    xioPut32(e + 8, type);
    for (int i = 0; i < 5; i++) xioPut32(e + 12 + 4 * i, data[i]);
}

void hostSendRootClientMessage(uint32_t window, uint32_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
    const uint32_t data[5] = {d0, d1, d2, 0, 0};
    sendRootClientMessage(1, window, type, data);
}

void hostSendFullScreenMonitors(uint32_t window, uint32_t type, const uint32_t monitors[4]) {
    // The first four values name the monitors for the edges; the closing 1 says that the request
    // comes from an ordinary application.
    const uint32_t data[5] = {monitors[0], monitors[1], monitors[2], monitors[3], 1};
    sendRootClientMessage(0, window, type, data);
}

// One message has room for two atoms, so the new ones are sent in pairs: three atoms make two
// messages, the second with 0 in the free place. Atoms already in the old list, or without a host
// atom, are left out; atoms found only in the old list are not touched.
void hostSetNetWmState(ShadowWindow* win, const uint32_t* oldList, int oldCount, const uint32_t* newList,
                       int newCount, uint32_t action) {
    if (!win || !gpXio) return;
    const uint32_t netWmState = xioInternAtom(gpXio, "_NET_WM_STATE");
    uint32_t pending = 0;
    for (int i = 0; i < newCount; i++) {
        bool known = false;
        for (int j = 0; j < oldCount && !known; j++) known = oldList[j] == newList[i];
        const uint32_t atom = known ? 0 : mapSessionAtom(newList[i]);
        if (!atom) continue;
        if (!pending) {
            pending = atom;
            continue;
        }
        hostSendRootClientMessage(win->drawable.host_id, netWmState, action, pending, atom);
        pending = 0;
    }
    if (pending) hostSendRootClientMessage(win->drawable.host_id, netWmState, action, pending, 0);
}

PropertyNode* cacheWindowProperty(ShadowWindow* win, uint32_t name, uint32_t type, int format, uint32_t count,
                                  const void* data) {
    if (!win) return nullptr;
    // Worked out in 64 bits so that a large count cannot overflow: 3 items of format 32 are 12
    // bytes. With format 0 the count is taken as bytes.
    const uint64_t size = format ? uint64_t{count} * static_cast<uint32_t>(format) / 8 : count;
    // At least one byte is requested, so that null means failure and not an empty value. The copy
    // is made before the old value is freed, so a failure leaves the cached property as it was.
    void* copy = malloc(size ? size : 1);
    if (!copy) return nullptr;
    if (size && data) memcpy(copy, data, size);
    // An existing name is overwritten in place, which keeps one node per name; the lookups stop at
    // the first match.
    for (auto* n = win->optional ? static_cast<PropertyNode*>(win->optional->properties) : nullptr; n; n = n->next) {
        if (n->name != name) continue;
        free(n->value);
        n->value = copy;
        n->type = type;
        n->format = format;
        n->count = count;
        return n;
    }
    // The optional part of the window is made only when the first property needs it. From here on
    // each failure has to free the copy, as no node owns it yet.
    if (!win->optional && !MakeWindowOptional(win)) {
        free(copy);
        return nullptr;
    }
    auto* node = static_cast<PropertyNode*>(malloc(sizeof(PropertyNode)));
    if (!node) {
        free(copy);
        return nullptr;
    }
    *node = PropertyNode{static_cast<PropertyNode*>(win->optional->properties), name, type, format, count, copy};
    win->optional->properties = node;
    return node;
}

// The node remains the window's own and is valid until the property is removed or the window's
// properties are freed.
PropertyNode* cachedWindowProperty(const ShadowWindow* win, uint32_t name) {
    if (!win || !win->optional) return nullptr;
    for (auto* n = static_cast<PropertyNode*>(win->optional->properties); n; n = n->next)
        if (n->name == name) return n;
    return nullptr;
}

void uncacheWindowProperty(ShadowWindow* win, uint32_t name) {
    if (!win || !win->optional) return;
    // Walking the links rather than the nodes lets the first node be removed in the same way as
    // any other.
    for (auto** at = reinterpret_cast<PropertyNode**>(&win->optional->properties); *at; at = &(*at)->next) {
        PropertyNode* n = *at;
        if (n->name != name) continue;
        *at = n->next;
        free(n->value);
        free(n);
        return;
    }
}

void freeWindowProperties(ShadowWindow* win) {
    if (!win || !win->optional) return;
    auto* n = static_cast<PropertyNode*>(win->optional->properties);
    while (n) {
        PropertyNode* next = n->next;
        free(n->value);
        free(n);
        n = next;
    }
    // Without this, a later lookup or a second call would follow nodes already freed.
    win->optional->properties = nullptr;
}

// Must run before the engine delivers local records or host screen changes, since these reach this
// code only through the hooks set here.
void installRootAdaptor() {
    EngineDisplayOps& d = engineDisplayOps;
    d.applyLocalRecord = applyLocalWindowEvent;
    d.quitGeometry = adaptorQuitGeometry;
    d.negotiationConfigured = negotiationConfigured;
    hostScreenChangeHandler = onRRScreenChangeNotify;
    // Full screen in the following mode gives the root the host screen's size.
    fullScreenRootSizeStep = [](int32_t width, int32_t height) { setRootSizeFromAdaptor(width, height); };
}

void rootAdaptorShutdown() {
    // The timers were events of the engine's loop, which is gone by now.
    checkHostRootSizeTimerHandle = nullptr;
    // Only the pointers are dropped, and nothing is cancelled through them, as they no longer
    // refer to live events.
    fullScreenState.toggleTimer = fullScreenState.restoreTimer = fullScreenState.settleTimer = nullptr;
    resetScaledRootRefresh();
    resetScrollBars(false);
    // Freed before the whole state is overwritten, which would lose the only pointer to it.
    free(rootAdaptor.adaptorTitle);
    rootAdaptor = RootAdaptorState{};
    scalingState = ScalingState{};
    // Lets the next session go by its profile again, even when this one had joined another.
    fullScreenDisabled = false;
}

}  // namespace qorx
