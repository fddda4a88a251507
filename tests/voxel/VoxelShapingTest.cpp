/*
 * Checks how cells and sprites get their placement, layer choice, depth map and model, first on
 * the shaping functions alone and then through a running manager. The direct tests fill a block or
 * sprite, let a fake hook answer, and compare the corrected flags and manipulation. The threaded
 * tests set a left-eye target, start the workers with Init, feed cells into a captured frame and
 * end two frames: the first closes the capture, the second hands the recorded lists over.
 * PeekPending then shows what each worker recorded, and StopThreads ends the workers before the
 * hooks they call go out of scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "FakeHooks.h"
#include "TestSupport.h"
#include "VoxelFeed.h"
#include "voxel/VoxelManager.h"
#include "voxel/VoxelShaping.h"

using namespace voxeltest;
using zarn::test::scratchDir;
using zarn::test::WaitUntil;

namespace {

// p x M for the row-vector matrix whose transpose `t` is.
std::array<float, 3> Apply(const VoxelMatrix& t, float x, float y, float z)
{
    // Undoing the transpose puts the translation back into elements 12 to 14, where the row-vector
    // product below adds it with an implied w of 1.
    const VoxelMatrix m = VoxelTranspose(t);
    std::array<float, 3> r{};
    for (int32_t c = 0; c < 3; ++c)
        r[static_cast<size_t>(c)] = x * m[static_cast<size_t>(c)] + y * m[static_cast<size_t>(4 + c)] +
                                    z * m[static_cast<size_t>(8 + c)] + m[static_cast<size_t>(12 + c)];
    return r;
}

// A tolerance is needed because 90 degrees has no exact value in radians, so sines and cosines
// leave tiny residues where the ideal result is 0.
void ExpectPoint(const std::array<float, 3>& p, float x, float y, float z)
{
    EXPECT_NEAR(p[0], x, 1e-5f);
    EXPECT_NEAR(p[1], y, 1e-5f);
    EXPECT_NEAR(p[2], z, 1e-5f);
}

const uint8_t Dot[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

TEST(VoxelShaping, DefaultPlacementStandsInZOrLiesInY)
{
    // Laying the scene flat swaps the roles of y and z and flips the sign of the layer offset.
    // Frame row 70 gives 70 * 0.005 = 0.35, taken from 0.675 for characters and from 0.615 for
    // sprites; upright that lands in y, flat in z.
    struct Case {
        bool xz;
        float backY, backZ, frontY, frontZ, spriteY, spriteZ;
    };
    // Cell at frame (100, 70), sprite at (100, 70) behind the foreground.
    const Case cases[] = {
        {false, 0.675f - 0.35f, 0.01f, 0.675f - 0.35f, -0.01f, 0.615f - 0.35f, -0.015f},
        {true, -0.01f, 0.675f - 0.35f, 0.01f, 0.675f - 0.35f, -0.015f, 0.615f - 0.35f},
    };
    for (const Case& c : cases) {
        BlockManipulation back, front, sprite;
        DefaultCharManipulations(100, 70, c.xz, back, front);
        DefaultSpriteManipulation(100, 70, true, c.xz, sprite);
        for (const BlockManipulation* m : {&back, &front, &sprite}) {
            EXPECT_FLOAT_EQ(m->transform.xTranslation, 100 * 0.005f - 1.425f);
            EXPECT_FLOAT_EQ(m->ambient, 0.2f);
            EXPECT_FLOAT_EQ(m->reflective, 0.5f);
            EXPECT_EQ(m->transform.rotationAxis1, c.xz ? 1 : 0);
            EXPECT_FLOAT_EQ(m->transform.rotation1, c.xz ? 90.0f : 0.0f);
        }
        EXPECT_FLOAT_EQ(back.transform.yTranslation, c.backY);
        EXPECT_FLOAT_EQ(back.transform.zTranslation, c.backZ);
        EXPECT_FLOAT_EQ(front.transform.yTranslation, c.frontY);
        EXPECT_FLOAT_EQ(front.transform.zTranslation, c.frontZ);
        EXPECT_FLOAT_EQ(sprite.transform.yTranslation, c.spriteY);
        EXPECT_FLOAT_EQ(sprite.transform.zTranslation, c.spriteZ);

        // A block's pixel row runs up the screen, or along z once laid flat.
        const VoxelMatrix t = BuildBlockTransform(back);
        // The probe point lies one pixel pitch (0.005) up the block. Upright it raises y by 0.005;
        // with the 90 degree turn about x the same step raises z and leaves y at the layer offset
        // of -0.01.
        const auto p = Apply(t, 0.0f, 0.005f, 0.0f);
        if (c.xz)
            ExpectPoint(p, back.transform.xTranslation, -0.01f, 0.675f - 0.35f + 0.005f);
        else
            ExpectPoint(p, back.transform.xTranslation, 0.675f - 0.35f + 0.005f, 0.01f);
    }
}

TEST(VoxelShaping, TransformScalesThenRotatesThenTranslatesAndSkipsUnknownAxes)
{
    // Axis numbers 1 to 3 select x, y and z. The 45 degree turns on axes 0 and 4 would spoil both
    // results below if they were applied instead of skipped.
    BlockManipulation m;
    m.transform.xScale = 2.0f;
    m.transform.yScale = m.transform.zScale = 1.0f;
    m.transform.rotationAxis1 = 3;  // z by 90 degrees: x -> y
    m.transform.rotation1 = 90.0f;
    m.transform.rotationAxis2 = 0;
    m.transform.rotation2 = 45.0f;
    m.transform.rotationAxis3 = 4;
    m.transform.rotation3 = 45.0f;
    m.transform.xTranslation = 1.0f;
    // Traced: (1,0,0) scales to (2,0,0), turns to (0,2,0) and moves to (1,2,0). Rotating before
    // scaling would give (1,1,0), because the factor 2 acts on x alone.
    ExpectPoint(Apply(BuildBlockTransform(m), 1.0f, 0.0f, 0.0f), 1.0f, 2.0f, 0.0f);

    m.transform.rotationAxis1 = 2;  // y by 90 degrees: z -> x
    // Here z has scale 1, so (0,0,1) turns into (1,0,0) and moves to (2,0,0). Scaling after the
    // turn would have given 3.
    ExpectPoint(Apply(BuildBlockTransform(m), 0.0f, 0.0f, 1.0f), 2.0f, 0.0f, 0.0f);
}

TEST(VoxelShaping, ScriptAnswersAreCorrected)
{
    // In an answer, bit 1 draws the background, bit 2 the foreground, and 4 asks for one combined
    // draw. A hidden layer loses its bit, so 3 with a hidden background becomes 2. The combined
    // request holds only when it stands alone: 7 falls back to 3. Colour maps run from 0 to 15,
    // and values outside become 0.
    struct Case {
        const char* what;
        int32_t answer;
        bool hideBack, hideFront;
        int32_t backMap, frontMap;
        int32_t flags, expectBackMap, expectFrontMap;
    };
    const Case cases[] = {
        {"both", 3, false, false, 2, 15, 3, 2, 15},
        {"map 16 and -1 use map 0", 3, false, false, 16, -1, 3, 0, 0},
        {"hidden background", 3, true, false, 0, 0, 2, 0, 0},
        {"hidden foreground", 2, false, true, 0, 0, 0, 0, 0},
        {"combined", 4, false, false, 0, 0, 4, 0, 0},
        {"other bits", 7, false, false, 0, 0, 3, 0, 0},
        {"only unknown bits", 8, false, false, 0, 0, 0, 0, 0},
    };
    VoxelCharBlock back, front;
    back.Reset(0x1000, 0, 24, 51);
    front.Reset(0x1000, 0, 24, 51);
    for (const Case& c : cases) {
        FakeHooks hooks;
        hooks.onChar = [&](CharInfo& info, BlockManipulation& b, BlockManipulation& f) {
            // Neither block received a pixel after Reset, so there is no foreground colour to
            // report.
            EXPECT_EQ(info.forecolor, ColorNone);
            b.hide = c.hideBack;
            f.hide = c.hideFront;
            b.colorMap = c.backMap;
            f.colorMap = c.frontMap;
            return c.answer;
        };
        BlockManipulation b, f;
        EXPECT_EQ(ShapeChar(&hooks, 1, false, back, front, b, f), c.flags) << c.what;
        EXPECT_EQ(b.colorMap, c.expectBackMap) << c.what;
        EXPECT_EQ(f.colorMap, c.expectFrontMap) << c.what;
    }
    BlockManipulation b, f;
    EXPECT_EQ(ShapeChar(nullptr, 1, false, back, front, b, f), 3) << "without a script both layers are drawn";
}

TEST(VoxelShaping, SpriteHideAndModelOnlyCountWhenTheScriptHandledIt)
{
    SpriteDataVR s;
    s.AddPixel(3, 0xA1, 0x2000, true, 40, 50);
    struct Case {
        bool handled, hide;
        bool draw, loadModel;
    };
    // The third case sets hide but reports the sprite as unhandled, so it is still drawn and its
    // model index is not acted on.
    for (const Case& c : {Case{true, true, false, false}, Case{true, false, true, true}, Case{false, true, true, false}}) {
        FakeHooks hooks;
        hooks.onSprite = [&](SpriteInfo& info, BlockManipulation& m) {
            EXPECT_EQ(info.index, 3);
            EXPECT_TRUE(info.foreground);
            EXPECT_EQ(info.base, 0x2000);
            m.hide = c.hide;
            m.modelIndex = 9;
            m.colorMap = 99;
            return c.handled;
        };
        BlockManipulation m;
        bool load = false;
        EXPECT_EQ(ShapeSprite(&hooks, 1, false, s, m, load), c.draw);
        EXPECT_EQ(load, c.loadModel);
        // The out-of-range map 99 ends as 0 in all three cases, whether or not the script handled
        // the sprite.
        EXPECT_EQ(m.colorMap, 0);
    }
}

TEST(VoxelShaping, ThreadCombinedDrawPutsForegroundOverBackgroundWithForegroundLook)
{
    FakeHooks hooks;
    hooks.onChar = [](CharInfo&, BlockManipulation&, BlockManipulation& f) {
        f.colorMap = 4;
        return 4;
    };
    VoxelManager m;
    m.SetResources({{true, false}, {}, true});
    ASSERT_EQ(m.Init(scratchDir(), 1, &hooks, false), 0);
    StartCapture(m, m);
    FeedCell(m, 0, 0x1000, 6, Dot, 1);
    m.OnFrameDone();
    m.OnFrameDone();
    FrameCommandLists pending;
    ASSERT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
    ASSERT_EQ(pending.left->draws.size(), 1u);
    const VoxelDraw& d = pending.left->draws[0];
    EXPECT_EQ(d.colorMap, 4);
    // The two layers merge into one 64-pixel block; the dot replaces a background pixel rather
    // than adding a 65th.
    EXPECT_EQ(d.pixelCount, 64u);
    // The low digits are the fed colours, 1 for the dot and 6 for the background, with the high
    // bit set in both.
    EXPECT_EQ(pending.left->grids[d.gridOffset + 11], 0x81) << "the foreground pixel over the background";
    EXPECT_EQ(pending.left->grids[d.gridOffset + 12], 0x86);
    m.StopThreads();
}

TEST(VoxelShaping, ThreadDepthMapsAreCachedAndMismatchedOnesFallBack)
{
    std::vector<float> front(6, 2.0f), back(6, 3.0f), wrong(4, 1.0f);
    FakeHooks hooks;
    hooks.onChar = [](CharInfo& info, BlockManipulation& b, BlockManipulation&) {
        // Cells 0 and 40 are both in column 0, as a row has 40 cells, so they share map 1; cell 1
        // asks for map 2.
        b.depthMapIndex = info.col == 0 ? 1 : 2;
        return 1;
    };
    hooks.onDepthMap = [&](int32_t index, bool isFront, int32_t& w, int32_t& h, float*& data) {
        if (isFront) {
            w = 3;
            h = 2;
            data = front.data();
            return true;
        }
        if (index == 2 && (w != 2 || h != 2))
            return false;  // the application refuses a back map of another size
        // Width and height stay untouched here, so the size of the back map is the one the front
        // call gave.
        data = back.data();
        return true;
    };
    VoxelManager m;
    m.SetResources({{true, false}, {}, true});
    ASSERT_EQ(m.Init(scratchDir(), 1, &hooks, false), 0);
    StartCapture(m, m);
    FeedCell(m, 0, 0x1000, 6, Dot, 1);
    FeedCell(m, 1, 0x1000, 6, Dot, 1);
    FeedCell(m, 40, 0x1000, 6, Dot, 1);
    m.OnFrameDone();
    m.OnFrameDone();
    FrameCommandLists pending;
    ASSERT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
    ASSERT_EQ(pending.left->draws.size(), 3u);
    ASSERT_TRUE(pending.left->draws[0].depth);
    EXPECT_EQ(pending.left->draws[0].depth, pending.left->draws[2].depth) << "asked once, cached";
    EXPECT_FALSE(pending.left->draws[1].depth) << "a mismatched map uses the default";
    EXPECT_TRUE(m.HasDepthMap(1));
    EXPECT_FALSE(m.HasDepthMap(2));
    // Maps 1 and 2 each cost one front and one back question; cell 40 adds none, since map 1 is
    // already cached.
    EXPECT_EQ(hooks.depthCalls.load(), 2 + 2);
    m.ClearDepthMaps();
    EXPECT_FALSE(m.HasDepthMap(1));
    m.StopThreads();
}

TEST(VoxelShaping, DepthMapRowZeroIsTheLastTextureRow)
{
    const float front[6] = {1, 2, 3, 4, 5, 6};
    const float back[6] = {10, 20, 30, 40, 50, 60};
    VoxelDepthMap map;
    ASSERT_EQ(CreateVoxelDepthMap(3, 2, front, back, map), 0);
    // Each texel pairs a front value with its back value, and the source rows are written bottom
    // first: row 1 (4, 5, 6) leads and row 0 (1, 2, 3) ends the texture.
    const std::vector<float> expected = {4, 40, 5, 50, 6, 60, 1, 10, 2, 20, 3, 30};
    EXPECT_EQ(map.texels, expected);
    EXPECT_LT(CreateVoxelDepthMap(0, 2, front, back, map), 0);
}

TEST(VoxelShaping, ThreadFailedModelIsAskedAgainAndALoadedOneReplacesTheBlock)
{
    const auto folder = scratchDir();
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // worker can open it.
    std::ofstream(folder / "box.obj") << "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1//1 2//1 3//1\nvn 0 0 1\n";
    // Atomic because the test thread sets it while the model hook reads it on a worker thread.
    std::atomic<bool> exists{false};
    FakeHooks hooks;
    hooks.onChar = [](CharInfo&, BlockManipulation& b, BlockManipulation&) {
        b.modelIndex = 7;
        return 1;
    };
    hooks.onModel = [&](int32_t id, ModelDescription& d) {
        EXPECT_EQ(id, 7);
        EXPECT_EQ(d.renderSides, 1);
        d.objFile = (folder / (exists ? "box.obj" : "missing.obj")).string();
        return true;
    };
    VoxelManager m;
    m.SetResources({{true, false}, {}, true});
    ASSERT_EQ(m.Init(folder, 1, &hooks, false), 0);
    StartCapture(m, m);
    FeedCell(m, 0, 0x1000, 6, Dot, 1);
    FeedCell(m, 1, 0x1000, 6, Dot, 1);
    m.OnFrameDone();
    m.OnFrameDone();
    EXPECT_EQ(hooks.modelCalls.load(), 2) << "a failed model is not cached";
    FrameCommandLists pending;
    ASSERT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
    EXPECT_EQ(pending.left->draws.size(), 2u) << "drawn as voxels while the model is missing";

    // The second frame end left the frame counter odd, so capture is already on again and the
    // cells can be fed without another StartCapture.
    exists = true;
    FeedCell(m, 0, 0x1000, 6, Dot, 1);
    FeedCell(m, 1, 0x1000, 6, Dot, 1);
    m.OnFrameDone();
    m.OnFrameDone();
    // The first cell asks once more and loads the model, the second finds it cached: 2 + 1 = 3.
    EXPECT_EQ(hooks.modelCalls.load(), 3);
    EXPECT_TRUE(m.HasModel(7));
    ASSERT_TRUE(m.PeekPending(VoxelManager::CharWorker, pending));
    EXPECT_TRUE(pending.left->draws.empty());
    ASSERT_TRUE(m.PeekPending(VoxelManager::ModelWorker, pending));
    ASSERT_EQ(pending.left->models.size(), 2u);
    // The model takes the same default x placement as the voxel block it replaces; element 3 holds
    // the x translation in the transposed matrix.
    EXPECT_FLOAT_EQ(pending.left->models[0].transform[3], FrameX(0, 0) * 0.005f - 1.425f);
    m.StopThreads();
}
