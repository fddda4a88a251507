// SID6581: construction, the register interface and the debugger texts.
#include "machine/SID6581.h"

namespace {

// Indexed by the offset from StartAddress, so the order must follow the register numbers: seven
// names for each voice, then the filter, volume and read-only registers, up to ENV3.
// getRegisterName checks the offset against ENV3 before indexing.
const char* const RegisterNames[SID6581::ENV3 + 1] = {
    "OSC1 Freq-LO", "OSC1 Freq-HI", "OSC1 Width-LO", "OSC1 Width-HI", "OSC1 Control", "OSC1 Attack&Decay",
    "OSC1 Sustain&Release",
    "OSC2 Freq-LO", "OSC2 Freq-HI", "OSC2 Width-LO", "OSC2 Width-HI", "OSC2 Control", "OSC2 Attack&Decay",
    "OSC2 Sustain&Release",
    "OSC3 Freq-LO", "OSC3 Freq-HI", "OSC3 Width-LO", "OSC3 Width-HI", "OSC3 Control", "OSC3 Attack&Decay",
    "OSC3 Sustain&Release",
    "Cutoff-LO", "Cutoff-HI", "Resonance&Filter", "Mode&Volume", "Pot X", "Pot Y", "OSC3 Dry", "ENV3",
};

// Indexed by SIGVOL bits 4-6 as decodeRegister stores them in filter_.type: bit 0 is LP, bit 1 BP,
// bit 2 HP. A write of $5F gives type 5, "HP+LP".
const char* const FilterTypeNames[8] = {"None", "LP", "BP", "LP+BP", "HP", "HP+LP", "HP+BP", "HP+BP+LP"};

const char* onOff(bool on) { return on ? "On" : "Off"; }

// One bit field of a register for the monitor: its mask and the names of its values.
struct BitField {
    // Zero in the unused entries at the end of a row; `names` is null there too, and that null is
    // what both getBitNames test.
    int32_t mask;
    // Comma-separated, in the order of the field's value once shifted down: under mask 240 a byte
    // of $A9 holds 10, which is the eleventh name.
    const char* names;
};
using FieldRow = std::array<BitField, 8>;

// The order here is the field number of the indexed getBitNames (waveforms first), not the bit
// order; the other overload sorts the fields by bit itself.
constexpr FieldRow ControlFields = {{
    {16, "Tri[ ],Tri[X]"},
    {32, "Saw[ ],Saw[X]"},
    {64, "Pulse[ ],Pulse[X]"},
    {128, "Noise[ ],Noise[X]"},
    {1, "Gate[ ],Gate[X]"},
    {2, "Sync[ ],Sync[X]"},
    {4, "Mod[ ],Mod[X]"},
    {8, "Test[ ],Test[X]"},
}};
constexpr FieldRow AttackDecayFields = {{
    {240, "A0,A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12,A13,A14,A15"},
    {15, "D0,D1,D2,D3,D4,D5,D6,D7,D8,D9,D10,D11,D12,D13,D14,D15"},
}};
constexpr FieldRow SustainReleaseFields = {{
    {240, "S0,S1,S2,S3,S4,S5,S6,S7,S8,S9,S10,S11,S12,S13,S14,S15"},
    {15, "R0,R1,R2,R3,R4,R5,R6,R7,R8,R9,R10,R11,R12,R13,R14,R15"},
}};
constexpr FieldRow ResonanceFields = {{
    {1, "OSC1Flt[ ],OSC1Flt[X]"},
    {2, "OSC2Flt[ ],OSC2Flt[X]"},
    {4, "OSC3Flt[ ],OSC3Flt[X]"},
    {8, "ExtFlt[ ],ExtFlt[X]"},
    {240, "R0,R1,R2,R3,R4,R5,R6,R7,R8,R9,R10,R11,R12,R13,R14,R15"},
}};
// Bit 7 set turns voice 3 off, so its names list the set state second as "off".
constexpr FieldRow ModeVolumeFields = {{
    {16, "LP[ ],LP[X]"},
    {32, "BP[ ],BP[X]"},
    {64, "HP[ ],HP[X]"},
    {128, "OSC3[X],OSC3[ ]"},
    {15, "V0,V1,V2,V3,V4,V5,V6,V7,V8,V9,V10,V11,V12,V13,V14,V15"},
}};

// Hands out the tables themselves, never copies: getBitNames(address) recognises a row by its
// address. Null means a register without named bit fields.
const FieldRow* fieldsOf(int32_t offset)
{
    switch (offset) {
    case SID6581::VCREG1:
    case SID6581::VCREG2:
    case SID6581::VCREG3: return &ControlFields;
    case SID6581::ATDCY1:
    case SID6581::ATDCY2:
    case SID6581::ATDCY3: return &AttackDecayFields;
    case SID6581::SUREL1:
    case SID6581::SUREL2:
    case SID6581::SUREL3: return &SustainReleaseFields;
    case SID6581::RESON: return &ResonanceFields;
    case SID6581::SIGVOL: return &ModeVolumeFields;
    default: return nullptr;
    }
}

// Gives traceFlags_ something to point at when there is no SystemTrace, so the pointer is never
// null and the flags read as zero.
const Relaxed<uint8_t> NoTraceFlags{0};

}  // namespace

