#!/usr/bin/python3
"""The demo session of scripts/demo.sh: writes the scripted server's steps for one
session, and afterwards tells what happened from the server's log and the client's
output.

  demo_session.py script --cert C --key K [--single] [--until-file F] [--serve-for S]
                         [--root WxH] [--prompt-hex P] [--server-log L [--server-log-chunk N]]
                         [--mutated N [--mutate-seed S]] [--perf-counters N] [--xdmcp-host T ...]
                         [--print-file P] [--ft-root D [--ft-local L]] [--ft-remote L=P] [--drop]
                         [--clipboard T]
                         > script.json
      the proxy manager's probe and cookie steps (over TLS, pinned by the client),
      session TLS, the connection set-up, the negotiation (QueryDesktop answered with
      a deflated configuration in multiple-window mode, or with --single in
      single-window mode with a 1024 x 768 root; automatic reconnects off;
      RegisterDevice accepted, AcceptDevice and ClientReady awaited), then the demo
      desktop: the root named, a cursor, three top-level windows with their titles
      (WM_NAME), solid fills, an image made at run time and sent tight-encoded, a
      line of text in a font built glyph by glyph; then, after the client's first
      keep-alive, its requests are read until the client closes, the file F appears
      (a headless run's screenshot is taken), the user closes the session or S
      seconds pass (--close-after is the same), and the session ends (Quit, then
      the close).  With --prompt-hex the proxy manager's prompt (message 54 with the
      payload P) comes first, after ClientReady, and the desktop follows once the
      client has answered it (request 37).  With --mutated N the desktop is drawn
      only after N mutated packets of every opcode of the X handler table (seeded by
      --mutate-seed; see mutated_phase), the client's own log at debug level, so that
      it names each refused packet.  With --server-log the session first waits
      (up to S seconds) until the user views the server's log, which is then served
      from the file L in messages of N bytes (the scripted server's server_log step).
      With --perf-counters N the server's N made-up counters, and with --xdmcp-host
      the display managers' host texts, follow the desktop.  With --print-file a
      program of the session prints once the desktop is up: the server spools the
      file P (kind 'p', under its base name), tells the client and serves its reads
      until the client has fetched it and asked for the listing again (the scripted
      server's print_spool step, up to S seconds).  With --ft-root the folder D is
      the server's file system for the File and Print Manager (the scripted server's
      ft_peer step, until the file F appears or S seconds pass), and --ft-local sets
      the configuration's "InitialLocalPath" to L.  With --ft-remote L=P the server
      starts a download of the file P to the local path L once the desktop is up
      (the scripted server's ft_remote step; the user is asked first).  With --drop
      the first connection, with "AutoReconnect" and "CrashRecovery" on and a
      reconnect token, is closed once the desktop is up, and the client's second
      connection (which carries the token) gets the session as above.  With
      --clipboard T the session takes CLIPBOARD once the client has pasted the local
      selection (minor 34) and sends the text T when the client asks for it.
  demo_session.py describe [--single] [--root WxH]
      the same desktop as JSON (windows with id, title, geometry, fill colour, the
      image with its pixels as hex of packed red, green, blue, the text's box, the
      cursor's ARGB pixels), for a test that draws the same with another client.
  demo_session.py bench --cert C --key K --go PREFIX [--width W --height H --rounds N
                        --frames F --every-ms E --latency-ms L --probe]
      the road benchmark's session: one window of W x H, then N rounds of F
      full-window tight images sent as fast as the client reads them (round r starts
      once the file PREFIX.r exists), then one image every E ms for L ms (after
      PREFIX.latency exists), then the end.  With --probe a 1 x 1 image read of the
      window follows each image.
  demo_session.py summary --server-log L --client-log C --status N --seconds T [--client NAME]
      prints each step, the packets both ways, error reports, keep-alives, input that
      reached the server, the end, the time from the connection to ClientReady and
      the client's exit status.
"""

import argparse
import json
import os
import random
import re
import struct
import sys
import zlib

# The configuration the QueryDesktop reply carries.
CONFIG = {"AutoReconnect": 0, "CrashRecovery": 0, "ConnectionTimeout": 10, "XAppName": "Demo desktop",
          "DisplayNum": 1, "UserLoginName": "demo", "Width": 1024, "Height": 768, "MultipleWindowMode": 1}
# The single-window variant: the root at a fixed size in one window.
SINGLE_CONFIG = dict(CONFIG, MultipleWindowMode=0, CustomSize=1, CustomWidth=1024, CustomHeight=768, FullScreen=0)

# Minor opcodes of the client's requests, for the summary.
REQUEST_NAMES = {1: "QueryDesktop", 2: "RegisterDevice", 3: "AcceptDevice", 4: "close the session", 9: "pointer motion",
                 12: "ClientReady", 34: "paste", 38: "session control", 40: "configure notification", 45: "window closed", 50: "window-manager notification",
                 56: "clear the selection", 57: "key press", 58: "key release", 74: "log or file read", 77: "client log", 79: "keep-alive",
                 81: "is tracing", 89: "error report"}
