#!/usr/bin/env python3
"""Compares the test files and GoogleTest suites of a build with tests/test-files.txt.

usage: check-test-list.py check LIST BUILD_DIR
       check-test-list.py update LIST BUILD_DIR

check: fails (exit 1), naming each difference, when a listed test file is missing from
the build (deleted, or in a folder that is no longer built), a test file of the build
is not listed, a listed suite of a file that this build compiles has no ctest group, or
ctest was given a group of a suite that no listed file defines. A build that compiles
only some test files (the release and tsan phases of tools/test.sh) is checked for
those: BUILD_DIR/tests/test-sources.txt (written by tests/CMakeLists.txt) says which
files it compiled and which it left out; the groups are what `ctest --show-only` lists.

update: rewrites LIST from a build of every test program (ZARN_LONG_TESTS_ONLY and
ZARN_THREAD_TESTS_ONLY off, all test programs built): each program lists its tests with
the source file that defines them. Review the change before committing it: a file or
suite that went away from the list should have gone on purpose.
"""
import json
import os
import subprocess
import sys
import tempfile

HEADER = """\
# The test sources and the GoogleTest suites that each defines (tools/check-test-list.py).
# tools/test.sh fails a phase when a listed file is missing from its build, a listed
# suite has no ctest group, or the build has a test file or suite that is not listed:
# a test file that goes away must leave this list too. After adding, renaming or
# removing test files or suites, rebuild every test program and run
#   python3 tools/check-test-list.py update tests/test-files.txt build-dev
# (docs/tests.md). One line per file, "folder/File.cpp: Suite Suite ...", sorted.
"""


def read_list(path):
    """{file: set of suites} from the list."""
    listed = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, colon, suites = line.partition(":")
            if not colon:
                sys.exit(f"{path}:{number}: expected 'folder/File.cpp: Suite ...'")
            listed[name.strip()] = set(suites.split())
    return listed


def read_sources(path):
    """{file: True when built, False when left out} from the build's test-sources.txt."""
    sources = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            state, _, name = line.strip().partition(" ")
            if name:
                sources[name] = state == "built"
    return sources


def registered_suites(ctest_json):
    """The GoogleTest suites of the groups ctest was given (AddTestGroups.cmake names a
    group after its suite; the project's own tests named zarn_... are not groups)."""
    suites = set()
    for test in json.loads(ctest_json).get("tests", []):
        if test.get("name", "").startswith("zarn_"):
            continue
        for argument in test.get("command", []) or []:
            if argument.startswith("--gtest_filter="):
                for pattern in argument[len("--gtest_filter="):].split(":"):
                    suites.add(pattern.split(".", 1)[0])
    return suites


def compare(listed, sources, registered, tests_dir=None):
    """The differences, as lines for a person."""
    problems = []
    for name in sorted(set(listed) - set(sources)):
        gone = tests_dir is not None and not os.path.exists(os.path.join(tests_dir, name))
        problems.append(f"listed test file {name} is {'gone from the tree' if gone else 'not in this build'}")
    for name in sorted(set(sources) - set(listed)):
        problems.append(f"test file {name} is not listed")
    for name in sorted(listed):
        if sources.get(name):
            for suite in sorted(listed[name] - registered):
                problems.append(f"suite {suite} of {name} has no ctest group")
    every_listed = set().union(*listed.values()) if listed else set()
    for suite in sorted(registered - every_listed):
        problems.append(f"suite {suite} has a ctest group but no listed file")
    return problems


def check(list_path, build_dir):
    tests_dir = os.path.dirname(os.path.abspath(list_path))
    listed = read_list(list_path)
    sources = read_sources(os.path.join(build_dir, "tests", "test-sources.txt"))
    shown = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                           capture_output=True, text=True).stdout
    problems = compare(listed, sources, registered_suites(shown), tests_dir)
    if problems:
        print(f"== the test files and suites of {build_dir} differ from {list_path} "
              "(a deleted or renamed test? docs/tests.md says how to change the list) ==")
        print("\n".join("  " + p for p in problems))
        return 1
    built = sum(1 for b in sources.values() if b)
    print(f"== {len(sources)} listed test files ({built} built here), every listed suite has its groups ==")
    return 0


def update(list_path, build_dir):
    tests_dir = os.path.dirname(os.path.abspath(list_path))
    build_dir = os.path.abspath(build_dir)
    sources = read_sources(os.path.join(build_dir, "tests", "test-sources.txt"))
    left_out = sorted(name for name, built in sources.items() if not built)
    if left_out:
        sys.exit(f"{build_dir} leaves test files out ({left_out[0]}, ...): update from a build of every "
                 "test program (-DZARN_LONG_TESTS_ONLY=OFF -DZARN_THREAD_TESTS_ONLY=OFF)")
    suites = {name: set() for name in sources}
    for folder in sorted({name.split("/", 1)[0] for name in sources}):
        program = os.path.join(build_dir, "tests", f"zarn_{folder}_tests")
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is not built: build every test program first (target zarn_unit_tests)")
        with tempfile.TemporaryDirectory() as scratch:
            listing = os.path.join(scratch, "list.json")
            subprocess.run([program, "--gtest_list_tests", f"--gtest_output=json:{listing}"], check=True,
                           cwd=os.path.join(build_dir, "tests"), stdout=subprocess.DEVNULL)
            with open(listing, encoding="utf-8") as f:
                data = json.load(f)
        for suite in data.get("testsuites", []):
            if suite["name"].startswith("DISABLED_") or "/DISABLED_" in suite["name"]:
                continue
            for test in suite.get("testsuite", []):
                if test["name"].startswith("DISABLED_"):
                    continue
                # A compiler given a relative path names the file relative to the build.
                name = os.path.relpath(os.path.join(build_dir, test.get("file", "")), tests_dir)
                suites.setdefault(name, set()).add(suite["name"])
    with open(list_path, "w", encoding="utf-8") as f:
        f.write(HEADER)
        for name in sorted(suites):
            f.write(f"{name}: {' '.join(sorted(suites[name]))}".rstrip() + "\n")
    print(f"{list_path}: {len(suites)} test files")
    return 0


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("check", "update"):
        sys.exit(__doc__)
    return (check if sys.argv[1] == "check" else update)(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
