/*
 * Updates keys in three passes that must run in order. The keys in the range first get their
 * actions and virtual-modifier maps; if a map changed, the virtual modifiers' bindings are
 * collected again over the whole key range; if a binding changed, the masks built from it are
 * refreshed. The passes talk through the caller's change record: the bits one sets decide whether
 * the next runs. The core table code is separate: it only reads the description, flattening groups
 * and levels into a newly allocated table.
 */
#include "input/xkb/xkb_actions.h"

#include <cstdlib>
#include <cstring>

#include "input/xkb/xkb_alloc.h"

namespace {

// Widens the range [*first, *first + *num) to include `k` (an empty range: num 0).
void widen(uint8_t* first, uint8_t* num, unsigned k) {
    // The count alone marks a range as empty, so `first` is ignored while it is 0. The result is
    // one unbroken span: keys 10..12 widened by 15 become first 10, count 6, which reports 13 and
    // 14 as well.
    if (*num == 0) {
        *first = uint8_t(k);
        *num = 1;
        return;
    }
    unsigned lo = *first, hi = lo + *num - 1;
    if (k < lo) lo = k;
    if (k > hi) hi = k;
    *first = uint8_t(lo);
    *num = uint8_t(hi - lo + 1);
}

// Tests the key's real modifiers `km` against the entry's `mods`. With mods 0x05 and km 0x04, "any
// of" holds, while "none of", "all of" and "exactly" fail.
bool interpMatches(const XkbSymInterpretRec& si, unsigned level, unsigned km) {
    // At higher levels a level-one-only entry sees no modifiers, but it is not ruled out: "none
    // of" and "any of or none" then match whatever `mods` holds, and "any of" cannot.
    const unsigned m = (level != 0 && (si.match & XkbSI_LevelOneOnly)) ? 0 : km;
    const unsigned i = si.mods;
    switch (si.match & XkbSI_OpMask) {
        case 0: return (i & m) == 0;              // none of
        case 1: return m == 0 || (i & m) != 0;    // any of or none
        case 2: return (i & m) != 0;              // any of
        case 3: return (i & m) == i;              // all of
        case 4: return i == m;                    // exactly
        default: return false;
    }
}

// The interpretation for one symbol at one level: the first match for the exact
// symbol, else the first match for any symbol; one whose action is none counts as none.
const XkbSymInterpretRec* findInterp(const XkbCompatMapRec* compat, KeySym sym, unsigned level, unsigned km) {
    const XkbSymInterpretRec* any = nullptr;
    for (unsigned i = 0; i < compat->num_si; ++i) {
        const XkbSymInterpretRec& si = compat->sym_interpret[i];
        if (si.sym != 0 && si.sym != sym) continue;
        if (!interpMatches(si, level, km)) continue;
        // An exact match ends the search and replaces a wildcard found earlier, so wildcards need
        // not come last in the table.
        if (si.sym != 0) {
            any = &si;
            break;
        }
        if (!any) any = &si;
    }
    // Checked after the choice: an exact entry without an action still hides a wildcard that has
    // one.
    if (any && any->act.type == 0) return nullptr;
    return any;
}

// Joins two stored bytes into a 16-bit set, `vmods1` high: 0x01 and 0x02 give 0x0102. The ISO lock
// record has its own fields for them. For an action without modifiers the result means nothing, so
// pair it with carriesMods.
unsigned vmodsOf(const XkbAction& a) {
    if (a.type == XkbSA_ISOLock) return unsigned(a.iso.vmods1) << 8 | a.iso.vmods2;
    return unsigned(a.mods.vmods1) << 8 | a.mods.vmods2;
}

bool carriesMods(const XkbAction& a) {
    return (a.type >= XkbSA_SetMods && a.type <= XkbSA_LockMods) || a.type == XkbSA_ISOLock;
}

// Mask and real modifiers of a modifiers or ISO lock action (same offsets in both).
void setActionMask(XkbAction& a, unsigned mask) { a.mods.mask = uint8_t(mask); }

// One bit per key code: key 38 is bit 6 of byte 4. The control is reported only if the bit flips.
// The caller must have checked that `ctrls` is not null.
void setRepeat(XkbDescPtr xkb, unsigned k, bool on, XkbChangesPtr changes) {
    uint8_t& byte = xkb->ctrls->per_key_repeat[k / 8];
    const uint8_t bit = uint8_t(1u << (k % 8));
    const uint8_t now = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    if (now != byte) changes->ctrls.changed_ctrls |= XkbPerKeyRepeatMask;
    byte = now;
}

// Finds an interpretation for each symbol of one key, then writes actions, virtual-modifier map,
// behaviour and repeat from them, passing over the parts marked explicit. Changes are gathered
// locally and merged into `changes` at the end.
void updateKey(XkbDescPtr xkb, unsigned k, XkbChangesPtr changes) {
    XkbClientMapPtr map = xkb->map;
    XkbCompatMapPtr compat = xkb->compat;
    if (!map || !map->key_sym_map || !compat || !compat->sym_interpret || compat->num_si == 0) return;
    if (!XkbKeycodeInRange(xkb, k)) return;
    if (!xkb->server || !xkb->server->key_acts) {
        if (SrvXkbAllocServerMap(xkb, XkbAllServerInfoMask, 0) != Success) return;
    }
    XkbServerMapPtr server = xkb->server;
    const unsigned expl = server->explicit_ ? server->explicit_[k] : 0;
    if (expl & XkbExplicitInterpretMask) return;

    const unsigned km = map->modmap ? map->modmap[k] : 0;
    // Symbols are stored group after group, `width` apart, so `j % width` below is the level: with
    // width 2, symbol 3 is level 1 of group 1, counting from 0.
    const unsigned width = unsigned(XkbKeyGroupsWidth(xkb, k));
    const unsigned n = unsigned(XkbKeyNumSyms(xkb, k));
    const XkbSymInterpretRec* small[8] = {};
    const XkbSymInterpretRec** interps = small;
    // Without memory for more, only the first 8 symbols are considered (the key still
    // gets an action slot for each of its symbols).
    unsigned considered = n < 8 ? n : 8;
    if (n > 8) {
        interps = static_cast<const XkbSymInterpretRec**>(calloc(n, sizeof *interps));
        if (interps)
            considered = n;
        else
            interps = small;
    }
    const KeySym* syms = n ? XkbKeySymsPtr(xkb, k) : nullptr;
    bool found = false;
    for (unsigned j = 0; j < considered; ++j) {
        // An empty symbol gets no interpretation, not even a wildcard one.
        interps[j] = syms[j] ? findInterp(compat, syms[j], j % width, km) : nullptr;
        if (interps[j]) found = true;
    }

    unsigned changed = 0;
    bool defaults = true;
    // Offset 0 means no actions. The old slots stay in the table until SrvXkbResizeKeyActions
    // packs it anew.
    if (!found) {
        if (server->key_acts[k] != 0) {
            server->key_acts[k] = 0;
            changed |= XkbKeyActionsMask;
        }
    } else {
        // This can move the whole action table, so hold no pointer into it across the call. The
        // entries in `interps` point into the compatibility map and stay valid.
        XkbAction* acts = SrvXkbResizeKeyActions(xkb, int(k), int(n));
        if (!acts) {
            if (interps != small) free(interps);
            return;
        }
        unsigned newVmodmap = 0;
        for (unsigned j = 0; j < n; ++j) {
            const XkbSymInterpretRec* si = j < considered ? interps[j] : nullptr;
            if (!si) {
                acts[j].type = 0;
                continue;
            }
            memcpy(&acts[j], &si->act, sizeof(XkbAction));
            unsigned effective = 0;
            // A level-one-only entry gets the key's modifiers just for the first symbol; for later
            // ones it adds neither real modifiers nor a virtual one. A `virtual_mod` beyond the
            // valid range adds none.
            if (j == 0 || !(si->match & XkbSI_LevelOneOnly)) {
                effective = km;
                if (si->virtual_mod < XkbNumVirtualMods) newVmodmap |= 1u << si->virtual_mod;
            }
            XkbAction& a = acts[j];
            if (carriesMods(a)) {
                // The key's own modifiers replace those stored in the interpretation. `real_mods`
                // is set too because propagateVirtualMods rebuilds the mask from it.
                if (a.mods.flags & XkbSA_UseModMapMods) {
                    a.mods.mask = uint8_t(effective);
                    a.mods.real_mods = uint8_t(effective);
                }
                // Uses the bindings in force now; if this update changes them,
                // propagateVirtualMods computes the mask again.
                if (unsigned vm = vmodsOf(a)) setActionMask(a, a.mods.mask | XkbMaskForVMask(xkb, vm));
            }
        }
        changed |= XkbKeyActionsMask;
        // The new set replaces the old one, so a virtual modifier that no symbol's entry names any
        // more is dropped. The bit set here is what triggers rebinding.
        if (server->vmodmap && !(expl & XkbExplicitVModMapMask) && server->vmodmap[k] != newVmodmap) {
            server->vmodmap[k] = uint16_t(newVmodmap);
            changed |= XkbVirtualModMapMask;
        }
        // Behaviour and repeat belong to the whole key, and its first symbol decides them. If only
        // later symbols have interpretations, the defaults below apply.
        if (const XkbSymInterpretRec* si = interps[0]) {
            defaults = false;
            if ((si->flags & XkbSI_LockingKey) && !(expl & XkbExplicitBehaviorMask) && server->behaviors) {
                server->behaviors[k].type = XkbKB_Lock;
                changed |= XkbKeyBehaviorsMask;
            }
            if (!(expl & XkbExplicitAutoRepeatMask) && xkb->ctrls)
                setRepeat(xkb, k, (si->flags & XkbSI_AutoRepeat) != 0, changes);
        }
    }
    // The defaults are repeat on and no lock; a behaviour of another type is left in place.
    if (defaults) {
        if (!(expl & XkbExplicitAutoRepeatMask) && xkb->ctrls) setRepeat(xkb, k, true, changes);
        if (!(expl & XkbExplicitBehaviorMask) && server->behaviors && server->behaviors[k].type == XkbKB_Lock) {
            server->behaviors[k].type = 0;
            changed |= XkbKeyBehaviorsMask;
        }
    }
    if (interps != small) free(interps);

    changes->map.changed |= uint16_t(changed);
    if (changed & XkbKeyActionsMask) widen(&changes->map.first_key_act, &changes->map.num_key_acts, k);
    if (changed & XkbKeyBehaviorsMask)
        widen(&changes->map.first_key_behavior, &changes->map.num_key_behaviors, k);
    if (changed & XkbVirtualModMapMask) widen(&changes->map.first_vmodmap_key, &changes->map.num_vmodmap_keys, k);
}

// The virtual modifiers' bindings from the keys' modifier and virtual-modifier maps.
void rebindVirtualMods(XkbDescPtr xkb, XkbChangesPtr changes) {
    // A binding is the union over the keys that name it, so the whole range is walked, not just
    // the updated keys: modifier maps 0x08 and 0x10 on one virtual modifier give 0x18.
    XkbServerMapPtr server = xkb->server;
    if (!server || !server->vmodmap || !XkbKeyRangeLegal(xkb)) return;
    const uint8_t* modmap = xkb->map ? xkb->map->modmap : nullptr;
    uint8_t collected[XkbNumVirtualMods] = {};
    // Tells a virtual modifier that no key names, which keeps its binding, from one whose keys
    // have no real modifiers, whose binding becomes 0.
    unsigned seen = 0;
    // The counter is wider than KeyCode, so the loop can end when `max_key_code` is 255.
    for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        const unsigned vm = server->vmodmap[k];
        if (!vm) continue;
        seen |= vm;
        for (unsigned i = 0; i < XkbNumVirtualMods; ++i)
            if (vm & (1u << i)) collected[i] |= modmap ? modmap[k] : 0;
    }
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i) {
        if (!(seen & (1u << i)) || collected[i] == server->vmods[i]) continue;
        server->vmods[i] = collected[i];
        changes->map.vmods |= uint16_t(1u << i);
        changes->map.changed |= XkbVirtualModsMask;
    }
}

