// OBJ files with their material libraries: the converter's reading rules, and the
// ObjModel resource that draws the parts.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "platform/PngFile.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneObjModel.h"
#include "vr/DXSceneShaders.h"
#include "vr/ObjModelConverter.h"

namespace {

using namespace zarn::test;
using ObjModelConversion::ObjModelConverter;

// Feeds small OBJ and MTL texts to the converter and checks the parts, vertices and materials that
// come out, then loads scenes with an ObjModel and checks drawn pixels, result codes and the log.
// The converter tests write their files into the scratch folder and convert on the render thread,
// where the vertex buffers are also read back. The scene tests build on the same fixture but go
// through load, then draw or walk. This scale and the offset below leave positions as the file
// gives them.
constexpr float NoScale[3] = {1, 1, 1};
constexpr float NoOffset[3] = {0, 0, 0};

// Writes a picture of one opaque pixel. It returns void because ASSERT_TRUE can only leave such a
// function; a failed write ends this helper and marks the test as failed.
void writePicture(const std::filesystem::path& path, uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t texel[4] = {r, g, b, 255};
    ASSERT_TRUE(zarn::platform::WritePngFile(path, texel, 1, 1, 4, zarn::platform::PngLayout::Rgba));
}

class ObjModelTest : public SceneWindowTest {
protected:
    // Converts the OBJ text on the render thread; the converter's error number.
    int convert(const std::string& obj, ObjModelConverter& converter, bool flip = false,
                const float* scale = NoScale, const float* offset = NoOffset)
    {
        WriteText(folder_ / "model.obj", obj);
        // Stays -1 when the step ends early: a failed ASSERT inside the lambda leaves only the
        // lambda, so the caller's comparison with 0 fails too.
        int error = -1;
        EXPECT_TRUE(window_->Run([&] {
            auto shader = std::make_shared<DXSceneVertexShader>(window_.get(), "VS");
            ASSERT_EQ(shader->Compile("ObjModelVertexShader.hlsl", "main", "PNT"), SceneOk);
            // The prefix "Obj" is joined to the material name with a dash, which gives part ids
            // such as "Obj-Red".
            error = converter.Convert((folder_ / "model.obj").string(), window_.get(), "Obj", shader, scale, offset,
                                      flip);
        }));
        return error;
    }

