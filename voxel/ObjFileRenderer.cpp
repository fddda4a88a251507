/*
 * Parses Wavefront text into index lists, then expands them into flat vertex arrays with tangents,
 * material constants and decoded images. Load fills the positions, coordinates, normals and faces,
 * and opens the material libraries through ReadMaterials once the whole model has been read. Build
 * then cuts the face list into runs and hands each to BuildVertices and CreatePartResources. A
 * material travels from its usemtl name to a number in the face and, in Build, back through that
 * name to its properties. Build ends by emptying its inputs, so it must follow Load, and faces or
 * materials must be read between the two.
 */
#include "voxel/ObjFileRenderer.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/Log.h"
#include "platform/PngFile.h"

namespace voxelobj {

namespace {

// Atomic because models may be created on several threads. Numbers are handed out once and not
// reused, so a new model can't be mistaken for a destroyed one in the GL cache, as could happen
// with addresses.
std::atomic<uint64_t> nextSerial{1};

bool StartsWith(const char* line, const char* word)
{
    return std::strncmp(line, word, std::strlen(word)) == 0;
}

// Reads one line of at most 1023 characters (longer lines are cut into pieces, as a
// fixed line buffer would); false at the end of the file.
bool ReadLine(std::FILE* file, char (&line)[1024])
{
    return std::fgets(line, sizeof(line), file) != nullptr;
}

// A zero or non-finite vector is left as it is, which avoids dividing by zero for triangles
// without a usable tangent.
void Normalise(float* v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f && std::isfinite(length))
        for (int32_t i = 0; i < 3; ++i)
            v[i] /= length;
}

}  // namespace

ObjFileRenderer::ObjFileRenderer() : serial_(nextSerial.fetch_add(1)) {}

// Appends to the lists in file order, because faces refer to entries by their place in them. The
// offset is added to each position as it is read, so GetPositions and the built vertices both
// include it.
int32_t ObjFileRenderer::Load(const std::filesystem::path& path, int32_t renderSides, float xOffset, float yOffset,
                              float zOffset)
{
    renderSides_ = renderSides;
    folder_ = path.parent_path();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return errno ? errno : ENOENT;

    std::vector<std::string> libraries;
    // The first usemtl name also gets number 0, so faces that come before any usemtl share that
    // material.
    int32_t currentMaterial = 0;
    char line[1024];
    while (ReadLine(file, line)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == ' ' || line[0] == '#')
            continue;
        char name[260];
        if (StartsWith(line, "v ")) {
            std::array<float, 3> p{};
            if (std::sscanf(line + 2, "%f %f %f", &p[0], &p[1], &p[2]) == 3)
                positions_.push_back({p[0] + xOffset, p[1] + yOffset, p[2] + zOffset});
        } else if (StartsWith(line, "mtllib ")) {
            // The width 259 leaves room for the terminator in the 260-byte name; the other name
            // reads here rely on the same pairing.
            if (std::sscanf(line + 7, "%259s", name) == 1) {
                bool known = false;
                for (const std::string& library : libraries)
                    known = known || library == name;
                if (!known)
                    libraries.emplace_back(name);
            }
        } else if (StartsWith(line, "usemtl ")) {
            if (std::sscanf(line + 7, "%259s", name) == 1) {
                auto found = materialIndex_.find(name);
                if (found == materialIndex_.end()) {
                    // Numbers follow first appearance: names A, B, A give 0, 1, 0. The second map
                    // is the way back from number to name that CreatePartResources needs.
                    const int32_t index = static_cast<int32_t>(materialIndex_.size());
                    found = materialIndex_.emplace(name, index).first;
                    materialName_.emplace(index, name);
                }
                currentMaterial = found->second;
            }
        } else if (StartsWith(line, "vt ")) {
            std::array<float, 2> t{};
            if (std::sscanf(line + 3, "%f %f", &t[0], &t[1]) == 2)
                textures_.push_back(t);
        } else if (StartsWith(line, "vn ")) {
            std::array<float, 3> n{};
            if (std::sscanf(line + 3, "%f %f %f", &n[0], &n[1], &n[2]) == 3)
                normals_.push_back(n);
        } else if (StartsWith(line, "f ")) {
            Face f;
            const char* s = line + 2;
            int32_t* p = f.position;
            int32_t* t = f.texture;
            int32_t* n = f.normal;
            // Each form is tried with four corners before three, since a quad line also satisfies
            // the triangle pattern and would lose its last corner. A failed attempt may already
            // have stored some numbers: "1//2" puts 1 in the first position before it stops. The
            // Face{} reset before each retry clears them, and p, t and n stay valid because f is
            // overwritten in place.
            if (std::sscanf(s, "%d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d", &p[0], &t[0], &n[0], &p[1], &t[1], &n[1],
                            &p[2], &t[2], &n[2], &p[3], &t[3], &n[3]) == 12) {
                f.corners = 4;
            } else if (f = Face{}, std::sscanf(s, "%d/%d/%d %d/%d/%d %d/%d/%d", &p[0], &t[0], &n[0], &p[1], &t[1],
                                               &n[1], &p[2], &t[2], &n[2]) == 9) {
                f.corners = 3;
            } else if (f = Face{}, std::sscanf(s, "%d//%d %d//%d %d//%d %d//%d", &p[0], &n[0], &p[1], &n[1], &p[2],
                                               &n[2], &p[3], &n[3]) == 8) {
                f.corners = 4;
            } else if (f = Face{}, std::sscanf(s, "%d//%d %d//%d %d//%d", &p[0], &n[0], &p[1], &n[1], &p[2],
                                               &n[2]) == 6) {
                f.corners = 3;
            } else if (f = Face{}, std::sscanf(s, "%d/%d %d/%d %d/%d", &p[0], &t[0], &p[1], &t[1], &p[2], &t[2]) ==
                                       6) {
                f.corners = 3;
            } else {
                continue;
            }
            f.material = currentMaterial;
            faces_.push_back(f);
        }
    }
    std::fclose(file);

    // Libraries are read in name order, not in the order the model lists them. That decides the
    // result when two define the same material, as the later one overwrites the values it sets.
    std::set<std::string> sorted(libraries.begin(), libraries.end());
    for (const std::string& library : sorted)
        ReadMaterials(library);
    return 0;
}

