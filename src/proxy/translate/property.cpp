// The session's window properties on the host display (see property.h).
#include "proxy/translate/property.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/desktop.h"
#include "engine/plova_request.h"
#include "foundation/log.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/property_upload.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/toplevel.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

// Session atoms (1 to 68 are the core protocol's, the rest the session's own).
enum : uint32_t {
    // The numbers serve twice: as the property ids the session sends, and as host types. Those up
    // to 68 are predefined alike on X servers, so kAtomWmHints or kAtomAtom goes to the host
    // unmapped; a higher one must pass through mapSessionAtom first.
    kAtomAtom = 4,
    kAtomCardinal = 6,
    kAtomWindowType = 33,
    kAtomWmHints = 35,
    kAtomWmClientMachine = 36,
    kAtomWmIconName = 37,
    kAtomWmIconSize = 38,
    kAtomWmName = 39,
    kAtomWmNormalHints = 40,
    kAtomWmSizeHints = 41,
    kAtomWmClass = 67,
    kAtomWmTransientFor = 68,
    kAtomMotifWmHints = 69,
    kAtomKpzBackdrop = 70,
    kAtomMotifWmInfo = 71,
    kAtomKpzWmTopmost = 72,
    kAtomWmState = 73,
    kAtomWmProtocols = 74,
    kAtomWmDeleteWindow = 75,
    kAtomWmTakeFocus = 76,
    kAtomWinWorkspace = 83,
    kAtomNetWmIcon = 85,
    kAtomNetWmWindowType = 86,
    kAtomNetWmState = 95,
    kAtomNetWmStateMaximizedVert = 98,
    kAtomNetWmStateMaximizedHorz = 99,
    kAtomNetWmStateFullscreen = 104,
    kAtomNetWmName = 108,
    kAtomNetWmVisibleName = 109,
    kAtomNetWmIconName = 110,
    kAtomNetWmVisibleIconName = 111,
    kAtomNetWmDesktop = 113,
    kAtomNetWmUserTime = 129,
    kAtomUtf8String = 135,
    kAtomXdndAction = 138,
    kAtomWmChangeState = 139,
};

constexpr uint8_t kOpChangeProperty = 18;
constexpr uint8_t kModeReplace = 0;
// Titles and names reach the host cut to this many bytes.
constexpr uint32_t kMaxNameBytes = 1000;
// The longest size hints the property block was meant to hold.
constexpr uint32_t kMaxNormalHintsBytes = kPropertyRequestBlockSize - 16;
// The longest backdrop text (a decimal drawable id).
constexpr uint32_t kMaxBackdropText = 4095;
// The first state bit of WM_HINTS' flags: the initial state.
constexpr uint32_t kStateHint = 1u << 1;

// Does no bounds check: the caller must know that the value holds at least 4 * (i + 1) bytes.
uint32_t word(const uint8_t* value, uint32_t i) { return xioGet32(value + 4 * i); }

// The ChangeProperty header in `r` for `units` items of `format`: 0 or the error of
// the request's size.  The caller appends the value, pads and sends.
int beginChangeProperty(HostRequest& r, uint32_t host, uint32_t hostProperty, uint32_t hostType, int format,
                        uint32_t units) {
    // The arithmetic is 64-bit so that a large unit count cannot wrap. Five items of format 8 make
    // 5 bytes, padded to 8, so the request is begun with 24 + 8 = 32 bytes.
    const uint64_t bytes = uint64_t{units} * static_cast<uint32_t>(format) / 8;
    if (int rc = r.begin(kOpChangeProperty, kModeReplace, 24 + ((bytes + 3) & ~uint64_t{3}), RequestBlock::Property))
        return rc;
    // The unit count is the unpadded one: it tells the host where the value ends and the padding
    // starts.
    r.u32(host).u32(hostProperty).u32(hostType).u8(static_cast<uint8_t>(format)).zeros(3).u32(units);
    return kOk;
}

// ChangeProperty of `units` items as they are.
int changeProperty(uint32_t host, uint32_t hostProperty, uint32_t hostType, int format, const void* value,
                   uint32_t units) {
    HostRequest r;
    if (int rc = beginChangeProperty(r, host, hostProperty, hostType, format, units)) return rc;
    // The padding brings the request up to the rounded size announced in beginChangeProperty;
    // formats below 32 can end off a 4-byte boundary.
    r.bytes(value, size_t{units} * static_cast<uint32_t>(format) / 8).pad();
    return r.send();
}

