#!/usr/bin/env python3
"""A WebSocket server written from RFC 6455 alone, for tests of the runner's WebSocket client.

  WebSocketPeer.py MODE [CERTIFICATE KEY]

Listens on 127.0.0.1 at a free port (with TLS when a certificate and key are given), prints the
port, then serves every connection in MODE, printing one line for each thing it sees:
  request LINE / header NAME: VALUE    the client's upgrade request
  message OPCODE LENGTH MASKED         a whole message from the client (MASKED 1 when every frame was)
  pong HEX / close STATUS|none / eof   a pong, the client's close, the end of the connection

Modes, each a way to answer (or to misbehave):
  echo            upgrade, then send every message back as it came. The messages "fragments",
                  "ping-me", "close-me" and "hang-up" ask for a message in three fragments with a
                  ping among them, a ping, a close with status 4000, and an end without a close.
  burst           upgrade, send 50 binary messages of 1000 bytes (the first 4 bytes number them),
                  then echo
  refuse          answer 404 with a two-line body
  endless-head    answer with a head that never ends
  stall           accept the connection and never answer
  bad-accept      answer 101 with the accept value of another key
  huge            upgrade, then send a frame header claiming 4 GB, then echo
  mid-frame       upgrade, then send half a frame and close the connection
  unknown-opcode  upgrade, then send a frame of opcode 3, then echo
"""
import base64
import hashlib
import socket
import ssl
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
say_lock = threading.Lock()


def say(*parts):
    with say_lock:
        print(" ".join(str(p) for p in parts), flush=True)


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


def frame(opcode, payload=b"", fin=True):
    """A server frame: never masked (RFC 6455 section 5.1)."""
    n = len(payload)
    head = bytearray([(0x80 if fin else 0) | opcode])
    if n <= 125:
        head.append(n)
    elif n < 65536:
        head += bytes([126]) + n.to_bytes(2, "big")
    else:
        head += bytes([127]) + n.to_bytes(8, "big")
    return bytes(head) + payload


class Connection:
    def __init__(self, conn):
        self.conn = conn
        self.buffer = bytearray()

    def take(self, n):
        while len(self.buffer) < n:
            chunk = self.conn.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        out = bytes(self.buffer[:n])
        del self.buffer[:n]
        return out

    def head(self):
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.conn.recv(4096)
            if not chunk or len(self.buffer) > 65536:
                raise EOFError
            self.buffer += chunk
        end = self.buffer.index(b"\r\n\r\n")
        text = bytes(self.buffer[:end]).decode("latin-1")
        del self.buffer[:end + 4]
        return text

    def frame(self):
        b0, b1 = self.take(2)
        n = b1 & 0x7F
        if n == 126:
            n = int.from_bytes(self.take(2), "big")
        elif n == 127:
            n = int.from_bytes(self.take(8), "big")
        key = self.take(4) if b1 & 0x80 else None
        payload = self.take(n)
        if key and n:
            mask = (key * (n // 4 + 1))[:n]
            payload = (int.from_bytes(payload, "big") ^ int.from_bytes(mask, "big")).to_bytes(n, "big")
        return bool(b0 & 0x80), b0 & 0x0F, key is not None, payload

    def send(self, data):
        self.conn.sendall(data)


def upgrade(c, headers, key=None):
    answer = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              f"Sec-WebSocket-Accept: {accept_value(key or headers['sec-websocket-key'])}\r\n")
    if "sec-websocket-protocol" in headers:
        answer += f"Sec-WebSocket-Protocol: {headers['sec-websocket-protocol'].split(',')[0].strip()}\r\n"
    c.send((answer + "\r\n").encode())


def echo(c):
    message, opcode, all_masked = b"", 0, True
    while True:
        fin, op, masked, payload = c.frame()
        all_masked = all_masked and masked
        if op == 8:
            status = int.from_bytes(payload[:2], "big") if len(payload) >= 2 else "none"
            say("close", status)
            c.send(frame(8, payload[:2]))
            return
        if op == 9:
            c.send(frame(10, payload))
            continue
        if op == 10:
            say("pong", payload.hex() or "-")
            continue
        if op != 0:
            message, opcode = b"", op
        message += payload
        if not fin:
            continue
        say("message", opcode, len(message), 1 if all_masked else 0)
        all_masked = True
        if message == b"fragments":
            c.send(frame(1, b"fr", fin=False) + frame(9, b"mid") + frame(0, b"a", fin=False) + frame(0, b"g"))
        elif message == b"ping-me":
            c.send(frame(9, b"are you there"))
        elif message == b"close-me":
            c.send(frame(8, (4000).to_bytes(2, "big") + b"bye"))
        elif message == b"hang-up":
            return
        else:
            c.send(frame(opcode, message))


def serve(conn, mode):
    c = Connection(conn)
    try:
        if mode == "stall":
            time.sleep(120)
            return
        head = c.head()
        lines = head.split("\r\n")
        say("request", lines[0])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
            say("header", name.strip().lower() + ":", value.strip())
        if mode == "refuse":
            body = b"No such game\r\nTry again later\n"
            c.send(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: "
                   + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
            return
        if mode == "endless-head":
            c.send(b"HTTP/1.1 101 Switching Protocols\r\n")
            for i in range(100000):
                c.send(f"X-Filler-{i}: {'a' * 100}\r\n".encode())
            return
        if mode == "bad-accept":
            upgrade(c, headers, key="dGhlIHNhbXBsZSBub25jZQ==")
            time.sleep(5)
            return
        if headers.get("sec-websocket-version") != "13" or "sec-websocket-key" not in headers:
            say("bad-request")
            c.send(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        upgrade(c, headers)
        if mode == "burst":
            c.send(b"".join(frame(2, i.to_bytes(4, "big") + bytes(996)) for i in range(50)))
        elif mode == "huge":
            c.send(bytes([0x82, 127]) + (1 << 32).to_bytes(8, "big") + b"\0" * 1000)
        elif mode == "mid-frame":
            c.send(bytes([0x82, 126, 0x10, 0x00]) + b"x" * 100)
            time.sleep(0.2)
            return
        elif mode == "unknown-opcode":
            c.send(bytes([0x83, 0x00]))
        echo(c)
    except (EOFError, ConnectionError, ssl.SSLError, OSError):
        pass
    finally:
        say("eof")
        try:
            conn.close()
        except OSError:
            pass


def main():
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    context = None
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    say(listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                say("tls-refused")
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
