// The seat's keyboard device: its XKB description at creation, the compositor's
// keymap event, and the rules names recorded on the root window.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "input/wayland/xwayland.h"
#include "input/xkb/xkb_actions.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_compile.h"
#include "input/xkb/xkb_copy.h"
#include "input/xkb/xkb_leds.h"
#include "xserver/include/atom.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/property.h"
#include "xserver/include/windowstr.h"

// Builds the XKB state of a seat's keyboard device and replaces it when the compositor sends a
// keymap. On DEVICE_INIT, keyboardInit compiles the seat's mapped keymap text or, without one, the
// default rules names, copies the result into a description of the device's own and fills the gaps
// with server defaults. keyboard_handle_keymap later maps a new text, compiles it and applies it
// to the device and its master. The cached map and the five names below are shared between
// keyboards and outlive a device: a rules-based start with unchanged names reuses the map, and
// xwl_reset_state clears them.
XkbDescPtr xkb_cached_map = nullptr;
char* XkbRulesUsed = nullptr;
char* XkbModelUsed = nullptr;
char* XkbLayoutUsed = nullptr;
char* XkbVariantUsed = nullptr;
char* XkbOptionsUsed = nullptr;

namespace {

// The path the BUG reports name as their source.
constexpr const char* kSourcePath = "Client/linux2/engine/xkb/xkbInit";

// Keymap component bits of the description's `defined` mask.
constexpr uint32_t kDefinesTypes = 0x01;
constexpr uint32_t kDefinesCompat = 0x02;
constexpr uint32_t kDefinesSymbols = 0x04;
constexpr uint32_t kDefinesIndicators = 0x08;

// What a rules-based compile must provide: types, compat map, symbols, key names and
// virtual modifiers.
constexpr int kNeedMask = 87;

// Real modifier bits.
constexpr uint8_t kShift = 0x01, kLock = 0x02, kControl = 0x04, kMod1 = 0x08, kMod2 = 0x10, kMod5 = 0x80;

// The keyboard controls every new keyboard starts with.
constexpr uint32_t kEnabledControls = 0x12A1 | 0x180 | 0x1;
constexpr uint16_t kRepeatDelay = 660, kRepeatInterval = 40, kSlowKeysDelay = 300, kDebounceDelay = 300;
constexpr uint16_t kMouseKeysDelay = 160, kMouseKeysInterval = 40, kMouseKeysTimeToMax = 30, kMouseKeysMaxSpeed = 30;
constexpr int16_t kMouseKeysCurve = 500;
constexpr uint16_t kAccessXOptions = 0x0CEF, kAccessXTimeout = 120, kAccessXTimeoutOptionsMask = 0x10;
constexpr uint32_t kAccessXTimeoutControlsMask = 30;

// The autoRepeats part is empty on purpose: keyboardInit copies this record into the feedback
// class and then writes the description's per-key repeat bits over that part.
const KeybdCtrl defaultKeyboardControl = {0, 50, 400, 100, TRUE, {}, 0, 0};

// Only logs; the caller has to refuse the request itself.
void bugReport(const char* condition, unsigned line) {
    ErrorF("BUG: triggered 'if (%s)'\n", condition);
    ErrorF("BUG: %s:%u in %s()\n", kSourcePath, line, "InitKeyboardDeviceStructInternal");
}

// The length leaves out the terminating zero, and TRUE has the atom created when the name is new.
Atom atomOf(const char* name) { return MakeAtom(name, unsigned(strlen(name)), TRUE); }

// Makes an unset name and an empty one the same for strcmp and strlen, neither of which accepts
// null.
const char* orEmpty(const char* s) { return s ? s : ""; }

// One map entry of a default key type: real modifiers and the level they select.
struct DefaultEntry {
    uint8_t mods;
    // Counted from zero, so it must stay below the `levels` of the type; in TWO_LEVEL, Shift
    // selects level 1, the one named "Shift". A modifier state that matches no entry gives level
    // 0.
    uint8_t level;
};

struct DefaultType {
    const char* name;
    // All modifiers the type looks at. The mods of each entry must be a subset of these, as in
    // THREE_LEVEL, where Shift, Mod5 and both together appear as entries.
    uint8_t mods;
    uint8_t levels;
    std::initializer_list<DefaultEntry> entries;
    // Must hold exactly `levels` names: initDefaultTypes sizes the atom array by `levels` but
    // fills it by walking this list, so a longer list would write past the end.
    std::initializer_list<const char*> levelNames;
};

// The server's own key types for a description that defines none.
const DefaultType kDefaultTypes[] = {
    {"ONE_LEVEL", 0, 1, {}, {"Any"}},
    {"TWO_LEVEL", kShift, 2, {{kShift, 1}}, {"Base", "Shift"}},
    {"ALPHABETIC", kShift | kLock, 2, {{kShift, 1}, {kLock, 1}}, {"Base", "Caps"}},
    {"KEYPAD", kShift | kMod2, 2, {{kShift, 1}, {kMod2, 1}}, {"Base", "Number"}},
    {"PC_BREAK", kControl, 2, {{kControl, 1}}, {"Base", "Control"}},
    {"PC_SYSRQ", kMod1, 2, {{kMod1, 1}}, {"Base", "Alt"}},
    {"CTRL+ALT", kControl | kMod1, 2, {{kControl | kMod1, 1}}, {"Base", "Ctrl+Alt"}},
    {"THREE_LEVEL", kShift | kMod5, 3, {{kShift, 1}, {kMod5, 2}, {kShift | kMod5, 2}}, {"Base", "Shift", "Level3"}},
    {"SHIFT+ALT", kShift | kMod1, 2, {{kShift | kMod1, 1}}, {"Base", "Shift+Alt"}},
};
constexpr unsigned kNumDefaultTypes = sizeof kDefaultTypes / sizeof kDefaultTypes[0];

// Frees what the entries own but keeps the array itself. The entries still hold the old pointers
// afterwards; num_types = 0 is what marks them as dead until they are overwritten.
void clearTypes(XkbClientMapPtr map) {
    for (unsigned i = 0; map->types && i < map->num_types; i++) {
        free(map->types[i].map);
        free(map->types[i].preserve);
        free(map->types[i].level_names);
    }
    map->num_types = 0;
}

// Replaces the description's key types by the nine default ones.
bool initDefaultTypes(XkbDescPtr xkb) {
    if (!xkb->map) return false;
    clearTypes(xkb->map);
    // The old types have to be cleared first, since their count is zero from then on and each slot
    // is overwritten below without another look at its pointers.
    if (SrvXkbAllocClientMap(xkb, 0, kNumDefaultTypes) != Success) return false;
    for (unsigned t = 0; t < kNumDefaultTypes; t++) {
        const DefaultType& d = kDefaultTypes[t];
        XkbKeyTypePtr type = &xkb->map->types[t];
        *type = XkbKeyTypeRec{};
        // These types use real modifiers only, so the effective mask and the real one are equal
        // and no virtual modifier has to be resolved.
        type->mods.mask = type->mods.real_mods = d.mods;
        type->num_levels = d.levels;
        type->name = atomOf(d.name);
        type->map_count = uint8_t(d.entries.size());
        // ONE_LEVEL has no entries and keeps a null map: calloc of zero elements may return null,
        // which the check below would take for a lack of memory.
        if (type->map_count) {
            type->map = static_cast<XkbKTMapEntryPtr>(calloc(type->map_count, sizeof(XkbKTMapEntryRec)));
            if (!type->map) return false;
            unsigned e = 0;
            for (const DefaultEntry& entry : d.entries) {
                type->map[e].active = TRUE;
                type->map[e].level = entry.level;
                type->map[e].mods.mask = type->map[e].mods.real_mods = entry.mods;
                e++;
            }
        }
        type->level_names = static_cast<Atom*>(calloc(d.levels, sizeof(Atom)));
        if (!type->level_names) return false;
        unsigned l = 0;
        for (const char* name : d.levelNames) type->level_names[l++] = atomOf(name);
        // Raised one type at a time, after its map and level names exist, so that the count covers
        // finished types only if an allocation fails halfway.
        xkb->map->num_types = uint8_t(t + 1);
    }
    return true;
}

// The compatibility map of a description that defines none: one interpretation
// (any symbol, any modifiers: set the key's modifier-map modifiers) and empty
// group compatibility entries.
bool initDefaultCompat(XkbDescPtr xkb) {
    if (SrvXkbAllocCompatMap(xkb, 1) != Success) return false;
    XkbCompatMapPtr compat = xkb->compat;
    // The allocator's status alone is not relied on: the entry is written through this pointer
    // right below.
    if (!compat->sym_interpret) return false;
    XkbSymInterpretRec& si = compat->sym_interpret[0];
    si = XkbSymInterpretRec{};
    si.sym = 0;
    si.match = 0;  // any of the modifiers, or none
    si.mods = 0xff;
    si.virtual_mod = 255;
    si.act.type = XkbSA_SetMods;
    si.act.data[0] = XkbSA_UseModMapMods;
    // Counts the one interpretation filled in above; the allocation request was for room, this is
    // the number in use.
    compat->num_si = 1;
    for (auto& g : compat->groups) g = XkbModsRec{};
    return true;
}

// Fills a gap only, so a name that the compiled keymap brought along is kept.
void setIfNone(Atom* slot, const char* name) {
    if (*slot == None) *slot = atomOf(name);
}

// Names the description lacks.  Without memory for the names the process ends.
void initDefaultNames(XkbDescPtr xkb) {
    // Key names are indexed by keycode, hence max_key_code + 1 entries: 256 for a maximum of 255.
    // The caller must therefore have settled max_key_code before this runs.
    if (!xkb->names) xkb->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
    if (xkb->names && !xkb->names->keys)
        xkb->names->keys = static_cast<XkbKeyNamePtr>(calloc(xkb->max_key_code + 1u, sizeof(XkbKeyNameRec)));
    if (!xkb->names || !xkb->names->keys) FatalError("Couldn't allocate keyboard controls\n");
    XkbNamesPtr names = xkb->names;
    for (Atom* slot : {&names->keycodes, &names->geometry, &names->symbols, &names->types, &names->compat})
        setIfNone(slot, "unknown");
    setIfNone(&names->vmods[0], "NumLock");
    setIfNone(&names->vmods[1], "Alt");
    setIfNone(&names->vmods[2], "ModeSwitch");
    const char* const indicators[] = {"Caps Lock", "Num Lock", "Shift Lock", "Mouse Keys", "Scroll Lock", "Group 2"};
    for (unsigned i = 0; i < sizeof indicators / sizeof indicators[0]; i++)
        setIfNone(&names->indicators[i], indicators[i]);
}

// The indicator maps of a description that defines none: the first three indicators
// show the locked Lock, NumLock (Mod2) and Shift modifiers.
bool initDefaultIndicators(XkbDescPtr xkb) {
    if (!xkb->indicators) xkb->indicators = static_cast<XkbIndicatorPtr>(calloc(1, sizeof(XkbIndicatorRec)));
    if (!xkb->indicators) return false;
    // One bit for each of the three maps filled in below: 0x7 sets bits 0, 1 and 2.
    xkb->indicators->phys_indicators = 0x7;
    const uint8_t mods[3] = {kLock, kMod2, kShift};
    for (int i = 0; i < 3; i++) {
        XkbIndicatorMapRec& m = xkb->indicators->maps[i];
        m = XkbIndicatorMapRec{};
        m.which_mods = XkbIM_UseLocked;
        m.mods.mask = m.mods.real_mods = mods[i];
    }
    return true;
}

// Overwrites the controls with the server's start values, whatever the compiled keymap held. Needs
// xkb->ctrls to be allocated and `defined` to be taken over from the keymap already.
void initControls(XkbDescPtr xkb, XkbSrvInfoPtr xkbi) {
    XkbControlsPtr c = xkb->ctrls;
    // With symbols from the keymap the group count already in the controls stays; without them
    // there is a single group.
    if (!(xkb->defined & kDefinesSymbols)) c->num_groups = 1;
    c->groups_wrap = 1;
    c->internal = XkbModsRec{};
    c->ignore_lock = XkbModsRec{};
    c->enabled_ctrls = kEnabledControls;
    c->mk_dflt_btn = 1;
    c->repeat_delay = kRepeatDelay;
    c->repeat_interval = kRepeatInterval;
    c->slow_keys_delay = kSlowKeysDelay;
    c->debounce_delay = kDebounceDelay;
    c->mk_delay = kMouseKeysDelay;
    c->mk_interval = kMouseKeysInterval;
    c->mk_time_to_max = kMouseKeysTimeToMax;
    c->mk_max_speed = kMouseKeysMaxSpeed;
    c->mk_curve = kMouseKeysCurve;
    // The curve is kept in thousandths: 500 gives an exponent of 1.0 + 0.5 = 1.5. The factor
    // scales it so that the maximum speed is reached exactly at mk_time_to_max: 30 / 30^1.5 is
    // about 0.183, and 0.183 * 30^1.5 is 30 again. Both lines read fields set just above, so they
    // must follow those assignments.
    xkbi->mouseKeysCurve = 1.0 + double(c->mk_curve) * 0.001;
    xkbi->mouseKeysCurveFactor = double(c->mk_max_speed) / pow(double(c->mk_time_to_max), xkbi->mouseKeysCurve);
    c->ax_options = kAccessXOptions;
    c->ax_timeout = kAccessXTimeout;
    c->axt_opts_mask = kAccessXTimeoutOptionsMask;
    c->axt_opts_values = 0;
    c->axt_ctrls_mask = kAccessXTimeoutControlsMask;
    c->axt_ctrls_values = 0;
}

// Compares with the names of the last rules-based initialisation, which recordNames stored. An
// unset name equals an empty one.
bool sameNames(const XkbRMLVOSet& rmlvo) {
    return strcmp(orEmpty(rmlvo.rules), orEmpty(XkbRulesUsed)) == 0 &&
           strcmp(orEmpty(rmlvo.model), orEmpty(XkbModelUsed)) == 0 &&
           strcmp(orEmpty(rmlvo.layout), orEmpty(XkbLayoutUsed)) == 0 &&
           strcmp(orEmpty(rmlvo.variant), orEmpty(XkbVariantUsed)) == 0 &&
           strcmp(orEmpty(rmlvo.options), orEmpty(XkbOptionsUsed)) == 0;
}

// The set must own its strings. It is emptied afterwards, so it can be filled again, as the
// fallback in keyboardInit does, or freed a second time without effect.
void freeNames(XkbRMLVOSet* rmlvo) {
    free(rmlvo->rules);
    free(rmlvo->model);
    free(rmlvo->layout);
    free(rmlvo->variant);
    free(rmlvo->options);
    *rmlvo = XkbRMLVOSet{};
}

// Clears the pointer along with the map, because a compile that fails afterwards must leave no
// stale map for the next keyboard to find.
void dropCache() {
    if (xkb_cached_map) SrvXkbFreeKeyboard(xkb_cached_map, 0);
    xkb_cached_map = nullptr;
}

// The old string is freed before the new one is copied, so `value` must not point into *slot. A
// null value is stored as an empty string.
void replaceString(char** slot, const char* value) {
    free(*slot);
    *slot = Xstrdup(orEmpty(value));
}

// Records the names as the new defaults and the names last used.
void recordNames(const XkbRMLVOSet& rmlvo) {
    replaceString(&XkbRulesDflt, rmlvo.rules);
    replaceString(&XkbModelDflt, rmlvo.model);
    replaceString(&XkbLayoutDflt, rmlvo.layout);
    replaceString(&XkbVariantDflt, rmlvo.variant);
    replaceString(&XkbOptionsDflt, rmlvo.options);
    replaceString(&XkbRulesUsed, rmlvo.rules);
    replaceString(&XkbModelUsed, rmlvo.model);
    replaceString(&XkbLayoutUsed, rmlvo.layout);
    replaceString(&XkbVariantUsed, rmlvo.variant);
    replaceString(&XkbOptionsUsed, rmlvo.options);
}

// The root property naming the rules names: five zero-terminated strings.
void writeRulesProperty(const XkbRMLVOSet& rmlvo) {
    const char* const parts[] = {orEmpty(rmlvo.rules), orEmpty(rmlvo.model), orEmpty(rmlvo.layout),
                                 orEmpty(rmlvo.variant), orEmpty(rmlvo.options)};
    int len = 0;
    // Each string counts with its terminating zero, and an empty one still takes a byte so that
    // the position of the others stays readable. For "evdev", "pc105", "us", "" and "" that is 6 +
    // 6 + 3 + 1 + 1 = 17 bytes.
    for (const char* p : parts) len += int(strlen(p)) + 1;
    if (len == 0) return;
    static const char kName[] = "_XKB_RULES_NAMES";
    const Atom name = MakeAtom(kName, sizeof kName - 1, TRUE);
    if (name == None) {
        ErrorF("[xkb] Atom error: %s not created\n", kName);
        return;
    }
    char* value = static_cast<char*>(malloc(size_t(len)));
    if (!value) {
        ErrorF("[xkb] Allocation error: %s proprerty not created\n", kName);
        return;
    }
    int out = 0;
    for (const char* p : parts) {
        // Copies the terminating zero too, as it is the separator between the strings.
        const size_t n = strlen(p) + 1;
        memcpy(value + out, p, n);
        out += int(n);
    }
    if (out != len) {
        ErrorF("[xkb] Internal Error! bad size (%d!=%d) for _XKB_RULES_NAMES\n", out, len);
        free(value);
        return;
    }
    // The property needs a root window; without a screen or root the names are just not published.
    ScreenPtr screen = screenInfo.numScreens > 0 ? screenInfo.screens[0] : nullptr;
    if (screen && screen->root)
        dixChangeWindowProperty(serverClient, screen->root, name, MakeAtom("STRING", 6, TRUE), 8, PropModeReplace,
                                static_cast<unsigned long>(len), value, TRUE);
    free(value);
}

// Releases what a failed keyboard initialisation made; the device keeps no key class.
int failInit(DeviceIntPtr dev, KeyClassPtr key, KbdFeedbackPtr feed, XkbSrvInfoPtr xkbi, XkbRMLVOSet* rmlvo) {
    // Goes from the inside out: the description is reached through xkbi and the LED info through
    // feed, so both go before their holders. Parts not made yet are passed as null. The cached map
    // is not touched and stays for a later attempt.
    if (xkbi && xkbi->desc) SrvXkbFreeKeyboard(xkbi->desc, 0);
    if (feed && feed->xkb_sli) XkbFreeSrvLedInfo(feed->xkb_sli);
    free(xkbi);
    free(feed);
    free(key);
    dev->key = nullptr;
    dev->kbdfeed = nullptr;
    freeNames(rmlvo);
    return BadValue;
}

// Gets a keymap, copies it, completes the copy and only then attaches the classes to the device.
// Every failure after the two class checks goes through failInit, so the device ends up with
// either all of its key state or none.
int keyboardInit(DeviceIntPtr dev) {
    dev->public_.on = FALSE;
    auto* xwl_seat = static_cast<struct xwl_seat*>(dev->public_.devicePrivate);
    const char* keymap = nullptr;
    int keymapLength = 0;
    XkbRMLVOSet rmlvo = {};
    if (xwl_seat && xwl_seat->keymap) {
        keymap = xwl_seat->keymap;
        // The mapped text need not end in a zero, so the search for its end is limited to the
        // mapping.
        keymapLength = int(strnlen(keymap, xwl_seat->keymap_size));
    } else {
        // The names are needed only without a compositor keymap; otherwise the set stays empty and
        // freeing it does nothing.
        XkbGetRulesDflts(&rmlvo);
    }

    // A device that already has its classes is refused. This returns directly and not through
    // failInit, which would set the existing dev->key and dev->kbdfeed to null.
    if (dev->key != nullptr) {
        bugReport("dev->key != ((void *)0)", __LINE__);
        freeNames(&rmlvo);
        return BadValue;
    }
    if (dev->kbdfeed != nullptr) {
        bugReport("dev->kbdfeed != ((void *)0)", __LINE__);
        freeNames(&rmlvo);
        return BadValue;
    }

    auto* key = static_cast<KeyClassPtr>(calloc(1, sizeof(KeyClassRec)));
    if (!key) {
        ErrorF("XKB: Failed to allocate key class\n");
        return failInit(dev, nullptr, nullptr, nullptr, &rmlvo);
    }
    key->sourceid = dev->id;
    auto* feed = static_cast<KbdFeedbackPtr>(calloc(1, sizeof(KbdFeedbackClassRec)));
    if (!feed) {
        ErrorF("XKB: Failed to allocate key feedback class\n");
        return failInit(dev, key, nullptr, nullptr, &rmlvo);
    }
    auto* xkbi = static_cast<XkbSrvInfoPtr>(calloc(1, sizeof(XkbSrvInfoRec)));
    if (!xkbi) {
        ErrorF("XKB: Failed to allocate XKB info\n");
        return failInit(dev, key, feed, nullptr, &rmlvo);
    }
    key->xkbInfo = xkbi;

    if (keymap) {
        // Text from the compositor is compiled each time, as there are no names to compare it by;
        // the result still takes the place of the cached map.
        dropCache();
        xkb_cached_map = XkbCompileKeymapFromString(dev, keymap, keymapLength);
    } else if (!xkb_cached_map || !sameNames(rmlvo)) {
        dropCache();
        // The first attempt insists on the components of kNeedMask. If it fails, the default names
        // are read afresh and compiled with no component required, since a partial keymap can be
        // completed below.
        xkb_cached_map = XkbCompileKeymapForDevice(dev, &rmlvo, kNeedMask);
        if (!xkb_cached_map) {
            freeNames(&rmlvo);
            XkbGetRulesDflts(&rmlvo);
            xkb_cached_map = XkbCompileKeymapForDevice(dev, &rmlvo, 0);
        }
    }
    if (!xkb_cached_map) {
        ErrorF("XKB: Failed to compile keymap\n");
        return failInit(dev, key, feed, xkbi, &rmlvo);
    }

    auto* xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    if (!xkb) {
        ErrorF("XKB: Failed to allocate keyboard description\n");
        return failInit(dev, key, feed, xkbi, &rmlvo);
    }
    xkb->device_spec = XkbUseCoreKbd;
    // Attached before it is filled, so that failInit finds and frees a description whose copy
    // failed halfway.
    xkbi->desc = xkb;
    // The device works on a copy because the cached map must stay unchanged for the next keyboard
    // with the same names.
    if (!XkbCopyKeymap(xkb, xkb_cached_map)) {
        ErrorF("XKB: Failed to copy keymap\n");
        return failInit(dev, key, feed, xkbi, &rmlvo);
    }
    // The copy leaves `defined` alone; the completion below must see what the
    // compiled keymap provides, or it would replace the keymap's own types.
    xkb->defined = xkb_cached_map->defined;
    // Only a missing limit is replaced. This comes before the allocations and the key names, which
    // are sized by the keycode range.
    if (xkb->min_key_code == 0) xkb->min_key_code = 8;
    if (xkb->max_key_code == 0) xkb->max_key_code = 255;

    // Complete the description with the server's defaults.
    bool ok = SrvXkbAllocClientMap(xkb, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, 0) == Success &&
              SrvXkbAllocServerMap(xkb, XkbAllServerInfoMask, 0) == Success;
    // The `defined` bits decide here, not the pointers: the allocations above may have made maps
    // that hold nothing from the keymap.
    if (ok && !(xkb->defined & kDefinesTypes)) ok = initDefaultTypes(xkb);
    if (ok && !(xkb->defined & kDefinesCompat)) ok = initDefaultCompat(xkb);
    if (!ok) {
        ErrorF("XKB: Failed to allocate keyboard description\n");
        return failInit(dev, key, feed, xkbi, &rmlvo);
    }
    initDefaultNames(xkb);
    if (!xkb->ctrls) xkb->ctrls = static_cast<XkbControlsPtr>(calloc(1, sizeof(XkbControlsRec)));
    if (!xkb->ctrls || (!(xkb->defined & kDefinesIndicators) && !initDefaultIndicators(xkb))) {
        ErrorF("XKB: Failed to allocate keyboard description\n");
        return failInit(dev, key, feed, xkbi, &rmlvo);
    }
    initControls(xkb, xkbi);

    // From here on nothing fails any more. The calls below get only the device, so they can reach
    // the new classes only once these are attached.
    dev->key = key;
    dev->kbdfeed = feed;
    XkbCheckIndicatorMaps(dev, XkbFindSrvLedInfo(dev));

    XkbChangesRec changes = {};
    // Derives the key actions for the whole keycode range. With limits 8 and 255 that is 248 keys,
    // which fits the uint8_t count; a range starting at 0 would give 256 and wrap to 0. The
    // collected changes are dropped, since the device is only being set up.
    XkbUpdateDescActions(xkb, xkb->min_key_code, uint8_t(XkbNumKeys(xkb)), &changes);

    feed->ctrl = defaultKeyboardControl;
    // Must follow the assignment of the defaults, which would otherwise wipe the repeat bits
    // again.
    memcpy(feed->ctrl.autoRepeats, xkb->ctrls->per_key_repeat, XkbPerKeyBitArraySize);
    feed->CtrlProc = XkbDDXKeybdCtrlProc;
    xkbi->kbdProc = xwl_keyboard_control;
    XkbCheckIndicatorMaps(dev, XkbFindSrvLedInfo(dev));
    feed->CtrlProc(dev, &feed->ctrl);

    // Names are recorded only if the keymap was made from them. A compositor keymap carries none,
    // so the defaults and the root property keep their values.
    if (!keymap) {
        recordNames(rmlvo);
        writeRulesProperty(rmlvo);
    }
    freeNames(&rmlvo);
    return Success;
}

// Takes the controls of `src` over into `dst`, with the number of groups of `dst`'s
// own keys.
bool copyControls(XkbDescPtr dst, XkbDescPtr src) {
    // False leaves `dst` as it was, except that it may have gained empty controls.
    if (!dst || !src || !src->ctrls) return false;
    if (!dst->ctrls) dst->ctrls = static_cast<XkbControlsPtr>(calloc(1, sizeof(XkbControlsRec)));
    if (!dst->ctrls) return false;
    *dst->ctrls = *src->ctrls;
    // The struct copy above brought the group count of `src` with it, which may not suit the keys
    // of `dst`. The count is therefore taken anew as the largest of any key: keys with 1, 2 and 1
    // groups give 2. A description without a symbol map gives 0.
    int groups = 0;
    // k is wider than a keycode on purpose: with max_key_code 255, an 8-bit counter would wrap to
    // 0 and never leave the loop.
    for (unsigned k = dst->min_key_code; dst->map && dst->map->key_sym_map && k <= dst->max_key_code; k++) {
        const int n = XkbKeyNumGroups(dst, k);
        if (n > groups) groups = n;
        if (groups >= XkbNumKbdGroups) {
            groups = XkbNumKbdGroups;
            break;
        }
    }
    dst->ctrls->num_groups = uint8_t(groups);
    return true;
}

}  // namespace

