/*
 * Supplies the GLSL sources that stand behind a fixed set of .hlsl file names. A caller finds an
 * entry by name or walks the whole table, and must put ShaderPrelude for the entry's stage in
 * front of the source, because the sources use CBUFFER and TEXTURE without defining them. Stages
 * are joined by location numbers: 1 carries the normal, 2 the colour and 3 the texture coordinate.
 * Most sources are literals; the two geometry shaders are joined from pieces when the program
 * starts.
 */
#include "vr/BuiltinShaders.h"

#include <iterator>

#include "display/LayerShaders.h"

namespace {

// The matrices act from the last to the first: Transform, World, View, Projection. These macros
// are string literals that the compiler joins to the raw literal after them, so they must stay
// literals and not become variables.
#define CHAIN_BUFFERS                          \
    "CBUFFER(0) cbProjection { mat4 Projection; };\n" \
    "CBUFFER(1) cbView { mat4 View; };\n"             \
    "CBUFFER(2) cbWorld { mat4 World; };\n"           \
    "CBUFFER(3) cbTransform { mat4 Transform; };\n"

// Dummy fills the fourth component after LightDir, which makes the block 32 bytes under std140.
// LightDir runs from the light towards the scene, hence its negation before each dot product with
// a normal.
#define LIGHT_BUFFER "CBUFFER(4) cbLight { vec4 LightColor; vec3 LightDir; float Dummy; };\n"
// Slot 5 is also the slot of the billboard's own block, so the two cannot be put into one pixel
// shader.
#define MATERIAL_BUFFER "CBUFFER(5) cbModelMaterial { vec4 ModelColor; };\n"

// Position, normal and texture coordinate: the standard chain, the normal by Transform.
const char* const ChainVertexShader = CHAIN_BUFFERS R"(
layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 1) out vec3 outNormal;
layout(location = 3) out vec2 outTexcoord;
void main()
{
    vec4 p = vec4(POSITION.xyz, 1.0);
    gl_Position = Projection * (View * (World * (Transform * p)));
    outNormal = mat3(Transform) * NORMAL;
    outTexcoord = TEXCOORD;
}
)";

// Highlight strengthens only the directional part, before it is clamped. With a dot product of
// 0.4, Highlight 0 gives 0.7 * 0.4 + 0.3 = 0.58 of the texture colour and Highlight 1 gives 0.7 *
// 0.8 + 0.3 = 0.86. LightColor plays no part.
const char* const BillboardPixelShader = LIGHT_BUFFER R"(
CBUFFER(5) cbAppearence { float Highlight; float DummyAppearence; };
TEXTURE(0) sampler2D tex0;
layout(location = 1) in vec3 NORMAL;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    vec3 L = normalize(LightDir);
    float d = clamp(dot(-L, NORMAL) * (1.0 + Highlight), 0.0, 1.0);
    vec4 c = texture(tex0, TEXCOORD);
    outColor = vec4(0.7 * d * c.rgb + 0.3 * c.rgb, c.a);
}
)";

// Unlike the standard chain shader, this one brings the normal back to unit length, so a uniform
// scale in Transform does not change its length.
const char* const ColorVertexShader = CHAIN_BUFFERS R"(
layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 2) in vec4 COLOR;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 1) out vec3 outNormal;
layout(location = 2) out vec4 outColor;
layout(location = 3) out vec2 outTexcoord;
void main()
{
    vec4 p = vec4(POSITION.xyz, 1.0);
    gl_Position = Projection * (View * (World * (Transform * p)));
    outColor = COLOR;
    outNormal = normalize(mat3(Transform) * NORMAL);
    outTexcoord = TEXCOORD;
}
)";

// Unlit, with the texture's alpha passed on. It reads location 3 alone, so it works behind any
// vertex shader that writes a texture coordinate there.
const char* const SamplePixelShader = R"(
TEXTURE(0) sampler2D tex0;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    outColor = texture(tex0, TEXCOORD);
}
)";

const char* const PlanePixelShader = LIGHT_BUFFER R"(
TEXTURE(0) sampler2D tex0;
layout(location = 1) in vec3 NORMAL;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    float d = clamp(dot(-normalize(LightDir), NORMAL), 0.0, 1.0);
    vec4 c = texture(tex0, TEXCOORD);
    outColor = vec4(0.7 * d * c.rgb + 0.3 * c.rgb, c.a);
}
)";

