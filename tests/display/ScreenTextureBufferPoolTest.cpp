// The screen pool on a texture manager of plain memory: the hand-off from producer
// to window thread, size changes, a display that falls behind, failing textures and
// the bounded wait.
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "display/ScreenTextureBufferPool.h"

namespace {

// Textures in memory: "uploaded" holds what the last unmap handed over.
class MemoryTextures final : public ITextureManagerCallback {
public:
    HRESULT CreateDynamicTexture(TextureFormat, int32_t width, int32_t height, uint32_t* texture, uint32_t* view,
                                 int32_t) override
    {
        if (failCreate > 0) {
            --failCreate;
            return static_cast<HRESULT>(0x8007000Eu);
        }
        const uint32_t name = ++next;
        memory[name].assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        pitch[name] = static_cast<uint32_t>(width) * 4;
        *texture = name;
        *view = name;
        return 0;
    }
    HRESULT MapTexture(uint32_t texture, MappedTexture* mapped) override
    {
        if (failMap)
            return static_cast<HRESULT>(0x80004005u);
        mapped->data = memory[texture].data();
        mapped->rowPitch = pitch[texture];
        return 0;
    }
    void UnmapTexture(uint32_t texture) override { uploaded[texture] = memory[texture]; }
    void ReleaseTexture(uint32_t texture) override { released.push_back(texture); }

    // The first pixel each texture last uploaded (textures start cleared).
    uint32_t firstPixel(uint32_t texture)
    {
        uint32_t p = 0;
        auto it = uploaded.find(texture);
        if (it != uploaded.end() && it->second.size() >= 4)
            std::memcpy(&p, it->second.data(), 4);
        return p;
    }

    uint32_t next = 0;
    int32_t failCreate = 0;
    bool failMap = false;
    std::map<uint32_t, std::vector<uint8_t>> memory, uploaded;
    std::map<uint32_t, uint32_t> pitch;
    std::vector<uint32_t> released;
};

class ScreenPoolTest : public ::testing::Test {
protected:
    // A 4 x 2 picture filled with one value.
    bool deliver(uint32_t value)
    {
        std::vector<uint32_t> pixels(8, value);
        return pool.Deliver(4, 2, reinterpret_cast<const uint8_t*>(pixels.data()));
    }
    // One pass of the window thread: the value of the buffer it would draw, 0 for none.
    uint32_t pass(bool* newFrame = nullptr)
    {
        bool fresh = false;
        ScreenTextureBufferPtr buffer = pool.TakeReady(fresh);
        if (newFrame)
            *newFrame = fresh;
        return buffer ? textures.firstPixel(buffer->texture) : 0;
    }
    // The first frame only announces the size; the next pass makes the buffers.
    void startAt4x2(size_t buffers = 5)
    {
        EXPECT_FALSE(deliver(1));
        EXPECT_TRUE(pool.GetState().recreatePending);
        EXPECT_EQ(pass(), 0u);
        EXPECT_EQ(pool.GetState().free, buffers);
    }

    // One buffer made of five, and that one on screen: nothing for the producer.
    void onlyBufferOnScreen(std::chrono::milliseconds wait)
    {
        textures.failCreate = 4;
        pool.SetFreeWait(wait);
        startAt4x2(1);
        EXPECT_TRUE(deliver(0xE1));
        EXPECT_EQ(pass(), 0xE1u);
    }

    MemoryTextures textures;
    std::recursive_mutex contextLock;
    ScreenTextureBufferPool pool{&contextLock, &textures};
};

TEST_F(ScreenPoolTest, FramesArriveInOrderOnePerPassAndTheLastStaysOnScreen)
{
    startAt4x2();
    EXPECT_TRUE(deliver(0xA1));
    EXPECT_TRUE(deliver(0xA2));
    bool fresh = false;
    EXPECT_EQ(pass(&fresh), 0xA1u);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(pass(&fresh), 0xA2u);
    EXPECT_TRUE(fresh);
    // No new frame: the same picture again, not marked new.
    EXPECT_EQ(pass(&fresh), 0xA2u);
    EXPECT_FALSE(fresh);
    const auto state = pool.GetState();
    EXPECT_EQ(state.free, 4u);
    EXPECT_TRUE(state.current);
    EXPECT_EQ(state.ready, 0u);
}

TEST_F(ScreenPoolTest, ADisplayThatFallsBehindSkipsTheOldestFramesInsteadOfStallingTheProducer)
{
    startAt4x2();
    // Twelve frames without a pass: each one is queued, the oldest waiting ones give
    // way, nothing waits (a wait for a free buffer would take a minute).
    pool.SetFreeWait(std::chrono::seconds(60));
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t f = 1; f <= 12; ++f)
        EXPECT_TRUE(deliver(0xB0 + f));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(pool.GetDroppedFrames(), 1u + 7u);  // the size frame and seven stale ones
    for (uint32_t f = 8; f <= 12; ++f)
        EXPECT_EQ(pass(), 0xB0 + f);
}

