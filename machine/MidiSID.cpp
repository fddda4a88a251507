/*
 * Turns queued MIDI channel messages into SID register writes. Input threads put masked messages
 * into a ring buffer under a mutex; the emulation thread copies the backlog out and applies it
 * without the lock. Messages are routed by channel to notes, waveforms and controllers, which
 * often change only part of a register: they read its current byte through peek and write back the
 * merged value. That read-modify-write is why the applying methods must stay on the emulation
 * thread.
 */
#include "machine/MidiSID.h"

#include "machine/NoteTables.h"

namespace {


constexpr uint8_t GateBit = 0x01;
constexpr uint8_t SyncBit = 0x02;
constexpr uint8_t RingBit = 0x04;
constexpr uint8_t Voice3Off = 0x80;  // MODEVOL bit 7

// Notes outside the table fold into its first or last twelve entries, so the upper bound follows
// NoteCount: with 96 notes the top octave is 84..95.
constexpr int32_t LowestOctave = 0;
constexpr int32_t HighestOctave = zarn::notes::NoteCount - 12;  // 84
constexpr int32_t Octave = 12;

// Controller numbers.
enum Controller : uint8_t {
    SelectVoice = 0,
    Volume = 7,
    Sustain = 11,
    FilterMode = 70,
    Resonance = 71,
    Release = 72,
    Attack = 73,
    Cutoff = 74,
    Decay = 75,
    PulseWidth = 76,
    FilterRoute = 80,
    Sync = 81,
    Ring = 82,
    Voice3 = 83,
};

// Switch controllers react to these two values alone; anything from 1 to 126 leaves the register
// as it is.
constexpr uint8_t SwitchOn = 127;
constexpr uint8_t SwitchOff = 0;

// Yields only bits 4-6 of MODEVOL, so the caller can merge them with the volume and the voice 3
// switch.
uint8_t filterModeBits(uint8_t mode)
{
    switch (mode) {
    case 1: return 0x10;  // low-pass
    case 2: return 0x20;  // band-pass
    case 3: return 0x40;  // high-pass
    case 4: return 0x50;  // low-pass + high-pass: notch
    default: return 0;
    }
}

// Takes the raw program byte, so program 0 and anything above 4 leave the voice with no waveform
// selected.
uint8_t waveformBits(int32_t program)
{
    switch (program) {
    case 1: return 0x10;  // triangle
    case 2: return 0x20;  // sawtooth
    case 3: return 0x40;  // pulse
    case 4: return 0x80;  // noise
    default: return 0;
    }
}

}  // namespace

// Both pointers are kept but not owned. The trace may be null, since traceOn checks it; the SID is
// needed for each register access.
MidiSID::MidiSID(INativeMemory* sid, SystemTrace* trace) : sid_(sid), trace_(trace) {}

// ---- Input ----

void MidiSID::onMIDIMessage(int32_t channel, int32_t status, int32_t data1, int32_t data2)
{
    // MIDI data bytes are 7 bits wide; a caller's wider values must not reach the
    // register arithmetic.
    const Message message{static_cast<uint8_t>(channel & 0x0F), static_cast<uint8_t>(status & 0x0F),
                          static_cast<uint8_t>(data1 & 0x7F), static_cast<uint8_t>(data2 & 0x7F)};
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        const uint32_t pending = pending_.load(std::memory_order_relaxed);
        if (pending == QueueCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The slot is filled before the count goes up, so a reader that sees the new count finds
        // the message. With head 1000 and 30 pending the index is 1030 % 1024 = 6.
        queue_[(queueHead_ + pending) % QueueCapacity] = message;
        pending_.store(pending + 1, std::memory_order_release);
    }
    if (attention_)
        attention_->raise(attentionBit_);
}

void MidiSID::drainMessages()
{
    // Taken out under the lock, applied after it: applying calls listeners and the
    // trace, which must not hold up the input thread or call back into the queue.
    std::array<Message, QueueCapacity> batch;
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        count = pending_.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < count; ++i)
            batch[i] = queue_[(queueHead_ + i) % QueueCapacity];
        // Head and count change in the same locked section as the copy, so no message is applied
        // twice. Head 1000 with 50 messages reads slots 1000..1023 and 0..25 and ends at 26.
        queueHead_ = (queueHead_ + count) % QueueCapacity;
        pending_.store(0, std::memory_order_release);
    }
    // Reports only the drops since the last warning: a total of 5 after an earlier 3 warns of 2.
    const uint32_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped != droppedReported_ && trace_) {
        trace_->TraceWarning(TraceModuleMidiSid, "MIDI input too fast: %u messages dropped", dropped - droppedReported_);
        droppedReported_ = dropped;
    }
    for (uint32_t i = 0; i < count; ++i)
        applyMessage(batch[i]);
}

