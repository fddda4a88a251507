// The headset window's hands: controller input once per frame, the joystick modes of
// the two hands, and what the hands' collision rays touch (keyboard keys and menu
// pages).
#include <cmath>

#include "display/DisplayLog.h"

#include "menu/GUIElementChoose.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIManager.h"
#include "vr/DXSceneBillboard.h"
#include "vr/DXSceneCollision.h"
#include "vr/DXSceneTexture2D.h"
#include "vr/DXWindowVR.h"
#include "vr/InputAction.h"

namespace {

// Turns controller poses and ray reports into joystick modes, key touches, and the hovering,
// dragging and clicking of menu pages. In each presented frame handSteps works on the hands one by
// one, and inputStep follows for both. OnCollision takes a ray's report for a plane and passes it
// to the keyboard or to TouchMenuPage, which compares the distance with the limits below. A touch
// is kept in touchedMenuBillboard and touchingHand_, and its movement goes into menuHeight, which
// renderMenu adds to the page positions.
constexpr float TouchDistance = 0.01f;
// A fingertip may be this far behind the page and still touch it, so pushing through does not let
// go at once.
constexpr float TouchBehind = -0.08f;
constexpr float HoverDistance = 0.25f;
// A touch that moved the pages less than this is a click (see TouchMenuPage).
constexpr float DragThreshold = 0.01f;
constexpr float ChoiceEdge = 0.12f;

// Any other ray gives -1, which keeps it off the keyboard.
int32_t HandOfRay(const std::string& ray)
{
    if (ray == "LeftHandCollisionRay" || ray == "LeftHandTipCollisionRay")
        return 0;
    if (ray == "RightHandCollisionRay" || ray == "RightHandTipCollisionRay")
        return 1;
    return -1;
}

// A choice with its list open or a number being edited takes the arrows.
bool TakesArrows(const ZARNMenu::GUIElement& element)
{
    switch (element.GetType()) {
    case ZARNMenu::GUIElementType::Choose:
        if (const auto* choice = dynamic_cast<const ZARNMenu::GUIElementChoose*>(&element))
            return choice->IsOpen();
        return false;
    case ZARNMenu::GUIElementType::NumberFloat:
        if (const auto* number = dynamic_cast<const ZARNMenu::GUIElementNumberFloat*>(&element))
            return number->IsEditing();
        return false;
    case ZARNMenu::GUIElementType::NumberInt:
        if (const auto* number = dynamic_cast<const ZARNMenu::GUIElementNumberInt*>(&element))
            return number->IsEditing();
        return false;
    default:
        return false;
    }
}

}  // namespace

void DXWindowVR::createKeyCaps()
{
    // One texture per key in table order, kept also when it failed, so that index i of
    // the textures is row i of the layout.
    keyTextures_.clear();
    for (size_t row = 0; row < VRKeyRowCount; ++row) {
        // A row without a bitmap adds no texture, so index and row stay equal only while such rows
        // come after those with one.
        if (VRKeyLayout[row].bitmap == -1)
            continue;
        auto texture = std::make_shared<DXSceneTexture2D>(this, "", "");
        int32_t width = 0, height = 0;
        const std::vector<uint8_t> rgba = DrawKeyCap(row, width, height);
        LogDXResult(texture->LoadFromPixels(rgba.data(), width, height), "CreateKeys().Create(KeyTexture)");
        keyTextures_.push_back(std::move(texture));
    }
}

void DXWindowVR::handSteps()
{
    if (!inputAction_)
        return;
    for (int32_t hand = 0; hand < 2; ++hand) {
        // Without a source the hand is skipped and keeps its last joystickMode.
        if (inputAction_->SourceHandle(hand) == 0)
            continue;
        float heading = 0.0f;
        VRControllerInput::ComputeJoystickPose(hand == 0 ? inputAction_->leftCenter : inputAction_->rightCenter,
                                               joysticks_[hand], heading);
        controllerInput_.HandStep(*inputAction_, hand, joysticks_[hand], heading);
        // Read after HandStep, so a mode changed there counts at once; EvaluateCondition chooses
        // between hand and joystick by it.
        hands_[hand].joystickMode = inputAction_->handMode[hand] == InputAction::JoystickMode;
    }
}

void DXWindowVR::inputStep()
{
    if (inputAction_)
        controllerInput_.InputStep(*inputAction_);
}

