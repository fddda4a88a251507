#!/usr/bin/env python3
"""Runs a command (ctest) with everything it starts slowed far below real time.

The processes below the command (the test programs and what they start: the zarn
program, Xvfb, servers) are stopped (SIGSTOP) for STOP milliseconds and let run
(SIGCONT) for RUN milliseconds, over and over, so that they run for RUN / (RUN + STOP)
of the time at most, starved as on a loaded machine. A test whose verdict depends on
the pace (a wait on the wall clock, "sleep 1 s, then judge") fails here instead of on
the next busy machine. The command itself (ctest, whose time-outs count the wall
clock) runs as usual. Whatever happens, every process stopped is let run again before
this script ends.

usage: slowed.py [--run-ms RUN] [--stop-ms STOP] -- COMMAND [ARGS...]
The exit code is the command's.
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def descendants(pid):
    """The processes below `pid`, children before their children."""
    found = []
    pending = [pid]
    while pending:
        parent = pending.pop()
        try:
            tasks = os.listdir("/proc/%d/task" % parent)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (parent, task)) as children:
                    for child in children.read().split():
                        found.append(int(child))
                        pending.append(int(child))
            except OSError:
                pass
    return found


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except OSError:
            pass  # ended meanwhile


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run-ms", type=float, default=20.0)
    parser.add_argument("--stop-ms", type=float, default=80.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command or args.run_ms <= 0 or args.stop_ms < 0:
        parser.error("a command, a run time above 0 and a stop time of 0 or more")

    child = subprocess.Popen(command)
    stopped = set()
    ended = []

    def forward(signum, _frame):
        ended.append(signum)
        signal_all(stopped, signal.SIGCONT)
        stopped.clear()
        child.send_signal(signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)
    known = []
    try:
        while child.poll() is None:
            if not ended:
                # Those seen last time are stopped at once; the look for new ones (which
                # costs a little) falls into the stopped stretch.
                until = time.monotonic() + args.stop_ms / 1000.0
                stopped.update(known)
                signal_all(known, signal.SIGSTOP)
                known = descendants(child.pid)
                signal_all([pid for pid in known if pid not in stopped], signal.SIGSTOP)
                stopped.update(known)
                time.sleep(max(0.0, until - time.monotonic()))
            signal_all(stopped, signal.SIGCONT)
            stopped.clear()
            time.sleep(args.run_ms / 1000.0)
    finally:
        signal_all(stopped, signal.SIGCONT)
        # Processes left behind by the command (ended meanwhile) must not stay stopped.
        signal_all(descendants(child.pid), signal.SIGCONT)
    return child.wait()


if __name__ == "__main__":
    sys.exit(main())
