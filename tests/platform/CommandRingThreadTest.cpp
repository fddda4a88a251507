// The lock-free command ring: refused when full, and with several threads filling
// it while one drains, every command arrives once and in each sender's order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/OpenAlCommandRing.h"

using zarn::platform::CommandRing;

// Checks the ring first from one thread and then from five. The first test takes a ring of eight
// through full, one slot freed, full again and empty. In the second, four senders push numbered
// commands while the test's own thread pops them and compares each with the number it expects next
// from that sender.
TEST(CommandRing, AFullRingRefusesUntilOneIsTaken)
{
    CommandRing<int32_t, 8> ring;
    for (int32_t i = 0; i < 8; ++i)
        ASSERT_TRUE(ring.push(i));
    EXPECT_FALSE(ring.push(8));
    int32_t value = -1;
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 0);
    // The freed slot lets 8 in behind 1 to 7, so the loop below must pop 1 to 8.
    EXPECT_TRUE(ring.push(8));
    for (int32_t expected = 1; expected <= 8; ++expected) {
        ASSERT_TRUE(ring.pop(value));
        EXPECT_EQ(value, expected);
    }
    EXPECT_FALSE(ring.pop(value));
}

TEST(CommandRingThread, EverySendersCommandsArriveOnceAndInOrder)
{
    struct Command {
        int32_t sender = 0;
        int32_t number = 0;
    };
    constexpr int32_t Senders = 4;
    constexpr int32_t PerSender = 20000;
    CommandRing<Command, 64> ring;  // small, so that senders meet a full ring often
    std::vector<std::thread> senders;
    for (int32_t s = 0; s < Senders; ++s)
        senders.emplace_back([&ring, s] {
            // The number goes up only after an accepted push, so a refused command is tried again
            // and none is skipped.
            for (int32_t n = 0; n < PerSender;)
                if (ring.push({s, n}))
                    ++n;
                else
                    std::this_thread::yield();
        });
    std::vector<int32_t> next(Senders, 0);
    int32_t received = 0;
    bool inOrder = true;
    while (received < Senders * PerSender) {
        Command c;
        if (!ring.pop(c)) {
            std::this_thread::yield();
            continue;
        }
        // The range checks come before the lookup, so a damaged sender number cannot index outside
        // the vector.
        inOrder = inOrder && c.sender >= 0 && c.sender < Senders && c.number == next[c.sender];
        if (c.sender >= 0 && c.sender < Senders)
            next[c.sender] = c.number + 1;
        ++received;
    }
    for (std::thread& t : senders)
        t.join();
    EXPECT_TRUE(inOrder);
    for (int32_t s = 0; s < Senders; ++s)
        EXPECT_EQ(next[s], PerSender) << s;
    Command extra;
    EXPECT_FALSE(ring.pop(extra));
}
