// The C64's construction, its cycle and its wires.
#include "machine/Computer.h"

#include <exception>

#include "core/CycleBatch.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "core/TraceCondition.h"
#include "platform/Random.h"
#include "machine/C64Symbols.h"

namespace {

// Stands in for a ROM image that was not given.
const uint8_t NoImage[8192] = {};

struct ModuleLevel {
    const char* name;
    TraceLevel level;
};

constexpr ModuleLevel Modules[Computer::ModuleCount] = {
    {"Global", TraceLevel::Info},     {"CPU", TraceLevel::Warning},      {"Memory", TraceLevel::Warning},
    {"VIC", TraceLevel::Warning},     {"CIA", TraceLevel::Warning},      {"ASM", TraceLevel::Warning},
    {"Keyboard", TraceLevel::Warning}, {"Computer", TraceLevel::Warning}, {"Interface", TraceLevel::Warning},
    {"SID", TraceLevel::Warning},     {"Serial", TraceLevel::Warning},   {"Sprite", TraceLevel::Warning},
    {"MIDI-SID", TraceLevel::Warning}, {"MIDI-EXT", TraceLevel::Warning}, {"CARTRIDGE", TraceLevel::Info},
};

const uint8_t* imageOrZeros(const uint8_t* image) { return image ? image : NoImage; }
size_t sizeOrZeros(const uint8_t* image, size_t size, size_t romSize) { return image ? size : romSize; }

}  // namespace

bool Computer::setUpTrace(SystemTrace& trace)
{
    for (int32_t i = 0; i < ModuleCount; ++i)
        trace.RegisterModule(i, Modules[i].name, Modules[i].level);
    AddRomRoutineComments(trace);
    return true;
}

