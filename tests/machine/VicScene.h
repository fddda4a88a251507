// A static picture for the VIC-II tests: memory content, register values and sprites,
// loaded into a VicHarness, and an independent reference of the frame the chip must
// draw from it (display window X 24..343 and lines 51..250 with 25 rows, 40 columns and
// no scrolling; border elsewhere; sprites from line Y + 1).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "VicHarness.h"

namespace zarn::test {

// The X of the n-th pixel shown in a line (n = 0 in the first half of cycle 1): X
// wraps to 0 after 503 on the 6569 and after 511 on the 6567R8.
inline int32_t ShownPixelX(bool ntsc, int32_t n)
{
    const int32_t wrap = ntsc ? 512 : 504;
    return ((ntsc ? 404 : 396) + n) % wrap;
}

// The frame column that shows X (a PAL row starts at X 401, an NTSC row at X 404).
inline int32_t ShownXColumn(bool ntsc, int32_t x)
{
    const int32_t firstX = ntsc ? 404 : 401;
    return x >= firstX ? x - firstX : x + 103;
}

// For each frame column, the pixel of the line that finally shows there (NTSC draws X
// 404-411 twice, and X 0-4 over X 507-511).
inline std::vector<int32_t> LastShownPixels(bool ntsc, int32_t pixels)
{
    std::vector<int32_t> last(VIC2::FrameStride, -1);
    for (int32_t n = 0; n < pixels; ++n)
        last[static_cast<size_t>(ShownXColumn(ntsc, ShownPixelX(ntsc, n)))] = n;
    return last;
}

struct SceneSprite {
    int32_t number;
    int32_t x;
    int32_t y;
    int32_t colour;
    bool multicolour;
    bool expandX;
    bool expandY;
    bool behind;  // priority: behind the graphics' foreground
    uint8_t data[63];
};

class VicScene {
public:
    static constexpr int32_t ScreenBase = 0x0400;
    static constexpr int32_t CharBase = 0x1000;
    static constexpr int32_t BitmapBase = 0x2000;
    static constexpr int32_t SpriteBase = 0x3000;  // sprite n's block is $3000 + 64 n

    int32_t d011 = 0x1B;
    int32_t d016 = 0xC8;
    int32_t d018 = 0x14;  // screen $0400, characters $1000 (bitmap $2000 with $18)
    int32_t border = 14;
    int32_t background[4] = {6, 2, 5, 7};
    int32_t spriteMulti0 = 10;
    int32_t spriteMulti1 = 13;
    std::vector<uint8_t> screen = std::vector<uint8_t>(1000);
    std::vector<uint8_t> colour = std::vector<uint8_t>(1000);
    std::vector<uint8_t> chars = std::vector<uint8_t>(2048);
    std::vector<uint8_t> bitmap = std::vector<uint8_t>(8000);
    std::vector<SceneSprite> sprites;

    // Pseudo-random screen, colour, character and bitmap content.
    void fillRandom(uint32_t seed)
    {
        uint32_t s = seed;
        auto next = [&s]() {
            s = s * 1664525u + 1013904223u;
            return static_cast<uint8_t>(s >> 24);
        };
        for (auto& b : screen)
            b = next();
        for (auto& b : colour)
            b = next() & 15;
        for (auto& b : chars)
            b = next();
        for (auto& b : bitmap)
            b = next();
    }

    // Every cell shows `code` in `colour`; character 1 has the byte `pattern` on all
    // eight rows, every other character is empty.
    void fillCells(uint8_t code, uint8_t cellColour, uint8_t pattern)
    {
        std::fill(screen.begin(), screen.end(), code);
        std::fill(colour.begin(), colour.end(), cellColour);
        std::fill(chars.begin(), chars.end(), 0);
        std::fill(chars.begin() + 8, chars.begin() + 16, pattern);
    }

    void load(VicHarness& h) const
    {
        loadMemory(h);
        loadRegisters(h);
    }

