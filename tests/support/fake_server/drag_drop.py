"""The server's side of a drag that starts in the session, as a step of the scripted
server.

When the user presses button 1 in a session window the client sends the press
(request minor 19).  A session program that starts a drag then grabs the pointer
(slot 74, operation 3: CARD8 3, CARD32 window, CARD32 cursor, CARD32 confine-to) and
the server hands the client the drag data in selection-data messages for the drop
(slot 70, destination 7: CARD8 type 1, CARD8 7, CARD8 last, the bytes; type 2 marks
a chunk the client is to ignore).

  {"op": "drag_source", "path": FILE | "text": "...", "chunk": N,
   "grab": {"window": W, "cursor": C, "confine": F}, "timeout": seconds}
      reads (and logs) the client's requests until the button-1 press, then sends the
      grab when one is given and the bytes of the file (or the text's UTF-8) in chunks
      of N bytes (default 65536), the last one flagged.  Logged as
      {"drag_source": {"size", "chunks", "crc"}}; the step fails when no press came.
"""

import struct
import time
import zlib

BUTTON1_PRESS = 19
MANIPULATE_WINDOW = 74
SELECTION_DATA = 70
DEST_DROP = 7


def drag_chunks(data, chunk):
    """Slot-70 payloads of destination 7 carrying `data` (one empty, last, for none)."""
    out = []
    for at in range(0, max(len(data), 1), chunk):
        part = data[at:at + chunk]
        last = 1 if at + chunk >= len(data) else 0
        out.append(bytes([1, DEST_DROP, last]) + part)
    return out


def drag_source(s, step):
    import fake_session_server as fss
    if "path" in step:
        with open(step["path"], "rb") as f:
            data = f.read()
    else:
        data = step.get("text", "").encode()
    chunk = max(1, int(step.get("chunk", 65536)))
    deadline = time.monotonic() + float(step.get("timeout", 10))
    while True:
        req = s.next_request(deadline)
        if req is None:
            s.write_log({"error": "no button-1 press"})
            return 2
        if req.get("minor") == BUTTON1_PRESS:
            break
    out = b""
    grab = step.get("grab")
    if grab:
        out += fss.frame(MANIPULATE_WINDOW, struct.pack("<BIII", 3, int(grab["window"]), int(grab.get("cursor", 0)),
                                                        int(grab.get("confine", 0))))
    payloads = drag_chunks(data, chunk)
    for p in payloads:
        out += fss.frame(SELECTION_DATA, p)
    s.send_bytes(out, "whole", 0)
    s.write_log({"drag_source": {"size": len(data), "chunks": len(payloads), "crc": zlib.crc32(data)}})
    return 0


STEPS = {"drag_source": drag_source}
