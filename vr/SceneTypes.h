// Status codes, resource formats and flags shared by the scene window and the scene
// resource kinds. The numbers are the ones the scene file and the log use.
#pragma once

#include <cstdint>

#include "core/Log.h"

inline constexpr HRESULT SceneOk = 0;
inline constexpr HRESULT SceneFalse = 1;  // "skip" from a window step; end of input from the reader
inline constexpr HRESULT SceneNotImpl = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT SceneFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT SceneInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT SceneOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT SceneFileNotFound = static_cast<HRESULT>(0x80070002u);
inline constexpr HRESULT ScenePathNotFound = static_cast<HRESULT>(0x80070003u);
inline constexpr HRESULT SceneAccessDenied = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT SceneUnsupported = static_cast<HRESULT>(0x887A0004u);  // no suitable device
inline constexpr HRESULT SceneBadPixelFormat = static_cast<HRESULT>(0x88982F80u);

// An errno value as a status code.
HRESULT SceneFileError(int err);

// Texture formats by their names in the scene file.
enum class SceneFormat : uint8_t {
    R8G8B8A8_UNORM,
    R8_UNORM,
    D24_UNORM_S8_UINT,
    B8G8R8A8_UNORM,
    R8_UINT,  // colour indices of the screen pools
    R32G32B32A32_FLOAT,  // the 3D scene's corner positions
};

// Bind flags (the numbers the scene file's words stand for).
namespace SceneBind {
inline constexpr uint32_t Vertex = 1;
inline constexpr uint32_t Index = 2;
inline constexpr uint32_t Constant = 4;
inline constexpr uint32_t Shader = 8;
inline constexpr uint32_t Stream = 16;
inline constexpr uint32_t Target = 32;
inline constexpr uint32_t Depth = 64;
inline constexpr uint32_t Unordered = 128;
inline constexpr uint32_t Decoder = 512;
inline constexpr uint32_t Encoder = 1024;
}  // namespace SceneBind

namespace SceneCpu {
inline constexpr uint32_t Write = 0x10000;
inline constexpr uint32_t Read = 0x20000;
}  // namespace SceneCpu

enum class SceneUsage : uint8_t { Default = 0, Immutable = 1, Dynamic = 2, Staging = 3 };

// The three programmable stages; constant buffers and textures of slot s of a stage
// sit at GL binding point (stage * SceneSlotsPerStage + s).
enum class ShaderStage : uint8_t { Vertex = 0, Pixel = 1, Geometry = 2 };
inline constexpr int32_t SceneSlotsPerStage = 16;
inline constexpr int32_t SceneStageCount = 3;

enum class SceneTopology : uint8_t { PointList = 1, TriangleList = 4, TriangleStrip = 5 };
