// The room of the shipped scene as the simulated headset sees it: walls, floor and the
// desk with the computer and the drive, each where the scene puts it, and what the
// room and augmented reality switches take away or put in the walls' place.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "HeadsetTestWindow.h"
#include "platform/PngFile.h"
#include "vr/DXSceneGraph.h"
#include "vr/DXWindowVR.h"
#include "vr/VRRuntimeSim.h"

using namespace zarn::vr;

namespace {

struct RoomColour {
    int r, g, b;
};

// The user stands a step behind the desk, looking down at it a little.
constexpr SimKeyframe RoomHead{0.0, 0.0f, 1.5f, 0.25f, 0.0f, -28.0f, 0.0f, true};

class VRRoomThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZARN_REQUIRE_DISPLAY();
        headset_ = std::make_unique<zarn::test::HeadsetTestWindow>();
        window_ = headset_->window.get();
        SimRig rig = VRSimulator::Instance().GetRig();
        rig.keys[0] = {RoomHead};
        rig.playWidth = 2.0f;
        rig.playDepth = 1.5f;
        VRSimulator::Instance().SetRig(rig);
        ASSERT_EQ(headset_->Open(), SceneOk);
        room_ = std::make_unique<DXSceneGraph>("Scene.xml", std::string(ZARN_TESTS_DIR) + "/../vr/");
        ASSERT_EQ(window_->LoadScene(room_.get()), SceneOk);
    }
    // The window goes before the room it draws.
    void TearDown() override { headset_.reset(); }

    SimEyeImage look(const char* name)
    {
        EXPECT_TRUE(zarn::test::HeadsetTestWindow::Frames(3));
        SimEyeImage eye = VRSimulator::Instance().LastEye(VREyeLeft);
        zarn::platform::WritePngFile(headset_->folder / (std::string(name) + ".png"), eye.rgba.data(), eye.width,
                                     eye.height, static_cast<size_t>(eye.width) * 4, zarn::platform::PngLayout::Rgba);
        return eye;
    }
    // Where a point of the room lands in the left eye's picture (top row first).
    static bool project(const SimEyeImage& eye, float x, float y, float z, int* px, int* py)
    {
        const VRMatrix34 head = SimPoseMatrix(RoomHead);
        const float d[3] = {x - head.m[0][3], y - head.m[1][3], z - head.m[2][3]};
        float local[3];
        for (int i = 0; i < 3; ++i)
            local[i] = head.m[0][i] * d[0] + head.m[1][i] * d[1] + head.m[2][i] * d[2];
        local[0] += 0.5f * VRSimulator::EyeSeparation;  // the left eye sits left of the head
        if (local[2] >= 0.0f)
            return false;
        constexpr float TanHalfFov = 1.1917536f;
        const float nx = local[0] / (-local[2] * TanHalfFov), ny = local[1] / (-local[2] * TanHalfFov);
        *px = static_cast<int>((nx + 1.0f) / 2.0f * eye.width);
        *py = static_cast<int>((1.0f - ny) / 2.0f * eye.height);
        return *px >= 2 && *py >= 2 && *px < eye.width - 2 && *py < eye.height - 2;
    }
    // The mean colour of the 5 x 5 pixels around a room point.
    static RoomColour at(const SimEyeImage& eye, float x, float y, float z)
    {
        int px = 0, py = 0;
        EXPECT_TRUE(project(eye, x, y, z, &px, &py)) << x << " " << y << " " << z;
        RoomColour sum{0, 0, 0};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const size_t i = (static_cast<size_t>(py + dy) * eye.width + px + dx) * 4;
                sum.r += eye.rgba[i];
                sum.g += eye.rgba[i + 1];
                sum.b += eye.rgba[i + 2];
            }
        return {sum.r / 25, sum.g / 25, sum.b / 25};
    }
    static bool near(const RoomColour& a, const RoomColour& b, int tolerance = 12)
    {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }

    std::unique_ptr<zarn::test::HeadsetTestWindow> headset_;
    DXWindowVR* window_ = nullptr;
    std::unique_ptr<DXSceneGraph> room_;
};

std::ostream& operator<<(std::ostream& out, const RoomColour& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

}  // namespace

