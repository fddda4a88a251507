#include "script/AngleScriptApp.h"

#include <angelscript.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <utility>

using namespace AngelScript;

namespace {

void Enum(asIScriptEngine* engine, const char* name, std::initializer_list<std::pair<const char*, int32_t>> values)
{
    engine->RegisterEnum(name);
    for (const auto& [value, number] : values)
        engine->RegisterEnumValue(name, value, number);
}

}  // namespace

void AngleScriptApp::Register(asIScriptEngine* engine)
{
    engine->RegisterObjectType("Application", 0, asOBJ_REF | asOBJ_NOCOUNT);
    Enum(engine, "Joystick",
         {{"None", 0}, {"NumberBlock", 1}, {"CursorBlock", 2}, {"USB1", 3}, {"USB2", 4}, {"USB3", 5}});
    Enum(engine, "Rotation", {{"None", 0}, {"X", 1}, {"Y", 2}, {"Z", 3}});
    Enum(engine, "Voxel", {{"HardEdge", 0}, {"SmoothEdge", 1}, {"SmoothSurface", 2}, {"SmoothSurfaceEdge", 3}});
    Enum(engine, "JoystickContact", {{"Up", 1}, {"Down", 2}, {"Left", 4}, {"Right", 8}, {"Fire", 16}});
    Enum(engine, "AudioEmitter",
         {{"SID", 0}, {"Keyboard", 1}, {"Drive", 2}, {"Aux1", 3}, {"Aux2", 4}, {"Aux3", 5}});
    Enum(engine, "ViewMode",
         {{"None", 0},
          {"Edit3D", 1},
          {"Screen3D", 2},
          {"Models2D", 3},
          {"Screen2D", 4},
          {"Diagnostic", 5},
          {"Ext3D", 6}});
    engine->RegisterGlobalProperty("Application APP", this);
}

void AngleScriptApp::SetScriptPath(const std::string& path)
{
    scriptFolder_ = std::filesystem::path(path).parent_path().string();
}