Computer::Computer(const uint8_t* kernal, size_t kernalSize, const uint8_t* charRom, size_t charRomSize,
                   const uint8_t* basic, size_t basicSize, const std::string& logFolder, PlaybackRecorder* recorder)
    : SystemBase("C64", logFolder, recorder),
      traceReady_(setUpTrace(getTrace())),
      extRomLow_("ExtROM Low", &getTrace()),
      extRomHigh_("ExtROM High", &getTrace()),
      extRomHighUltimax_("ExtROM High Ultimax", &getTrace()),
      cpuBus_(&getTrace()),
      vicBus_(&getTrace()),
      ioBus_(&getTrace()),
      romBus_(&getTrace()),
      cartBus_(&getTrace()),
      blank_(&getTrace()),
      cpuPort_(&getTrace()),
      ram_(true, "RAM", 0x0000, 0xFFFF, nullptr, 0, &getTrace()),
      kernal_(false, "Kernal", 0xE000, 0xFFFF, imageOrZeros(kernal), sizeOrZeros(kernal, kernalSize, KernalSize),
              &getTrace()),
      io1_("IO1", 0xDE00, 0xDEFF, IdIO1, &getTrace()),
      io2_("IO2", 0xDF00, 0xDFFF, IdIO2, &getTrace()),
      cia1_("CIA1", 0xDC00, 0xDCFF, IdCIA1, &getTrace()),
      cia2_("CIA2", 0xDD00, 0xDDFF, IdCIA2, &getTrace()),
      color_(true, "Color", 0xD800, 0xDBFF, nullptr, 0, &getTrace()),
      colorAlias_(&color_, "Color"),
      sid_("SID", &getTrace(), recorder),
      vic_("VIC2", &getTrace()),
      char_(false, "Char", 0xD000, 0xDFFF, imageOrZeros(charRom), sizeOrZeros(charRom, charRomSize, CharSize),
            &getTrace()),
      char1000_(false, "Char1000", 0x1000, 0x1FFF, imageOrZeros(charRom), sizeOrZeros(charRom, charRomSize, CharSize),
                &getTrace()),
      char9000_(false, "Char9000", 0x9000, 0x9FFF, imageOrZeros(charRom), sizeOrZeros(charRom, charRomSize, CharSize),
                &getTrace()),
      basic_(false, "Basic", 0xA000, 0xBFFF, imageOrZeros(basic), sizeOrZeros(basic, basicSize, BasicSize),
             &getTrace()),
      keyboard_(&getTrace(), recorder, getInfoDispatcher()),
      joystick1_("Joystick 1", IdJoystick1, &getTrace(), recorder, getInfoDispatcher()),
      joystick2_("Joystick 2", IdJoystick2, &getTrace(), recorder, getInfoDispatcher()),
      cpu_(this, cpuBus_, &getTrace()),
      midiSid_(&sid_, &getTrace())
{
    buildDecoders();

    // Links: the port and RAM report writes (banking, the REU's $FF00 trigger); the
    // chips report their pins here.
    cpuPort_.setWriteCallback(this);
    cpuPort_.setCycleSource(&cycle_);
    // onWrite acts on RAM writes to $8000-$BFFF and $FF00 only: the others skip the call.
    ram_.setWriteCallback(this, 0x8000, 0xFF00);
    for (NativeDevice* device : {static_cast<NativeDevice*>(&io1_), static_cast<NativeDevice*>(&io2_),
                                 static_cast<NativeDevice*>(&vic_), static_cast<NativeDevice*>(&cia1_),
                                 static_cast<NativeDevice*>(&cia2_), static_cast<NativeDevice*>(&keyboard_),
                                 static_cast<NativeDevice*>(&joystick1_), static_cast<NativeDevice*>(&joystick2_)})
        device->setDeviceCallback(this);
    cia1_.setPortInput(&Computer::cia1PortInput, this);
    cia2_.setPortInput(&Computer::cia2PortInput, this);
    cia1_.shareQuietCycles(cia2_);  // CIA1's clock clocks both, CIA1 first

    // The Kernal's first steps, done by the machine so that the map is complete
    // before the processor runs: the port's power-on values select mode 7.
    setPortInside(CPUIOPort::Direction, CPUIOPort::PowerOnDirection);
    setPortInside(CPUIOPort::Data, CPUIOPort::PowerOnData);

    powerOnRam();
    vic_.attachBus(&vicBus_, &ram_, &colorAlias_, &char_);
    AddSystemSymbols(*this);

    // Interrupt wires: the CIAs through this machine (CIA2 becomes NMI), the VIC-II
    // and the expansion slots straight to the processor.
    cia1_.setInterruptLines(this);
    cia2_.setInterruptLines(this);
    io1_.setInterruptLines(&cpu_);
    io1_.setOpenBus(&openBus_);
    io2_.setOpenBus(&openBus_);
    io2_.setInterruptLines(&cpu_);
    // The port devices' demand shares the SID's attention word: a quiet cycle tests
    // both with one load. Before any device sets a bit.
    portDemand_.shareWord(sid_.shareAttention(), SID6581::AttentionSharedShift);
    io1_.setClockDemand(&portDemand_, DemandIO1);
    io2_.setClockDemand(&portDemand_, DemandIO2);
    keyboard_.setClockDemand(&portDemand_, DemandTyping);
    vic_.setInterruptLines(&cpu_);
    vic_.setProgramCounter(&cpu_.ProgramCount);
    vic_.setProcessor(&cpu_);
    midiSid_.setAttention(&getAttention(), AttentionMidi);
    sid_.setBatchBreak(&getTrace().GetBatchBreak());

    const size_t charBytes = charRom ? charRomSize : CharSize;
    const uint8_t* charImage = imageOrZeros(charRom);
    charPixels_.resize(charBytes / 8 * 8 * 8);
    for (size_t i = 0; i < charBytes / 8 * 8; ++i)
        for (int32_t bit = 0; bit < 8; ++bit)
            charPixels_[i * 8 + bit] = (charImage[i] & (0x80 >> bit)) ? 0xFF000000u : 0u;

    // Power-on: the map is complete, so the processor can fetch its reset vector. A
    // set-up that calls init again only repeats it.
    cpu_.init();
}

Computer::~Computer() = default;

// ---- One machine cycle ----

void Computer::clock(uint64_t cycle)
{
    clockCycle<CycleKind::Stepped>(cycle);
}

uint64_t Computer::clockBatch(uint64_t cycle, uint64_t count, CycleBatch& batch)
{
    // The drives meet the C64 only on the serial bus, and every access to it catches
    // them up first (catchUpBeside): they may run behind.
    // The first cycle tells whether the others feed the cycle condition: each kind of
    // cycle gets a loop of its own.
    return batch.runFirstApart(
        getTrace(), cycle, count, [this](uint64_t c) __attribute__((always_inline)) { return clockBatchFirst(c); },
        [this](uint64_t c, auto watched) __attribute__((always_inline)) {
            clockCycle<decltype(watched)::value ? CycleKind::BatchRestWatched : CycleKind::BatchRest>(c);
        },
        true);
}

bool Computer::clockBatchFirst(uint64_t cycle)
{
    clockCycle<CycleKind::BatchFirst>(cycle);
    return debug_;
}

