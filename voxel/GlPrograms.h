// Small GL helpers shared by the voxel, OBJ and particle code (render thread only).
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/GlContext.h"

// Compiles and links the given stages into one program; 0 with the log on failure.
GLuint LinkGlStages(std::initializer_list<std::pair<GLenum, const char*>> stages, std::string& log);
// Points each named uniform block of `program` at its binding.
void BindGlUniformBlocks(GLuint program, std::initializer_list<std::pair<const char*, GLuint>> blocks);
// A sampler with linear filtering that clamps on every axis.
GLuint MakeLinearClampSampler();
