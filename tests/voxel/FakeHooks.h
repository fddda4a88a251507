// A script stand-in for the voxel hooks: each hook is a replaceable function, and the
// calls are counted.
#pragma once

#include <atomic>
#include <functional>

#include "script/IVoxelManagerCallback.h"

namespace voxeltest {

// Counters and the emulation flag are atomic, so a test can read or change them while another
// thread calls the hooks. The functions have no such protection and must be assigned before calls
// can come in from elsewhere.
class FakeHooks final : public IVoxelManagerCallback {
public:
    std::function<int32_t(CharInfo&, BlockManipulation&, BlockManipulation&)> onChar;
    std::function<bool(SpriteInfo&, BlockManipulation&)> onSprite;
    std::function<bool(int32_t, bool, int32_t&, int32_t&, float*&)> onDepthMap;
    std::function<bool(int32_t, ModelDescription&)> onModel;
    std::function<void(WorldManipulation&)> onCharsFinished;
    std::atomic<int32_t> charCalls{0}, spriteCalls{0}, depthCalls{0}, modelCalls{0};
    std::atomic<bool> emulationNeeded{false};
    std::atomic<int32_t> emulationNeededAsked{0};

    bool OnSprite(int32_t, SpriteInfo* sprite, BlockManipulation* block) override
    {
        // Counted before the function is looked at, so calls show up even when no function is set.
        ++spriteCalls;
        // Calling an empty std::function throws, hence the test and the fallback of false.
        return onSprite ? onSprite(*sprite, *block) : false;
    }
    int32_t OnChar(int32_t, CharInfo* character, BlockManipulation* background, BlockManipulation* foreground) override
    {
        ++charCalls;
        // The default 3 is also what the scripts in ScriptVoxelThreadTest return from OnChar.
        return onChar ? onChar(*character, *background, *foreground) : 3;
    }
    bool OnGetDepthMap(int32_t, int32_t index, bool front, int32_t& width, int32_t& height, float*& data) override
    {
        ++depthCalls;
        return onDepthMap ? onDepthMap(index, front, width, height, data) : false;
    }
    bool OnGetModel(int32_t, int32_t model, ModelDescription* description) override
    {
        ++modelCalls;
        return onModel ? onModel(model, *description) : false;
    }
    void OnCharsFinished(int32_t, WorldManipulation* world) override
    {
        if (onCharsFinished)
            onCharsFinished(*world);
    }
    void OnSpritesFinished(int32_t, WorldManipulation*) override {}
    bool IsEmulationNeeded() override
    {
        // Counting the question lets a test see that it was asked, whatever the answer.
        ++emulationNeededAsked;
        return emulationNeeded.load();
    }
};

}  // namespace voxeltest
