// MidiSID: plays the C64's SID from MIDI channel messages. Notes set a voice's
// frequency and gate, program changes pick its waveform, controllers set volume,
// filter, resonance, cutoff, ADSR, pulse width, filter routing, sync and ring
// modulation. Each voice plays one note at a time: any note-off on its channel ends
// whatever note is sounding.
//
// Channels are numbered 1..16. A stored channel matches a message when it equals the
// message's channel or is 0 (every channel); -1 never matches.
//
// Controllers (value v = data2 >> 3, 0..15):
//   on the controller channel: 7 volume, 74 cutoff (data2 * 16), 71 resonance,
//     70 filter mode (1 LP, 2 BP, 3 HP, 4 LP+HP, else off), 83 voice 3 off (127) or
//     on (0), 0 selects the voice for the per-voice controllers (1..3, else none);
//   for the voice whose control channel is the message's (else the selected voice):
//     73 attack, 75 decay, 11 sustain, 72 release, 76 pulse width (data2 << 5),
//     80 filter routing, 81 sync, 82 ring modulation (127 on, 0 off).
//
// Threads: the host's MIDI input thread and the script thread call onMIDIMessage,
// which only queues the message. The emulation thread owns the SID and applies the
// queued messages in applyPendingMessages, which costs one atomic load while nothing
// is queued; an owner that sets an attention word has it raised after each message
// and calls applyPendingMessages only when it is. The channel, transpose and velocity settings are relaxed atomics that
// the application may change at any time.
//
// NOT MODELLED: pitch bend, aftertouch and channel pressure are received and traced
// but change nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/AttentionWord.h"
#include "core/INativeMemory.h"
#include "core/Listeners.h"
#include "core/Relaxed.h"
#include "core/SystemTrace.h"

class MidiSID final {
public:
    static constexpr int32_t Voices = 3;
    static constexpr int32_t TraceModuleMidiSid = 12;  // the C64's "MIDI-SID" trace module
    static constexpr uint32_t InfoMidiChannel = 9;      // OnInfo: 4-byte channel 1..16
    static constexpr int32_t SidBase = 0xD400;
    static constexpr uint32_t QueueCapacity = 1024;  // messages; more are dropped
    static constexpr int32_t NoChannel = -1;
    static constexpr int32_t NoVoice = -1;

    // MIDI status nibbles.
    enum Status : uint8_t { NoteOff = 8, NoteOn = 9, ControlChange = 11, ProgramChange = 12 };

    // Voice registers (SID register 7 * voice + r) and the global ones.
    enum VoiceReg : uint8_t { FREQLO, FREQHI, PWLO, PWHI, CR, AD, SR };
    enum SidReg : uint8_t { FCLO = 0x15, FCHI = 0x16, RESFIL = 0x17, MODEVOL = 0x18 };

    // Velocity options of a voice: what the note-on velocity sets.
    enum VelocityOption : int32_t { VelocityVolume = 1, VelocitySustain = 2, VelocityAttack = 4, VelocityDecay = 8 };

    struct Message {
        uint8_t channel;  // 0..15
        uint8_t status;   // high nibble of the status byte
        uint8_t data1;    // 0..127
        uint8_t data2;    // 0..127
    };

    // The SID is written through its bus interface (write) and read back through
    // peek, which shows the byte last written to a write-only register.
    MidiSID(INativeMemory* sid, SystemTrace* trace);
    virtual ~MidiSID() = default;
    MidiSID(const MidiSID&) = delete;
    MidiSID& operator=(const MidiSID&) = delete;

