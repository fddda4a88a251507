/*
 * Keeps the joystick as one atomic word of closed contacts. Presses and releases pass through
 * mapBits, which may swap the five switch bits for other values, and then through change, which
 * updates the word and, if it really differs, flags it for the recorder and tells the info
 * listeners. Replay, snapshots and keyframes write the word directly with setContacts, so they
 * skip the mapping and the events.
 */
#include "machine/JoystickPort.h"

#include <stdexcept>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/InputRecording.h"

namespace {

// The digit is a single character, so n must stay within 0 to 9; 1 gives "JOY1".
uint32_t chunkTag(int32_t n) { return MakeChunkTag('J', 'O', 'Y', static_cast<char>('0' + n)); }

}  // namespace

JoystickPort::JoystickPort(const char* name, int32_t deviceId, SystemTrace* trace, PlaybackRecorder* recorder,
                           InfoDispatcher& info)
    : NativeDevice(name, 0, 0, deviceId, trace), port_(deviceId == 128 ? 1 : 2), recorder_(recorder), info_(info)
{
}

uint32_t JoystickPort::mapBits(uint32_t bits) const
{
    if (!mapping_.load(std::memory_order_relaxed))
        return bits;
    // Bits above fire are dropped here, while without a mapping they pass unchanged. With up
    // mapped to 0x10, input 0x21 becomes 0x10.
    uint32_t mapped = 0;
    for (int32_t i = 0; i < 5; ++i)
        if (bits & (1u << i))
            mapped |= mapped_[i].load(std::memory_order_relaxed);
    return mapped;
}

void JoystickPort::change(uint32_t bits, bool close)
{
    if (trace_ && trace_->IsTraceOn(TraceModuleKeyboard, TraceLevel::Verbose)) [[unlikely]]
        trace_->TraceVerbose(TraceModuleKeyboard, close ? "setJoystick[0x%02X]" : "releaseJoystick[0x%02X]", bits);
    // The atomic operation returns the old word, so the comparison below is exact for this call
    // even if another thread changes contacts meanwhile. Closing 0x10 over 0x01 gives 0x11.
    const uint32_t before = close ? contacts_.fetch_or(bits, std::memory_order_relaxed)
                                  : contacts_.fetch_and(~bits, std::memory_order_relaxed);
    const uint32_t after = close ? before | bits : before & ~bits;
    if (after == before)
        return;
    changed_.store(true, std::memory_order_relaxed);
    info_.OnInfo(InfoContacts, static_cast<uint8_t>(port_), &after, sizeof after);
}

void JoystickPort::setJoystick(uint32_t bits) { change(mapBits(bits), true); }

void JoystickPort::releaseJoystick(uint32_t bits) { change(mapBits(bits), false); }

void JoystickPort::setPinMapping(uint32_t up, uint32_t down, uint32_t left, uint32_t right, uint32_t fire)
{
    const bool wasOn = mapping_.load(std::memory_order_relaxed);
    const uint32_t values[5] = {up, down, left, right, fire};
    uint32_t covered = 0;
    for (int32_t i = 0; i < 5; ++i) {
        mapped_[i].store(values[i], std::memory_order_relaxed);
        covered |= values[i];
    }
    change(wasOn ? covered : 0xFF, false);
    mapping_.store(true, std::memory_order_relaxed);
}

void JoystickPort::clearPinMapping()
{
    uint32_t covered = 0xFF;
    if (mapping_.load(std::memory_order_relaxed)) {
        covered = 0;
        for (const auto& value : mapped_)
            covered |= value.load(std::memory_order_relaxed);
    }
    // These are already contact values, so they go straight to change; releaseJoystick would map
    // them a second time.
    change(covered, false);
    mapping_.store(false, std::memory_order_relaxed);
}

uint32_t JoystickPort::getPins(int32_t pin) { return pin == 0 ? getContacts() : 0; }

void JoystickPort::setPins(int32_t, uint32_t, uint32_t) { throw std::runtime_error("No in-pin for device"); }

void JoystickPort::recordingStep(uint64_t cycle)
{
    InputRecording::step(
        *recorder_, static_cast<uint32_t>(1 + port_), cycle, changed_,
        [this](PlaybackRecorder& r) {
            // An entry is two words, the contacts and a zero; the reader takes both to stay in
            // step.
            r.WriteInt32(getContacts());
            r.WriteInt32(0);
        },
        [this](PlaybackRecorder& r) {
            setContacts(r.ReadInt32());
            r.ReadInt32();
        });
}

bool JoystickPort::loadConfiguration(ConfigurationMap& map)
{
    // The contacts are the eight lines of the port's byte.
    int32_t contacts = 0;
    // A value that is turned down leaves the contacts as they were, and the load still succeeds.
    if (map.GetIntIn("Contacts", contacts, 0, 0xFF))
        setContacts(static_cast<uint32_t>(contacts));
    return true;
}

void JoystickPort::saveConfiguration(ConfigurationMap& map) { map.SetInt("Contacts", static_cast<int32_t>(getContacts())); }

void JoystickPort::saveState(PlaybackRecorder& recorder, int32_t n)
{
    recorder.BeginChunk(chunkTag(n));
    recorder.WriteInt32(getContacts());
    recorder.WriteInt32(0);
    recorder.EndChunk();
}

bool JoystickPort::restoreState(PlaybackRecorder& recorder, int32_t n)
{
    // A wrong tag ends the restore before the contacts are touched.
    if (recorder.ReadChunkHeader() != chunkTag(n)) {
        if (trace_)
            trace_->TraceError(TraceModuleKeyboard, "restoreState(JOY%d)", n);
        return false;
    }
    setContacts(recorder.ReadInt32());
    recorder.ReadInt32();
    return true;
}
