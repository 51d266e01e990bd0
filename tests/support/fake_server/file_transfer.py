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
  "overwrite": true (ft_download, ft_upload) asks first whether the target may be
      overwritten (code 1); the client's answer is logged as {"ft": {"step": ...,
      "answer": code, "local": name}}; 2 goes on with 3, anything else ends the step.
  {"op": "ft_remote", "direction": 1 | 2, "local": L, "remote": R, "type": T,
   "action": A, "path": P, "save": P, "size": S, "timeout": seconds}
      a transfer the server starts: sends code 10 with the local name L (may be
      "?") and the remote name R, then serves the download of the file P (or of S
      bytes of it) as ft_download does once the client answered 5, or keeps the
      upload in the file P as ft_upload does.  The client's first answer is
      logged as {"ft": {"step": "ft_remote", "answer": code, "local": name}}.
  {"op": "ft_peer", "root": DIR, "start": P, "drives": [names], "chunk": N,
   "drop_after": K, "until_file": F, "timeout": seconds}
      the server's file system for the File and Print Manager: the folder DIR
      stands for the server's "/" (a drive path "C:\\x" for DIR/x).  When "drives"
      is given the manager information (code 9) goes out first with those drive
      names.  Until the client closes or the time-out passes it answers listings
      (minor 91: "" the current folder, "..", a name in it or an absolute path; the
      current folder, kind 2, then ".." unless at the top, folders as kind 1, files
      as 't' or 'b', then the end), downloads of files and folders (type 6, sent
      as a zip archive), uploads of files and of folders (type 6 to "<path>.zip":
      the archive is kept there and unpacked beside it with bsdtar, logged as
      {"ft_peer": {"unpacked": P, "status": N, "error": T}}), renames
      (minor 93) and deletions (minor 75), and ends once the file F exists.
      "chunk" and "drop_after" as for ft_download.  Logs {"ft_peer": {"list": P}} for every listing.
