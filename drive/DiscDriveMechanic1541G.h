// DiscDriveMechanic1541G: the disc surface and the analogue side of one 1541
// drive, bit by bit after the drive board's read/write circuit.
//
// The disc is 84 half-track slots of GCR bytes, each byte with its own bit-rate
// density. One step is 1/16 of a drive cycle (16 MHz on the board); the drive runs
// 16 steps per cycle while the motor turns.
//
//   density timer   counts steps; at 16 it reloads with the density (0..3) and
//                   clocks UF4, so UF4 counts every 16 - d steps
//   UF4             4-bit counter, cleared by every flux transition; its QB output
//                   (bit 1) clocks the shift register, and UD2's input is 1 only in
//                   counts 0..3 (right after a transition)
//   bit cell        4 UF4 counts: 64, 60, 56, 52 steps for d = 0..3
//   UD2             shift register; ten 1 bits in a row are SYNC
//   UE3             bit counter; byte ready at 8 bits after the end of a SYNC
//   stepper         phases 0..3 from VIA2 port B; one phase step = one half-track
//   carriage        the head follows the stepper's rotor with inertia (stepHead)
//
// Weak bits. With no flux transition UF4 wraps after four cells and shifts a 1
// that is not on the disc (the fourth 0 cell after a 1 reads as 1). Past that the
// read amplifier turns its gain up and picks up noise: each further cell without a
// transition carries a random one (even odds, from the mechanics' seedable
// generator). A random transition restarts UF4 like a real one, so noise never
// forms ten 1 bits in a row (no SYNC on a blank disc), and valid GCR (at most two 0
// bits in a row) is never touched.
//
// Pins to the drive (IDeviceCallback::onOutputChanged): 0 byte ready ("Byte Ready
// (Read)", "Byte Ready (Clear)", "Byte Ready (Write)", "Byte Invalid (Write)", mask
// 1), 1 "Sync Byte" (0 while SYNC is read, mask 1), 2 "Current Track" (half-track,
// 255 at a stop, mask 255), 3 "Motor", 4 "LED", 5 "Disc Modified" (1/0, mask 255).
//
// Threads. The steps run on the emulation thread. Everything that replaces or
// reads the disc as a whole (insertImage, insertDisc, formatEmptyDisc, writeG64,
// buildG64, setTrackSize, loadConfiguration, the restore operations) must run on
// the emulation thread too, or on another thread while the system clock is
// paused: the stepping loop reads the current slot's buffers without a lock. To
// keep that pause short, an image can be read and checked beforehand on any thread
// (G64Disc::Read) and only swapped in (insertDisc), and a disc can be encoded
// while paused (buildG64) and written to its file after the clock runs again.
//
// The disc turns at 300 rpm. A track is read at its bytes' bit rates and wraps at
// its end, so it takes one turn when it holds a turn's bytes: the tracks of a D64,
// of the empty disc and those first written on bare surface (any half-track up to
// the mechanism's stop, past the image's last track too) are that long.
//
// NOT MODELLED: a G64 track of another length turns in its own time (the speed
// correction found at insert is kept and reported but does not change the bit
// timing); the byte and bit position stay as they are when the head changes
// tracks; the motor is at speed at once; writing ignores the write protection (as the
// drive's hardware does: only the sensor bit tells the drive's software); the
// dirty bits are kept, saved and recorded but nothing reads them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/NativeDevice.h"
#include "core/SystemTrace.h"
#include "drive/G64Disc.h"
#include "platform/Random.h"

class PlaybackRecorder;

enum class HeadMode : uint32_t { None = 0, Reading = 1, Writing = 2 };

