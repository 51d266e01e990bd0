/*
 * Describes the local machine as one cJSON document, built in two stages. deviceFactsNow collects
 * the session's facts from xdt, the configuration, the remembered user name and a GLX probe, then
 * lets the display side fill in or change them. buildDeviceDocument turns those facts into the
 * tree, and looks up the account, system, processor, host name, network and video capability
 * entries itself while it runs. The smaller functions each return a detached piece; once added to
 * a parent it is freed with that parent, and the caller of the outermost builder owns the whole
 * tree. Both stages can block, on X round trips and on child processes.
 */
#include "engine/device_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>
#include <xcb/glx.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/engine_display.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/xconfig.h"
#include "foundation/cpu_support.h"
#include "foundation/log.h"
#include "foundation/os_info.h"
#include "media/video_codec.h"

// The caller must attach the returned object to a tree or delete it. Null comes back only when the
// object itself cannot be allocated.
cJSON* jsonWHandMM(int width, int height, int widthMM, int heightMM) {
    cJSON* o = cJSON_CreateObject();
    if (!o) return nullptr;
    cJSON_AddNumberToObject(o, "width", width);
    cJSON_AddNumberToObject(o, "height", height);
    cJSON_AddNumberToObject(o, "widthMM", widthMM);
    cJSON_AddNumberToObject(o, "heightMM", heightMM);
    return o;
}

// Has the shape of the read callback that breada expects, with the FILE passed through as parm. A
// count of 0, at end of file or on an error, is what ends breada's loop.
size_t freadWrap(void* buff, size_t elsize, size_t nelem, void* parm) {
    return fread(buff, elsize, nelem, static_cast<FILE*>(parm));
}

// The command goes through the shell, and the call blocks until its output ends. Output is
// appended as it comes, line ends included; error output is not captured and the exit status is
// ignored. When the pipe cannot be opened, b keeps its former content.
void append_os_pipe(bstring b, const char* command) {
    if (!b || !command) return;
    FILE* p = popen(command, "r");
    if (!p) return;
    breada(b, freadWrap, p);
    pclose(p);
}

// The caller frees the result with bdestroy. Without the nmcli program the text is simply empty,
// because the shell's complaint goes to the error output.
bstring get_nmcli_info() {
    bstring b = bfromcstr("");
    append_os_pipe(b, "nmcli device status");
    return b;
}

// ---- GLX probe --------------------------------------------------------------------

namespace {

constexpr uint32_t kGlRenderer = 0x1F01;
constexpr uint32_t kGlVersion = 0x1F02;
constexpr size_t kGlStringMax = 255;

// The reply's text, never past the bytes the reply holds, cut at 255 characters and
// at a zero byte.
std::string replyText(const xcb_glx_get_string_reply_t* r) {
    if (!r) return {};
    // An X reply gives its length in units of 4 bytes after the fixed 32-byte header. The product
    // is taken in 64 bits so that no length can wrap. With a length of 3 and a claimed string of
    // 300 bytes, have is 12 and n is cut to 12.
    const uint64_t have = uint64_t{r->length} * 4;
    // The accessor returns a signed int; the cast turns a count above the int range back into a
    // large positive number, which the two limits below then cut down.
    uint64_t n = static_cast<uint32_t>(xcb_glx_get_string_string_length(r));
    if (n > have) n = have;
    if (n > kGlStringMax) n = kGlStringMax;
    const char* s = xcb_glx_get_string_string(r);
    // The reply's text need not end in a zero byte within the limit, so the scan is bounded by n
    // rather than left to strlen.
    return std::string(s, strnlen(s, static_cast<size_t>(n)));
}

}  // namespace

