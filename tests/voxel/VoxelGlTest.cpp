// The voxel programs on Mesa under the tests' private X server: a block drawn through
// the whole pipeline into a small target and read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>

#include "FakeHooks.h"
#include "TestSupport.h"
#include "VoxelFeed.h"
#include "XvfbServer.h"
#include "platform/GlContext.h"
#include "platform/SdlWindow.h"
#include "voxel/VoxelManager.h"

using namespace voxeltest;
using namespace zarn::platform;
using zarn::test::scratchDir;

namespace {

constexpr int32_t Size = 64;
const uint8_t TopRow[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};

// A hidden window for its context and a target with a depth buffer; the manager runs
// its workers. The window and its context serve the whole suite: making them costs
// more than most tests, and each test makes its own GL objects and manager.
class VoxelGlThread : public ::testing::Test {
protected:
    static void TearDownTestSuite() { window_.reset(); }
    void SetUp() override
    {
        ZARN_REQUIRE_DISPLAY();
        if (!window_) {
            auto window = std::make_unique<SdlWindow>();
            std::string error;
            ASSERT_TRUE(window->Create("voxel", 0, 0, Size, Size, &error, false)) << error;
            ASSERT_TRUE(window->CreateGLContext(&error)) << error;
            window_ = std::move(window);
        }
        ASSERT_EQ(GlTakeError(), 0) << "left by an earlier test";
        GLuint name = 0;
        glGenFramebuffers(1, &name);
        framebuffer_.reset(name);
        ASSERT_EQ(CreateGlRenderbuffer(GL_RGBA8, Size, Size, 0, colour_), 0);
        ASSERT_EQ(CreateGlRenderbuffer(GL_DEPTH_COMPONENT24, Size, Size, 0, depth_), 0);
        glBindFramebuffer(GL_FRAMEBUFFER, name);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_.get());
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_.get());
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        ready_ = true;
    }
    void TearDown() override
    {
        manager_.StopThreads();
        camera_.reset();
        depth_.reset();
        colour_.reset();
        framebuffer_.reset();
    }

    // Row-vector projection rows; written row by row, as the window writes its own.
    void Start(IVoxelManagerCallback* hooks, const float (&projection)[16], bool xz = false)
    {
        ASSERT_EQ(CreateGlBuffer(GL_UNIFORM_BUFFER, 64, projection, camera_), 0);
        manager_.SetXZDefaultTransform(xz);
        manager_.SetResources({{true, false}, {camera_.get(), 0}, true});
        ASSERT_EQ(manager_.Init(scratchDir(), 1, hooks, true), 0);
    }

    // One captured frame of `cells` cells, handed over and drawn.
    void DrawCell(const uint8_t* pattern, int32_t cells = 1)
    {
        StartCapture(manager_, manager_);
        for (int32_t cell = 0; cell < cells; ++cell)
            FeedCell(manager_, cell, 0x1000, 6, pattern, 1);
        manager_.OnFrameDone();
        manager_.OnFrameDone();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get());
        glViewport(0, 0, Size, Size);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        GLuint query = 0;
        glGenQueries(1, &query);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        manager_.Render(VoxelIdentity(), VoxelIdentity(), false);
        glEndQuery(GL_PRIMITIVES_GENERATED);
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &triangles_);
        glDeleteQueries(1, &query);
        glFinish();
        pixels_.assign(Size * Size * 4, 0);
        ReadGlPixelsTopDown(0, 0, Size, Size, pixels_.data());
        depths_.assign(Size * Size, 0.0f);
        glReadPixels(0, 0, Size, Size, GL_DEPTH_COMPONENT, GL_FLOAT, depths_.data());
        ASSERT_EQ(GlTakeError(), 0);
    }
    const uint8_t* At(int32_t x, int32_t y) const { return &pixels_[static_cast<size_t>((y * Size + x) * 4)]; }
    // Depth of a pixel counted from the top row.
    float DepthAt(int32_t x, int32_t y) const { return depths_[static_cast<size_t>((Size - 1 - y) * Size + x)]; }

    bool ready_ = false;
    static inline std::unique_ptr<SdlWindow> window_;
    GlFramebuffer framebuffer_;
    GlRenderbuffer colour_, depth_;
    GlBuffer camera_;
    VoxelManager manager_;
    std::vector<uint8_t> pixels_;
    std::vector<float> depths_;
    GLuint triangles_ = 0;  // emitted by the geometry programs in the last Render
};

