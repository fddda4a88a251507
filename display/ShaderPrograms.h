// Building the renderer's GL programs from GLSL texts.
#pragma once

#include "platform/GlContext.h"

// A program from the two texts. A compile or link failure is logged with the
// compiler's text under `step` and reported to the caller, never shown in a box.
HRESULT BuildGlProgram(const char* vertexText, const char* fragmentText, const char* step,
                       zarn::platform::GlProgram& out);

// Ties a uniform block of `program` to a binding point; a block the program does not
// use is left alone.
void BindUniformBlock(GLuint program, const char* name, GLuint binding);
