#include "SceneWindowHarness.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "vr/DXSceneBuffer.h"

namespace zarn::test {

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
    asked.push_back("?" + condition);
    const auto it = conditions.find(condition);
    return it == conditions.end() ? SceneFalse : it->second;
}

HRESULT TestSceneWindow::CustomAction(const std::string& name, Matrix4&, const XmlConfigNodePtr&, DXSceneGraph&)
{
    asked.push_back("!" + name);
    return customAnswer;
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

std::vector<uint32_t> ReadTexture(const GpuTexture& texture)
{
    std::vector<uint32_t> texels(static_cast<size_t>(texture.width) * static_cast<size_t>(texture.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(texture.name.get(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(texels.size() * 4),
                      texels.data());
    return texels;
}

::testing::AssertionResult RgbNear(uint32_t texel, float r, float g, float b, int32_t tolerance)
{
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
    auto root = std::make_shared<XmlConfigNode>(std::string());
    ReadXmlConfigFile(path.string(), root);
    return root->GetChildren().empty() ? nullptr : root->GetChildren().front();
}

std::string FloatBuffer(const std::string& id, const std::vector<float>& values)
{
    std::ostringstream xml;
    xml << "<Buffer id=\"" << id << "\" bind=\"CONSTANT\">";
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
