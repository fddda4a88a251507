/*
 * Fills, clears and prints the two kinds of pixel block. A character block is restarted by Reset
 * and can later take over drawn cells from another block, which changes its grid alone. A sprite
 * record is claimed by the first AddPixel after a Reset and then grows its bounds from the first
 * non-zero pixel. The character dump reads the grid, while the sprite dump reads the pixel list.
 */
#include "voxel/VoxelBlocks.h"

#include <cstring>
#include <string>

#include "voxel/VoxelText.h"

VoxelCharBlock::VoxelCharBlock()
{
    std::memset(&data_, 0, sizeof(data_));
    // Elements 0, 5, 10 and 15 are the diagonal, so the matrix starts as the identity, which is
    // its own transpose.
    for (int32_t i = 0; i < 4; ++i)
        data_.TransformGroup[i * 5] = 1.0f;
    data_.MaxSize[0] = 7.0f;
    data_.MaxSize[1] = 7.0f;
    data_.ambientProportion = 0.2f;
    data_.reflectiveProportion = 0.2f;
}

// Layer and block constants survive a reset. Old pixel triples stay in memory too, but count_ = 0
// puts them out of use.
void VoxelCharBlock::Reset(int32_t base, int32_t cell, int32_t screenX, int32_t screenY)
{
    count_ = 0;
    grid_.fill(0);
    color_ = ColorNone;
    base_ = base;
    // Cells run row by row, 40 to a row: cell 85 is column 5, row 2.
    column_ = cell % 40;
    row_ = cell / 40;
    used_ = 1;
    screenX_ = screenX;
    screenY_ = screenY;
}

// Undrawn cells of the source leave this grid as it is. The pixel list, count and colour do not
// follow, so afterwards the grid can hold drawn cells that the list lacks. The source must have
// CharGridSize bytes.
void VoxelCharBlock::OverlayGrid(const uint8_t* grid)
{
    for (int32_t i = 0; i < CharGridSize; ++i)
        if (grid[i] & 0x80)
            grid_[i] = grid[i];
}

void VoxelCharBlock::CopyFrom(const IVoxelCharBlock& other)
{
    if (other.GetGridSize() == CharGridSize && GetGridSize() == CharGridSize)
        OverlayGrid(other.GetGrid());
}

void VoxelCharBlock::WriteDump(std::FILE* file) const
{
    WriteWide(file, "%s: 0x%04X   %d/%d  %dx%d\r\n\r\n", layer_ ? "Foreground" : "Background", base_, column_, row_,
              screenX_, screenY_);
    static const char Hex[] = "0123456789ABCDEF";
    for (int32_t y = 0; y < 8; ++y) {
        char line[9];
        for (int32_t x = 0; x < 8; ++x) {
            // The + 1 in both directions steps over the grid's border.
            const uint8_t g = grid_[(y + 1) * CharGridPitch + x + 1];
            line[x] = (g & 0x80) ? Hex[g & 15] : ' ';
        }
        line[8] = 0;
        WriteWide(file, "%s\r\n", line);
    }
    WriteWide(file, "\r\n");
}

void SpriteDataVR::Reset()
{
    maxX_ = maxY_ = 0;
    originX_ = originY_ = 0;
    base_ = 0;
    count_ = 0;
    hasOrigin_ = 0;
    empty_ = 1;
    behind_ = 0;
    sprite_ = -1;
    // A record is reused for another display: stale grid cells would read as drawn
    // neighbours outside the new display's area.
    grid_.fill(0);
}

void SpriteDataVR::AddPixel(int32_t sprite, uint8_t value, int32_t base, bool behind, int32_t frameX,
                            int32_t rasterLine)
{
    // Even a zero pixel claims the record. Sprite number, base and priority are taken from this
    // first report and stay until Reset.
    if (sprite_ == -1) {
        sprite_ = sprite;
        behind_ = behind ? 1 : 0;
        base_ = base;
    }
    if (value == 0 || count_ >= SpriteMaxPixels)
        return;
    // The first non-zero pixel fixes the origin for good; later ones to its left or above it are
    // dropped, so dx and dy are never negative. A non-zero value without bit 7 still sets the
    // origin and widens the bounds, but gets no list entry.
    if (!hasOrigin_) {
        originX_ = maxX_ = frameX;
        originY_ = maxY_ = rasterLine;
        hasOrigin_ = 1;
    } else if (frameX < originX_ || rasterLine < originY_) {
        return;
    }
    const int32_t dx = frameX - originX_;
    const int32_t dy = rasterLine - originY_;
    if (value & 0x80) {
        pixels_[count_][0] = static_cast<float>(dx);
        pixels_[count_][1] = static_cast<float>(dy);
        pixels_[count_][2] = static_cast<float>(value);
        ++count_;
    }
    // The limits keep the write inside the grid: dx 48, dy 42 goes to 43 * 50 + 49 = 2199, the
    // last of its 2200 bytes.
    if (dx < 49 && dy < 43)
        grid_[(dy + 1) * SpriteGridPitch + dx + 1] = value & 0x8F;
    if (frameX > maxX_)
        maxX_ = frameX;
    if (rasterLine > maxY_)
        maxY_ = rasterLine;
    empty_ = 0;
}

void SpriteDataVR::SetColors(const uint8_t* colours)
{
    for (int32_t i = 0; i < 3; ++i)
        colors_[i] = colours[i] & 15;
}

void SpriteDataVR::WriteDump(std::FILE* file) const
{
    const int32_t width = GetWidth(), height = GetHeight();
    WriteWide(file, "0x%04X   %d/%d  %dx%d   C[0x%02X, 0x%02X, 0x%02X]\r\n\r\n", base_, originX_, originY_, width,
              height, colors_[0], colors_[1], colors_[2]);
    static const char Hex[] = "0123456789ABCDEF";
    for (int32_t row = 0; row < height; ++row) {
        std::string line;
        // The list is in arrival order, not sorted by row, so each row scans all of it. A row
        // without pixels prints as an empty line, and a later pixel at the same place wins.
        for (uint32_t i = 0; i < count_; ++i) {
            if (static_cast<int32_t>(pixels_[i][1]) != row)
                continue;
            if (line.empty())
                line.assign(static_cast<size_t>(width), ' ');
            const int32_t column = static_cast<int32_t>(pixels_[i][0]);
            if (column >= 0 && column < width)
                line[static_cast<size_t>(column)] = Hex[static_cast<uint32_t>(pixels_[i][2]) & 15];
        }
        WriteWide(file, "%s\r\n", line.c_str());
    }
    WriteWide(file, "\r\n");
}