    // The memory alone (screen, colours, characters, bitmap, sprite data and
    // pointers): the VIC's registers stay as they are.
    void loadMemory(VicHarness& h) const
    {
        for (int32_t i = 0; i < 1000; ++i) {
            h.ram.poke(ScreenBase + i, screen[i]);
            h.color.poke(0xD800 + i, colour[i]);
        }
        for (int32_t i = 0; i < 2048; ++i)
            h.ram.poke(CharBase + i, chars[i]);
        for (int32_t i = 0; i < 8000; ++i)
            h.ram.poke(BitmapBase + i, bitmap[i]);
        for (const SceneSprite& s : sprites) {
            for (int32_t i = 0; i < 63; ++i)
                h.ram.poke(SpriteBase + 64 * s.number + i, s.data[i]);
            h.ram.poke(ScreenBase + 0x3F8 + s.number, (SpriteBase >> 6) + s.number);
        }
    }

    void loadRegisters(VicHarness& h) const
    {
        VIC2& v = *h.vic;
        v.write(0xD011, d011);
        v.write(0xD016, d016);
        v.write(0xD018, d018);
        v.write(0xD020, border);
        for (int32_t i = 0; i < 4; ++i)
            v.write(0xD021 + i, background[i]);
        v.write(0xD025, spriteMulti0);
        v.write(0xD026, spriteMulti1);
        int32_t enable = 0, msb = 0, mc = 0, ex = 0, ey = 0, prio = 0;
        for (const SceneSprite& s : sprites) {
            const int32_t bit = 1 << s.number;
            v.write(0xD000 + 2 * s.number, s.x & 0xFF);
            v.write(0xD001 + 2 * s.number, s.y);
            v.write(0xD027 + s.number, s.colour);
            enable |= bit;
            msb |= (s.x >> 8) ? bit : 0;
            mc |= s.multicolour ? bit : 0;
            ex |= s.expandX ? bit : 0;
            ey |= s.expandY ? bit : 0;
            prio |= s.behind ? bit : 0;
        }
        v.write(0xD010, msb);
        v.write(0xD015, enable);
        v.write(0xD017, ey);
        v.write(0xD01B, prio);
        v.write(0xD01C, mc);
        v.write(0xD01D, ex);
    }

    int32_t mode() const { return ((d016 >> 2) & 4) | ((d011 >> 5) & 3); }

    struct Graphics {
        uint8_t colour;
        bool foreground;
    };

    // The graphics pixel at display position (px 0..319, py 0..199).
    Graphics graphics(int32_t px, int32_t py) const
    {
        const int32_t cell = (py / 8) * 40 + px / 8;
        const int32_t rc = py % 8;
        const int32_t bit = px % 8;
        const int32_t v = screen[cell];
        const int32_t c = colour[cell];
        const auto pair = [&](uint8_t byte) { return (byte >> (6 - (bit & 6))) & 3; };
        const auto hires = [&](uint8_t byte) { return ((byte << bit) & 0x80) != 0; };
        switch (mode()) {
        case 0: {
            const bool set = hires(chars[v * 8 + rc]);
            return {static_cast<uint8_t>(set ? c : background[0]), set};
        }
        case 1: {
            const bool set = hires(bitmap[cell * 8 + rc]);
            return {static_cast<uint8_t>(set ? v >> 4 : v & 15), set};
        }
        case 2: {
            const bool set = hires(chars[(v & 0x3F) * 8 + rc]);
            return {static_cast<uint8_t>(set ? c : background[v >> 6]), set};
        }
        case 4: {
            const uint8_t byte = chars[v * 8 + rc];
            if (!(c & 8)) {
                const bool set = hires(byte);
                return {static_cast<uint8_t>(set ? c : background[0]), set};
            }
            const int32_t p = pair(byte);
            const uint8_t colours[4] = {static_cast<uint8_t>(background[0]), static_cast<uint8_t>(background[1]),
                                        static_cast<uint8_t>(background[2]), static_cast<uint8_t>(c & 7)};
            return {colours[p], p >= 2};
        }
        case 5: {
            const int32_t p = pair(bitmap[cell * 8 + rc]);
            const uint8_t colours[4] = {static_cast<uint8_t>(background[0]), static_cast<uint8_t>(v >> 4),
                                        static_cast<uint8_t>(v & 15), static_cast<uint8_t>(c)};
            return {colours[p], p >= 2};
        }
        default:
            return {0, false};  // the invalid modes show black
        }
    }

