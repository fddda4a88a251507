// GLSL of the voxel view. The vertex stage passes a block's pixel through; the
// geometry stage turns it into a lit box (modes 0 to 3) of at most 24 to 56 vertices;
// the pixel stage lights it with its draw's ambient and reflective shares (uniforms).
// Attributes: 0 the pixel, 1 its block's index. Uniform blocks:
// 0 Projection, 1 View, 2 World, 4 environment, 5 colour map; textures: 0 depth map
// (RG32F), 1 block grids (R8UI), 2 block constants (a buffer of RGBA32I, six texels
// a block: VoxelBlockData's bytes with the grid's tile in dummy and padding[0]).
#pragma once

#include <cstdint>
#include <string>

namespace voxelshaders {
extern const char* const Vertex;
extern const char* const Pixel;
// Mode 0 box, 1 edge, 2 smooth, 3 smooth with bevels.
std::string Geometry(int32_t mode);
}  // namespace voxelshaders
