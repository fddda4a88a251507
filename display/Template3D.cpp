/*
 * Holds the editable state of four layers, turns their transform groups into blocks of vertex
 * records, and loads and saves the whole as a template file. An edit changes a group, brings the
 * layer's block up to date, tells the listener and asks for an upload, in that order. Blocks are
 * built at their first read; built_ says that a block holds data, exact_ that a rebuild from the
 * groups would give the same data. Editing methods hold the lock through a Change, which publishes
 * a fresh editor view at its end. They call each other while holding it, so the lock has to be
 * recursive.
 */
#include "display/Template3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"

using namespace LayerGeometry;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Three triples in one array: rotation from index 0, translation from 3, scale from 6.
// SaveTemplate and LoadTemplate rely on these offsets.
constexpr std::array<float, 9> DefaultVRWorld{3.1415927f, 0.0f, 0.0f, 0.0f, 1.2f, 1.5f, 2.5f, 2.5f, 2.5f};

void writeXYZ(ConfigurationMap& root, const char* name, const float* xyz)
{
    ConfigurationMap* section = root.AddMap(name);
    section->SetFloat("x", xyz[0]);
    section->SetFloat("y", xyz[1]);
    section->SetFloat("z", xyz[2]);
}

// A missing key keeps the value as it was.
void readXYZ(const ConfigurationMap& section, float* xyz)
{
    static constexpr const char* Keys[3] = {"x", "y", "z"};
    for (int32_t i = 0; i < 3; ++i) {
        double value = 0;
        // Each axis is taken on its own. A value such as 1e300 is a finite double but does not fit
        // a float, so it is passed over like a missing key.
        if (section.GetDouble(Keys[i], value) && std::isfinite(value) &&
            std::fabs(value) <= std::numeric_limits<float>::max())
            xyz[i] = static_cast<float>(value);
    }
}

// edit_.selectedLayer is -1 when no layer is selected, so this test also serves as "is there a
// selection".
bool validLayer(int32_t layer)
{
    return layer >= 0 && layer < Template3D::LayerCount;
}

// A loaded file may hold any int: the step is taken in 64 bits before the clamp.
void stepWithin(int32_t& value, int32_t step, int32_t least, int32_t most)
{
    // A loaded 5000 stepped by -1 within 0 to 999 becomes 4999 and then 999, so one step brings a
    // stray value back into range.
    value = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(value) + step, least, most));
}

}  // namespace

// Scope object for an edit: it locks on construction and publishes the editor view on destruction,
// so early returns publish too. Where editing methods nest, each publishes its own state and the
// outermost one comes last. The lock is still held in the destructor's body, since members are
// destroyed after it.
class Template3D::Change {
public:
    explicit Change(Template3D& owner) : owner_(owner), guard_(owner.lock_) {}
    ~Change() { owner_.published_->Set(owner_.editorView()); }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    Template3D& owner_;
    Guard guard_;  // released after the view is published
};

// The lock is borrowed and must outlive the template. Uploads and listener may be null; both are
// tested before use. No block memory is taken here.
Template3D::Template3D(std::recursive_mutex& lock, ILayerUploadTarget* uploads, ITemplateEditCallback* listener)
    : lock_(lock), uploads_(uploads), listener_(listener), vrWorld_(DefaultVRWorld)
{
    InitLayerTables();
    for (int32_t i = 0; i < LayerCount; ++i)
        layers_[static_cast<size_t>(i)] = std::make_unique<Layer>(i);
}

// Builds whatever layer is not built yet and returns all four in one run, layer n starting at n x
// BlockFloats. The pointer outlives the guard, but not a successful ReleaseBlocks.
const float* Template3D::GetBlocks()
{
    Guard guard(lock_);
    for (int32_t i = 0; i < LayerCount; ++i)
        block(i);
    return blocks_.get();
}

float* Template3D::GetBlock(int32_t index)
{
    Guard guard(lock_);
    // The mask wraps the index into 0 to 3 instead of refusing it: 5 gives layer 1, -1 gives layer
    // 3.
    return block(index & 3);
}

