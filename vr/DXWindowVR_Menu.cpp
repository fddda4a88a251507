// The headset window's menu billboards, its scene conditions and its custom steps.
#include <cairo.h>
#include <cstring>

#include "display/DisplayLog.h"
#include "hostio/KeyboardManager.h"
#include "menu/GUIManager.h"
#include "platform/TextLock.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXSceneCollision.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXSceneModel.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXSceneTransform.h"
#include "vr/DXWindowVR.h"

namespace {

// Builds menu pages and pinned panels as billboards in the scene, and answers the scene graph's
// named conditions and custom steps. getSurface makes, reuses or rebuilds the entry for an id and
// remembers the order in which ids first came. Later CustomAction leads to renderMenu or
// renderGadgets, which stack the visible entries in that order through drawPanel; for menu pages
// this also tests the fingertips against the page. The graph is walked once per eye, and OnRender
// has to set currentEye_ and the eye matrices beforehand.
constexpr float MenuWorldWidth = 0.35f;

bool MenuOpen(const ZARNMenu::GUIManager* manager)
{
    const int32_t state = manager ? manager->GetMenuState() : ZARNMenu::MenuState::Closed;
    return state == ZARNMenu::MenuState::Open || state == ZARNMenu::MenuState::OpenPinned;
}

}  // namespace

// --- surfaces and billboards ---

bool DXWindowVR::CreateMenuBillboard(int32_t id, float pixelWidth, float pixelHeight, float depth,
                                     std::shared_ptr<DXSceneBillboard>* billboard,
                                     std::shared_ptr<DXSceneCollisionPlane>* plane)
{
    // With nowhere to put a billboard there is nothing to make, and that counts as success.
    if (!billboard)
        return true;
    *billboard = std::make_shared<DXSceneBillboard>(this, "MenuBillboard" + std::to_string(id), programFolder_);
    HRESULT hr = checkStep((*billboard)->Build(static_cast<int32_t>(pixelWidth), static_cast<int32_t>(pixelHeight),
                                               MenuWorldWidth, depth),
                           "DXWindowVR::CreateMenuBillboard().Create(DXSceneBillboard)");
    // On failure *billboard already holds the object whose build failed, so callers must go by the
    // result and not by the pointer.
    if (LogDXResult(hr, "DXWindowVR::CreateMenuBillboard().Create(DXSceneBillboard)"))
        return false;
    if (!plane)
        return true;
    *plane = std::make_shared<DXSceneCollisionPlane>(this, "MenuCollisionPlane" + std::to_string(id));
    hr = checkStep((*plane)->Build((*billboard)->WorldWidth() / 2.0f, (*billboard)->WorldHeight() / 2.0f, true),
                   "DXWindowVR::CreateMenuBillboard().Create(DXSceneCollisionPlane)");
    return !LogDXResult(hr, "DXWindowVR::CreateMenuBillboard().Create(DXSceneCollisionPlane)");
}

// Returns null when a new id finds the list full or when building fails. A later call with another
// size replaces the entry and its surface, so the caller should fetch the pointer anew instead of
// keeping it.
VRMenuSurface* DXWindowVR::getSurface(MenuBillboardList& list, int32_t id, float width, float height, bool visible,
                                      float depth, bool withPlane)
{
    auto found = list.entries.find(id);
    // A full list refuses new ids only: the panels already shown keep their surfaces.
    if (found == list.entries.end() && list.entries.size() > static_cast<size_t>(MaxMenuBillboards))
        return nullptr;
    // Enters the map only after all requested parts are built, and points found at the new entry
    // for the return at the end.
    const auto make = [&]() -> bool {
        std::shared_ptr<DXSceneBillboard> billboard;
        std::shared_ptr<DXSceneCollisionPlane> plane;
        if (!CreateMenuBillboard(id, width, height, depth, &billboard, withPlane ? &plane : nullptr))
            return false;
        found = list.entries.insert_or_assign(id, MenuBillboardEntry(billboard, plane, visible ? 1 : 0)).first;
        return true;
    };
    if (found == list.entries.end()) {
        if (!make())
            return nullptr;
        // The order decides the place in the stack. An id rebuilt below is not added again, so a
        // resized page keeps its place.
        list.order.push_back(id);
    } else {
        found->second.value = visible ? 1 : 0;
        const auto& billboard = found->second.billboard;
        // Compared as whole pixels, the way the billboard was built: a width of 300.7 makes 300
        // pixels, and without the cast it would look different on each call and be rebuilt every
        // time.
        if (static_cast<int32_t>(width) != billboard->PixelWidth() ||
            static_cast<int32_t>(height) != billboard->PixelHeight()) {
            list.entries.erase(found);
            if (!make()) {
                // Keeps order and entries in step; if a later call succeeds, the id goes to the
                // end.
                std::erase(list.order, id);
                return nullptr;
            }
        }
    }
    return found->second.surface.get();
}