// A modifier definition's mask from its real and virtual modifiers; true when it changed.
bool recompute(const XkbDescRec* xkb, XkbModsRec& mods) {
    const uint8_t mask = uint8_t(mods.real_mods | XkbMaskForVMask(xkb, mods.vmods));
    const bool differs = mask != mods.mask;
    mods.mask = mask;
    return differs;
}

// Refreshes stored masks that use the virtual modifiers in `changes->map.vmods`. `server->vmods`
// must hold the new bindings by now. Masks are rebuilt from the real modifiers, not from the old
// mask, so bits of a former binding disappear.
void propagateVirtualMods(XkbDescPtr xkb, XkbChangesPtr changes) {
    const unsigned vmask = changes->map.vmods;
    if (XkbClientMapPtr map = xkb->map) {
        for (unsigned t = 0; map->types && t < map->num_types; ++t) {
            XkbKeyTypePtr type = &map->types[t];
            if (!(type->mods.vmods & vmask)) continue;
            recompute(xkb, type->mods);
            for (unsigned e = 0; type->map && e < type->map_count; ++e) {
                XkbKTMapEntryPtr entry = &type->map[e];
                if (entry->mods.vmods) {
                    // With its virtual modifiers unbound, an entry would shrink to its real
                    // modifiers and match the wrong state, so it is inactive until one of them is
                    // bound.
                    const unsigned real = XkbMaskForVMask(xkb, entry->mods.vmods);
                    entry->mods.mask = uint8_t(entry->mods.real_mods | real);
                    entry->active = real != 0;
                } else {
                    entry->active = TRUE;
                }
            }
            widen(&changes->map.first_type, &changes->map.num_types, t);
            changes->map.changed |= XkbKeyTypesMask;
        }
    }
    if (XkbControlsPtr ctrls = xkb->ctrls) {
        // The overlap test comes first because recompute writes the mask; definitions that use no
        // changed modifier are not touched.
        if ((ctrls->internal.vmods & vmask) && recompute(xkb, ctrls->internal))
            changes->ctrls.changed_ctrls |= XkbInternalModsMask;
        if ((ctrls->ignore_lock.vmods & vmask) && recompute(xkb, ctrls->ignore_lock))
            changes->ctrls.changed_ctrls |= XkbIgnoreLockModsMask;
    }
    if (XkbIndicatorPtr leds = xkb->indicators) {
        for (unsigned i = 0; i < XkbNumIndicators; ++i)
            if ((leds->maps[i].mods.vmods & vmask) && recompute(xkb, leds->maps[i].mods))
                changes->indicators.map_changes |= 1u << i;
    }
    if (XkbCompatMapPtr compat = xkb->compat) {
        // No overlap test here: each group is recomputed, and those whose mask differs are
        // reported.
        for (unsigned g = 0; g < XkbNumKbdGroups; ++g)
            if (recompute(xkb, compat->groups[g])) changes->compat.changed_groups |= uint8_t(1u << g);
    }
    if (xkb->map && xkb->map->key_sym_map && XkbKeyRangeLegal(xkb)) {
        for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
            XkbAction* acts = XkbKeyActionsPtr(xkb, k);
            if (!acts) continue;
            bool keyChanged = false;
            for (int a = 0; a < XkbKeyNumActions(xkb, k); ++a) {
                XkbAction& act = acts[a];
                const unsigned vm = vmodsOf(act);
                if (!carriesMods(act) || !(vm & vmask)) continue;
                const uint8_t mask = uint8_t(act.mods.real_mods | XkbMaskForVMask(xkb, vm));
                if (mask != act.mods.mask) keyChanged = true;
                setActionMask(act, mask);
            }
            if (keyChanged) {
                widen(&changes->map.first_key_act, &changes->map.num_key_acts, k);
                changes->map.changed |= XkbKeyActionsMask;
            }
        }
    }
}

}  // namespace

