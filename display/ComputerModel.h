// The meshes of the computer scene around the C64 screen: the computer's case with
// its keyboard well, the monitor round the screen plane with its badges, and the
// floppy drive beside it with its two lamps; and the one key-cap mesh that every key
// is drawn with. Built by our own code from boxes and quads, in scene coordinates
// (x right, y up, z away from the viewer), faces wound clockwise as seen from outside.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/RenderWindow.h"

struct ModelVertex {
    float x, y, z;
    float u, v;
    float nx, ny, nz;
};
static_assert(sizeof(ModelVertex) == 32, "model vertices are 32 bytes");

struct ModelMesh {
    std::vector<ModelVertex> vertices;
    std::vector<uint16_t> indices;
};

// Models 0..10: 0 case, 1 keyboard well, 2 monitor housing, 3 screen surround,
// 4 and 5 the monitor's badges (textured), 6 drive body, 7 drive slot and lever,
// 8 and 9 the drive's lamps, 10 the drive's label (textured).
std::array<ModelMesh, ModelCount> MakeComputerModels();

// The key cap: a unit cube without its bottom, 20 vertices and 30 indices (top,
// front, back, left, right); the key shader scales and places it. The top carries
// the key's picture (u left to right, v far to near); the sides sample the picture's
// corner, the key's body colour.
ModelMesh MakeKeyCapMesh();
