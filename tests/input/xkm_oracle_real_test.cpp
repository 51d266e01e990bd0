// The compiled keymap loader against the X.Org server as an oracle: setxkbmap makes a
// private Xvfb (started with -noreset, so that it keeps the keymap once setxkbmap has
// gone) compile and load a keymap from rules names; we load the file xkbcomp makes
// from `setxkbmap -print` of the same names and compare what both hold, read back
// from the server through xcb-xkb, field by field.
//
// Fields the server derives from the compatibility map after loading (effective
// masks of types, map entries, group and indicator modifiers, map entries' active
// flags, key actions, behaviours, explicit bits, virtual-modifier bindings) are not
// compared here: they need the action update first.
//
// QOR_XKM_ALL_LAYOUTS=1 sweeps every layout of evdev.lst instead of the fixed list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
// xcb/xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkm_load.h"
#include "input/xkb_dump.h"
#include "support/xvfb_server.h"
#include "xserver/include/atom.h"

namespace {

using namespace xkbtest;

// One set of rules names to test. The model comes last so that a brace list such as {"de",
// "nodeadkeys", ""} leaves it at pc105, while a fourth element replaces it. The values end up
// inside single quotes on a shell command line, so they must not hold a single quote themselves.
struct Names {
    std::string layout, variant, option;
    std::string model = "pc105";
};

// ---- what the server holds ----

class ServerDump {
public:
    // The connection is borrowed: the caller closes it, and only after the last call that may
    // still ask for an atom's name.
    explicit ServerDump(xcb_connection_t* c) : c_(c) {}

    // Turns an atom into its name, since atom numbers in the server and in this process come from
    // separate tables and only the names can be compared. Atom 0 becomes "-", and a lookup that
    // fails becomes "?". Either result of a lookup is cached, so each atom costs one round trip at
    // most.
    std::string atom(xcb_atom_t a) {
        if (a == 0) return "-";
        auto it = atoms_.find(a);
        if (it != atoms_.end()) return it->second;
        std::string name = "?";
        if (auto* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr)) {
            // The name in the reply is not NUL-terminated, so its length has to be passed along.
            name.assign(xcb_get_atom_name_name(r), size_t(xcb_get_atom_name_name_length(r)));
            free(r);
        }
        return atoms_[a] = name;
    }

    // dumpNames must come first: it fills typeNames_ and levelNames_, which dumpMap prints with
    // the types. It also puts the indicator names ahead of the lines of dumpIndicators in the same
    // part, and expectSame compares lines by position. Both vectors are appended to, so use one
    // ServerDump for one dump.
    Dump dump() {
        Dump d;
        dumpNames(d);
        dumpMap(d);
        dumpCompat(d);
        dumpIndicators(d);
        dumpGeometry(d);
        return d;
    }

private:
    static constexpr xcb_xkb_device_spec_t kCore = XCB_XKB_ID_USE_CORE_KBD;