TEST_F(ScreenPoolTest, ASizeChangeDropsFramesUntilTheNewSetExists)
{
    startAt4x2();
    EXPECT_TRUE(deliver(0xC1));
    EXPECT_EQ(pass(), 0xC1u);
    std::vector<uint32_t> tall(4 * 4, 0xC2);
    EXPECT_FALSE(pool.Deliver(4, 4, reinterpret_cast<const uint8_t*>(tall.data())));
    EXPECT_FALSE(pool.Deliver(4, 4, reinterpret_cast<const uint8_t*>(tall.data())));  // still pending
    // The pass re-creates: nothing to draw (the old current buffer went with the set).
    EXPECT_EQ(pass(), 0u);
    EXPECT_EQ(textures.released.size(), 5u);
    EXPECT_TRUE(pool.Deliver(4, 4, reinterpret_cast<const uint8_t*>(tall.data())));
    EXPECT_EQ(pass(), 0xC2u);
    const auto state = pool.GetState();
    EXPECT_EQ(state.width, 4);
    EXPECT_EQ(state.height, 4);
}

TEST_F(ScreenPoolTest, NewBuffersAreClearedAndAFailedMapSkipsTheCopyButQueuesTheBuffer)
{
    textures.failMap = true;
    startAt4x2();
    EXPECT_TRUE(deliver(0xD1));
    // The picture could not be written: the buffer shows its cleared content.
    EXPECT_EQ(pass(), 0u);
    EXPECT_TRUE(pool.GetState().current);
}

TEST_F(ScreenPoolTest, FailedTexturesLeaveFewerBuffersAndTheWaitForOneIsBounded)
{
    onlyBufferOnScreen(std::chrono::milliseconds(50));
    // The only buffer is on screen: the producer waits its time, then drops the frame.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(deliver(0xE2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(pass(), 0xE1u);
}

// The layer pool marks the layers that hold a colour (0-15) inside the cut, so that
// the window skips the blocks of empty ones; a layer it did not write, or could not
// cut, may hold anything and counts as coloured.
TEST(LayerPoolTest, MarksTheLayersWithAColourInsideTheCut)
{
    using Pool = ScreenTextureBufferPool;
    constexpr int32_t Width = 520, Height = 312;
    struct Pixel {
        int32_t layer, x, y;
        uint8_t colour;
    };
    struct Case {
        const char* name;
        std::vector<Pixel> pixels;
        uint32_t mask;
        int32_t height;
        uint8_t coloured;
    };
    const int32_t lastX = Pool::LayerCutX + Pool::LayerWidth - 1, lastY = Pool::LayerCutY + Pool::LayerHeight - 1;
    const Case cases[] = {
        {"nothing here", {}, 0xF, Height, 0x0},
        {"black in layer 2", {{2, 200, 100, 0}}, 0xF, Height, 0x4},
        {"the cut's first and last pixels",
         {{0, Pool::LayerCutX, Pool::LayerCutY, 15}, {3, lastX, lastY, 1}}, 0xF, Height, 0x9},
        {"outside the cut", {{1, Pool::LayerCutX - 1, 100, 1}, {1, 200, lastY + 1, 1}, {1, lastX + 1, 100, 1}},
         0xF, Height, 0x0},
        {"colours 16 and 17", {{0, 200, 100, 16}, {1, 200, 100, 17}}, 0xF, Height, 0x0},
        {"layers 1 and 3 not written", {}, 0x5, Height, 0xA},
        {"planes that end above the cut", {{0, 200, 10, 1}}, 0xF, Pool::LayerCutY, 0xF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryTextures textures;
        std::recursive_mutex contextLock;
        Pool pool(&contextLock, &textures, TextureFormat::A8);
        std::vector<uint8_t> planes(4 * static_cast<size_t>(Width) * static_cast<size_t>(c.height), 16);
        for (const Pixel& p : c.pixels)
            planes[(static_cast<size_t>(p.layer) * static_cast<size_t>(c.height) + static_cast<size_t>(p.y)) * Width +
                   static_cast<size_t>(p.x)] = p.colour;
        bool fresh = false;
        EXPECT_FALSE(pool.DeliverLayers(Width, c.height, Width, planes.data(), c.mask));  // announces the size
        EXPECT_EQ(pool.TakeReady(fresh), nullptr);
        ASSERT_TRUE(pool.DeliverLayers(Width, c.height, Width, planes.data(), c.mask));
        const ScreenTextureBufferPtr buffer = pool.TakeReady(fresh);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->colouredLayers, c.coloured);
    }
}

