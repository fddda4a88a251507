/*
 * Computes the vertex blocks of the layers, one record of 8 or 24 vertices for each cell of the
 * layer image, and reads and writes the groups that move parts of a layer. A rebuild first lays
 * all cells out flat at the layer's depth and then lets each group overwrite the records of its
 * rectangle with scaled, moved and turned ones. Positions come from step tables that are filled
 * once and must exist before a coordinate is looked up. Loading has two stages: reading fills a
 * separate content object and leaves the layer alone, and adopting moves that content in.
 */
#include "display/LayerGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/Configuration.h"
#include "core/String.h"

using namespace LayerGeometry;

namespace {

// The Part's tables hold steps 0..999; a group may reach further (Left + half width +
// xTranspose), so the same accumulation simply runs on. Steps beyond even these come
// only from hand-made files and are computed directly.
constexpr int32_t TableSteps = 4096;
// These tables are filled once under tablesMade and only read afterwards, so lookups need no lock.
std::array<float, TableSteps> xTable;
std::array<float, TableSteps> zTable;
std::array<float, 360> angleTable;
std::once_flag tablesMade;

// The positions are summed step by step in float, so they carry the rounding of the running sum.
// Computing k * Step instead would give slightly different values for the same k.
void makeTables()
{
    float x = -2.5f, z = 0.0f;
    for (int32_t k = 0; k < TableSteps; ++k) {
        xTable[static_cast<size_t>(k)] = x;
        zTable[static_cast<size_t>(k)] = z;
        x += Step;
        z += Step;
    }
    // Degrees to radians, multiplied in double and rounded to float once: entry 90 is about
    // 1.5708.
    for (int32_t d = 0; d < 360; ++d)
        angleTable[static_cast<size_t>(d)] = static_cast<float>(d * 0.01745329252);
}

// The chamfer of the base relief: a third of a step.
constexpr float Chamfer = 0.0016666666f;

// A corner has no z because the front and back faces share one outline and differ only in depth.
struct Corner {
    float x, y;
};

void put(float* vertex, float x, float y, float z, float w)
{
    vertex[0] = x;
    vertex[1] = y;
    vertex[2] = z;
    vertex[3] = w;
}

// Vertices 0..23 of a record (0..7 in a box block) from its four corners (left-lower,
// left-upper, right-lower, right-upper) and the insets of the octagon.
void writeRecord(float* record, int32_t vertices, const Corner (&c)[4], float zf, float zb, float insetLeft,
                 float insetRight, float insetLow, float insetHigh)
{
    // Vertices 0..3 form the front at zf and 4..7 the back at zb. All get w = 1, which overwrites
    // the neighbour flags kept in the front four, so flags have to be set after this call.
    for (int32_t k = 0; k < 4; ++k) {
        put(record + k * 4, c[k].x, c[k].y, zf, 1.0f);
        put(record + (k + 4) * 4, c[k].x, c[k].y, zb, 1.0f);
    }
    // A box record ends here; the octagon would run on into the records behind it.
    if (vertices == BoxVertices)
        return;
    const Corner& ll = c[0];
    const Corner& lu = c[1];
    const Corner& rl = c[2];
    const Corner& ru = c[3];
    // Two points for each corner, going round from the left edge's upper end over the top. The
    // left and right insets run vertically and the low and high ones horizontally; they are
    // separate because a tapered group has edges of different lengths.
    const Corner octagon[8] = {
        {lu.x, lu.y - insetLeft}, {lu.x + insetHigh, lu.y}, {ru.x - insetHigh, ru.y}, {ru.x, ru.y - insetRight},
        {rl.x, rl.y + insetRight}, {rl.x - insetLow, rl.y}, {ll.x + insetLow, ll.y}, {ll.x, ll.y + insetLeft},
    };
    for (int32_t k = 0; k < 8; ++k) {
        put(record + (8 + k) * 4, octagon[k].x, octagon[k].y, zf, 1.0f);
        put(record + (16 + k) * 4, octagon[k].x, octagon[k].y, zb, 1.0f);
    }
}

// The neighbour flags live in the w of vertices 0..3: above, right, below, left.
enum Side : int32_t { Above = 0, Right = 1, Below = 2, Left = 3 };
// Side is also the vertex number: Left (3) gives float 3 * 4 + 3 = 15, the w of vertex 3.
void setFlag(float* block, int32_t vertices, int32_t x, int32_t y, Side side, float value)
{
    Record(block, x, y, vertices)[side * 4 + 3] = value;
}

// The remainder in C++ keeps the sign of the dividend, so -90 gives -90 and becomes 270. The
// result is 0..359 and fits angleTable as an index.
int32_t wrapDegrees(int32_t value)
{
    const int32_t r = value % 360;
    return r < 0 ? r + 360 : r;
}

// A float from a file: what fits a float, anything else (out of range, not a number)
// leaves the value alone.
void readScale(const ConfigurationMap& section, const char* key, float& value)
{
    double read = 0;
    if (!section.GetDouble(key, read))
        return;
    // The range is tested before the cast because converting a double beyond float's range is
    // undefined.
    if (std::isfinite(read) && std::fabs(read) <= std::numeric_limits<float>::max())
        value = static_cast<float>(read);
}

}  // namespace

