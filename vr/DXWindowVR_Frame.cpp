// The headset window's frame: both eyes drawn and submitted, the mirror, the poses of
// the headset and the controllers, and the menu's place in the room.
#include <cmath>
#include <cstring>

#include <glm/mat4x4.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "display/DisplayLog.h"
#include "menu/GUIManager.h"
#include "vr/DXSceneBuffer.h"
#include "vr/DXWindowVR.h"

using namespace zarn::vr;

namespace {

// Runs one headset frame in two halves: OnRender draws the scene into both eye textures, and
// OnPresented submits them, fetches new poses and then steps the hands, the input and the menu.
// The eyes are therefore drawn with the head pose stored by the previous OnPresented.
// takeCameraList in the first half locks the camera's list and releaseCameraList in the second
// unlocks it, so both halves must run in turn on one thread. Device poses and eye matrices are
// kept as transposes of what the runtime returns and are turned back on upload.
Matrix4 Inverse(const Matrix4& m)
{
    // The stored rows read as glm's columns: the inverse of the transpose is the
    // transpose of the inverse, so storing back gives the inverse.
    const glm::mat4 inverse = glm::inverse(glm::make_mat4(m.data()));
    Matrix4 out;
    std::memcpy(out.m, glm::value_ptr(inverse), sizeof out.m);
    return out;
}

}  // namespace

// The transpose moves the position from the runtime's last column into row 3: a device at (1, 1.7,
// 2) gives out.m[3] = 1, 1.7, 2, 1. The last element of the other rows is not written here and has
// to be 0 in a fresh Matrix4.
Matrix4 DXWindowVR::ConvertPose(const VRMatrix34& m)
{
    Matrix4 out;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column)
            out.m[row][column] = m.m[column][row];
    out.m[3][3] = 1.0f;
    return out;
}

// Reads two columns of m as directions: a is the heading of column 2 in the x-z plane, b its angle
// from the y axis, within 0 to pi because the root is never negative, and c the heading of column
// 1. The identity gives 0, pi/2 and 0.
void DXWindowVR::GetMatrixAngles(const Matrix4& m, float& a, float& b, float& c)
{
    const float c2x = m.m[0][2], c2y = m.m[1][2], c2z = m.m[2][2];
    const float c1x = m.m[0][1], c1z = m.m[2][1];
    a = std::atan2(c2x, c2z);
    b = std::atan2(std::sqrt(c2x * c2x + c2z * c2z), c2y);
    c = std::atan2(c1x, c1z);
}

Matrix4 DXWindowVR::GetEyeProjection(int32_t eye) const
{
    if (!vrSystem_)
        return Matrix4::Identity();
    const VRMatrix44 p = vrSystem_->GetProjectionMatrix(eye ? VREyeRight : VREyeLeft, 0.1f, 200.0f);
    Matrix4 out;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out.m[row][column] = p.m[column][row];
    return out;
}

Matrix4 DXWindowVR::GetHeadToEye(int32_t eye) const
{
    if (!vrSystem_)
        return Matrix4::Identity();
    return Inverse(ConvertPose(vrSystem_->GetEyeToHeadTransform(eye ? VREyeRight : VREyeLeft)));
}