// Works on a connection of its own, opened and closed here, so nothing it does touches the
// session's display connection. Any failure on the way leaves ok false and both texts empty; there
// is no partial result.
GlxProbeResult glxProbeDisplay(const char* display) {
    GlxProbeResult out;
    if (!display || !*display) return out;
    int screenNum = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNum);
    // xcb_connect reports failure through an error state on a connection object, which still has
    // to be released with xcb_disconnect.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return out;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // At this point rem is the number of screens, so an index outside 0 to rem - 1 falls back to
    // the first screen. The check must come before the loop, since each step lowers rem.
    if (screenNum < 0 || screenNum >= it.rem) screenNum = 0;
    for (int i = 0; i < screenNum && it.rem; i++) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;
    // This reply belongs to the connection's extension cache and must not be freed, unlike the
    // replies further down.
    const xcb_query_extension_reply_t* ext = screen ? xcb_get_extension_data(c, &xcb_glx_id) : nullptr;
    if (screen && ext && ext->present) {
        const xcb_window_t win = xcb_generate_id(c);
        // The window is never mapped; it exists only because a context needs a drawable to be made
        // current. It takes the root visual, the same one the context is created with, so that the
        // two match.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_glx_context_t ctx = xcb_generate_id(c);
        // The last argument asks for an indirect context, so the GL strings can be fetched through
        // the X protocol without a GL library. A server that refuses such contexts gives no
        // make-current reply, and the probe ends with ok false.
        xcb_glx_create_context(c, ctx, screen->root_visual, static_cast<uint32_t>(screenNum), 0, 0);
        xcb_glx_make_current_reply_t* cur =
            xcb_glx_make_current_reply(c, xcb_glx_make_current(c, win, ctx, 0), nullptr);
        if (cur) {
            // The tag identifies the current context in the string requests, so it is copied out
            // before the reply is freed.
            const xcb_glx_context_tag_t tag = cur->context_tag;
            free(cur);
            xcb_glx_get_string_reply_t* r = xcb_glx_get_string_reply(c, xcb_glx_get_string(c, tag, kGlRenderer), nullptr);
            xcb_glx_get_string_reply_t* v = xcb_glx_get_string_reply(c, xcb_glx_get_string(c, tag, kGlVersion), nullptr);
            // Both texts must have arrived before ok is set. Either pointer may be null here,
            // which free accepts.
            if (r && v) {
                out.ok = true;
                out.renderer = replyText(r);
                out.version = replyText(v);
            }
            free(r);
            free(v);
        }
        // Also reached when the context could not be made current. Errors from these unchecked
        // requests only land in the event queue, which is dropped with the connection.
        xcb_glx_destroy_context(c, ctx);
        xcb_destroy_window(c, win);
        xcb_flush(c);
    }
    xcb_disconnect(c);
    return out;
}

// ---- The device document ------------------------------------------------------------

