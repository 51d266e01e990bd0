#!/usr/bin/python3
"""A scripted session server for tests.

It listens on loopback (port chosen by the system, written to --port-file), accepts
one client and runs a script: a JSON list of steps.  Everything it sends and every
client request it receives is written as one JSON object a line to --log, so that a
test can compare what the client saw with what was sent.

Server to client: Plova packets (opcode, length byte, 255 = a 32-bit length
follows, payload), bundles (opcode 90) of zstd-stream or LZ4-block compressed
packets.  Client to server: requests with major opcode 128, a minor opcode and a
16-bit length in 4-byte units (0 = a 32-bit length in units follows).

Steps (every key but "op" is optional unless stated):
  {"op": "send", "packets": [P...], "slices": "random"|"whole"|N, "seed": S}
  {"op": "send_bundles", "method": "zstd"|"lz4", "packets": [P...], "split": K,
   "exponent": E, "flush": "block"|"frame", "reset": true}
      the packets in K groups, one bundle each (whole packets in every bundle).
      zstd: one compression stream, block-flushed at the end of each bundle (or a
      frame a bundle), the reset bit only on the first.  lz4: one raw block each.
  {"op": "send_raw", "hex": "..."} / {"op": "send_file", "path": "...", "opcode": N}
  {"op": "send_file", "path": "...", "bundle": "zstd", "exponent": E, "reset": R}
      the file (zstd frames of whole packets, made by the zstd CLI, say) as one
      bundle; the reset bit when R (default true)
  {"op": "flood", "bytes": N, "packet": P, "read": true}
      the packet P sent again and again until N bytes have gone out; with "read"
      the client's requests are read (and logged with their arrival) meanwhile.
      The log line of the flood carries its start and end ("t0", "t1").
  {"op": "trickle", "packet": P, "every_ms": N, "for_ms": M}
      the packet P every N ms for M ms, reading the client's requests meanwhile;
      the log line gives the send time of each ("times").  In both, "then": Q sends
      the packet Q after each P (an image read after each image, say).
  {"op": "expect", "minor": M, "timeout": seconds}   wait for such a request
  {"op": "requests", "count": N, "timeout": seconds} wait for N more requests
  {"op": "drain", "timeout": seconds}                read requests until EOF/timeout
  {"op": "serve", "until_file": PATH, "until_minor": [M...], "timeout": seconds,
   "then": [P...]}
      reads (and logs) the client's requests until the client ends its stream, the
      file PATH exists (someone outside asks the session to end), a request of one
      of the minor opcodes M arrives (the user closes the session) or the time-out
      passes; the packets P are sent then unless the client has gone.  Logged as
      {"served": "eof" | "file" | "request" | "timeout"}.
  {"op": "file_download", "path": "...", "name": "...", "chunk": N, "timeout": seconds}
      offers the file for saving (opcode 107 with the name), then answers each file
      read of the client (minor 74) that asks for more: first the 8-byte size, then
      the next chunk of at most N bytes (default 65536) a request (opcode 108), until
      an answer says the download is over.  Logged as {"file_download": {"bytes",
      "chunks", "t0", "t1"}} (t0: the first request, t1: the last)
  {"op": "answer", "requests": [A...]}
      standing answers, for every later step (a new "answer" step replaces them):
      each request the client sends is matched against the entries A in turn, and
      the first that matches is answered at once.  {"minor": M, "window": W,
      "packets": [P...]}: a request of minor M (with "window", one whose decoded
      window is W) is answered with the packets P (an exposure report answered by
      the window's drawing, say).  {"minor": 78, "atoms": N}: an atom name query is
      answered with the session's number of that name (slot 111: CARD32 host atom,
      CARD32 number), new names numbered from N on, the same name the same number.
  {"op": "selection_data", "packets": [P...], "count": N, "timeout": seconds}
      answers each of the next N (default 1) requests for the session's selection
      (minor 49) with the packets P (the slot-70 chunks of the data); logged as
      {"selection_data": answered}
  {"op": "wait", "ms": N}
  {"op": "close"}
Times in the log ("t" of a request, "accepted", "eof" when the client ends its
stream, "t0"/"t1" of a flood) are seconds of the monotonic clock.
  Proxy-manager steps (pm_probe, pm_cookie, recv_raw): see proxy_manager.py.
  The connection set-up (setup): see connection_setup.py.
  File transfers (ft_download, ft_upload, ft_remote): see file_transfer.py.
  Session TLS and the negotiation (session_tls, query_desktop, register_device):
  see negotiation.py.
  The server's log for the client's log view (server_log): see server_log.py.
  The XDMCP chooser's hosts and choices, the invalid-host report and the server's
  counters (xdmcp_hosts, xdmcp_choose, xdmcp_invalid_host, perf_counters): see
  session_panels.py.
  The print spool (print_spool): see print_spool.py.
  Smart-card redirection through a PC/SC socket (pcsc_relay): see pcsc_relay.py.
  A drag started in the session: the grab and drag data after the button-1 press
  (drag_source): see drag_drop.py.
The script may also be {"connections": [[steps...], [steps...], ...]}: one list of
steps for each client accepted in turn (the list ends with that client's connection).
A packet P is {"opcode": N, "hex": "..."} or {"opcode": N, "len": L, "seed": S}
(L pseudo-random bytes) or {"opcode": N, "text": "..."} or {"opcode": N, "visuals": [V...],
"tail": K} (the server's visual list: a 48-byte record for each V = {"id", "class", "bits",
"entries", "depth", "red", "green", "blue"}, then K zero bytes); "repeat": R in a
pseudo-random packet stands for R of them with the seeds S, S+1, ...
"""

