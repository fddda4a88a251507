// The GLSL of the 3D layers: a pass-through vertex stage, one geometry stage in two
// variants (compiled with "#define SMOOTH 1" or 0 after its version line) and the
// fragment stage.
#pragma once

extern const char* const LayerVertexShader;
extern const char* const LayerGeometryShader;  // without its #version line
extern const char* const LayerFragmentShader;
