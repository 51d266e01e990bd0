/*
 * Serialises a keyboard description into two messages, one for the map and one for the names, and
 * sends them over the shared session connection. Each message is built in two passes: the first
 * counts the bytes or words of every data block, a frame of that size is allocated, and the second
 * writes the blocks behind the header. The header fields come from the same counts, so the sizing
 * and the writing code must apply the same conditions in the same order. A request handler finds
 * the keyboard's description, builds the message and hands the buffer to sendMessage, which frees
 * it.
 */
#include "input/xkb/xkb_getmap.h"

#include <cstdlib>
#include <cstring>

#include "engine/pio.h"
#include "input/input.h"
#include "xserver/include/dix.h"
#include "xserver/include/os.h"

namespace {

// Writes into a fixed buffer and never past it: what does not fit is dropped, but
// still counted in `written`, so that a block sized wrongly shows up as a count
// that differs from the buffer's size.
class BoundedWriter {
public:
    BoundedWriter(uint8_t* buf, size_t cap) : buf_(buf), cap_(cap) {}
    // The test against cap_ comes first because cap_ - written_ is unsigned and would wrap once
    // the count has passed the end. With a capacity of 4 and 2 bytes written, a call with 4 bytes
    // stores 2 and raises the count to 6.
    void bytes(const void* p, size_t n) {
        if (written_ < cap_) memcpy(buf_ + written_, p, n < cap_ - written_ ? n : cap_ - written_);
        written_ += n;
    }
    // The small fields go straight into the buffer while they fit: a keymap's
    // message is thousands of them.
    void u8(unsigned v) {
        if (written_ < cap_) buf_[written_] = uint8_t(v);
        ++written_;
    }
    void u16(unsigned v) { small<uint16_t>(uint16_t(v)); }
    void u32(uint32_t v) { small<uint32_t>(v); }
    // Zeros up to the next multiple of 4 bytes since `from`.
    void pad4(size_t from) {
        static const uint8_t zeros[4] = {};
        // The outer remainder turns a pad of 4 into none: 5 bytes since `from` give (4 - 1) % 4 =
        // 3 zeros, 8 bytes give (4 - 0) % 4 = 0.
        bytes(zeros, (4 - (written_ - from) % 4) % 4);
    }
    size_t written() const { return written_; }

private:
    // Stores the value in host byte order with one fixed-size copy. A value that straddles the end
    // goes through bytes(), which keeps the part that fits and still counts the whole.
    template <typename T>
    void small(T v) {
        if (written_ <= cap_ && cap_ - written_ >= sizeof v) {
            memcpy(buf_ + written_, &v, sizeof v);
            written_ += sizeof v;
        } else {
            bytes(&v, sizeof v);
        }
    }

