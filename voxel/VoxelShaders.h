// GLSL of the voxel view. The vertex stage passes a block's pixel through; the
// geometry stage turns it into a lit box (modes 0 to 3) of at most 63 vertices; the
// pixel stage lights it. Uniform blocks: 0 Projection, 1 View, 2 World, 3 block data,
// 4 environment, 5 colour map; textures: 0 depth map (RG32F), 1 block grid (R8UI).
#pragma once

#include <cstdint>
#include <string>

namespace voxelshaders {
extern const char* const Vertex;
extern const char* const Pixel;
// Mode 0 box, 1 edge, 2 smooth, 3 smooth with bevels.
std::string Geometry(int32_t mode);
}  // namespace voxelshaders