// Joins the current bindings: set 0x5 with `vmods[0]` 0x08 and `vmods[2]` 0x10 gives 0x18. An
// unbound modifier adds nothing.
unsigned XkbMaskForVMask(const XkbDescRec* xkb, unsigned vmask) {
    if (!xkb || !xkb->server) return 0;
    unsigned mask = 0;
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i)
        if (vmask & (1u << i)) mask |= xkb->server->vmods[i];
    return mask;
}

void XkbUpdateDescActions(XkbDescPtr xkb, KeyCode first, uint8_t num, XkbChangesPtr changes) {
    if (!xkb || !changes) return;
    // Counted in unsigned, so a range running past 255 does not wrap back to low key codes;
    // updateKey skips what is out of range.
    for (unsigned k = first; k < unsigned(first) + num; ++k) updateKey(xkb, k, changes);
    if (changes->map.changed & (XkbVirtualModMapMask | XkbModifierMapMask)) rebindVirtualMods(xkb, changes);
    if (changes->map.changed & XkbVirtualModsMask) propagateVirtualMods(xkb, changes);
}

// ---- core map ----

namespace {

// One key's entry of the description with the tables it indexes, looked up once per
// key: the core table reads every group and level of every key.
struct KeyEntry {
    const XkbSymMapRec& sm;
    const XkbKeyTypeRec* types;
    const KeySym* syms;
    unsigned groups() const { return unsigned(XkbSymMapNumGroups(sm)); }
    // The levels of group g (XkbKeyKeyType's num_levels).
    unsigned levels(unsigned g) const { return types[sm.kt_index[g & 0x3]].num_levels; }
    // XkbKeySym of group g, level l.
    KeySym sym(unsigned g, unsigned l) const { return syms[sm.offset + g * sm.width + l]; }
};

// One row of the core table; writes past its width are dropped.
struct CoreRow {
    KeySym* p;
    unsigned width;
    void put(unsigned pos, KeySym s) {
        if (pos < width) p[pos] = s;
    }
    KeySym at(unsigned pos) const { return pos < width ? p[pos] : 0; }
};

}  // namespace

