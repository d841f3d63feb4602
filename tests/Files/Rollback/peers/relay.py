#!/usr/bin/env python3
"""A small relay server for the rollback tests, written apart from the runner from the relay
protocol's message tables. It seats clients in one room in the order they ask, answers pings,
starts the game when every seat asked for it, forwards chat and player preferences, collects
checksum reports, and passes peer datagrams on to the player named by their route byte (byte 4),
with byte 0 set to the index of the sender.

Usage: relay.py ROOM_SIZE [--hostile SEED] [--checksums FILE]
Prints "port N" on its standard output once it listens on 127.0.0.1, then serves until killed.

With --hostile, it also sends each client datagrams a relay must never send: copies of peer
datagrams cut short, with another magic, or sent again much later, random bytes, and relay
messages with impossible slices, unknown types, or kinds that mean nothing once the game runs.
A sound client drops them all. (A relay can always end or reshape a game with well-formed
messages; those are not sent.)
"""
import random
import select
import socket
import struct
import sys
import time

MAGIC = b"hlvrelay"
HEADER = struct.Struct("<8sHBBI")  # magic, header word, reserved, type, message id

REQUEST_INFO, REJECTED, RESPONSE_INFO, PING, PONG, MSG_ACK = 1, 2, 3, 4, 5, 6
START_REQUEST, START_GAME, END_GAME, CHECKSUM, CHAT, PREFS = 7, 8, 9, 10, 11, 12
DROP_PLAYER, PLAYER_DROPPED, JOIN_PLAYER, FRAME_REPORT, STATE_REQUESTED, STATE_RESPONSE = 13, 14, 15, 16, 17, 18


class Client:
    def __init__(self, address, index):
        self.address = address
        self.index = index
        self.next_id = 1
        self.unacked = {}  # message id -> (datagram, last send time)
        self.chat_seq = 0
        self.prefs_seq = 0
        self.asked_start = False
        self.started = False
        self.answered = False