namespace {

// Adds the text as a whole line: "abc" becomes "abc" plus a newline, while a text that already
// ends in one gets no second. Null or empty text adds nothing, not even an empty line.
void addBlankLine(bstring b, const char* text) {
    if (!text || !*text) return;
    bcatcstr(b, text);
    if (text[strlen(text) - 1] != '\n') bconchar(b, '\n');
}

// Interfaces that are up and running, not loopback, with IPv4 or IPv6 addresses:
// name -> array of address texts.  Null when the list cannot be read.
cJSON* networks() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    cJSON* o = cJSON_CreateObject();
    for (ifaddrs* i = list; i && o; i = i->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, which the family check
        // below would otherwise read through.
        if (!i->ifa_addr || !i->ifa_name) continue;
        // Both flags have to be set, hence the comparison with the full mask; a plain test for
        // non-zero would also accept an interface that is up but not running.
        if ((i->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = "";
        const int family = i->ifa_addr->sa_family;
        if (family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        else if (family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
        else
            continue;
        // The system list has one entry per address, so a name can come up several times. An
        // interface with one IPv4 and one IPv6 address creates its array at the first entry and
        // appends to it at the second.
        cJSON* arr = cJSON_GetObjectItemCaseSensitive(o, i->ifa_name);
        if (!arr) arr = cJSON_AddArrayToObject(o, i->ifa_name);
        if (arr) cJSON_AddItemToArray(arr, cJSON_CreateString(text));
    }
    freeifaddrs(list);
    return o;
}

cJSON* numberArray(const int* v, int n) { return cJSON_CreateIntArray(v, n); }

}  // namespace

// Builds a plausible single mode for a screen of w by h, used when no real mode data is at hand.
// Totals are the visible size plus 30, and the clock is the one that gives 60 frames a second, in
// kHz: 970 by 970 has totals of 1000 by 1000, hence 60000.
VidModeInfo vidModeMadeUp(int w, int h) {
    VidModeInfo v;
    VidModeLine m;
    // The figures are worked out in single precision, as the server expects them.
    const float clock = static_cast<float>(h + 30) * 60.0f / 1000.0f * static_cast<float>(w + 30);
    m.clock = static_cast<int>(clock);
    m.hDisplay = w;
    m.hSyncStart = w + 10;
    m.hSyncEnd = w + 20;
    m.hTotal = w + 30;
    m.vDisplay = h;
    m.vSyncStart = h + 10;
    m.vSyncEnd = h + 20;
    m.vTotal = h + 30;
    m.flags = 5;
    v.modes.push_back(m);
    v.vendor = "Unknown";
    const float hsync = 6000000.0f / static_cast<float>(h + 30);
    // Going through a 64-bit integer keeps the conversion defined when the figure exceeds 16 bits;
    // only the low 16 bits are then kept. Height 1080 gives 5405, while height 50 gives 75000,
    // stored as 9464.
    const auto h16 = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int64_t>(hsync)));
    v.hSyncs.push_back({double(h16), double(h16)});
    v.vRefreshes.push_back({6000, 6000});
    v.gammaRamp.resize(256);
    for (int i = 0; i < 256; i++) {
        // A straight ramp, the same for all three colours: entry 1 is 256 and entry 255 is 65280,
        // so every value fits in 16 bits.
        const auto e = static_cast<uint16_t>(256 * i);
        v.gammaRamp[size_t(i)] = {e, e, e};
    }
    return v;
}

namespace {

cJSON* rangeArray(const std::vector<VidModeRange>& ranges) {
    cJSON* a = cJSON_CreateArray();
    for (const VidModeRange& r : ranges) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "hi", r.hi);
        cJSON_AddNumberToObject(o, "lo", r.lo);
        cJSON_AddItemToArray(a, o);
    }
    return a;
}

}  // namespace

