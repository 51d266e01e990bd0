/*
 * Reads a compiled keymap into an XkbDescRec. LoadXKM builds the path, opens the file and removes
 * it after reading; XkmReadStream checks the header and the table of contents, then seeks to the
 * sections and hands each to the reader for its type. The readers share the description and depend
 * on each other through it: keys with groups need the key types, and group masks use the virtual
 * modifier bindings read so far. A reader returns the bytes it consumed or a negative value, and
 * one that fails may leave part of its section in the description.
 */
#include "input/xkb/xkm_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkb_text.h"
#include "input/xkb/xkm_read.h"
#include "xserver/include/os.h"

using xkm::atomOf;
using xkm::countedString;
using xkm::readBytes;
using xkm::Rec;

namespace {

// Negative, because XkmReadStream counts a result of zero or more as a loaded section.
constexpr int kFail = -1;
constexpr unsigned kMaxSyms = 0xffff;  // what the 16-bit symbol counts and offsets hold
constexpr const char* kBaseDir = "/usr/share/X11/xkb";

// Real modifiers bound to a set of virtual modifiers.
uint8_t vmodsToReal(const XkbDescRec* xkb, unsigned vmods) {
    if (!xkb->server) return 0;
    uint8_t real = 0;
    // Bit i selects entry i, so a vmods of 0x5 combines the real modifiers of entries 0 and 2.
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i)
        if (vmods & (1u << i)) real |= xkb->server->vmods[i];
    return real;
}

// Several sections put names into the same record, so one that exists is kept and the first
// section to need it creates it.
bool ensureNames(XkbDescPtr xkb) {
    if (!xkb->names) xkb->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
    return xkb->names != nullptr;
}

// Grows a plain array from `have` to `want` entries (new ones zero); never shrinks.
template <typename T>
bool growTo(T** array, unsigned have, unsigned want) {
    // `have` is the caller's count and may be lower than what is allocated, since a count can drop
    // while the block stays. Growing then clears everything from `have` on.
    if (*array && have >= want) return true;
    T* grown = static_cast<T*>(realloc(*array, size_t(want ? want : 1) * sizeof(T)));
    if (!grown) return false;
    unsigned from = *array ? have : 0;
    if (from < want) memset(static_cast<void*>(grown + from), 0, size_t(want - from) * sizeof(T));
    *array = grown;
    return true;
}

// Per-key arrays are made with max_key_code + 1 entries; the key range may only grow
// past that while none exists.
bool perKeyArraysExist(const XkbDescRec* xkb) {
    return (xkb->names && xkb->names->keys) ||
           (xkb->map && (xkb->map->key_sym_map || xkb->map->modmap)) ||
           (xkb->server && (xkb->server->behaviors || xkb->server->key_acts || xkb->server->explicit_ ||
                            xkb->server->vmodmap));
}

// Lowering the maximum just leaves spare entries at the end of the arrays. Raising it is refused
// while one exists: arrays made for a maximum of 200 have 201 entries, and key 201 would lie
// outside.
bool setMaxKeyCode(XkbDescPtr xkb, unsigned max) {
    if (max > xkb->max_key_code && perKeyArraysExist(xkb)) return false;
    xkb->max_key_code = KeyCode(max);
    return true;
}

// ---- virtual modifiers ----

int readVirtualMods(FILE* file, XkbDescPtr xkb) {
    int nRead = 0;
    if (!xkb->server && SrvXkbAllocServerMap(xkb, 0, 0) != Success) return kFail;
    Rec<4> head;
    if (!head.read(file, &nRead)) return kFail;
    // Both are bit masks over the virtual modifiers. One byte of real modifiers follows for each
    // bit in `bound`, lowest bit first, padded to a multiple of four, and then one name for each
    // bit in `named`.
    const unsigned bound = head.u16(0), named = head.u16(2);
    uint8_t real[XkbNumVirtualMods];
    unsigned nBound = 0;
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i)
        if (bound & (1u << i)) ++nBound;
    if (!readBytes(file, real, nBound, &nRead)) return kFail;
    // Bytes are stored only for the set bits, so n runs separately from i. With `bound` 0x0005 two
    // bytes are read, for modifiers 0 and 2, and two bytes of padding follow. Modifiers without a
    // bit keep their binding.
    for (unsigned i = 0, n = 0; i < XkbNumVirtualMods; ++i)
        if (bound & (1u << i)) xkb->server->vmods[i] = real[n++];
    uint8_t pad[4];
    if (!readBytes(file, pad, (4 - nBound % 4) % 4, &nRead)) return kFail;
    if (!ensureNames(xkb)) return kFail;
    char name[100];
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i) {
        if (!(named & (1u << i))) continue;
        if (!countedString(file, name, &nRead)) return kFail;
        xkb->names->vmods[i] = atomOf(name);
    }
    return nRead;
}

