#!/usr/bin/env python3
"""Starts test peers on pseudo-terminals for a Windows test program under wine.

peer_broker.py --prefix <wine prefix> --dir <folder> --link-tool <com_link.sh> -- <peer command...>

A Windows program under wine gets no output from a Unix program it starts and cannot end it, so
this runs beside it on the build machine (with_peer_broker.sh) and takes its requests as files in
the folder, each under a name the requester chooses (<id>):

  <id>.request   the peer's further arguments, one a line (written under another name, then
                 renamed, so that it is whole when it appears)
  <id>.answer    "port COM<n>": the peer runs and its terminal is that COM port of the prefix;
                 "error <text>": there is no peer
  <id>.release   end the peer
  <id>.released  the peer has ended and its port is gone

The peer prints its terminal's path as the first line of its standard output; the rest of that
output and its standard error go to this program's standard error. Prints "ready" once it takes
requests. Every peer ends and every port goes on SIGTERM, SIGINT or SIGHUP, and when the parent
ends.
"""

import argparse
import os
import select
import signal
import subprocess
import sys
import threading
import time

POLL_SECONDS = 0.01
START_SECONDS = 20.0
LINK_SECONDS = 60.0
END_SECONDS = 3.0


def write_whole(folder, name, text):
    temporary = os.path.join(folder, name + ".tmp")
    with open(temporary, "w") as out:
        out.write(text)
    os.replace(temporary, os.path.join(folder, name))


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def end(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(END_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def first_line(process, seconds):
    """(line, what followed it) of the peer's output; an empty line when its output ends first,
    None when no line comes in time."""
    fd = process.stdout.fileno()
    data = b""
    deadline = time.monotonic() + seconds
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            return "", b""
        data += chunk
    line, rest = data.split(b"\n", 1)
    return line.decode(errors="replace").strip(), rest


def forward(stream, rest):
    """Copies what the peer writes after its first line to standard error, until it ends."""
    out = sys.stderr.buffer
    out.write(rest)
    out.flush()
    fd = stream.fileno()
    while True:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        out.write(chunk)
        out.flush()
    stream.close()


class Broker:
    def __init__(self, prefix, folder, link_tool, command):
        self.prefix = prefix
        self.folder = folder
        self.link_tool = link_tool
        self.command = command
        self.peers = {}  # id -> (process, link)
        self.taken = set()  # requests answered, and released

    def start(self, arguments):
        """(answer, process, link) for one request."""
        try:
            process = subprocess.Popen(self.command + arguments, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE)
        except OSError as error:
            return "error cannot start %s: %s" % (self.command[0], error), None, None
        got = first_line(process, START_SECONDS)
        if got is None:
            end(process)
            return "error the peer named no terminal within %d s" % START_SECONDS, None, None
        if not got[0]:
            end(process)
            return "error the peer ended (exit code %s) without naming its terminal" % process.returncode, \
                None, None
        tty, rest = got
        try:
            made = subprocess.run(["bash", self.link_tool, self.prefix, tty], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=LINK_SECONDS)
        except subprocess.TimeoutExpired:
            made = None
        if made is None or made.returncode != 0 or not made.stdout.strip():
            end(process)
            why = made.stderr.strip() if made is not None else "no answer in %d s" % LINK_SECONDS
            return "error no COM port for %s: %s" % (tty, why), None, None
        port = made.stdout.strip()
        threading.Thread(target=forward, args=(process.stdout, rest), daemon=True).start()
        return "port " + port, process, os.path.join(self.prefix, "dosdevices", port.lower())

    def release(self, ident):
        process, link = self.peers.pop(ident, (None, None))
        if link:
            remove(link)
        if process:
            end(process)
        for suffix in (".request", ".answer", ".release"):
            remove(os.path.join(self.folder, ident + suffix))
        write_whole(self.folder, ident + ".released", "")

    def poll(self):
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".request"):
                ident = name[:-len(".request")]
                if ident in self.taken:
                    continue
                self.taken.add(ident)
                try:
                    with open(os.path.join(self.folder, name), encoding="utf-8") as request:
                        arguments = [line for line in request.read().split("\n") if line]
                except OSError as error:
                    write_whole(self.folder, ident + ".answer", "error cannot read %s: %s\n" % (name, error))
                    continue
                answer, process, link = self.start(arguments)
                if process:
                    self.peers[ident] = (process, link)
                write_whole(self.folder, ident + ".answer", answer + "\n")
            elif name.endswith(".release"):
                ident = name[:-len(".release")]
                self.taken.add(ident)  # its request, listed after it, is gone
                self.release(ident)

    def end_all(self):
        for ident in list(self.peers):
            process, link = self.peers.pop(ident)
            remove(link)
            end(process)


def stop(signum, frame):
    for other in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(other, signal.SIG_IGN)
    raise SystemExit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True, help="the wine prefix")
    parser.add_argument("--dir", required=True, help="the request folder")
    parser.add_argument("--link-tool", required=True, help="com_link.sh")
    parser.add_argument("command", nargs="+", help="the peer command")
    args = parser.parse_args()
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    parent = os.getppid()
    broker = Broker(args.prefix, args.dir, args.link_tool, args.command)
    try:
        print("ready", flush=True)
        while os.getppid() == parent:
            broker.poll()
            time.sleep(POLL_SECONDS)
    finally:
        broker.end_all()


if __name__ == "__main__":
    main()
