/*
 * Runs a window's drawing on a thread that owns the OpenGL context, and creates the GL buffers,
 * textures, canvases and shaders the scene asks for. StartRenderThread launches RenderThread,
 * which opens the context, reports the result to WaitUntilReady, then repeats frames under the
 * window lock until a stop is requested, and finally releases everything on that same thread.
 * Other threads reach GL by queueing a step through RunOnRenderThread, as LoadScene does. Three
 * locks divide the state: one for the ready flag, one for the step queue and a recursive one for
 * the frame and the scene.
 */
#include "vr/DXWindow.h"

#include "core/String.h"
#include "display/DisplayLog.h"
#include "platform/Files.h"
#include "platform/SdlWindow.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneShaders.h"

namespace {

// The render thread's context: GL 4.5 for clip control, separable programs and
// direct state access.
constexpr int32_t RequiredGlVersion = 45;
constexpr int32_t DefaultTargetSize = 256;

}  // namespace

DXWindow::DXWindow() : programFolder_(zarn::platform::ExecutableFolder())
{
    alphaBlend_.enable = true;
    opaqueBlend_.enable = false;
}

DXWindow::~DXWindow()
{
    // A subclass stops and joins its thread in its own destructor; this is the last
    // safety net for a window that was never shut down.
    RequestStop();
    // The stop request has to come first or the join would never end. Subclasses must join earlier
    // because by now their part is destroyed, and the thread's virtual calls would no longer reach
    // their overrides.
    JoinRenderThread();
}

// --- hooks: the base's answers ---

void DXWindow::SetScreen(int32_t, int32_t, const uint8_t*) {}

HRESULT DXWindow::OnRender()
{
    return RenderSceneGraph();
}

HRESULT DXWindow::OnPresented()
{
    return SceneOk;
}

void DXWindow::OnClose()
{
    vertexShaders_.clear();
    pixelShaders_.clear();
}

void DXWindow::OnSceneLoading() {}
void DXWindow::OnSceneLoaded() {}

// The base counts each condition as true, so an "If" passes until a subclass decides otherwise.
HRESULT DXWindow::EvaluateCondition(const std::string&)
{
    return SceneOk;
}

HRESULT DXWindow::CustomAction(const std::string&, Matrix4&, const XmlConfigNodePtr&, DXSceneGraph&)
{
    return SceneOk;
}

// Not negative, so the base lets the billboard be drawn.
HRESULT DXWindow::OnDrawBillboard(DXSceneBillboard&, DXSceneBuffer*, DXSceneBuffer*)
{
    return SceneOk;
}

// The base supplies no extern resources: the hooks that return an object answer null, those that
// fill a parameter answer SceneNotImpl.
std::shared_ptr<DXSceneStaticVector> DXWindow::OnCreateStaticVector(const std::string&)
{
    return nullptr;
}

std::shared_ptr<DXSceneBuffer> DXWindow::OnCreateBuffer(const std::string&)
{
    return nullptr;
}

std::shared_ptr<DXSceneTexture2D> DXWindow::OnCreateTexture2D(const std::string&)
{
    return nullptr;
}

HRESULT DXWindow::OnCreateSampler(const std::string&, zarn::platform::GlSampler&)
{
    return SceneNotImpl;
}

HRESULT DXWindow::OnCreateVertexShader(const std::string&, zarn::platform::GlProgram&, std::shared_ptr<InputLayout>&)
{
    return SceneNotImpl;
}

HRESULT DXWindow::OnCreatePixelShader(const std::string&, zarn::platform::GlProgram&)
{
    return SceneNotImpl;
}

HRESULT DXWindow::OnCreateGeoShader(const std::string&, zarn::platform::GlProgram&)
{
    return SceneNotImpl;
}

std::shared_ptr<DXSceneModel> DXWindow::OnCreateModel(const std::string&, const std::shared_ptr<DXSceneVertexShader>&)
{
    return nullptr;
}

void DXWindow::OnCollision(const std::string&, const std::string&, float, float, float, bool) {}

// A failure here, unlike the neutral answers above, because there is no matrix to give: an extern
// transform then fails its SetTransform in a window that does not override this.
HRESULT DXWindow::GetExternalTransform(const std::string&, Matrix4&)
{
    return SceneInvalidArg;
}

