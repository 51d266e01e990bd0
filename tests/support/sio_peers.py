#!/usr/bin/python3
"""Loopback peers for the socket-layer tests.  Each mode prints the port it listens on
as its first line, then serves one connection.

  sink [--start-delay-ms N] [--pause-ms N] [--pause-every BYTES] [--rcvbuf BYTES]
      Reads until end of stream, starting late and pausing N ms after every BYTES read
      (a slow reader), then prints "sha256 <hex> <count>".
  closer --after BYTES
      Reads BYTES, closes the connection, prints "closed".
  late [--family 4|6]
      Listens with a backlog of 0 and fills it with a connection of its own, so that
      further connects stay pending.  On the line "release" from standard input it
      accepts its own connection, which lets one pending connect complete, then
      accepts that one and prints "accepted".  Ends when standard input closes.
"""
import argparse
import hashlib
import socket
import sys
import time


def listener(family=4, backlog=1, rcvbuf=None):
    fam = socket.AF_INET6 if family == 6 else socket.AF_INET
    host = "::1" if family == 6 else "127.0.0.1"
    s = socket.socket(fam, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((host, 0))
    s.listen(backlog)
    return s, host


def sink(args):
    l, _ = listener(rcvbuf=args.rcvbuf)
    print(l.getsockname()[1], flush=True)
    c, _ = l.accept()
    if args.start_delay_ms:
        time.sleep(args.start_delay_ms / 1000.0)
    h = hashlib.sha256()
    buf = bytearray(1 << 20)
    view = memoryview(buf)
    count = 0
    since_pause = 0
    while True:
        n = c.recv_into(view)
        if n == 0:
            break
        h.update(view[:n])
        count += n
        since_pause += n
        if args.pause_ms and since_pause >= args.pause_every:
            since_pause = 0
            time.sleep(args.pause_ms / 1000.0)
    print("sha256", h.hexdigest(), count, flush=True)


def closer(args):
    l, _ = listener()
    print(l.getsockname()[1], flush=True)
    c, _ = l.accept()
    left = args.after
    while left > 0:
        d = c.recv(min(left, 1 << 16))
        if not d:
            break
        left -= len(d)
    c.close()
    print("closed", flush=True)


def late(args):
    l, host = listener(family=args.family, backlog=0)
    port = l.getsockname()[1]
    fam = socket.AF_INET6 if args.family == 6 else socket.AF_INET
    filler = socket.socket(fam, socket.SOCK_STREAM)
    filler.connect((host, port))
    print(port, flush=True)
    for line in sys.stdin:
        if line.strip() == "release":
            break
    else:
        return
    own, _ = l.accept()
    other, _ = l.accept()
    print("accepted", flush=True)
    sys.stdin.read()
    other.close()
    own.close()
    filler.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["sink", "closer", "late"])
    p.add_argument("--start-delay-ms", type=float, default=0)
    p.add_argument("--pause-ms", type=float, default=0)
    p.add_argument("--pause-every", type=int, default=1 << 22)
    p.add_argument("--rcvbuf", type=int, default=0)
    p.add_argument("--after", type=int, default=1 << 20)
    p.add_argument("--family", type=int, default=4)
    args = p.parse_args()
    {"sink": sink, "closer": closer, "late": late}[args.mode](args)


if __name__ == "__main__":
    main()