// Maps a block at the origin, x and y in [-0.0025, 0.0375], onto the whole target; z
// (scaled by 10) becomes depth.
const float FrontView[16] = {50, 0, 0, 0, 0, 50, 0, 0, 0, 0, 10, 0, -0.875f, -0.875f, 0, 1};
// The same from above: the block's rows run along z, its depth along -y.
const float TopView[16] = {50, 0, 0, 0, 0, 0, -10, 0, 0, 50, 0, 0, -0.875f, -0.875f, 0, 1};

// Hooks that answer 3 and move both layers to the origin, keeping their depth offset.
void AtOrigin(FakeHooks& hooks)
{
    hooks.onChar = [](CharInfo&, BlockManipulation& b, BlockManipulation& f) {
        b.transform.xTranslation = f.transform.xTranslation = 0.0f;
        b.transform.yTranslation = f.transform.yTranslation = 0.0f;
        b.transform.zTranslation = 0.01f;
        f.transform.zTranslation = -0.01f;
        return 3;
    };
}

// Two C64 pixels, (0, 0) and (1, 0), fill the target's width: each is 32 x 32 target
// pixels, the left one from (0, 16) to (31, 47) counted from the top.
const float PairView[16] = {200, 0, 0, 0, 0, 200, 0, 0, 0, 0, 10, 0, -0.5f, -7.0f, 0, 1};

// Hooks that draw only the foreground at the origin in one voxel mode.
void ForegroundInMode(FakeHooks& hooks, int32_t mode)
{
    AtOrigin(hooks);
    auto place = hooks.onChar;
    hooks.onChar = [place, mode](CharInfo& info, BlockManipulation& b, BlockManipulation& f) {
        place(info, b, f);
        f.voxelMode = mode;
        return 2;
    };
}

}  // namespace

TEST_F(VoxelGlThread, ProbeReportsVersionAndLimits)
{
    GLint geometryVertices = 0, uniformBlocks = 0, alignment = 0, major = 0, minor = 0;
    glGetIntegerv(GL_MAX_GEOMETRY_OUTPUT_VERTICES, &geometryVertices);
    glGetIntegerv(GL_MAX_GEOMETRY_UNIFORM_BLOCKS, &uniformBlocks);
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    GlVersion(major, minor);
    std::printf("GL_VERSION %s\nGL_MAX_GEOMETRY_OUTPUT_VERTICES %d\nGL_MAX_GEOMETRY_UNIFORM_BLOCKS %d\n"
                "GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT %d\n",
                reinterpret_cast<const char*>(glGetString(GL_VERSION)), geometryVertices, uniformBlocks, alignment);
    EXPECT_GE(geometryVertices, 63);
    EXPECT_GE(uniformBlocks, 6);
    FakeHooks hooks;
    Start(&hooks, FrontView);  // every program compiles and links
}

TEST_F(VoxelGlThread, WallOfCubesWithForegroundInFront)
{
    FakeHooks hooks;
    AtOrigin(hooks);
    Start(&hooks, FrontView);
    DrawCell(TopRow);
    // Each C64 pixel is 8 x 8 target pixels: row 0 white, the rest the blue background.
    const uint8_t* top = At(20, 4);
    EXPECT_GT(top[0], 200);
    EXPECT_GT(top[1], 200);
    EXPECT_GT(top[2], 200);
    const uint8_t* below = At(20, 36);
    EXPECT_LT(below[0], 30);
    EXPECT_LT(below[1], 30);
    EXPECT_GT(below[2], 120);
    // The foreground cubes stand 0.02 in front of the background cubes.
    EXPECT_LT(DepthAt(20, 4), DepthAt(20, 36));
    EXPECT_NEAR(DepthAt(20, 36) - DepthAt(20, 4), 0.02f * 10 * 0.5f, 0.01f);
}

