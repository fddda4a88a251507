// Wavefront OBJ files with their MTL libraries for the scene's ObjModel: one model per
// material group ("usemtl" run), laid out for the ObjModel's vertex shader, and the
// material record of each part. (The voxel view reads OBJ files by other rules, with a
// reader of its own.)
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vr/SceneMath.h"

class DXWindow;
class DXSceneModel;
class DXSceneVertexShader;

namespace ObjModelConversion {

struct ObjMaterial {
    SceneFloat4 Ka{0, 0, 0, 1};
    SceneFloat4 Kd{0, 0, 0, 1};
    SceneFloat4 Ks{0, 0, 0, 1};
    std::string texturePath;  // map_Kd, joined to the OBJ folder
};

// Three corners: position, texture-coordinate and normal indices, 0-based, -1 none.
struct Face {
    int32_t position[3] = {-1, -1, -1};
    int32_t texcoord[3] = {-1, -1, -1};
    int32_t normal[3] = {-1, -1, -1};
};

struct MaterialGroup {
    std::string name;  // at most 255 characters
    std::shared_ptr<std::vector<Face>> faces = std::make_shared<std::vector<Face>>();
};

class ObjModelConverter {
public:
    // 0, or the error number of opening the OBJ file.
    int Convert(const std::string& objPath, DXWindow* window, const std::string& objModelId,
                const std::shared_ptr<DXSceneVertexShader>& vertexShader, const float scale[3], const float offset[3],
                bool flip);
    void ReadMaterials(std::FILE* file);

    const std::vector<std::shared_ptr<DXSceneModel>>& Parts() const { return parts_; }
    const std::map<std::string, ObjMaterial>& PartMaterials() const { return partMaterials_; }
    const std::map<std::string, ObjMaterial>& Materials() const { return materials_; }
    const std::vector<MaterialGroup>& Groups() const { return groups_; }
    // Face lines refused for indices that are negative or beyond what was read.
    size_t RejectedFaces() const { return rejectedFaces_; }

    // One "f " line (after the keyword) into faces; false when it is refused or of a
    // form that adds nothing.
    bool ParseFace(const char* text, bool flip, std::vector<Face>& out);

private:
    bool checkFace(const Face& face) const;
    MaterialGroup& currentGroup();

    std::string folder_;
    std::vector<SceneFloat4> positions_;
    std::vector<SceneFloat4> texcoords_;
    std::vector<SceneFloat4> normals_;
    std::map<std::string, ObjMaterial> materials_;
    std::vector<MaterialGroup> groups_;
    std::vector<std::shared_ptr<DXSceneModel>> parts_;
    std::map<std::string, ObjMaterial> partMaterials_;
    size_t rejectedFaces_ = 0;
};

}  // namespace ObjModelConversion