// Pages get a collision plane so that fingertips can touch them; pinned panels have none.
VRMenuSurface* DXWindowVR::GetMenuPageSurface(int32_t id, float width, float height, bool visible)
{
    return getSurface(menuPages_, id, width, height, visible, MenuPageDepth, true);
}

VRMenuSurface* DXWindowVR::GetPinnedPanelSurface(int32_t id, float width, float height, bool visible)
{
    return getSurface(gadgetPanels_, id, width, height, visible, GadgetPanelDepth, false);
}

// Also forgets the touch, because touchedMenuBillboard would otherwise keep a released billboard
// alive, and puts the scroll position back to 0.
void DXWindowVR::ReleaseMenuPages()
{
    menuPages_.Clear();
    menuHeight = 0.0f;
    touchedMenuBillboard.reset();
}

void DXWindowVR::drawPanel(DXSceneTransform& transform, Matrix4& world, const XmlConfigNodePtr& node,
                           DXSceneGraph& graph, const MenuBillboardEntry& entry, float x, float y, bool collide)
{
    // The touched page is moved along z by the last reported distance: at -0.03 it gives way by
    // 0.03 under the finger.
    const float z = entry.billboard == touchedMenuBillboard ? lastMenuDistance : 0.0f;
    const Matrix4 place{{{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}, {0, 0, 0, 1}}};
    transform.PushTransform(place, world, 3, 'V');
    entry.billboard->Action(world, "Draw", node, nullptr, graph);
    transform.PopTransform(&world);
    if (!collide || !entry.plane)
        return;
    // The plane lies in its own x-z plane; this stands it upright at the page.
    const Matrix4 upright{{{1, 0, 0, x}, {0, 0, -1, y}, {0, 1, 0, 0.02f}, {0, 0, 0, 1}}};
    // A plane point (a, 0, b) lands at (x + a, y - b, 0.02). The plane does not follow a pushed
    // page, since the measured distance would then change with the page it moves.
    transform.PushTransform(upright, world, 3, 'V');
    entry.plane->CheckCollision(&world, "LeftHandTipCollisionRay", graph, false);
    entry.plane->CheckCollision(&world, "RightHandTipCollisionRay", graph, false);
    transform.PopTransform(&world);
}

// Stacks the visible pages upwards from 0 with gaps of 0.01, each placed by its middle: with
// menuHeight 0, two pages 0.05 high sit at 0.025 and 0.085.
void DXWindowVR::renderMenu(Matrix4& world, const XmlConfigNodePtr& node, DXSceneGraph& graph)
{
    // Cleared on each call, since the walk for the second eye fills the list again.
    placedPages_.clear();
    if (!menuTransform_)
        return;
    float s = 0.0f;
    for (const int32_t id : menuPages_.order) {
        const auto it = menuPages_.entries.find(id);
        if (it == menuPages_.entries.end() || !it->second.value)
            continue;
        // The back button has a fixed place: it neither scrolls nor takes room in the stack.
        if (id == BackButtonId) {
            placedPages_.push_back({id, -0.4f, 0.15f});
            drawPanel(*menuTransform_, world, node, graph, it->second, -0.4f, 0.15f, true);
            continue;
        }
        const float height = it->second.billboard->WorldHeight();
        s += height / 2.0f;
        const float y = s + menuHeight;
        // A page whose middle lies outside this range is neither drawn nor tested for touches, but
        // it still counts in s, so the pages above it keep their places.
        if (y >= -0.1f && y < 0.7f) {
            placedPages_.push_back({id, 0.0f, y});
            drawPanel(*menuTransform_, world, node, graph, it->second, 0.0f, y, true);
        }
        s += height / 2.0f + 0.01f;
    }
}

// Stacked like the menu, but without scrolling, range limit or touch: panels 0.2 and 0.1 high sit
// at 0.1 and 0.26.
void DXWindowVR::renderGadgets(Matrix4& world, const XmlConfigNodePtr& node, DXSceneGraph& graph)
{
    placedGadgets_.clear();
    if (!gadgetTransform_)
        return;
    float s = 0.0f;
    for (const int32_t id : gadgetPanels_.order) {
        const auto it = gadgetPanels_.entries.find(id);
        if (it == gadgetPanels_.entries.end() || !it->second.value)
            continue;
        const float height = it->second.billboard->WorldHeight();
        placedGadgets_.push_back({id, 0.0f, s + height / 2.0f});
        drawPanel(*gadgetTransform_, world, node, graph, it->second, 0.0f, s + height / 2.0f, false);
        s += height + 0.01f;
    }
}

