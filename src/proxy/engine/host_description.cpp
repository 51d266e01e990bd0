/*
 * Measures and describes the host display for the negotiation, on top of the state that
 * host_prepare.cpp reads from the host. hostComputeRootSizes turns the monitor layout into root
 * sizes, writes them into xdt, the settings and the host setup's first screen, and notes whether
 * the monitors belong in the document. hostFillDeviceFacts reads that note, so the sizes have to
 * be computed before the facts are filled. In a window manager mode it also runs hostWorkArea,
 * which maps the shell window to measure its frame; the frame extras found there are what a later
 * run of hostComputeRootSizes subtracts.
 */
#include "proxy/engine/host_description.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/user_settings.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/monitors.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

void (*updateMonitorLayoutStep)() = nullptr;

namespace {

// This is the number the core protocol predefines for the type WINDOW, so it goes to the host as
// it stands. The two below it are session numbers and pass through mapSessionAtom first.
constexpr uint32_t kAtomWindow = 33;
constexpr uint32_t kSessionAtomNetWmName = 108;
constexpr uint32_t kSessionAtomUtf8String = 135;
// How long the work-area probe waits for the window manager to map the shell.
constexpr auto kMapWait = std::chrono::seconds(5);

// Monitors kept for the document by the last root-size computation.
bool monitorsForDocument = false;

uint32_t hostRootWindow() {
    const XioSetup* st = gpXio ? gpXio->setup : nullptr;
    return st && st->nscreens ? static_cast<uint32_t>(st->screens[0].root) : 0;
}

// The first 32-bit value of a WINDOW property, 0 when it cannot be read.
uint32_t windowProperty(uint32_t window, uint32_t atom) {
    XioProperty p{};
    p.window = window;
    p.property = atom;
    p.type = kAtomWindow;
    p.long_length = 1;
    uint32_t v = 0;
    // The format is tested before the copy, because an item of format 8 or 16 would not fill the
    // four bytes that memcpy reads.
    if (xioGetProperty(gpXio, &p) && p.format == 32 && p.count >= 1 && p.value) memcpy(&v, p.value, 4);
    // p starts zeroed, so this releases either the value that was handed over or null, also when
    // the read failed or the format did not fit.
    free(p.value);
    return v;
}

// A non-empty 8-bit text property of type UTF8_STRING, or empty.
std::string textProperty(uint32_t window, uint32_t atom, uint32_t type) {
    // A type of 0 means "any type" in the protocol's GetProperty, so an atom that did not resolve
    // gives an empty text here instead of an unchecked read.
    if (!atom || !type) return std::string();
    XioProperty p{};
    p.window = window;
    p.property = atom;
    p.type = type;
    std::string v;
    if (xioGetProperty(gpXio, &p) && p.format == 8 && p.count > 0 && p.value)
        v.assign(static_cast<const char*>(p.value), p.count);
    free(p.value);
    return v;
}

// The name is looked up in two hops: a property of the root gives the check window, and the name
// is a property of that window. Any hop that fails gives an empty string, which windowManagerLine
// prints as "unknown".
std::string windowManagerName() {
    if (!gpXio) return std::string();
    const uint32_t check = xioInternAtomEx(gpXio, "_NET_SUPPORTING_WM_CHECK", 1);
    if (!check) return std::string();
    const uint32_t w = windowProperty(hostRootWindow(), check);
    // The check window must name itself in the same property. If the root says 0x400007, the
    // window 0x400007 has to say 0x400007 too; a value left behind by a window manager that has
    // ended fails this test.
    if (!w || windowProperty(w, check) != w) return std::string();
    const uint32_t utf8 = mapSessionAtom(kSessionAtomUtf8String);
    std::string name = textProperty(w, mapSessionAtom(kSessionAtomNetWmName), utf8);
    if (name.empty()) return std::string();
    if (const uint32_t mutter = xioInternAtomEx(gpXio, "_MUTTER_VERSION", 1)) {
        const std::string version = textProperty(w, mutter, utf8);
        if (!version.empty()) name += " - Mutter version " + version;
    }
    return name;
}

// The map state of a window (0 unmapped), -1 without an answer.
int mapState(uint32_t window) {
    // GetWindowAttributes: opcode 3, a length of two words, then the window. Its reply carries the
    // map state in byte 26, and a first byte of 1 tells a reply from an error.
    uint8_t req[8] = {3, 0, 2, 0};
    xioPut32(req + 4, window);
    const uint8_t* r = gpXio->sendWait(gpXio, req, sizeof req);
    return r && r[0] == 1 ? r[26] : -1;
}

// The refresh figure two mode lines are compared by.
int64_t refreshOf(const DisplayModeRec& m) {
    if (!m.htotal || !m.vtotal) return 0;
    // The division by 5 puts rates into steps of five. Clock 148500 with totals 2200 and 1125
    // gives 67, then 67000 / 1125 = 59, then (59 + 2) / 5 = 12; every rate from 58 to 62 ends at
    // 12, so rounding in the clock does not part two equal modes.
    return (int64_t{m.clock} / m.htotal * 1000 / m.vtotal + 2) / 5;
}

bool sameMode(const DisplayModeRec& a, const DisplayModeRec& b) {
    if (a.hdisplay != b.hdisplay || a.hsyncstart != b.hsyncstart || a.hsyncend != b.hsyncend || a.htotal != b.htotal ||
        a.vdisplay != b.vdisplay || a.vsyncstart != b.vsyncstart || a.vsyncend != b.vsyncend || a.vtotal != b.vtotal ||
        a.flags != b.flags)
        return false;
    if (vidModeMajorVersion >= 2 && a.hskew != b.hskew) return false;
    // The clocks are not compared directly, only the refresh figures they lead to. With a zero
    // total there is no figure, and the timings and flags alone decide.
    if (a.htotal && a.vtotal && refreshOf(a) != refreshOf(b)) return false;
    return true;
}

VidModeLine lineOf(const DisplayModeRec& m) {
    VidModeLine l;
    l.clock = static_cast<int>(m.clock);
    l.hDisplay = static_cast<int>(m.hdisplay);
    l.hSyncStart = static_cast<int>(m.hsyncstart);
    l.hSyncEnd = static_cast<int>(m.hsyncend);
    l.hTotal = static_cast<int>(m.htotal);
    l.hSkew = static_cast<int>(m.hskew);
    l.vDisplay = static_cast<int>(m.vdisplay);
    l.vSyncStart = static_cast<int>(m.vsyncstart);
    l.vSyncEnd = static_cast<int>(m.vsyncend);
    l.vTotal = static_cast<int>(m.vtotal);
    l.flags = static_cast<int>(m.flags);
    return l;
}

}  // namespace