for _b in range(1, 6):
    REQUEST_NAMES[18 + _b] = "button %d press" % _b
    REQUEST_NAMES[23 + _b] = "button %d release" % _b

# ---- Plova packets, field by field (little-endian, packed) ---------------------------

CLIENT = 0x00200000          # resource ids of the session's one X client
ROOT = CLIENT + 1
ATOM_WM_NAME, ATOM_STRING = 39, 31
ATOM_WM_NORMAL_HINTS, ATOM_WM_SIZE_HINTS = 40, 41
CW_BACK_PIXEL, CW_CURSOR = 0x2, 0x4000
GC_FOREGROUND, GC_BACKGROUND, GC_FONT = 1 << 2, 1 << 3, 1 << 14


def packet(opcode, payload):
    return {"opcode": opcode, "hex": payload.hex()}


def name_root(w, h):
    """1: CARD32 id, CARD8 0 (the root), INT16 x, y, CARD16 width, height, CARD8 depth."""
    return packet(1, struct.pack("<IBhhHHB", ROOT, 0, 0, 0, w, h, 24))


def create_pixmap(pid, w, h, depth):
    return packet(1, struct.pack("<IBhhHHB", pid, 1, 0, 0, w, h, depth))


def create_gc(gc, depth, values):
    """3: CARD32 gc, CARD8 depth, CARD32 mask, then the 4-byte values of the set bits
    (foreground, background, font) in bit order."""
    mask = 0
    body = b""
    for bit in sorted(values):
        mask |= bit
        body += struct.pack("<I", values[bit])
    return packet(3, struct.pack("<IBI", gc, depth, mask) + body)


def change_gc(gc, values):
    mask = 0
    body = b""
    for bit in sorted(values):
        mask |= bit
        body += struct.pack("<I", values[bit])
    return packet(4, struct.pack("<II", gc, mask) + body)


def fill_rects(drawable, gc, rects):
    """14: CARD32 drawable, CARD32 gc, then INT16 x, y, CARD16 width, height each."""
    return packet(14, struct.pack("<II", drawable, gc) + b"".join(struct.pack("<hhHH", *r) for r in rects))


def create_window(wid, x, y, w, h, attrs):
    """72: CARD32 id, CARD32 parent, CARD8 depth, INT16 x, y, CARD16 width, height,
    border width, CARD32 visual (0: the parent's), CARD32 attribute mask, values."""
    mask = 0
    body = b""
    for bit in sorted(attrs):
        mask |= bit
        body += struct.pack("<I", attrs[bit])
    return packet(72, struct.pack("<IIBhhHHHII", wid, ROOT, 24, x, y, w, h, 0, 0, mask) + body)


def set_title(wid, title):
    """64: CARD8 format, CARD32 window, CARD32 property, CARD32 type, data."""
    return packet(64, struct.pack("<BIII", 8, wid, ATOM_WM_NAME, ATOM_STRING) + title.encode())


def set_position_hints(wid, x, y, w, h):
    """64 with WM_NORMAL_HINTS (type WM_SIZE_HINTS, format 32): flags USPosition |
    PPosition, then x, y, width, height and the other fields 0, as a program that
    asks for its place sets them.  Without them the local window manager places the
    windows of a client that draws on its display as it likes."""
    hints = struct.pack("<5I", 0x1 | 0x4, x & 0xFFFFFFFF, y & 0xFFFFFFFF, w, h) + bytes(4 * 13)
    return packet(64, struct.pack("<BIII", 32, wid, ATOM_WM_NORMAL_HINTS, ATOM_WM_SIZE_HINTS) + hints)


def map_window(wid):
    return packet(59, struct.pack("<I", wid))


def put_image(drawable, x, y, w, h, rgb):
    """20: CARD32 drawable, CARD32 gc (0: a scratch GC), INT16 x, y, CARD16 width,
    height, CARD8 depth, CARD8 tight flags (0x20: one zlib stream), the payload (depth
    24: packed red, green, blue)."""
    return packet(20, struct.pack("<IIhhHHBB", drawable, 0, x, y, w, h, 24, 0x20) + zlib.compress(rgb, 6))


def create_glyph_cursor(cid, source, mask, fg, bg, hx, hy):
    """26: CARD32 cursor, source and mask pixmaps, CARD32 foreground and background
    colours (0x00RRGGBB), CARD16 hot spot x, y."""
    return packet(26, struct.pack("<IIIIIHH", cid, source, mask, fg, bg, hx, hy))


def create_font(fid, first, last, ascent, descent):
    """87: CARD32 font, CARD8 first row, last row, first column, last column, CARD16
    ascent, descent."""
    return packet(87, struct.pack("<IBBBBHH", fid, 0, 0, first, last, ascent, descent))


