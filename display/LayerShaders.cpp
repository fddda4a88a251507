/*
 * Holds the GLSL text that turns each layer pixel into a coloured block. The vertex stage only
 * passes the point on; buildBlock first gathers an eight-bit mask of open neighbours, then emits
 * either an opaque pixel's front face and walls or, in the smooth variant, a transparent pixel's
 * corner fillings. A zero w in one of the first four vertices opens a whole side with its
 * diagonals: 224 is 128 + 64 + 32, the row above. LayerBlockBuilder uses uniforms it does not
 * declare and functions it only prototypes, so the inputs must come before it and the renderer's
 * own functions after it.
 */
#include "display/LayerShaders.h"

// One point per layer pixel comes in as (column, row, 0); the geometry stage reads the
// pixel's colour index from the layer image and its 24 vertices from the position
// texture, and builds the block. "Open" sides (a transparent neighbour, or a group's
// border) get walls; the smooth variant also cuts corners and fills inner corners so
// that diagonal edges read as slopes rather than stairs.
const char* const LayerVertexShader = R"(#version 330 core
layout(location = 0) in vec3 Pos;
out vec3 vPos;
void main()
{
    vPos = Pos;
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

// The desktop's inputs: the four layer images stacked in one texture, the view's
// matrices in blocks bound by name.
const char* const LayerGeometryInputs = R"(
layout(std140) uniform cbNeverChanges { mat4 View; };
layout(std140) uniform cbChangeOnResize { mat4 Projection; };
layout(std140) uniform cbChangesEveryFrame { mat4 World; };
layout(std140) uniform cbSelectionRange {
    ivec2 SelPos1;  // left, top
    ivec2 SelPos2;  // right, bottom
    ivec2 TransparentColors;
    ivec2 SelectionRangeDummy;
};
uniform sampler2D tex0;   // the four layer images, 400 x 1000, layer n from row 250 n
uniform sampler2D tex2;   // this layer's blocks: 24 texels per pixel, record row 249 - row
uniform int LayerRow;     // 250 x layer
in vec3 vPos[];
out vec4 gColour;
out float gShade;
)";

// The block of one pixel, for every renderer that has the pixel's colour index
// (indexAt), its 24 vertices (vertexAt) and a way to emit one of them (put), and sets
// `column` and `row` before buildBlock. TransparentColors, SelPos1 and SelPos2 may be
// signed or unsigned (an unsigned all-ones position is no selection). A renderer that
// mirrors the blocks (the headset reverses their z axis) defines MIRRORED 1: every
// face is then wound the other way round, so that its outer side stays in front.
const char* const LayerBlockBuilder = R"(
layout(points) in;
#ifndef MIRRORED
#define MIRRORED 0
#endif
#if SMOOTH
layout(triangle_strip, max_vertices = 60) out;
#else
layout(triangle_strip, max_vertices = 30) out;
#endif

const vec4 LayerPalette[18] = vec4[18](
    vec4(0x00, 0x00, 0x00, 255) / 255.0, vec4(0xFF, 0xFF, 0xFF, 255) / 255.0,
    vec4(0x88, 0x00, 0x00, 255) / 255.0, vec4(0xAA, 0xFF, 0xEE, 255) / 255.0,
    vec4(0xCC, 0x44, 0xCC, 255) / 255.0, vec4(0x00, 0xCC, 0x55, 255) / 255.0,
    vec4(0x00, 0x00, 0xAA, 255) / 255.0, vec4(0xEE, 0xEE, 0x77, 255) / 255.0,
    vec4(0xDD, 0x88, 0x55, 255) / 255.0, vec4(0x66, 0x44, 0x00, 255) / 255.0,
    vec4(0xFF, 0x77, 0x77, 255) / 255.0, vec4(0x33, 0x33, 0x33, 255) / 255.0,
    vec4(0x77, 0x77, 0x77, 255) / 255.0, vec4(0xAA, 0xFF, 0x66, 255) / 255.0,
    vec4(0x00, 0x88, 0xFF, 255) / 255.0, vec4(0xBB, 0xBB, 0xBB, 255) / 255.0,
    vec4(1.0, 0.0, 0.0, 0.0), vec4(0.7, 0.7, 0.7, 0.5));

// Neighbour bits of the open mask ("above" is row + 1).
const int AboveLeft = 128, Above = 64, AboveRight = 32, Left = 16, Right = 8;
const int BelowLeft = 4, Below = 2, BelowRight = 1;

int column, row;

// Outside the picture: 255, a transparent index.
int indexAt(int c, int r);
vec4 vertexAt(int k);
void put(int k, vec4 colour);

bool isTransparent(int index)
{
    return index > 15 || index == int(TransparentColors.x) || index == int(TransparentColors.y);
}

// Front-plane vertices (0..3, 8..15) are lit fully, back ones half.
float shadeOf(int k)
{
    return (k < 4 || (k >= 8 && k < 16)) ? 1.0 : 0.5;
}

int backOf(int k)
{
    return k < 4 ? k + 4 : k + 8;
}

