#!/usr/bin/python3
"""The demo session of scripts/demo.sh: writes the scripted server's steps for one
session, and afterwards tells what happened from the server's log and the client's
output.

  demo_session.py script --cert C --key K [--close-after SECONDS] > script.json
      the proxy manager's probe and cookie steps (over TLS, pinned by the client),
      session TLS, the connection set-up, the negotiation (QueryDesktop answered with
      a deflated configuration that turns automatic reconnects off, RegisterDevice
      accepted, AcceptDevice and ClientReady awaited), a few session packets, the
      client's first keep-alive, and the end of the session after some seconds.
  demo_session.py summary --server-log L --client-log C --status N --seconds T
      prints each step, the packets both ways, error reports, keep-alives, the end,
      the time from the connection to ClientReady and the client's exit status.
"""

import argparse
import json
import sys

# The configuration the QueryDesktop reply carries.
CONFIG = {"AutoReconnect": 0, "CrashRecovery": 0, "ConnectionTimeout": 10, "XAppName": "Demo desktop",
          "DisplayNum": 1, "UserLoginName": "demo", "Width": 1024, "Height": 768}

# Minor opcodes of the client's requests, for the summary.
REQUEST_NAMES = {1: "QueryDesktop", 2: "RegisterDevice", 3: "AcceptDevice", 12: "ClientReady", 77: "client log",
                 79: "keep-alive", 89: "error report"}

# Session packets the demo sends once the session runs: 5 frees a GC whose id (random
# bytes) names none, 6 is an empty slot of the handler table; the client reports each.
DEMO_PACKETS = [{"opcode": 5, "len": 24, "seed": 1}, {"opcode": 6, "len": 300, "seed": 2, "repeat": 2}]


def road(args):
    cred = {"cert": args.cert, "key": args.key}
    return [
        {"op": "pm_probe"},
        dict({"op": "pm_cookie"}, **cred),  # answered with session TLS asked for
        dict({"op": "session_tls"}, **cred),
        {"op": "setup"},
        {"op": "query_desktop", "deflate": True, "config": CONFIG},
        {"op": "register_device", "accept": True},
        {"op": "expect", "minor": 3, "timeout": 20},
        {"op": "expect", "minor": 12, "timeout": 20},
        {"op": "send", "packets": DEMO_PACKETS},
        {"op": "expect", "minor": 79, "timeout": 20},
        {"op": "wait", "ms": int(args.close_after * 1000)},
        {"op": "close"},
    ]


def read_log(path):
    out = []
    with open(path) as f:
        for raw in f:
            raw = raw.strip()
            if not raw:
                continue
            try:
                out.append(json.loads(raw))
            except ValueError:
                pass
    return out


def summary(args):
    lines = read_log(args.server_log)
    t0 = next((l["accepted"] for l in lines if "accepted" in l), None)
    print("Server side:")
    counts = {}
    first_at = {}
    packets_sent = 0
    for l in lines:
        if "accepted" in l:
            print("  client connected")
        elif "pm" in l:
            tls = l["pm"].get("tls")
            print("  pre-handshake request: step %d, %d bytes%s" %
                  (l["pm"].get("opcode", -1), l["pm"].get("len", 0), " (over %s)" % tls if tls else ""))
        elif "pm_reply" in l:
            print("  pre-handshake answered")
        elif "session_tls" in l:
            print("  session TLS: %s" % l["session_tls"].get("version"))
        elif "setup" in l:
            print("  connection set-up: X11 %d.%d, authorisation \"%s\"" %
                  (l["setup"].get("major", 0), l["setup"].get("minor", 0), l["setup"].get("auth", "")))
        elif "setup_reply" in l:
            print("  set-up accepted")
        elif "query_desktop_reply" in l:
            print("  configuration sent (%s)" % ("deflated" if l["query_desktop_reply"].get("deflated") else "plain"))
        elif "register_device_reply" in l:
            print("  device %s" % ("accepted" if l["register_device_reply"].get("accept") else "to be confirmed"))
        elif "request" in l:
            r = l["request"]
            minor = r.get("minor", -1)
            name = REQUEST_NAMES.get(minor, "request %d" % minor)
            counts[name] = counts.get(name, 0) + 1
            if name not in first_at:
                first_at[name] = r.get("t")
                if minor in (1, 2, 3, 12):
                    print("  %s received" % name)
                elif minor == 79:
                    print("  first keep-alive received")
            if minor == 89:
                print("  error report from the client: opcode %s, result %s" % (r.get("opcode"), r.get("result")))
            elif minor == 77:
                for text in str(r.get("text", "")).splitlines():
                    if text.strip():
                        print("  client log: %s" % text.strip())
        elif "sent" in l:
            packets_sent += len(l["sent"]) if isinstance(l["sent"], list) else 1
        elif "closed" in l:
            print("  server ended the session")
        elif "eof" in l:
            print("  client closed its side")
        elif "error" in l:
            print("  server script: %s" % l["error"])
    if packets_sent:
        print("  session packets sent to the client: %d" % packets_sent)
    if counts:
        print("  requests from the client: " + ", ".join("%s x%d" % kv for kv in sorted(counts.items())))
    if t0 is not None and first_at.get("ClientReady") is not None:
        print("  time from the connection to ClientReady: %.3f s" % (first_at["ClientReady"] - t0))
    elif t0 is not None and first_at.get("QueryDesktop") is not None:
        print("  time from the connection to QueryDesktop: %.3f s" % (first_at["QueryDesktop"] - t0))

    print("Client side:")
    with open(args.client_log, errors="replace") as f:
        text = f.read()
    for line in text.splitlines():
        line = line.strip()
        if line and "pszRemember_Username" not in line:
            print("  " + line)
    print("  engine signals to the session window: %d" % text.count("engine signal "))
    print("Exit status of qorc: %d (after %.1f s)" % (args.status, args.seconds))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("script")
    s.add_argument("--cert", required=True)
    s.add_argument("--key", required=True)
    s.add_argument("--close-after", type=float, default=3.0)
    m = sub.add_parser("summary")
    m.add_argument("--server-log", required=True)
    m.add_argument("--client-log", required=True)
    m.add_argument("--status", type=int, required=True)
    m.add_argument("--seconds", type=float, default=0.0)
    args = ap.parse_args()
    if args.cmd == "script":
        json.dump(road(args), sys.stdout, indent=1)
        print()
    else:
        summary(args)


if __name__ == "__main__":
    main()
