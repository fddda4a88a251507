// The layer view in a real window under a private Xvfb with Mesa's software OpenGL:
// small shapes of opaque pixels on the nearest layers are drawn as blocks, flat and
// smooth, and compared with golden pictures (tests/display/golden; set
// ZARN_UPDATE_GOLDEN=1 to write them anew) and with what each variant must show at
// chosen points: a single block is the same in both, the smooth variant cuts the
// outer corners of a 2 x 2 block and fills the steps of a diagonal staircase.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "XvfbServer.h"
#include "app/PngPicture.h"
#include "display/DirectXWindow.h"
#include "display/LayerGeometry.h"
#include "display/Matrices.h"

namespace {

using namespace std::chrono_literals;
using ZARNRuntime::DirectXWindow;

constexpr int32_t Width = 1280, Height = 1024;
constexpr uint8_t Clear = 16;  // the VIC's "nothing here"
constexpr uint8_t White = 1;
constexpr uint32_t WhiteArgb = 0xFFFFFFFF;
constexpr uint32_t Black = 0xFF000000;
// The camera: close to the layer's middle pixel (200, 125), which lies at the origin,
// with the layer's front at z = 0 about 0.12 in front of the eye.
const glm::vec3 Position{0.0f, 0.0f, -0.88f};

// The VIC's four planes of 520 x 312 with the given pixels of layer 0 set.
struct Planes {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4 * 520 * 312, Clear);
    void set(int32_t x, int32_t y, uint8_t colour)
    {
        // Layer pixel (x, y), rows counted upward, is image row 249 - y of the cut.
        bytes[static_cast<size_t>(31 + 249 - y) * 520 + 86 + static_cast<size_t>(x)] = colour;
    }
};

class LayerViewWindowTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (window_)
            window_->Close();
    }

    void open()
    {
        // No application: nothing of it is shared between the test's and the window's threads.
        window_ = std::make_unique<DirectXWindow>("ZARN", nullptr, nullptr, nullptr);
        window_->StartThread();
        ASSERT_TRUE(window_->WaitForReady(300s));
        ASSERT_FALSE(window_->InitFailed());
        window_->SelectViewMode(ZARNRuntime::ViewScreen3D);
        window_->SetSceneOrientation(0.0f, 0.0f, 0.0f);
        window_->SetScenePosition(Position.x, Position.y, Position.z);
    }

    // Hands the window the planes (every second call is taken) until `count` more
    // pictures were presented; a software renderer on a busy machine is slow.
    bool frames(const Planes& planes, uint32_t count)
    {
        const uint32_t target = window_->GetTotalPresents() + count;
        zarn::test::ProgressWatch watch(300s);
        while (!watch.Expired()) {
            if (window_->GetTotalPresents() >= target)
                return true;
            window_->SetLayers(520, 312, 520, planes.bytes.data());
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    zarn::test::Picture shoot(const Planes& planes, bool smooth, const std::string& name)
    {
        window_->SetSmooth3D(smooth);
        EXPECT_TRUE(frames(planes, 3));
        zarn::test::Picture shot;
        const auto path = zarn::test::scratchDir() / (name + ".png");
        std::string error;
        EXPECT_TRUE(window_->SaveScreenshot(path.string(), 300s, &error)) << error;
        EXPECT_TRUE(zarn::test::ReadPng(path, shot));
        compareWithGolden(path, shot, name);
        return shot;
    }

    static void compareWithGolden(const std::filesystem::path& path, const zarn::test::Picture& shot,
                                  const std::string& name)
    {
        const auto golden = std::filesystem::path(ZARN_TESTS_DIR) / "display" / "golden" / (name + ".png");
        if (std::getenv("ZARN_UPDATE_GOLDEN")) {
            std::filesystem::copy_file(path, golden, std::filesystem::copy_options::overwrite_existing);
            return;
        }
        zarn::test::Picture expected;
        ASSERT_TRUE(zarn::test::ReadPng(golden, expected)) << golden;
        ASSERT_EQ(expected.width, shot.width);
        ASSERT_EQ(expected.height, shot.height);
        // Rasterizers differ in a pixel's worth along edges, not in shapes.
        size_t differing = 0;
        for (size_t i = 0; i < shot.pixels.size(); ++i)
            differing += zarn::test::ColourNear(shot.pixels[i], expected.pixels[i], 40) ? 0 : 1;
        EXPECT_LT(differing, shot.pixels.size() / 200) << name << " differs from " << golden;
    }

    // The colour where the layer point (x, y) at the front plane of layer 0 shows.
    static uint32_t colourAt(const zarn::test::Picture& shot, float x, float y)
    {
        const Matrix4 transform = Multiply(Multiply(WorldMatrix(glm::vec3(0.0f), Position), DefaultViewMatrix()),
                                           MonoProjection(static_cast<float>(Width) / static_cast<float>(Height)));
        float w = 1;
        const glm::vec3 p = TransformPoint({x, y, 0.0f}, transform, &w);
        const auto px = static_cast<uint32_t>((p.x / w + 1.0f) * 0.5f * Width);
        const auto py = static_cast<uint32_t>((1.0f - p.y / w) * 0.5f * Height);
        return px < shot.width && py < shot.height ? shot.at(px, py) : 0;
    }
    // Layer point at a fraction (fx, fy) across pixel (x, y).
    static float px(int32_t x, float f) { return LayerGeometry::X(300 + x) + 0.005f * f; }
    static float py(int32_t y, float f) { return LayerGeometry::Y(375 + y) + 0.005f * f; }

    std::unique_ptr<DirectXWindow> window_;
};

TEST_F(LayerViewWindowTest, ThreadBlocksFlatAndSmoothMatchTheirGoldenPictures)
{
    ZARN_REQUIRE_DISPLAY();
    open();

    // A single opaque pixel: a plain block in both variants.
    Planes single;
    single.set(200, 125, White);
    const auto singleFlat = shoot(single, false, "single-flat");
    const auto singleSmooth = shoot(single, true, "single-smooth");
    EXPECT_TRUE(zarn::test::ColourNear(colourAt(singleFlat, px(200, 0.5f), py(125, 0.5f)), WhiteArgb, 8));
    EXPECT_TRUE(zarn::test::ColourNear(colourAt(singleSmooth, px(200, 0.05f), py(125, 0.95f)), WhiteArgb, 8))
        << "no corner of a lone block is cut";
    EXPECT_TRUE(zarn::test::ColourNear(colourAt(singleFlat, px(201, 0.5f), py(125, 0.5f)), Black, 8));

    // A 2 x 2 block: the smooth variant cuts its four outer corners.
    Planes square;
    for (int32_t x : {200, 201})
        for (int32_t y : {125, 126})
            square.set(x, y, White);
    const auto squareFlat = shoot(square, false, "square-flat");
    const auto squareSmooth = shoot(square, true, "square-smooth");
    struct Corner {
        int32_t x, y;
        float fx, fy;
    };
    for (const Corner& c : {Corner{200, 126, 0.05f, 0.95f}, Corner{201, 126, 0.95f, 0.95f},
                            Corner{201, 125, 0.95f, 0.05f}, Corner{200, 125, 0.05f, 0.05f}}) {
        EXPECT_TRUE(zarn::test::ColourNear(colourAt(squareFlat, px(c.x, c.fx), py(c.y, c.fy)), WhiteArgb, 8));
        EXPECT_TRUE(zarn::test::ColourNear(colourAt(squareSmooth, px(c.x, c.fx), py(c.y, c.fy)), Black, 8))
            << "corner of " << c.x << "," << c.y;
    }
    EXPECT_TRUE(zarn::test::ColourNear(colourAt(squareSmooth, px(201, 0.05f), py(126, 0.05f)), WhiteArgb, 8))
        << "inner corners stay";

    // A diagonal staircase: the smooth variant fills the upper-left half of each
    // transparent pixel below a step with a wedge, so the steps form one band.
    Planes stairs;
    for (int32_t i = 0; i < 3; ++i)
        stairs.set(199 + i, 124 + i, White);
    const auto stairsFlat = shoot(stairs, false, "stairs-flat");
    const auto stairsSmooth = shoot(stairs, true, "stairs-smooth");
    EXPECT_TRUE(zarn::test::ColourNear(colourAt(stairsFlat, px(200, 0.25f), py(124, 0.75f)), Black, 8));
    EXPECT_TRUE(zarn::test::ColourNear(colourAt(stairsSmooth, px(200, 0.25f), py(124, 0.75f)), WhiteArgb, 8))
        << "the wedge between two steps";
    EXPECT_TRUE(zarn::test::ColourNear(colourAt(stairsSmooth, px(200, 0.8f), py(124, 0.2f)), Black, 8))
        << "only the half towards the steps";
    EXPECT_TRUE(zarn::test::ColourNear(colourAt(stairsSmooth, px(200, 0.05f), py(125, 0.95f)), WhiteArgb, 8))
        << "each step stays a plain block";
}

}  // namespace