class DiscDriveMechanic1541G final : public NativeDevice {
public:
    static constexpr int32_t DeviceId = 7;
    static constexpr uint32_t SlotCount = G64Disc::MaxHalfTracks;  // 84 half-tracks
    static constexpr uint32_t StepsPerCycle = 16;
    static constexpr uint64_t NoTrack = ~0ull;  // before the first setCurrentTrack
    static constexpr uint8_t TrackStop = 255;   // "Current Track" when the head hits a stop
    // Drive cycles the carriage takes to move the head by one half-track.
    static constexpr int64_t HeadMoveCycles = 1200;
    // stepHead's cycle when the carriage has long come to rest since the last step.
    static constexpr uint64_t HeadSettled = ~0ull;
    // What stepCycleOwing may owe while byte ready is off (some minutes of turning).
    static constexpr uint32_t NoByteReadySteps = 1u << 30;
    // The density timer clocks UF4 when it reaches this, and reloads.
    static constexpr uint8_t DensityTimerTop = 16;
    // Bit cell length in steps by density: 4 UF4 counts of 16 - d steps.
    static constexpr int32_t CellSteps[4] = {64, 60, 56, 52};
    // Bytes one turn holds at density 0..3 (whole bytes; a turn at density 0 is
    // exactly 6250). A track first written where the disc held none gets this
    // length at the density it is written with.
    static constexpr uint32_t TurnBytes[4] = {6250, 6666, 7142, 7692};

    // One half-track slot; size 0 is no track.
    struct TrackSlot {
        uint64_t size = 0;
        std::vector<uint8_t> data;     // GCR as on the disc, most significant bit first
        std::vector<uint8_t> density;  // bit-rate density 0..3 of each byte
        std::vector<uint8_t> dirty;    // $80 >> n set when bit n of the byte was written
    };

    struct UF4Counter {
        bool overflow = false;    // wrapped since the last flux transition
        bool changedQB = false;   // QB (bit 1) changed in this step
        uint8_t counter = 0;      // 4 bits
        uint8_t counterLast = 0;  // value before the last change
    };

    struct DensityTimer {
        uint8_t counter = 0;  // 0..16
        uint8_t start = 0;    // the density it reloads with
    };

    struct UD2 {
        bool bit = false;   // presented to the shift register
        uint32_t data = 0;  // shift register; the low 10 bits count
    };

    DiscDriveMechanic1541G(const char* name, SystemTrace* trace, uint8_t deviceNumber, IDeviceCallback* callback,
                           PlaybackRecorder* recorder);
    ~DiscDriveMechanic1541G() override;

    // --- Per cycle (DiscDriveMechanic1541G.cpp) ---
    // One drive cycle: 16 read or write steps while the motor turns, by head mode.
    void stepCycle()
    {
        if (!motor_.rotating)
            return;
        if (head_.mode == HeadMode::Reading) {
            if (!readQuietCycle())
                readSteps(StepsPerCycle);
        } else if (head_.mode == HeadMode::Writing) {
            writeSteps(StepsPerCycle);
        }
    }
    // A drive clocked in batches steps through here: a cycle in which nothing
    // outside can see the read side (no byte ready can come, nothing is traced or
    // watched) only adds its steps to the owed ones, and the first cycle that may
    // show something runs them all in one stride. Whatever reads or changes the
    // read side from outside settles first: the setters here do it themselves,
    // the drive calls settle() before its reads and at the end of a batch.
    void stepCycleOwing()
    {
        if (motor_.rotating)
            stepTurningOwing();
    }
    // stepCycleOwing for a cycle in which the motor is known to turn.
    void stepTurningOwing()
    {
        // One subtraction per cycle: the steps owed follow from it (owedSteps).
        stepsUnseen_ -= static_cast<int32_t>(StepsPerCycle);
        if (stepsUnseen_ < 0) [[unlikely]]
            stepCycleSeen();
    }
    // Runs the owed steps for a read of the read side from outside: a read changes
    // nothing, so the steps that may still be owed after them stay as they are.
    void settleForRead()
    {
        const uint32_t steps = owedSteps();
        if (steps == 0)
            return;
        unseenWhenSettled_ = stepsUnseen_;
        readSteps(steps);
    }
    // The steps that followed the last rise of UF4's QB (a shifted bit, or a byte
    // ready in either head mode) up to now, while fewer than two UF4 counts came
    // after it and no flux transition: read right after the cycle that raised byte
    // ready, this places the rise in that cycle.
    uint32_t stepsAfterQBRise() const
    {
        const uint32_t since = rw_.densityTimer.counter - rw_.densityTimer.start;
        return (rw_.uf4.counter & 3) == 3 ? since + (DensityTimerTop - rw_.densityTimer.start) : since;
    }
    // Runs the owed steps.
    void settle()
    {
        const uint32_t steps = owedSteps();
        stepsUnseen_ = 0;
        unseenWhenSettled_ = 0;
        if (steps == 0)
            return;
        readSteps(steps);
    }
    // Most cycles on a track hold one density timer reload and so one UF4 count,
    // and often that count leaves QB as it is (an even count), no bit cell ends and
    // nothing is pending: such a cycle is done here without the stride loop. False:
    // the cycle is not such a one and nothing was done.
    bool readQuietCycle()
    {
        UF4Counter& u = rw_.uf4;
        DensityTimer& t = rw_.densityTimer;
        const uint32_t timer = t.counter + t.start;  // the timer after the cycle's one reload
        if ((u.counter & 1) != 0 || u.changedQB || u.overflow || timer >= DensityTimerTop || t.counter >= DensityTimerTop ||
            head_.bitTime < static_cast<int32_t>(StepsPerCycle) || !slot_)
            return false;
        t.counter = static_cast<uint8_t>(timer);
        head_.bitTime -= StepsPerCycle;
        u.counterLast = u.counter;
        ++u.counter;
        return true;
    }
    void readSteps(uint32_t steps);
    void writeSteps(uint32_t steps);
    void stepRead();
    void stepWrite();

