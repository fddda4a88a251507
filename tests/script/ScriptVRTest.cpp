// The script's VR object: its messages without a headset window, and what it reads
// from and hands to the window and the application with one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "ScriptTestSupport.h"
#include "script/IScriptVRWindow.h"

using namespace zarn::test;

namespace {

// Answers nothing but SetVRMode, which it records (and checks as the program does).
class ModeApplication final : public StubApplication {
public:
    void SetVRMode(int32_t mode) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        modes.push_back(mode);
    }

    // Returns a copy made under the lock, so the caller's list can't change while a script call
    // appends to the original.
    std::vector<int32_t> Modes()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return modes;
    }
    std::mutex lock_;
    std::vector<int32_t> modes;
};

// The scene setters append one line of text each to calls, so a test can check values and order in
// a single comparison. The two show flags and the getters work on plain public fields that a test
// presets or reads back. Nothing here is locked, so tests look at calls only after rig.Run has
// returned.
class FakeVRWindow final : public IScriptVRWindow {
public:
    void SetSceneOrientation(float yaw, float pitch, float roll, float speed) override
    {
        // std::to_string writes a float with six decimals, so 90 is recorded as "90.000000"; the
        // expected strings rely on that.
        calls.push_back("orientation " + std::to_string(yaw) + " " + std::to_string(pitch) + " " +
                        std::to_string(roll) + " " + std::to_string(speed));
    }
    void SetScenePosition(float x, float y, float z, bool interpolate) override
    {
        calls.push_back("position " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
                        (interpolate ? " smooth" : " at once"));
    }
    void SetSceneScale(float x, float y, float z) override
    {
        calls.push_back("scale " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
    }
    void SetSpaceColor(float r, float g, float b) override
    {
        calls.push_back("colour " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
    }
    void SetShowComputer(bool show) override { computer = show; }
    void SetShowRoom(bool show) override { room = show; }
    bool GetShowComputer() override { return computer; }
    bool GetShowRoom() override { return room; }
    int32_t GetVRMode() const override { return mode; }
    void GetHeadPose(float p[4][4], float i[4][4]) override
    {
        // The sizes are taken from the members, which are real arrays of 16 floats. The parameters
        // p and i are only pointers, and sizeof on them would copy too little.
        std::memcpy(p, pose, sizeof pose);
        std::memcpy(i, inverse, sizeof inverse);
    }
    void GetHeadAngles(float& a, float& b, float& c) override
    {
        a = angles[0];
        b = angles[1];
        c = angles[2];
    }

    std::vector<std::string> calls;
    bool computer = true, room = true;
    int32_t mode = 1;
    // The last row is the head position: the script's GetHMDPos is expected to give 0.5 1.7 -0.25
    // 1 from it.
    float pose[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 1.7f, -0.25f, 1}};
    // GetHMDDir reads the third row of this matrix, so the identity gives the direction 0 0 1 0.
    float inverse[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // In radians, while the script sees degrees: 0.5 becomes 28.6479, 1.0 becomes 57.2958 and
    // -0.25 becomes -14.3239.
    float angles[3] = {0.5f, 1.0f, -0.25f};
};

}  // namespace

TEST(ScriptVRTest, WithoutHeadsetEveryMemberLogsAndModeIsInactive)
{
    // Declared before the rig so that it is destroyed after it, since the rig is handed its
    // address.
    ModeApplication app;
    ScriptRig rig(&app);
    rig.Run(R"(
C64.LogInfo("mode " + int(VR.Mode));
Vector@ p = VR.GetHMDPos();
C64.LogInfo("pos " + p.x + " " + p.y + " " + p.z + " " + p.w);
VR.SetSceneOrientation(1, 2, 3, 0);
VR.SetScenePosition(1, 2, 3);
VR.SetSceneScale(1, 2, 3);
VR.SetSpaceColor(1, 0, 0);
VR.ShowComputer = false;
VR.ShowRoom = false;
VR.Mode = Inactive;
VR.Mode = VRMode(3);
C64.LogInfo("flags " + VR.ShowComputer + " " + VR.ShowRoom);
Vector@ r = VR.GetHMDRot();
Vector@ d = VR.GetHMDDir();
C64.LogInfo("rot " + r.w + " dir " + d.w);
)");
    // Without a window the mode reads -1 and the position, rotation and direction still come back
    // as usable vectors with w = 1. The script never logs "done" itself; that line comes from the
    // rig.
    EXPECT_EQ(rig.lines.Lines(),
              (std::vector<std::string>{"mode -1", "pos 0 0 0 1", "flags false false", "rot 1 dir 1", "done"}));
    // In script order. ShowComputer and ShowRoom appear twice, first for the assignments and then
    // for the reads in the "flags" line. Reading VR.Mode leaves no message, so its one entry
    // belongs to the assignments.
    std::vector<std::string> expected = {
        "VR::GetHMDPos(): VR not active",
        "VR::SetSceneOrientation(yaw, pitch, roll, [speed]): VR not active",
        "VR::SetScenePosition(x, y, z, interpolate): VR not active",
        "VR::SetSceneScale(x, y, z): VR not active",
        "VR::SetSpaceColor(r, g, b): VR not active",
        "VR.ShowComputer: VR not active",
        "VR.ShowRoom: VR not active",
        "VR.Mode: VR not active",
        "VR.ShowComputer: VR not active",
        "VR.ShowRoom: VR not active",
        "VR::GetHMDRot(): VR not active",
        "VR::GetHMDDir(): VR not active",
    };
    std::vector<std::string> vrLines;
    // rfind with position 0 matches only at the start of an entry, which drops the script's own
    // output and the line about the repeated message.
    for (const std::string& entry : rig.LogEntries())
        if (entry.rfind("VR", 0) == 0)
            vrLines.push_back(entry);
    EXPECT_EQ(vrLines, expected) << rig.Log();
    // The second "VR.Mode" line in a row is counted, not written.
    EXPECT_NE(rig.Log().find("VR.Mode: VR not active\n"), std::string::npos);
    EXPECT_NE(rig.Log().find("Angelscript: last message repeated 1 times\n"), std::string::npos) << rig.Log();
    // Even VRMode(3), which is passed on when a window is present, must stop before the
    // application here.
    EXPECT_TRUE(app.Modes().empty());
}

// The headset window may be handed over before the script objects exist (the
// program opens the headset before it sets the scripts up) or after.
TEST(ScriptVRTest, TheHeadsetReachesTheScriptWhicheverComesFirst)
{
    for (const bool windowFirst : {true, false}) {
        SCOPED_TRACE(windowFirst ? "window, then Init" : "Init, then window");
        ModeApplication app;
        // With false the rig leaves Init to the test, which makes it possible to set the window
        // first.
        ScriptRig rig(&app, false);
        FakeVRWindow window;
        // Differs from both the fake's default 1 and the -1 of a missing headset, so "mode 2"
        // proves that the value was read from this window.
        window.mode = 2;
        if (windowFirst)
            rig.controller.SetVRWindow(&window);
        rig.Init(&app);
        if (!windowFirst)
            rig.controller.SetVRWindow(&window);
        rig.Run("C64.LogInfo(\"mode \" + int(VR.Mode)); VR.SetSpaceColor(0, 0, 1);");
        EXPECT_EQ(rig.lines.Lines(), (std::vector<std::string>{"mode 2", "done"}));
        EXPECT_EQ(window.calls, std::vector<std::string>{"colour 0.000000 0.000000 1.000000"});
        EXPECT_EQ(rig.Log().find("VR not active"), std::string::npos) << rig.Log();
        // The window is declared after the rig and so is destroyed before it; detaching it keeps
        // the controller from holding a dangling pointer.
        rig.controller.SetVRWindow(nullptr);
    }
}

TEST(ScriptVRTest, WithHeadsetMembersReachTheWindowAndTheApplication)
{
    ModeApplication app;
    ScriptRig rig(&app);
    FakeVRWindow window;
    rig.controller.SetVRWindow(&window);
    rig.Run(R"(
C64.LogInfo("mode " + int(VR.Mode));
VR.Mode = Inactive;
VR.Mode = VRMode(3);
VR.Mode = Ext3D;
Vector@ p = VR.GetHMDPos();
C64.LogInfo("pos " + p.x + " " + p.y + " " + p.z + " " + p.w);
Vector@ r = VR.GetHMDRot();
C64.LogInfo("rot " + r.x + " " + r.y + " " + r.z + " " + r.w);
Vector@ d = VR.GetHMDDir();
C64.LogInfo("dir " + d.x + " " + d.y + " " + d.z + " " + d.w);
VR.SetSceneOrientation(90, 0, -45, 0);
VR.SetScenePosition(1, 2, 3);
VR.SetScenePosition(4, 5, 6, true);
VR.SetSceneScale(1, 1, 1);
VR.SetSpaceColor(0.5, 0.25, 0);
VR.ShowRoom = false;
C64.LogInfo("flags " + VR.ShowComputer + " " + VR.ShowRoom);
)");
    // The rotation's x is the second angle, y the first, in degrees.
    EXPECT_EQ(rig.lines.Lines(),
              (std::vector<std::string>{"mode 1", "pos 0.5 1.7 -0.25 1", "rot 57.2958 28.6479 -14.3239 1",
                                        "dir 0 0 1 0", "flags true false", "done"}));
    // The call without a fourth argument must arrive as "at once", so interpolate defaults to
    // false. ShowRoom adds no entry because its setter only stores the flag, which the "flags"
    // line reads back.
    EXPECT_EQ(window.calls, (std::vector<std::string>{
                                "orientation 90.000000 0.000000 -45.000000 0.000000",
                                "position 1.000000 2.000000 3.000000 at once",
                                "position 4.000000 5.000000 6.000000 smooth",
                                "scale 1.000000 1.000000 1.000000",
                                "colour 0.500000 0.250000 0.000000",
                            }));
    // Inactive is refused here; every other value is the application's to check.
    EXPECT_EQ(app.Modes(), (std::vector<int32_t>{3, 2}));
    // The refused Inactive leaves this message in place of a recorded mode, while VRMode(3) and
    // Ext3D arrive as 3 and 2.
    EXPECT_NE(rig.Log().find("VR.Mode: Mode [Inactive] can not be set\n"), std::string::npos);
    rig.controller.SetVRWindow(nullptr);
}

TEST(ScriptVRTest, HeadDirectionIsTheInverseThirdRowNormalised)
{
    ModeApplication app;
    ScriptRig rig(&app);
    FakeVRWindow window;
    rig.controller.SetVRWindow(&window);
    struct Case {
        float row[4];
        const char* expected;
    };
    const float inf = INFINITY;
    // The length is taken from x, y and z only, but w is divided by it too: {3, 0, 4, 5} has
    // length 5 and gives 0.6 0 0.8 1. A zero length gives all zeros, w included, instead of a
    // division by zero. An infinite x gives infinity over infinity, which is NaN.
    const Case cases[] = {
        {{0, 0, 2, 0}, "dir 0 0 1 0"},
        {{3, 0, 4, 5}, "dir 0.6 0 0.8 1"},
        {{0, 0, 0, 1}, "dir 0 0 0 0"},
        {{inf, 0, 0, 0}, "dir nan"},
    };
    for (const Case& c : cases) {
        std::memcpy(window.inverse[2], c.row, sizeof c.row);
        // Only NaN differs from itself, so the script tests d.x that way and the check doesn't
        // depend on how NaN is printed.
        rig.Run(R"(
Vector@ d = VR.GetHMDDir();
if (d.x != d.x) C64.LogInfo("dir nan"); else C64.LogInfo("dir " + d.x + " " + d.y + " " + d.z + " " + d.w);
)");
        // Taking entry 0 in every round relies on Run starting with an empty list of lines;
        // otherwise the second case would see the first one's result.
        EXPECT_EQ(rig.lines.Lines()[0], c.expected);
    }
    rig.controller.SetVRWindow(nullptr);
}
