/*
 * Creates a GPU texture, either empty or filled from a PNG file or from pixels in memory, and
 * carries out the scene words that use it as a drawing target. ReadSettings turns attributes into
 * flags, and Create picks LoadFromFile or CreateEmpty by the presence of "source". Both obtain
 * texture_ from the window and, if asked, put a 2D canvas on top of it. Action works on these two
 * members: clearing and binding need a target view on the texture, while the 2D words need the
 * canvas.
 */
#include "vr/DXSceneTexture2D.h"

#include "display/DisplayLog.h"
#include "platform/PngFile.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXWindow.h"

DXSceneTexture2D::DXSceneTexture2D(DXWindow* window, std::string id, std::string baseFolder)
    : DXSceneObject(window, std::move(id)), baseFolder_(std::move(baseFolder))
{
}

// Words are searched for as substrings, so "shader,target" and "shader|target" mean the same.
// Attributes with unknown content raise no error.
DXSceneTexture2D::Settings DXSceneTexture2D::ReadSettings(const XmlConfigNodePtr& node)
{
    Settings s;
    const std::string& binding = node->GetAttribute("binding");
    if (!binding.empty()) {
        static constexpr struct {
            const char* word;
            uint32_t flag;
        } words[] = {{"shader", SceneBind::Shader},   {"target", SceneBind::Target},     {"index", SceneBind::Index},
                     {"vertex", SceneBind::Vertex},   {"const", SceneBind::Constant},    {"depth", SceneBind::Depth},
                     {"stencil", SceneBind::Depth},   {"stream", SceneBind::Stream},     {"encoder", SceneBind::Encoder},
                     {"decoder", SceneBind::Decoder}, {"unordered", SceneBind::Unordered}};
        // A binding attribute replaces the default flags instead of adding to them: "shader depth"
        // gives exactly Shader and Depth, and "d2d" alone gives no flags but asks for a canvas.
        s.bindFlags = 0;
        for (const auto& entry : words)
            if (binding.find(entry.word) != std::string::npos)
                s.bindFlags |= entry.flag;
        s.canvas = binding.find("d2d") != std::string::npos;
    }
    const std::string& cpu = node->GetAttribute("cpu");
    if (cpu.find("read") != std::string::npos)
        s.cpuAccess |= SceneCpu::Read;
    if (cpu.find("write") != std::string::npos)
        s.cpuAccess |= SceneCpu::Write;
    const std::string& usage = node->GetAttribute("usage");
    static constexpr const char* usages[] = {"default", "immutable", "dynamic", "staging"};
    // The position in the list is cast to SceneUsage, so its order must follow the enum's values;
    // "dynamic" gives 2. The first match wins if several words are present.
    for (int i = 0; i < 4; ++i)
        if (usage.find(usages[i]) != std::string::npos) {
            s.usage = static_cast<SceneUsage>(i);
            break;
        }
    if (node->HasAttribute("mipmaps"))
        s.mipLevels = ReadSceneInt32(node->GetAttribute("mipmaps"));
    s.width = ReadSceneInt32(node->GetAttribute("width"));
    s.height = ReadSceneInt32(node->GetAttribute("height"));
    const std::string& format = node->GetAttribute("format");
    // Any other text leaves the format that Settings starts with.
    if (format == "R8_UNORM")
        s.format = SceneFormat::R8_UNORM;
    else if (format == "D24_UNORM_S8_UINT")
        s.format = SceneFormat::D24_UNORM_S8_UINT;
    else if (format == "B8G8R8A8_UNORM")
        s.format = SceneFormat::B8G8R8A8_UNORM;
    return s;
}

HRESULT DXSceneTexture2D::Create(const XmlConfigNodePtr& node)
{
    const Settings s = ReadSettings(node);
    const std::string& source = node->GetAttribute("source");
    // The folder and the name are joined as they stand, with no separator added. Width and height
    // from the node are not passed on, since the picture brings its own size.
    if (!source.empty())
        return LoadFromFile(baseFolder_ + source, s.format, s.mipLevels, s.cpuAccess, s.bindFlags, s.usage, s.canvas);
    return CreateEmpty(s.format, s.width, s.height, s.mipLevels, s.cpuAccess, s.bindFlags, s.usage, s.canvas);
}

HRESULT DXSceneTexture2D::CreateEmpty(SceneFormat format, int32_t width, int32_t height, int32_t mipLevels,
                                      uint32_t cpuAccess, uint32_t bindFlags, SceneUsage usage, bool canvas)
{
    HRESULT hr = window_->CreateTexture(id_, format, width, height, texture_, (bindFlags & SceneBind::Shader) != 0,
                                        (bindFlags & SceneBind::Target) != 0, (bindFlags & SceneBind::Depth) != 0,
                                        mipLevels, cpuAccess, bindFlags, usage);
    // The canvas draws into texture_, so it can be made only once the texture exists. If it fails,
    // the error is returned although the texture has been created.
    if (hr >= 0 && canvas)
        hr = window_->CreateRenderTarget2D(texture_, canvas_);
    return hr;
}