// The four-vertex strip p, q, r, s (a quad with the edges p-q, q-s, s-r, r-p).
void quad(int p, int q, int r, int s, vec4 colour)
{
#if MIRRORED
    put(q, colour);
    put(p, colour);
    put(s, colour);
    put(r, colour);
#else
    put(p, colour);
    put(q, colour);
    put(r, colour);
    put(s, colour);
#endif
    EndPrimitive();
}

// A face from two front vertices to their back copies.
void wall(int a, int b, vec4 colour)
{
    quad(a, backOf(a), b, backOf(b), colour);
}

void triangle(int a, int b, int c, vec4 colour)
{
    put(a, colour);
#if MIRRORED
    put(c, colour);
    put(b, colour);
#else
    put(b, colour);
    put(c, colour);
#endif
    EndPrimitive();
}

vec4 shaded(vec4 colour, float factor)
{
    return vec4(colour.rgb * factor, 1.0);
}

void buildBlock()
{
    int self = indexAt(column, row);
    bool transparent = isTransparent(self);
    int left = int(SelPos1.x), top = int(SelPos1.y), right = int(SelPos2.x), bottom = int(SelPos2.y);
    bool selected = left >= 0 && left <= column && column <= right && bottom <= row && row <= top;
    if (transparent && selected) {
        quad(0, 1, 2, 3, vec4(0.3, 0.3, 0.3, 0.5));
        return;
    }

    int open = 0;
    const ivec2 Offsets[8] = ivec2[8](ivec2(-1, 1), ivec2(0, 1), ivec2(1, 1), ivec2(-1, 0), ivec2(1, 0),
                                      ivec2(-1, -1), ivec2(0, -1), ivec2(1, -1));
    int neighbour[8];
    for (int i = 0; i < 8; ++i) {
        neighbour[i] = indexAt(column + Offsets[i].x, row + Offsets[i].y);
        if (isTransparent(neighbour[i]))
            open |= 128 >> i;
    }
    if (vertexAt(0).w == 0.0) open |= 224;
    if (vertexAt(1).w == 0.0) open |= 41;
    if (vertexAt(2).w == 0.0) open |= 7;
    if (vertexAt(3).w == 0.0) open |= 148;

    if (!transparent) {
        vec4 colour = LayerPalette[self];
        vec4 front = selected ? vec4(1.0 - colour.rgb, colour.a) : colour;
        bool allOpen = (open & (Above | Right | Below | Left)) == (Above | Right | Below | Left);
        bool cutUL = false, cutUR = false, cutLR = false, cutLL = false;
#if SMOOTH
        if (!allOpen) {
            cutUL = (open & (Above | Left | AboveLeft)) == (Above | Left | AboveLeft);
            cutUR = (open & (Above | Right | AboveRight)) == (Above | Right | AboveRight);
            cutLR = (open & (Below | Right | BelowRight)) == (Below | Right | BelowRight);
            cutLL = (open & (Below | Left | BelowLeft)) == (Below | Left | BelowLeft);
        }
#endif
        // The front face: the square with each cut corner replaced by its edge, as a
        // strip zig-zagging across the convex outline.
        int outline[8];
        int n = 0;
        if (cutUL) { outline[n++] = 8; outline[n++] = 9; } else outline[n++] = 1;
        if (cutUR) { outline[n++] = 10; outline[n++] = 11; } else outline[n++] = 3;
        if (cutLR) { outline[n++] = 12; outline[n++] = 13; } else outline[n++] = 2;
        if (cutLL) { outline[n++] = 14; outline[n++] = 15; } else outline[n++] = 0;
#if MIRRORED
        // The outline the other way round.
        for (int i = 1, j = n - 1; i < j; ++i, --j) {
            int t = outline[i];
            outline[i] = outline[j];
            outline[j] = t;
        }
#endif
        int a = 0, b = n - 1;
        put(outline[a++], front);
        while (a <= b) {
            put(outline[b--], front);
            if (a <= b)
                put(outline[a++], front);
        }
        EndPrimitive();
        // Walls of the open sides, ending where a corner is cut.
        if ((open & Above) != 0) wall(cutUL ? 9 : 1, cutUR ? 10 : 3, shaded(colour, 0.8));
        if ((open & Right) != 0) wall(cutUR ? 11 : 3, cutLR ? 12 : 2, shaded(colour, 0.6));
        if ((open & Below) != 0) wall(cutLR ? 13 : 2, cutLL ? 14 : 0, shaded(colour, 0.5));
        if ((open & Left) != 0) wall(cutLL ? 15 : 0, cutUL ? 8 : 1, shaded(colour, 0.7));
        // Bevels of the cut corners.
        if (cutUL) wall(8, 9, shaded(colour, 0.75));
        if (cutUR) wall(10, 11, shaded(colour, 0.7));
        if (cutLR) wall(12, 13, shaded(colour, 0.55));
        if (cutLL) wall(14, 15, shaded(colour, 0.6));
        return;
    }

#if SMOOTH
    // A transparent pixel fills the inner corners of the surface round it.
    bool closedA = (open & Above) == 0, closedR = (open & Right) == 0;
    bool closedB = (open & Below) == 0, closedL = (open & Left) == 0;
    // Neighbour slots: 0 above-left, 1 above, 2 above-right, 3 left, 4 right,
    // 5 below-left, 6 below, 7 below-right.
    if (closedB && closedL) {
        vec4 c = (open & BelowLeft) == 0 ? (LayerPalette[neighbour[6]] + LayerPalette[neighbour[3]] + LayerPalette[neighbour[5]]) / 3.0
                                         : (LayerPalette[neighbour[6]] + LayerPalette[neighbour[3]]) / 2.0;
        triangle(0, 15, 14, c);
        wall(15, 14, shaded(c, 0.7));
    }
    if (closedA && closedL) {
        vec4 c = (open & AboveLeft) == 0 ? (LayerPalette[neighbour[1]] + LayerPalette[neighbour[3]] + LayerPalette[neighbour[0]]) / 3.0
                                         : (LayerPalette[neighbour[1]] + LayerPalette[neighbour[3]]) / 2.0;
        triangle(1, 9, 8, c);
        wall(9, 8, shaded(c, 0.55));
    }
    if (closedB && closedR) {
        vec4 c = (open & BelowRight) == 0 ? (LayerPalette[neighbour[6]] + LayerPalette[neighbour[4]] + LayerPalette[neighbour[7]]) / 3.0
                                          : (LayerPalette[neighbour[6]] + LayerPalette[neighbour[4]]) / 2.0;
        triangle(2, 13, 12, c);
        wall(13, 12, shaded(c, 0.75));
    }
    if (closedA && closedR) {
        vec4 c = (open & AboveRight) == 0 ? (LayerPalette[neighbour[1]] + LayerPalette[neighbour[4]] + LayerPalette[neighbour[2]]) / 3.0
                                          : (LayerPalette[neighbour[1]] + LayerPalette[neighbour[4]]) / 2.0;
        triangle(3, 11, 10, c);
        wall(11, 10, shaded(c, 0.6));
    }
    // Two adjacent closed sides with open diagonals beside them: a half-pixel wedge
    // towards them joins the steps of a diagonal staircase into one slope.
    int closedCount = int(closedA) + int(closedR) + int(closedB) + int(closedL);
    if (closedCount == 2) {
        if (closedA && closedL && (open & (AboveRight | BelowLeft)) == (AboveRight | BelowLeft)) {
            vec4 c = (LayerPalette[neighbour[1]] + LayerPalette[neighbour[3]]) / 2.0;
            triangle(1, 10, 15, c);
            wall(10, 15, shaded(c, 0.55));
        } else if (closedA && closedR && (open & (AboveLeft | BelowRight)) == (AboveLeft | BelowRight)) {
            vec4 c = (LayerPalette[neighbour[1]] + LayerPalette[neighbour[4]]) / 2.0;
            triangle(3, 9, 12, c);
            wall(9, 12, shaded(c, 0.6));
        } else if (closedB && closedL && (open & (AboveLeft | BelowRight)) == (AboveLeft | BelowRight)) {
            vec4 c = (LayerPalette[neighbour[6]] + LayerPalette[neighbour[3]]) / 2.0;
            triangle(0, 8, 13, c);
            wall(8, 13, shaded(c, 0.7));
        } else if (closedB && closedR && (open & (AboveRight | BelowLeft)) == (AboveRight | BelowLeft)) {
            vec4 c = (LayerPalette[neighbour[6]] + LayerPalette[neighbour[4]]) / 2.0;
            triangle(2, 14, 11, c);
            wall(14, 11, shaded(c, 0.75));
        }
    }
#endif
}
)";

