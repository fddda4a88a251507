// The screen pool's lists, driven from the test thread as producer and from the
// render thread as consumer.
#include <chrono>

#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "vr/ScreenTexturePool.h"

namespace {

using namespace zarn::test;

using ScreenTexturePoolTest = SceneWindowTest;

TEST_F(ScreenTexturePoolTest, SeventhAcquireWithoutTakingWaitsAndGetsNone)
{
    ScreenTexturePool pool;
    // No buffers exist yet, so this call can only ask for the 16 x 8 size; they are made when the
    // render thread next calls TakeNewest.
    EXPECT_FALSE(pool.Acquire(16, 8, 0));
    ASSERT_TRUE(window_->Run([&] { EXPECT_FALSE(pool.TakeNewest(window_.get())) << "the rebuild itself"; }));
    EXPECT_EQ(pool.FreeCount(), 6u);
    // Each pass moves one buffer from the free list to the ready list, and with nobody taking, the
    // free list is empty after six.
    for (int i = 0; i < 6; ++i) {
        ScreenTexturePoolBufferPtr buffer = pool.Acquire(16, 8, static_cast<uint8_t>(i));
        ASSERT_TRUE(buffer) << i;
        EXPECT_TRUE(buffer->MappedData());
        // One byte per texel without padding, so a row of 16 texels is 16 bytes.
        EXPECT_EQ(buffer->RowPitch(), 16u);
        pool.Publish(buffer);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.Acquire(16, 8, 6));
    // Only the lower bound is checked, since a busy machine may stretch the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    EXPECT_EQ(pool.ReadyCount(), 6u);
}

TEST_F(ScreenTexturePoolTest, NewestFirstAndOnlyTheAcquiredBufferIsPublished)
{
    ScreenTexturePool pool;
    // The result is none and is ignored; the call is needed so that TakeNewest has a size to build
    // for.
    pool.Acquire(4, 4, 0);
    ASSERT_TRUE(window_->Run([&] { pool.TakeNewest(window_.get()); }));
    for (uint8_t tag : {1, 2, 3}) {
        ScreenTexturePoolBufferPtr buffer = pool.Acquire(4, 4, tag);
        ASSERT_TRUE(buffer);
        pool.Publish(buffer);
    }
    ScreenTexturePoolBufferPtr stray = pool.Acquire(4, 4, 9);
    // Publishing null gives up the acquired buffer, so the stray no longer matches on the next
    // line.
    pool.Publish(nullptr);
    pool.Publish(stray);
    EXPECT_EQ(pool.ReadyCount(), 3u) << "a buffer that is no longer the acquired one adds nothing";
    std::vector<uint8_t> order;
    ASSERT_TRUE(window_->Run([&] {
        // Nothing is recycled here, so the ready list shrinks from three to empty and ends the
        // loop.
        while (ScreenTexturePoolBufferPtr buffer = pool.TakeNewest(window_.get())) {
            EXPECT_FALSE(buffer->IsMapped());
            order.push_back(buffer->Tag());
        }
    }));
    EXPECT_EQ(order, (std::vector<uint8_t>{3, 2, 1}));
}

TEST_F(ScreenTexturePoolTest, SizeChangeRebuildsAndOldBuffersAreOnlyLetGo)
{
    ScreenTexturePool pool;
    pool.Acquire(4, 4, 0);
    ASSERT_TRUE(window_->Run([&] { pool.TakeNewest(window_.get()); }));
    ScreenTexturePoolBufferPtr old = pool.Acquire(4, 4, 1);
    ASSERT_TRUE(old);
    pool.Publish(old);
    ScreenTexturePoolBufferPtr shown;
    ASSERT_TRUE(window_->Run([&] { shown = pool.TakeNewest(window_.get()); }));
    ASSERT_EQ(shown, old);
    // 8 x 2 holds as many texels as 4 x 4, so the dimensions must be compared, not the byte count.
    EXPECT_FALSE(pool.Acquire(8, 2, 2)) << "a new size asks for a rebuild";
    EXPECT_FALSE(pool.Acquire(8, 2, 2)) << "and nothing is handed out until it is done";
    ASSERT_TRUE(window_->Run([&] {
        EXPECT_FALSE(pool.TakeNewest(window_.get()));
        // Recycling has to follow the rebuild: had the pool kept this 4 x 4 buffer, the free count
        // would be 7.
        pool.Recycle(window_.get(), shown);
    }));
    EXPECT_EQ(pool.FreeCount(), 6u) << "the buffer of the old size did not come back";
    ScreenTexturePoolBufferPtr fresh = pool.Acquire(8, 2, 3);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->Width(), 8);
    EXPECT_EQ(fresh->Height(), 2);
}

}  // namespace