// ---- key types ----

const char* const kCanonicalTypes[] = {"ONE_LEVEL", "TWO_LEVEL", "ALPHABETIC", "KEYPAD"};

// True when some key in the range has a group and so uses its type indexes. readKeyTypes then
// refuses to change the types under it.
bool keysHaveGroups(const XkbDescRec* xkb) {
    if (!xkb->map || !xkb->map->key_sym_map) return false;
    for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k)
        if (XkbKeyNumGroups(xkb, k) != 0) return true;
    return false;
}

// Reads the types into map->types by position, reusing the arrays that a type of an earlier load
// left there. Each type is a record, its map entries, its name, optional preserve entries and its
// level names, in that order.
int readKeyTypes(FILE* file, XkbDescPtr xkb) {
    int nRead = 0;
    char buf[100];
    if (!countedString(file, buf, &nRead)) return kFail;
    if (buf[0]) {
        if (!ensureNames(xkb)) return kFail;
        xkb->names->types = atomOf(buf);
    }
    Rec<4> head;
    if (!head.read(file, &nRead)) return kFail;
    const unsigned numTypes = head.u16(0);
    // A section without types keeps the present ones and still counts as read.
    if (numTypes == 0) return nRead;
    // Keys already index the present types and rely on their level counts.
    if (keysHaveGroups(xkb)) return kFail;
    // The first four are the fallbacks that readSymbols picks by index, and num_types has eight
    // bits.
    if (numTypes < 4 || numTypes > 255) return kFail;
    if (SrvXkbAllocClientMap(xkb, XkbKeyTypesMask, numTypes) != Success) return kFail;
    xkb->map->num_types = uint8_t(numTypes);

    for (unsigned i = 0; i < numTypes; ++i) {
        XkbKeyTypePtr type = &xkb->map->types[i];
        Rec<8> desc;
        if (!desc.read(file, &nRead)) return kFail;
        const uint8_t realMods = desc.u8(0), numLevels = desc.u8(1);
        const uint16_t virtualMods = desc.u16(2);
        const uint8_t nMapEntries = desc.u8(4), nLevelNames = desc.u8(5), preserve = desc.u8(6);
        // automaticType returns 0 for a single level and 1 to 3 for two levels, so the types at
        // these places must have that many.
        if ((i == 0 && numLevels != 1) || (i >= 1 && i <= 3 && numLevels != 2)) return kFail;

        if (nMapEntries > 0 && !growTo(&type->map, type->map_count, nMapEntries)) return kFail;
        for (unsigned e = 0; e < nMapEntries; ++e) {
            Rec<4> wire;
            if (!wire.read(file, &nRead)) return kFail;
            XkbKTMapEntryPtr entry = &type->map[e];
            entry->level = wire.u8(0);
            entry->mods.mask = entry->mods.real_mods = wire.u8(1);
            entry->mods.vmods = wire.u16(2);
            // The mask holds the real modifiers alone at this point; an entry that also names
            // virtual modifiers is left inactive, as they are not resolved here.
            entry->active = entry->mods.vmods == 0;
        }

        if (!countedString(file, buf, &nRead)) return kFail;
        // The canonical types are chosen by index and not by name, so each must stand at its own
        // place.
        if (i < 4 && strcmp(buf, kCanonicalTypes[i]) != 0) return kFail;
        type->name = atomOf(buf);

        // There is one preserve entry for each map entry, so both arrays are grown from the same
        // count.
        if (preserve) {
            if (nMapEntries > 0 && !growTo(&type->preserve, type->map_count, nMapEntries)) return kFail;
            for (unsigned e = 0; e < nMapEntries; ++e) {
                Rec<4> wire;
                if (!wire.read(file, &nRead)) return kFail;
                type->preserve[e].mask = type->preserve[e].real_mods = wire.u8(0);
                type->preserve[e].vmods = wire.u16(2);
            }
        } else if (type->preserve) {
            // Left from an earlier load of the type.
            free(type->preserve);
            type->preserve = nullptr;
        }

        if (nLevelNames > numLevels) return kFail;
        // level_names must cover every level. A type that goes from 2 to 4 levels without new
        // names still needs the array grown, and the two added names are zero.
        if (nLevelNames > 0 || (type->level_names && numLevels > type->num_levels)) {
            if (!growTo(&type->level_names, type->num_levels, numLevels)) return kFail;
            for (unsigned l = 0; l < nLevelNames; ++l) {
                if (!countedString(file, buf, &nRead)) return kFail;
                type->level_names[l] = atomOf(buf);
            }
        }
        // The counts change last. Until here map_count and num_levels describe the arrays as they
        // were, which growTo needs as the old sizes, and they stay within the arrays if a read
        // above fails.
        type->mods.mask = type->mods.real_mods = realMods;
        type->mods.vmods = virtualMods;
        type->num_levels = numLevels;
        type->map_count = nMapEntries;
    }
    return nRead;
}

