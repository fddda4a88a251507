/*
 * Collects vertex bytes and indices in memory, uploads them once as GPU buffers and draws from
 * those. The data comes from a scene element, which Create parses, or from code that calls the
 * AddFloat functions and then EndVertex for each vertex; both ways write through append. Create
 * belongs after the last append and before the first Draw, because it uploads the pending lists
 * and then empties them. The layout shader supplies the vertex size, used both for growing the
 * byte list and as the stride when drawing.
 */
#include "vr/DXSceneModel.h"

#include <cstring>

#include "display/DisplayLog.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXWindow.h"

namespace {

// Up to `count` numbers: the first at the start of the text, each further one behind
// the next comma; missing ones stay as they were.
template <class Read>
size_t readList(const std::string& text, size_t count, Read read)
{
    size_t position = 0;
    size_t n = 0;
    while (n < count) {
        // The whole rest of the text is passed on, because the number readers stop at the comma
        // themselves: "1,2,3" is read as "1,2,3", then "2,3", then "3".
        read(n, text.substr(position));
        ++n;
        const size_t comma = text.find(',', position);
        if (comma == std::string::npos)
            break;
        position = comma + 1;
    }
    return n;
}

}  // namespace

void ParseFloat4(const std::string& text, float out[4])
{
    // Cleared first because readList leaves missing parts untouched: "0.5,1" gives 0.5, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        out[i] = 0.0f;
    readList(text, 4, [out](size_t i, const std::string& piece) { out[i] = ReadSceneFloat(piece); });
}

DXSceneModel::DXSceneModel(DXWindow* window, std::string id, std::shared_ptr<DXSceneVertexShader> layoutShader)
    : DXSceneObject(window, std::move(id)), layoutShader_(std::move(layoutShader))
{
    vertices_.reserve(static_cast<size_t>(vertexSize()) * 1000);
}

uint32_t DXSceneModel::vertexSize() const
{
    return layoutShader_ ? layoutShader_->VertexSize() : 0;
}

void DXSceneModel::append(const float* values, size_t count)
{
    // Grows by a thousand vertices at a time; without a layout (no vertex size) by
    // doubling, so that a large model is not copied once per element.
    const size_t bytes = count * sizeof(float);
    // With 32-byte vertices and a full capacity of 32000, adding 12 bytes reserves 32000 + 32000 +
    // 12. The added bytes in the sum matter when the capacity is still 0 and there is no layout,
    // as the step is then 0 too.
    if (vertices_.size() + bytes > vertices_.capacity()) {
        const size_t step = vertexSize() ? static_cast<size_t>(vertexSize()) * 1000 : vertices_.capacity();
        vertices_.reserve(vertices_.capacity() + step + bytes);
    }
    const size_t at = vertices_.size();
    vertices_.resize(at + bytes);
    std::memcpy(vertices_.data() + at, values, bytes);
}

void DXSceneModel::ReserveVertices(size_t count)
{
    // Counted on top of the bytes already appended; without a layout the vertex size is 0 and no
    // room is added.
    vertices_.reserve(vertices_.size() + count * vertexSize());
}

void DXSceneModel::AddFloat4(float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    append(v, 4);
}

void DXSceneModel::AddFloat3(float x, float y, float z)
{
    const float v[3] = {x, y, z};
    append(v, 3);
}

void DXSceneModel::AddFloat2(float x, float y)
{
    const float v[2] = {x, y};
    append(v, 2);
}

void DXSceneModel::EndVertex(bool autoIndex)
{
    // The number comes from the count of indices, not from vertexCount_, so it matches the vertex
    // when every earlier one was auto-indexed and AddIndex was not used.
    if (autoIndex)
        indices_.push_back(static_cast<uint32_t>(indices_.size()));
    ++vertexCount_;
}

HRESULT DXSceneModel::Create(const XmlConfigNodePtr& node)
{
    // A model cannot be laid out without the vertex shader that gives its layout.
    if (!layoutShader_)
        return SceneInvalidArg;
    if (node) {
        const std::string& topology = node->GetAttribute("topology");
        if (topology == "TRIANGLESTRIP")
            topology_ = SceneTopology::TriangleStrip;
        else
            topology_ = SceneTopology::TriangleList;
        const XmlConfigNodePtr indexList = node->FindChild("IndexList");
        if (indexList)
            for (const XmlConfigNodePtr& entry : indexList->GetChildren()) {
                if (entry->GetName() != "I3")
                    continue;
                // Missing numbers stay 0, so "4,5" adds 4, 5, 0 and each entry adds a whole
                // triple.
                uint32_t three[3] = {0, 0, 0};
                readList(entry->GetText(), 3, [&three](size_t i, const std::string& piece) {
                    three[i] = static_cast<uint32_t>(ReadSceneInt32(piece));
                });
                indices_.insert(indices_.end(), three, three + 3);
            }
        if (const XmlConfigNodePtr vertexList = node->FindChild("VertexList"))
            for (const XmlConfigNodePtr& vertex : vertexList->GetChildren()) {
                if (vertex->GetName() != "Vertex")
                    continue;
                for (const XmlConfigNodePtr& element : vertex->GetChildren()) {
                    float v[4] = {0, 0, 0, 0};
                    ParseFloat4(element->GetText(), v);
                    const std::string& name = element->GetName();
                    // Bytes are appended in the order of the elements, unchecked against the
                    // layout, so the file must list them in the shader's order. Other names add no
                    // bytes.
                    if (name == "P" || name == "C")
                        append(v, 4);
                    else if (name == "N")
                        append(v, 3);
                    else if (name == "T")
                        append(v, 2);
                }
                // An IndexList, even an empty one, turns automatic numbering off.
                EndVertex(!indexList);
            }
    }
    vertexBuffer_.reset();
    HRESULT hr = window_->CreateBuffer(id_, static_cast<uint32_t>(vertices_.size()), SceneBind::Vertex,
                                       vertices_.data(), vertexBuffer_);
    if (LogDXResult(hr, "DXSceneModel::CreateBuffer(vertex)"))
        return hr;
    if (!indices_.empty()) {
        indexBuffer_.reset();
        hr = window_->CreateBuffer(id_, static_cast<uint32_t>(indices_.size() * 4), SceneBind::Index, indices_.data(),
                                   indexBuffer_);
        if (LogDXResult(hr, "DXSceneModel::CreateBuffer(index)"))
            return hr;
    }
    // Taken before the move below, which gives the list away.
    indexCount_ = static_cast<uint32_t>(indices_.size());
    uploadedIndices_ = std::move(indices_);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    indices_.clear();
    vertices_.clear();
    vertices_.shrink_to_fit();
    return SceneOk;
}

void DXSceneModel::Draw()
{
    SceneContext& context = window_->Context();
    context.SetVertexBuffer(vertexBuffer_.get(), vertexSize());
    context.SetIndexBuffer(indexBuffer_.get());
    context.SetTopology(topology_);
    // A model without indices has no index buffer and draws its vertices in the order they were
    // appended.
    if (indexBuffer_)
        context.DrawIndexed(indexCount_, 0, 0);
    else
        context.Draw(vertexCount_, 0);
}

HRESULT DXSceneModel::Action(Matrix4&, const std::string& name, const XmlConfigNodePtr&, const DXSceneObjectPtr&,
                             DXSceneGraph&)
{
    if (name == "Draw")
        Draw();
    return SceneOk;
}