import argparse
import json
import os
import random
import select
import socket
import ssl
import struct
import sys
import time
import zlib

import connection_setup
import drag_drop
import file_transfer
import input_mappings
import keymap_messages
import negotiation
import pcsc_relay
import print_spool
import proxy_manager
import server_log
import session_panels

PLOVA_BUNDLE = 90


def visual_record(v):
    """One 48-byte visual record: id, class, bits per RGB value, colormap entries, depth,
    the red, green and blue masks, then zeros."""
    rec = struct.pack("<IHHHHIII", v["id"], v["class"], v["bits"], v["entries"], v["depth"],
                      v["red"], v["green"], v["blue"])
    return rec + bytes(48 - len(rec))


def payload_of(p):
    if "visuals" in p:
        return b"".join(visual_record(v) for v in p["visuals"]) + bytes(int(p.get("tail", 0)))
    if "hex" in p:
        return bytes.fromhex(p["hex"])
    if "text" in p:
        return p["text"].encode()
    n = int(p.get("len", 0))
    return random.Random(p.get("seed", n)).randbytes(n)


def expand(packets):
    """A packet with "repeat": R stands for R packets, seeds counting up from its own."""
    out = []
    for p in packets:
        r = int(p.get("repeat", 1))
        if r == 1 or "hex" in p or "text" in p or "visuals" in p:
            out.extend([p] * r)
            continue
        base = p.get("seed", p.get("len", 0))
        for i in range(r):
            q = dict(p)
            q.pop("repeat")
            q["seed"] = base + i
            out.append(q)
    return out


def frame(opcode, payload):
    """Canonical framing: the long-length escape exactly for payloads of 255 or more."""
    n = len(payload)
    if n >= 255:
        return bytes([opcode, 255]) + struct.pack("<I", n) + payload
    return bytes([opcode, n]) + payload


def describe(opcode, payload):
    return {"opcode": opcode, "len": len(payload), "crc": zlib.crc32(payload) & 0xFFFFFFFF}


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0] if len(b) >= o + 2 else None


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0] if len(b) >= o + 4 else None


def text_at(b, o, n):
    return b[o:o + n].decode("utf-8", "replace") if n is not None else None


def d_text(body):
    """CARD16 n, CARD16 0, n bytes of text."""
    n = u16(body, 0)
    return {"n": n, "text": text_at(body, 4, n)}


def d_two_words_text(first, second, text_len_field):
    def d(body):
        a, b = u16(body, 0), u16(body, 2)
        out = {first: a, second: b}
        n = a if text_len_field == first else b
        out["text"] = text_at(body, 4, n)
        return out
    return d


def d_error_report(body):
    """Error report (minor 89): byte 4 the kind (0 a refused Plova packet, 1 an X
    error of the client's host display), the packet's opcode (0 for a host error),
    the error code, n, the 64-bit sequence, then n context bytes (the packet's first
    payload bytes, or the host's 32-byte error) and zeros to 80 bytes."""
    if len(body) < 76:
        return {}
    kind, opcode, result, n = body[0], body[1], body[2], body[3]
    seq = struct.unpack_from("<Q", body, 4)[0]
    data = body[12:76]
    return {"kind": kind, "opcode": opcode, "result": result, "n": n, "sequence": seq,
            "payload": data[:n].hex(), "tail_zero": all(b == 0 for b in data[n:])}


