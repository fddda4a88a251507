// The headset window's own voxel view and layered 3D scene, drawn by the room of
// Scene.xml on the simulated headset: a captured frame of voxels stands ahead of both
// eyes, a template's boxes follow the layer pictures, the scene keeps the newest of
// them, and the engines go with the window.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "HeadsetFrames.h"
#include "TestSupport.h"
#include "menu/GUIManager.h"
#include "voxel/ParticleEffects.h"
#include "voxel/VoxelManager.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXWindowVR.h"
#include "vr/VRRuntimeSim.h"

using namespace zarn::vr;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb Centre(const SimEyeImage& eye)
{
    const size_t at = (static_cast<size_t>(eye.height / 2) * eye.width + eye.width / 2) * 4;
    return {eye.rgba[at], eye.rgba[at + 1], eye.rgba[at + 2]};
}

bool Reddish(const Rgb& c) { return c.r > 60 && c.r > 2 * c.g && c.r > 2 * c.b; }

// The character cells of rows 6 to 15, columns 24 to 39, around the voxel model's
// origin (column 32, row 10), filled with foreground pixels of `colour`; a few cells
// keep the drawing light enough for the sanitizers.
void FeedCentreCells(IVICOutput& out, const VoxelManager& manager, uint8_t colour)
{
    if (!(manager.GetFrameCounter() & 1))
        out.OnFrameDone();
    for (int32_t row = 6; row <= 15; ++row)
        for (int32_t column = 24; column <= 39; ++column)
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    out.OnCharPixel(static_cast<uint8_t>(0x80 | colour), 0x80 | 6, 0x1000, row * 40 + column, x, y,
                                    24 + column * 8 + x, 51 + row * 8 + y);
    out.OnFrameDone();
    out.OnFrameDone();
}

class DXWindowVRVoxelThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_DISPLAY();
        folder_ = zarn::test::scratchDir();
        SetLogFilePath((folder_ / "ZARN.log").string());
        sim().Reset();
        SetVRRuntimeLibrary(nullptr);
        // The room of the program, from the source tree.
        window_ = std::make_unique<DXWindowVR>(nullptr, std::string(ZARN_TESTS_DIR) + "/../vr/", folder_.string());
        window_->SetRuntimeSetting("sim");
        window_->SetManagers(nullptr, &menu_);
    }
    void TearDown() override
    {
        if (window_) {
            window_->RequestStop();
            sim().Release();
            window_->JoinRenderThread();
            window_.reset();
        }
        graph_.reset();
        SetVRRuntimeLibrary(nullptr);
        sim().Reset();
    }
    static VRSimulator& sim() { return VRSimulator::Instance(); }
    void openWithRoom()
    {
        window_->StartRenderThread();
        ASSERT_EQ(window_->WaitUntilReady(), SceneOk);
        graph_ = std::make_unique<DXSceneGraph>("Scene.xml", std::string(ZARN_TESTS_DIR) + "/../vr/");
        ASSERT_EQ(window_->LoadScene(graph_.get()), SceneOk) << log();
    }
    // A bound for a hang: a sanitizer build draws a voxel frame in seconds.
    void frames(uint64_t count) { ASSERT_TRUE(zarn::test::WaitForHeadsetFrames(count)); }
    std::string log()
    {
        std::ifstream in(folder_ / "ZARN.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    ZARNMenu::GUIManager menu_;
    std::unique_ptr<DXSceneGraph> graph_;
    std::unique_ptr<DXWindowVR> window_;
};

}  // namespace

