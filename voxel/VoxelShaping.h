// How a finished block is placed and looked at before it is drawn: the default
// manipulations, the script's answers with their corrections, and the transform the
// geometry stage applies. Pure functions of the block and the hooks' answers; the
// manager's workers call them.
#pragma once

#include <array>
#include <cstdint>

#include "script/IVoxelManagerCallback.h"
#include "script/ScriptTypes.h"
#include "voxel/VoxelBlocks.h"

// The C64 colours of the voxel view (colour maps, MTL export), red, green, blue bytes.
extern const uint8_t VoxelPalette[16][3];

// Row-major 4 x 4, row-vector convention (a point p maps to p x M).
using VoxelMatrix = std::array<float, 16>;
VoxelMatrix VoxelIdentity();
VoxelMatrix VoxelMultiply(const VoxelMatrix& a, const VoxelMatrix& b);
VoxelMatrix VoxelTranspose(const VoxelMatrix& m);

// Scaling, then the three rotations (axis 1 x, 2 y, 3 z; any other axis skips the
// step; angles in degrees), then the translation; returned transposed, as the
// constant buffers hold it.
VoxelMatrix BuildBlockTransform(const BlockManipulation& block);
VoxelMatrix BuildWorldTransform(const WorldManipulation& world);

// The defaults a character cell's two layers and a sprite start with; `xz` lays the
// screen into the plane y = 0 instead of standing it in z = 0.
void DefaultCharManipulations(int32_t x, int32_t y, bool xz, BlockManipulation& background,
                              BlockManipulation& foreground);
void DefaultSpriteManipulation(int32_t x, int32_t y, bool behind, bool xz, BlockManipulation& sprite);

CharInfo DescribeChar(const VoxelCharBlock& background, const VoxelCharBlock& foreground);
SpriteInfo DescribeSprite(const SpriteDataVR& sprite);

// The draw flags of a cell after asking the script (3 without one): colour maps
// outside 0..15 become 0, `hide` clears a layer's bit, and only bits 0 and 1 or
// exactly 4 (combined) survive.
int32_t ShapeChar(IVoxelManagerCallback* callback, int32_t view, bool xz, const VoxelCharBlock& background,
                  const VoxelCharBlock& foreground, BlockManipulation& backgroundOut,
                  BlockManipulation& foregroundOut);

// Whether a sprite is drawn after asking the script; `loadModel` tells whether its
// `modelIndex` is to be loaded (only when the script handled the sprite).
bool ShapeSprite(IVoxelManagerCallback* callback, int32_t view, bool xz, const SpriteDataVR& sprite,
                 BlockManipulation& out, bool& loadModel);

// The world transform of a finished frame, when the script enabled one.
bool FinishWorld(IVoxelManagerCallback* callback, int32_t view, bool sprites, VoxelMatrix& world);