HRESULT DXWindowVR::OnDrawBillboard(DXSceneBillboard& billboard, DXSceneBuffer*, DXSceneBuffer*)
{
    // The ids given by CreateMenuBillboard start this way; the test pattern must not paint over
    // the menu's own content.
    if (billboard.GetId().rfind("Menu", 0) == 0)
        return SceneOk;
    // Any other billboard shows a test pattern: green with dark bands and a white frame.
    const auto& texture = billboard.Texture();
    if (!texture || !texture->Canvas())
        return SceneFail;
    cairo_t* cr = texture->Canvas()->BeginDraw();
    if (!cr)
        return SceneFail;
    const float w = static_cast<float>(texture->Canvas()->Width()), h = static_cast<float>(texture->Canvas()->Height());
    cairo_set_source_rgba(cr, 0, 0.5019608, 0, 1);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 0, 0.3921569, 0, 1);
    cairo_set_line_width(cr, 3);
    const float third = h / 10 / 3, twoThirds = h / 10 * 2 / 3;
    // At a height of 600 the bands lie at 20, 40, 580 and 560.
    for (const float y : {third, twoThirds, h - third, h - twoThirds}) {
        cairo_move_to(cr, 0, y);
        cairo_line_to(cr, w, y);
        cairo_stroke(cr);
    }
    const double left = w / 10 + 5, top = h / 10 + 5, right = w - w / 10 - 5, bottom = h - h / 10 - 5;
    constexpr double radius = 10.0;
    // Starts without a current point, so no line leads to the first arc. Cairo joins each
    // following arc to the last with a straight side, and closing the path adds the fourth.
    cairo_new_sub_path(cr);
    cairo_arc(cr, right - radius, top + radius, radius, -1.5707963, 0);
    cairo_arc(cr, right - radius, bottom - radius, radius, 0, 1.5707963);
    cairo_arc(cr, left + radius, bottom - radius, radius, 1.5707963, 3.1415927);
    cairo_arc(cr, left + radius, top + radius, radius, 3.1415927, 4.712389);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_stroke(cr);
    if (billboard.GetId() == "Billboard0") {
        // Held through all font and text calls, up to the end of this block.
        zarn::platform::TextLock lock;
        cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        int32_t number = 1;
        char text[16];
        for (double y = top; y < bottom; y += 18)
            for (double x = left; x < right; x += 38) {
                std::snprintf(text, sizeof text, "%03d", number++);
                // A clip can only shrink the one before it, so without save and restore the next
                // number would be cut away.
                cairo_save(cr);
                cairo_rectangle(cr, x, y, 40, 20);
                cairo_clip(cr);
                cairo_move_to(cr, x, y + 14);
                cairo_show_text(cr, text);
                cairo_restore(cr);
            }
    }
    return texture->Canvas()->EndDraw();
}

// --- conditions and custom steps ---

HRESULT DXWindowVR::EvaluateCondition(const std::string& name)
{
    const auto holds = [](bool value) { return value ? SceneOk : SceneFalse; };
    const int32_t mode = vrMode_.load();
    if (name == "IsDrivePowerOn")
        return holds(drive8MotorOn_.load());
    if (name == "IsDrivePowerOff")
        return holds(!drive8MotorOn_.load());
    if (name == "IsDriveOn")
        return holds(drive8LedOn_.load());
    if (name == "IsDriveOff")
        return holds(!drive8LedOn_.load());
    if (name == "Computer")
        return holds(showComputer.load());
    if (name == "Room")
        return holds(showRoom.load());
    // The joystick conditions further down test the same flag the other way round, so a hand and
    // its joystick exclude each other.
    if (name == "RenderLeftHand")
        return holds(!hands_[0].joystickMode);
    if (name == "RenderRightHand")
        return holds(!hands_[1].joystickMode);
    if (name == "RenderGUI")
        return holds(appCallback_ && appCallback_->IsGUIActive());
    if (name == "RenderMenu")
        return holds(MenuOpen(menuManager_));
    // Modes 1, 2 and 0 each satisfy one of these three conditions; another value satisfies none of
    // them.
    if (name == "Render3DScene")
        return holds(mode == 1);
    if (name == "Render3DExt")
        return holds(mode == 2);
    if (name == "RenderBigScreen")
        return holds(mode == 0);
    // setARLocked sets arEnabled only after the camera has started, so a failed start leaves this
    // condition holding.
    if (name == "NoAR")
        return holds(!arEnabled.load());
    if (name == "AR")
        return holds(arEnabled.load());
    if (name == "RenderLeftJoystick")
        return holds(hands_[0].joystickMode);
    if (name == "RenderRightJoystick")
        return holds(hands_[1].joystickMode);
    return SceneOk;
}