TEST_F(DXWindowVRVoxelThreadTest, CapturedVoxelFrameStandsAheadOfBothEyes)
{
    ASSERT_NO_FATAL_FAILURE(openWithRoom());
    // The template's room transform (+z ahead) 2.5 m ahead at eye height, turned a
    // half round to face the user as the template's default is, its z mirrored as in
    // the voxel mode.
    const float room[9] = {3.1415927f, 0, 0, 0, 1.7f, 2.5f, 1, 1, -1};
    window_->SetWorldTransformSource(room);
    window_->SetVRMode(2);
    frames(3);
    // Nothing captured yet: the room's space colour where the blocks will stand.
    EXPECT_FALSE(Reddish(Centre(sim().LastEye(VREyeLeft))));

    std::shared_ptr<VoxelManager> voxels = window_->OwnVoxelManager();
    FeedCentreCells(*voxels, *voxels, 2);
    ASSERT_TRUE(voxels->HasFrame());
    frames(3);
    for (VREye eye : {VREyeLeft, VREyeRight}) {
        const Rgb c = Centre(sim().LastEye(eye));
        EXPECT_TRUE(Reddish(c)) << "eye " << eye << ": " << c.r << "," << c.g << "," << c.b;
    }

    // The flat screen takes the place of the blocks again in mode 0.
    window_->SetVRMode(0);
    frames(3);
    EXPECT_FALSE(Reddish(Centre(sim().LastEye(VREyeLeft))));
}

TEST_F(DXWindowVRVoxelThreadTest, EnginesStopWithTheWindowAndItsVoxelManagerOutlivesIt)
{
    ASSERT_NO_FATAL_FAILURE(openWithRoom());
    std::shared_ptr<VoxelManager> voxels = window_->OwnVoxelManager();
    ParticleEffectHandle effect = window_->OwnParticleEffects()->CreateParticleEffect(20, 100.0f, 200.0f, true);
    EXPECT_NE(effect, nullptr);
    window_->RequestStop();
    sim().Release();
    window_->JoinRenderThread();
    window_.reset();
    // The emulation thread may still report a frame to the manager it was given; with
    // its workers stopped the frame end returns at once.
    FeedCentreCells(*voxels, *voxels, 2);
    EXPECT_FALSE(voxels->HasFrame());
    EXPECT_FALSE(sim().IsRunning());
}

TEST_F(DXWindowVRVoxelThreadTest, TemplateBoxesFollowTheLayerPictures)
{
    ASSERT_NO_FATAL_FAILURE(openWithRoom());
    // The template's room transform (+z ahead): turned a half round to face the user
    // as the template's default is, 1.7 m up and 2 m ahead, unit scale.
    const float room[9] = {3.1415927f, 0, 0, 0, 1.7f, 2.0f, 1, 1, 1};
    window_->SetWorldTransformSource(room);
    // Every cell a flat square of 2 x 2 template units (1 x 1 cm in the room) around
    // its place in a 400 x 250 grid, centred on the view.
    std::vector<float> corners(DXWindowVR::LayerBlockBytes / sizeof(float) * DXWindowVR::LayerCount, 0.0f);
    for (int32_t layer = 0; layer < DXWindowVR::LayerCount; ++layer)
        for (int32_t y = 0; y < DXWindowVR::LayerHeight; ++y)
            for (int32_t x = 0; x < DXWindowVR::LayerWidth; ++x) {
                float* cell = &corners[DXWindowVR::LayerBlockBytes / sizeof(float) * layer +
                                       (static_cast<size_t>(y) * DXWindowVR::LayerWidth + x) * 96];
                const float cx = (x - 200) * 0.02f, cy = (y - 125) * 0.02f;
                const float at[8][2] = {{cx - 0.01f, cy + 0.01f}, {cx + 0.01f, cy + 0.01f}, {cx - 0.01f, cy - 0.01f},
                                        {cx + 0.01f, cy - 0.01f}, {cx - 0.01f, cy + 0.01f}, {cx + 0.01f, cy + 0.01f},
                                        {cx - 0.01f, cy - 0.01f}, {cx + 0.01f, cy - 0.01f}};
                for (int32_t k = 0; k < 8; ++k) {
                    cell[k * 4] = at[k][0];
                    cell[k * 4 + 1] = at[k][1];
                    cell[k * 4 + 2] = k < 4 ? 0.0f : 0.02f;
                    cell[k * 4 + 3] = 1.0f;
                }
            }
    // Layers 1 to 3 draw nothing: both their colours are transparent.
    window_->Set3DSceneVertices(reinterpret_cast<const uint8_t*>(corners.data()), {0, 0, 1, 1, 1, 1, 1, 1});
    window_->SetVRMode(1);
    // Layer 0 transparent but for a block of colour 2 (red) round the centre of the
    // view; the others of colour 1. Every second picture counts.
    const int32_t width = 504, height = 312;
    std::vector<uint8_t> screen(static_cast<size_t>(width) * height, 6);
    std::vector<uint8_t> layers(static_cast<size_t>(width) * height * 4, 1);
    std::memset(layers.data(), 0, static_cast<size_t>(width) * height);
    for (int32_t row = 100; row < 150; ++row)
        std::memset(&layers[static_cast<size_t>(DXWindowVR::LayerTop + row) * width + DXWindowVR::LayerLeft + 170], 2,
                    60);
    // Pictures are handed over until the red layer shows (each frame of the software
    // renderer draws every cell of the four layers: the fewer, the cheaper).
    Rgb c{};
    for (int32_t i = 0; i < 12 && !Reddish(c); ++i) {
        window_->SetScreen(width, height, width, screen.data(), layers.data());
        frames(1);
        c = Centre(sim().LastEye(VREyeLeft));
    }
    EXPECT_TRUE(Reddish(c)) << c.r << "," << c.g << "," << c.b;

    // Both of layer 0's colours transparent: nothing is drawn there.
    window_->Set3DSceneVertices(reinterpret_cast<const uint8_t*>(corners.data()), {0, 2});
    frames(3);
    const Rgb cleared = Centre(sim().LastEye(VREyeLeft));
    EXPECT_FALSE(Reddish(cleared)) << cleared.r << "," << cleared.g << "," << cleared.b;
}

