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
  framed_peer.py flood HOST PORT COUNT
      opens COUNT connections at once and prints one line per connection: "BYE" when refused,
      "GREETING" when greeted, "CLOSED" when closed without either
Every outcome ends with a line; "CLOSED" is printed when the runner ended the connection.
"""
import socket
import struct
import sys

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


def main():
    args = sys.argv[1:]
    if args[0] == "server":
        serve(args[1], args[2], [int(x, 0) for x in args[3:7]])
    elif args[0] == "client":
        count = int(args[8]) if len(args) > 8 else 3
        client(args[1], int(args[2]), args[3], [int(x, 0) for x in args[4:8]], count)
    elif args[0] == "flood":
        flood(args[1], int(args[2]), int(args[3]))


if __name__ == "__main__":
    main()
