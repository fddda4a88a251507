/*
 * Turns the drawn pixels of captured blocks into lit 3D voxels on the GPU, as GLSL source text for
 * the host to compile. One point per pixel enters the vertex stage, which passes its column, row
 * and block index on unchanged; the geometry stage looks the pixel up in the grid and the depth
 * map and emits its faces; the pixel stage lights them. Two stages are finished strings, while
 * Geometry() joins the third from a common part and one mode's body. The stages meet by name, so
 * pixel, blockIndex, colour, normal and the cbWorld layout have to change on both sides together.
 */
#include "voxel/VoxelShaders.h"

namespace voxelshaders {

// position.xy is a pixel's column and row, not a place on screen: the geometry stage computes its
// own positions from it and never reads this gl_Position. The grid has a border of one cell, so
// pixel (12, 5) looks at cell (13, 6) and can test its neighbours without a range check. Rows
// count downwards but the model's y upwards: with MaxSize.y 15, row 5 becomes Y = 10, and its box
// starts at 10 * 0.005 - 0.0025 = 0.0475. The block input is an integer and has to be bound as an
// integer attribute.
const char* const Vertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in int block;
out vec2 pixel;
flat out int blockIndex;
void main() { pixel = position.xy; blockIndex = block; gl_Position = vec4(position.xy, 0.0, 1.0); }
)";

// Lighting: ambient share of the colour, a specular highlight from the eye's half
// vector and the diffuse light from LightDir.
const char* const Pixel = R"(#version 330 core
layout(std140) uniform cbWorld { mat4 World; };
layout(std140) uniform cbEnvironmentData { vec4 LightDir; vec4 AmbientLight; vec4 EnvironmentDummy1; vec4 EnvironmentDummy2; };
// Set per draw: the blocks of one draw share them.
uniform float ambientProportion;
uniform float reflectiveProportion;
in vec4 colour;
in vec3 normal;
out vec4 result;
void main()
{
    vec3 N = normalize(normal);
    vec4 E = normalize(World[2]);
    vec4 H = normalize((E + LightDir) * 0.5);
    vec3 specular = pow(max(dot(vec4(N, 0.0), -H), 0.0), 64.0) * AmbientLight.rgb;
    vec3 diffuse = max(dot(N, -LightDir.xyz), 0.0) * colour.rgb * (1.0 - ambientProportion);
    result = vec4(clamp(colour.rgb * ambientProportion + specular * reflectiveProportion + diffuse, 0.0, 1.0), colour.a);
}
)";

