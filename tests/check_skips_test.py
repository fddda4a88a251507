#!/usr/bin/env python3
"""The skip path of a CI phase: a test program in which something skipped ends with 77
and ctest reports it as skipped, and tools/check-skips.py fails the phase on a skip
that tools/allowed-skips.txt does not allow.

usage: check_skips_test.py [TEST_PROGRAM CTEST]

TEST_PROGRAM is one of the project's test programs (its main is tests/TestMain.cpp),
CTEST the ctest to run it with; without them only the checker is tested."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "check-skips.py")
PROGRAM = CTEST = None


def check(folder, allowed, ctest_output, last_test_log):
    """Runs the checker on these texts as files: (exit code, what it printed)."""
    paths = []
    for name, text in (("allowed.txt", allowed), ("ctest-output.log", ctest_output), ("LastTest.log", last_test_log)):
        paths.append(os.path.join(folder, name))
        with open(paths[-1], "w", encoding="utf-8") as f:
            f.write(text)
    run = subprocess.run([sys.executable, TOOL, *paths], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


def log_of(process, *skipped):
    """ctest's LastTest.log of one test process in which GoogleTest skipped `skipped`."""
    lines = [f"1/1 Testing: {process}", f"1/1 Test: {process}", "Output:", "-" * 58]
    lines += [f"[  SKIPPED ] {name} (0 ms)" for name in skipped]
    lines += ["<end of output>", "Test Passed.", "-" * 58]
    return "\n".join(lines) + "\n"


