// A Buffer element: a GPU buffer whose bytes the file writes as typed numbers
// (float, int32, int64, int16, int8; little-endian, unpadded, depth first), with a
// copy in main memory when "mirror" asks for it.
#pragma once

#include <cstdint>
#include <vector>

#include "vr/DXSceneObject.h"
#include "vr/SceneGpu.h"

class DXSceneBuffer : public DXSceneObject {
public:
    DXSceneBuffer(DXWindow* window, std::string id);

    HRESULT Create(const XmlConfigNodePtr& node) override;
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::Buffer; }

    // Makes or remakes the buffer; with `mirror` a main-memory copy of the content
    // (zeros without data) is kept.
    HRESULT CreateBuffer(uint32_t bindFlags, const void* data, uint32_t size, bool mirror);
    // Replaces the whole content; `data` holds at least the buffer's size. Render thread.
    void Update(const void* data);

    const GpuBufferPtr& Buffer() const { return buffer_; }
    const std::vector<uint8_t>& Mirror() const { return mirror_; }
    bool HasMirror() const { return hasMirror_; }

    // The content bytes of a Buffer element's children.
    static std::vector<uint8_t> ContentOf(const XmlConfigNodePtr& node);
    // The bind flags of a "bind" text.
    static uint32_t BindFlagsOf(const std::string& text);

private:
    GpuBufferPtr buffer_;
    std::vector<uint8_t> mirror_;
    bool hasMirror_ = false;
};