def d_reply_forward(body):
    """Reply forwarding (minor 51): a byte 0, the flags (0 plain, 8 + pad for zlib
    data followed by pad bytes), the remote client, the 32-byte answer header, then
    the data.  The long form (32-bit length) has the same body after its length."""
    if len(body) < 36:
        return {}
    flags = body[1]
    data = body[36:]
    out = {"zero": body[0], "flags": flags, "client": u16(body, 2), "header": body[4:36].hex(),
           "data": data.hex()}
    if flags & 8:
        pad = flags - 8
        try:
            out["inflated"] = zlib.decompressobj().decompress(data[:len(data) - pad]).hex()
        except zlib.error as e:
            out["inflate_error"] = str(e)
    return out


def d_log(body):
    n = u32(body, 0)
    return {"len": n, "text": text_at(body, 4, n)}


def d_trace_comment(body):
    return {"flags": u16(body, 0), "n": u16(body, 2), "text": text_at(body, 4, u16(body, 2))}


def d_file_read(body):
    n = u16(body, 0)
    return {"n": n, "flag": body[2] if len(body) > 2 else None, "text": text_at(body, 4, n)}


def d_share_confirm(body):
    n = u16(body, 0)
    return {"n": n, "choice": body[2] if len(body) > 2 else None, "text": text_at(body, 4, n)}


def d_paste(body):
    n = u16(body, 2)
    return {"paste_type": body[0], "last_packet": body[1], "n": n, "data": body[4:4 + n].hex()}


def d_transfer(body):
    if len(body) < 20:
        return {}
    direction, filetype, action, progress = body[0], body[1], body[2], body[3]
    filesize = struct.unpack_from("<Q", body, 4)[0]
    dl, pl, datalen = u16(body, 12), u16(body, 14), u32(body, 16)
    o = 20
    desktop = text_at(body, o, dl)
    proxy = text_at(body, o + dl, pl)
    data = body[o + dl + pl:o + dl + pl + datalen].hex()
    return {"direction": direction, "filetype": filetype, "action": action, "progress": progress,
            "filesize": filesize, "desktop_fname": desktop, "proxy_fname": proxy, "datalen": datalen,
            "data": data}


def d_rename(body):
    a, b = u16(body, 0), u16(body, 2)
    return {"source": text_at(body, 4, a), "dest": text_at(body, 4 + a, b)}


def d_prompt_reply(body):
    """Six marker bytes (host, user, passwd, command, env, index), 3, 0, then each
    present text as CARD16 length and content, then an optional CARD16-counted key."""
    if len(body) < 8:
        return {}
    names = ["host", "user", "passwd", "command", "env", "index"]
    markers = list(body[0:6])
    out = {"markers": markers, "tag": body[6], "zero": body[7]}
    o = 8
    for name, m in zip(names, markers):
        if m:
            n = u16(body, o)
            out[name] = text_at(body, o + 2, n)
            o += 2 + n
    rest = body[o:]
    if len(rest) >= 2 and u16(rest, 0) and u16(rest, 0) <= len(rest) - 2:
        n = u16(rest, 0)
        out["pubkey"] = rest[2:2 + n].hex()
    return out


def d_txreq(body):
    """CARD16 code, then the code's 16-bit values (the request is padded to 4 bytes);
    code 20 (synchronisation end) carries a CARD32 elapsed time behind its value."""
    values = [u16(body, o) for o in range(2, len(body) - 1, 2)]
    out = {"code": u16(body, 0), "value": u16(body, 2), "values": values}
    if out["code"] == 20:
        out["elapsed"] = u32(body, 4)
    return out


def d_desktop(body):
    """The desktop description: JSON text, zero padding."""
    text = body.rstrip(b"\0").decode("utf-8", "replace")
    try:
        return {"desktop": json.loads(text)}
    except ValueError:
        return {"desktop_text": text}


def d_ping_reply(body):
    """The answer to a Ping: the header alone."""
    return {"ping_reply": True, "extra": len(body)}


