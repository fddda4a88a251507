// The voxel view with a shaping script: the emulation thread waits for the voxel
// workers at a frame end, the workers wait for the script in the hooks, and script
// code waits for the emulation thread when it reads the machine. No script may close
// that circle: a machine read from a hook or from OnFrameEnd lets the emulation run
// on, an endless loop is aborted within the abort time, and the clock stops at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "ScriptTestSupport.h"
#include "core/SystemClock.h"
#include "machine/VIC2.h"
#include "voxel/VoxelManager.h"

using namespace zarn::test;
using namespace std::chrono_literals;

namespace {

// The endless loops are aborted after this; the scripts that must not be aborted get
// a limit of minutes, so that a hook which reads the machine is never aborted because
// a loaded machine under a sanitizer was slow to answer it.
constexpr auto AbortTime = 2000ms;
constexpr auto NoAbortTime = std::chrono::milliseconds(std::chrono::minutes(5));
constexpr uint64_t FrameCycles = 19656;

// What the application does with the VIC-II's voxel output: the frame end reaches the
// script's queue, and the pixels the view.
class FrameGlue final : public IVICOutput {
public:
    FrameGlue(VoxelManager& view, AngleScriptController& scripts) : view_(view), scripts_(scripts) {}
    void OnCharPixel(uint8_t f, uint8_t b, int32_t address, int32_t cell, int32_t x, int32_t y, int32_t column,
                     int32_t line) override
    {
        view_.OnCharPixel(f, b, address, cell, x, y, column, line);
    }
    void OnSpritePixel(int32_t sprite, uint8_t pixel, int32_t address, bool behind, int32_t column,
                       int32_t line) override
    {
        view_.OnSpritePixel(sprite, pixel, address, behind, column, line);
    }
    void OnSpriteDone(int32_t sprite, const uint8_t* colours) override { view_.OnSpriteDone(sprite, colours); }
    void OnFrameDone() override
    {
        scripts_.PostFrameEnd();
        view_.OnFrameDone();
    }

private:
    VoxelManager& view_;
    AngleScriptController& scripts_;
};

// The application's side of the hooks: straight to the controller.
class ControllerHooks final : public IVoxelManagerCallback {
public:
    explicit ControllerHooks(AngleScriptController& scripts) : scripts_(scripts) {}
    bool OnSprite(int32_t v, SpriteInfo* s, BlockManipulation* b) override { return scripts_.OnSprite(v, s, b); }
    int32_t OnChar(int32_t v, CharInfo* c, BlockManipulation* b, BlockManipulation* f) override
    {
        return scripts_.OnChar(v, c, b, f);
    }
    bool OnGetDepthMap(int32_t v, int32_t i, bool front, int32_t& w, int32_t& h, float*& d) override
    {
        return scripts_.GetDepthMap(v, i, front, w, h, d);
    }
    bool OnGetModel(int32_t v, int32_t m, ModelDescription* d) override { return scripts_.OnGetModel(v, m, d); }
    void OnCharsFinished(int32_t v, WorldManipulation* w) override { scripts_.OnCharsFinished(v, w); }
    void OnSpritesFinished(int32_t v, WorldManipulation* w) override { scripts_.OnSpritesFinished(v, w); }
    bool IsEmulationNeeded() override { return scripts_.IsEmulationNeeded(); }

private:
    AngleScriptController& scripts_;
};

struct CircleCase {
    const char* name;
    const char* script;
    bool aborted;  // the script has to be aborted to break the circle
};

// Each hook counts its calls and says so once, so the test sees the view at work.
const CircleCase CircleCases[] = {
    {"machine read from a hook", R"(
int calls = 0;
int OnChar(int view, CharInfo& c, BlockManipulation& b, BlockManipulation& f) {
    int value = C64.Read(0x0400) + VIC.Read(0x11) + C64.PC;
    if (++calls == 200) C64.LogInfo("hooks ran");
    return 3;
})",
     false},
    {"machine read from OnFrameEnd", R"(
int calls = 0;
void OnFrameEnd() { int pc = C64.PC; int v = VIC.Read(0x11) + C64.Read(0x0400); }
int OnChar(int view, CharInfo& c, BlockManipulation& b, BlockManipulation& f) {
    if (++calls == 200) C64.LogInfo("hooks ran");
    return 3;
})",
     false},
    {"endless loop in a hook", R"(
int OnChar(int view, CharInfo& c, BlockManipulation& b, BlockManipulation& f) { while (true) {} return 3; })",
     true},
    {"endless loop in OnFrameEnd", R"(
void OnFrameEnd() { while (true) {} }
int OnChar(int view, CharInfo& c, BlockManipulation& b, BlockManipulation& f) { return 3; })",
     true},
};

}  // namespace

TEST(ScriptVoxelThreadTest, NoScriptStopsTheEmulationInTheVoxelView)
{
    for (const CircleCase& c : CircleCases) {
        SCOPED_TRACE(c.name);
        ScriptRig rig;
        const auto abortTime = c.aborted ? AbortTime : NoAbortTime;
        rig.controller.SetAbortTime(abortTime);
        rig.c64->getDataBus()->poke(0xD011, 0x1B);  // the screen on: cells reach the view
        SystemClock clock(nullptr, &rig.status);
        clock.AttachSystem(rig.c64.get(), 0);
        clock.SetSpeed(20.0f);
        rig.controller.SetClock(&clock);

        ControllerHooks hooks(rig.controller);
        VoxelManager view;
        view.SetFrameWaitLimit(abortTime / 2);
        VoxelWindowResources target;
        target.target = {true, false};
        target.rasterizer = true;
        view.SetResources(target);
        ASSERT_EQ(view.Init(rig.folder, 1, &hooks, false), 0);
        FrameGlue glue(view, rig.controller);
        rig.c64->getVIC()->setVICOutput(&glue);
        rig.c64->getVIC()->setRenderMode(VIC2::RenderVoxel);
        ASSERT_EQ(rig.Load("shaping.as", c.script), "");
        clock.Start();

        if (c.aborted) {
            ASSERT_TRUE(WaitUntil([&] { return rig.controller.IsAborted(); }, 300s));
            EXPECT_TRUE(WaitUntil(
                [&] { return rig.Log().find("did not return within 2000 ms and was aborted") != std::string::npos; },
                300s))
                << rig.Log();
        } else {
            EXPECT_TRUE(rig.lines.WaitFor("hooks ran", 300s));
            EXPECT_FALSE(rig.controller.IsAborted());
        }
        // The emulation runs on: twenty more frames.
        const uint64_t from = clock.GetCycle();
        EXPECT_TRUE(WaitUntil([&] { return clock.GetCycle() > from + 20 * FrameCycles; }, 300s));

        // The clock stops, the script unloads and the view's workers end, each at once.
        auto stopped = std::async(std::launch::async, [&] {
            clock.Stop();
            clock.Join();
            rig.controller.Unload();
            rig.controller.SetClock(nullptr);
            view.StopThreads();
        });
        ASSERT_TRUE(WaitUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }));
        rig.c64->getVIC()->setVICOutput(nullptr);
    }
}