namespace {

// Shared by every mode: grid access, depth lookups and face emission.
const char* const GeometryCommon = R"(
layout(std140) uniform cbProjection { mat4 Projection; };
layout(std140) uniform cbView { mat4 View; };
layout(std140) uniform cbWorld { mat4 World; };
layout(std140) uniform cbColorData { vec4 rgbColors[16]; };
uniform sampler2D depthMap;
uniform usampler2D grid;
// Every block of the list, six texels each: its transform's columns, then MaxSize and
// the light shares, then the mode and its grid's tile (as the host's bits).
uniform isamplerBuffer blocks;
in vec2 pixel[];
flat in int blockIndex[];
out vec4 colour;
out vec3 normal;

// The point's block, read before anything else.
mat4 TransformGroup;
vec2 MaxSize;
int gridX, gridY;
vec4 blockTexel(int k) { return intBitsToFloat(texelFetch(blocks, blockIndex[0] * 6 + k)); }
void loadBlock()
{
    TransformGroup = mat4(blockTexel(0), blockTexel(1), blockTexel(2), blockTexel(3));
    MaxSize = blockTexel(4).xy;
    ivec4 tile = texelFetch(blocks, blockIndex[0] * 6 + 5);
    gridX = tile.y;
    gridY = tile.z;
}

const float Unit = 0.005;
const float Half = 0.0025;

uint cell(int x, int y) { return texelFetch(grid, ivec2(x + gridX, y + gridY), 0).r; }
bool drawn(int x, int y) { return (cell(x, y) & 128u) != 0u; }
vec2 depthAt(float x, float Y)
{
    return texture(depthMap, vec2((x + 0.5) / (MaxSize.x + 1.0), (Y + 0.5) / (MaxSize.y + 1.0))).xy;
}
vec4 modelSpace(vec3 p) { return World * (vec4(p, 1.0) * TransformGroup); }
void corner(vec3 p, vec3 n, vec4 c)
{
    colour = c;
    normal = n;
    gl_Position = Projection * (View * modelSpace(p));
    EmitVertex();
}
// A quad from corner o along a and b; cross(a, b) points out of the box.
void quad(vec3 o, vec3 a, vec3 b, vec4 c)
{
    vec3 n = normalize(cross(modelSpace(o + a).xyz - modelSpace(o).xyz, modelSpace(o + b).xyz - modelSpace(o).xyz));
    corner(o, n, c);
    corner(o + a, n, c);
    corner(o + b, n, c);
    corner(o + a + b, n, c);
    EndPrimitive();
}
// Four corners as one strip, for faces whose far corner is not the sum of two edges.
void quad4(vec3 p0, vec3 p1, vec3 p2, vec3 p3, vec4 c)
{
    vec3 n = normalize(cross(modelSpace(p1).xyz - modelSpace(p0).xyz, modelSpace(p2).xyz - modelSpace(p0).xyz));
    corner(p0, n, c);
    corner(p1, n, c);
    corner(p2, n, c);
    corner(p3, n, c);
    EndPrimitive();
}
vec3 toModel(vec3 v) { return (World * (vec4(v, 0.0) * TransformGroup)).xyz; }
// The model-space normal of an upright face (one that contains the z axis) whose
// outward direction in the block is `outward`.
vec3 uprightNormal(vec3 outward)
{
    const vec3 z = vec3(0.0, 0.0, 1.0);
    return normalize(cross(toModel(cross(z, outward)), toModel(z)));
}
// The drawn pixel this invocation stands for: its colours, model row and box.
struct Box {
    int x, y;
    vec4 c, side;
    float Y, x0, y0, zf, zb;
    vec2 d;
};
bool startBox(out Box b)
{
    b.x = int(pixel[0].x);
    b.y = int(pixel[0].y);
    uint g = cell(b.x + 1, b.y + 1);
    if ((g & 128u) == 0u)
        return false;
    b.c = rgbColors[g & 15u];
    b.side = vec4(b.c.rgb, 1.0);
    b.Y = MaxSize.y - float(b.y);
    b.d = depthAt(float(b.x), b.Y);
    b.x0 = float(b.x) * Unit - Half;
    b.y0 = b.Y * Unit - Half;
    b.zf = -Half * b.d.x;
    b.zb = Half * b.d.y;
    return true;
}
)";

// Mode 0: a box per pixel; side faces only where the neighbour leaves them visible.
const char* const GeometryBox = R"(
void drawPixel()
{
    Box b;
    if (!startBox(b))
        return;
    int x = b.x, y = b.y;
    vec4 c = b.c, side = b.side;
    float Y = b.Y, x0 = b.x0, y0 = b.y0, zf = b.zf, zb = b.zb;
    vec2 d = b.d;
    float w = Unit, h = Unit, depth = zb - zf;
    quad(vec3(x0, y0, zf), vec3(0, h, 0), vec3(w, 0, 0), c);
    quad(vec3(x0, y0, zb), vec3(w, 0, 0), vec3(0, h, 0), c);
    vec2 dl = depthAt(float(x) - 1.0, Y), dr = depthAt(float(x) + 1.0, Y);
    vec2 du = depthAt(float(x), Y + 1.0), dd = depthAt(float(x), Y - 1.0);
    if (!drawn(x, y + 1) || dl.x < d.x || dl.y < d.y)
        quad(vec3(x0, y0, zf), vec3(0, 0, depth), vec3(0, h, 0), side);
    if (!drawn(x + 2, y + 1) || dr.x < d.x || dr.y < d.y)
        quad(vec3(x0 + w, y0, zf), vec3(0, h, 0), vec3(0, 0, depth), side);
    if (!drawn(x + 1, y) || du.x < d.x || du.y < d.y)
        quad(vec3(x0, y0 + h, zf), vec3(0, 0, depth), vec3(w, 0, 0), side);
    if (!drawn(x + 1, y + 2) || dd.x < d.x || dd.y < d.y)
        quad(vec3(x0, y0, zf), vec3(w, 0, 0), vec3(0, 0, depth), side);
}
)";