// --- the render thread ---

void DXWindow::StartRenderThread()
{
    // A thread that has finished but was not joined still counts as joinable, so JoinRenderThread
    // is needed before another start.
    if (renderThread_.joinable())
        return;
    {
        // Both flags are set before the thread exists: a waiter cannot mistake an earlier run's
        // ready_ for this one, and steps asked for during the opening are queued instead of
        // refused.
        std::lock_guard<std::mutex> guard(readyMutex_);
        ready_ = false;
    }
    {
        std::lock_guard<std::mutex> guard(stepsMutex_);
        acceptingSteps_ = true;
    }
    renderThread_ = std::thread([this] { RenderThread(); });
}

HRESULT DXWindow::WaitUntilReady()
{
    // The predicate covers an opening that finished before this call as well as spurious wake-ups.
    // Ready means the context is open; CreateObjects runs only afterwards and may still fail.
    std::unique_lock<std::mutex> guard(readyMutex_);
    readyChanged_.wait(guard, [this] { return ready_; });
    return openResult_.load();
}

bool DXWindow::WaitUntilReady(std::chrono::milliseconds limit, HRESULT& result)
{
    std::unique_lock<std::mutex> guard(readyMutex_);
    if (!readyChanged_.wait_for(guard, limit, [this] { return ready_; }))
        return false;
    result = openResult_.load();
    return true;
}

// Does not ask for a stop itself. The caller must not hold the window lock, since the loop needs
// it to finish its frame, and must not be the render thread, which cannot join itself.
void DXWindow::JoinRenderThread()
{
    if (renderThread_.joinable())
        renderThread_.join();
}

HRESULT DXWindow::OnPrepare()
{
    return SceneOk;
}

void DXWindow::OnUnprepare() {}

// OnUnprepare is called only when the device fails after a successful OnPrepare. A failing OnOpen
// just returns its result, and RenderThread then calls ReleaseDX.
HRESULT DXWindow::OpenDX()
{
    HRESULT hr = OnPrepare();
    if (LogDXResult(hr, "OpenDX.OnPrepare"))
        return hr;
    hr = openDevice();
    if (hr < 0) {
        OnUnprepare();
        return hr;
    }
    hr = OnOpen();
    LogDXResult(hr, "OpenDX.OnOpen");
    return hr;
}

// Leaves partly made members in place on failure; RenderThread's call to ReleaseDX clears them.
HRESULT DXWindow::openDevice()
{
    // A context of its own on a hidden window of this thread.
    video_ = std::make_unique<zarn::platform::SdlVideo>();
    contextWindow_ = std::make_unique<zarn::platform::SdlWindow>();
    std::string error;
    if (!video_->IsUp() || !contextWindow_->Create("ZARN scene", 0, 0, 16, 16, &error, false) ||
        !contextWindow_->CreateGLContext(&error)) {
        // The video system's own error is printed when it did not come up, since the window was
        // then never tried and error is empty.
        DebugPrintA("scene window: %s\n", video_->IsUp() ? error.c_str() : video_->Error().c_str());
        LogDXResult(SceneUnsupported, "OpenDX.D3D11CreateDevice");
        return SceneUnsupported;
    }
    int32_t major = 0, minor = 0;
    zarn::platform::GlVersion(major, minor);
    // Major and minor are folded into one number: 4.6 gives 46 and passes, 3.3 gives 33 and is
    // refused.
    if (major * 10 + minor < RequiredGlVersion) {
        DebugPrintA("scene window: OpenGL %d.%d, 4.5 needed\n", major, minor);
        LogDXResult(SceneUnsupported, "OpenDX.D3D11CreateDevice");
        return SceneUnsupported;
    }
    HRESULT hr = context_.Init();
    if (LogDXResult(hr, "OpenDX.D3D11CreateDevice"))
        return hr;
    context_.SetBlendState(opaqueBlend_);
    hr = CreateTexture("DefaultRenderTarget2DTexture", SceneFormat::R8G8B8A8_UNORM, DefaultTargetSize,
                       DefaultTargetSize, defaultTexture_, false, true, false, 1, 0, SceneBind::Target,
                       SceneUsage::Default);
    if (LogDXResult(hr, "OpenDX.CreateTexture(DefaultRenderTarget2DTexture)"))
        return hr;
    hr = CreateRenderTarget2D(defaultTexture_, defaultTarget2D_);
    LogDXResult(hr, "OpenDX.CreateRenderTarget2D(DefaultRenderTarget2DTexture)");
    return hr;
}

