// The resource kinds that build geometry or act on the walk: billboards, planes,
// models, collision planes and rays, textures as targets.
#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "platform/PngFile.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneCollision.h"
#include "vr/DXSceneModel.h"
#include "vr/DXScenePlane.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXSceneTexture2D.h"

namespace {

using namespace zarn::test;

using SceneKindsTest = SceneWindowTest;

std::string buffers()
{
    return IdentityBuffer("I") + FloatBuffer("Light", {1, 1, 1, 1, 0, 0, 1, 0});
}

TEST_F(SceneKindsTest, BillboardSizes)
{
    // Without sizes a billboard is 256 by 256 pixels. The world width stays 1 whatever the pixel
    // width, and the height follows the ratio: 512 by 256 pixels give 1 * 256 / 512 = 0.5.
    ASSERT_EQ(load(R"(<Billboard id="Plain"/><Billboard id="Wide" width="512" height="256"/>)", ""), SceneOk);
    auto plain = graph_->FindResourceAs<DXSceneBillboard>("Plain", SceneKind::Billboard);
    EXPECT_EQ(plain->PixelWidth(), 256);
    EXPECT_EQ(plain->PixelHeight(), 256);
    EXPECT_FLOAT_EQ(plain->WorldWidth(), 1.0f);
    EXPECT_FLOAT_EQ(plain->WorldHeight(), 1.0f);
    EXPECT_FLOAT_EQ(plain->WorldDepth(), 0.1f);
    // A box with depth has 6 faces of 2 triangles with 3 corners each, which makes 36. The indices
    // simply run from 0 to 35, so no vertex is shared between triangles.
    std::vector<uint32_t> indices(36);
    for (uint32_t i = 0; i < 36; ++i)
        indices[i] = i;
    EXPECT_EQ(plain->Model()->UploadedIndices(), indices);
    EXPECT_EQ(plain->Texture()->Texture()->width, 256);
    EXPECT_TRUE(plain->Texture()->Canvas());
    auto wide = graph_->FindResourceAs<DXSceneBillboard>("Wide", SceneKind::Billboard);
    EXPECT_FLOAT_EQ(wide->WorldWidth(), 1.0f);
    EXPECT_FLOAT_EQ(wide->WorldHeight(), 0.5f);

    // Building a billboard makes graphics objects, so it happens inside Run. An ASSERT in the
    // lambda leaves just the lambda, not the test around it.
    ASSERT_TRUE(window_->Run([&] {
        DXSceneBillboard page(window_.get(), "Page", folder_.string() + "/");
        ASSERT_EQ(page.Build(400, 300, 0.35f, 0.02f), SceneOk);
        EXPECT_FLOAT_EQ(page.WorldWidth(), 0.35f);
        // Here the world width is given and the height follows from it: 0.35 * 300 / 400 = 0.2625.
        // A pixel height of 0 is refused, as it is for the element in Scene.xml.
        EXPECT_FLOAT_EQ(page.WorldHeight(), 0.35f * 300 / 400);
        EXPECT_EQ(page.Build(400, 0, 0.35f, 0.02f), SceneInvalidArg);
    }));
}

TEST_F(SceneKindsTest, DrawStepsRefuseMissingOrWrongBuffers)
{
    const std::string resources = R"(<Billboard id="Board"/><CollisionPlane id="Plane" width="1" height="1"/>
        <CollisionPlane id="Hidden" width="1" height="1" draw="false"/><Sampler id="S"/>
        <Texture2D id="Tex" width="2" height="2"/>
        <StaticVector id="LT" x="-1" y="1"/><StaticVector id="LB" x="-1" y="-1"/>
        <StaticVector id="RT" x="1" y="1"/><StaticVector id="RB" x="1" y="-1"/>
        <Plane id="Quad" edgeLeftTop="LT" edgeLeftBottom="LB" edgeRightTop="RT" edgeRightBottom="RB"/>)" +
                                buffers();
    // A buffer that is left out, unknown or of another kind gives SceneInvalidArg, and a plane
    // also needs its sampler and texture. Collision planes need no light. The unknown ray is not
    // what makes CheckCollision fail on Plane, since Hidden accepts the same ray; a visible plane
    // is also drawn and here lacks its projection. With draw="false" no buffers are needed at all.
    expectWalks(resources, {
        {R"(<Draw id="Board" world="I" view="I" projection="I" light="Light"/>)", SceneOk},
        {R"(<Draw id="Board" world="I" view="I" projection="I"/>)", SceneInvalidArg},
        {R"(<Draw id="Board" world="I" view="I" projection="I" light="Tex"/>)", SceneInvalidArg},
        {R"(<Draw id="Board" world="I" view="Absent" projection="I" light="Light"/>)", SceneInvalidArg},
        {R"(<OtherWord id="Board"/>)", SceneOk},
        {R"(<Draw id="Plane" world="I" view="I" projection="I"/>)", SceneOk},
        {R"(<CheckCollision id="Plane" ray="Absent" world="I" view="I"/>)", SceneInvalidArg},
        {R"(<CheckCollision id="Hidden" ray="Absent"/>)", SceneOk},
        {R"(<Draw id="Hidden"/>)", SceneOk},
        {R"(<Draw id="Quad" world="I" view="I" projection="I" light="Light" sampler="S" texture="Tex"/>)", SceneOk},
        {R"(<Draw id="Quad" world="I" view="I" projection="I" light="Light" sampler="S"/>)", SceneInvalidArg},
        {R"(<Draw id="Quad" world="I" view="I" projection="I" light="Light" sampler="Tex" texture="Tex"/>)",
         SceneInvalidArg},
    });
}