// ---- compatibility map ----

// Argument bytes of an interpretation's action, by action type.
unsigned actionArgBytes(unsigned type) {
    // An unlisted type gets no argument bytes, so its data stays zero. The largest count, 7, fits
    // exactly: the arguments start at byte 9 of the 16-byte record.
    switch (type) {
        case 1: case 2: case 3: case 7: case 14: case 15: return 5;
        case 4: case 5: case 6: case 13: return 2;
        case 8: case 9: case 10: return 3;
        case 11: case 17: case 20: case 0x86: return 7;
        case 18: case 19: return 4;
        default: return 0;
    }
}

int readCompatMap(FILE* file, XkbDescPtr xkb) {
    int nRead = 0;
    char buf[100];
    if (!countedString(file, buf, &nRead)) return kFail;
    Rec<4> head;
    if (!head.read(file, &nRead)) return kFail;
    const unsigned numSI = head.u16(0), groups = head.u8(2);
    if (SrvXkbAllocCompatMap(xkb, numSI) != Success) return kFail;
    if (buf[0]) {
        if (!ensureNames(xkb)) return kFail;
        xkb->names->compat = atomOf(buf);
    }
    XkbCompatMapPtr compat = xkb->compat;
    // The interpretations start over and this becomes the count of those stored, which is lower
    // than numSI when one is skipped.
    compat->num_si = 0;
    for (unsigned i = 0; i < numSI; ++i) {
        Rec<16> wire;
        if (!wire.read(file, &nRead)) return kFail;
        const KeySym sym = wire.u32(0);
        const uint8_t mods = wire.u8(4), match = wire.u8(5), actType = wire.u8(8);
        // The record has been consumed and num_si is not raised yet, so skipping leaves the stream
        // in step and no gap in the list.
        if (sym == 0 && mods == 0xff && match == 1 && actType == 0x86) {
            ErrorF("XKB: Skipping broken Any+AnyOfOrNone(All) -> Private action from compiled keymap\n");
            continue;
        }
        XkbSymInterpretPtr interp = &compat->sym_interpret[compat->num_si++];
        memset(interp, 0, sizeof *interp);
        interp->sym = sym;
        interp->mods = mods;
        interp->match = match;
        interp->virtual_mod = wire.u8(6);
        interp->flags = wire.u8(7);
        interp->act.type = actType;
        memcpy(interp->act.data, wire.b + 9, actionArgBytes(actType));
    }
    for (unsigned g = 0; g < XkbNumKbdGroups; ++g) {
        if (!(groups & (1u << g))) continue;
        Rec<4> wire;
        if (!wire.read(file, &nRead)) return kFail;
        XkbModsPtr m = &compat->groups[g];
        m->real_mods = wire.u8(0);
        m->vmods = wire.u16(2);
        // The real modifiers behind the virtual ones come from the bindings as they stand now, so
        // the virtual modifiers have to be read before this section for the mask to include them.
        if (m->vmods == 0)
            m->mask = m->real_mods;
        else if (xkb->server)
            m->mask = uint8_t(m->real_mods | vmodsToReal(xkb, m->vmods));
    }
    return nRead;
}

// ---- symbols ----