TEST_F(VoxelGlThread, WholeScreenOfBlocksIsUploadedAndDrawn)
{
    FakeHooks hooks;
    AtOrigin(hooks);
    Start(&hooks, FrontView);
    DrawCell(TopRow, 1000);  // 2000 grids: more rows than a texture may have
    EXPECT_GT(At(20, 4)[0], 200);
    EXPECT_GT(At(20, 36)[2], 120);
}

TEST_F(VoxelGlThread, XZTransformLaysTheScreenFlat)
{
    FakeHooks hooks;
    hooks.onChar = [](CharInfo&, BlockManipulation& b, BlockManipulation&) {
        EXPECT_EQ(b.transform.rotationAxis1, 1);
        b.transform.xTranslation = b.transform.yTranslation = b.transform.zTranslation = 0.0f;
        return 1;
    };
    Start(&hooks, TopView, true);
    DrawCell(TopRow);
    // Seen from above the whole cell shows; standing upright it would be one line.
    for (int32_t y : {4, 30, 60})
        EXPECT_GT(At(30, y)[2], 120) << y;
}

TEST_F(VoxelGlThread, DepthMapRowZeroIsTheTopOfTheBlock)
{
    static std::vector<float> front(64, 1.0f), back(64, 1.0f);
    for (int32_t x = 0; x < 8; ++x)
        front[static_cast<size_t>(x)] = 4.0f;  // script row 0 reaches further out
    FakeHooks hooks;
    AtOrigin(hooks);
    auto place = hooks.onChar;
    hooks.onChar = [place](CharInfo& info, BlockManipulation& b, BlockManipulation& f) {
        place(info, b, f);
        b.depthMapIndex = 3;
        return 1;
    };
    hooks.onDepthMap = [](int32_t, bool isFront, int32_t& w, int32_t& h, float*& data) {
        w = h = 8;
        data = isFront ? front.data() : back.data();
        return true;
    };
    Start(&hooks, FrontView);
    DrawCell(nullptr);
    EXPECT_LT(DepthAt(30, 4), DepthAt(30, 36) - 0.01f);
    EXPECT_NEAR(DepthAt(30, 36), DepthAt(30, 60), 1e-4f);
}

TEST_F(VoxelGlThread, ModelReplacesTheBlock)
{
    const auto folder = scratchDir() / "model";  // Start's scratch folder is made first
    const auto writeModel = [&folder] {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "quad.mtl") << "newmtl red\nKa 0 0 0\nKd 1 0 0\n";
        std::ofstream(folder / "quad.obj") << "mtllib quad.mtl\nv 0 0 0\nv 0.03 0 0\nv 0.03 0.03 0\nv 0 0.03 0\n"
                                              "vn 0 0 -1\nusemtl red\nf 1//1 2//1 3//1 4//1\n";
    };
    FakeHooks hooks;
    AtOrigin(hooks);
    auto place = hooks.onChar;
    hooks.onChar = [place](CharInfo& info, BlockManipulation& b, BlockManipulation& f) {
        place(info, b, f);
        b.modelIndex = 5;
        return 1;
    };
    hooks.onModel = [&folder](int32_t, ModelDescription& d) {
        d.objFile = (folder / "quad.obj").string();
        return true;
    };
    Start(&hooks, FrontView);
    writeModel();
    DrawCell(nullptr);  // the first frame loads the model
    DrawCell(nullptr);
    EXPECT_TRUE(manager_.HasModel(5));
    EXPECT_EQ(hooks.modelCalls.load(), 1);
    const uint8_t* centre = At(32, 32);
    EXPECT_GT(centre[0], 100);
    EXPECT_LT(centre[1], 30);
    EXPECT_LT(centre[2], 30) << "the blue voxels are not drawn";
}

class VoxelGlModes : public VoxelGlThread, public ::testing::WithParamInterface<int32_t> {};

