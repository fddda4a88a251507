// Small scenes drawn by the scene window under Xvfb and read back from their target
// texture: the walk, the built-in shaders and the kinds that draw.
#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "TestSupport.h"
#include "XvfbServer.h"
#include <cairo.h>

#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneCollision.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/ScreenTexturePool.h"

namespace {

using namespace zarn::test;

using SceneRenderTest = SceneWindowTest;

// The g attribute is left out and counts as 0, so the colour to expect is (1, 0, 0.5). Texels 0
// and 31 are opposite corners of the target.
TEST_F(SceneRenderTest, ClearsTheTargetToTheGivenColour)
{
    ASSERT_EQ(load(R"(<Texture2D id="Target" binding="shader target" width="8" height="4"/>)",
                   R"(<SetRenderTarget id="Target"/><ClearRenderTarget id="Target" r="1" b="0.5"/>)"),
              SceneOk);
    const std::vector<uint32_t> texels = draw();
    ASSERT_EQ(texels.size(), 32u);
    EXPECT_TRUE(RgbNear(texels[0], 1.0f, 0.0f, 0.5f));
    EXPECT_TRUE(RgbNear(texels[31], 1.0f, 0.0f, 0.5f));
}

// The matrices of the chain as identities and a light from behind the viewer.
std::string chainBuffers()
{
    return IdentityBuffer("I") + FloatBuffer("Light", {1, 1, 1, 1, 0, 0, 1, 0});
}

// Row-major index with row 0 at the top of the picture: at(6, 7, 8) is 7 * 8 + 6 = 62. The width
// must be that of the texture read.
size_t at(int32_t x, int32_t y, int32_t width)
{
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// A model in a file-compiled pixel shader: the vertex list, the auto indices, the
// "func" define and the clockwise front faces of the scene.
TEST_F(SceneRenderTest, DrawsAModelFromTheFileWithAShaderFromTheProgramFolder)
{
    WriteText(folder_ / "Solid.glsl", "layout(location = 0) out vec4 outColor;\n"
                                      "void SolidPixelShader() { outColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
    // UpperLeft goes (-1, -1), (-1, 1), (1, 1): up, then right, which is clockwise. Backwards goes
    // right, then up, and covers the other half. Neither model lists indices, so the vertices are
    // taken in the order given.
    ASSERT_EQ(load(R"(<Texture2D id="Target" binding="shader target" width="8" height="8"/>
                      <VertexShader id="VS" file="VertexShader3D.hlsl" func="VertexShader3D" layout="P"/>
                      <PixelShader id="PS" file="Solid.glsl" func="SolidPixelShader"/>
                      <Model id="UpperLeft" layoutFrom="VS"><VertexList>
                        <Vertex><P>-1,-1,0.5,1</P></Vertex><Vertex><P>-1,1,0.5,1</P></Vertex>
                        <Vertex><P>1,1,0.5,1</P></Vertex></VertexList></Model>
                      <Model id="Backwards" layoutFrom="VS"><VertexList>
                        <Vertex><P>-1,-1,0.5,1</P></Vertex><Vertex><P>1,-1,0.5,1</P></Vertex>
                        <Vertex><P>1,1,0.5,1</P></Vertex></VertexList></Model>)",
                   R"(<SetRenderTarget id="Target"/><ClearRenderTarget id="Target"/>
                      <SetShader id="VS"/><SetShader id="PS"/><Draw id="UpperLeft"/><Draw id="Backwards"/>)"),
              SceneOk);
    const std::vector<uint32_t> texels = draw();
    ASSERT_EQ(texels.size(), 64u);
    // Texel (1, 0) has its centre at x = 1.5 / 4 - 1 = -0.625, y = 1 - 0.5 / 4 = 0.875, above the
    // diagonal y = x. Texel (6, 7) is at (0.625, -0.875), below it, where black is left from the
    // clear.
    EXPECT_TRUE(RgbNear(texels[at(1, 0, 8)], 0, 1, 0)) << "upper left, the clockwise triangle";
    EXPECT_TRUE(RgbNear(texels[at(6, 7, 8)], 0, 0, 0)) << "lower right, the counter-clockwise one is culled";
}

// A billboard whose picture the window draws with Cairo in its hook: the inner part
// of the picture shows upright on the face towards the viewer.
TEST_F(SceneRenderTest, DrawsABillboardPaintedWithCairo)
{
    // The hook runs on the render thread during draw(). The placing of the three colours makes a
    // wrong orientation show: a mirrored picture would swap red and blue, an upside-down one would
    // put white on top.
    window_->billboardHook = [](DXSceneBillboard& board) {
        const Canvas2DPtr& canvas = board.Texture()->Canvas();
        cairo_t* cr = canvas->BeginDraw();
        const double w = canvas->Width(), h = canvas->Height();
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 0, 0, w / 2, h / 2);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0, 0, 1);
        cairo_rectangle(cr, w / 2, 0, w / 2, h / 2);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, 0, h / 2, w, h / 2);
        cairo_fill(cr);
        return canvas->EndDraw();
    };
    // T has no settings and the matrix buffers are identities, so the box keeps its own
    // coordinates in the target: -0.5 is column (1 - 0.5) * 16 = 8.
    ASSERT_EQ(load(R"(<Texture2D id="Target" binding="shader target" width="32" height="32"/>
                      <Transform id="T"/><Billboard id="Board"/>)" + chainBuffers(),
                   R"(<SetRenderTarget id="Target"/><ClearRenderTarget id="Target"/>
                      <SetTransform id="T" slot="3" shader="V">
                        <Draw id="Board" world="I" view="I" projection="I" light="Light"/>
                      </SetTransform>)"),
              SceneOk);
    const std::vector<uint32_t> texels = draw();
    ASSERT_EQ(texels.size(), 32u * 32u);
    // The box spans -0.5 .. 0.5: columns and rows 8 to 23.
    EXPECT_TRUE(RgbNear(texels[at(11, 11, 32)], 1, 0, 0)) << "upper left: red";
    EXPECT_TRUE(RgbNear(texels[at(20, 11, 32)], 0, 0, 1)) << "upper right: blue";
    EXPECT_TRUE(RgbNear(texels[at(15, 20, 32)], 1, 1, 1)) << "lower half: white";
    EXPECT_TRUE(RgbNear(texels[at(3, 3, 32)], 0, 0, 0)) << "outside the box";

    // The same scene is walked again with no new load. The target is cleared at the start of the
    // walk, so black where red was means the board was not drawn. draw() still expects SceneOk:
    // the refusal skips one element and does not fail the walk.
    window_->billboardHook = [](DXSceneBillboard&) { return SceneFail; };
    const std::vector<uint32_t> hidden = draw();
    EXPECT_TRUE(RgbNear(hidden[at(11, 11, 32)], 0, 0, 0)) << "a negative hook answer skips the billboard";
}