// Gives `key` room for `needed` symbols (needed > 0), keeping what it owns; its
// `offset` is updated, its group count and width are not.  False when the table
// would outgrow its 16-bit counts or memory runs out (nothing changed then).
KeySym* growKeySyms(XkbDescPtr xkb, unsigned key, unsigned needed) {
    XkbClientMapPtr map = xkb->map;
    const unsigned size = map->size_syms, num = map->num_syms;
    const unsigned have = unsigned(XkbKeyNumSyms(xkb, key));
    const unsigned offset = map->key_sym_map[key].offset;
    // Old symbols are only ever read from inside the old table.
    auto oldCount = [&](unsigned from, unsigned count) {
        if (from >= size) return 0u;
        return count < size - from ? count : size - from;
    };
    // The key's present run is long enough and lies inside the table, so it is used where it is.
    if (have >= needed && oldCount(offset, needed) == needed) return &map->syms[offset];
    // The free end of the table has room. With size 100, 90 in use and 8 needed, the run takes 90
    // to 97 and num_syms becomes 98. The old run stays behind as a gap until the table is rebuilt.
    if (num <= size && size - num >= needed) {
        unsigned keep = oldCount(offset, have < needed ? have : needed);
        // The old run may reach into the new one, which memcpy does not allow.
        if (keep) memmove(&map->syms[num], &map->syms[offset], keep * sizeof(KeySym));
        memset(&map->syms[num + keep], 0, (needed - keep) * sizeof(KeySym));
        map->key_sym_map[key].offset = uint16_t(num);
        map->num_syms = uint16_t(num + needed);
        return &map->syms[num];
    }
    // No room is left, so the table is rebuilt without gaps. It grows by at least 32: from 100 it
    // becomes 132 when 12 are needed and 140 when 40 are.
    const unsigned newSize = size + (needed > 32 ? needed : 32);
    // Slot 0 is kept empty, hence the extra 1. The total is worked out before anything changes, so
    // a refusal leaves the old table and its offsets intact.
    unsigned packed = 1 + needed;
    for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k)
        if (k != key) packed += unsigned(XkbKeyNumSyms(xkb, k));
    if (newSize > kMaxSyms || packed > newSize) return nullptr;
    KeySym* syms = static_cast<KeySym*>(calloc(newSize, sizeof(KeySym)));
    if (!syms) return nullptr;
    unsigned next = 1;
    for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        XkbSymMapPtr sm = &map->key_sym_map[k];
        unsigned count = unsigned(XkbKeyNumSyms(xkb, k));
        if (k == key) {
            // Copies what both the old run and the new one can hold; calloc has already zeroed the
            // rest of the run.
            unsigned keep = map->syms ? oldCount(sm->offset, count < needed ? count : needed) : 0;
            if (keep) memcpy(&syms[next], &map->syms[sm->offset], keep * sizeof(KeySym));
            sm->offset = uint16_t(next);
            next += needed;
        } else if (count > 0) {
            // The key keeps its full count in the new table even if part of its old run lay
            // outside the old one; that part becomes zero.
            unsigned keep = map->syms ? oldCount(sm->offset, count) : 0;
            if (keep) memcpy(&syms[next], &map->syms[sm->offset], keep * sizeof(KeySym));
            sm->offset = uint16_t(next);
            next += count;
        }
    }
    // The old table is the source of the copies above, so it goes only after the loop.
    free(map->syms);
    map->syms = syms;
    map->size_syms = uint16_t(newSize);
    map->num_syms = uint16_t(next);
    return &syms[map->key_sym_map[key].offset];
}

// The type index chosen from a group's first two symbols.
unsigned automaticType(const KeySym* syms, unsigned width) {
    if (width < 2 || syms[1] == 0) return 0;  // ONE_LEVEL
    // The symbols a and A give 2, ALPHABETIC in kCanonicalTypes, while 1 and the exclamation mark
    // go on to the last line and give 1.
    if ((_XkbKSCheckCase(syms[0]) & _XkbKSLower) && (_XkbKSCheckCase(syms[1]) & _XkbKSUpper)) return 2;
    auto keypad = [](KeySym ks) { return ks >= 0xff80 && ks <= 0xffbd; };
    if (keypad(syms[0]) || keypad(syms[1])) return 3;  // KEYPAD
    return 1;                                          // TWO_LEVEL
}