std::string windowManagerLine() {
    const std::string name = windowManagerName();
    return "Window Manager: " + (name.empty() ? std::string("unknown") : name);
}

std::pair<int, int> hostWorkArea() {
    if (xdt.numDesktop <= 0 || !gpXio || !xdt.shell) return {xdt.width.wm_single, xdt.height.wm_single};
    hostMapWindow(xdt.shell);
    // A window manager maps the shell when it has framed it; the wait is bounded,
    // so that one that never does cannot hold the negotiation.
    const auto until = std::chrono::steady_clock::now() + kMapWait;
    while (!sioEof(&gpXio->sio) && std::chrono::steady_clock::now() < until) {
        const int state = mapState(xdt.shell);
        // Any state but 0 ends the wait, including the -1 of a host that did not answer. Each pass
        // is a round trip to the host, which paces the loop.
        if (state != 0) break;
    }
    const uint32_t frame = hostFindTopLevel(xdt.shell);
    uint16_t sw = 0, sh = 0, fw = 0, fh = 0;
    xioGetGeometry(xdt.shell, nullptr, nullptr, &sw, &sh, nullptr);
    // Without a frame window the shell is measured twice, and both extras come out as 0.
    xioGetGeometry(frame ? frame : xdt.shell, nullptr, nullptr, &fw, &fh, nullptr);
    hostUnmapWindow(xdt.shell);
    // Signed arithmetic keeps the difference right whichever size is larger. A frame of 108 x 135
    // around a shell of 100 x 100 gives 8 and 35, so a desktop of 1920 x 1080 leaves a work area
    // of 1912 x 1045.
    frameExtraWidth = int32_t{fw} - sw;
    frameExtraHeight = int32_t{fh} - sh;
    return {xdt.hostDesktop[0].width - frameExtraWidth, xdt.hostDesktop[0].height - frameExtraHeight};
}