// ---- Messages ----

void MidiSID::applyMessage(const Message& m)
{
    // Settings count channels from 1 because 0 is their wildcard, so the message's 0..15 is
    // shifted to 1..16.
    const int32_t channel = m.channel + 1;
    if (info_.count() != 0)
        info_.OnInfo(InfoMidiChannel, 0, &channel, sizeof(channel));
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleMidiSid, "Received Mesage Channel[%d] Status[0x%02X] Data1[%d] Data2[%d]", channel,
                           m.status, m.data1, m.data2);
    switch (m.status) {
    case NoteOff:
    case NoteOn:
        for (int32_t voice = 0; voice < Voices; ++voice)
            if (matches(playChannels_[voice], channel))
                playNote(voice, m.status, m.data1, m.data2);
        break;
    case ProgramChange:
        for (int32_t voice = 0; voice < Voices; ++voice)
            if (matches(controlChannels_[voice], channel))
                selectWave(voice, m.data1);
        break;
    case ControlChange: {
        if (matches(controllerChannel_, channel))
            globalController(m.data1, m.data2);
        // A voice's own control channel must name the channel; 0 ("every channel")
        // does not pick a voice here.
        int32_t voice = selectedVoice_;
        // The lowest matching voice wins: if voices 0 and 2 both have control channel 5, a
        // controller on channel 5 reaches voice 0 only, whereas a program change reaches both.
        for (int32_t v = 0; v < Voices; ++v) {
            if (controlChannels_[v] == channel) {
                voice = v;
                break;
            }
        }
        if (voice != NoVoice)
            voiceController(voice, m.data1, m.data2);
        break;
    }
    default:
        break;
    }
}

void MidiSID::globalController(uint8_t controller, uint8_t value)
{
    // Scales 0..127 to a nibble by dropping the low three bits: 100 becomes 12, and anything below
    // 8 becomes 0.
    const uint8_t v = (value >> 3) & 15;
    switch (controller) {
    case Volume:
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleMidiSid, "Set Volume[%d->%d]", value, v);
        writeRegister(MODEVOL, static_cast<uint8_t>((image(MODEVOL) & 0xF0) | v));
        break;
    case Cutoff:
        // Seven bits into the top of the 11-bit cutoff: FCHI bits 1-7, FCLO 0.
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleMidiSid, "Set Cutoff[%d->%d]", value, value << 4);
        // FCLO holds the three lowest cutoff bits, cleared here. For value 100, FCHI becomes 200
        // and the cutoff 200 * 8 = 1600, which is 100 * 16.
        writeRegister(FCLO, image(FCLO) & 0xF8);
        writeRegister(FCHI, static_cast<uint8_t>(value * 2));
        break;
    case Resonance:
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleMidiSid, "Set Resonance[%d->%d]", value, v);
        writeRegister(RESFIL, static_cast<uint8_t>((image(RESFIL) & 0x0F) | v << 4));
        break;
    case FilterMode: {
        const uint8_t mode = filterModeBits(value);
        if (traceOn(TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleMidiSid, "Set Filter[%d->0x%02X]", value, mode);
        // The mask 0x8F clears the three mode bits and keeps the volume and the voice 3 switch.
        writeRegister(MODEVOL, static_cast<uint8_t>((image(MODEVOL) & 0x8F) | mode));
        break;
    }
    case Voice3:
        if (value == SwitchOff) {
            if (traceOn(TraceLevel::Verbose))
                trace_->TraceVerbose(TraceModuleMidiSid, "Set OSC3[ON]");
            writeRegister(MODEVOL, image(MODEVOL) & static_cast<uint8_t>(~Voice3Off));
        } else if (value == SwitchOn) {
            if (traceOn(TraceLevel::Verbose))
                trace_->TraceVerbose(TraceModuleMidiSid, "Set OSC3[OFF]");
            writeRegister(MODEVOL, static_cast<uint8_t>((image(MODEVOL) & 0x7F) | Voice3Off));
        }
        break;
    case SelectVoice:
        selectedVoice_ = value >= 1 && value <= Voices ? value - 1 : NoVoice;
        if (traceOn(TraceLevel::Info))
            trace_->TraceInfo(TraceModuleMidiSid, "Select OSC[%d]", selectedVoice_);
        break;
    default:
        break;
    }
}