Each step logs {"ft": {"step": ..., "result": "done" | "aborted" | "dropped" |
"cancelled" | "timeout", "bytes": N}}.
"""

import io
import os
import shutil
import struct
import subprocess
import time
import zipfile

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


def serve_download(s, step, name, deadline, local, remote, ftype, action, size, data, first=None):
    """Sends the file in chunks, each after the client's 5 (first: an answer read
    already)."""
    chunk = int(step.get("chunk", 65536))
    sent = 0
    chunks = 0
    while True:
        req = first if first is not None else next_transfer(s, deadline)
        first = None
        if req is None:
            log(s, name, "timeout", sent)
            return 2
        if req["progress"] in (6, 7):
            log(s, name, "cancelled", sent)
            return 0
        if req["progress"] != 5:
            continue
        if "abort_after" in step and chunks == int(step["abort_after"]):
            send(s, message(1, ftype, action, 6, size, local, remote))
            log(s, name, "aborted", sent)
            return 0
        if "drop_after" in step and chunks == int(step["drop_after"]):
            s.conn.close()
            log(s, name, "dropped", sent)
            return 1
        if sent >= len(data):
            send(s, message(1, ftype, action, 8, size, local, remote))
            log(s, name, "done", sent)
            return 0
        part = data[sent:sent + chunk]
        send(s, message(1, ftype, action, 4, size, local, remote, part))
        sent += len(part)
        chunks += 1


def ask_overwrite(s, step, name, deadline, direction, ftype, action, size, local, remote):
    """The overwrite question when the step asks for it: True when the client
    confirmed (or nothing was asked)."""
    if not step.get("overwrite"):
        return True
    send(s, message(direction, ftype, action, 1, size, local, remote))
    answer = next_transfer(s, deadline)
    if answer is None:
        log(s, name, "timeout", 0)
        return False
    s.write_log({"ft": {"step": name, "answer": answer["progress"], "local": answer["desktop_fname"]}})
    if answer["progress"] != 2:
        log(s, name, "cancelled", 0)
        return False
    return True


def ft_download(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 30))
    with open(step["path"], "rb") as f:
        data = f.read()
    size = int(step.get("size", len(data)))
    ftype = int(step.get("type", 1))
    start = next_transfer(s, deadline)
    if start is None or start["progress"] != 0 or start["direction"] != 1:
        log(s, "ft_download", "timeout", 0)
        return 2
    local, remote = start["desktop_fname"], step.get("remote", start["proxy_fname"])
    if not ask_overwrite(s, step, "ft_download", deadline, 1, ftype, start["action"], size, local, remote):
        return 0
    send(s, message(1, ftype, start["action"], 3, size, local, remote))
    return serve_download(s, step, "ft_download", deadline, local, remote, ftype, start["action"], size, data)


def serve_upload(s, step, name, deadline, local, remote, ftype, action, first=None):
    """Answers every chunk with 5 until the client's 8; the chunks go to the file
    "save"."""
    got = bytearray()
    while True:
        req = first if first is not None else next_transfer(s, deadline)
        first = None
        if req is None:
            log(s, name, "timeout", len(got))
            return 2
        if req["progress"] == 4:
            got += bytes.fromhex(req["data"])
            send(s, message(2, ftype, action, 5, req["filesize"], local, remote))
        elif req["progress"] == 8:
            with open(step["save"], "wb") as f:
                f.write(got)
            log(s, name, "done", len(got))
            return 0
        elif req["progress"] in (6, 7):
            log(s, name, "cancelled", len(got))
            return 0


def ft_upload(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 30))
    start = next_transfer(s, deadline)
    if start is None or start["progress"] != 0 or start["direction"] != 2:
        log(s, "ft_upload", "timeout", 0)
        return 2
    local, remote, ftype = start["desktop_fname"], start["proxy_fname"], start["filetype"]
    if not ask_overwrite(s, step, "ft_upload", deadline, 2, ftype, start["action"], 0, local, remote):
        return 0
    send(s, message(2, ftype, start["action"], 3, 0, local, remote))
    return serve_upload(s, step, "ft_upload", deadline, local, remote, ftype, start["action"])


def ft_remote(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 30))
    direction = int(step.get("direction", 1))
    ftype, action = int(step.get("type", 1)), int(step.get("action", 0))
    local, remote = step["local"], step["remote"]
    data = b""
    if direction == 1:
        with open(step["path"], "rb") as f:
            data = f.read()
    size = int(step.get("size", len(data)))
    send(s, message(direction, ftype, action, 10, size, local, remote))
    first = next_transfer(s, deadline)
    if first is None:
        log(s, "ft_remote", "timeout", 0)
        return 2
    s.write_log({"ft": {"step": "ft_remote", "answer": first["progress"], "local": first["desktop_fname"]}})
    if first["progress"] in (6, 7):
        log(s, "ft_remote", "cancelled", 0)
        return 0
    # Later messages name what the client answered with (the chosen path for "?").
    local = first["desktop_fname"] or local
    if direction == 1:
        return serve_download(s, step, "ft_remote", deadline, local, remote, ftype, action, size, data, first)
    return serve_upload(s, step, "ft_remote", deadline, local, remote, ftype, action, first)


LISTING = 116


def send_listing_entry(s, size, kind, text):
    payload = struct.pack("<QIB", size, len(text), kind) + text
    n = len(payload)
    head = bytes([LISTING, 255]) + struct.pack("<I", n) if n >= 255 else bytes([LISTING, n])
    s.conn.sendall(head + payload)


class Peer:
    """The server's file system under a local folder, with a current folder."""

    def __init__(self, root, start):
        self.root = os.path.realpath(root)
        self.cwd = "/"
        self.drive = ""
        self.cwd = self.resolve(start or "/")

    def resolve(self, path):
        """The virtual path ("/a/b") a client's path names."""
        path = path.replace("\\", "/")
        if len(path) >= 2 and path[1] == ":":
            path = path[2:] or "/"
        if path in ("", "."):
            return self.cwd
        if not path.startswith("/"):
            path = self.cwd.rstrip("/") + "/" + path
        parts = []
        for c in path.split("/"):
            if c in ("", "."):
                continue
            if c == "..":
                if parts:
                    parts.pop()
                continue
            parts.append(c)
        return "/" + "/".join(parts)

    def local(self, vpath):
        return os.path.join(self.root, vpath.lstrip("/"))


def text_kind(path):
    try:
        with open(path, "rb") as f:
            head = f.read(512)
    except OSError:
        return ord("b")
    return ord("b") if b"\0" in head else ord("t")