    // Borrowed: the writer neither allocates nor frees the buffer, so it must outlive the writer.
    uint8_t* buf_;
    size_t cap_;
    // Bytes offered so far, not bytes stored, so it can exceed cap_. Every use as an offset into
    // buf_ has to be checked against cap_ first.
    size_t written_ = 0;
};

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
unsigned pad4(unsigned n) { return (n + 3) & ~3u; }

unsigned popcount16(unsigned v) { return unsigned(__builtin_popcount(v & 0xffff)); }

// The fields of the keyboard-map message from minKeyCode to virtualMods.
struct MapHeader {
    uint8_t minKeyCode, maxKeyCode;
    // One bit per data block. sizeMap starts with all of them set and clears the bit of each block
    // whose table is absent.
    uint16_t present;
    uint8_t firstType, nTypes, totalTypes;
    uint8_t firstKeySym;
    // The totals count entries, not bytes; sizeMap multiplies them by the size of a record to get
    // the block's length.
    uint16_t totalSyms;
    uint8_t nKeySyms;
    uint8_t firstKeyAct;
    uint16_t totalActs;
    uint8_t nKeyActs;
    // For behaviours, explicit components and both modifier maps, the nKey field spans the whole
    // key range, while the total counts just the keys with a nonzero entry, which are the ones
    // written.
    uint8_t firstKeyBehavior, nKeyBehaviors, totalKeyBehaviors;
    uint8_t firstKeyExplicit, nKeyExplicit, totalKeyExplicit;
    uint8_t firstModMapKey, nModMapKeys, totalModMapKeys;
    uint8_t firstVModMapKey, nVModMapKeys, totalVModMapKeys;
    uint16_t virtualMods;
};

// The actions of the keys first .. first + n - 1 into counts (XkbKeyNumActions, none
// without a symbol map): the tables are looked up once for the whole range.
void keyActionsOfRange(const XkbDescRec* xkb, unsigned first, unsigned n, unsigned* counts) {
    // A key has either no actions, marked by index 0 in key_acts, or exactly as many as it has
    // symbols. That is why the symbol map is needed to count actions. `counts` must have room for
    // n entries.
    const XkbSymMapRec* ksm = xkb->map ? xkb->map->key_sym_map : nullptr;
    const uint16_t* keyActs = xkb->server ? xkb->server->key_acts : nullptr;
    for (unsigned i = 0; i < n; ++i)
        counts[i] = ksm && keyActs && keyActs[first + i] ? unsigned(XkbSymMapNumSyms(ksm[first + i])) : 0;
}

// Sizes of the data blocks, in the order of the message, with the header fields.
unsigned sizeMap(const XkbDescRec* xkb, MapHeader& h) {
    const XkbClientMapRec* map = xkb->map;
    const XkbServerMapRec* server = xkb->server;
    const uint8_t first = xkb->min_key_code;
    // Both ends of the range belong to it, hence the + 1: key codes 8 to 255 give 248 keys.
    const uint8_t nKeys = uint8_t(xkb->max_key_code - xkb->min_key_code + 1);
    // Clearing everything first leaves the totals of absent blocks at zero, which is what makes
    // writeMapData skip those blocks.
    h = {};
    h.minKeyCode = xkb->min_key_code;
    h.maxKeyCode = xkb->max_key_code;
    h.present = 0xff;
    h.virtualMods = 0xffff;
    h.totalTypes = map ? map->num_types : 0;
    h.nTypes = h.totalTypes;
    h.firstKeySym = h.firstKeyAct = h.firstKeyBehavior = h.firstKeyExplicit = h.firstModMapKey =
        h.firstVModMapKey = first;
    h.nKeySyms = h.nKeyActs = h.nKeyBehaviors = h.nKeyExplicit = h.nModMapKeys = h.nVModMapKeys = nKeys;

    unsigned size = 0;
    // Without types the range fields become zero, and nTypes = 0 keeps writeMapData away from the
    // types table. totalTypes keeps the value set above.
    if (!map || map->num_types == 0 || !map->types) {
        h.present &= ~XkbKeyTypesMask;
        h.firstType = h.nTypes = 0;
    } else {
        for (unsigned t = 0; t < map->num_types; ++t) {
            const XkbKeyTypeRec& type = map->types[t];
            // Eight bytes for the type, eight for each map entry and four more for each entry when
            // preserve records exist. A type with 2 entries and preserve takes 8 + 16 + 8 = 32
            // bytes.
            size += 8 + 8 * type.map_count + (type.preserve ? 4 * type.map_count : 0);
        }
    }
    if (!map || !map->key_sym_map) {
        h.present &= ~XkbKeySymsMask;
        h.firstKeySym = h.nKeySyms = 0;
        h.totalSyms = 0;
    } else {
        unsigned total = 0;
        const XkbSymMapRec* ksm = map->key_sym_map;
        for (unsigned i = 0; i < h.nKeySyms; ++i) total += unsigned(XkbSymMapNumSyms(ksm[first + i]));
        // Each key costs an 8-byte record even when it has no symbols, plus 4 bytes for every
        // symbol.
        size += 8 * h.nKeySyms + 4 * total;
        h.totalSyms = uint16_t(total);
    }
    if (!server || !server->key_acts) {
        h.present &= ~XkbKeyActionsMask;
        h.firstKeyAct = h.nKeyActs = 0;
        h.totalActs = 0;
    } else {
        // A key count held in one byte cannot exceed 255, so 256 entries are enough for any range.
        unsigned counts[256];
        keyActionsOfRange(xkb, first, h.nKeyActs, counts);
        unsigned total = 0;
        for (unsigned i = 0; i < h.nKeyActs; ++i) total += counts[i];
        // One count byte per key, padded as a block, then 8 bytes per action: 5 keys with 3
        // actions in all take 8 + 24 = 32 bytes.
        size += pad4(h.nKeyActs) + 8 * total;
        h.totalActs = uint16_t(total);
    }
    if (!server || !server->behaviors) {
        h.present &= ~XkbKeyBehaviorsMask;
        h.firstKeyBehavior = h.nKeyBehaviors = 0;
    } else {
        unsigned total = 0;
        const XkbBehavior* behaviors = server->behaviors;
        // The comparison adds 1 for each key whose behaviour type is nonzero; writeMapData skips
        // the others by the same test.
        for (unsigned i = 0; i < h.nKeyBehaviors; ++i) total += behaviors[first + i].type != 0;
        size += 4 * total;
        h.totalKeyBehaviors = uint8_t(total);
    }
    if (!server) {
        h.present &= ~XkbVirtualModsMask;
        h.virtualMods = 0;
    } else {
        // One byte for each virtual modifier set in the mask. All 16 are set here, so the block is
        // 16 bytes and needs no padding.
        size += pad4(popcount16(h.virtualMods));
    }
    if (!server || !server->explicit_) {
        h.present &= ~XkbExplicitComponentsMask;
        h.firstKeyExplicit = h.nKeyExplicit = 0;
    } else {
        unsigned total = 0;
        const uint8_t* explicit_ = server->explicit_;
        for (unsigned i = 0; i < h.nKeyExplicit; ++i) total += explicit_[first + i] != 0;
        // Each entry is a pair of key code and value, and the padding applies to the whole list: 3
        // keys give 6 bytes, rounded up to 8.
        size += pad4(2 * total);
        h.totalKeyExplicit = uint8_t(total);
    }
    if (!map || !map->modmap) {
        h.present &= ~XkbModifierMapMask;
        h.firstModMapKey = h.nModMapKeys = 0;
    } else {
        unsigned total = 0;
        const uint8_t* modmap = map->modmap;
        for (unsigned i = 0; i < h.nModMapKeys; ++i) total += modmap[first + i] != 0;
        size += pad4(2 * total);
        h.totalModMapKeys = uint8_t(total);
    }
    if (!server || !server->vmodmap) {
        h.present &= ~XkbVirtualModMapMask;
        h.firstVModMapKey = h.nVModMapKeys = 0;
    } else {
        unsigned total = 0;
        const uint16_t* vmodmap = server->vmodmap;
        for (unsigned i = 0; i < h.nVModMapKeys; ++i) total += vmodmap[first + i] != 0;
        // These records are 4 bytes long each, so the block is aligned without padding.
        size += 4 * total;
        h.totalVModMapKeys = uint8_t(total);
    }
    // Every block adds a multiple of 4, so the caller can divide the size by 4 without losing
    // bytes.
    return size;
}

// Writes the blocks in the order in which sizeMap measured them. The header acts as the guard: an
// absent table has a zero count there, so its pointer is not tested again. `h` must therefore come
// from sizeMap for the same, unchanged description.
void writeMapData(const XkbDescRec* xkb, const MapHeader& h, BoundedWriter& w) {
    const XkbClientMapRec* map = xkb->map;
    const XkbServerMapRec* server = xkb->server;
    if (h.nTypes > 0) {
        // Each type, entry and preserve record is put together whole and written once.
        const XkbKeyTypeRec* types = map->types;
        for (unsigned t = 0; t < h.nTypes; ++t) {
            const XkbKeyTypeRec& type = types[t];
            uint8_t rec[8] = {type.mods.mask, type.mods.real_mods, 0, 0,
                              type.num_levels, type.map_count, uint8_t(type.preserve ? 1 : 0), 0};
            // The 16-bit virtual modifiers go in by memcpy, in host byte order, over the two zero
            // bytes left for them at offset 2.
            memcpy(rec + 2, &type.mods.vmods, 2);
            w.bytes(rec, sizeof rec);
            for (unsigned e = 0; e < type.map_count; ++e) {
                const XkbKTMapEntryRec& entry = type.map[e];
                // The field order differs from the type record above: the level sits between the
                // mask and the real modifiers, and the virtual modifiers start at offset 4.
                uint8_t er[8] = {uint8_t(entry.active ? 1 : 0), entry.mods.mask, entry.level, entry.mods.real_mods, 0, 0,
                                 0, 0};
                memcpy(er + 4, &entry.mods.vmods, 2);
                w.bytes(er, sizeof er);
            }
            // Testing preserve in the loop condition writes no records when it is null, in
            // agreement with the flag in byte 6 of the type record and with the size computed in
            // sizeMap.
            for (unsigned e = 0; type.preserve && e < type.map_count; ++e) {
                uint8_t pr[4] = {type.preserve[e].mask, type.preserve[e].real_mods, 0, 0};
                memcpy(pr + 2, &type.preserve[e].vmods, 2);
                w.bytes(pr, sizeof pr);
            }
        }
    }
    if (h.nKeySyms > 0) {
        const XkbSymMapRec* ksm = map->key_sym_map;
        const KeySym* syms = map->syms;
        for (unsigned i = 0; i < h.nKeySyms; ++i) {
            const XkbSymMapRec& sm = ksm[h.firstKeySym + i];
            const unsigned n = unsigned(XkbSymMapNumSyms(sm));
            // kt_index[4], group_info, width, the symbol count: one record per key.
            uint8_t rec[8];
            memcpy(rec, sm.kt_index, XkbNumKbdGroups);
            rec[4] = sm.group_info;
            rec[5] = sm.width;
            const uint16_t n16 = uint16_t(n);
            memcpy(rec + 6, &n16, 2);
            w.bytes(rec, sizeof rec);
            // The symbols of all keys share one array, in which `offset` marks where this key's
            // run starts. A key without symbols does not touch that array.
            if (n) w.bytes(&syms[sm.offset], 4 * size_t(n));
        }
    }
    if (h.nKeyActs > 0) {
        unsigned counts[256];
        keyActionsOfRange(xkb, h.firstKeyAct, h.nKeyActs, counts);
        uint8_t countBytes[256];
        for (unsigned i = 0; i < h.nKeyActs; ++i) countBytes[i] = uint8_t(counts[i]);
        // Padding is measured from the start of the block, so the position is remembered before
        // the count bytes are written.
        const size_t from = w.written();
        w.bytes(countBytes, h.nKeyActs);
        w.pad4(from);
        // key_acts gives the index of a key's first action in the shared acts array, and the rest
        // follow it directly, so one copy takes them all. The count bytes of the whole range come
        // before the first action.
        const uint16_t* keyActs = server ? server->key_acts : nullptr;
        for (unsigned i = 0; i < h.nKeyActs; ++i)
            if (counts[i]) w.bytes(&server->acts[keyActs[h.firstKeyAct + i]], 8 * size_t(counts[i]));
    }
    if (h.totalKeyBehaviors > 0) {
        const XkbBehavior* behaviors = server->behaviors;
        for (unsigned i = 0; i < h.nKeyBehaviors; ++i) {
            const unsigned k = h.firstKeyBehavior + i;
            const XkbBehavior& b = behaviors[k];
            if (b.type == 0) continue;
            w.u8(k);
            w.u8(b.type);
            w.u8(b.data);
            w.u8(0);
        }
    }
    // The mask is zero when there is no server map, so `server` can be used inside without another
    // check.
    if (h.virtualMods) {
        const size_t from = w.written();
        for (unsigned i = 0; i < XkbNumVirtualMods; ++i)
            if (h.virtualMods & (1u << i)) w.u8(server->vmods[i]);
        w.pad4(from);
    }
    if (h.totalKeyExplicit > 0) {
        const uint8_t* explicit_ = server->explicit_;
        const size_t from = w.written();
        for (unsigned i = 0; i < h.nKeyExplicit; ++i) {
            const unsigned k = h.firstKeyExplicit + i;
            if (!explicit_[k]) continue;
            w.u8(k);
            w.u8(explicit_[k]);
        }
        w.pad4(from);
    }
    // The total, not the key range, decides here: a range without any modifier entry writes
    // nothing, not even padding.
    if (h.totalModMapKeys > 0) {
        const uint8_t* modmap = map->modmap;
        const size_t from = w.written();
        for (unsigned i = 0; i < h.nModMapKeys; ++i) {
            const unsigned k = h.firstModMapKey + i;
            if (!modmap[k]) continue;
            w.u8(k);
            w.u8(modmap[k]);
        }
        w.pad4(from);
    }
    if (h.totalVModMapKeys > 0) {
        const uint16_t* vmodmap = server->vmodmap;
        for (unsigned i = 0; i < h.nVModMapKeys; ++i) {
            const unsigned k = h.firstVModMapKey + i;
            if (!vmodmap[k]) continue;
            w.u8(k);
            // The zero byte fills the gap between the key code and the 16-bit mask and brings the
            // record to 4 bytes.
            w.u8(0);
            w.u16(vmodmap[k]);
        }
    }
}

// What countNames measures and writeNamesData and the header reuse. `n` is the length of the data
// in 4-byte words, not in bytes.
struct NamesCounts {
    unsigned nTypes, nKTLevels, nKeys;
    bool keyNames;
    unsigned n;
};

NamesCounts countNames(const XkbDescRec* xkb) {
    NamesCounts c = {};
    const XkbClientMapRec* map = xkb->map;
    c.nTypes = map && map->types ? map->num_types : 0;
    // Types without level names add nothing to the total, and writeNamesData leaves them out in
    // the same way.
    for (unsigned t = 0; t < c.nTypes; ++t)
        if (map->types[t].level_names) c.nKTLevels += map->types[t].num_levels;
    c.nKeys = uint8_t(xkb->max_key_code - xkb->min_key_code + 1);
    c.keyNames = xkb->names && xkb->names->keys;
    // One word per type name, one byte per type for its level count rounded up to words, one word
    // per level name and one per key name. With 4 types, 10 level names and 248 named keys that is
    // 4 + 1 + 10 + 248 = 263 words, or 1052 bytes.
    c.n = c.nTypes + (c.nTypes + 3) / 4 + c.nKTLevels + (c.keyNames ? c.nKeys : 0);
    return c;
}

void writeNamesData(const XkbDescRec* xkb, const NamesCounts& c, BoundedWriter& w) {
    if (!xkb->names) return;
    const XkbClientMapRec* map = xkb->map;
    for (unsigned t = 0; t < c.nTypes; ++t) w.u32(map->types[t].name);
    const size_t from = w.written();
    for (unsigned t = 0; t < c.nTypes; ++t) w.u8(map->types[t].num_levels);
    w.pad4(from);
    for (unsigned t = 0; t < c.nTypes; ++t) {
        const XkbKeyTypeRec& type = map->types[t];
        if (type.level_names) w.bytes(type.level_names, 4 * size_t(type.num_levels));
    }
    // The names array is indexed by key code, so the copy starts at the lowest code and takes the
    // whole range in one piece.
    if (c.keyNames) w.bytes(&xkb->names->keys[xkb->min_key_code], XkbKeyNameLength * size_t(c.nKeys));
}

// The device's description, or a status: the picked keyboard confirmed by its id.
int keyboardDesc(ClientPtr client, const XkbDescRec** desc) {
    DeviceIntPtr picked = PickKeyboard(client);
    if (!picked) return BadMatch;
    DeviceIntPtr dev = nullptr;
    // Looking the picked device up again by its id applies the access check for reading attributes
    // on behalf of this client.
    const int rc = dixLookupDevice(&dev, picked->id, client, DixGetAttrAccess);
    // A look-up that succeeds without yielding a device is reported as BadMatch, so a caller that
    // sees Success can rely on `desc` being set.
    if (rc != Success || !dev) {
        if (client) client->errorValue = XkbCoreKbdLookupError;
        return rc != Success ? rc : BadMatch;
    }
    if (!dev->key || !dev->key->xkbInfo || !dev->key->xkbInfo->desc) return BadMatch;
    *desc = dev->key->xkbInfo->desc;
    return Success;
}

// On the engine thread, which holds pioLock for reading already (the lock is not
// recursive): the shared connection as it is.
int sendMessage(uint8_t* msg, int32_t len) {
    // Takes over the buffer: it is freed whether or not a connection exists, and callers must not
    // use it afterwards. The outcome of the send is not passed on.
    if (PioPtr pio = SharedPio) pio->send(pio, msg, len);
    free(msg);
    return Success;
}

}  // namespace

