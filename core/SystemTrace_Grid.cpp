// The VIC-II debug grid: what the video chip and the processor did in every
// half-cycle of the current frame, and its dumps VIC.csv and VIC.bmp.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/SystemTrace.h"

namespace {

// Indexed by colour number, 0 to 15; the letters are case-sensitive, as 'R' is colour 2 and 'r' is
// colour 10.
constexpr char ColourLetters[16] = {'#', '-', 'R', 'C', 'P', 'G', 'B', 'Y', 'o', '~', 'r', '*', '+', 'g', 'b', '%'};

// Event bits and their tags in the order VIC.csv writes them; bit 19 appears twice.
struct EventTag {
    // A bit number from 0 to 31, not a mask; GridEventText shifts it into place.
    uint32_t bit;
    const char* tag;
};
constexpr EventTag EventTags[] = {
    {0, "M+"},  {1, "V+"},  {2, "V-"},  {12, "H+"}, {13, "H-"}, {4, "D+"},   {5, "D-"},  {6, "B+"},
    {7, "B-"},  {8, "R+"},  {3, "R>"},  {21, "R<"}, {22, "S>"}, {23, "S<"},  {24, "B>"}, {25, "B<"},
    {9, "S&"},  {10, "B&"}, {11, "C&"}, {14, "G$"}, {15, "C$"}, {19, "c$"},  {16, "I$"}, {17, "X+"},
    {18, "X-"}, {19, "RC0"}, {20, "MX"}, {26, "@P"}, {27, "@S"}, {28, "@+"}, {29, "@-"}, {30, "*+"},
    {31, "*-"},
};

// VIC.bmp palette, red, green, blue.
constexpr uint8_t Palette[16][3] = {
    {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0x88, 0x00, 0x00}, {0xAA, 0xFF, 0xEE},
    {0xCC, 0x44, 0xCC}, {0x00, 0xCC, 0x55}, {0x00, 0x00, 0xAA}, {0xEE, 0xEE, 0x77},
    {0xDD, 0x88, 0x55}, {0x66, 0x44, 0x00}, {0xFF, 0x77, 0x77}, {0x33, 0x33, 0x33},
    {0x77, 0x77, 0x77}, {0xAA, 0xFF, 0x66}, {0x00, 0x88, 0xFF}, {0xBB, 0xBB, 0xBB},
};

// Bytes from one frame buffer row to the next, whatever width is being written.
constexpr int32_t FrameStride = 520;

// Appends while there is room and silently drops further letters. With 26 bytes, length 23 passes
// (24 < 25) and length 24 does not. The search for the end is bounded by the capacity, so an
// unterminated text is not read past its field.
void AppendLetter(char* text, size_t capacity, char letter)
{
    const size_t length = strnlen(text, capacity);
    if (length + 1 < capacity - 1) {  // at most 24 letters in 26 bytes
        text[length] = letter;
        text[length + 1] = '\0';
    }
}

// Writing byte by byte gives the file's little-endian order on any host: 0x1234 becomes 34 12.
// Higher bits are cut off, which PutLE32 relies on for its low half.
void PutLE16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v)
{
    PutLE16(p, v);
    PutLE16(p + 2, v >> 16);
}

std::string DumpPath(const std::string& folder, const char* name)
{
    return (std::filesystem::path(folder) / name).string();
}

}  // namespace

// Allocates on first use. The flag is checked without the lock, then again under it, so two
// threads arriving together allocate only once.
void SystemTrace::ensureGrid()
{
    if (gridAllocated_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(gridAllocationLock_);
    if (gridAllocated_.load(std::memory_order_relaxed))
        return;
    grid_ = std::make_unique<VicGridCell[]>(GridLines * GridCycles);
    gridPublished_ = std::make_unique<std::atomic<uint64_t>[]>(GridRowWords * GridLines);
    gridSequence_ = std::make_unique<std::atomic<uint32_t>[]>(GridLines);
    // Set last, with release order: a thread that sees the flag through an acquire load also sees
    // all three arrays.
    gridAllocated_.store(true, std::memory_order_release);
}

void SystemTrace::SetDebugGrid(bool on)
{
    // Switching off keeps the arrays and their contents, so the last picture can still be read and
    // dumped.
    if (!on) {
        gridOn_.store(false, std::memory_order_release);
        updateHooks();
        return;
    }
    if (IsDebugGridOn())
        return;
    ensureGrid();
    // The emulation thread clears at its next line; readers see an empty grid until.
    gridClearPending_.store(true, std::memory_order_release);
    // Comes after the allocation and the clear request, so recording is not announced before both
    // are in place.
    gridOn_.store(true, std::memory_order_release);
    updateHooks();
}

// Copies a finished line from the working grid to the published one, guarded by a sequence number
// that is odd during the copy: 4 becomes 5, then 6. The number is loaded and stored separately, so
// a line may have only one publisher at a time. The grid must be allocated and the line in range;
// neither is checked here.
void SystemTrace::publishGridRow(int32_t line)
{
    std::atomic<uint32_t>& sequence = gridSequence_[line];
    const uint32_t start = sequence.load(std::memory_order_relaxed);
    sequence.store(start + 1, std::memory_order_relaxed);
    // Keeps the odd number ahead of the new words: a reader that picks up one of them then finds
    // the sequence changed and tries again.
    std::atomic_thread_fence(std::memory_order_release);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&grid_[line * GridCycles]);
    std::atomic<uint64_t>* target = &gridPublished_[static_cast<size_t>(line) * GridRowWords];
    for (size_t i = 0; i < GridRowWords; ++i) {
        uint64_t word;
        // Copying through a local word avoids reading the cells through a pointer of another type.
        memcpy(&word, bytes + i * sizeof word, sizeof word);
        target[i].store(word, std::memory_order_relaxed);
    }
    sequence.store(start + 2, std::memory_order_release);
}