SID6581::SID6581(const char* name, SystemTrace* trace, PlaybackRecorder* recorder)
    : NativeDevice(name, StartAddress, EndAddress, DeviceId, trace),
      voices_{{OSC(1, trace), OSC(2, trace), OSC(3, trace)}},
      traceFlags_(trace ? &trace->ModuleLevelFlags(TraceModuleSid) : &NoTraceFlags),
      recorder_(recorder)
{
    // Voice n's oscillator syncs voice n+1; voice n's triangle is ring-modulated by
    // voice n-1 (voice 1 by voice 3).
    voices_[0].link(&voices_[1], &voices_[2], true);
    voices_[1].link(&voices_[2], &voices_[0], false);
    voices_[2].link(&voices_[0], &voices_[1], false);
    for (OSC& voice : voices_)
        voice.useCycleOf(&currentCycle_);
    // The trace is handed the address of a member, so the destructor has to withdraw it before
    // this object goes away.
    if (trace_)
        trace_->WatchTraceLevel(TraceModuleSid, &attention_, AttentionTrace);
    // The board resets the chip as it powers up.
    reset();
    updateSampleRate();
}

SID6581::~SID6581()
{
    if (trace_)
        trace_->UnwatchTraceLevel(&attention_);
}

// The voices' power-on state comes first and reset() then runs over it, as on the board; reset()
// also clears the filter, the volume and the register cells.
void SID6581::powerOn()
{
    catchUp();
    for (OSC& voice : voices_)
        voice.powerOn();
    reset();
}

void SID6581::reset()
{
    // Cycles still owed must run with the old registers before these are cleared.
    catchUp();
    for (OSC& voice : voices_)
        voice.reset();
    // The filter is cleared directly and not through decodeRegister, so what is derived from it
    // has to follow by hand: the volume factor here, the coefficients at the end.
    filter_ = Filter{};
    mixer_.volumeFactor = 0.0;
    for (int32_t i = 0; i <= RegisterMask; ++i)
        cells_[i] = 0;
    updateFilterCoefficients();
}

// Brings the three voices forward by the steps owed plus `ahead` further ones. Voices that don't
// influence each other each jump the whole distance at once; otherwise all three go step by step
// together.
void SID6581::stepVoices(uint32_t ahead) const
{
    const uint32_t n = stepsOwed() + ahead;
    // Set `ahead` below resampler_.left to take in the steps run in advance: with 10 left and 1
    // ahead the mark is 9.
    stepMark_ = resampler_.left - ahead;
    // One voice with sync on, or one that reads its modulator during the steps, is enough to force
    // the slow path for all three.
    bool linked = false;
    for (const OSC& voice : voices_)
        linked = linked || voice.registers().sync || voice.readsModulatorInSteps();
    if (!linked) {
        for (OSC& voice : voices_)
            voice.advance(n);
        return;
    }
    // All three take the same step before any sync is applied. Running one voice to the end first
    // would show its neighbours an accumulator from the wrong step.
    for (uint32_t i = 0; i < n; ++i) {
        voices_[0].step();
        voices_[1].step();
        voices_[2].step();
        // A voice can sync its target only in a step where its accumulator's MSB rose.
        // (One test for the three, without a branch per voice.)
        if ((int(voices_[0].oscillator().msbRose) | int(voices_[1].oscillator().msbRose) |
             int(voices_[2].oscillator().msbRose)) != 0)
            [[unlikely]]
            hardSyncs();
    }
}

