// SID6581: MIDI recordings of the voices. The menu, the consoles and the SID's own
// clock start and stop them; the name and tempo are kept under midiLock_, and the
// listeners are told after it is released (they may call back into the SID).
#include <cerrno>
#include <limits>

#include "machine/MidiFile.h"
#include "machine/SID6581.h"
#include "platform/Files.h"

void SID6581::startMidiRecording(const char* fileName, uint64_t duration, int32_t tempo)
{
    const std::string name = fileName ? fileName : "";
    {
        std::lock_guard<std::mutex> lock(midiLock_);
        if (!midiFileName_.empty())
            return;  // a file recording runs: a second start is ignored
        midiFileName_ = name;
        if (!name.empty())
            midiTempo_ = zarn::midi::ClampTempo(tempo);
        // A recording without a file that runs already becomes this one and keeps its events.
        const bool running = midiEndCycle_.load() != 0;
        for (OSC& voice : voices_) {
            if (running)
                voice.setRecordWindow(duration);
            else
                voice.startRecording(duration);
        }
        const uint64_t now = currentCycle_.load();
        const uint64_t end = duration > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max()
                                                                                   : now + duration;
        midiEndCycle_ = end == 0 ? 1 : end;  // 0 would mean "no recording"
    }
    raiseAttention(AttentionMidi);
    midiRecordCallback_.OnMidiRecordingStarted(name.empty() ? nullptr : name.c_str());
}

void SID6581::stopMidiRecording()
{
    std::string name;
    int32_t tempo;
    {
        std::lock_guard<std::mutex> lock(midiLock_);
        midiEndCycle_ = 0;
        for (OSC& voice : voices_)
            voice.stopRecording();  // the events stay for the timeline view
        name.swap(midiFileName_);
        tempo = midiTempo_;
    }
    if (name.empty()) {
        midiRecordCallback_.OnMidiRecordingStopped(nullptr, 0);
        return;
    }
    const int32_t result = writeMidiFile(tempo, name);
    midiRecordCallback_.OnMidiRecordingStopped(name.c_str(), static_cast<uint32_t>(result));
}

int32_t SID6581::writeMidiFile(int32_t tempo, const std::string& fileName)
{
    const uint64_t now = currentCycle_.load();
    std::array<std::vector<OSCEvent>, 3> lists;
    for (int32_t v = 0; v < 3; ++v)
        lists[v] = voices_[v].getNoteEvents(0, now);
    const std::vector<uint8_t> bytes =
        zarn::midi::BuildMidiFile(lists, now, tempo, resampler_.ntsc ? NtscClock : PalClock);

    // Written to a temporary file and renamed, so a failed save keeps the old file.
    std::string error;
    errno = 0;
    if (zarn::platform::WriteFileAtomic(fileName, bytes.data(), bytes.size(), &error))
        return 0;
    const int32_t code = errno != 0 ? errno : EIO;
    if (trace_)
        trace_->TraceError(TraceModuleSid, "writeMidiFile(%s): %s", fileName.c_str(), error.c_str());
    return code;
}