// Fills out with the first `vertices` vertices of each record. A layer not built yet is computed
// straight into out, which avoids taking the large block memory. out needs room for 4 floats per
// vertex, and vertices must not exceed VerticesPerRecord, or the copy would read past the record.
void Template3D::GetRecords(int32_t index, float* out, int32_t vertices)
{
    Guard guard(lock_);
    const size_t layer = static_cast<size_t>(index & 3);
    if (!built_[layer]) {
        layers_[layer]->Rebuild(out, Width, Height, vertices);
        return;
    }
    // A built block is copied rather than computed again, because it may hold in-place edits that
    // a rebuild from the groups would not reproduce.
    const float* record = blocks_.get() + layer * BlockFloats;
    if (vertices == VerticesPerRecord) {
        std::memcpy(out, record, BlockBytes);
        return;
    }
    const size_t floats = static_cast<size_t>(vertices) * 4;
    for (const float* end = record + BlockFloats; record != end; record += FloatsPerRecord, out += floats)
        std::memcpy(out, record, floats * sizeof(float));
}

// Call it with the lock held. The memory is not initialised, so a layer's part means nothing until
// its built_ flag is set.
float* Template3D::block(int32_t layer)
{
    // The memory (154 MB) is taken at the first read too: most windows never need it.
    if (!blocks_)
        blocks_.reset(new float[BlockFloats * LayerCount]);
    float* start = blocks_.get() + static_cast<size_t>(layer) * BlockFloats;
    if (!built_[static_cast<size_t>(layer)]) {
        layers_[static_cast<size_t>(layer)]->Rebuild(start, Width, Height);
        built_[static_cast<size_t>(layer)] = true;
        exact_[static_cast<size_t>(layer)] = true;
    }
    return start;
}

// Frees the memory only if the blocks can be made again as they are. After StoreEnteredNumber has
// put 90 into xRot, for instance, the block still shows the old angle, and freeing it would make
// 90 appear at the next read. On false nothing has been freed.
bool Template3D::ReleaseBlocks()
{
    Guard guard(lock_);
    for (int32_t i = 0; i < LayerCount; ++i)
        if (built_[static_cast<size_t>(i)] && !exact_[static_cast<size_t>(i)])
            return false;
    blocks_.reset();
    built_ = {};
    return true;
}

bool Template3D::HasBlocks()
{
    Guard guard(lock_);
    return blocks_ != nullptr;
}

// ---------------------------------------------------------------- template file

void Template3D::SetTemplatePath(std::filesystem::path path)
{
    Guard guard(lock_);
    path_ = std::move(path);
}

std::filesystem::path Template3D::GetTemplatePath()
{
    Guard guard(lock_);
    return path_;
}

Template3D::World Template3D::GetWorld()
{
    Guard guard(lock_);
    return world_;
}

void Template3D::SetWorld(const World& world)
{
    // A plain guard is enough here: the published editor view does not contain the world
    // transforms.
    Guard guard(lock_);
    world_ = world;
}

void Template3D::SetVRWorldTransform(const std::array<float, 9>& values)
{
    Guard guard(lock_);
    vrWorld_ = values;
}

bool Template3D::SaveTemplate(std::string* error)
{
    Guard guard(lock_);
    ConfigurationFile file(path_);
    writeXYZ(file, "WorldRotation", world_.rotation.data());
    writeXYZ(file, "WorldTranslation", world_.translation.data());
    writeXYZ(file, "VRWorldRotation", vrWorld_.data());
    writeXYZ(file, "VRWorldTranslation", vrWorld_.data() + 3);
    writeXYZ(file, "VRWorldScale", vrWorld_.data() + 6);
    file.SetInt("LayerCount", LayerCount);
    ConfigurationMap* layers = file.AddMap("Layers");
    for (const auto& layer : layers_)
        layer->Save(*layers);
    return file.Save(error);
}