// The desktop's own: its layer row in the stacked images, one transform for all.
const char* const LayerGeometryMain = R"(
mat4 transform;

int indexAt(int c, int r)
{
    if (c < 0 || c > 399 || r < 0 || r > 249)
        return 255;
    return int(texelFetch(tex0, ivec2(c, LayerRow + 249 - r), 0).r * 255.0 + 0.5);
}

vec4 vertexAt(int k)
{
    return texelFetch(tex2, ivec2(24 * column + k, 249 - row), 0);
}

void put(int k, vec4 colour)
{
    gl_Position = transform * vec4(vertexAt(k).xyz, 1.0);
    gColour = colour;
    gShade = shadeOf(k);
    EmitVertex();
}

void main()
{
    column = int(vPos[0].x + 0.5);
    row = int(vPos[0].y + 0.5);
    transform = Projection * View * World;
    buildBlock();
}
)";

// Multiplies the face colour by the interpolated shade and leaves alpha alone, so the
// half-transparent marking of a selected transparent pixel keeps its 0.5. The front vertices carry
// 1.0 and the back ones 0.5, so a front face keeps its colour while a wall darkens evenly with
// depth. A white pixel's upper wall, already scaled by 0.8, runs from 0.8 at the front edge
// through 0.6 halfway to 0.4 at the back. The input names must match the geometry stage's outputs,
// gColour and gShade, or the program does not link.
const char* const LayerFragmentShader = R"(#version 330 core
in vec4 gColour;
in float gShade;
out vec4 colour;
void main()
{
    colour = vec4(gColour.rgb * gShade, gColour.a);
}
)";