// The picture is decoded and the format checked before CreateTexture is called, so a missing file
// or an unsuitable format leaves the current texture_ as it was.
HRESULT DXSceneTexture2D::LoadFromFile(const std::string& path, SceneFormat format, int32_t mipLevels,
                                       uint32_t cpuAccess, uint32_t bindFlags, SceneUsage usage, bool canvas)
{
    std::vector<uint8_t> rgba;
    int32_t width = 0, height = 0;
    std::string why;
    errno = 0;
    if (!zarn::platform::ReadPngFile(path, rgba, width, height, &why)) {
        // A failure that sets errno, such as a missing file, becomes a file error; one that leaves
        // it at 0 becomes a plain SceneFail.
        const HRESULT hr = errno ? SceneFileError(errno) : SceneFail;
        LogDXResult(hr, "DXWindow.LoadTexture()");
        DebugPrintA("%s\n", why.c_str());
        return hr;
    }
    // The picture becomes the texture's format: RGBA as it is, BGRA through the
    // upload, one channel from the red one.
    if (format == SceneFormat::D24_UNORM_S8_UINT || format == SceneFormat::R8_UINT) {
        LogDXResult(SceneInvalidArg, "DXWindow.LoadTexture()");
        return SceneInvalidArg;
    }
    // CPU write access is added to whatever the caller asked for, as the pixels are uploaded after
    // creation.
    HRESULT hr = window_->CreateTexture(id_, format, width, height, texture_, (bindFlags & SceneBind::Shader) != 0,
                                        (bindFlags & SceneBind::Target) != 0, (bindFlags & SceneBind::Depth) != 0,
                                        mipLevels, cpuAccess | SceneCpu::Write, bindFlags, usage);
    if (hr < 0)
        return hr;
    zarn::platform::GlTakeError();
    // Unpack settings are context state and may remain from another upload. These values describe
    // tightly packed rows: a picture 3 pixels wide has rows of exactly 12 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTextureSubImage2D(texture_->name.get(), 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Only level 0 was uploaded, so the smaller levels are generated from it. The test uses the
    // level count the texture really has, not the requested one.
    if (texture_->mipLevels > 1)
        glGenerateTextureMipmap(texture_->name.get());
    hr = zarn::platform::GlTakeError();
    if (LogDXResult(hr, "DXWindow.LoadTexture()"))
        return hr;
    if (canvas)
        hr = window_->CreateRenderTarget2D(texture_, canvas_);
    return hr;
}

// rgba must hold width * height * 4 bytes in tightly packed rows; a 2 x 2 picture reads 16. The
// texture gets a single level and can only be sampled, not drawn to.
HRESULT DXSceneTexture2D::LoadFromPixels(const uint8_t* rgba, int32_t width, int32_t height)
{
    HRESULT hr = window_->CreateTexture(id_, SceneFormat::R8G8B8A8_UNORM, width, height, texture_, true, false, false,
                                        1, 0, SceneBind::Shader, SceneUsage::Default);
    if (hr < 0)
        return hr;
    zarn::platform::GlTakeError();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTextureSubImage2D(texture_->name.get(), 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return zarn::platform::GlTakeError();
}

// Returns null alike for no id, an unknown id and a texture without a depth view, and the callers
// then go on without depth. The pointer does not own the texture: the local shared_ptr ends on
// return, so use it at once and do not store it.
const GpuTexture* DXSceneTexture2D::depthStencilOf(const XmlConfigNodePtr& node, DXSceneGraph& graph) const
{
    const std::string& id = node->GetAttribute("depthstencil");
    if (id.empty())
        return nullptr;
    auto texture = graph.FindResourceAs<DXSceneTexture2D>(id, SceneKind::Texture2D);
    if (!texture || !texture->texture_ || !texture->texture_->depthView)
        return nullptr;
    return texture->texture_.get();
}

HRESULT DXSceneTexture2D::Action(Matrix4&, const std::string& name, const XmlConfigNodePtr& node,
                                 const DXSceneObjectPtr&, DXSceneGraph& graph)
{
    SceneContext& context = window_->Context();
    if (name == "ClearRenderTarget") {
        const GpuTexture* depth = depthStencilOf(node, graph);
        // Opaque black unless overridden per channel: with only r="1" the clear colour is (1, 0,
        // 0, 1).
        float colour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        static constexpr const char* parts[] = {"r", "g", "b", "a"};
        for (int i = 0; i < 4; ++i)
            if (const std::string& text = node->GetAttribute(parts[i]); !text.empty())
                colour[i] = ReadSceneFloat(text);
        if (texture_ && texture_->targetView)
            context.ClearRenderTarget(*texture_, colour);
        else
            DebugPrintW("Action[%s]: Texture is not a render target\n", name.c_str());
        // Runs even when the colour clear was refused above. A depth of 1.0 is the far end of the
        // 0 to 1 range that SetRenderTarget sets up.
        if (depth)
            context.ClearDepthStencil(*depth, 1.0f, 0);
    } else if (name == "SetRenderTarget") {
        const GpuTexture* depth = depthStencilOf(node, graph);
        if (texture_ && texture_->targetView) {
            // The viewport is reset to the whole texture, because one left from a target of
            // another size would crop or misplace the drawing. Without a target view neither the
            // viewport nor the targets change.
            context.SetViewport(0.0f, 0.0f, static_cast<float>(texture_->width), static_cast<float>(texture_->height),
                                0.0f, 1.0f);
            context.SetRenderTargets(texture_.get(), depth);
        } else {
            DebugPrintW("Action[%s]: Texture is not a render target\n", name.c_str());
        }
    } else if (name == "BeginDraw2D") {
        // canvas_ is set only when creation asked for "d2d", so on other textures both 2D words
        // just write a message.
        if (canvas_)
            canvas_->BeginDraw();
        else
            DebugPrintW("Action[%s]: Texture is not a D2D rendertarget\n", name.c_str());
    } else if (name == "EndDraw2D") {
        if (canvas_)
            canvas_->EndDraw();
        else
            DebugPrintW("Action[%s]: Texture is not a D2D rendertarget\n", name.c_str());
    }
    return SceneOk;
}
