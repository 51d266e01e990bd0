"""The client's keymap messages (minor 84), decoded for the request log.

Two messages share the minor opcode; the word after the data length tells them
apart: 0x00010000 for the keyboard map, the names mask (0xC0 or 0x2C0) for the
names.  Both carry, after that word, the fields of the XKB GetMap or GetNames reply
and its data blocks, little-endian.  Written from the protocol's layout of those
replies, not from the client's encoder.

Keyboard map, after the 4-byte request header:
  CARD32 n, CARD32 0x00010000, then from offset 12 of the message:
  min, max, CARD16 present, firstType, nTypes, totalTypes, firstKeySym,
  CARD16 totalSyms, nKeySyms, firstKeyAct, CARD16 totalActs, nKeyActs,
  firstKeyBehavior, nKeyBehaviors, totalKeyBehaviors, firstKeyExplicit,
  nKeyExplicit, totalKeyExplicit, firstModMapKey, nModMapKeys, totalModMapKeys,
  firstVModMapKey, nVModMapKeys, totalVModMapKeys, pad, CARD16 virtualMods, pad2,
  then 4n bytes of blocks: key types, key symbols, key actions, behaviours,
  virtual modifiers, explicit components, modifier map, virtual-modifier map.
Names: CARD32 n, CARD32 which, min, max, nTypes, groupNames, CARD16 virtualMods,
  firstKey, nKeys, CARD32 indicators, nRadioGroups, nKeyAliases, CARD16 nKTLevels,
  pad4, then: type name atoms, levels per type (padded), level name atoms, key
  names (which bit 9).
The decoded form lists every block; "decoded" is the number of data bytes the
blocks took, "n_bytes" the announced 4n: they are equal for a well-formed message.
"""

import struct

MAP_WORD = 0x00010000


def pad4(n):
    return (n + 3) & ~3


class Reader:
    def __init__(self, b):
        self.b = b
        self.at = 0
        self.short = False

    def take(self, n):
        if self.at + n > len(self.b):
            self.short = True
            self.at = len(self.b)
            return None
        v = self.b[self.at:self.at + n]
        self.at += n
        return v

    def fmt(self, f):
        v = self.take(struct.calcsize(f))
        return struct.unpack("<" + f, v) if v is not None else None

    def align(self, start):
        self.at = min(len(self.b), start + pad4(self.at - start))


MAP_FIELDS = [("min", "B"), ("max", "B"), ("present", "H"), ("firstType", "B"), ("nTypes", "B"),
              ("totalTypes", "B"), ("firstKeySym", "B"), ("totalSyms", "H"), ("nKeySyms", "B"),
              ("firstKeyAct", "B"), ("totalActs", "H"), ("nKeyActs", "B"), ("firstKeyBehavior", "B"),
              ("nKeyBehaviors", "B"), ("totalKeyBehaviors", "B"), ("firstKeyExplicit", "B"),
              ("nKeyExplicit", "B"), ("totalKeyExplicit", "B"), ("firstModMapKey", "B"),
              ("nModMapKeys", "B"), ("totalModMapKeys", "B"), ("firstVModMapKey", "B"),
              ("nVModMapKeys", "B"), ("totalVModMapKeys", "B"), ("pad", "B"), ("virtualMods", "H"),
              ("pad2", "H")]


