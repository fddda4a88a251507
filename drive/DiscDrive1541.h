// DiscDrive1541: one Commodore 1541 floppy drive as a system of its own: a 6502,
// 2 KB of RAM, the two 8 KB DOS ROM halves, two VIA 6522 and the bit-level disc
// mechanics, on the C64's IEC serial bus as device 8 or 9.
//
// Memory map of the drive's data bus:
//   $0000-$07FF RAM (the board decodes no mirror of it at $0800)
//   $1800-$1BFF VIA1 (serial)  $1C00-$1FFF VIA2 (mechanics); registers repeat every 16
//   $C000-$DFFF ROM low        $E000-$FFFF ROM high; the rest reads open bus: the
//   data bus as the 6502's previous cycle left it. For LDA abs that is the address's
//   high byte, just fetched; for LDA $07FF,X (X >= 1) the byte the page-crossing
//   dummy read took from $07xx
//
// Wiring (DiscDrive1541_Wiring.cpp):
//   VIA1 PB0 DATA in, PB1 DATA out, PB2 CLOCK in, PB3 CLOCK out, PB4 ATN acknowledge,
//        PB5-6 device address jumpers, PB7 ATN in; CA1 ATN in (edge)
//   DATA out is gated by the ATN acknowledge circuit: the drive holds DATA low while
//        (ATN low) differs from PB4, whatever PB1 says
//   VIA2 PB0-1 stepper phases, PB2 motor, PB3 LED, PB4 write-protect sensor,
//        PB5-6 bit-rate density, PB7 SYNC (low active); PA read/write data;
//        CA1 byte ready (also the 6502's SO pin: sets V from the cycle after phi1
//        samples it); CA2 byte ready enable;
//        CB2 head mode (1 read, 0 write); both VIA IRQs to the 6502's IRQ
//
// The drive's clock: the board's 16 MHz crystal divided by 16, 1,000,000 Hz whatever
// the C64 runs at. The drive is clocked once per machine cycle (its slot) and runs
// there the drive cycles that fall into it: one, and a second one in 10,621 of
// 709,379 slots at PAL (17,734,475 / 18 = 985,248 Hz), none in 15,909 of 715,909
// slots at NTSC (14,318,180 / 14 = 1,022,727 Hz, about one in 45). Which slots those
// are follows from the machine cycle's number alone (see OddSlot). The processor
// counts drive cycles: its cycle numbers run on by one per drive cycle (a skipped
// slot moves its interrupt times with them), never below the machine cycle's.
// One drive cycle: 16 steps of the mechanics while the motor turns; the 6502; VIA1;
// VIA2; the recorder's track records.
//
// Threads. The emulation thread clocks the drive. insertDisc, ejectDisc, powerOn,
// powerOff, setWriteProtection and saveDisc may come from any thread: they park the
// system clock (setClock) around the part that touches the running machine, so the
// mechanics never read a track buffer that is being replaced. A G64 image is read
// and checked before the clock is parked, and a saved disc is encoded while parked
// and written after. The disc name is guarded by its own lock for listeners.
//
// NOT MODELLED: the VIAs are not reset with the processor (the DOS programs them
// again after every reset); the LED's glow at power-on (VIA2's port B starts with
// its outputs set, so the LED stays dark until the DOS lights it); the drive's own
// RESET from the bus; SRQ; the performance-delay values are kept and saved but
// change nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/BankSlot.h"
#include "core/IDeviceCallback.h"
#include "core/INativeMemoryWriteCallback.h"
#include "core/MOS6502.h"
#include "core/NativeDataBus.h"
#include "core/NativeMemory.h"
#include "core/Relaxed.h"
#include "core/SystemBase.h"
#include "drive/DiscDriveMechanic1541G.h"
#include "drive/IDiscReceiver.h"
#include "drive/IIEC.h"
#include "drive/MOS6522.h"

class PlaybackRecorder;
class SerialBus;
class SystemClock;

