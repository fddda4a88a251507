// The 3D template editor's menu actions: loading, saving and starting a template,
// picking a layer, its transparent colours, adding groups, and the rows that edit one
// transform group each (made by the editor panel, MainApplication_Template.cpp). The
// template lives in the desktop window's renderer; every change goes through the
// window, which takes the renderer's lock.
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "display/DirectXWindow.h"
#include "display/LayerGeometry.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "vr/DXWindowVR.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using ZARNMenu::GetGUIText;

namespace {

namespace TemplateAction {
constexpr int32_t Path = 1224;
constexpr int32_t Load = 1225;
constexpr int32_t Save = 1226;
constexpr int32_t SaveAs = 1227;
constexpr int32_t New = 1229;
constexpr int32_t FirstLayerGroup = 1328;  // .. 1331: layer 0..3
constexpr int32_t FirstColour = 1332;      // .. 1339: two per layer
constexpr int32_t LastColour = 1339;
constexpr int32_t FirstAddGroup = 1344;    // .. 1347: layer 0..3
}  // namespace TemplateAction

// A group's name holds at most this many characters.
constexpr size_t GroupNameLength = 30;

// The first `count` bytes of a UTF-8 text, without cutting a character in two.
std::string cutGroupName(const std::string& text, size_t count)
{
    if (text.size() <= count)
        return text;
    // Here `text` is longer than `count`, so `text[end]` is a valid index and is the first byte to
    // be dropped. While that byte is a UTF-8 continuation byte (binary 10xxxxxx), the cut falls
    // inside a character and moves back. With a count of 30 and a two-byte character at bytes 29
    // and 30, `end` goes from 30 to 29 and the result has 29 bytes.
    size_t end = count;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

// Returns true when the id is one of the editor's own, even if the event code is ignored or there
// is no window; false means that the id is none of these.
bool MainApplication::OnTemplateAction(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    namespace T = TemplateAction;
    ZARNRuntime::DirectXWindow* window = window_.get();
    switch (id) {
    case T::Load:
        if (code == GUICode::ButtonPressed) {
            // The dialog works on a copy, so cancelling it leaves `template3DFile_` as it was.
            std::string path = template3DFile_;
            if (OpenFileDialog(GetGUIText("LoadTemplate3D"), GetLibraryPath(), GetGUIText("Z3DFileFilter"), path))
                LoadTemplate3D(path);
            else if (template3DFile_.empty())
                Post(T::Path, MenuRequest::Description, GUIElementValue::CreateString(GetGUIText("No3DTemplate")));
        }
        return true;
    case T::Save:
        if (code == GUICode::ButtonPressed) {
            // This text is shown only when there is no window: the test then stops before
            // `SaveTemplate`, which would otherwise get the string to fill in.
            std::string error = "no 3D display";
            if (!window || !window->SaveTemplate(template3DFile_, &error))
                ShowErrorMessage(GetGUIText("SaveTemplate3D"), error);
        }
        return true;
    case T::SaveAs:
        if (code == GUICode::ButtonPressed) {
            std::string path = template3DFile_;
            if (!SaveFileDialog(GetGUIText("SaveTemplate3D"), GetLibraryPath(), GetGUIText("Z3DFileFilter"), "z3d", path)) {
                if (template3DFile_.empty())
                    Post(T::Path, MenuRequest::Description, GUIElementValue::CreateString(GetGUIText("No3DTemplate")));
                return true;
            }
            std::string error = "no 3D display";
            if (!window || !window->SaveTemplate(path, &error)) {
                ShowErrorMessage(GetGUIText("SaveTemplate3D"), error);
                return true;
            }
            // Reached only after a successful save. The remembered path, the stored setting, the
            // path row and the Save button change together, so a cancelled dialog or a failed save
            // changes none of them.
            template3DFile_ = path;
            WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetWString("Template3D", path); });
            Post(T::Path, MenuRequest::Description, GUIElementValue::CreateString(path));
            Post(T::Save, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
        }
        return true;
    case T::New:
        if (code == GUICode::ButtonPressed) {
            // The path and the setting are cleared even without a window; only the reset itself
            // and the hand-over of its colours to VR depend on one.
            template3DFile_.clear();
            WriteSetting(nullptr, [](ConfigurationMap& map) { map.SetWString("Template3D", ""); });
            std::vector<int32_t> colours;
            const bool reset = window && window->ResetTemplate(&colours);
            FlushTemplatePanel();
            Post(T::Save, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
            Post(T::Path, MenuRequest::Description, GUIElementValue::CreateString(GetGUIText("No3DTemplate")));
            if (reset)
                HandTemplateToVR(colours);
        }
        return true;
    default:
        break;
    }
    // The offset from the first id is the layer, so 1330 selects layer 2. Moving the focus onto
    // the row is enough, no press is needed.
    if (id >= T::FirstLayerGroup && id < T::FirstLayerGroup + 4) {
        if (code == GUICode::FocusGained && window)
            window->SelectLayer(id - T::FirstLayerGroup);
        return true;
    }
    if (id >= T::FirstAddGroup && id < T::FirstAddGroup + 4) {
        if (code == GUICode::ButtonPressed && window) {
            window->AddLayerGroup(id - T::FirstAddGroup);
            FlushTemplatePanel();
        }
        return true;
    }
    if (id >= T::FirstColour && id <= T::LastColour) {
        // Ids run in pairs: 1335 has offset 3, which gives layer 3 / 2 = 1 and colour 3 % 2 = 1,
        // the second of that layer.
        if (code == GUICode::NumberStepped && window)
            window->SetLayerTransparentColor((id - T::FirstColour) / 2, (id - T::FirstColour) % 2, ZARNMenu::ValueInt(value));
        return true;
    }
    return false;
}

bool MainApplication::OnTemplateGroupEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    TemplateElement row;
    if (!FindTemplateElement(id, row))
        return false;
    ZARNRuntime::DirectXWindow* window = window_.get();
    // This shared pointer keeps the group alive until the method returns, even after
    // `RemoveLayerGroup` has taken it out of the template.
    const std::shared_ptr<LayerTransformGroup> group = row.group;
    if (!window || !group)
        return true;
    const std::string& key = row.role;
    if (key == "N" && code == GUICode::TextEditEnded) {
        const std::string name = cutGroupName(ZARNMenu::ValueString(value), GroupNameLength);
        window->ChangeGroup(group, [&](LayerTransformGroup& g) { g.SetName(name); });
    } else if (key == "R" && code == GUICode::ButtonPressed) {
        window->RemoveLayerGroup(group);
    } else if (key == "G" && code == GUICode::FocusGained) {
        // No layer is passed: the window uses the one it holds as selected.
        window->AddGroupToSelectedLayer(group);
    } else if ((key == "X1" || key == "X2" || key == "Y1" || key == "Y2") && code == GUICode::NumberStepped) {
        const auto scale = static_cast<float>(ZARNMenu::ValueDouble(value));
        window->ChangeGroup(group, [&](LayerTransformGroup& g) {
            // The last branch stands for Y2, which holds only because the condition above admits
            // just these four keys. A fifth key added there alone would write to `yScale2`.
            float& target = key == "X1" ? g.xScale1 : key == "X2" ? g.xScale2 : key == "Y1" ? g.yScale1 : g.yScale2;
            target = scale;
        });
    } else if (key == "EX" && code == GUICode::NumberStepped) {
        const int32_t expand = ZARNMenu::ValueInt(value);
        window->ChangeGroup(group, [&](LayerTransformGroup& g) { g.zExpand = expand; });
    } else {
        // Nothing was changed, so the panel is not flushed, but the id still counts as handled.
        return true;
    }
    FlushTemplatePanel();
    return true;
}