TEST_F(SceneKindsTest, PlaneCornersGiveNormalsAndTextureCorners)
{
    // Square is a plain quad whose texture coordinate u runs to 2. Bent reuses the corner vectors
    // in another order, so that LT (-1, 1), the middle (0, 0) and its right top corner (1, -1) lie
    // on the line y = -x.
    ASSERT_EQ(load(R"(<StaticVector id="LT" x="-1" y="1"/><StaticVector id="LB" x="-1" y="-1"/>
                      <StaticVector id="RT" x="1" y="1"/><StaticVector id="RB" x="1" y="-1"/>
                      <StaticVector id="Mid" x="0" y="0"/>
                      <Plane id="Square" edgeLeftTop="LT" edgeLeftBottom="LB" edgeRightTop="RT" edgeRightBottom="RB">
                        <TextureScale u1="2"/></Plane>
                      <Plane id="Bent" edgeLeftTop="LT" edgeLeftBottom="Mid" edgeRightTop="RB" edgeRightBottom="RT"/>)",
                   ""),
              SceneOk);
    std::vector<float> square, bent;
    ASSERT_TRUE(window_->Run([&] {
        square = ReadFloats(*graph_->FindResourceAs<DXScenePlane>("Square", SceneKind::Plane)->Model()->VertexBuffer());
        bent = ReadFloats(*graph_->FindResourceAs<DXScenePlane>("Bent", SceneKind::Plane)->Model()->VertexBuffer());
    }));
    ASSERT_EQ(square.size(), 4u * 9u);
    // Vertices LB, LT, RT, RB: position (4), normal (3), texture (2).
    const float expected[4][9] = {{-1, -1, 0, 1, 0, 0, 1, 0, 1},
                                  {-1, 1, 0, 1, 0, 0, 1, 0, 0},
                                  {1, 1, 0, 1, 0, 0, 1, 2, 0},
                                  {1, -1, 0, 1, 0, 0, 1, 2, 1}};
    // Vertex v starts at float v * 9. In the table v is 0 at the top and 1 at the bottom, u goes
    // from 0 on the left to 2 on the right, and the normal is +z at all four corners.
    for (int v = 0; v < 4; ++v)
        for (int k = 0; k < 9; ++k)
            EXPECT_FLOAT_EQ(square[static_cast<size_t>(v * 9 + k)], expected[v][k]) << "vertex " << v << ", " << k;
    // LT, LB (the middle) and RT lie on one line: the normal at LT (vertex 1) is zero.
    ASSERT_EQ(bent.size(), 4u * 9u);
    // Vertex 1 starts at float 9 and its normal follows 4 position floats, hence 13 to 15. Corners
    // on one line span no area, so there is no direction to normalise; the result has to be zero
    // and not NaN, which would fail this comparison.
    EXPECT_EQ(bent[13], 0.0f);
    EXPECT_EQ(bent[14], 0.0f);
    EXPECT_EQ(bent[15], 0.0f);
    // Float 6 is the z of the normal at vertex 0, the middle corner: 0 * 9 + 4 + 2.
    EXPECT_EQ(bent[6], 1.0f) << "the other corners are not on a line";
}