std::optional<VidModeInfo> hostVidModeInfo() {
    if (!xdt.supportXF86VidMode || !scrn.modes) return std::nullopt;
    VidModeInfo v;
    // queryHostVidMode divided the wire values by 10000; this brings them back to that scale.
    v.gamma[0] = double(scrn.gammaRed) * 10000;
    v.gamma[1] = double(scrn.gammaGreen) * 10000;
    v.gamma[2] = double(scrn.gammaBlue) * 10000;
    v.frame[0] = scrn.viewportX;
    v.frame[1] = scrn.viewportY;
    v.currentMode = 0;
    bool matched = false;
    for (uint32_t i = 0; i < scrn.modeCount; i++) {
        v.modes.push_back(lineOf(scrn.modes[i]));
        // The first mode line that matches gives the index. When none does, currentMode stays 0,
        // the first line.
        if (!matched && sameMode(scrn.modes[i], scrn.currentMode)) {
            v.currentMode = static_cast<int>(i);
            matched = true;
        }
    }
    v.hasMonitor = true;
    v.vendor = scrn.monitor.vendor ? scrn.monitor.vendor : "";
    v.model = scrn.monitor.model ? scrn.monitor.model : "";
    for (int i = 0; i < scrn.monitor.nHsync && i < kMaxSyncRanges; i++)
        v.hSyncs.push_back({double(scrn.monitor.hsync[i].hi), double(scrn.monitor.hsync[i].lo)});
    for (int i = 0; i < scrn.monitor.nVrefresh && i < kMaxSyncRanges; i++)
        v.vRefreshes.push_back({double(scrn.monitor.vrefresh[i].hi), double(scrn.monitor.vrefresh[i].lo)});
    v.progClock = scrn.programmableClock;
    for (uint32_t i = 0; scrn.gammaRamp && i < scrn.gammaRampSize; i++)
        v.gammaRamp.push_back({scrn.gammaRamp[i].red, scrn.gammaRamp[i].green, scrn.gammaRamp[i].blue});
    return v;
}