// Reads the names, settles the key range, makes the per-key arrays, and then reads for each key
// its type names, symbols, actions and behavior, with the virtual modifier maps at the end. The
// flags byte of a key tells which of these parts follow its record, so a part that is skipped
// wrongly would put the reader out of step with all later keys.
int readSymbols(FILE* file, XkbDescPtr xkb) {
    int nRead = 0;
    char buf[100];
    if (!countedString(file, buf, &nRead)) return kFail;
    Rec<4> head;
    if (!head.read(file, &nRead)) return kFail;
    const unsigned minKC = head.u8(0), maxKC = head.u8(1), groupNames = head.u8(2), nVModMaps = head.u8(3);
    if (!ensureNames(xkb)) return kFail;
    if (buf[0]) xkb->names->symbols = xkb->names->phys_symbols = atomOf(buf);
    for (unsigned g = 0; g < XkbNumKbdGroups; ++g) {
        if (!(groupNames & (1u << g))) continue;
        if (!countedString(file, buf, &nRead)) return kFail;
        xkb->names->groups[g] = atomOf(buf);
    }

    // The range first, so that a description without key codes takes the section's.
    if (xkb->min_key_code < XkbMinLegalKeyCode) xkb->min_key_code = KeyCode(minKC);
    if (xkb->max_key_code < XkbMinLegalKeyCode && !setMaxKeyCode(xkb, maxKC)) return kFail;
    // The per-key arrays are indexed by key code from 0, so lowering the minimum needs no new
    // room. Raising the maximum would, hence the refusal below.
    if (minKC >= XkbMinLegalKeyCode && minKC < xkb->min_key_code) xkb->min_key_code = KeyCode(minKC);
    if (maxKC >= XkbMinLegalKeyCode && maxKC > xkb->max_key_code) return kFail;
    // Symbols and actions are placed for the keys of the description's range only.
    if (minKC <= maxKC && (minKC < xkb->min_key_code || maxKC > xkb->max_key_code)) return kFail;

    // Must come after the range is settled, because the arrays are made for max_key_code.
    if (SrvXkbAllocClientMap(xkb, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, 0) != Success ||
        SrvXkbAllocServerMap(xkb, XkbExplicitComponentsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask |
                                      XkbVirtualModMapMask, 0) != Success)
        return kFail;
    if (!xkb->ctrls) xkb->ctrls = static_cast<XkbControlsPtr>(calloc(1, sizeof(XkbControlsRec)));
    XkbClientMapPtr map = xkb->map;
    XkbServerMapPtr server = xkb->server;
    if (!xkb->ctrls || !map->key_sym_map || !map->modmap || !server->explicit_ || !server->key_acts ||
        !server->behaviors || !server->vmodmap)
        return kFail;

    for (unsigned k = minKC; k <= maxKC; ++k) {
        Rec<4> wire;
        if (!wire.read(file, &nRead)) return kFail;
        const unsigned width = wire.u8(0), groupInfo = wire.u8(1), flags = wire.u8(3);
        // The low four bits hold the group count; the whole byte is stored in group_info.
        const unsigned nGroups = groupInfo & 0x0f;
        // kt_index has a slot for four groups.
        if (nGroups > XkbNumKbdGroups) return kFail;
        XkbSymMapPtr sm = &map->key_sym_map[k];
        uint8_t ktIndex[XkbNumKbdGroups];
        // The indexes are worked out in a copy and stored only after the level check, so a
        // rejected key keeps its old ones.
        memcpy(ktIndex, sm->kt_index, sizeof ktIndex);
        unsigned explicitTypes = 0;
        for (unsigned g = 0; g < XkbNumKbdGroups; ++g) {
            if (!(flags & (1u << g))) continue;
            if (!countedString(file, buf, &nRead)) return kFail;
            // The four canonical types are the fallbacks of every choice.
            if (!map->types || map->num_types < 4) return kFail;
            // FALSE looks the name up without creating an atom, so a name not in use yet gives 0
            // and matches no type.
            Atom name = buf[0] ? MakeAtom(buf, unsigned(strlen(buf)), FALSE) : 0;
            unsigned index = width < 2 ? 0 : 1;
            if (name != 0)
                for (unsigned t = 0; t < map->num_types; ++t)
                    if (map->types[t].name == name) {
                        index = t;
                        break;
                    }
            ktIndex[g] = uint8_t(index);
            // A group counts as explicit only when the type found is the one named. The fallback
            // index is not, and for a group in use automaticType replaces it below.
            if (map->types[index].name == name) {
                server->explicit_[k] |= uint8_t(1u << g);
                explicitTypes |= 1u << g;
            }
        }
        // Key k has bit k % 8 of byte k / 8, so key 38 is bit 6 of byte 4. With neither flag set
        // the key's repeat setting stays as it is.
        if (flags & 0x40) {
            xkb->ctrls->per_key_repeat[k / 8] |= uint8_t(1u << (k % 8));
            server->explicit_[k] |= 0x20;
        } else if (flags & 0x80) {
            xkb->ctrls->per_key_repeat[k / 8] &= uint8_t(~(1u << (k % 8)));
            server->explicit_[k] |= 0x20;
        }
        map->modmap[k] = wire.u8(2);

        KeySym* syms = nullptr;
        if (nGroups > 0) {
            // The controls keep the highest group count met so far and are not lowered by a key
            // with fewer groups.
            if (nGroups > (xkb->ctrls->num_groups & 0x0fu)) xkb->ctrls->num_groups = uint8_t(groupInfo);
            const unsigned nSyms = width * nGroups;
            if (nSyms == 0) {
                sm->offset = 0;
                if (flags & 0x10) {
                    SrvXkbResizeKeyActions(xkb, int(k), 0);
                    server->explicit_[k] |= 0x10;
                }
            } else {
                // This may move the whole table, so the pointer is good for this key only and is
                // fetched anew for the next.
                syms = growKeySyms(xkb, k, nSyms);
                if (!syms) return kFail;
                for (unsigned s = 0; s < nSyms; ++s) {
                    Rec<4> sym;
                    if (!sym.read(file, &nRead)) return kFail;
                    syms[s] = sym.u32(0);
                }
                if (flags & 0x10) {
                    // There is one action for each symbol, in the same order, and their bytes come
                    // right after the symbols.
                    XkbAction* acts = SrvXkbResizeKeyActions(xkb, int(k), int(nSyms));
                    if (!acts) return kFail;
                    if (!readBytes(file, acts, nSyms * sizeof(XkbAction), &nRead)) return kFail;
                    server->explicit_[k] |= 0x10;
                }
            }
        }
        for (unsigned g = 0; g < nGroups; ++g) {
            // Groups with a named type keep it. For the others the type comes from the symbols,
            // which is why this waits until they are read.
            if (explicitTypes & (1u << g)) continue;
            if (!map->types || map->num_types < 4) return kFail;
            ktIndex[g] = uint8_t(syms ? automaticType(syms + g * width, width) : 0);
        }
        // Readers of the key go up to its type's level count in each group.
        for (unsigned g = 0; g < nGroups; ++g)
            if (ktIndex[g] >= map->num_types || map->types[ktIndex[g]].num_levels > width) return kFail;
        memcpy(sm->kt_index, ktIndex, sizeof ktIndex);
        // Group count and width change after growKeySyms has run, since it takes the length of the
        // key's old run from them.
        sm->group_info = uint8_t(groupInfo);
        sm->width = uint8_t(width);
        if (flags & 0x20) {
            Rec<4> behavior;
            if (!behavior.read(file, &nRead)) return kFail;
            server->behaviors[k].type = behavior.u8(0);
            server->behaviors[k].data = behavior.u8(1);
            server->explicit_[k] |= 0x40;
        }
    }
    for (unsigned i = 0; i < nVModMaps; ++i) {
        Rec<4> wire;
        if (!wire.read(file, &nRead)) return kFail;
        const unsigned key = wire.u8(0);
        // The record is consumed either way, and one for a key outside the range is dropped.
        if (XkbKeycodeInRange(xkb, key)) server->vmodmap[key] = wire.u16(2);
    }
    return nRead;
}

