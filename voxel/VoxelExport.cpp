/*
 * Writes captured blocks to disk as text dumps and as models. Each model is a set of four files, a
 * Wavefront mesh, its materials, a picture and a script grid, that share one name stem, by which
 * the mesh finds the materials and those find the picture. WriteTextDumps drives it all: first the
 * sprite pools, then one pair of character blocks for each code, and last a map of the codes on
 * the screen. With no models folder set it does nothing.
 */
#include "voxel/VoxelExport.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/PngFile.h"
#include "voxel/VoxelManager.h"
#include "voxel/VoxelText.h"

namespace {

// Owns the handle and closes it at the end of the scope; copying is barred because two owners
// would close it twice. Opening can fail, so f must be tested before use. Binary mode keeps the
// written \r\n as it is, and an existing file is emptied.
struct File {
    std::FILE* f;
    explicit File(const std::filesystem::path& path) : f(std::fopen(path.c_str(), "wb+")) {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// Code 0x1C0 with prefix Sprite, number 2 and extension obj gives Sprite-01C0-2.obj. The mesh
// repeats this pattern for its mtllib line, so both must change together.
std::string Name(const char* prefix, int32_t code, int32_t number, const char* extension)
{
    char name[300];
    std::snprintf(name, sizeof(name), "%s-%04X-%d.%s", prefix, code, number, extension);
    return name;
}

void WriteObj(const std::filesystem::path& folder, const char* prefix, int32_t number, const IVoxelBlock& block)
{
    const int32_t code = block.GetCode(), w = block.GetWidth(), h = block.GetHeight();
    File file(folder / Name(prefix, code, number, "obj"));
    if (!file.f)
        return;
    std::FILE* f = file.f;
    WriteNarrow(f, "mtllib %s-%04X-%d.mtl\r\n", prefix, code, number);
    WriteNarrow(f, "\r\n");
    WriteNarrow(f, "o %s-%04X-%d\r\n", prefix, code, number);
    // One vertex for each pixel corner, (w + 1) * (h + 1) in all, row by row from the top. The
    // mesh is centred in x and stands on y = 0: an 8 x 8 block spans -0.4 to 0.4 and 0.8 down to
    // 0.
    for (int32_t i = 0; i <= h; ++i)
        for (int32_t j = 0; j <= w; ++j)
            WriteNarrow(f, "v %f %f %f\r\n", j * 0.1 - w * 0.1 * 0.5, h * 0.1 - i * 0.1, 0.0);
    WriteNarrow(f, "\r\n");
    WriteNarrow(f, "vn %f %f %f\r\n", 0.0, 0.0, 1.0);
    WriteNarrow(f, "\r\n");
    // Texture coordinates come in the same order as the vertices, so a face can use one index for
    // both. The second one is flipped, as 1 is the top of the picture.
    for (int32_t i = 0; i <= h; ++i)
        for (int32_t j = 0; j <= w; ++j)
            WriteNarrow(f, "vt %f %f\r\n", static_cast<double>(j) / w, 1.0 - static_cast<double>(i) / h);
    WriteNarrow(f, "\r\n");
    // The leading # makes this a comment for OBJ readers, so the faces take the flat Col materials
    // and not the textured one.
    WriteNarrow(f, "#usemtl Tex-%04X-%d\r\n", code, number);
    WriteNarrow(f, "\r\n");
    const float* pixels = block.GetPixelList();
    uint32_t previous = 0;
    for (uint32_t p = 0; p < block.GetPixelCount(); ++p) {
        const int32_t x = static_cast<int32_t>(pixels[p * 3]);
        const int32_t y = static_cast<int32_t>(pixels[p * 3 + 1]);
        const uint32_t value = static_cast<uint32_t>(pixels[p * 3 + 2]);
        // A material line is written only when the value changes, so a run of equal pixels shares
        // one. The p == 0 test makes sure the first face has a material whatever its value.
        if (p == 0 || value != previous)
            WriteNarrow(f, "usemtl Col-%02X\r\n", value & 15);
        previous = value;
        // k is the pixel's lower left corner and l its upper left; the face adds 1 because OBJ
        // indices start at 1. Pixel (2, 1) in a block 8 wide has l = 11 and k = 20, giving corners
        // 21, 12, 13 and 22.
        const int32_t k = x + (w + 1) * (y + 1), l = x + (w + 1) * y;
        WriteNarrow(f, "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\r\n", k + 1, k + 1, 1, l + 1, l + 1, 1, l + 2, l + 2, 1,
                    k + 2, k + 2, 1);
    }
}

void WriteMtl(const std::filesystem::path& folder, const char* prefix, int32_t number, const IVoxelBlock& block)
{
    const int32_t code = block.GetCode();
    File file(folder / Name(prefix, code, number, "mtl"));
    if (!file.f)
        return;
    std::FILE* f = file.f;
    // Only the bare file name goes into the material, so the picture has to stay in the same
    // folder.
    const std::string png = Name(prefix, code, number, "png");
    WriteNarrow(f, "newmtl Tex-%04X-%d\r\n", code, number);
    WriteNarrow(f, "Ka 1.000 1.000 1.000\r\n");
    WriteNarrow(f, "Kd 1.000 1.000 1.000\r\n");
    WriteNarrow(f, "Ks 0.000 0.000 0.000\r\n");
    WriteNarrow(f, "d 1.0\r\n");
    WriteNarrow(f, "illum 2\r\n");
    WriteNarrow(f, "map_Ka %s\r\n", png.c_str());
    WriteNarrow(f, "map_Kd %s\r\n", png.c_str());
    // One material for every palette entry, whether the block uses it or not; the names must match
    // the mesh's usemtl lines, which use the low nibble of the pixel value.
    for (int32_t c = 0; c < 16; ++c) {
        const double r = VoxelPalette[c][0] / 255.0, g = VoxelPalette[c][1] / 255.0, b = VoxelPalette[c][2] / 255.0;
        WriteNarrow(f, "\r\n");
        WriteNarrow(f, "newmtl Col-%02X\r\n", c);
        WriteNarrow(f, "Ka %f %f %f\r\n", r, g, b);
        WriteNarrow(f, "Kd %f %f %f\r\n", r, g, b);
        WriteNarrow(f, "d 1.0\r\n");
        WriteNarrow(f, "illum 1\r\n");
    }
}

void WritePng(const std::filesystem::path& folder, const char* prefix, int32_t number, const IVoxelBlock& block)
{
    const int32_t w = block.GetWidth(), h = block.GetHeight(), pitch = block.GetPitch();
    // Zero filled, so pixels that were not drawn stay fully transparent.
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
    // Skips the border row and column, so (x, y) can be used directly below.
    const uint8_t* grid = block.GetGrid() + pitch + 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t g = grid[y * pitch + x];
            if (!(g & 0x80))
                continue;
            uint8_t* to = &rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
            to[0] = VoxelPalette[g & 15][0];
            to[1] = VoxelPalette[g & 15][1];
            to[2] = VoxelPalette[g & 15][2];
            to[3] = 255;
        }
    zarn::platform::WritePngFile(folder / Name(prefix, block.GetCode(), number, "png"), rgba.data(), w, h,
                                 static_cast<size_t>(w) * 4, zarn::platform::PngLayout::Rgba);
}

// Turns the pixel list into the source text of a float array with 2 x 2 cells for each pixel.
// Cells without a pixel hold 0.1.
void WriteScript(const std::filesystem::path& folder, const char* prefix, int32_t number, const IVoxelBlock& block)
{
    const int32_t code = block.GetCode(), w = block.GetWidth(), h = block.GetHeight();
    std::vector<float> grid(static_cast<size_t>(4 * w * h), 0.1f);
    const float* pixels = block.GetPixelList();
    for (uint32_t p = 0; p < block.GetPixelCount(); ++p) {
        const int32_t x = static_cast<int32_t>(pixels[p * 3]), y = static_cast<int32_t>(pixels[p * 3 + 1]);
        if (x < 0 || y < 0 || x >= w || y >= h)
            continue;
        // The colour sits in the two decimals: colour 14 becomes 1.14. The %.2f below prints just
        // enough digits to keep it.
        const float value = 1.0f + static_cast<float>(static_cast<uint32_t>(pixels[p * 3 + 2]) & 15) / 100.0f;
        // Pixel (1, 0) in a block 8 wide fills cells 2 and 3 of the first row and 18 and 19, the
        // same columns one row down.
        for (int32_t dy = 0; dy < 2; ++dy)
            for (int32_t dx = 0; dx < 2; ++dx)
                grid[static_cast<size_t>((2 * y + dy) * 2 * w + 2 * x + dx)] = value;
    }
    File file(folder / Name(prefix, code, number, "as"));
    if (!file.f)
        return;
    std::FILE* f = file.f;
    WriteNarrow(f, "grid<float> map%sFront%04X = {\r\n", prefix, code);
    for (int32_t row = 0; row < 2 * h; ++row) {
        WriteNarrow(f, "{");
        for (int32_t column = 0; column < 2 * w; ++column)
            WriteNarrow(f, column + 1 < 2 * w ? "%.2f, " : "%.2f", grid[static_cast<size_t>(row * 2 * w + column)]);
        WriteNarrow(f, row + 1 < 2 * h ? "},\r\n" : "}\r\n");
    }
    WriteNarrow(f, "};\r\n");
}

}  // namespace

// The checks come first because the writers divide by width and height and size their buffers from
// them. A block without pixels leaves no files.
void ExportModel(const std::filesystem::path& folder, const char* prefix, int32_t number, const IVoxelBlock& block)
{
    if (block.GetPixelCount() == 0 || block.GetWidth() < 1 || block.GetHeight() < 1)
        return;
    WriteObj(folder, prefix, number, block);
    WriteMtl(folder, prefix, number, block);
    WritePng(folder, prefix, number, block);
    WriteScript(folder, prefix, number, block);
}

void VoxelManager::WriteTextDumps()
{
    const std::filesystem::path& folder = modelsFolder_;
    if (folder.empty())
        return;
    for (int32_t slot = 0; slot < 8; ++slot) {
        const auto& pool = slots_[static_cast<size_t>(slot)].pool;
        char name[32];
        std::snprintf(name, sizeof(name), "Sprite%d.txt", slot);
        // The text file is closed at the end of this if, before the models are written. If it
        // cannot be opened, the slot's models are still exported.
        if (File file(folder / name); file.f) {
            for (size_t j = 0; j < pool.size(); ++j) {
                // Every record gets its heading, even an empty one, so the printed number is
                // always its place in the pool plus one.
                WriteWide(file.f, "%d - %d #####################\r\n", slot, static_cast<int32_t>(j + 1));
                if (pool[j]->HasOrigin() && pool[j]->GetPixelCount() > 0)
                    pool[j]->WriteDump(file.f);
                WriteWide(file.f, "\r\n");
            }
        }
        // The file names hold only slot and code, so when records of a slot share a code, the last
        // one's mesh is what remains.
        for (const auto& record : pool)
            ExportModel(folder, "Sprite", slot, *record);
    }

    // Read once, so both cell loops cover the same range even if the value moves on meanwhile. A
    // negative value skips both.
    const int32_t last = lastCompleted_.load();
    std::set<int32_t> handled;
    for (int32_t cell = 0; cell <= last; ++cell) {
        const VoxelCharBlock& front = foreground_[static_cast<size_t>(cell)];
        const VoxelCharBlock& back = background_[static_cast<size_t>(cell)];
        const int32_t code = front.GetCode();
        // The first used cell with a code stands for all cells with that code. Unused cells are
        // rejected before the insert, so they cannot take a code's place.
        if (!front.IsUsed() || !handled.insert(code).second)
            continue;
        char name[32];
        std::snprintf(name, sizeof(name), "Char%04X.txt", code);
        File file(folder / name);
        // Unlike a failed sprite file, this ends the whole dump, including the screen map.
        if (!file.f)
            return;
        front.WriteDump(file.f);
        back.WriteDump(file.f);
        // Number 0 in the file name is the background and 1 the foreground, which keeps apart two
        // blocks with the same code.
        ExportModel(folder, "Char", 0, back);
        ExportModel(folder, "Char", 1, front);
    }

    // Each line is a 4 character row label and 40 fields 5 characters apart. Cells that no block
    // fills keep their dashes.
    std::vector<std::string> lines(25);
    for (int32_t r = 0; r < 25; ++r) {
        char start[8];
        std::snprintf(start, sizeof(start), "%02d: ", r);
        lines[static_cast<size_t>(r)] = start;
        for (int32_t c = 0; c < 40; ++c)
            lines[static_cast<size_t>(r)] += c ? " ----" : "----";
    }
    File screen(folder / "_CharScreen.txt");
    if (!screen.f)
        return;
    WriteWide(screen.f, "    ");
    for (int32_t c = 0; c < 40; ++c)
        WriteWide(screen.f, "  %02d ", c);
    WriteWide(screen.f, "\r\n");
    for (int32_t cell = 0; cell <= last; ++cell) {
        const VoxelCharBlock& front = foreground_[static_cast<size_t>(cell)];
        if (!front.IsUsed() || front.GetColumn() > 39 || front.GetRow() > 24)
            continue;
        char code[8];
        // Masked to four hex digits, so the text replaces exactly the four dashes and later fields
        // do not shift. Column 3 starts at 4 + 5 * 3 = 19.
        std::snprintf(code, sizeof(code), "%04X", front.GetCode() & 0xFFFF);
        lines[static_cast<size_t>(front.GetRow())].replace(static_cast<size_t>(4 + 5 * front.GetColumn()), 4, code);
    }
    for (const std::string& line : lines)
        WriteWide(screen.f, "%s\r\n", line.c_str());
}
