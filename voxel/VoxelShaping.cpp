/*
 * Places character cells and sprites in the scene and decides whether they are drawn. ShapeChar
 * and ShapeSprite take the same path: describe the block for the hook, fill in default
 * manipulations, let the hook overwrite them, then correct its answer. BuildBlockTransform turns
 * such a manipulation into a matrix in a separate call, while FinishWorld asks its hook and builds
 * the matrix in one go. No state is kept between calls; results leave through return values and
 * reference parameters.
 */
#include "voxel/VoxelShaping.h"

#include <cmath>

const uint8_t VoxelPalette[16][3] = {
    {0, 0, 0},       {255, 255, 255}, {136, 0, 0},     {170, 255, 238}, {204, 68, 204},  {0, 204, 85},
    {0, 0, 170},     {238, 238, 119}, {221, 136, 85},  {102, 68, 0},    {255, 119, 119}, {51, 51, 51},
    {119, 119, 119}, {170, 255, 102}, {0, 136, 255},   {187, 187, 187},
};

namespace {

// 180 / pi rounded to four decimals, so a 90 degree turn leaves a tiny cosine in the matrix
// instead of an exact 0.
constexpr float DegreesPerRadian = 57.2958f;

VoxelMatrix Rotation(int32_t axis, float degrees)
{
    VoxelMatrix m = VoxelIdentity();
    const float a = degrees / DegreesPerRadian;
    const float c = std::cos(a), s = std::sin(a);
    switch (axis) {
    case 1:
        // With row vectors each row is the image of one axis. At 90 degrees row 1 becomes (0, 0,
        // 1) and row 2 (0, -1, 0): y turns to z and z to -y. In the same way axis 2 turns z to x,
        // and axis 3 turns x to y.
        m[5] = c, m[6] = s, m[9] = -s, m[10] = c;
        break;
    case 2:
        m[0] = c, m[2] = -s, m[8] = s, m[10] = c;
        break;
    case 3:
        m[0] = c, m[1] = s, m[4] = -s, m[5] = c;
        break;
    default:
        break;
    }
    return m;
}

// Each new matrix is multiplied on the right, so it acts after those before it. With xScale 2, 90
// degrees about axis 3 and xTranslation 5, the point (1, 0, 0) goes to (2, 0, 0), then (0, 2, 0),
// then (5, 2, 0): the translation is neither scaled nor rotated.
VoxelMatrix BuildTransform(const Manipulation& t)
{
    VoxelMatrix m = VoxelIdentity();
    m[0] = t.xScale;
    m[5] = t.yScale;
    m[10] = t.zScale;
    const int32_t axes[3] = {t.rotationAxis1, t.rotationAxis2, t.rotationAxis3};
    const float angles[3] = {t.rotation1, t.rotation2, t.rotation3};
    for (int32_t k = 0; k < 3; ++k)
        if (axes[k] >= 1 && axes[k] <= 3)
            m = VoxelMultiply(m, Rotation(axes[k], angles[k]));
    VoxelMatrix translation = VoxelIdentity();
    translation[12] = t.xTranslation;
    translation[13] = t.yTranslation;
    translation[14] = t.zTranslation;
    // Transposing moves the translation from elements 12 to 14 to elements 3, 7 and 11, so the
    // result must not be fed back into VoxelMultiply as a row-vector matrix.
    return VoxelTranspose(VoxelMultiply(m, translation));
}

void StartManipulation(BlockManipulation& m, int32_t x)
{
    m = BlockManipulation{};
    // A scale of 0 would collapse the block, so a hook that leaves the scale alone must find 1
    // here.
    m.transform.xScale = m.transform.yScale = m.transform.zScale = 1.0f;
    m.ambient = 0.2f;
    m.reflective = 0.5f;
    // One pixel is 0.005 units wide: x = 0 lands at -1.425 and x = 285 at 0.
    m.transform.xTranslation = static_cast<float>(x) * 0.005f - 1.425f;
}

void ClampColorMap(BlockManipulation& m)
{
    if (m.colorMap < 0 || m.colorMap > 15)
        m.colorMap = 0;
}

}  // namespace

VoxelMatrix VoxelIdentity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Under the row-vector convention the product applies `a` first and `b` second; swapping the
// arguments changes the result.
VoxelMatrix VoxelMultiply(const VoxelMatrix& a, const VoxelMatrix& b)
{
    VoxelMatrix r{};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int32_t k = 0; k < 4; ++k)
                sum += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = sum;
        }
    return r;
}

VoxelMatrix VoxelTranspose(const VoxelMatrix& m)
{
    VoxelMatrix r{};
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            r[j * 4 + i] = m[i * 4 + j];
    return r;
}

VoxelMatrix BuildBlockTransform(const BlockManipulation& block)
{
    return BuildTransform(block.transform);
}

VoxelMatrix BuildWorldTransform(const WorldManipulation& world)
{
    return BuildTransform(world.transform);
}