    // The dump methods return void and fill a parameter because ASSERT_NE needs a void function. A
    // failed assertion leaves only that method; dump() then goes on with the next one.
    void dumpMap(Dump& d) {
        // Only these three parts are requested. Actions, behaviours, explicit bits and
        // virtual-modifier bindings stay out, as the loaded keymap cannot match the server's there
        // yet.
        const uint16_t full = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
        auto* r = xcb_xkb_get_map_reply(
            c_, xcb_xkb_get_map(c_, kCore, full, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
        ASSERT_NE(r, nullptr);
        xcb_xkb_get_map_map_t m;
        // The parts of the reply have variable sizes, so the unpack call needs the counts and the
        // mask of parts present from the fixed header to find where each one begins.
        xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(r), r->nTypes, r->nKeySyms, r->nKeyActions, r->totalActions,
                                   r->totalKeyBehaviors, r->virtualMods, r->totalKeyExplicit, r->totalModMapKeys,
                                   r->totalVModMapKeys, r->present, &m);
        // Key types differ in size with their number of entries and their preserve list, so they
        // are walked with the iterator and cannot be indexed like an array.
        xcb_xkb_key_type_iterator_t ti = {m.types_rtrn, r->nTypes, 0};
        for (unsigned t = 0; t < r->nTypes; ++t, xcb_xkb_key_type_next(&ti)) {
            const xcb_xkb_key_type_t* type = ti.data;
            d["types"].push_back(fmt("type %u %s levels=%u real=%02x vmods=%04x preserve=%d", t,
                                     typeNames_.size() > t ? typeNames_[t].c_str() : "?", type->numLevels,
                                     type->mods_mods, type->mods_vmods, type->hasPreserve));
            const xcb_xkb_kt_map_entry_t* entries = xcb_xkb_key_type_map(type);
            // The preserve list runs parallel to the map entries, one element for each, and is
            // there only when hasPreserve is set. That is why it is read only under that test.
            const xcb_xkb_mod_def_t* preserve = xcb_xkb_key_type_preserve(type);
            for (unsigned e = 0; e < type->nMapEntries; ++e) {
                d["types"].push_back(fmt("  entry level=%u real=%02x vmods=%04x", entries[e].level,
                                         entries[e].mods_mods, entries[e].mods_vmods));
                if (type->hasPreserve)
                    d["types"].push_back(
                        fmt("  preserve real=%02x vmods=%04x", preserve[e].realMods, preserve[e].vmods));
            }
            d["types"].push_back(levelNames_.size() > t ? levelNames_[t] : "  level names:");
        }
        // These records vary in length too, each being followed by its own keysyms. The i-th one
        // belongs to keycode firstKeySym + i.
        xcb_xkb_key_sym_map_iterator_t si = {m.syms_rtrn, r->nKeySyms, 0};
        for (unsigned i = 0; i < r->nKeySyms; ++i, xcb_xkb_key_sym_map_next(&si)) {
            const xcb_xkb_key_sym_map_t* sm = si.data;
            unsigned k = r->firstKeySym + i;
            std::string ln = fmt("key %u gi=%02x w=%u kt=", k, sm->groupInfo, sm->width);
            // The low four bits of groupInfo hold the number of groups, the high bits hold flags.
            // With groupInfo 0x82 the loop prints two type indices, and the flags still show up in
            // the gi= field.
            for (unsigned g = 0; g < (sm->groupInfo & 0x0fu); ++g) ln += fmt("%u,", sm->kt_index[g]);
            ln += " syms:";
            const xcb_keysym_t* syms = xcb_xkb_key_sym_map_syms(sm);
            for (unsigned s = 0; s < sm->nSyms; ++s) ln += fmt(" %x", syms[s]);
            d["symbols"].push_back(ln);
        }
        for (unsigned i = 0; i < r->totalModMapKeys; ++i)
            d["modmap"].push_back(fmt("%u %02x", m.modmap_rtrn[i].keycode, m.modmap_rtrn[i].mods));
        free(r);
    }

    void dumpNames(Dump& d) {
        const uint32_t which = XCB_XKB_NAME_DETAIL_KEYCODES | XCB_XKB_NAME_DETAIL_GEOMETRY |
                               XCB_XKB_NAME_DETAIL_SYMBOLS | XCB_XKB_NAME_DETAIL_PHYS_SYMBOLS |
                               XCB_XKB_NAME_DETAIL_TYPES | XCB_XKB_NAME_DETAIL_COMPAT |
                               XCB_XKB_NAME_DETAIL_KEY_TYPE_NAMES | XCB_XKB_NAME_DETAIL_KT_LEVEL_NAMES |
                               XCB_XKB_NAME_DETAIL_INDICATOR_NAMES | XCB_XKB_NAME_DETAIL_KEY_NAMES |
                               XCB_XKB_NAME_DETAIL_KEY_ALIASES | XCB_XKB_NAME_DETAIL_VIRTUAL_MOD_NAMES |
                               XCB_XKB_NAME_DETAIL_GROUP_NAMES;
        // Radio group names are not part of the request. The counts and masks in the reply tell
        // the unpack call how long each list is.
        auto* r = xcb_xkb_get_names_reply(c_, xcb_xkb_get_names(c_, kCore, which), nullptr);
        ASSERT_NE(r, nullptr);
        xcb_xkb_get_names_value_list_t v;
        xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(r), r->nTypes, r->indicators, r->virtualMods,
                                            r->groupNames, r->nKeys, r->nKeyAliases, r->nRadioGroups, r->which, &v);
        for (unsigned k = 0; k < r->nKeys; ++k)
            d["keynames"].push_back(fmt("%u %s", r->firstKey + k, keyName(v.keyNames[k].name).c_str()));
        for (unsigned a = 0; a < r->nKeyAliases; ++a)
            d["aliases"].push_back(keyName(v.keyAliases[a].alias) + "=" + keyName(v.keyAliases[a].real));
        d["names"].push_back("keycodes " + atom(v.keycodesName));
        d["names"].push_back("geometry " + atom(v.geometryName));
        d["names"].push_back("symbols " + atom(v.symbolsName));
        d["names"].push_back("phys_symbols " + atom(v.physSymbolsName));
        d["names"].push_back("types " + atom(v.typesName));
        d["names"].push_back("compat " + atom(v.compatName));
        // The reply lists names only for groups whose bit is set, so g counts groups and n counts
        // list elements. With groupNames 0x05, group 0 takes groups[0] and group 2 takes
        // groups[1]. n has to advance even when the atom is 0 and no line is written, or the later
        // names would shift.
        for (unsigned g = 0, n = 0; g < XkbNumKbdGroups; ++g)
            if (r->groupNames & (1u << g)) {
                xcb_atom_t a = v.groups[n++];
                if (a) d["names"].push_back(fmt("group %u ", g) + atom(a));
            }
        // Packed in the same way as the group names: i is the modifier's number, n its place in
        // the list.
        for (unsigned i = 0, n = 0; i < XkbNumVirtualMods; ++i)
            if (r->virtualMods & (1u << i)) {
                xcb_atom_t a = v.virtualModNames[n++];
                if (a) d["vmodnames"].push_back(fmt("%u ", i) + atom(a));
            }
        // These name lines share the "indicators" part with the maps that dumpIndicators adds
        // later.
        for (unsigned i = 0, n = 0; i < XkbNumIndicators; ++i)
            if (r->indicators & (1u << i)) {
                xcb_atom_t a = v.indicatorNames[n++];
                if (a) d["indicators"].push_back(fmt("name %u ", i) + atom(a));
            }
        // The level names of all types form one flat list, so ln is not reset between types. If
        // the first two types have 1 and 2 levels, the first takes element 0 and the second takes
        // elements 1 and 2.
        unsigned ln = 0;
        for (unsigned t = 0; t < r->nTypes; ++t) {
            // Kept by type index for dumpMap, which runs later and gets no names in its own reply.
            typeNames_.push_back(atom(v.typeNames[t]));
            std::string names = "  level names:";
            for (unsigned l = 0; l < v.nLevelsPerType[t]; ++l) names += " " + atom(v.ktLevelNames[ln++]);
            levelNames_.push_back(names);
        }
        free(r);
    }

