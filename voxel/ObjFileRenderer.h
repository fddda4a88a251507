// Wavefront OBJ models that replace voxel blocks. ObjFileRenderer reads one OBJ file
// and the MTL libraries it names (Load) and turns it into triangle lists per material
// run with their material constants and images (Build); both run on a voxel worker
// and touch no GL. The GL objects are made from that data on the render thread by
// ObjFileRendererManager, which also holds the pipeline all models share.
//
// The reading rules are this view's own (a model's faces are triangles or quads,
// materials are looked up by name); the VR scene has a reader of its own.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/GlContext.h"

namespace voxelobj {

// POSITION 3, TEXCOORD 2, NORMAL 3, TANGENT 3, BINORMAL 3 floats: 56 bytes.
inline constexpr int32_t VertexFloats = 14;

struct ObjMaterial {
    std::string map_Ka, map_Kd, map_Ks, map_Ns, map_d, map_bump;
    int32_t illum = 0;
    float d = 1.0f, Ni = 1.0f, Ns = 64.0f;
    std::array<float, 4> Ka{0, 0, 0, 1}, Kd{1, 1, 1, 1}, Ks{0, 0, 0, 1};
};

// The 80-byte start of the OBJ pixel program's material constants.
struct MaterialData {
    float AmbientColor[4];
    float DiffuseColor[4];
    float SpecularColor[4];
    float SpecularExponent;
    float Dissolve;
    int32_t UseBump;
    int32_t padding;
};
static_assert(sizeof(MaterialData) == 64);

struct ObjImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// One run of faces with the same material. Images: diffuse, ambient, specular, bump;
// null = the manager's white default.
struct ObjRenderPart {
    std::vector<float> vertices;
    bool hasMaterial = false;
    MaterialData material{};
    std::array<std::shared_ptr<ObjImage>, 4> images;
    int32_t VertexCount() const { return static_cast<int32_t>(vertices.size() / VertexFloats); }
};

class ObjFileRendererManager;

class ObjFileRenderer {
public:
    struct Face {
        int32_t position[4] = {}, texture[4] = {}, normal[4] = {};
        int32_t material = 0;
        int32_t corners = 3;
    };

    ObjFileRenderer();
    virtual ~ObjFileRenderer() = default;

    // 0 or the errno of opening the file.
    int32_t Load(const std::filesystem::path& path, int32_t renderSides, float xOffset, float yOffset,
                 float zOffset);
    // 0 or a failure code; the parts built so far stay.
    HRESULT Build();

    const std::vector<ObjRenderPart>& GetParts() const { return parts_; }
    const std::vector<std::array<float, 3>>& GetPositions() const { return positions_; }
    const std::vector<Face>& GetFaces() const { return faces_; }
    const std::map<std::string, ObjMaterial>& GetMaterials() const { return materials_; }
    int32_t GetRenderSides() const { return renderSides_; }
    // Names the model's GL objects in the manager's cache.
    uint64_t GetSerial() const { return serial_; }

private:
    void ReadMaterials(const std::string& name);
    void BuildVertices(size_t first, size_t last, std::vector<float>& out) const;
    void CreatePartResources(int32_t materialIndex, ObjRenderPart& part) const;

    std::vector<std::array<float, 3>> positions_;
    std::vector<std::array<float, 2>> textures_;
    std::vector<std::array<float, 3>> normals_;
    std::vector<Face> faces_;
    std::map<std::string, int32_t> materialIndex_;
    std::map<int32_t, std::string> materialName_;
    std::map<std::string, ObjMaterial> materials_;
    std::vector<ObjRenderPart> parts_;
    int32_t renderSides_ = 3;
    std::filesystem::path folder_;
    uint64_t serial_;
};

// The shared OBJ pipeline and the GL copies of the models, render thread only.
class ObjFileRendererManager {
public:
    ObjFileRendererManager() = default;
    virtual ~ObjFileRendererManager() = default;

    // Needs a current GL context; 0 or the failure's code.
    HRESULT Init();
    void Release();
    bool IsReady() const { return program_.get() != 0; }
    // Draws a model with the bound camera blocks (0 projection, 1 view, 2 world).
    void Draw(const std::shared_ptr<const ObjFileRenderer>& model, const float* transform, const float* lightDir,
              const float* ambient);
    // Deletes the GL copies of models nobody holds any more.
    void PruneExpired();

private:
    struct GpuPart {
        zarn::platform::GlVertexArray vertexArray;
        zarn::platform::GlBuffer vertices;
        zarn::platform::GlBuffer material;
        std::array<GLuint, 4> textures{};
        int32_t count = 0;
    };
    struct GpuModel {
        std::weak_ptr<const ObjFileRenderer> owner;
        std::vector<GpuPart> parts;
        std::vector<zarn::platform::GlTexture> textures;
    };
    GpuModel& Upload(const std::shared_ptr<const ObjFileRenderer>& model);

    zarn::platform::GlProgram program_;
    zarn::platform::GlSampler sampler_;
    zarn::platform::GlTexture defaultTexture_;
    zarn::platform::GlBuffer transformBuffer_, environmentBuffer_;
    std::map<uint64_t, GpuModel> models_;
};

}  // namespace voxelobj
