"""The server's side of session TLS and of the negotiation, as steps of the
scripted server.

  {"op": "session_tls", "cert": PEM, "key": PEM, "record": N}
      a TLS handshake on the socket (after the pre-handshake); every later step
      reads and writes through it.  "record": the most plain bytes per TLS record
      (default 16384): with a small value one write of the server goes out as many
      small records in one TCP write.  Logged as {"session_tls": {"version": ...}}.
  {"op": "query_desktop", "config": {...} | "config_text": "...", "deflate": bool,
   "status": 1, "j": J, "words": L, "trailing_hex": "...", "timeout": seconds}
      waits for QueryDesktop (minor 1) and answers with the configuration block
      (deflated with "deflate"); "j" and "words" override the header's J and L.
  {"op": "register_device", "accept": true, "unmatch": N, "message": "...",
   "packets": [P...], "timeout": seconds}
      waits for RegisterDevice (minor 2), which the request log shows with its
      document ("device", "keys" in the order sent, "big" for the long form), and
      answers accepted (byte 1 = 1) or asks for a confirmation with the mismatch
      flags and the message; the packets P follow in the same write.
"""

import json
import select
import ssl
import struct
import time
import zlib


class TlsConn:
    """A server TLS connection over the session's socket through memory buffers, with
    the socket object's calls that the scripted server uses."""

    def __init__(self, sock, cert, key, record=0, preread=b""):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.num_tickets = 0
        self.sock = sock
        self.inc = ssl.MemoryBIO()
        self.out = ssl.MemoryBIO()
        self.obj = ctx.wrap_bio(self.inc, self.out, server_side=True)
        self.record = int(record) if record else 16384
        self.unsent = b""
        if preread:
            self.inc.write(preread)

    def fileno(self):
        return self.sock.fileno()

    def pending(self):
        return self.obj.pending() + (1 if self.inc.pending else 0)

    def setblocking(self, flag):
        self.sock.setblocking(flag)

    def close(self):
        self.sock.close()

    def handshake(self, deadline):
        while True:
            try:
                self.obj.do_handshake()
                self._push(True)
                return True
            except ssl.SSLWantReadError:
                self._push(True)
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                    return False
                chunk = self.sock.recv(65536)
                if not chunk:
                    return False
                self.inc.write(chunk)

    def _push(self, block):
        self.unsent += self.out.read()
        while self.unsent:
            try:
                n = self.sock.send(self.unsent)
            except (BlockingIOError, InterruptedError):
                if not block:
                    return
                select.select([], [self.sock], [], 5)
                continue
            self.unsent = self.unsent[n:]

    def _encrypt(self, data):
        for i in range(0, len(data), self.record):
            self.obj.write(data[i:i + self.record])

    def sendall(self, data):
        self._encrypt(data)
        self._push(True)

    def send(self, data):
        """Non-blocking form: takes at most 256 KiB of plain bytes once the earlier
        records are out."""
        self._push(False)
        if self.unsent:
            raise BlockingIOError()
        piece = data[:1 << 18]
        self._encrypt(piece)
        self._push(False)
        return len(piece)

    def recv(self, n):
        while True:
            try:
                return self.obj.read(n)
            except ssl.SSLWantReadError:
                self._push(True)
                chunk = self.sock.recv(65536)  # BlockingIOError in non-blocking mode
                if not chunk:
                    return b""
                self.inc.write(chunk)
            except (ssl.SSLZeroReturnError, ssl.SSLEOFError):
                return b""


def session_tls(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 10))
    pre, s.inbuf = s.inbuf, b""
    t = TlsConn(s.conn, step["cert"], step["key"], step.get("record", 0), pre)
    if not t.handshake(deadline):
        s.write_log({"error": "session TLS handshake failed"})
        return 2
    s.conn = t
    s.write_log({"session_tls": {"version": t.obj.version(), "record": t.record}})
    return 0


def wait_minor(s, minor, deadline):
    while True:
        req = s.next_request(deadline)
        if req is None:
            s.write_log({"error": "expected minor %d" % minor})
            return None
        if req["minor"] == minor:
            return req


def query_desktop(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 10))
    if wait_minor(s, 1, deadline) is None:
        return 2
    if "config_text" in step:
        block = step["config_text"].encode()
    elif "config" in step:
        block = json.dumps(step["config"]).encode()
    else:
        block = b""
    flags = 0
    if step.get("deflate") and block:
        block = zlib.compress(block)
        flags |= 1
    j = int(step.get("j", len(block)))
    padded = block + b"\0" * (-len(block) % 4)
    words = int(step.get("words", len(padded) // 4))
    body = (padded + b"\0" * (4 * words))[:4 * words]
    head = struct.pack("<BBHIIIII", 1, int(step.get("status", 1)), 0, words, flags, 0, j, 0) + b"\0" * 8
    data = head + body + bytes.fromhex(step.get("trailing_hex", ""))
    s.conn.sendall(data)
    s.write_log({"query_desktop_reply": {"len": len(data), "words": words, "j": j, "deflated": bool(flags)}})
    return 0


def register_device(s, step):
    import fake_session_server as fss
    deadline = time.monotonic() + float(step.get("timeout", 10))
    if wait_minor(s, 2, deadline) is None:
        return 2
    if step.get("accept", True):
        head = struct.pack("<BBHIII", 1, 1, 0, 0, 0, 0) + b"\0" * 16
    else:
        msg = step.get("message", "").encode()
        padded = msg + b"\0" * (-len(msg) % 4)
        head = struct.pack("<BBHIII", 1, 0, 0, len(padded) // 4, int(step.get("unmatch", 0)), len(msg))
        head += b"\0" * 16 + padded
    data = head
    sent = []
    for p in fss.expand(step.get("packets", [])):
        body = fss.payload_of(p)
        data += fss.frame(p["opcode"], body)
        sent.append(fss.describe(p["opcode"], body))
    s.conn.sendall(data)
    s.write_log({"register_device_reply": {"accept": bool(step.get("accept", True)), "len": len(head)},
                 "sent": sent})
    return 0


def d_register_device(body, words_field):
    raw = body.rstrip(b"\0")
    try:
        text = zlib.decompressobj().decompress(raw)
        deflated = True
    except zlib.error:
        text, deflated = raw, False
    out = {"deflated": deflated, "big": words_field == 0, "doc_len": len(text)}
    try:
        doc = json.loads(text.decode("utf-8"))
        out["device"] = doc
        out["keys"] = list(doc.keys()) if isinstance(doc, dict) else []
    except (ValueError, UnicodeDecodeError) as e:
        out["error"] = str(e)
    return out


def d_accept_device(body):
    return {"choice": struct.unpack_from("<I", body, 0)[0] if len(body) >= 4 else 0}


STEPS = {"session_tls": session_tls, "query_desktop": query_desktop, "register_device": register_device}