// Takes one combined matrix instead of the chain. The vector stands on the left here and on the
// right in the chain shaders, so this matrix has to be supplied in the transposed convention. The
// normal is passed on without being rotated.
const char* const RenderModelVertexShader = R"(
CBUFFER(0) SceneConstantBuffer { mat4 g_MVPMatrix; };
layout(location = 0) in vec3 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 1) out vec3 outNormal;
layout(location = 3) out vec2 outTexcoord;
void main()
{
    // x * row 0 + y * row 1 + z * row 2 + row 3
    gl_Position = vec4(POSITION, 1.0) * g_MVPMatrix;
    outTexcoord = TEXCOORD;
    outNormal = NORMAL;
}
)";

// Mixes nine tenths of the texture with one tenth of the ambient colour. The alpha is mixed too:
// an opaque texel with an ambient alpha of 0 comes out at 0.9.
const char* const RenderModelPixelShader = R"(
CBUFFER(9) cbView { vec4 ambientLight; };
TEXTURE(0) sampler2D tex0;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    vec4 c = texture(tex0, TEXCOORD);
    outColor = c + 0.1 * (ambientLight - c);
}
)";

// The C64 colours and three special entries: 16 transparent red, 17 translucent grey,
// 18 the dark see-through colour of a field that is not drawn.
#define PALETTE                                                                            \
    "const vec4 Palette[19] = vec4[19](\n"                                                 \
    "    vec4(0.0, 0.0, 0.0, 1.0), vec4(1.0, 1.0, 1.0, 1.0),\n"                            \
    "    vec4(136.0, 0.0, 0.0, 255.0) / 255.0, vec4(170.0, 255.0, 238.0, 255.0) / 255.0,\n" \
    "    vec4(204.0, 68.0, 204.0, 255.0) / 255.0, vec4(0.0, 204.0, 85.0, 255.0) / 255.0,\n" \
    "    vec4(0.0, 0.0, 170.0, 255.0) / 255.0, vec4(238.0, 238.0, 119.0, 255.0) / 255.0,\n" \
    "    vec4(221.0, 136.0, 85.0, 255.0) / 255.0, vec4(102.0, 68.0, 0.0, 255.0) / 255.0,\n" \
    "    vec4(255.0, 119.0, 119.0, 255.0) / 255.0, vec4(51.0, 51.0, 51.0, 255.0) / 255.0,\n" \
    "    vec4(119.0, 119.0, 119.0, 255.0) / 255.0, vec4(170.0, 255.0, 102.0, 255.0) / 255.0,\n" \
    "    vec4(0.0, 136.0, 255.0, 255.0) / 255.0, vec4(187.0, 187.0, 187.0, 255.0) / 255.0,\n" \
    "    vec4(1.0, 0.0, 0.0, 0.0), vec4(0.7, 0.7, 0.7, 0.5), vec4(0.0, 0.0, 0.0, 0.6));\n"

// Both textures hold colour indices, so texels are fetched exactly and not filtered; a blend of
// two indices would be an unrelated colour. newTex chooses the leading field: with newTex 1, an
// index of 6 in tex1 shows entry 6, while 18 there shows 0.95 of tex0's colour. Indices from 19 up
// would run past the palette and give a warning colour instead, reddish for tex0 and greenish for
// tex1. The alpha is forced to 1, so the see-through entries do not let the background in.
const char* const ScreenPixelShader = PALETTE R"(
CBUFFER(1) cbScreenTextureState { uint newTex; uint dummy0; uint dummy1; uint dummy2; };
TEXTURE(0) usampler2D tex0;
TEXTURE(1) usampler2D tex1;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
uint indexAt(usampler2D tex, ivec2 texel)
{
    ivec2 size = textureSize(tex, 0);
    // Texels outside the picture read as 0.
    if (texel.x < 0 || texel.y < 0 || texel.x >= size.x || texel.y >= size.y)
        return 0u;
    return texelFetch(tex, texel, 0).r;
}
void main()
{
    ivec2 texel = ivec2(TEXCOORD * vec2(textureSize(tex0, 0)));
    uint a = indexAt(tex0, texel);
    uint b = indexAt(tex1, texel);
    if (a >= 19u) {
        outColor = vec4(1.0, 0.2, 0.2, 1.0);
    } else if (b >= 19u) {
        outColor = vec4(0.2, 1.0, 0.2, 1.0);
    } else {
        // Of two fields, the one not drawn (18) shows the other field a little darker.
        vec4 c;
        if (newTex != 0u)
            c = b == 18u ? 0.95 * Palette[a] : Palette[b];
        else
            c = a == 18u ? 0.95 * Palette[b] : Palette[a];
        outColor = vec4(c.rgb, 1.0);
    }
}
)";