// Copies everything out of v, so v need not outlive the call. The monitor object appears only with
// hasMonitor set, and its empty parts are left out rather than written as empty values.
cJSON* vidModeObject(const VidModeInfo& v) {
    cJSON* s = cJSON_CreateObject();
    cJSON* gamma = cJSON_AddObjectToObject(s, "gamma");
    cJSON_AddNumberToObject(gamma, "red", v.gamma[0]);
    cJSON_AddNumberToObject(gamma, "green", v.gamma[1]);
    cJSON_AddNumberToObject(gamma, "blue", v.gamma[2]);
    cJSON* frame = cJSON_AddObjectToObject(s, "frame");
    const char* frameKeys[] = {"X0", "Y0", "X1", "Y1"};
    for (int i = 0; i < 4; i++) cJSON_AddNumberToObject(frame, frameKeys[i], v.frame[i]);
    cJSON* modes = cJSON_AddArrayToObject(s, "modes");
    for (const VidModeLine& l : v.modes) {
        cJSON* m = cJSON_CreateObject();
        cJSON_AddNumberToObject(m, "status", 0);
        cJSON_AddNumberToObject(m, "type", l.type);
        cJSON_AddNumberToObject(m, "clock", l.clock);
        cJSON_AddNumberToObject(m, "h display", l.hDisplay);
        cJSON_AddNumberToObject(m, "h sync start", l.hSyncStart);
        cJSON_AddNumberToObject(m, "h sync end", l.hSyncEnd);
        cJSON_AddNumberToObject(m, "h total", l.hTotal);
        cJSON_AddNumberToObject(m, "h skew", l.hSkew);
        cJSON_AddNumberToObject(m, "v display", l.vDisplay);
        cJSON_AddNumberToObject(m, "v sync start", l.vSyncStart);
        cJSON_AddNumberToObject(m, "v sync end", l.vSyncEnd);
        cJSON_AddNumberToObject(m, "v total", l.vTotal);
        cJSON_AddNumberToObject(m, "flags", l.flags);
        cJSON_AddItemToArray(modes, m);
    }
    cJSON_AddNumberToObject(s, "current mode", v.currentMode);
    if (v.hasMonitor) {
        cJSON* mon = cJSON_AddObjectToObject(s, "monitor");
        if (!v.vendor.empty()) cJSON_AddStringToObject(mon, "vendor", v.vendor.c_str());
        if (!v.model.empty()) cJSON_AddStringToObject(mon, "model", v.model.c_str());
        if (!v.hSyncs.empty()) cJSON_AddItemToObject(mon, "h syncs", rangeArray(v.hSyncs));
        if (!v.vRefreshes.empty()) cJSON_AddItemToObject(mon, "v refreshes", rangeArray(v.vRefreshes));
    }
    cJSON_AddNumberToObject(s, "prog clock", v.progClock);
    if (!v.gammaRamp.empty()) {
        cJSON* ramp = cJSON_AddObjectToObject(s, "gamma ramp");
        const char* keys[] = {"red", "green", "blue"};
        // The ramp is stored as one colour triple per entry but written as one array per colour:
        // entries {1,2,3} and {4,5,6} become red [1,4], green [2,5] and blue [3,6]. One buffer
        // serves all three, since cJSON copies the numbers.
        std::vector<int> values(v.gammaRamp.size());
        for (int c = 0; c < 3; c++) {
            for (size_t i = 0; i < values.size(); i++) values[i] = v.gammaRamp[i][size_t(c)];
            cJSON_AddItemToObject(ramp, keys[c], numberArray(values.data(), int(values.size())));
        }
    }
    return s;
}

cJSON* vidModeScreen(int w, int h) { return vidModeObject(vidModeMadeUp(w, h)); }

// Takes a snapshot of xdt, so the root sizes must have been filled in by the negotiation before
// this is called.
DeviceFacts deviceFactsNow() {
    DeviceFacts f;
    f.root.widthMultiple = xdt.width.wm_multiple;
    f.root.heightMultiple = xdt.height.wm_multiple;
    f.root.widthSingle = xdt.width.wm_single;
    f.root.heightSingle = xdt.height.wm_single;
    f.root.widthFullScreen = xdt.width.wm_fullscreen;
    f.root.heightFullScreen = xdt.height.wm_fullscreen;
    f.root.widthMultipleMM = xdt.mmwidth.wm_multiple;
    f.root.heightMultipleMM = xdt.mmheight.wm_multiple;
    f.root.widthSingleMM = xdt.mmwidth.wm_single;
    f.root.heightSingleMM = xdt.mmheight.wm_single;
    f.root.widthFullScreenMM = xdt.mmwidth.wm_fullscreen;
    f.root.heightFullScreenMM = xdt.mmheight.wm_fullscreen;
    // A non-zero xdt.wm wins over the full-screen setting. The values 1, 2 and 0 select the
    // multiple, full-screen and single root sizes when buildDeviceDocument makes up a video mode.
    f.windowMode = xdt.wm != 0 ? 1 : XCONFIGget()->m_bFullScreen ? 2 : 0;
    f.supportRender = xdt.supportRender;
    f.backingStore = xdt.backingstore;
    f.loginUser = pszRemember_Username;
    XconfigTree tree = XCONFIGroot();
    f.vidMode = CfgGetInt(tree.get(), "XF86VidMode", 1) != 0;
    f.glx = glxProbeDisplay(xdt.display);
    // Runs last so that the display side can override any fact set above as well as add its own.
    if (engineDisplayOps.fillDeviceFacts) engineDisplayOps.fillDeviceFacts(&f);
    return f;
}

