// The test support's wait: it outlasts its bound while the program works, in a thread
// or in a process it started, and gives up soon once nothing runs.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Spins until the calling thread has used `cpu` of processor time: work that takes
// longer by the wall clock the more the machine is loaded.
void work(std::chrono::nanoseconds cpu)
{
    const auto used = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto until = used() + cpu;
    volatile uint64_t spins = 0;
    while (used() < until)
        spins = spins + 1;
}

constexpr auto Stall = 1s;
constexpr auto Work = 2500ms;  // more than the stall bound, by any clock

TEST(ProgressWatchThread, AThreadAtWorkIsWaitedForBeyondTheBound)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work(Work);
        done = true;
    });
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return done.load(); }, Stall));
    worker.join();
}

TEST(ProgressWatchThread, AProcessAtWorkIsWaitedForBeyondTheBound)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work(Work);
        _exit(0);
    }
    int status = -1;
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, Stall));
    if (status == -1)
        waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
}

TEST(ProgressWatchThread, NothingRunningEndsTheWaitAfterTheBound)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(zarn::test::WaitUntil([] { return false; }, Stall));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, Stall);
    // Far below the cap against a spinning program.
    EXPECT_LT(took, zarn::test::ProgressWatch::MaxWait / 4);
}

}  // namespace