// k is the squared distance from the picture's centre: 0 there, 0.5 in a corner, where x and y
// shrink to 0.97 and z drops by 0.02. Only vertices are moved, so the mesh needs inner vertices;
// with just the four corners, all with the same k, it would stay flat.
const char* const ScreenVertexShader = CHAIN_BUFFERS R"(
layout(location = 0) in vec4 POSITION;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 3) out vec2 outTexcoord;
void main()
{
    // A slight bulge towards the viewer, as a picture tube has.
    float k = (TEXCOORD.x - 0.5) * (TEXCOORD.x - 0.5) + (TEXCOORD.y - 0.5) * (TEXCOORD.y - 0.5);
    vec4 p = vec4(POSITION.xy * (1.0 - 0.06 * k), POSITION.z - 0.04 * k, 1.0);
    gl_Position = Projection * (View * (World * (Transform * p)));
    outTexcoord = TEXCOORD;
}
)";

// A statement to be pasted into main(), where it declares `lit`; NORMAL and the light buffer must
// be in scope. LightDir is not normalized here, so its length scales the light. The inner clamp
// drops faces turned away, the outer one limits a LightColor above 1.
#define LIT "vec3 lit = clamp(clamp(dot(NORMAL, -LightDir), 0.0, 1.0) * LightColor.rgb, 0.0, 1.0);\n"

// The texture's alpha works as a switch, not as a blend: at 0.1 or below the material colour
// replaces the texel completely. In both cases 0.4 of the colour remains without light.
const char* const ModelPixelShader = LIGHT_BUFFER MATERIAL_BUFFER R"(
TEXTURE(0) sampler2D tex0;
layout(location = 1) in vec3 NORMAL;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    )" LIT R"(
    vec4 c = texture(tex0, TEXCOORD);
    vec3 rgb = c.a > 0.1 ? 0.6 * lit * c.rgb + 0.4 * c.rgb : 0.6 * lit * ModelColor.rgb + 0.4 * ModelColor.rgb;
    outColor = vec4(rgb, 1.0);
}
)";

// KeyWidthFactor fills up the vec3 before it and the four floats after it make a second group of
// 16 bytes, 32 in all. Vertex and pixel stage both declare the block, and since the prelude
// numbers slots by stage, it has to be bound for each of them.
#define KEY_BUFFER                                                                              \
    "CBUFFER(6) cbKey { vec3 KeyPosition; float KeyWidthFactor; float KeyNumber; float KeySizeFactor;" \
    " float KeyFlash; float KeyDummy; };\n"

// The test here is on red, not alpha: a texel with red of 0.05 or less takes the material colour,
// even if it is strong in green or blue. KeyFlash scales the finished colour, so 1 leaves it
// unchanged and 0 blacks the key out.
const char* const KeyPixelShader = LIGHT_BUFFER MATERIAL_BUFFER KEY_BUFFER R"(
TEXTURE(0) sampler2D tex0;
layout(location = 1) in vec3 NORMAL;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    )" LIT R"(
    vec4 c = texture(tex0, TEXCOORD);
    vec3 rgb = c.r > 0.05 ? 0.4 * lit * c.rgb + 0.6 * c.rgb : 0.5 * lit * ModelColor.rgb + 0.5 * ModelColor.rgb;
    outColor = vec4(clamp(rgb * KeyFlash, 0.0, 1.0), 1.0);
}
)";

const char* const KeyVertexShader = CHAIN_BUFFERS KEY_BUFFER R"(
layout(location = 0) in vec4 POSITION;
layout(location = 1) in vec3 NORMAL;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 1) out vec3 outNormal;
layout(location = 3) out vec2 outTexcoord;
void main()
{
    vec3 q = vec3(POSITION.x * KeyWidthFactor * KeySizeFactor, POSITION.y * KeySizeFactor,
                  POSITION.z * KeySizeFactor);
    q += (KeyPosition + vec3(-0.002, 0.405, -0.636)) * 0.47;
    gl_Position = Projection * (View * (World * (Transform * vec4(q, 1.0))));
    // The cap model comes with its normals' y turned over and its z not mirrored with
    // its positions: set right, the top faces up into the light.
    outNormal = mat3(Transform) * vec3(NORMAL.x, -NORMAL.y, -NORMAL.z);
    outTexcoord = TEXCOORD;
}
)";

