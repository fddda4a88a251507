// DiscDrive1541: construction, the drive cycle, power, discs and notifications.
#include "drive/DiscDrive1541.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "core/TraceCondition.h"
#include "drive/SerialBus.h"
#include "platform/Files.h"

// Parks the system clock between two cycles for the scope, when a clock runs on a
// thread of its own and the caller is not that thread; a clock parked already by
// someone else is left to them.
class DiscDrive1541::ClockPause {
public:
    explicit ClockPause(const DiscDrive1541& drive) : clock_(drive.clock_)
    {
        if (clock_ && clock_->IsThreadAlive() && !clock_->IsEmulationThread() && !clock_->IsPaused())
            paused_ = clock_->Pause();
    }
    ~ClockPause()
    {
        if (paused_)
            clock_->Resume();
    }
    ClockPause(const ClockPause&) = delete;
    ClockPause& operator=(const ClockPause&) = delete;

private:
    SystemClock* clock_;
    bool paused_ = false;
};

namespace {

size_t romLength(size_t length) { return std::min(length, DiscDrive1541::RomBytes); }

}  // namespace

DiscDrive1541::DiscDrive1541(const uint8_t* romLow, size_t romLowLength, const uint8_t* romHigh,
                             size_t romHighLength, uint8_t deviceNumber, SerialBus* bus,
                             const std::string& logFolder, const char* systemName, PlaybackRecorder* recorder)
    : SystemBase(systemName, logFolder, recorder),
      deviceNumber_(deviceNumber),
      dataBus_(&getTrace()),
      mechanics_("DiscDriveMechanic", &getTrace(), deviceNumber, this, recorder),
      ram_(true, "RAM", 0x0000, RamBytes - 1, nullptr, 0, &getTrace()),
      romLow_(false, "Kernal", 0xC000, 0xDFFF, romLow, romLow ? romLength(romLowLength) : 0, &getTrace()),
      romHigh_(false, "Kernal", 0xE000, 0xFFFF, romHigh, romHigh ? romLength(romHighLength) : 0, &getTrace()),
      via1_("VIA1", 0x1800, 0x180F, Via1DeviceId, &getTrace()),
      via2_("VIA2", 0x1C00, 0x1C0F, Via2DeviceId, &getTrace()),
      cpu_(this, dataBus_, &getTrace()),
      bus_(bus)
{
    SystemTrace& trace = getTrace();
    trace.RegisterModule(ModuleGlobal, "Global", TraceLevel::Info);
    trace.RegisterModule(ModuleCPU, "CPU", TraceLevel::Warning);
    trace.RegisterModule(ModuleMemory, "Memory", TraceLevel::Warning);
    trace.RegisterModule(3, "-", TraceLevel::Warning);
    trace.RegisterModule(ModuleVIA, "VIA", TraceLevel::Warning);
    for (int32_t module = 5; module <= 9; ++module)
        trace.RegisterModule(module, "-", TraceLevel::Warning);
    trace.RegisterModule(ModuleSerial, "Serial", TraceLevel::Warning);
    trace.RegisterModule(11, "-", TraceLevel::Warning);

    // A ROM half without image bytes holds zeros, not the RAM's power-on pattern.
    if (!romLow)
        std::fill_n(romLow_.getCells(), RomBytes, 0);
    if (!romHigh)
        std::fill_n(romHigh_.getCells(), RomBytes, 0);

    mapDataBus();
    ram_.setWriteCallback(this, TracedRamFirst, TracedRamLast, UntracedRamFirst, UntracedRamLast);

    // The DOS's data directions before it sets them itself: VIA1 PB1, PB3, PB4 and
    // PB7 and all of port A are outputs; VIA2 PB0-3, PB5-6 and all of port A.
    via1_.writeRegister(0x1802, 0x1A);
    via1_.writeRegister(0x1803, 0xFF);
    via2_.writeRegister(0x1C02, 0x6F);
    via2_.writeRegister(0x1C03, 0xFF);
    via1_.setDeviceCallback(this);
    via2_.setDeviceCallback(this);
    via1_.attachRuns(&cycle_, &runEnd_);
    via2_.attachRuns(&cycle_, &runEnd_);

    AddDriveMemoryLabels(*this);

    via1_.setInterruptLines(&cpu_);
    via2_.setInterruptLines(&cpu_);
    cpu_.init();
    cpu_.reset(true);

    replaceDisc(nullptr, nullptr);
}

DiscDrive1541::~DiscDrive1541()
{
    // A drive still on the bus must never be called once it is gone.
    if (bus_)
        bus_->disconnectDevice(this);
}