// Pictures may come faster than the headset draws: each drawn frame takes the newest
// tiles, and keeps them while no new picture comes (the machine held or paused), never
// falling back to tiles published before them.
TEST_F(DXWindowVRVoxelThreadTest, TheLayeredSceneKeepsTheNewestTilesWhenPicturesPileUp)
{
    const int32_t width = 504, height = 312;
    std::vector<uint8_t> screen(static_cast<size_t>(width) * height, 1);
    std::vector<uint8_t> layers(static_cast<size_t>(width) * height * 4);
    ASSERT_NO_FATAL_FAILURE(openWithRoom());
    window_->SetVRMode(1);
    // An odd picture is dropped, the even one after it gives the tiles. Their values lie
    // above the 16 colours: no block is drawn, which keeps the software renderer quick.
    const auto publish = [&](uint8_t value) {
        std::fill(layers.begin(), layers.end(), static_cast<uint8_t>(40 + value));
        window_->SetScreen(width, height, width, screen.data(), layers.data());
        window_->SetScreen(width, height, width, screen.data(), layers.data());
    };
    publish(0);  // tells the pools their size
    ASSERT_TRUE(window_->RunOnRenderThread([&] {
        for (int i = 0; i < 4; ++i)
            window_->LayerPool(i).TakeNewest(window_.get());
    }));
    // Published and drawn on the render thread, so that no frame of its own takes a
    // picture in between: four pictures wait when the scene is drawn.
    ASSERT_TRUE(window_->RunOnRenderThread([&] {
        for (uint8_t value = 1; value <= 4; ++value)
            publish(value);
        std::vector<uint8_t> texels(400 * 250);
        for (int frame = 0; frame < 4; ++frame) {
            Matrix4 world = Matrix4::Identity();
            window_->CustomAction("Render3DScene", world, nullptr, *graph_);
            for (int i = 0; i < 4; ++i) {
                const ScreenTexturePoolBufferPtr& tile = window_->LayerBuffer(i);
                ASSERT_TRUE(tile) << i;
                glGetTextureImage(tile->Texture()->name.get(), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                                  static_cast<GLsizei>(texels.size()), texels.data());
                EXPECT_EQ(texels[0], 44) << "frame " << frame << ", layer " << i;
            }
        }
    }));
}