namespace {

// Whether a recorder records or plays back. In a batch there is none to ask: spelt out
// at compile time so that the compiler sees no call through the batch's null pointer.
template <bool InBatch>
bool RecorderBusy(const PlaybackRecorder* recorder)
{
    if constexpr (InBatch)
        return false;
    else
        return recorder && recorder->State() != RecorderState::Idle;
}

}  // namespace

// In a batch the recorder is idle: the clock starts one only then, and ends it after
// any cycle that finds the recorder otherwise. Its state is therefore not read here.
// Nor are the conditions and the attention word after the batch's first cycle: a
// change to either ends the batch (see BatchBreak), so each cycle finds them as the
// first one did (debug_ as it found it: BatchRestWatched when set, else BatchRest).
template <Computer::CycleKind Kind>
inline void Computer::clockCycle(uint64_t cycle)
{
    constexpr bool InBatch = Kind != CycleKind::Stepped;
    constexpr bool Rest = Kind == CycleKind::BatchRest || Kind == CycleKind::BatchRestWatched;
    cycle_ = cycle;
    if constexpr (!Rest) {
        debug_ = getTrace().HasConditions();
        cpu_.conditionsActive = debug_;  // the CIAs and the VIC-II may raise its lines first
        if (debug_) [[unlikely]]
            checkCycleCondition(cycle);
    } else if constexpr (Kind == CycleKind::BatchRestWatched) {
        checkCycleCondition(cycle);
    }
    if constexpr (!Rest) {
        if (getAttention().raised()) [[unlikely]]
            takeAttention();
    }
    PlaybackRecorder* const recorder = InBatch ? nullptr : getRecorder();
    if constexpr (!InBatch) {
        if (recorder && recorder->IsRecording()) [[unlikely]]
            recordScreen(cycle);
    }

    cia1_.clock(cycle);  // and CIA2 (shareQuietCycles)
    vic_.clock();  // first half: the VIC-II's own bus accesses
    // A rest cycle without conditions finds conditionsActive false: only the first
    // cycle stores it, from the debug_ that chose this kind.
    if constexpr (Kind == CycleKind::BatchRest)
        cpu_.clockUnwatched(cycle);
    else
        cpu_.clockConditionsSet(cycle);
    // With the recorder idle the keyboard has work only while it types, the joystick
    // ports none, the I/O slots only with a device in: one test for them all. In a
    // batch (recorder idle) that test and the SID's attention test are one load of
    // their shared word; when it is clear the SID only counts (neither part sets a
    // port bit, so reading them before the SID's part finds what reading after would).
    if constexpr (InBatch) {
        if (sid_.shareAttention()->load(std::memory_order_relaxed) != 0) [[unlikely]] {
            sid_.clockCycle(cycle, false);
            if (portDemand_.any())
                clockPortDevices(cycle);
        } else {
            sid_.clockCycleUnattended(cycle);
        }
    } else {
        sid_.clockCycle(cycle, RecorderBusy<InBatch>(recorder));
        if (RecorderBusy<InBatch>(recorder) || portDemand_.any()) [[unlikely]]
            clockPortDevices(cycle);
    }
    vic_.clock();  // second half: the processor's phase
}

void Computer::clockPortDevices(uint64_t cycle)
{
    // Unless it types, the keyboard, like the joystick ports, only follows the
    // recorder: with it idle, a cycle here for an I/O slot alone passes them by.
    if (portDemand_.has(DemandTyping) || RecorderBusy<false>(getRecorder())) {
        keyboard_.clock(cycle);
        joystick1_.clock(cycle);
        joystick2_.clock(cycle);
    }
    // Expansion port DMA uses the processor's phase too: its writes reach the VIC-II
    // before that half-cycle's pixels, as a processor write does.
    io2_.clock(cycle);
    io1_.clock(cycle);
}

void Computer::takeAttention()
{
    getAttention().take();
    // Every input is looked at, raised or not: one whose raise is still to come has
    // nothing left to do when it comes.
    performPendingReset();
    if (const uint32_t key = restoreKey_.load(std::memory_order_relaxed); key != restoreSeen_) {
        applyRestoreKey(key);
        if (key != restoreSeen_)  // a tap, seen as a press: its release follows next cycle
            getAttention().raise(AttentionRestore);
    }
    midiSid_.applyPendingMessages();
}

void Computer::checkCycleCondition(uint64_t cycle)
{
    getTrace().FeedCondition(TraceVarCpuC, static_cast<int64_t>(cycle));
}

