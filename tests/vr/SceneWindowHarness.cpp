/*
 * Opens a real scene window for a test, feeds it scenes written as text and reads the results back
 * from the GPU. SetUp opens the window with its render thread, load writes Scene.xml and builds
 * the graph, and walk and draw then render it as a job on that thread through Run, which returns
 * when the job is done. The window's overrides answer from hooks and fields the test fills in, and
 * several note what they were asked. The readback functions issue GL calls, so they belong inside
 * such a job.
 */
#include "SceneWindowHarness.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneTexture2D.h"

namespace zarn::test {

// The thread must end here, while the hooks and lists of this class still exist: the overrides it
// calls use them, and they are gone before the base destructor runs. The stop request comes first,
// as the join waits for the loop to end.
TestSceneWindow::~TestSceneWindow()
{
    RequestStop();
    JoinRenderThread();
}

HRESULT TestSceneWindow::Open()
{
    StartRenderThread();
    return WaitUntilReady();
}

HRESULT TestSceneWindow::ReleaseObjects()
{
    ++releaseCalls;
    return SceneOk;
}

HRESULT TestSceneWindow::OnRender()
{
    // A hook goes before drawEveryFrame. With neither set the frames draw nothing, so scenes are
    // walked when a test asks and the recorded questions and collisions belong to those walks.
    if (renderHook)
        return renderHook();
    return drawEveryFrame ? DXWindow::OnRender() : SceneOk;
}

HRESULT TestSceneWindow::OnPresented()
{
    // The loop has no pace of its own; a short rest keeps it from taking a whole core
    // while the test waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return SceneOk;
}

HRESULT TestSceneWindow::EvaluateCondition(const std::string& condition)
{
    // Conditions are noted with ? and actions with ! in one list, so a test can check the order
    // between them. A condition the test did not set answers SceneFalse.
    asked.push_back("?" + condition);
    const auto it = conditions.find(condition);
    return it == conditions.end() ? SceneFalse : it->second;
}

HRESULT TestSceneWindow::CustomAction(const std::string& name, Matrix4& world, const XmlConfigNodePtr&, DXSceneGraph&)
{
    asked.push_back("!" + name);
    return customHook ? customHook(name, world) : customAnswer;
}

HRESULT TestSceneWindow::OnDrawBillboard(DXSceneBillboard& billboard, DXSceneBuffer*, DXSceneBuffer*)
{
    return billboardHook ? billboardHook(billboard) : SceneOk;
}

void TestSceneWindow::OnCollision(const std::string& planeId, const std::string& rayId, float distance, float u,
                                  float v, bool hit)
{
    collisions.push_back({planeId, rayId, distance, u, v, hit});
}

HRESULT TestSceneWindow::GetExternalTransform(const std::string& id, Matrix4& matrix)
{
    const auto it = externalTransforms.find(id);
    if (it == externalTransforms.end())
        return DXWindow::GetExternalTransform(id, matrix);
    matrix = it->second;
    return SceneOk;
}

std::shared_ptr<DXSceneBuffer> TestSceneWindow::OnCreateBuffer(const std::string& id)
{
    if (!supplyBuffers)
        return nullptr;
    auto buffer = std::make_shared<DXSceneBuffer>(this, id);
    const float zeros[4] = {};
    return buffer->CreateBuffer(SceneBind::Constant, zeros, sizeof zeros, true) < 0 ? nullptr : buffer;
}

void SceneWindowTest::SetUp()
{
    ZARN_REQUIRE_DISPLAY();
    folder_ = scratchDir();
    window_ = std::make_unique<TestSceneWindow>();
    window_->SetProgramFolder(folder_.string() + "/");
    beforeOpen(*window_);
    ASSERT_EQ(window_->Open(), SceneOk);
}

void SceneWindowTest::TearDown()
{
    // The window goes first: its destructor joins the render thread, and it was given a plain
    // pointer to the graph, which the fixture owns.
    window_.reset();
    graph_.reset();
}

HRESULT SceneWindowTest::load(const std::string& resources, const std::string& render)
{
    return loadText("<Scene><Resources>" + resources + "</Resources><Render>" + render + "</Render></Scene>");
}

HRESULT SceneWindowTest::loadText(const std::string& text)
{
    WriteText(folder_ / "Scene.xml", text);
    graph_ = std::make_unique<DXSceneGraph>("Scene.xml", folder_.string() + "/");
    return window_->LoadScene(graph_.get());
}

HRESULT SceneWindowTest::walk()
{
    // Starts as a failure, so a job that did not run cannot pass for a good walk.
    HRESULT result = SceneFail;
    EXPECT_TRUE(window_->Run([&] { result = window_->RenderSceneGraph(); }));
    return result;
}

void SceneWindowTest::expectWalks(const std::string& resources,
                                  const std::vector<std::pair<std::string, HRESULT>>& cases)
{
    for (const auto& [render, result] : cases) {
        ASSERT_EQ(load(resources, render), SceneOk) << render;
        EXPECT_EQ(walk(), result) << render;
    }
}

std::vector<uint32_t> SceneWindowTest::draw(const std::string& target)
{
    std::vector<uint32_t> texels;
    HRESULT result = SceneFail;
    EXPECT_TRUE(window_->Run([&] {
        // Walk and readback share one job, so no other job comes between them. A target that is
        // not found leaves the vector empty, so check the size before indexing.
        result = window_->RenderSceneGraph();
        auto texture = graph_->FindResourceAs<DXSceneTexture2D>(target, SceneKind::Texture2D);
        if (texture && texture->Texture())
            texels = ReadTexture(*texture->Texture());
    }));
    EXPECT_EQ(result, SceneOk);
    return texels;
}

std::vector<uint32_t> ReadTexture(const GpuTexture& texture)
{
    std::vector<uint32_t> texels(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height));
    // Rows of 4-byte texels need no padding at this alignment; at 8, a width of 3 would turn 12
    // bytes into 16 and overrun the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(texture.name.get(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(texels.size() * 4),
                      texels.data());
    return texels;
}