cJSON* jsonMonitorList(const std::vector<DeviceMonitor>& monitors) {
    cJSON* list = cJSON_CreateArray();
    if (!list) return nullptr;
    for (const DeviceMonitor& m : monitors) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddNumberToObject(o, "x", m.x);
        cJSON_AddNumberToObject(o, "y", m.y);
        cJSON_AddNumberToObject(o, "width", m.width);
        cJSON_AddNumberToObject(o, "height", m.height);
        // Millimetres are written as a pair or not at all: a zero in either means the physical
        // size is unknown.
        if (m.widthMM && m.heightMM) {
            cJSON_AddNumberToObject(o, "widthMM", m.widthMM);
            cJSON_AddNumberToObject(o, "heightMM", m.heightMM);
        }
        if (m.primary) cJSON_AddTrueToObject(o, "primary");
        cJSON_AddItemToArray(list, o);
    }
    return list;
}

// The caller owns the returned tree and frees it with cJSON_Delete. Optional facts are expressed
// by leaving their key out, so a reader must not expect every key to be present.
cJSON* buildDeviceDocument(const DeviceFacts& f) {
    cJSON* d = cJSON_CreateObject();
    if (!d) return nullptr;
    const tagRootSize& r = f.root;
    cJSON_AddItemToObject(d, "root multiple", jsonWHandMM(r.widthMultiple, r.heightMultiple, r.widthMultipleMM, r.heightMultipleMM));
    cJSON_AddItemToObject(d, "root single", jsonWHandMM(r.widthSingle, r.heightSingle, r.widthSingleMM, r.heightSingleMM));
    cJSON_AddItemToObject(d, "root full screen",
                          jsonWHandMM(r.widthFullScreen, r.heightFullScreen, r.widthFullScreenMM, r.heightFullScreenMM));
    // An unset list leaves the key out, whereas a list that is set but empty still writes an empty
    // array.
    if (f.monitors) cJSON_AddItemToObject(d, "monitors", jsonMonitorList(*f.monitors));
    cJSON* cursor = cJSON_AddObjectToObject(d, "cursor size");
    cJSON_AddNumberToObject(cursor, "width", f.cursorWidth);
    cJSON_AddNumberToObject(cursor, "height", f.cursorHeight);
    cJSON_AddNumberToObject(d, "depth", f.depth);
    cJSON_AddNumberToObject(d, "backing stores", f.backingStore);
    if (f.supportRender) {
        cJSON_AddNumberToObject(d, "render version major", f.renderMajor);
        cJSON_AddNumberToObject(d, "render version minor", f.renderMinor);
    }
    if (!f.visuals.empty()) {
        cJSON* visuals = cJSON_AddArrayToObject(d, "visuals");
        for (const DeviceFacts::Visual& vis : f.visuals) {
            cJSON* v = cJSON_CreateObject();
            cJSON_AddNumberToObject(v, "depth", vis.depth);
            cJSON_AddNumberToObject(v, "class", vis.cls);
            cJSON_AddItemToArray(visuals, v);
        }
    }
    if (!f.extensions.empty()) {
        cJSON* list = cJSON_AddArrayToObject(d, "extensions");
        for (const std::string& name : f.extensions) cJSON_AddItemToArray(list, cJSON_CreateString(name.c_str()));
    }
    if (!f.loginUser.empty()) cJSON_AddStringToObject(d, "login username", f.loginUser.c_str());
    {
        passwd pw{};
        passwd* found = nullptr;
        char buf[8192];
        // A user id without an account entry returns 0 with found left null, so both are tested.
        // The name points into buf and has to be copied into the document before this block ends.
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
            cJSON_AddStringToObject(d, "host username", found->pw_name);
    }
    cJSON* version = cJSON_AddObjectToObject(d, "version");
    cJSON_AddNumberToObject(version, "major", 12);
    cJSON_AddNumberToObject(version, "minor", 5);
    cJSON_AddNumberToObject(version, "beta", 4);
    cJSON_AddNumberToObject(version, "update", 9877);
    // Heap text, possibly null, that is used twice: here for the system version and again in the
    // extended info, after which it is freed.
    char* osName = get_os_friendly_name();
    cJSON* versions = cJSON_AddObjectToObject(d, "versions");
    cJSON* system = cJSON_AddObjectToObject(versions, "system");
    cJSON_AddStringToObject(system, "name", "Linux");
    cJSON_AddStringToObject(system, "arch", "x86-64");
    if (osName && *osName) cJSON_AddStringToObject(system, "version", osName);
    if (f.glx.ok) {
        cJSON* video = cJSON_AddArrayToObject(versions, "video");
        cJSON* g = cJSON_CreateObject();
        cJSON_AddStringToObject(g, "name", f.glx.renderer.c_str());
        cJSON_AddStringToObject(g, "version", f.glx.version.c_str());
        cJSON_AddItemToArray(video, g);
    }
    {
        const int w = f.windowMode == 1 ? r.widthMultiple : f.windowMode == 2 ? r.widthFullScreen : r.widthSingle;
        const int h = f.windowMode == 1 ? r.heightMultiple : f.windowMode == 2 ? r.heightFullScreen : r.heightSingle;
        // The object form writes a bare object whatever vidMode says, using the display's own data
        // when there is some and a made-up mode otherwise. The other form writes an array holding
        // one made-up mode, and only with vidMode on; with it off the key is missing.
        if (f.vidModeForm == VidModeForm::Object) {
            cJSON_AddItemToObject(d, "vid mode", f.vidModeInfo ? vidModeObject(*f.vidModeInfo) : vidModeScreen(w, h));
        } else if (f.vidMode) {
            cJSON* vm = cJSON_AddArrayToObject(d, "vid mode");
            cJSON_AddItemToArray(vm, vidModeScreen(w, h));
        }
    }
    bstring info = bfromcstr("\nQOR desktop extended info\n");
    addBlankLine(info, osName);
    bstring cpu = bfromcstr("");
    kpzAppendCpuType(cpu);
    addBlankLine(info, reinterpret_cast<const char*>(cpu->data));
    // The display's window-manager line goes in as the filler wrote it.
    if (!f.windowManagerLine.empty()) bcatcstr(info, f.windowManagerLine.c_str());
    // cJSON copies the text, which is why both buffers can be destroyed right after.
    cJSON_AddStringToObject(d, "desktop info", reinterpret_cast<const char*>(info->data));
    bdestroy(cpu);
    bdestroy(info);
    free(osName);
    bstring host = bfromcstr("");
    append_os_pipe(host, "hostname -s");
    cJSON_AddStringToObject(d, "desktop hostname", reinterpret_cast<const char*>(host->data));
    bdestroy(host);
    cJSON_AddNumberToObject(d, "desktop OS", 5);
    if (f.workArea) {
        cJSON* area = cJSON_AddObjectToObject(d, "work area");
        cJSON_AddNumberToObject(area, "width", f.workArea->first);
        cJSON_AddNumberToObject(area, "height", f.workArea->second);
    }
    // Null, when the interfaces cannot be read, leaves the key out; a machine with no usable
    // interface gets an empty object.
    if (cJSON* nets = networks()) cJSON_AddItemToObject(d, "networks", nets);
    cJSON* caps = cJSON_AddObjectToObject(d, "device capabilities");
    const int devices[] = {5};
    cJSON_AddItemToObject(caps, "devices", cJSON_CreateIntArray(devices, 1));
    cJSON* video = cJSON_AddObjectToObject(d, "video capabilities");
    const uint32_t have = VideoGetCapabilities();
    for (int bit = 0; bit < 32; bit++) {
        // Each bit that has a name is written as true or false, so a known but unsupported
        // capability shows up as false instead of being absent. If have is 5, the named ones among
        // bits 0 and 2 are true and the other named bits false. The unsigned 1 keeps the shift by
        // 31 defined.
        const uint32_t b = 1u << bit;
        if (const char* name = VideoGetCapabilityName(b)) cJSON_AddBoolToObject(video, name, (have & b) != 0);
    }
    return d;
}
