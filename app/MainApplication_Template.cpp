// The 3D template: loading a template file, the template of the settings at display
// opening, and the editor panel that mirrors the renderer's transform groups as menu
// elements. Each group gets a sub-menu of eight run-time elements under its layer's
// container (1340 + layer): its name, a remove button, four scale factors and its
// thickness. A table ties every such element back to its group and role, for the
// menu's actions.
#include "app/MainApplication.h"

#include "app/ConsoleText.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "display/DirectXWindow.h"
#include "display/LayerGeometry.h"
#include "menu/GUIElement.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "vr/DXWindowVR.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;

namespace {

// The menu already has to hold these ids: groups of layer 2, for example, go under element 1342.
// The callbacks below look the container up and do nothing for the group when it is missing.
constexpr int32_t GroupContainer = 1340;       // + layer
constexpr int32_t FirstTransparentColour = 1332;  // + 2 x layer, and the next one
constexpr int32_t TemplateEditView = 1326;
constexpr int32_t TemplatePathElement = 1224;
constexpr int32_t TemplateSaveElement = 1226;
constexpr int32_t MessageTemplate = 6;
constexpr int32_t KindInfo = 0;
constexpr int32_t IconOk = 387;

// The order is the index order of templateEditorTexts_, which InitTemplateEditPanel fills entry by
// entry, so a key inserted in the middle shifts the texts after it.
constexpr const char* EditorTextKeys[21] = {
    "LayerNone",   "LayerBackground", "LayerSpriteBackground", "LayerForeground", "LayerSpriteForeground",
    "RotateX",     "RotateY",         "RotateZ",               "MoveX",           "MoveY",
    "MoveZ",       "ExpandZ",         "EditGroup",             "EditLayer",       "EditMode",
    "EditTransp",  "EditScale",       "EditExpand",            "EditTranslation", "EditRotation",
    "EditSelection",
};

// Keeps the computed ids inside their blocks. Layer 3 gives colours 1338 and 1339 and container
// 1343; a layer 4 would give colour element 1340, which is already the container of layer 0.
bool validLayer(int32_t layer)
{
    return layer >= 0 && layer < 4;
}

std::string groupTitle(const LayerTransformGroup& group)
{
    return group.name[0] ? std::string(group.name) : ZARNMenu::GetGUIText("UnnamedGroup");
}

}  // namespace

// ---------------------------------------------------------------- loading

void MainApplication::LoadTemplate3D(const std::string& path)
{
    std::vector<int32_t> colours;
    std::string error;
    // Without a window the result is null as well, so both causes of failure share the branch
    // below.
    const float* blocks = window_ ? window_->LoadTemplate(path, &colours, &error) : nullptr;
    // Comes before the result is tested, so that panel events queued up to here reach the menu
    // after a failed load too.
    FlushTemplatePanel();
    if (!blocks) {
        // The error text is only filled by an attempted load, hence the separate reason when there
        // is no window.
        const std::string reason = window_ ? error : "no 3D display";
        ReportLoadFailure("Load failed: " + path + ": " + reason);
        ShowErrorMessage(ZARNMenu::GetGUIText("LoadTemplate3D"), path + ": " + reason);
        return;
    }
    // From here on the load has succeeded. A failed one returned above and leaves the remembered
    // path and the setting as they were.
    template3DFile_ = path;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            settings_->SetWString("Template3D", path);
    }
    Post(TemplatePathElement, MenuRequest::Description, GUIElementValue::CreateString(path));
    Post(TemplateSaveElement, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
    ShowMenuMessage(MessageTemplate, KindInfo, 3, "TemplateLoaded", IconOk);
    // Does nothing while no headset window is open; otherwise the headset gets its own copy of the
    // blocks together with these colours.
    HandTemplateToVR(colours);
}

void MainApplication::LoadStartTemplate()
{
    if (!window_)
        return;
    // Stays empty when there are no settings, which leads to the branch without a template at the
    // end.
    std::string path;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            settings_->GetWString("Template3D", path);
    }
    // Set before the load is tried, so after a failure it still names the configured file.
    // LoadTemplate3D sets it only after success.
    template3DFile_ = path;
    std::vector<int32_t> colours;
    std::string error;
    if (!path.empty()) {
        if (window_->LoadTemplate(path, &colours, &error)) {
            HandTemplateToVR(colours);
            FlushTemplatePanel();
            // The same menu state as after LoadTemplate3D, but without the timed message, and the
            // setting is not written back because the path came from it.
            Post(TemplateSaveElement, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
            Post(TemplatePathElement, MenuRequest::Description, GUIElementValue::CreateString(path));
            return;
        }
        LogFormat("Template", "%s: %s\n", path.c_str(), error.c_str());
        // A file that fails to load is replaced by the reset template, and the headset follows
        // only if that reset succeeded. The setting is left alone, so the next start tries the
        // same file again.
        if (window_->ResetTemplate(&colours))
            HandTemplateToVR(colours);
        FlushTemplatePanel();
        PrintConsoleText(FormatString("Failed to load 3D template[%s]\n", path.c_str()), ConsoleWarning);
        return;
    }
    if (window_->ResetTemplate(&colours))
        HandTemplateToVR(colours);
    FlushTemplatePanel();
    Post(TemplatePathElement, MenuRequest::Description, GUIElementValue::CreateString(ZARNMenu::GetGUIText("No3DTemplate")));
    PrintConsoleText("No 3D template loaded\n", ConsoleNormal);
}

