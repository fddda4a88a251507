/*
 * Describes the host's plain C++ structs and enumerations to an AngelScript engine, and builds the
 * key table that becomes the script's Keys enumeration. Each member is registered as a declaration
 * string plus its byte offset, so compiled script code reaches straight into the C++ object
 * without an accessor call. The small helpers only pass names and offsets on; the order lies in
 * the registering function, where a type must exist before its properties and before another
 * declaration names it. The key table is filled ahead of that, independent of any engine.
 */
#include "script/ScriptTypes.h"

#include <angelscript.h>

#include <array>
#include <cstddef>

using namespace AngelScript;

namespace {

// Sets one bit in each byte, so no two matrix positions share a code: W at row 1, column 1 gives
// (2 << 8) | 2 = 0x0202, and Stop at row 7, column 7 gives 0x8080.
constexpr int32_t KeyCode(int32_t row, int32_t column) { return ((1 << row) << 8) | (1 << column); }

// Rows are the lines read back on CIA1 port B, columns the lines driven on port A.
constexpr const char* KeyMatrix[8][8] = {
    {"Del", "N3", "N5", "N7", "N9", "Plus", "Pound", "N1"},
    {"Return", "W", "R", "Y", "I", "P", "Star", "LeftArrow"},
    {"CrsrRight", "A", "D", "G", "J", "L", "Semicolon", "Ctrl"},
    {"F7", "N4", "N6", "N8", "N0", "Minus", "Home", "N2"},
    {"F1", "Z", "C", "B", "M", "Dot", "RightShift", "Space"},
    {"F3", "S", "F", "H", "K", "DoublePoint", "Equal", "Commodore"},
    {"F5", "E", "T", "U", "O", "At", "UpArrow", "Q"},
    {"CrsrDown", "LeftShift", "X", "V", "N", "Comma", "Slash", "Stop"},
};

// Flattens the matrix row by row, so a key's index is row * 8 + column: F7 at row 3, column 0
// lands at 24. The matrix fills 0 to 63 and leaves the last slot for the one key outside it.
constexpr std::array<ScriptKey, ScriptKeyCount> MakeKeys()
{
    std::array<ScriptKey, ScriptKeyCount> keys{};
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t column = 0; column < 8; ++column)
            keys[static_cast<size_t>(row * 8 + column)] = {KeyMatrix[row][column], KeyCode(row, column)};
    // With all bits of both bytes set, this code cannot equal a matrix code, which has a single
    // bit in each.
    keys[64] = {"Restore", 0xFFFF};  // not in the matrix
    return keys;
}

void RegisterRecord(asIScriptEngine* engine, const char* name)
{
    // The size is 0 because a reference type is never allocated by the engine from its size.
    // Without reference counting, a script handle does not keep the record alive; its lifetime
    // stays with the C++ side.
    engine->RegisterObjectType(name, 0, asOBJ_REF | asOBJ_NOCOUNT);
}

// The engine cannot compare the declaration with the C++ member: the text alone decides how many
// bytes are accessed at the offset. A member whose type changes needs its declaration changed too.
void Property(asIScriptEngine* engine, const char* type, const char* declaration, size_t offset)
{
    engine->RegisterObjectProperty(type, declaration, static_cast<int>(offset));
}

// The shared part of both records, at `base` within the record.
void ManipulationProperties(asIScriptEngine* engine, const char* type, size_t base)
{
    // Offsets here count from the start of Manipulation. Since each one is named, the list need
    // not follow memory order: rotationAxis2 is at 32, after rotation1 at 28.
    constexpr struct {
        const char* declaration;
        size_t offset;
    } Fields[] = {
        {"float xScale", offsetof(Manipulation, xScale)},
        {"float yScale", offsetof(Manipulation, yScale)},
        {"float zScale", offsetof(Manipulation, zScale)},
        {"float xTranslation", offsetof(Manipulation, xTranslation)},
        {"float yTranslation", offsetof(Manipulation, yTranslation)},
        {"float zTranslation", offsetof(Manipulation, zTranslation)},
        {"int rotationAxis1", offsetof(Manipulation, rotationAxis1)},
        {"int rotationAxis2", offsetof(Manipulation, rotationAxis2)},
        {"int rotationAxis3", offsetof(Manipulation, rotationAxis3)},
        {"float rotation1", offsetof(Manipulation, rotation1)},
        {"float rotation2", offsetof(Manipulation, rotation2)},
        {"float rotation3", offsetof(Manipulation, rotation3)},
    };
    // In WorldManipulation the transform starts at 4, after the bool and its padding, so rotation1
    // ends up at 4 + 28 = 32 there.
    for (const auto& field : Fields)
        Property(engine, type, field.declaration, base + field.offset);
}

}  // namespace

// The initializer is a constant expression, so the table is ready before any dynamic
// initialization runs and other files' static objects may read it.
const std::array<ScriptKey, ScriptKeyCount> ScriptKeys = MakeKeys();