// Reads the file completely before touching the template, so a refusal leaves the old one in place
// and returns null with the reason. On success two colours per loaded layer are appended to
// colours, which is not cleared first, and the returned blocks are all built.
const float* Template3D::LoadTemplate(std::vector<int32_t>* colours, std::string* error)
{
    Change change(*this);
    std::string reason;
    const auto refuse = [&](const std::string& why) -> const float* {
        LogFormat("Template", "%s: %s\n", path_.string().c_str(), why.c_str());
        if (error)
            *error = why;
        return nullptr;
    };
    ConfigurationFile file(path_);
    if (!file.Load(&reason))
        return refuse(reason);
    ConfigurationMap* rotation = file.FindMap("WorldRotation");
    ConfigurationMap* translation = file.FindMap("WorldTranslation");
    if (!rotation || !translation)
        return refuse("no WorldRotation or WorldTranslation: not a 3D template");

    // Only four layers exist; a larger count reads those four.
    int32_t count = LayerCount;
    file.GetInt("LayerCount", count);
    // A negative count becomes 0: no layer is replaced, but the world transforms are still taken.
    count = std::clamp(count, 0, static_cast<int32_t>(LayerCount));
    ConfigurationMap* layersSection = file.FindMap("Layers");
    // The layers are read into this side store first. If layer 2 turns out to be unreadable,
    // layers 0 and 1 have not been changed yet.
    std::array<Layer::FileContent, LayerCount> contents;
    for (int32_t i = 0; i < count; ++i)
        if (!layers_[static_cast<size_t>(i)]->Read(layersSection, contents[static_cast<size_t>(i)], reason))
            return refuse(reason);

    // Nothing below fails: the file is taken as a whole.
    if (ConfigurationMap* section = file.FindMap("VRWorldRotation"))
        readXYZ(*section, vrWorld_.data());
    if (ConfigurationMap* section = file.FindMap("VRWorldTranslation"))
        readXYZ(*section, vrWorld_.data() + 3);
    if (ConfigurationMap* section = file.FindMap("VRWorldScale"))
        readXYZ(*section, vrWorld_.data() + 6);
    readXYZ(*rotation, world_.rotation.data());
    readXYZ(*translation, world_.translation.data());

    // The old groups are reported as removed before Adopt replaces them, while they still belong
    // to their layers.
    if (listener_)
        for (int32_t i = 0; i < count; ++i) {
            const std::vector<LayerGroupPtr> groups = layers_[static_cast<size_t>(i)]->GetGroups();
            for (const LayerGroupPtr& group : groups)
                listener_->OnGroupRemoved(i, group);
        }
    for (int32_t i = 0; i < count; ++i) {
        Layer& layer = *layers_[static_cast<size_t>(i)];
        layer.Adopt(std::move(contents[static_cast<size_t>(i)]));
        rebuild(i);
        if (colours) {
            colours->push_back(layer.transColor1);
            colours->push_back(layer.transColor2);
        }
    }
    // A second pass, so that the listener hears of the new groups when all loaded layers have been
    // adopted and not halfway through.
    if (listener_)
        for (int32_t i = 0; i < count; ++i) {
            Layer& layer = *layers_[static_cast<size_t>(i)];
            listener_->OnLayerLoaded(i, &layer);
            for (const LayerGroupPtr& group : layer.GetGroups())
                listener_->OnGroupAdded(i, group);
        }
    for (int32_t i = 0; i < count; ++i)
        upload(i);
    return GetBlocks();
}

void Template3D::ResetTemplate(std::vector<int32_t>* colours)
{
    Change change(*this);
    vrWorld_ = DefaultVRWorld;
    for (int32_t i = 0; i < LayerCount; ++i) {
        Layer& layer = *layers_[static_cast<size_t>(i)];
        // A copy, because RemoveLayerGroup takes entries out of the layer's own list during the
        // loop.
        const std::vector<LayerGroupPtr> groups = layer.GetGroups();
        for (const LayerGroupPtr& group : groups)
            RemoveLayerGroup(group);
        // Needed for a layer that had no groups as well: the loop above did nothing for it, yet it
        // is to be uploaded too.
        rebuild(i);
        upload(i);
        if (colours) {
            colours->push_back(layer.transColor1);
            colours->push_back(layer.transColor2);
        }
    }
}