// ---------------------------------------------------------------- the panel

void MainApplication::InitTemplateEditPanel()
{
    // The callbacks need a menu, but the texts below are filled with or without one.
    if (menu_) {
        // The application is passed as one of several callback interfaces; the cast says which one
        // this element gets, here drawing, and text for the colour elements below.
        if (auto view = menu_->FindElement(TemplateEditView))
            view->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(this));
        // These are the two transparent colour elements of all four layers, 1332 to 1339.
        for (int32_t id : {1332, 1333, 1336, 1337, 1334, 1335, 1338, 1339})
            if (auto element = menu_->FindElement(id))
                element->SetCallback(static_cast<ZARNMenu::IGUIElementTextCallback*>(this));
    }
    // The bound is the size of the member array, so that array must not grow beyond the 21 keys.
    for (size_t i = 0; i < templateEditorTexts_.size(); ++i)
        templateEditorTexts_[i] = ZARNMenu::GetGUIText(EditorTextKeys[i]);
}

void MainApplication::ReleaseTemplateEditPanel()
{
    // Only the bookkeeping goes. Events still queued are dropped, not posted, and waiting ids are
    // not handed back to the menu, so whatever must reach it has to be flushed before.
    std::lock_guard<std::mutex> lock(templatePanelLock_);
    templateGroupElements_.clear();
    templateElementRoles_.clear();
    templatePosts_.clear();
    templateFreedIds_.clear();
}

void MainApplication::postTemplate(int32_t id, int32_t code, ZARNMenu::GUIValuePtr value, ZARNMenu::GUIValuePtr value2)
{
    // The caller must hold templatePanelLock_. Taking it here would deadlock, because the
    // callbacks already hold it and a std::mutex cannot be locked twice by one thread.
    templatePosts_.push_back({id, code, std::move(value), std::move(value2)});
}

void MainApplication::FlushTemplatePanel()
{
    // The lists are swapped out under the lock and posted after it is released, so callbacks can
    // queue further events meanwhile; those wait for the next flush.
    std::vector<TemplatePost> posts;
    std::vector<int32_t> freed;
    {
        std::lock_guard<std::mutex> lock(templatePanelLock_);
        posts.swap(templatePosts_);
        freed.swap(templateFreedIds_);
    }
    // Tested after the swap, so that without a menu the queues are emptied instead of growing.
    if (!menu_)
        return;
    for (TemplatePost& post : posts)
        menu_->PostEvent(post.id, post.code, std::move(post.value), std::move(post.value2));
    // The queue keeps its order: a new element of a freed id comes after the removal.
    for (int32_t id : freed)
        menu_->FreeElementId(id);
}

void MainApplication::OnGroupAdded(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group)
{
    // A group refused here gets no table entry, so its later update or removal finds nothing and
    // returns too.
    if (!menu_ || !group || !validLayer(layer) || !menu_->FindElement(GroupContainer + layer))
        return;
    std::lock_guard<std::mutex> lock(templatePanelLock_);
    if (templateGroupElements_.count(group))
        return;  // already shown
    // Indexed by role. The ids are reserved at once, but the elements come into being only after a
    // flush has posted the events queued below.
    std::array<int32_t, 8> ids{};
    for (int32_t& id : ids)
        id = menu_->AllocateElementId();
    const std::string title = groupTitle(*group);
    // Two events per element: the manager creates it under its id, then the parent takes it as a
    // child. The parent's own creation must therefore be queued earlier.
    const auto create = [&](int32_t role, int32_t code, const std::string& text, int32_t parent) {
        postTemplate(ZARNMenu::ManagerId, code, GUIElementValue::CreateInt(ids[static_cast<size_t>(role)]),
                     GUIElementValue::CreateString(text));
        postTemplate(parent, GUICode::AddChild, GUIElementValue::CreateInt(ids[static_cast<size_t>(role)]));
    };
    // Whole numbers travel as ints, the scales as doubles.
    const auto number = [&](int32_t role, double small, double large, double least, double most, double value) {
        // The value goes last, after the steps and the range it belongs to. For the thickness that
        // means integer steps 1 and 10, range 0 to 500, then zExpand.
        const int32_t id = ids[static_cast<size_t>(role)];
        const auto make = [role](double v) {
            return role == RoleExpand ? GUIElementValue::CreateInt(static_cast<int32_t>(v)) : GUIElementValue::CreateDouble(v);
        };
        postTemplate(id, GUICode::SetSteps, make(small), make(large));
        postTemplate(id, GUICode::SetRange, make(least), make(most));
        postTemplate(id, GUICode::SetValue, make(value));
    };
    const int32_t groupId = ids[RoleGroup];
    // Must be the first element created, since the other seven are added to it as children.
    create(RoleGroup, GUICode::CreateGroup, title, GroupContainer + layer);
    create(RoleTitle, GUICode::CreateTextEdit, ZARNMenu::GetGUIText("GroupTitle"), groupId);
    postTemplate(ids[RoleTitle], GUICode::SetEditText, GUIElementValue::CreateString(title));
    create(RoleRemove, GUICode::CreateButton, ZARNMenu::GetGUIText("GroupRemove"), groupId);
    create(RoleExpand, GUICode::CreateNumberInt, ZARNMenu::GetGUIText("GroupExpand"), groupId);
    number(RoleExpand, 1, 10, 0, 500, group->zExpand);
    // Values, text keys and roles run in step: i = 2 takes yScale1, "GroupScaleY1" and role RoleX1
    // + 2. The four scale roles must therefore stay consecutive and in this order.
    const float scales[4] = {group->xScale1, group->xScale2, group->yScale1, group->yScale2};
    static constexpr const char* ScaleKeys[4] = {"GroupScaleX1", "GroupScaleX2", "GroupScaleY1", "GroupScaleY2"};
    for (int32_t i = 0; i < 4; ++i) {
        create(RoleX1 + i, GUICode::CreateNumberFloat, ZARNMenu::GetGUIText(ScaleKeys[i]), groupId);
        number(RoleX1 + i, 0.05, 0.2, 0.1, 10.0, scales[i]);
    }
    // Both tables are filled under the lock that also covers the queued events, so a lookup finds
    // a group with all its eight elements or not at all.
    templateGroupElements_[group] = ids;
    for (int32_t role = 0; role < 8; ++role)
        templateElementRoles_[ids[static_cast<size_t>(role)]] = {group, TemplateRoleNames[static_cast<size_t>(role)]};
}