HRESULT DXWindowVR::OnRender()
{
    if (appCallback_)
        appCallback_->OnRenderGUI();
    uploadScenePositions();
    for (int eye = 0; eye < 2; ++eye) {
        eyeProjection_[eye] = GetEyeProjection(eye);
        headToEye_[eye] = GetHeadToEye(eye);
    }
    takeCameraList();
    HRESULT hr = SceneOk;
    float clearColor[4];
    SpaceColorForFrame(clearColor);
    for (int eye = 0; eye < 2; ++eye) {
        SceneContext& context = Context();
        context.SetViewport(0.0f, 0.0f, static_cast<float>(eyeWidth_), static_cast<float>(eyeHeight_), 0.0f, 1.0f);
        context.SetRenderTargets(eyeTexture_[eye].get(), eyeDepthTexture_[eye].get());
        if (eyeTexture_[eye])
            context.ClearRenderTarget(*eyeTexture_[eye], clearColor);
        if (eyeDepthTexture_[eye])
            context.ClearDepthStencil(*eyeDepthTexture_[eye], 1.0f, 0);
        context.SetBlendState(AlphaBlend());
        if (projectionBuffer_)
            projectionBuffer_->Update(MatrixTranspose(eyeProjection_[eye]).data());
        if (viewBuffer_)
            viewBuffer_->Update(MatrixTranspose(headToEye_[eye]).data());
        // The inverse head pose goes in as the world matrix, so the view buffer above carries only
        // the eye's offset from the head.
        if (worldBuffer_)
            worldBuffer_->Update(MatrixTranspose(headPoseInverse_).data());
        // Set before the graph runs, since render3DExt picks its matrices by it.
        currentEye_ = eye;
        hr = RenderSceneGraph();
    }
    return hr;
}

HRESULT DXWindowVR::OnPresented()
{
    // Comes before every return below: a frame that fails must still give back the camera's list
    // lock.
    releaseCameraList();
    if (!compositor_)
        return SceneFail;
    // Asked before the eyes end the frame: the desktop mirrors only what the headset
    // shows, and draws its own view while the headset shows nothing of this program.
    const bool shown = compositor_->CanRenderScene();
    // A refused eye ends the frame (and the loop): the other is not submitted.
    for (int eye = 0; eye < 2; ++eye) {
        const VRTextureRef texture{eyeTexture_[eye] ? eyeTexture_[eye]->name.get() : 0u, VRTextureOpenGL, 0};
        if (compositor_->Submit(eye ? VREyeRight : VREyeLeft, &texture, nullptr, 0) != VRCompositorNone)
            return SceneFail;
    }
    if (shown)
        copyMirror();
    else
        mirrorFilled_.store(false);
    updatePoses();
    inputStep();
    placeMenu();
    return SceneOk;
}

void DXWindowVR::updatePoses()
{
    if (!vrSystem_ || !compositor_)
        return;
    // Blocks until the compositor wants the next frame, which paces the loop.
    compositor_->WaitGetPoses(devicePoses_.data(), VRMaxDevices, nullptr, 0);
    for (uint32_t i = 0; i < VRMaxDevices; ++i) {
        // An invalid pose leaves the device's last matrix in place, so a device that loses
        // tracking stays where it was.
        if (!devicePoses_[i].poseValid)
            continue;
        deviceMatrices_[i] = ConvertPose(devicePoses_[i].deviceToTracking);
        // Each controller is tried once for a device model when it first shows up.
        if (!deviceSlots_[i] && vrSystem_->GetTrackedDeviceClass(i) == VRDeviceController) {
            deviceSlots_[i] = true;
            deviceManager_.LoadDevice(this, vrSystem_, vrRenderModels_, i);
        }
    }
    if (devicePoses_[VRHeadsetIndex].poseValid) {
        headPoseInverse_ = Inverse(deviceMatrices_[0]);
        float a = 0, b = 0, c = 0;
        GetMatrixAngles(headPoseInverse_, a, b, c);
        const Matrix4& head = deviceMatrices_[0];
        {
            // The script values change together under the lock, so a reader that takes it gets a
            // matching set. It is released before OnHeadPose, so a callback that needs it does not
            // deadlock.
            std::lock_guard<std::mutex> guard(stateLock_);
            scriptHeadPose_ = head;
            scriptHeadPoseInverse_ = headPoseInverse_;
            scriptHeadAngles_[0] = a;
            scriptHeadAngles_[1] = b;
            scriptHeadAngles_[2] = c;
        }
        if (appCallback_)
            appCallback_->OnHeadPose(head.m[3][0], head.m[3][1], head.m[3][2], a, b, c);
    }
    updateHands();
    handSteps();
    VREvent event{};
    while (vrSystem_->PollNextEvent(&event, sizeof event))
        vrSystem_->GetEventTypeNameFromEnum(event.eventType);
}