int XkbBuildMapMessage(const XkbDescRec* xkb, uint8_t** msg, int32_t* len) {
    MapHeader h;
    const unsigned size = sizeMap(xkb, h);
    // The frame is sized in 4-byte words.
    const unsigned n = size / 4;
    size_t total = 0;
    auto* out = keymapMessageFrame("keyboard map", XkbMapMessageHeader, n, &total);
    if (!out) return BadAlloc;
    // The data blocks go in place after the header; what a wrongly sized block leaves
    // unwritten is zeros.
    BoundedWriter dw(out + XkbMapMessageHeader, size_t(n) * 4);
    writeMapData(xkb, h, dw);
    if (dw.written() < size_t(n) * 4) memset(out + XkbMapMessageHeader + dw.written(), 0, size_t(n) * 4 - dw.written());
    // Because dropped bytes are counted too, this catches a block that came out too long as well
    // as one that came out too short.
    if (dw.written() != size_t(n) * 4)
        ErrorF("[xkb] BOGUS LENGTH in write keyboard desc, expected %d, got %ld\n", int(n * 4), long(dw.written()));

    // The first 8 bytes stay as keymapMessageFrame left them. The fields below add up to 36 bytes,
    // exactly the rest of the 44-byte header, so adding or resizing one means changing
    // XkbMapMessageHeader too.
    BoundedWriter w(out + 8, XkbMapMessageHeader - 8);
    w.u32(XkbMapMessageWord);
    w.u8(h.minKeyCode);
    w.u8(h.maxKeyCode);
    w.u16(h.present);
    w.u8(h.firstType);
    w.u8(h.nTypes);
    w.u8(h.totalTypes);
    w.u8(h.firstKeySym);
    w.u16(h.totalSyms);
    w.u8(h.nKeySyms);
    w.u8(h.firstKeyAct);
    w.u16(h.totalActs);
    w.u8(h.nKeyActs);
    w.u8(h.firstKeyBehavior);
    w.u8(h.nKeyBehaviors);
    w.u8(h.totalKeyBehaviors);
    w.u8(h.firstKeyExplicit);
    w.u8(h.nKeyExplicit);
    w.u8(h.totalKeyExplicit);
    w.u8(h.firstModMapKey);
    w.u8(h.nModMapKeys);
    w.u8(h.totalModMapKeys);
    w.u8(h.firstVModMapKey);
    w.u8(h.nVModMapKeys);
    w.u8(h.totalVModMapKeys);
    w.u8(0);
    w.u16(h.virtualMods);
    w.u16(0);
    *msg = out;
    *len = int32_t(total);
    return Success;
}

