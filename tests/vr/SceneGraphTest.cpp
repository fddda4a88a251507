// Loading Scene.xml into resources and walking its Render section, with the window's
// "If" and "Custom" steps.
#include <fstream>

#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneStaticVector.h"
#include "vr/DXSceneTransform.h"

namespace {

using namespace zarn::test;

using SceneGraphTest = SceneWindowTest;

// The id is fixed to B, so placing this text twice in one Resources section makes a duplicate id.
// Cases that need an id naming the wrong kind of resource refer to B as well.
const char* const ConstantBuffer = R"(<Buffer id="B" bind="CONSTANT"><float value="1"/></Buffer>)";

TEST_F(SceneGraphTest, MissingSectionGivesFailAndMakesNothing)
{
    // The four texts break the document in different places: a wrong root, no Resources, no
    // Render, and a root in lower case. The last two hold a buffer that would load elsewhere, so a
    // count of 0 shows that both sections are checked before a resource is made.
    for (const std::string& text : {std::string("<Other/>"), std::string("<Scene><Render/></Scene>"),
                                   "<Scene><Resources>" + std::string(ConstantBuffer) + "</Resources></Scene>",
                                   "<scene><Resources>" + std::string(ConstantBuffer) + "</Resources><Render/></scene>"}) {
        EXPECT_EQ(loadText(text), SceneFail) << text;
        EXPECT_EQ(graph_->ResourceCount(), 0u) << text;
        EXPECT_FALSE(graph_->GetRenderRoot()) << text;
        // Walking after a failed load must stay possible: without a render root the walk succeeds
        // and does nothing.
        EXPECT_EQ(walk(), SceneOk) << "nothing to draw";
    }
}

TEST_F(SceneGraphTest, ResultsOfLoading)
{
    const struct {
        const char* what;
        std::string resources;
        HRESULT result;
        // Number of resources left in the graph after the load. A failing element ends the loading
        // but does not remove what was stored before it. In the duplicate case the first B is
        // stored, the second B fails and V is never reached, which leaves 1. In the ObjModel case
        // the failing element comes first, so the buffer after it is not made and the count is 0.
        size_t stored;
    } cases[] = {
        {"one buffer", ConstantBuffer, SceneOk, 1},
        {"no element made: the end of the input", "<Unknown/>", SceneFalse, 0},
        {"an unknown element is skipped", std::string("<Unknown id='U'/>") + ConstantBuffer, SceneOk, 1},
        {"duplicate id stops the loading",
         std::string(ConstantBuffer) + ConstantBuffer + "<StaticVector id='V'/>", SceneInvalidArg, 1},
        {"two elements without id", "<StaticVector/><StaticVector/>", SceneInvalidArg, 1},
        {"an empty buffer cannot be made", "<Buffer id='E'/><StaticVector id='V'/>", SceneInvalidArg, 0},
        {"extern shader", "<PixelShader id='P' extern='true'/>", SceneNotImpl, 0},
        {"extern sampler", "<StaticVector id='V'/><Sampler id='S' extern='true'/>", SceneNotImpl, 1},
        {"ObjModel without a known sampler", "<ObjModel id='O' file='x.obj' sampler='B'/>" + std::string(ConstantBuffer),
         SceneFail, 0},
        {"Model without layout shader",
         "<Model id='M'><VertexList><Vertex><P>0,0,0,1</P></Vertex></VertexList></Model>", SceneInvalidArg, 0},
        {"Model whose layoutFrom names a buffer",
         std::string(ConstantBuffer) + "<Model id='M' layoutFrom='B'><VertexList><Vertex><P>0,0,0,1</P></Vertex>"
                                       "</VertexList></Model>",
         SceneInvalidArg, 1},
        {"Plane corner that is no vector",
         std::string(ConstantBuffer) + "<StaticVector id='V'/><Plane id='P' edgeLeftTop='B' edgeLeftBottom='V' "
                                       "edgeRightTop='V' edgeRightBottom='V'/>",
         SceneInvalidArg, 2},
        {"Billboard of height 0", "<Billboard id='Z' height='0'/>", SceneInvalidArg, 0},
        {"Shader file missing", "<PixelShader id='P' file='Absent.glsl' func='main'/>", SceneFileNotFound, 0},
        {"Sampler spelled WRAP", "<Sampler id='S' mode='WRAP'/>", SceneInvalidArg, 0},
        {"drawn CollisionRay without model", "<CollisionRay id='R'/>", SceneInvalidArg, 0},
    };
    // The counts are exact although one fixture serves all cases, so a load must not keep
    // resources of the case before it.
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.resources, ""), c.result) << c.what;
        EXPECT_EQ(graph_->ResourceCount(), c.stored) << c.what;
        // Unlike a document with a missing section, a failure inside Resources leaves the render
        // root set, so the graph can still be walked.
        EXPECT_TRUE(graph_->GetRenderRoot()) << c.what;
    }
}