// Switching on and off only changes the flag; the key classes made by DEVICE_INIT stay, so a
// device can go on again without a new initialisation. Any other request gets BadMatch.
int xwl_keyboard_proc(DeviceIntPtr device, int what) {
    switch (what) {
    case DEVICE_INIT:
        return keyboardInit(device);
    case DEVICE_ON:
        device->public_.on = TRUE;
        return Success;
    case DEVICE_OFF:
    case DEVICE_CLOSE:
        device->public_.on = FALSE;
        return Success;
    }
    return BadMatch;
}

// Stored as kbdProc by keyboardInit. Control changes such as bell or LEDs are accepted and not
// passed on to the compositor.
void xwl_keyboard_control(DeviceIntPtr, KeybdCtrl*) {}

// seat_handle_capabilities installs this as the checkRepeat hook; it agrees for each key and so
// holds no repeat back.
Bool keyboard_check_repeat(DeviceIntPtr, XkbSrvInfoPtr, unsigned) { return TRUE; }

// The descriptor belongs to this handler and is closed on each path. The old mapping goes first,
// so after a refused or failed keymap the seat has none, while the device keeps the layout it
// already has.
void keyboard_handle_keymap(void* data, struct wl_keyboard*, uint32_t, int32_t fd, uint32_t size) {
    auto* xwl_seat = static_cast<struct xwl_seat*>(data);
    if (xwl_seat->keymap) munmap(xwl_seat->keymap, xwl_seat->keymap_size);
    xwl_seat->keymap = nullptr;
    xwl_seat->keymap_size = 0;

    // Reading a mapping past the end of its file raises SIGBUS: the file must hold
    // the announced size.
    struct stat st;
    // A failed fstat counts as -1, which is below any announced size and so is refused like a
    // short file: 65536 bytes announced with 4096 in the file would fault while the text is read.
    const long long fileSize = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    if (size == 0 || fileSize < static_cast<long long>(size)) {
        ErrorF("wayland: keymap of %u bytes ignored (the descriptor holds %lld)\n", size, fileSize);
        close(fd);
        return;
    }
    // MAP_PRIVATE is what the protocol demands from seat version 7 on, and seats are bound up to
    // version 8 here.
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
        xwl_seat->keymap = static_cast<char*>(map);
        xwl_seat->keymap_size = size;
        DeviceIntPtr dev = xwl_seat->keyboard;
        XkbDescPtr xkb = XkbCompileKeymapFromString(dev, xwl_seat->keymap, int(strnlen(xwl_seat->keymap, size)));
        // A text that does not compile changes no device, though the seat keeps its mapping.
        if (xkb) {
            XkbChangesRec changes = {};
            XkbUpdateDescActions(xkb, xkb->min_key_code, uint8_t(XkbNumKeys(xkb)), &changes);
            // Keeps the repeat, mouse key and other control settings the device has now, which a
            // freshly compiled keymap would reset. This has to happen before the keymap is
            // applied.
            if (dev->key && dev->key->xkbInfo) copyControls(xkb, dev->key->xkbInfo->desc);
            XkbDeviceApplyKeymap(dev, xkb);
            DeviceIntPtr master = GetMaster(dev, MASTER_KEYBOARD);
            // The master gets the same keymap as the device, so that the two agree on the layout.
            if (master) XkbDeviceApplyKeymap(master, xkb);
            // The compiled description belongs to this function and can go only after both devices
            // have been served.
            SrvXkbFreeKeyboard(xkb, 0);
        }
    }
    // The mapping does not depend on the descriptor and stays valid for keyboardInit until it is
    // unmapped.
    close(fd);
}