// ChangeProperty of 32-bit items, each passed through `map`.
template <typename Map>
int changeWords(uint32_t host, uint32_t hostProperty, uint32_t hostType, const uint8_t* value, uint32_t units,
                Map&& map) {
    HostRequest r;
    if (int rc = beginChangeProperty(r, host, hostProperty, hostType, 32, units)) return rc;
    // Four-byte items keep the request aligned, so no padding follows. The map gets the index too,
    // because in some properties the meaning of a word depends on its position.
    for (uint32_t i = 0; i < units; i++) r.u32(map(i, word(value, i)));
    return r.send();
}

// Screen 0's root, or 0 while there is no connection, setup or screen; callers take 0 as "no
// root".
uint32_t hostRootOfScreen() {
    const XioConnection* c = gpXio;
    if (!c || !c->setup || c->setup->nscreens == 0) return 0;
    return static_cast<uint32_t>(c->setup->screens[0].root);
}

// These take the text path of writeProperty: format 8, cut to kMaxNameBytes, and the session's own
// type kept where it maps.
bool isNameProperty(uint32_t property) {
    switch (property) {
        case kAtomWmClientMachine:
        case kAtomWmIconName:
        case kAtomWmName:
        case kAtomWmClass:
        case kAtomKpzWmTopmost:
        case kAtomNetWmName:
        case kAtomNetWmVisibleName:
        case kAtomNetWmIconName:
        case kAtomNetWmVisibleIconName:
            return true;
        default:
            return false;
    }
}

// The words of a list value (a whole number of them).
std::vector<uint32_t> wordList(const uint8_t* value, uint32_t length) {
    // The division drops a ragged end: 10 bytes give 2 words.
    std::vector<uint32_t> out(length / 4);
    for (uint32_t i = 0; i < out.size(); i++) out[i] = word(value, i);
    return out;
}

// _NET_WM_STATE in the reporting modes: the window manager owns the property, so the
// change goes as requests to it: what left the list is removed, then what joined it
// is added.
void requestNetWmState(ShadowWindow* win, const std::vector<uint32_t>& before, const uint8_t* value,
                       uint32_t length) {
    const std::vector<uint32_t> after = wordList(value, length);
    // The first list is compared against, the second is acted on, and the last argument is the
    // EWMH action, 0 to remove and 1 to add. Going from {A, B} to {B, C} removes A, then adds C.
    hostSetNetWmState(win, after.data(), static_cast<int>(after.size()), before.data(),
                      static_cast<int>(before.size()), 0);
    hostSetNetWmState(win, before.data(), static_cast<int>(before.size()), after.data(),
                      static_cast<int>(after.size()), 1);
}

// _NET_WM_DESKTOP as the request to the window manager; held until the host maps a
// window that is not shown yet (a window manager ignores it for an unmanaged one).
void requestDesktop(ShadowWindow* win, uint32_t host, uint32_t desktop) {
    const uint32_t data[5] = {desktop, 0, 0, 0, 0};
    // A SendEvent request is 44 bytes: 12 of header and the 32-byte event.
    uint8_t req[44];
    hostRootClientMessageRequest(req, 0, host, mapSessionAtom(kAtomNetWmDesktop), data);
    // When the request cannot be held, it falls through and is sent at once rather than lost.
    if (!win->realized() && deferHostRequest(win, req, sizeof req)) return;
    if (gpXio && gpXio->send) gpXio->send(gpXio, req, sizeof req);
}