// The step that ended the loading is named in the application log.
TEST_F(SceneGraphTest, LoadingFailuresAreLoggedWithTheirStep)
{
    const struct {
        std::string resources;
        // Literal log text, which cannot be derived from the element name: a duplicate Transform
        // is logged under DXScenePosition, while vertex shaders and extern samplers are logged
        // under DXScenePixelShader. Renaming a step in the loader means changing it here too.
        const char* step;
    } cases[] = {
        {std::string(ConstantBuffer) + ConstantBuffer, "AddResource(DXSceneBuffer)"},
        {"<Transform id='T'/><Transform id='T'/>", "AddResource(DXScenePosition)"},
        {"<StaticVector id='V'/><StaticVector id='V'/>", "AddResource(DXSceneStaticVector)"},
        {"<CollisionPlane id='C' draw='false'/><CollisionPlane id='C' draw='false'/>",
         "AddResource(DXSceneCollisionPlane)"},
        {"<VertexShader id='S' file='PlaneVertexShader.hlsl' func='m' layout='PNT'/>"
         "<VertexShader id='S' file='PlaneVertexShader.hlsl' func='m' layout='PNT'/>",
         "AddResource(DXScenePixelShader)"},
        {"<GeoShader id='G' file='GeometryShader3D.hlsl' func='m'/><GeoShader id='G' file='GeometryShader3D.hlsl' "
         "func='m'/>",
         "AddResource(DXSceneGeoShader)"},
        {"<Buffer id='E'/>", "DXSceneBuffer::Create"},
        {"<VertexShader id='S' file='PlaneVertexShader.hlsl' func='m' layout='PQ'/>", "DXScenePixelShader::Create"},
        {"<PixelShader id='P' extern='true'/>", "DXScenePixelShader::OnCreatePixelShader"},
        {"<VertexShader id='V' extern='true'/>", "DXScenePixelShader::OnCreateVertexShader"},
        {"<GeoShader id='G' extern='true'/>", "DXSceneGeoShader::OnCreateGeoShader"},
        {"<Sampler id='S' extern='true'/>", "DXScenePixelShader::OnCreateSampler"},
        {"<Sampler id='S' compare='LESS'/>", "DXSceneSampler::Create"},
        {"<Texture2D id='T' source='absent.png'/>", "DXSceneTexture2D::Create"},
        {"<Model id='M'/>", "DXSceneModel::Create"},
        {"<ObjModel id='O' file='x.obj'/>", "DXSceneObjModel::Create()->No sampler set or unknown"},
        {"<Billboard id='B' width='0'/>", "DXSceneBillboard::Create"},
        {"<Plane id='P'/>", "DXScenePlane::Create"},
        {"<CollisionRay id='R'/>", "DXSceneCollisionRay::Create"},
    };
    const auto logPath = folder_ / "ZARN.log";
    for (const auto& c : cases) {
        // The old log is removed before each load. Otherwise a line written by an earlier case
        // could satisfy the search for this one.
        std::filesystem::remove(logPath);
        SetLogFilePath(logPath.string());
        EXPECT_LT(load(c.resources, ""), 0) << c.step;
        // The path is put back before the file is read, so that whatever is logged later does not
        // land in the log of this case.
        SetLogFilePath("ZARN.log");
        std::ifstream log(logPath);
        // The extra parentheses around the first iterator are needed: without them C++ reads the
        // line as the declaration of a function named text.
        const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        // The arrow and 0x belong to the search, so the step name must be followed directly by its
        // result code. A longer name that merely starts the same way does not match.
        EXPECT_NE(text.find(std::string(c.step) + " -> 0x"), std::string::npos) << c.step << " in\n" << text;
    }
}

