"""The server's side of the XDMCP chooser, the query dialog and the performance
panel, as steps of the scripted server.

The server finds the display managers itself and sends one XDMCP host message
(opcode 19: the text "<name>  (<address>)  (<status>)", no terminator) a host.  The
client answers with XDMCP choices (request minor 29: CARD16 choice, CARD16 n, the
text): 1 asks for a host (or, with no text, for a new list), 2 leaves the choice to
the server, 3 connects to the host given, 4 queries the host of the query dialog.
An invalid XDMCP host is reported with the error message (opcode 47: CARD8 flags 0,
CARD8 code 13).  The server's counters travel in the performance message (opcode 51:
CARD8 0, then a JSON snapshot with "_Tick").

  {"op": "xdmcp_hosts", "hosts": [TEXT...]}
      one host message a text, in order.
  {"op": "xdmcp_choose", "answers": {TEXT: [HOST...]}, "until": [CHOICE...],
   "timeout": seconds}
      reads (and logs) the client's requests; a choice 1 whose text is a key of
      answers ("" for a refresh) is answered with those host texts.  Ends at a choice
      listed in until (default 2, 3 and 4), at the close request (minor 4), or at
      the time-out or the client's end.  Logged as {"xdmcp_choose": {"choices":
      [[choice, text]...], "end": "choice" | "close" | "timeout" | "eof"}}; the
      step fails on a time-out.
  {"op": "xdmcp_invalid_host"}
      the report that the XDMCP host is invalid (the client opens its query dialog).
  {"op": "perf_counters", "tick": T, "counters": {NAME: {...}}}
  {"op": "perf_counters", "tick": T, "generate": N}
      one performance message: the counters as given (each with "second", "minute",
      "hour", "day" arrays of 60 numbers or nulls, "name", "max"), or N counters
      "server counter i" whose rings are made up from i (a counter in three has a
      display name, one in four a maximum).  Logged as {"perf_counters": {"count",
      "bytes"}}.
"""

import json
import struct
import time

XDMCP_HOST = 19
ERROR_MESSAGE = 47
PERFORMANCE = 51
XDMCP_CHOICE = 29
CLOSE_SESSION = 4
INVALID_XDMCP_HOST = 13


def _frame(opcode, payload):
    import fake_session_server as fss
    return fss.frame(opcode, payload)


def xdmcp_hosts(s, step):
    s.conn.sendall(b"".join(_frame(XDMCP_HOST, h.encode()) for h in step.get("hosts", [])))
    return 0


def xdmcp_choose(s, step):
    answers = step.get("answers", {})
    until = set(step.get("until", [2, 3, 4]))
    deadline = time.monotonic() + float(step.get("timeout", 30))
    choices = []
    end = "timeout"
    while True:
        req = s.next_request(deadline)
        if req is None:
            end = "eof" if s.eof else "timeout"
            break
        if req.get("minor") == CLOSE_SESSION:
            end = "close"
            break
        if req.get("minor") != XDMCP_CHOICE:
            continue
        choice, text = req.get("choice"), req.get("text", "")
        choices.append([choice, text])
        if choice in until:
            end = "choice"
            break
        if choice == 1 and text in answers:
            xdmcp_hosts(s, {"hosts": answers[text]})
    s.write_log({"xdmcp_choose": {"choices": choices, "end": end}})
    return 2 if end == "timeout" else 0


def xdmcp_invalid_host(s, step):
    s.conn.sendall(_frame(ERROR_MESSAGE, bytes([0, INVALID_XDMCP_HOST])))
    return 0


def generated_counters(n, tick):
    out = {}
    for i in range(n):
        c = {}
        for k, ring in enumerate(("second", "minute", "hour", "day")):
            c[ring] = [None if (j + i) % 17 == 0 else float((i * 7 + j * (k + 1)) % 50) for j in range(60)]
        if i % 3 == 0:
            c["name"] = "Server counter %d" % i
        if i % 4 == 0:
            c["max"] = 50.0
        out["server counter %d" % i] = c
    return out


def perf_counters(s, step):
    tick = int(step.get("tick", 100))
    counters = step.get("counters") or generated_counters(int(step.get("generate", 0)), tick)
    doc = dict(counters)
    doc["_Tick"] = tick
    text = json.dumps(doc, separators=(",", ":")).encode()
    s.conn.sendall(_frame(PERFORMANCE, b"\x00" + text))
    s.write_log({"perf_counters": {"count": len(counters), "bytes": len(text)}})
    return 0


STEPS = {"xdmcp_hosts": xdmcp_hosts, "xdmcp_choose": xdmcp_choose, "xdmcp_invalid_host": xdmcp_invalid_host,
         "perf_counters": perf_counters}