void SID6581::write(int32_t address, int32_t value)
{
    // The cycles before this write must still sound with the old register value.
    catchUp();
    const uint8_t byte = static_cast<uint8_t>(value);
    // In test mode a write here also reports a result: the flag marks that one is present, so a
    // result byte of 0 can be told from none. The write then goes on to the register as usual.
    if (address == TestResultAddress && (runStatus_->load(std::memory_order_relaxed) & RunStatusTestMode)) {
        runStatus_->store(RunStatusTestMode | RunStatusTestResult | byte, std::memory_order_relaxed);
        if (batchBreak_)
            batchBreak_->raise();  // the clock stops after this cycle
    }
    const int32_t index = (address - StartAddress) & RegisterMask;
    cells_[index] = byte;
    decodeRegister(index, byte);
}

int32_t SID6581::read(int32_t address)
{
    const int32_t offset = (address - StartAddress) & 0x3FF;
    return offset >= VCREG1 && offset <= ENV3 ? readRegister(offset) : 0;
}

// Registers without a read value of their own show the byte last written: after $34 to the first
// frequency register, read() gives 0 and peek() gives $34.
int32_t SID6581::peek(int32_t address)
{
    const int32_t offset = (address - StartAddress) & 0x3FF;
    switch (offset) {
    case VCREG1:
    case VCREG2:
    case VCREG3:
    case RESON:
    case SIGVOL:
    case POTX:
    case POTY:
    case RANDOM:
    case ENV3: return readRegister(offset);
    default: return cells_[offset & RegisterMask] & 0xFF;
    }
}

// Rebuilds the byte from the decoded state, not from cells_, so a field added to decodeRegister
// for one of these registers needs its counterpart here.
uint8_t SID6581::readRegister(int32_t offset)
{
    switch (offset) {
    case VCREG1: return voices_[0].registers().control;
    case VCREG2: return voices_[1].registers().control;
    case VCREG3: return voices_[2].registers().control;
    case RESON:
        return static_cast<uint8_t>((filter_.route[0] ? 1 : 0) | (filter_.route[1] ? 2 : 0) |
                                    (filter_.route[2] ? 4 : 0) | (filter_.resonance << 4));
    case SIGVOL: return static_cast<uint8_t>(filter_.volume | (filter_.type << 4) | (filter_.voice3Off ? 0x80 : 0));
    case POTX:
        if (paddles_.mouseMode) {
            paddles_.readX = true;  // the host may move the counter on now
            // The low six bits of the counter land in bits 1-6, so the value moves in steps of 2
            // and wraps after 126: a counter of 65 reads as 2.
            return static_cast<uint8_t>((paddles_.mouseX & 63) * 2);
        }
        return static_cast<uint8_t>(paddles_.potX);
    case POTY:
        if (paddles_.mouseMode) {
            paddles_.readY = true;
            return static_cast<uint8_t>((paddles_.mouseY & 63) * 2);
        }
        return static_cast<uint8_t>(paddles_.potY);
    // Drops the low four bits of the waveform: $ABC reads as $AB.
    case RANDOM: return static_cast<uint8_t>(voice(2).waveform() >> 4);
    case ENV3: return voice(2).env3();
    default: return 0;
    }
}

