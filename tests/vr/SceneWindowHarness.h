// A scene window for the tests: a DXWindow whose render thread runs under the test
// program's Xvfb with Mesa's software OpenGL. Test code runs on the render thread
// through Run (the only thread with the GL context); the window's hooks answer as the
// test sets them and record what they were told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XvfbServer.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXWindow.h"

namespace zarn::test {

struct CollisionNote {
    std::string plane;
    std::string ray;
    float distance, u, v;
    bool hit;
};

class TestSceneWindow : public DXWindow {
public:
    ~TestSceneWindow() override;

    // Starts the render thread and waits for its opening; the open result.
    HRESULT Open();
    // Runs `step` on the render thread inside a frame; false when the loop has ended.
    bool Run(const std::function<void()>& step) { return RunOnRenderThread(step); }

    HRESULT OnOpen() override { return openAnswer; }
    HRESULT CreateObjects() override { return createAnswer; }
    HRESULT ReleaseObjects() override;
    HRESULT OnRender() override;
    HRESULT OnPresented() override;
    HRESULT EvaluateCondition(const std::string& condition) override;
    HRESULT CustomAction(const std::string& name, Matrix4& world, const XmlConfigNodePtr& node,
                         DXSceneGraph& graph) override;
    HRESULT OnDrawBillboard(DXSceneBillboard& billboard, DXSceneBuffer* world, DXSceneBuffer* view) override;
    void OnCollision(const std::string& planeId, const std::string& rayId, float distance, float u, float v,
                     bool hit) override;
    HRESULT GetExternalTransform(const std::string& id, Matrix4& matrix) override;
    std::shared_ptr<DXSceneBuffer> OnCreateBuffer(const std::string& id) override;

    // Set before Open.
    HRESULT openAnswer = SceneOk;
    HRESULT createAnswer = SceneOk;
    // When set, every frame walks the scene (the base's OnRender); tests that draw a
    // picture of their own walk it once in Run instead.
    bool drawEveryFrame = false;
    // Set from the render thread or before loading.
    std::map<std::string, HRESULT> conditions;  // absent: SceneFalse
    HRESULT customAnswer = SceneOk;
    std::function<HRESULT(DXSceneBillboard&)> billboardHook;
    std::map<std::string, Matrix4> externalTransforms;
    bool supplyBuffers = false;  // extern Buffers are made by the window

    // What the hooks were told; read on the render thread or after it has ended.
    std::vector<std::string> asked;  // conditions and custom steps, in order
    std::vector<CollisionNote> collisions;
    int32_t releaseCalls = 0;
    int32_t renderFailures = 0;
    std::function<HRESULT()> renderHook;  // replaces the scene walk of a frame
    std::function<HRESULT(const std::string&, Matrix4&)> customHook;  // answers "Custom" steps
};

// A window per test, its program folder a scratch folder that also holds Scene.xml.
class SceneWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Configures the window before it opens.
    virtual void beforeOpen(TestSceneWindow&) {}

    // Writes Scene.xml with the resources and render steps and loads it.
    HRESULT load(const std::string& resources, const std::string& render);
    // Writes Scene.xml as given and loads it.
    HRESULT loadText(const std::string& text);
    // One walk of the scene on the render thread; its result.
    HRESULT walk();
    // For each pair: loads the resources with that Render section and expects the
    // walk's result.
    void expectWalks(const std::string& resources, const std::vector<std::pair<std::string, HRESULT>>& cases);
    // One walk of the scene, then the target's texels.
    std::vector<uint32_t> draw(const std::string& target = "Target");

    std::filesystem::path folder_;
    std::unique_ptr<DXSceneGraph> graph_;
    std::unique_ptr<TestSceneWindow> window_;
};

// The RGBA8 content of a texture, top row first; render thread only.
std::vector<uint32_t> ReadTexture(const GpuTexture& texture);
// The content of a GPU buffer; render thread only.
std::vector<uint8_t> ReadBuffer(const GpuBuffer& buffer);
// The floats of a GPU buffer; render thread only.
std::vector<float> ReadFloats(const GpuBuffer& buffer);
// 0xAABBGGRR as it is in memory; the channels of one texel.
inline uint8_t Red(uint32_t texel) { return static_cast<uint8_t>(texel); }
inline uint8_t Green(uint32_t texel) { return static_cast<uint8_t>(texel >> 8); }
inline uint8_t Blue(uint32_t texel) { return static_cast<uint8_t>(texel >> 16); }
// Each channel of `texel` within `tolerance` of (r, g, b) in 0..1.
::testing::AssertionResult RgbNear(uint32_t texel, float r, float g, float b, int32_t tolerance = 3);

// Writes a text file (folders made as needed).
void WriteText(const std::filesystem::path& path, const std::string& text);

// The element of an XML text (read through a scratch file).
XmlConfigNodePtr ParseElement(const std::string& xml);

// Scene.xml pieces: a Buffer of 16 floats holding the identity matrix, and a constant
// buffer of the given floats.
std::string IdentityBuffer(const std::string& id);
std::string FloatBuffer(const std::string& id, const std::vector<float>& values);

}  // namespace zarn::test