    // The vertices of a part: position (4), normal (3), texture (2) each.
    std::vector<float> vertices(const ObjModelConverter& converter, size_t part)
    {
        std::vector<float> floats;
        // The buffer belongs to the window's graphics context, so it is read on the render thread;
        // at() checks the part number.
        EXPECT_TRUE(window_->Run([&] { floats = ReadFloats(*converter.Parts().at(part)->VertexBuffer()); }));
        return floats;
    }
};

// OBJ indices count from 1: corner 1 is (0, 0), 2 is (1, 0), 3 is (1, 1) and 4 is (0, 1).
const char* const Square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

TEST_F(ObjModelTest, QuadsTrianglesAndTheFormsThatAddNothing)
{
    // The second "newmtl Red" has no values of its own and must not wipe the first one's colour
    // and picture, which are checked at the end.
    WriteText(folder_ / "lib.mtl", "newmtl Red\nKd 1 0 0\nmap_Kd red.png\n# a comment\nnewmtl Red\n");
    ObjModelConverter converter;
    // In the Plain run only the first two faces add vertices. The two indented faces and the
    // position/texture form add nothing and are not counted as rejected; the count of 3 comes from
    // the negative indices, position 9 of 4 and texture 9 of 4.
    ASSERT_EQ(convert(std::string("# a model\nmtllib lib.mtl\n") + Square +
                          "vt 0.25 0.75\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 1 0\n"
                          "usemtl Red\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
                          "usemtl Plain\nf 1//1 2//1 3//1 4//1\nf 1 2 3 4\n\tf 1 2 3\n f 1 2 3\n"
                          "f 1/1 2/2 3/3\nf -1 -2 -3\nf 1 2 9\nf 1/9/1 2/1/1 3/1/1\n"
                          "usemtl Red\nf 3 2 1\n",
                      converter),
              0);
    ASSERT_EQ(converter.Parts().size(), 3u);
    EXPECT_EQ(converter.Parts()[0]->GetId(), "Obj-Red");
    EXPECT_EQ(converter.Parts()[1]->GetId(), "Obj-Plain");
    EXPECT_EQ(converter.Parts()[2]->GetId(), "Obj-Red") << "two runs of one material, two parts";
    EXPECT_EQ(converter.RejectedFaces(), 3u) << "negative and out-of-range indices";

    // The quad: corners 1, 2, 3, 1, 3, 4 with their own indices 0 to 5.
    EXPECT_EQ(converter.Parts()[0]->UploadedIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    const std::vector<float> quad = vertices(converter, 0);
    // Nine floats a vertex: position at 0 to 3, normal at 4 to 6, texture at 7 and 8. The size is
    // asserted first because the checks below index without bounds.
    ASSERT_EQ(quad.size(), 6u * 9u);
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (size_t v = 0; v < 6; ++v) {
        EXPECT_EQ(quad[v * 9], corners[v][0]) << v;
        EXPECT_EQ(quad[v * 9 + 1], corners[v][1]) << v;
        EXPECT_EQ(quad[v * 9 + 3], 1.0f) << v;
        EXPECT_EQ(quad[v * 9 + 5], -1.0f) << "the normal is negated";
    }
    EXPECT_FLOAT_EQ(quad[7], 0.25f);
    EXPECT_FLOAT_EQ(quad[8], 0.25f) << "v becomes 1 - v";

    // Position//normal and bare corners: one triangle each from the first three; the
    // corners without texture coordinates get (0, 0), (0, 1), (1, 0).
    const std::vector<float> plain = vertices(converter, 1);
    // Two triangles of three vertices, so the second one starts at float 27.
    ASSERT_EQ(plain.size(), 6u * 9u);
    EXPECT_EQ(std::vector<float>(plain.begin() + 7, plain.begin() + 9), (std::vector<float>{0, 0}));
    EXPECT_EQ(std::vector<float>(plain.begin() + 16, plain.begin() + 18), (std::vector<float>{0, 1}));
    EXPECT_EQ(std::vector<float>(plain.begin() + 25, plain.begin() + 27), (std::vector<float>{1, 0}));
    EXPECT_EQ(plain[5], -1.0f);
    EXPECT_EQ(plain[27 + 5], 0.0f) << "a corner without a normal gets a zero normal";

    const auto& materials = converter.PartMaterials();
    // Materials are keyed by part id, so the two Red parts share one entry. Plain is in no library
    // and still gets an entry, black with w = 1 and no picture.
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(materials.at("Obj-Red").Kd.x, 1.0f);
    EXPECT_EQ(materials.at("Obj-Red").texturePath, (folder_ / "red.png").string());
    EXPECT_EQ(materials.at("Obj-Plain").Kd.x, 0.0f);
    EXPECT_EQ(materials.at("Obj-Plain").Kd.w, 1.0f);
    EXPECT_TRUE(materials.at("Obj-Plain").texturePath.empty());
}

TEST_F(ObjModelTest, ScaleOffsetFlipAndFacesBeforeAnyMaterial)
{
    const float scale[3] = {1, 2, 1};
    const float offset[3] = {0, 1, 0};
    ObjModelConverter converter;
    // The same face stands twice. At its first place no vt or vn line has been read, so index 1 is
    // out of range and the face is rejected; at its second place both exist and it gives two
    // triangles.
    ASSERT_EQ(convert(std::string(Square) + "f 1/1/1 2/1/1 3/1/1 4/1/1\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n",
                      converter, true, scale, offset),
              0);
    ASSERT_EQ(converter.Parts().size(), 1u);
    EXPECT_EQ(converter.Parts()[0]->GetId(), "Obj-") << "a group without a material name";
    EXPECT_EQ(converter.RejectedFaces(), 1u) << "texture and normal indices read so far only";
    const std::vector<float> flipped = vertices(converter, 0);
    // Scale comes before offset: y = 1 becomes 1 * 2 + 1 = 3, where the other order would give 4.
    ASSERT_EQ(flipped.size(), 6u * 9u);
    // Flipped: (1, 3, 2) and (1, 4, 3); y scaled by 2 and moved by 1.
    const float corners[6][2] = {{0, 1}, {1, 3}, {1, 1}, {0, 1}, {0, 3}, {1, 3}};
    for (size_t v = 0; v < 6; ++v) {
        EXPECT_EQ(flipped[v * 9], corners[v][0]) << v;
        EXPECT_EQ(flipped[v * 9 + 1], corners[v][1]) << v;
    }
}

TEST_F(ObjModelTest, OverlongLinesAndTokensAreCutNotOverrun)
{
    const std::string longName(3000, 'm');
    ObjModelConverter converter;
    // The long library name leads to no file, yet the conversion still returns 0. The short lines
    // after the long ones must be read as usual, which the single part of three vertices shows.
    ASSERT_EQ(convert("mtllib " + longName + "\nusemtl " + longName + "\n" + Square + "f 1 2 3\n", converter), 0);
    ASSERT_EQ(converter.Groups().size(), 1u);
    EXPECT_EQ(converter.Groups()[0].name, std::string(255, 'm'));
    EXPECT_EQ(converter.Parts().size(), 1u);
    EXPECT_EQ(converter.Parts()[0]->VertexCount(), 3u);
}

TEST_F(ObjModelTest, MissingFileGivesItsErrorNumber)
{
    ObjModelConverter converter;
    int error = -1;
    ASSERT_TRUE(window_->Run([&] {
        // No shader is needed, since the result is the error of the absent file.
        error = converter.Convert((folder_ / "absent.obj").string(), window_.get(), "Obj", nullptr, NoScale, NoOffset,
                                  false);
    }));
    EXPECT_EQ(error, ENOENT);
}

// One triangle over the upper left in a material of its own, lit from the front.
class ObjModelSceneTest : public ObjModelTest {
protected:
    // Writes the model's files and loads a scene around them; `render` runs after the target is
    // set and cleared and the buffers are bound. The identity matrices in vertex slots 0 to 3
    // leave the coordinates as clip coordinates, so the triangle covers the upper left half of the
    // 8 x 8 target. The library lies beside the OBJ file in "models", not in the program folder.
    // The files are written before load, which reads them.
    HRESULT loadModel(const std::string& objModelChildren, const std::string& render)
    {
        WriteText(folder_ / "models" / "tri.mtl", "newmtl Green\nKd 0 1 0\n");
        WriteText(folder_ / "models" / "tri.obj", "mtllib tri.mtl\nv -1 -1 0.5\nv -1 1 0.5\nv 1 1 0.5\nvn 0 0 1\n"
                                                  "usemtl Green\nf 1//1 2//1 3//1\n");
        writePicture(folder_ / "red.png", 255, 0, 0);
        return load(R"(<Texture2D id="Target" binding="shader target" width="8" height="8"/>
                       <Texture2D id="Red" source="red.png"/><Sampler id="S"/>
                       <ObjModel id="Obj" sampler="S" file="models/tri.obj">)" +
                        objModelChildren + "</ObjModel>" + IdentityBuffer("I") +
                        FloatBuffer("Light", {1, 1, 1, 1, 0, 0, 1, 0}),
                    R"(<SetRenderTarget id="Target"/><ClearRenderTarget id="Target"/>
                       <SetBuffer id="Obj" shader="VS" slot="0" buffer="I"/><SetBuffer id="Obj" shader="V" slot="1" buffer="I"/>
                       <SetBuffer id="Obj" shader="V" slot="2" buffer="I"/><SetBuffer id="Obj" shader="V" slot="3" buffer="I"/>
                       <SetBuffer id="Obj" shader="PS" slot="4" buffer="Light"/>)" +
                        render);
    }
};