// Mode 1: boxes with mode 0's side rule whose free corners are cut by a third of the
// edge; a pixel without any drawn neighbour stays a box.
const char* const GeometryEdge = R"(
// A convex outline as one strip, zigzagging from both ends so no triangle repeats.
void outlineFace(vec2 outline[8], int count, float z, vec3 n, vec4 c)
{
    for (int i = 0; i < count; ++i) {
        int k = (i & 1) != 0 ? (i + 1) / 2 : (count - i / 2) % count;
        corner(vec3(outline[k], z), n, c);
    }
    EndPrimitive();
}
void drawPixel()
{
    Box b;
    if (!startBox(b))
        return;
    int x = b.x, y = b.y;
    float t = Unit / 3.0;
    bool L = drawn(x, y + 1), R = drawn(x + 2, y + 1), U = drawn(x + 1, y), D = drawn(x + 1, y + 2);
    bool any = L || R || U || D;
    // Corners counter-clockwise from the bottom left; edge k runs from corner k to
    // corner k + 1 and faces the neighbour below, right, above, left.
    bool cut[4] = bool[4](any && !L && !D && !drawn(x, y + 2), any && !R && !D && !drawn(x + 2, y + 2),
                          any && !R && !U && !drawn(x + 2, y), any && !L && !U && !drawn(x, y));
    vec2 corners[4] = vec2[4](vec2(b.x0, b.y0), vec2(b.x0 + Unit, b.y0), vec2(b.x0 + Unit, b.y0 + Unit),
                              vec2(b.x0, b.y0 + Unit));
    vec2 along[4] = vec2[4](vec2(1, 0), vec2(0, 1), vec2(-1, 0), vec2(0, -1));
    vec3 facing[4] = vec3[4](vec3(0, -1, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(-1, 0, 0));
    bool neighbour[4] = bool[4](D, R, U, L);
    vec2 nd[4] = vec2[4](depthAt(float(x), b.Y - 1.0), depthAt(float(x) + 1.0, b.Y), depthAt(float(x), b.Y + 1.0),
                         depthAt(float(x) - 1.0, b.Y));
    vec2 outline[8];
    int count = 0;
    for (int k = 0; k < 4; ++k) {
        if (cut[k]) {
            outline[count++] = corners[k] - t * along[(k + 3) & 3];
            outline[count++] = corners[k] + t * along[k];
        } else {
            outline[count++] = corners[k];
        }
    }
    outlineFace(outline, count, b.zf, normalize(cross(toModel(vec3(0, 1, 0)), toModel(vec3(1, 0, 0)))), b.c);
    outlineFace(outline, count, b.zb, normalize(cross(toModel(vec3(1, 0, 0)), toModel(vec3(0, 1, 0)))), b.c);
    for (int k = 0; k < 4; ++k) {
        vec3 n = uprightNormal(facing[k]);
        if (cut[k]) {
            // The bevel joins side k - 1 to side k and carries both their normals.
            vec3 m = uprightNormal(facing[(k + 3) & 3]);
            vec2 from = corners[k] - t * along[(k + 3) & 3], to = corners[k] + t * along[k];
            corner(vec3(from, b.zf), m, b.side);
            corner(vec3(from, b.zb), m, b.side);
            corner(vec3(to, b.zf), n, b.side);
            corner(vec3(to, b.zb), n, b.side);
            EndPrimitive();
        }
        if (!neighbour[k] || nd[k].x < b.d.x || nd[k].y < b.d.y) {
            vec2 from = corners[k] + (cut[k] ? t : 0.0) * along[k];
            vec2 to = corners[(k + 1) & 3] - (cut[(k + 1) & 3] ? t : 0.0) * along[k];
            corner(vec3(from, b.zf), n, b.side);
            corner(vec3(from, b.zb), n, b.side);
            corner(vec3(to, b.zf), n, b.side);
            corner(vec3(to, b.zb), n, b.side);
            EndPrimitive();
        }
    }
}
)";

