#!/usr/bin/python3
"""An ICMP and ICMPv6 echo responder that answers after a fixed delay.

Run inside a network namespace whose kernel does not answer echo requests itself
(net.ipv4.icmp_echo_ignore_all=1, net.ipv6.icmp.echo_ignore_all=1).  Every echo
request read from the raw sockets is answered after DELAY seconds with an echo reply
carrying the same identifier, sequence and data.  With --decoy it first sends, at
once, a reply with a different identifier, which a pinger must not take for its own.
With --late-first LATE the first request is answered after LATE seconds instead.

Prints "ready" once both sockets are open.
Usage: icmp_echo_peer.py DELAY [--decoy] [--late-first LATE]
"""
import heapq
import select
import socket
import struct
import sys
import time


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def reply4(icmp, ident):
    r = bytearray(icmp)
    r[0] = 0
    r[4:6] = ident
    r[2:4] = b"\0\0"
    r[2:4] = struct.pack("!H", checksum(bytes(r)))
    return bytes(r)


def reply6(icmp, ident):
    r = bytearray(icmp)
    r[0] = 129
    r[4:6] = ident
    r[2:4] = b"\0\0"  # the kernel fills in the ICMPv6 checksum
    return bytes(r)


def main():
    delay = float(sys.argv[1])
    decoy = "--decoy" in sys.argv[2:]
    late = None
    if "--late-first" in sys.argv[2:]:
        late = float(sys.argv[sys.argv.index("--late-first") + 1])
    s4 = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    print("ready", flush=True)
    pending = []
    serial = 0
    while True:
        timeout = max(0.0, pending[0][0] - time.monotonic()) if pending else None
        readable, _, _ = select.select([s4, s6], [], [], timeout)
        for s in readable:
            data, addr = s.recvfrom(65535)
            if s is s4:
                icmp = data[(data[0] & 0x0F) * 4:]
                if len(icmp) < 8 or icmp[0] != 8:
                    continue
                make, dest = reply4, (addr[0], 0)
            else:
                icmp = data
                if len(icmp) < 8 or icmp[0] != 128:
                    continue
                make, dest = reply6, addr
            ident = icmp[4:6]
            if decoy:
                other = bytes([ident[0] ^ 0xFF, ident[1] ^ 0xFF])
                s.sendto(make(icmp, other), dest)
            serial += 1
            wait = late if serial == 1 and late is not None else delay
            heapq.heappush(pending, (time.monotonic() + wait, serial, s, make(icmp, ident), dest))
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, s, packet, dest = heapq.heappop(pending)
            s.sendto(packet, dest)


if __name__ == "__main__":
    main()