// On a hit the plane brightens and a square reaching 0.035 to each side of the hit point, in
// texture coordinates, is marked by raising red from 0.325 to 0.9. The low alpha makes the plane
// see-through only if the draw blends.
const char* const CollisionPlanePixelShader = R"(
CBUFFER(0) cbCollisionResult { float CollisionOccured; float CollisionDist; float CollisionU; float CollisionV; };
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    if (CollisionOccured > 0.5) {
        bool marker = abs(TEXCOORD.x - CollisionU) < 0.035 && abs(TEXCOORD.y - CollisionV) < 0.035;
        outColor = vec4(marker ? 0.9 : 0.325, 0.78, 0.325, 0.195);
    } else {
        outColor = vec4(0.25, 0.6, 0.25, 0.15);
    }
}
)";

// For meshes drawn without light: no normal is read or passed on, so a pixel shader that takes one
// from location 1 cannot follow it.
const char* const PositionTexcoordVertexShader = CHAIN_BUFFERS R"(
layout(location = 0) in vec4 POSITION;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 3) out vec2 outTexcoord;
void main()
{
    gl_Position = Projection * (View * (World * (Transform * vec4(POSITION.xyz, 1.0))));
    outTexcoord = TEXCOORD;
}
)";

// Here alpha blends where the model shader above switches: a texel with alpha 0.25 gives a quarter
// texture and three quarters material colour, and lighting is applied to that mixture.
const char* const ObjModelPixelShader = LIGHT_BUFFER MATERIAL_BUFFER R"(
TEXTURE(0) sampler2D tex0;
layout(location = 1) in vec3 NORMAL;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    )" LIT R"(
    vec4 c = texture(tex0, TEXCOORD);
    vec3 base = c.rgb * c.a + ModelColor.rgb * (1.0 - c.a);
    outColor = vec4(0.6 * lit * base + 0.4 * base, 1.0);
}
)";

// The position is a cell's column and row, not a place in space, so no matrix is applied; the
// geometry stage does that for the vertices it emits.
const char* const VertexShader3D = R"(
layout(location = 0) in vec4 POSITION;
layout(location = 0) out vec4 outPosition;
void main()
{
    outPosition = POSITION;
    gl_Position = POSITION;
}
)";

const char* const PixelShader3D = R"(
layout(location = 2) in vec4 COLOR;
layout(location = 3) in vec2 TEXCOORD;
layout(location = 0) out vec4 outColor;
void main()
{
    outColor = COLOR;
}
)";

// One cell of the 400 x 250 colour-index picture per input point: the block the
// desktop's layered view draws for a pixel (the smooth variant with its corners cut),
// from the cell's 24 texels of the position texture, mirrored as the headset's z axis
// is. The pixel stage shows the colour alone; the shade rides along in the texture
// coordinate.
const char* const Geometry3DInputs = R"(
CBUFFER(0) cbChangeOnResize { mat4 Projection; };
CBUFFER(1) cbNeverChanges { mat4 View; };
CBUFFER(2) cbChangesEveryFrame { mat4 World; };
CBUFFER(3) cbChangesEveryFrameTransform { mat4 Transform; };
CBUFFER(4) cbSelectionRange { uvec2 SelPos1; uvec2 SelPos2; uvec2 TransparentColors; uvec2 SelectionRangeDummy; };
TEXTURE(0) usampler2D tex0;
TEXTURE(2) sampler2D tex2;
layout(location = 0) in vec4 POSITION[];
layout(location = 2) out vec4 outColor;
layout(location = 3) out vec2 outTexcoord;
)";

const char* const Geometry3DMain = R"(
int indexAt(int c, int r)
{
    if (c < 0 || c > 399 || r < 0 || r > 249)
        return 255;
    return int(texelFetch(tex0, ivec2(c, 249 - r), 0).r);
}

vec4 vertexAt(int k)
{
    return texelFetch(tex2, ivec2(24 * column + k, 249 - row), 0);
}

void put(int k, vec4 colour)
{
    gl_Position = Projection * (View * (World * (Transform * vec4(vertexAt(k).xyz, 1.0))));
    outColor = colour;
    outTexcoord = vec2(shadeOf(k), 1.0);
    EmitVertex();
}

void main()
{
    column = int(POSITION[0].x + 0.5);
    row = int(POSITION[0].y + 0.5);
    buildBlock();
}
)";

