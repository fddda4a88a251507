#!/usr/bin/env python3
"""Fails when a ctest run skipped or did not run a test that tools/allowed-skips.txt
does not allow.

usage: check-skips.py ALLOWED CTEST_OUTPUT LAST_TEST_LOG

CTEST_OUTPUT is what ctest printed, LAST_TEST_LOG its Testing/Temporary/LastTest.log.
ctest only knows that a process skipped (exit code 77: a test program in which nothing
failed but something skipped); the GoogleTest names of the skipped tests come from that
process's output in LastTest.log. A skipped script test is judged by its ctest name.
"""
import fnmatch
import re
import sys


def allowed_patterns(path):
    patterns = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                patterns.append(line.split()[0])
    return patterns


def not_run(ctest_output):
    """ctest names that skipped, and those that did not run for another reason."""
    skipped, other = set(), {}
    status = re.compile(r"Test +#\d+: (\S+) \.*[* ]*(Skipped|Not Run.*?|Disabled)\s+[\d.]+ sec")
    listed = re.compile(r"^\s*\d+ - (\S+) \((.+)\)\s*$")
    in_list = False
    for line in ctest_output.splitlines():
        m = status.search(line)
        if m:
            (skipped.add(m[1]) if m[2] == "Skipped" else other.setdefault(m[1], m[2].strip()))
            continue
        if line.startswith("The following tests did not run:"):
            in_list = True
            continue
        if in_list:
            m = listed.match(line)
            if not m:
                in_list = False
                continue
            (skipped.add(m[1]) if m[2] == "Skipped" else other.setdefault(m[1], m[2]))
    return skipped, other


def skipped_gtests(last_test_log):
    """GoogleTest names of the skipped tests, per ctest name."""
    result = {}
    name = None
    start = re.compile(r"^\d+/\d+ Testing: (.+)$")
    skip = re.compile(r"^\[  SKIPPED \] (\S+\.\S+)")
    for line in last_test_log.splitlines():
        m = start.match(line)
        if m:
            name = m[1].strip()
            result.setdefault(name, set())
            continue
        m = skip.match(line)
        if m and name is not None:
            result[name].add(m[1])
    return result


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    patterns = allowed_patterns(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8", errors="replace") as f:
        skipped, other = not_run(f.read())
    try:
        with open(sys.argv[3], encoding="utf-8", errors="replace") as f:
            gtests = skipped_gtests(f.read())
    except FileNotFoundError:
        gtests = {}

    def allowed(name):
        return any(fnmatch.fnmatchcase(name, p) for p in patterns)

    bad = [f"{name}: {why}" for name, why in sorted(other.items())]
    for name in sorted(skipped):
        names = gtests.get(name) or {name}
        bad += [f"{t} (in {name})" if t != name else t for t in sorted(names) if not allowed(t)]
    if bad:
        print("== tests skipped or not run that tools/allowed-skips.txt does not allow "
              "(a tool, the shared folder or the X server missing?) ==")
        print("\n".join("  " + b for b in bad))
        return 1
    if skipped:
        print(f"== {len(skipped)} skipped test process(es), all allowed by tools/allowed-skips.txt ==")
    return 0


if __name__ == "__main__":
    sys.exit(main())