// ---------------------------------------------------------------- edit state

Template3D::EditorView Template3D::editorView()
{
    // The view is filled with copies, the selected group included, so a reader needs no pointer
    // into the layers. Without a valid selected layer only the edit state is set. groupPosition
    // counts from 1: the third of five groups gives 3.
    EditorView view;
    view.edit = edit_;
    if (edit_.selectedLayer < 0 || edit_.selectedLayer >= LayerCount)
        return view;
    const Layer& layer = *layers_[static_cast<size_t>(edit_.selectedLayer)];
    view.transColor1 = layer.transColor1;
    view.transColor2 = layer.transColor2;
    const std::vector<LayerGroupPtr>& groups = layer.GetGroups();
    view.groupCount = static_cast<int32_t>(groups.size());
    if (const LayerGroupPtr& selected = layer.GetSelectedGroup()) {
        view.groupSelected = true;
        view.group = *selected;
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i] == selected)
                view.groupPosition = static_cast<int32_t>(i + 1);
    }
    return view;
}

Template3D::EditState Template3D::GetEditState()
{
    Guard guard(lock_);
    return edit_;
}

void Template3D::SetShiftReleased(bool released)
{
    Change change(*this);
    edit_.shiftReleased = released;
}

// Fields 1 to 3 are the x, y and z rotation, 4 to 6 the x, y and z transpose, 7 is zExpand. Other
// numbers are accepted here and ignored by StepLayerValue and StoreEnteredNumber.
void Template3D::SetEditField(int32_t field)
{
    Change change(*this);
    edit_.editField = field;
}

void Template3D::SetEnteredNumber(int32_t number, bool entry)
{
    Change change(*this);
    edit_.enteredNumber = number;
    edit_.numberEntry = entry;
}

Layer* Template3D::selectedLayer()
{
    return validLayer(edit_.selectedLayer) ? layers_[static_cast<size_t>(edit_.selectedLayer)].get() : nullptr;
}

void Template3D::rebuild(int32_t layer)
{
    // An unbuilt layer needs no work: block() will build it from the groups as they are at the
    // first read.
    if (built_[static_cast<size_t>(layer)]) {
        layers_[static_cast<size_t>(layer)]->Rebuild(blocks_.get() + static_cast<size_t>(layer) * BlockFloats, Width,
                                                     Height);
        exact_[static_cast<size_t>(layer)] = true;
    }
}

void Template3D::upload(int32_t layer)
{
    if (uploads_)
        uploads_->UploadLayerData(layer);
}

// group is null when UpdateSelectedGroup runs on a layer without a selected group, so a listener
// has to accept that.
void Template3D::notifyUpdated(int32_t layer, const LayerGroupPtr& group)
{
    // The listener may read the view.
    published_->Set(editorView());
    if (listener_)
        listener_->OnGroupUpdated(layer, group);
}

// ---------------------------------------------------------------- editing

int32_t Template3D::SelectLayer(int32_t layer)
{
    Change change(*this);
    // Stepping past either end goes round through "no layer": 4 becomes -1, and -2 becomes 3,
    // while -1 itself is kept.
    const int32_t result = layer < -1 ? LayerCount - 1 : layer > LayerCount - 1 ? -1 : layer;
    edit_.shiftReleased = true;
    edit_.selectedLayer = result;
    if (result >= 0) {
        Layer& target = *layers_[static_cast<size_t>(result)];
        // A layer without a selection gets its first group. If it has no groups the selection
        // stays null, and the edit rectangle keeps the values of the layer before.
        if (!target.GetSelectedGroup())
            target.SetSelectedGroup(target.GetGroups().empty() ? nullptr : target.GetGroups().front());
        LoadLayerSelection(result);
    }
    return result;
}