// The order of the pieces matters: the defines have to precede the code that tests them, and the
// inputs the code that reads them.
const std::string GeometryShader3D =
    std::string("#define SMOOTH 1\n#define MIRRORED 1\n") + Geometry3DInputs + LayerBlockBuilder + Geometry3DMain;
const std::string GeometryShader3DSimple =
    std::string("#define SMOOTH 0\n#define MIRRORED 1\n") + Geometry3DInputs + LayerBlockBuilder + Geometry3DMain;

// Must stay below the two geometry strings: their c_str() pointers are taken while this table is
// initialized, and they remain valid because the strings are constant and live as long as the
// program. ChainVertexShader stands behind five names, so a change to it reaches all five.
const BuiltinShader Shaders[] = {
    {"BillboardPixelShader.hlsl", ShaderStage::Pixel, BillboardPixelShader},
    {"BillboardVertexShader.hlsl", ShaderStage::Vertex, ChainVertexShader},
    {"ColorVertexShader.hlsl", ShaderStage::Vertex, ColorVertexShader},
    {"ColorPixelShader.hlsl", ShaderStage::Pixel, SamplePixelShader},
    {"PlaneVertexShader.hlsl", ShaderStage::Vertex, ChainVertexShader},
    {"PlanePixelShader.hlsl", ShaderStage::Pixel, PlanePixelShader},
    {"RenderModelVertexShader.hlsl", ShaderStage::Vertex, RenderModelVertexShader},
    {"RenderModelPixelShader.hlsl", ShaderStage::Pixel, RenderModelPixelShader},
    {"ScreenPixelShader.hlsl", ShaderStage::Pixel, ScreenPixelShader},
    {"ScreenVertexShader.hlsl", ShaderStage::Vertex, ScreenVertexShader},
    {"ModelPixelShader.hlsl", ShaderStage::Pixel, ModelPixelShader},
    {"ModelVertexShader.hlsl", ShaderStage::Vertex, ChainVertexShader},
    {"KeyPixelShader.hlsl", ShaderStage::Pixel, KeyPixelShader},
    {"KeyVertexShader.hlsl", ShaderStage::Vertex, KeyVertexShader},
    {"CollisionPlanePixelShader.hlsl", ShaderStage::Pixel, CollisionPlanePixelShader},
    {"CollisionPlaneVertexShader.hlsl", ShaderStage::Vertex, PositionTexcoordVertexShader},
    {"ObjModelPixelShader.hlsl", ShaderStage::Pixel, ObjModelPixelShader},
    {"ObjModelVertexShader.hlsl", ShaderStage::Vertex, ChainVertexShader},
    {"VertexShader3D.hlsl", ShaderStage::Vertex, VertexShader3D},
    {"PixelShader3D.hlsl", ShaderStage::Pixel, PixelShader3D},
    {"GeometryShader3D.hlsl", ShaderStage::Geometry, GeometryShader3D.c_str()},
    {"GeometryShader3DSimple.hlsl", ShaderStage::Geometry, GeometryShader3DSimple.c_str()},
    {"CameraSphereVertexShader.hlsl", ShaderStage::Vertex, ChainVertexShader},
    {"CameraSpherePixelShader.hlsl", ShaderStage::Pixel, SamplePixelShader},
};

}  // namespace

// Compares the whole name, case included, so a name with a folder in front is not found and gives
// nullptr. The result points into the static table and must not be freed.
const BuiltinShader* GetBuiltinShader(const std::string& fileName)
{
    for (const BuiltinShader& shader : Shaders)
        if (fileName == shader.fileName)
            return &shader;
    return nullptr;
}

const BuiltinShader* BuiltinShaders(size_t& count)
{
    count = std::size(Shaders);
    return Shaders;
}

// Gives each stage its own range of binding numbers. If a stage had the value 1 and there were 16
// slots per stage, CBUFFER(4) would become binding 16 + (4) = 20. A slot number must stay below
// SceneSlotsPerStage, or it runs into the next stage's range; the highest used here is 9. The text
// has to come first in the source, because GLSL allows only comments and white space before
// #version.
std::string ShaderPrelude(ShaderStage stage)
{
    const int base = static_cast<int>(stage) * SceneSlotsPerStage;
    return "#version 450 core\n"
           "#define CBUFFER(n) layout(std140, row_major, binding = " +
           std::to_string(base) + " + (n)) uniform\n#define TEXTURE(n) layout(binding = " + std::to_string(base) +
           " + (n)) uniform\n";
}
