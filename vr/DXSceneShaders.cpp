/*
 * Compiles one shader stage into its own separable GL program and binds it, together with
 * samplers, constant buffers and textures, to that stage. The base class does the shared work:
 * createFromNode reads the attributes, compileProgram assembles the source from a prelude plus
 * either a built-in shader or a file, and Action carries out the scene words. The vertex shader
 * adds an input layout, parsed from letters before compiling and turned into a vertex array
 * afterwards. Its SetShader override binds that layout along with the program, so callers should
 * go through SetShader and not bind the program alone.
 */
#include "vr/DXSceneShaders.h"

#include <cctype>

#include "display/DisplayLog.h"
#include "platform/Files.h"
#include "vr/BuiltinShaders.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneSampler.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindow.h"

namespace {

// A shader file is a few kilobytes.
constexpr size_t MaxShaderFile = size_t{4} << 20;
constexpr size_t MaxFunctionName = 255;

GLenum glStage(ShaderStage stage)
{
    switch (stage) {
    case ShaderStage::Vertex:
        return GL_VERTEX_SHADER;
    case ShaderStage::Geometry:
        return GL_GEOMETRY_SHADER;
    case ShaderStage::Pixel:
    default:
        return GL_FRAGMENT_SHADER;
    }
}

// These names only label log entries; they do not select any call.
const char* createStepText(ShaderStage stage)
{
    switch (stage) {
    case ShaderStage::Vertex:
        return "CreateVertexShader";
    case ShaderStage::Geometry:
        return "CreateGeometryShader";
    case ShaderStage::Pixel:
    default:
        return "CreatePixelShader";
    }
}

// The entry point becomes a macro name: only a plain identifier is accepted.
bool isIdentifier(const std::string& name)
{
    // The casts matter here and below: the character functions are undefined for negative values,
    // which a plain char may hold for non-ASCII bytes.
    if (name.empty() || name.size() > MaxFunctionName || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

}  // namespace

// ownSetWord is kept as a pointer, not copied, so it must outlive the shader. The derived
// constructors pass string literals.
DXSceneShaderBase::DXSceneShaderBase(DXWindow* window, std::string id, ShaderStage stage, const char* ownSetWord)
    : DXSceneObject(window, std::move(id)), stage_(stage), ownSetWord_(ownSetWord)
{
}

// Both "file" and "func" are required, even when the file names a built-in shader, for which the
// function name is not used.
HRESULT DXSceneShaderBase::createFromNode(const XmlConfigNodePtr& node)
{
    std::string file, function;
    if (!TryGetAttribute(node, "file", file) || !TryGetAttribute(node, "func", function))
        return SceneInvalidArg;
    // The cast relies on DXSceneVertexShader being the only class that passes ShaderStage::Vertex
    // to the base constructor. Compile is needed because the layout has to be built as well.
    if (stage_ == ShaderStage::Vertex)
        return static_cast<DXSceneVertexShader*>(this)->Compile(file, function, node->GetAttribute("layout"));
    return compileProgram(file, function);
}

HRESULT DXSceneShaderBase::compileProgram(const std::string& file, const std::string& function)
{
    std::string source = ShaderPrelude(stage_);
    // Built-in names are tried first, so a file with the same name is not reached.
    if (const BuiltinShader* builtin = GetBuiltinShader(file)) {
        // A built-in shader of another stage cannot become this one.
        if (builtin->stage != stage_) {
            LogDXResult(SceneInvalidArg, createStepText(stage_));
            return SceneInvalidArg;
        }
        source += builtin->source;
    } else {
        // The name is pasted into a #define line below, where a space or a line break would change
        // the meaning of the directive.
        if (!isIdentifier(function)) {
            LogDXResult(SceneInvalidArg, "D3DCompileFromFile");
            DebugPrintA("%s: the function name is not a plain identifier\n", file.c_str());
            return SceneInvalidArg;
        }
        std::string text;
        std::string why;
        // Cleared so that a value found after a failed read belongs to that read; if the read
        // fails without setting errno, EACCES is reported instead.
        errno = 0;
        const std::string path = window_->ResolveProgramFile(file);
        if (!zarn::platform::ReadWholeFile(path, MaxShaderFile, text, &why)) {
            const HRESULT hr = SceneFileError(errno ? errno : EACCES);
            LogDXResult(hr, "D3DCompileFromFile");
            DebugPrintA("%s\n", why.c_str());
            return hr;
        }
        source += "#define " + function + " main\n#line 1\n" + text;
    }
    zarn::platform::GlTakeError();
    std::string log;
    program_.reset(zarn::platform::CompileGlSeparableProgram(glStage(stage_), source, &log));
    if (!program_) {
        LogDXResult(SceneFail, "D3DCompileFromFile");
        if (!log.empty())
            DebugPrintA("%s: %s\n", file.c_str(), log.c_str());
        return SceneFail;
    }
    // A program can exist and GL still have recorded an error; it is then discarded, so that
    // Program() does not return it.
    if (const HRESULT hr = zarn::platform::GlTakeError(); LogDXResult(hr, createStepText(stage_))) {
        program_.reset();
        return hr;
    }
    DXWindow::SetDebugObjectName(GL_PROGRAM, program_.get(), id_);
    return SceneOk;
}

void DXSceneShaderBase::SetShader()
{
    window_->Context().SetShader(stage_, program_.get());
}

// Lenient on purpose of the return value: unknown words and resources that are not found are
// skipped and still give SceneOk, leaving the slot's previous binding in place.
HRESULT DXSceneShaderBase::Action(Matrix4&, const std::string& name, const XmlConfigNodePtr& node,
                                  const DXSceneObjectPtr&, DXSceneGraph& graph)
{
    SceneContext& context = window_->Context();
    if (name == "SetShader" || name == ownSetWord_) {
        // A virtual call, so a vertex shader binds its input layout here too.
        SetShader();
    } else if (name == "SetSampler") {
        auto sampler = std::dynamic_pointer_cast<DXSceneSampler>(
            graph.FindResourceOfType(node->GetAttribute("sampler"), SceneKind::Sampler));
        if (sampler)
            context.SetSampler(stage_, ReadSlotAttribute(node), sampler->Sampler());
    } else if (name == "SetBuffer") {
        auto buffer = std::dynamic_pointer_cast<DXSceneBuffer>(
            graph.FindResourceOfType(node->GetAttribute("buffer"), SceneKind::Buffer));
        if (buffer)
            context.SetConstantBuffer(stage_, ReadSlotAttribute(node), buffer->Buffer().get());
    } else if (name == "SetResourceView") {
        auto texture = std::dynamic_pointer_cast<DXSceneTexture2D>(
            graph.FindResourceOfType(node->GetAttribute("resource"), SceneKind::Texture2D));
        if (texture)
            context.SetShaderResource(stage_, ReadSlotAttribute(node), texture->Texture().get());
    }
    return SceneOk;
}

DXScenePixelShader::DXScenePixelShader(DXWindow* window, std::string id)
    : DXSceneShaderBase(window, std::move(id), ShaderStage::Pixel, "SetPixelShader")
{
}

DXSceneGeoShader::DXSceneGeoShader(DXWindow* window, std::string id)
    : DXSceneShaderBase(window, std::move(id), ShaderStage::Geometry, "SetGeoShader")
{
}

DXSceneVertexShader::DXSceneVertexShader(DXWindow* window, std::string id)
    : DXSceneShaderBase(window, std::move(id), ShaderStage::Vertex, "SetVertexShader")
{
}

HRESULT DXSceneVertexShader::Create(const XmlConfigNodePtr& node)
{
    return createFromNode(node);
}

// size is both input and output: it gives the offset of the next element and grows by 4 bytes per
// float. Starting from 0, "PNT" puts the position at 0, the normal at 16 and the texture
// coordinate at 28, and ends at 36. Elements read before an unknown letter stay in the vector.
bool DXSceneVertexShader::ParseLayout(const std::string& letters, std::vector<Element>& elements, uint32_t& size)
{
    for (char letter : letters) {
        Element element{};
        switch (letter) {
        case 'C':
            element = {"COLOR", AttributeColor, 4, size};
            break;
        case 'N':
            element = {"NORMAL", AttributeNormal, 3, size};
            break;
        case 'P':
            element = {"POSITION", AttributePosition, 4, size};
            break;
        case 'T':
            element = {"TEXCOORD", AttributeTexcoord, 2, size};
            break;
        default:
            return false;
        }
        elements.push_back(element);
        size += static_cast<uint32_t>(element.components) * 4;
    }
    return true;
}

// The layout is checked first, so a bad letter costs no compilation. layout_ is assigned only at
// the very end, once both the program and the vertex array have been made without error.
HRESULT DXSceneVertexShader::Compile(const std::string& file, const std::string& function, const std::string& layout)
{
    std::vector<Element> elements;
    if (!ParseLayout(layout, elements, offset_))
        return SceneInvalidArg;
    letters_ += layout;
    const HRESULT hr = compileProgram(file, function);
    if (hr < 0)
        return hr;
    zarn::platform::GlTakeError();
    auto inputLayout = std::make_shared<InputLayout>();
    GLuint vao = 0;
    glCreateVertexArrays(1, &vao);
    // The local inputLayout takes the array at once, so the error return below does not need to
    // delete it by hand.
    inputLayout->vao.reset(vao);
    for (const Element& element : elements) {
        glEnableVertexArrayAttrib(vao, element.location);
        glVertexArrayAttribFormat(vao, element.location, element.components, GL_FLOAT, GL_FALSE, element.offset);
        // All attributes read from binding point 0, meaning the vertices are interleaved in a
        // single buffer. No buffer is attached here; the stride is stored because GL takes it when
        // the buffer is bound.
        glVertexArrayAttribBinding(vao, element.location, 0);
    }
    inputLayout->stride = offset_;
    if (const HRESULT error = zarn::platform::GlTakeError(); error < 0)
        return error;
    DXWindow::SetDebugObjectName(GL_VERTEX_ARRAY, vao, id_ + "Layout");
    layout_ = std::move(inputLayout);
    return SceneOk;
}

void DXSceneVertexShader::SetShader()
{
    window_->Context().SetInputLayout(layout_.get());
    DXSceneShaderBase::SetShader();
}
