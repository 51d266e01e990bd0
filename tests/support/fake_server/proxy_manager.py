"""The proxy manager's side of the pre-handshake, as steps of the scripted server.

Every message has a 12-byte header: magic (2 bytes, little-endian; "TQ" from the
client, "TP" in a reply), opcode (the step, or the reply's result code), val 0, the
request id (4 bytes, echoed as received) and the big-endian length of the whole
message.

  {"op": "pm_probe", ...reply options}
      reads the bare step-27 header and answers
  {"op": "pm_cookie", "cert": PEM, "key": PEM, ...reply options}
      runs a TLS server over the plain socket (ssl.MemoryBIO, no session tickets),
      reads the step-18 header and the cookie, answers over TLS, and then goes back
      to plain text without a close_notify, as the client does
  {"op": "recv_raw", "count": N, "timeout": seconds}
      reads N plain bytes and logs them
Reply options: "code" (default 0), "extra_hex" (default "" for step 27 and "01" for
step 18), "magic" (default 0x5054), "reqid_xor" (default 0: the id is echoed),
"len" (the header's length, default the true one), "silent": true (no reply: the
server waits until the client closes or "timeout" passes).
Each received header is logged as {"pm": {...}}, each reply as {"pm_reply": {...}}.
"""

import select
import socket
import ssl
import struct
import time


class _Buffer:
    def __init__(self):
        self.inbuf = b""


def recv_exact(s, n, deadline, reader=None):
    """n bytes from the session's buffer and socket (or from reader(deadline))."""
    while len(s.inbuf) < n:
        if reader is not None:
            chunk = reader(deadline)
            if not chunk:
                return None
            s.inbuf += chunk
        elif not s.fill(deadline):
            return None
    data, s.inbuf = s.inbuf[:n], s.inbuf[n:]
    return data


def describe_header(h):
    magic, opcode, val, reqid = struct.unpack_from("<HBBI", h, 0)
    length = struct.unpack_from(">I", h, 8)[0]
    return {"header": h.hex(), "magic": magic, "opcode": opcode, "val": val, "reqid": reqid, "len": length}


def reply_bytes(step, got, opts):
    extra = bytes.fromhex(opts.get("extra_hex", "01" if step == 18 else ""))
    length = int(opts.get("len", 12 + len(extra)))
    reqid = got["reqid"] ^ int(opts.get("reqid_xor", 0))
    header = struct.pack("<HBBI", int(opts.get("magic", 0x5054)), int(opts.get("code", 0)), 0, reqid)
    return header + struct.pack(">I", length) + extra


def wait_for_close(s, deadline):
    while s.fill(deadline):
        pass


class TlsOverSocket:
    """A TLS server connection through memory buffers over the session's socket."""

    def __init__(self, s, cert, key):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.num_tickets = 0
        self.s = s
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = ctx.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def pump_out(self):
        data = self.outgoing.read()
        if data:
            self.s.conn.sendall(data)

    def feed(self, deadline):
        """Moves socket bytes (first any the session had buffered) into the TLS input."""
        if self.s.inbuf:
            chunk, self.s.inbuf = self.s.inbuf, b""
        else:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            r, _, _ = select.select([self.s.conn], [], [], left)
            if not r:
                return False
            try:
                chunk = self.s.conn.recv(65536)
            except ConnectionError:
                chunk = b""
            if not chunk:
                self.s.eof = True
                return False
        self.incoming.write(chunk)
        return True

    def handshake(self, deadline):
        while True:
            try:
                self.obj.do_handshake()
                self.pump_out()
                return True
            except ssl.SSLWantReadError:
                self.pump_out()
                if not self.feed(deadline):
                    return False

    def read(self, deadline):
        while True:
            try:
                return self.obj.read(65536)
            except ssl.SSLWantReadError:
                self.pump_out()
                if not self.feed(deadline):
                    return b""

    def write(self, data):
        self.obj.write(data)
        self.pump_out()

    def leave(self):
        """Back to plain text: no close_notify; any bytes not yet read stay plain."""
        self.s.inbuf = self.incoming.read() + self.s.inbuf


def answer(s, step, got, opts, send, deadline):
    if opts.get("silent"):
        s.write_log({"pm_reply": {"silent": True}})
        wait_for_close(s, deadline)
        return False
    data = reply_bytes(step, got, opts)
    send(data)
    s.write_log({"pm_reply": {"hex": data.hex()}})
    return True


def pm_probe(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 10))
    h = recv_exact(s, 12, deadline)
    if h is None:
        s.write_log({"error": "no step-27 header"})
        return 2
    got = describe_header(h)
    s.write_log({"pm": got})
    answer(s, 27, got, step, s.conn.sendall, deadline)
    return 0


def pm_cookie(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 10))
    tls = TlsOverSocket(s, step["cert"], step["key"])
    if not tls.handshake(deadline):
        s.write_log({"error": "TLS handshake failed"})
        return 2
    # The header and the cookie arrive over TLS: they are read through a buffer of
    # their own, so that the session's plain buffer stays untouched.
    v = _Buffer()

    def reader(dl):
        return tls.read(dl)

    h = recv_exact(v, 12, deadline, reader)
    if h is None:
        s.write_log({"error": "no step-18 header"})
        return 2
    got = describe_header(h)
    body = recv_exact(v, max(0, got["len"] - 12), deadline, reader)
    if body is None:
        s.write_log({"error": "short step-18 cookie"})
        return 2
    got["cookie"] = body.rstrip(b"\0").decode("utf-8", "replace")
    got["cookie_terminated"] = body.endswith(b"\0")
    got["tls"] = tls.obj.version()
    s.write_log({"pm": got})
    answered = answer(s, 18, got, step, tls.write, deadline)
    if answered:
        tls.leave()
    return 0


def recv_raw(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 10))
    data = recv_exact(s, int(step["count"]), deadline)
    if data is None:
        s.write_log({"error": "missing raw bytes"})
        return 2
    s.write_log({"raw": data.hex()})
    return 0


STEPS = {"pm_probe": pm_probe, "pm_cookie": pm_cookie, "recv_raw": recv_raw}
