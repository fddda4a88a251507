// InputRecording: how the keyboard and the joystick ports put their state into a
// recording and take it back while replaying. Each has its own index row; an entry
// is written in a cycle in which the inputs changed, and a replay reads each entry
// back in the cycle it was written.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/PlaybackRecorder.h"

namespace InputRecording {

// One cycle of the recording side; `write` puts the record's words (the entry is
// opened and closed here), `read` takes them back.
template <typename Write, typename Read>
inline void step(PlaybackRecorder& recorder, uint32_t row, uint64_t cycle, std::atomic<bool>& changed, Write&& write,
                 Read&& read)
{
    if (recorder.State() == RecorderState::Replaying) {
        if (!recorder.RowDue(row, cycle))
            return;
        if (recorder.SelectIndexEntry(row, recorder.RowCurrentIndex(row)))
            read(recorder);
        recorder.NextIndexEntry(row);
        return;
    }
    if (!changed.exchange(false, std::memory_order_relaxed))
        return;
    if (recorder.BeginIndexEntry(cycle, row)) {
        write(recorder);
        recorder.EndIndexEntry();
    }
}

}  // namespace InputRecording
