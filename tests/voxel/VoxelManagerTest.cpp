#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "FakeHooks.h"
#include "TestSupport.h"
#include "VoxelFeed.h"
#include "voxel/VoxelManager.h"

using namespace voxeltest;
using zarn::test::scratchDir;
using zarn::test::WaitUntil;
using namespace std::chrono_literals;

namespace {

const uint8_t Bar[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};

VoxelWindowResources MonoTarget()
{
    VoxelWindowResources r;
    r.target = {true, false};
    r.rasterizer = true;
    return r;
}

// One captured frame with `cells` cells, then the frame end that hands it over.
void CaptureFrame(VoxelManager& m, int32_t cells)
{
    StartCapture(m, m);
    for (int32_t cell = 0; cell < cells; ++cell)
        FeedCell(m, cell, 0x1000 + 8 * (cell % 3), 6, Bar, 1);
    m.OnFrameDone();  // counter even: the captured frame ended
    m.OnFrameDone();  // counter odd: synchronised hand-over
}

// A character worker held in its hook until `release` is set: Start feeds a captured
// row (a completed row wakes the worker) and returns once the hook was entered.
struct HeldCharWorker {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    FakeHooks hooks;

    void Start(VoxelManager& m)
    {
        hooks.onChar = [this](CharInfo&, BlockManipulation&, BlockManipulation&) {
            entered = true;
            released.wait();
            return 3;
        };
        m.SetResources(MonoTarget());
        ASSERT_EQ(m.Init(scratchDir(), 1, &hooks, false), 0);
        StartCapture(m, m);
        for (int32_t cell = 0; cell < 40; ++cell)
            FeedCell(m, cell, 0x1000, 6, Bar, 1);
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    }
};

}  // namespace

TEST(VoxelCapture, OnlyEveryOtherFrameIsCaptured)
{
    VoxelManager m;
    ASSERT_EQ(m.GetFrameCounter() & 1, 0u);
    FeedCell(m, 0, 0x1000, 6, Bar, 1);
    EXPECT_EQ(m.GetCharBlock(0, 0).GetPixelCount(), 0u);
    EXPECT_EQ(m.GetLastCompletedCell(), -1);
    m.OnFrameDone();
    FeedCell(m, 0, 0x1000, 6, Bar, 1);
    EXPECT_EQ(m.GetCharBlock(0, 0).GetPixelCount(), 64u);
    FeedCell(m, 1000, 0x1000, 6, Bar, 1);  // beyond the screen: ignored
    EXPECT_EQ(m.GetLastCompletedCell(), 0);
}

TEST(VoxelCapture, SyncedFrameEndResetsSpritesButKeepsUnrepeatedCells)
{
    VoxelManager m;
    StartCapture(m, m);
    FeedCell(m, 5, 0x1000, 6, Bar, 1);
    auto all = [](int32_t, int32_t) { return true; };
    FeedSprite(m, 0, 0x80, 50, 60, 24, 21, 3, all);
    FeedSprite(m, 0, 0x80, 50, 160, 24, 21, 3, all);  // re-used by a raster interrupt
    FeedSprite(m, 1, 0x80, 50, 60, 24, 21, 3, [](int32_t, int32_t) { return false; });
    EXPECT_EQ(m.GetFinishedSpriteCount(), 2);
    ASSERT_EQ(m.GetSpritePool(0).size(), 3u);
    EXPECT_EQ(m.GetSpritePool(0)[1]->GetY(), 160);
    EXPECT_EQ(m.GetSpritePool(1)[0]->GetSprite(), -1) << "an empty display is reset in place";

    m.OnFrameDone();
    m.OnFrameDone();
    EXPECT_EQ(m.GetFinishedSpriteCount(), 0);
    EXPECT_EQ(m.GetLastCompletedCell(), -1);
    EXPECT_EQ(m.GetSpritePool(0)[0]->GetPixelCount(), 0u);
    EXPECT_EQ(m.GetSpritePool(0).size(), 3u) << "the pool is kept for reuse";
    EXPECT_EQ(m.GetCharBlock(0, 5).GetPixelCount(), 64u) << "a cell not redrawn keeps its data";
}

TEST(VoxelCapture, SpritesPastTheTableAreDropped)
{
    VoxelManager m;
    StartCapture(m, m);
    auto one = [](int32_t x, int32_t y) { return x == 0 && y == 0; };
    for (int32_t i = 0; i < VoxelManager::FinishedSpriteCapacity + 10; ++i)
        FeedSprite(m, i & 7, 0x80, 50, 60, 1, 1, 3, one);
    EXPECT_EQ(m.GetFinishedSpriteCount(), VoxelManager::FinishedSpriteCapacity);
    size_t records = 0;
    for (int32_t slot = 0; slot < 8; ++slot)
        records += m.GetSpritePool(slot).size();
    EXPECT_EQ(records, static_cast<size_t>(VoxelManager::FinishedSpriteCapacity + 8));
}