class DiscDrive1541 final : public SystemBase,
                            public INativeMemoryWriteCallback,
                            public IDeviceCallback,
                            public IIEC,
                            public IDiscReceiver {
public:
    // Trace modules of the drive's context.
    static constexpr int32_t ModuleGlobal = 0;
    static constexpr int32_t ModuleCPU = 1;
    static constexpr int32_t ModuleMemory = 2;
    static constexpr int32_t ModuleVIA = 4;
    static constexpr int32_t ModuleSerial = 10;

    // IInfoCallback ids (byte: the device number; data: a 32-bit value, power: one byte).
    static constexpr uint32_t InfoLED = 1;
    static constexpr uint32_t InfoHalfTrack = 2;
    static constexpr uint32_t InfoMotor = 3;
    static constexpr uint32_t InfoDiscModified = 4;
    static constexpr uint32_t InfoPower = 8;
    // IShortInfoCallback ids.
    static constexpr uint32_t ShortInfoHalfTrack = 0x20000001;
    static constexpr uint32_t ShortInfoLED = 0x20000002;
    static constexpr uint32_t ShortInfoMotor = 0x20000003;
    static constexpr uint32_t ShortInfoDiscModified = 0x20000004;
    static constexpr uint32_t ShortInfoDiscName = 0x20000005;

    static constexpr int32_t RamBytes = 2048;
    static constexpr size_t RomBytes = 8192;
    static constexpr int32_t Via1DeviceId = 1;
    static constexpr int32_t Via2DeviceId = 2;
    // The write-protect sensor stays covered this long after a disc goes in or out.
    static constexpr uint64_t DiscChangeCycles = 250000;
    // The odd slots (a second drive cycle at PAL, none at NTSC): slot `c` is odd
    // when floor((c + 1) * n / m) > floor(c * n / m); n of every m slots are.
    struct SlotRatio {
        uint64_t n, m;
    };
    static constexpr SlotRatio PalExtra{10621, 709379};  // 18,000,000 / 17,734,475 - 1
    static constexpr SlotRatio NtscSkip{15909, 715909};  // 1 - 14,000,000 / 14,318,180
    static bool OddSlot(uint64_t cycle, bool ntsc)
    {
        const SlotRatio r = ntsc ? NtscSkip : PalExtra;
        return (cycle + 1) * r.n % r.m < r.n;
    }
    // The first odd slot at or after `cycle`.
    static uint64_t NextOddSlot(uint64_t cycle, bool ntsc)
    {
        const SlotRatio r = ntsc ? NtscSkip : PalExtra;
        const uint64_t before = cycle * r.n / r.m;
        return ((before + 1) * r.m + r.n - 1) / r.n - 1;
    }
    static constexpr uint32_t PerformanceDelayTimeoutStart = 10000000;
    // Recorder rows of the track-change records.
    static constexpr uint32_t TrackRowDrive8 = 6;
    static constexpr uint32_t TrackRowDrive9 = 7;

    // The ROM images are copied (at most 8192 bytes each; a shorter image fills only
    // its length). The bus and the recorder are not owned and may be null.
    DiscDrive1541(const uint8_t* romLow, size_t romLowLength, const uint8_t* romHigh, size_t romHighLength,
                  uint8_t deviceNumber, SerialBus* bus, const std::string& logFolder, const char* systemName,
                  PlaybackRecorder* recorder);
    ~DiscDrive1541() override;

    // --- SystemBase (DiscDrive1541.cpp) ---
    void clock(uint64_t cycle) override;
    void clockInBatch(uint64_t cycle) override;
    void clockRunInBatch(uint64_t first, uint64_t end) override;
    void endBatch() override;
    void reset(bool hard) override;
    const char* getName() const override { return "1541"; }
    NativeDataBus* getDataBus() override { return &dataBus_; }
    MOS6502* getCPU() override { return &cpu_; }

    // --- Power, disc and services (DiscDrive1541.cpp) ---
    void powerOn();
    void powerOff();
    // IDiscReceiver: replaces the disc by a G64 image (null: a disc without tracks).
    // A malformed image is refused with an error trace and the disc stays.
    void insertDisc(const char* name, const uint8_t* image, size_t length) override;
    // The same, telling whether the image was taken.
    bool insertDiscImage(const char* name, const uint8_t* image, size_t length, std::string* error = nullptr);
    // Takes the disc out: the mechanics hold an empty, unformatted disc named "Empty".
    void ejectDisc();
    // Writes the disc in the format its file name names: a D64 for ".d64" (in any
    // case), a G64 for any other name; the file is replaced only when the whole write
    // succeeded. 0, or the system's error number with `error` saying why, or
    // SaveFormatRefused when a D64 cannot hold the disc (a track that is not standard:
    // the error names it). A save clears the unsaved writes
    // (DiscDriveMechanic1541G::hasUnsavedWrites).
    static constexpr int32_t SaveFormatRefused = -1;
    int32_t saveDisc(const std::string& path, std::string* error = nullptr);
    // Whether the disc in the drive was written since it was inserted or last saved.
    bool hasUnsavedWrites() const { return mechanics_.hasUnsavedWrites(); }
    void setWriteProtection(bool on);
    void setOperationComment(int32_t address, const char* text);
    // The clock to park around changes from other threads; null: none is parked.
    void setClock(SystemClock* clock) { clock_ = clock; }
    SystemClock* getClock() const { return clock_; }
    // The serial bus this drive was created on; RemoveDiscDrive clears it.
    SerialBus* getSerialBus() const { return bus_; }
    void detachSerialBus() { bus_ = nullptr; }

    std::string getDiscName() const;
    uint8_t getDeviceNumber() const { return deviceNumber_; }
    int32_t getConnectionId() const { return serial_.connectionId; }
    uint64_t getCurrentCycle() const { return cycle_; }
    DiscDriveMechanic1541G& getMechanics() { return mechanics_; }
    MOS6522& getVIA1() { return via1_; }
    MOS6522& getVIA2() { return via2_; }
    NativeMemory& getRAM() { return ram_; }

    // --- IIEC and IDeviceCallback (DiscDrive1541_Wiring.cpp) ---
    void setConnection(int32_t index) override { serial_.connectionId = index; }
    void onLinesChanged(int32_t source, uint8_t atn, uint8_t clock, uint8_t data) override;
    void onOutputChanged(NativeDevice* device, const char* name, int32_t pin, uint32_t value, uint32_t mask) override;
    bool onReadInput(NativeDevice* device, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask) override;
    // Drives DATA through the ATN acknowledge gate; the DATA line level that results.
    uint8_t updateDataLine();

    // --- DOS job and command trace (DiscDrive1541_Trace.cpp) ---
    void onWrite(NativeMemory* memory, int32_t address, int32_t value) override;
    // The RAM the trace reads (job queue .. DOS command code): only writes there call
    // onWrite, so the DOS's other RAM writes skip the call. The zero page and stack
    // between the job queue and the command buffer take nearly all of the DOS's
    // writes and are left out.
    static constexpr int32_t TracedRamFirst = 0x0000, TracedRamLast = 0x022A;
    static constexpr int32_t UntracedRamFirst = 0x0005, UntracedRamLast = 0x01FF;

    // --- State (DiscDrive1541_State.cpp) ---
    // A map whose "RAM" block does not fit the drive's RAM is refused whole.
    bool loadConfiguration(ConfigurationMap& map) override;
    // Whether the saved map's memory block ("RAM") fits the RAM's fixed range; else
    // `block` names it and `why` says how.
    bool memoryBlocksFit(const ConfigurationMap& map, std::string* block, std::string* why) const;
    void saveConfiguration(ConfigurationMap& map) override;
    void saveState() override;
    void saveTrackState(bool requested) override { saveTracks(requested); }
    bool restoreState() override;
    bool restoreTrackState(uint64_t) override;
    void saveTracks(bool requested);
    void restoreTracks(uint64_t cycle);

    // The application writes it when it switches the C64 between PAL and NTSC.
    Relaxed<bool> isNTSC{false};

private:
    class ClockPause;

    // The IEC side as the drive last saw and drove it (1 released, 0 low).
    struct Serial {
        int32_t connectionId = -1;
        int32_t dataOut = 1;
        int32_t clockOut = 1;
        bool atnAck = false;
        int32_t dataIn = 1;
        int32_t clockIn = 1;
        int32_t atnIn = 1;
    };
    struct DiscChange {
        bool pending = false;  // the write-protect sensor still shows the change
        uint64_t cycle = 0;
    };
    struct PerformanceDelay {
        uint32_t timeout = PerformanceDelayTimeoutStart;
        uint32_t delay = 20;
        uint32_t counter = 0;
    };

    // DiscDrive1541.cpp
    template <bool InBatch>
    void clockCycle(uint64_t cycle);
    [[gnu::cold]] void feedCycle(uint64_t cycle);
    // The slot of machine cycle `cycle`: the C64's line change due there, then the
    // drive cycles that fall into it.
    template <bool InBatch, bool Conditions>
    void runSlot(uint64_t cycle);
    // The motor's state for a whole batch cycle, when the caller knows it (Turning
    // and Still only in batches without conditions). `ahead`: ahead_ as it is.
    // Without ClockVIAs the VIAs are in a run of theirs (beginRun) and the processor's
    // conditionsActive is false (clockRunInBatch). StillQuiet: the
    // motor still and SO not pulled (overflow_ None): as nothing steps, no byte ready
    // can pull it in the cycle, so the cycle skips the test.
    enum class Motor { Unknown, Turning, Still, StillQuiet };
    template <bool InBatch, bool Conditions, Motor State = Motor::Unknown, bool ClockVIAs = true>
    void runCycle(uint64_t cycle, uint64_t ahead);
    [[gnu::cold]] void skipSlot(uint64_t cycle);
    [[gnu::cold]] void stepOverflow();
    // NextOddSlot, kept while the cycles asked for stay between the last one asked
    // and the odd slot found (it follows from the cycle's number: no state).
    uint64_t nextOddSlot(uint64_t cycle, bool ntsc)
    {
        if (cycle < oddFrom_ || cycle > oddNext_ || ntsc != oddNtsc_) [[unlikely]] {
            oddFrom_ = cycle;
            oddNext_ = NextOddSlot(cycle, ntsc);
            oddNtsc_ = ntsc;
        }
        return oddNext_;
    }
    void mapDataBus();
    void replaceDisc(const char* name, G64Disc* disc);
    void formatEmpty();
    void setDiscName(const char* name);
    void notifyDiscName(bool named);
    void notifyState(uint32_t shortId, uint64_t shortValue, uint32_t infoId, int32_t value);
    [[gnu::cold]] void recorderStep(bool recording, uint64_t cycle);
    [[gnu::cold]] void traceSkippedCycle(uint64_t cycle);

    // DiscDrive1541_Wiring.cpp
    uint8_t dataLineLevel() const;
    uint8_t driveDataLine(const char* reason);
    void via1Output(uint32_t value, uint32_t mask);
    void via2Output(int32_t pin, uint32_t value, uint32_t mask);
    void mechanicsOutput(int32_t pin, uint32_t value, uint32_t mask);
    uint32_t via1PortB() const;
    uint32_t via2PortB();
    bool serialTraceOn() const { return getTrace().IsTraceOn(ModuleSerial, TraceLevel::Info); }

    // DiscDrive1541_Trace.cpp
    [[gnu::cold]] void traceJob(int32_t buffer);
    [[gnu::cold]] void traceCommandBuffer();
    [[gnu::cold]] void traceDosCommand();

    // DiscDrive1541_State.cpp
    uint32_t trackRow() const { return deviceNumber_ == 9 ? TrackRowDrive9 : TrackRowDrive8; }
    void aheadFromRestoredCycles() { ahead_ = cpu_.CPUCycle > cycle_ ? cpu_.CPUCycle - cycle_ : 0; }
    uint32_t chunkTag(char a, char b, char c) const;
    void takeConnectionFromBus();

    uint8_t deviceNumber_;
    uint64_t cycle_ = 0;

    // Owned parts, in the order they are built.
    NativeDataBus dataBus_;
    DiscDriveMechanic1541G mechanics_;
    NativeMemory ram_;
    NativeMemory romLow_;
    NativeMemory romHigh_;
    MOS6522 via1_;
    MOS6522 via2_;
    MOS6502 cpu_;
    // Addresses no chip decodes: a read gives the byte the data bus still holds (the
    // processor's last one, see above), writes vanish.
    class OpenBus final : public INativeMemory {
    public:
        explicit OpenBus(const MOS6502* processor) : processor_(processor) {}
        int32_t getStart() const override { return 0; }
        int32_t getEnd() const override { return 0xFFFF; }
        bool isWriteable(int32_t) const override { return false; }
        int32_t read(int32_t) override { return processor_->busByte() & 0xFF; }
        int32_t readWord(int32_t address) override { return read(address) | read(address + 1) << 8; }
        void write(int32_t, int32_t) override {}
        int32_t peek(int32_t address) override { return read(address); }
        void poke(int32_t, int32_t) override {}
        SystemTrace* getTrace() const override { return nullptr; }

    private:
        const MOS6502* processor_;
    };
    OpenBus openBus_{&cpu_};
    BankSlot ramSlot_, romLowSlot_, romHighSlot_, via1Slot_, via2Slot_, openBusSlot_;

    Serial serial_;
    DiscChange discChange_;
    PerformanceDelay performance_;
    // Byte ready pulled SO: in the last drive cycle (Edge), or sampled already and
    // V set at the start of the next drive cycle (Due).
    enum class Overflow : uint8_t { None, Edge, Due };
    Overflow overflow_ = Overflow::None;

    // --- not state ---
    SerialBus* bus_;             // not owned
    SystemClock* clock_ = nullptr;  // not owned
    bool peeking_ = false;  // reading the bus for a trace text: sensors keep their state
    // How far the processor's cycle numbers run ahead of the machine cycle's: the
    // second drive cycles of PAL slots. A restore works it out from the two cycles.
    uint64_t ahead_ = 0;
    uint64_t oddFrom_ = 1, oddNext_ = 0;  // nextOddSlot's last answer (none yet)
    // The end of a batch run with the motor's state known; a change of the motor
    // sets it to 0, a VIA's next full clock lowers it to the cycle after it.
    uint64_t runEnd_ = 0;
    bool oddNtsc_ = false;
    mutable std::mutex nameLock_;
    std::string discName_ = "-";
};

// Names for drive addresses on the data bus and comments for DOS routines.
void AddDriveMemoryLabels(DiscDrive1541& drive);
