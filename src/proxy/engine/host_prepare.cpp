/*
 * Opens the connection to the host X server, brings it to the state the engine works with, and
 * takes it down again. prepareHostDisplay opens it and prepareOpenedHostDisplay installs the
 * hooks, then collects atoms, extensions, cursor size, scratch objects and the shell window, in an
 * order where later steps use what earlier ones made. Questions are built with Request, sent
 * through gpXio and read through a WireCursor, so a missing or short reply shows up as a failed
 * read. Results land in shared state such as xdt, hostExt, scrn and the format tables.
 * releaseHostDisplay clears that state, so that another display can be prepared.
 */
#include "proxy/engine/host_prepare.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "foundation/log.h"
#include "proxy/bridge/selection.h"
#include "proxy/bridge/xdnd.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/scroll_bars.h"
#include "proxy/engine/engine_gui.h"
#include "proxy/translate/host_shm.h"
#include "proxy/translate/images.h"

namespace qorx {

namespace {

constexpr uint32_t kShellEventMask = 0x420040;  // PropertyChange, StructureNotify, PointerMotion

// The bytes of a reply that framing guarantees after a sendWait: 32 + 4 x length.
// Anything but a reply (an error, no answer) is an empty cursor.
WireCursor replyOf(const uint8_t* r) {
    if (!r || r[0] != 1) return WireCursor();
    // A length of 0 gives the 32 bytes of the fixed part and a length of 3 gives 44. The widening
    // to size_t comes before the sum, so a large length does not wrap at 32 bits.
    return WireCursor(r, 32 + 4 * size_t{xioGet32(r + 4)});
}

// A fixed-size request of up to 32 bytes on gpXio, answered or not.
const uint8_t* ask(const uint8_t* req, int32_t length) { return gpXio ? gpXio->sendWait(gpXio, req, length) : nullptr; }
void tell(const uint8_t* req, int32_t length) {
    if (gpXio) gpXio->send(gpXio, req, length);
}

// A request of `words` 4-byte words: major, minor, length, then the body's fields.
struct Request {
    uint8_t b[32] = {};
    int32_t n;
    // The buffer holds 32 bytes, so words may be 8 at most; n is the number of bytes sent, 12 for
    // three words.
    Request(uint8_t major, uint8_t minor, uint16_t words) : n(4 * words) {
        b[0] = major;
        b[1] = minor;
        xioPut16(b + 2, words);
    }
    // The offset counts from the start of the request, so the body begins at 4. Fields that are
    // not set go out as 0, because the buffer starts zeroed.
    Request& u16(int at, uint32_t v) {
        xioPut16(b + at, v);
        return *this;
    }
    Request& u32(int at, uint32_t v) {
        xioPut32(b + at, v);
        return *this;
    }
    const uint8_t* ask() const { return qorx::ask(b, n); }
    void tell() const { qorx::tell(b, n); }
};

uint32_t hostRoot() {
    const XioSetup* st = gpXio ? gpXio->setup : nullptr;
    return st && st->nscreens ? static_cast<uint32_t>(st->screens[0].root) : 0;
}

// Looks only at the first screen. A pixmap of a depth the screen does not list would be answered
// with an error, so makeScratchObjects asks here first.
bool screenHasDepth(int depth) {
    const XioSetup* st = gpXio ? gpXio->setup : nullptr;
    if (!st || !st->nscreens) return false;
    for (int i = 0; i < st->screens[0].ndepths; i++)
        if (st->screens[0].depths[i].depth == depth) return true;
    return false;
}

void buildAtomMap(XioConnection* c) {
    if (!atomMapResize(kFirstEngineAtom + kEngineAtomCount)) {
        KpzUtilLogWriteOOM("out of memory for the atom map\n");
        return;
    }
    atomMap[0] = 0;
    // The atoms below kFirstEngineAtom keep their number on the host. Those from there on differ
    // from host to host and are interned by name on each connection.
    for (uint32_t i = 1; i < kFirstEngineAtom; i++) atomMap[i] = i;
    for (uint32_t i = 0; i < kEngineAtomCount; i++)
        atomMap[kFirstEngineAtom + i] = xioInternAtom(c, engineAtomNames[i]);
    hostAtomKpzPlid = xioInternAtom(c, "KPZ_PLID");
    // Properties waiting for an atom of an earlier display name nothing here.
    atomWaitRelease();
}

// xdt.hostExtensions: one block, the pointer array (ending with null) followed by
// the names.
void keepExtensionNames(const XioConnection* c) {
    free(xdt.hostExtensions);
    xdt.hostExtensions = nullptr;
    // The size is counted first so that one free releases everything. With 8-byte pointers,
    // "SHAPE" and "GLX" need three pointers and 6 + 4 characters, 34 bytes in all; the third
    // pointer is the closing null.
    size_t bytes = sizeof(char*) * (size_t(c->nextensions) + 1);
    for (int i = 0; i < c->nextensions; i++)
        if (c->extensions[i].name) bytes += strlen(c->extensions[i].name) + 1;
    auto** list = static_cast<char**>(malloc(bytes));
    if (!list) return;
    char* text = reinterpret_cast<char*>(list + c->nextensions + 1);
    int n = 0;
    for (int i = 0; i < c->nextensions; i++) {
        const char* name = c->extensions[i].name;
        // Skips the same nameless entries as the size count above, so the text stays within the
        // block and the list has no gap before its null.
        if (!name) continue;
        const size_t len = strlen(name) + 1;
        memcpy(text, name, len);
        list[n++] = text;
        text += len;
    }
    list[n] = nullptr;
    xdt.hostExtensions = list;
}

void queryCursorSize() {
    hostCursorWidth = hostCursorHeight = 0;
    // QueryBestSize for a cursor (class 0) on the root. Asking for 65535 x 65535 makes the host
    // answer with the largest size it can show.
    WireCursor r = replyOf(Request(97, 0, 3).u32(4, hostRoot()).u16(8, 0xFFFF).u16(10, 0xFFFF).ask());
    // If the second value cannot be read, the first is dropped as well, so the size is either
    // whole or 0 x 0.
    if (!r.skip(8) || !r.u16(&hostCursorWidth) || !r.u16(&hostCursorHeight)) hostCursorWidth = hostCursorHeight = 0;
}

// Per depth: a 1 x 1 pixmap and two default GCs on it (the reserved one first).
void makeScratchObjects() {
    for (int d = 1; d <= QOR_MAX_DEPTH; d++) {
        if (scratchPixmap[d]) continue;
        // Depth 1 is not looked up, because every X screen takes pixmaps of depth 1 whether or not
        // it lists that depth.
        if (d != 1 && !screenHasDepth(d)) {
            scratchPixmap[d] = 0;
            xdt.scratchGC[d] = 0;
            continue;
        }
        ShadowDrawable* p = createHostPixmap(0, 1, 1, static_cast<uint8_t>(d));
        // The depth's entry stays 0 after a failure, so a later call tries that depth again.
        if (!p) continue;
        scratchPixmap[d] = p->host_id;
        free(p);  // the host pixmap is kept by id only
        const uint32_t reserved = allocLocalXID();
        xioCreateGC(reserved, scratchPixmap[d], 0, nullptr);
        const uint32_t scratch = allocLocalXID();
        xioCreateGC(scratch, scratchPixmap[d], 0, nullptr);
        xdt.scratchGC_reserved[d] = static_cast<int32_t>(reserved);
        xdt.scratchGC[d] = static_cast<int32_t>(scratch);
    }
    if (xdt.fcGC == 0) {
        xdt.fcPixmap = static_cast<int32_t>(allocLocalXID());
        xioCreatePixmap(static_cast<uint32_t>(xdt.fcPixmap), 1, 1, 1);
        xdt.fcGC = static_cast<int32_t>(allocLocalXID());
        xioCreateGC(static_cast<uint32_t>(xdt.fcGC), static_cast<uint32_t>(xdt.fcPixmap), 0, nullptr);
        // FreePixmap. A GC needs its drawable only while it is created, so fcGC stays usable;
        // fcPixmap keeps the number of a pixmap the host no longer has.
        Request(54, 0, 2).u32(4, static_cast<uint32_t>(xdt.fcPixmap)).tell();
    }
}

void readOverlayVisuals(XioConnection* c) {
    const uint32_t atom = xioInternAtomEx(c, "SERVER_OVERLAY_VISUALS", 1);
    if (!atom) return;
    XioProperty prop{};
    prop.window = hostRoot();
    prop.property = atom;
    if (xioGetProperty(c, &prop) && prop.value && prop.count) {
        // Converts items to bytes: 8 items of format 32 are 32 bytes. The product is formed in 64
        // bits so that a large count cannot wrap before the division.
        const uint64_t bytes = uint64_t{prop.count} * static_cast<uint32_t>(prop.format) / 8;
        xdt.serverOverlayVisuals = bufSet(xdt.serverOverlayVisuals, prop.value, static_cast<uint32_t>(bytes));
    }
    free(prop.value);
}

void makeShell() {
    if (xdt.shell) Request(4, 0, 2).u32(4, xdt.shell).tell();
    xdt.shell = hostCreateWindow(0, 0, 0, 0, 0, 0, 100, 100, 0, 1, 0, 0, nullptr);
    // ChangeWindowAttributes with the single value that mask bit 0x800 selects, the event mask. It
    // is a separate request because the window is created without attributes.
    if (xdt.shell) Request(2, 0, 4).u32(4, xdt.shell).u32(8, 0x800).u32(12, kShellEventMask).tell();
}

void noEvent(XioConnection*, uint8_t*) {}

// The host's record of a listed extension, null when it is missing.  A name the host
// lists but whose QueryExtension answered "not present" (a host that hides its
// extensions) has major opcode 0 and counts as missing: a request under opcode 0
// would only come back as BadRequest.
const XioExtension* findExtension(XioConnection* c, const char* name) {
    if (c->nextensions == 0) xioListExtensions(c);
    const XioExtension* x = xioFindExtension(c, name);
    return x && x->major_opcode ? x : nullptr;
}

void notSupported(const char* name) { KpzUtilLogWriteTyped(KPZ_LOG_INFO, "%s is not supported.\n", name); }

HostExtension keep(const XioExtension* x) { return HostExtension{x->major_opcode, x->first_event, x->first_error}; }

// A QueryVersion-shaped round trip: two CARD32 of the client's version in, the
// host's two CARD32 at 8 and 12 out.  False without a whole reply.
bool queryVersion(uint8_t major, uint32_t clientMajor, uint32_t clientMinor, uint32_t* outMajor, uint32_t* outMinor) {
    WireCursor r = replyOf(Request(major, 0, 3).u32(4, clientMajor).u32(8, clientMinor).ask());
    uint32_t a, b;
    // The outputs are written only after both words have been read, so the caller's variables stay
    // untouched on failure.
    if (!r.skip(8) || !r.u32(&a) || !r.u32(&b)) return false;
    *outMajor = a;
    *outMinor = b;
    return true;
}

void findExtensions(XioConnection* c) {
    // Everything is reset first, because the display opened now may lack an extension that the one
    // before it had.
    hostExt = HostExtensions{};
    renderMajorOpcode = compositeMajorOpcode = 0;
    xdt.supportShape = xdt.supportGlx = xdt.supportRender = xdt.supportRandR = 0;
    xdt.supportXinerama = xdt.supportXF86VidMode = xdt.supportComposite = xdt.supportXKB = 0;
    xdt.multiMonitor = 0;

    if (const XioExtension* x = findExtension(c, "BIG-REQUESTS")) {
        hostExt.bigRequests = keep(x);
        WireCursor r = replyOf(Request(x->major_opcode, 0, 1).ask());
        uint32_t limit;
        // The enabling reply carries the new limit on request length, in 4-byte units, and
        // replaces the one from the setup. Without a reply the setup's limit stays.
        if (r.skip(8) && r.u32(&limit) && c->setup) c->setup->maximum_request_length = limit;
    }
    readOverlayVisuals(c);
    // The shell has to exist before the RANDR part below, which selects screen-change events on
    // it.
    makeShell();

    if (const XioExtension* x = findExtension(c, "SHAPE")) {
        xdt.supportShape = 1;
        hostExt.shape = keep(x);
        // ShapeNotify is read and dropped without a trace.
        if (x->first_event >= 2 && x->first_event <= 127) xioSetEventHandler(c, x->first_event, noEvent);
    } else {
        notSupported("SHAPE");
    }
    if (const XioExtension* x = findExtension(c, "GLX")) {
        xdt.supportGlx = 1;
        hostExt.glx = keep(x);
        hostGlxFirstError = x->first_error;
    } else {
        notSupported("GLX");
    }
    if (const XioExtension* x = findExtension(c, "RENDER")) {
        xdt.supportRender = 1;
        hostExt.render = keep(x);
        // This draws solid pictures with the scratch GCs, so makeScratchObjects must have run
        // before.
        initHostRenderFormats(c, x->major_opcode, x->first_event, x->first_error);
        uint32_t major, minor;
        if (queryVersion(x->major_opcode, 0, 10, &major, &minor)) {
            // Clamped to the byte that holds it: a reported 300 is kept as 255 instead of wrapping
            // to 44.
            xdt.renderVersion.major = static_cast<uint8_t>(major > 255 ? 255 : major);
            xdt.renderVersion.minor = static_cast<uint8_t>(minor > 255 ? 255 : minor);
        }
    } else {
        notSupported("RENDER");
    }
    if (const XioExtension* x = findExtension(c, "RANDR")) {
        xdt.supportRandR = 1;
        xdt.multiMonitor = 1;
        hostExt.randr = keep(x);
        // Event codes run from 2 to 127: 0 and 1 mark errors and replies, and the top bit marks an
        // event sent by a client.
        if (hostScreenChangeHandler && x->first_event >= 2 && x->first_event <= 127)
            xioSetEventHandler(c, x->first_event, hostScreenChangeHandler);
        uint32_t major, minor;
        if (queryVersion(x->major_opcode, 1, 3, &major, &minor)) hostExt.randrVersion = {major, minor};
        // Screen-change events on the shell window.
        if (hostExt.randrVersion.major > 0) Request(x->major_opcode, 4, 3).u32(4, xdt.shell).u16(8, 1).tell();
    } else {
        notSupported("RANDR");
    }
    if (const XioExtension* x = findExtension(c, "XINERAMA")) {
        xdt.supportXinerama = 1;
        // RANDR or XINERAMA alone is enough to set this flag, and hostComputeRootSizes does
        // nothing without it.
        xdt.multiMonitor = 1;
        hostExt.xinerama = keep(x);
    } else {
        notSupported("XINERAMA");
    }
    if (const XioExtension* x = findExtension(c, "XFree86-VidModeExtension")) {
        xdt.supportXF86VidMode = 1;
        // Both the flag above and this opcode must be set before queryHostVidMode runs, as it
        // returns early without the one and builds its requests from the other.
        hostExt.vidMode = keep(x);
        Request(x->major_opcode, 14, 2).u16(4, 2).u16(6, 2).tell();  // SetClientVersion 2.2
        queryHostVidMode();
    } else {
        notSupported("XFree86-VidModeExtension");
    }
    if (const XioExtension* x = findExtension(c, "Composite")) {
        xdt.supportComposite = 1;
        hostExt.composite = keep(x);
        compositeMajorOpcode = x->major_opcode;
        uint32_t major, minor;
        if (queryVersion(x->major_opcode, 0, 4, &major, &minor)) hostExt.compositeVersion = {major, minor};
    } else {
        notSupported("Composite");
    }
    if (const XioExtension* x = findExtension(c, "XKEYBOARD")) {
        xdt.supportXKB = 1;
        hostExt.xkb = keep(x);
    } else {
        notSupported("XKEYBOARD");
    }
}

// A 1 x 1 repeating picture of `format` whose pixel is `value` at `depth`.
uint32_t solidPicture(uint32_t format, int depth, uint32_t value) {
    const uint32_t gc = hostGetScratchGC(depth);
    // A depth without a scratch GC gives picture 0, and nothing has been created by then.
    if (!gc) return 0;
    const uint32_t pixmap = allocLocalXID();
    xioCreatePixmap(pixmap, 1, 1, static_cast<uint8_t>(depth));
    xioChangeGC(gc, 0x4, &value);
    // PolyFillRectangle with one rectangle of 1 x 1 at the origin: three words of header and ids,
    // two for the rectangle. The GC's foreground, set just before, becomes the pixel.
    Request(70, 0, 5).u32(4, pixmap).u32(8, gc).u16(12, 0).u16(14, 0).u16(16, 1).u16(18, 1).tell();
    const uint32_t picture = allocLocalXID();
    const uint32_t repeat = 1;
    hostRenderCreatePicture(picture, pixmap, format, 1, &repeat);
    return picture;
}

// A direct format's type number, 0 when it is not one the session names.
uint32_t directType(const PictFormInfo& f) {
    // A format with a colormap is an indexed one; those reach the session through the visuals
    // instead.
    if (f.colormap != 0) return 0;
    if (f.red_mask == 255 && f.green_mask == 255 && f.blue_mask == 255) {
        // With three 8-bit channels the shifts tell the byte order: 16, 8, 0 puts red above blue
        // and is type 2, while 0, 8, 16 is the reverse and is type 3. Alpha plays no part here, so
        // formats with and without it share a type.
        if (f.red_shift == 16 && f.green_shift == 8 && f.blue_shift == 0) return 2;
        if (f.red_shift == 0 && f.green_shift == 8 && f.blue_shift == 16) return 3;
        if (f.red_shift == 8 && f.green_shift == 16 && f.blue_shift == 24) return 8;
        return 0;
    }
    // Alpha alone, without any colour bits, is type 1, the kind that gets a solid picture.
    if (f.red_mask == 0 && f.green_mask == 0 && f.blue_mask == 0 && f.alpha_mask != 0) return 1;
    return 0;
}

struct VisualFormat {
    uint8_t depth;
    uint32_t visual, format;
};

// The depths and visuals of every screen after the formats (each screen: its depth
// count and its fallback format, then the depths); false when the answer does not
// hold what it announces.
bool readScreens(WireCursor& in, uint32_t screens, std::vector<VisualFormat>* out) {
    for (uint32_t s = 0; s < screens; s++) {
        uint32_t depths, fallback;
        if (!in.u32(&depths) || !in.u32(&fallback)) return false;
        for (uint32_t d = 0; d < depths; d++) {
            uint8_t depth;
            uint16_t visuals;
            WireCursor list;
            // The array is cut out of the reply as a whole, which checks the announced count
            // before the loop trusts it. A depth with two visuals takes 8 bytes of header and 16
            // of entries.
            if (!in.u8(&depth) || !in.skip(1) || !in.u16(&visuals) || !in.skip(4) || !in.array(&list, visuals, 8))
                return false;
            for (uint16_t v = 0; v < visuals; v++) {
                VisualFormat vf{depth, 0, 0};
                if (!list.u32(&vf.visual) || !list.u32(&vf.format)) return false;
                out->push_back(vf);
            }
        }
    }
    return true;
}

const uint8_t* vidModeAsk(uint8_t minor, uint16_t words = 2, uint16_t value = 0) {
    // With one word only the header is sent; the two fields are still written into the buffer but
    // lie past the sent length.
    return Request(hostExt.vidMode.major, minor, words).u16(4, 0).u16(6, value).ask();
}

}  // namespace

bool readPictFormInfo(WireCursor& in, PictFormInfo* out) {
    // Reads from a copy and moves the caller's cursor only when all 28 bytes were there, so a
    // failure leaves both the cursor and the output as they were.
    WireCursor c = in;
    PictFormInfo f{};
    if (!c.u32(&f.id) || !c.u8(&f.type) || !c.u8(&f.depth) || !c.skip(2) || !c.u16(&f.red_shift) ||
        !c.u16(&f.red_mask) || !c.u16(&f.green_shift) || !c.u16(&f.green_mask) || !c.u16(&f.blue_shift) ||
        !c.u16(&f.blue_mask) || !c.u16(&f.alpha_shift) || !c.u16(&f.alpha_mask) || !c.u32(&f.colormap))
        return false;
    *out = f;
    in = c;
    return true;
}

void initHostRenderFormats(XioConnection* c, uint8_t major, uint8_t, uint8_t) {
    renderMajorOpcode = major;
    if (!c) return;
    WireCursor r = replyOf(Request(major, 1, 1).ask());
    uint32_t numFormats, numScreens;
    WireCursor formats;
    if (!r.skip(8) || !r.u32(&numFormats) || !r.u32(&numScreens) || !r.skip(16) ||
        !r.array(&formats, numFormats, 28))
        return;
    std::vector<PictFormInfo> accepted;
    for (uint32_t i = 0; i < numFormats; i++) {
        PictFormInfo f;
        // Any malformed part of the answer returns before the tables are touched, so the old ones
        // stay in force as a pair.
        if (!readPictFormInfo(formats, &f)) return;
        if (directType(f)) accepted.push_back(f);
    }
    std::vector<VisualFormat> visuals;
    if (!readScreens(r, numScreens, &visuals)) return;

    // One slot more than there are entries: it stays zeroed behind the last one, and an empty list
    // still gets a real block.
    auto* direct = static_cast<HostPictFormat*>(calloc(accepted.size() + 1, sizeof(HostPictFormat)));
    auto* indexed = static_cast<HostPictFormat*>(calloc(visuals.size() + 1, sizeof(HostPictFormat)));
    if (!direct || !indexed) {
        free(direct);
        free(indexed);
        KpzUtilLogWriteOOM("out of memory for the RENDER format tables\n");
        return;
    }
    free(hostDirectFormats);
    free(hostIndexedFormats);
    hostDirectFormats = direct;
    hostIndexedFormats = indexed;
    // Both tables are filled from the last slot towards the first, in answer order.
    for (size_t i = 0; i < accepted.size(); i++) {
        const PictFormInfo& f = accepted[i];
        const uint32_t type = directType(f);
        const uint32_t alphaBits = __builtin_popcount(f.alpha_mask);
        HostPictFormat& e = direct[accepted.size() - 1 - i];
        // Packs depth, type and the number of bits per channel into one word. Depth 32, type 2 and
        // 8 bits in each channel give 0x20028888; the same colours at depth 24 without alpha give
        // 0x18020888.
        e.code = uint32_t{f.depth} << 24 | type << 16 | (alphaBits & 15) << 12 |
                 (__builtin_popcount(f.red_mask) & 15) << 8 | (__builtin_popcount(f.green_mask) & 15) << 4 |
                 (__builtin_popcount(f.blue_mask) & 15);
        e.format = f.id;
        if (type == 1) {
            // The solid pixel has all alpha bits set: 1 for 1 bit, 15 for 4 and 255 for 8. Another
            // width falls back to a pixmap of depth 8 with the value 255.
            const bool exact = alphaBits == 1 || alphaBits == 4 || alphaBits == 8;
            const int depth = exact ? static_cast<int>(alphaBits) : 8;
            e.solid = solidPicture(f.id, depth, exact ? (1u << alphaBits) - 1 : 255);
        }
    }
    for (size_t i = 0; i < visuals.size(); i++) {
        HostPictFormat& e = indexed[visuals.size() - 1 - i];
        // The 4 sits where direct formats keep their type and the visual's number fills the low
        // bits, so depth 24 with visual 0x21 gives 0x18040021.
        e.code = uint32_t{visuals[i].depth} << 24 | 0x40000 | visuals[i].visual;
        e.format = visuals[i].format;
    }
}

void queryHostVidMode() {
    if (!xdt.supportXF86VidMode || !gpXio) return;
    WireCursor r = replyOf(vidModeAsk(0, 1));
    uint16_t version;
    // As with the other answers below, a failed read leaves the old value in place; sameMode uses
    // this version to decide whether hskew counts.
    if (r.skip(8) && r.u16(&version)) vidModeMajorVersion = version;

    r = replyOf(Request(hostExt.vidMode.major, 16, 8).u16(4, 0).ask());
    uint32_t g[3];
    if (r.skip(8) && r.u32(&g[0]) && r.u32(&g[1]) && r.u32(&g[2])) {
        scrn.gammaRed = static_cast<float>(g[0]) / 10000.0f;
        scrn.gammaGreen = static_cast<float>(g[1]) / 10000.0f;
        scrn.gammaBlue = static_cast<float>(g[2]) / 10000.0f;
    }

    uint16_t rampSize = 0;
    r = replyOf(vidModeAsk(19));
    if (!r.skip(8) || !r.u16(&rampSize)) rampSize = 0;
    // The old ramp goes before the new one is asked for, so a host that does not answer leaves a
    // null ramp of size 0, not an outdated one.
    free(scrn.gammaRamp);
    scrn.gammaRamp = nullptr;
    scrn.gammaRampSize = 0;
    r = replyOf(vidModeAsk(17, 2, rampSize));
    uint16_t n;
    WireCursor values;
    if (r.skip(8) && r.u16(&n) && r.skip(22) && r.array(&values, 3 * uint64_t{n}, 2)) {
        // The larger of the asked and the answered size is allocated, and the zeroing of calloc
        // covers entries the answer did not fill.
        const uint32_t size = n > rampSize ? n : rampSize;
        scrn.gammaRamp = static_cast<LOCO*>(calloc(size ? size : 1, sizeof(LOCO)));
        if (scrn.gammaRamp) {
            scrn.gammaRampSize = size;
            // The wire holds all reds, then all greens, then all blues, hence three passes. The
            // array check above has already proved 3 x n values, 1536 bytes for n = 256, so the
            // results are not tested.
            for (uint16_t i = 0; i < n; i++) (void)values.u16(&scrn.gammaRamp[i].red);
            for (uint16_t i = 0; i < n; i++) (void)values.u16(&scrn.gammaRamp[i].green);
            for (uint16_t i = 0; i < n; i++) (void)values.u16(&scrn.gammaRamp[i].blue);
        }
    }

    r = replyOf(vidModeAsk(11));
    int32_t x, y;
    if (r.skip(8) && r.i32(&x) && r.i32(&y)) {
        scrn.viewportX = x;
        scrn.viewportY = y;
    }
    scrn.programmableClock = 1;

    r = replyOf(vidModeAsk(4));
    uint8_t vendorLength, modelLength, nh, nv;
    WireCursor hs, vs, vendor, model;
    // The vendor name is padded to a multiple of four, so a length of 5 takes 8 bytes before the
    // model starts. The model comes last and needs no rounding.
    if (r.skip(8) && r.u8(&vendorLength) && r.u8(&modelLength) && r.u8(&nh) && r.u8(&nv) && r.skip(20) &&
        r.array(&hs, nh, 4) && r.array(&vs, nv, 4) && r.sub(&vendor, (vendorLength + 3u) & ~3u) &&
        r.sub(&model, modelLength)) {
        auto ranges = [](WireCursor list, uint8_t count, HostSyncRange* out) {
            int kept = 0;
            for (uint8_t i = 0; i < count; i++) {
                uint32_t v;
                if (!list.u32(&v)) break;
                // Ranges past kMaxSyncRanges are read but not stored, and the returned count
                // covers only what was kept.
                if (kept < kMaxSyncRanges) out[kept++] = HostSyncRange{v >> 16, v & 0xFFFF};
            }
            return kept;
        };
        scrn.monitor.nHsync = ranges(hs, nh, scrn.monitor.hsync);
        scrn.monitor.nVrefresh = ranges(vs, nv, scrn.monitor.vrefresh);
        auto text = [](const uint8_t* p, uint8_t length) -> char* {
            // An empty name is kept as null, which hostVidModeInfo turns back into an empty
            // string.
            if (!length) return nullptr;
            char* t = static_cast<char*>(malloc(length + 1u));
            if (t) {
                memcpy(t, p, length);
                t[length] = 0;
            }
            return t;
        };
        free(scrn.monitor.vendor);
        free(scrn.monitor.model);
        scrn.monitor.vendor = text(vendor.data(), vendorLength);
        scrn.monitor.model = text(model.data(), modelLength);
    }

    r = replyOf(vidModeAsk(6));
    uint32_t count;
    WireCursor lines;
    if (r.skip(8) && r.u32(&count) && r.skip(20) && r.array(&lines, count, vidModeLineBytes(true))) {
        // The array check has tied count to the size of the reply, so it bounds this allocation. A
        // count of 0 still gives a block, and hostVidModeInfo then reports a host with no modes
        // rather than none at all.
        auto* modes = static_cast<DisplayModeRec*>(calloc(count ? count : 1, sizeof(DisplayModeRec)));
        if (modes) {
            uint32_t kept = 0;
            for (uint32_t i = 0; i < count; i++) {
                WireCursor one;
                if (!lines.sub(&one, vidModeLineBytes(true))) break;
                // A line that is not accepted does not advance kept, so the next one reuses its
                // slot and the list has no gaps.
                if (copyVidModeInfo(&modes[kept], one, true)) kept++;
            }
            free(scrn.modes);
            scrn.modes = modes;
            scrn.modeCount = kept;
        }
    }

    r = replyOf(vidModeAsk(1));
    DisplayModeRec current;
    // Read into a local first, so a short answer cannot leave the current mode half replaced.
    if (r.skip(8) && copyVidModeInfo(&current, r, false)) scrn.currentMode = current;
}

void prepareOpenedHostDisplay(XioConnection* c) {
    // Set before anything else, because ask and tell work on gpXio and would send nothing while it
    // is null.
    gpXio = c;
    c->sio.trace_tag = 1;
    if (xdt.context && !c->sio.ev) {
        _sioRegister(xdt.context, &c->sio);
        // The lowest of the context's three levels: the session socket goes first.
        if (c->sio.ev) event_priority_set(c->sio.ev, 2);
    }
    c->sio.flush_margin = 8192;
    c->sio.onbroken = onbroken_hostx;
    c->sio.onrecv_post = hostRecvPostFlush;
    c->sio.onerror = hostReportXError;

    if (c->setup && c->setup->nscreens) xdt.backingstore = c->setup->screens[0].backing_stores;
    if (setHostIdRangeFromHost() && (unPrintMask & TRACE_RESOURCE))
        _debug("set_xid_range: base=0x%x mask=0x%x xid(%x-%x)\n", hostIdBase(), hostIdMask(), 0x400, hostIdMask());
    for (int code = 2; code < kHostEventSlots; code++)
        if (hostEventTable[code]) xioSetEventHandler(c, code, hostEventTable[code]);

    buildAtomMap(c);
    // Fills the list that keepExtensionNames copies and findExtension searches.
    xioListExtensions(c);
    keepExtensionNames(c);
    queryCursorSize();
    // Comes before findExtensions, whose RENDER part needs a scratch GC for each solid picture.
    makeScratchObjects();
    findExtensions(c);
    // The utility window exists now: it owns the bridged selections.
    initSelectionBridge(c, xdt.shell);
}

int prepareHostDisplay(std::string* error) {
    if (pszDisplay && *pszDisplay) {
        // A display given on the command line replaces the stored one. The copy gives xdt.display
        // its own memory, which the free before it relies on at the next call.
        free(xdt.display);
        xdt.display = strdup(pszDisplay);
    }
    // The old display goes first: the ids, tables and flags are shared, and the new connection
    // would otherwise be set up on top of them.
    if (gpXio) releaseHostDisplay();
    auto* c = static_cast<XioConnection*>(calloc(1, sizeof(XioConnection)));
    if (c) c->replies = &c->reply_state;
    if (!c || !xdt.display || !*xdt.display || xioOpen(c, xdt.display) != 1) {
        // A connection that did not open is released here and never reaches gpXio, so after a
        // failure there is no current host display.
        if (c) xioRelease(c);
        char text[1024];
        snprintf(text, sizeof text, "Failed to connect host X server : %s", xdt.display ? xdt.display : "");
        if (error) *error = text;
        return 0;
    }
    prepareOpenedHostDisplay(c);
    return 1;
}

void releaseHostDisplay() {
    // Image reads still waiting for their replies hear nothing from a closed host.
    freeImageReads();
    // The image segment is detached while the connection is still there.
    releaseHostShm();
    // The bridge's timers live on the host connection's loop.
    releaseSelectionBridge();
    // So does the drag's leave timer; its atoms and state belong to this connection.
    xdndShutdown();
    if (gpXio) {
        XioConnection* c = gpXio;
        // Cleared before the release, so code that runs while the connection closes finds null and
        // sends nothing on it.
        gpXio = nullptr;
        xioRelease(c);
    }
    hostStateRelease();
    free(xdt.hostExtensions);
    xdt.hostExtensions = nullptr;
    free(xdt.serverOverlayVisuals);
    xdt.serverOverlayVisuals = nullptr;
    // The host objects went with the connection.
    memset(xdt.scratchGC, 0, sizeof xdt.scratchGC);
    memset(xdt.scratchGC_reserved, 0, sizeof xdt.scratchGC_reserved);
    xdt.fcGC = xdt.fcPixmap = 0;
    // With 0 here, makeShell on the next connection does not ask the new host to destroy a window
    // id that belonged to the old one.
    xdt.shell = 0;
    // So did the scroll bars' windows and pictures.
    resetScrollBars(false);
    // Comes last, when the objects named by the old ids are gone, so numbering can start over for
    // the next connection.
    resetLocalXID();
}

}  // namespace qorx
