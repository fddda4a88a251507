// Template3D: the 3D template of the layered views and its editor. It owns the four
// layers with their groups, their four geometry blocks (one area of 153,600,000 bytes,
// layer 0 first, handed to the VR window as it is), the scene's and the VR room's world
// transforms and the edit state of the template editor (edit rectangle, selected
// layer, edit field, typed number).
//
// A template file (.z3d) is a configuration document:
//     WorldRotation, WorldTranslation           x, y, z   (both required)
//     VRWorldRotation, VRWorldTranslation, VRWorldScale   x, y, z   (optional)
//     LayerCount = 4
//     Layers > Layer<n> > Index, Count, transColor1, transColor2,
//                         Transform<k> > Left, Top, Right, Bottom, xRot, yRot, zRot,
//                           xTranspose, yTranspose, zTranspose, zExpand,
//                           xScale1, xScale2, yScale1, yScale2, name
// A file is read completely before anything changes: a refused file leaves the
// template as it was and says why.
//
// Every operation takes the renderer's lock (recursive) for its whole length, so a
// frame never sees a half-built block. A block is built from its layer's groups when
// it is first read; an edit that changes a block in place (thickness, reset of a
// group, a typed number that waits for the next rebuild) builds it before it changes
// the group, so that a block read late is the one an early read would have seen; "uploading" a block tells the renderer that the
// layer's position texture must be refreshed from it, which the window thread does
// under the same lock. The editor panel hears of group changes through the
// ITemplateEditCallback, called with the lock held.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "display/DisplayCallbacks.h"
#include "display/LayerGeometry.h"

// Where changed layer blocks go (the renderer's position textures): told that a
// layer's block changed, it reads the block through GetBlock when it needs it.
class ILayerUploadTarget {
public:
    virtual void UploadLayerData(int32_t layer) = 0;

protected:
    ~ILayerUploadTarget() = default;
};

class Template3D {
public:
    static constexpr int32_t LayerCount = 4;

    Template3D(std::recursive_mutex& lock, ILayerUploadTarget* uploads, ITemplateEditCallback* listener);
    Template3D(const Template3D&) = delete;
    Template3D& operator=(const Template3D&) = delete;

    // --- template file ---
    void SetTemplatePath(std::filesystem::path path);
    std::filesystem::path GetTemplatePath();
    // The file at the template path into the layers: the start of the four blocks, or
    // null with `error` when the file cannot be read or is refused (then nothing has
    // changed and no listener was called). `colours` receives each layer's two
    // transparent colours.
    const float* LoadTemplate(std::vector<int32_t>* colours, std::string* error = nullptr);
    // Writes the template to the template path (the old file survives a failed write).
    bool SaveTemplate(std::string* error = nullptr);
    // The VR room's default transform, every layer without groups at its base relief
    // (built when next read: GetBlocks).
    void ResetTemplate(std::vector<int32_t>* colours);

    // The scene's world transform (rotation in radians, translation) as the file holds
    // it; the renderer keeps it in step with its camera.
    struct World {
        std::array<float, 3> rotation{};
        std::array<float, 3> translation{};
    };
    World GetWorld();
    void SetWorld(const World& world);
    // The VR room's rotation (radians), translation and scale, nine floats in a row
    // that the VR window reads through the pointer.
    const float* GetVRWorldTransform() const { return vrWorld_.data(); }
    void SetVRWorldTransform(const std::array<float, 9>& values);

    // --- layers and the editor (window thread for keys, the menu's thread) ---
    Layer& GetLayer(int32_t index) { return *layers_[static_cast<size_t>(index & 3)]; }
    // A layer's block is built when it is first read: most windows never show the
    // layered views, and the four blocks take a noticeable time to fill.
    const float* GetBlocks();
    float* GetBlock(int32_t index);
    // The layer's records of `vertices` vertices (VerticesPerRecord: the whole block;
    // BoxVertices: the box corners) into `out`: the built block's, or built afresh when
    // the block is not (the layered views may never need it).
    void GetRecords(int32_t index, float* out, int32_t vertices = LayerGeometry::VerticesPerRecord);
    // Lets go of the blocks (154 MB) while no view draws them: they are built again from
    // the groups when next read. Kept (false) while a block holds what a build would not
    // give: an in-place edit or a typed number waiting for the next rebuild.
    bool ReleaseBlocks();
    bool HasBlocks();