HRESULT DXWindowVR::CustomAction(const std::string& name, Matrix4& world, const XmlConfigNodePtr& node,
                                 DXSceneGraph& graph)
{
    if (name == "SetScreenTexture")
        setScreenTexture();
    else if (name == "Render3DScene")
        render3DScene();
    else if (name == "Render3DExt")
        render3DExt(world);
    else if (name == "RenderKeyboard")
        renderKeyboard();
    else if (name == "RenderMenu")
        renderMenu(world, node, graph);
    else if (name == "RenderGadgets")
        renderGadgets(world, node, graph);
    return SceneOk;
}

// The lock covers the search only, not the use of the returned pointer. Without a graph the result
// is null.
DXSceneObject* DXWindowVR::getSceneResource(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    DXSceneGraph* graph = GetSceneGraph();
    return graph ? graph->FindResource(id) : nullptr;
}

void DXWindowVR::render3DExt(Matrix4& world)
{
    if (!voxelView_)
        return;
    // Turned back from the stored transposes, as OnRender does when it fills the shader buffers.
    const Matrix4 w = MatrixTranspose(headPoseInverse_);
    const Matrix4 v = MatrixTranspose(headToEye_[currentEye_]);
    const Matrix4 p = MatrixTranspose(eyeProjection_[currentEye_]);
    const Matrix4 w1 = Multiply(w, world);
    // Has to run before the particles, which are placed with the matrix it returns.
    const Matrix4 r = voxelView_->Render(v, w1, currentEye_);
    if (particleEffects_)
        particleEffects_->Render(p, v, Multiply(w1, r), currentEye_);
}

void DXWindowVR::renderKeyboard()
{
    // The key caps come with the keyboard; without them there is nothing to draw.
    auto* model = dynamic_cast<DXSceneModel*>(getSceneResource("KeyModel"));
    if (keyTextures_.empty() || !keyBuffer_ || !model || !getSceneResource("KeyPS") || !getSceneResource("KeyVS"))
        return;
    // Laid out as the key shaders' cbKey: position, width factor, number, size, flash.
    struct KeyConstants {
        float position[3];
        float widthFactor, number, sizeFactor, flash, dummy;
    };
    // The copy below fills keyBufferData_ as a whole, so both sizes must stay equal when a field
    // is added.
    static_assert(sizeof(KeyConstants) == sizeof keyBufferData_);
    constexpr float PressTravel = 0.014f;
    SceneContext& context = Context();
    for (size_t i = 0; i < keyTextures_.size() && i < VRKeyRowCount; ++i) {
        const VRKeyRow& row = VRKeyLayout[i];
        if (row.bitmap == -1)
            continue;
        context.SetShaderResource(ShaderStage::Pixel, 0, keyTextures_[i]->Texture().get());
        const bool held = keyboardManager_ && keyboardManager_->IsKeyPressed(row.keyCode);
        // A touched key follows the hand's finger; a key held otherwise sits fully down.
        float lowered = 0.0f;
        // Hand 0 wins when both hands are on the same key. A press depth of 0.5 lowers the key by
        // 0.007.
        if (static_cast<int32_t>(i) == keyboard_.hoveredKey[0])
            lowered = keyboard_.keyPressDepth[0] * PressTravel;
        else if (static_cast<int32_t>(i) == keyboard_.hoveredKey[1])
            lowered = keyboard_.keyPressDepth[1] * PressTravel;
        else if (held)
            lowered = PressTravel;
        // The travel is taken off the height and z changes sign. The number comes from the row:
        // row 7 gets 0.57.
        const KeyConstants constants{{row.x, row.y - lowered, -row.z},
                                     row.scale,
                                     static_cast<float>(i) / 100.0f + 0.5f,
                                     0.0347f,
                                     1.0f,
                                     0.0f};
        // All keys share this one buffer, so it is filled again before each key is drawn.
        std::memcpy(keyBufferData_, &constants, sizeof constants);
        keyBuffer_->Update(keyBufferData_);
        context.SetConstantBuffer(ShaderStage::Vertex, 6, keyBuffer_->Buffer().get());
        context.SetConstantBuffer(ShaderStage::Pixel, 6, keyBuffer_->Buffer().get());
        model->Draw();
    }
}