TEST_F(ObjModelSceneTest, PartsDrawInTheirMaterialOrTheTextureThatReplacesIt)
{
    ASSERT_EQ(loadModel("", R"(<Draw id="Obj"/>)"), SceneOk);
    auto model = graph_->FindResourceAs<DXSceneObjModel>("Obj", SceneKind::ObjModel);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->Parts().size(), 1u);
    EXPECT_EQ(model->MaterialBuffers().count("Obj-Green"), 1u);
    // The material names no picture, but the part still has a texture entry for the shader to
    // sample.
    EXPECT_EQ(model->MaterialTextures().count("Obj-Green"), 1u);
    std::vector<uint32_t> texels = draw();
    ASSERT_EQ(texels.size(), 64u);
    // Texel 1 is row 0, column 1, inside the triangle; texel 62 is row 7, column 6, outside it,
    // and keeps the cleared black.
    EXPECT_TRUE(RgbNear(texels[1], 0, 1, 0)) << "the diffuse colour through the empty texture";
    EXPECT_TRUE(RgbNear(texels[62], 0, 0, 0));

    // Only a Texture element with an objMaterialId makes an entry, so "Nothing" and the Picture
    // leave none. The entry for "Green" is kept but matches no part.
    ASSERT_EQ(loadModel(R"(<Textures><Texture id="Red" objMaterialId="Obj-Green"/><Texture id="Nothing"/>
                                     <Picture id="Wrong"/><Texture id="Red" objMaterialId="Green"/></Textures>)",
                        R"(<Draw id="Obj"/>)"),
              SceneOk);
    // The second load builds a new model, so it has to be looked up again.
    model = graph_->FindResourceAs<DXSceneObjModel>("Obj", SceneKind::ObjModel);
    EXPECT_EQ(model->TextureOverrides(), (std::map<std::string, std::string>{{"Obj-Green", "Red"}, {"Green", "Red"}}));
    texels = draw();
    EXPECT_TRUE(RgbNear(texels[1], 1, 0, 0)) << "the part id names the replacement; the bare material name does not";
}