TEST_F(SceneKindsTest, PlaneShowsItsPictureUprightWithTheTopLeftAtTheLeftTopCorner)
{
    // 2 x 2: red, green above blue, white.
    const uint8_t picture[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    // The folder has to exist before the picture is written. The source attribute then names the
    // file relative to the same base folder.
    std::filesystem::create_directories(folder_ / "pictures");
    ASSERT_TRUE(zarn::platform::WritePngFile(folder_ / "pictures" / "quad.png", picture, 2, 2, 8,
                                             zarn::platform::PngLayout::Rgba));
    // With identity matrices the corners at -1 and 1 reach the edges of clip space, so the quad
    // covers the whole 8 by 8 target. CLAMP matters for the corner texels: a repeating sampler
    // that filters could mix in colours from the opposite edge.
    ASSERT_EQ(load(R"(<Texture2D id="Target" binding="shader target" width="8" height="8"/>
                      <Texture2D id="Picture" source="pictures/quad.png"/><Sampler id="S" mode="CLAMP"/>
                      <Transform id="T"/>
                      <StaticVector id="LT" x="-1" y="1" z="0.5"/><StaticVector id="LB" x="-1" y="-1" z="0.5"/>
                      <StaticVector id="RT" x="1" y="1" z="0.5"/><StaticVector id="RB" x="1" y="-1" z="0.5"/>
                      <Plane id="Quad" edgeLeftTop="LT" edgeLeftBottom="LB" edgeRightTop="RT" edgeRightBottom="RB"/>)" +
                       FloatBuffer("I", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}) +
                       FloatBuffer("Light", {1, 1, 1, 1, 0, 0, -1, 0}),
                   R"(<SetRenderTarget id="Target"/><ClearRenderTarget id="Target"/>
                      <SetTransform id="T" slot="3" shader="V">
                        <Draw id="Quad" world="I" view="I" projection="I" light="Light" sampler="S" texture="Picture"/>
                      </SetTransform>)"),
              SceneOk);
    const std::vector<uint32_t> texels = draw();
    // The texels come as 8 rows of 8 with the top row first, so row r and column c are at r * 8 +
    // c. The four corners are compared because they lie furthest from the borders between the
    // colours. A flipped or mirrored picture would swap at least two of them.
    ASSERT_EQ(texels.size(), 64u);
    EXPECT_TRUE(RgbNear(texels[0 * 8 + 0], 1, 0, 0)) << "top left";
    EXPECT_TRUE(RgbNear(texels[0 * 8 + 7], 0, 1, 0)) << "top right";
    EXPECT_TRUE(RgbNear(texels[7 * 8 + 0], 0, 0, 1)) << "bottom left";
    EXPECT_TRUE(RgbNear(texels[7 * 8 + 7], 1, 1, 1)) << "bottom right";
}

TEST_F(SceneKindsTest, TextureSourcesAreJoinedToTheBaseFolder)
{
    EXPECT_LT(load(R"(<Texture2D id="Missing" source="absent.png"/>)", ""), 0);
    // This file exists under the base folder but cannot be decoded, so the failure differs from
    // that of the absent file above. Neither load may leave a resource behind.
    WriteText(folder_ / "broken.png", "not a picture");
    EXPECT_LT(load(R"(<Texture2D id="Broken" source="broken.png"/>)", ""), 0);
    EXPECT_EQ(graph_->ResourceCount(), 0u);
}

TEST_F(SceneKindsTest, TargetStepsNeedATargetAndDepthIsOptional)
{
    // Plain has no target binding, so setting it, or beginning and ending 2D drawing on it,
    // succeeds without effect on the current target. The depth id is optional in the same lenient
    // way: clearing with the unknown id Absent still clears the colour.
    ASSERT_EQ(load(R"(<Texture2D id="Target" binding="shader target" width="4" height="4"/>
                      <Texture2D id="Plain" width="4" height="4"/>
                      <Texture2D id="Depth" binding="depth" format="D24_UNORM_S8_UINT" width="4" height="4"/>)",
                   R"(<SetRenderTarget id="Target" depthstencil="Depth"/><SetRenderTarget id="Plain"/>
                      <ClearRenderTarget id="Target" g="1" depthstencil="Absent"/><BeginDraw2D id="Plain"/>
                      <EndDraw2D id="Plain"/>)"),
              SceneOk);
    GLuint current = 0;
    GLuint target = graph_->FindResourceAs<DXSceneTexture2D>("Target", SceneKind::Texture2D)->Texture()->name.get();
    const std::vector<uint32_t> texels = draw();
    // The current target belongs to the graphics context, so it is read inside Run, after the
    // drawing. It must still be Target although SetRenderTarget named Plain last.
    ASSERT_TRUE(window_->Run([&] { current = window_->Context().CurrentColorTarget(); }));
    EXPECT_EQ(current, target) << "a texture without the target binding leaves the target as it was";
    // Texel 5 is row 1, column 1 of the 4 by 4 target. The clear gave g alone, so red and blue
    // must have come out as 0.
    EXPECT_TRUE(RgbNear(texels[5], 0, 1, 0));
}