// Modes 2 and 3: front and back faces of four quads meeting at the pixel centre, each
// of the nine points taking its depth from the map, so neighbours join into one
// surface; mode 3 (Bevels) cuts free corners at 45 degrees from edge middle to edge
// middle.
const char* const GeometrySmooth = R"(
vec2 sampleAt(float u, float v) { return texture(depthMap, vec2(u, v)).xy; }
// One column of two quads as a strip; the normal follows the column's slope. Bit k
// of `cut` leaves out point k, a corner cut off: the strip then closes the quad
// next to it as a triangle.
void column(vec3 p0, vec3 p1, vec3 p2, vec3 p3, vec3 p4, vec3 p5, int cut, vec4 c)
{
    // The diagonals' cross product, in the order that points out of the block.
    vec3 n = normalize(cross(modelSpace(p4).xyz - modelSpace(p1).xyz, modelSpace(p5).xyz - modelSpace(p0).xyz));
    vec3 p[6] = vec3[6](p0, p1, p2, p3, p4, p5);
    for (int k = 0; k < 6; ++k)
        if ((cut & (1 << k)) == 0)
            corner(p[k], n, c);
    EndPrimitive();
}
// The face over a cut corner, from one edge middle to the other; upright, so its
// normal is the block's `diagonal`.
void bevel(vec3 f0, vec3 b0, vec3 f1, vec3 b1, vec3 diagonal, vec4 c)
{
    vec3 n = uprightNormal(diagonal);
    corner(f0, n, c);
    corner(b0, n, c);
    corner(f1, n, c);
    corner(b1, n, c);
    EndPrimitive();
}
void drawPixel()
{
    int x = int(pixel[0].x), y = int(pixel[0].y);
    uint g = cell(x + 1, y + 1);
    if ((g & 128u) == 0u)
        return;
    vec4 c = rgbColors[g & 15u];
    vec4 side = vec4(c.rgb, 1.0);
    float Y = MaxSize.y - float(y);
    vec2 size = vec2(textureSize(depthMap, 0));
    vec2 a = (size - 2.0) / (size * (MaxSize + 1.0));
    vec2 stepUV = (1.0 - 2.0 * a) / max(MaxSize, vec2(1.0));
    vec2 centre = a + vec2(float(x), Y) * stepUV;
    float x0 = float(x) * Unit - Half, y0 = Y * Unit - Half;
    // Points row by row from the bottom left: 0, 2, 6, 8 are the corners.
    vec3 f[9];
    vec3 b[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            vec2 d = sampleAt(centre.x + (float(i) - 1.0) * 0.5 * stepUV.x, centre.y + (float(j) - 1.0) * 0.5 * stepUV.y);
            vec2 p = vec2(x0 + float(i) * Half, y0 + float(j) * Half);
            f[j * 3 + i] = vec3(p, -Half * d.x);
            b[j * 3 + i] = vec3(p, Half * d.y);
        }
    bool L = drawn(x, y + 1), R = drawn(x + 2, y + 1), U = drawn(x + 1, y), D = drawn(x + 1, y + 2);
    bool UL = drawn(x, y), UR = drawn(x + 2, y), DL = drawn(x, y + 2), DR = drawn(x + 2, y + 2);
    bool lone = !(L || R || U || D || UL || UR || DL || DR);
    bool cutBL = Bevels && !lone && !L && !D && !DL, cutBR = Bevels && !lone && !R && !D && !DR;
    bool cutTL = Bevels && !lone && !L && !U && !UL, cutTR = Bevels && !lone && !R && !U && !UR;
    column(f[0], f[1], f[3], f[4], f[6], f[7], (cutBL ? 1 : 0) | (cutTL ? 16 : 0), c);
    column(f[1], f[2], f[4], f[5], f[7], f[8], (cutBR ? 2 : 0) | (cutTR ? 32 : 0), c);
    column(b[1], b[0], b[4], b[3], b[7], b[6], (cutBL ? 2 : 0) | (cutTL ? 32 : 0), c);
    column(b[2], b[1], b[5], b[4], b[8], b[7], (cutBR ? 1 : 0) | (cutTR ? 16 : 0), c);
    if (Bevels && lone)
        return;  // a lone pixel is its front and back faces only
    if (cutBL)
        bevel(f[3], b[3], f[1], b[1], vec3(-1, -1, 0), side);
    if (cutBR)
        bevel(f[1], b[1], f[5], b[5], vec3(1, -1, 0), side);
    if (cutTR)
        bevel(f[5], b[5], f[7], b[7], vec3(1, 1, 0), side);
    if (cutTL)
        bevel(f[7], b[7], f[3], b[3], vec3(-1, 1, 0), side);
    // Sides in two halves, only towards neighbours that are not drawn; a half next to
    // a cut corner went with it.
    if (!L) {
        if (!cutBL)
            quad4(f[0], b[0], f[3], b[3], side);
        if (!cutTL)
            quad4(f[3], b[3], f[6], b[6], side);
    }
    if (!R) {
        if (!cutBR)
            quad4(f[2], f[5], b[2], b[5], side);
        if (!cutTR)
            quad4(f[5], f[8], b[5], b[8], side);
    }
    if (!U) {
        if (!cutTL)
            quad4(f[6], b[6], f[7], b[7], side);
        if (!cutTR)
            quad4(f[7], b[7], f[8], b[8], side);
    }
    if (!D) {
        if (!cutBL)
            quad4(f[0], f[1], b[0], b[1], side);
        if (!cutBR)
            quad4(f[1], f[2], b[1], b[2], side);
    }
}
)";

}  // namespace