// ---- indicators ----

int readIndicators(FILE* file, XkbDescPtr xkb) {
    int nRead = 0;
    if (!xkb->indicators) xkb->indicators = static_cast<XkbIndicatorPtr>(calloc(1, sizeof(XkbIndicatorRec)));
    if (!xkb->indicators || !ensureNames(xkb)) return kFail;
    Rec<8> head;
    if (!head.read(file, &nRead)) return kFail;
    const unsigned nMaps = head.u8(0);
    // This mask is replaced as a whole, whereas the maps and names below change only for the
    // indicators listed.
    xkb->indicators->phys_indicators = head.u32(4);
    char buf[100];
    for (unsigned i = 0; i < nMaps; ++i) {
        if (!countedString(file, buf, &nRead)) return kFail;
        Rec<12> wire;
        if (!wire.read(file, &nRead)) return kFail;
        const unsigned indicator = wire.u8(0);
        // Indicators are numbered from 1 and the arrays from 0, so number 3 goes to entry 2, and 0
        // would fall before the start. A number out of range is passed over with its record
        // already read.
        if (indicator < 1 || indicator > XkbNumIndicators) continue;
        xkb->names->indicators[indicator - 1] = atomOf(buf);
        XkbIndicatorMapPtr m = &xkb->indicators->maps[indicator - 1];
        m->flags = wire.u8(1);
        m->which_mods = wire.u8(2);
        // As with the key types, the mask gets the real modifiers alone and the virtual ones are
        // stored beside it.
        m->mods.mask = m->mods.real_mods = wire.u8(3);
        m->mods.vmods = wire.u16(4);
        m->which_groups = wire.u8(6);
        m->groups = wire.u8(7);
        m->ctrls = wire.u32(8);
    }
    return nRead;
}

