"""The server's side of the X11-style connection set-up, as a step of the scripted
server.

  {"op": "setup", ...options}
      reads the client's set-up request (12 bytes, then the authorisation name and
      data, each padded to a multiple of 4), logs it as {"setup": {...}} and answers:
        "accept": true (default) a success of "words" words (default 8) carrying the
                  resource-id mask "mask" (default 0x001FFFFF, 21 bits) at offset 16
        "accept": false a refusal with the reason text "reason" (default none: n = 0),
                  its length byte "reason_len" (default the text's length) and
                  "words" (default the padded text's length in words)
        "silent": true  no answer: waits until the client closes or "timeout" passes
        "trailing_hex"  bytes sent in the same write behind the reply
Each answer is logged as {"setup_reply": {"hex": ...}}.
"""

import struct
import time


def read_request(s, deadline):
    from proxy_manager import recv_exact
    head = recv_exact(s, 12, deadline)
    if head is None:
        return None
    name_len, data_len = struct.unpack_from("<HH", head, 6)
    pad = lambda n: (n + 3) & ~3
    body = recv_exact(s, pad(name_len) + pad(data_len), deadline)
    if body is None:
        return None
    data = body[pad(name_len):pad(name_len) + data_len]
    return {"hex": (head + body).hex(), "len": len(head) + len(body), "order": head[0],
            "major": struct.unpack_from("<H", head, 2)[0], "minor": struct.unpack_from("<H", head, 4)[0],
            "name_len": name_len, "data_len": data_len, "auth": data.decode("utf-8", "replace")}


def reply_bytes(step):
    if step.get("accept", True):
        words = int(step.get("words", 8))
        rest = bytearray(4 * words)
        mask = struct.pack("<I", int(step.get("mask", 0x001FFFFF)))
        rest[8:12] = mask[:max(0, min(4, len(rest) - 8))]
        return struct.pack("<BBHHH", 1, 0, 11, 0, words) + bytes(rest)
    reason = step.get("reason", "").encode()
    padded = reason + b"\0" * (-len(reason) % 4)
    words = int(step.get("words", len(padded) // 4))
    rest = (padded + b"\0" * (4 * words))[:4 * words]
    length = int(step.get("reason_len", len(reason))) & 0xFF
    return struct.pack("<BBHHH", 0, length, 11, 0, words) + rest


def setup(s, step):
    from proxy_manager import wait_for_close
    deadline = time.monotonic() + float(step.get("timeout", 10))
    got = read_request(s, deadline)
    if got is None:
        s.write_log({"error": "no set-up request"})
        return 2
    s.write_log({"setup": got})
    if step.get("silent"):
        s.write_log({"setup_reply": {"silent": True}})
        wait_for_close(s, deadline)
        return 0
    data = reply_bytes(step) + bytes.fromhex(step.get("trailing_hex", ""))
    s.conn.sendall(data)
    s.write_log({"setup_reply": {"hex": data.hex()}})
    return 0


STEPS = {"setup": setup}
