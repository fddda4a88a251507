// The GLSL of the 3D layers: a pass-through vertex stage, one geometry stage in two
// variants (compiled with "#define SMOOTH 1" or 0 after its version line) and the
// fragment stage.
#pragma once

extern const char* const LayerVertexShader;
// The geometry stage, after its #version line and the SMOOTH define: the desktop's
// inputs, the block builder (which the headset's 3D scene shaders share) and the
// desktop's own functions, in this order.
extern const char* const LayerGeometryInputs;
extern const char* const LayerBlockBuilder;
extern const char* const LayerGeometryMain;
extern const char* const LayerFragmentShader;