    void dumpCompat(Dump& d) {
        // Asks for all four groups (mask 0x0f) and, through the 1, for every symbol
        // interpretation, so that the first index and the count that follow can stay 0.
        auto* r = xcb_xkb_get_compat_map_reply(c_, xcb_xkb_get_compat_map(c_, kCore, 0x0f, 1, 0, 0), nullptr);
        ASSERT_NE(r, nullptr);
        const xcb_xkb_sym_interpret_t* si = xcb_xkb_get_compat_map_si_rtrn(r);
        for (int i = 0; i < xcb_xkb_get_compat_map_si_rtrn_length(r); ++i) {
            // The action is printed as its eight raw bytes, the type first and then seven bytes of
            // data. This compares every kind of action without decoding any of them.
            const uint8_t* act = reinterpret_cast<const uint8_t*>(&si[i].action);
            std::string ln = fmt("si %x mods=%02x match=%02x vmod=%u flags=%02x act=%02x", si[i].sym, si[i].mods,
                                 si[i].match, si[i].virtualMod, si[i].flags, act[0]);
            for (int b = 1; b < 8; ++b) ln += fmt(" %02x", act[b]);
            d["compat"].push_back(ln);
        }
        const xcb_xkb_mod_def_t* groups = xcb_xkb_get_compat_map_group_rtrn(r);
        // A group missing from the reply is printed with zero masks, so there is one line for each
        // group whatever the server sent. n moves only for groups that are present.
        for (unsigned g = 0, n = 0; g < XkbNumKbdGroups; ++g) {
            unsigned real = 0, vmods = 0;
            if (r->groupsRtrn & (1u << g)) {
                real = groups[n].realMods;
                vmods = groups[n].vmods;
                ++n;
            }
            d["compat"].push_back(fmt("group %u real=%02x vmods=%04x", g, real, vmods));
        }
        free(r);
    }

