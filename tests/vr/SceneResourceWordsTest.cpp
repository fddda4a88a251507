// What the resource kinds read from their elements before they touch the GPU: buffer
// bytes and bind words, texture settings, sampler keywords, vertex layouts, number
// lists.
#include <cstring>

#include <gtest/gtest.h>

#include "SceneWindowHarness.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneSampler.h"
#include "vr/DXSceneShaders.h"
#include "vr/DXSceneTexture2D.h"

namespace {

using namespace zarn::test;

// Each typed element adds its bytes straight after the last, with no padding: 4 + 2 + 1 = 7. The
// float 1.5 is 0x3FC00000, stored from the lowest byte up; 300 is 0x12C, of which an int8 keeps
// 0x2C.
TEST(SceneResourceWordsTest, BufferBytesArePackedLittleEndianDepthFirst)
{
    const std::vector<uint8_t> bytes = DXSceneBuffer::ContentOf(
        ParseElement(R"(<Buffer><float value="1.5"/><int16 value="-1"/><int8 value="300"/></Buffer>)"));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x3F, 0xFF, 0xFF, 0x2C}));

    // Children of any element follow it, typed or not; a missing value is 0; numbers
    // end at the first other character and saturate at their limits.
    const std::vector<uint8_t> nested = DXSceneBuffer::ContentOf(ParseElement(
        R"(<Buffer><Row><int8 value="1"/><int8 value="2"><int8 value=" 3x"/></int8></Row><int8/>
           <int32 value="99999999999"/><int64 value="-99999999999999999999"/></Buffer>)"));
    // Four int8, one int32 and one int64. The int8 of 2 writes its own byte before its child's 3,
    // and the blank before that 3 is skipped.
    ASSERT_EQ(nested.size(), 4u + 4u + 8u);
    EXPECT_EQ(nested[0], 1);
    EXPECT_EQ(nested[1], 2);
    EXPECT_EQ(nested[2], 3);
    EXPECT_EQ(nested[3], 0);
    // The numbers are copied out at offsets 4 and 8, behind the four single bytes, and read in the
    // byte order of the machine.
    int32_t big = 0;
    int64_t small = 0;
    std::memcpy(&big, nested.data() + 4, 4);
    std::memcpy(&small, nested.data() + 8, 8);
    EXPECT_EQ(big, INT32_MAX);
    EXPECT_EQ(small, INT64_MIN);
}

// The words are looked for in upper case anywhere in the text and their flags are combined,
// CONSTANT and SHADER to 12. DEPTH and STENCIL share the bit 64, and a text with no known word
// gives 0 without an error.
TEST(SceneResourceWordsTest, BufferBindWords)
{
    const struct {
        const char* text;
        uint32_t flags;
    } cases[] = {
        {"", 0},
        {"XVERTEXES", 1},  // inside a longer word
        {"CONSTANT SHADER", 12},
        {"vertex", 0},  // lower case is no word
        {"DEPTH", 64},
        {"STENCIL", 64},
        {"INDEX STREAM TARGET UNORDERED DECODER ENCODER", 2 | 16 | 32 | 128 | 512 | 1024},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DXSceneBuffer::BindFlagsOf(c.text), c.flags) << c.text;
}

