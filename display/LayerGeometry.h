// Layer geometry of the layered 3D views: each of the four 400 x 250 layer images is
// a relief of small blocks, one per pixel. The shape of every block is computed here
// into a layer block (250 rows x 400 records of 24 vertices of four floats) that is
// copied unchanged into the layer's position texture; the geometry shaders expand it
// into triangles.
//
// Record of one pixel, x0/x1 left and right, y0/y1 lower and upper, zf front, zb back:
//   0..3    (x0,y0,zf) (x0,y1,zf) (x1,y0,zf) (x1,y1,zf); w = the neighbour flags above,
//           right, below, left (1: same surface, 0: a wall is drawn on that side)
//   4..7    the same corners at zb, w = 1
//   8..15   the corner-cut octagon at zf, starting at the upper-left corner, clockwise
//   16..23  the same octagon at zb
// Record row s holds image row y = 249 - s; rows count upward (y = 0 is the bottom).
//
// Transform groups cut rectangles out of a layer and move, rotate, thicken and scale
// them. Positions are whole numbers of 0.005 steps taken from tables filled by adding
// 0.005 in single precision, as the renderer always has, so that a template looks the
// same wherever it is loaded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ConfigurationMap;
class Layer;

namespace LayerGeometry {

inline constexpr int32_t Width = 400;
inline constexpr int32_t Height = 250;
inline constexpr int32_t VerticesPerRecord = 24;
// A box block holds only each record's first eight vertices (the box's corners), in
// records of that size: what the headset draws, a third of a layer block.
inline constexpr int32_t BoxVertices = 8;
inline constexpr size_t FloatsPerRecord = VerticesPerRecord * 4;
inline constexpr size_t BlockFloats = static_cast<size_t>(Width) * Height * FloatsPerRecord;
inline constexpr size_t BlockBytes = BlockFloats * sizeof(float);  // 38,400,000
inline constexpr float Step = 0.005f;
inline constexpr int32_t DefaultXTranspose = 300;
inline constexpr int32_t DefaultYTranspose = 375;

// Fills the coordinate and angle tables (idempotent; called before any geometry).
void InitLayerTables();
// Position of step k on the x and y axes: -2.5 + 0.005 k.
float X(int64_t k);
inline float Y(int64_t k) { return X(k); }
// Depth of step k: 0.005 k; a negative step is the negated depth of its magnitude.
float Z(int64_t k);
// Whole degrees 0..359 in radians.
float Angle(int32_t degrees);

// The record of pixel (x, y) (y counted upward) within a block of records of
// `vertices` vertices.
inline float* Record(float* block, int32_t x, int32_t y, int32_t vertices = VerticesPerRecord)
{
    return block + (static_cast<size_t>(Height - 1 - y) * Width + static_cast<size_t>(x)) * vertices * 4;
}
inline const float* Record(const float* block, int32_t x, int32_t y)
{
    return block + (static_cast<size_t>(Height - 1 - y) * Width + static_cast<size_t>(x)) * FloatsPerRecord;
}

}  // namespace LayerGeometry

// Formats into a 32-byte buffer: the character count, or -1 when formatting fails.
int32_t FormatString32(char (&buffer)[32], const char* format, ...) __attribute__((format(printf, 2, 3)));

// One transform group: a rectangle of a layer image with its transform. Shared by its
// layer, the layer's selection and the editor panel.
struct LayerTransformGroup {
    int32_t Left = 0, Right = 0;  // columns 0..399, Left <= Right
    int32_t Top = 0, Bottom = 0;  // rows 0..249 counted upward, Top >= Bottom
    int32_t xRot = 0, yRot = 0, zRot = 0;  // whole degrees 0..359
    int32_t xTranspose = 0, yTranspose = 0, zTranspose = 0;  // in 0.005 steps; 300/375 unmoved
    int32_t zExpand = 0;  // thickness in 0.005 steps
    float xScale1 = 1.0f, xScale2 = 1.0f;  // horizontal scale at the bottom and the top row
    float yScale1 = 1.0f, yScale2 = 1.0f;  // vertical scale at the left and the right column
    char name[32] = {};
    Layer* owner = nullptr;