void MidiSID::voiceController(int32_t voice, uint8_t controller, uint8_t value)
{
    const uint8_t v = (value >> 3) & 15;
    const bool tracing = traceOn(TraceLevel::Verbose);
    switch (controller) {
    case Attack:
        if (tracing)
            trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] set Attack[%d->%d]", voice, value, v);
        // AD and SR each hold two nibbles, attack and sustain above, decay and release below, so
        // each controller replaces its own and keeps the other. Attack 100 on an AD of 0x09 gives
        // 0xC9.
        writeVoiceRegister(voice, AD, static_cast<uint8_t>((voiceImage(voice, AD) & 0x0F) | v << 4));
        break;
    case Decay:
        if (tracing)
            trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] set Decay[%d->%d]", voice, value, v);
        writeVoiceRegister(voice, AD, static_cast<uint8_t>((voiceImage(voice, AD) & 0xF0) | v));
        break;
    case Sustain:
        if (tracing)
            trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] set Sustain[%d->%d]", voice, value, v);
        writeVoiceRegister(voice, SR, static_cast<uint8_t>((voiceImage(voice, SR) & 0x0F) | v << 4));
        break;
    case Release:
        if (tracing)
            trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] set Release[%d->%d]", voice, value, v);
        writeVoiceRegister(voice, SR, static_cast<uint8_t>((voiceImage(voice, SR) & 0xF0) | v));
        break;
    case PulseWidth: {
        // The 7-bit value fills the top of the width, so the maximum is 127 << 5 = 4064, not 4095.
        // Value 100 gives 3200 = 0xC80: PWLO 0x80 and a low nibble of 0x0C in PWHI.
        const int32_t p = value << 5;  // 12-bit pulse width
        if (tracing)
            trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] set Pulse[%d->%d]", voice, value, p);
        writeVoiceRegister(voice, PWLO, static_cast<uint8_t>(p & 0xFF));
        writeVoiceRegister(voice, PWHI, static_cast<uint8_t>((voiceImage(voice, PWHI) & 0xF0) | p >> 8));
        break;
    }
    case FilterRoute: {
        const uint8_t route = static_cast<uint8_t>(1u << voice);
        if (value == SwitchOn) {
            if (tracing)
                trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] Filter ON", voice);
            writeRegister(RESFIL, image(RESFIL) | route);
        } else if (value == SwitchOff) {
            if (tracing)
                trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] Filter OFF", voice);
            writeRegister(RESFIL, image(RESFIL) & static_cast<uint8_t>(~route));
        }
        break;
    }
    case Sync:
    case Ring: {
        // Sync and ring differ only in their CR bit; gate and waveform bits are kept.
        const uint8_t bit = controller == Sync ? SyncBit : RingBit;
        const char* name = controller == Sync ? "Sync" : "Ring";
        if (value == SwitchOn) {
            if (tracing)
                trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] %s ON", voice, name);
            writeVoiceRegister(voice, CR, voiceImage(voice, CR) | bit);
        } else if (value == SwitchOff) {
            if (tracing)
                trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] %s OFF", voice, name);
            writeVoiceRegister(voice, CR, voiceImage(voice, CR) & static_cast<uint8_t>(~bit));
        }
        break;
    }
    default:
        break;
    }
}

// Folds a note into the table while keeping its pitch class. Note 100 without transpose gives 84 +
// 16 % 12 = 88. Note 3 transposed by -5 gives -2; C++ remainders keep the sign, so 12 is added and
// the result is 10.
int32_t MidiSID::noteIndex(int32_t note, int32_t transpose)
{
    // In 64 bits: a transpose from the settings file may be any int.
    const int64_t n = int64_t{note} + transpose;
    if (n < LowestOctave)
        return static_cast<int32_t>(((n % Octave) + Octave) % Octave);
    if (n >= zarn::notes::NoteCount)
        return static_cast<int32_t>(HighestOctave + (n - HighestOctave) % Octave);
    return static_cast<int32_t>(n);
}