TEST_F(ObjModelSceneTest, SetBufferGoesToTheStageOfItsFirstLetter)
{
    // Loading succeeds in all four cases; the result shows only when the render list is walked.
    // The letter is case-sensitive, a missing shader attribute fails, and a buffer id that is not
    // found is passed over without an error.
    for (const auto& [render, result] : std::vector<std::pair<std::string, HRESULT>>{
             {R"(<SetBuffer id="Obj" shader="Pixel" slot="5" buffer="Light"/>)", SceneOk},
             {R"(<SetBuffer id="Obj" shader="ps" slot="5" buffer="Light"/>)", SceneFail},
             {R"(<SetBuffer id="Obj" slot="5" buffer="Light"/>)", SceneFail},
             {R"(<SetBuffer id="Obj" shader="V" slot="5" buffer="Absent"/>)", SceneOk},
         }) {
        ASSERT_EQ(loadModel("", render), SceneOk);
        EXPECT_EQ(walk(), result) << render;
    }
}

TEST_F(ObjModelSceneTest, MissingObjFileFailsTheLoading)
{
    const auto logPath = folder_ / "ZARN.log";
    // The log goes to the scratch folder before the load so that its message can be read back; the
    // usual name is set again before the checks.
    SetLogFilePath(logPath.string());
    EXPECT_EQ(load(R"(<Sampler id="S"/><ObjModel id="Obj" sampler="S" file="absent.obj"/><StaticVector id="V"/>)", ""),
              SceneFail);
    SetLogFilePath("ZARN.log");
    // Only the sampler is left: the failed model is not added, and loading stops before the vector
    // that follows it.
    EXPECT_EQ(graph_->ResourceCount(), 1u);
    std::ifstream log(logPath);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("absent.obj] can not be converted, error 2"), std::string::npos) << text;
}

// The scene file is found in the program folder, whatever the current folder holds.
TEST_F(ObjModelSceneTest, BareSceneNameLoadsTheProgramFoldersFile)
{
    WriteText(folder_ / "elsewhere" / "Scene.xml",
              R"(<Scene><Resources><StaticVector id="Wrong"/></Resources><Render/></Scene>)");
    WriteText(folder_ / "Scene.xml", R"(<Scene><Resources><StaticVector id="Right"/></Resources><Render/></Scene>)");
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process. It stays on the decoy for both the
    // construction and the loading, and is set back before the first check so that later tests are
    // not affected.
    std::filesystem::current_path(folder_ / "elsewhere");
    graph_ = std::make_unique<DXSceneGraph>("Scene.xml", folder_.string() + "/");
    const HRESULT hr = window_->LoadScene(graph_.get());
    std::filesystem::current_path(before);
    EXPECT_EQ(hr, SceneOk);
    EXPECT_TRUE(graph_->HasResource("Right"));
    EXPECT_FALSE(graph_->HasResource("Wrong"));
}

}  // namespace
