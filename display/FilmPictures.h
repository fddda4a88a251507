// FilmPictures: the arithmetic of a film's pictures in the window's passes. Each pass
// before the swap hands the encoder the pictures due since the one before (one for
// every recording interval of emulated frames, shown by the window or not) in one
// hand-off; those that would go past the film's sound wait for a later pass, as do
// those of a hand-off the encoder refused.
#pragma once

#include <cstdint>

class FilmPictures {
public:
    // The most pictures one hand-off stands for (ten seconds at 50 frames a second): a
    // window stalled longer leaves a gap instead of a burst of copies.
    static constexpr int64_t MaxAtOnce = 500;

    // What the window keeps between passes.
    struct Count {
        int64_t waiting = 0;  // due, and left for a later pass
        int64_t handed = 0;   // handed to the encoder since the recording started
    };

    // What one pass sees.
    struct Pass {
        uint64_t screenFrames = 0;  // screen pictures made since the last pass
        uint64_t layerFrames = 0;   // layer pictures made since then: one every second frame
        bool paused = false;        // a paused machine recorded with silence
        bool encoding = true;       // the encoder takes pictures
        int64_t videoTime = 0;      // the encoder's pictures written, 100 ns units
        int64_t audioTime = 0;      // the encoder's sound written
        int64_t frameDuration = 1;  // one picture's length
    };

    // What a pass hands over now and what waits.
    struct Plan {
        int64_t pictures = 0;  // 0: no hand-off
        int64_t waiting = 0;
    };

    // The emulated frames a pass stands for; a paused machine makes none, so each pass
    // stands for one.
    static uint64_t Frames(const Pass& pass);
    // Of the pictures waiting and `paced` newly due (the pacer's count for Frames), the
    // ones that start within the sound written so far go now. The pictures handed over
    // and not yet written count against the sound too.
    static Plan PlanHandOff(const Count& count, int64_t paced, const Pass& pass);
    // After a hand-off of `pictures`: counted when the encoder took them, waiting for
    // the next pass when it refused them.
    static Count AfterHandOff(Count count, int64_t pictures, bool taken);
};