// Gives the working row, not the published copy; other threads should use CopyGridRow. The cast to
// unsigned also rejects negative lines.
VicGridCell* SystemTrace::GridRow(int32_t line)
{
    if (!gridAllocated_.load(std::memory_order_acquire) || static_cast<uint32_t>(line) >= GridLines)
        return nullptr;
    return &grid_[line * GridCycles];
}

// Finds the cell for the current raster position. Positions outside the grid are clamped to the
// last line or half-cycle, and a negative one becomes a large unsigned number and is clamped the
// same way.
VicGridCell& SystemTrace::CurrentGridCell()
{
    ensureGrid();
    uint32_t line = static_cast<uint32_t>(rasterLine.load());
    uint32_t half = static_cast<uint32_t>(rasterCycle.load());
    if (line >= GridLines)
        line = GridLines - 1;
    if (half >= GridCycles)
        half = GridCycles - 1;
    return grid_[line * GridCycles + half];
}

// Replaces the cell's text, where the pixel methods append. The address is cut to 16 bits and text
// too long for the field is truncated.
void SystemTrace::SetGridText(const char* text)
{
    if (!IsDebugGridOn())
        return;
    VicGridCell& cell = CurrentGridCell();
    snprintf(cell.text, sizeof cell.text, "$%04X %s", currentInstructionAddress.load() & 0xFFFF, text ? text : "");
}

void SystemTrace::AddGridEvent(uint32_t bits, uint32_t value)
{
    if (!IsDebugGridOn())
        return;
    VicGridCell& cell = CurrentGridCell();
    cell.events |= bits;
    // A cell keeps its first eight values. Later ones are dropped, though their event bits are
    // still merged in.
    if (cell.valueCount < 8)
        cell.values[cell.valueCount++] = value;
}

void SystemTrace::AddGridPixel(uint8_t colour)
{
    if (!IsDebugGridOn())
        return;
    VicGridCell& cell = CurrentGridCell();
    AppendLetter(cell.pixels, sizeof cell.pixels, GridColourLetter(colour));
}

void SystemTrace::AddGridSpritePixel(uint8_t colour, uint32_t spriteMask)
{
    if (!IsDebugGridOn())
        return;
    VicGridCell& cell = CurrentGridCell();
    AppendLetter(cell.spritePixels, sizeof cell.spritePixels, GridColourLetter(colour));
    // The letters accumulate, but the mask is that of the latest call.
    cell.spriteMask = spriteMask;
}

// Copies one published line for a reader on another thread; out must have room for GridCycles
// cells. False means a null target, a line out of range or a grid not yet allocated.
bool SystemTrace::CopyGridRow(int32_t line, VicGridCell* out) const
{
    if (!out || static_cast<uint32_t>(line) >= GridLines || !gridAllocated_.load(std::memory_order_acquire))
        return false;
    // Until the requested clear has been carried out, the published rows may still hold the
    // previous session's picture, so zeros are returned instead.
    if (gridClearPending_.load(std::memory_order_acquire)) {
        memset(static_cast<void*>(out), 0, sizeof(VicGridCell) * GridCycles);
        return true;
    }
    const std::atomic<uint32_t>& sequence = gridSequence_[line];
    const std::atomic<uint64_t>* source = &gridPublished_[static_cast<size_t>(line) * GridRowWords];
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    // A row rewritten during every try is taken as read: its texts may be torn, and
    // whoever shows them reads them within their fields.
    for (int32_t attempt = 0; attempt < 8; ++attempt) {
        const uint32_t before = sequence.load(std::memory_order_acquire);
        for (size_t i = 0; i < GridRowWords; ++i) {
            const uint64_t word = source[i].load(std::memory_order_relaxed);
            memcpy(bytes + i * sizeof word, &word, sizeof word);
        }
        // Keeps the second look at the sequence after the word reads. The copy counts as whole
        // only if the number was even and has not moved: 6 before and 6 after passes, 5 or a
        // change to 8 does not.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && sequence.load(std::memory_order_relaxed) == before)
            break;
    }
    return true;
}

