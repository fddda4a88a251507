/*
 * Turns a Buffer element into a GPU buffer. Create reads the bind flags and flattens the child
 * elements into bytes, then CreateBuffer uploads them and, if asked, keeps a mirror of the same
 * size. Update later replaces the content in both places. Other scene objects find the buffer
 * through the graph and bind it; its own Action does nothing.
 */
#include "vr/DXSceneBuffer.h"

#include <cstring>

#include "display/DisplayLog.h"
#include "vr/DXWindow.h"

DXSceneBuffer::DXSceneBuffer(DXWindow* window, std::string id) : DXSceneObject(window, std::move(id)) {}

// Searches for each word anywhere in the text, in capitals only, and joins the flags found:
// "VERTEX SHADER" gives both. "DEPTH" and "STENCIL" share one flag, and text without a known word
// gives 0.
uint32_t DXSceneBuffer::BindFlagsOf(const std::string& text)
{
    static constexpr struct {
        const char* word;
        uint32_t flag;
    } words[] = {{"VERTEX", SceneBind::Vertex},     {"INDEX", SceneBind::Index},     {"CONSTANT", SceneBind::Constant},
                 {"SHADER", SceneBind::Shader},     {"STREAM", SceneBind::Stream},   {"TARGET", SceneBind::Target},
                 {"DEPTH", SceneBind::Depth},       {"STENCIL", SceneBind::Depth},   {"UNORDERED", SceneBind::Unordered},
                 {"DECODER", SceneBind::Decoder},   {"ENCODER", SceneBind::Encoder}};
    uint32_t flags = 0;
    for (const auto& entry : words)
        if (text.find(entry.word) != std::string::npos)
            flags |= entry.flag;
    return flags;
}

namespace {

template <class T>
void append(std::vector<uint8_t>& out, T value)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the host is little-endian, as the format is
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// Writes an element's own value before those of its children. An element of another name adds no
// bytes, but its children are still read, so it can serve as a group.
void collect(const XmlConfigNodePtr& node, std::vector<uint8_t>& out)
{
    for (const XmlConfigNodePtr& child : node->GetChildren()) {
        const std::string& name = child->GetName();
        const std::string& value = child->GetAttribute("value");
        // Narrow integers keep their low bits instead of being clamped: an int16 of 70000 is
        // stored as 4464, an int8 of -1 as 255.
        if (name == "float")
            append(out, ReadSceneFloat(value));
        else if (name == "int32")
            append(out, ReadSceneInt32(value));
        else if (name == "int64")
            append(out, ReadSceneInt64(value));
        else if (name == "int16")
            append(out, static_cast<uint16_t>(static_cast<uint32_t>(ReadSceneInt32(value)) & 0xFFFFu));
        else if (name == "int8")
            append(out, static_cast<uint8_t>(static_cast<uint32_t>(ReadSceneInt32(value)) & 0xFFu));
        collect(child, out);
    }
}

}  // namespace

std::vector<uint8_t> DXSceneBuffer::ContentOf(const XmlConfigNodePtr& node)
{
    std::vector<uint8_t> content;
    if (node)
        collect(node, content);
    return content;
}

HRESULT DXSceneBuffer::Create(const XmlConfigNodePtr& node)
{
    const uint32_t flags = BindFlagsOf(node->GetAttribute("bind"));
    const bool mirror = ParseSceneBool(node->GetAttribute("mirror"));
    const std::vector<uint8_t> content = ContentOf(node);
    // An element without typed numbers passes null data and size 0.
    return CreateBuffer(flags, content.empty() ? nullptr : content.data(), static_cast<uint32_t>(content.size()),
                        mirror);
}

HRESULT DXSceneBuffer::CreateBuffer(uint32_t bindFlags, const void* data, uint32_t size, bool mirror)
{
    buffer_.reset();
    const HRESULT hr = window_->CreateBuffer(id_, size, bindFlags, data, buffer_);
    if (LogDXResult(hr, "DXSceneBuffer::CreateBuffer"))
        return hr;
    // The mirror follows only once the GPU buffer exists, and it gets exactly the buffer's size,
    // because Update takes its copy length from the mirror.
    hasMirror_ = mirror;
    if (mirror) {
        mirror_.assign(size, 0);
        if (data)
            std::memcpy(mirror_.data(), data, size);
    } else {
        // Clearing alone would keep the memory; shrink_to_fit asks for its release.
        mirror_.clear();
        mirror_.shrink_to_fit();
    }
    return SceneOk;
}

void DXSceneBuffer::Update(const void* data)
{
    // Without a buffer or data neither copy is touched, so the mirror does not run ahead of the
    // GPU.
    if (!buffer_ || !data)
        return;
    window_->Context().UpdateBuffer(*buffer_, data);
    if (hasMirror_)
        std::memcpy(mirror_.data(), data, mirror_.size());
}

// Succeeds for every name, so a render node that carries a buffer's id does not stop the pass.
HRESULT DXSceneBuffer::Action(Matrix4&, const std::string&, const XmlConfigNodePtr&, const DXSceneObjectPtr&,
                              DXSceneGraph&)
{
    return SceneOk;
}
