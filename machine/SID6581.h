// SID6581: the MOS 6581 Sound Interface Device at $D400-$D7FF (device id 16): three
// voices (OSC), a simple three-stage filter, the volume register, the two POT inputs
// and the 22050 Hz sample output to an IAudioSampleCallback.
//
// Registers (offset from $D400, repeating every 64 bytes for writes):
//   $00-$06 voice 1: FRELO FREHI PWLO PWHI VCREG ATDCY SUREL
//   $07-$0D voice 2, $0E-$14 voice 3
//   $15 CUTLO (bits 0-2)  $16 CUTHI (bits 3-10)  $17 RESON (resonance, routing)
//   $18 SIGVOL (volume, filter type, voice 3 off)
//   $19 POTX  $1A POTY  $1B RANDOM (voice 3 waveform, "OSC3")  $1C ENV3   (read only)
// Reads: VCREG, RESON and SIGVOL read back what they hold, the write-only voice and
// cutoff registers read 0 (a peek shows the byte last written), $1D-$3FF read 0.
//
// Timing: the voices step once per machine cycle at every emulation speed, so that
// OSC3 and ENV3 read as on the real chip in warp mode too. Only the resampling
// follows the speed: a 32.32 fixed-point counter adds one cycle per clock and a
// sample is mixed whenever it passes the cycles per sample of real-time output
// (clock / (22050 / speed)).
// The clock only counts the voice steps it owes; they are taken together when
// anything looks at the voices or changes them (a register read of OSC3 or ENV3, a
// register write, a mixed sample unless the voices are silent, the saved state,
// voice()), with the same result as one by one. While the SID's verbose trace is on
// they are taken every cycle, so that the envelope's trace lines carry their own cycle.
//
// Reset: the board's reset line clears every register (the datasheet's /RES): the
// voices, the filter and the volume return to their power-on state and the output
// falls silent; only the oscillators' accumulators keep their phase (they power up
// at $555555, and TEST alone clears them). The paddles are the host's and the sound
// pipeline runs on.
//
// Test result: in test mode a write to $D7FF stores 0x300 | value in the run-status
// word, which ends the run.
//
// NOT MODELLED
// - The 6581's analogue filter: three digital state-variable stages stand in for it
//   (cutoff x 4 + 30 Hz, resonance / 18), run once per output sample; EXT IN (RESON
//   bit 3) is ignored.
// - Combined waveforms (see OSC.h), the DC offset of the real chip's voices beyond
//   the volume register's bias, and the POT sampling period (POTX/POTY read the host's
//   paddle or mouse values at once).
//
// References: MOS 6581 SID datasheet (register map, envelope rates); reSID
// documentation (accumulator, noise LFSR taps and output bits, envelope counters).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/BatchBreak.h"
#include "core/Listeners.h"
#include "core/NativeDevice.h"
#include "core/PlaybackRecorder.h"
#include "core/Relaxed.h"
#include "core/RunStatus.h"
#include "core/SystemTrace.h"
#include "machine/IAudioSampleCallback.h"
#include "machine/OSC.h"
#include "machine/SIDFilter.h"

class SID6581 final : public NativeDevice {
public:
    enum Reg : uint8_t {
        FRELO1, FREHI1, PWLO1, PWHI1, VCREG1, ATDCY1, SUREL1,
        FRELO2, FREHI2, PWLO2, PWHI2, VCREG2, ATDCY2, SUREL2,
        FRELO3, FREHI3, PWLO3, PWHI3, VCREG3, ATDCY3, SUREL3,
        CUTLO, CUTHI, RESON, SIGVOL, POTX, POTY, RANDOM, ENV3,
    };
    static constexpr int32_t DeviceId = 16;
    static constexpr int32_t StartAddress = 0xD400;
    static constexpr int32_t EndAddress = 0xD7FF;
    static constexpr int32_t TestResultAddress = 0xD7FF;
    static constexpr int32_t RegisterMask = 0x3F;  // writes repeat every 64 bytes
    static constexpr int32_t TraceModuleSid = OSC::TraceModuleSid;

