// MOS6526New: the saved state, as configuration keys (snapshots) and as the
// recording chunk "6526" (keyframes). Both carry the delay line, so a restored chip
// continues on the exact cycle.
#include "machine/MOS6526New.h"

#include <algorithm>
#include <climits>

#include "core/ChunkPayload.h"
#include "core/ConfigurationVisitor.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"

namespace {

constexpr uint32_t ChunkTag = MakeChunkTag("6526");
constexpr uint8_t PbTimerBits = 0x40 | 0x80;
constexpr uint32_t DelayInitBits = MOS6526New::CountA0 | MOS6526New::CountB0 | MOS6526New::OneShotA0 | MOS6526New::OneShotB0;

// Both saved forms keep the TOD as plain numbers, 10 x tens digit + ones digit, with
// 12 o'clock as hour 0 (and an hours register of $00 as 12). The largest each
// register can hold (digits above 9 decode above 59); larger ones in a chunk mean
// the stream is damaged.
constexpr uint32_t MaxTenths = 15;        // $0F
constexpr uint32_t MaxSecondsMinutes = 85;  // $7F
constexpr uint32_t MaxHours = 25;         // $1F

uint8_t plainOf(uint8_t bcd) { return static_cast<uint8_t>(10 * (bcd >> 4) + (bcd & 0x0F)); }
uint8_t bcdOf(uint8_t plain, uint8_t maxTens)
{
    const uint8_t tens = std::min<uint8_t>(plain / 10, maxTens);
    return static_cast<uint8_t>(tens << 4 | std::min(plain - 10 * tens, 15));
}

MOS6526New::TodTime plainTime(const MOS6526New::TodTime& t)
{
    const uint8_t hr = t.hr == 0x12 ? 0 : t.hr == 0 ? 12 : plainOf(t.hr);
    return {t.tenths, plainOf(t.sec), plainOf(t.min), hr, t.pm};
}

MOS6526New::TodTime registerTime(const MOS6526New::TodTime& t)
{
    const uint8_t hr = t.hr == 0 ? 0x12 : t.hr == 12 ? 0 : bcdOf(t.hr, 1);
    return {static_cast<uint8_t>(t.tenths & 0x0F), bcdOf(t.sec, 7), bcdOf(t.min, 7), hr, t.pm};
}

}  // namespace

// The TOD fields of the saved forms. The chip writes a time straight into its
// counters: the "Latch" fields (a time set in progress) repeat the clock.
struct MOS6526New::SavedTod {
    TodTime clock, latch, alarm;
    int32_t cycles = 0;  // cycles counted toward the next tenth

    explicit SavedTod(const Tod& tod)
        : clock(plainTime(tod.clock)), latch(clock), alarm(plainTime(tod.alarm)),
          cycles(tod.lineTicks * tod.linePeriod + tod.cycles)
    {
    }
    // Called after the rate fields were loaded.
    void applyTo(Tod& tod) const
    {
        tod.clock = registerTime(clock);
        tod.alarm = registerTime(alarm);
        updateLinePeriod(tod);
        tod.lineTicks = static_cast<uint8_t>((cycles / tod.linePeriod) & 7);
        tod.cycles = cycles % tod.linePeriod;
    }
};

// ---- Configuration keys, in the order they are written ----