SceneFloat4 DXWindowVR::GetHandTipPosition(int32_t hand)
{
    // A missing hand gives zeros, w included, so callers read a height of 0 for it.
    if (!inputAction_ || (hand != 0 && hand != 1) || inputAction_->SourceHandle(hand) == 0)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const float(*tip)[4] = hand == 0 ? inputAction_->leftTip : inputAction_->rightTip;
    return {tip[0][3], tip[1][3], tip[2][3], tip[3][3]};
}

void DXWindowVR::OnCollision(const std::string& planeId, const std::string& rayId, float distance, float u, float v,
                             bool hit)
{
    lastCollisionDistance = distance;
    lastCollisionU = u;
    lastCollisionV = v;
    const int32_t hand = HandOfRay(rayId);
    if (planeId == "KeyboardCollisionPlane" && hand >= 0)
        keyboard_.TouchKeyboard(keyboardManager_, inputAction_.get(), hand, distance, u, v, hit, keyTextures_.size());
    // The keyboard takes all four hand rays, the menu pages only the two fingertip rays.
    if (rayId != "LeftHandTipCollisionRay" && rayId != "RightHandTipCollisionRay")
        return;
    for (const auto& [id, entry] : menuPages_.entries) {
        if (!entry.plane || entry.plane->GetId() != planeId)
            continue;
        if (id != -1)
            TouchMenuPage(hand, id, distance, u, hit);
        return;
    }
}

void DXWindowVR::TouchMenuPage(int32_t hand, int32_t pageId, float distance, float u, bool hit)
{
    const auto entry = menuPages_.entries.find(pageId);
    if (entry == menuPages_.entries.end() || !menuManager_)
        return;
    const std::shared_ptr<DXSceneBillboard> billboard = entry->second.billboard;
    const ZARNMenu::GUIElementPtr element = menuManager_->FindElement(pageId);
    if (!element)
        return;
    // Hovering reaches further than touching: with a hit, 0.1 only hovers, 0.005 does both and
    // -0.09 does neither.
    element->SetHovered(distance < HoverDistance && distance > TouchBehind && hit);
    // Both hands' rays report on every page: while one hand touches, the other one's
    // reports neither end nor restart its touch.
    if (touchedMenuBillboard && touchingHand_ != hand)
        return;
    const bool touching = distance < TouchDistance && distance > TouchBehind && hit;
    if (touching) {
        // A new touch stores the starting heights, which the drag and the click test below depend
        // on.
        if (touchedMenuBillboard != billboard) {
            element->SetFocus();
            if (inputAction_)
                inputAction_->TriggerHaptic(hand, false);
            menuHeightAtTouch_ = menuHeight;
            handHeightAtTouch_ = GetHandTipPosition(hand).y;
        } else if (element->GetId() != BackButtonId) {
            // Only the step since the last report moves the pages: a fingertip going from 1.00 to
            // 1.03 adds 0.03 to menuHeight, and 1.03 becomes the new base.
            const float h = GetHandTipPosition(hand).y;
            menuHeight -= handHeightAtTouch_ - h;
            handHeightAtTouch_ = h;
        }
        touchedMenuBillboard = billboard;
        touchingHand_ = hand;
    } else {
        // Letting go counts as a click by the net movement. menuHeightAtTouch_ stays fixed during
        // a drag, so pages dragged away and back again still give a click. The small drift left
        // over is undone first.
        if (touchedMenuBillboard == billboard && std::fabs(menuHeightAtTouch_ - menuHeight) < DragThreshold) {
            menuHeight = menuHeightAtTouch_;
            if (element->IsEnabled()) {
                int32_t key = 13;
                // When the element takes arrows, u 0.05 sends 39, 0.95 sends 37 and 0.5 sends 13;
                // other elements get 13 wherever they are touched.
                if (TakesArrows(*element))
                    key = u <= ChoiceEdge ? 39 : u >= 1.0f - ChoiceEdge ? 37 : 13;
                // Press and release go out together, so no key is left down.
                hostLink_->MenuKey(ZARNMenu::ScopeAll, key, true);
                hostLink_->MenuKey(ZARNMenu::ScopeAll, key, false);
                if (inputAction_)
                    inputAction_->TriggerHaptic(hand, true);
            }
        }
        touchedMenuBillboard.reset();
    }
    lastMenuDistance = distance;
}
