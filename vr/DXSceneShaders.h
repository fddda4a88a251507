// The three shader kinds of the scene: a pixel, vertex (with its input layout) or
// geometry stage, compiled from a GLSL file or taken from the built-in shaders, and
// the Render words that bind it or a sampler, constant buffer or texture to its stage.
#pragma once

#include <memory>
#include <string>

#include "vr/DXSceneObject.h"
#include "vr/SceneGpu.h"

class DXSceneShaderBase : public DXSceneObject {
public:
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;

    ShaderStage Stage() const { return stage_; }
    GLuint Program() const { return program_.get(); }
    // For a shader the window supplies.
    zarn::platform::GlProgram& ProgramHandle() { return program_; }
    // Puts the shader (and a vertex shader's layout) into its stage.
    virtual void SetShader();

protected:
    DXSceneShaderBase(DXWindow* window, std::string id, ShaderStage stage, const char* ownSetWord);
    // The built-in shader of that name, else the file (relative names from the program
    // folder) with "#define <function> main" in front.
    HRESULT compileProgram(const std::string& file, const std::string& function);
    HRESULT createFromNode(const XmlConfigNodePtr& node);

    ShaderStage stage_;
    const char* ownSetWord_;
    zarn::platform::GlProgram program_;
};

class DXScenePixelShader final : public DXSceneShaderBase {
public:
    DXScenePixelShader(DXWindow* window, std::string id);
    HRESULT Create(const XmlConfigNodePtr& node) override { return createFromNode(node); }
    HRESULT Compile(const std::string& file, const std::string& function) { return compileProgram(file, function); }
    int GetType() const override { return SceneKind::PixelShader; }
};

class DXSceneGeoShader final : public DXSceneShaderBase {
public:
    DXSceneGeoShader(DXWindow* window, std::string id);
    HRESULT Create(const XmlConfigNodePtr& node) override { return createFromNode(node); }
    HRESULT Compile(const std::string& file, const std::string& function) { return compileProgram(file, function); }
    int GetType() const override { return SceneKind::GeoShader; }
};

class DXSceneVertexShader final : public DXSceneShaderBase {
public:
    DXSceneVertexShader(DXWindow* window, std::string id);
    HRESULT Create(const XmlConfigNodePtr& node) override;
    // Layout letters C, N, P, T in order; any other letter fails before compiling.
    HRESULT Compile(const std::string& file, const std::string& function, const std::string& layout);
    int GetType() const override { return SceneKind::VertexShader; }
    void SetShader() override;

    // Bytes of one vertex of the layout.
    uint32_t VertexSize() const { return layout_ ? layout_->stride : offset_; }
    const std::shared_ptr<InputLayout>& Layout() const { return layout_; }
    // The layout letters it was compiled with.
    const std::string& LayoutLetters() const { return letters_; }
    std::shared_ptr<InputLayout>& LayoutHandle() { return layout_; }

    struct Element {
        const char* semantic;
        GLuint location;
        int32_t components;
        uint32_t offset;
    };
    // The elements of a layout text; false at the first letter that is not C, N, P or T.
    static bool ParseLayout(const std::string& letters, std::vector<Element>& elements, uint32_t& size);

private:
    uint32_t offset_ = 0;
    std::string letters_;
    std::shared_ptr<InputLayout> layout_;
};
