// What the template tests share: a listener and an upload target that write down what
// they hear, and a template with its lock.
#pragma once

#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "display/Template3D.h"

namespace zarn::test {

class TemplateEvents : public ITemplateEditCallback {
public:
    void OnGroupAdded(int32_t layer, const LayerGroupPtr& group) override { note("add", layer, group.get()); }
    void OnGroupRemoved(int32_t layer, const LayerGroupPtr& group) override { note("remove", layer, group.get()); }
    void OnGroupUpdated(int32_t layer, const LayerGroupPtr& group) override { note("update", layer, group.get()); }
    void OnLayerLoaded(int32_t layer, Layer*) override { events.push_back("layer " + std::to_string(layer)); }

    std::vector<std::string> events;

private:
    void note(const char* what, int32_t layer, const LayerTransformGroup* group)
    {
        events.push_back(std::string(what) + " " + std::to_string(layer) + " " + (group ? group->name : "-"));
    }
};

class UploadCounter : public ILayerUploadTarget {
public:
    void UploadLayerData(int32_t layer) override { ++uploads[static_cast<size_t>(layer & 3)]; }
    std::array<int32_t, 4> uploads{};
};

struct TemplateFixture {
    std::recursive_mutex lock;
    TemplateEvents events;
    UploadCounter counter;
    Template3D templ{lock, &counter, &events};
};

inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A copy of `floats` floats of blocks, to compare with later. By memcpy: the range
// copy of an unoptimised test moves the tens of megabytes through the address
// sanitizer's byte-wise memmove, some ten times slower.
inline std::vector<float> CopyOfBlocks(const float* first, size_t floats)
{
    std::vector<float> copy(floats);
    std::memcpy(copy.data(), first, floats * sizeof(float));
    return copy;
}

// The four floats of vertex `v` of pixel (x, y) (rows counted upward).
inline std::array<float, 4> Vertex(const float* block, int32_t x, int32_t y, int32_t v)
{
    const float* p = LayerGeometry::Record(block, x, y) + v * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace zarn::test