// ---- key names ----

int readKeycodes(FILE* file, XkbDescPtr xkb) {
    int nRead = 0;
    char buf[100];
    if (!countedString(file, buf, &nRead)) return kFail;
    Rec<4> head;
    if (!head.read(file, &nRead)) return kFail;
    const unsigned minKC = head.u8(0), maxKC = head.u8(1), nAliases = head.u8(2);
    if (xkb->min_key_code == 0) {
        // The maximum goes first because it can be refused; the minimum then still says that no
        // range is set.
        if (!setMaxKeyCode(xkb, maxKC)) return kFail;
        xkb->min_key_code = KeyCode(minKC);
    } else {
        if (minKC < xkb->min_key_code) xkb->min_key_code = KeyCode(minKC);
        // The names are stored by key code up to maxKC, so it must not pass the end of the key
        // array. The minimum may move down, as the array starts at 0.
        if (maxKC > xkb->max_key_code) return kFail;
    }
    if (!ensureNames(xkb)) return kFail;
    XkbNamesPtr names = xkb->names;
    if (!names->keys) {
        if (!XkbKeyRangeLegal(xkb)) return kFail;
        // Indexed by key code, hence one entry more than the highest code.
        names->keys = static_cast<XkbKeyNamePtr>(calloc(xkb->max_key_code + 1u, sizeof(XkbKeyNameRec)));
        if (!names->keys) return kFail;
    }
    if (nAliases > names->num_key_aliases) {
        // growTo leaves the old list in place when it fails; it is dropped here and the count
        // reset with it, so that the two agree.
        if (!growTo(&names->key_aliases, names->num_key_aliases, nAliases)) {
            free(names->key_aliases);
            names->key_aliases = nullptr;
            names->num_key_aliases = 0;
            return kFail;
        }
    }
    // A shorter list lowers the count and keeps the block.
    names->num_key_aliases = uint8_t(nAliases);
    if (buf[0]) names->keycodes = atomOf(buf);
    // Both branches above leave maxKC within max_key_code, so the block fits. Codes 8 to 255 take
    // 248 names, stored from entry 8 on; a minimum above the maximum means that no names follow.
    if (minKC <= maxKC && !readBytes(file, &names->keys[minKC], (maxKC - minKC + 1) * sizeof(XkbKeyNameRec), &nRead))
        return kFail;
    if (!readBytes(file, names->key_aliases, nAliases * sizeof(XkbKeyAliasRec), &nRead)) return kFail;
    return nRead;
}

}  // namespace

// Reads a two-byte length, the text and the padding to a multiple of four, and returns how many
// bytes that took, or 0 on failure. str is left untouched if the length cannot be read and is
// empty if a later read fails.
int XkmGetCountedString(FILE* file, char* str, int max_len) {
    uint16_t len;
    if (max_len < 1 || fread(&len, 1, 2, file) != 2) return 0;
    // One byte of str is kept for the terminator: with max_len 4 and a length of 5, three
    // characters are stored.
    const unsigned keep = len < unsigned(max_len) ? len : unsigned(max_len - 1);
    if (fread(str, 1, keep, file) != keep) {
        str[0] = '\0';
        return 0;
    }
    str[keep] = '\0';
    // The rest of a long string, then the padding of length field plus text.
    const unsigned skip = (len - keep) + (4 - (2 + len) % 4) % 4;
    char sink[64];
    for (unsigned left = skip; left > 0;) {
        unsigned chunk = left < sizeof sink ? left : unsigned(sizeof sink);
        // Reading the bytes, unlike seeking over them, notices a file that ends here.
        if (fread(sink, 1, chunk, file) != chunk) {
            str[0] = '\0';
            return 0;
        }
        left -= chunk;
    }
    // Counts the whole field even when the text was shortened. An empty string takes 4 bytes, so
    // success never returns 0.
    return int(2 + len + (4 - (2 + len) % 4) % 4);
}

