// The 24 shaders built into the program, as GLSL, under the file names by which the
// scene file and the scene kinds ask for them. A name is compared whole and exactly.
//
// Conventions of every scene shader (built in or read from a file):
// - vertex inputs at fixed locations: POSITION 0, NORMAL 1, COLOR 2, TEXCOORD 3;
//   values passed between stages use the same locations;
// - CBUFFER(n) declares the uniform block of constant-buffer slot n of the shader's
//   stage (std140, row-major: M * v is the dot product of each stored row with v);
//   TEXTURE(n) the texture (and sampler) of slot n.
#pragma once

#include <cstddef>
#include <string>

#include "vr/SceneTypes.h"

struct BuiltinShader {
    const char* fileName;
    ShaderStage stage;
    const char* source;
};

// The shader of that file name, or none.
const BuiltinShader* GetBuiltinShader(const std::string& fileName);
// All of them, in lookup order.
const BuiltinShader* BuiltinShaders(size_t& count);

// The text put in front of every shader of the stage: the GLSL version and the slot
// macros.
std::string ShaderPrelude(ShaderStage stage);