void DefaultCharManipulations(int32_t x, int32_t y, bool xz, BlockManipulation& background,
                              BlockManipulation& foreground)
{
    StartManipulation(background, x);
    StartManipulation(foreground, x);
    const float fy = static_cast<float>(y);
    if (xz) {
        for (BlockManipulation* m : {&background, &foreground}) {
            // A row is 0.005 units as well, counted downwards: y = 0 gives 0.675 and y = 135 gives
            // 0. The 90 degree turn about x lays the block's height along z.
            m->transform.zTranslation = 0.675f - fy * 0.005f;
            m->transform.rotationAxis1 = 1;
            m->transform.rotation1 = 90.0f;
        }
        background.transform.yTranslation = -0.01f;
        foreground.transform.yTranslation = 0.01f;
    } else {
        // The two layers share x and y and differ only in depth, 0.02 apart, so that they do not
        // coincide.
        background.transform.yTranslation = foreground.transform.yTranslation = 0.675f - fy * 0.005f;
        background.transform.zTranslation = 0.01f;
        foreground.transform.zTranslation = -0.01f;
    }
}

// The vertical origin is 0.615 against 0.675 for characters, so a sprite sits 12 pixels lower than
// a cell with the same y.
void DefaultSpriteManipulation(int32_t x, int32_t y, bool behind, bool xz, BlockManipulation& sprite)
{
    StartManipulation(sprite, x);
    const float fy = static_cast<float>(y);
    if (xz) {
        sprite.transform.zTranslation = 0.615f - fy * 0.005f;
        sprite.transform.yTranslation = behind ? -0.015f : 0.0f;
        sprite.transform.rotationAxis1 = 1;
        sprite.transform.rotation1 = 90.0f;
    } else {
        sprite.transform.yTranslation = 0.615f - fy * 0.005f;
        sprite.transform.zTranslation = behind ? -0.015f : 0.0f;
    }
}

// Position and code are read from the background block alone and the foreground gives only its
// colour, so both blocks must belong to the same cell.
CharInfo DescribeChar(const VoxelCharBlock& background, const VoxelCharBlock& foreground)
{
    CharInfo info;
    info.x = background.GetX();
    info.y = background.GetY();
    info.col = background.GetColumn();
    info.row = background.GetRow();
    info.base = background.GetCode();
    info.backcolor = background.GetColor();
    info.forecolor = foreground.GetColor();
    return info;
}

SpriteInfo DescribeSprite(const SpriteDataVR& sprite)
{
    SpriteInfo info;
    info.index = sprite.GetSprite();
    info.x = sprite.GetX();
    info.y = sprite.GetY();
    info.width = sprite.GetWidth();
    info.height = sprite.GetHeight();
    info.base = sprite.GetCode();
    info.foreground = sprite.IsBehind();
    info.multicolor1 = sprite.GetColor(0);
    info.color = sprite.GetColor(1);
    info.multicolor2 = sprite.GetColor(2);
    return info;
}

int32_t ShapeChar(IVoxelManagerCallback* callback, int32_t view, bool xz, const VoxelCharBlock& background,
                  const VoxelCharBlock& foreground, BlockManipulation& backgroundOut, BlockManipulation& foregroundOut)
{
    CharInfo info = DescribeChar(background, foreground);
    DefaultCharManipulations(info.x, info.y, xz, backgroundOut, foregroundOut);
    if (!callback)
        return 3;
    // The hook gets a local description, so writing to `info` does not alter the blocks; only the
    // two manipulations and the flags carry its answer.
    int32_t flags = callback->OnChar(view, &info, &backgroundOut, &foregroundOut);
    ClampColorMap(backgroundOut);
    ClampColorMap(foregroundOut);
    if (backgroundOut.hide)
        flags &= ~1;
    if (foregroundOut.hide)
        flags &= ~2;
    // An answer of 3 with the foreground hidden becomes 1; an answer of 7 with nothing hidden
    // becomes 3.
    return flags == 4 ? 4 : (flags & 3);
}

// When the hook returns false the sprite is still drawn, and `hide` and `modelIndex` are ignored,
// but whatever the hook wrote into `out` stays there. A hidden sprite does not ask for its model.
bool ShapeSprite(IVoxelManagerCallback* callback, int32_t view, bool xz, const SpriteDataVR& sprite,
                 BlockManipulation& out, bool& loadModel)
{
    SpriteInfo info = DescribeSprite(sprite);
    DefaultSpriteManipulation(info.x, info.y, sprite.IsBehind(), xz, out);
    loadModel = false;
    bool draw = true;
    if (callback && callback->OnSprite(view, &info, &out)) {
        if (out.hide)
            draw = false;
        else
            loadModel = out.modelIndex != 0;
    }
    ClampColorMap(out);
    return draw;
}

// `world` is written only when the result is true; otherwise the caller's matrix stays as it was.
bool FinishWorld(IVoxelManagerCallback* callback, int32_t view, bool sprites, VoxelMatrix& world)
{
    if (!callback)
        return false;
    WorldManipulation manipulation;
    // Preset so that a hook that does nothing yields no transform, and one that only sets a
    // translation keeps unit scale.
    manipulation.enable = false;
    manipulation.transform.xScale = manipulation.transform.yScale = manipulation.transform.zScale = 1.0f;
    if (sprites)
        callback->OnSpritesFinished(view, &manipulation);
    else
        callback->OnCharsFinished(view, &manipulation);
    if (!manipulation.enable)
        return false;
    world = BuildWorldTransform(manipulation);
    return true;
}