TEST(VoxelWorkers, ThreadsHandOverOneFrameOfDrawsAndTheWorldMatrix)
{
    FakeHooks hooks;
    hooks.onChar = [](CharInfo& info, BlockManipulation&, BlockManipulation&) { return info.col == 1 ? 1 : 3; };
    hooks.onCharsFinished = [](WorldManipulation& world) {
        world.enable = true;
        world.transform.xTranslation = 2.0f;
    };
    VoxelManager m;
    m.SetResources(MonoTarget());
    const auto base = scratchDir();
    ASSERT_EQ(m.Init(base, 1, &hooks, false), 0);
    ASSERT_TRUE(std::filesystem::is_directory(base / "Models"));
    CaptureFrame(m, 3);

    FrameCommandLists pending;
    ASSERT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
    ASSERT_TRUE(pending.left);
    EXPECT_FALSE(pending.right) << "mono output records no right eye";
    EXPECT_EQ(pending.left->draws.size(), 5u) << "cells 0 and 2 both layers, cell 1 background only";
    EXPECT_EQ(pending.left->pixels.size(), (64u + 8u + 64u + 64u + 8u) * 3u);
    EXPECT_TRUE(pending.hasWorld);
    FrameCommandLists sprites;
    ASSERT_TRUE(m.PeekPending(VoxelManager::SpriteWorker, sprites));
    EXPECT_TRUE(sprites.left->draws.empty()) << "a frame without sprites hands over an empty list";

    const VoxelMatrix world = m.Render(VoxelIdentity(), VoxelIdentity(), false);
    EXPECT_FLOAT_EQ(world[3], 2.0f) << "the transposed translation of OnCharsFinished";
    EXPECT_FALSE(m.PeekPending(VoxelManager::CharWorker, pending));
    EXPECT_EQ(m.GetCurrentList(VoxelManager::CharWorker, false)->draws.size(), 5u);
    EXPECT_EQ(hooks.charCalls.load(), 3);
    m.StopThreads();
}

TEST(VoxelWorkers, ThreadsKeepOnlyTheNewestFrameAndDrawDefaultsWithoutHooks)
{
    VoxelManager m;
    m.SetResources(MonoTarget());
    ASSERT_EQ(m.Init(scratchDir(), 1, nullptr, false), 0);
    CaptureFrame(m, 2);
    CaptureFrame(m, 7);
    FrameCommandLists pending;
    ASSERT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
    EXPECT_EQ(pending.left->draws.size(), 14u) << "the older frame, never drawn, was replaced";
    EXPECT_FALSE(pending.hasWorld);
    // The default placement of cell 0's background block.
    const VoxelDraw& first = pending.left->draws.front();
    EXPECT_FLOAT_EQ(first.block.TransformGroup[3], FrameX(0, 0) * 0.005f - 1.425f);
    EXPECT_FLOAT_EQ(first.block.TransformGroup[7], 0.675f - FrameY(0, 0) * 0.005f);
    EXPECT_FLOAT_EQ(first.block.TransformGroup[11], 0.01f);
    m.StopThreads();
}

TEST(VoxelWorkers, ThreadedFrameEndWaitsOnlyAfterACapturedFrame)
{
    HeldCharWorker held;
    VoxelManager m;
    // Only the worker's release may end the hand-over's wait, however slow the machine.
    m.SetFrameWaitLimit(3600s);
    ASSERT_NO_FATAL_FAILURE(held.Start(m));
    m.OnFrameDone();  // the captured frame ended: no wait while the worker is busy
    const int32_t askedBefore = held.hooks.emulationNeededAsked.load();

    auto synced = std::async(std::launch::async, [&] { m.OnFrameDone(); });
    // A waiting frame end asks again and again whether the emulation is needed
    // elsewhere: a second question means it went on waiting after the first.
    const bool waited = WaitUntil([&] {
        return synced.wait_for(0s) == std::future_status::ready ||
               held.hooks.emulationNeededAsked.load() > askedBefore + 1;
    });
    EXPECT_TRUE(waited);
    EXPECT_EQ(synced.wait_for(0s), std::future_status::timeout) << "the hand-over did not wait for the worker";
    held.release.set_value();
    EXPECT_TRUE(WaitUntil([&] { return synced.wait_for(0s) == std::future_status::ready; }));
    m.StopThreads();
}