// ---------------------------------------------------------------- tables

void LayerGeometry::InitLayerTables()
{
    // May be called before every use: the tables are made on the first call, and a thread arriving
    // meanwhile waits until they are complete.
    std::call_once(tablesMade, makeTables);
}

// Steps are 0.005 wide and start at -2.5, so X(300) is about -1.0. Outside the table the position
// is computed directly, for example X(-1) = -2.505. The 64-bit argument lets callers add offsets
// from a file without overflow.
float LayerGeometry::X(int64_t k)
{
    if (k >= 0 && k < TableSteps)
        return xTable[static_cast<size_t>(k)];
    return static_cast<float>(-2.5 + 0.005 * static_cast<double>(k));
}

float LayerGeometry::Z(int64_t k)
{
    // Negative depths mirror the positive table, so Z(-3) is exactly -Z(3), about -0.015.
    if (k < 0)
        return -Z(-k);
    if (k < TableSteps)
        return zTable[static_cast<size_t>(k)];
    return static_cast<float>(0.005 * static_cast<double>(k));
}

// Takes any number of degrees, so -90 reads entry 270. InitLayerTables must have run, as the
// entries are zero until then.
float LayerGeometry::Angle(int32_t degrees)
{
    return angleTable[static_cast<size_t>(wrapDegrees(degrees))];
}

int32_t FormatString32(char (&buffer)[32], const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf returns the length the whole text would have had. A text of 40 characters is cut
    // to 31 plus the terminator, and 31 is returned, the length really in the buffer.
    return std::min(written, 31);
}

// ---------------------------------------------------------------- groups

void LayerTransformGroup::SetName(const std::string& text)
{
    // Clearing the whole array first removes the rest of a longer old name and, with at most 31
    // bytes copied, leaves the terminator in place.
    std::memset(name, 0, sizeof(name));
    std::memcpy(name, text.data(), std::min(text.size(), sizeof(name) - 1));
}

void LayerTransformGroup::Save(ConfigurationMap& section) const
{
    // The keys must match those in Load. The owner is not stored; Adopt sets it again.
    section.SetInt("Left", Left);
    section.SetInt("Top", Top);
    section.SetInt("Right", Right);
    section.SetInt("Bottom", Bottom);
    section.SetInt("xRot", xRot);
    section.SetInt("yRot", yRot);
    section.SetInt("zRot", zRot);
    section.SetInt("xTranspose", xTranspose);
    section.SetInt("yTranspose", yTranspose);
    section.SetInt("zTranspose", zTranspose);
    section.SetInt("zExpand", zExpand);
    section.SetFloat("xScale1", xScale1);
    section.SetFloat("xScale2", xScale2);
    section.SetFloat("yScale1", yScale1);
    section.SetFloat("yScale2", yScale2);
    section.SetString("name", name);
}