void Computer::recordScreen(uint64_t cycle)
{
    PlaybackRecorder& recorder = *getRecorder();
    if (recorder.RelativeCycle(cycle) % ScreenPictureInterval != 0)
        return;
    if (!recorder.BeginIndexEntry(cycle, 1))
        return;
    recorder.WriteScreen(vic_.getCurrentFrame());
    recorder.EndIndexEntry();
}

// ---- Reset and standard ----

// Hard: power off and on. Soft: the board's reset line, which reaches the processor
// (its port's direction clears, so the pull-ups select the Kernal for the reset
// vector), both CIAs, the SID and the expansion port, but neither the VIC-II (it has
// no reset pin) nor the RAM. A cartridge still plugged in pulls EXROM/GAME low from
// the moment the power is back, so the Kernal finds it as at power-on; the reset line
// is low at power-on too, so a cartridge with registers or an REU comes up in its
// reset state either way.
void Computer::reset(bool hard)
{
    if (hard) {
        uint32_t lines = 3, held = 0;  // the pull-ups: both high unless held
        if (lineHolder_)
            lineHolder_->onReadInput(nullptr, PinExpansionPort, 0, lines, held);
        exrom_ = (held & 1) == 0 || (lines & 1) != 0;
        game_ = (held & 2) == 0 || (lines & 2) != 0;
        powerOnRam();
        cpuPort_.powerOn();
        setPortInside(CPUIOPort::Direction, CPUIOPort::PowerOnDirection);
        setPortInside(CPUIOPort::Data, CPUIOPort::PowerOnData);  // remaps with the lines released
        keyboard_.clear();
    } else {
        setPortInside(CPUIOPort::Direction, 0);
    }
    cia1_.reset();
    cia2_.reset();
    if (hard) {
        vic_.reset();
        sid_.powerOn();
    } else {
        sid_.reset();
    }
    io1_.resetLine();
    io2_.resetLine();
    cpu_.reset(hard);
}

void Computer::powerOnRam()
{
    ram_.fillPowerOnPattern();
    // Programs that refuse to run on an emulator's uniform RAM compare the first ten
    // bytes of pages: on a real machine they never all equal the page's first byte.
    zarn::platform::Random& random = getTrace().GetRandom();
    int32_t* cells = ram_.getCells();
    for (int32_t page = 0; page < 0x10000; page += 0x100) {
        const int32_t offset = 1 + random.nextByte() % 9;
        cells[page + offset] ^= 1 << (random.nextByte() & 7);
    }
}

void Computer::setNTSC(bool ntsc)
{
    isNTSC_ = ntsc;
    cia1_.setNTSC(ntsc);
    cia2_.setNTSC(ntsc);
    vic_.setNTSC(ntsc);
    sid_.setNTSC(ntsc);
    midiSid_.setNTSC(ntsc);
    ram_.write(0x02A6, ntsc ? 0 : 1);  // the Kernal's PAL/NTSC flag
}

void Computer::setSerialBus(ISerialBusPort* bus)
{
    serialBus_ = bus;
    if (bus)
        bus->setCPULines(cpuLines_);
}

void Computer::addInfoCallback(IInfoCallback* listener)
{
    SystemBase::addInfoCallback(listener);
    cpu_.infoDispatcher.add(listener);
    midiSid_.getInfoDispatcher().add(listener);
}

void Computer::removeInfoCallback(IInfoCallback* listener)
{
    SystemBase::removeInfoCallback(listener);
    cpu_.infoDispatcher.remove(listener);
    midiSid_.getInfoDispatcher().remove(listener);
}

// ---- Wires ----

void Computer::onWrite(NativeMemory* memory, int32_t address, int32_t value)
{
    if (address == 0xFF00 && memory == &ram_) [[unlikely]] {
        // The REU starts a transfer armed for "write $FF00" on this RAM write.
        ioSlotsWrite(address, value);
    } else if ((address & 0xC000) == 0x8000 && memory == &ram_) [[unlikely]] {
        // The RAM under a cartridge window is written, and the cartridge sees the
        // write as well: a RAM chip in the window takes it (a ROM ignores it), unless
        // it answers the PLA's ROML alone; one that decodes $8000-$9FFF itself takes
        // every write there.
        if (address >= 0xA000) {
            if (cpuSlots_[CpuRomA000].readMemory() == &extRomHigh_)
                extRomHigh_.write(address, value);
        } else if ((cartridgeDecoding_ & DecodeRomLowEveryAccess) ||
                   (cpuSlots_[CpuRam8000].readMemory() == &extRomLow_ &&
                    !(cartridgeDecoding_ & DecodeRomLowReadsOnly))) {
            extRomLow_.write(address, value);
        }
    } else if (address <= CPUIOPort::Data && memory == &cpuPort_) {
        // A direction write counts too: an input pin is pulled up, and the PLA sees 1.
        updateMemoryConfiguration();
    }
}