// A worker held up in a hook does not hold up the emulation for longer than the
// frame wait limit, nor at all while the emulation is needed elsewhere; the frames
// meanwhile are not captured, and capture resumes once the worker caught up.
TEST(VoxelWorkers, ThreadLateWorkersLetTheFrameEndGoAndCatchUpLater)
{
    struct Case {
        const char* name;
        bool needed;
        std::chrono::milliseconds limit;
    };
    // An hour's limit while the emulation is needed: only the answer lets it go. Asked
    // again after that answer, the frame end went on waiting: that fails at once.
    const Case cases[] = {{"wait limit", false, 200ms}, {"emulation needed", true, 3600s}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldCharWorker held;
        VoxelManager m;
        m.SetFrameWaitLimit(c.limit);
        ASSERT_NO_FATAL_FAILURE(held.Start(m));
        held.hooks.emulationNeeded = c.needed;
        m.OnFrameDone();
        // The synchronised frame end gives up on the busy worker.
        const int32_t askedBefore = held.hooks.emulationNeededAsked.load();
        auto frameEnd = std::async(std::launch::async, [&] { m.OnFrameDone(); });
        const auto returned = [&] { return frameEnd.wait_for(0s) == std::future_status::ready; };
        const auto waitedOn = [&] { return c.needed && held.hooks.emulationNeededAsked.load() > askedBefore + 1; };
        WaitUntil([&] { return returned() || waitedOn(); }, 120s);
        if (!returned()) {
            ADD_FAILURE() << "the frame end waits for the late worker";
            held.release.set_value();
            frameEnd.wait();
            m.StopThreads();
            continue;
        }
        EXPECT_EQ(m.GetFrameCounter() & 1, 0u) << "no capture while the worker is behind";
        FeedCell(m, 41, 0x1000, 6, Bar, 1);
        EXPECT_EQ(m.GetLastCompletedCell(), 39) << "the worker's cells were left as they were";
        m.OnFrameDone();
        m.OnFrameDone();  // looked at again without a wait: still behind
        EXPECT_EQ(m.GetFrameCounter() & 1, 0u);

        held.hooks.emulationNeeded = false;
        held.release.set_value();
        // Once caught up a frame end synchronises, and the next frame is captured:
        // frames end until the worker has caught up.
        bool captured = false;
        for (zarn::test::ProgressWatch watch(300s);
             !captured && !watch.Expired(); std::this_thread::sleep_for(1ms)) {
            m.OnFrameDone();
            captured = (m.GetFrameCounter() & 1) == 1;
        }
        ASSERT_TRUE(captured);
        FrameCommandLists pending;
        EXPECT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
        EXPECT_EQ(m.GetLastCompletedCell(), -1);
        FeedCell(m, 0, 0x1000, 6, Bar, 1);
        EXPECT_EQ(m.GetLastCompletedCell(), 0);
        m.StopThreads();
    }
}

TEST(VoxelWorkers, ThreadWhoseSetUpFailsHangsNeitherFrameEndNorRelease)
{
    VoxelManager m;
    m.FailWorkerSetupForTesting(VoxelManager::SpriteWorker);
    m.SetResources(MonoTarget());
    ASSERT_EQ(m.Init(scratchDir(), 1, nullptr, false), 0);
    auto done = std::async(std::launch::async, [&] {
        CaptureFrame(m, 4);
        m.ReleaseResources();
        CaptureFrame(m, 4);
        m.ReleaseResources();  // nothing held: returns at once
    });
    ASSERT_TRUE(WaitUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
    FrameCommandLists pending;
    EXPECT_FALSE(m.PeekPending(VoxelManager::SpriteWorker, pending));
    m.StopThreads();
}

TEST(VoxelWorkers, ThreadsDropTheirQueuesOnRelease)
{
    VoxelManager m;
    m.SetResources(MonoTarget());
    ASSERT_EQ(m.Init(scratchDir(), 1, nullptr, false), 0);
    CaptureFrame(m, 2);
    m.ReleaseResources();
    FrameCommandLists pending;
    EXPECT_FALSE(m.PeekPending(VoxelManager::CharWorker, pending));
    // Without targets the next frame records nothing for either eye.
    CaptureFrame(m, 2);
    ASSERT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
    EXPECT_FALSE(pending.left);
    m.SetResources(MonoTarget());
    CaptureFrame(m, 2);
    CaptureFrame(m, 2);
    ASSERT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
    EXPECT_TRUE(pending.left);
    m.StopThreads();
}