// A library that can't be opened is skipped without failing Load; parts using its materials then
// have hasMaterial false.
void ObjFileRenderer::ReadMaterials(const std::string& name)
{
    std::FILE* file = std::fopen((folder_ / name).c_str(), "rb");
    if (!file)
        return;
    ObjMaterial* current = nullptr;
    char buffer[1024];
    while (ReadLine(file, buffer)) {
        if (buffer[0] == '\n' || buffer[0] == '\r' || buffer[0] == ' ' || buffer[0] == '#')
            continue;
        const char* line = buffer;
        // Property lines are often indented with tabs, so these are skipped before the keyword is
        // compared.
        while (*line == '\t')
            ++line;
        char text[260];
        if (StartsWith(line, "newmtl ")) {
            // A repeated name continues the existing entry instead of resetting it. The pointer
            // stays good while more materials are added, because std::map doesn't move its
            // elements.
            if (std::sscanf(line + 7, "%259s", text) == 1)
                current = &materials_.try_emplace(text).first->second;
            continue;
        }
        // Properties ahead of the first newmtl have no material to go to.
        if (!current)
            continue;
        struct MapWord {
            const char* word;
            std::string ObjMaterial::*field;
        };
        // The trailing space in each keyword is part of the match, so a longer word that merely
        // begins the same way is not taken for it.
        static const MapWord Maps[] = {
            {"map_Ka ", &ObjMaterial::map_Ka}, {"map_Kd ", &ObjMaterial::map_Kd}, {"map_Ks ", &ObjMaterial::map_Ks},
            {"map_Ns ", &ObjMaterial::map_Ns}, {"map_d ", &ObjMaterial::map_d},   {"map_bump ", &ObjMaterial::map_bump},
        };
        bool mapped = false;
        for (const MapWord& map : Maps)
            if (StartsWith(line, map.word)) {
                mapped = true;
                // Stored relative to the model's folder, so the later file check doesn't depend on
                // the working directory.
                if (std::sscanf(line + std::strlen(map.word), "%259s", text) == 1)
                    current->*map.field = (folder_ / text).string();
            }
        if (mapped)
            continue;
        if (StartsWith(line, "illum ")) {
            std::sscanf(line + 6, "%d", &current->illum);
        } else if (StartsWith(line, "d ")) {
            std::sscanf(line + 2, "%f", &current->d);
        } else if (StartsWith(line, "Ni ")) {
            std::sscanf(line + 3, "%f", &current->Ni);
        } else if (StartsWith(line, "Ns ")) {
            std::sscanf(line + 3, "%f", &current->Ns);
        } else if (StartsWith(line, "Ka ") || StartsWith(line, "Ks ") || StartsWith(line, "Kd ")) {
            std::array<float, 4>& colour = line[1] == 'a' ? current->Ka : line[1] == 's' ? current->Ks : current->Kd;
            float c[4];
            // With three numbers the fourth component becomes 1; with fewer the colour keeps its
            // earlier value. Reading into c first keeps a half-parsed line from changing the
            // material.
            const int n = std::sscanf(line + 3, "%f %f %f %f", &c[0], &c[1], &c[2], &c[3]);
            if (n == 4)
                colour = {c[0], c[1], c[2], c[3]};
            else if (n == 3)
                colour = {c[0], c[1], c[2], 1.0f};
        }
    }
    std::fclose(file);
}