std::vector<uint8_t> ReadBuffer(const GpuBuffer& buffer)
{
    std::vector<uint8_t> bytes(buffer.size);
    glGetNamedBufferSubData(buffer.name.get(), 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    return bytes;
}

std::vector<float> ReadFloats(const GpuBuffer& buffer)
{
    const std::vector<uint8_t> bytes = ReadBuffer(buffer);
    std::vector<float> floats(bytes.size() / 4);
    std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
    return floats;
}

::testing::AssertionResult RgbNear(uint32_t texel, float r, float g, float b, int32_t tolerance)
{
    // Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. The tolerance counts in such steps
    // for each channel.
    const int32_t want[3] = {static_cast<int32_t>(r * 255.0f + 0.5f), static_cast<int32_t>(g * 255.0f + 0.5f),
                             static_cast<int32_t>(b * 255.0f + 0.5f)};
    const int32_t got[3] = {Red(texel), Green(texel), Blue(texel)};
    for (int i = 0; i < 3; ++i)
        if (std::abs(want[i] - got[i]) > tolerance)
            return ::testing::AssertionFailure() << "texel (" << got[0] << ", " << got[1] << ", " << got[2]
                                                 << "), expected (" << want[0] << ", " << want[1] << ", "
                                                 << want[2] << ")";
    return ::testing::AssertionSuccess();
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

XmlConfigNodePtr ParseElement(const std::string& xml)
{
    const auto path = scratchDir() / "element.xml";
    WriteText(path, xml);
    // A nameless root takes the file's top element as its child, and that child is returned; null
    // means nothing was read.
    auto root = std::make_shared<XmlConfigNode>(std::string());
    ReadXmlConfigFile(path.string(), root);
    return root->GetChildren().empty() ? nullptr : root->GetChildren().front();
}

std::string FloatBuffer(const std::string& id, const std::vector<float>& values)
{
    std::ostringstream xml;
    xml << "<Buffer id=\"" << id << "\" bind=\"CONSTANT\">";
    // The stream prints six significant digits, so a value such as 1.0471976 arrives as 1.0472.
    for (float value : values)
        xml << "<float value=\"" << value << "\"/>";
    xml << "</Buffer>\n";
    return xml.str();
}

std::string IdentityBuffer(const std::string& id)
{
    return FloatBuffer(id, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

}  // namespace zarn::test
