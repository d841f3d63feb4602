#!/usr/bin/env python3
"""WebSocket byte fixtures built from RFC 6455 alone, for the runner's frame reader and upgrade.

  WebSocketFixtures.py cases    prints the cases, one item a line:
      frames NAME MAX           a case for a frame reader whose message limit is MAX bytes
      upgrade NAME              a case for a server's reading of an upgrade request
      read HEX                  the bytes of one read of the connection ("-" for none)
      expect EVENT              what the reader must give, in order, over all the reads:
                                  message text|binary HEX, ping HEX, pong HEX, close STATUS|none,
                                  unknown OPCODE FIRSTBYTE BYTESLEFT, toolarge CLAIMED, protocol,
                                  accept VALUE USED (upgrade), fail REASON (upgrade)
      end
  WebSocketFixtures.py check    reads the runner's own frames and answers from standard input and
                                prints one line per fault ("ok" when there is none):
      frame text|binary PAYLOADHEX FRAMEHEX    an unmasked final frame the runner encoded
      masked OPCODE PAYLOADHEX FRAMEHEX        a masked frame the runner's client encoded
      answer KEY HEX                           the runner's 101 answer to that key
"""
import base64
import hashlib
import random
import sys

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
LIMIT = 16 << 20


def frame(opcode, payload, fin=True, key=None, length=None):
    """One frame as RFC 6455 section 5.2 lays it out."""
    n = len(payload) if length is None else length
    out = bytearray([(0x80 if fin else 0) | opcode])
    mask = 0x80 if key is not None else 0
    if n <= 125:
        out.append(mask | n)
    elif n < 65536:
        out.append(mask | 126)
        out += n.to_bytes(2, "big")
    else:
        out.append(mask | 127)
        out += n.to_bytes(8, "big")
    if key is not None:
        out += key
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return bytes(out + payload)