def add_glyph(fid, code, left, right, width, ascent, descent, rows):
    """88: CARD32 font, CARD8 row, column, flags (0x2: compact metrics), five signed
    bytes of metrics, then ascent + descent rows of (right - left + 7) / 8 bytes,
    unpadded."""
    return packet(88, struct.pack("<IBBBbbbbb", fid, 0, code, 0x2, left, right, width, ascent, descent) + rows)


def draw_text(drawable, gc, x, y, text):
    """84: CARD32 drawable, CARD32 gc, CARD8 kind (1: 8-bit poly text), INT16 x, y,
    the characters."""
    return packet(84, struct.pack("<IIBhh", drawable, gc, 1, x, y) + text.encode("latin-1"))


# ---- The demo desktop ----------------------------------------------------------------

TEXT = "HELLO FROM THE SESSION"
# 5 x 7 glyphs of the text's letters, drawn twice the size.
GLYPHS = {
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
}
GLYPH_W, GLYPH_H, ADVANCE = 10, 14, 12
CURSOR_W = CURSOR_H = 16
CURSOR_FG, CURSOR_BG = 0x000000, 0xFFE000
IMAGE_W, IMAGE_H = 192, 128


def glyph_rows(letter):
    """The letter at twice its size: 14 rows of 2 bytes, the leftmost column in the
    most significant bit (column c is bit 7 - c % 8 of byte c / 8)."""
    out = b""
    for row in GLYPHS[letter]:
        line = bytearray(2)
        for i, c in enumerate(row):
            if c == "1":
                for col in (2 * i, 2 * i + 1):
                    line[col // 8] |= 0x80 >> (col % 8)
        out += bytes(line) * 2
    return out


def demo_image(w, h):
    """A picture made at run time: colour ramps crossed by a checker of 16-pixel squares."""
    out = bytearray()
    for y in range(h):
        for x in range(w):
            check = ((x // 16) + (y // 16)) & 1
            out += bytes([(x * 255 // (w - 1)) ^ (0x40 * check), (y * 255 // (h - 1)), (0xC0 if check else 0x30)])
    return bytes(out)


def cursor_argb():
    """The cursor as ARGB pixels (0xAARRGGBB): a cross of the foreground on the
    background, the whole square opaque."""
    px = []
    for y in range(CURSOR_H):
        for x in range(CURSOR_W):
            on = 7 <= x <= 8 or 7 <= y <= 8
            px.append(0xFF000000 | (CURSOR_FG if on else CURSOR_BG))
    return px


def desktop(single, root):
    """The windows of the demo: id, title, geometry (in the root), fill colour, and
    which of them carries the image and the text (window coordinates)."""
    rw, rh = root
    if single:
        spots = [(40, 40, 400, 260), (480, 60, 480, 300), (140, 400, 560, 300)]
    else:
        spots = [(40, 40, 360, 240), (440, 60, 420, 280), (160, 380, 520, 260)]
    titles = ["Demo window one", "Demo window two", "Demo window three"]
    fills = [0xD03A2F, 0x2F7FD0, 0x3FA950]
    wins = []
    for i, ((x, y, w, h), t, f) in enumerate(zip(spots, titles, fills)):
        wins.append({"id": CLIENT + 0x10 + i, "title": t, "x": min(x, rw - w), "y": min(y, rh - h), "width": w,
                     "height": h, "fill": f})
    return {"root": {"id": ROOT, "width": rw, "height": rh}, "single": bool(single), "windows": wins,
            "image": {"window": wins[1]["id"], "x": 24, "y": 24, "width": IMAGE_W, "height": IMAGE_H},
            "text": {"window": wins[2]["id"], "x": 20, "y": 60, "text": TEXT,
                     "box": [20, 60 - GLYPH_H, ADVANCE * len(TEXT), GLYPH_H]},
            "cursor": {"width": CURSOR_W, "height": CURSOR_H, "xhot": 8, "yhot": 8}}


def desktop_packets(d):
    """The packets that draw the demo desktop."""
    ps = [name_root(d["root"]["width"], d["root"]["height"]), map_window(ROOT)]
    # The cursor from two bitmaps: the mask all ones, the source a cross.
    src, msk, gc1, cursor = CLIENT + 2, CLIENT + 3, CLIENT + 4, CLIENT + 5
    ps += [create_pixmap(src, CURSOR_W, CURSOR_H, 1), create_pixmap(msk, CURSOR_W, CURSOR_H, 1),
           create_gc(gc1, 1, {GC_FOREGROUND: 1}), fill_rects(msk, gc1, [(0, 0, CURSOR_W, CURSOR_H)]),
           change_gc(gc1, {GC_FOREGROUND: 0}), fill_rects(src, gc1, [(0, 0, CURSOR_W, CURSOR_H)]),
           change_gc(gc1, {GC_FOREGROUND: 1}), fill_rects(src, gc1, [(7, 0, 2, CURSOR_H), (0, 7, CURSOR_W, 2)]),
           create_glyph_cursor(cursor, src, msk, CURSOR_FG, CURSOR_BG, d["cursor"]["xhot"], d["cursor"]["yhot"])]
    # A font of the text's letters.
    font = CLIENT + 6
    ps.append(create_font(font, 32, 90, GLYPH_H, 2))
    ps.append(add_glyph(font, 32, 0, 0, ADVANCE, 0, 0, b""))
    for letter in sorted(GLYPHS):
        ps.append(add_glyph(font, ord(letter), 0, GLYPH_W, ADVANCE, GLYPH_H, 0, glyph_rows(letter)))
    gc = DRAW_GC
    ps.append(create_gc(gc, 24, {GC_FOREGROUND: 0, GC_BACKGROUND: 0xFFFFFF, GC_FONT: font}))
    for w in d["windows"]:
        ps += [create_window(w["id"], w["x"], w["y"], w["width"], w["height"],
                             {CW_BACK_PIXEL: w["fill"], CW_CURSOR: cursor}),
               set_title(w["id"], w["title"]),
               set_position_hints(w["id"], w["x"], w["y"], w["width"], w["height"]), map_window(w["id"])]
    for w in d["windows"]:
        ps += [change_gc(gc, {GC_FOREGROUND: w["fill"]}), fill_rects(w["id"], gc, [(0, 0, w["width"], w["height"])])]
    ps += picture_packets(d, d["image"]["window"]) + picture_packets(d, d["text"]["window"])
    return ps


# The GC the desktop draws with (made by desktop_packets).
DRAW_GC = CLIENT + 7


def picture_packets(d, wid):
    """The image and the text, of those the window carries."""
    ps = []
    im, t = d["image"], d["text"]
    if im["window"] == wid:
        ps.append(put_image(wid, im["x"], im["y"], im["width"], im["height"], demo_image(im["width"], im["height"])))
    if t["window"] == wid:
        ps += [change_gc(DRAW_GC, {GC_FOREGROUND: 0xFFFFFF}), draw_text(wid, DRAW_GC, t["x"], t["y"], t["text"])]
    return ps


def selection_data(kind, dest, last, data=b""):
    """70: CARD8 type (for dest 4: 0 CLIPBOARD, else PRIMARY; for data: 1 UTF-8 text),
    CARD8 dest (4 the session took the selection, 1 a chunk of its data), CARD8 last
    (1 on the final chunk), the chunk."""
    return packet(70, struct.pack("<BBB", kind, dest, last) + data)


def exposure_answers(d, clipboard=None):
    """What the session's programs do when a window of theirs is exposed (a client
    that draws on the local display reports it, minor 10): draw it again, the fill
    first.  With the session's numbers of the host atoms the client asks about, and,
    when the session holds the clipboard's text, that text for the client's request
    for it (minor 49)."""
    answers = []
    if clipboard is not None:
        # Once the client has pasted the local selection (minor 34), a program of the
        # session copies the text: the session takes CLIPBOARD.
        answers.append({"minor": 34, "packets": [selection_data(0, 4, 0)]})
        answers.append({"minor": 49, "packets": [selection_data(1, 1, 1, clipboard.encode())]})
    for w in d["windows"]:
        answers.append({"minor": 10, "window": w["id"], "packets": [
            change_gc(DRAW_GC, {GC_FOREGROUND: w["fill"]}),
            fill_rects(w["id"], DRAW_GC, [(0, 0, w["width"], w["height"])])] + picture_packets(d, w["id"])})
    answers.append({"minor": 78, "atoms": SESSION_ATOMS_FROM})
    return [{"op": "answer", "requests": answers}]


# The session's numbers for host atoms that it does not know by name yet.
SESSION_ATOMS_FROM = 400

# ---- Mutated traffic before the desktop ----------------------------------------------

# The mutated packets name resources of a second X client, freed as a whole (opcode
# 91) before the desktop is drawn, so that whatever they made is gone again.
CLIENT2 = 2 * CLIENT
FREE_CLIENT = 91
HANDLER_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "ddx",
                             "handlers", "plova_vector.cpp")
# Left out of the mutations: 18 resets the whole X server (the desktop under test
# with it) and 128 lays a watermark over every window, both valid answers whose
# effect the comparison of the desktop's pixels would have to model.
NOT_MUTATED = {18, 128}
EXTREMES16 = (0, 1, 0x7FFF, 0x8000, 0xFFFF)


def handler_opcodes():
    """Every opcode of the X handler table, in table order."""
    with open(HANDLER_TABLE) as f:
        return [int(n) for n in re.findall(r"\{(\d+), pl[A-Za-z]+\}", f.read()) if int(n) not in NOT_MUTATED]


def scratch_templates():
    """Valid packets of the second client, one list per opcode: the starting points
    of the mutations, and the valid drawing between them (a window of its own with a
    pixmap, a GC, a cursor, a font and its text)."""
    win, pix, gc, cur, font, freed = CLIENT2 + 0x10, CLIENT2 + 2, CLIENT2 + 3, CLIENT2 + 4, CLIENT2 + 5, CLIENT2 + 6
    made = [create_pixmap(pix, 16, 16, 1), create_gc(gc, 24, {GC_FOREGROUND: 0x123456, GC_BACKGROUND: 0}),
            create_pixmap(freed, 8, 8, 24), packet(2, struct.pack("<I", freed)),
            packet(72, struct.pack("<IIBhhHHHII", win, ROOT, 24, 700, 500, 200, 150, 0, 0, CW_BACK_PIXEL) +
                   struct.pack("<I", 0x808080)),
            packet(64, struct.pack("<BIII", 8, win, ATOM_WM_NAME, ATOM_STRING) + b"Scratch"), map_window(win),
            create_glyph_cursor(cur, pix, pix, 0, 0xFFFFFF, 1, 1), create_font(font, 32, 90, GLYPH_H, 2),
            add_glyph(font, ord("H"), 0, GLYPH_W, ADVANCE, GLYPH_H, 0, glyph_rows("H")),
            change_gc(gc, {GC_FONT: font})]
    drawing = [fill_rects(win, gc, [(0, 0, 200, 150), (10, 10, 30, 20)]),
               put_image(win, 5, 5, 16, 8, demo_image(16, 8)), draw_text(win, gc, 20, 40, "HH"),
               packet(57, struct.pack("<II", win, CW_CURSOR) + struct.pack("<I", cur))]
    by_opcode = {}
    for p in made + drawing:
        by_opcode.setdefault(p["opcode"], []).append(bytes.fromhex(p["hex"]))
    ids = (ROOT, win, pix, gc, cur, font, freed, CLIENT2 + 0x999, 0, 0xFFFFFFFF)
    return made, drawing, by_opcode, ids


def mutate(rng, body, ids):
    """One to three changes of the payload: bytes flipped, a cut (to nothing, one,
    three or any length), a 16-bit field at an extreme, a 32-bit field naming the
    root, a freed, unknown or wrong resource, bytes added, or random bytes."""
    b = bytearray(body)
    for _ in range(rng.randint(1, 3)):
        kind = rng.randrange(7)
        if kind == 0 and b:
            for _ in range(rng.randint(1, 4)):
                b[rng.randrange(len(b))] ^= rng.randint(1, 255)
        elif kind == 1:
            b = b[:rng.choice([0, 1, 3, rng.randint(0, len(b))])]
        elif kind == 2 and len(b) >= 2:
            o = rng.randrange(len(b) - 1)
            b[o:o + 2] = struct.pack("<H", rng.choice(EXTREMES16))
        elif kind == 3 and len(b) >= 4:
            o = rng.randrange(0, len(b) - 3)
            b[o:o + 4] = struct.pack("<I", rng.choice(ids))
        elif kind == 4:
            b += rng.randbytes(rng.choice([1, 2, 16, 300]))
        elif kind == 5:
            b = bytearray(rng.randbytes(rng.choice([0, 4, 12, 40, 200])))
        elif kind == 6:
            # Every 16-bit field from one offset on at one extreme: counts and sizes.
            v = struct.pack("<H", rng.choice(EXTREMES16))
            o = rng.randrange(0, len(b) + 1)
            b[o:] = v * ((len(b) - o + 1) // 2)
    return bytes(b)


def mutated_phase(n, seed, root):
    """The steps of N mutated packets: every opcode of the X handler table in turn,
    each from a valid packet of its own (or the root, a GC and 16-bit extremes where
    there is none) mutated, in batches of 50, every other batch in a bundle (zstd and
    LZ4 in turn); between the batches the valid drawing of the second client; then
    that client freed.  The root is named first."""
    rng = random.Random(seed)
    made, drawing, by_opcode, ids = scratch_templates()
    generic = struct.pack("<II", ROOT, CLIENT2 + 3) + struct.pack("<HHHH", 0x7FFF, 0x8000, 0xFFFF, 0) * 4
    opcodes = handler_opcodes()
    steps = [{"op": "send", "packets": [name_root(*root), map_window(ROOT)] + made}]
    batch = []
    for i in range(n):
        op = opcodes[i % len(opcodes)]
        body = rng.choice(by_opcode.get(op, [generic]))
        batch.append({"opcode": op, "hex": mutate(rng, body, ids).hex()})
        if len(batch) == 50 or i == n - 1:
            k = len(steps) // 2
            if k % 2:
                steps.append({"op": "send_bundles", "method": "zstd" if k % 4 == 1 else "lz4", "packets": batch,
                              "split": 2})
            else:
                steps.append({"op": "send", "packets": batch, "slices": "random", "seed": seed + k})
            steps.append({"op": "send", "packets": drawing})
            batch = []
    steps.append({"op": "send", "packets": [packet(FREE_CLIENT, struct.pack("<H", 2))]})
    return steps


def root_size(args):
    if args.root:
        w, h = args.root.lower().split("x")
        return int(w), int(h)
    return (1024, 768) if args.single else (1280, 1024)


def road(args):
    cred = {"cert": args.cert, "key": args.key}
    d = desktop(args.single, root_size(args))
    # Minor 4: the user closed the session; the server then ends it (Quit, 50).
    serve = {"op": "serve", "timeout": args.serve_for, "until_minor": [4], "then": [{"opcode": 50, "hex": ""}]}
    if args.until_file:
        serve["until_file"] = args.until_file
    prompt = []
    if args.prompt_hex:
        prompt = [{"op": "send", "packets": [{"opcode": 54, "hex": args.prompt_hex}]},
                  {"op": "expect", "minor": 37, "timeout": 120}]
    # The user views the server's log once the desktop is up.
    log = []
    if args.server_log:
        log = [{"op": "server_log", "path": args.server_log, "chunk": args.server_log_chunk,
                "timeout": args.serve_for}]
    # The server's counters and the display managers it found, once the desktop is up.
    panels = []
    if args.perf_counters:
        panels.append({"op": "perf_counters", "tick": 4000, "generate": args.perf_counters})
    if args.xdmcp_host:
        panels.append({"op": "xdmcp_hosts", "hosts": args.xdmcp_host})
    # A program of the session prints a document once the desktop is up.
    printing = []
    if args.print_file:
        printing = [{"op": "print_spool", "files": [{"name": os.path.basename(args.print_file), "kind": "p",
                                                     "path": args.print_file}],
                     "until_printed": True, "timeout": args.serve_for}]
    # The server's file system for the File and Print Manager.
    files = []
    if args.ft_root:
        files = [{"op": "ft_peer", "root": args.ft_root, "timeout": args.serve_for}]
        if args.until_file:
            files[0]["until_file"] = args.until_file
    if args.ft_remote:
        local, _, path = args.ft_remote.partition("=")
        files.append({"op": "ft_remote", "direction": 1, "local": local, "path": path,
                      "remote": "/srv/" + os.path.basename(path), "timeout": args.serve_for})
    config = SINGLE_CONFIG if args.single else CONFIG
    if getattr(args, "fullscreen", False):
        config = dict(SINGLE_CONFIG, FullScreen=1, FullScreenToggleKeySym="ffc8")
    if args.ft_local:
        config = dict(config, InitialLocalPath=args.ft_local)
    draw = exposure_answers(d, args.clipboard) + [{"op": "send", "packets": desktop_packets(d)}]
    if args.match_visuals:
        # A session on a translating client starts with MatchVisuals (101): the demo
        # names no visual of its own, and the client answers it by describing its
        # display's keyboard and pointer.
        draw = [{"op": "send", "packets": [packet(101, b"")]}] + draw
    if args.mutated:
        # The root is named before the mutated packets; the client logs at debug level.
        config = dict(config, LogLevel=3)
        draw = mutated_phase(args.mutated, args.mutate_seed, root_size(args)) + \
            [{"op": "send", "packets": desktop_packets(d)[2:]}]
    def negotiation(config):
        return [
            {"op": "pm_probe"},
            dict({"op": "pm_cookie"}, **cred),  # answered with session TLS asked for
            dict({"op": "session_tls"}, **cred),
            {"op": "setup"},
            {"op": "query_desktop", "deflate": True, "config": config},
            {"op": "register_device", "accept": True},
            {"op": "expect", "minor": 3, "timeout": 20},
            {"op": "expect", "minor": 12, "timeout": 20},
        ]
    steps = negotiation(config) + prompt + draw + panels + log + printing + [
        {"op": "expect", "minor": 79, "timeout": 20},
    ] + files + [
        serve,
        {"op": "wait", "ms": 500},
        {"op": "close"},
    ]
    if not args.drop:
        return steps
    # The connection breaks once the desktop is up (the socket closed, no Quit);
    # the client reconnects with the session's token and the desktop is drawn again.
    dropped = dict(config, AutoReconnect=1, CrashRecovery=1, AutoReconnectToken=RECONNECT_TOKEN)
    first = negotiation(dropped) + draw + [{"op": "expect", "minor": 79, "timeout": 20}, {"op": "close"}]
    return {"connections": [first, steps]}


# The token of the session that --drop breaks, with which the client resumes it.
RECONNECT_TOKEN = "demo-resume-7"



BENCH_TITLE = "Road benchmark"


def bench_frame(w, h, k):
    """A full-window frame: colour bands that move with k, as a tight payload."""
    row = bytearray()
    for x in range(w):
        v = (x + 37 * k) & 0xFF
        row += bytes([v, (v * 3) & 0xFF, 255 - v])
    rows = b"".join(bytes(row[(y % 64) * 3:] + row[:(y % 64) * 3]) for y in range(h))
    return rows


def bench_road(args):
    """The benchmark's session: one window of the root's size, then for each round a
    flood of full-window images read as fast as the client takes them, each round
    waiting for the file <go>.<round> (the reference's turn in between), then images
    one at a time for the latency, then the end."""
    cred = {"cert": args.cert, "key": args.key}
    w, h = args.width, args.height
    wid = CLIENT + 0x10
    frame_rgb = bench_frame(w, h, 0)
    image = put_image(wid, 0, 0, w, h, frame_rgb)
    steps = [
        {"op": "pm_probe"},
        dict({"op": "pm_cookie"}, **cred),
        dict({"op": "session_tls"}, **cred),
        {"op": "setup"},
        {"op": "query_desktop", "deflate": True, "config": dict(CONFIG, Width=w, Height=h)},
        {"op": "register_device", "accept": True},
        {"op": "expect", "minor": 3, "timeout": 20},
        {"op": "expect", "minor": 12, "timeout": 20},
        {"op": "send", "packets": [name_root(w, h), map_window(ROOT),
                                   create_window(wid, 0, 0, w, h, {CW_BACK_PIXEL: 0}),
                                   set_title(wid, BENCH_TITLE), map_window(wid), image]},
    ]
    one = len(bytes.fromhex(image["hex"])) + 6
    # With --probe each image is followed by a 1 x 1 image read of the window (21:
    # CARD32 drawable, INT16 x, y, CARD16 width, height, CARD16 sequence, CARD8 0),
    # whose answer (minor 14) comes once the image before it has been drawn.
    probe = {"then": packet(21, struct.pack("<IhhHHHB", wid, 0, 0, 1, 1, 1, 0))} if args.probe else {}
    for r in range(args.rounds):
        steps.append({"op": "serve", "until_file": "%s.%d" % (args.go, r), "timeout": 120})
        steps.append(dict({"op": "flood", "bytes": one * args.frames, "packet": image, "read": True}, **probe))
    steps.append({"op": "serve", "until_file": "%s.latency" % args.go, "timeout": 120})
    steps.append(dict({"op": "trickle", "packet": image, "every_ms": args.every_ms, "for_ms": args.latency_ms},
                      **probe))
    steps += [{"op": "send", "packets": [{"opcode": 50, "hex": ""}]}, {"op": "wait", "ms": 500}, {"op": "close"}]
    return steps


def describe_desktop(args):
    d = desktop(args.single, root_size(args))
    im = d["image"]
    d["image"]["rgb"] = demo_image(im["width"], im["height"]).hex()
    d["cursor"]["argb"] = cursor_argb()
    return d


def read_log(path):
    out = []
    with open(path) as f:
        for raw in f:
            raw = raw.strip()
            if not raw:
                continue
            try:
                out.append(json.loads(raw))
            except ValueError:
                pass
    return out


def summary(args):
    lines = read_log(args.server_log)
    t0 = next((l["accepted"] for l in lines if "accepted" in l), None)
    print("Server side:")
    counts = {}
    first_at = {}
    packets_sent = 0
    for l in lines:
        if "accepted" in l:
            print("  client connected")
        elif "pm" in l:
            tls = l["pm"].get("tls")
            print("  pre-handshake request: step %d, %d bytes%s" %
                  (l["pm"].get("opcode", -1), l["pm"].get("len", 0), " (over %s)" % tls if tls else ""))
        elif "pm_reply" in l:
            print("  pre-handshake answered")
        elif "session_tls" in l:
            print("  session TLS: %s" % l["session_tls"].get("version"))
        elif "setup" in l:
            print("  connection set-up: X11 %d.%d, authorisation \"%s\"" %
                  (l["setup"].get("major", 0), l["setup"].get("minor", 0), l["setup"].get("auth", "")))
        elif "setup_reply" in l:
            print("  set-up accepted")
        elif "query_desktop_reply" in l:
            print("  configuration sent (%s)" % ("deflated" if l["query_desktop_reply"].get("deflated") else "plain"))
        elif "register_device_reply" in l:
            print("  device %s" % ("accepted" if l["register_device_reply"].get("accept") else "to be confirmed"))
        elif "request" in l:
            r = l["request"]
            minor = r.get("minor", -1)
            name = REQUEST_NAMES.get(minor, "request %d" % minor)
            counts[name] = counts.get(name, 0) + 1
            if name not in first_at:
                first_at[name] = r.get("t")
                if minor in (1, 2, 3, 12):
                    print("  %s received" % name)
                elif minor == 79:
                    print("  first keep-alive received")
            if minor == 89:
                print("  error report from the client: opcode %s, result %s" % (r.get("opcode"), r.get("result")))
            elif minor in (57, 58):
                print("  %s: key code %s" % (name, r.get("key")))
            elif 19 <= minor <= 28:
                print("  %s at %s, %s" % (name, r.get("x"), r.get("y")))
            elif minor == 45:
                print("  the user closed window 0x%x" % (r.get("window") or 0))
            elif minor == 77:
                for text in str(r.get("text", "")).splitlines():
                    if text.strip():
                        print("  client log: %s" % text.strip())
        elif "sent" in l:
            packets_sent += len(l["sent"]) if isinstance(l["sent"], list) else 1
        elif "served" in l:
            print("  session served until %s" % {"eof": "the client closed", "file": "the screenshot was taken",
                                                  "request": "the user closed the session",
                                                  "timeout": "the time-out"}.get(l["served"], l["served"]))
        elif "closed" in l:
            print("  server ended the session")
        elif "eof" in l:
            print("  client closed its side")
        elif "error" in l:
            print("  server script: %s" % l["error"])
    if packets_sent:
        print("  session packets sent to the client: %d" % packets_sent)
    if counts:
        print("  requests from the client: " + ", ".join("%s x%d" % kv for kv in sorted(counts.items())))
    if t0 is not None and first_at.get("ClientReady") is not None:
        print("  time from the connection to ClientReady: %.3f s" % (first_at["ClientReady"] - t0))
    elif t0 is not None and first_at.get("QueryDesktop") is not None:
        print("  time from the connection to QueryDesktop: %.3f s" % (first_at["QueryDesktop"] - t0))

    print("Client side:")
    with open(args.client_log, errors="replace") as f:
        text = f.read()
    for line in text.splitlines():
        line = line.strip()
        if line and "pszRemember_Username" not in line:
            print("  " + line)
    # Only the headless session window (no GUI linked) logs the signals it is sent.
    signals = text.count("engine signal ")
    if signals:
        print("  engine signals logged by the headless session window: %d" % signals)
    print("Exit status of %s: %d (after %.1f s)" % (args.client, args.status, args.seconds))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("script")
    s.add_argument("--cert", required=True)
    s.add_argument("--key", required=True)
    s.add_argument("--single", action="store_true", help="single-window mode, a 1024 x 768 root")
    s.add_argument("--fullscreen", action="store_true",
                   help="single-window mode started in full screen (F11 toggles it)")
    s.add_argument("--root", help="root size WxH (default 1280x1024, with --single 1024x768)")
    s.add_argument("--until-file", help="end the session once this file exists")
    s.add_argument("--prompt-hex", help="the payload of a prompt (message 54) sent before the desktop")
    s.add_argument("--serve-for", "--close-after", type=float, default=3600.0,
                   help="end the session after this many seconds (counted from the first keep-alive)")
    s.add_argument("--server-log", help="the server's log, served to the client's log view before the session "
                                         "goes on")
    s.add_argument("--server-log-chunk", type=int, default=4096, help="bytes of the log in each message")
    s.add_argument("--perf-counters", type=int, default=0, help="server counters sent after the desktop")
    s.add_argument("--xdmcp-host", action="append", default=[],
                   help="a display manager's host text sent after the desktop (repeatable)")
    s.add_argument("--print-file", help="a document the session's program prints once the desktop is up")
    s.add_argument("--ft-root", help="the folder that is the server's file system for the File and Print Manager")
    s.add_argument("--ft-local", help="the configuration's InitialLocalPath")
    s.add_argument("--ft-remote", help="L=P: the server starts a download of the file P to the local path L")
    s.add_argument("--mutated", type=int, default=0, help="mutated packets of every opcode before the desktop")
    s.add_argument("--mutate-seed", type=int, default=1, help="the seed of the mutations")
    s.add_argument("--clipboard", help="the session takes CLIPBOARD with this text after the client's paste")
    s.add_argument("--match-visuals", action="store_true",
                   help="start with MatchVisuals, as a session on qorcx does")
    s.add_argument("--drop", action="store_true",
                   help="the first connection breaks once the desktop is up; the second resumes the session")
    b = sub.add_parser("bench")
    b.add_argument("--cert", required=True)
    b.add_argument("--key", required=True)
    b.add_argument("--go", required=True, help="prefix of the files that start each round")
    b.add_argument("--width", type=int, default=1920)
    b.add_argument("--height", type=int, default=1080)
    b.add_argument("--rounds", type=int, default=5)
    b.add_argument("--frames", type=int, default=40)
    b.add_argument("--every-ms", type=int, default=250)
    b.add_argument("--latency-ms", type=int, default=10000)
    b.add_argument("--probe", action="store_true", help="a 1 x 1 image read after each image")
    e = sub.add_parser("describe")
    e.add_argument("--single", action="store_true")
    e.add_argument("--root")
    m = sub.add_parser("summary")
    m.add_argument("--server-log", required=True)
    m.add_argument("--client-log", required=True)
    m.add_argument("--status", type=int, required=True)
    m.add_argument("--seconds", type=float, default=0.0)
    m.add_argument("--client", default="qorc")
    args = ap.parse_args()
    if args.cmd == "script":
        json.dump(road(args), sys.stdout, indent=1)
        print()
    elif args.cmd == "bench":
        json.dump(bench_road(args), sys.stdout)
        print()
    elif args.cmd == "describe":
        json.dump(describe_desktop(args), sys.stdout)
        print()
    else:
        summary(args)


if __name__ == "__main__":
    main()
