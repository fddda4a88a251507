// OSC: the note-event store that a MIDI recording of the voice fills. The setters
// run on the emulation thread (or the MIDI input thread), the voice timeline view
// reads on the window thread; eventLock_ guards the store and the recording fields.
#include "machine/OSC.h"

void OSC::startRecording(uint64_t window)
{
    std::lock_guard<std::mutex> lock(eventLock_);
    recordStart_ = cycle_->load();
    recordWindow_ = window;
    events_.clear();
    recording_ = true;
}

void OSC::setRecordWindow(uint64_t window)
{
    std::lock_guard<std::mutex> lock(eventLock_);
    recordWindow_ = window;
}

void OSC::stopRecording()
{
    std::lock_guard<std::mutex> lock(eventLock_);
    recording_ = false;
}

void OSC::clearNoteEvents()
{
    std::lock_guard<std::mutex> lock(eventLock_);
    events_.clear();
}

OSC::EventStore::const_iterator OSC::findStateStart(EventStore::const_iterator p) const
{
    bool gateOn = false, freqLo = false, freqHi = false;
    for (auto it = p; it != events_.begin();) {
        --it;
        const OSCEvent& e = it->second;
        gateOn = gateOn || (e.type == EventGate && e.value == 1);
        freqLo = freqLo || e.type == EventFreqLo;
        freqHi = freqHi || e.type == EventFreqHi;
        if (gateOn && freqLo && freqHi)
            return it;
    }
    return events_.end();
}

void OSC::recordEvent(const OSCEvent& event)
{
    std::lock_guard<std::mutex> lock(eventLock_);
    if (!recording_)
        return;
    events_.emplace(event.cycle, event);  // after any event of the same cycle

    // Drop what lies before the window, but keep enough to know the note at its start.
    const uint64_t now = cycle_->load();
    if (now <= recordWindow_)
        return;
    const uint64_t limit = now - recordWindow_;
    const auto first = events_.lower_bound(limit);
    if (first == events_.end())
        return;
    const auto keep = findStateStart(first);
    if (keep != events_.end())
        events_.erase(events_.cbegin(), keep);
}

std::vector<OSCEvent> OSC::getNoteEvents(uint64_t from, uint64_t to) const
{
    std::vector<OSCEvent> out;
    if (to < from)
        return out;
    std::lock_guard<std::mutex> lock(eventLock_);
    const auto first = events_.lower_bound(from);
    if (first == events_.end())
        return out;
    auto begin = findStateStart(first);
    if (begin == events_.end())
        begin = events_.begin();
    const auto end = events_.upper_bound(to);
    for (auto it = begin; it != end; ++it)
        out.push_back(it->second);
    return out;
}