    // ---- Settings (any thread) ----
    void setControllerChannel(int32_t channel) { controllerChannel_ = channel; }
    void setPlayChannel(int32_t voice, int32_t channel) { settingOf(playChannels_, voice) = channel; }
    void setControlChannel(int32_t voice, int32_t channel) { settingOf(controlChannels_, voice) = channel; }
    void setTranspose(int32_t voice, int32_t semitones) { settingOf(transposes_, voice) = semitones; }
    void setVelocityOptions(int32_t voice, int32_t options) { settingOf(velocityOptions_, voice) = options; }
    int32_t getControllerChannel() const { return controllerChannel_; }
    int32_t getPlayChannel(int32_t voice) const { return playChannels_[voiceIndex(voice)]; }
    int32_t getControlChannel(int32_t voice) const { return controlChannels_[voiceIndex(voice)]; }
    int32_t getTranspose(int32_t voice) const { return transposes_[voiceIndex(voice)]; }
    int32_t getVelocityOptions(int32_t voice) const { return velocityOptions_[voiceIndex(voice)]; }
    // The note tables of the machine's clock: NTSC or PAL.
    void setNTSC(bool ntsc) { ntsc_ = ntsc; }
    bool isNTSC() const { return ntsc_; }

    // ---- Input (any thread) ----
    // Queues one channel message: channel 0..15, status the high nibble (8..15), two
    // data bytes (only their low 7 bits count). A full queue drops the message.
    void onMIDIMessage(int32_t channel, int32_t status, int32_t data1, int32_t data2);
    // Before any input: the word raised with `bit` after each queued message.
    void setAttention(AttentionWord* word, uint32_t bit)
    {
        attention_ = word;
        attentionBit_ = bit;
    }
    uint32_t droppedMessages() const { return dropped_.load(std::memory_order_relaxed); }
    InfoDispatcher& getInfoDispatcher() { return info_; }

    // ---- Emulation thread ----
    // Applies every queued message in arrival order.
    void applyPendingMessages()
    {
        if (pending_.load(std::memory_order_acquire) != 0)
            drainMessages();
    }
    // One message's effect, at once.
    void applyMessage(const Message& message);
    void playNote(int32_t voice, int32_t status, int32_t note, int32_t velocity);
    void selectWave(int32_t voice, int32_t program);
    void writeVoiceRegister(int32_t voice, int32_t reg, uint8_t value);
    void writeRegister(int32_t reg, uint8_t value);
    int32_t getSelectedVoice() const { return selectedVoice_; }

    // The note index 0..95 a MIDI note plays with a transpose: below the table the
    // pitch class of the lowest octave, above it that of the highest.
    static int32_t noteIndex(int32_t note, int32_t transpose);

private:
    using Settings = std::array<Relaxed<int32_t>, Voices>;
    static int32_t voiceIndex(int32_t voice) { return voice >= 0 && voice < Voices ? voice : 0; }
    static Relaxed<int32_t>& settingOf(Settings& settings, int32_t voice) { return settings[voiceIndex(voice)]; }
    static bool matches(int32_t stored, int32_t channel) { return stored == channel || stored == 0; }

    [[gnu::noinline]] void drainMessages();
    void globalController(uint8_t controller, uint8_t value);
    void voiceController(int32_t voice, uint8_t controller, uint8_t value);
    uint8_t image(int32_t reg) const { return static_cast<uint8_t>(sid_->peek(SidBase + reg)); }
    uint8_t voiceImage(int32_t voice, int32_t reg) const { return image(7 * voice + reg); }
    bool traceOn(TraceLevel level) const { return trace_ && trace_->IsTraceOn(TraceModuleMidiSid, level); }

    // ---- State ----
    int32_t selectedVoice_ = NoVoice;  // chosen by controller 0

    // ---- Settings, written by the application ----
    Relaxed<int32_t> controllerChannel_{NoChannel};
    Settings playChannels_{NoChannel, NoChannel, NoChannel};
    Settings controlChannels_{NoChannel, NoChannel, NoChannel};
    Settings transposes_{0, 0, 0};
    Settings velocityOptions_{0, 0, 0};
    Relaxed<bool> ntsc_{false};

    // not state
    INativeMemory* sid_;
    SystemTrace* trace_;
    InfoDispatcher info_;
    std::mutex queueMutex_;  // guards queue_ and queueHead_
    std::array<Message, QueueCapacity> queue_{};
    uint32_t queueHead_ = 0;
    std::atomic<uint32_t> pending_{0};
    std::atomic<uint32_t> dropped_{0};
    AttentionWord* attention_ = nullptr;
    uint32_t attentionBit_ = 0;
    uint32_t droppedReported_ = 0;  // emulation thread
};