    // The drawn pixel of a sprite at (x, line), 0 when none.
    static uint8_t spritePixel(const SceneSprite& s, int32_t x, int32_t line, int32_t multi0, int32_t multi1)
    {
        const int32_t dy = line - s.y - 1;
        const int32_t dx = x - s.x;
        const int32_t height = s.expandY ? 42 : 21;
        const int32_t width = s.expandX ? 48 : 24;
        if (dy < 0 || dy >= height || dx < 0 || dx >= width)
            return 0;
        const uint8_t* row = s.data + 3 * (s.expandY ? dy / 2 : dy);
        const int32_t bitIndex = s.expandX ? dx / 2 : dx;  // 0..23
        if (!s.multicolour)
            return (row[bitIndex / 8] << (bitIndex % 8)) & 0x80 ? static_cast<uint8_t>(0x80 | s.colour) : 0;
        const int32_t pairIndex = bitIndex / 2;  // 0..11
        const int32_t p = (row[pairIndex / 4] >> (6 - 2 * (pairIndex % 4))) & 3;
        const int32_t colours[4] = {0, multi0, s.colour, multi1};
        return p ? static_cast<uint8_t>(0x80 | colours[p]) : 0;
    }

    // The colour of frame position (X coordinate, raster line).
    uint8_t expected(int32_t x, int32_t line) const
    {
        const bool display = line >= 51 && line <= 250 && x >= 24 && x <= 343;
        Graphics g{static_cast<uint8_t>(background[0]), false};
        if (display)
            g = graphics(x - 24, line - 51);
        // Sprite 0 has the highest priority among the sprites.
        const SceneSprite* kept = nullptr;
        uint8_t keptColour = 0;
        for (const SceneSprite& s : sprites) {
            const uint8_t p = spritePixel(s, x, line, spriteMulti0, spriteMulti1);
            if (p && (!kept || s.number < kept->number)) {
                kept = &s;
                keptColour = p;
            }
        }
        if (!display)
            return static_cast<uint8_t>(border);
        if (kept && (!kept->behind || !g.foreground))
            return keptColour & 15;
        return g.colour;
    }

    // Compares a finished frame with the reference over lines 20..lastLine and X 10..380
    // (firstX: the X of column 0, 396 PAL, 404 NTSC); returns the number of differing
    // pixels and describes the first.
    // Lines firstLine..lastLine, drawn into rows line + rowOffset.
    int64_t compare(const uint8_t* frame, std::string& first, int32_t firstX = 396, int32_t lastLine = 290,
                    int32_t firstLine = 20, int32_t rowOffset = 0) const
    {
        int64_t differences = 0;
        for (int32_t line = firstLine; line <= lastLine; ++line)
            for (int32_t x = 10; x <= 380; ++x) {
                const int32_t column = x >= firstX ? x - firstX : x + 103;
                const uint8_t got = frame[static_cast<size_t>(line + rowOffset) * 520 + column];
                const uint8_t want = expected(x, line);
                if (got != want && differences++ == 0)
                    first = "line " + std::to_string(line) + " X " + std::to_string(x) + ": got " +
                            std::to_string(got) + ", want " + std::to_string(want);
            }
        return differences;
    }
};

}  // namespace zarn::test