void DXWindowVR::updateHands()
{
    // The first controller is the left hand, the second the right one; a hand is there
    // while its controller is connected and keeps its last pose while untracked.
    int32_t hand = 0;
    // Device 0 is the headset, so the search starts at 1. With controllers at 3 and 5, device 3
    // fills hands_[0] and device 5 fills hands_[1].
    for (uint32_t i = 1; i < VRMaxDevices && hand < 2; ++i) {
        if (vrSystem_->GetTrackedDeviceClass(i) != VRDeviceController)
            continue;
        VRHand& h = hands_[hand];
        h.available = devicePoses_[i].connected;
        if (devicePoses_[i].poseValid) {
            const VRMatrix34& m = devicePoses_[i].deviceToTracking;
            // Unlike deviceMatrices_, the hands keep the runtime's own layout, with the position
            // in column 3.
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 4; ++column)
                    h.centre[row][column] = h.tip[row][column] = m.m[row][column];
            h.centre[3][0] = h.centre[3][1] = h.centre[3][2] = 0.0f;
            h.centre[3][3] = 1.0f;
            std::memcpy(h.tip[3], h.centre[3], sizeof h.tip[3]);
        }
        if (h.available) {
            JoystickPose& j = joysticks_[hand];
            const float yx = h.centre[0][1], yy = h.centre[1][1], yz = h.centre[2][1];
            const float zx = h.centre[0][2], zy = h.centre[1][2], zz = h.centre[2][2];
            // Turns the controller's y and z axes about its x axis by restPitch: d is the turned z
            // axis, e the turned y axis. With an identity pose and restPitch 0, d is (0, 0, 1) and
            // e is (0, 1, 0), which gives yaw 0, stickAngleA 0 and stickAngleB pi/2.
            const float cp = std::cos(j.restPitch), sp = std::sin(j.restPitch);
            const float dx = cp * zx + sp * yx, dy = cp * zy + sp * yy, dz = cp * zz + sp * yz;
            const float ex = cp * yx - sp * zx, ez = cp * yz - sp * zz;
            j.yaw = std::atan2(ex, ez);
            // A difference of two headings that is not wrapped, so it can lie outside -pi to pi.
            j.stickAngleA = std::atan2(dx, dz) - j.yaw;
            j.stickAngleB = std::atan2(std::sqrt(dx * dx + dz * dz), dy);
        }
        ++hand;
    }
}

void DXWindowVR::placeMenu()
{
    const int32_t state = menuManager_ ? menuManager_->GetMenuState() : ZARNMenu::MenuState::Closed;
    const bool open = state == ZARNMenu::MenuState::Open || state == ZARNMenu::MenuState::OpenPinned;
    // Placed once per opening, so the menu stays put while the head moves; closing clears the flag
    // for the next time.
    if (open && !menuPlaced_) {
        menuPlaced_ = true;
        const Matrix4& head = deviceMatrices_[0];
        const float hx = head.m[3][0], hy = head.m[3][1], hz = head.m[3][2];
        // Row 2 is the head's z axis, which points backwards. Only its heading is used, so the
        // menu stays upright when the user looks down. A level head looking along -z gives psi 0
        // and puts the menu at (hx, hy - 0.4, hz - 0.5).
        const float psi = std::atan2(head.m[2][0], head.m[2][2]);
        const float c = std::cos(psi), s = std::sin(psi);
        menuMatrix_ = Matrix4{{{c, 0.0f, s, hx - 0.5f * s},
                               {0.0f, 1.0f, 0.0f, hy - 0.4f},
                               {-s, 0.0f, c, hz - 0.5f * c},
                               {0.0f, 0.0f, 0.0f, 1.0f}}};
    } else if (!open && menuPlaced_) {
        menuPlaced_ = false;
    }
}
