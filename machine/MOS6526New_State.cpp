// MOS6526New: the saved state, as configuration keys (snapshots) and as the
// recording chunk "6526" (keyframes). Both carry the delay line, so a restored chip
// continues on the exact cycle.
#include "machine/MOS6526New.h"

#include <climits>

#include "core/ChunkPayload.h"
#include "core/ConfigurationVisitor.h"
#include "core/PlaybackRecorder.h"

namespace {

constexpr uint32_t ChunkTag = MakeChunkTag("6526");
constexpr uint8_t PbTimerBits = 0x40 | 0x80;
constexpr uint32_t DelayInitBits = MOS6526New::CountA0 | MOS6526New::CountB0 | MOS6526New::OneShotA0 | MOS6526New::OneShotB0;

// Largest plain numbers the TOD registers can be written with (digits above 9 decode
// above 59); larger ones in a chunk mean the stream is damaged.
constexpr uint32_t MaxTenths = 15;        // $0F
constexpr uint32_t MaxSecondsMinutes = 85;  // $7F
constexpr uint32_t MaxHours = 25;         // $1F

}  // namespace

// ---- Configuration keys, in the order they are written ----

template <typename Visitor>
void MOS6526New::visitConfiguration(Visitor& v)
{
    State& s = state_;
    v.integer("NTSCCount", s.tod.cyclesPerTenth);
    v.flag("IsNTSC", s.tod.ntsc);
    v.flag("StopClock", s.tod.stopped);
    v.integer("CyclesCountForTensSec", s.tod.cycles);
    v.integer("TimerA", s.ta.counter);
    v.integer("TimerB", s.tb.counter);
    v.integer("TimerALatch", s.ta.latch);
    v.integer("TimerBLatch", s.tb.latch);
    v.flag("IRQLine", s.icr.line);
    v.integer("IRQEnableMask", s.icr.mask);
    v.integer("IRQSetMask", s.icr.flags);
    v.flag("SPPinLevel", s.serial.spPinLevel);
    v.flag("CountPinLevel", s.countPinLevel);
    v.integer("SerialData", s.serial.sdr);
    v.integer("PortADirections", s.pa.ddr);
    v.integer("PortBDirections", s.pb.ddr);
    v.integer("PortALatch", s.pa.pr);
    v.integer("PortBLatch", s.pb.pr);
    v.integer("AlarmTensSec", s.tod.alarm.tenths);
    v.integer("ClockTensSec", s.tod.clock.tenths);
    v.integer("ClockSec", s.tod.clock.sec);
    v.integer("LatchSec", s.tod.latch.sec);
    v.integer("AlarmSec", s.tod.alarm.sec);
    v.integer("ClockMinutes", s.tod.clock.min);
    v.integer("LatchMinutes", s.tod.latch.min);
    v.integer("AlarmMinutes", s.tod.alarm.min);
    v.integer("ClockHours", s.tod.clock.hr);
    v.integer("LatchHours", s.tod.latch.hr);
    v.integer("AlarmHours", s.tod.alarm.hr);
    v.flag("ClockPM", s.tod.clock.pm);
    v.flag("AlarmPM", s.tod.alarm.pm);
    v.flag("LatchPM", s.tod.latch.pm);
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
    v.integer("PB67TimerOut", s.pb67.level);
}

void MOS6526New::saveConfiguration(ConfigurationMap& map)
{
    ConfigurationSaver saver(map);
    visitConfiguration(saver);
}

bool MOS6526New::loadConfiguration(ConfigurationMap& map)
{
    endQuiet();
    const int32_t cyclesPerTenth = state_.tod.cyclesPerTenth;
    ConfigurationLoader loader(map);
    visitConfiguration(loader);
    State& s = state_;
    // Keep the fields within their registers: the TOD divides by its rate, the
    // masks and PB fields have no other bits, force load is a strobe.
    if (s.tod.cyclesPerTenth <= 0 || s.tod.cyclesPerTenth > MaxCyclesPerTenth)
        s.tod.cyclesPerTenth = cyclesPerTenth;
    // The divider counts up to the rate; a count beyond it would run past the int.
    if (s.tod.cycles < 0 || s.tod.cycles > s.tod.cyclesPerTenth)
        s.tod.cycles = 0;
    s.icr.mask &= IcrSources;
    s.icr.flags &= IcrSources;
    s.ta.cr &= ~CrForceLoad;
    s.tb.cr &= ~CrForceLoad;
    s.pb67.enable &= PbTimerBits;
    s.pb67.toggle &= PbTimerBits;
    s.pb67.level &= PbTimerBits;
    s.delay.init &= DelayInitBits;
    forgetUnsaved(s);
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
void MOS6526New::visitChunk(State& s, Visitor& v)
{
    v.number(s.tod.cyclesPerTenth, MaxCyclesPerTenth, 1);  // the TOD's divisor
    v.number(s.tod.cycles, MaxCyclesPerTenth);
    v.number(s.ta.counter, 0xFFFF);
    v.number(s.tb.counter, 0xFFFF);
    v.number(s.ta.latch, 0xFFFF);
    v.number(s.tb.latch, 0xFFFF);
    v.bits(s.icr.mask, IcrSources);
    v.bits(s.icr.flags, IcrSources);
    v.flags(s.tod.ntsc, s.icr.line, s.serial.spPinLevel, s.countPinLevel, s.serial.directionOut);
    v.flags(s.tod.stopped, s.tod.clock50Hz, s.tod.clock.pm, s.tod.alarm.pm, s.tod.latch.pm, s.tod.writeSetsAlarm);
    v.number(s.serial.sdr, 0xFF);
    v.number(s.pa.ddr, 0xFF);
    v.number(s.pb.ddr, 0xFF);
    v.number(s.pa.pr, 0xFF);
    v.number(s.pb.pr, 0xFF);
    v.number(s.tod.alarm.tenths, MaxTenths);
    v.number(s.tod.clock.tenths, MaxTenths);
    v.number(s.tod.clock.sec, MaxSecondsMinutes);
    v.number(s.tod.latch.sec, MaxSecondsMinutes);
    v.number(s.tod.alarm.sec, MaxSecondsMinutes);
    v.number(s.tod.clock.min, MaxSecondsMinutes);
    v.number(s.tod.latch.min, MaxSecondsMinutes);
    v.number(s.tod.alarm.min, MaxSecondsMinutes);
    v.number(s.tod.clock.hr, MaxHours);
    v.number(s.tod.latch.hr, MaxHours);
    v.number(s.tod.alarm.hr, MaxHours);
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
    State copy = state_;
    ChunkPayloadWriter writer(out);
    visitChunk(copy, writer);
}

bool MOS6526New::decodeChunkPayload(const ChunkPayload& in)
{
    State s = state_;
    ChunkPayloadReader reader(in);
    visitChunk(s, reader);
    if (!reader.ok() || s.tod.cycles > s.tod.cyclesPerTenth)
        return false;
    forgetUnsaved(s);
    state_ = s;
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
