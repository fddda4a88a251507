// The RESTORE key: a press from another thread pulls the 6510's NMI line at the next
// cycle, a release lets it go, and every press is a new edge. The stand-in Kernal's
// vectors all lead to a JMP loop without RTI, so each NMI taken leaves three bytes on
// the stack: the stack pointer counts them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ComputerTestSupport.h"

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
}

TEST_F(RestoreKeyTest, ThreadPressesFromAnotherThreadWhileTheMachineRuns)
{
    std::atomic<bool> done{false};
    std::thread keys([&] {
        for (int i = 0; i < 3; ++i) {
            c64_->setRestoreKey(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            c64_->setRestoreKey(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done = true;
    });
    // The emulation thread's side runs until the other thread is done.
    while (!done)
        run(10);
    keys.join();
    run(200);
    EXPECT_EQ(nmisTaken(), 3);
}

}  // namespace