TEST(SceneResourceWordsTest, TextureSettings)
{
    const DXSceneTexture2D::Settings plain = DXSceneTexture2D::ReadSettings(ParseElement("<Texture2D/>"));
    EXPECT_EQ(plain.bindFlags, SceneBind::Shader);
    EXPECT_FALSE(plain.canvas);
    EXPECT_EQ(plain.format, SceneFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(plain.mipLevels, 1);
    EXPECT_EQ(plain.usage, SceneUsage::Default);

    // The word d2d asks for a canvas and adds no bind flag. In readwrite both words are found, and
    // of two usage words one wins by a fixed order, not by its place in the text: dynamic stands
    // second here.
    const DXSceneTexture2D::Settings full = DXSceneTexture2D::ReadSettings(ParseElement(
        R"(<Texture2D binding="shader target d2d" cpu="readwrite" usage="staging dynamic" mipmaps="3"
                      width="64" height="32" format="B8G8R8A8_UNORM"/>)"));
    EXPECT_EQ(full.bindFlags, SceneBind::Shader | SceneBind::Target);
    EXPECT_TRUE(full.canvas);
    EXPECT_EQ(full.cpuAccess, SceneCpu::Read | SceneCpu::Write);
    EXPECT_EQ(full.usage, SceneUsage::Dynamic) << "the first word of the list order";
    EXPECT_EQ(full.mipLevels, 3);
    EXPECT_EQ(full.width, 64);
    EXPECT_EQ(full.height, 32);
    EXPECT_EQ(full.format, SceneFormat::B8G8R8A8_UNORM);

    // A format that is not known in this exact spelling falls back to the default and is no error.
    EXPECT_EQ(DXSceneTexture2D::ReadSettings(ParseElement(R"(<Texture2D format="r8_unorm"/>)")).format,
              SceneFormat::R8G8B8A8_UNORM);
    // A binding that is given replaces the default shader flag; it is not added to it.
    EXPECT_EQ(DXSceneTexture2D::ReadSettings(ParseElement(R"(<Texture2D binding="depth"/>)")).bindFlags,
              SceneBind::Depth);
}

TEST(SceneResourceWordsTest, SamplerKeywords)
{
    DXSceneSampler::Description plain;
    ASSERT_TRUE(DXSceneSampler::ReadDescription(ParseElement("<Sampler/>"), plain));
    EXPECT_EQ(plain.addressMode, 1);
    EXPECT_EQ(plain.comparison, 1);
    EXPECT_FALSE(plain.hasBorder);

    // The keywords must match in upper case. An unknown one refuses the whole description, unlike
    // an unknown texture format; the mode and comparison of a refused row are fillers that are not
    // compared.
    const struct {
        const char* attributes;
        bool accepted;
        int32_t mode, comparison;
    } cases[] = {
        {R"(mode="WARP")", true, 1, 1},
        {R"(mode="MIRROR")", true, 2, 1},
        {R"(mode="CLAMP" compare="ALWAYS")", true, 3, 8},
        {R"(mode="BORDER" compare="LESS_EQUAL")", true, 4, 4},
        {R"(mode="MIRROR_ONE" compare="GREATER_EQUAL")", true, 5, 7},
        {R"(compare="EQUAL")", true, 1, 3},
        {R"(compare="GREATER")", true, 1, 5},
        {R"(compare="NOT_EQUAL")", true, 1, 6},
        {R"(filter="MIN_MAG_MIP_LINEAR")", true, 1, 1},
        {R"(mode="WRAP")", false, 0, 0},
        {R"(mode="warp")", false, 0, 0},
        {R"(mode="Wrap")", false, 0, 0},
        {R"(compare="LESS")", false, 0, 0},
        {R"(filter="MIN_MAG_MIP_POINT")", false, 0, 0},
    };
    for (const auto& c : cases) {
        DXSceneSampler::Description d;
        const bool accepted =
            DXSceneSampler::ReadDescription(ParseElement(std::string("<Sampler ") + c.attributes + "/>"), d);
        EXPECT_EQ(accepted, c.accepted) << c.attributes;
        if (!accepted || !c.accepted)
            continue;
        EXPECT_EQ(d.addressMode, c.mode) << c.attributes;
        EXPECT_EQ(d.comparison, c.comparison) << c.attributes;
    }

    // The border is read although the mode is left at its default.
    DXSceneSampler::Description bordered;
    ASSERT_TRUE(DXSceneSampler::ReadDescription(ParseElement(R"(<Sampler border="1, 0.5"/>)"), bordered));
    EXPECT_TRUE(bordered.hasBorder);
    EXPECT_FLOAT_EQ(bordered.border[0], 1.0f);
    EXPECT_FLOAT_EQ(bordered.border[1], 0.5f);
    EXPECT_FLOAT_EQ(bordered.border[2], 0.0f) << "parts the text does not give are 0";
}

// Each letter adds an element behind the last: P and C take 16 bytes, N 12 and T 8. For PCNT that
// gives offsets 0, 16, 32, 44 and a size of 44 + 8 = 52. An unknown or lower-case letter refuses
// the layout.
TEST(SceneResourceWordsTest, VertexLayoutLetters)
{
    const struct {
        const char* letters;
        bool accepted;
        std::vector<uint32_t> offsets;
        uint32_t size;
    } cases[] = {
        {"PNT", true, {0, 16, 28}, 36},
        {"PT", true, {0, 16}, 24},
        {"PCNT", true, {0, 16, 32, 44}, 52},
        {"X", false, {}, 0},
        {"PnT", false, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<DXSceneVertexShader::Element> elements;
        uint32_t size = 0;
        EXPECT_EQ(DXSceneVertexShader::ParseLayout(c.letters, elements, size), c.accepted) << c.letters;
        if (!c.accepted)
            continue;
        ASSERT_EQ(elements.size(), c.offsets.size()) << c.letters;
        for (size_t i = 0; i < elements.size(); ++i)
            EXPECT_EQ(elements[i].offset, c.offsets[i]) << c.letters << " element " << i;
        EXPECT_EQ(size, c.size) << c.letters;
    }
    std::vector<DXSceneVertexShader::Element> elements;
    uint32_t size = 0;
    ASSERT_TRUE(DXSceneVertexShader::ParseLayout("PNT", elements, size));
    EXPECT_STREQ(elements[0].semantic, "POSITION");
    EXPECT_STREQ(elements[1].semantic, "NORMAL");
    EXPECT_STREQ(elements[2].semantic, "TEXCOORD");
}

TEST(SceneResourceWordsTest, NumberListsReadOneNumberBehindEachComma)
{
    // The nines would show a part left untouched. Blanks before a number are skipped, 3e1 is 30,
    // and the fifth number is dropped as there is room for four.
    float v[4] = {9, 9, 9, 9};
    ParseFloat4("1.5, -2,3e1,4,5", v);
    EXPECT_FLOAT_EQ(v[0], 1.5f);
    EXPECT_FLOAT_EQ(v[1], -2.0f);
    EXPECT_FLOAT_EQ(v[2], 30.0f);
    EXPECT_FLOAT_EQ(v[3], 4.0f);
    // The array still holds the first list here, so the 0 shows that parts not given are reset:
    // without that v[1] would stay -2.
    ParseFloat4("7", v);
    EXPECT_FLOAT_EQ(v[0], 7.0f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
}

}  // namespace