void LayerTransformGroup::Load(ConfigurationMap& section, size_t number)
{
    // The scales start at 1, so one that is missing or unusable in the file means natural size.
    xScale1 = xScale2 = yScale1 = yScale2 = 1.0f;
    section.GetInt("Left", Left);
    section.GetInt("Top", Top);
    section.GetInt("Right", Right);
    section.GetInt("Bottom", Bottom);
    section.GetInt("xRot", xRot);
    section.GetInt("yRot", yRot);
    section.GetInt("zRot", zRot);
    section.GetInt("xTranspose", xTranspose);
    section.GetInt("yTranspose", yTranspose);
    section.GetInt("zTranspose", zTranspose);
    section.GetInt("zExpand", zExpand);
    readScale(section, "xScale1", xScale1);
    readScale(section, "xScale2", xScale2);
    readScale(section, "yScale1", yScale1);
    readScale(section, "yScale2", yScale2);

    std::string text;
    // A missing and an empty name are treated alike; the number counts from 1, so the first such
    // group is "Unnamed 1".
    if (!section.GetString("name", text) || text.empty())
        text = FormatString("Unnamed %d", static_cast<int>(number));
    SetName(text);

    // The geometry is defined only on the layer image and for whole turns: a file
    // cannot move a group's writes outside its layer block.
    Left = std::clamp(Left, 0, Width - 1);
    // Only the rectangle is clamped, since it selects the records that get written. The transposes
    // may be any size: they change coordinates, not the place in the block.
    Right = std::clamp(Right, 0, Width - 1);
    Top = std::clamp(Top, 0, Height - 1);
    Bottom = std::clamp(Bottom, 0, Height - 1);
    xRot = wrapDegrees(xRot);
    yRot = wrapDegrees(yRot);
    zRot = wrapDegrees(zRot);
    // Rows count upwards, so Top is the larger number. A file with Top 10 and Bottom 40 is turned
    // round to 40 and 10, and the section is updated to agree with the group.
    if (Top < Bottom) {
        std::swap(Top, Bottom);
        section.SetInt("Top", Top);
        section.SetInt("Bottom", Bottom);
    }
}

// ---------------------------------------------------------------- geometry

void Layer::BuildGeometry(float* block, int32_t width, int32_t height, int32_t vertices) const
{
    if (!block)
        return;
    InitLayerTables();
    width = std::clamp(width, 0, Width);
    height = std::clamp(height, 0, Height);
    // Each layer lies spacing_ steps behind the one before. With a spacing of 10 and a thickness
    // of 3, layer 2 has its faces at Z(-20) = -0.1 and Z(-17) = -0.085.
    const float zf = Z(-static_cast<int64_t>(spacing_) * index_);
    const float zb = Z(thickness_ - static_cast<int64_t>(spacing_) * index_);
    for (int32_t y = 0; y < height; ++y) {
        const float y0 = Y(375 + y), y1 = Y(376 + y);
        for (int32_t x = 0; x < width; ++x) {
            // The right edge of a cell is read from the same step as the left edge of the next
            // one, so neighbours meet without a gap.
            const float x0 = X(300 + x), x1 = X(301 + x);
            float* record = Record(block, x, y, vertices);
            const Corner corners[4] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
            writeRecord(record, vertices, corners, zf, zb, Chamfer, Chamfer, Chamfer, Chamfer);
            // Set after writeRecord, which puts 1 into these places. A flag is 0 only at the
            // border of the full layer image, even when a smaller width or height is being built.
            record[Above * 4 + 3] = y == Height - 1 ? 0.0f : 1.0f;
            record[Right * 4 + 3] = x == Width - 1 ? 0.0f : 1.0f;
            record[Below * 4 + 3] = y == 0 ? 0.0f : 1.0f;
            record[Left * 4 + 3] = x == 0 ? 0.0f : 1.0f;
        }
    }
}

// The flat layout comes first and wipes out the places and cut edges of earlier groups. Groups
// then follow in list order, so where two rectangles overlap the later one wins.
void Layer::Rebuild(float* block, int32_t width, int32_t height, int32_t vertices) const
{
    BuildGeometry(block, width, height, vertices);
    for (const LayerGroupPtr& group : groups_)
        ApplyGroup(block, width, height, group.get(), vertices);
}