    void dumpIndicators(Dump& d) {
        auto* r = xcb_xkb_get_indicator_map_reply(c_, xcb_xkb_get_indicator_map(c_, kCore, 0xffffffff), nullptr);
        ASSERT_NE(r, nullptr);
        d["indicators"].push_back(fmt("phys %08x", r->realIndicators));
        const xcb_xkb_indicator_map_t* maps = xcb_xkb_get_indicator_map_maps(r);
        // Maps are packed by the bits of which, so n moves only on a set bit. An indicator without
        // a map prints as zeros, which keeps the output at 32 map lines and the line positions
        // comparable.
        for (unsigned i = 0, n = 0; i < XkbNumIndicators; ++i) {
            xcb_xkb_indicator_map_t m = {};
            if (r->which & (1u << i)) m = maps[n++];
            d["indicators"].push_back(fmt("map %u flags=%02x wg=%02x groups=%02x wm=%02x real=%02x vmods=%04x ctrls=%08x",
                                          i, m.flags, m.whichGroups, m.groups, m.whichMods, m.realMods, m.vmods,
                                          m.ctrls));
        }
        free(r);
    }

    // xcb-xkb has no GetGeometry: the request (XKB minor opcode 19) is sent raw and
    // the reply read by hand.
    struct Wire {
        const uint8_t* p;
        const uint8_t* end;
        bool ok = true;
        uint8_t u8() {
            // The comma operator clears ok first and then returns 0; the other readers use the
            // same form.
            if (p + 1 > end) return ok = false, 0;
            return *p++;
        }
        uint16_t u16() {
            uint16_t v = 0;
            if (p + 2 > end) return ok = false, 0;
            // memcpy is used because p need not be aligned for the type being read.
            memcpy(&v, p, 2);
            p += 2;
            return v;
        }
        // Reads the same two bytes as signed: 0xfff6 comes out as -10.
        int16_t s16() { return int16_t(u16()); }
        uint32_t u32() {
            uint32_t v = 0;
            if (p + 4 > end) return ok = false, 0;
            memcpy(&v, p, 4);
            p += 4;
            return v;
        }
        void skip(size_t n) {
            // On overrun the cursor goes to the end, so later reads fail as well.
            if (p + n > end) ok = false, p = end;
            else p += n;
        }
        std::string name4() {
            if (p + 4 > end) return ok = false, "";
            std::string n = keyName(reinterpret_cast<const char*>(p));
            p += 4;
            return n;
        }
        // Reads a string sent as a 16-bit length, its bytes, and padding up to a multiple of four
        // counted from the length field.
        std::string counted() {
            unsigned len = u16();
            if (!ok || p + len > end) return ok = false, "";
            std::string s(reinterpret_cast<const char*>(p), len);
            p += len;
            // For a length of 5, 2 + 5 = 7 bytes are used and 1 is skipped. For a length of 2 the
            // sum is 4, and the outer % 4 turns the result 4 into 0.
            skip((4 - (2 + len) % 4) % 4);
            return s;
        }
    };

    // Reads one doodad, of the keyboard or of a section. It has 12 common bytes and then 8 that
    // depend on the type, so each case must consume exactly 8 before any strings, or everything
    // after it is read from the wrong place.
    void wireDoodad(Wire& w, Lines& g, const char* indent) {
        std::string name = atom(w.u32());
        // Reads go into separate variables in wire order. As arguments of a single fmt call they
        // could run in any order, since C++ leaves the evaluation order of arguments open.
        unsigned type = w.u8(), prio = w.u8();
        int top = w.s16(), left = w.s16(), angle = w.s16();
        std::string ln = fmt("%sdoodad %s type=%u prio=%u at=%d,%d", indent, name.c_str(), type, prio, top, left);
        switch (type) {
            case XkbOutlineDoodad:
            case XkbSolidDoodad: {
                unsigned color = w.u8(), shape = w.u8();
                w.skip(6);
                ln += fmt(" angle=%d color=%u shape=%u", angle, color, shape);
                break;
            }
            case XkbTextDoodad: {
                int width = w.s16(), height = w.s16();
                unsigned color = w.u8();
                w.skip(3);
                // The two strings follow the fixed 20 bytes, text before font, and carry their own
                // lengths and padding.
                std::string text = w.counted();
                std::string font = w.counted();
                ln += fmt(" angle=%d %dx%d color=%u text=%s font=%s", angle, width, height, color, text.c_str(),
                          font.c_str());
                break;
            }
            case XkbIndicatorDoodad: {
                unsigned shape = w.u8(), on = w.u8(), off = w.u8();
                w.skip(5);
                ln += fmt(" shape=%u on=%u off=%u", shape, on, off);
                break;
            }
            case XkbLogoDoodad: {
                unsigned color = w.u8(), shape = w.u8();
                w.skip(6);
                std::string logo = w.counted();
                ln += fmt(" angle=%d color=%u shape=%u logo=%s", angle, color, shape, logo.c_str());
                break;
            }
            default:
                // The 8 bytes are still skipped for another type, so the cursor stands at the next
                // item.
                w.skip(8);
        }
        g.push_back(ln);
    }