void RegisterSharedScriptTypes(asIScriptEngine* engine)
{
    // The values repeat those of the C++ enum by hand and must change with it. They combine as
    // bits: Front 1 | Back 2 = Both 3.
    engine->RegisterEnum("RenderSides");
    engine->RegisterEnumValue("RenderSides", "RenderSidesFront", 1);
    engine->RegisterEnumValue("RenderSides", "RenderSidesBack", 2);
    engine->RegisterEnumValue("RenderSides", "RenderSidesBoth", 3);
    engine->RegisterEnum("Draw");
    engine->RegisterEnumValue("Draw", "DrawNothing", 0);
    engine->RegisterEnumValue("Draw", "DrawBackground", 1);
    engine->RegisterEnumValue("Draw", "DrawForeground", 2);
    engine->RegisterEnumValue("Draw", "DrawBoth", 3);
    // A value of its own, not a further bit to be joined with the others.
    engine->RegisterEnumValue("Draw", "DrawCombined", 4);

    // Records: scripts only receive them by reference from the render hooks.
    const char* md = "ModelDescription";
    RegisterRecord(engine, md);
    Property(engine, md, "int renderSides", offsetof(ModelDescription, renderSides));
    Property(engine, md, "float xOffset", offsetof(ModelDescription, xOffset));
    Property(engine, md, "float yOffset", offsetof(ModelDescription, yOffset));
    Property(engine, md, "float zOffset", offsetof(ModelDescription, zOffset));
    // The script works on the std::string member in place, so the engine's "string" must be
    // std::string itself.
    Property(engine, md, "string objFile", offsetof(ModelDescription, objFile));

    const char* si = "SpriteInfo";
    RegisterRecord(engine, si);
    Property(engine, si, "int index", offsetof(SpriteInfo, index));
    Property(engine, si, "int x", offsetof(SpriteInfo, x));
    Property(engine, si, "int y", offsetof(SpriteInfo, y));
    Property(engine, si, "int width", offsetof(SpriteInfo, width));
    Property(engine, si, "int height", offsetof(SpriteInfo, height));
    Property(engine, si, "int base", offsetof(SpriteInfo, base));
    // Takes one byte at offset 24; padding puts color at 28, which offsetof accounts for.
    Property(engine, si, "bool foreground", offsetof(SpriteInfo, foreground));
    Property(engine, si, "int color", offsetof(SpriteInfo, color));
    Property(engine, si, "int multicolor1", offsetof(SpriteInfo, multicolor1));
    Property(engine, si, "int multicolor2", offsetof(SpriteInfo, multicolor2));

    const char* ci = "CharInfo";
    RegisterRecord(engine, ci);
    Property(engine, ci, "int x", offsetof(CharInfo, x));
    Property(engine, ci, "int y", offsetof(CharInfo, y));
    Property(engine, ci, "int col", offsetof(CharInfo, col));
    Property(engine, ci, "int row", offsetof(CharInfo, row));
    Property(engine, ci, "int base", offsetof(CharInfo, base));
    Property(engine, ci, "int backcolor", offsetof(CharInfo, backcolor));
    Property(engine, ci, "int forecolor", offsetof(CharInfo, forecolor));

    const char* wm = "WorldManipulation";
    RegisterRecord(engine, wm);
    Property(engine, wm, "bool enable", offsetof(WorldManipulation, enable));
    ManipulationProperties(engine, wm, offsetof(WorldManipulation, transform));

    const char* bm = "BlockManipulation";
    RegisterRecord(engine, bm);
    ManipulationProperties(engine, bm, offsetof(BlockManipulation, transform));
    Property(engine, bm, "float ambient", offsetof(BlockManipulation, ambient));
    Property(engine, bm, "float reflective", offsetof(BlockManipulation, reflective));
    Property(engine, bm, "int voxelMode", offsetof(BlockManipulation, voxelMode));
    Property(engine, bm, "bool hide", offsetof(BlockManipulation, hide));
    Property(engine, bm, "int depthMapIndex", offsetof(BlockManipulation, depthMapIndex));
    Property(engine, bm, "int modelIndex", offsetof(BlockManipulation, modelIndex));
    Property(engine, bm, "int colorMap", offsetof(BlockManipulation, colorMap));

    // Value types live in script memory and, being POD, are copied bytewise. The ALLINTS and
    // ALLFLOATS flags tell native calls which kind of registers carry the struct by value where
    // the platform's ABI depends on it, so they must follow a change of member types.
    engine->RegisterObjectType("Int2", sizeof(Int2),
                               asOBJ_VALUE | asOBJ_POD | asOBJ_APP_CLASS | asOBJ_APP_CLASS_ALLINTS);
    Property(engine, "Int2", "int x", offsetof(Int2, x));
    Property(engine, "Int2", "int y", offsetof(Int2, y));
    engine->RegisterObjectType("Float3", sizeof(Float3),
                               asOBJ_VALUE | asOBJ_POD | asOBJ_APP_CLASS | asOBJ_APP_CLASS_ALLFLOATS);
    Property(engine, "Float3", "float x", offsetof(Float3, x));
    Property(engine, "Float3", "float y", offsetof(Float3, y));
    Property(engine, "Float3", "float z", offsetof(Float3, z));

    // The type comes before Keys, its key property after.
    engine->RegisterObjectType("CbmKeyState", sizeof(CbmKeyState),
                               asOBJ_VALUE | asOBJ_POD | asOBJ_APP_CLASS | asOBJ_APP_CLASS_ALLINTS);
    // The names become script identifiers, which cannot begin with a digit; the digit keys
    // therefore carry an N.
    engine->RegisterEnum("Keys");
    for (const ScriptKey& key : ScriptKeys)
        engine->RegisterEnumValue("Keys", key.name, key.code);
    Property(engine, "CbmKeyState", "Keys key", offsetof(CbmKeyState, key));
    Property(engine, "CbmKeyState", "bool pressed", offsetof(CbmKeyState, pressed));
}
