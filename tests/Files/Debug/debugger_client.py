#!/usr/bin/env python3
"""A debugger for the runner's debug link, written from the wire format alone (standard library
only): it starts the runner on a game, connects to its debug server and drives it.

Usage:
  debugger_client.py session RUNNER GAME LINE2 LINE3
      sets a breakpoint at offset LINE2 of the Step event, waits for the game to stop there,
      reads the game state, the instance and the global "counter" (through a watch), steps
      into the next line (offset LINE3), resumes and lets the game end.
  debugger_client.py hostile RUNNER GAME
      sends a request split over two writes and two requests in one write (both answered),
      then, each on a connection of its own, a header that claims too few bytes, a request
      whose count runs past its end, a text without its zero, and bytes that are no debugger
      packet: each closes the connection.

Every check prints "OK <what>" or "FAIL <what>: <detail>"; the exit code is 0 only when every
check passed. The runner's output is written to GAME's folder as runner.out.
"""
import os
import socket
import struct
import subprocess
import sys
import time

MAGIC = 0xBE11C0DE
GREETING = b"KD:Quarry-Connect\0"
CLIENT_ANSWER = struct.pack("<IIII", 0x4D42434E, 0x7E3A51C9, 16, 0)
SERVER_ANSWER = struct.pack("<III", 0x4D425356, 0x19C7A3E5, 12)
DEADLINE = 60.0

failures = 0


def check(ok, what, detail=""):
    global failures
    if ok:
        print("OK", what, flush=True)
    else:
        failures += 1
        print("FAIL", what + ":", detail, flush=True)
    return ok


def request(command, payload=b""):
    return struct.pack("<IIII", MAGIC, 44, 16 + len(payload), command) + payload


def text(s):
    b = s.encode() + b"\0"
    return struct.pack("<I", len(b)) + b


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, fmt):
        v = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return v[0] if len(v) == 1 else v

    def text(self):
        n = self.take("I")
        s = self.data[self.at:self.at + n]
        self.at += n
        return s[:-1].decode(errors="replace") if n else None


class Runner:
    def __init__(self, runner, game):
        self.out_path = os.path.join(os.path.dirname(game), "runner.out")
        self.out = open(self.out_path, "wb")
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy")
        self.process = subprocess.Popen([runner, "-debug", "-game", game, "-noaudio"], stdout=self.out,
                                        stderr=subprocess.STDOUT, env=env)

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def port(self):
        until = time.monotonic() + DEADLINE
        while time.monotonic() < until:
            for line in self.output().splitlines():
                if line.startswith("[DbgServer]") and line[11:].strip().isdigit():
                    return int(line[11:])
            if self.process.poll() is not None:
                return None
            time.sleep(0.02)
        return None

    def wait_output(self, what, count=1):
        until = time.monotonic() + DEADLINE
        while time.monotonic() < until:
            if self.output().count(what) >= count:
                return True
            time.sleep(0.02)
        return False

    def finish(self):
        try:
            return self.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