TEST_F(VRRoomThreadTest, ComputerDriveAndRoomStandWhereTheSceneNamesThem)
{
    const SimEyeImage shown = look("room");
    // Places in the room: the computer's case behind its keys, the drive's top, the desk
    // beside them, the floor in front of the desk, a wall above the screen's side.
    struct Place {
        const char* name;
        float x, y, z;
    };
    const Place computer{"computer", -0.12f, 1.0f, -0.565f};
    const Place drive{"drive", 0.36f, 1.0f, -0.6f};
    const Place desk{"desk", -0.45f, 0.93f, -0.7f};
    const Place wall{"wall", -1.2f, 1.4f, -1.125f};
    const RoomColour computerColour = at(shown, computer.x, computer.y, computer.z);
    const RoomColour driveColour = at(shown, drive.x, drive.y, drive.z);
    const RoomColour deskColour = at(shown, desk.x, desk.y, desk.z);
    const RoomColour wallColour = at(shown, wall.x, wall.y, wall.z);
    // The case is brown, the drive cream and lighter, the desk darker wood, the wall a
    // blue grey: each differs from the others and from the empty space's grey.
    const RoomColour space{26, 26, 26};
    for (const RoomColour& c : {computerColour, driveColour, deskColour, wallColour})
        EXPECT_FALSE(near(c, space)) << c;
    EXPECT_GT(computerColour.r, computerColour.b + 15) << computerColour;
    EXPECT_GT(driveColour.r + driveColour.g, computerColour.r + computerColour.g + 30) << driveColour << computerColour;
    EXPECT_GT(driveColour.r, driveColour.b + 10) << driveColour;
    EXPECT_GT(wallColour.b, wallColour.r) << wallColour;
    EXPECT_FALSE(near(deskColour, computerColour)) << deskColour << computerColour;

    // Without the computer (and its desk) the floor shows where the case stood; without
    // the room the walls give way to the empty space.
    window_->SetShowComputer(false);
    const SimEyeImage noComputer = look("no-computer");
    EXPECT_FALSE(near(at(noComputer, computer.x, computer.y, computer.z), computerColour))
        << at(noComputer, computer.x, computer.y, computer.z);
    EXPECT_FALSE(near(at(noComputer, drive.x, drive.y, drive.z), driveColour)) << "the drive goes with the computer";
    window_->SetShowComputer(true);
    window_->SetShowRoom(false);
    const SimEyeImage noRoom = look("no-room");
    EXPECT_TRUE(near(at(noRoom, wall.x, wall.y, wall.z), space, 4)) << at(noRoom, wall.x, wall.y, wall.z);
    EXPECT_TRUE(near(at(noRoom, drive.x, drive.y, drive.z), driveColour, 4)) << "the desk stays with the computer";
    window_->SetShowRoom(true);

    // Augmented reality: the headset camera's picture (here its waiting colour, the
    // simulated camera's frames, or black around them) in the walls' place.
    window_->SetAR(true);
    ASSERT_TRUE(window_->arEnabled.load());
    const SimEyeImage ar = look("ar");
    const RoomColour arWall = at(ar, wall.x, wall.y, wall.z);
    EXPECT_FALSE(near(arWall, wallColour, 20)) << arWall;
    EXPECT_FALSE(near(arWall, space, 20)) << arWall;
    EXPECT_TRUE(near(at(ar, drive.x, drive.y, drive.z), driveColour, 4)) << "the computer stays in the room";
    window_->SetAR(false);
}

TEST_F(VRRoomThreadTest, TheDriveLampShowsRedWhileTheDrivesLampIsOn)
{
    // Close before the drive's front, at the lamps' height.
    SimRig rig = VRSimulator::Instance().GetRig();
    rig.keys[0] = {SimKeyframe{0.0, 0.45f, 0.955f, -0.24f, 0.0f, 0.0f, 0.0f, true}};
    VRSimulator::Instance().SetRig(rig);
    // The mirror as the desktop shows it, after a few frames.
    const auto mirror = [&](const char* name) {
        EXPECT_TRUE(zarn::test::HeadsetTestWindow::Frames(3));
        std::vector<uint8_t> rgba;
        int32_t width = 0, height = 0;
        EXPECT_TRUE(headset_->Run([&] { EXPECT_TRUE(window_->ReadMirror(rgba, width, height)); }));
        zarn::platform::WritePngFile(headset_->folder / (std::string(name) + ".png"), rgba.data(), width, height,
                                     static_cast<size_t>(width) * 4, zarn::platform::PngLayout::Rgba);
        return rgba;
    };
    // Drive 8's LED, as the drive reports it (info 1).
    const auto lamp = [&](int32_t on) { window_->OnInfo(1, 8, &on, sizeof on); };
    lamp(0);
    const std::vector<uint8_t> off = mirror("lamp-off");
    lamp(1);
    const std::vector<uint8_t> on = mirror("lamp-on");
    ASSERT_EQ(on.size(), off.size());
    // Only the lamp changes, and it turns red.
    size_t changed = 0, redder = 0;
    for (size_t i = 0; i < on.size(); i += 4) {
        if (std::memcmp(&on[i], &off[i], 3) == 0)
            continue;
        ++changed;
        if (on[i] > off[i] + 20 && on[i] > on[i + 1] + 40)
            ++redder;
    }
    EXPECT_GT(redder, 4u) << "the lamp's pixels in both eyes";
    EXPECT_GE(redder * 2, changed) << "what changes is the lamp turning red";
    EXPECT_LT(changed, on.size() / 4 / 50) << "only the lamp changes";
}