// A collision plane turned to face the viewer, hit by a ray: the notification with
// the texture coordinates of the hit, and the plane's three colours.
TEST_F(SceneRenderTest, CollisionPlaneShowsMissHitAndMarker)
{
    // The plane lies flat at y = 0 in its own space. The pitch of -90 stands it up and the
    // transpose moves it to z = 0.5, so with a size of 2 x 2 it fills the target from -1 to 1.
    ASSERT_EQ(load(R"(<Texture2D id="Target" binding="shader target" width="64" height="64"/>
                      <Transform id="Turn"><Transpose z="0.5"/><Rotation pitch="-90"/></Transform>
                      <CollisionPlane id="Plane" width="2" height="2"/>
                      <CollisionRay id="Ray" draw="false"/>)" + chainBuffers(),
                   R"(<SetRenderTarget id="Target"/><ClearRenderTarget id="Target"/>
                      <SetTransform id="Turn" slot="3" shader="V">
                        <CheckCollision id="Plane" ray="Ray" world="I" view="I" projection="I"/>
                      </SetTransform>)"),
              SceneOk);
    auto ray = graph_->FindResourceAs<DXSceneCollisionRay>("Ray", SceneKind::CollisionRay);
    ASSERT_TRUE(ray);
    // Starting at z = 0 and pointing to -z, the ray leads away from the plane at z = 0.5.
    ray->SetRay({0.25f, 0.25f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f, 0.0f});
    const std::vector<uint32_t> miss = draw();
    ASSERT_EQ(miss.size(), 64u * 64u);
    EXPECT_TRUE(RgbNear(miss[at(40, 24, 64)], 0.25f, 0.6f, 0.25f)) << "nothing collides";

    ray->SetRay({0.25f, 0.25f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f});
    const std::vector<uint32_t> hit = draw();
    // The ray meets the plane at x = y = 0.25: column 40, row 24.
    EXPECT_TRUE(RgbNear(hit[at(40, 24, 64)], 0.9f, 0.78f, 0.325f)) << "the marker";
    // Texel (10, 50) is x = -0.67, y = -0.58: on the plane but far from the hit, so it shows the
    // plane's own colour and not the marker.
    EXPECT_TRUE(RgbNear(hit[at(10, 50, 64)], 0.325f, 0.78f, 0.325f)) << "the rest of a hit plane";
    // An empty job makes one more trip through the render thread before the list is read here. Two
    // draws leave one note, so the miss reports nothing.
    ASSERT_TRUE(window_->Run([] {}));
    ASSERT_EQ(window_->collisions.size(), 1u);
    const CollisionNote& note = window_->collisions[0];
    EXPECT_EQ(note.plane, "Plane");
    EXPECT_EQ(note.ray, "Ray");
    EXPECT_TRUE(note.hit);
    EXPECT_NEAR(note.distance, 0.5f, 1e-5f);
    // The hit is 0.25 off the centre on a side of 2, an eighth of it, so the coordinates are 0.5 -
    // 0.125 and 0.5 + 0.125.
    EXPECT_NEAR(note.u, 0.375f, 1e-5f);
    EXPECT_NEAR(note.v, 0.625f, 1e-5f);
}