// An NTSC frame has 263 lines, and the VIC keeps its four planes a PAL frame (312
// lines) apart. The cut takes each plane's own rows down to the frame's last line;
// below it the layer is transparent.
TEST(LayerPoolTest, AnNtscFrameGivesItsLinesOfEachPlane)
{
    using Pool = ScreenTextureBufferPool;
    constexpr int32_t Width = 520, Height = 263, PlaneRows = 312;
    constexpr int32_t Rows = Height - Pool::LayerCutY;  // 232 lines inside the cut
    std::vector<uint8_t> planes(4 * static_cast<size_t>(Width) * PlaneRows, 0xEE);  // 0xEE: not this frame
    for (size_t layer = 0; layer < 4; ++layer)
        for (size_t y = 0; y < static_cast<size_t>(Height); ++y)
            std::memset(planes.data() + (layer * PlaneRows + y) * Width, static_cast<int>(layer + 1), Width);
    MemoryTextures textures;
    std::recursive_mutex contextLock;
    Pool pool(&contextLock, &textures, TextureFormat::A8);
    bool fresh = false;
    pool.DeliverLayers(Width, Height, Width, planes.data(), 0xF, PlaneRows);  // announces the size
    pool.TakeReady(fresh);
    ASSERT_TRUE(pool.DeliverLayers(Width, Height, Width, planes.data(), 0xF, PlaneRows));
    const ScreenTextureBufferPtr buffer = pool.TakeReady(fresh);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(buffer->colouredLayers, 0xF);
    const std::vector<uint8_t>& bytes = textures.uploaded[buffer->texture];
    const size_t pitch = buffer->rowPitch;
    ASSERT_GE(bytes.size(), pitch * 4 * Pool::LayerHeight);
    for (int32_t layer = 0; layer < 4; ++layer)
        for (int32_t y : {0, Rows - 1, Rows, Pool::LayerHeight - 1}) {
            const uint8_t expected = y < Rows ? static_cast<uint8_t>(layer + 1) : Pool::FirstTransparentIndex;
            for (int32_t x : {0, Pool::LayerWidth - 1})
                EXPECT_EQ(bytes[(static_cast<size_t>(layer) * Pool::LayerHeight + static_cast<size_t>(y)) * pitch +
                                static_cast<size_t>(x)],
                          expected)
                    << "layer " << layer << " row " << y << " column " << x;
        }
}

TEST_F(ScreenPoolTest, ThreadShutdownReleasesAWaitingProducerAtOnce)
{
    // The producer's own wait is longer than the test waits for its return, so a
    // return within that can only come from the shut-down.
    onlyBufferOnScreen(std::chrono::minutes(4));
    std::atomic<bool> returned{false};
    bool result = true;
    std::thread producer([&] {
        result = deliver(0xF2);
        returned = true;
    });
    // Shut down only once the producer waits for a buffer: before that it would see
    // the shut-down on its way in and never test the wake-up.
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return pool.GetState().waitingProducers == 1; }));
    EXPECT_FALSE(returned.load());
    pool.Shutdown();
    EXPECT_TRUE(zarn::test::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(120)));
    producer.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(deliver(0xF3));  // later frames are dropped without waiting
}

TEST_F(ScreenPoolTest, ThreadProducerAndWindowThreadHandOverEveryPictureIntact)
{
    startAt4x2();
    std::atomic<bool> done{false};
    std::atomic<int32_t> torn{0};
    std::thread window([&] {
        uint32_t last = 0;
        while (!done.load()) {
            bool fresh = false;
            ScreenTextureBufferPtr buffer = pool.TakeReady(fresh);
            if (!buffer || !fresh)
                continue;
            // Every pixel of a shown picture comes from one frame, and frames only
            // move forward.
            const std::vector<uint8_t>& bytes = textures.uploaded[buffer->texture];
            uint32_t first = 0;
            std::memcpy(&first, bytes.data(), 4);
            for (size_t i = 0; i < bytes.size(); i += 4)
                if (std::memcmp(bytes.data() + i, &first, 4) != 0)
                    ++torn;
            if (first < last)
                ++torn;
            last = first;
        }
    });
    for (uint32_t f = 1; f <= 2000; ++f)
        deliver(f);
    done = true;
    window.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
