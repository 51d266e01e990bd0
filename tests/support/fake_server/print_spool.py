"""The server's side of the print spool, as a step of the scripted server.

The server tells the client that print files are ready (message 66, no payload).
The client asks for the listing (request minor 80, the folder "/spool/"); the server
answers with one message 112 per file {CARD32 size, CARD32 n, CARD8 kind, n bytes:
the name, a NUL, the time as decimal digits} and an empty message 112 that ends the
listing.  A file is read with request minor 74 {CARD16 n, CARD8 flag, CARD8 0, the
name}: flag 1 and "/spool/<name>" starts it, flag 1 and "/spool/" asks for more, flag
0 ends it.  Each read with flag 1 is answered with one message 108 {CARD64 length,
bytes}: first the file's size (8 bytes), then its chunks, each one zlib stream made
by python's zlib or, for the chunks named in "plain", the bytes as they are; after
the last chunk an empty one.  A file read to its end leaves the spool; minor 75
{CARD16 kind, CARD16 n, the path} deletes one; minor 76 (cancel) makes the next
answer an empty chunk.

  {"op": "print_spool", "files": [F...], "later": [F...], "entries": [HEX...],
   "notify": true, "until_printed": false, "timeout": seconds}
      F = {"name": N, "kind": "p", "time": "1700000000", "path": P | "text": T |
           "hex": H, "chunk": bytes a chunk (default 65536), "plain": [i...],
           "stall_after": K}
      sends message 66 (unless "notify" is false), then serves the client until it
      ends its stream or the time-out passes.  The files of "later" join the spool
      once the first listing has gone out.  The entries given as hex go out as they
      are before the files of the first listing (malformed ones, say).  A file with
      "stall_after" K leaves the read after its K-th chunk unanswered until the
      client cancels, which an empty chunk then answers.  With "until_printed"
      the step ends, and the script goes on, once the spool is empty after a read
      and the client has asked for the listing again (what it does once it has
      printed).  Logged at the end as {"print_spool": {"listings", "reads":
      [{"name", "flags", "chunks"}...], "deleted": [...], "cancelled": K,
      "end": "eof" | "timeout" | "printed"}}; the step fails on a time-out.
"""

import struct
import time
import zlib

PRINT_FILES = 66
FILE_CHUNK = 108
LISTING = 112
SPOOL = "/spool/"


def _frame(opcode, payload):
    import fake_session_server as fss
    return fss.frame(opcode, payload)


def _data(f):
    if "path" in f:
        with open(f["path"], "rb") as h:
            return h.read()
    if "hex" in f:
        return bytes.fromhex(f["hex"])
    return f.get("text", "").encode()


def _entry(f, data):
    text = f["name"].encode() + b"\0" + str(f.get("time", "1700000000")).encode()
    return struct.pack("<IIB", len(data), len(text), ord(f.get("kind", "p"))) + text


def _chunks(f, data):
    size = max(1, int(f.get("chunk", 65536)))
    plain = set(int(i) for i in f.get("plain", []))
    out = []
    for i, at in enumerate(range(0, len(data), size)):
        piece = data[at:at + size]
        out.append(piece if i in plain else zlib.compress(piece))
    return out


def print_spool(s, step):
    deadline = time.monotonic() + float(step.get("timeout", 30))
    spool = {f["name"]: (f, _data(f)) for f in step.get("files", [])}
    order = [f["name"] for f in step.get("files", [])]
    later = step.get("later", [])
    raw = [bytes.fromhex(h) for h in step.get("entries", [])]
    listings = 0
    reads = []
    deleted = []
    cancelled = 0
    current = None  # [name, chunks, next index, flags, chunk to stall at]
    end_next = False
    stalled = False  # a read is left unanswered until a cancel
    end = "timeout"
    if step.get("notify", True):
        s.conn.sendall(_frame(PRINT_FILES, b""))
    while True:
        req = s.next_request(deadline)
        if req is None:
            end = "eof" if s.eof else "timeout"
            break
        minor = req.get("minor")
        if minor == 80:
            listings += 1
            out = b""
            if listings == 1:
                out += b"".join(_frame(LISTING, e) for e in raw)
            for name in order:
                if name in spool:
                    out += _frame(LISTING, _entry(*spool[name]))
            s.conn.sendall(out + _frame(LISTING, b""))
            if step.get("until_printed") and reads and not spool and current is None:
                end = "printed"
                break
            if listings == 1:
                for f in later:
                    spool[f["name"]] = (f, _data(f))
                    order.append(f["name"])
        elif minor == 75:
            path = req.get("text", "")
            deleted.append(path)
            if path.startswith(SPOOL):
                spool.pop(path[len(SPOOL):], None)
        elif minor == 76:
            cancelled += 1
            if stalled:
                s.conn.sendall(_frame(FILE_CHUNK, struct.pack("<Q", 0)))
                stalled = False
            else:
                end_next = True
        elif minor == 74:
            flag, name = req.get("flag"), req.get("text", "")
            if current is None:
                if not flag or not name.startswith(SPOOL) or name[len(SPOOL):] not in spool:
                    continue
                f, data = spool[name[len(SPOOL):]]
                stall = f.get("stall_after")
                current = [f["name"], _chunks(f, data), 0, [flag], None if stall is None else int(stall)]
                reads.append({"name": f["name"], "flags": current[3], "chunks": 0})
                s.conn.sendall(_frame(FILE_CHUNK, struct.pack("<QQ", 8, len(data))))
                continue
            current[3].append(flag)
            if not flag:
                if current[2] >= len(current[1]):
                    spool.pop(current[0], None)
                current = None
                end_next = False
                continue
            if end_next or current[2] >= len(current[1]):
                s.conn.sendall(_frame(FILE_CHUNK, struct.pack("<Q", 0)))
                end_next = False
                continue
            stall = current[4]
            if stall is not None and current[2] == stall:
                stalled = True
                continue
            piece = current[1][current[2]]
            current[2] += 1
            reads[-1]["chunks"] = current[2]
            s.conn.sendall(_frame(FILE_CHUNK, struct.pack("<Q", len(piece)) + piece))
    s.write_log({"print_spool": {"listings": listings, "reads": reads, "deleted": deleted,
                                 "cancelled": cancelled, "end": end}})
    return 0 if end in ("eof", "printed") else 2


STEPS = {"print_spool": print_spool}