    // --- Head, motor, LED (DiscDriveMechanic1541G.cpp) ---
    // The stepper's phase changes at drive cycle `cycle`. Each phase holds the head
    // at every fourth half-track; the rotor pulls the carriage towards the one
    // nearest to where it is now, at one half-track per HeadMoveCycles. Phases
    // changed faster than the carriage follows therefore pull it back: four quick
    // steps in one direction leave the head where it was, while steps a few
    // milliseconds apart move it a half-track each. Two phases apart with the
    // carriage at rest pull it both ways: it stays. The stops are half-track 0 and
    // the last slot (the mechanism's end, not the image's last track). The read
    // side moves to the target half-track at the phase change.
    void stepHead(uint8_t phase, uint64_t cycle = HeadSettled);
    void setMotor(bool on);
    void setLED(bool on);
    void setCurrentTrack(uint64_t halfTrack);
    void setTrackSize(uint32_t slot, uint64_t size);

    // Fields the drive writes from its VIA2 wiring.
    void setNextWriteByte(uint8_t value) { rw_.nextWriteByte = value; }
    void setWriteByte(uint8_t value) { rw_.writeByte = value; }
    void setByteReadyEnabled(bool on)
    {
        settle();
        rw_.byteReadyEnabled = on;
    }
    // VIA2 port B bits 5-6: the bit rate, also the density timer's reload value.
    void setDataDensity(uint8_t density)
    {
        settle();
        rw_.dataDensity = density & 3;
        rw_.densityTimer.start = density & 3;
    }
    void setHeadMode(HeadMode mode)
    {
        settle();
        head_.mode = mode;
    }
    void setWriteProtection(bool on) { disc_.writeProtection = on; }

    // VIA2 port B as the drive reads it back: bits 0-1 stepper phase, 2 motor, 3
    // LED, 4 write-protect sensor (1 = writeable; 0 while `discChanging`, as the
    // sensor is covered while a disc slides in or out), 5-6 density, 7 SYNC (0
    // while SYNC is read).
    uint8_t portB(bool discChanging = false) const;

    uint8_t deviceNumber() const { return deviceNumber_; }
    uint8_t lastReadByte() const { return rw_.lastReadByte; }
    uint8_t nextWriteByte() const { return rw_.nextWriteByte; }
    uint8_t writeByte() const { return rw_.writeByte; }
    uint8_t dataDensity() const { return rw_.dataDensity; }
    uint8_t stepperValue() const { return head_.stepper; }
    HeadMode headMode() const { return head_.mode; }
    bool isReadingSync() const { return rw_.readingSync; }
    bool isByteReadySet() const { return rw_.byteReadySet; }
    bool isByteReadyEnabled() const { return rw_.byteReadyEnabled; }
    bool isRotating() const { return motor_.rotating; }
    bool isLEDOn() const { return motor_.led; }
    bool isWriteProtected() const { return disc_.writeProtection; }
    bool isDiscModified() const { return disc_.modified; }
    uint64_t currentTrack() const { return head_.currentTrack; }
    int32_t bytePosition() const { return head_.bytePos; }
    int32_t bitPosition() const { return head_.bitPos; }
    int32_t bitTime() const { return head_.bitTime; }
    int32_t bitCount() const { return rw_.bitCount; }
    uint32_t numberOfTracks() const { return disc_.numberOfTracks; }
    uint64_t bytesPerTrack() const { return disc_.bytesPerTrack; }
    double speedCorrection() const { return disc_.speedCorrection; }
    const TrackSlot& slot(uint32_t index) const { return slots_[index]; }
    const UF4Counter& uf4() const { return rw_.uf4; }
    const DensityTimer& densityTimer() const { return rw_.densityTimer; }
    const UD2& ud2() const { return rw_.ud2; }