def list_folder(s, peer, text):
    vpath = peer.resolve(text)
    where = peer.local(vpath)
    s.write_log({"ft_peer": {"list": vpath}})
    if not os.path.isdir(where):
        send_listing_entry(s, 0, 0, b"")
        return
    peer.cwd = vpath
    if len(text) >= 2 and text[1] == ":":
        peer.drive = text[:2]
    elif text.startswith("/"):
        peer.drive = ""
    # A drive's folders are named as the server names them: "c:\\Data".
    shown = peer.drive + vpath.replace("/", "\\") if peer.drive else vpath
    send_listing_entry(s, 0, 2, shown.encode())
    if vpath != "/":
        send_listing_entry(s, 0, 1, b"%d_.." % int(os.stat(where).st_mtime))
    for name in sorted(os.listdir(where)):
        p = os.path.join(where, name)
        st = os.lstat(p)
        entry = b"%d_" % int(st.st_mtime) + name.encode()
        if os.path.isdir(p):
            send_listing_entry(s, 0, 1, entry)
        else:
            send_listing_entry(s, st.st_size, text_kind(p), entry)
    send_listing_entry(s, 0, 0, b"")


def zip_folder(where):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for top, dirs, files in os.walk(where):
            dirs.sort()
            rel = os.path.relpath(top, where)
            if rel != ".":
                z.write(top, rel + "/")
            for f in sorted(files):
                z.write(os.path.join(top, f), os.path.normpath(os.path.join(rel, f)))
    return out.getvalue()


def ft_peer(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 60))
    peer = Peer(step["root"], step.get("start", "/"))
    if "drives" in step:
        names = b"".join(d.encode() + b"\0" for d in step["drives"])
        send(s, message(2, 1, 0, 9, 0, "peer-host", "peer-user", names))
    until = step.get("until_file")
    while True:
        if until and os.path.exists(until):
            return 0
        req = s.next_request(min(deadline, time.monotonic() + 0.1))
        if req is None:
            if s.eof or time.monotonic() >= deadline:
                return 0
            continue
        minor = req.get("minor")
        if minor == 91:
            list_folder(s, peer, req.get("text", ""))
        elif minor == 93:
            src, dst = peer.local(peer.resolve(req["source"])), peer.local(peer.resolve(req["dest"]))
            if os.path.lexists(src):
                os.rename(src, dst)
        elif minor == 75:
            where = peer.local(peer.resolve(req.get("text", "")))
            if os.path.isdir(where) and not os.path.islink(where):
                shutil.rmtree(where)
            elif os.path.lexists(where):
                os.unlink(where)
        elif minor == 90 and req["progress"] == 0:
            direction, ftype, action = req["direction"], req["filetype"], req["action"]
            local, remote = req["desktop_fname"], req["proxy_fname"]
            if direction == 1:
                where = peer.local(peer.resolve(remote))
                if ftype == 6:
                    body = zip_folder(where)
                else:
                    with open(where, "rb") as f:
                        body = f.read()
                send(s, message(1, ftype, action, 3, len(body), local, remote))
                rc = serve_download(s, step, "ft_peer", deadline, local, remote, ftype, action, len(body), body)
                if rc:
                    return 0
            elif direction == 2:
                vpath = peer.resolve(remote)
                save = peer.local(vpath)
                send(s, message(2, ftype, action, 3, 0, local, remote))
                serve_upload(s, {"save": save}, "ft_peer", deadline, local, remote, ftype, action)
                if ftype == 6 and save.endswith(".zip") and os.path.exists(save):
                    folder = save[:-4]
                    os.makedirs(folder, exist_ok=True)
                    # Through a pipe: the client's archive has an empty central
                    # directory, which a reader that may seek takes for no entries.
                    with open(save, "rb") as f:
                        r = subprocess.run(["bsdtar", "-xf", "-", "-C", folder], input=f.read(), capture_output=True)
                    s.write_log({"ft_peer": {"unpacked": folder, "status": r.returncode,
                                             "error": r.stderr.decode("utf-8", "replace")}})


STEPS = {"ft_download": ft_download, "ft_upload": ft_upload, "ft_remote": ft_remote, "ft_peer": ft_peer}