void MainApplication::OnGroupRemoved(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group)
{
    if (!menu_ || !validLayer(layer) || !menu_->FindElement(GroupContainer + layer))
        return;
    std::array<int32_t, 8> ids{};
    {
        std::lock_guard<std::mutex> lock(templatePanelLock_);
        // A null group needs no check of its own: OnGroupAdded never enters one, so it is not
        // found here.
        const auto it = templateGroupElements_.find(group);
        if (it == templateGroupElements_.end())
            return;
        // Copied before the erase, which ends the life of the entry.
        ids = it->second;
        templateGroupElements_.erase(it);
        for (int32_t id : ids)
            templateElementRoles_.erase(id);
        // One removal stands for all eight elements, as the other seven are children of this one.
        postTemplate(ids[RoleGroup], GUICode::Remove, nullptr);
        // Freed once the removal is queued: a later group may take them.
        templateFreedIds_.insert(templateFreedIds_.end(), ids.begin(), ids.end());
    }
}

void MainApplication::OnGroupUpdated(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group)
{
    if (!menu_ || !group || !validLayer(layer) || !menu_->FindElement(GroupContainer + layer))
        return;
    std::lock_guard<std::mutex> lock(templatePanelLock_);
    const auto it = templateGroupElements_.find(group);
    // Updates for a group that is not shown are ignored; this call does not create elements.
    if (it == templateGroupElements_.end())
        return;
    // A reference into the table, valid because the lock is held to the end.
    const std::array<int32_t, 8>& ids = it->second;
    // The name as it is, also when empty.
    postTemplate(ids[RoleGroup], GUICode::SetTitle, GUIElementValue::CreateString(group->name));
    postTemplate(ids[RoleTitle], GUICode::SetEditText, GUIElementValue::CreateString(group->name));
    postTemplate(ids[RoleExpand], GUICode::SetValue, GUIElementValue::CreateInt(group->zExpand));
}

void MainApplication::OnLayerLoaded(int32_t layer, Layer* content)
{
    // The menu is not tested here; without one, the next flush discards the events.
    if (!content || !validLayer(layer))
        return;
    std::lock_guard<std::mutex> lock(templatePanelLock_);
    // Two consecutive ids per layer: layer 1 sets 1334 and 1335.
    postTemplate(FirstTransparentColour + 2 * layer, GUICode::SetValue, GUIElementValue::CreateInt(content->transColor1));
    postTemplate(FirstTransparentColour + 2 * layer + 1, GUICode::SetValue,
                 GUIElementValue::CreateInt(content->transColor2));
}

bool MainApplication::FindTemplateElement(int32_t id, TemplateElement& element)
{
    std::lock_guard<std::mutex> lock(templatePanelLock_);
    const auto it = templateElementRoles_.find(id);
    if (it == templateElementRoles_.end())
        return false;
    // Copied out under the lock, so the caller can use it after the panel has dropped the entry.
    // When the id is unknown, the argument stays untouched.
    element = it->second;
    return true;
}

bool MainApplication::GetTemplateGroupElements(const std::shared_ptr<LayerTransformGroup>& group,
                                               std::array<int32_t, 8>& ids)
{
    std::lock_guard<std::mutex> lock(templatePanelLock_);
    const auto it = templateGroupElements_.find(group);
    if (it == templateGroupElements_.end())
        return false;
    ids = it->second;
    return true;
}