    // The recorder's two flags: the whole disc was replaced, a bit was written.
    bool tracksReplaced() const { return recording_.tracksReplaced; }
    bool tracksWritten() const { return recording_.tracksWritten; }
    void setTracksReplaced(bool on) { recording_.tracksReplaced = on; }
    void setTracksWritten(bool on) { recording_.tracksWritten = on; }

    // The noise source of the weak bits.
    zarn::platform::Random& random() { return random_; }

    // --- Discs (DiscDriveMechanic1541G_Disc.cpp) ---
    // Reads, checks and swaps in a G64 image (null or 0 bytes: a disc without
    // tracks). A malformed image is refused: false, `error` set, nothing changed.
    bool insertImage(const uint8_t* image, size_t length, std::string* error = nullptr);
    // Swaps in an image read beforehand with G64Disc::Read; `disc` is left empty.
    void insertDisc(G64Disc& disc);
    // An empty disc: tracks 1 to 35, each one turn at its zone's bit rate, all bits 0.
    void formatEmptyDisc();
    // The disc as a G64 image.
    std::vector<uint8_t> buildG64() const;
    // The disc as a D64 image (D64::convertFromGCR): false, with `error` saying
    // why, when the disc holds a track a D64 cannot.
    bool buildD64(std::vector<uint8_t>& image, std::string* error = nullptr) const;
    // Whether a bit was written to the disc since it was inserted (an eject's empty
    // disc counts as inserted) or since setUnsaved(false): what its file does not
    // hold yet. Host side, not part of the disc's state; any thread may ask.
    bool hasUnsavedWrites() const { return unsavedWrites_.load(std::memory_order_relaxed); }
    void setUnsavedWrites(bool unsaved) { unsavedWrites_.store(unsaved, std::memory_order_relaxed); }
    // Saves the disc as a G64 file, replacing the file only when the whole write
    // succeeded. 0, or the system's error number (the old file is kept).
    int32_t writeG64(const std::filesystem::path& path, std::string* error = nullptr) const;

    // --- State (DiscDriveMechanic1541G_State.cpp) ---
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // Chunk "DRM" + the device number's digit.
    void saveState(PlaybackRecorder& recorder);
    bool restoreState(PlaybackRecorder& recorder);
    // Chunk "DRD" + digit: the whole disc. Clears both recorder flags. The drive
    // begins and ends the index entry around it.
    void saveTracks(PlaybackRecorder& recorder);
    bool restoreTrackState(PlaybackRecorder& recorder);
    using NativeMemory::restoreState;
    using NativeMemory::saveState;

    // "18 (34)" for half-track 34, "18#(35)" for 35.
    const char* formatTrackName(uint64_t halfTrack);

private:
    struct Disc {
        uint32_t numberOfTracks = G64Disc::DefaultHalfTracks;
        uint64_t bytesPerTrack = G64Disc::DefaultBytesPerTrack;
        bool modified = false;
        double speedCorrection = 1.0;
        bool writeProtection = false;
    };

    struct Head {
        uint8_t stepper = 0;  // last phase 0..3
        uint64_t currentTrack = NoTrack;
        int32_t bytePos = 0;
        int32_t bitPos = 0;   // 0 = most significant bit
        int32_t bitTime = 0;  // steps left until the next bit cell is read
        HeadMode mode = HeadMode::None;
    };