// Expects a non-empty value, which translateWindowProperty ensures by handling deletion itself.
// When caching was asked for, the cache has been updated before this runs, so an error here
// concerns the host write alone.
int writeProperty(ShadowWindow* win, uint32_t host, uint32_t property, uint32_t type, const uint8_t* value,
                  uint32_t length, const std::vector<uint32_t>& oldNetWmState) {
    const uint32_t hostProperty = mapSessionAtom(property);
    if (isNameProperty(property)) {
        // A missing type, or one with no host atom, falls back to UTF8_STRING, since the host
        // needs a valid type atom.
        uint32_t hostType = type ? mapSessionAtom(type) : 0;
        if (!hostType) hostType = mapSessionAtom(kAtomUtf8String);
        // At format 8 units are bytes: a 1500-byte title reaches the host as its first 1000, while
        // the cache was given all of it.
        return changeProperty(host, hostProperty, hostType, 8, value, length < kMaxNameBytes ? length : kMaxNameBytes);
    }
    switch (property) {
        case kAtomWmHints: {
            // WM_HINTS is nine 32-bit words. Words 3 and 7 name pixmaps (icon and mask), 4 and 8
            // windows (icon window and group); these hold session ids, which mean nothing to the
            // host until looked up.
            if (length != 36) return kBadValue;
            return changeWords(host, hostProperty, kAtomWmHints, value, 9, [](uint32_t i, uint32_t v) -> uint32_t {
                switch (i) {
                    case 0:
                        // With the extension flag set, the initial state is marked as absent:
                        // flags 0x43 become 0x41. The state word itself still goes out, but its
                        // flag no longer vouches for it.
                        return hostExtensionFlags & kHostExtWmHintsPosition ? v & ~kStateHint : v;
                    case 3:
                    case 7:
                        return LookupIDByType(RES_PIXMAP, v);
                    case 4:
                    case 8:
                        return LookupIDByType(RES_WINDOW, v);
                    default:
                        return v;
                }
            });
        }
        case kAtomWmIconSize:
            if (length != 24) return kBadValue;
            return changeProperty(host, hostProperty, kAtomWmIconSize, 32, value, 6);
        case kAtomWmNormalHints:
            // Fifteen words is the least accepted, and longer forms pass whole: 72 bytes go as 18
            // units. The hints hold sizes and flags, no ids, so nothing is translated.
            if (length < 60) return kBadValue;
            if (length > kMaxNormalHintsBytes) return kBadAlloc;
            return changeProperty(host, hostProperty, kAtomWmSizeHints, 32, value, length / 4);
        case kAtomWmTransientFor:
            if (length != 4) return kBadValue;
            return changeWords(host, hostProperty, kAtomWindowType, value, 1,
                               [](uint32_t, uint32_t v) { return LookupIDByType(RES_CLASS_DRAWABLE, v); });
        case kAtomMotifWmHints:
            if (length % 4) return kBadValue;
            return changeProperty(host, hostProperty, hostProperty, 32, value, length / 4);
        case kAtomKpzBackdrop: {
            const uint32_t root = hostRootOfScreen();
            // The limit must be checked before the copy: text has 4096 bytes, so 4095 characters
            // still leave room for the terminator that strtoul needs.
            if (length > kMaxBackdropText || !root) return kBadValue;
            char text[kMaxBackdropText + 1];
            memcpy(text, value, length);
            text[length] = 0;
            const uint32_t drawable = LookupIDByType(RES_CLASS_DRAWABLE, static_cast<uint32_t>(strtoul(text, nullptr, 10)));
            // A drawable the host does not have is no error to the session; the old backdrop
            // property stays as it was.
            if (!drawable) return kOk;
            // Written on the host root, whichever session window carried the property.
            return changeProperty(root, hostProperty, kAtomAtom, 32, &drawable, 1);
        }
        case kAtomMotifWmInfo:
            if (length != 8) return kBadValue;
            // Word 1 is a window id and is translated; word 0 is passed on as it is.
            return changeWords(host, hostProperty, hostProperty, value, 2, [](uint32_t i, uint32_t v) {
                return i == 1 ? LookupIDByType(RES_WINDOW, v) : v;
            });
        case kAtomWmState: {
            if (length < 4) return kBadValue;
            const uint32_t state = word(value, 0);
            // State 3 is iconic. ICCCM has a client ask for it with a WM_CHANGE_STATE message to
            // the root, so the property is not written here.
            if (state == 3) {
                hostSendRootClientMessage(host, mapSessionAtom(kAtomWmChangeState), 3, 0, 0);
                return kOk;
            }
            // The icon window is the window manager's business: none is named.
            const uint32_t words[2] = {state, 0};
            if (int rc = changeProperty(host, hostProperty, hostProperty, 32, words, 2)) return rc;
            // State 1 is normal, so fullscreen and maximized are taken off as well (action 0
            // removes). An EWMH state message carries up to two atoms: the two maximized ones
            // share a message and fullscreen has its own.
            if (state == 1) {
                const uint32_t netWmState = mapSessionAtom(kAtomNetWmState);
                hostSendRootClientMessage(host, netWmState, 0, mapSessionAtom(kAtomNetWmStateFullscreen), 0);
                hostSendRootClientMessage(host, netWmState, 0, mapSessionAtom(kAtomNetWmStateMaximizedVert),
                                          mapSessionAtom(kAtomNetWmStateMaximizedHorz));
            }
            return kOk;
        }
        case kAtomWmProtocols: {
            uint32_t kept[2];
            uint32_t n = 0;
            for (uint32_t i = 0; i < length / 4; i++) {
                const uint32_t p = word(value, i);
                // Protocols other than these two are dropped, so the host's window manager does
                // not see them offered. The test on n keeps the writes inside kept; with no match
                // an empty list is written.
                if ((p == kAtomWmDeleteWindow || p == kAtomWmTakeFocus) && n < 2) kept[n++] = mapSessionAtom(p);
            }
            return changeProperty(host, hostProperty, kAtomAtom, 32, kept, n);
        }
        case kAtomWinWorkspace:
            if (length != 4) return kBadValue;
            return changeProperty(host, hostProperty, hostProperty, 32, value, 1);
        case kAtomNetWmIcon:
            // Icon data is sizes and pixels, with no ids to translate; bytes past the last whole
            // word are left out.
            return changeProperty(host, hostProperty, hostProperty, 32, value, length / 4);
        case kAtomNetWmWindowType:
            return changeWords(host, hostProperty, kAtomAtom, value, length / 4,
                               [](uint32_t, uint32_t v) { return mapSessionAtom(v); });
        case kAtomNetWmState:
            // In these two modes the list is turned into requests against the previous one; in the
            // others the property is written directly with its atoms mapped.
            if (xdt.wm == 1 || xdt.wm == 3) {
                requestNetWmState(win, oldNetWmState, value, length);
                return kOk;
            }
            return changeWords(host, hostProperty, kAtomAtom, value, length / 4,
                               [](uint32_t, uint32_t v) { return mapSessionAtom(v); });
        case kAtomNetWmDesktop:
            if (length < 4) return kBadValue;
            requestDesktop(win, host, word(value, 0));
            return kOk;
        case kAtomNetWmUserTime:
            return changeProperty(host, hostProperty, kAtomCardinal, 32, value, length / 4);
        case kAtomXdndAction:
            // Nothing is written on the host for this property. A first word of 0 on the adaptor
            // window acts as a signal to reset drag and drop, when the bridge provides that call.
            if (host == rootAdaptor.adaptorWindow && length >= 4 && word(value, 0) == 0 && hostBridgeCalls.xdndReset)
                hostBridgeCalls.xdndReset();
            return kOk;
        default:
            // Other properties succeed without a host write; they live in the shadow window's
            // cache.
            return kOk;
    }
}