// Power-on and reset set the port inside the 6510: no write cycle reaches the RAM below
// (the processor's slot writes it: PortWriteView).
void Computer::setPortInside(int32_t address, int32_t value)
{
    const int32_t below = ram_.peek(address);
    cpuBus_.write(address, value);
    ram_.poke(address, below);
}

void Computer::ioSlotsWrite(int32_t address, int32_t value)
{
    if (NativeDevice* device = io1_.getDevice())
        device->write(address, value);
    if (NativeDevice* device = io2_.getDevice())
        device->write(address, value);
}

// IRQ from CIA1 is the processor's IRQ, CIA2's "IRQ" pin is wired to NMI; other
// sources use the processor's lines directly and are ignored here.
void Computer::setIRQ(uint32_t sourceMask, const char* name)
{
    if (sourceMask == IdCIA1)
        cpu_.setIRQ(IdCIA1, name);
    else if (sourceMask == IdCIA2)
        cpu_.setNMI(IdCIA2, name);
}

void Computer::clearIRQ(uint32_t sourceMask, const char* name)
{
    if (sourceMask == IdCIA1)
        cpu_.clearIRQ(IdCIA1, name);
    else if (sourceMask == IdCIA2)
        cpu_.clearNMI(IdCIA2, name);
}

void Computer::setRestoreKey(bool down)
{
    uint32_t key = restoreKey_.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do {
        if (down == ((key & 1u) != 0))
            return;  // a repeated press, or a release of a key that is up
        next = down ? ((key + 2u) | 1u) : (key & ~1u);
    } while (!restoreKey_.compare_exchange_weak(key, next, std::memory_order_relaxed));
    getAttention().raise(AttentionRestore);
}

void Computer::applyRestoreKey(uint32_t key)
{
    if ((key >> 1) != (restoreSeen_ >> 1)) {
        // A new press is a new edge, also when the release before it came and went
        // between two cycles.
        if (restoreLine_)
            cpu_.clearNMI(IdKeyboard, "Restore");
        cpu_.setNMI(IdKeyboard, "Restore");
        restoreLine_ = true;
        // Seen as down: a release that came with the press follows in the next cycle.
        restoreSeen_ = key | 1u;
        return;
    }
    const bool down = (key & 1u) != 0;
    if (down != restoreLine_) {
        if (down)
            cpu_.setNMI(IdKeyboard, "Restore");
        else
            cpu_.clearNMI(IdKeyboard, "Restore");
        restoreLine_ = down;
    }
    restoreSeen_ = key;
}

void Computer::setNMI(uint32_t sourceMask, const char* name) { cpu_.setNMI(sourceMask, name); }

void Computer::clearNMI(uint32_t sourceMask, const char* name) { cpu_.clearNMI(sourceMask, name); }

void Computer::vicBankFrom(uint32_t value, uint32_t mask)
{
    // PA0-1 reach VA14-15 inverted: an output driven low selects the bank bit, an
    // input (pulled up) does not.
    vic_.setBank(static_cast<int32_t>((mask & ~value) & 3));
}

// Drives that run behind in a batch reach the cycle before this one, so that the bus
// holds what they put on it up to now and they hear the C64's change of this cycle
// from the next slot on.
void Computer::catchUpBeside() const
{
    if (CycleBatch* batch = getTrace().Behind())
        batch->catchUp();
}

void Computer::cia2PortA(uint32_t value, uint32_t mask)
{
    vicBankFrom(value, mask);
    cpuLines_ = value & 0x38;  // ATN, CLOCK, DATA out (a set bit pulls low)
    if (serialBus_) {
        catchUpBeside();
        serialBus_->writeCPULines(cpuLines_, cycle_);
    }
    serialPin_ = (value & 4) != 0;
}

void Computer::followRestoredChips()
{
    const MOS6526New::Port& pa = cia2_.getState().pa;
    vicBankFrom(pa.pr, pa.ddr);
    cpuLines_ = pa.pr & 0x38u;
    setReady();
}