// Returns a mask of the sections loaded, or 0 when the header is bad or does not list all of
// `need`. A section that fails does not stop the others, so the caller must compare the result
// with `need`.
unsigned XkmReadStream(FILE* file, unsigned need, XkbDescPtr* xkbRtrn) {
    if (!file || !xkbRtrn) return 0;
    int nRead = 0;
    Rec<4> magic;
    Rec<8> info;
    if (!magic.read(file, &nRead) || magic.u32(0) != XkmMagic || !info.read(file, &nRead)) return 0;
    // Limits the count to what the toc array holds; entries beyond that are ignored.
    const unsigned numToc = info.u8(3) < XkmMaxTocEntries ? info.u8(3) : XkmMaxTocEntries;
    const unsigned present = info.u16(4);
    Rec<8> toc[XkmMaxTocEntries];
    for (unsigned i = 0; i < numToc; ++i)
        if (!toc[i].read(file, &nRead)) return 0;
    if ((present & need) != need) return 0;
    // A description made here goes to the caller straight away and stays there even if no section
    // loads afterwards.
    if (!*xkbRtrn) {
        XkbDescPtr xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
        if (!xkb) return 0;
        xkb->device_spec = XkbUseCoreKbd;
        *xkbRtrn = xkb;
    }
    XkbDescPtr xkb = *xkbRtrn;
    // Every known section is tried, so the result can have bits that `need` does not.
    const unsigned all = need | XkmAllIndicesMask;
    unsigned which = all;
    for (unsigned i = 0; i < numToc; ++i) {
        const unsigned type = toc[i].u16(0);
        Rec<8> header;
        int ignored = 0;
        // Each section starts with a copy of its entry in the table of contents. If the two
        // differ, the offsets cannot be relied on and the rest of the table is left alone. Seeking
        // to every section also means that a reader which stopped early does not disturb the next.
        if (fseek(file, long(toc[i].u16(6)), SEEK_SET) != 0 || !header.read(file, &ignored) ||
            memcmp(header.b, toc[i].b, sizeof header.b) != 0)
            break;
        // The range test comes first because it also bounds the shift. A type already loaded has
        // lost its bit, so a second entry for it is passed over, while after a failed one a second
        // entry is tried.
        if (type > XkmLastIndex || !(which & (1u << type))) continue;
        int got = kFail;
        switch (type) {
            case XkmTypesIndex: got = readKeyTypes(file, xkb); break;
            case XkmCompatMapIndex: got = readCompatMap(file, xkb); break;
            case XkmSymbolsIndex: got = readSymbols(file, xkb); break;
            case XkmIndicatorsIndex: got = readIndicators(file, xkb); break;
            case XkmKeyNamesIndex: got = readKeycodes(file, xkb); break;
            case XkmGeometryIndex: got = ReadXkmGeometry(file, xkb); break;
            case XkmVirtualModsIndex: got = readVirtualMods(file, xkb); break;
        }
        if (got >= 0) {
            xkb->defined |= 1u << type;
            which &= ~(1u << type);
        }
    }
    return all & ~which;
}

// Loads the named keymap from the output directory and removes the file once it has been opened,
// whether or not its contents could be read. Returns the mask from XkmReadStream, or 0 if the file
// could not be reached.
unsigned LoadXKM(unsigned need, const char* keymap, XkbDescPtr* xkbRtrn) {
    if (!keymap) return 0;
    char dir[4096], path[4096];
    if (!OutputDirectory(dir, sizeof dir)) return 0;
    // The name is appended to dir without a separator, so dir has to end in a slash. A relative
    // directory is taken from kBaseDir.
    int len = dir[0] == '/' ? snprintf(path, sizeof path, "%s%s.xkm", dir, keymap)
                            : snprintf(path, sizeof path, "%s/%s%s.xkm", kBaseDir, dir, keymap);
    // A path that was cut to fit the buffer would name a different file.
    if (len < 0 || size_t(len) >= sizeof path) return 0;
    // Never through a link: the directory is ours, but the name is predictable.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned loaded = 0;
    if (FILE* file = fdopen(fd, "rb")) {
        loaded = XkmReadStream(file, need, xkbRtrn);
        // Closes fd too, which the stream took over; the close below is for the case where no
        // stream was made.
        fclose(file);
    } else {
        close(fd);
    }
    unlink(path);
    return loaded;
}