// Writes only the selected group over what the block already holds. Positions are worked out
// afresh from the group's numbers, so repeated calls do not add up turns or moves. Cells the group
// no longer covers need a Rebuild.
void Layer::ApplySelectedGroup(float* block, int32_t width, int32_t height) const
{
    ApplyGroup(block, width, height, selected_.get());
}

void Layer::ApplyGroup(float* block, int32_t width, int32_t height, const LayerTransformGroup* group,
                       int32_t vertices) const
{
    // No group, no block or a rectangle turned inside out leaves the block as it is.
    if (!group || !block || group->Right < group->Left || group->Top < group->Bottom)
        return;
    // Groups come only from the editor or a loaded file, both of which keep them on
    // the layer image; the test stays because a write outside would hit another layer.
    if (group->Left < 0 || group->Right >= std::min(width, Width) || group->Bottom < 0 ||
        group->Top >= std::min(height, Height))
        return;
    // Needed because X, Z and Angle read the tables without checking that they are filled.
    InitLayerTables();
    placeGroup(block, *group, vertices);
}

void Layer::placeGroup(float* block, const LayerTransformGroup& g, int32_t vertices) const
{
    // w and h are one less than the number of cells. Columns 10..14 give w = 4 and hw = 2, so cx
    // is the left edge of column 12 and C0 runs from -2 to 2. With xTranspose 300 and scale 1 the
    // cells land where BuildGeometry puts them.
    const int32_t w = g.Right - g.Left, h = g.Top - g.Bottom;
    const int32_t hw = w / 2, hh = h / 2;
    const float cx = X(static_cast<int64_t>(g.xTranspose) + g.Left + hw);
    const float cy = Y(static_cast<int64_t>(g.yTranspose) + g.Bottom + hh);
    const float zf = Z(g.zTranspose);
    const float zb = Z(static_cast<int64_t>(g.zTranspose) + g.zExpand);
    // The change of scale from one row or column to the next. Scales 1 and 2 with h = 4 give dx =
    // 0.25: the lower edges of the rows go 1, 1.25 up to 2, and the top row's upper edge reaches
    // 2.25. A single row or column divides by 1 instead of 0.
    const float dx = (g.xScale2 - g.xScale1) / static_cast<float>(h ? h : 1);
    const float dy = (g.yScale2 - g.yScale1) / static_cast<float>(w ? w : 1);

    // x and y start inverted so that the first corner replaces them; z is known already, because
    // all cells share the two depths.
    float low[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::min(zf, zb)};
    float high[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(), std::max(zf, zb)};
    for (int32_t column = g.Left; column <= g.Right; ++column) {
        const int32_t c = column - g.Left;
        const float C0 = static_cast<float>(c - hw), C1 = C0 + 1.0f;
        // The right edge of column c uses the same formula as the left edge of column c + 1, so
        // cells stay joined when the scale varies.
        const float syLeft = Step * (g.yScale1 + static_cast<float>(c) * dy);
        const float syRight = Step * (g.yScale1 + static_cast<float>(c + 1) * dy);
        for (int32_t row = g.Bottom; row <= g.Top; ++row) {
            const int32_t k = row - g.Bottom;
            const float D0 = static_cast<float>(k - hh), D1 = D0 + 1.0f;
            const float sxLow = Step * (g.xScale1 + static_cast<float>(k) * dx);
            const float sxHigh = Step * (g.xScale1 + static_cast<float>(k + 1) * dx);
            const Corner corners[4] = {
                {cx + C0 * sxLow, cy + D0 * syLeft},
                {cx + C0 * sxHigh, cy + D1 * syLeft},
                {cx + C1 * sxLow, cy + D0 * syRight},
                {cx + C1 * sxHigh, cy + D1 * syRight},
            };
            // The insets are a third of the local step, so the chamfer grows and shrinks with the
            // cell; at scale 1 they match Chamfer.
            writeRecord(Record(block, column, row, vertices), vertices, corners, zf, zb, syLeft / 3.0f,
                        syRight / 3.0f, sxLow / 3.0f, sxHigh / 3.0f);
            for (const Corner& corner : corners) {
                low[0] = std::min(low[0], corner.x);
                low[1] = std::min(low[1], corner.y);
                high[0] = std::max(high[0], corner.x);
                high[1] = std::max(high[1], corner.y);
            }
        }
    }

    // Rotation about the middle of the placed rectangle's bounding box, x then y then z.
    if (g.xRot || g.yRot || g.zRot) {
        // The pivot needs the finished bounding box, which is why turning is a second pass over
        // the records.
        const float m[3] = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2};
        struct Turn {
            bool on;
            float sn, cs;
        };
        // An angle of 0 switches its axis off, which leaves the coordinates free of needless
        // rounding.
        const auto turn = [](int32_t degrees) {
            const float a = Angle(degrees);
            return Turn{degrees != 0, std::sin(a), std::cos(a)};
        };
        const Turn rx = turn(g.xRot), ry = turn(g.yRot), rz = turn(g.zRot);
        for (int32_t column = g.Left; column <= g.Right; ++column)
            for (int32_t row = g.Bottom; row <= g.Top; ++row) {
                float* record = Record(block, column, row, vertices);
                for (int32_t v = 0; v < vertices; ++v) {
                    float* p = record + v * 4;
                    float x = p[0] - m[0], y = p[1] - m[1], z = p[2] - m[2];
                    // The order x, y, z is part of the result, as turns about different axes
                    // cannot be swapped. Each step computes both new values before storing them,
                    // since both need the old pair.
                    if (rx.on) {
                        const float ny = y * rx.cs - z * rx.sn, nz = y * rx.sn + z * rx.cs;
                        y = ny;
                        z = nz;
                    }
                    if (ry.on) {
                        const float nx = x * ry.cs + z * ry.sn, nz = -x * ry.sn + z * ry.cs;
                        x = nx;
                        z = nz;
                    }
                    if (rz.on) {
                        const float nx = x * rz.cs - y * rz.sn, ny = x * rz.sn + y * rz.cs;
                        x = nx;
                        y = ny;
                    }
                    // Only x, y and z are written back; w is no coordinate to turn here.
                    p[0] = x + m[0];
                    p[1] = y + m[1];
                    p[2] = z + m[2];
                }
            }
    }

    // The group is cut loose from its surroundings on all four sides.
    for (int32_t column = g.Left; column <= g.Right; ++column)
        for (int32_t row = g.Bottom; row <= g.Top; ++row) {
            // Cells inside the group count as joined to each other, so this starts with all flags
            // at 1 and the border loops below clear the outer ones.
            float* record = Record(block, column, row, vertices);
            for (int32_t side = 0; side < 4; ++side)
                record[side * 4 + 3] = 1.0f;
        }
    // Each cut is marked from both sides: the group's top row loses its Above flag and the row
    // over it loses Below. At the border of the layer there is no cell beyond, so only the group's
    // own flag is cleared.
    for (int32_t column = g.Left; column <= g.Right; ++column) {
        setFlag(block, vertices, column, g.Top, Above, 0.0f);
        if (g.Top < Height - 1)
            setFlag(block, vertices, column, g.Top + 1, Below, 0.0f);
        setFlag(block, vertices, column, g.Bottom, Below, 0.0f);
        if (g.Bottom > 0)
            setFlag(block, vertices, column, g.Bottom - 1, Above, 0.0f);
    }
    // The same for the side edges: with Right = 14, column 14 loses its Right flag and column 15
    // its Left flag.
    for (int32_t row = g.Bottom; row <= g.Top; ++row) {
        setFlag(block, vertices, g.Right, row, Right, 0.0f);
        if (g.Right < Width - 1)
            setFlag(block, vertices, g.Right + 1, row, Left, 0.0f);
        setFlag(block, vertices, g.Left, row, Left, 0.0f);
        if (g.Left > 0)
            setFlag(block, vertices, g.Left - 1, row, Right, 0.0f);
    }
}

