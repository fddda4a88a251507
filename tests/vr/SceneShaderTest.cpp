// Shader resources: the built-in shaders, files from the program folder, and the
// window's shader caches.
#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "vr/BuiltinShaders.h"
#include "vr/DXSceneShaders.h"

namespace {

using namespace zarn::test;

using SceneShaderTest = SceneWindowTest;

const char* const RedPixels = "layout(location = 0) out vec4 outColor;\nvoid Red() { outColor = vec4(1, 0, 0, 1); }\n";

TEST_F(SceneShaderTest, EveryBuiltinShaderCompiles)
{
    size_t count = 0;
    const BuiltinShader* shaders = BuiltinShaders(count);
    // Pins the size of the table, so adding or removing a built-in shader means changing this
    // number.
    ASSERT_EQ(count, 24u);
    ASSERT_TRUE(window_->Run([&] {
        for (size_t i = 0; i < count; ++i) {
            const BuiltinShader& builtin = shaders[i];
            HRESULT hr = SceneFail;
            if (builtin.stage == ShaderStage::Vertex)
                hr = DXSceneVertexShader(window_.get(), "V").Compile(builtin.fileName, "main", "PNT");
            else if (builtin.stage == ShaderStage::Pixel)
                hr = DXScenePixelShader(window_.get(), "P").Compile(builtin.fileName, "main");
            else
                hr = DXSceneGeoShader(window_.get(), "G").Compile(builtin.fileName, "main");
            EXPECT_EQ(hr, SceneOk) << builtin.fileName;
            // The lookup must lead back to this very entry. Two entries with one file name would
            // fail here, since a name finds one of them.
            EXPECT_EQ(GetBuiltinShader(builtin.fileName), &builtin);
        }
    }));
    // Neither another letter case nor a name without its extension finds a built-in.
    EXPECT_FALSE(GetBuiltinShader("billboardpixelshader.hlsl"));
    EXPECT_FALSE(GetBuiltinShader("BillboardPixelShader"));
}

TEST_F(SceneShaderTest, BuiltinNamesNeverReadTheDiscAndOtherNamesDo)
{
    // This text cannot compile, so the SceneOk below shows that the file is not read.
    WriteText(folder_ / "BillboardPixelShader.hlsl", "this is not a shader");
    ASSERT_TRUE(window_->Run([&] {
        DXScenePixelShader shader(window_.get(), "P");
        EXPECT_EQ(shader.Compile("BillboardPixelShader.hlsl", "BillboardPixelShader"), SceneOk);
        // No file of this name is there yet. The result relies on a file system that tells letter
        // cases apart, or the file written above would be found.
        EXPECT_EQ(shader.Compile("billboardpixelshader.hlsl", "Red"), SceneFileNotFound)
            << "another letter case is a file name";
    }));
    WriteText(folder_ / "billboardpixelshader.hlsl", RedPixels);
    ASSERT_TRUE(window_->Run([&] {
        DXScenePixelShader shader(window_.get(), "P");
        EXPECT_EQ(shader.Compile("billboardpixelshader.hlsl", "Red"), SceneOk);
        EXPECT_EQ(shader.Compile("BillboardPixelShader.hlsl", "x"), SceneOk) << "the function name of a built-in";
    }));
}

TEST_F(SceneShaderTest, CompileFailures)
{
    WriteText(folder_ / "Red.glsl", RedPixels);
    WriteText(folder_ / "Broken.glsl", "void Broken() { undeclared = 1; }\n");
    const std::string longName(256, 'f');
    ASSERT_TRUE(window_->Run([&] {
        DXScenePixelShader pixel(window_.get(), "P");
        EXPECT_EQ(pixel.Compile("Red.glsl", "Red"), SceneOk);
        // A file that is read but does not compile gives SceneFail, while the bad arguments below
        // give SceneInvalidArg.
        EXPECT_EQ(pixel.Compile("Broken.glsl", "Broken"), SceneFail);
        EXPECT_EQ(pixel.Compile("Red.glsl", "Red(); } void x("), SceneInvalidArg) << "a name, nothing else";
        EXPECT_EQ(pixel.Compile("Red.glsl", longName), SceneInvalidArg) << "at most 255 characters";
        EXPECT_EQ(pixel.Compile("PlaneVertexShader.hlsl", "main"), SceneInvalidArg) << "a built-in of another stage";
        DXSceneVertexShader vertex(window_.get(), "V");
        EXPECT_EQ(vertex.Compile("PlaneVertexShader.hlsl", "main", "PXT"), SceneInvalidArg);
        EXPECT_FALSE(vertex.Layout());
        // An element needs both file and func; leaving out either is refused.
        EXPECT_EQ(DXScenePixelShader(window_.get(), "P").Create(ParseElement(R"(<PixelShader file="Red.glsl"/>)")),
                  SceneInvalidArg);
        EXPECT_EQ(DXScenePixelShader(window_.get(), "P").Create(ParseElement(R"(<PixelShader func="Red"/>)")),
                  SceneInvalidArg);
    }));
}

TEST_F(SceneShaderTest, CachesHoldOneShaderPerFileAndRetryFailures)
{
    ASSERT_TRUE(window_->Run([&] {
        // Id and layout play no part in the search. The second request gets the first object, with
        // the id One and the 16 + 12 + 8 = 36 bytes of PNT, not the 24 of PT.
        auto first = window_->GetVertexShader("PlaneVertexShader.hlsl", "One", "PNT");
        auto second = window_->GetVertexShader("PlaneVertexShader.hlsl", "Two", "PT");
        ASSERT_TRUE(first);
        EXPECT_EQ(first, second) << "a hit whatever id and layout are asked for";
        EXPECT_EQ(second->GetId(), "One");
        EXPECT_EQ(second->VertexSize(), 36u);
        // Late.glsl does not exist yet, and the failure must not be stored, or the request after
        // the file is written would fail too.
        EXPECT_FALSE(window_->GetPixelShader("Late.glsl", "Red"));
    }));
    WriteText(folder_ / "Late.glsl", RedPixels);
    ASSERT_TRUE(window_->Run([&] {
        auto late = window_->GetPixelShader("Late.glsl", "Red");
        ASSERT_TRUE(late) << "a failed file is tried again";
        EXPECT_EQ(window_->GetPixelShader("Late.glsl", "Red"), late);
        // The test's own pointer keeps the old shader alive, so the new one cannot get its address
        // and the comparison below means something.
        window_->OnClose();
        EXPECT_NE(window_->GetPixelShader("Late.glsl", "Red"), late) << "closing empties the caches";
    }));
}

}  // namespace