    void dumpGeometry(Dump& d) {
        struct {
            uint8_t major, minor;
            uint16_t length;
            uint16_t deviceSpec, pad;
            // The major opcode and the length are left 0 here because xcb_send_request fills them
            // in from the extension and the sizes of the parts.
            uint32_t name;
        } req = {0, 19, 0, kCore, 0, 0};
        // xcb_send_request uses the two elements before the vector it is given for itself. So
        // parts[0] and parts[1] stay free, and parts + 2 is passed with a count of 2.
        struct iovec parts[4];
        parts[2].iov_base = &req;
        parts[2].iov_len = sizeof req;
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        // The fields are the number of parts, the extension, the minor opcode and isvoid; 0 in the
        // last tells xcb to expect a reply.
        xcb_protocol_request_t proto = {2, &xcb_xkb_id, 19, 0};
        unsigned seq = xcb_send_request(c_, XCB_REQUEST_CHECKED, parts + 2, &proto);
        xcb_generic_error_t* err = nullptr;
        // A checked request delivers a server error through err with a null reply, which the
        // assertion below catches.
        auto* raw = static_cast<uint8_t*>(xcb_wait_for_reply(c_, seq, &err));
        ASSERT_NE(raw, nullptr);
        uint32_t words;
        memcpy(&words, raw + 4, 4);
        // A reply is 32 bytes plus the number of 4-byte words stated at offset 4: 10 words make it
        // end at byte 72. Reading starts at byte 8, and the fields from the name to the label
        // colour take 24 bytes, so the variable part begins at byte 32.
        Wire w{raw + 8, raw + 32 + size_t(words) * 4};
        std::string name = atom(w.u32());
        unsigned found = w.u8();
        w.u8();
        unsigned widthMM = w.u16(), heightMM = w.u16();
        unsigned nProps = w.u16(), nColors = w.u16(), nShapes = w.u16(), nSections = w.u16(), nDoodads = w.u16(),
                 nAliases = w.u16();
        int base = w.u8(), label = w.u8();
        // This creates the part even when no geometry is found, leaving it empty.
        Lines& g = d["geometry"];
        if (!found) {
            free(raw);
            return;
        }
        std::string font = w.counted();
        // The base and label colours are indices into the colour list. One outside it prints as
        // -1, for example base 5 with 5 colours.
        g.push_back(fmt("name %s %ux%u font=%s base=%d label=%d", name.c_str(), widthMM, heightMM, font.c_str(),
                        base < int(nColors) ? base : -1, label < int(nColors) ? label : -1));
        // From here on the lists must be read in the order the server writes them: properties,
        // colours, shapes, sections, doodads, aliases. No offsets are sent, so each list starts
        // where the previous one ended.
        for (unsigned i = 0; i < nProps; ++i) {
            std::string n = w.counted();
            std::string v = w.counted();
            g.push_back("prop " + n + "=" + v);
        }
        for (unsigned i = 0; i < nColors; ++i) g.push_back(fmt("color %u ", i) + w.counted());
        for (unsigned i = 0; i < nShapes; ++i) {
            std::string sname = atom(w.u32());
            unsigned nOutlines = w.u8(), primary = w.u8(), approx = w.u8();
            w.u8();
            g.push_back(fmt("shape %s outlines=%u primary=%u approx=%u", sname.c_str(), nOutlines, primary, approx));
            for (unsigned o = 0; o < nOutlines; ++o) {
                unsigned nPoints = w.u8(), radius = w.u8();
                w.skip(2);
                std::string ln = fmt("  outline r=%u:", radius);
                for (unsigned p = 0; p < nPoints; ++p) {
                    int x = w.s16(), y = w.s16();
                    ln += fmt(" %d,%d", x, y);
                }
                g.push_back(ln);
            }
        }
        // Each section is a fixed header followed by its rows, then its own doodads, then its
        // overlays, with the counts taken from the header.
        for (unsigned i = 0; i < nSections; ++i) {
            std::string sname = atom(w.u32());
            int top = w.s16(), left = w.s16();
            unsigned width = w.u16(), height = w.u16();
            int angle = w.s16();
            unsigned prio = w.u8(), nRows = w.u8(), nSDoodads = w.u8(), nOverlays = w.u8();
            w.skip(2);
            g.push_back(fmt("section %s at=%d,%d %ux%u angle=%d prio=%u rows=%u doodads=%u overlays=%u", sname.c_str(),
                            top, left, width, height, angle, prio, nRows, nSDoodads, nOverlays));
            for (unsigned r = 0; r < nRows; ++r) {
                int rtop = w.s16(), rleft = w.s16();
                unsigned nKeys = w.u8(), vertical = w.u8();
                w.skip(2);
                std::string ln = fmt("  row at=%d,%d vertical=%u:", rtop, rleft, vertical);
                for (unsigned k = 0; k < nKeys; ++k) {
                    std::string kn = w.name4();
                    int gap = w.s16();
                    unsigned shape = w.u8(), color = w.u8();
                    ln += fmt(" %s/%d/%u/%u", kn.c_str(), gap, shape, color);
                }
                g.push_back(ln);
            }
            for (unsigned k = 0; k < nSDoodads; ++k) wireDoodad(w, g, "  ");
            for (unsigned o = 0; o < nOverlays; ++o) {
                std::string oname = atom(w.u32());
                unsigned nORows = w.u8();
                w.skip(3);
                g.push_back(fmt("  overlay %s rows=%u", oname.c_str(), nORows));
                for (unsigned r = 0; r < nORows; ++r) {
                    unsigned under = w.u8(), nKeys = w.u8();
                    w.skip(2);
                    std::string ln = fmt("    under=%u:", under);
                    for (unsigned k = 0; k < nKeys; ++k) {
                        // An overlay key is a pair of names. The first is stored before the second
                        // is read, which fixes the order of the two reads.
                        std::string over = w.name4();
                        ln += " " + over + "/" + w.name4();
                    }
                    g.push_back(ln);
                }
            }
        }
        for (unsigned i = 0; i < nDoodads; ++i) wireDoodad(w, g, "");
        for (unsigned i = 0; i < nAliases; ++i) {
            // The real name comes first on the wire but is printed second, giving the same
            // alias=real form as the "aliases" part.
            std::string real = w.name4();
            g.push_back("alias " + w.name4() + "=" + real);
        }
        // This one check covers every read above, because ok stays false after the first that ran
        // short.
        EXPECT_TRUE(w.ok) << "geometry reply shorter than announced";
        free(raw);
    }