void DiscDrive1541::mapDataBus()
{
    ramSlot_.set(&ram_, &ram_);
    romLowSlot_.set(&romLow_, nullptr);
    romHighSlot_.set(&romHigh_, nullptr);
    via1Slot_.set(&via1_, &via1_);
    via2Slot_.set(&via2_, &via2_);
    openBusSlot_.set(&openBus_, nullptr);
    dataBus_.map(0x0000, 0xFFFF, &openBusSlot_);
    dataBus_.map(0x0000, 0x07FF, &ramSlot_);
    dataBus_.map(0x1800, 0x1BFF, &via1Slot_);
    dataBus_.map(0x1C00, 0x1FFF, &via2Slot_);
    dataBus_.map(0xC000, 0xDFFF, &romLowSlot_);
    dataBus_.map(0xE000, 0xFFFF, &romHighSlot_);
}

// --- The drive cycle ---

void DiscDrive1541::clock(uint64_t cycle)
{
    clockCycle<false>(cycle);
}

void DiscDrive1541::clockInBatch(uint64_t cycle)
{
    clockCycle<true>(cycle);
}

void DiscDrive1541::clockRunInBatch(uint64_t first, uint64_t end)
{
    SystemTrace& trace = getTrace();
    // A stretch of more than one cycle runs behind the C64 while nobody watches the
    // cycles, and nothing in it sets conditions, switches the standard or writes the
    // C64's side of the bus: all three are taken once. Between two odd slots, and
    // up to a C64 write coming due, every slot holds one plain drive cycle.
    // A run's cycles leave the processor's conditionsActive as they find it (false): a
    // stretch right after the conditions went still finds the last cycle's true, and
    // takes the cycles one by one (the first stores false).
    if (trace.HasConditions() || cpu_.conditionsActive) [[unlikely]] {
        for (uint64_t cycle = first; cycle < end; ++cycle) {
            trace.cycle = cycle;
            clockCycle<true>(cycle);
        }
        return;
    }
    const bool ntsc = isNTSC;
    uint64_t due = bus_ ? bus_->cpuLinesDue() : SerialBus::NoneDue;
    uint64_t cycle = first;
    while (cycle < end) {
        const uint64_t odd = nextOddSlot(cycle, ntsc);
        const uint64_t plainEnd = std::min({end, odd, std::max(due, cycle)});
        const uint64_t ahead = ahead_;  // only odd slots move it
        // The motor goes on or off only through a VIA2 port write, whose notification
        // ends the run after that cycle (mechanicsOutput): a run knows the motor's state.
        // The VIAs' clocks are left out up to the first full one (a VIA that moves
        // its next full clock earlier ends the run there) and taken after the run's
        // last cycle, in the order of a cycle's clocks.
        while (cycle < plainEnd) {
            runEnd_ = std::min<uint64_t>(plainEnd,
                                         cycle + std::min(via1_.runCyclesMax(), via2_.runCyclesMax()));
            via1_.beginRun(cycle);
            via2_.beginRun(cycle);
            if (mechanics_.isRotating()) {
                for (; cycle < runEnd_; ++cycle) {
                    trace.cycle = cycle;
                    runCycle<true, false, Motor::Turning, false>(cycle, ahead);
                }
            } else if (overflow_ == Overflow::None) {
                for (; cycle < runEnd_; ++cycle) {
                    trace.cycle = cycle;
                    runCycle<true, false, Motor::StillQuiet, false>(cycle, ahead);
                }
            } else {
                // A byte ready just before the motor stopped: V is still due.
                for (; cycle < runEnd_; ++cycle) {
                    trace.cycle = cycle;
                    runCycle<true, false, Motor::Still, false>(cycle, ahead);
                }
            }
            via1_.endRun(cycle);
            via2_.endRun(cycle);
        }
        if (cycle == end)
            break;
        trace.cycle = cycle;
        if (cycle >= due) {
            bus_->applyCPULines();
            due = SerialBus::NoneDue;
        }
        if (cycle == odd) {
            if (ntsc) {
                skipSlot(cycle);
            } else {
                runCycle<true, false>(cycle, ahead_);
                ++ahead_;
                runCycle<true, false>(cycle, ahead_);
            }
        } else {
            runCycle<true, false>(cycle, ahead_);
        }
        ++cycle;
    }
}

// Conditions come and go with the debugger: while none are set, one test covers
// them and the cycle runs without their feeds.
template <bool InBatch>
inline void DiscDrive1541::clockCycle(uint64_t cycle)
{
    if (getTrace().HasConditions()) [[unlikely]] {
        feedCycle(cycle);
        runSlot<InBatch, true>(cycle);
        return;
    }
    runSlot<InBatch, false>(cycle);
}

void DiscDrive1541::feedCycle(uint64_t cycle)
{
    getTrace().FeedCondition(TraceVarCpuC, static_cast<int64_t>(cycle));
}