// The screen shader reads two colour-index pictures handed over by the pool: the field
// not drawn (index 18) shows the other field at 0.95 of its brightness.
TEST_F(SceneRenderTest, ScreenShaderWeavesTheTwoFields)
{
    ScreenTexturePool pool;
    EXPECT_FALSE(pool.Acquire(4, 1, 0)) << "the first picture only asks for the size";
    // There is nothing to hand over yet, but this call from the render thread has to come between
    // the first Acquire, which leaves the size, and the later ones, which then get a buffer.
    ASSERT_TRUE(window_->Run([&] { EXPECT_FALSE(pool.TakeNewest(window_.get())); }));
    // Four texels each; 19 and above are beyond the palette.
    const uint8_t first[4] = {18, 1, 2, 25};
    const uint8_t second[4] = {6, 5, 19, 3};
    for (const uint8_t* picture : {first, second}) {
        ScreenTexturePoolBufferPtr buffer = pool.Acquire(4, 1, picture[0]);
        ASSERT_TRUE(buffer);
        std::copy(picture, picture + 4, buffer->MappedData());
        pool.Publish(buffer);
    }
    std::vector<uint32_t> texels[2];
    ASSERT_TRUE(window_->Run([&] {
        ScreenTexturePoolBufferPtr newest = pool.TakeNewest(window_.get());
        // The picture published last comes out first; the second call gives the one before it
        // while the first is still held.
        ScreenTexturePoolBufferPtr older = pool.TakeNewest(window_.get());
        ASSERT_TRUE(newest && older);
        EXPECT_EQ(newest->Tag(), 6);
        EXPECT_EQ(older->Tag(), 18);
        DXSceneVertexShader vs(window_.get(), "VS");
        DXScenePixelShader ps(window_.get(), "PS");
        ASSERT_EQ(vs.Compile("ScreenVertexShader.hlsl", "ScreenVertexShader", "PT"), SceneOk);
        ASSERT_EQ(ps.Compile("ScreenPixelShader.hlsl", "ScreenPixelShader"), SceneOk);
        // The model wants a shared pointer, but vs is a local. The empty deleter keeps the pointer
        // from deleting it, and quad, declared later, is destroyed before vs.
        auto shared = std::shared_ptr<DXSceneVertexShader>(&vs, [](DXSceneVertexShader*) {});
        DXSceneModel quad(window_.get(), "Quad", shared);
        const float corners[4][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}};
        for (const auto& c : corners) {
            quad.AddFloat4(c[0], c[1], 0.5f, 1.0f);
            quad.AddFloat2(c[2], c[3]);
            quad.EndVertex(false);
        }
        for (uint32_t index : {0u, 1u, 2u, 2u, 3u, 0u})
            quad.AddIndex(index);
        ASSERT_EQ(quad.Create(nullptr), SceneOk);
        const Matrix4 identity = Matrix4::Identity();
        GpuBufferPtr matrix, state[2];
        ASSERT_EQ(window_->CreateBuffer("M", 64, SceneBind::Constant, identity.data(), matrix), SceneOk);
        for (uint32_t newTex = 0; newTex < 2; ++newTex) {
            const uint32_t content[4] = {newTex, 0, 0, 0};
            ASSERT_EQ(window_->CreateBuffer("S", 16, SceneBind::Constant, content, state[newTex]), SceneOk);
        }
        GpuTexturePtr target;
        ASSERT_EQ(window_->CreateTexture("T", SceneFormat::R8G8B8A8_UNORM, 16, 2, target, true, true, false, 1, 0,
                                         SceneBind::Shader | SceneBind::Target, SceneUsage::Default),
                  SceneOk);
        SceneContext& context = window_->Context();
        context.SetViewport(0, 0, 16, 2, 0, 1);
        context.SetRenderTargets(target.get(), nullptr);
        vs.SetShader();
        ps.SetShader();
        // The same identity in the four slots leaves the corners where they are, so the quad
        // covers the target.
        for (int32_t slot = 0; slot < 4; ++slot)
            context.SetConstantBuffer(ShaderStage::Vertex, slot, matrix.get());
        // Slot 0 is tex0 and slot 1 is tex1 in the table below, so exchanging them would change
        // the expected colours.
        context.SetShaderResource(ShaderStage::Pixel, 0, older->Texture().get());
        context.SetShaderResource(ShaderStage::Pixel, 1, newest->Texture().get());
        // No clear is needed between the draws: the quad covers the whole target, so the second
        // draw replaces the first, which has been read back by then.
        for (int newTex = 0; newTex < 2; ++newTex) {
            context.SetConstantBuffer(ShaderStage::Pixel, 1, state[newTex].get());
            quad.Draw();
            texels[newTex] = ReadTexture(*target);
        }
    }));
    ASSERT_EQ(texels[0].size(), 32u);
    const float blue = 170.0f / 255.0f;
    // Texel k of the pictures covers columns 4k .. 4k + 3.
    const struct {
        int newTex, column;
        float r, g, b;
    } expected[] = {
        {0, 1, 0, 0, 0.95f * blue},       // tex0 holds 18: tex1's blue at 0.95
        {0, 6, 1, 1, 1},                  // tex0's white
        {0, 10, 0.2f, 1, 0.2f},           // tex1 beyond the palette
        {0, 14, 1, 0.2f, 0.2f},           // tex0 beyond the palette
        {1, 1, 0, 0, blue},               // tex1's blue
        {1, 6, 0, 204 / 255.0f, 85 / 255.0f},  // tex1's green
        {1, 10, 0.2f, 1, 0.2f},
        {1, 14, 1, 0.2f, 0.2f},
    };
    for (const auto& e : expected)
        for (int32_t row = 0; row < 2; ++row)
            EXPECT_TRUE(RgbNear(texels[e.newTex][at(e.column, row, 16)], e.r, e.g, e.b))
                << "newTex " << e.newTex << ", column " << e.column;
}

}  // namespace