// Head on, the cut corners show as the cleared background: a third of the edge in the
// edge mode, half of it in the smooth mode with bevels.
TEST_P(VoxelGlModes, ThreadFreeCornersAreCutFromTheFaces)
{
    const int32_t mode = GetParam();
    const bool cutNear = mode == 1 || mode == 3, cutInner = mode == 3;
    const uint8_t pair[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0};
    FakeHooks hooks;
    ForegroundInMode(hooks, mode);
    Start(&hooks, PairView);
    DrawCell(pair);
    const auto lit = [this](int32_t x, int32_t y) { return At(x, y)[0] > 150; };
    EXPECT_TRUE(lit(16, 32)) << "the pixel's centre";
    EXPECT_NE(lit(2, 18), cutNear) << "2 target pixels in from the top left corner";
    EXPECT_NE(lit(6, 22), cutInner) << "6 target pixels in from the top left corner";
    EXPECT_NE(lit(2, 45), cutNear) << "bottom left";
    EXPECT_NE(lit(61, 18), cutNear) << "top right of the right pixel";
    EXPECT_TRUE(lit(29, 18)) << "a corner next to a drawn pixel stays";
    EXPECT_FALSE(lit(16, 10)) << "above the pair";
}

// Triangles the geometry programs emit for small shapes: a cut corner adds one to the
// outline of each face and a bevel of two, and takes from the sides what it cuts
// away; with bevels, a side whose corners are both cut is gone and a lone pixel is
// its two faces.
TEST_P(VoxelGlModes, ThreadCornerCutsShapeTheEmittedTriangles)
{
    const int32_t mode = GetParam();
    const uint8_t lone[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t pair[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t column[8] = {0x80, 0x80, 0, 0, 0, 0, 0, 0};
    const uint8_t diagonal[8] = {0x80, 0x40, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        const uint8_t* pattern;
        GLuint triangles[4];  // modes 0 to 3
    };
    const Case cases[] = {
        {"lone", lone, {12, 12, 32, 16}},
        // Each pixel: a box without one side; in mode 1 two cut corners; in mode 3 two
        // cut corners and the far side gone.
        {"pair", pair, {20, 36, 56, 40}},
        {"column", column, {20, 36, 56, 40}},
        // Only corners touch: mode 1 keeps the boxes (no side neighbour), mode 3 cuts
        // the three corners away from the diagonal neighbour.
        {"diagonal", diagonal, {24, 24, 64, 40}},
    };
    FakeHooks hooks;
    ForegroundInMode(hooks, mode);
    Start(&hooks, PairView);
    for (const Case& c : cases) {
        DrawCell(c.pattern);
        EXPECT_EQ(triangles_, c.triangles[mode]) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, VoxelGlModes, ::testing::Values(0, 1, 2, 3));

// Seen from the front, up and left (the depth of a pixel shifts the picture 16 target
// pixels), with the light from the upper left: a face lights fully only where its
// normal points up and left; the top side (half lit) and the front (unlit) show too.
const float ObliqueView[16] = {200, 0, 0, 0, 0, 200, 0, 0, -100, 100, 10, 0, -0.5f, -7.0f, 0, 1};

class VoxelGlBevels : public VoxelGlModes {};

// The edge mode's bevel turns from the left side's normal to the top side's across its
// width; the smooth mode's bevel faces the diagonal throughout.
TEST_P(VoxelGlBevels, ThreadBevelsAreLitByTheirNormals)
{
    const int32_t mode = GetParam();
    const uint8_t pair[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0};
    FakeHooks hooks;
    hooks.onChar = [mode](CharInfo&, BlockManipulation&, BlockManipulation& f) {
        f.transform.xTranslation = f.transform.yTranslation = f.transform.zTranslation = 0.0f;
        f.voxelMode = mode;
        return 2;
    };
    const float fromUpperLeft[4] = {1, -1, 0, 0};
    manager_.SetLightDir(fromUpperLeft);
    Start(&hooks, ObliqueView);
    DrawCell(pair);
    const auto red = [this](int32_t x, int32_t y) { return static_cast<int32_t>(At(x, y)[0]); };
    EXPECT_NEAR(red(40, 12), 195, 10) << "the top side: ambient and half the light";
    EXPECT_LT(red(40, 40), 70) << "the front: ambient only";
    EXPECT_GT(red(8, 24), 0xF8) << "the bevel's middle faces the light";
    for (int32_t x : {1, 16}) {
        if (mode == 1)
            EXPECT_LT(red(x, 24), 0xE8) << "towards a side the bevel takes on its normal, x " << x;
        else
            EXPECT_GT(red(x, 24), 0xF8) << "one diagonal normal, x " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(CutModes, VoxelGlBevels, ::testing::Values(1, 3));

// Four blocks of one list, each a lone pixel two pixels apart (target x 16 * slot to
// 16 * slot + 7, rows 0 to 7), lit from the side so that a face shows its colour times
// its ambient share. Blocks next to each other in the list that differ in colour map,
// ambient share or mode, or that move, vanish or change between frames, each keep
// their own look.
TEST_F(VoxelGlThread, EveryBlockOfAListKeepsItsOwnConstantsFromFrameToFrame)
{
    struct Block {
        int32_t slot;  // -1: hidden
        int32_t colorMap, mode;
        float ambient;
    };
    struct Rgb {
        int32_t r, g, b;
    };
    struct Frame {
        const char* name;
        Block blocks[4];   // cells 0 to 3
        Rgb slots[4];      // what each slot shows
        GLuint triangles;  // 12 for a lone pixel in mode 0, 32 in mode 2
    };
    const Rgb black{0, 0, 0}, white{255, 255, 255}, grey{51, 51, 51}, red{255, 0, 0}, darkRed{51, 0, 0},
        green{0, 255, 0};
    const Frame frames[] = {
        {"ambient, colour map and mode change along the list",
         {{0, 0, 0, 1.0f}, {1, 0, 0, 0.2f}, {2, 1, 0, 1.0f}, {3, 1, 2, 1.0f}},
         {white, grey, red, red},
         12 + 12 + 12 + 32},
        {"the second block gone, the last two moved and changed",
         {{0, 0, 0, 1.0f}, {-1, 0, 0, 1.0f}, {3, 2, 0, 1.0f}, {1, 1, 0, 0.2f}},
         {white, darkRed, black, green},
         36},
        {"the last block alone", {{-1, 0, 0, 1.0f}, {-1, 0, 0, 1.0f}, {-1, 0, 0, 1.0f}, {2, 2, 2, 1.0f}},
         {black, black, green, black},
         32},
    };
    std::atomic<const Frame*> frame{&frames[0]};
    FakeHooks hooks;
    hooks.onChar = [&frame](CharInfo& info, BlockManipulation&, BlockManipulation& f) {
        const Block& block = frame.load()->blocks[info.col];
        f.transform.xTranslation = 0.01f * static_cast<float>(block.slot);
        f.transform.yTranslation = f.transform.zTranslation = 0.0f;
        f.colorMap = block.colorMap;
        f.voxelMode = block.mode;
        f.ambient = block.ambient;
        return block.slot < 0 ? 0 : 2;
    };
    const float redMap[8] = {0, 0, 0, 1, 1, 0, 0, 1}, greenMap[8] = {0, 0, 0, 1, 0, 1, 0, 1};
    manager_.SetColorMap(1, redMap, 2);
    manager_.SetColorMap(2, greenMap, 2);
    const float fromTheSide[4] = {1, 0, 0, 0};  // no diffuse light on the front faces
    manager_.SetLightDir(fromTheSide);
    Start(&hooks, FrontView);
    const uint8_t lone[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
    for (const Frame& f : frames) {
        frame = &f;
        DrawCell(lone, 4);
        EXPECT_EQ(triangles_, f.triangles) << f.name;
        for (int32_t slot = 0; slot < 4; ++slot) {
            const uint8_t* p = At(16 * slot + 4, 4);
            const Rgb& want = f.slots[slot];
            EXPECT_NEAR(p[0], want.r, 8) << f.name << ", slot " << slot;
            EXPECT_NEAR(p[1], want.g, 8) << f.name << ", slot " << slot;
            EXPECT_NEAR(p[2], want.b, 8) << f.name << ", slot " << slot;
        }
    }
}