template <bool InBatch, bool Conditions>
inline void DiscDrive1541::runSlot(uint64_t cycle)
{
    if (bus_ && cycle >= bus_->cpuLinesDue()) [[unlikely]]
        bus_->applyCPULines();
    const bool ntsc = isNTSC;
    if (cycle == nextOddSlot(cycle, ntsc)) [[unlikely]] {
        if (ntsc) {
            skipSlot(cycle);
            return;
        }
        runCycle<InBatch, Conditions>(cycle, ahead_);
        ++ahead_;
    }
    runCycle<InBatch, Conditions>(cycle, ahead_);
}

void DiscDrive1541::skipSlot(uint64_t cycle)
{
    performPendingReset();
    cycle_ = cycle;
    traceSkippedCycle(cycle);
    // The processor's cycle numbers jump this machine cycle; its interrupt times go
    // with them, so that an interrupt still waits as many drive cycles.
    if (cpu_.CPUCycle + 1 == cycle + ahead_) {
        ++cpu_.IRQCycle;
        ++cpu_.NMICycle;
        if (cpu_.IRQPolledUntil != 0)
            ++cpu_.IRQPolledUntil;
    }
}

// In a batch the recorder is idle (the clock ends a batch after any cycle that finds
// it otherwise), so its state is not read there.
template <bool InBatch, bool Conditions, DiscDrive1541::Motor State, bool ClockVIAs>
inline void DiscDrive1541::runCycle(uint64_t cycle, uint64_t ahead)
{
    performPendingReset();
    cycle_ = cycle;
    if constexpr (State != Motor::StillQuiet)
        if (overflow_ != Overflow::None) [[unlikely]]
            stepOverflow();

    PlaybackRecorder* recorder = InBatch ? nullptr : getRecorder();
    const RecorderState state = recorder ? recorder->State() : RecorderState::Idle;

    // In a batch, and with no conditions to feed, the mechanics may owe the steps
    // nobody sees (settled before any read and at the batch's end).
    if constexpr (State == Motor::Still || State == Motor::StillQuiet) {
    } else if constexpr (State == Motor::Turning) {
        mechanics_.stepTurningOwing();
    } else if constexpr (InBatch && !Conditions) {
        mechanics_.stepCycleOwing();
    } else {
        mechanics_.settle();
        mechanics_.stepCycle();
    }
    // The drive cycle's number: the machine cycle's and the second drive cycles of
    // the PAL slots so far.
    if constexpr (ClockVIAs)
        cpu_.clock(cycle + ahead, Conditions);
    else
        cpu_.clockUnwatched(cycle + ahead);  // a run: conditionsActive is false already
    if constexpr (ClockVIAs) {
        via1_.clock(cycle);
        via2_.clock(cycle);
    }

    if (state == RecorderState::Recording || state == RecorderState::Replaying) [[unlikely]]
        recorderStep(state == RecorderState::Recording, cycle);
}

// The 6502 samples SO at the end of phi1, the first 8 of a drive cycle's 16
// mechanics steps, and V is set from the cycle after the sample: an edge in the
// first half of the last cycle sets V for this one, an edge in its second half
// (sampled in this cycle) for the next. Runs before this cycle's mechanics steps,
// so theirs are the last cycle's.
void DiscDrive1541::stepOverflow()
{
    if (overflow_ == Overflow::Edge &&
        mechanics_.stepsAfterQBRise() < DiscDriveMechanic1541G::StepsPerCycle / 2) {
        overflow_ = Overflow::Due;  // sampled in this cycle's phi1
        return;
    }
    overflow_ = Overflow::None;
    cpu_.FlagV = true;
    if (cpu_.conditionsActive)
        getTrace().FeedCondition(TraceVarCpuFlagV, 1);
}

void DiscDrive1541::endBatch()
{
    mechanics_.settle();
}

void DiscDrive1541::traceSkippedCycle(uint64_t cycle)
{
    if (getTrace().IsTraceOn(ModuleGlobal, TraceLevel::Debug))
        getTrace().TraceDebug(ModuleGlobal, "Skip cycle[%llu] for C64 NTSC speed",
                              static_cast<unsigned long long>(cycle));
}

void DiscDrive1541::recorderStep(bool recording, uint64_t cycle)
{
    if (recording) {
        if (mechanics_.tracksReplaced())
            saveTracks(false);
    } else {
        restoreTracks(cycle);
    }
}

void DiscDrive1541::reset(bool hard)
{
    if (hard)
        ram_.fillPowerOnPattern();
    cpu_.reset(hard);
    performance_.timeout = PerformanceDelayTimeoutStart;
}

// --- Power ---

void DiscDrive1541::powerOn()
{
    {
        ClockPause pause(*this);
        if (bus_)
            bus_->setConnected(serial_.connectionId, true);
        reset(true);
    }
    const uint8_t on = 1;
    if (getInfoDispatcher().count() > 0)
        getInfoDispatcher().OnInfo(InfoPower, deviceNumber_, &on, 1);
}