// Writes each corner out in full, without an index buffer: a triangle adds 3 vertices and a quad
// 6, or 84 floats. The float offsets within a vertex are 0 position, 3 texture, 5 normal, 8
// tangent and 11 bitangent, which Upload's attribute setup must match.
void ObjFileRenderer::BuildVertices(size_t first, size_t last, std::vector<float>& out) const
{
    // Indices are 1-based; 0, negative ones and ones past the list leave the
    // attribute zero.
    auto pick = [](const auto& list, int32_t index, float* to, int32_t n) {
        if (index >= 1 && static_cast<size_t>(index) <= list.size())
            for (int32_t i = 0; i < n; ++i)
                to[i] = list[static_cast<size_t>(index) - 1][static_cast<size_t>(i)];
    };
    static const int32_t Triangle[3] = {0, 1, 2};
    // Splits the quad along the diagonal from corner 0 to corner 2, keeping the winding of both
    // halves; culling in Draw depends on it.
    static const int32_t Quad[6] = {0, 1, 2, 0, 2, 3};
    for (size_t k = first; k < last; ++k) {
        const Face& f = faces_[k];
        const int32_t* order = f.corners == 4 ? Quad : Triangle;
        const int32_t count = f.corners == 4 ? 6 : 3;
        for (int32_t t = 0; t < count; t += 3) {
            float v[3][VertexFloats] = {};
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t corner = order[t + c];
                pick(positions_, f.position[corner], &v[c][0], 3);
                pick(textures_, f.texture[corner], &v[c][3], 2);
                // Turns the V axis over, so 0.25 becomes 0.75. A corner without a valid texture
                // index therefore ends with V at 1, not 0.
                v[c][4] = 1.0f - v[c][4];
                pick(normals_, f.normal[corner], &v[c][5], 3);
            }
            float e1[3], e2[3];
            for (int32_t i = 0; i < 3; ++i) {
                e1[i] = v[1][i] - v[0][i];
                e2[i] = v[2][i] - v[0][i];
            }
            // Solves for the directions in which U and V grow across the triangle. Take corners
            // (0,0,0), (1,0,0), (0,1,0) with file coordinates (0,0), (1,0), (0,1). After the flip
            // du1=1, dv1=0, du2=0, dv2=-1, so det and r are -1, the tangent is (1,0,0) and the
            // bitangent (0,-1,0).
            const float du1 = v[1][3] - v[0][3], dv1 = v[1][4] - v[0][4];
            const float du2 = v[2][3] - v[0][3], dv2 = v[2][4] - v[0][4];
            const float det = du1 * dv2 - du2 * dv1;
            // When the texture coordinates span no area, r is 0 and both vectors come out zero
            // instead of infinite.
            const float r = det != 0.0f ? 1.0f / det : 0.0f;
            float tangent[3], bitangent[3];
            for (int32_t i = 0; i < 3; ++i) {
                tangent[i] = (dv2 * e1[i] - dv1 * e2[i]) * r;
                bitangent[i] = (du1 * e2[i] - du2 * e1[i]) * r;
            }
            Normalise(tangent);
            Normalise(bitangent);
            // All three corners get the same pair; nothing is averaged with neighbouring
            // triangles.
            for (int32_t c = 0; c < 3; ++c) {
                std::memcpy(&v[c][8], tangent, sizeof(tangent));
                std::memcpy(&v[c][11], bitangent, sizeof(bitangent));
                out.insert(out.end(), v[c], v[c] + VertexFloats);
            }
        }
    }
}