// For a buffer, extern="true" succeeds even when the window supplies nothing, whereas extern
// shaders and samplers end the loading with SceneNotImpl. Other spellings such as TRUE or yes
// leave the element to be built from its own content.
TEST_F(SceneGraphTest, ExternCountsOnlyWhenExactlyTrue)
{
    ASSERT_EQ(load(R"(<Buffer id="Upper" extern="TRUE" bind="CONSTANT"><float value="2"/></Buffer>
                      <Buffer id="Yes" extern="yes" bind="CONSTANT"><float value="3"/></Buffer>
                      <Buffer id="Supplied" extern="true"/>)",
                   R"(<Draw id="Supplied"><Custom id="Window" render="child"/></Draw>)"),
              SceneOk);
    EXPECT_TRUE(graph_->FindResourceOfType("Upper", SceneKind::Buffer));
    EXPECT_TRUE(graph_->FindResourceOfType("Yes", SceneKind::Buffer));
    EXPECT_TRUE(graph_->HasResource("Supplied")) << "the id is stored without an object";
    EXPECT_FALSE(graph_->FindResource("Supplied"));
    EXPECT_FALSE(graph_->FindResourceOfType("Supplied", SceneKind::Buffer));
    EXPECT_EQ(walk(), SceneOk);
    // In this list an exclamation mark precedes the render value of a Custom step and a question
    // mark precedes a condition that was asked. Draw finds no object behind its id, yet it neither
    // fails nor hides its child.
    EXPECT_EQ(window_->asked, std::vector<std::string>{"!child"}) << "its children are still walked";
}

// The same fixture with one switch set, so that the window provides extern buffers. It is the
// counterpart of the test above, where the id is stored with no object behind it.
class SuppliedSceneGraphTest : public SceneWindowTest {
protected:
    void beforeOpen(TestSceneWindow& window) override { window.supplyBuffers = true; }
};

TEST_F(SuppliedSceneGraphTest, WindowSuppliesExternResources)
{
    ASSERT_EQ(load(R"(<Buffer id="Supplied" extern="true"/>)", ""), SceneOk);
    auto buffer = graph_->FindResourceAs<DXSceneBuffer>("Supplied", SceneKind::Buffer);
    ASSERT_TRUE(buffer);
    // The element asks for no mirror, so a buffer that has one cannot have been built from the
    // XML.
    EXPECT_TRUE(buffer->HasMirror()) << "the window's own object, as it made it";
}

TEST_F(SceneGraphTest, WindowStepsDecideWhichChildrenAreWalked)
{
    window_->conditions = {{"yes", SceneOk}, {"no", SceneFalse}};
    // The pieces of a condition are asked from left to right, and the last answer decides. With
    // "no,yes" both are asked and "one" is walked; with "yes,no" both are asked again but "two" is
    // skipped. Without a condition, or with nothing but commas, no question is asked and the
    // children are walked. An unknown id, or an unknown element name on the window, does not hold
    // back the children either.
    ASSERT_EQ(load("", R"(
        <If id="Window" condition="no,yes"><Custom id="Window" render="one"/></If>
        <If id="Window" condition="yes,no"><Custom id="Window" render="two"/></If>
        <If id="Window"><Custom id="Window" render="three"/></If>
        <If id="Window" condition=",,"><Custom id="Window" render="four"/></If>
        <Group id="Nothing"><Custom id="Window" render="five"/></Group>
        <Other id="Window"><Custom id="Window" render="six"/></Other>)"),
              SceneFalse);
    // SceneFalse from the load is no failure: the render section is in place and can be walked.
    ASSERT_EQ(walk(), SceneOk);
    EXPECT_EQ(window_->asked, (std::vector<std::string>{"?no", "?yes", "!one", "?yes", "?no", "!three", "!four",
                                                        "!five", "!six"}));
}

TEST_F(SceneGraphTest, FailingWindowStepStopsTheWalk)
{
    // A failing answer differs from SceneFalse. SceneFalse merely counts against the children,
    // while a failure ends the whole walk at once, so "yes" is not asked and "after" is not
    // reached.
    window_->conditions = {{"broken", SceneFail}, {"yes", SceneOk}};
    ASSERT_EQ(load("", R"(<If id="Window" condition="broken,yes"><Custom id="Window" render="inside"/></If>
                          <Custom id="Window" render="after"/>)"),
              SceneFalse);
    EXPECT_EQ(walk(), SceneFail);
    EXPECT_EQ(window_->asked, std::vector<std::string>{"?broken"}) << "neither the second piece nor what follows";

    window_->asked.clear();
    // The second walk uses the same loaded scene, but "broken" now has no entry. It is still
    // asked, without failing the walk, and "yes" then opens the children. This time the Custom
    // step inside fails, and its result comes back from the walk unchanged.
    window_->conditions = {{"yes", SceneOk}};
    window_->customAnswer = SceneInvalidArg;
    EXPECT_EQ(walk(), SceneInvalidArg);
    EXPECT_EQ(window_->asked, (std::vector<std::string>{"?broken", "?yes", "!inside"}));
}

