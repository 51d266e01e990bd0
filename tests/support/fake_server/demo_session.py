#!/usr/bin/python3
"""The demo session of scripts/demo.sh: writes the scripted server's steps for one
session, and afterwards tells what happened from the server's log and the client's
output.

  demo_session.py script --cert C --key K [--close-after SECONDS] > script.json
      the proxy manager's probe and cookie steps (over TLS, pinned by the client),
      the connection set-up, the QueryDesktop reply with a configuration that turns
      automatic reconnects off, and the end of the session after some seconds.
  demo_session.py summary --server-log L --client-log C --status N --seconds T
      prints each step, the packets both ways, error reports, keep-alives, the end
      and the client's exit status.

"""

import argparse
import json
import struct
import sys

import fake_session_server

# The configuration the QueryDesktop reply carries.
CONFIG = {"AutoReconnect": 0, "CrashRecovery": 0, "ConnectionTimeout": 10, "XAppName": "Demo desktop",
          "DisplayNum": 1, "UserLoginName": "demo"}

# Minor opcodes of the client's requests, for the summary.
REQUEST_NAMES = {1: "QueryDesktop", 79: "keep-alive"}


def query_desktop_reply(config):
    """An accepted QueryDesktop reply with the configuration text as it is."""
    text = json.dumps(config).encode()
    block = text + b" " * (-len(text) % 4)
    head = bytearray(32)
    head[0], head[1] = 1, 1
    struct.pack_into("<I", head, 4, len(block) // 4)
    struct.pack_into("<I", head, 16, len(text))
    return (bytes(head) + block).hex()


def road(args):
    steps = [
        {"op": "pm_probe"},
        # extra 00: the session itself stays in plain text after the pre-handshake.
        {"op": "pm_cookie", "cert": args.cert, "key": args.key, "extra_hex": "00"},
        {"op": "setup"},
        {"op": "expect", "minor": 1, "timeout": 10},
        {"op": "send_raw", "hex": query_desktop_reply(CONFIG)},
    ]
    steps += [
        {"op": "wait", "ms": int(args.close_after * 1000)},
        {"op": "close"},
    ]
    return steps


def summary(args):
    lines = []
    with open(args.server_log) as f:
        for raw in f:
            raw = raw.strip()
            if raw:
                try:
                    lines.append(json.loads(raw))
                except ValueError:
                    pass
    t0 = next((l["accepted"] for l in lines if "accepted" in l), None)
    print("Server side:")
    packets_in = {}
    query_desktop_at = None
    for l in lines:
        if "accepted" in l:
            print("  client connected")
        elif "pm" in l:
            print("  pre-handshake request: step %d, %d bytes" % (l["pm"].get("opcode", -1), l["pm"].get("len", 0)))
        elif "pm_reply" in l:
            print("  pre-handshake answered")
        elif "setup" in l:
            print("  connection set-up: X11 %d.%d, authorisation \"%s\"" %
                  (l["setup"].get("major", 0), l["setup"].get("minor", 0), l["setup"].get("auth", "")))
        elif "setup_reply" in l:
            print("  set-up accepted")
        elif "request" in l:
            r = l["request"]
            name = REQUEST_NAMES.get(r.get("minor"), "request %d" % r.get("minor", -1))
            packets_in[name] = packets_in.get(name, 0) + 1
            if r.get("minor") == 1 and query_desktop_at is None:
                query_desktop_at = r.get("t")
                print("  QueryDesktop received")
            elif "error" in str(r.get("name", "")):
                print("  error report: %s" % r)
        elif "sent" in l or "send_raw" in l:
            pass
        elif "closed" in l:
            print("  server ended the session")
        elif "eof" in l:
            print("  client closed its side")
        elif "error" in l:
            print("  server script: %s" % l["error"])
    if packets_in:
        print("  requests from the client: " + ", ".join("%s x%d" % kv for kv in sorted(packets_in.items())))
    if t0 is not None and query_desktop_at is not None:
        print("  time from connect to QueryDesktop: %.3f s" % (query_desktop_at - t0))

    print("Client side:")
    with open(args.client_log, errors="replace") as f:
        text = f.read()
    signals = text.count("engine signal ")
    for line in text.splitlines():
        line = line.strip()
        if line and "pszRemember_Username" not in line:
            print("  " + line)
    print("  engine signals to the session window: %d" % signals)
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
