/*
 * Builds a GL sampler object from the keywords of a scene element and binds it to a shader stage.
 * Create lets ReadDescription turn the words into small numeric codes, and CreateSampler maps
 * those codes to GL enums and sets up the object. Action then binds the finished sampler to the
 * stage given by the parent element's type. The codes are the common ground between the keyword
 * tables and the two mapping functions, so a change to one side has to be made on the other.
 */
#include "vr/DXSceneSampler.h"

#include <cfloat>

#include "vr/DXSceneModel.h"
#include "vr/DXWindow.h"

namespace {

struct Word {
    const char* text;
    int32_t value;
};

// The wrap word is spelled "WARP" in scene files; there is no word for "less".
constexpr Word AddressModes[] = {{"WARP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRROR_ONE", 5}};
constexpr Word Comparisons[] = {{"NEVER", 1},   {"EQUAL", 3},         {"LESS_EQUAL", 4}, {"GREATER", 5},
                                {"NOT_EQUAL", 6}, {"GREATER_EQUAL", 7}, {"ALWAYS", 8}};

// Matches the whole word, case included: "CLAMP" stores 3, while "clamp" returns false and leaves
// value untouched.
template <size_t N>
bool lookUp(const std::string& text, const Word (&words)[N], int32_t& value)
{
    if (text.empty())
        return true;  // the default stays
    for (const Word& word : words)
        if (text == word.text) {
            value = word.value;
            return true;
        }
    return false;
}

// A code outside 1 to 5 falls back to repeating instead of failing.
GLenum glAddressMode(int32_t mode)
{
    switch (mode) {
    case 2:
        return GL_MIRRORED_REPEAT;
    case 3:
        return GL_CLAMP_TO_EDGE;
    case 4:
        return GL_CLAMP_TO_BORDER;
    case 5:
        return GL_MIRROR_CLAMP_TO_EDGE;
    case 1:
    default:
        return GL_REPEAT;
    }
}

GLenum glComparison(int32_t comparison)
{
    // Indexed directly by the code; entry 0 is a filler that keeps code 1 on GL_NEVER, so 4 gives
    // GL_LEQUAL.
    static constexpr GLenum functions[] = {GL_NEVER, GL_NEVER, GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                           GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return comparison >= 1 && comparison <= 8 ? functions[comparison] : GL_NEVER;
}

}  // namespace

// Fills out as it goes, so after a false result it may be partly changed: an unknown "compare"
// word is noticed when the address mode is already stored.
bool DXSceneSampler::ReadDescription(const XmlConfigNodePtr& node, Description& out)
{
    if (!lookUp(node->GetAttribute("mode"), AddressModes, out.addressMode) ||
        !lookUp(node->GetAttribute("compare"), Comparisons, out.comparison))
        return false;
    const std::string& filter = node->GetAttribute("filter");
    // CreateSampler sets linear filtering unconditionally, so any other filter word is refused
    // rather than ignored.
    if (!filter.empty() && filter != "MIN_MAG_MIP_LINEAR")
        return false;
    if (const std::string& border = node->GetAttribute("border"); !border.empty()) {
        ParseFloat4(border, out.border);
        out.hasBorder = true;
    }
    return true;
}

HRESULT DXSceneSampler::Create(const XmlConfigNodePtr& node)
{
    Description d;
    if (!ReadDescription(node, d))
        return SceneInvalidArg;
    // Null stands for "no border given" and becomes transparent black in CreateSampler.
    return CreateSampler(d.addressMode, d.comparison, d.hasBorder ? d.border : nullptr);
}

HRESULT DXSceneSampler::CreateSampler(int32_t addressMode, int32_t comparison, const float* border)
{
    static constexpr float transparentBlack[4] = {0, 0, 0, 0};
    // Drops errors left by earlier GL calls, so that the check at the end reports only on this
    // sampler.
    zarn::platform::GlTakeError();
    GLuint id = 0;
    glCreateSamplers(1, &id);
    sampler_.reset(id);
    const GLint mode = static_cast<GLint>(glAddressMode(addressMode));
    glSamplerParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_S, mode);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_T, mode);
    glSamplerParameteri(id, GL_TEXTURE_WRAP_R, mode);
    glSamplerParameterf(id, GL_TEXTURE_LOD_BIAS, 0.0f);
    glSamplerParameterf(id, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(id, GL_TEXTURE_MAX_LOD, FLT_MAX);
    glSamplerParameteri(id, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(glComparison(comparison)));
    // GL uses this colour only with GL_CLAMP_TO_BORDER, which is address mode 4.
    glSamplerParameterfv(id, GL_TEXTURE_BORDER_COLOR, border ? border : transparentBlack);
    const HRESULT hr = zarn::platform::GlTakeError();
    // After an error the handle is emptied, so Sampler() does not hand out a half-configured
    // object.
    if (hr < 0)
        sampler_.reset();
    else
        DXWindow::SetDebugObjectName(GL_SAMPLER, id, id_);
    return hr;
}

HRESULT DXSceneSampler::Action(Matrix4&, const std::string& name, const XmlConfigNodePtr& node,
                               const DXSceneObjectPtr& parent, DXSceneGraph&)
{
    if (name != "SetSampler")
        return SceneOk;
    if (node->GetAttribute("slot").empty() || !parent)
        return SceneInvalidArg;
    ShaderStage stage;
    // The sampler element carries no stage of its own; under any parent other than these three
    // shader kinds the word is an error.
    switch (parent->GetType()) {
    case SceneKind::PixelShader:
        stage = ShaderStage::Pixel;
        break;
    case SceneKind::VertexShader:
        stage = ShaderStage::Vertex;
        break;
    case SceneKind::GeoShader:
        stage = ShaderStage::Geometry;
        break;
    default:
        return SceneInvalidArg;
    }
    window_->Context().SetSampler(stage, ReadSlotAttribute(node), sampler_.get());
    return SceneOk;
}