    struct EditRect {
        int32_t left = 0, right = 0, top = LayerGeometry::Height - 1, bottom = LayerGeometry::Height - 1;
    };
    struct EditState {
        EditRect rect;
        bool shiftReleased = true;  // edge moves change the right/bottom edges
        int32_t selectedLayer = 0;  // -1: none
        int32_t editField = 0;      // 1..3 rotations, 4..6 translations, 7 thickness
        int32_t enteredNumber = 0;
        bool numberEntry = false;
    };
    EditState GetEditState();
    void SetShiftReleased(bool released);
    void SetEditField(int32_t field);
    // The number being typed (digits and Esc).
    void SetEnteredNumber(int32_t number, bool entry);

    // Result 3 below -1, -1 above 3; a layer without a selection selects its first group.
    int32_t SelectLayer(int32_t layer);
    void LoadLayerSelection(int32_t layer);
    void MoveLayerEdgeX(int32_t step);
    void MoveLayerEdgeY(int32_t step);
    // The edit rectangle into the selected group; rebuild, notify, upload.
    void UpdateSelectedGroup(int32_t layer);
    // A new group from the edit rectangle; rebuild, notify, upload.
    LayerGroupPtr AddLayerGroup(int32_t layer);
    void RemoveSelectedGroup();
    // Removes a group from its own layer (the editor panel's remove button).
    void RemoveLayerGroup(const LayerGroupPtr& group);
    // The current edit field of the selected group by one, wrapping or clamped.
    void StepLayerValue(bool up);
    // Enter: the typed number into the edit field when within its limit (nothing is
    // rebuilt: the value shows at the layer's next rebuild).
    void StoreEnteredNumber(int32_t number);
    // PgUp/PgDn: the next group (wrapping) or the previous one (stopping at the first).
    void SelectNextGroup(bool forward);
    // A: the whole layer, or with `corner` the upper-left pixel; then UpdateSelectedGroup.
    void SelectAll(bool corner);
    // Shift+0: the selected group back to its unmoved place.
    void ResetSelectedGroup();
    // The menu: `group` becomes the selected layer's current group.
    void AddGroupToSelectedLayer(const LayerGroupPtr& group);
    // The menu: after a group's values changed (thickness, scales).
    void RefreshGroup(const LayerGroupPtr& group);
    void SetLayerTransparentColor(int32_t layer, int32_t slot, int32_t value);

    // What the drawing needs of one layer, read under the lock.
    struct DrawState {
        bool selection = false;
        int32_t left = -1, top = -1, right = -1, bottom = -1;
        int32_t transColor1 = -1, transColor2 = -1;
    };
    DrawState GetDrawState(int32_t layer, bool edit);

    // What the editor's status panel shows: the selected layer (-1 none) and edit
    // field, the layer's colours, its selected group (a copy) with its place among the
    // layer's groups (from 1; 0 when not among them).
    struct EditorView {
        EditState edit;
        int32_t transColor1 = -1, transColor2 = -1;
        bool groupSelected = false;
        LayerTransformGroup group;
        int32_t groupPosition = 0, groupCount = 0;
    };
    // The view as every change leaves it, behind a lock of its own. Its readers never
    // wait for the renderer's lock: the menu draws the view on the headset's thread too,
    // holding the menu's drawing lock, which the desktop's frame takes inside the
    // renderer's lock.
    class PublishedView {
    public:
        EditorView Get() const
        {
            std::lock_guard<std::mutex> guard(lock_);
            return view_;
        }
        void Set(const EditorView& view)
        {
            std::lock_guard<std::mutex> guard(lock_);
            view_ = view;
        }

    private:
        mutable std::mutex lock_;
        EditorView view_;
    };
    EditorView GetEditorView() const { return published_->Get(); }
    // For readers that may outlive the template.
    const std::shared_ptr<PublishedView>& GetPublishedView() const { return published_; }

private:
    // Holds the renderer's lock for a change and publishes the editor view when the
    // change is done.
    class Change;
    EditorView editorView();  // lock held
    Layer* selectedLayer();  // null when none is
    // The layer's block, built first if it has not been (lock held).
    float* block(int32_t layer);
    // An unbuilt block stays unbuilt: it is built from the groups when first read.
    void rebuild(int32_t layer);
    void upload(int32_t layer);
    void notifyUpdated(int32_t layer, const LayerGroupPtr& group);

    std::recursive_mutex& lock_;
    ILayerUploadTarget* uploads_;
    ITemplateEditCallback* listener_;
    std::filesystem::path path_;
    std::unique_ptr<float[]> blocks_;  // the four blocks, from the first read on
    std::array<bool, LayerCount> built_{};
    // The built block is what a build from the layer's groups gives.
    std::array<bool, LayerCount> exact_{};
    std::array<std::unique_ptr<Layer>, LayerCount> layers_;
    World world_;
    std::array<float, 9> vrWorld_{};
    EditState edit_;
    std::shared_ptr<PublishedView> published_ = std::make_shared<PublishedView>();
};
