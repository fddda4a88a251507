// A Sampler element: one GL sampler object (linear filtering, one address mode for all
// directions, a comparison function, a border colour), bound by "SetSampler" to the
// stage of the enclosing shader element.
#pragma once

#include "vr/DXSceneObject.h"
#include "vr/SceneGpu.h"

class DXSceneSampler : public DXSceneObject {
public:
    DXSceneSampler(DXWindow* window, std::string id) : DXSceneObject(window, std::move(id)) {}

    HRESULT Create(const XmlConfigNodePtr& node) override;
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::Sampler; }

    // Address modes 1 wrap, 2 mirror, 3 clamp, 4 border, 5 mirror once; comparison
    // functions 1 never .. 8 always; border (0, 0, 0, 0) when none is given.
    HRESULT CreateSampler(int32_t addressMode, int32_t comparison, const float* border);

    GLuint Sampler() const { return sampler_.get(); }
    zarn::platform::GlSampler& SamplerHandle() { return sampler_; }

    struct Description {
        int32_t addressMode = 1;
        int32_t comparison = 1;
        float border[4] = {0, 0, 0, 0};
        bool hasBorder = false;
    };
    // The keywords of a Sampler element; false for a word it does not know.
    static bool ReadDescription(const XmlConfigNodePtr& node, Description& out);

private:
    zarn::platform::GlSampler sampler_;
};
