// The base of a window that draws the scene graph of Scene.xml on a render thread of
// its own: the thread's OpenGL context (on a hidden window), the drawing state, a
// default 256 x 256 target with a 2D canvas, the two blend states, the window lock,
// the shader caches and the render loop, plus the hooks a subclass answers (where the
// pictures go, named conditions and custom steps of the scene, resources it supplies
// instead of the scene file, collisions and billboards).
//
// Threads: the render thread opens the context, creates the subclass's objects and
// runs the frames; the application starts and stops it and loads the scene under the
// window lock; the emulation thread only hands pictures over (SetScreen), never GL.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display/Matrices.h"
#include "vr/SceneContext.h"
#include "vr/SceneGpu.h"
#include "vr/XmlConfigNode.h"

class DXSceneGraph;
class DXSceneBillboard;
class DXSceneBuffer;
class DXSceneModel;
class DXScenePixelShader;
class DXSceneStaticVector;
class DXSceneTexture2D;
class DXSceneVertexShader;
class KeyboardManager;
namespace ZARNMenu {
class GUIManager;
}
namespace zarn::platform {
class SdlVideo;
class SdlWindow;
}  // namespace zarn::platform

class DXWindow {
public:
    DXWindow();
    virtual ~DXWindow();
    DXWindow(const DXWindow&) = delete;
    DXWindow& operator=(const DXWindow&) = delete;

    // Not owned; set before the render thread starts. The base does not use them.
    void SetManagers(KeyboardManager* keyboard, ZARNMenu::GUIManager* menu)
    {
        keyboardManager_ = keyboard;
        menuManager_ = menu;
    }

    // --- hooks ---
    // A finished emulator picture, on the emulation thread.
    virtual void SetScreen(int32_t width, int32_t height, const uint8_t* pixels);
    // On the render thread under the window lock; the base draws the scene graph.
    virtual HRESULT OnRender();
    virtual HRESULT OnPresented();
    // Before the context is made: what needs no OpenGL (a headset's runtime), so that
    // an opening that fails there costs no context. A failure undoes its own part;
    // OnUnprepare undoes it when the context then fails (before OnOpen).
    virtual HRESULT OnPrepare();
    virtual void OnUnprepare();
    virtual HRESULT OnOpen() = 0;
    virtual void OnClose();
    virtual void OnSceneLoading();
    virtual void OnSceneLoaded();
    // SceneOk for true, SceneFalse for false, negative on failure.
    virtual HRESULT EvaluateCondition(const std::string& condition);
    virtual HRESULT CustomAction(const std::string& name, Matrix4& world, const XmlConfigNodePtr& node,
                                 DXSceneGraph& graph);
    // A negative answer skips that billboard for this frame.
    virtual HRESULT OnDrawBillboard(DXSceneBillboard& billboard, DXSceneBuffer* world, DXSceneBuffer* view);
    virtual HRESULT CreateObjects() = 0;
    virtual HRESULT ReleaseObjects() = 0;
    // Resources marked extern in the scene file.
    virtual std::shared_ptr<DXSceneStaticVector> OnCreateStaticVector(const std::string& id);
    virtual std::shared_ptr<DXSceneBuffer> OnCreateBuffer(const std::string& id);
    virtual std::shared_ptr<DXSceneTexture2D> OnCreateTexture2D(const std::string& id);
    virtual HRESULT OnCreateSampler(const std::string& id, zarn::platform::GlSampler& sampler);
    virtual HRESULT OnCreateVertexShader(const std::string& id, zarn::platform::GlProgram& shader,
                                         std::shared_ptr<InputLayout>& layout);
    virtual HRESULT OnCreatePixelShader(const std::string& id, zarn::platform::GlProgram& shader);
    virtual HRESULT OnCreateGeoShader(const std::string& id, zarn::platform::GlProgram& shader);
    virtual std::shared_ptr<DXSceneModel> OnCreateModel(const std::string& id,
                                                        const std::shared_ptr<DXSceneVertexShader>& layoutShader);
    // Every frame in which a ray hits a plane, and once when it stops hitting it.
    virtual void OnCollision(const std::string& planeId, const std::string& rayId, float distance, float u, float v,
                             bool hit);
    virtual HRESULT GetExternalTransform(const std::string& id, Matrix4& matrix);

    // --- the render thread ---
    // Starts the render thread; the caller then waits with WaitUntilReady.
    void StartRenderThread();
    // Waits without a time limit until the opening has finished; returns the open result.
    HRESULT WaitUntilReady();
    // The same within a time; false when the opening has not finished by then.
    bool WaitUntilReady(std::chrono::milliseconds limit, HRESULT& result);
    HRESULT GetOpenResult() const { return openResult_.load(); }
    // The render loop ends after the frame in progress.
    void RequestStop() { stop_.store(true); }
    bool IsStopRequested() const { return stop_.load(); }
    void JoinRenderThread();

