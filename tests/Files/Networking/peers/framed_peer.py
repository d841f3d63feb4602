#!/usr/bin/env python3
"""A peer of the runner's framed packet protocol, written from the protocol's description alone
(standard library only), so that tests meet an other end that is not the runner's own code.

Frames: u32 magic 0xDEADC0DE, u32 header size 12, u32 payload length, then the payload (all
little-endian). A framed stream connection opens with the server's greeting "KD:Quarry-Connect\\0"
(18 bytes), the client's answer (signature A, signature B, 16, reserved) and the server's answer
(signature A, signature B, 12).

  framed_peer.py server FAMILY MODE CLIENT_A CLIENT_B SERVER_A SERVER_B
      listens on the loopback address of FAMILY (4 or 6), prints "PORT n", serves one client:
        echo      handshake, then sends every framed packet back ("GOT <hex>" for each)
        huge      handshake, then a header that claims 0xFFFFFFF0 payload bytes
        halfclose handshake, then a header claiming 100 bytes, 40 of them, and a close
        silent    never greets; waits for the client to go
        refuse    sends "KD:BYE" and closes
  framed_peer.py client HOST PORT MODE CLIENT_A CLIENT_B SERVER_A SERVER_B [COUNT]
      connects to a runner's framed server:
        echo      handshake, sends COUNT packets "packet <i>" in one write, prints "GOT <hex>" for
                  each packet that comes back, then "DONE"
        huge      handshake, then a header that claims 0xFFFFFFF0 bytes; waits to be closed
        silent    never answers the greeting; waits to be closed
        badsig    answers the greeting with a wrong signature; waits to be closed
  framed_peer.py ws HOST PORT MODE CLIENT_A CLIENT_B SERVER_A SERVER_B
      a WebSocket client (RFC 6455, masked frames) of a runner's ws server:
        framed    upgrade, the greeting handshake in binary messages, then "packet 0" and "packet 1"
                  as framed binary messages and "text packet" as a framed text message; prints
                  "GOT <hex>" for each framed packet that comes back, then "DONE"
        raw       upgrade with the request in two pieces, then a text message, a binary message
                  sent in three fragments, and a ping; prints "PONG <hex>", then "GOT text|binary
                  <hex>" for each message that comes back, then "DONE"
        huge      upgrade, then a frame that claims 2^40 bytes; prints "CLOSE <status>" or "CLOSED"
        badrequest  sends a request that is not HTTP and waits to be closed
  framed_peer.py wsserver MODE CLIENT_A CLIENT_B SERVER_A SERVER_B
      a WebSocket server on the IPv4 loopback address that prints "PORT n" and serves one client:
        framed    answers the upgrade, the greeting handshake in binary messages, then sends every
                  message back as it came ("GOT text|binary <hex of the framed payload>")
        raw       answers the upgrade, then sends every message back as it came
        refuse    answers the upgrade with 404 and a body of two lines
  framed_peer.py flood HOST PORT COUNT
      opens COUNT connections at once and prints one line per connection: "BYE" when refused,
      "GREETING" when greeted, "CLOSED" when closed without either
Every outcome ends with a line; "CLOSED" is printed when the runner ended the connection.
"""
import base64
import hashlib
import os
import socket
import struct
import sys
import time

MAGIC = 0xDEADC0DE
GREETING = b"KD:Quarry-Connect\x00"


def say(line):
    print(line, flush=True)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def shown(payload):
    # Long payloads are shown by their length: the test reads this output only now and then.
    return payload.hex() if len(payload) <= 64 else "%d bytes" % len(payload)


def frame(payload):
    return struct.pack("<III", MAGIC, 12, len(payload)) + payload


def wait_closed(conn):
    conn.settimeout(60)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    say("CLOSED")


