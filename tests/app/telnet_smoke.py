#!/usr/bin/env python3
"""Smoke test of the telnet console of the zarn program.

Starts `zarn -telnet -silent` with the genuine ROMs, a password and port 0 in
section Telnet of the settings and an empty standard input, reads the port it bound from ZARN.log,
logs in to the C64 with the password set there, runs `ms` and `ml`, ends the session
with `x` (the emulator goes on: a second session is served) and stops zarn with SIGTERM. Exit code 0 on success,
77 (skipped) without the ROM images.

usage: telnet_smoke.py ZARN_PROGRAM SHARED_DIR
"""
import os
import re
import select
import socket
import subprocess
import sys
import tempfile

# The shared helper beside the tests, imported without writing its compiled form there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from progress_watch import ProgressWatch, wait_until  # noqa: E402

ROMS = [
    ("-rk", "roms/kernal.901227-03.bin"),
    ("-rb", "roms/basic.901226-01.bin"),
    ("-rc", "roms/characters.901225-01.bin"),
    ("-r1541c", "roms/1541-c000.325302-01.bin"),
    ("-r1541e", "roms/1541-e000.901229-06aa.bin"),
]
PASSWORD = "smok3y"
GREETING = b"\xff\xfb\x03\xff\xfb\x01\xff\xfe\x00ZARN64\n\rLogin (C|8|9): "
# A wait ends when zarn has made no progress for this long (tests/progress_watch.py).
WAIT_SECONDS = 120
ANSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_log(path):
    try:
        with open(path, "rb") as log:
            return log.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def wait_for_port(log_path, process):
    pattern = re.compile(r"Telnet server listening on 127\.0\.0\.1 port (\d+)")
    if not wait_until(lambda: pattern.search(read_log(log_path)) or process.poll() is not None, process.pid,
                      WAIT_SECONDS):
        fail("no telnet port in ZARN.log:\n" + read_log(log_path))
    match = pattern.search(read_log(log_path))
    if not match:
        fail("zarn ended before the telnet server listened (exit code %d)" % process.returncode)
    return int(match.group(1))


class Peer:
    def __init__(self, port, process):
        try:
            self.sock = socket.create_connection(("127.0.0.1", port))
        except OSError as error:
            fail("cannot connect to port %d: %s" % (port, error))
        self.received = b""
        self.process = process

    def expect(self, text):
        watch = ProgressWatch(self.process.pid, WAIT_SECONDS)
        while text not in self.received:
            if watch.expired():
                fail("waited for %r, got %r" % (text, self.received))
            if not select.select([self.sock], [], [], 0.1)[0]:
                continue
            chunk = self.sock.recv(65536)
            if not chunk:
                fail("connection closed while waiting for %r, got %r" % (text, self.received))
            self.received += chunk
        before, _, after = self.received.partition(text)
        self.received = after
        return before + text

    def send(self, data):
        self.sock.sendall(data)


def log_in(port, process):
    peer = Peer(port, process)
    peer.expect(GREETING)
    peer.send(b"C\r\n")
    peer.expect(b"\n\rPassword: ")
    peer.send(PASSWORD.encode() + b"\r\n")
    peer.expect(b"\x1b[2J\x1b[H")
    return peer


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, shared = sys.argv[1], sys.argv[2]
    rom_arguments = []
    for option, relative in ROMS:
        path = os.path.join(shared, relative)
        if not os.path.isfile(path):
            print("SKIP: ROM image missing: %s (set ZARN_SHARED_DIR)" % path)
            return 77
        rom_arguments += [option, path]

    with tempfile.TemporaryDirectory(prefix="zarn-telnet-") as scratch:
        home = os.path.join(scratch, "home")
        documents = os.path.join(scratch, "documents")
        os.makedirs(home)
        os.makedirs(os.path.join(documents, "ZARN"))
        with open(os.path.join(documents, "ZARN", "ZARN.ini"), "wb") as settings:
            settings.write(b">Telnet\r\n      Password=" + PASSWORD.encode() + b"\r\n      Port=0\r\n   <Telnet\r\n")
        environment = dict(os.environ, HOME=home, XDG_DOCUMENTS_DIR=documents, ALSOFT_DRIVERS="null")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"):
            environment.pop(name, None)
        log_path = os.path.join(scratch, "ZARN.log")
        output_path = os.path.join(scratch, "output.txt")
        with open(os.devnull, "rb") as empty, open(output_path, "wb") as output:
            process = subprocess.Popen([program, "-telnet", "-silent"] + rom_arguments, cwd=scratch, stdin=empty,
                                       stdout=output, stderr=subprocess.STDOUT, env=environment)
        try:
            port = wait_for_port(log_path, process)

            peer = log_in(port, process)
            peer.send(b"ms $c000 1 2 3 4\r\nml ram $c000 4\r\nspeed\r\n")
            answer = ANSI.sub(b"", peer.expect(b"100 %\n\r"))
            if b"C> ms $c000  $01 $02 $03 $04\n\r" not in answer:
                fail("ml did not list the bytes: %r" % answer)

            # A quit over telnet ends that session only: the emulator goes on until it is
            # told to stop on its own side.
            peer.send(b"x\r\n")
            peer.expect(b"BYE BYE\n\r")
            if not wait_until(lambda: re.search(r"Client 127\.0\.0\.1:\d+ ended its session", read_log(log_path)),
                              process.pid, WAIT_SECONDS):
                fail("the end of the session is not logged with the peer's address")
            # Still there however slowly it runs: a new session is served.
            again = log_in(port, process)
            again.send(b"speed\r\n")
            again.expect(b"100 %\n\r")
            if process.poll() is not None:
                fail("zarn ended after a quit over telnet (exit code %d)" % process.returncode)
            process.terminate()
            if not wait_until(lambda: process.poll() is not None, process.pid, WAIT_SECONDS):
                fail("zarn did not end after SIGTERM")
            if process.returncode != 0:
                fail("zarn ended with exit code %d" % process.returncode)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
                with open(output_path, "rb") as output:
                    sys.stdout.write(output.read().decode("utf-8", "replace")[-4000:])
    print("telnet smoke test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