void ObjFileRenderer::CreatePartResources(int32_t materialIndex, ObjRenderPart& part) const
{
    // A face number without a name, or a name no library defined, leaves hasMaterial false and the
    // image slots null.
    const auto name = materialName_.find(materialIndex);
    if (name == materialName_.end())
        return;
    const auto found = materials_.find(name->second);
    if (found == materials_.end())
        return;
    const ObjMaterial& m = found->second;
    MaterialData& data = part.material;
    std::memcpy(data.AmbientColor, m.Ka.data(), sizeof(data.AmbientColor));
    std::memcpy(data.DiffuseColor, m.Kd.data(), sizeof(data.DiffuseColor));
    std::memcpy(data.SpecularColor, m.Ks.data(), sizeof(data.SpecularColor));
    data.SpecularExponent = m.Ns;
    data.Dissolve = m.d;
    data.UseBump = m.map_bump.empty() ? 0 : 1;
    part.hasMaterial = true;

    struct Map {
        const std::string* path;
        const char* what;
    };
    // This order fixes the image slots and must agree with the texture units that Init gives the
    // samplers.
    const Map maps[4] = {{&m.map_Kd, "DiffuseColorTexture"},
                         {&m.map_Ka, "AmbientColorTexture"},
                         {&m.map_Ks, "SpecularColorTexture"},
                         {&m.map_bump, "BumpMapTexture"}};
    for (int32_t i = 0; i < 4; ++i) {
        const std::string& path = *maps[i].path;
        std::error_code error;
        // A missing file costs only its own slot, which falls back to the default texture. The
        // error_code overload keeps a failed lookup from throwing.
        if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
            if (!path.empty())
                LogFormat("OBJ", "%s [%s] not found\n", maps[i].what, path.c_str());
            continue;
        }
        auto image = std::make_shared<ObjImage>();
        if (!zarn::platform::ReadPngFile(path, image->rgba, image->width, image->height)) {
            LogFormat("OBJ", "%s [%s] not created [0x%08X]\n", maps[i].what, path.c_str(), 0x80004005u);
            // An existing file that can't be decoded is treated more strictly: the images already
            // loaded are dropped and the part counts as having no material.
            part.hasMaterial = false;
            part.images = {};
            return;
        }
        part.images[static_cast<size_t>(i)] = std::move(image);
    }
}

HRESULT ObjFileRenderer::Build()
{
    size_t first = 0;
    while (first < faces_.size()) {
        size_t last = first + 1;
        // Only neighbouring faces are joined, which keeps file order. Materials 0, 0, 1, 0 give
        // three parts: faces 0-1, face 2 and face 3.
        while (last < faces_.size() && faces_[last].material == faces_[first].material)
            ++last;
        ObjRenderPart part;
        BuildVertices(first, last, part.vertices);
        if (part.vertices.empty())
            return static_cast<HRESULT>(0x80070057u);
        CreatePartResources(faces_[first].material, part);
        parts_.push_back(std::move(part));
        first = last;
    }
    // The parts hold their own copies, so the working data can go; positions_ stays for
    // GetPositions. With no faces left, a second Build adds nothing and returns 0.
    faces_.clear();
    textures_.clear();
    normals_.clear();
    materialIndex_.clear();
    materialName_.clear();
    materials_.clear();
    return 0;
}

}  // namespace voxelobj