void Template3D::LoadLayerSelection(int32_t layer)
{
    Change change(*this);
    if (!validLayer(layer))
        return;
    // The rectangle is the working copy that the edge moves change. Without a selected group it is
    // left alone, and AddLayerGroup can use it for a new group.
    if (const LayerGroupPtr& group = layers_[static_cast<size_t>(layer)]->GetSelectedGroup()) {
        edit_.rect.left = group->Left;
        edit_.rect.right = group->Right;
        edit_.rect.top = group->Top;
        edit_.rect.bottom = group->Bottom;
    }
}

// Moves the low or the high edge of a pair; an edge moved past the other pushes it
// along. Both stay on the layer image.
static void moveEdge(int32_t& low, int32_t& high, bool moveHigh, int32_t step, int32_t limit)
{
    // With both edges at 10, moving the high one by -1 puts it at 9 and pulls the low one to 9 as
    // well.
    if (moveHigh) {
        high += step;
        if (high < low)
            low = high;
    } else {
        low += step;
        if (high < low)
            high = low;
    }
    low = std::clamp(low, 0, limit);
    high = std::clamp(high, 0, limit);
}

void Template3D::MoveLayerEdgeX(int32_t step)
{
    Change change(*this);
    // Shift released moves the right edge, held the left one.
    moveEdge(edit_.rect.left, edit_.rect.right, edit_.shiftReleased, step, Width - 1);
    // The rectangle has moved even if no layer is selected; this call then returns without
    // touching a group.
    UpdateSelectedGroup(edit_.selectedLayer);
}

void Template3D::MoveLayerEdgeY(int32_t step)
{
    Change change(*this);
    // Shift released moves the bottom edge, held the top one.
    moveEdge(edit_.rect.bottom, edit_.rect.top, !edit_.shiftReleased, step, Height - 1);
    UpdateSelectedGroup(edit_.selectedLayer);
}

void Template3D::UpdateSelectedGroup(int32_t layer)
{
    Change change(*this);
    if (!validLayer(layer))
        return;
    const LayerGroupPtr group = layers_[static_cast<size_t>(layer)]->GetSelectedGroup();
    if (group) {
        const EditRect& r = edit_.rect;
        // The rectangle is put in order as it is stored, so that Left <= Right and Bottom <= Top
        // hold in the group: left 50 and right 10 are stored as 10 and 50.
        group->Left = std::min(r.left, r.right);
        group->Right = std::max(r.left, r.right);
        group->Top = std::max(r.top, r.bottom);
        group->Bottom = std::min(r.top, r.bottom);
    }
    rebuild(layer);
    notifyUpdated(layer, group);
    upload(layer);
}

LayerGroupPtr Template3D::AddLayerGroup(int32_t layer)
{
    Change change(*this);
    if (!validLayer(layer))
        return nullptr;
    const EditRect& r = edit_.rect;
    LayerGroupPtr group = layers_[static_cast<size_t>(layer)]->CreateGroup(
        std::min(r.left, r.right), std::max(r.top, r.bottom), std::max(r.left, r.right), std::min(r.top, r.bottom));
    rebuild(layer);
    // Takes the rectangle back from whichever group is selected after CreateGroup, so that later
    // edge moves start from that group's own edges.
    LoadLayerSelection(layer);
    if (listener_)
        listener_->OnGroupAdded(layer, group);
    upload(layer);
    return group;
}

void Template3D::RemoveSelectedGroup()
{
    Change change(*this);
    Layer* selected = selectedLayer();
    if (!selected)
        return;
    Layer& target = *selected;
    const int32_t layer = target.GetIndex();
    // This reference keeps the group alive for the listener after the layer's list has dropped it.
    const LayerGroupPtr group = target.GetSelectedGroup();
    target.RemoveGroup(group);
    rebuild(layer);
    if (listener_)
        listener_->OnGroupRemoved(layer, group);
    upload(layer);
}

void Template3D::RemoveLayerGroup(const LayerGroupPtr& group)
{
    Change change(*this);
    if (!group || !group->owner)
        return;
    const int32_t layer = group->owner->GetIndex();
    // The owner has to be one of this template's own layers. A group of another template may carry
    // the same index but is refused by the pointer comparison.
    if (!validLayer(layer) || layers_[static_cast<size_t>(layer)].get() != group->owner)
        return;
    const LayerGroupPtr keep = group;  // the caller's reference may be the list's own
    group->owner->RemoveGroup(keep);
    rebuild(layer);
    if (listener_)
        listener_->OnGroupRemoved(layer, keep);
    upload(layer);
}