    xcb_connection_t* c_;
    std::map<xcb_atom_t, std::string> atoms_;
    // Both are indexed by type number, filled by dumpNames and read by dumpMap.
    std::vector<std::string> typeNames_, levelNames_;
};

// ---- the runs ----

std::string setxkbmapArgs(const std::string& display, const Names& n) {
    std::string args = "setxkbmap -display " + display + " -rules evdev -model '" + n.model + "' -layout '" + n.layout + "'";
    // The empty -option clears the options the server still has from the previous keymap.
    // setxkbmap adds to those otherwise, so grp:alt_shift_toggle from one round would leak into
    // the next.
    args += " -variant '" + n.variant + "' -option ''";
    if (!n.option.empty()) args += " -option '" + n.option + "'";
    return args;
}

// True only if the shell reports exit status 0; for a pipeline that is the status of its last
// command.
bool run(const std::string& cmd) { return system(cmd.c_str()) == 0; }

// Opens a client connection ready for XKB requests, or returns null. The caller has to disconnect
// it.
xcb_connection_t* connectXkb(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even when it fails, and that object still has to be
        // released.
        xcb_disconnect(c);
        return nullptr;
    }
    // The server refuses other XKB requests from a client that has not sent UseExtension, so this
    // has to come first on each connection.
    auto* r = xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr);
    bool ok = r && r->supported;
    free(r);
    if (!ok) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

// Reads the name of the server's current symbols over a connection of its own and closes it again,
// so each call is a client that comes and goes. The result is empty if the connection or the
// request fails.
std::string symbolsName(const std::string& display) {
    xcb_connection_t* c = connectXkb(display);
    if (!c) return "";
    ServerDump s(c);
    std::string name;
    if (auto* r = xcb_xkb_get_names_reply(c, xcb_xkb_get_names(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_NAME_DETAIL_SYMBOLS),
                                          nullptr)) {
        xcb_xkb_get_names_value_list_t v;
        xcb_xkb_get_names_value_list_unpack(xcb_xkb_get_names_value_list(r), r->nTypes, r->indicators, r->virtualMods,
                                            r->groupNames, r->nKeys, r->nKeyAliases, r->nRadioGroups, r->which, &v);
        // The name is copied while the reply and the connection are both still there: v points
        // into r, and atom() may ask the server.
        name = s.atom(v.symbolsName);
        free(r);
    }
    xcb_disconnect(c);
    return name;
}