char SystemTrace::GridColourLetter(uint8_t colour)
{
    return ColourLetters[colour & 15];
}

// Joins the tags of the set bits in table order, then the values: bits 0 and 1 with the value
// 0xD011 give "M+V+[$D011]". Without any event bit the text is empty, even if values are present.
std::string SystemTrace::GridEventText(const VicGridCell& cell)
{
    std::string text;
    for (const EventTag& e : EventTags)
        if (cell.events & (1u << e.bit))
            text += e.tag;
    if (text.empty())
        return text;
    // A row copied while it was being rewritten may hold a mismatched count, so it is limited to
    // the array's size.
    const int32_t count = cell.valueCount < 0 ? 0 : (cell.valueCount > 8 ? 8 : cell.valueCount);
    for (int32_t i = 0; i < count; ++i) {
        char value[16];
        snprintf(value, sizeof value, "[$%04X]", cell.values[i]);
        text += value;
    }
    return text;
}

// Writes three CSV rows per raster line: pixel letters, events, then instruction texts. It reads
// the working grid rather than the published rows.
bool SystemTrace::WriteVicCsv()
{
    ensureGrid();
    std::FILE* f = fopen(DumpPath(GetLogFolder(), "VIC.csv").c_str(), "w+");
    if (!f)
        return false;
    fputc(';', f);
    // Each column names the half-cycle and its cycle counted from 1: half-cycle 5 is C[5][3]. The
    // first cell has no separator of its own because the row label already ends with one.
    for (int32_t i = 0; i < GridCycles; ++i)
        fprintf(f, i ? ";C[%d][%d]" : "C[%d][%d]", i, i / 2 + 1);
    fputc('\n', f);
    // A cell's texts are written with their length bounded: the writers keep them
    // terminated, but a dump must not run past a cell.
    for (int32_t r = 0; r < GridLines; ++r) {
        const VicGridCell* row = &grid_[r * GridCycles];
        fprintf(f, "R[%d];", r);
        for (int32_t i = 0; i < GridCycles; ++i)
            fprintf(f, i ? ";%.*s" : "%.*s", static_cast<int>(sizeof row[i].pixels), row[i].pixels);
        fputs("\n-;", f);
        for (int32_t i = 0; i < GridCycles; ++i)
            fprintf(f, i ? ";%s" : "%s", GridEventText(row[i]).c_str());
        fputs("\n-;", f);
        for (int32_t i = 0; i < GridCycles; ++i)
            fprintf(f, i ? ";%.*s" : "%.*s", static_cast<int>(sizeof row[i].text), row[i].text);
        fputc('\n', f);
    }
    return fclose(f) == 0;
}

// Writes an uncompressed 32-bit bitmap. The frame holds one colour number per byte in rows
// FrameStride apart; a given path takes precedence over folder.
bool SystemTrace::WriteVicBmp(const std::string& folder, const char* path, const uint8_t* frame, int32_t width,
                              int32_t height)
{
    // Rows are read with the frame buffer's stride, so a wider picture than one row
    // holds is refused rather than read across rows.
    if (!frame || width <= 0 || height <= 0 || width > FrameStride)
        return false;
    const std::string target = path ? std::string(path) : DumpPath(folder, "VIC.bmp");
    std::FILE* f = fopen(target.c_str(), "w+b");
    if (!f)
        return false;

    // Four bytes per pixel make each row a multiple of four, so no padding is needed. A picture of
    // 320 by 200 has 256000 image bytes and a file size of 256054.
    const uint32_t imageBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
    uint8_t header[54] = {'B', 'M'};
    PutLE32(header + 2, imageBytes + 54);
    // The pixels start after the 14-byte file header and the 40-byte info header. Fields not set
    // here stay zero, which for the compression field means none.
    PutLE32(header + 10, 54);
    PutLE32(header + 14, 40);
    PutLE32(header + 18, static_cast<uint32_t>(width));
    PutLE32(header + 22, static_cast<uint32_t>(height));  // positive: rows bottom-up
    PutLE16(header + 26, 1);
    PutLE16(header + 28, 32);
    bool ok = fwrite(header, sizeof header, 1, f) == 1;

    std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<size_t>(width) * 4]);
    // A positive height means the bottom row comes first in the file, so the frame is walked
    // upwards. A failed write ends the loop.
    for (int32_t y = height - 1; y >= 0 && ok; --y) {
        const uint8_t* source = frame + static_cast<size_t>(y) * FrameStride;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* rgb = Palette[source[x] & 15];
            uint8_t* p = &row[static_cast<size_t>(x) * 4];
            // Bitmap pixels are stored blue, green, red, while the palette is red, green, blue.
            p[0] = rgb[2];
            p[1] = rgb[1];
            p[2] = rgb[0];
            p[3] = 255;
        }
        ok = fwrite(row.get(), static_cast<size_t>(width) * 4, 1, f) == 1;
    }
    // fclose stands first so that the file is closed even after a failed write.
    return fclose(f) == 0 && ok;
}
