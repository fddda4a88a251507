// What the desktop window shows of a VR headset's view: the two eye pictures of the
// VR renderer, handed over as RGBA pixels. Without a headset nothing opens one and the
// window draws its own scene.
#pragma once

#include <chrono>
#include <cstdint>

class IVRViewSource {
public:
    virtual ~IVRViewSource() = default;
    // The eye's latest picture (rows of RGBA bytes, top row first), held for the
    // caller until ReleaseEye; false when none comes within the wait, and the frame
    // then shows nothing of it.
    virtual bool AcquireEye(int32_t eye, std::chrono::milliseconds wait, const uint8_t** rgba, int32_t* width,
                            int32_t* height) = 0;
    virtual void ReleaseEye(int32_t eye) = 0;
    // False while the headset shows none of the program's frames (before its session
    // runs, after the runtime ended it, while it is lost): the window then draws its
    // own scene.
    virtual bool HasPicture() const = 0;
};