def decode_map(body):
    out = {"kind": "map"}
    f = "".join(t for _, t in MAP_FIELDS)
    if len(body) < 8 + struct.calcsize("<" + f):
        return {"kind": "map", "error": "short header"}
    out["n"] = struct.unpack_from("<I", body, 0)[0]
    h = dict(zip([k for k, _ in MAP_FIELDS], struct.unpack_from("<" + f, body, 8)))
    out.update({k: v for k, v in h.items() if not k.startswith("pad")})
    data = body[40:]
    r = Reader(data)
    types = []
    for _ in range(h["nTypes"]):
        v = r.fmt("BBHBBBB")
        if v is None:
            break
        mask, real, vmods, levels, entries, preserve, _pad = v
        t = {"mask": mask, "real": real, "vmods": vmods, "levels": levels, "entries": [], "preserve": []}
        for _ in range(entries):
            e = r.fmt("BBBBHH")
            if e is None:
                break
            t["entries"].append({"active": e[0], "mask": e[1], "level": e[2], "real": e[3], "vmods": e[4]})
        if preserve:
            for _ in range(entries):
                p = r.fmt("BBH")
                if p is None:
                    break
                t["preserve"].append({"mask": p[0], "real": p[1], "vmods": p[2]})
        types.append(t)
    out["types"] = types
    syms = []
    for i in range(h["nKeySyms"]):
        v = r.fmt("BBBBBBH")
        if v is None:
            break
        n = v[6]
        s = r.fmt("%dI" % n) if n else ()
        syms.append({"key": h["firstKeySym"] + i, "kt": list(v[0:4]), "groupInfo": v[4], "width": v[5],
                     "nSyms": n, "syms": list(s or ())})
    out["syms"] = syms
    acts = []
    if h["nKeyActs"]:
        start = r.at
        counts = r.take(h["nKeyActs"]) or b""
        r.align(start)
        for i, c in enumerate(counts):
            a = [(r.take(8) or b"").hex() for _ in range(c)]
            acts.append({"key": h["firstKeyAct"] + i, "count": c, "actions": a})
    out["acts"] = acts
    out["behaviors"] = []
    for _ in range(h["totalKeyBehaviors"]):
        v = r.fmt("BBBB")
        if v is None:
            break
        out["behaviors"].append({"key": v[0], "type": v[1], "data": v[2]})
    out["vmods"] = []
    if h["virtualMods"]:
        start = r.at
        for i in range(16):
            if h["virtualMods"] & (1 << i):
                v = r.take(1)
                out["vmods"].append({"vmod": i, "real": v[0] if v else None})
        r.align(start)
    for name, total, width in (("explicit", "totalKeyExplicit", 2), ("modmap", "totalModMapKeys", 2)):
        start = r.at
        out[name] = []
        for _ in range(h[total]):
            v = r.fmt("BB")
            if v is None:
                break
            out[name].append({"key": v[0], "value": v[1]})
        if h[total]:
            r.align(start)
    out["vmodmap"] = []
    for _ in range(h["totalVModMapKeys"]):
        v = r.fmt("BBH")
        if v is None:
            break
        out["vmodmap"].append({"key": v[0], "value": v[2]})
    out["decoded"] = r.at
    out["n_bytes"] = len(data)
    out["short"] = r.short
    return out


def decode_names(body):
    if len(body) < 28:
        return {"kind": "names", "error": "short header"}
    n, which, mn, mx, n_types, group_names, vmods, first_key, n_keys, indicators, n_rg, n_aliases, n_kt_levels = \
        struct.unpack_from("<IIBBBBHBBIBBH", body, 0)
    out = {"kind": "names", "n": n, "which": which, "min": mn, "max": mx, "nTypes": n_types,
           "groupNames": group_names, "virtualMods": vmods, "firstKey": first_key, "nKeys": n_keys,
           "indicators": indicators, "nRadioGroups": n_rg, "nKeyAliases": n_aliases, "nKTLevels": n_kt_levels}
    data = body[28:]
    r = Reader(data)
    out["typeNames"] = list(r.fmt("%dI" % n_types) or ()) if n_types else []
    start = r.at
    out["levels"] = list(r.take(n_types) or b"")
    r.align(start)
    out["levelNames"] = list(r.fmt("%dI" % n_kt_levels) or ()) if n_kt_levels else []
    out["keyNames"] = []
    if which & (1 << 9):
        for _ in range(n_keys):
            k = r.take(4)
            if k is None:
                break
            out["keyNames"].append(k.rstrip(b"\0").decode("latin-1"))
    out["decoded"] = r.at
    out["n_bytes"] = len(data)
    out["short"] = r.short
    return out


def d_keymap(body):
    """Minor 84: the keyboard map or the names, by the word at body offset 4."""
    if len(body) < 8:
        return {"error": "short"}
    word = struct.unpack_from("<I", body, 4)[0]
    return decode_map(body) if word == MAP_WORD else decode_names(body)