void DiscDrive1541::powerOff()
{
    {
        ClockPause pause(*this);
        if (bus_) {
            // Off the lines first, so releasing them reaches nobody.
            bus_->setConnected(serial_.connectionId, false);
            bus_->setConnectionClock(serial_.connectionId, 1);
            bus_->setConnectionData(serial_.connectionId, 1);
        }
        serial_.clockOut = 1;
        serial_.dataOut = 1;
        ram_.fillPowerOnPattern();
        mechanics_.setMotor(false);
        mechanics_.setLED(false);
    }
    const uint8_t off = 0;
    if (getInfoDispatcher().count() > 0)
        getInfoDispatcher().OnInfo(InfoPower, deviceNumber_, &off, 1);
}

// --- Discs ---

void DiscDrive1541::insertDisc(const char* name, const uint8_t* image, size_t length)
{
    insertDiscImage(name, image, length);
}

bool DiscDrive1541::insertDiscImage(const char* name, const uint8_t* image, size_t length, std::string* error)
{
    // Read and checked before the clock is parked: only the swap waits for it.
    G64Disc disc;
    std::string reason;
    if (!G64Disc::Read(image, length, disc, &reason)) {
        getTrace().TraceError(ModuleGlobal, "Disc image refused: %s", reason.c_str());
        if (error)
            *error = reason;
        return false;
    }
    {
        ClockPause pause(*this);
        replaceDisc(name, &disc);
    }
    notifyDiscName(name != nullptr);
    return true;
}

void DiscDrive1541::replaceDisc(const char* name, G64Disc* disc)
{
    discChange_.pending = true;
    discChange_.cycle = cycle_;
    if (disc) {
        mechanics_.insertDisc(*disc);
    } else {
        G64Disc none;
        mechanics_.insertDisc(none);
    }
    mechanics_.setCurrentTrack(0);
    mechanics_.setTracksWritten(false);
    mechanics_.setTracksReplaced(true);
    setDiscName(name ? name : "-");
}

void DiscDrive1541::ejectDisc()
{
    {
        ClockPause pause(*this);
        discChange_.cycle = cycle_;
        discChange_.pending = true;
        mechanics_.formatEmptyDisc();
        setDiscName("Empty");
    }
    notifyDiscName(true);
}

int32_t DiscDrive1541::saveDisc(const std::string& path, std::string* error)
{
    // The format the file's name names: plain sectors in a .d64, GCR in any other.
    const bool asD64 = ToLower(std::filesystem::path(path).extension().string()) == ".d64";
    std::vector<uint8_t> image;
    std::string why;
    bool built = true;
    {
        ClockPause pause(*this);
        if (asD64)
            built = mechanics_.buildD64(image, &why);
        else
            image = mechanics_.buildG64();
        // What is written from here on is not in this file.
        if (built)
            mechanics_.setUnsavedWrites(false);
    }
    if (!built) {
        why += "; a .g64 file holds the disc as it is";
        getTrace().TraceError(ModuleGlobal, "Save disc %s refused: %s", path.c_str(), why.c_str());
        if (error)
            *error = why;
        return SaveFormatRefused;
    }
    errno = 0;
    if (!zarn::platform::WriteFileAtomic(std::filesystem::path(path), image.data(), image.size(), &why)) {
        const int32_t number = errno ? errno : EIO;
        mechanics_.setUnsavedWrites(true);
        getTrace().TraceError(ModuleGlobal, "Save disc %s failed: %s", path.c_str(), why.c_str());
        if (error)
            *error = why;
        return number;
    }
    return 0;
}

void DiscDrive1541::setWriteProtection(bool on)
{
    ClockPause pause(*this);
    mechanics_.setWriteProtection(on);
}

void DiscDrive1541::setOperationComment(int32_t address, const char* text)
{
    getTrace().SetOperationComment(address, text);
}

// --- Disc name and notifications ---

std::string DiscDrive1541::getDiscName() const
{
    std::lock_guard<std::mutex> lock(nameLock_);
    return discName_;
}

void DiscDrive1541::setDiscName(const char* name)
{
    std::lock_guard<std::mutex> lock(nameLock_);
    discName_ = name;
}

void DiscDrive1541::notifyDiscName(bool named)
{
    if (getShortInfoDispatcher().count() > 0)
        getShortInfoDispatcher().OnShortInfo(this, ShortInfoDiscName, named ? 1 : 0);
}

void DiscDrive1541::notifyState(uint32_t shortId, uint64_t shortValue, uint32_t infoId, int32_t value)
{
    if (getShortInfoDispatcher().count() > 0)
        getShortInfoDispatcher().OnShortInfo(this, shortId, shortValue);
    if (getInfoDispatcher().count() > 0)
        getInfoDispatcher().OnInfo(infoId, deviceNumber_, &value, sizeof value);
}