def serve(family, mode, sigs):
    fam = socket.AF_INET6 if family == "6" else socket.AF_INET
    host = "::1" if family == "6" else "127.0.0.1"
    listener = socket.socket(fam, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(1)
    say("PORT %d" % listener.getsockname()[1])
    listener.settimeout(60)
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    conn.settimeout(60)
    if mode == "silent":
        wait_closed(conn)
        return
    if mode == "refuse":
        conn.sendall(b"KD:BYE")
        conn.close()
        say("REFUSED")
        return
    conn.sendall(GREETING)
    answer = recv_exact(conn, 16)
    if answer is None:
        say("CLOSED")
        return
    a, b, size, _ = struct.unpack("<IIII", answer)
    if (a, b, size) != (sigs[0], sigs[1], 16):
        say("BADANSWER")
        return
    conn.sendall(struct.pack("<III", sigs[2], sigs[3], 12))
    say("HANDSHAKE")
    if mode == "huge":
        conn.sendall(struct.pack("<III", MAGIC, 12, 0xFFFFFFF0) + b"x" * 64)
        wait_closed(conn)
        return
    if mode == "halfclose":
        conn.sendall(struct.pack("<III", MAGIC, 12, 100) + b"y" * 40)
        conn.close()
        say("HALFCLOSED")
        return
    while True:
        header = recv_exact(conn, 12)
        if header is None:
            say("CLOSED")
            return
        magic, hsize, length = struct.unpack("<III", header)
        if magic != MAGIC or hsize != 12:
            say("BADFRAME")
            return
        payload = recv_exact(conn, length)
        if payload is None:
            say("CLOSED")
            return
        say("GOT " + shown(payload))
        conn.sendall(frame(payload))


def client(host, port, mode, sigs, count):
    conn = socket.create_connection((host, port), timeout=60)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    greeting = recv_exact(conn, 18)
    if greeting != GREETING:
        say("BADGREETING %r" % (greeting,))
        return
    if mode == "silent":
        wait_closed(conn)
        return
    if mode == "badsig":
        conn.sendall(struct.pack("<IIII", sigs[0] ^ 1, sigs[1], 16, 0))
        wait_closed(conn)
        return
    conn.sendall(struct.pack("<IIII", sigs[0], sigs[1], 16, 0))
    answer = recv_exact(conn, 12)
    if answer is None or struct.unpack("<III", answer) != (sigs[2], sigs[3], 12):
        say("BADANSWER %r" % (answer,))
        return
    say("HANDSHAKE")
    if mode == "huge":
        conn.sendall(struct.pack("<III", MAGIC, 12, 0xFFFFFFF0) + b"z" * 32)
        wait_closed(conn)
        return
    conn.sendall(b"".join(frame(b"packet %d" % i) for i in range(count)))
    for _ in range(count):
        header = recv_exact(conn, 12)
        if header is None:
            say("CLOSED")
            return
        magic, hsize, length = struct.unpack("<III", header)
        if magic != MAGIC or hsize != 12:
            say("BADFRAME")
            return
        payload = recv_exact(conn, length)
        say("GOT " + shown(payload))
    say("DONE")
    conn.close()


def flood(host, port, count):
    conns = [socket.create_connection((host, port), timeout=60) for _ in range(count)]
    for conn in conns:
        data = b""
        while len(data) < 18:
            try:
                chunk = conn.recv(18 - len(data))
            except OSError:
                chunk = b""
            if not chunk:
                break
            data += chunk
            if data == b"KD:BYE":
                break
        if data == b"KD:BYE":
            say("BYE")
        elif data == GREETING:
            say("GREETING")
        else:
            say("CLOSED")
    say("DONE")
    sys.stdin.readline()  # the greeted connections stay open until the test is done


def ws_upgrade(host, port, split=False):
    conn = socket.create_connection((host, port), timeout=60)
    key = base64.b64encode(os.urandom(16)).decode()
    request = ("GET /chat HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (host, port, key)).encode()
    if split:
        conn.sendall(request[:20])
        time.sleep(0.2)
        conn.sendall(request[20:])
    else:
        conn.sendall(request)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(1)
        if not chunk:
            say("CLOSED")
            return None
        head += chunk
    lines = head.decode().split("\r\n")
    want = base64.b64encode(hashlib.sha1(key.encode() + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest()).decode()
    if not lines[0].startswith("HTTP/1.1 101") or ("Sec-WebSocket-Accept: " + want) not in lines:
        say("BADANSWER %r" % (head,))
        return None
    say("UPGRADED")
    return conn


def ws_send(conn, opcode, payload, fin=True):
    key = os.urandom(4)
    n = len(payload)
    head = bytes([(0x80 if fin else 0) | opcode])
    if n <= 125:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    conn.sendall(head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload)))


def ws_recv(conn):
    """One frame from the server (which never masks): (opcode, payload), or None at the end."""
    head = recv_exact(conn, 2)
    if head is None:
        return None
    n = head[1] & 0x7F
    if n == 126:
        n = int.from_bytes(recv_exact(conn, 2), "big")
    elif n == 127:
        n = int.from_bytes(recv_exact(conn, 8), "big")
    payload = recv_exact(conn, n) if n else b""
    return head[0] & 0x0F, payload


def ws_client(host, port, mode, sigs):
    if mode == "badrequest":
        conn = socket.create_connection((host, port), timeout=60)
        conn.sendall(b"HELLO\r\n\r\n")
        wait_closed(conn)
        return
    conn = ws_upgrade(host, port, split=(mode == "raw"))
    if conn is None:
        return
    if mode == "huge":
        conn.sendall(bytes([0x82, 0x80 | 127]) + (1 << 40).to_bytes(8, "big") + os.urandom(4) + b"x" * 16)
        got = ws_recv(conn)
        if got is not None and got[0] == 8:
            say("CLOSE %d" % int.from_bytes(got[1][:2], "big"))
        wait_closed(conn)
        return
    if mode == "framed":
        opcode, greeting = ws_recv(conn)
        if opcode != 2 or greeting != GREETING:
            say("BADGREETING %r" % (greeting,))
            return
        ws_send(conn, 2, struct.pack("<IIII", sigs[0], sigs[1], 16, 0))
        opcode, answer = ws_recv(conn)
        if opcode != 2 or struct.unpack("<III", answer) != (sigs[2], sigs[3], 12):
            say("BADANSWER %r" % (answer,))
            return
        say("HANDSHAKE")
        ws_send(conn, 2, frame(b"packet 0"))
        ws_send(conn, 2, frame(b"packet 1"))
        ws_send(conn, 1, frame(b"text packet"))
        for _ in range(3):
            got = ws_recv(conn)
            if got is None:
                say("CLOSED")
                return
            opcode, message = got
            magic, hsize, length = struct.unpack("<III", message[:12])
            if magic != MAGIC or hsize != 12 or length != len(message) - 12:
                say("BADFRAME")
                return
            say("GOT " + shown(message[12:]))
        say("DONE")
        conn.close()
        return
    # raw
    ws_send(conn, 1, b"hello text")
    ws_send(conn, 2, b"frag", fin=False)
    ws_send(conn, 0, b"ment", fin=False)
    ws_send(conn, 0, b"ed", fin=True)
    ws_send(conn, 9, b"are you there")
    seen = 0
    while seen < 2:
        got = ws_recv(conn)
        if got is None:
            say("CLOSED")
            return
        opcode, payload = got
        if opcode == 10:
            say("PONG " + payload.hex())
            continue
        say("GOT %s %s" % ("text" if opcode == 1 else "binary", payload.hex()))
        seen += 1
    say("DONE")
    conn.close()


def ws_server_recv(conn):
    """One whole message from a client (masked frames, maybe fragmented): (opcode, payload)."""
    message, first = b"", None
    while True:
        head = recv_exact(conn, 2)
        if head is None:
            return None
        opcode, n = head[0] & 0x0F, head[1] & 0x7F
        if not head[1] & 0x80:
            say("UNMASKED")
            return None
        if n == 126:
            n = int.from_bytes(recv_exact(conn, 2), "big")
        elif n == 127:
            n = int.from_bytes(recv_exact(conn, 8), "big")
        key = recv_exact(conn, 4)
        payload = recv_exact(conn, n) if n else b""
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
        if opcode == 8:
            return None
        if opcode == 9:
            conn.sendall(bytes([0x8A, len(payload)]) + payload)
            continue
        if first is None:
            first = opcode
        message += payload
        if head[0] & 0x80:
            return first, message


def ws_server_send(conn, opcode, payload):
    n = len(payload)
    if n <= 125:
        head = bytes([0x80 | opcode, n])
    elif n < 65536:
        head = bytes([0x80 | opcode, 126]) + n.to_bytes(2, "big")
    else:
        head = bytes([0x80 | opcode, 127]) + n.to_bytes(8, "big")
    conn.sendall(head + payload)


def ws_server(mode, sigs):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    say("PORT %d" % listener.getsockname()[1])
    listener.settimeout(60)
    conn, _ = listener.accept()
    conn.settimeout(60)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(1)
        if not chunk:
            say("CLOSED")
            return
        head += chunk
    key = ""
    for line in head.decode().split("\r\n"):
        if line.lower().startswith("sec-websocket-key:"):
            key = line.split(":", 1)[1].strip()
    if mode == "refuse":
        body = b"no sockets here\nplease go away\n"
        conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        wait_closed(conn)
        return
    accept_value = base64.b64encode(hashlib.sha1(key.encode() + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept_value + b"\r\n\r\n")
    say("UPGRADED")
    if mode == "framed":
        ws_server_send(conn, 2, GREETING)
        got = ws_server_recv(conn)
        if got is None or struct.unpack("<III", got[1][:12]) != (sigs[0], sigs[1], 16):
            say("BADANSWER %r" % (got,))
            return
        ws_server_send(conn, 2, struct.pack("<III", sigs[2], sigs[3], 12))
        say("HANDSHAKE")
    while True:
        got = ws_server_recv(conn)
        if got is None:
            say("CLOSED")
            return
        opcode, message = got
        shown_payload = message[12:] if mode == "framed" else message
        say("GOT %s %s" % ("text" if opcode == 1 else "binary", shown(shown_payload)))
        ws_server_send(conn, opcode, message)


def main():
    args = sys.argv[1:]
    if args[0] == "server":
        serve(args[1], args[2], [int(x, 0) for x in args[3:7]])
    elif args[0] == "client":
        count = int(args[8]) if len(args) > 8 else 3
        client(args[1], int(args[2]), args[3], [int(x, 0) for x in args[4:8]], count)
    elif args[0] == "ws":
        ws_client(args[1], int(args[2]), args[3], [int(x, 0) for x in args[4:8]])
    elif args[0] == "wsserver":
        ws_server(args[1], [int(x, 0) for x in args[2:6]])
    elif args[0] == "flood":
        flood(args[1], int(args[2]), int(args[3]))


if __name__ == "__main__":
    main()