def d_echo(body):
    """The answer to an echo (minor 86): CARD16 the value the server sent, CARD16 0."""
    if len(body) < 4:
        return {"short": len(body)}
    return {"echo": u16(body, 0), "pad": u16(body, 2)}


def d_window(body):
    return {"window": u32(body, 0)}


def d_wm_notify(body):
    return {"code": u32(body, 0), "window": u32(body, 4)}


def d_configure_notify(body):
    """CARD32 window, CARD32 sibling, INT16 x, y, CARD16 width, height, INT16 frame x,
    y, CARD16 frame width, height, CARD32 flags."""
    if len(body) < 28:
        return {}
    w, sib = u32(body, 0), u32(body, 4)
    x, y = struct.unpack_from("<hh", body, 8)
    width, height = u16(body, 12), u16(body, 14)
    fx, fy = struct.unpack_from("<hh", body, 16)
    fw, fh = u16(body, 20), u16(body, 22)
    return {"window": w, "sibling": sib, "x": x, "y": y, "width": width, "height": height,
            "frame": [fx, fy, fw, fh], "flags": u32(body, 24)}


def d_copy_selection(body):
    return {"flag": body[0] if body else None}


def d_prompt_cancel(body):
    return {"index": u16(body, 0)}


def d_pointer(body):
    return {"x": u16(body, 0), "y": u16(body, 2)}


def d_button(button, pressed):
    """Button press (minor 18 + button) and release (23 + button), buttons 1 to 5:
    INT16 x, INT16 y."""
    def d(body):
        if len(body) < 4:
            return {}
        x, y = struct.unpack_from("<hh", body, 0)
        return {"button": button, "pressed": pressed, "x": x, "y": y}
    return d


def d_key(body):
    if len(body) < 8:
        return {}
    x, y = struct.unpack_from("<hh", body, 2)
    return {"key": body[0], "x": x, "y": y, "state": u16(body, 6)}


def d_none(body):
    return {}


def d_image_answer(body):
    """The answer to an image read (minor 14), in either length form (the long one
    has a zero 16-bit length and a 32-bit one after it; the body starts behind
    either): CARD8 0, CARD8 tight flags, CARD16 tag, CARD32 bit offset, CARD32 data
    length, the data padded to 4 bytes.  "data" is the hex of the data when it is
    short, its CRC-32 ("data_crc") always; "padding" counts the bytes behind it."""
    if len(body) < 12:
        return {"short": True}
    zero, flag, tag, bit_offset, length = struct.unpack_from("<BBHII", body, 0)
    data = body[12:12 + length]
    out = {"zero": zero, "flag": flag, "tag": tag, "bit_offset": bit_offset, "length": length,
           "short": len(data) < length, "padding": len(body) - 12 - len(data),
           "data_crc": zlib.crc32(data)}
    if length <= 64:
        out["data"] = data.hex()
    return out


def d_exposures(body):
    """Exposure report (minor 10): CARD32 window, then INT16 x, INT16 y, CARD16
    width, CARD16 height for each rectangle."""
    if len(body) < 4:
        return {}
    rects = [list(struct.unpack_from("<hhHH", body, at)) for at in range(4, len(body) - 7, 8)]
    return {"window": u32(body, 0), "rects": rects, "tail": (len(body) - 4) % 8}


def d_atom_query(body):
    """Atom name query (minor 78): CARD32 host atom, CARD16 name length, CARD16 0,
    the name padded to 4 bytes."""
    if len(body) < 8:
        return {}
    atom, n = struct.unpack_from("<IH", body, 0)
    name = body[8:8 + n]
    return {"atom": atom, "name": name.decode("latin-1"), "short": len(name) < n}


def d_property_change(body):
    """Property change from the client (minor 65): CARD32 window, CARD32 property
    and type (session atom numbers), CARD8 format, 3 unused bytes, CARD32 count in
    format units, then the value padded to 4 bytes."""
    if len(body) < 20:
        return {}
    window, prop, type_ = struct.unpack_from("<III", body, 0)
    fmt = body[12]
    count = u32(body, 16)
    size = fmt * count // 8
    data = body[20:20 + size]
    out = {"window": window, "property": prop, "type": type_, "format": fmt, "count": count,
           "short": len(data) < size, "padding": len(body) - 20 - len(data)}
    if size <= 256:
        out["data"] = data.hex()
    return out