void MidiSID::playNote(int32_t voice, int32_t status, int32_t note, int32_t velocity)
{
    // An index out of range falls back to voice 0, which must happen before it is used on the
    // settings arrays.
    voice = voiceIndex(voice);
    velocity &= 0x7F;
    // MIDI lets a note-on with velocity 0 stand for a note-off.
    const bool on = status == NoteOn && velocity != 0;
    const int32_t n = noteIndex(note & 0x7F, transposes_[voice]);
    // Read once, so that both frequency bytes come from the same table even if another thread
    // changes the setting in between.
    const bool ntsc = ntsc_;
    const uint8_t lo = ntsc ? zarn::notes::NtscNoteLo[n] : zarn::notes::PalNoteLo[n];
    const uint8_t hi = ntsc ? zarn::notes::NtscNoteHi[n] : zarn::notes::PalNoteHi[n];
    if (traceOn(TraceLevel::Verbose))
        trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] Note[%d] %s Velocity[%d] SID-Frequ[0x%02X%02X]", voice, n,
                             on ? "On" : "Off", velocity, hi, lo);
    if (on) {
        // These writes come before the gate opens, so the envelope starts with the new values.
        // Velocity 100 gives s = 12: volume or sustain 12, attack or decay 3. The volume is the
        // chip's master volume and so affects all three voices.
        const int32_t options = velocityOptions_[voice];
        const uint8_t s = static_cast<uint8_t>(velocity >> 3);
        if (options & VelocityVolume)
            writeRegister(MODEVOL, static_cast<uint8_t>((image(MODEVOL) & 0xF0) | s));
        if (options & VelocitySustain)
            writeVoiceRegister(voice, SR, static_cast<uint8_t>((voiceImage(voice, SR) & 0x0F) | s << 4));
        // Loud notes start fast and fall fast.
        if (options & VelocityAttack)
            writeVoiceRegister(voice, AD, static_cast<uint8_t>((voiceImage(voice, AD) & 0x0F) | (15 - s) << 4));
        if (options & VelocityDecay)
            writeVoiceRegister(voice, AD, static_cast<uint8_t>((voiceImage(voice, AD) & 0xF0) | (15 - s)));
    }
    writeVoiceRegister(voice, FREQLO, lo);
    writeVoiceRegister(voice, FREQHI, hi);
    // The gate comes last, once the pitch is set. If it is already open, a new note changes the
    // pitch without restarting the envelope, because the SID starts an attack on a 0-to-1 change
    // of this bit.
    const uint8_t control = voiceImage(voice, CR);
    writeVoiceRegister(voice, CR, on ? control | GateBit : control & static_cast<uint8_t>(~GateBit));
}

void MidiSID::selectWave(int32_t voice, int32_t program)
{
    voice = voiceIndex(voice);
    if (traceOn(TraceLevel::Verbose))
        trace_->TraceVerbose(TraceModuleMidiSid, "OSC[%d] Select Wave[%d]", voice, program);
    // The low nibble contains the gate bit, so a sounding note carries on with the new waveform.
    writeVoiceRegister(voice, CR, static_cast<uint8_t>((voiceImage(voice, CR) & 0x0F) | waveformBits(program)));
}

void MidiSID::writeVoiceRegister(int32_t voice, int32_t reg, uint8_t value)
{
    voice = voiceIndex(voice);
    reg &= 7;
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleMidiSid, "Osc[%d] Write Reg[0x%02X] Value[0x%02X]", voice, reg, value);
    // Each voice takes seven consecutive registers: CR of voice 2 is 0xD400 + 14 + 4 = 0xD412.
    sid_->write(SidBase + 7 * voice + reg, value);
}

void MidiSID::writeRegister(int32_t reg, uint8_t value)
{
    reg &= 0x1F;
    if (traceOn(TraceLevel::Debug))
        trace_->TraceDebug(TraceModuleMidiSid, "SID Write Reg[0x%02X] Value[0x%02X]", reg, value);
    sid_->write(SidBase + reg, value);
}