    static constexpr double PalClock = 985249.0;
    static constexpr double NtscClock = 1022727.0;
    static constexpr int32_t DefaultSamplingRate = 22050;
    static constexpr int32_t HistorySize = 2000;
    static constexpr int32_t EchoSize = 300;
    static constexpr int32_t RightDelaySize = 12;  // the right channel leaves 11 samples late
    static constexpr int32_t ClipLimit = 32760;
    static constexpr int32_t ReservedCount = 9;
    static constexpr uint32_t MaxReserved = 0xFFFF;  // the reserved words are 16 bits wide
    static constexpr int32_t MinSamplingRate = 1000;
    static constexpr int32_t MaxSamplingRate = 1000000;
    static constexpr uint32_t PaddleRow = 5;  // recorder index row of paddle events
    static constexpr uint64_t FixedOne = uint64_t{1} << 32;  // one cycle in the sample counter

    // ---- State, grouped by unit; default values are the power-on values ----
    struct Filter {
        std::array<bool, 3> route = {};  // RESON bits 0-2: voice n through the filter
        uint8_t resonance = 0;           // 4 bits
        uint16_t cutoff = 0;             // 11 bits
        uint8_t type = 0;                // 3 bits: 1 low-pass, 2 band-pass, 4 high-pass
        bool voice3Off = false;
        uint8_t volume = 0;  // 4 bits
    };
    // Written by the host's mouse and paddle input, read by the C64's POT reads.
    struct Paddles {
        Relaxed<int32_t> potX{0};
        Relaxed<int32_t> potY{0};
        Relaxed<bool> mouseMode{true};
        Relaxed<int32_t> mouseX{0};
        Relaxed<int32_t> mouseY{0};
        Relaxed<bool> readX{true};  // the C64 read POTX since the host last moved the mouse
        Relaxed<bool> readY{true};
        Relaxed<bool> changed{false};  // a paddle value changed: the recorder keeps an event
        Relaxed<float> mouseSpeed{1.0f};
    };
    // Sound settings of the application and the scripts, read once per sample.
    struct Mixer {
        Relaxed<double> masterGain{7600.0};
        Relaxed<double> bias{0.004};  // weight of the volume register itself (the chip's DC)
        Relaxed<bool> pseudoStereo{false};
        std::array<Relaxed<bool>, 3> voiceEnabled{true, true, true};
        Relaxed<bool> clipHigh{false};
        Relaxed<bool> clipLow{false};
        float resonanceDivisor = 18.0f;
        float filterScale = 3.1425f;
        double volumeFactor = 0.0;  // volume / 15
    };
    struct Resampler {
        double speed = 1.0;
        bool ntsc = false;
        int32_t samplingRate = DefaultSamplingRate;
        Relaxed<uint64_t> cyclesPerSample{0};  // 32.32 fixed point
        // A sample is mixed in the cycle that finds the counter of cycles towards it
        // (32.32) at cyclesPerSample or more; it then drops by cyclesPerSample, and
        // every cycle adds one. The cycle of the next sample is worked out ahead:
        // `counter` and `perSample` as of the cycle it was scheduled in, and the
        // cycles from there (`scheduled`) and still to go (`left`, 1 in its cycle).
        uint64_t counter = 0;
        uint64_t perSample = 0;
        uint32_t scheduled = 1;
        uint32_t left = 1;
    };
    struct Echo {
        std::array<double, EchoSize> ring = {};
        int32_t write = 0;
        int32_t d1 = 150, d2 = 150;  // left and right tap distances
        int32_t s1 = 1, s2 = 1;      // their drift directions
        int32_t drift = 0;           // samples since the taps last moved
    };