// Must run on the render thread, the one that holds the context. It also serves an opening that
// failed halfway, so members may still be null here.
void DXWindow::ReleaseDX()
{
    // Every GL object goes while the context is current: the scene's resources (the
    // scene is not drawn again once the loop has ended) and the cached shaders.
    if (sceneGraph_) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        sceneGraph_->ReleaseResources();
    }
    vertexShaders_.clear();
    pixelShaders_.clear();
    defaultTarget2D_.reset();
    defaultTexture_.reset();
    // The order matters: the drawing state is released while the window's context exists, then the
    // window goes, and the video system it depends on goes last.
    if (contextWindow_ && contextWindow_->Exists())
        context_.Release();
    contextWindow_.reset();
    video_.reset();
}

void DXWindow::RenderThread()
{
    zarn::platform::LibraryAllocations libraryAllocations;
    // On failure everything is released and the result stored before ready_ is set, so a woken
    // waiter reads the final result and finds no half-open device.
    const HRESULT opened = OpenDX();
    if (opened < 0) {
        ReleaseDX();
        openResult_.store(opened);
    }
    {
        std::lock_guard<std::mutex> guard(readyMutex_);
        ready_ = true;
    }
    readyChanged_.notify_all();
    if (opened < 0) {
        // Wakes callers who queued a step during the opening; their RunOnRenderThread returns
        // false.
        runPendingSteps(false);
        return;
    }
    // A failure only requests the stop: the loop body is then skipped, but ReleaseObjects and
    // ReleaseDX below still run.
    if (LogDXResult(CreateObjects(), "CreateObjects"))
        RequestStop();
    while (!IsStopRequested()) {
        HRESULT hr;
        {
            // Held for the whole frame, so a scene change made under this lock falls between
            // frames. Steps run first and their effects show in the same frame.
            std::lock_guard<std::recursive_mutex> guard(lock_);
            runPendingSteps(true);
            hr = OnRender();
            if (!LogDXResult(hr, "OnRender")) {
                context_.Flush();
                hr = OnPresented();
                LogDXResult(hr, "OnPresented");
            }
        }
        // hr is the failure of OnRender or, if that succeeded, the result of OnPresented; a
        // negative value of either ends the loop.
        if (LogDXResult(hr, "Render"))
            RequestStop();
    }
    // Has to precede the releases: it closes the queue, so no later step can expect objects that
    // are going away.
    runPendingSteps(false);
    LogDXResult(ReleaseObjects(), "ReleaseObjects");
    ReleaseDX();
}

bool DXWindow::RunOnRenderThread(std::function<void()> step)
{
    // The queue holds a pointer to this local, which stays valid because the function does not
    // return before finished is set. Calling this from the render thread would wait for itself
    // forever.
    PendingStep pending{std::move(step)};
    std::unique_lock<std::mutex> guard(stepsMutex_);
    if (!acceptingSteps_)
        return false;
    steps_.push_back(&pending);
    stepFinished_.wait(guard, [&pending] { return pending.finished; });
    return pending.ran;
}

void DXWindow::runPendingSteps(bool loopRunning)
{
    std::deque<PendingStep*> steps;
    {
        std::lock_guard<std::mutex> guard(stepsMutex_);
        // Swapping the queue out lets steps run without stepsMutex_, so other threads can keep
        // queueing; what they add waits for the next frame.
        steps.swap(steps_);
        if (!loopRunning)
            acceptingSteps_ = false;
    }
    // Once the loop has ended, steps still waiting are only woken: the objects they
    // would use are being released.
    for (PendingStep* pending : steps)
        if (loopRunning) {
            pending->step();
            pending->ran = true;
        }
    if (steps.empty())
        return;
    {
        // finished is set under the mutex so that no wake-up is missed, and only after ran has its
        // value. Once the mutex is released the callers may return and their PendingStep objects
        // vanish, so the pointers must not be used again.
        std::lock_guard<std::mutex> guard(stepsMutex_);
        for (PendingStep* pending : steps)
            pending->finished = true;
    }
    stepFinished_.notify_all();
}