# Client requests by minor opcode, as the protocol describes them (not derived from
# the client's encoder).
DECODERS = {
    1: d_none,                                         # QueryDesktop
    3: negotiation.d_accept_device,                    # AcceptDevice (choice 0 without a word)
    12: d_none,                                        # ClientReady
    14: d_image_answer,                                # answer to an image read
    4: d_none,                                         # close the session
    6: d_ping_reply,
    9: d_pointer,                                      # pointer motion
    10: d_exposures,                                   # exposure report
    29: d_two_words_text("choice", "n", "n"),          # XDMCP choice
    30: d_none,                                        # reset
    31: d_none,                                        # trace start (a trace comment follows)
    32: d_none,                                        # trace stop
    34: d_paste,                                       # paste
    35: d_trace_comment,
    36: d_prompt_cancel,
    37: d_prompt_reply,
    38: d_txreq,                                       # session control
    40: d_configure_notify,
    45: d_window,                                      # close a window
    49: d_copy_selection,
    50: d_wm_notify,
    51: d_reply_forward,
    56: d_none,                                        # clear the selection
    57: d_key, 58: d_key,                              # key press / release
    65: d_property_change,                             # a host property of a session window
    78: d_atom_query,                                  # the session's number of a host atom
    67: d_two_words_text("choice", "n", "n"),          # unauthorised X connection
    69: d_text,                                        # suspend description
    72: d_text, 73: d_text, 76: d_text, 80: d_text,    # trace file, file name, cancel, print list
    74: d_file_read,
    75: d_two_words_text("kind", "n", "n"),            # delete a file
    77: d_log,
    79: lambda body: {"keepalive": True},
    81: d_none,                                        # is tracing
    82: d_share_confirm,
    84: keymap_messages.d_keymap,                      # keyboard map / key names
    85: d_desktop,                                     # desktop description
    86: d_echo,                                        # answer to an echo
    89: d_error_report,
    90: d_transfer,
    91: d_two_words_text("n", "option", "n"),          # remote directory listing
    93: d_rename,
}
DECODERS.update(input_mappings.DECODERS)                # keyboard, modifier, pointer mappings
DECODERS.update(pcsc_relay.DECODERS)                    # device redirection
for _b in range(1, 6):
    DECODERS[18 + _b] = d_button(_b, True)            # button press
    DECODERS[23 + _b] = d_button(_b, False)           # button release


def decode_request(minor, body):
    """The fields of a client request; body follows the 4-byte header."""
    d = DECODERS.get(minor)
    return d(body) if d else {}


def then_bytes(step):
    """The packet that follows each packet of a flood or a trickle ("then"), framed."""
    t = step.get("then")
    return frame(t["opcode"], payload_of(t)) if t else b""


