/*
 * Turns a Wavefront OBJ file and its material libraries into scene models, one for each material
 * group. Convert first reads the whole file: coordinates go into lists, ParseFace turns face lines
 * into index triples checked against those lists, and ReadMaterials fills the material map. Only
 * then does a second pass build the parts, so a library may be named after the groups that use it.
 * The lists, groups and maps are members that Convert does not clear at its start, so a converter
 * serves one file.
 */
#include "vr/ObjModelConverter.h"

#include <cerrno>
#include <cstring>

#include "vr/DXSceneModel.h"
#include "vr/DXSceneShaders.h"

namespace ObjModelConversion {

namespace {

constexpr size_t LineLength = 1024;  // 1023 characters; a longer line goes on as the next

// The keywords passed in end with a space, which keeps "v " from matching a "vt " or "vn " line.
// The comparison stops at the end of a shorter line.
bool startsWith(const char* line, const char* keyword)
{
    return std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

// The folder must already end with its slash, as Convert stores it: "models/" and "a.png" give
// "models/a.png". An absolute name is kept as it is, and an empty name stays empty.
std::string joinFolder(const std::string& folder, const std::string& name)
{
    if (name.empty())
        return {};
    if (name[0] == '/' || folder.empty())
        return name;
    return folder + name;
}

std::FILE* openText(const std::string& path)
{
    return std::fopen(path.c_str(), "r");
}

}  // namespace

// The reference points into the vector and holds only until another group is added.
MaterialGroup& ObjModelConverter::currentGroup()
{
    // Faces before the first "usemtl" form a group of their own, without a material.
    if (groups_.empty())
        groups_.push_back(MaterialGroup{});
    return groups_.back();
}

// A position is required, while texture coordinate and normal may be -1 for none. Any other index
// must lie inside the lists as read so far, so that Convert can index them without a check of its
// own.
bool ObjModelConverter::checkFace(const Face& face) const
{
    for (int k = 0; k < 3; ++k) {
        if (face.position[k] < 0 || static_cast<size_t>(face.position[k]) >= positions_.size())
            return false;
        if (face.texcoord[k] != -1 &&
            (face.texcoord[k] < 0 || static_cast<size_t>(face.texcoord[k]) >= texcoords_.size()))
            return false;
        if (face.normal[k] != -1 && (face.normal[k] < 0 || static_cast<size_t>(face.normal[k]) >= normals_.size()))
            return false;
    }
    return true;
}

// The forms are tried from the longest to the shortest, because the nine-number triangle form
// would also match the start of a quad and lose its fourth corner. Text that fits no form returns
// false without being counted as rejected.
bool ObjModelConverter::ParseFace(const char* text, bool flip, std::vector<Face>& out)
{
    int v[12] = {};
    Face faces[2];
    int count = 0;
    auto setCorner = [](Face& face, int k, int p, int t, int n) {
        face.position[k] = p;
        face.texcoord[k] = t;
        face.normal[k] = n;
    };
    // Indices in the file are 1-based; a missing part stays -1 after the reduction.
    if (std::sscanf(text, "%d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                    &v[7], &v[8], &v[9], &v[10], &v[11]) == 12) {
        // A quad is split along the diagonal from corner 0 to corner 2. Positions 1, 2, 3, 4 in
        // the file become the triangles 0, 1, 2 and 0, 2, 3.
        const int quad[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int f = 0; f < 2; ++f)
            for (int k = 0; k < 3; ++k) {
                // Each corner takes three numbers, so corner 3 starts at v[9].
                const int c = quad[f][k] * 3;
                setCorner(faces[f], k, v[c] - 1, v[c + 1] - 1, v[c + 2] - 1);
            }
        count = 2;
    } else if (std::sscanf(text, "%d/%d/%d %d/%d/%d %d/%d/%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                           &v[8]) == 9) {
        for (int k = 0; k < 3; ++k)
            setCorner(faces[0], k, v[3 * k] - 1, v[3 * k + 1] - 1, v[3 * k + 2] - 1);
        count = 1;
    } else if (std::sscanf(text, "%d//%d %d//%d %d//%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
        for (int k = 0; k < 3; ++k)
            setCorner(faces[0], k, v[2 * k] - 1, -1, v[2 * k + 1] - 1);
        count = 1;
    } else if (std::sscanf(text, "%d %d %d", &v[0], &v[1], &v[2]) == 3) {
        for (int k = 0; k < 3; ++k)
            setCorner(faces[0], k, v[k] - 1, -1, -1);
        count = 1;
    }
    if (count == 0)
        return false;
    // Relative (negative) indices and indices beyond the lists read so far are refused.
    for (int f = 0; f < count; ++f)
        if (!checkFace(faces[f])) {
            // Counted once per line: if either half of a quad fails, neither is added and out
            // stays untouched.
            ++rejectedFaces_;
            return false;
        }
    for (int f = 0; f < count; ++f) {
        // Exchanging corners 1 and 2 reverses the winding. All three index kinds move together, so
        // each corner keeps its own texture coordinate and normal.
        if (flip) {
            std::swap(faces[f].position[1], faces[f].position[2]);
            std::swap(faces[f].texcoord[1], faces[f].texcoord[2]);
            std::swap(faces[f].normal[1], faces[f].normal[2]);
        }
        out.push_back(faces[f]);
    }
    return true;
}

int ObjModelConverter::Convert(const std::string& objPath, DXWindow* window, const std::string& objModelId,
                               const std::shared_ptr<DXSceneVertexShader>& vertexShader, const float scale[3],
                               const float offset[3], bool flip)
{
    // The slash is kept: "models/cube.obj" gives "models/". A path without one gives an empty
    // folder, and names are then used as written.
    const size_t slash = objPath.rfind('/');
    folder_ = slash == std::string::npos ? std::string() : objPath.substr(0, slash + 1);
    std::FILE* file = openText(objPath);
    // ENOENT stands in when errno is 0, since a result of 0 would tell the caller that the file
    // was read.
    if (!file)
        return errno ? errno : ENOENT;
    char line[LineLength];
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == '\n' || line[0] == ' ' || line[0] == '#')
            continue;
        float x = 0, y = 0, z = 0;
        if (startsWith(line, "v ")) {
            // Scale and offset are baked into the stored position, scale first: 2 with scale 0.5
            // and offset 1 becomes 2 * 0.5 + 1 = 2.
            if (std::sscanf(line + 2, "%f %f %f", &x, &y, &z) == 3)
                positions_.push_back({x * scale[0] + offset[0], y * scale[1] + offset[1], z * scale[2] + offset[2], 1});
        } else if (startsWith(line, "vt ")) {
            if (std::sscanf(line + 3, "%f %f", &x, &y) == 2)
                texcoords_.push_back({x, y, 0, 0});
        } else if (startsWith(line, "vn ")) {
            if (std::sscanf(line + 3, "%f %f %f", &x, &y, &z) == 3)
                normals_.push_back({x, y, z, 0});
        } else if (startsWith(line, "usemtl ")) {
            char name[256] = {};
            if (std::sscanf(line + 7, "%255s", name) == 1) {
                // Each "usemtl" line opens a new group, even when the name was used before. Groups
                // with the same name get the same part id and share one entry in partMaterials_.
                MaterialGroup group;
                group.name = name;
                groups_.push_back(std::move(group));
            }
        } else if (startsWith(line, "f ")) {
            std::vector<Face> faces;
            if (ParseFace(line + 2, flip, faces)) {
                // The group is fetched only after the line was accepted, so a refused face does
                // not create the nameless group.
                std::vector<Face>& target = *currentGroup().faces;
                target.insert(target.end(), faces.begin(), faces.end());
            }
        } else if (startsWith(line, "mtllib ")) {
            char name[260] = {};
            // Reads up to a tab or the line end, so a library name may contain spaces. A library
            // that cannot be opened is passed over, and its materials are then missing from the
            // map.
            if (std::sscanf(line + 7, "%259[^\t\n]", name) == 1) {
                if (std::FILE* library = openText(joinFolder(folder_, name))) {
                    ReadMaterials(library);
                    std::fclose(library);
                }
            }
        }
    }
    std::fclose(file);

    // The letters fix both the content and the order of the floats in a vertex: "PNT" writes 4 + 3
    // + 2 = 9 of them.
    const std::string letters = vertexShader ? vertexShader->LayoutLetters() : std::string("PNT");
    for (const MaterialGroup& group : groups_) {
        const std::string partId = objModelId + "-" + group.name;
        auto model = std::make_shared<DXSceneModel>(window, partId, vertexShader);
        model->SetTopology(SceneTopology::TriangleList);
        const auto material = materials_.find(group.name);
        // A group whose material is unknown, the nameless one included, gets the default record:
        // black colours and no texture.
        partMaterials_[partId] = material == materials_.end() ? ObjMaterial{} : material->second;
        static constexpr float cornerUv[3][2] = {{0, 0}, {0, 1}, {1, 0}};
        for (const Face& face : *group.faces)
            for (int k = 0; k < 3; ++k) {
                if (face.position[k] == -1)
                    continue;
                const SceneFloat4& p = positions_[static_cast<size_t>(face.position[k])];
                SceneFloat4 n{};
                if (face.normal[k] != -1) {
                    const SceneFloat4& given = normals_[static_cast<size_t>(face.normal[k])];
                    // The file's normals are negated here; flip changes only the corner order and
                    // has no part in this.
                    n = {-given.x, -given.y, -given.z, 0};
                }
                float u = cornerUv[k][0], v = cornerUv[k][1];
                if (face.texcoord[k] != -1) {
                    const SceneFloat4& t = texcoords_[static_cast<size_t>(face.texcoord[k])];
                    u = t.x;
                    // OBJ counts v from the bottom of the picture, the scene from the top, so 0.25
                    // becomes 0.75.
                    v = 1.0f - t.y;
                }
                // Every vertex follows the shader's layout; what the file does not give
                // (a normal, a colour) is written as zero or white.
                for (char letter : letters) {
                    if (letter == 'P')
                        model->AddFloat4(p.x, p.y, p.z, 1.0f);
                    else if (letter == 'N')
                        model->AddFloat3(n.x, n.y, n.z);
                    else if (letter == 'T')
                        model->AddFloat2(u, v);
                    else if (letter == 'C')
                        model->AddFloat4(1.0f, 1.0f, 1.0f, 1.0f);
                }
                model->EndVertex(true);
            }
        parts_.push_back(model);
        model->Create(nullptr);
    }
    return 0;
}

// Lines apply to the material named last; before the first "newmtl" the name is empty, finds no
// entry and the values are dropped. The caller opens and closes the file.
void ObjModelConverter::ReadMaterials(std::FILE* file)
{
    std::string current;
    char line[LineLength];
    while (std::fgets(line, sizeof line, file)) {
        if (line[0] == '\n' || line[0] == ' ' || line[0] == '#')
            continue;
        float r = 0, g = 0, b = 0;
        char name[256] = {};
        if (startsWith(line, "newmtl ")) {
            if (std::sscanf(line + 7, "%255s", name) == 1) {
                current = name;
                // emplace leaves an existing entry alone, so a repeated name keeps its earlier
                // values until later lines replace them.
                materials_.emplace(current, ObjMaterial{});
            }
        } else if (startsWith(line, "Ka ") || startsWith(line, "Kd ") || startsWith(line, "Ks ")) {
            const auto it = materials_.find(current);
            if (it == materials_.end() || std::sscanf(line + 3, "%f %f %f", &r, &g, &b) != 3)
                continue;
            // The second character tells the three keywords apart, and alpha is set to 1 because
            // the line carries only three numbers.
            SceneFloat4& colour = line[1] == 'a' ? it->second.Ka : line[1] == 'd' ? it->second.Kd : it->second.Ks;
            colour = {r, g, b, 1.0f};
        } else if (startsWith(line, "map_Kd ")) {
            const auto it = materials_.find(current);
            // Texture names are joined to the OBJ file's folder, not the library's, so folder_
            // must be set before this runs. The name ends at the first white space.
            if (it != materials_.end() && std::sscanf(line + 7, "%255s", name) == 1)
                it->second.texturePath = joinFolder(folder_, name);
        }
    }
}

}  // namespace ObjModelConversion