HRESULT DXWindow::LoadScene(DXSceneGraph* graph)
{
    // Stays SceneFail if the step is refused or never run. Capturing result by reference works
    // because RunOnRenderThread blocks until the step is done with. A null graph detaches the
    // current scene and gives SceneOk.
    HRESULT result = SceneFail;
    RunOnRenderThread([this, graph, &result] {
        OnSceneLoading();
        AttachSceneGraph(graph);
        result = graph ? graph->Load(this) : SceneOk;
        OnSceneLoaded();
    });
    return result;
}

HRESULT DXWindow::RenderSceneGraph()
{
    // The render loop already holds this lock when it gets here through OnRender, which is why the
    // mutex is recursive.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!sceneGraph_)
        return SceneOk;
    const HRESULT hr = sceneGraph_->Render(this, sceneGraph_->GetRenderRoot(), nullptr, Matrix4::Identity());
    LogDXResult(hr, "SceneGraph::Render");
    return hr;
}

HRESULT DXWindow::Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node, DXSceneGraph& graph)
{
    if (name == "If") {
        HRESULT result = SceneOk;
        // Empty pieces, as in "a,,b", are skipped, and a list with no names at all answers
        // SceneOk. A negative answer ends the evaluation and is returned.
        for (const std::string& condition : SplitAny(node->GetAttribute("condition"), ",")) {
            if (condition.empty())
                continue;
            result = EvaluateCondition(condition);
            if (result < 0)
                break;
        }
        return result;
    }
    if (name == "Custom")
        return CustomAction(node->GetAttribute("render"), world, node, graph);
    return SceneOk;
}

// --- the device ---

HRESULT DXWindow::CreateBuffer(const std::string& name, uint32_t byteWidth, uint32_t bindFlags, const void* data,
                               GpuBufferPtr& out)
{
    // As the other API does: an empty buffer is refused.
    if (byteWidth == 0)
        return SceneInvalidArg;
    auto buffer = std::make_shared<GpuBuffer>();
    // Takes any error left by earlier calls, so the check below reports only this buffer's
    // creation.
    zarn::platform::GlTakeError();
    GLuint id = 0;
    glCreateBuffers(1, &id);
    buffer->name.reset(id);
    // Constant buffers are rewritten often; the others are written once.
    glNamedBufferData(id, byteWidth, data, (bindFlags & SceneBind::Constant) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    const HRESULT hr = zarn::platform::GlTakeError();
    if (hr < 0)
        return hr;
    buffer->size = byteWidth;
    buffer->bindFlags = bindFlags;
    SetDebugObjectName(GL_BUFFER, id, name);
    // Assigned only on success; after a failure the caller's pointer is unchanged.
    out = std::move(buffer);
    return SceneOk;
}

HRESULT DXWindow::CreateTexture(const std::string& name, SceneFormat format, int32_t width, int32_t height,
                                GpuTexturePtr& out, bool shaderView, bool targetView, bool depthView,
                                int32_t mipLevels, uint32_t cpuAccess, uint32_t bindFlags, SceneUsage usage)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const bool depthFormat = format == SceneFormat::D24_UNORM_S8_UINT;
    // What the other API refuses: no size, too large, views the bind flags do not
    // allow, a depth format read by shaders or a colour one as depth.
    if (width <= 0 || height <= 0 || width > maxSize || height > maxSize || mipLevels < 0 ||
        (shaderView && !(bindFlags & SceneBind::Shader)) || (targetView && !(bindFlags & SceneBind::Target)) ||
        (depthView && !(bindFlags & SceneBind::Depth)) || (depthFormat && (shaderView || targetView)) ||
        (depthView && !depthFormat)) {
        LogDXResult(SceneInvalidArg, "CreateTexture.CreateTexture2D()");
        return SceneInvalidArg;
    }
    // Counts the levels down to 1 pixel from the longer side: 300 x 200 goes 300, 150, 75, 37, 18,
    // 9, 4, 2, 1, which makes 9.
    int32_t fullChain = 1;
    for (int32_t size = std::max(width, height); size > 1; size /= 2)
        ++fullChain;
    // Zero asks for the full chain and larger requests are cut to it, since GL refuses more levels
    // than the size allows: for 300 x 200 both 0 and 12 become 9.
    const int32_t levels = mipLevels == 0 || mipLevels > fullChain ? fullChain : mipLevels;
    auto texture = std::make_shared<GpuTexture>();
    zarn::platform::GlTakeError();
    GLuint id = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &id);
    texture->name.reset(id);
    const GlFormat gl = GlFormatOf(format);
    // Immutable storage: size, format and level count are fixed from here on, and no pixels are
    // uploaded yet.
    glTextureStorage2D(id, levels, gl.internal, width, height);
    // Integer textures cannot be filtered linearly; with a linear filter GL treats them as
    // incomplete, so they get nearest.
    const bool integer = format == SceneFormat::R8_UINT;
    glTextureParameteri(id, GL_TEXTURE_MIN_FILTER, integer ? GL_NEAREST : (levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR));
    glTextureParameteri(id, GL_TEXTURE_MAG_FILTER, integer ? GL_NEAREST : GL_LINEAR);
    glTextureParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (const HRESULT hr = zarn::platform::GlTakeError(); hr < 0) {
        LogDXResult(hr, "CreateTexture.CreateTexture2D()");
        return hr;
    }
    texture->width = width;
    texture->height = height;
    texture->format = format;
    texture->mipLevels = levels;
    texture->bindFlags = bindFlags;
    texture->cpuAccess = cpuAccess;
    texture->usage = usage;
    texture->shaderView = shaderView;
    texture->targetView = targetView;
    texture->depthView = depthView;
    SetDebugObjectName(GL_TEXTURE, id, name);
    out = std::move(texture);
    return SceneOk;
}

