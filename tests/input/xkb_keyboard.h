// A core keyboard for the keymap tests: a device record with a key class, XKB state
// and an empty (zero-filled) description, registered as the core keyboard and the
// only enabled device while it lives; and a reader of the keyboard-map data blocks
// as the XKB protocol lays them out, giving text lines per block.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/inputstr.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkbstr.h"
#include "input/xkb_dump.h"

namespace xkbtest {

struct TestKeyboard {
    XkbSrvInfoRec info = {};
    KeyClassRec key = {};
    DeviceIntRec dev = {};
    DeviceIntPtr savedKeyboard = inputInfo.keyboard;
    DeviceIntPtr savedDevices = inputInfo.devices;

    explicit TestKeyboard(int id = 3) {
        info.desc = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
        info.desc->device_spec = XkbUseCoreKbd;
        key.xkbInfo = &info;
        dev.key = &key;
        dev.id = id;
        inputInfo.keyboard = &dev;
        inputInfo.devices = &dev;
    }
    ~TestKeyboard() {
        inputInfo.keyboard = savedKeyboard;
        inputInfo.devices = savedDevices;
        SrvXkbFreeKeyboard(info.desc, 0);
    }
    TestKeyboard(const TestKeyboard&) = delete;
    TestKeyboard& operator=(const TestKeyboard&) = delete;
    XkbDescPtr desc() { return info.desc; }
};

inline unsigned rd16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// The data blocks after a GetMap header.  `h` points at the minKeyCode field (the
// 30 bytes up to virtualMods follow it), `d` at the first data byte.  Lines per
// block ("types", "syms", "acts", "behaviors", "vmods", "explicit", "modmap",
// "vmodmap"), and "rest" with the bytes left over.
inline Dump decodeMapData(const uint8_t* h, const uint8_t* d, size_t len) {
    Dump out;
    size_t at = 0;
    auto need = [&](size_t n) {
        if (at + n <= len) return true;
        out["rest"].push_back(fmt("short at %zu, %zu wanted", at, n));
        at = len;
        return false;
    };
    auto pad = [&](size_t from) { at = from + ((at - from + 3) & ~size_t(3)); };
    const unsigned nTypes = h[5], nKeySyms = h[10], firstKeySym = h[7], nKeyActs = h[14], firstKeyAct = h[11];
    const unsigned totalBehaviors = h[17], totalExplicit = h[20], totalModMap = h[23], totalVModMap = h[26];
    const unsigned virtualMods = rd16(h + 28);
    for (unsigned t = 0; t < nTypes && need(8); ++t) {
        const uint8_t* p = d + at;
        const unsigned entries = p[5], preserve = p[6];
        out["types"].push_back(fmt("type %u mask=%02x real=%02x vmods=%04x levels=%u entries=%u preserve=%u", t, p[0],
                                   p[1], rd16(p + 2), p[4], entries, preserve));
        at += 8;
        for (unsigned e = 0; e < entries && need(8); ++e, at += 8) {
            const uint8_t* q = d + at;
            out["types"].push_back(fmt("  entry active=%u mask=%02x level=%u real=%02x vmods=%04x", q[0], q[1], q[2],
                                       q[3], rd16(q + 4)));
        }
        for (unsigned e = 0; preserve && e < entries && need(4); ++e, at += 4) {
            const uint8_t* q = d + at;
            out["types"].push_back(fmt("  preserve mask=%02x real=%02x vmods=%04x", q[0], q[1], rd16(q + 2)));
        }
    }
    std::vector<unsigned> nSymsOf;
    for (unsigned i = 0; i < nKeySyms && need(8); ++i) {
        const uint8_t* p = d + at;
        const unsigned n = rd16(p + 6);
        std::string ln = fmt("key %u kt=%u,%u,%u,%u gi=%02x w=%u n=%u:", firstKeySym + i, p[0], p[1], p[2], p[3], p[4],
                             p[5], n);
        at += 8;
        if (!need(4 * size_t(n))) break;
        for (unsigned s = 0; s < n; ++s) {
            uint32_t v;
            memcpy(&v, d + at + 4 * s, 4);
            ln += fmt(" %x", v);
        }
        at += 4 * size_t(n);
        out["syms"].push_back(ln);
    }
    if (nKeyActs && need(nKeyActs)) {
        const size_t from = at;
        std::vector<unsigned> counts(d + at, d + at + nKeyActs);
        at += nKeyActs;
        pad(from);
        for (unsigned i = 0; i < nKeyActs; ++i) {
            if (!counts[i] || !need(8 * size_t(counts[i]))) continue;
            std::string ln = fmt("key %u:", firstKeyAct + i);
            for (unsigned a = 0; a < counts[i]; ++a, at += 8) {
                ln += " ";
                for (unsigned b = 0; b < 8; ++b) ln += fmt("%02x", d[at + b]);
            }
            out["acts"].push_back(ln);
        }
    }
    for (unsigned i = 0; i < totalBehaviors && need(4); ++i, at += 4)
        out["behaviors"].push_back(fmt("key %u type=%u data=%u", d[at], d[at + 1], d[at + 2]));
    if (virtualMods) {
        const size_t from = at;
        for (unsigned i = 0; i < 16; ++i)
            if ((virtualMods & (1u << i)) && need(1)) out["vmods"].push_back(fmt("vmod %u real=%02x", i, d[at++]));
        pad(from);
    }
    {
        const size_t from = at;
        for (unsigned i = 0; i < totalExplicit && need(2); ++i, at += 2)
            out["explicit"].push_back(fmt("key %u %02x", d[at], d[at + 1]));
        if (totalExplicit) pad(from);
    }
    {
        const size_t from = at;
        for (unsigned i = 0; i < totalModMap && need(2); ++i, at += 2)
            out["modmap"].push_back(fmt("key %u %02x", d[at], d[at + 1]));
        if (totalModMap) pad(from);
    }
    for (unsigned i = 0; i < totalVModMap && need(4); ++i, at += 4)
        out["vmodmap"].push_back(fmt("key %u %04x", d[at], rd16(d + at + 2)));
    if (at != len) out["rest"].push_back(fmt("%zu bytes decoded of %zu", at, len));
    return out;
}

}  // namespace xkbtest

namespace xkbtest {

// A description over key codes 8..255 for the message edge cases: two key types (one
// and two levels), key 8 without groups but with a nonzero action index, key 9 with
// one group of one symbol, every other key without groups; every server-map part
// present, but no key with explicit bits, behaviours or virtual-modifier maps and no
// key in the modifier map; virtual modifier i bound to real modifiers i.  No names.
inline XkbDescPtr edgeCaseDesc() {
    auto* xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    xkb->min_key_code = 8;
    xkb->max_key_code = 255;
    SrvXkbAllocClientMap(xkb, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, 4);
    XkbClientMapPtr map = xkb->map;
    map->num_types = 2;
    map->types[0].num_levels = 1;
    map->types[1].num_levels = 2;
    map->syms[1] = 0x61;
    map->num_syms = 2;
    map->key_sym_map[9] = {{0, 0, 0, 0}, 1, 1, 1};
    SrvXkbAllocServerMap(xkb, XkbExplicitComponentsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask |
                                  XkbVirtualModMapMask, 0);
    xkb->server->key_acts[8] = 1;
    for (unsigned i = 0; i < XkbNumVirtualMods; ++i) xkb->server->vmods[i] = uint8_t(i);
    return xkb;
}

}  // namespace xkbtest