void Computer::onOutputChanged(NativeDevice* device, const char* name, int32_t pin, uint32_t value, uint32_t mask)
{
    try {
        if (!device) {
            if (pin == PinExpansionPort) {  // cartridge EXROM (bit 0) and GAME (bit 1)
                exrom_ = (value & 1) != 0;
                game_ = (value & 2) != 0;
                updateMemoryConfiguration();
            }
        } else if (device == &vic_) {
            if (pin == PinVicBA) {  // BA -> RDY, and to the expansion port
                if (mask & 1) {
                    dmaVic_ = (value & 1) != 0;
                    setReady();
                }
                const bool portBusy = (value & 1) && !(value & VIC2::BAPortLate);
                io1_.setBusAvailable(!portBusy);
                io2_.setBusAvailable(!portBusy);
                if ((value & 1) && (value & VIC2::BAPortLate)) [[unlikely]] {
                    io1_.busRequestedLate();
                    io2_.busRequestedLate();
                }
            }
        } else if (device == &cia1_) {
            // The keyboard sees the lines CIA1 drives low: outputs with a 0 latched.
            if (pin == MOS6526New::PortA)
                keyboard_.setColumnDrive(mask & ~value);
            else if (pin == MOS6526New::PortB) {
                keyboard_.setRowDrive(mask & ~value);
                // PB4 is also the VIC's light pen input.
                vic_.setLightPen((mask & ~value) & 0x10);
            }
        } else if (device == &cia2_) {
            if (pin == MOS6526New::PortA)
                cia2PortA(value, mask);
        } else if (pin == PinReuDMA && (device == io1_.getDevice() || device == io2_.getDevice())) {
            dmaIo_ = value != 0;
            setReady();
        }
    } catch (const std::exception&) {
        getTrace().TraceError(ModuleComputer, "onOutputChanged[%s]", name ? name : "");
    }
}

uint8_t Computer::cia1Pulls(int32_t port) const
{
    // Keys and joystick contacts pull CIA1's lines low; nothing drives them high.
    if (port == MOS6526New::PortA)
        return static_cast<uint8_t>(keyboard_.columnLevels() | joystick2_.getContacts());
    return static_cast<uint8_t>(keyboard_.rowLevels() | joystick1_.getContacts());
}

// Inlined into the port read: a loading C64 reads $DD00 about once every ten cycles.
[[gnu::always_inline]] inline uint8_t Computer::iecLevels() const
{
    // DATA in PA7, CLOCK in PA6, and the C64's own outputs PA3-5.
    uint8_t clockLevel = (cpuLines_ & 0x10) ? 0 : 1;
    uint8_t dataLevel = (cpuLines_ & 0x20) ? 0 : 1;
    if (serialBus_) {
        catchUpBeside();
        clockLevel = serialBus_->getClockLevel();
        dataLevel = serialBus_->getDataLevel();
    }
    return static_cast<uint8_t>((dataLevel ? 0x80u : 0u) | (clockLevel ? 0x40u : 0u) | cpuLines_);
}

bool Computer::onReadInput(NativeDevice* device, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask)
{
    if (device == &cia1_ && kind == 0) {
        if (pin != MOS6526New::PortA && pin != MOS6526New::PortB)
            return false;
        mask = cia1Pulls(pin);
        value = 0;
        return true;
    }
    if (device == &cia2_ && pin == MOS6526New::PortA) {
        switch (kind) {
        case 0:  // VIC bank lines as the VIC-II sees them
            value = vicBankLevels();
            mask = 3;
            return true;
        case 1:  // IEC
            value = iecLevels();
            mask = 0xF8;
            return true;
        case 2:  // user port serial pin
            value = serialPin_ ? 4 : 0;
            mask = 4;
            return true;
        default:
            return false;
        }
    }
    return false;
}

// The answers of onReadInput in one call per port read.
uint8_t Computer::cia1PortInput(void* owner, int32_t port, uint8_t driven)
{
    if (port != MOS6526New::PortA && port != MOS6526New::PortB)
        return driven;
    return static_cast<uint8_t>(driven & ~static_cast<const Computer*>(owner)->cia1Pulls(port));
}

uint8_t Computer::cia2PortInput(void* owner, int32_t port, uint8_t driven)
{
    if (port != MOS6526New::PortA)
        return driven;
    // Every line of port A is set from outside: the VIC bank (PA0-1), the user port
    // pin (PA2) and the serial bus (PA3-7).
    const Computer& c = *static_cast<const Computer*>(owner);
    return static_cast<uint8_t>(c.vicBankLevels() | (c.serialPin_ ? 4 : 0) | c.iecLevels());
}