// ---------------------------------------------------------------- groups of a layer

void Layer::ResetSelectedGroup()
{
    if (!selected_)
        return;
    // Puts the group back at the depth and thickness BuildGeometry gives this layer. The
    // rectangle, the name and the scales are kept.
    selected_->xRot = selected_->yRot = selected_->zRot = 0;
    selected_->xTranspose = DefaultXTranspose;
    selected_->yTranspose = DefaultYTranspose;
    selected_->zTranspose = -(spacing_ * index_);
    selected_->zExpand = thickness_;
}

LayerGroupPtr Layer::CreateGroup(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    auto group = std::make_shared<LayerTransformGroup>();
    group->Left = left;
    group->Top = top;
    group->Right = right;
    group->Bottom = bottom;
    // The number is taken before the group is added, so the first one is "Group 0".
    FormatString32(group->name, "Group %zu", groups_.size());
    group->owner = this;
    groups_.push_back(group);
    // Selected before the reset, because ResetSelectedGroup works on selected_ and gives the new
    // group its starting place.
    selected_ = group;
    ResetSelectedGroup();
    return group;
}

void Layer::RemoveGroup(const LayerGroupPtr& group)
{
    // Removing another group keeps the selection; removing the selected one passes it to the first
    // group left, if there is one. The block is not touched, so the cells stay where they were
    // until a Rebuild.
    if (selected_ == group)
        selected_.reset();
    groups_.erase(std::remove(groups_.begin(), groups_.end(), group), groups_.end());
    if (!selected_ && !groups_.empty())
        selected_ = groups_.front();
}

