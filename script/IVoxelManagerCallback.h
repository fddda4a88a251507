// The script's render hooks for the voxel view. Every call comes from a voxel worker
// thread and returns before the worker goes on; view is 1 for the desktop window's
// voxel manager and 2 for the VR window's.
#pragma once

#include <cstdint>

#include "script/ScriptTypes.h"

class IVoxelManagerCallback {
public:
    // True when the script handled the block.
    virtual bool OnSprite(int32_t view, SpriteInfo* sprite, BlockManipulation* block) = 0;
    // A Draw value.
    virtual int32_t OnChar(int32_t view, CharInfo* character, BlockManipulation* background,
                           BlockManipulation* foreground) = 0;
    // front first (any size, written back), then back (must have the front's size).
    // data stays valid until the worker has copied it.
    virtual bool OnGetDepthMap(int32_t view, int32_t index, bool front, int32_t& width, int32_t& height,
                               float*& data) = 0;
    virtual bool OnGetModel(int32_t view, int32_t model, ModelDescription* description) = 0;
    virtual void OnCharsFinished(int32_t view, WorldManipulation* world) = 0;
    virtual void OnSpritesFinished(int32_t view, WorldManipulation* world) = 0;
    // Polled by the emulation thread while it waits for the workers at a frame end:
    // true when it must not wait for them (script code waits for the emulation
    // thread, or the emulation is stopping), so that no wait closes a circle.
    virtual bool IsEmulationNeeded() { return false; }

protected:
    ~IVoxelManagerCallback() = default;
};
