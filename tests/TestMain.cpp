// The test programs' main. ctest runs several tests in one process (a group of one
// GoogleTest suite), so a skip must show in the exit status: a run in which nothing
// failed but something was skipped ends with 77, which ctest reports as skipped;
// the output names the skipped tests.
//
// A group whose filter selects no test fails: its names were listed when the program
// was linked, and a test that has since been renamed, or a list of test programs read
// from the shared folder that has changed, would otherwise pass having run nothing.
// Only a later shard of a program suite may be empty (ctest starts a fixed number of
// shards of a suite whose length is known only when it runs); its first shard is not.
//
// Under the address sanitizer the leak check runs here, at the end of main, and not in
// its own handler at exit: by then the libraries' exit handlers (Mesa's among them)
// end their threads, and the checker, which stops every thread to scan the memory,
// has been seen to crash on a thread that was ending under it. Here the test threads
// are joined and the threads left (the software renderer's idle workers) sleep; the
// check waits until they all do. Leaks still fail the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZARN_LEAK_CHECK 1
#endif
#endif
#if !defined(ZARN_LEAK_CHECK) && defined(__SANITIZE_ADDRESS__)
#define ZARN_LEAK_CHECK 1
#endif
#ifdef ZARN_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

bool laterShard()
{
    const char* index = std::getenv("GTEST_SHARD_INDEX");
    const char* total = std::getenv("GTEST_TOTAL_SHARDS");
    return index && total && std::atoi(total) > 1 && std::atoi(index) > 0;
}

#ifdef ZARN_LEAK_CHECK
// True when every thread but this one sleeps (waits on a lock, a condition or input):
// none is starting, running or ending.
bool otherThreadsAsleep()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return true;
    const std::string self = std::to_string(gettid());
    bool asleep = true;
    while (const dirent* entry = readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self)
            continue;
        FILE* stat = std::fopen(("/proc/self/task/" + tid + "/stat").c_str(), "r");
        if (!stat)
            continue;  // gone meanwhile
        char line[512] = {};
        const bool read = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        // "tid (name) S ...": the state follows the name's closing parenthesis.
        const char* close = read ? std::strrchr(line, ')') : nullptr;
        const char state = close && close[1] == ' ' ? close[2] : '?';
        if (state != 'S') {
            asleep = false;
            break;
        }
    }
    closedir(tasks);
    return asleep;
}

void checkLeaksNow()
{
    // A bounded wait: a thread that never sleeps (a busy worker left running) would
    // otherwise hold the test program at its end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int settled = 0;
    while (settled < 3 && std::chrono::steady_clock::now() < end) {
        settled = otherThreadsAsleep() ? settled + 1 : 0;
        if (settled < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reports leaks and ends the process with the checker's exit code when it finds
    // any; the check at exit does not run after this one.
    __lsan_do_leak_check();
}
#endif

}  // namespace

// The exit status of a run that passes, skips and fails, tried by tests/check_skips_test.py
// through ctest. DISABLED_: no group runs them.
TEST(DISABLED_TestMainSkip, PassesWhenRun) {}
TEST(DISABLED_TestMainSkip, SkipsWhenRun)
{
    GTEST_SKIP() << "skips on purpose";
}
TEST(DISABLED_TestMainSkip, FailsWhenRun)
{
    ADD_FAILURE() << "fails on purpose";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
#ifdef ZARN_LEAK_CHECK
    checkLeaksNow();
#endif
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (failed == 0 && !GTEST_FLAG_GET(list_tests) && unit.test_to_run_count() == 0 && !laterShard()) {
        std::fprintf(stderr, "No test matches the filter \"%s\": the group ran nothing.\n",
                     std::string(GTEST_FLAG_GET(filter)).c_str());
        return 1;
    }
    if (failed == 0 && unit.skipped_test_count() > 0)
        return 77;
    return failed;
}