template <typename Visitor>
void MOS6526New::visitConfiguration(Visitor& v, SavedTod& tod)
{
    State& s = state_;
    v.integer("NTSCCount", s.tod.cyclesPerTenth, 1, MaxCyclesPerTenth);
    v.flag("IsNTSC", s.tod.ntsc);
    v.flag("StopClock", s.tod.stopped);
    v.integer("CyclesCountForTensSec", tod.cycles);
    v.integer("TimerA", s.ta.counter);
    v.integer("TimerB", s.tb.counter);
    v.integer("TimerALatch", s.ta.latch);
    v.integer("TimerBLatch", s.tb.latch);
    v.flag("IRQLine", s.icr.line);
    v.integer("IRQEnableMask", s.icr.mask, 0, IcrSources);
    v.integer("IRQSetMask", s.icr.flags, 0, IcrSources);
    v.flag("SPPinLevel", s.serial.spPinLevel);
    v.flag("CountPinLevel", s.countPinLevel);
    v.integer("SerialData", s.serial.sdr);
    v.integer("PortADirections", s.pa.ddr);
    v.integer("PortBDirections", s.pb.ddr);
    v.integer("PortALatch", s.pa.pr);
    v.integer("PortBLatch", s.pb.pr);
    v.integer("AlarmTensSec", tod.alarm.tenths, 0, MaxTenths);
    v.integer("ClockTensSec", tod.clock.tenths, 0, MaxTenths);
    v.integer("ClockSec", tod.clock.sec, 0, MaxSecondsMinutes);
    v.integer("LatchSec", tod.latch.sec, 0, MaxSecondsMinutes);
    v.integer("AlarmSec", tod.alarm.sec, 0, MaxSecondsMinutes);
    v.integer("ClockMinutes", tod.clock.min, 0, MaxSecondsMinutes);
    v.integer("LatchMinutes", tod.latch.min, 0, MaxSecondsMinutes);
    v.integer("AlarmMinutes", tod.alarm.min, 0, MaxSecondsMinutes);
    v.integer("ClockHours", tod.clock.hr, 0, MaxHours);
    v.integer("LatchHours", tod.latch.hr, 0, MaxHours);
    v.integer("AlarmHours", tod.alarm.hr, 0, MaxHours);
    v.flag("ClockPM", tod.clock.pm);
    v.flag("AlarmPM", tod.alarm.pm);
    v.flag("LatchPM", tod.latch.pm);
    v.bit("IndicateTimerAUnderflowPinB6", s.pb67.enable, 0x40);
    v.bit("IndicateTimerBUnderflowPinB7", s.pb67.enable, 0x80);
    v.bit("TimerAOverflowPinInvert", s.pb67.toggle, 0x40);
    v.bit("TimerBOverflowPinInvert", s.pb67.toggle, 0x80);
    v.flag("ShiftRegisterDirectionOutut", s.serial.directionOut);
    v.flag("Clock50Hz", s.tod.clock50Hz);
    v.flag("WriteTensOfSecRegSetsAlarm", s.tod.writeSetsAlarm);
    v.integer("TimerAControl", s.ta.cr);
    v.integer("TimerBControl", s.tb.cr);
    v.unsignedInt("DelayQueue", s.delay.queue);
    v.unsignedInt("DelayInit", s.delay.init);
    v.integer("PB67TimerOut", s.pb67.level, 0, PbTimerBits);
}

void MOS6526New::saveConfiguration(ConfigurationMap& map)
{
    catchUp();
    ConfigurationSaver saver(map);
    SavedTod tod(state_.tod);
    visitConfiguration(saver, tod);
}

bool MOS6526New::loadConfiguration(ConfigurationMap& map)
{
    endQuiet();
    const int32_t cyclesPerTenth = state_.tod.cyclesPerTenth;
    ConfigurationLoader loader(map);
    SavedTod tod(state_.tod);
    visitConfiguration(loader, tod);
    State& s = state_;
    // Keep the fields within their registers: the TOD divides by its rate, the
    // masks and PB fields have no other bits, force load is a strobe.
    if (s.tod.cyclesPerTenth <= 0 || s.tod.cyclesPerTenth > MaxCyclesPerTenth)
        s.tod.cyclesPerTenth = cyclesPerTenth;
    // The divider counts up to the rate; a count beyond it would run past the int.
    if (tod.cycles < 0 || tod.cycles > MaxTodCount * s.tod.cyclesPerTenth) {
        map.Refuse("CyclesCountForTensSec", FormatString("is out of range: %d (0 to %d)", tod.cycles,
                                                         MaxTodCount * s.tod.cyclesPerTenth));
        tod.cycles = 0;
    }
    // Bits that no line or stage of the chip has.
    if ((s.pb67.level & ~PbTimerBits) != 0)
        map.Refuse("PB67TimerOut", FormatString("holds bits other than $C0: $%02X", s.pb67.level));
    if ((s.delay.init & ~DelayInitBits) != 0)
        map.Refuse("DelayInit", FormatString("holds bits other than $%X: $%X", DelayInitBits, s.delay.init));
    tod.applyTo(s.tod);
    s.icr.mask &= IcrSources;
    s.icr.flags &= IcrSources;
    s.ta.cr &= ~CrForceLoad;
    s.tb.cr &= ~CrForceLoad;
    s.pb67.enable &= PbTimerBits;
    s.pb67.toggle &= PbTimerBits;
    s.pb67.level &= PbTimerBits;
    s.delay.init &= DelayInitBits;
    forgetUnsaved(s);
    irEchoAge_ = 0;
    icrWriteAge_ = 0;
    timerBFlagLost_ = false;
    return true;
}