class Relay:
    def __init__(self, room_size, hostile_seed, checksum_file):
        self.room_size = room_size
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.clients = {}  # address -> Client
        self.order = []
        self.hostile = random.Random(hostile_seed) if hostile_seed is not None else None
        self.history = []  # peer datagrams seen, for replays
        self.checksums = open(checksum_file, "a", buffering=1) if checksum_file else None

    def header(self, kind, message_id=0):
        return HEADER.pack(MAGIC, 0x0801, 0, kind, message_id)

    def send(self, client, payload):
        self.sock.sendto(payload, client.address)

    def send_reliable(self, client, kind, body):
        message_id = client.next_id
        client.next_id += 1
        datagram = self.header(kind, message_id) + body
        client.unacked[message_id] = [datagram, time.monotonic()]
        self.send(client, datagram)

    def resend(self):
        now = time.monotonic()
        for client in self.order:
            for entry in client.unacked.values():
                if now - entry[1] > 0.1:
                    entry[1] = now
                    self.send(client, entry[0])

    def ack(self, client, message_id):
        self.send(client, self.header(MSG_ACK) + struct.pack("<I", message_id))

    def seat(self, address):
        client = self.clients.get(address)
        if client is None:
            if len(self.order) >= self.room_size:
                return None
            client = Client(address, len(self.order))
            self.clients[address] = client
            self.order.append(client)
        return client

    def on_relay(self, address, data):
        if len(data) < HEADER.size:
            return
        _, _, _, kind, message_id = HEADER.unpack_from(data)
        if kind == PING:
            if len(data) >= 24:
                self.sock.sendto(self.header(PONG) + data[16:24], address)
            return
        client = self.seat(address) if kind == REQUEST_INFO else self.clients.get(address)
        if client is None:
            if kind == REQUEST_INFO:  # the room is full
                reply = self.header(REJECTED, 0) + struct.pack("<B", 1) + bytes(256)
                self.sock.sendto(reply, address)
            return
        if kind == MSG_ACK:
            if len(data) >= 20:
                client.unacked.pop(struct.unpack_from("<I", data, 16)[0], None)
            return
        if kind != FRAME_REPORT:
            self.ack(client, message_id)
        if kind == REQUEST_INFO:
            if len(self.order) == self.room_size:
                self.answer_all()
        elif kind == START_REQUEST:
            client.asked_start = True
            if all(c.asked_start for c in self.order) and len(self.order) == self.room_size:
                for c in self.order:
                    if not c.started:
                        c.started = True
                        peers = (1 << self.room_size) - 1
                        self.send_reliable(c, START_GAME, struct.pack("<II", peers, c.prefs_seq))
                        c.prefs_seq += 1
        elif kind == CHAT and len(data) >= 156:
            _, dest, _ = struct.unpack_from("<III", data, 16)
            content = data[28:156]
            for c in self.order:
                if c is client:
                    continue
                self.send_reliable(c, CHAT, struct.pack("<III", client.index, dest, c.chat_seq) + content)
                c.chat_seq += 1
        elif kind == PREFS and len(data) >= 28:
            length = min(struct.unpack_from("<I", data, 24)[0], 800)
            body = data[28:28 + length]
            for c in self.order:
                self.send_reliable(c, PREFS, struct.pack("<III", client.index, c.prefs_seq, len(body)) + body)
                c.prefs_seq += 1
        elif kind == CHECKSUM and len(data) >= 24 and self.checksums:
            frame, checksum = struct.unpack_from("<II", data, 16)
            self.checksums.write("%d %d %d\n" % (client.index, frame, checksum))

    def answer_all(self):
        mask = (1 << self.room_size) - 1
        for c in self.order:
            if not c.answered:
                c.answered = True
                body = struct.pack("<BBiI", self.room_size, c.index, -1, mask)
                self.send_reliable(c, RESPONSE_INFO, body)

    def on_peer(self, address, data):
        sender = self.clients.get(address)
        if sender is None or len(data) < 5:
            return
        target = data[4]
        if target >= len(self.order):
            return
        forwarded = bytes([sender.index]) + data[1:]
        self.send(self.order[target], forwarded)
        if self.hostile:
            self.history.append((self.order[target], forwarded))
            self.attack(self.order[target], forwarded)

    def attack(self, client, datagram):
        rnd = self.hostile
        choice = rnd.randrange(8)
        if choice == 0:  # cut short
            self.send(client, datagram[:rnd.randrange(len(datagram))])
        elif choice == 1 and len(datagram) >= 7:  # another magic
            forged = bytearray(datagram)
            forged[5] ^= 0x5a
            forged[6] ^= 0xa5
            self.send(client, bytes(forged))
        elif choice == 2 and len(self.history) > 50:  # an old one again
            old_client, old = self.history[rnd.randrange(len(self.history) - 50)]
            if old_client is client:
                self.send(client, old)
        elif choice == 3:  # noise, sometimes dressed as a relay message of a kind that means nothing now
            noise = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 80)))
            if rnd.randrange(2):
                kind = rnd.choice([0, 19, 100, 255, REQUEST_INFO, RESPONSE_INFO, PING, START_REQUEST, START_GAME,
                                   CHECKSUM, PLAYER_DROPPED, FRAME_REPORT])
                noise = MAGIC + bytes([rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), kind]) + noise
            self.send(client, noise)
        elif choice == 4:  # a slice that cannot be part of any state
            body = struct.pack("<BBBIII", 1, rnd.choice([0, 2]), rnd.choice([2, 7, 255]),
                               rnd.choice([0, 1001, 0xffffffff]), rnd.randrange(1 << 31), 0)
            self.send_reliable(client, STATE_RESPONSE, body + bytes(rnd.randrange(0, 40)))
        elif choice == 5:  # unknown types and a room answer nobody asked for
            kind = rnd.choice([0, 19, 200, 255, RESPONSE_INFO])
            self.send(client, self.header(kind, rnd.randrange(1 << 32)) + bytes(rnd.randrange(0, 30)))
        if len(self.history) > 2000:
            del self.history[:1000]

    def serve(self):
        print("port %d" % self.sock.getsockname()[1], flush=True)
        while True:
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if ready:
                while True:
                    try:
                        data, address = self.sock.recvfrom(2048, socket.MSG_DONTWAIT)
                    except BlockingIOError:
                        break
                    if data[:8] == MAGIC:
                        self.on_relay(address, data)
                    else:
                        self.on_peer(address, data)
            self.resend()


def main():
    args = sys.argv[1:]
    room_size = int(args[0])
    hostile = None
    checksums = None
    if "--hostile" in args:
        hostile = int(args[args.index("--hostile") + 1])
    if "--checksums" in args:
        checksums = args[args.index("--checksums") + 1]
    Relay(room_size, hostile, checksums).serve()


if __name__ == "__main__":
    main()
