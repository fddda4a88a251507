// The scene window's render thread: opening, the loop and its end, the recursive
// window lock, and the screen pool handing pictures from a producer thread.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "TestSupport.h"
#include "vr/ScreenTexturePool.h"

namespace {

using namespace zarn::test;
using namespace std::chrono_literals;

class SceneWindowThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ZARN_REQUIRE_DISPLAY(); }
};

TEST_F(SceneWindowThreadTest, FailedOpeningIsReportedAndNothingRuns)
{
    TestSceneWindow window;
    window.openAnswer = SceneNotImpl;
    EXPECT_EQ(window.Open(), SceneNotImpl);
    EXPECT_EQ(window.GetOpenResult(), SceneNotImpl);
    EXPECT_FALSE(window.Run([] {}));
    window.RequestStop();
    window.JoinRenderThread();
    EXPECT_EQ(window.releaseCalls, 0) << "objects were never made";
    EXPECT_FALSE(window.DefaultRenderTarget()) << "nothing of the opening stays";
}

TEST_F(SceneWindowThreadTest, FailedObjectsEndTheLoopButAreReleased)
{
    TestSceneWindow window;
    window.createAnswer = SceneFail;
    EXPECT_EQ(window.Open(), SceneOk) << "the opening itself succeeded";
    window.JoinRenderThread();
    EXPECT_EQ(window.releaseCalls, 1);
    EXPECT_FALSE(window.Run([] {}));
    EXPECT_EQ(window.LoadScene(nullptr), SceneFail);
}

TEST_F(SceneWindowThreadTest, FailingFrameStopsRenderingForGood)
{
    TestSceneWindow window;
    std::atomic<int32_t> frames{0};
    window.renderHook = [&] {
        // The window lock admits its owner again inside a frame.
        std::lock_guard<std::recursive_mutex> again(window.Lock());
        return ++frames == 3 ? SceneFail : SceneOk;
    };
    ASSERT_EQ(window.Open(), SceneOk);
    window.JoinRenderThread();
    EXPECT_EQ(frames.load(), 3);
    EXPECT_TRUE(window.IsStopRequested());
    EXPECT_EQ(window.releaseCalls, 1);
    EXPECT_FALSE(window.DefaultRenderTarget());
}

TEST_F(SceneWindowThreadTest, DefaultTargetAndCanvasAreMade)
{
    TestSceneWindow window;
    ASSERT_EQ(window.Open(), SceneOk);
    ASSERT_TRUE(window.DefaultRenderTarget());
    EXPECT_EQ(window.DefaultRenderTarget()->width, 256);
    EXPECT_TRUE(window.DefaultRenderTarget2D());
    EXPECT_TRUE(window.AlphaBlend().enable);
    EXPECT_FALSE(window.OpaqueBlend().enable);
}

// The producer writes pictures while the render thread takes and recycles them; the
// producer never waits longer than the pool's 10 ms and sees only whole pictures.
TEST_F(SceneWindowThreadTest, ScreenPoolCarriesPicturesFromAnotherThread)
{
    TestSceneWindow window;
    ScreenTexturePool pool;
    std::atomic<int32_t> taken{0}, frames{0};
    std::atomic<bool> torn{false};
    window.renderHook = [&] {
        ++frames;
        if (ScreenTexturePoolBufferPtr buffer = pool.TakeNewest(&window)) {
            std::vector<uint8_t> texels(8 * 4);
            glGetTextureImage(buffer->Texture()->name.get(), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                              static_cast<GLsizei>(texels.size()), texels.data());
            for (uint8_t texel : texels)
                torn = torn || texel != buffer->Tag();
            ++taken;
            pool.Recycle(&window, buffer);
        }
        return SceneOk;
    };
    ASSERT_EQ(window.Open(), SceneOk);
    // A render thread that takes nothing shows within a few thousand of its frames
    // (each at least 1 ms); the time is only a safety net.
    zarn::test::ProgressWatch watch(300s);
    for (uint8_t tag = 1; taken < 20 && frames < 5000 && !watch.Expired(); ++tag) {
        ScreenTexturePoolBufferPtr buffer = pool.Acquire(8, 4, tag);
        if (!buffer)
            continue;
        std::fill(buffer->MappedData(), buffer->MappedData() + buffer->RowPitch() * 4, tag);
        pool.Publish(buffer);
    }
    EXPECT_GE(taken.load(), 20);
    window.RequestStop();
    window.JoinRenderThread();
    EXPECT_FALSE(torn.load());
}

}  // namespace

namespace {

// A window that answers only what the base leaves open.
class BaseWindow final : public DXWindow {
public:
    HRESULT OnOpen() override { return SceneOk; }
    HRESULT CreateObjects() override { return SceneOk; }
    HRESULT ReleaseObjects() override { return SceneOk; }
};

TEST(DXWindowHooksTest, BaseAnswers)
{
    BaseWindow window;
    DXSceneGraph graph("Scene.xml", "");
    Matrix4 matrix = Matrix4::Identity();
    zarn::platform::GlProgram program;
    zarn::platform::GlSampler sampler;
    std::shared_ptr<InputLayout> layout;
    EXPECT_EQ(window.EvaluateCondition("anything"), SceneOk);
    EXPECT_EQ(window.CustomAction("anything", matrix, nullptr, graph), SceneOk);
    EXPECT_EQ(window.GetExternalTransform("anything", matrix), static_cast<HRESULT>(0x80070057u));
    EXPECT_EQ(window.OnCreateSampler("S", sampler), static_cast<HRESULT>(0x80004001u));
    EXPECT_EQ(window.OnCreateVertexShader("V", program, layout), SceneNotImpl);
    EXPECT_EQ(window.OnCreatePixelShader("P", program), SceneNotImpl);
    EXPECT_EQ(window.OnCreateGeoShader("G", program), SceneNotImpl);
    EXPECT_FALSE(window.OnCreateBuffer("B"));
    EXPECT_FALSE(window.OnCreateTexture2D("T"));
    EXPECT_FALSE(window.OnCreateStaticVector("V"));
    EXPECT_FALSE(window.OnCreateModel("M", nullptr));
    EXPECT_EQ(window.OnPresented(), SceneOk);
    EXPECT_EQ(window.OnRender(), SceneOk) << "no scene attached";
    EXPECT_FALSE(window.RunOnRenderThread([] {})) << "no render thread";
}

}  // namespace