    // Runs `step` on the render thread at the start of its next frame, under the window
    // lock, and waits for it: GL objects can only be made where the context is current.
    // A step asked for while the window is still opening waits for the first frame.
    // False (and `step` not run) when the thread was not started, failed to open or has
    // left its loop. The caller must not hold the window lock.
    bool RunOnRenderThread(std::function<void()> step);
    // Loads the scene as the application does after a successful start: on the render
    // thread under the window lock, OnSceneLoading, attaching, Load and OnSceneLoaded.
    // The result of Load, or SceneFail when the render loop is not running.
    HRESULT LoadScene(DXSceneGraph* graph);

    HRESULT OpenDX();
    void ReleaseDX();
    void RenderThread();
    // The scene walk from the render root under the window lock; SceneOk without a graph.
    HRESULT RenderSceneGraph();
    // The "Window" element of the scene: "If" and "Custom".
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node, DXSceneGraph& graph);

    // --- the device ---
    HRESULT CreateBuffer(const std::string& name, uint32_t byteWidth, uint32_t bindFlags, const void* data,
                         GpuBufferPtr& out);
    HRESULT CreateTexture(const std::string& name, SceneFormat format, int32_t width, int32_t height,
                          GpuTexturePtr& out, bool shaderView, bool targetView, bool depthView, int32_t mipLevels,
                          uint32_t cpuAccess, uint32_t bindFlags, SceneUsage usage);
    // A 2D canvas on the texture (premultiplied alpha), uploaded at each EndDraw.
    HRESULT CreateRenderTarget2D(const GpuTexturePtr& texture, Canvas2DPtr& out);
    std::shared_ptr<DXSceneVertexShader> GetVertexShader(const std::string& fileName, const std::string& shaderId,
                                                         const std::string& layout);
    std::shared_ptr<DXScenePixelShader> GetPixelShader(const std::string& fileName, const std::string& shaderId);
    // Names a GL object for debuggers; nothing for an empty name or no object.
    static void SetDebugObjectName(GLenum identifier, GLuint name, const std::string& label);

    SceneContext& Context() { return context_; }
    std::recursive_mutex& Lock() { return lock_; }
    void AttachSceneGraph(DXSceneGraph* graph) { sceneGraph_ = graph; }
    DXSceneGraph* GetSceneGraph() const { return sceneGraph_; }
    const SceneBlendState& AlphaBlend() const { return alphaBlend_; }
    const SceneBlendState& OpaqueBlend() const { return opaqueBlend_; }
    const GpuTexturePtr& DefaultRenderTarget() const { return defaultTexture_; }
    const Canvas2DPtr& DefaultRenderTarget2D() const { return defaultTarget2D_; }
    // Shader and model files named without a folder are found here (the program folder).
    void SetProgramFolder(std::string folder) { programFolder_ = std::move(folder); }
    const std::string& GetProgramFolder() const { return programFolder_; }
    std::string ResolveProgramFile(const std::string& name) const;

protected:
    KeyboardManager* keyboardManager_ = nullptr;
    ZARNMenu::GUIManager* menuManager_ = nullptr;

private:
    // The context and the default target, between OnPrepare and OnOpen.
    HRESULT openDevice();

    std::thread renderThread_;
    std::atomic<bool> stop_{false};
    std::mutex readyMutex_;
    std::condition_variable readyChanged_;
    bool ready_ = false;
    std::atomic<HRESULT> openResult_{SceneOk};

    struct PendingStep {
        std::function<void()> step;
        bool finished = false;
        bool ran = false;
    };
    void runPendingSteps(bool loopRunning);
    std::mutex stepsMutex_;
    std::condition_variable stepFinished_;
    std::deque<PendingStep*> steps_;
    bool acceptingSteps_ = false;  // from the start of the thread to the end of its loop

    std::unique_ptr<zarn::platform::SdlVideo> video_;
    std::unique_ptr<zarn::platform::SdlWindow> contextWindow_;
    SceneContext context_;
    GpuTexturePtr defaultTexture_;
    Canvas2DPtr defaultTarget2D_;
    SceneBlendState alphaBlend_;
    SceneBlendState opaqueBlend_;
    DXSceneGraph* sceneGraph_ = nullptr;
    std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<DXSceneVertexShader>> vertexShaders_;
    std::map<std::string, std::shared_ptr<DXScenePixelShader>> pixelShaders_;
    std::string programFolder_;
};