    // Where the carriage is, in 1/HeadMoveCycles of a half-track, and when that
    // was; `phaseOffset` ties the phases to the half-tracks: half-track h is held
    // by phase (h + phaseOffset) & 3.
    // The cycle is kept modulo 2^32: only the time since the last step counts,
    // and only while the carriage moves.
    struct Carriage {
        int32_t position = 0;
        uint32_t cycle = 0;
        uint8_t phaseOffset = 0;
    };

    struct Motor {
        bool rotating = false;
        bool led = false;
    };

    struct ReadWrite {
        bool byteReadySet = false;
        int32_t bitCount = 0;  // UE3: bits since the last byte boundary
        bool byteReadyEnabled = false;  // VIA2 CA2
        bool readingSync = false;
        uint8_t dataDensity = 0;
        uint8_t lastReadByte = 0;
        uint8_t nextWriteByte = 0;
        uint8_t writeByte = 0;
        UD2 ud2;
        UF4Counter uf4;
        DensityTimer densityTimer;
    };

    struct Recording {
        bool tracksReplaced = false;
        bool tracksWritten = true;
    };

    // DiscDriveMechanic1541G.cpp
    // The steps from now in which no byte ready can come (none when something
    // else may show: tracing, watch conditions, byte ready up, not reading).
    uint32_t stepsBeforeVisible() const;
    uint32_t stepsBeforeShiftInStep(uint32_t shifts) const;
    // stepCycleOwing's cycle that runs: the owed steps and its own.
    void stepCycleSeen();
    void densityTimerStep();
    template <bool Track>
    void readStrides(uint32_t steps);
    uint32_t readQuietCells(uint32_t steps, uint32_t cell);
    void clockUF4();
    void clockUF4Pair();
    [[gnu::cold]] void traceOverflow();
    void endBitCell();
    void fluxTransition();
    void shiftQB();  // a QB edge: shiftIn when it rises, clearByteReady when it falls
    void shiftIn();
    void clearByteReady();
    void advancePosition();
    // Bytes the head passes in one turn over the current slot: its size, or on
    // surface without a track the bytes of a turn at density 0.
    uint64_t turnLength() const { return slot_->size ? slot_->size : TurnBytes[0]; }
    // A first write on a slot without a track lays one down: a turn at the
    // density written, no flux yet.
    void layTrack();
    void notify(const char* name, int32_t pin, uint32_t value, uint32_t mask);
    // Moves the carriage towards the current track up to `cycle`.
    void moveCarriage(uint64_t cycle);
    // The carriage rests on the current track, held by the stepper's phase.
    void carriageAtRest();
    // The half-track under the head changes (a step, an insert, a restore).
    void moveHead(uint64_t halfTrack);
    bool traceOn(TraceLevel level) const { return trace_ && trace_->IsTraceOn(TraceModuleGlobal, level); }
    void modifyDisc(bool modified);
    // Motor and LED: trace "Motor[ON]", notify the pin, store, all on a change only.
    void setSwitch(bool& field, bool on, const char* name, int32_t pin);
    void emptySlots();
    // Read-only looks at the slots that hold a track (empty views for the others).
    std::array<G64TrackView, SlotCount> trackViews() const;

    // DiscDriveMechanic1541G_State.cpp
    template <typename Visitor>
    void visitConfiguration(Visitor& v);
    void sanitize(const ConfigurationMap* from = nullptr);
    uint32_t chunkTag(char a, char b, char c) const;

    uint8_t deviceNumber_;
    std::array<TrackSlot, SlotCount> slots_;
    Disc disc_;
    Head head_;
    Motor motor_;
    ReadWrite rw_;
    Recording recording_;
    Carriage carriage_;
    zarn::platform::Random random_;
    std::atomic<bool> unsavedWrites_{false};  // not state: see hasUnsavedWrites

    // --- not state ---
    TrackSlot* slot_ = nullptr;  // slot of the current track, or none
    // How many more steps stepCycleOwing may owe, and what that was when none were
    // owed: each owing cycle takes its steps off the first only, so the steps owed
    // are the difference.
    int32_t stepsUnseen_ = 0;
    int32_t unseenWhenSettled_ = 0;
    uint32_t owedSteps() const { return static_cast<uint32_t>(unseenWhenSettled_ - stepsUnseen_); }
    [[maybe_unused]] PlaybackRecorder* recorder_;
    char trackName_[32] = {};
};
