"""How the test scripts wait for a program they started (the same rule as ProgressWatch
in tests/TestSupport.h): a wait gives up only when the program has made no progress for
a long stretch - it and the processes below it used next to no processor time (below a
hundredth of the time) - or after MAX_WAIT seconds whatever the progress, never because
a wall-clock deadline passed while a loaded machine starved it. A stretch in which the
waiting script did not run itself is not counted as a stall.
"""
import os
import time

# Against a program that spins without getting anywhere.
MAX_WAIT = 600
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def tree_cpu_seconds(pid):
    """The processor time of `pid` and the living processes below it (with the children
    each has reaped), in seconds; 0 once it has ended."""
    ticks = 0
    pending = [pid]
    while pending:
        current = pending.pop()
        try:
            with open("/proc/%d/stat" % current) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            ticks += sum(int(value) for value in fields[11:15])
            for task in os.listdir("/proc/%d/task" % current):
                with open("/proc/%d/task/%s/children" % (current, task)) as children:
                    pending += [int(child) for child in children.read().split()]
        except (OSError, IndexError, ValueError):
            pass  # ended meanwhile
    return ticks / CLOCK_TICKS


class ProgressWatch:
    """expired() is true once the process `pid` has stalled for `stall` seconds."""

    def __init__(self, pid, stall=300):
        self.pid = pid
        self.stall = stall
        self.start = self.sampled = self.mark_time = time.monotonic()
        self.stalled = 0.0
        self.mark = tree_cpu_seconds(pid)

    def expired(self):
        now = time.monotonic()
        since = now - self.sampled
        if since < 0.05:
            return False
        self.sampled = now
        if since < 1.0:
            self.stalled += since
        # Progress: processor time of at least a hundredth of the time since the last.
        seen = tree_cpu_seconds(self.pid)
        if seen != self.mark and abs(seen - self.mark) * 100 >= now - self.mark_time:
            self.mark, self.mark_time, self.stalled = seen, now, 0.0
        return self.stalled >= self.stall or now - self.start >= max(MAX_WAIT, self.stall)


def wait_until(done, pid, stall=300, pause=0.05):
    """Polls `done` until it holds; False when the process `pid` stalls first."""
    watch = ProgressWatch(pid, stall)
    while not done():
        if watch.expired():
            return False
        time.sleep(pause)
    return True