void Template3D::StepLayerValue(bool up)
{
    Change change(*this);
    Layer* selected = selectedLayer();
    if (!selected)
        return;
    Layer& target = *selected;
    const int32_t layer = target.GetIndex();
    const LayerGroupPtr group = target.GetSelectedGroup();
    if (!group)
        return;
    const int32_t step = up ? 1 : -1;
    // Angles wrap within 0 to 359: 359 + 1 gives 0 and 0 - 1 gives 359. The transposes below stop
    // at their limits instead.
    const auto turn = [step](int32_t& angle) {
        angle += step;
        if (angle < 0)
            angle = 359;
        else if (angle >= 360)
            angle = 0;
    };
    switch (edit_.editField) {
    case 1:
        turn(group->xRot);
        break;
    case 2:
        turn(group->yRot);
        break;
    case 3:
        turn(group->zRot);
        break;
    case 4:
        stepWithin(group->xTranspose, step, 0, 999);
        break;
    case 5:
        stepWithin(group->yTranspose, step, 0, 999);
        break;
    case 6:
        stepWithin(group->zTranspose, step, -999, 999);
        break;
    case 7: {
        // Applied to the block in place: it must hold the groups as they were.
        float* const layerBlock = block(layer);
        // ApplySelectedGroup works on top of what the block already holds, so the result may
        // differ from a rebuild. The cleared flag keeps ReleaseBlocks from freeing it until the
        // next rebuild.
        exact_[static_cast<size_t>(layer)] = false;
        stepWithin(group->zExpand, step, 0, 99);
        target.ApplySelectedGroup(layerBlock, Width, Height);
        notifyUpdated(layer, group);
        upload(layer);
        // Leaves before the common ending, whose rebuild would overwrite the block just changed in
        // place.
        return;
    }
    default:
        return;
    }
    rebuild(layer);
    notifyUpdated(layer, group);
    upload(layer);
}

// Ends the number entry in any case, even if the number is then not stored. A stored number
// changes the group but not the block, and nothing is uploaded; the listener is not told either.
// It shows after a later rebuild, such as the one RefreshGroup causes.
void Template3D::StoreEnteredNumber(int32_t number)
{
    Change change(*this);
    edit_.enteredNumber = number;
    edit_.numberEntry = false;
    if (!validLayer(edit_.selectedLayer))
        return;
    const LayerGroupPtr& group = layers_[static_cast<size_t>(edit_.selectedLayer)]->GetSelectedGroup();
    if (!group || number < 0)
        return;
    struct Field {
        int32_t LayerTransformGroup::*member;
        int32_t limit;
    };
    static constexpr Field Fields[7] = {
        {&LayerTransformGroup::xRot, 359},       {&LayerTransformGroup::yRot, 359},
        {&LayerTransformGroup::zRot, 359},       {&LayerTransformGroup::xTranspose, 999},
        {&LayerTransformGroup::yTranspose, 999}, {&LayerTransformGroup::zTranspose, 999},
        {&LayerTransformGroup::zExpand, 200},
    };
    if (edit_.editField < 1 || edit_.editField > 7)
        return;
    // The table starts at field 1, so field 4 reads Fields[3], xTranspose with limit 999. A number
    // above the limit is ignored, not clamped or wrapped: 360 leaves a rotation as it was.
    const Field& field = Fields[edit_.editField - 1];
    if (number <= field.limit) {
        block(edit_.selectedLayer);  // the number shows at the next rebuild, not at the first build
        exact_[static_cast<size_t>(edit_.selectedLayer)] = false;
        (*group).*field.member = number;
    }
}