TEST_F(SceneGraphTest, SamplerBindsToTheStageOfItsParentIncludingAWindowResource)
{
    // The stage comes from the resource that the parent element names, not from the element's
    // word. The If names Window, and a pixel shader is stored under that id, so its sampler has a
    // stage to bind to; the SetShader around the second sampler gives the vertex stage.
    ASSERT_EQ(load(R"(<Sampler id="S"/><PixelShader id="Window" file="PlanePixelShader.hlsl" func="main"/>
                      <VertexShader id="VS" file="PlaneVertexShader.hlsl" func="main" layout="PNT"/>)" +
                       std::string(ConstantBuffer),
                   R"(<If id="Window"><SetSampler id="S" slot="1"/></If>
                      <SetShader id="VS"><SetSampler id="S" slot="0"/></SetShader>)"),
              SceneOk);
    EXPECT_EQ(walk(), SceneOk);

    // Three ways to fail: no parent that names a shader, a parent that names a buffer, and a
    // proper shader parent with the slot left out.
    for (const char* render : {R"(<SetSampler id="S" slot="0"/>)", R"(<Draw id="B"><SetSampler id="S" slot="0"/></Draw>)",
                               R"(<SetShader id="VS"><SetSampler id="S"/></SetShader>)"}) {
        ASSERT_EQ(load(R"(<Sampler id="S"/><VertexShader id="VS" file="PlaneVertexShader.hlsl" func="main"
                          layout="PNT"/>)" + std::string(ConstantBuffer),
                       render),
                  SceneOk);
        EXPECT_EQ(walk(), SceneInvalidArg) << render;
    }
}

TEST_F(SceneGraphTest, TransformsNestAndRestore)
{
    Matrix4 inner;
    size_t saved = 0;
    // The hook runs in the middle of the walk, while both SetTransform elements are still open.
    // This is the one moment at which the nested world and the stack of saved worlds can be seen.
    window_->customHook = [&](const std::string&, Matrix4& world) {
        inner = world;
        saved = graph_->FindResourceAs<DXSceneTransform>("T", SceneKind::Transform)->SavedCount();
        return SceneOk;
    };
    // One transform is nested in itself. Each level moves x by 1, so the innermost world moves it
    // by 2, and each level saves the world it replaces, which gives a saved count of 2. Both must
    // be undone once the walk has left the outer element.
    ASSERT_EQ(load(R"(<Transform id="T"><Transpose x="1"/></Transform>)",
                   R"(<SetTransform id="T" slot="3" shader="Vertex">
                        <SetTransform id="T" slot="3" shader="Pixel"><Custom id="Window" render="probe"/></SetTransform>
                      </SetTransform>)"),
              SceneOk);
    ASSERT_EQ(walk(), SceneOk);
    EXPECT_EQ(saved, 2u);
    EXPECT_FLOAT_EQ(inner.m[0][3], 2.0f) << "applied twice";
    auto transform = graph_->FindResourceAs<DXSceneTransform>("T", SceneKind::Transform);
    EXPECT_EQ(transform->SavedCount(), 0u);
    std::vector<float> content;
    // The content of the GPU buffer is read inside Run, where the window's graphics context can be
    // used, and compared after Run has returned.
    ASSERT_TRUE(window_->Run([&] { content = ReadFloats(*transform->Buffer()); }));
    const Matrix4 identity = Matrix4::Identity();
    EXPECT_EQ(content, std::vector<float>(identity.data(), identity.data() + 16)) << "the outermost world is back";
}