// A row holds levels 1 and 2 of group 1, levels 1 and 2 of group 2, the rest of group 1, the rest
// of group 2, then groups 3 and 4. The first pass finds a width that fits the widest key, the
// second fills the rows; places left unfilled stay 0.
KeySymsPtr XkbGetCoreMapOfDesc(const XkbDescRec* xkb) {
    if (!xkb || !xkb->map || !xkb->map->key_sym_map || !xkb->map->types || !xkb->map->syms) return nullptr;
    if (xkb->max_key_code < xkb->min_key_code) return nullptr;
    const XkbSymMapRec* ksm = xkb->map->key_sym_map;
    const XkbKeyTypeRec* types = xkb->map->types;
    const KeySym* symTable = xkb->map->syms;
    unsigned maxWidth = 0, maxGroups = 0, maxW1 = 0;
    for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        const KeyEntry key{ksm[k], types, symTable};
        const unsigned groups = key.groups();
        if (groups == 0) continue;
        const unsigned w1 = key.levels(0);
        // Beyond two levels, group 1's count includes the pair of group 2 that sits in its middle:
        // 4 levels need 6 places.
        unsigned t = w1 <= 2 ? 2 : w1 + 2;
        if (groups >= 2) {
            const unsigned w2 = key.levels(1);
            // `t` is 2 only when group 1 has at most two levels, and group 2's pair is then still
            // to be added. Otherwise just the levels past the second add: 4 and 3 levels give 6 +
            // 1 = 7.
            if (t == 2)
                t += w2 < 2 ? 2 : w2;
            else
                t += w2 > 2 ? w2 - 2 : 0;
        }
        if (groups >= 3) t += key.levels(2);
        if (groups >= 4) t += key.levels(3);
        if (t > maxWidth) maxWidth = t;
        if (groups > maxGroups) maxGroups = groups;
        if (w1 > maxW1) maxW1 = w1;
    }
    if (maxWidth == 0) return nullptr;
    // A key with one group is repeated for each group in use, which can exceed its own layout: 4
    // levels and 3 groups take 12 places, not 6.
    const unsigned mapWidth = maxWidth > maxGroups * maxW1 ? maxWidth : maxGroups * maxW1;
    const unsigned nKeys = unsigned(XkbNumKeys(xkb));
    auto* syms = static_cast<KeySymsPtr>(calloc(1, sizeof(KeySymsRec)));
    if (!syms) return nullptr;
    syms->map = static_cast<KeySym*>(calloc(size_t(mapWidth) * nKeys, sizeof(KeySym)));
    if (!syms->map) {
        free(syms);
        return nullptr;
    }
    syms->mapWidth = int(mapWidth);
    syms->minKeyCode = xkb->min_key_code;
    syms->maxKeyCode = xkb->max_key_code;

    for (unsigned k = xkb->min_key_code; k <= xkb->max_key_code; ++k) {
        CoreRow row{&syms->map[size_t(k - xkb->min_key_code) * mapWidth], mapWidth};
        const KeyEntry key{ksm[k], types, symTable};
        const unsigned groups = key.groups();
        if (groups == 0) continue;
        const unsigned w1 = key.levels(0);
        auto sym = [&](unsigned g, unsigned l) { return key.sym(g, l); };
        if (w1 >= 1) row.put(0, sym(0, 0));
        if (w1 >= 2) row.put(1, sym(0, 1));
        for (unsigned l = 2; l < w1; ++l) row.put(l + 2, sym(0, l));
        unsigned nOut = w1 <= 2 ? 4 : w1 + 2;
        if (groups == 1) {
            // A single group also stands in for group 2, so its first pair is copied to places 2
            // and 3.
            if (mapWidth >= 3 && w1 >= 1) row.put(2, row.at(0));
            if (mapWidth >= 4 && w1 >= 2) row.put(3, row.at(1));
            // The higher levels are repeated likewise: with 4 levels, places 6 and 7 copy 4 and 5.
            for (unsigned p = w1 + 2; w1 > 2 && p <= 2 * w1 - 1 && p < mapWidth; ++p) row.put(p, row.at(p - w1 + 2));
            // Groups 3 up to the keyboard's largest group count repeat the group in full, from
            // place 8 on for 4 levels.
            unsigned p = 2 * w1 > 4 ? 2 * w1 : 4;
            for (unsigned g = 3; g <= maxGroups; ++g)
                for (unsigned l = 0; l < w1 && p < mapWidth; ++l) row.put(p++, sym(0, l));
            continue;
        }
        const unsigned w2 = key.levels(1);
        if (w2 >= 1) row.put(2, sym(1, 0));
        if (w2 >= 2) row.put(3, sym(1, 1));
        // With 4 levels in group 1 and 3 in group 2, the third level lands at place 6 and group 3
        // starts at 7.
        for (unsigned l = 2; l < w2; ++l) row.put(nOut + l - 2, sym(1, l));
        if (w2 > 2) nOut += w2 - 2;
        for (unsigned g = 2; g < groups && g < XkbNumKbdGroups; ++g) {
            const unsigned w = key.levels(g);
            for (unsigned l = 0; l < w; ++l) row.put(nOut++, sym(g, l));
        }
    }
    return syms;
}

KeySymsPtr XkbGetCoreMap(DeviceIntPtr keybd) {
    if (!keybd || !keybd->key || !keybd->key->xkbInfo) return nullptr;
    return XkbGetCoreMapOfDesc(keybd->key->xkbInfo->desc);
}
