// A Model element, or a model built in code: vertices appended element by element in
// the layout of a vertex shader, indices, then one upload; "Draw" draws it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vr/DXSceneObject.h"
#include "vr/SceneGpu.h"

class DXSceneVertexShader;

class DXSceneModel : public DXSceneObject {
public:
    DXSceneModel(DXWindow* window, std::string id, std::shared_ptr<DXSceneVertexShader> layoutShader);

    // With a node reads the topology and the vertex and index lists; in every case
    // uploads what was appended.
    HRESULT Create(const XmlConfigNodePtr& node) override;
    HRESULT Action(Matrix4& world, const std::string& name, const XmlConfigNodePtr& node,
                   const DXSceneObjectPtr& parent, DXSceneGraph& graph) override;
    int GetType() const override { return SceneKind::Model; }

    void AddFloat4(float x, float y, float z, float w);
    void AddFloat3(float x, float y, float z);
    void AddFloat2(float x, float y);
    // Room for `count` more vertices of the layout, for a model whose size is known
    // before it is built: no step-by-step regrowth of a large one.
    void ReserveVertices(size_t count);
    // Ends the vertex being built; with `autoIndex` its number is appended to the indices.
    void EndVertex(bool autoIndex);
    void AddIndex(uint32_t index) { indices_.push_back(index); }
    void SetTopology(SceneTopology topology) { topology_ = topology; }
    void Draw();

    SceneTopology Topology() const { return topology_; }
    uint32_t VertexCount() const { return vertexCount_; }
    uint32_t IndexCount() const { return indexCount_; }
    bool HasIndexBuffer() const { return indexBuffer_ != nullptr; }
    const GpuBufferPtr& VertexBuffer() const { return vertexBuffer_; }
    const std::shared_ptr<DXSceneVertexShader>& LayoutShader() const { return layoutShader_; }
    // Before Create: the bytes and indices appended so far.
    const std::vector<uint8_t>& PendingVertices() const { return vertices_; }
    const std::vector<uint32_t>& PendingIndices() const { return indices_; }
    // After Create: the uploaded indices, kept for hit tests and checks.
    const std::vector<uint32_t>& UploadedIndices() const { return uploadedIndices_; }

private:
    void append(const float* values, size_t count);
    uint32_t vertexSize() const;

    std::shared_ptr<DXSceneVertexShader> layoutShader_;
    SceneTopology topology_ = SceneTopology::TriangleList;
    GpuBufferPtr vertexBuffer_;
    GpuBufferPtr indexBuffer_;
    std::vector<uint32_t> indices_;
    std::vector<uint8_t> vertices_;
    std::vector<uint32_t> uploadedIndices_;
    uint32_t vertexCount_ = 0;
    uint32_t indexCount_ = 0;
};

// The first number of the text and one behind each of the first three commas; parts
// the text does not give are 0.
void ParseFloat4(const std::string& text, float out[4]);
