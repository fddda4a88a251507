// The RESTORE key: a press from another thread pulls the 6510's NMI line at the next
// cycle, a release lets it go, and every press is a new edge. The stand-in Kernal's
// vectors all lead to a JMP loop without RTI, so each NMI taken leaves three bytes on
// the stack: the stack pointer counts them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ComputerTestSupport.h"
#include "TestSupport.h"

namespace {

class RestoreKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c64_ = zarn::test::makeComputer();
        run(100);  // through the reset sequence into the idle loop
        stack_ = c64_->getCPU()->RegS;
    }

    void run(int32_t cycles)
    {
        for (int32_t i = 0; i < cycles; ++i)
            c64_->clock(cycle_++);
    }
    // The stack pointer wraps within its page.
    int32_t nmisTaken() const { return ((stack_ - c64_->getCPU()->RegS) & 0xFF) / 3; }

    std::unique_ptr<Computer> c64_;
    uint64_t cycle_ = 0;
    int32_t stack_ = 0;
};

TEST_F(RestoreKeyTest, EachPressIsOneNmiAndAHeldKeyOnlyOne)
{
    c64_->setRestoreKey(true);
    run(1);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI & 0x40, 0x40);
    run(200);
    EXPECT_EQ(nmisTaken(), 1);
    c64_->setRestoreKey(true);  // a key repeat is no new press
    run(200);
    EXPECT_EQ(nmisTaken(), 1);
    c64_->setRestoreKey(false);
    run(200);
    c64_->setRestoreKey(true);
    run(200);
    EXPECT_EQ(nmisTaken(), 2);
    c64_->setRestoreKey(false);
    run(200);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI, 0);
}

TEST_F(RestoreKeyTest, ATapBetweenTwoCyclesStillGivesAnNmi)
{
    // Pressed and released while the clock stood still (paused, or between two cycles).
    c64_->setRestoreKey(true);
    c64_->setRestoreKey(false);
    run(200);
    EXPECT_EQ(nmisTaken(), 1);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI, 0);
    c64_->setRestoreKey(true);
    c64_->setRestoreKey(false);
    run(200);
    EXPECT_EQ(nmisTaken(), 2);
    // Held, then let go and pressed again between two cycles: a new press all the same.
    c64_->setRestoreKey(true);
    run(200);
    c64_->setRestoreKey(false);
    c64_->setRestoreKey(true);
    run(200);
    EXPECT_EQ(nmisTaken(), 4);
    c64_->setRestoreKey(false);
    run(200);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI, 0);
}

TEST_F(RestoreKeyTest, ThreadPressesFromAnotherThreadWhileTheMachineRuns)
{
    // The emulation side tells how many NMIs it has taken and whether the line is held;
    // the key side presses again only after the C64 has seen the last press and release.
    std::atomic<int32_t> taken{0};
    std::atomic<bool> lineHeld{false}, done{false};
    std::thread keys([&] {
        const auto waitFor = [](auto condition) {
            zarn::test::ProgressWatch watch(std::chrono::seconds(300));
            while (!condition() && !watch.Expired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        for (int32_t i = 0; i < 3; ++i) {
            c64_->setRestoreKey(true);
            waitFor([&] { return taken.load() > i; });
            c64_->setRestoreKey(false);
            waitFor([&] { return !lineHeld.load(); });
        }
        done = true;
    });
    while (!done) {
        run(10);
        taken = nmisTaken();
        lineHeld = (c64_->getCPU()->TriggerNMI & 0x40) != 0;
    }
    keys.join();
    run(200);
    EXPECT_EQ(nmisTaken(), 3);
    EXPECT_EQ(c64_->getCPU()->TriggerNMI, 0);
}

}  // namespace
