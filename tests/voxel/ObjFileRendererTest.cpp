/*
 * Writes small OBJ and MTL texts to a scratch folder, loads them and checks the vertices and
 * materials that come out. Load takes the number of sides and an offset and returns 0 or an error
 * number; materials can be inspected after it, but parts are read only after Build.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>

#include "TestSupport.h"
#include "voxel/ObjFileRenderer.h"

using voxelobj::ObjFileRenderer;
using voxelobj::VertexFloats;
using zarn::test::scratchDir;
using zarn::test::WaitUntil;

namespace {

std::filesystem::path Write(const std::filesystem::path& folder, const char* name, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(folder / name, std::ios::binary) << text;
    return folder / name;
}

// Vertices lie back to back, VertexFloats floats each: position from 0, texture coordinates at 3
// and 4, normal from 5, tangent from 8.
const float* Vertex(const voxelobj::ObjRenderPart& part, int32_t i)
{
    return &part.vertices[static_cast<size_t>(i) * VertexFloats];
}

const char* const Square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                           "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n";

}  // namespace

TEST(ObjFile, QuadGivesSixVerticesAndMissingTextureGivesZeroOne)
{
    const auto folder = scratchDir();
    const auto path = Write(folder, "a.obj",
                            std::string(Square) + "# a comment\n f 9/9/9\nf 1/1/1 2/2/1 3/3/1 4/4/1\nf 1//1 2//1 3//1\n");
    ObjFileRenderer model;
    ASSERT_EQ(model.Load(path, 2, 10.0f, 0.0f, 0.0f), 0);
    EXPECT_EQ(model.GetRenderSides(), 2);
    ASSERT_EQ(model.Build(), 0);
    ASSERT_EQ(model.GetParts().size(), 1u) << "no usemtl: one part";
    const auto& part = model.GetParts()[0];
    EXPECT_FALSE(part.hasMaterial);
    // Six from the quad and three from the triangle; the indented face line adds none.
    ASSERT_EQ(part.VertexCount(), 9);
    // Corners 0, 1, 2 and 0, 2, 3 of the quad; v flipped; positions moved by the offset.
    const int32_t order[6] = {0, 1, 2, 0, 2, 3};
    // The square's x equals its u, so u also serves for the position: vertex 4 is corner 2, with x
    // = 10 + 1 = 11 and v = 1 - 1 = 0.
    const float u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(Vertex(part, i)[0], 10.0f + u[order[i]]) << i;
        EXPECT_FLOAT_EQ(Vertex(part, i)[3], u[order[i]]) << i;
        EXPECT_FLOAT_EQ(Vertex(part, i)[4], 1.0f - v[order[i]]) << i;
        EXPECT_FLOAT_EQ(Vertex(part, i)[7], 1.0f) << i;
    }
    EXPECT_FLOAT_EQ(Vertex(part, 0)[8], 1.0f) << "tangent along u";
    // These corners name no texture coordinate; the zero v is flipped like any other and becomes
    // 1.
    for (int32_t i = 6; i < 9; ++i) {
        EXPECT_FLOAT_EQ(Vertex(part, i)[3], 0.0f);
        EXPECT_FLOAT_EQ(Vertex(part, i)[4], 1.0f);
    }
}

TEST(ObjFile, IndicesOutsideTheListsLeaveTheAttributeZero)
{
    const auto folder = scratchDir();
    const auto path = Write(folder, "b.obj", std::string(Square) + "f -1/-1/-1 0/0/0 99/99/99\nf 1/2/1 2/1/1 3/3/1\n");
    ObjFileRenderer model;
    ASSERT_EQ(model.Load(path, 1, 0, 0, 0), 0);
    ASSERT_EQ(model.Build(), 0);
    const auto& part = model.GetParts()[0];
    ASSERT_EQ(part.VertexCount(), 6);
    // Component 4 is left out because a missing v ends up as 1. All three corners coincide at the
    // origin, so the triangle has no edges to derive a tangent from, and the values from 8 on must
    // still not be NaN.
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t k : {0, 1, 2, 3, 5, 6, 7}) {
            EXPECT_EQ(Vertex(part, i)[k], 0.0f) << "vertex " << i << " component " << k;
            EXPECT_FALSE(std::isnan(Vertex(part, i)[8 + k % 6]));
        }
}

TEST(ObjFile, MaterialsAreReadFromSortedLibrariesWithTheirDefaults)
{
    const auto folder = scratchDir();
    Write(folder, "b.mtl", "Kd 0.5 0.5 0.5\nnewmtl red\n\tKd 1 0 0\nNs 10\nmap_bump missing.png\n");
    Write(folder, "a.mtl", "newmtl red\nKd 0 0 1 0.5\nd 0.25\nnewmtl blue\nKa 0.1 0.2 0.3\nmap_Kd nothere.png\n");
    const std::string longName(600, 'x');
    const auto path = Write(folder, "c.obj",
                            std::string(Square) + "mtllib b.mtl\nmtllib a.mtl\nmtllib b.mtl\nusemtl red\n"
                                                  "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\nusemtl " + longName +
                                "\nf 1/1/1 2/2/1 3/3/1\nusemtl blue\nf 1/1/1 2/2/1 3/3/1\n");
    ObjFileRenderer model;
    ASSERT_EQ(model.Load(path, 1, 0, 0, 0), 0);
    const auto& materials = model.GetMaterials();
    ASSERT_EQ(materials.count("red"), 1u);
    const auto& red = materials.at("red");
    EXPECT_EQ(red.Kd, (std::array<float, 4>{1, 0, 0, 1})) << "b.mtl is read after a.mtl and overwrites";
    // Only a.mtl sets d, so the later b.mtl changes just the values it names and keeps the rest of
    // red.
    EXPECT_FLOAT_EQ(red.d, 0.25f);
    EXPECT_FLOAT_EQ(red.Ns, 10.0f);
    EXPECT_EQ(red.map_bump, (folder / "missing.png").string());
    const auto& blue = materials.at("blue");
    EXPECT_EQ(blue.Ka, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 1}));
    EXPECT_EQ(blue.Ks, (std::array<float, 4>{0, 0, 0, 1}));
    // No library gives blue an Ns, so this is the default.
    EXPECT_FLOAT_EQ(blue.Ns, 64.0f);

    ASSERT_EQ(model.Build(), 0);
    const auto& parts = model.GetParts();
    ASSERT_EQ(parts.size(), 3u) << "one part per run of faces with one material";
    EXPECT_TRUE(parts[0].hasMaterial);
    // Two triangles under the same usemtl share one part.
    EXPECT_EQ(parts[0].VertexCount(), 6);
    EXPECT_EQ(parts[0].material.UseBump, 1) << "a named bump map counts even when its file is missing";
    EXPECT_FALSE(parts[0].images[3]) << "the missing bump map samples the white default";
    EXPECT_FALSE(parts[1].hasMaterial) << "a material no library defines";
    EXPECT_TRUE(parts[2].hasMaterial);
    EXPECT_FLOAT_EQ(parts[2].material.AmbientColor[2], 0.3f);
}

TEST(ObjFile, MissingFileReportsItsErrorNumber)
{
    ObjFileRenderer model;
    EXPECT_EQ(model.Load(scratchDir() / "none.obj", 1, 0, 0, 0), ENOENT);
}