void Template3D::SelectNextGroup(bool forward)
{
    Change change(*this);
    Layer* selected = selectedLayer();
    if (!selected)
        return;
    Layer& target = *selected;
    const int32_t layer = target.GetIndex();
    const std::vector<LayerGroupPtr>& groups = target.GetGroups();
    const auto it = std::find(groups.begin(), groups.end(), target.GetSelectedGroup());
    // Forward wraps round, backward stops at the first group: of three groups, index 2 goes on to
    // (2 + 1) % 3 = 0, while index 0 stays when going back. An empty list or a missing selection
    // ends up here as not found, so the remainder is never taken by zero.
    if (it != groups.end()) {
        const size_t at = static_cast<size_t>(it - groups.begin());
        if (forward)
            target.SetSelectedGroup(groups[(at + 1) % groups.size()]);
        else if (at > 0)
            target.SetSelectedGroup(groups[at - 1]);
    }
    LoadLayerSelection(layer);
}

void Template3D::SelectAll(bool corner)
{
    Change change(*this);
    EditRect& r = edit_.rect;
    // The corner choice shrinks the rectangle to the single point at x 0 and the highest y;
    // otherwise it covers the whole layer image. Either way the selected group takes it over at
    // the end.
    if (corner) {
        r.left = r.right = 0;
        r.top = r.bottom = Height - 1;
    } else {
        r.left = 0;
        r.right = Width - 1;
        r.bottom = 0;
        r.top = Height - 1;
    }
    UpdateSelectedGroup(edit_.selectedLayer);
}

void Template3D::ResetSelectedGroup()
{
    Change change(*this);
    Layer* selected = selectedLayer();
    if (!selected)
        return;
    Layer& target = *selected;
    const int32_t layer = target.GetIndex();
    float* const layerBlock = block(layer);  // built before the group changes (applied in place)
    // As for zExpand, the reset values are applied over the block's old content, so it no longer
    // counts as equal to a rebuild.
    exact_[static_cast<size_t>(layer)] = false;
    target.ResetSelectedGroup();
    target.ApplySelectedGroup(layerBlock, Width, Height);
    upload(layer);
}

// Only makes the group the selected layer's selection and loads its edges; no group is created,
// and nothing is rebuilt or uploaded.
void Template3D::AddGroupToSelectedLayer(const LayerGroupPtr& group)
{
    Change change(*this);
    if (!validLayer(edit_.selectedLayer))
        return;
    layers_[static_cast<size_t>(edit_.selectedLayer)]->SetSelectedGroup(group);
    LoadLayerSelection(edit_.selectedLayer);
}

// The argument is not used: the group refreshed is the selected one of the selected layer. It also
// receives the edges of the edit rectangle, and its layer is rebuilt and uploaded.
void Template3D::RefreshGroup(const LayerGroupPtr&)
{
    Change change(*this);
    UpdateSelectedGroup(edit_.selectedLayer);
}

void Template3D::SetLayerTransparentColor(int32_t layer, int32_t slot, int32_t value)
{
    Change change(*this);
    if (!validLayer(layer))
        return;
    // No rebuild or upload follows, because the colours are not applied to the block here;
    // GetDrawState hands them out for drawing. A slot other than 0 and 1 changes nothing.
    Layer& target = *layers_[static_cast<size_t>(layer)];
    if (slot == 0)
        target.transColor1 = value;
    else if (slot == 1)
        target.transColor2 = value;
}

Template3D::DrawState Template3D::GetDrawState(int32_t layer, bool edit)
{
    Change change(*this);
    DrawState state;
    if (!validLayer(layer))
        return state;
    const Layer& target = *layers_[static_cast<size_t>(layer)];
    // For the layer being edited the two colours stay at DrawState's defaults, and the selected
    // group's edges are given instead, if there is one. Layers not being edited get their colours
    // and no selection.
    if (edit && layer == edit_.selectedLayer) {
        if (const LayerGroupPtr& group = target.GetSelectedGroup()) {
            state.selection = true;
            state.left = group->Left;
            state.right = group->Right;
            state.top = group->Top;
            state.bottom = group->Bottom;
        }
        return state;  // the edited layer shows every pixel
    }
    state.transColor1 = target.transColor1;
    state.transColor2 = target.transColor2;
    return state;
}
