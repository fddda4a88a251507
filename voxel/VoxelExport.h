// The voxel view's exports of one block into a folder: "%s-%04X-%d" (prefix, code,
// number) as .obj with its .mtl, .png and a .as depth grid. Nothing is written for a
// block without pixels; a file that cannot be opened is skipped.
#pragma once

#include <cstdint>
#include <filesystem>

#include "voxel/VoxelBlocks.h"

void ExportModel(const std::filesystem::path& folder, const char* prefix, int32_t number, const IVoxelBlock& block);