    // `recorder` may be null (no paddle events).
    SID6581(const char* name, SystemTrace* trace, PlaybackRecorder* recorder);
    ~SID6581() override;

    // The word that a test program's $D7FF write ends the run through (default: the
    // process's word).
    void setRunStatusWord(RunStatusWord* word) { runStatus_ = word ? word : &ProcessRunStatus(); }
    // Raised with a test result: the machine's word, which lives as long as this SID.
    void setBatchBreak(BatchBreak* word) { batchBreak_ = word; }

    // ---- Per cycle ----
    void clock(uint64_t cycle) override { clockCycle(cycle, recorder_ && recorder_->State() != RecorderState::Idle); }
    // The same, for an owner that knows whether the recorder is at work in this cycle.
    void clockCycle(uint64_t cycle, bool recorderActive)
    {
        currentCycle_.store(cycle);
        if (recorderActive) [[unlikely]]
            paddleEvents(cycle);
        if ((attention_.load(std::memory_order_relaxed) & AttentionOwn) != 0) [[unlikely]]
            takeAttention(cycle);
        // Counts this cycle's voice step too (stepsOwed).
        if (--resampler_.left == 0) [[unlikely]]
            sampleDue();
    }
    // The same, for an owner that found the attention word clear in this cycle (its
    // own bits too, see shareAttention) and the recorder idle.
    void clockCycleUnattended(uint64_t cycle)
    {
        currentCycle_.store(cycle);
        if (--resampler_.left == 0) [[unlikely]]
            sampleDue();
    }
    // The attention word, whose bits from AttentionSharedShift up are the owner's to
    // use: the chip neither sets nor clears them. Any bit set sends the owner to
    // clockCycle.
    static constexpr uint32_t AttentionSharedShift = 3;
    std::atomic<uint32_t>* shareAttention() { return &attention_; }
    void setBusAvailable(bool) override {}
    void setNTSC(bool ntsc) override;
    // The reset line (emulation thread, or with the clock parked): the oscillators'
    // accumulators keep their phase.
    void reset();
    // Power off and on: the reset, with the accumulators at their power-on value.
    void powerOn();
    // The emulation speed (1.0 = real time); changes only the sample spacing.
    void setSpeedFactor(double speed);
    double getSpeedFactor() const { return resampler_.speed; }
    double getCyclesPerSample() const { return static_cast<double>(resampler_.cyclesPerSample.load()) / FixedOne; }
    void updateSampleRate();

    // ---- Bus side ----
    int32_t read(int32_t address) override;
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    void write(int32_t address, int32_t value) override;
    int32_t peek(int32_t address) override;
    void poke(int32_t address, int32_t value) override { write(address, value); }
    uint8_t readRegister(int32_t offset);

    // ---- Debugger texts ----
    const char* getRegisterName(int32_t address) override;
    // The names of the values of one bit field of a register, comma separated, and the
    // field's mask; null where the register has no such field.
    const char* getBitNames(int32_t address, int32_t field, int32_t& mask) const;
    const char* const* getBitNames(int32_t address) override;  // bit 7 first

    // ---- Sound output ----
    // Once per output sample; kept out of the per-cycle clock.
    [[gnu::noinline]] void mixSample();
    void updateFilterCoefficients();
    // Any thread: the audio player registers itself, and clears the sink (null)
    // before it goes away.
    void setAudioSampleCallback(IAudioSampleCallback* sink);
    void setMasterGain(double gain) { mixer_.masterGain = gain; }
    void setBias(double bias) { mixer_.bias = bias; }
    void setPseudoStereo(bool on) { mixer_.pseudoStereo = on; }
    double getBias() const { return mixer_.bias; }
    bool isPseudoStereo() const { return mixer_.pseudoStereo; }
    // Set with the clock parked; read by the menu's tests and views.
    float getResonanceDivisor() const { return mixer_.resonanceDivisor; }
    void setVoiceEnabled(int32_t voice, bool on)
    {
        if (voice >= 0 && voice < 3)
            mixer_.voiceEnabled[voice] = on;
    }
    bool isVoiceEnabled(int32_t voice) const { return voice >= 0 && voice < 3 && mixer_.voiceEnabled[voice]; }
    // A divisor of 0 or less is refused (it would make the filter's q infinite).
    void setResonanceDivisor(float divisor);
    bool takeClipHigh() { return takeFlag(mixer_.clipHigh); }
    bool takeClipLow() { return takeFlag(mixer_.clipLow); }
    // The last samples before clamping, oldest first from `index`.
    int32_t getHistory(int32_t index) const { return history_[static_cast<uint32_t>(index) % HistorySize]; }
    uint32_t getHistoryIndex() const { return historyIndex_.load(); }