PLOVA_HANDLER(plSetProperty) {
    WireCursor in;
    // The 13 fixed bytes are the format byte and three 32-bit ids; whatever follows them is the
    // value.
    if (int rc = plovaRequest(data, size, 13, &in)) return rc;
    uint8_t format;
    uint32_t window, property, type;
    if (!in.u8(&format) || !in.u32(&window) || !in.u32(&property) || !in.u32(&type)) return kBadLength;
    const auto* win = static_cast<const ShadowWindow*>(LookupResourceByType(RES_WINDOW, window));
    if (!win || !win->drawable.host_id) return kBadWindow;
    // In the window-manager modes the session root is the host root.
    if (win == shadowRoot && xdt.wm != 0 && !hostRootOfScreen()) return kBadWindow;
    WireCursor rest = in.rest();
    const uint8_t* value = nullptr;
    const size_t length = rest.remaining();
    // An empty remainder leaves value null, which translateWindowProperty takes as a deletion.
    if (length && !rest.bytes(&value, length)) return kBadLength;
    return translateWindowProperty(window, property, type, value, static_cast<uint32_t>(length), 1);
}

}  // namespace

int translateWindowProperty(uint32_t window, uint32_t property, uint32_t type, const uint8_t* value,
                            uint32_t length, int cache) {
    auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, window));
    const uint32_t host = LookupIDByType(RES_WINDOW, window);
    if (!win || !host) return kBadWindow;
    // Deletion ignores the cache flag: the cached copy goes even when the caller asked for no
    // caching.
    if (length == 0 || !value) {
        uncacheWindowProperty(win, property);
        hostDeleteProperty(host, property);
        return kOk;
    }
    // Stays empty without caching or an earlier value; a state request then has nothing to remove
    // and just adds.
    std::vector<uint32_t> oldNetWmState;
    if (cache) {
        // The old list must be copied before cacheWindowProperty stores the new one, or the
        // comparison in requestNetWmState would find no difference.
        if (property == kAtomNetWmState)
            if (const PropertyNode* old = cachedWindowProperty(win, property))
                oldNetWmState = wordList(static_cast<const uint8_t*>(old->value), old->count);
        // Without a node the stamps are skipped, and the host write below still goes ahead.
        if (PropertyNode* n = cacheWindowProperty(win, property, 0, 0, length, value)) {
            n->fromSession = true;
            n->downloadTime = propertyClock();
            n->uploadTime = 0;
        }
        if (unPrintMask & TRACE_PLOVA) {
            const char* name = gpXio ? xioGetAtomName(gpXio, mapSessionAtom(property)) : nullptr;
            _debug("cache property: 0x%x %s(%d) size=%d\n", window, name ? name : "", property,
                   static_cast<int>(length));
        }
    }
    return writeProperty(win, host, property, type, value, length, oldNetWmState);
}

// Besides filling slot 64, this publishes translateWindowProperty through a pointer, so that a
// caller using it gets the same length checks and id translation as a session request.
void fillPropertySlots(PlovaHandlerLayer& layer) {
    layer.plovaVector[64] = plSetProperty;
    topLevelPropertyWrite = translateWindowProperty;
}

}  // namespace qorx