class Checker(unittest.TestCase):
    def test_a_skip_passes_only_when_the_list_allows_it(self):
        group_skipped = ("    Start 1: Media\n"
                         "1/2 Test #1: Media ............................***Skipped   0.21 sec\n"
                         "2/2 Test #2: Clock ............................   Passed    0.18 sec\n\n"
                         "The following tests did not run:\n\t  1 - Media (Skipped)\n")
        script_skipped = "1/1 Test #1: zarn_telnet_smoke ................***Skipped   0.30 sec\n"
        # (case, allowed list, ctest's output, LastTest.log, exit code, named, not named)
        cases = [
            ("nothing skipped", "",
             "1/1 Test #1: Clock ............................   Passed    0.18 sec\n\n100% tests passed\n",
             log_of("Clock"), 0, [], []),
            ("a skip the list names", "Media.NeedsRoms  the ROM images\n", group_skipped,
             log_of("Media", "Media.NeedsRoms"), 0, [], []),
            ("a skip the list does not name", "Drive.NeedsRoms  the ROM images\n", group_skipped,
             log_of("Media", "Media.NeedsRoms"), 1, ["Media.NeedsRoms (in Media)"], []),
            ("one of two skips allowed", "Media.NeedsRoms  the ROM images\n", group_skipped,
             log_of("Media", "Media.NeedsRoms", "Media.NeedsXvfb"), 1, ["Media.NeedsXvfb (in Media)"],
             ["Media.NeedsRoms"]),
            ("a pattern allows a suite", "Media.*  the ROM images\n", group_skipped,
             log_of("Media", "Media.NeedsRoms", "Media.NeedsXvfb"), 0, [], []),
            ("a reason or a comment allows nothing", "# Media.NeedsRoms\nDrive.Other  Media.NeedsRoms\n",
             group_skipped, log_of("Media", "Media.NeedsRoms"), 1, ["Media.NeedsRoms (in Media)"], []),
            ("a skip seen only in ctest's closing list", "",
             "The following tests did not run:\n\t  3 - Media (Skipped)\n\nThe following tests FAILED:\n",
             log_of("Media", "Media.NeedsRoms"), 1, ["Media.NeedsRoms (in Media)"], []),
            ("a script test skipped, judged by its ctest name", "", script_skipped, log_of("zarn_telnet_smoke"),
             1, ["zarn_telnet_smoke"], []),
            ("a script test the list names", "zarn_telnet_smoke  the ROM images\n", script_skipped,
             log_of("zarn_telnet_smoke"), 0, [], []),
            ("a test whose program is missing", "Media  anything\nMedia.*  anything\n",
             "1/1 Test #1: Media ............................***Not Run   0.00 sec\n", "", 1,
             ["Media: Not Run"], []),
            ("a disabled test", "Media  anything\n",
             "1/1 Test #1: Media ............................***Not Run (Disabled)   0.00 sec\n", "", 1,
             ["Media: Not Run (Disabled)"], []),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for case, allowed, output, log, code, named, not_named in cases:
                with self.subTest(case):
                    status, printed = check(folder, allowed, output, log)
                    self.assertEqual(status, code, printed)
                    for name in named:
                        self.assertIn(name, printed)
                    for name in not_named:
                        self.assertNotIn(name, printed)


class ThroughCtest(unittest.TestCase):
    """A test program's run as a CI phase sees it: registered as tests/AddTestGroups.cmake
    registers a group (ctest's SKIP_RETURN_CODE 77), run by ctest, judged by the checker."""

    # (ctest name, the GoogleTest filter, exit code, ctest's verdict)
    ROWS = [
        ("skip", "DISABLED_TestMainSkip.SkipsWhenRun", 77, "Skipped"),
        ("pass_and_skip", "DISABLED_TestMainSkip.PassesWhenRun:DISABLED_TestMainSkip.SkipsWhenRun", 77, "Skipped"),
        ("fail_and_skip", "DISABLED_TestMainSkip.*", 1, "Failed"),
        ("pass", "DISABLED_TestMainSkip.PassesWhenRun", 0, "Passed"),
    ]

    def test_a_skip_ends_the_program_with_77_and_fails_the_phase_unless_allowed(self):
        if not PROGRAM:
            self.skipTest("run without a test program and ctest")
        with tempfile.TemporaryDirectory() as folder:
            for name, test_filter, code, _ in self.ROWS:
                with self.subTest(name):
                    run = subprocess.run([PROGRAM, f"--gtest_filter={test_filter}", "--gtest_also_run_disabled_tests"],
                                         capture_output=True, text=True, cwd=folder)
                    self.assertEqual(run.returncode, code, run.stdout + run.stderr)

            with open(os.path.join(folder, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
                for name, test_filter, _, _ in self.ROWS:
                    f.write(f"add_test({name} [==[{PROGRAM}]==] [==[--gtest_filter={test_filter}]==] "
                            "--gtest_also_run_disabled_tests)\n"
                            f"set_tests_properties({name} PROPERTIES SKIP_RETURN_CODE 77)\n")
            run = subprocess.run([CTEST, "--test-dir", folder], capture_output=True, text=True)
            output = run.stdout + run.stderr
            verdicts = dict(re.findall(r"Test +#\d+: (\S+) \.+[* ]*(\w+)", output))
            self.assertEqual(verdicts, {name: verdict for name, _, _, verdict in self.ROWS}, output)
            log_path = os.path.join(folder, "Testing", "Temporary", "LastTest.log")
            with open(log_path, encoding="utf-8") as f:
                log = f.read()

            status, printed = check(folder, "", output, log)
            self.assertEqual(status, 1, printed)
            self.assertIn("DISABLED_TestMainSkip.SkipsWhenRun (in skip)", printed)
            self.assertIn("DISABLED_TestMainSkip.SkipsWhenRun (in pass_and_skip)", printed)
            status, printed = check(folder, "DISABLED_TestMainSkip.SkipsWhenRun  tried on purpose\n", output, log)
            self.assertEqual(status, 0, printed)


if __name__ == "__main__":
    if len(sys.argv) == 3:
        PROGRAM, CTEST = os.path.abspath(sys.argv[1]), sys.argv[2]
        del sys.argv[1:]
    unittest.main()