    // ---- MIDI recording (SID6581_Midi.cpp) ----
    // fileName null or empty: a recording without a file (the voice timeline view).
    void startMidiRecording(const char* fileName, uint64_t duration, int32_t tempo);
    [[gnu::cold, gnu::noinline]] void stopMidiRecording();
    // 0, or the errno of the failed write (the old file is kept).
    int32_t writeMidiFile(int32_t tempo, const std::string& fileName);
    MidiRecordCallback& getMidiRecordCallback() { return midiRecordCallback_; }
    uint64_t getMidiEndCycle() const { return midiEndCycle_.load(); }
    // Any thread: a recording into a named file runs (not just the timeline's notes).
    bool isMidiFileRecording() const
    {
        std::lock_guard<std::mutex> lock(midiLock_);
        return !midiFileName_.empty();
    }

    // ---- Saved state (SID6581_State.cpp) ----
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    void saveState(PlaybackRecorder& recorder);
    bool restoreState(PlaybackRecorder& recorder);
    using NativeMemory::restoreState;
    using NativeMemory::saveState;

    // The voice with every step owed taken: the emulation thread's, or with the
    // clock parked.
    OSC& voice(int32_t index)
    {
        catchUp();
        return voices_[index];
    }
    const OSC& voice(int32_t index) const
    {
        catchUp();
        return voices_[index];
    }
    // Any thread: the recorded note events of a voice (OSC::getNoteEvents).
    std::vector<OSCEvent> getNoteEvents(int32_t voice, uint64_t from, uint64_t to) const
    {
        return voices_[voice].getNoteEvents(from, to);
    }
    const Filter& filterState() const { return filter_; }
    Paddles& paddles() { return paddles_; }
    uint64_t getCurrentCycle() const { return currentCycle_.load(); }
    const std::array<int32_t, ReservedCount>& reserved() const { return reserved_; }
    int32_t getSamplingRate() const { return resampler_.samplingRate; }
    const SIDFilter& filterStage(int32_t type) const;

private:
    void decodeRegister(int32_t index, uint8_t value);
    [[gnu::cold, gnu::noinline]] void paddleEvents(uint64_t cycle);
    // What other threads changed for the clock: a MIDI recording's end (checked in
    // every cycle while one runs), the sample spacing and the trace level (raised by
    // every change of it, and in every cycle while the verbose trace is on).
    static constexpr uint32_t AttentionMidi = 1, AttentionRate = 2, AttentionTrace = 4;
    static constexpr uint32_t AttentionOwn = (1u << AttentionSharedShift) - 1;
    static_assert((AttentionOwn & (AttentionMidi | AttentionRate | AttentionTrace)) ==
                  (AttentionMidi | AttentionRate | AttentionTrace));
    void raiseAttention(uint32_t bits) { attention_.fetch_or(bits, std::memory_order_release); }
    [[gnu::cold, gnu::noinline]] void takeAttention(uint64_t cycle);
    // Mixes the sample due in this cycle and schedules the next one.
    [[gnu::noinline]] void sampleDue();
    // From the start of a cycle with the counter at `counter`: the cycles to the one
    // that mixes, this one counted as the first.
    void scheduleSample(uint64_t counter);
    // The voice steps owed: one per cycle since the voices last stepped, counted by
    // the sample schedule's countdown.
    uint32_t stepsOwed() const { return stepMark_ - resampler_.left; }
    // Steps left owed by the samples of silent voices stay far below 2^32, a
    // sample's cycles (at most 10^9) added.
    static constexpr uint32_t MaxStepsOwed = uint32_t{1} << 30;
    bool voicesSilent() const
    {
        return voices_[0].silentThroughSteps() && voices_[1].silentThroughSteps() && voices_[2].silentThroughSteps();
    }
    // Takes the voice steps owed (the voices as they would be stepped every cycle).
    void catchUp() const
    {
        if (stepsOwed() != 0)
            stepVoices();
    }
    // `ahead`: steps of the current cycle that the countdown does not hold yet.
    [[gnu::noinline]] void stepVoices(uint32_t ahead = 0) const;
    // A source restarted itself in the cycle its top bit rose never shows that bit as
    // one, so it does not restart its own target: the requests are all taken before
    // any restart.
    void hardSyncs() const
    {
        const bool requested[3] = {voices_[0].syncRequested(), voices_[1].syncRequested(),
                                   voices_[2].syncRequested()};
        for (int32_t v = 0; v < 3; ++v)
            if (requested[v] && !requested[(v + 2) % 3])
                voices_[v].syncTarget().hardSync();
    }
    void afterStateLoaded();
    bool setSamplingRate(int32_t rate);
    template <typename Visitor>
    void visitState(Visitor& v);
    bool traceOn() const { return trace_ && trace_->IsTraceOn(TraceModuleSid, TraceLevel::Verbose); }
    static bool takeFlag(Relaxed<bool>& flag)
    {
        const bool was = flag;
        flag = false;
        return was;
    }