void MOS6526New::forgetUnsaved(State& s)
{
    s.tod.readLatched = false;
    const Serial saved = s.serial;
    s.serial = Serial{};
    s.serial.sdr = saved.sdr;
    s.serial.spPinLevel = saved.spPinLevel;
    s.serial.directionOut = saved.directionOut;
}

// ---- Recording chunk ----

// The chunk's fields in stream order, with the largest value each can hold.
template <typename Visitor>
void MOS6526New::visitChunk(State& s, SavedTod& tod, Visitor& v)
{
    v.number(s.tod.cyclesPerTenth, MaxCyclesPerTenth, 1);  // the TOD's divisor
    v.number(tod.cycles, MaxTodCount * MaxCyclesPerTenth);
    v.number(s.ta.counter, 0xFFFF);
    v.number(s.tb.counter, 0xFFFF);
    v.number(s.ta.latch, 0xFFFF);
    v.number(s.tb.latch, 0xFFFF);
    v.bits(s.icr.mask, IcrSources);
    v.bits(s.icr.flags, IcrSources);
    v.flags(s.tod.ntsc, s.icr.line, s.serial.spPinLevel, s.countPinLevel, s.serial.directionOut);
    v.flags(s.tod.stopped, s.tod.clock50Hz, tod.clock.pm, tod.alarm.pm, tod.latch.pm, s.tod.writeSetsAlarm);
    v.number(s.serial.sdr, 0xFF);
    v.number(s.pa.ddr, 0xFF);
    v.number(s.pb.ddr, 0xFF);
    v.number(s.pa.pr, 0xFF);
    v.number(s.pb.pr, 0xFF);
    v.number(tod.alarm.tenths, MaxTenths);
    v.number(tod.clock.tenths, MaxTenths);
    v.number(tod.clock.sec, MaxSecondsMinutes);
    v.number(tod.latch.sec, MaxSecondsMinutes);
    v.number(tod.alarm.sec, MaxSecondsMinutes);
    v.number(tod.clock.min, MaxSecondsMinutes);
    v.number(tod.latch.min, MaxSecondsMinutes);
    v.number(tod.alarm.min, MaxSecondsMinutes);
    v.number(tod.clock.hr, MaxHours);
    v.number(tod.latch.hr, MaxHours);
    v.number(tod.alarm.hr, MaxHours);
    v.bits(s.pb67.enable, PbTimerBits);
    v.bits(s.pb67.toggle, PbTimerBits);
    v.bits(s.ta.cr, 0xFF & ~CrForceLoad);
    v.bits(s.tb.cr, 0xFF & ~CrForceLoad);
    v.number(s.delay.queue);
    v.bits(s.delay.init, DelayInitBits);
    v.bits(s.pb67.level, PbTimerBits);
    v.end();
}

void MOS6526New::encodeChunkPayload(ChunkPayload& out) const
{
    catchUp();
    State copy = state_;
    SavedTod tod(copy.tod);
    ChunkPayloadWriter writer(out);
    visitChunk(copy, tod, writer);
}

bool MOS6526New::decodeChunkPayload(const ChunkPayload& in)
{
    endQuiet();
    State s = state_;
    SavedTod tod(s.tod);
    ChunkPayloadReader reader(in);
    visitChunk(s, tod, reader);
    if (!reader.ok() || tod.cycles > MaxTodCount * s.tod.cyclesPerTenth)
        return false;
    tod.applyTo(s.tod);
    forgetUnsaved(s);
    state_ = s;
    irEchoAge_ = 0;
    icrWriteAge_ = 0;
    timerBFlagLost_ = false;
    endQuiet();
    return true;
}

void MOS6526New::saveState(PlaybackRecorder& recorder)
{
    ChunkPayload payload;
    encodeChunkPayload(payload);
    recorder.BeginChunk(ChunkTag);
    recorder.Reserve(payload.size());
    for (uint8_t byte : payload)
        recorder.WriteByte(byte);
    recorder.EndChunk();
}

bool MOS6526New::restoreState(PlaybackRecorder& recorder)
{
    if (recorder.ReadChunkHeader() != ChunkTag) {
        if (trace_)
            trace_->TraceError(TraceModuleCia, "restoreState(6526)");
        return false;
    }
    ChunkPayload payload;
    for (uint8_t& byte : payload)
        byte = recorder.ReadByte();
    if (recorder.ReadOverrun() || !decodeChunkPayload(payload)) {
        if (trace_)
            trace_->TraceError(TraceModuleCia, "restoreState(6526): damaged chunk");
        return false;
    }
    return true;
}
