/*
 * Turns parts of a keyboard description into keymap-language text, looks up key codes by key name,
 * and sorts keysyms by letter case. Helpers in the unnamed namespace build plain std::string
 * values, and the exported functions hand the finished string to ringCopy, so a text made of many
 * pieces still costs one ring buffer. Fixed words and strings that are printable as they stand are
 * returned directly and take no buffer. Action texts are the one long form: XkbActionText picks an
 * argument helper by the action's type, and all of them append through one ActionBuf that enforces
 * the length limit.
 */
#include "input/xkb/xkb_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xserver/include/atom.h"
#include "xserver/include/os.h"

namespace {

// ---- the buffer ring ----

struct TextBuffer {
    int32_t size;
    char* buffer;
};
// Static storage starts each slot with size 0 and a null buffer, so the first request for a slot
// allocates it.
TextBuffer textBuffer[8];
int32_t textBufferIndex = 0;

// Hands out the slots in rotation and lets a slot grow but not shrink. The old block is freed
// rather than resized, so nothing of the earlier text survives and the caller has to fill the
// buffer itself. A pointer from eight calls ago refers to this same slot and may dangle once the
// slot grows.
char* tbGetBuffer(unsigned size) {
    TextBuffer& tb = textBuffer[textBufferIndex];
    textBufferIndex = (textBufferIndex + 1) % 8;
    if (size > unsigned(tb.size)) {
        free(tb.buffer);
        // The result is not tested because XNFalloc ends the server instead of returning null.
        tb.buffer = static_cast<char*>(XNFalloc(size));
        tb.size = int32_t(size);
    }
    return tb.buffer;
}

const char* ringCopy(const std::string& s) {
    // One byte more than the length, for the terminating NUL that the memcpy below copies along.
    char* buf = tbGetBuffer(unsigned(s.size()) + 1);
    memcpy(buf, s.c_str(), s.size() + 1);
    return buf;
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Meant for short pieces: vsnprintf cuts whatever goes past 63 characters, so text of unknown
// length, such as key or modifier names, has to be joined as std::string instead.
std::string format(const char* f, ...) {
    char buf[64];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// ---- fixed names ----

const char* const modNames[8] = {"Shift", "Lock", "Control", "Mod1", "Mod2", "Mod3", "Mod4", "Mod5"};
// The position in each of these tables is the bit number or the type code, so reordering an entry
// changes what is printed. Bit 3 of a state mask, 0x08, gives "effective".
const char* const imWhichNames[5] = {"base", "latched", "locked", "effective", "compat"};
const char* const ctrlNames[13] = {"repeatKeys",     "slowKeys",       "bounceKeys",      "stickyKeys", "mouseKeys",
                                   "mouseKeysAccel", "accessXKeys",    "accessXTimeout",  "accessXFeedback",
                                   "audibleBell",    "overlay1",       "overlay2",        "ignoreGroupLock"};
// The controls of SetControls and LockControls actions, as the keymap language spells them there.
const char* const actionCtrlNames[13] = {"RepeatKeys",    "SlowKeys",        "BounceKeys",     "StickyKeys",
                                         "MouseKeys",     "MouseKeysAccel",  "AccessXKeys",    "AccessXTimeout",
                                         "AccessXFeedback", "AudibleBell",   "Overlay1",       "Overlay2",
                                         "IgnoreGroupLock"};
// Indexed directly by action type 0 to 19. XkbActionText spells type 20 and everything above it
// itself, so it must not index this table with them.
const char* const actionTypeNames[20] = {"NoAction",     "SetMods",      "LatchMods",     "LockMods",   "SetGroup",
                                         "LatchGroup",   "LockGroup",    "MovePtr",       "PtrBtn",     "LockPtrBtn",
                                         "SetPtrDflt",   "ISOLock",      "Terminate",     "SwitchScreen",
                                         "SetControls",  "LockControls", "ActionMessage", "RedirectKey",
                                         "DeviceBtn",    "LockDeviceBtn"};
const char* const siMatchNames[5] = {"NoneOf", "AnyOfOrNone", "AnyOf", "AllOf", "Exactly"};

// Walks the bits from 0 upwards, so the names come out in table order. Bits at or above count are
// ignored, and the table needs at least count entries. With modNames a mask of 0x05 gives
// "Shift+Control", and 0 gives an empty string.
std::string joinBits(unsigned mask, const char* const* names, unsigned count) {
    std::string s;
    for (unsigned i = 0; i < count; ++i) {
        if (!(mask & (1u << i))) continue;
        if (!s.empty()) s += '+';
        s += names[i];
    }
    return s;
}

// Looks at the low eight bits alone. The full and the empty mask have words of their own, which
// keeps joinBits from returning an empty text here.
std::string modMaskString(unsigned mask) {
    if ((mask & 0xff) == 0xff) return "all";
    if ((mask & 0xff) == 0) return "none";
    return joinBits(mask, modNames, 8);
}

// The range test comes first because ndx indexes the vmods array. A missing description, an unset
// atom and an atom without a name all fall through to the decimal index.
std::string vmodIndexString(const XkbDescRec* xkb, unsigned ndx) {
    if (ndx >= XkbNumVirtualMods) return "illegal";
    if (xkb && xkb->names && xkb->names->vmods[ndx]) {
        if (const char* name = NameForAtom(xkb->names->vmods[ndx])) return name;
    }
    return format("%u", ndx);
}

// Real modifiers come first, then the virtual ones by rising index. With modMask 0x01, mask 0x0003
// and no names recorded the result is "Shift+0+1". The "none" test needs both masks empty, so a
// purely virtual mask is not prefixed with "none".
std::string vmodMaskString(const XkbDescRec* xkb, unsigned modMask, unsigned mask) {
    modMask &= 0xff;
    mask &= 0xffff;
    if (modMask == 0 && mask == 0) return "none";
    std::string s;
    if (modMask) s = modMaskString(modMask);
    if (mask) {
        for (unsigned i = 0; i < XkbNumVirtualMods; ++i) {
            if (!(mask & (1u << i))) continue;
            if (!s.empty()) s += '+';
            s += vmodIndexString(xkb, i);
        }
    }
    return s;
}

// A key name fills a fixed field and has no terminating NUL when it uses the whole width, hence
// strnlen instead of a plain string conversion.
std::string keyNameString(const char* name) { return "<" + std::string(name, strnlen(name, XkbKeyNameLength)) + ">"; }

// The key name text of a key code inside the description's range with a name, else "".
std::string knownKeyName(const XkbDescRec* xkb, unsigned kc) {
    // An unnamed key yields "" rather than "<>", so that redirectArgs can tell it apart and print
    // the number.
    if (!xkb || !xkb->names || !xkb->names->keys || kc > xkb->max_key_code) return "";
    if (xkb->names->keys[kc].name[0] == '\0') return "";
    return keyNameString(xkb->names->keys[kc].name);
}

// ---- action texts ----

// The text under construction and what is left of its budget.  A piece is appended
// only when it is shorter than the budget minus 3; once one did not fit the budget
// is spent and nothing more is appended, so the text stays inside 256 bytes.
struct ActionBuf {
    std::string text;
    int left;
    bool add(const std::string& piece) {
        if (left > 0 && int(piece.size()) < left - 3) {
            text += piece;
            left -= int(piece.size());
            return true;
        }
        // Spending the budget here also blocks later, shorter pieces, including the closing ")".
        // Without that, a text could lose an argument in the middle and still look whole.
        left = -1;
        return false;
    }
};

// A relative value needs an explicit sign to be told from an absolute one: 3 becomes "+3" when
// relative and "3" when absolute. Negative values carry their own sign, and a relative zero is
// "+0".
std::string signedText(int value, bool absolute) { return format(absolute || value < 0 ? "%d" : "+%d", value); }

// Arguments of SetMods, LatchMods and LockMods (types 1 to 3). Flag 0x04 takes the modifiers from
// the key's modifier map, so the masks stored in the action are then not printed.
void modsArgs(const XkbDescRec* xkb, const XkbModAction& act, ActionBuf& b) {
    b.add("modifiers=");
    // vmods1 is the high byte and vmods2 the low one: 0x01 and 0x02 make 0x0102, virtual modifiers
    // 1 and 8.
    const unsigned vmods = unsigned(act.vmods1) << 8 | act.vmods2;
    if (act.flags & 0x04)
        b.add("modMapMods");
    else if (act.real_mods || vmods)
        b.add(vmodMaskString(xkb, act.real_mods, vmods));
    else
        b.add("none");
    // Type 3, LockMods, is left out because these two flag bits are spelled this way for the set
    // and latch forms alone.
    if (act.type == 1 || act.type == 2) {
        if (act.flags & 0x01) b.add(",clearLocks");
        if (act.flags & 0x02) b.add(",latchToLock");
    }
}

// Absolute groups are stored from 0 and written from 1, so a stored 0 prints as "1". A relative
// group is an offset and is printed unshifted, 1 as "+1".
std::string groupValue(uint8_t flags, int8_t group) {
    return (flags & 0x04) ? format("%d", group + 1) : signedText(group, false);
}

void groupArgs(const XkbGroupAction& act, ActionBuf& b) {
    b.add("group=");
    b.add(groupValue(act.flags, act.group_XXX));
    if (act.type == 4 || act.type == 5) {
        if (act.flags & 0x01) b.add(",clearLocks");
        if (act.flags & 0x02) b.add(",latchToLock");
    }
}

// Indexed by the low two flag bits of the two lock-button actions. Each entry carries its own
// leading comma.
const char* const affectNames[4] = {",affect=both", ",affect=unlock", ",affect=lock", ",affect=neither"};

void ptrArgs(const XkbPtrAction& act, ActionBuf& b) {
    // The two bytes are joined as an unsigned 16-bit value and then reinterpreted as signed: high
    // 0xff with low 0xfb is 0xfffb, which prints as -5. Without the int16_t step it would print as
    // 65531.
    const int x = int16_t(uint16_t(act.high_XXX << 8 | act.low_XXX));
    const int y = int16_t(uint16_t(act.high_YYY << 8 | act.low_YYY));
    b.add("x=" + signedText(x, act.flags & 0x02));
    b.add(",y=" + signedText(y, act.flags & 0x04));
    if (act.flags & 0x01) b.add(",!accel");
}

void btnArgs(const XkbPtrBtnAction& act, ActionBuf& b) {
    b.add("button=");
    // Buttons 1 to 5 are printed by number; 0 and anything above 5 become "default".
    b.add(act.button >= 1 && act.button <= 5 ? format("%d", act.button) : std::string("default"));
    if (act.count) b.add(format(",count=%d", act.count));
    if (act.type == 9) b.add(affectNames[act.flags & 0x03]);
}

void dfltArgs(const XkbPtrDfltAction& act, ActionBuf& b) {
    // Affect value 1 is the one form spelled out here; for any other the parentheses stay empty.
    if (act.affect != 1) return;
    b.add("affect=button,button=");
    b.add(signedText(act.valueXXX, act.flags & 0x04));
}

// Flag 0x80 decides whether the action carries a group or modifiers. The affect list that follows
// applies to both forms.
void isoArgs(const XkbDescRec* xkb, const XkbISOAction& act, ActionBuf& b) {
    if (act.flags & 0x80) {
        b.add("group=");
        b.add(groupValue(act.flags, act.group_XXX));
    } else {
        b.add("modifiers=");
        const unsigned vmods = unsigned(act.vmods1) << 8 | act.vmods2;
        if (act.flags & 0x04) {
            b.add("modMapMods");
        } else if (act.real_mods || vmods) {
            if (act.real_mods) b.add(modMaskString(act.real_mods));
            if (act.real_mods && vmods) b.add("+");
            if (vmods) b.add(vmodMaskString(xkb, 0, vmods));
        } else {
            b.add("none");
        }
    }
    b.add(",affect=");
    // The affect bits are exclusions: a set bit leaves its part out of the list, and no bit set
    // means everything. An affect of 0x60 leaves out mods and groups and prints
    // "pointer+controls".
    if ((act.affect & 0x78) == 0) {
        b.add("all");
        return;
    }
    std::string s;
    const struct {
        unsigned bit;
        const char* name;
    } parts[] = {{0x40, "mods"}, {0x20, "groups"}, {0x10, "pointer"}, {0x08, "controls"}};
    for (const auto& p : parts) {
        if (act.affect & p.bit) continue;
        if (!s.empty()) s += '+';
        s += p.name;
    }
    b.add(s);
}

void screenArgs(const XkbSwitchScreenAction& act, ActionBuf& b) {
    // A plus sign marks a relative, non-negative screen number. Absolute and negative numbers are
    // printed bare.
    b.add(format((act.flags & 0x04) || act.screenXXX < 0 ? "screen=%d" : "screen=+%d", act.screenXXX));
    b.add((act.flags & 0x01) ? ",!same" : ",same");
}

void ctrlsArgs(const XkbCtrlsAction& act, ActionBuf& b) {
    // The 32-bit mask is stored in four bytes with ctrls3 the highest. Each byte is widened before
    // its shift so that the top one cannot run into the sign bit.
    const uint32_t ctrls = uint32_t(act.ctrls3) << 24 | uint32_t(act.ctrls2) << 16 | uint32_t(act.ctrls1) << 8 | act.ctrls0;
    b.add("controls=");
    if (ctrls == 0)
        b.add("none");
    else if ((ctrls & 0x1fff) == 0x1fff)
        b.add("all");
    else
        b.add(joinBits(ctrls, actionCtrlNames, 13));
}

void msgArgs(const XkbMessageAction& act, ActionBuf& b) {
    static const char* const reports[4] = {"none", "KeyPress", "KeyRelease", "all"};
    b.add("report=");
    b.add(reports[act.flags & 0x03]);
    for (int i = 0; i < 6; ++i) b.add(format(",data[%d]=0x%02x", i, act.message[i]));
}

// The masks say which modifiers the action touches, and mods and vmods say what they become.
// Touched bits that are set go to "mods=", touched bits that are clear go to "clearMods=". A
// mods_mask of 0x05 with mods 0x01 gives ",mods= Shift,clearMods= Control".
void redirectArgs(const XkbDescRec* xkb, const XkbRedirectKeyAction& act, ActionBuf& b) {
    const std::string name = knownKeyName(xkb, act.new_key);
    b.add(name.empty() ? format("key=%d", act.new_key) : "key=" + name);
    const unsigned vmask = unsigned(act.vmods_mask1) << 8 | act.vmods_mask0;
    const unsigned vmods = unsigned(act.vmods1) << 8 | act.vmods0;
    if (act.mods_mask == 0 && vmask == 0) return;
    // When every modifier is touched, a single list describes the result completely and no
    // clearMods part is needed.
    if (act.mods_mask == 0xff && vmask == 0xffff) {
        b.add(",mods=");
        b.add(vmodMaskString(xkb, act.mods, vmods));
        return;
    }
    if ((act.mods_mask & act.mods) || (vmask & vmods)) {
        b.add(",mods= ");
        b.add(vmodMaskString(xkb, act.mods_mask & act.mods, vmask & vmods));
    }
    if ((act.mods_mask & ~act.mods & 0xff) || (vmask & ~vmods & 0xffff)) {
        b.add(",clearMods= ");
        b.add(vmodMaskString(xkb, act.mods_mask & ~act.mods, vmask & ~vmods));
    }
}

void devBtnArgs(const XkbDeviceBtnAction& act, ActionBuf& b) {
    b.add(format("device= %d", act.device));
    b.add(format(",button=%d", act.button));
    if (act.count) b.add(format(",count=%d", act.count));
    if (act.type == 19) b.add(affectNames[act.flags & 0x03]);
}

// The device-valuator action: the device and both valuators as they are stored.
void devValArgs(const XkbDeviceValuatorAction& act, ActionBuf& b) {
    b.add(format("device=%d", act.device));
    b.add(format(",valuator1=%d,what1=%d,value1=%d", act.v1_ndx, act.v1_what, act.v1_value));
    b.add(format(",valuator2=%d,what2=%d,value2=%d", act.v2_ndx, act.v2_what, act.v2_value));
}

}  // namespace

// A first pass checks and measures the string. If it is printable the caller gets its own pointer
// back, which then lives only as long as str does, not as long as a ring buffer. The bytes are
// read as unsigned char because isprint is undefined for negative values.
const char* XkbStringText(const char* str) {
    if (!str) return "";
    bool printable = true;
    size_t len = 0;
    for (const unsigned char* in = reinterpret_cast<const unsigned char*>(str); *in; ++in, ++len)
        if (!isprint(*in)) printable = false;
    if (printable) return str;
    std::string out;
    // Five is the longest escape for one byte: a backslash, the "0" and three octal digits, as in
    // \0377 for 0xff.
    out.reserve(len * 5);
    for (const unsigned char* in = reinterpret_cast<const unsigned char*>(str); *in; ++in) {
        if (isprint(*in)) {
            out += char(*in);
            continue;
        }
        out += '\\';
        switch (*in) {
            case '\b': out += 'b'; break;
            case '\t': out += 't'; break;
            case '\n': out += 'n'; break;
            case '\v': out += 'v'; break;
            case '\f': out += 'f'; break;
            case '\r': out += 'r'; break;
            default: out += format("0%o", unsigned(*in)); break;
        }
    }
    return ringCopy(out);
}

// Atom 0 is not looked up. A printable name comes back as the pointer NameForAtom gave, without a
// copy in the ring.
const char* XkbAtomText(Atom atom) {
    const char* name = atom ? NameForAtom(atom) : nullptr;
    return name ? XkbStringText(name) : "";
}

const char* XkbKeyNameText(const char* name) { return ringCopy(keyNameString(name)); }

const char* XkbKeysymText(KeySym sym) {
    return ringCopy(sym == 0 ? std::string("NoSymbol") : format("0x%lx", static_cast<unsigned long>(sym)));
}

const char* XkbModIndexText(unsigned ndx) { return ndx < 8 ? modNames[ndx] : "illegal"; }

const char* XkbModMaskText(unsigned mask) { return ringCopy(modMaskString(mask)); }

const char* XkbVModIndexText(const XkbDescRec* xkb, unsigned ndx) { return ringCopy(vmodIndexString(xkb, ndx)); }

const char* XkbVModMaskText(const XkbDescRec* xkb, unsigned modMask, unsigned mask) {
    return ringCopy(vmodMaskString(xkb, modMask, mask));
}

const char* XkbSIMatchText(unsigned match) {
    // Bit 0x80 is no part of the match operation; XkbWriteXKBCompatMap writes it as a separate
    // useModMapMods line.
    match &= 0x7f;
    return match < 5 ? siMatchNames[match] : ringCopy(format("0x%x", match));
}

const char* XkbIMWhichStateMaskText(unsigned mask) { return ringCopy(joinBits(mask, imWhichNames, 5)); }

const char* XkbControlsMaskText(unsigned mask) { return ringCopy(joinBits(mask, ctrlNames, 13)); }

// Whole values drop the fraction: 120 gives "12", 15 gives "1.5". The sign is written separately
// because -5 / 10 is 0 and would lose it, so -5 comes out as "-0.5". Negating in unsigned
// arithmetic keeps the lowest int from overflowing.
const char* XkbGeomFPText(int val) {
    if (val % 10 == 0) return ringCopy(format("%d", val / 10));
    const unsigned magnitude = val < 0 ? 0u - unsigned(val) : unsigned(val);
    return ringCopy(format("%s%u.%u", val < 0 ? "-" : "", magnitude / 10, magnitude % 10));
}

const char* XkbDoodadTypeText(unsigned type) {
    switch (type) {
        case XkbOutlineDoodad: return "outline";
        case XkbSolidDoodad: return "solid";
        case XkbTextDoodad: return "text";
        case XkbIndicatorDoodad: return "indicator";
        case XkbLogoDoodad: return "logo";
        default: return ringCopy(format("unknown%u", type));
    }
}

// The low seven bits of the type select the behaviour and 0x80 marks it permanent. An unlisted
// type gives an empty text, still copied into the ring.
const char* XkbBehaviorText(const XkbDescRec* xkb, const XkbBehavior* behavior) {
    const unsigned type = behavior->type & 0x7f;
    const bool permanent = behavior->type & 0x80;
    std::string s;
    switch (type) {
        case 1: s = permanent ? "lock= Permanent" : "lock= TRUE"; break;
        case 2:
            // Radio groups are stored from 0 and written from 1, with 0x80 of the data byte as a
            // separate flag: data 0x82 gives "allowNone,radioGroup= 3".
            if (behavior->data & 0x80) s = "allowNone,";
            s += format(permanent ? "permanentRadioGroup= %d" : "radioGroup= %d", (behavior->data & 0x7f) + 1);
            break;
        case 3:
        case 4: {
            // The data byte may name any code: only one inside the key name table is spelled by name.
            const bool named = xkb && xkb->names && xkb->names->keys && behavior->data <= xkb->max_key_code;
            const std::string key =
                named ? keyNameString(xkb->names->keys[behavior->data].name) : format("%d", behavior->data);
            // Types 3 and 4 are overlays 1 and 2, hence type - 2.
            s = format(permanent ? "permanentOverlay%u= " : "overlay%u= ", type - 2) + key;
            break;
        }
        default: break;
    }
    return ringCopy(s);
}

// The type selects both the opening word and the member of the action union that is read, so this
// switch and actionTypeNames have to stay in step. Neither argument helpers nor callers see a ring
// buffer until the final copy.
const char* XkbActionText(const XkbDescRec* xkb, const XkbAction* action) {
    const unsigned type = action->type;
    ActionBuf b;
    if (type < 20)
        b.text = std::string(actionTypeNames[type]) + "(";
    else if (type == 20)
        b.text = "DeviceValuator(";
    else
        b.text = "Private(";
    // The opening word counts against the budget: "SetMods(" has 8 characters, so left starts at
    // 250, and text length plus left stays 258 while pieces fit. A piece may use at most left - 4,
    // which caps the text at 254 characters.
    b.left = 258 - int(b.text.size());
    switch (type) {
        case 0:
        case 12: break;
        case 1:
        case 2:
        case 3: modsArgs(xkb, action->mods, b); break;
        case 4:
        case 5:
        case 6: groupArgs(action->group, b); break;
        case 7: ptrArgs(action->ptr, b); break;
        case 8:
        case 9: btnArgs(action->btn, b); break;
        case 10: dfltArgs(action->dflt, b); break;
        case 11: isoArgs(xkb, action->iso, b); break;
        case 13: screenArgs(action->screen, b); break;
        case 14:
        case 15: ctrlsArgs(action->ctrls, b); break;
        case 16: msgArgs(action->msg, b); break;
        case 17: redirectArgs(xkb, action->redirect, b); break;
        case 18:
        case 19: devBtnArgs(action->devbtn, b); break;
        case 20: devValArgs(action->devval, b); break;
        // Types above 20 have no known layout, so the type and the seven raw data bytes are
        // printed in hex.
        default:
            b.add(format("type=0x%02x", type));
            for (int i = 0; i < 7; ++i) b.add(format(",data[%d]=0x%02x", i, action->any.data[i]));
            break;
    }
    b.add(")");
    return ringCopy(b.text);
}

namespace {
// Returns the lowest code with the name, which is what makes later duplicates detectable, or 0 for
// none. The counter is wider than a key code, so the loop still ends when max_key_code is 255. The
// caller must have checked names->keys.
int findKeycode(const XkbDescRec* xkb, const char* name) {
    for (unsigned kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
        if (strncmp(xkb->names->keys[kc].name, name, XkbKeyNameLength) == 0) return int(kc);
    return 0;
}
}  // namespace

// A key's own name wins over any alias. The first alias that matches settles the result, even when
// its real name belongs to no key and the answer is 0. The real name is searched among keys alone,
// so an alias of an alias is not followed.
int XkbFindKeycodeByName(const XkbDescRec* xkb, const char* name) {
    if (!xkb || !xkb->names || !xkb->names->keys) return 0;
    if (int kc = findKeycode(xkb, name)) return kc;
    if (xkb->geom && xkb->geom->key_aliases) {
        for (unsigned i = 0; i < xkb->geom->num_key_aliases; ++i)
            if (strncmp(name, xkb->geom->key_aliases[i].alias, XkbKeyNameLength) == 0)
                return findKeycode(xkb, xkb->geom->key_aliases[i].real);
    }
    if (xkb->names->key_aliases) {
        for (unsigned i = 0; i < xkb->names->num_key_aliases; ++i)
            if (strncmp(name, xkb->names->key_aliases[i].alias, XkbKeyNameLength) == 0)
                return findKeycode(xkb, xkb->names->key_aliases[i].real);
    }
    return 0;
}

// Splits the keysym into its set (the bits above the low byte) and tests ranges within that set.
// Sets without a case here, among them Greek, Cyrillic and the Unicode keysyms, return 0.
unsigned _XkbKSCheckCase(KeySym ks) {
    const unsigned set = (ks & ~0xffu) >> 8;
    unsigned rtrn = 0;
    switch (set) {
        case 0:  // Latin 1
            // 0xd7 and 0xf7 are the multiplication and division signs, which sit in the middle of
            // the letter ranges.
            if ((ks >= 0x41 && ks <= 0x5a) || (ks >= 0xc0 && ks <= 0xde && ks != 0xd7)) rtrn |= _XkbKSUpper;
            if ((ks >= 0x61 && ks <= 0x7a) || (ks >= 0xdf && ks <= 0xff && ks != 0xf7)) rtrn |= _XkbKSLower;
            break;
        case 1:  // Latin 2
            // The values cut out of these ranges are spacing accents: breve at 0x1a2, and ogonek,
            // caron and double acute at 0x1b2, 0x1b7 and 0x1bd.
            if ((ks >= 0x1a1 && ks <= 0x1af && ks != 0x1a2) || (ks >= 0x1c0 && ks <= 0x1de)) rtrn |= _XkbKSUpper;
            if ((ks >= 0x1b1 && ks <= 0x1bf && ks != 0x1b2 && ks != 0x1b7 && ks != 0x1bd) ||
                (ks >= 0x1e0 && ks <= 0x1fe))
                rtrn |= _XkbKSLower;
            break;
        case 2:  // Latin 3
            if ((ks >= 0x2a1 && ks <= 0x2ac) || (ks >= 0x2c5 && ks <= 0x2de)) rtrn |= _XkbKSUpper;
            if ((ks >= 0x2b1 && ks <= 0x2bc) || (ks >= 0x2e5 && ks <= 0x2fe)) rtrn |= _XkbKSLower;
            break;
        case 3:  // Latin 4
            // Eng breaks the usual pattern: its capital 0x3bd lies just past the lower-case run
            // and its small form is 0x3bf. The 0x3a2 below is kra, which has only a small form.
            if ((ks >= 0x3a3 && ks <= 0x3ac) || ks == 0x3bd || (ks >= 0x3c0 && ks <= 0x3de)) rtrn |= _XkbKSUpper;
            if (ks == 0x3a2 || (ks >= 0x3b3 && ks <= 0x3bc) || ks == 0x3bf || (ks >= 0x3e0 && ks <= 0x3fe))
                rtrn |= _XkbKSLower;
            break;
        case 0x13:  // Latin 9
            // The OE ligature pair is 0x13bc and 0x13bd; 0x13be is capital Y with diaeresis, whose
            // small form is in Latin 1.
            if (ks == 0x13bc || ks == 0x13be) rtrn |= _XkbKSUpper;
            if (ks == 0x13bd) rtrn |= _XkbKSLower;
            break;
        default:
            break;
    }
    return rtrn;
}