TEST_F(SceneGraphTest, AnInnerTransformActsWithinTheOuterOne)
{
    // A moves x by 1, S doubles x: the two do not commute. The world inside both is
    // outer x inner, so the inner one acts first on a point (M x p): inside A, S's
    // doubling leaves A's move alone; inside S, A's move is doubled too.
    struct Case {
        const char* outer;
        const char* inner;
        // Expected translation in x, found in row 0, column 3. For a point at x = 3 the world
        // inside A gives 2 * 3 + 1 = 7, and inside S it gives 2 * (3 + 1) = 8, hence 1 and 2.
        float moveX;
    };
    const Case cases[] = {{"A", "S", 1.0f}, {"S", "A", 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + " around " + c.inner);
        Matrix4 inner;
        // The hook holds a reference to a matrix local to this pass, so it is set anew on each
        // pass before the walk.
        window_->customHook = [&](const std::string&, Matrix4& world) {
            inner = world;
            return SceneOk;
        };
        ASSERT_EQ(load(R"(<Transform id="A"><Transpose x="1"/></Transform><Transform id="S"><Scale x="2"/></Transform>)",
                       std::string(R"(<SetTransform id=")") + c.outer + R"(" slot="3" shader="Vertex">
                         <SetTransform id=")" + c.inner + R"(" slot="4" shader="Vertex"><Custom id="Window" render="probe"/>
                         </SetTransform></SetTransform>)"),
                  SceneOk);
        ASSERT_EQ(walk(), SceneOk);
        // The scale is 2 in both orders, so the translation alone tells the orders apart.
        EXPECT_FLOAT_EQ(inner.m[0][0], 2.0f);
        EXPECT_FLOAT_EQ(inner.m[0][3], c.moveX);
        EXPECT_FLOAT_EQ(inner.m[1][1], 1.0f);
    }
}

TEST_F(SceneGraphTest, TransformStepsThatFail)
{
    // Slot and shader are both required, and the stage name is case-sensitive: "vertex" is refused
    // while "G" is accepted. An element with an unknown word does nothing and succeeds, even
    // without these attributes.
    expectWalks(R"(<Transform id="T"/>)", {
        {R"(<SetTransform id="T" shader="V"/>)", SceneInvalidArg},
        {R"(<SetTransform id="T" slot="0"/>)", SceneInvalidArg},
        {R"(<SetTransform id="T" slot="0" shader="vertex"/>)", SceneInvalidArg},
        {R"(<SetTransform id="T" slot="0" shader="G"/>)", SceneOk},
        {R"(<OtherWord id="T"/>)", SceneOk},
    });
    // An extern transform is asked for at its use, not at loading.
    window_->externalTransforms["Known"] = Matrix4::Identity();
    // Both transforms load, although the window has a matrix for Known alone. The missing one
    // shows up as an error when SetTransform asks for it.
    expectWalks(R"(<Transform id="Hand" extern="true"/><Transform id="Known" extern="true"/>)", {
        {R"(<SetTransform id="Hand" slot="3" shader="V"/>)", SceneInvalidArg},
        {R"(<SetTransform id="Known" slot="3" shader="V"/>)", SceneOk},
    });
}

TEST_F(SceneGraphTest, StaticVectorsAndBufferMirrors)
{
    ASSERT_EQ(load(R"(<StaticVector id="Y" y="2"/><StaticVector id="W" w=""/>
                      <Buffer id="Kept" bind="CONSTANT" mirror="yes"><int32 value="7"/></Buffer>
                      <Buffer id="NotKept" bind="CONSTANT" mirror="Yes"><int32 value="7"/></Buffer>)",
                   ""),
              SceneOk);
    const SceneFloat4 y = graph_->FindResourceAs<DXSceneStaticVector>("Y", SceneKind::StaticVector)->Value();
    // Components left out are 0, except w, which becomes 1, so a vector given by position alone
    // can serve as a point.
    EXPECT_EQ(std::vector<float>({y.x, y.y, y.z, y.w}), std::vector<float>({0, 2, 0, 1}));
    EXPECT_EQ(graph_->FindResourceAs<DXSceneStaticVector>("W", SceneKind::StaticVector)->w, 0.0f);
    auto kept = graph_->FindResourceAs<DXSceneBuffer>("Kept", SceneKind::Buffer);
    // The mirror holds the raw bytes of the int32, lowest byte first. It is kept for the exact
    // value "yes"; the buffer with "Yes" is made too, but without a mirror.
    EXPECT_EQ(kept->Mirror(), (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_FALSE(graph_->FindResourceAs<DXSceneBuffer>("NotKept", SceneKind::Buffer)->HasMirror());
}

}  // namespace