def accept(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


class Printer:
    def __init__(self):
        self.lines = []

    def case(self, kind, name, reads, expects, limit=LIMIT):
        self.lines.append(f"{kind} {name}" + (f" {limit}" if kind == "frames" else ""))
        for r in reads:
            self.lines.append("read " + (r.hex() if r else "-"))
        for e in expects:
            self.lines.append("expect " + e)
        self.lines.append("end")


def message(text, payload):
    return f"message {'text' if text else 'binary'} {payload.hex() or '-'}"


def split(data, points):
    out, last = [], 0
    for p in points:
        out.append(data[last:p])
        last = p
    out.append(data[last:])
    return out


def frame_cases(p, rng):
    hello = b"Hello"
    # RFC 6455 section 5.7, byte for byte.
    p.case("frames", "rfc-unmasked-text", [bytes.fromhex("810548656c6c6f")], [message(True, hello)])
    p.case("frames", "rfc-masked-text", [bytes.fromhex("818537fa213d7f9f4d5158")], [message(True, hello)])
    p.case("frames", "rfc-fragmented-text", [bytes.fromhex("010348656c80026c6f")], [message(True, hello)])
    p.case("frames", "rfc-ping-and-masked-pong",
           [bytes.fromhex("890548656c6c6f") + bytes.fromhex("8a8537fa213d7f9f4d5158")],
           ["ping " + hello.hex(), "pong " + hello.hex()])
    big = rng.randbytes(256)
    p.case("frames", "rfc-256-bytes", [bytes.fromhex("827e0100") + big], [message(False, big)])
    huge = rng.randbytes(65536)
    p.case("frames", "rfc-64k-bytes", [bytes.fromhex("827f0000000000010000") + huge], [message(False, huge)])

    key = rng.randbytes(4)
    p.case("frames", "masked-5-bytes", [frame(1, b"abcde", key=key)], [message(True, b"abcde")])
    parts = [b"first-", b"second-", b"third"]
    three = b"".join(frame(op, part, fin=i == 2, key=rng.randbytes(4))
                     for i, (op, part) in enumerate(zip((2, 0, 0), parts)))
    p.case("frames", "binary-in-three-fragments", [three], [message(False, b"".join(parts))])
    p.case("frames", "fragments-over-three-reads", split(three, [4, len(three) - 3]), [message(False, b"".join(parts))])
    whole = frame(2, b"split across reads", key=key)
    p.case("frames", "split-in-header", split(whole, [1]), [message(False, b"split across reads")])
    p.case("frames", "split-in-payload", split(whole, [9]), [message(False, b"split across reads")])
    p.case("frames", "byte-by-byte", [whole[i:i + 1] for i in range(len(whole))], [message(False, b"split across reads")])
    long_frame = frame(1, b"x" * 70000, key=key)
    p.case("frames", "64-bit-length-split", split(long_frame, [3, 11, 40000]), [message(True, b"x" * 70000)])
    p.case("frames", "empty-reads-between", [frame(1, b"a")[:1], b"", frame(1, b"a")[1:]], [message(True, b"a")])

    ping_then = frame(9, b"are you there", key=key) + frame(1, b"after the ping", key=key)
    p.case("frames", "ping-then-message", [ping_then], ["ping " + b"are you there".hex(), message(True, b"after the ping")])
    mixed = frame(1, b"one", fin=False) + frame(9, b"p") + frame(0, b"two", fin=False) + frame(0, b"three")
    p.case("frames", "ping-between-fragments", [mixed], ["ping " + b"p".hex(), message(True, b"onetwothree")])
    p.case("frames", "empty-message", [frame(2, b"")], [message(False, b"")])

    after = frame(1, b"never seen")
    p.case("frames", "close-with-status", [frame(8, (1001).to_bytes(2, "big") + b"bye", key=key) + after], ["close 1001"])
    p.case("frames", "close-without-status", [frame(8, b""), after], ["close none"])
    p.case("frames", "close-with-one-byte", [frame(8, b"\x03")], ["close none"])
    unknown = frame(1, b"ok") + bytes([0x83, 0x02, 0x41, 0x42]) + after
    p.case("frames", "unknown-opcode", [unknown, after], [message(True, b"ok"), f"unknown 3 {0x83} {4 + len(after)}"])
    p.case("frames", "unknown-opcode-15", [bytes([0x0F])], [f"unknown 15 {0x0F} 1"])

    claim = frame(2, b"", length=1 << 32)
    p.case("frames", "claims-4-gigabytes", [claim, b"\x00" * 100], ["toolarge 4294967296"])
    p.case("frames", "claims-2-to-the-63", [frame(2, b"", length=(1 << 63) + 5)], [f"toolarge {(1 << 63) + 5}"])
    over = frame(1, b"y" * 1001)
    p.case("frames", "one-byte-over-the-limit", [over[:4]], ["toolarge 1001"], limit=1000)
    p.case("frames", "at-the-limit", [frame(1, b"y" * 1000)], [message(True, b"y" * 1000)], limit=1000)
    fragments = frame(2, b"z" * 400, fin=False) + frame(0, b"z" * 400, fin=False) + frame(0, b"z" * 400)
    p.case("frames", "fragments-over-the-limit", [fragments], ["toolarge 1200"], limit=1000)
    p.case("frames", "long-ping", [frame(9, b"p" * 126)], ["protocol"])
    p.case("frames", "fragmented-ping", [frame(9, b"p", fin=False)], ["protocol"])

    # Many frames of every kind, cut at random places.
    stream, expects = bytearray(), []
    for _ in range(200):
        kind = rng.choice(["text", "binary", "fragmented", "ping", "pong"])
        data = rng.randbytes(rng.choice([0, 1, 5, 125, 126, 127, 300, 1000, 65535, 65536]))
        k = rng.randbytes(4) if rng.random() < 0.5 else None
        if kind in ("ping", "pong"):
            data = data[:125]
            stream += frame(9 if kind == "ping" else 10, data, key=k)
            expects.append(f"{kind} {data.hex() or '-'}")
            continue
        text = kind == "text" or (kind == "fragmented" and rng.random() < 0.5)
        if kind == "fragmented":
            cuts = sorted(rng.randrange(len(data) + 1) for _ in range(rng.randrange(1, 4)))
            pieces = split(data, cuts)
            for i, piece in enumerate(pieces):
                op = (1 if text else 2) if i == 0 else 0
                stream += frame(op, piece, fin=i == len(pieces) - 1, key=k)
        else:
            stream += frame(1 if text else 2, data, key=k)
        expects.append(message(text, data))
    cuts = sorted(rng.randrange(len(stream)) for _ in range(300))
    p.case("frames", "random-stream", split(bytes(stream), cuts), expects)


def request(lines):
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def upgrade_cases(p):
    sample_key = "dGhlIHNhbXBsZSBub25jZQ=="
    # RFC 6455 section 1.3.
    sample = request(["GET /chat HTTP/1.1", "Host: server.example.com", "Upgrade: websocket",
                      "Connection: Upgrade", "Sec-WebSocket-Key: " + sample_key,
                      "Origin: http://example.com", "Sec-WebSocket-Protocol: chat, superchat",
                      "Sec-WebSocket-Version: 13"])
    assert accept(sample_key) == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="
    ok = f"accept {accept(sample_key)}"
    p.case("upgrade", "rfc-sample", [sample], [f"{ok} {len(sample)}"])
    p.case("upgrade", "rfc-sample-in-pieces", split(sample, [2, 30, len(sample) - 2]), [f"{ok} 2"])
    p.case("upgrade", "rfc-sample-byte-by-byte", [sample[i:i + 1] for i in range(len(sample))], [f"{ok} 1"])
    first_frame = frame(1, b"hi", key=b"abcd")
    p.case("upgrade", "frames-after-the-request", [sample + first_frame], [f"{ok} {len(sample)}"])
    lower = request(["GET / HTTP/1.1", "host: a", "upgrade: websocket", "connection: keep-alive, upgrade",
                     "sec-websocket-key: " + sample_key, "sec-websocket-version: 13"])
    p.case("upgrade", "lower-case-names", [lower], [f"{ok} {len(lower)}"])
    tight = request(["GET / HTTP/1.1", "Upgrade:websocket", "Connection:Upgrade", "Sec-WebSocket-Key:" + sample_key])
    p.case("upgrade", "no-space-after-colons", [tight], [f"{ok} {len(tight)}"])
    bare = ("GET / HTTP/1.1\nUpgrade: websocket\nConnection: Upgrade\nSec-WebSocket-Key: " + sample_key + "\n\n").encode()
    p.case("upgrade", "bare-line-feeds", [bare], [f"{ok} {len(bare)}"])

    base = ["GET / HTTP/1.1", "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: " + sample_key]

    def without(name):
        return [line for line in base if not line.startswith(name)]

    p.case("upgrade", "no-key", [request(without("Sec-"))], ["fail 'Sec-WebSocket-Key' was not sent"])
    p.case("upgrade", "no-connection", [request(without("Connection"))], ["fail 'Connection' was not sent"])
    p.case("upgrade", "no-upgrade", [request(without("Upgrade"))], ["fail 'Upgrade' was not sent"])
    p.case("upgrade", "nothing-sent", [request(["GET / HTTP/1.1"])], ["fail 'Sec-WebSocket-Key' was not sent"])
    p.case("upgrade", "upgrade-to-h2c", [request(without("Upgrade") + ["Upgrade: h2c"])],
           ["fail 'Upgrade' is not 'websocket'"])
    p.case("upgrade", "connection-keep-alive", [request(without("Connection") + ["Connection: keep-alive"])],
           ["fail 'Connection' does not contain 'Upgrade'"])
    p.case("upgrade", "a-post", [request(["POST / HTTP/1.1"] + base[1:])], ["fail first packet isn't a HTTP request"])
    p.case("upgrade", "binary-junk", [bytes([0x16, 0x03, 0x01])], ["fail first packet isn't a HTTP request"])
    endless = b"GET / HTTP/1.1\r\n" + b"X-Filler: " + b"a" * 9000
    p.case("upgrade", "request-never-ends", split(endless, [100, 5000]), ["fail request is longer than 8192 bytes"])
    p.case("upgrade", "incomplete", [b"GET / HT"], [])


def check(lines):
    faults = []
    for line in lines:
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "frame":
            text, payload, data = parts[1] == "text", bytes.fromhex(parts[2].strip("-")), bytes.fromhex(parts[3])
            want = frame(1 if text else 2, payload)
            if data != want:
                faults.append(f"frame of {len(payload)} bytes: got {data[:16].hex()}..., want {want[:16].hex()}...")
        elif parts[0] == "masked":
            opcode, payload, data = int(parts[1]), bytes.fromhex(parts[2].strip("-")), bytes.fromhex(parts[3])
            if len(data) < 6 or not data[1] & 0x80:
                faults.append(f"masked opcode {opcode}: no mask bit")
                continue
            header = len(frame(opcode, payload, key=b"\0\0\0\0")) - len(payload)
            key = data[header - 4:header]
            if data != frame(opcode, payload, key=key):
                faults.append(f"masked opcode {opcode} of {len(payload)} bytes is not the frame its key gives")
        elif parts[0] == "answer":
            key, data = parts[1], bytes.fromhex(parts[2])
            head = data.decode("latin-1")
            if not head.startswith("HTTP/1.1 101 ") or not head.endswith("\r\n\r\n"):
                faults.append("answer: not a 101 head: " + repr(head))
                continue
            fields = {}
            for field in head.split("\r\n")[1:-2]:
                name, _, value = field.partition(":")
                fields[name.strip().lower()] = value.strip()
            if fields.get("upgrade", "").lower() != "websocket":
                faults.append("answer: Upgrade is not websocket")
            if "upgrade" not in fields.get("connection", "").lower():
                faults.append("answer: Connection has no Upgrade")
            if fields.get("sec-websocket-accept") != accept(key):
                faults.append(f"answer: accept {fields.get('sec-websocket-accept')} for key {key}, want {accept(key)}")
        else:
            faults.append("unknown line: " + line)
    return faults


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "check":
        faults = check(sys.stdin.read().splitlines())
        print("\n".join(faults) if faults else "ok")
        return
    p = Printer()
    rng = random.Random(6455)
    frame_cases(p, rng)
    upgrade_cases(p)
    sys.stdout.write("\n".join(p.lines) + "\n")


if __name__ == "__main__":
    main()
