"""The session's side of smart-card redirection, for the scripted session server.

  {"op": "pcsc_relay", "socket": PATH, "ready_file": PATH, "name": "reader",
   "first_id": N, "type": T, "until_file": PATH, "clients": K, "timeout": seconds}
      listens on the Unix stream socket PATH, which a PC/SC client reaches through
      "PCSCLITE_CSOCK_NAME" (the file ready_file appears once it listens).  Each
      client connection becomes a device: a Create (Plova 131, op 1, the next id from
      first_id, type T (default 5), the name) is sent to the client under test, and
      once its create reply (minor 96, op 1) says status 0 the PC/SC client's bytes go
      to it as op-5 Data messages, in the order they came.  The device-data messages
      (minor 96, op 5) of the client under test go back to the PC/SC client of their
      id.  A PC/SC client that ends its stream is followed by a Destroy (op 2); a
      refused create closes the PC/SC client.  The step ends when K clients have
      come and gone, the file until_file exists, the client under test ends its
      stream or the time-out passes.  Logged as {"pcsc_relay": {"clients", "refused",
      "to_device", "from_device", "end"}}; each create reply is logged on its own as
      {"device_created": {"id", "status"}}.

Requests of minor 96 are decoded (d_device) into "op", "id" and "status" (op 1) or
"n" and "data" (op 5, the data's hex), "padding" the bytes behind the data.
"""

import os
import select
import socket
import struct
import time

SLOT = 131


def d_device(body):
    """Device redirection (minor 96): CARD8 op, three zero bytes, CARD32 id, then
    CARD32 status (op 1, create reply) or CARD32 n and n bytes padded to 4 (op 5)."""
    if len(body) < 12:
        return {"short": True}
    op, id_, value = body[0], struct.unpack_from("<I", body, 4)[0], struct.unpack_from("<I", body, 8)[0]
    out = {"op": op, "id": id_, "zero": all(b == 0 for b in body[1:4])}
    if op == 1:
        out["status"] = value
    elif op == 5:
        data = body[12:12 + value]
        out.update({"n": value, "data": data.hex(), "short": len(data) < value,
                    "padding": len(body) - 12 - len(data)})
    return out


def frame(payload):
    n = len(payload)
    if n >= 255:
        return bytes([SLOT, 255]) + struct.pack("<I", n) + payload
    return bytes([SLOT, n]) + payload


def create_packet(id_, type_, name):
    return frame(struct.pack("<BIBI", 1, id_, type_, len(name)) + name)


def data_packet(id_, data):
    return frame(struct.pack("<BII", 5, id_, len(data)) + data)


def destroy_packet(id_):
    return frame(struct.pack("<BI", 2, id_))


class Channel:
    def __init__(self, sock, id_):
        self.sock = sock
        self.id = id_
        self.created = False
        self.queued = []


def pcsc_relay(s, step):
    path = step["socket"]
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    lsock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    lsock.bind(path)
    lsock.listen(16)
    if step.get("ready_file"):
        with open(step["ready_file"] + ".tmp", "w") as f:
            f.write(path)
        os.rename(step["ready_file"] + ".tmp", step["ready_file"])
    name = step.get("name", "PC/SC reader").encode()
    type_ = int(step.get("type", 5))
    next_id = int(step.get("first_id", 1))
    want = step.get("clients")
    until = step.get("until_file")
    deadline = time.monotonic() + float(step.get("timeout", 60))
    channels = {}     # id -> Channel
    by_sock = {}      # socket -> Channel
    stats = {"clients": 0, "refused": 0, "to_device": 0, "from_device": 0}
    end = "timeout"

    def drop(ch, destroy):
        by_sock.pop(ch.sock, None)
        channels.pop(ch.id, None)
        ch.sock.close()
        if destroy and not s.eof:
            try:
                s.conn.sendall(destroy_packet(ch.id))
            except OSError:
                s.note_eof()

    def on_request(req):
        if req.get("major") != 128 or req.get("minor") != 96:
            return
        ch = channels.get(req.get("id"))
        if req.get("op") == 1:
            s.write_log({"device_created": {"id": req.get("id"), "status": req.get("status")}})
            if ch is None:
                return
            if req.get("status") != 0:
                stats["refused"] += 1
                drop(ch, False)
                return
            ch.created = True
            for data in ch.queued:
                s.conn.sendall(data_packet(ch.id, data))
            ch.queued = []
        elif req.get("op") == 5 and ch is not None:
            stats["from_device"] += 1
            try:
                ch.sock.sendall(bytes.fromhex(req.get("data", "")))
            except OSError:
                pass

    try:
        while True:
            if want is not None and stats["clients"] >= int(want) and not channels:
                end = "clients"
                break
            if until and os.path.exists(until):
                end = "file"
                break
            if s.eof:
                end = "eof"
                break
            left = deadline - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([lsock, s.conn] + list(by_sock), [], [], min(left, 0.1))
            for sock in r:
                if sock is lsock:
                    c, _ = lsock.accept()
                    ch = Channel(c, next_id)
                    next_id += 1
                    stats["clients"] += 1
                    channels[ch.id] = ch
                    by_sock[c] = ch
                    s.conn.sendall(create_packet(ch.id, type_, name))
                elif sock is s.conn:
                    # Readable: fill() reads at once (or notes the end of the stream).
                    if not s.fill(time.monotonic() + 1):
                        continue
                    while True:
                        req = s.parse_one()
                        if req is None:
                            break
                        on_request(req)
                else:
                    ch = by_sock.get(sock)
                    if ch is None:
                        continue
                    try:
                        data = sock.recv(65536)
                    except OSError:
                        data = b""
                    if not data:
                        drop(ch, ch.created)
                        continue
                    stats["to_device"] += 1
                    if ch.created:
                        s.conn.sendall(data_packet(ch.id, data))
                    else:
                        ch.queued.append(data)
    finally:
        for ch in list(channels.values()):
            ch.sock.close()
        lsock.close()
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
    stats["end"] = end
    s.write_log({"pcsc_relay": stats})
    return 0


STEPS = {"pcsc_relay": pcsc_relay}
DECODERS = {96: d_device}