// ---------------------------------------------------------------- template file

void Layer::Save(ConfigurationMap& layers) const
{
    ConfigurationMap* section = layers.AddMap(FormatString("Layer%d", index_));
    section->SetInt("Index", index_);
    section->SetInt("Count", static_cast<int32_t>(groups_.size()));
    section->SetInt("transColor1", transColor1);
    section->SetInt("transColor2", transColor2);
    // Sections are numbered from 0 in list order, which keeps the order in which Rebuild applies
    // the groups.
    for (size_t i = 0; i < groups_.size(); ++i)
        groups_[i]->Save(*section->AddMap(FormatString("Transform%zu", i)));
}

bool Layer::Read(ConfigurationMap* layers, FileContent& content, std::string& error) const
{
    // Emptied first, so nothing from an earlier read remains. A layer without a section is no
    // error: the result is true with present unset, and Adopt then changes nothing.
    content = FileContent{};
    ConfigurationMap* section = layers ? layers->FindMap(FormatString("Layer%d", index_)) : nullptr;
    if (!section)
        return true;
    int32_t index = index_;
    section->GetInt("Index", index);
    if (index != index_) {
        // A layer's place decides its depth and its block: a file that renumbers
        // layers would put two of them into one block.
        error = FormatString("Layer%d holds Index %d", index_, index);
        return false;
    }
    int32_t count = 0;
    section->GetInt("Count", count);
    // A negative count reads as no groups, and a huge one cannot make the loop allocate more than
    // MaxGroups.
    count = std::clamp(count, 0, MaxGroups);
    content.present = true;
    // The layer's present colours serve as defaults for a section that does not name them.
    content.transColor1 = transColor1;
    content.transColor2 = transColor2;
    section->GetInt("transColor1", content.transColor1);
    section->GetInt("transColor2", content.transColor2);
    content.groups.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        auto group = std::make_shared<LayerTransformGroup>();
        // Added before loading, so that size() is the group's number counted from 1. A missing
        // Transform section still leaves a default group in its place.
        content.groups.push_back(group);
        if (ConfigurationMap* transform = section->FindMap(FormatString("Transform%d", i)))
            group->Load(*transform, content.groups.size());
    }
    return true;
}

void Layer::Adopt(FileContent&& content)
{
    if (!content.present)
        return;
    transColor1 = content.transColor1;
    transColor2 = content.transColor2;
    groups_ = std::move(content.groups);
    // Read leaves the owner unset because its content does not belong to a layer until now.
    // Vertices do not change here; the new groups show in a block only after a Rebuild.
    for (const LayerGroupPtr& group : groups_)
        group->owner = this;
}