// Builds the geometry shader by joining text: header, common part, the mode's body, then main().
// Each body defines its own drawPixel(), so exactly one may be added, and it has to follow the
// common part because GLSL knows a name only after its declaration. Nothing is compiled here, so a
// mistake in a part shows up only when the host compiles the result. All bodies read a grid byte
// the same way: in 131, bit 128 says the pixel is drawn and 131 & 15 = 3 picks its colour.
std::string Geometry(int32_t mode)
{
    // The most vertices a pixel emits in the mode: the renderer reserves that much
    // output for every point of a draw. A box is six quads; the edge mode's two faces
    // have at most eight corners, and each side adds a quad and its bevel another; the
    // smooth modes' four columns have six points each, and their eight half sides
    // (a cut corner takes two of them away for its bevel) a quad each.
    static const int32_t MaxVertices[4] = {24, 48, 56, 56};
    // A mode outside 1 to 3, such as -1 or 7, becomes 0 and gets plain boxes. The same value
    // drives the table and the switch, so the index stays in range and the reserved count belongs
    // to the body that is added. A new mode needs a table entry, a wider range here and a case.
    const int32_t m = mode >= 1 && mode <= 3 ? mode : 0;
    // #version has to open the source, and max_vertices has to be a constant in the text, so the
    // number is written in rather than passed as a uniform. A body that emits more than it
    // reserved has no defined result. The largest mode needs 56 vertices of 11 components
    // (position 4, colour 4, normal 3), or 616, within the 1024 that OpenGL 3.3 guarantees;
    // further outputs or faces have to fit there too.
    std::string source = "#version 330 core\nlayout(points) in;\nlayout(triangle_strip, max_vertices = " +
                         std::to_string(MaxVertices[m]) + ") out;\n" + GeometryCommon;
    switch (m) {
    // A corner is cut when both sides meeting there and the diagonal between them are free,
    // provided a direct neighbour exists. A pixel with only its right neighbour loses both left
    // corners, so its outline has six points, emitted as 0, 1, 5, 2, 4, 3. A diagonal neighbour
    // alone does not count: that pixel stays a box. Front and back use the same point order with
    // normals passed in, so face culling would drop one of them.
    case 1:
        source += GeometryEdge;
        break;
    // The body reads Bevels, so the constant has to stand before it; false rules out every cut and
    // keeps all six points of each column. Neighbours join because they sample the same point on a
    // shared edge. For a block 8 wide and a map 32 wide, a = 30 / 256 = 0.1171875 and the step is
    // 0.109375, so the right edge of pixel 2 and the left edge of pixel 3 both read at 0.390625.
    // Unlike the box modes, sides depend on whether the neighbour is drawn, not on its depth.
    case 2:
        source = source + "const bool Bevels = false;\n" + GeometrySmooth;
        break;
    // Here diagonals do count as neighbours: a pixel with only its upper right one drawn loses the
    // other three corners. That leaves 18 column points, three bevels and two half sides, or 18 +
    // 12 + 8 = 38 of the 56 vertices. The back columns list their points from right to left so
    // that they face outwards, which is why the bottom left corner is mask 1 in front but mask 2
    // at the back. Reordering a column's points means changing its masks as well.
    case 3:
        source = source + "const bool Bevels = true;\n" + GeometrySmooth;
        break;
    // Reached for mode 0 alone, as m is already limited. Depths of 1 in front and behind give a
    // box from -0.0025 to 0.0025, as thick as it is wide. A pixel surrounded by neighbours of
    // equal depth emits just its front and back, 8 vertices; one standing alone emits all 24. A
    // neighbour that is shallower on either face brings back the whole side, not only the strip
    // that sticks out.
    default:
        source += GeometryBox;
        break;
    }
    // main() comes last because it calls functions defined above it. loadBlock() has to run first:
    // it fills the globals for transform, size and grid tile that drawPixel() and its helpers
    // read. Block 2 starts at texel 2 * 6 = 12 and keeps its tile in texel 17. The point is
    // multiplied from the left of TransformGroup, so texel 12 alone yields the new x, with the
    // shift in its fourth value.
    return source + "void main()\n{\n    loadBlock();\n    drawPixel();\n}\n";
}

}  // namespace voxelshaders
