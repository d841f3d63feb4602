#!/usr/bin/env python3
"""A live-wallpaper host for the runner's tests, written from the link's description alone
(standard library only), so that the runner meets an other end that is not its own code.

The link: the runner connects over TCP to the host on the loopback address; every message, in
both directions, is a 4-byte little-endian signed length followed by that many bytes of JSON text.

  wallpaper_host.py
      listens on 127.0.0.1 on a port the system chooses and prints "PORT n"; serves the runner's
      connections one after another, printing "ACCEPTED k" for the k-th, "GOT <text>" for each
      message received (the text as it came) and "CLOSED k" when the runner ended the k-th.
      A frame it cannot read (a length below zero) prints "BADFRAME" and ends the connection.
      Commands on standard input, one a line, run in order once a connection is there, each
      answered with "DONE <n>" (n counts the commands) once its bytes were handed to the system:
        SEND <json>    one message: the length, then the text
        RAW <hex>      the bytes as they are (half a message, two at once, a wrong length)
        CLOSE          ends the current connection
"""
import os
import selectors
import socket
import struct
import sys


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say("PORT %d" % listener.getsockname()[1])

    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "listener")
    selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "commands")
    connection = None
    accepted = 0
    received = b""
    typed = b""
    commands = []
    done = 0

    def close_connection():
        nonlocal connection, received
        if connection is None:
            return
        selector.unregister(connection)
        connection.close()
        connection = None
        received = b""
        say("CLOSED %d" % accepted)

    while True:
        # Commands wait for a connection to act on.
        while commands and connection is not None:
            verb, _, rest = commands.pop(0).partition(" ")
            try:
                if verb == "SEND":
                    payload = rest.encode("utf-8")
                    connection.sendall(struct.pack("<i", len(payload)) + payload)
                elif verb == "RAW":
                    connection.sendall(bytes.fromhex(rest))
                elif verb == "CLOSE":
                    close_connection()
            except OSError:
                close_connection()
            done += 1
            say("DONE %d" % done)
        for key, _ in selector.select(timeout=1.0):
            if key.data == "listener":
                peer, _ = listener.accept()
                # One runner at a time: a second connection replaces the first.
                close_connection()
                connection = peer
                accepted += 1
                selector.register(connection, selectors.EVENT_READ, "connection")
                say("ACCEPTED %d" % accepted)
            elif key.data == "commands":
                chunk = os.read(sys.stdin.fileno(), 65536)
                if not chunk:
                    return
                typed += chunk
                while b"\n" in typed:
                    line, typed = typed.split(b"\n", 1)
                    if line.strip():
                        commands.append(line.decode("utf-8"))
            elif key.data == "connection" and connection is not None:
                try:
                    chunk = connection.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    close_connection()
                    continue
                received += chunk
                while len(received) >= 4:
                    (length,) = struct.unpack("<i", received[:4])
                    if length < 0:
                        say("BADFRAME")
                        close_connection()
                        break
                    if len(received) < 4 + length:
                        break
                    text = received[4:4 + length].decode("utf-8", "replace")
                    received = received[4 + length:]
                    say("GOT " + text)


if __name__ == "__main__":
    main()