int XkbBuildNamesMessage(const XkbDescRec* xkb, uint8_t** msg, int32_t* len) {
    const NamesCounts c = countNames(xkb);
    size_t total = 0;
    auto* out = keymapMessageFrame("key names", XkbNamesMessageHeader, c.n, &total);
    if (!out) return BadAlloc;
    // The word count from countNames fixes the capacity, so a disagreement with the writer cannot
    // run past the frame.
    BoundedWriter dw(out + XkbNamesMessageHeader, size_t(c.n) * 4);
    writeNamesData(xkb, c, dw);
    if (dw.written() < size_t(c.n) * 4)
        memset(out + XkbNamesMessageHeader + dw.written(), 0, size_t(c.n) * 4 - dw.written());
    if (dw.written() != size_t(c.n) * 4)
        ErrorF("[xkb] BOGUS LENGTH in write names, expected %d, got %ld\n", int(c.n * 4), long(dw.written()));

    // As in the map message, the fields start behind the first 8 bytes; here they fill the
    // remaining 24 of the 32-byte header.
    BoundedWriter w(out + 8, XkbNamesMessageHeader - 8);
    // The key names bit is set just when the key names were counted into the data, so that a
    // reader knows whether that block follows.
    w.u32(c.keyNames ? XkbKeyTypeNamesMask | XkbKTLevelNamesMask | XkbKeyNamesMask
                     : XkbKeyTypeNamesMask | XkbKTLevelNamesMask);
    w.u8(xkb->min_key_code);
    w.u8(xkb->max_key_code);
    w.u8(c.nTypes);
    w.u8(0);   // groupNames
    w.u16(0);  // virtualMods
    w.u8(xkb->min_key_code);
    w.u8(c.nKeys);
    w.u32(0);  // indicators
    w.u8(xkb->names ? xkb->names->num_rg & 0xff : 0);
    w.u8(0);  // nKeyAliases
    w.u16(c.nKTLevels);
    w.u32(0);
    *msg = out;
    *len = int32_t(total);
    return Success;
}

int ProcXkbGetMap(ClientPtr client) {
    const XkbDescRec* xkb = nullptr;
    if (int rc = keyboardDesc(client, &xkb); rc != Success) return rc;
    uint8_t* msg = nullptr;
    int32_t len = 0;
    if (int rc = XkbBuildMapMessage(xkb, &msg, &len); rc != Success) return rc;
    // The buffer passes to sendMessage here, so it is not freed in this function; on the error
    // return above there is none to free.
    return sendMessage(msg, len);
}

// Takes the same path as ProcXkbGetMap, with the names message in place of the map.
int ProcXkbGetNames(ClientPtr client) {
    const XkbDescRec* xkb = nullptr;
    if (int rc = keyboardDesc(client, &xkb); rc != Success) return rc;
    uint8_t* msg = nullptr;
    int32_t len = 0;
    if (int rc = XkbBuildNamesMessage(xkb, &msg, &len); rc != Success) return rc;
    return sendMessage(msg, len);
}