// Turns a stored byte into voice, filter and mixer state. It doesn't catch up by itself; write()
// does so before calling it.
void SID6581::decodeRegister(int32_t index, uint8_t value)
{
    if (index <= SUREL3) {
        // The voices' registers lie in three equal blocks of seven, so voice 1's names serve as
        // offsets for all: index 11 is voice 1 of 0-2, offset 4, the control register.
        OSC& voice = voices_[index / 7];
        switch (index % 7) {
        case FRELO1: voice.setFrequencyLo(value); break;
        case FREHI1: voice.setFrequencyHi(value); break;
        case PWLO1: voice.setPulseWidthLo(value); break;
        case PWHI1: voice.setPulseWidthHi(value & 0x0F); break;
        case VCREG1: voice.setControl(value); break;
        case ATDCY1:
            voice.setAttack(value >> 4);
            voice.setDecay(value & 0x0F);
            break;
        case SUREL1:
            voice.setSustain(value >> 4);
            voice.setRelease(value & 0x0F);
            break;
        default: break;
        }
        return;
    }
    switch (index) {
    case CUTLO:
    case CUTHI:
        // The cutoff has 11 bits, the low three from CUTLO and the upper eight from CUTHI; each
        // write keeps the other's part. CUTHI $80 and CUTLO $05 give 1024 + 5 = 1029.
        filter_.cutoff = index == CUTLO ? static_cast<uint16_t>((filter_.cutoff & 0x7F8) | (value & 0x07))
                                        : static_cast<uint16_t>((filter_.cutoff & 0x007) | (value << 3));
        updateFilterCoefficients();
        if (traceOn())
            trace_->TraceVerbose(TraceModuleSid, "FilterCutoff[%d Hz]", filter_.cutoff * 4 + 30);
        break;
    case RESON:
        filter_.resonance = static_cast<uint8_t>(value >> 4);
        updateFilterCoefficients();
        filter_.route = {(value & 1) != 0, (value & 2) != 0, (value & 4) != 0};  // bit 3 (EXT IN) ignored
        if (traceOn())
            trace_->TraceVerbose(TraceModuleSid, "Resonance[%d] Filter[OSC1[%s] OSC2[%s] OSC3[%s]]", filter_.resonance,
                                 onOff(filter_.route[0]), onOff(filter_.route[1]), onOff(filter_.route[2]));
        break;
    case SIGVOL:
        filter_.volume = value & 0x0F;
        filter_.type = (value >> 4) & 0x07;
        filter_.voice3Off = (value & 0x80) != 0;
        // Scales the four-bit volume to 0.0-1.0; a volume of 8 gives about 0.53.
        mixer_.volumeFactor = filter_.volume / 15.0;
        if (traceOn())
            trace_->TraceVerbose(TraceModuleSid, "Volume[%d] OSC3[%s] Filter[%s]", filter_.volume,
                                 filter_.voice3Off ? "Off" : "On", FilterTypeNames[filter_.type]);
        break;
    default: break;  // POTX..ENV3 and the unused cells only store the byte
    }
}

const char* SID6581::getRegisterName(int32_t address)
{
    const int32_t offset = address - StartAddress;
    return offset >= 0 && offset <= ENV3 ? RegisterNames[offset] : nullptr;
}

// `field` is a position in the row, not a bit number. `mask` is written only when a name is
// returned, so a caller must test for null before using it.
const char* SID6581::getBitNames(int32_t address, int32_t field, int32_t& mask) const
{
    const FieldRow* row = fieldsOf(address - StartAddress);
    if (!row || field < 0 || field > 7 || !(*row)[field].names)
        return nullptr;
    mask = (*row)[field].mask;
    return (*row)[field].names;
}

const char* const* SID6581::getBitNames(int32_t address)
{
    // The same fields by bit position, bit 7 first; a field's text at its low bit.
    struct ByBit {
        // Stays null at each bit where no field begins.
        const char* names[8] = {};
        explicit ByBit(const FieldRow& row)
        {
            // Mask 240 has its lowest set bit at 4 and goes to entry 3; mask 15 goes to entry 7.
            // The test for names also keeps the zero masks of unused entries from __builtin_ctz,
            // whose result is undefined for 0.
            for (const BitField& field : row)
                if (field.names)
                    names[7 - __builtin_ctz(static_cast<uint32_t>(field.mask))] = field.names;
        }
    };
    // Built on the first call and kept for the rest of the program, so the returned arrays stay
    // valid and the caller doesn't own them.
    static const ByBit control(ControlFields), attackDecay(AttackDecayFields), sustainRelease(SustainReleaseFields),
        resonance(ResonanceFields), modeVolume(ModeVolumeFields);
    const FieldRow* row = fieldsOf(address - StartAddress);
    if (row == &ControlFields)
        return control.names;
    if (row == &AttackDecayFields)
        return attackDecay.names;
    if (row == &SustainReleaseFields)
        return sustainRelease.names;
    if (row == &ResonanceFields)
        return resonance.names;
    if (row == &ModeVolumeFields)
        return modeVolume.names;
    return nullptr;
}
