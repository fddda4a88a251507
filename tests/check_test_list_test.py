#!/usr/bin/env python3
"""The check of the expected test files (tools/check-test-list.py): a test file that
goes away, or one that was never listed, fails a phase with its name, and so do the
suites; a phase that builds only some files is checked for those."""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "check-test-list.py")
spec = importlib.util.spec_from_file_location("check_test_list", TOOL)
tool = importlib.util.module_from_spec(spec)
spec.loader.exec_module(tool)


class Compare(unittest.TestCase):
    def test_differences_name_the_file_or_suite(self):
        listed = {"core/LogBoundTest.cpp": {"LogBound"}, "core/ClockTest.cpp": {"Clock", "ClockThreads"}}
        cases = [
            ("the build matches", {"core/LogBoundTest.cpp": True, "core/ClockTest.cpp": True},
             {"LogBound", "Clock", "ClockThreads"}, []),
            ("a listed file left the build", {"core/ClockTest.cpp": True}, {"Clock", "ClockThreads"},
             ["listed test file core/LogBoundTest.cpp is not in this build"]),
            ("a file was added without the list",
             {"core/LogBoundTest.cpp": True, "core/ClockTest.cpp": True, "core/NewTest.cpp": True},
             {"LogBound", "Clock", "ClockThreads", "New"},
             ["test file core/NewTest.cpp is not listed", "suite New has a ctest group but no listed file"]),
            ("a suite of a built file has no group", {"core/LogBoundTest.cpp": True, "core/ClockTest.cpp": True},
             {"LogBound", "Clock"}, ["suite ClockThreads of core/ClockTest.cpp has no ctest group"]),
            ("a file the phase leaves out has no groups", {"core/LogBoundTest.cpp": True, "core/ClockTest.cpp": False},
             {"LogBound"}, []),
        ]
        for name, sources, registered, expected in cases:
            with self.subTest(name):
                self.assertEqual(tool.compare(listed, sources, registered), expected)

    def test_groups_give_their_suites_and_the_projects_own_tests_are_no_groups(self):
        shown = {"tests": [
            {"name": "LogBound", "command": ["/b/zarn_core_tests", "--gtest_filter=LogBound.A:LogBound.B"]},
            {"name": "DriveWithC64/LoadInBatches/emulation",
             "command": ["/b/zarn_drive_tests", "--gtest_filter=DriveWithC64/LoadInBatches.Matches/Drive8"]},
            {"name": "LorenzSuite#2", "command": ["/b/zarn_machine_tests", "--gtest_filter=LorenzSuite.*"]},
            {"name": "zarn_group_without_tests_fails",
             "command": ["/b/zarn_core_tests", "--gtest_filter=NoSuchSuite.NoSuchTest"]},
            {"name": "zarn_lorenz", "command": ["bash", "lorenz.sh"]},
            {"name": "zarn_vr_tests_NOT_BUILT"},
        ]}
        self.assertEqual(tool.registered_suites(json.dumps(shown)),
                         {"LogBound", "DriveWithC64/LoadInBatches", "LorenzSuite"})


class Phase(unittest.TestCase):
    """The check as tools/test.sh runs it, on a build folder whose ctest knows only the
    groups of the files that are still there."""

    def test_a_deleted_test_file_fails_with_its_name(self):
        with tempfile.TemporaryDirectory() as root:
            tests_dir = os.path.join(root, "tests")
            build = os.path.join(root, "build")
            os.makedirs(os.path.join(tests_dir, "core"))
            os.makedirs(os.path.join(build, "tests"))
            # core/LogBoundTest.cpp was deleted: the glob and the groups have lost it.
            open(os.path.join(tests_dir, "core", "ClockTest.cpp"), "w").close()
            list_path = os.path.join(tests_dir, "test-files.txt")
            with open(list_path, "w") as f:
                f.write("core/ClockTest.cpp: Clock\ncore/LogBoundTest.cpp: LogBound\n")
            with open(os.path.join(build, "tests", "test-sources.txt"), "w") as f:
                f.write("built core/ClockTest.cpp\n")
            with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
                f.write('add_test(Clock "/bin/true" "--gtest_filter=Clock.Runs")\n')
            run = subprocess.run([sys.executable, TOOL, "check", list_path, build], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            self.assertIn("listed test file core/LogBoundTest.cpp is gone from the tree", run.stdout)

            # Once the list says so, the phase passes.
            with open(list_path, "w") as f:
                f.write("core/ClockTest.cpp: Clock\n")
            run = subprocess.run([sys.executable, TOOL, "check", list_path, build], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