// The first differing line of each part, with its neighbours.
void expectSame(const Dump& ours, const Dump& server, const std::string& what) {
    for (const char* part : {"types", "symbols", "modmap", "keynames", "aliases", "names", "vmodnames", "compat",
                             "indicators", "geometry"}) {
        auto a = ours.find(part), b = server.find(part);
        // A part missing from one dump counts as empty, so it differs only if the other side has
        // lines.
        Lines la = a == ours.end() ? Lines{} : a->second, lb = b == server.end() ? Lines{} : b->second;
        if (la == lb) continue;
        // The search stops at the end of the shorter list. If 3 loaded lines equal the first 3 of
        // 5 server lines, i is 3 and the loaded side is reported as <end>. The failure is not
        // fatal, so the remaining parts are compared too.
        size_t i = 0;
        while (i < la.size() && i < lb.size() && la[i] == lb[i]) ++i;
        ADD_FAILURE() << what << ": " << part << " differs at line " << i << " (" << la.size() << " lines loaded, "
                      << lb.size() << " in the server)\n  loaded: " << (i < la.size() ? la[i] : "<end>")
                      << "\n  server: " << (i < lb.size() ? lb[i] : "<end>");
    }
}

std::vector<Names> layoutsToSweep() {
    std::vector<Names> list;
    // The sweep starts only if the value begins with 1; unset, empty or 0 gives the fixed list.
    if (const char* all = getenv("QOR_XKM_ALL_LAYOUTS"); all && *all == '1') {
        std::ifstream lst("/usr/share/X11/xkb/rules/evdev.lst");
        std::string line;
        bool inLayouts = false;
        while (std::getline(lst, line)) {
            if (line.rfind("! ", 0) == 0) {
                // A line starting with "! " opens a section, and only the one that reads exactly
                // "! layout" is used. Within it the first word of each line is the layout and the
                // rest its description.
                inLayouts = line == "! layout";
                continue;
            }
            std::istringstream words(line);
            std::string name;
            // "custom" stands for a symbols file of the user's own, which xkb-data lacks.
            if (inLayouts && (words >> name) && name != "custom") list.push_back({name, "", ""});
        }
        return list;
    }
    for (const char* l : {"us", "de", "fr", "gb", "ru", "es", "it", "pt", "br", "jp", "kr", "cn", "ara", "il", "gr",
                          "th", "in", "se", "no", "dk", "fi", "pl", "cz", "ch", "ua"})
        list.push_back({l, "", ""});
    // Four layouts fill all four groups a keymap can have, with an option on top.
    list.push_back({"us,ru,de,fr", "", "grp:alt_shift_toggle"});
    list.push_back({"de", "nodeadkeys", ""});
    list.push_back({"us", "", "ctrl:nocaps"});
    // Geometries with overlays and other doodads than pc105's.
    for (const char* model : {"kinesis", "everex", "winbook", "teck227"}) list.push_back({"us", "", "", model});
    return list;
}

class XkmOracle : public ::testing::Test {
protected:
    // Runs once for the suite, so all keymaps go through one server. The atom table of this
    // process is set up here, before anything is loaded, and released in TearDownTestSuite.
    static void SetUpTestSuite() {
        InitAtoms();
        server_ = new qortest::XvfbServer;
        ASSERT_TRUE(server_->start({"-noreset"})) << server_->log();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        FreeAllAtoms();
    }
    static qortest::XvfbServer* server_;
};
qortest::XvfbServer* XkmOracle::server_ = nullptr;

