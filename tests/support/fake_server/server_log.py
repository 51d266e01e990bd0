"""The server's side of the log view, as a step of the scripted server.

The client asks for the server's log with request minor 74 {CARD16 n, CARD8 flag,
CARD8 0, the name, padded}, flag 1 and the name "qorproxylog.txt".  The server answers
each such request with one server-log message (opcode 113: CARD32 n, n bytes): the
first carries the log's size (n = 4, a CARD32), each later one the next chunk of the
log.  The client asks again (flag 1) until it holds the whole log, and then sends the
request once more with flag 0.

  {"op": "server_log", "path": FILE | "text": "...", "chunk": N, "timeout": seconds}
      reads (and logs) the client's requests until it asks for the log, then serves
      the file's bytes (or the text's UTF-8) in chunks of N bytes (default 4096, the
      last one shorter; an empty chunk when it asks past the end) and waits for the
      client's closing request.  Logged as
      {"server_log": {"size", "chunks", "crc", "end"}} with the end "done" (the
      closing request came after the last chunk), "client" (the client ended the
      reads early), "timeout" or "eof"; the step fails unless the end is "done".
"""

import struct
import time
import zlib

LOG_READ = 74
SERVER_LOG = 113
LOG_NAME = "qorproxylog.txt"


def _log_read(req):
    """The flag of a log read of the server's log, or None for any other request."""
    if req.get("minor") != LOG_READ or req.get("text") != LOG_NAME:
        return None
    return req.get("flag")


def _message(payload):
    import fake_session_server as fss
    return fss.frame(SERVER_LOG, struct.pack("<I", len(payload)) + payload)


def server_log(s, step):
    if "path" in step:
        with open(step["path"], "rb") as f:
            data = f.read()
    else:
        data = step.get("text", "").encode()
    size = max(1, int(step.get("chunk", 4096)))
    chunks = [data[i:i + size] for i in range(0, len(data), size)]
    deadline = time.monotonic() + float(step.get("timeout", 10))
    sent = 0      # chunks sent
    asked = False  # the size has been sent
    end = "timeout"
    while True:
        req = s.next_request(deadline)
        if req is None:
            end = "eof" if s.eof else "timeout"
            break
        flag = _log_read(req)
        if flag is None:
            continue
        if not flag:
            end = "done" if asked and sent == len(chunks) else "client"
            break
        if not asked:
            s.conn.sendall(_message(struct.pack("<I", len(data))))
            asked = True
        elif sent < len(chunks):
            s.conn.sendall(_message(chunks[sent]))
            sent += 1
        else:
            # Asked again after the whole log (an empty log, say): an empty chunk
            # tells the client that the log is over.
            s.conn.sendall(_message(b""))
    s.write_log({"server_log": {"size": len(data), "chunks": sent, "crc": zlib.crc32(data) & 0xFFFFFFFF,
                                "end": end}})
    return 0 if end == "done" else 2


STEPS = {"server_log": server_log}