TEST_F(SceneKindsTest, ModelIndicesAndTopology)
{
    const std::string vs = R"(<VertexShader id="VS" file="VertexShader3D.hlsl" func="main" layout="P"/>)";
    const std::string three = "<Vertex><P>0,0,0,1</P></Vertex><Vertex><P>1,0,0,1</P></Vertex>"
                              "<Vertex><P>0,1,0,1</P></Vertex>";
    // Three ways to give indices. Auto has no IndexList and gets 0, 1, 2 from its vertex count.
    // Empty has a list without I3 and gets no index buffer. Strip lists its own, where the spaces
    // are accepted and the element Other is ignored. Topology names are case-sensitive: the
    // lower-case name on Empty falls back to a triangle list without an error.
    ASSERT_EQ(load(vs + "<Model id='Auto' layoutFrom='VS'><VertexList>" + three + "</VertexList></Model>" +
                       "<Model id='Empty' layoutFrom='VS' topology='trianglestrip'><IndexList/><VertexList>" + three +
                       "</VertexList></Model>" +
                       "<Model id='Strip' layoutFrom='VS' topology='TRIANGLESTRIP'><IndexList><I3>2, 1,0</I3>"
                       "<Other>5,5,5</Other></IndexList><VertexList>" +
                       three + "</VertexList></Model>",
                   ""),
              SceneOk);
    auto model = [&](const char* id) { return graph_->FindResourceAs<DXSceneModel>(id, SceneKind::Model); };
    EXPECT_EQ(model("Auto")->UploadedIndices(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(model("Auto")->HasIndexBuffer());
    EXPECT_FALSE(model("Empty")->HasIndexBuffer()) << "an IndexList without I3: a plain draw";
    EXPECT_EQ(model("Empty")->VertexCount(), 3u);
    EXPECT_EQ(model("Empty")->Topology(), SceneTopology::TriangleList);
    EXPECT_EQ(model("Strip")->Topology(), SceneTopology::TriangleStrip);
    EXPECT_EQ(model("Strip")->UploadedIndices(), (std::vector<uint32_t>{2, 1, 0}));

    ASSERT_TRUE(window_->Run([&] {
        // The same model built by code instead of XML. Vertices are added float by float and
        // closed with EndVertex, and Create is then called without an element. The shader has
        // layout P, so one AddFloat4 makes up a whole vertex.
        DXSceneModel built(window_.get(), "Built", graph_->FindResourceAs<DXSceneVertexShader>("VS", SceneKind::VertexShader));
        for (int i = 0; i < 3; ++i) {
            built.AddFloat4(static_cast<float>(i), 0, 0, 1);
            built.EndVertex(true);
        }
        ASSERT_EQ(built.Create(nullptr), SceneOk);
        EXPECT_EQ(built.UploadedIndices(), (std::vector<uint32_t>{0, 1, 2}));
        // Three vertices of 4 floats each, with x counting 0, 1, 2 and w staying 1.
        EXPECT_EQ(ReadFloats(*built.VertexBuffer()), (std::vector<float>{0, 0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1}));
    }));
}

class CollisionKindsTest : public SceneWindowTest {
protected:
    // Places the hand for the walks that follow. The translation goes into the last column of the
    // matrix, and the entry is written inside Run, as is usual here for state that the walk uses.
    void hold(float x, float y, float z)
    {
        Matrix4 m = Matrix4::Identity();
        m.m[0][3] = x;
        m.m[1][3] = y;
        m.m[2][3] = z;
        ASSERT_TRUE(window_->Run([&] { window_->externalTransforms["Hand"] = m; }));
    }
};

// The ray stands under an extern transform: it starts at the transform's translation
// and points along its negative Y axis, down onto the plane at y = 0.
TEST_F(CollisionKindsTest, HitsAreToldEveryFrameAndTheLeavingOnce)
{
    // The ray has to be updated before the check, inside the SetTransform that gives it its place.
    // Neither ray nor plane is drawn, so the steps need no buffers. The check with the unknown ray
    // must add no note, or the count below would be wrong.
    ASSERT_EQ(load(R"(<Transform id="Hand" extern="true"/><CollisionRay id="Ray" draw="false"/>
                      <CollisionPlane id="Plane" width="2" height="2" draw="false"/>)",
                   R"(<SetTransform id="Hand" slot="3" shader="V"><UpdateRay id="Ray"/></SetTransform>
                      <CheckCollision id="Plane" ray="Ray"/>
                      <CheckCollision id="Plane" ray="Absent"/>)"),
              SceneOk);
    // The hand is 1 above the middle of a plane that reaches from -1 to 1, so the ray hits at
    // distance 1 with u = (0 + 1) / 2 = 0.5.
    hold(0, 1, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(walk(), SceneOk);
    // At x = 5 the ray passes beside the plane. The first of these walks reports that the ray has
    // left and the other two stay silent, so 3 hits and 1 leaving make 4 notes.
    hold(5, 1, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(walk(), SceneOk);
    std::vector<CollisionNote> notes;
    CollisionResult result;
    ASSERT_TRUE(window_->Run([&] {
        notes = window_->collisions;
        result = graph_->FindResourceAs<DXSceneCollisionPlane>("Plane", SceneKind::CollisionPlane)->Result();
    }));
    ASSERT_EQ(notes.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(notes[static_cast<size_t>(i)].hit);
        EXPECT_FLOAT_EQ(notes[static_cast<size_t>(i)].distance, 1.0f);
        EXPECT_FLOAT_EQ(notes[static_cast<size_t>(i)].u, 0.5f);
    }
    // The leaving note still names the ray but carries distance 0. The result stored in the plane
    // is cleared as well, so nothing of the last hit stays behind.
    EXPECT_FALSE(notes[3].hit);
    EXPECT_EQ(notes[3].ray, "Ray");
    EXPECT_EQ(notes[3].distance, 0.0f);
    EXPECT_EQ(result.CollisionOccured, 0.0f);
    EXPECT_EQ(result.CollisionDist, 0.0f);
}

TEST_F(CollisionKindsTest, FrontDirectionOnlyAndRayModels)
{
    ASSERT_EQ(load(R"(<Transform id="Hand" extern="true"/><CollisionRay id="Ray" draw="false"/>
                      <CollisionPlane id="Plane" width="2" height="2" draw="false"/>)",
                   R"(<SetTransform id="Hand" slot="3" shader="V"><UpdateRay id="Ray"/></SetTransform>
                      <CheckCollision id="Plane" ray="Ray"/>
                      <CheckCollision id="Plane" ray="Ray" frontDirectionOnly="false"/>)"),
              SceneOk);
    // The hand is now below the plane and the ray still points down, so the plane lies at distance
    // -1 along it. The first check looks to the front by default and misses; the second one looks
    // both ways and hits.
    hold(0, -1, 0);
    ASSERT_EQ(walk(), SceneOk);
    ASSERT_TRUE(window_->Run([] {}));
    ASSERT_EQ(window_->collisions.size(), 1u) << "behind the ray: only the test both ways hits";
    EXPECT_FLOAT_EQ(window_->collisions[0].distance, -1.0f);

    // The ray names a model that is defined after it. This loads because the id is looked up when
    // the ray is used, not when it is made.
    const std::string resources = R"(<CollisionRay id="Ray" model="Beam"/>)" + buffers() +
                                  R"(<VertexShader id="VS" file="VertexShader3D.hlsl" func="main" layout="P"/>
                                     <Model id="Beam" layoutFrom="VS"><VertexList><Vertex><P>0,0,0,1</P></Vertex>
                                     </VertexList></Model>)";
    // This ray is drawn, so UpdateRay needs all four buffers and fails without the light. The rays
    // above had draw="false" and needed none of them.
    expectWalks(resources, {
        {R"(<UpdateRay id="Ray" projection="I" view="I" world="I" light="Light"/>)", SceneOk},
        {R"(<UpdateRay id="Ray" projection="I" view="I" world="I"/>)", SceneInvalidArg},
        {R"(<OtherWord id="Ray"/>)", SceneOk},
    });
    // A model id of the wrong kind passes the loading for the same reason and comes to light in
    // the walk.
    ASSERT_EQ(load(R"(<CollisionRay id="Ray" model="I"/>)" + buffers(),
                   R"(<UpdateRay id="Ray" projection="I" view="I" world="I" light="Light"/>)"),
              SceneOk);
    EXPECT_EQ(walk(), SceneInvalidArg) << "a model id that names a buffer";
    // The two walks must stay in this order: the first failure switches the drawing of the ray
    // off, so the error is reported once and does not stop later frames.
    EXPECT_EQ(walk(), SceneOk) << "the ray is no longer drawn";
}

}  // namespace