TEST_F(XkmOracle, LoadedKeymapsEqualTheServers) {
    char dir[4096];
    // The directory is joined to the file name without a separator, so it has to end in one.
    // LoadXKM gets only the name "oracle", so the file must be written to the directory where the
    // loader looks.
    ASSERT_TRUE(OutputDirectory(dir, sizeof dir));
    const std::string display = server_->display();
    unsigned swept = 0;
    for (const Names& n : layoutsToSweep()) {
        const std::string what = n.model + "/" + n.layout + "(" + n.variant + ")" + n.option;
        // A layout that setxkbmap rejects is recorded as a failure and skipped, so the others
        // still run.
        if (!run(setxkbmapArgs(display, n) + " 2>/dev/null")) {
            ADD_FAILURE() << what << ": setxkbmap failed";
            continue;
        }
        const std::string file = std::string(dir) + "oracle.xkm";
        // With -print, setxkbmap writes the keymap description for the same names instead of
        // loading it, and xkbcomp compiles that from standard input. The status tested is that of
        // xkbcomp, the last command of the pipe.
        ASSERT_TRUE(run(setxkbmapArgs(display, n) + " -print | xkbcomp -w 0 -R/usr/share/X11/xkb -xkm - '" + file +
                        "'"))
            << what;
        XkbDescPtr xkb = nullptr;
        unsigned loaded = LoadXKM(XkmAllIndicesMask, "oracle", &xkb);
        struct stat st;
        // The loader is expected to remove the file once it has read it, which also keeps a later
        // round from reading an old one. lstat fails only if the path itself is gone; stat would
        // fail for a dangling link as well.
        EXPECT_NE(lstat(file.c_str(), &st), 0) << what << ": the compiled file is still there";
        EXPECT_EQ(loaded, unsigned(XkmAllIndicesMask)) << what;
        // Fatal, because the lines below dereference xkb.
        ASSERT_NE(xkb, nullptr);
        EXPECT_EQ(xkb->defined, unsigned(XkmAllIndicesMask)) << what;
        EXPECT_EQ(xkb->device_spec, XkbUseCoreKbd);
        // setxkbmap has already left by now, so this connection depends on -noreset to find its
        // keymap still loaded.
        xcb_connection_t* c = connectXkb(display);
        ASSERT_NE(c, nullptr);
        ServerDump s(c);
        const Dump ours = dumpDesc(xkb), theirs = s.dump();
        // Two empty dumps would pass this comparison, hence the minimum sizes below. 248 is one
        // line for each keycode from 8 to 255. The indicators always give 33 lines, one for the
        // physical mask and 32 for the maps, so a minimum of 40 calls for at least 7 named
        // indicators.
        expectSame(ours, theirs, what);
        // Not an empty comparison: every part holds what a pc105 keymap has.
        for (auto [part, least] : std::initializer_list<std::pair<const char*, size_t>>{
                 {"types", 20}, {"symbols", 248}, {"modmap", 5}, {"keynames", 248}, {"aliases", 10},
                 {"vmodnames", 5}, {"compat", 50}, {"indicators", 40}, {"geometry", 50}})
            EXPECT_GE(theirs.count(part) ? theirs.at(part).size() : 0, least) << what << " " << part;
        // Prints our side only, and any value switches it on, even an empty one.
        if (getenv("QOR_XKM_DUMP"))
            for (const auto& [part, lines] : ours)
                for (const std::string& l : lines) printf("%s| %s\n", part.c_str(), l.c_str());
        xcb_disconnect(c);
        // Both dumps hold strings of their own, so the keymap can be freed once they are made.
        SrvXkbFreeKeyboard(xkb, 0);
        ++swept;
    }
    RecordProperty("keymaps", int(swept));
    printf("compared %u keymaps\n", swept);
}

// Without -noreset the server goes back to its own keymap once its last client has
// left, so a keymap set by setxkbmap could not be read back afterwards.
TEST(XkmOracleReset, ServerWithoutNoresetForgetsTheKeymap) {
    qortest::XvfbServer plain;
    ASSERT_TRUE(plain.start()) << plain.log();
    const std::string display = plain.display();
    const std::string initial = symbolsName(display);
    // The default must be a us keymap: it has to differ from the de one set next, or the return to
    // it would prove nothing.
    ASSERT_NE(initial.find("us"), std::string::npos) << initial;
    ASSERT_TRUE(run(setxkbmapArgs(display, {"de", "", ""})));
    // Each look is a client of its own, so the server may reset after it.
    std::string now;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The reset happens some time after the last client leaves, so the name is polled for up to 20
    // seconds. A failed look gives an empty string, which never equals initial, and is simply
    // tried again. The check after the loop decides.
    do {
        now = symbolsName(display);
    } while (now != initial && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(now, initial);

    // The counterpart: the same change on a server with -noreset has to survive the exit of
    // setxkbmap, and since nothing needs to settle, one look is enough.
    qortest::XvfbServer kept;
    ASSERT_TRUE(kept.start({"-noreset"})) << kept.log();
    ASSERT_TRUE(run(setxkbmapArgs(kept.display(), {"de", "", ""})));
    EXPECT_NE(symbolsName(kept.display()).find("+de"), std::string::npos);
}

}  // namespace