class Link:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.pending = b""
        greeting = self.exact(len(GREETING))
        check(greeting == GREETING, "greeting", repr(greeting))
        self.sock.sendall(CLIENT_ANSWER)
        answer = self.exact(len(SERVER_ANSWER))
        check(answer == SERVER_ANSWER, "handshake answer", repr(answer))

    def exact(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def reply(self):
        magic, length = struct.unpack("<II", self.exact(8))
        if magic != MAGIC or length < 8:
            raise ValueError("bad reply header %x %d" % (magic, length))
        return self.exact(length - 8)

    def ask(self, command, payload=b""):
        self.sock.sendall(request(command, payload))
        body = self.reply()
        got = struct.unpack_from("<I", body)[0]
        if got != command:
            raise ValueError("reply to %d echoes %d" % (command, got))
        return Reader(body, 4)

    def send(self, command, payload=b""):
        self.sock.sendall(request(command, payload))

    def closed_by_peer(self):
        """True when the runner closes the connection (within the deadline)."""
        self.sock.settimeout(DEADLINE)
        try:
            while self.sock.recv(65536):
                pass
            return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def parse_game_data(r):
    """The step event's code address and the global variables' slots by name."""
    found = {"step": None, "slots": {}}
    assert r.take("I") == 0x5645525F and r.take("I") == 18 and r.take("I") == 0
    assert r.take("I") == 0x434F4445
    for _ in range(r.take("I")):
        r.take("I")
        r.text()
    assert r.take("I") == 0x4F424A5F
    for _ in range(r.take("I")):
        r.take("IIIIII")
        r.text()
        for event_type in range(15):
            for _ in range(r.take("I")):
                subtype, _index, address = r.take("IIQ")
                r.text()
                if event_type == 3 and subtype == 0:
                    found["step"] = address
    assert r.take("I") == 0x53435254
    for _ in range(r.take("I")):
        if r.take("I") != 0xFFFFFFFF:
            r.take("QQ")
        r.text()
    assert r.take("I") == 0x46554E43
    for _ in range(r.take("I")):
        r.text()
    for _ in range(r.take("i")):
        slot = r.take("i")
        found["slots"][r.text()] = slot
    return found


def watch_record(code_hex, variable):
    code = bytes.fromhex(code_hex)
    record = text("counter watch") + struct.pack("<I", len(code)) + code
    record += struct.pack("<I", 1) + text(variable) + struct.pack("<III", 1, 0, 0)  # one group: scope 0, offset 0
    record += struct.pack("<III", 0, 0, 0)  # no functions, strings or stop points
    return record


def wait_paused(link):
    until = time.monotonic() + DEADLINE
    while time.monotonic() < until:
        r = link.ask(1, struct.pack("<Ii", 7, 0))
        paused, echo = r.take("II")
        if echo != 7:
            return False
        if paused:
            return True
        time.sleep(0.02)
    return False


def messages(link):
    """The update's queued messages, as (category, text)."""
    r = link.ask(1, struct.pack("<Ii", 1, 0))
    r.take("II")
    r.take("%df" % r.take("I"))
    r.take("iIQ")
    return [(r.take("H"), r.text()) for _ in range(r.take("H"))]


def position(link):
    r = link.ask(11, struct.pack("<i", 0))
    paused = r.take("I")
    if not paused:
        return None
    r.take("IQ")  # heap figures
    return r.take("QI")


def session(runner_path, game, line2, line3, watch_hex):
    runner = Runner(runner_path, game)
    port = runner.port()
    if not check(port is not None, "debug server port in the runner's log", runner.output()[-2000:]):
        return
    link = Link(port)
    data = parse_game_data(link.ask(2))
    step = data["step"]
    check(step is not None, "the step event in the game data")
    check("counter" in data["slots"], "the global counter among the variable names", str(data["slots"]))
    # The breakpoint list ends the runner's wait: the game starts and stops at line 2.
    link.send(9, struct.pack("<IQiI", 1, step + line2, 1, 0))
    check(wait_paused(link), "stopped at the breakpoint")
    where = position(link)
    check(where == (step, line2), "paused at line 2 of the step event", str(where))
    check("> tick" not in runner.output(), "line 2 has not run yet")
    r = link.ask(7, struct.pack("<Ii", 1, 100001))
    check(r.take("III")[:3] == (1, 100001, 1) and r.take("I") == 100001, "the instance's state")
    r = link.ask(10, struct.pack("<II", 1, 5) + watch_record(watch_hex, "counter"))
    count, watch_id, kind, value = r.take("IIId")
    check((count, watch_id, kind, value) == (1, 5, 0, 1.0), "watch reads global.counter", str((count, watch_id, kind, value)))
    r = link.ask(10, struct.pack("<II", 1, 6) + watch_record(watch_hex, "no_such_variable"))
    r.take("III")
    check(r.text() == "Unable to evaluate", "a watch of an unknown variable")
    link.send(6, struct.pack("<I", 0))
    check(wait_paused(link), "stopped again after a step")
    where = position(link)
    check(where == (step, line3), "the step stopped at line 3", str(where))
    check(runner.wait_output("> tick"), "line 2 ran during the step")
    link.send(9, struct.pack("<IQiI", 1, step + line2, 0, 0))
    link.send(4)
    until = time.monotonic() + DEADLINE
    running = False
    while time.monotonic() < until and not running:
        running = link.ask(1, struct.pack("<Ii", 8, 0)).take("I") == 0
    check(running, "running after resume")
    code = runner.finish()
    check(code == 0, "the game ended by itself", str(code))
    check(runner.output().count("> tick") == 25, "every tick ran once", str(runner.output().count("> tick")))
    link.close()


def hostile(runner_path, game):
    runner = Runner(runner_path, game)
    port = runner.port()
    if not check(port is not None, "debug server port in the runner's log", runner.output()[-2000:]):
        return
    link = Link(port)
    # Split over two writes, with time for the runner to read the first part alone.
    whole = request(1, struct.pack("<Ii", 41, 0))
    link.sock.sendall(whole[:10])
    time.sleep(0.3)
    link.sock.sendall(whole[10:])
    r = Reader(link.reply())
    check(r.take("I") == 1 and r.take("II")[1] == 41, "a request split over two writes is answered")
    # Two requests in one write.
    link.sock.sendall(request(1, struct.pack("<Ii", 42, 0)) + request(7, struct.pack("<Ii", 1, -5)))
    first, second = Reader(link.reply()), Reader(link.reply())
    check(first.take("I") == 1 and first.take("II")[1] == 42, "the first of two merged requests is answered")
    check(second.take("IIII") == (7, 1, 0xFFFFFFFB, 0), "the second of two merged requests is answered")
    link.send(9, struct.pack("<I", 0))
    # A pause holds the game between frames until the debugger resumes it.
    check(runner.wait_output("> tick", 3), "the game runs")
    link.send(3)
    check(wait_paused(link), "paused by the debugger")
    held = runner.output().count("> tick")
    time.sleep(0.5)
    check(runner.output().count("> tick") == held, "no frame runs while paused")
    link.send(4)
    check(runner.wait_output("> tick", held + 3), "frames run again after resume")
    # A restart starts the game anew and says so in the next update.
    link.send(14)
    said = []
    until = time.monotonic() + DEADLINE
    while time.monotonic() < until and (2, "Game restarted") not in said:
        said += messages(link)
    check((2, "Game restarted") in said, "the restart is reported", str(said))
    link.close()
    # One debugger at a time: the next connects once the runner has seen this one go.
    check(runner.wait_output("Debugger disconnected"), "the first debugger's leaving is seen")

    cases = [
        ("a header claiming fewer bytes than itself", struct.pack("<IIII", MAGIC, 44, 8, 1), "cannot be read"),
        ("a count past the end of the request", request(7, struct.pack("<I", 1000)), "is damaged"),
        ("a text without its zero", request(10, struct.pack("<II", 1, 1) + struct.pack("<I", 4) + b"abcd" +
                                            b"\0" * 40), "is damaged"),
        ("bytes that are no debugger packet", b"GET / HTTP/1.1\r\n\r\n" + b"x" * 40, "malformed data"),
    ]
    for what, data, line in cases:
        before = runner.output().count("Debugger disconnected")
        link = Link(port)
        link.sock.sendall(data)
        check(link.closed_by_peer(), what + " closes the connection")
        check(runner.wait_output(line), what + " is logged", runner.output()[-1500:])
        check(runner.wait_output("Debugger disconnected", before + 1), what + ": the link forgets the debugger")
        link.close()
    link = Link(port)
    check(link.ask(1, struct.pack("<Ii", 9, 0)).take("II")[1] == 9, "a new debugger is served after them")
    check(runner.wait_output("> tick"), "the game runs while no debugger holds it")
    link.send(20)
    link.close()
    check(runner.wait_output("Killing debug server"), "the quit command closes the server once the debugger left")
    runner.process.terminate()
    code = runner.finish()
    check(code == 143, "the runner ends on SIGTERM", str(code))


def main():
    try:
        if sys.argv[1] == "session":
            session(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
        else:
            hostile(sys.argv[2], sys.argv[3])
    except Exception as e:  # a reply the client could not read is a failure of the link
        check(False, "the conversation", repr(e))
    print("DONE", failures, flush=True)
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
