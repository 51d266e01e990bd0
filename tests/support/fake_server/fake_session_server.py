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
  {"op": "flood", "bytes": N, "packet": P}
      the packet P sent again and again until N bytes have gone out
  {"op": "expect", "minor": M, "timeout": seconds}   wait for such a request
  {"op": "requests", "count": N, "timeout": seconds} wait for N more requests
  {"op": "drain", "timeout": seconds}                read requests until EOF/timeout
  {"op": "wait", "ms": N}
  {"op": "close"}
  Proxy-manager steps (pm_probe, pm_cookie, recv_raw): see proxy_manager.py.
The script may also be {"connections": [[steps...], [steps...], ...]}: one list of
steps for each client accepted in turn (the list ends with that client's connection).
A packet P is {"opcode": N, "hex": "..."} or {"opcode": N, "len": L, "seed": S}
(L pseudo-random bytes) or {"opcode": N, "text": "..."}; "repeat": R in a
pseudo-random packet stands for R of them with the seeds S, S+1, ...
"""

import argparse
import json
import random
import select
import socket
import struct
import sys
import time
import zlib

import proxy_manager

PLOVA_BUNDLE = 90


def payload_of(p):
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
        if r == 1 or "hex" in p or "text" in p:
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


def decode_request(minor, body):
    """Decoders for the requests the engine tests look at; body follows the header."""
    if minor == 89 and len(body) >= 76:
        opcode, result, n = body[1], body[2], body[3]
        seq = struct.unpack_from("<Q", body, 4)[0]
        data = body[12:76]
        return {"opcode": opcode, "result": result, "n": n, "sequence": seq,
                "payload": data[:n].hex(), "tail_zero": all(b == 0 for b in data[n:]),
                "pad_zero": body[0] == 0}
    if minor == 79:
        return {"keepalive": True}
    if minor == 77 and len(body) >= 4:
        n = struct.unpack_from("<I", body, 0)[0]
        return {"len": n, "text": body[4:4 + n].decode("utf-8", "replace")}
    return {}


class Session:
    def __init__(self, conn, log):
        self.conn = conn
        self.log = log
        self.inbuf = b""
        self.eof = False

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
        one = frame(p["opcode"], body)
        chunk = one * max(1, (1 << 20) // len(one))
        total = int(step["bytes"])
        sent = 0
        while sent + len(chunk) <= total:
            self.conn.sendall(chunk)
            sent += len(chunk)
        while sent < total:
            self.conn.sendall(one)
            sent += len(one)
        self.write_log({"flood": sent // len(one), "bytes": sent, "packet": describe(p["opcode"], body)})

    # ---- receiving -----------------------------------------------------------
    def fill(self, deadline):
        if self.eof:
            return False
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        r, _, _ = select.select([self.conn], [], [], left)
        if not r:
            return False
        try:
            chunk = self.conn.recv(65536)
        except ConnectionError:
            chunk = b""
        if not chunk:
            self.eof = True
            return False
        self.inbuf += chunk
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
        req = {"major": major, "minor": minor, "words": words, "hex": b[:total].hex()}
        if major == 128:
            req.update(decode_request(minor, body))
        self.write_log({"request": req})
        return req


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
                log.flush()
            rc = run_steps(Session(conn, log), conn, steps)
            if rc != 0:
                return rc
    srv.close()
    return 0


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
        elif op == "wait":
            time.sleep(float(step.get("ms", 0)) / 1000.0)
        elif op == "close":
            conn.close()
            s.write_log({"closed": True})
            return 0
        elif op in proxy_manager.STEPS:
            rc = proxy_manager.STEPS[op](s, step)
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