HRESULT DXWindow::CreateRenderTarget2D(const GpuTexturePtr& texture, Canvas2DPtr& out)
{
    // A canvas needs one of the two 8-bit four-channel colour formats; a null texture gets the
    // same error code.
    if (!texture || (texture->format != SceneFormat::R8G8B8A8_UNORM && texture->format != SceneFormat::B8G8R8A8_UNORM))
        return SceneBadPixelFormat;
    auto canvas = std::make_shared<Canvas2D>(texture);
    if (!canvas->IsValid())
        return SceneOutOfMemory;
    out = std::move(canvas);
    return SceneOk;
}

std::shared_ptr<DXSceneVertexShader> DXWindow::GetVertexShader(const std::string& fileName,
                                                               const std::string& shaderId, const std::string& layout)
{
    // The file name alone is the key, so the first request for a file decides the shader id and
    // layout that later callers get. Failed compiles are not stored and are tried again on the
    // next request.
    if (const auto it = vertexShaders_.find(fileName); it != vertexShaders_.end())
        return it->second;
    auto shader = std::make_shared<DXSceneVertexShader>(this, shaderId);
    if (LogDXResult(shader->Compile(fileName, shaderId, layout), "GetVertexShader.Create()"))
        return nullptr;
    vertexShaders_.emplace(fileName, shader);
    return shader;
}

std::shared_ptr<DXScenePixelShader> DXWindow::GetPixelShader(const std::string& fileName, const std::string& shaderId)
{
    if (const auto it = pixelShaders_.find(fileName); it != pixelShaders_.end())
        return it->second;
    auto shader = std::make_shared<DXScenePixelShader>(this, shaderId);
    if (LogDXResult(shader->Compile(fileName, shaderId), "GetPixelShader.Create()"))
        return nullptr;
    pixelShaders_.emplace(fileName, shader);
    return shader;
}

void DXWindow::SetDebugObjectName(GLenum identifier, GLuint name, const std::string& label)
{
    if (name == 0 || label.empty())
        return;
    // The length is passed explicitly, so GL does not look for a terminating zero.
    glObjectLabel(identifier, name, static_cast<GLsizei>(label.size()), label.data());
}

std::string DXWindow::ResolveProgramFile(const std::string& name) const
{
    // Absolute names pass through, and so does any name when no program folder is known. Otherwise
    // the folder is put in front with one slash: "data" or "data/" with "a.png" both give
    // "data/a.png".
    if (name.empty() || name[0] == '/' || programFolder_.empty())
        return name;
    return programFolder_.back() == '/' ? programFolder_ + name : programFolder_ + "/" + name;
}