    void SetName(const std::string& text);
    // Writes the fifteen numbers and the name into the group's section.
    void Save(ConfigurationMap& section) const;
    // Reads what the section holds (a missing key keeps the value). An empty name
    // becomes "Unnamed <number>", `number` counting this group. Values outside the
    // ranges above are brought into them (rectangle clamped, angles taken modulo
    // 360); a rectangle given upside down is turned round and written back.
    void Load(ConfigurationMap& section, size_t number);
};
using LayerGroupPtr = std::shared_ptr<LayerTransformGroup>;

// One of the four layers of a template: its groups (in creation or file order), the
// selected group and the colours it treats as transparent.
class Layer {
public:
    // More groups than this in a file are not read.
    static constexpr int32_t MaxGroups = 256;
    static constexpr int32_t DefaultSpacing = 5;
    static constexpr int32_t DefaultThickness = 5;

    explicit Layer(int32_t index) : index_(index) {}

    int32_t GetIndex() const { return index_; }
    const std::vector<LayerGroupPtr>& GetGroups() const { return groups_; }
    const LayerGroupPtr& GetSelectedGroup() const { return selected_; }
    void SetSelectedGroup(LayerGroupPtr group) { selected_ = std::move(group); }
    int32_t GetSpacing() const { return spacing_; }
    int32_t GetThickness() const { return thickness_; }
    int32_t transColor1 = -1;
    int32_t transColor2 = -1;

    // --- geometry ---
    // `vertices` is the record size: VerticesPerRecord for a layer block, BoxVertices
    // for a box block.
    // The base relief of the whole layer, every pixel at its place.
    void BuildGeometry(float* block, int32_t width, int32_t height,
                       int32_t vertices = LayerGeometry::VerticesPerRecord) const;
    // Base relief, then every group in list order (later ones win where they overlap).
    void Rebuild(float* block, int32_t width, int32_t height,
                 int32_t vertices = LayerGeometry::VerticesPerRecord) const;
    void ApplyGroup(float* block, int32_t width, int32_t height, const LayerTransformGroup* group,
                    int32_t vertices = LayerGeometry::VerticesPerRecord) const;
    void ApplySelectedGroup(float* block, int32_t width, int32_t height) const;

    // --- groups ---
    // The selected group back to its unmoved place and thickness (rectangle, scales
    // and name stay).
    void ResetSelectedGroup();
    // A new group named "Group <count before>" at its unmoved place, appended and selected.
    LayerGroupPtr CreateGroup(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Removes the group; the selection moves to the first group when it was this one.
    void RemoveGroup(const LayerGroupPtr& group);

    // --- template file ---
    // Section "Layer<index>" with Index, Count, the colours and one "Transform<n>" per group.
    void Save(ConfigurationMap& layers) const;
    // What a file holds for one layer, read completely before anything is changed.
    struct FileContent {
        bool present = false;  // the file has this layer's section
        int32_t transColor1 = -1, transColor2 = -1;
        std::vector<LayerGroupPtr> groups;
    };
    // Reads this layer's section (layers may be null). False with `error` when the
    // section names another layer; a layer without a section keeps what it has.
    bool Read(ConfigurationMap* layers, FileContent& content, std::string& error) const;
    // Takes what Read found; the selection is not changed.
    void Adopt(FileContent&& content);

private:
    void placeGroup(float* block, const LayerTransformGroup& group, int32_t vertices) const;

    int32_t index_;
    LayerGroupPtr selected_;
    std::vector<LayerGroupPtr> groups_;
    int32_t spacing_ = DefaultSpacing;
    int32_t thickness_ = DefaultThickness;
};