class Session:
    def __init__(self, conn, log):
        self.conn = conn
        self.log = log
        self.inbuf = b""
        self.eof = False
        self.arrival = 0.0
        self.answers = []
        self.atom_numbers = {}

    def pending(self):
        """Bytes a TLS layer holds already decrypted (no socket event for them)."""
        p = getattr(self.conn, "pending", None)
        return p() if p else 0

    def write_log(self, obj):
        self.log.write(json.dumps(obj) + "\n")
        self.log.flush()

    # ---- sending -------------------------------------------------------------
    def send_bytes(self, data, slices="whole", seed=0):
        rng = random.Random(seed)
        pos = 0
        while pos < len(data):
            if slices == "random":
                n = rng.randint(1, 1 + min(len(data) - pos, rng.choice([1, 7, 300, 5000, 70000])))
            elif slices == "whole":
                n = len(data) - pos
            else:
                n = int(slices)
            self.conn.sendall(data[pos:pos + n])
            pos += n

    def send_packets(self, step):
        data = b""
        sent = []
        for p in expand(step.get("packets", [])):
            body = payload_of(p)
            data += frame(p["opcode"], body)
            sent.append(describe(p["opcode"], body))
        self.send_bytes(data, step.get("slices", "whole"), step.get("seed", 0))
        self.write_log({"sent": sent})

    def send_bundles(self, step):
        """Groups the packets into `split` bundles.  Each bundle holds whole packets:
        zstd bundles continue one compression stream, each ending with a block flush
        (or, with "flush": "frame", each a whole frame of its own); the reset bit is
        set on the first bundle only.  LZ4 bundles are one raw block each."""
        packets = expand(step.get("packets", []))
        k = max(1, int(step.get("split", 1)))
        e = int(step.get("exponent", 3)) & 0x0F
        per = max(1, (len(packets) + k - 1) // k)
        groups = [packets[i:i + per] for i in range(0, len(packets), per)]
        sent = []
        raws = []
        for g in groups:
            raw = b""
            for p in g:
                body = payload_of(p)
                raw += frame(p["opcode"], body)
                sent.append(describe(p["opcode"], body))
            raws.append(raw)
        bundles = []
        if step.get("method", "zstd") == "zstd":
            import zstandard
            cobj = zstandard.ZstdCompressor(level=3).compressobj()
            for i, raw in enumerate(raws):
                if step.get("flush") == "frame":
                    z = zstandard.ZstdCompressor(level=3).compress(raw)
                else:
                    z = cobj.compress(raw) + cobj.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK)
                header = 0x20 | e | (0x80 if i == 0 and step.get("reset", True) else 0)
                bundles.append(bytes([header]) + z)
        else:
            import lz4.block
            for raw in raws:
                bundles.append(bytes([0x10 | e]) + lz4.block.compress(raw, store_size=False))
        out = b"".join(frame(PLOVA_BUNDLE, b) for b in bundles)
        self.send_bytes(out, step.get("slices", "whole"), step.get("seed", 0))
        self.write_log({"sent": sent, "bundles": len(bundles)})

    def flood(self, step):
        p = step["packet"]
        body = payload_of(p)
        one = frame(p["opcode"], body) + then_bytes(step)
        chunk = one * max(1, (1 << 20) // len(one))
        total = int(step["bytes"])
        t0 = time.monotonic()
        if step.get("read"):
            # Whole packets only, as the loop below sends.
            sent = -(-total // len(one)) * len(one)
            self.flood_reading(one, sent)
        else:
            sent = 0
            while sent + len(chunk) <= total:
                self.conn.sendall(chunk)
                sent += len(chunk)
            while sent < total:
                self.conn.sendall(one)
                sent += len(one)
        self.write_log({"flood": sent // len(one), "bytes": sent, "packet": describe(p["opcode"], body),
                        "t0": t0, "t1": time.monotonic()})

    def flood_reading(self, one, total):
        """Sends `total` bytes of the packet while reading whatever the client sends."""
        data = one * max(1, (1 << 18) // len(one))
        sent = 0
        self.conn.setblocking(False)
        try:
            self.flood_loop(data, total)
        finally:
            self.conn.setblocking(True)

    def flood_loop(self, data, total):
        sent = 0
        while sent < total:
            want_write = [self.conn]
            r, w, _ = select.select([] if self.eof else [self.conn], want_write, [], 0 if self.pending() else 10)
            if r or (self.pending() and not self.eof):
                self.read_available()
            if w:
                # data holds whole packets: the stream stays framed from any offset.
                off = sent % len(data)
                n = min(len(data) - off, total - sent)
                try:
                    sent += self.conn.send(data[off:off + n])
                except (BlockingIOError, InterruptedError, ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    pass
                except ConnectionError:
                    return
        while self.parse_one() is not None:
            pass

    def read_available(self):
        try:
            chunk = self.conn.recv(65536)
        except (BlockingIOError, InterruptedError, ssl.SSLWantReadError):
            return
        except ConnectionError:
            chunk = b""
        if not chunk:
            self.note_eof()
            return
        self.inbuf += chunk
        self.arrival = time.monotonic()
        while self.parse_one() is not None:
            pass

    def trickle(self, step):
        p = step["packet"]
        one = frame(p["opcode"], payload_of(p)) + then_bytes(step)
        every = float(step.get("every_ms", 500)) / 1000.0
        end = time.monotonic() + float(step.get("for_ms", 0)) / 1000.0
        n = 0
        times = []
        while time.monotonic() < end:
            times.append(time.monotonic())
            self.conn.sendall(one)
            n += 1
            # The client's requests meanwhile (keep-alives), so that its writes never block.
            until = time.monotonic() + max(0.0, min(every, end - time.monotonic()))
            while self.next_request(until):
                pass
            time.sleep(max(0.0, until - time.monotonic()))
        self.write_log({"trickle": n, "t1": time.monotonic(), "times": times})

    def note_eof(self):
        if not self.eof:
            self.eof = True
            self.write_log({"eof": time.monotonic()})

    # ---- receiving -----------------------------------------------------------
    def fill(self, deadline):
        if self.eof:
            return False
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        if not self.pending():
            r, _, _ = select.select([self.conn], [], [], left)
            if not r:
                return False
        try:
            chunk = self.conn.recv(65536)
        except ConnectionError:
            chunk = b""
        if not chunk:
            self.note_eof()
            return False
        self.inbuf += chunk
        # Arrival time of the bytes (monotonic seconds), logged with each request
        # they complete.
        self.arrival = time.monotonic()
        return True

    def next_request(self, deadline):
        while True:
            req = self.parse_one()
            if req is not None:
                return req
            if not self.fill(deadline):
                return None

    def parse_one(self):
        b = self.inbuf
        if len(b) < 4:
            return None
        major, minor, words = b[0], b[1], struct.unpack_from("<H", b, 2)[0]
        header = 4
        if words == 0:
            if len(b) < 8:
                return None
            words = struct.unpack_from("<I", b, 4)[0]
            header = 8
        total = words * 4
        if total < header:
            total = header
        if len(b) < total:
            return None
        body = b[header:total]
        self.inbuf = b[total:]
        req = {"major": major, "minor": minor, "words": words, "hex": b[:total].hex(),
               "t": self.arrival}
        if header == 8:
            req["long_length"] = True
        if major == 128 and minor == 2:
            req.update(negotiation.d_register_device(body, 0 if header == 8 else words))
        elif major == 128:
            req.update(decode_request(minor, body))
        self.write_log({"request": req})
        self.answer(req)
        return req

    def answer(self, req):
        """The first standing answer that matches the request, sent at once."""
        if req["major"] != 128:
            return
        for a in self.answers:
            if a.get("minor") != req["minor"]:
                continue
            if "window" in a and req.get("window") != a["window"]:
                continue
            if "atoms" in a:
                if "name" not in req:
                    return
                n = self.atom_numbers.setdefault(req["name"], int(a["atoms"]) + len(self.atom_numbers))
                self.send_packets({"packets": [{"opcode": 111, "hex": struct.pack("<II", req["atom"], n).hex()}]})
            else:
                self.send_packets({"packets": a.get("packets", [])})
            return


def run(script, port_file, log_path):
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    srv.settimeout(30)
    scripts = script["connections"] if isinstance(script, dict) else [script]
    with open(log_path, "a") as log:
        for index, steps in enumerate(scripts):
            try:
                conn, _ = srv.accept()
            except socket.timeout:
                log.write(json.dumps({"error": "no client for connection %d" % index}) + "\n")
                return 2
            if len(scripts) > 1:
                log.write(json.dumps({"connection": index}) + "\n")
            log.write(json.dumps({"accepted": time.monotonic()}) + "\n")
            log.flush()
            rc = run_steps(Session(conn, log), conn, steps)
            if rc != 0:
                return rc
    srv.close()
    return 0


def keep_heap():
    """Keeps freed memory in the process: a chunk a request otherwise returns the
    heap's top to the system after every send and faults it in again for the next."""
    try:
        import ctypes
        libc = ctypes.CDLL(None)
        libc.mallopt(-1, 1 << 30)  # M_TRIM_THRESHOLD
        libc.mallopt(-3, 1 << 24)  # M_MMAP_THRESHOLD: chunks stay on the heap
    except (OSError, AttributeError):
        pass


def file_download(s, step):
    keep_heap()
    with open(step["path"], "rb") as f:
        data = memoryview(f.read())
    chunk = int(step.get("chunk", 65536))
    deadline = time.monotonic() + float(step.get("timeout", 60))
    name = step.get("name", "trace.tgz").encode()
    s.send_bytes(frame(107, struct.pack("<I", len(name)) + name))
    at = -1  # the size goes first
    chunks = 0
    t0 = None
    while True:
        req = s.next_request(deadline)
        if req is None:
            s.write_log({"error": "file download: no answer after %d chunks" % chunks})
            return 2
        if req["minor"] != 74:
            continue
        if t0 is None:
            t0 = req["t"]
        if not req.get("flag"):
            break
        if at < 0:
            payload = struct.pack("<Q", len(data))
            at = 0
        else:
            payload = data[at:at + chunk]
            at += len(payload)
            chunks += 1
        body = struct.pack("<Q", len(payload))
        if len(body) + len(payload) < 255:
            s.conn.sendall(frame(108, body + bytes(payload)))
        else:  # frame() without its copy of the chunk
            s.conn.sendall(bytes([108, 255]) + struct.pack("<I", len(body) + len(payload)) + body + payload)
    s.write_log({"file_download": {"bytes": at, "chunks": chunks, "t0": t0, "t1": time.monotonic()}})
    return 0


# Steps whose code lives in the step modules beside this one.
SHARED_STEPS = {**proxy_manager.STEPS, **connection_setup.STEPS, **negotiation.STEPS,
                **server_log.STEPS, **file_transfer.STEPS, **session_panels.STEPS,
                **print_spool.STEPS, **pcsc_relay.STEPS, **drag_drop.STEPS}


def run_steps(s, conn, script):
    for step in script:
        op = step["op"]
        timeout = float(step.get("timeout", 10))
        if op == "send":
            s.send_packets(step)
        elif op == "send_bundles":
            s.send_bundles(step)
        elif op == "send_raw":
            s.send_bytes(bytes.fromhex(step["hex"]), step.get("slices", "whole"), step.get("seed", 0))
        elif op == "send_file":
            with open(step["path"], "rb") as f:
                data = f.read()
            if step.get("bundle") == "zstd":
                e = int(step.get("exponent", 3)) & 0x0F
                header = 0x20 | e | (0x80 if step.get("reset", True) else 0)
                data = frame(PLOVA_BUNDLE, bytes([header]) + data)
            elif "opcode" in step:
                data = frame(int(step["opcode"]), data)
            s.send_bytes(data, step.get("slices", "whole"), step.get("seed", 0))
        elif op == "flood":
            s.flood(step)
        elif op == "trickle":
            s.trickle(step)
        elif op == "expect":
            deadline = time.monotonic() + timeout
            while True:
                req = s.next_request(deadline)
                if req is None:
                    s.write_log({"error": "expected minor %d" % step["minor"]})
                    return 2
                if req["minor"] == step["minor"]:
                    break
        elif op == "requests":
            deadline = time.monotonic() + timeout
            for _ in range(int(step.get("count", 1))):
                if s.next_request(deadline) is None:
                    s.write_log({"error": "missing requests"})
                    return 2
        elif op == "drain":
            deadline = time.monotonic() + timeout
            while s.next_request(deadline) is not None:
                pass
        elif op == "serve":
            deadline = time.monotonic() + timeout
            path = step.get("until_file")
            minors = set(step.get("until_minor", []))
            reason = "timeout"
            while time.monotonic() < deadline:
                if s.eof:
                    reason = "eof"
                    break
                if path and os.path.exists(path):
                    reason = "file"
                    break
                req = s.next_request(min(deadline, time.monotonic() + 0.1))
                if req is not None and req["minor"] in minors:
                    reason = "request"
                    break
            s.write_log({"served": reason})
            if reason != "eof" and step.get("then"):
                s.send_packets({"packets": step["then"]})
        elif op == "file_download":
            # A chunk a request: its last segment must not wait for the client's ack.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            rc = file_download(s, step)
            if rc != 0:
                return rc
        elif op == "answer":
            s.answers = list(step.get("requests", []))
        elif op == "selection_data":
            deadline = time.monotonic() + timeout
            answered = 0
            while answered < int(step.get("count", 1)):
                req = s.next_request(deadline)
                if req is None:
                    break
                if req["minor"] == 49:
                    s.send_packets(step)
                    answered += 1
            s.write_log({"selection_data": answered})
        elif op == "wait":
            time.sleep(float(step.get("ms", 0)) / 1000.0)
        elif op == "close":
            conn.close()
            s.write_log({"closed": True})
            return 0
        elif op in SHARED_STEPS:
            rc = SHARED_STEPS[op](s, step)
            if rc != 0:
                return rc
        else:
            s.write_log({"error": "unknown step " + op})
            return 2
    conn.close()
    s.write_log({"closed": True})
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--script", required=True, help="JSON file with the list of steps")
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    a = ap.parse_args()
    with open(a.script) as f:
        script = json.load(f)
    sys.exit(run(script, a.port_file, a.log))


if __name__ == "__main__":
    main()