    // Mutable: a const look at the voices first takes the steps owed.
    mutable std::array<OSC, 3> voices_;
    Filter filter_;
    Paddles paddles_;
    Mixer mixer_;
    Resampler resampler_;
    // resampler_.left when the voices last stepped, plus the steps owed at a new
    // schedule: stepsOwed() is below 2^32, a mixed sample takes them unless the voices
    // are silent and they are below MaxStepsOwed.
    mutable uint32_t stepMark_ = 1;
    Echo echo_;
    SIDFilterLP lowPass_;
    SIDFilterBP bandPass_;
    SIDFilterHP highPass_;
    std::array<Relaxed<int32_t>, HistorySize> history_{};
    Relaxed<uint32_t> historyIndex_{0};
    std::array<int32_t, ReservedCount> reserved_ = {};
    Relaxed<uint64_t> currentCycle_{0};
    // Not state: the trace context's level bits of this module (all clear without a
    // context), so that the cycle tests one byte.
    const Relaxed<uint8_t>* traceFlags_;

    // ---- Sample hand-off, under audioLock_ ----
    std::mutex audioLock_;
    IAudioSampleCallback* sink_ = nullptr;
    Relaxed<bool> hasSink_{false};  // sink_ != nullptr, read without the lock
    std::array<int16_t, RightDelaySize> rightDelay_ = {};
    uint32_t rightDelayIndex_ = 0;

    // ---- MIDI recording; the name and tempo under midiLock_ ----
    Relaxed<uint64_t> midiEndCycle_{0};  // 0: no recording
    std::atomic<uint32_t> attention_{AttentionRate | AttentionTrace};  // Attention bits
    mutable std::mutex midiLock_;
    std::string midiFileName_;
    int32_t midiTempo_ = 120;
    MidiRecordCallback midiRecordCallback_;

    // ---- not state ----
    PlaybackRecorder* recorder_;
    RunStatusWord* runStatus_ = &ProcessRunStatus();
    BatchBreak* batchBreak_ = nullptr;
};