bool hostComputeRootSizes() {
    // Cleared before the early returns, so a run that stops there cannot leave the note of an
    // earlier layout for hostFillDeviceFacts.
    monitorsForDocument = false;
    if (!xdt.multiMonitor) return false;
    queryHostMonitors();
    monitorsForDocument = xdt.xineramaMonitors > 1;
    selectHostMonitors(CFG_MODE_SINGLE, "SWMMonitorToUse");
    selectHostMonitors(CFG_MODE_MULTIPLE, "MonitorToUse");
    // The order matters: the query finds the monitors, the two selections choose among them, and
    // this step fills cfg.nf and cfg.fs, which the check below requires to be positive.
    if (updateMonitorLayoutStep) updateMonitorLayoutStep();
    XioScreen* screen = gpXio && gpXio->setup && gpXio->setup->nscreens ? &gpXio->setup->screens[0] : nullptr;
    if (!screen || cfg.nf.width <= 0 || cfg.nf.height <= 0 || cfg.fs.width <= 0 || cfg.fs.height <= 0) return false;

    // The ratio is taken before the screen's size is overwritten, so that the millimetres keep the
    // host's own density. 1920 pixels on 508 mm make about 3.78 per mm, and a root of 1280 pixels
    // becomes 338 mm. A ratio of 0 stands for an unknown size and keeps the divisions below from
    // running.
    const double rw = screen->width_mm ? double(screen->width) / screen->width_mm : 0;
    const double rh = screen->height_mm ? double(screen->height) / screen->height_mm : 0;
    XconfigRef c = XCONFIGget();
    if (c->m_bFullScreen) {
        screen->width = static_cast<uint16_t>(cfg.fs.width);
        screen->height = static_cast<uint16_t>(cfg.fs.height);
    } else if (xdt.wm == 0) {
        screen->width = static_cast<uint16_t>(cfg.nf.width);
        screen->height = static_cast<uint16_t>(cfg.nf.height);
    }
    // The frame comes off only after the screen has taken the full size, so the single-window root
    // in xdt is the room inside the frame while the setup's screen keeps the whole.
    cfg.nf.width -= frameExtraWidth;
    cfg.nf.height -= frameExtraHeight;
    if (rw != 0) screen->width_mm = static_cast<uint16_t>(screen->width / rw);
    if (rh != 0) screen->height_mm = static_cast<uint16_t>(screen->height / rh);
    xdt.x = xdt.wm != 0 ? 0 : cfg.nf.Rect.left;
    xdt.y = xdt.wm != 0 ? 0 : cfg.nf.Rect.top;
    xdt.pixel_per_mm_width = rw;
    xdt.pixel_per_mm_height = rh;
    xdt.width.wm_single = cfg.nf.width;
    xdt.height.wm_single = cfg.nf.height;
    xdt.width.wm_fullscreen = cfg.fs.width;
    xdt.height.wm_fullscreen = cfg.fs.height;
    xdt.mmwidth.wm_single = rw != 0 ? static_cast<int32_t>(cfg.nf.width / rw) : 0;
    xdt.mmwidth.wm_fullscreen = rw != 0 ? static_cast<int32_t>(cfg.fs.width / rw) : 0;
    xdt.mmheight.wm_single = rh != 0 ? static_cast<int32_t>(cfg.nf.height / rh) : 0;
    xdt.mmheight.wm_fullscreen = rh != 0 ? static_cast<int32_t>(cfg.fs.height / rh) : 0;
    xdt.delta_x = xdt.delta_y = 0;
    SETTINGSsetInt("x_offset", cfg.fs.Rect.left);
    SETTINGSsetInt("y_offset", cfg.fs.Rect.top);
    SETTINGSsetInt("x_width", cfg.fs.width);
    SETTINGSsetInt("y_height", cfg.fs.height);
    return true;
}

void hostFillDeviceFacts(DeviceFacts* f) {
    if (!f) return;
    // The window manager mode wins over full screen: 1 for it, 2 for full screen, 0 for a plain
    // single window.
    f->windowMode = xdt.wm != 0 ? 1 : bInFullScreen.load() ? 2 : 0;
    f->cursorWidth = hostCursorWidth;
    f->cursorHeight = hostCursorHeight;
    const HostVisualChoice choice = chooseHostVisual(gpXio);
    f->depth = choice.depth;
    f->visuals.clear();
    for (const HostVisualChoice::Entry& e : choice.visuals) f->visuals.push_back({e.depth, e.cls});
    f->backingStore = xdt.backingstore;
    f->supportRender = xdt.supportRender;
    f->renderMajor = xdt.renderVersion.major;
    f->renderMinor = xdt.renderVersion.minor;
    f->extensions.clear();
    for (char** e = xdt.hostExtensions; e && *e; e++) f->extensions.emplace_back(*e);
    f->monitors.reset();
    // The list goes out only if the last size computation found more than one monitor and the
    // session runs in a window manager mode or xineramaSingleWindowMode() holds; otherwise the
    // field stays empty.
    if (monitorsForDocument && (xdt.wm != 0 || xineramaSingleWindowMode())) f->monitors = hostMonitorList();
    f->vidModeForm = VidModeForm::Object;
    f->vidModeInfo = hostVidModeInfo();
    f->windowManagerLine = windowManagerLine();
    f->workArea.reset();
    // Measured only in a window manager mode, since it maps the shell and may wait up to kMapWait.
    if (xdt.wm != 0) f->workArea = hostWorkArea();
}

}  // namespace qorx
