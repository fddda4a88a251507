// The records and small value types that scripts share with the voxel view and the
// script objects. The records are handed to the render hooks by address and read or
// written by the script in place, so their layout is what the script engine is told.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace AngelScript {
class asIScriptEngine;
}

enum class RenderSides : int32_t { Front = 1, Back = 2, Both = 3 };
enum class Draw : int32_t { Nothing = 0, Background = 1, Foreground = 2, Both = 3, Combined = 4 };

struct ModelDescription {
    int32_t renderSides = 0;
    float xOffset = 0, yOffset = 0, zOffset = 0;
    std::string objFile;
};

struct SpriteInfo {
    int32_t index = 0, x = 0, y = 0, width = 0, height = 0, base = 0;
    bool foreground = false;
    int32_t color = 0, multicolor1 = 0, multicolor2 = 0;
};

struct CharInfo {
    int32_t x = 0, y = 0, col = 0, row = 0, base = 0, backcolor = 0, forecolor = 0;
};

// Scale, translation and three rotations of a block or of the whole scene. Axes and
// angles alternate in memory; scripts see the axes first, then the angles.
struct Manipulation {
    float xScale = 0, yScale = 0, zScale = 0;
    float xTranslation = 0, yTranslation = 0, zTranslation = 0;
    int32_t rotationAxis1 = 0;
    float rotation1 = 0;
    int32_t rotationAxis2 = 0;
    float rotation2 = 0;
    int32_t rotationAxis3 = 0;
    float rotation3 = 0;
};

struct WorldManipulation {
    bool enable = false;
    Manipulation transform;
};

struct BlockManipulation {
    Manipulation transform;
    float ambient = 0, reflective = 0;
    int32_t voxelMode = 0;
    bool hide = false;
    int32_t depthMapIndex = 0, modelIndex = 0, colorMap = 0;
};

struct Int2 {
    int32_t x = 0, y = 0;
};

struct Float3 {
    float x = 0, y = 0, z = 0;
};

struct CbmKeyState {
    int32_t key = 0;  // a Keys value
    bool pressed = false;
};

// The C64 key codes: (row bit << 8) | column bit of the keyboard matrix.
struct ScriptKey {
    const char* name;
    int32_t code;
};
constexpr int32_t ScriptKeyCount = 65;
extern const std::array<ScriptKey, ScriptKeyCount> ScriptKeys;

// Registers the enumerations RenderSides, Draw and Keys, the five records and the
// three value types (the engine must know "string" first).
void RegisterSharedScriptTypes(AngelScript::asIScriptEngine* engine);
