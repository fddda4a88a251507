/*
 * Decides how many due pictures go to the encoder now and how many wait, keeping no state of its
 * own.
 */
#include "display/FilmPictures.h"

#include <algorithm>

uint64_t FilmPictures::Frames(const Pass& pass)
{
    const uint64_t frames = pass.screenFrames + 2 * pass.layerFrames;
    return pass.paused && frames == 0 ? 1 : frames;
}

FilmPictures::Plan FilmPictures::PlanHandOff(const Count& count, int64_t paced, const Pass& pass)
{
    const int64_t pictures = std::min(count.waiting + paced, MaxAtOnce);
    if (pictures <= 0)
        return {};
    const int64_t duration = std::max<int64_t>(1, pass.frameDuration);
    // A picture may start up to the sound's end.
    const int64_t video = std::max(pass.videoTime, count.handed * duration);
    // The + 1 counts the picture starting at `video` itself: with video 400, audio 1000 and
    // duration 200, four fit, at 400, 600, 800 and 1000.
    const int64_t room = pass.encoding && video <= pass.audioTime ? (pass.audioTime - video) / duration + 1 : 0;
    const int64_t now = std::min(pictures, room);
    return {now, pictures - now};
}

FilmPictures::Count FilmPictures::AfterHandOff(Count count, int64_t pictures, bool taken)
{
    if (taken)
        count.handed += pictures;
    else
        count.waiting += pictures;
    return count;
}
