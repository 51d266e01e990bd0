"""The server's side of file transfers started by the client, as steps of the
scripted server.  Transfer messages go out as message 115 (24-byte header: direction,
file type, action, progress code, CARD64 size, CARD32 local name, remote name and
data lengths, then the names and the data); the client's transfer requests (minor 90)
are read and logged decoded as every request is.

  {"op": "ft_download", "path": P, "remote": R, "chunk": N, "type": T,
   "abort_after": K, "drop_after": K, "size": S, "timeout": seconds}
      waits for the client's code-0 request of direction 1, answers 3 (ready) with
      the size of the file P (or S when given), waits for the client's 5, then sends
      the file in chunks of N bytes (default 65536) as code 4, each after the client's
      5 to the one before, and ends with code 8.  "abort_after": K sends code 6 after
      K chunks instead; "drop_after": K closes the connection after K chunks.
  {"op": "ft_upload", "save": P, "timeout": seconds}
      waits for the client's code-0 request of direction 2, answers 3, then answers
      every chunk (code 4) with code 5 until the client sends 8; the chunks are kept
      in the file P.
Each step logs {"ft": {"step": ..., "result": "done" | "aborted" | "dropped" |
"cancelled" | "timeout", "bytes": N}}.
"""

import struct
import time

OPCODE = 115


def message(direction, ftype, action, code, size, local, remote, data=b""):
    lb, rb = local.encode(), remote.encode()
    return struct.pack("<BBBBQIII", direction, ftype, action, code, size, len(lb), len(rb), len(data)) + lb + rb + data


def send(s, payload):
    """One message 115 in the server's framing (a 32-bit length from 255 bytes on)."""
    n = len(payload)
    head = bytes([OPCODE, 255]) + struct.pack("<I", n) if n >= 255 else bytes([OPCODE, n])
    s.conn.sendall(head + payload)


def next_transfer(s, deadline):
    """The client's next transfer request (minor 90), or None at the time-out or EOF."""
    while True:
        req = s.next_request(deadline)
        if req is None:
            return None
        if req.get("minor") == 90:
            return req


def log(s, step, result, n):
    s.write_log({"ft": {"step": step, "result": result, "bytes": n}})


def ft_download(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 30))
    with open(step["path"], "rb") as f:
        data = f.read()
    size = int(step.get("size", len(data)))
    chunk = int(step.get("chunk", 65536))
    ftype = int(step.get("type", 1))
    start = next_transfer(s, deadline)
    if start is None or start["progress"] != 0 or start["direction"] != 1:
        log(s, "ft_download", "timeout", 0)
        return 2
    local, remote = start["desktop_fname"], step.get("remote", start["proxy_fname"])
    send(s, message(1, ftype, start["action"], 3, size, local, remote))
    sent = 0
    chunks = 0
    while True:
        req = next_transfer(s, deadline)
        if req is None:
            log(s, "ft_download", "timeout", sent)
            return 2
        if req["progress"] in (6, 7):
            log(s, "ft_download", "cancelled", sent)
            return 0
        if req["progress"] != 5:
            continue
        if "abort_after" in step and chunks == int(step["abort_after"]):
            send(s, message(1, ftype, start["action"], 6, size, local, remote))
            log(s, "ft_download", "aborted", sent)
            return 0
        if "drop_after" in step and chunks == int(step["drop_after"]):
            s.conn.close()
            log(s, "ft_download", "dropped", sent)
            return 1
        if sent >= len(data):
            send(s, message(1, ftype, start["action"], 8, size, local, remote))
            log(s, "ft_download", "done", sent)
            return 0
        piece = data[sent:sent + chunk]
        send(s, message(1, ftype, start["action"], 4, size, local, remote, piece))
        sent += len(piece)
        chunks += 1


def ft_upload(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 30))
    start = next_transfer(s, deadline)
    if start is None or start["progress"] != 0 or start["direction"] != 2:
        log(s, "ft_upload", "timeout", 0)
        return 2
    local, remote, ftype = start["desktop_fname"], start["proxy_fname"], start["filetype"]
    send(s, message(2, ftype, start["action"], 3, 0, local, remote))
    got = bytearray()
    while True:
        req = next_transfer(s, deadline)
        if req is None:
            log(s, "ft_upload", "timeout", len(got))
            return 2
        if req["progress"] == 4:
            got += bytes.fromhex(req["data"])
            send(s, message(2, ftype, start["action"], 5, req["filesize"], local, remote))
        elif req["progress"] == 8:
            with open(step["save"], "wb") as f:
                f.write(got)
            log(s, "ft_upload", "done", len(got))
            return 0
        elif req["progress"] in (6, 7):
            log(s, "ft_upload", "cancelled", len(got))
            return 0


STEPS = {"ft_download": ft_download, "ft_upload": ft_upload}
