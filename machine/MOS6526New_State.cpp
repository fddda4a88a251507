// MOS6526New: the saved state, as configuration keys (snapshots) and as the
// recording chunk "6526" (keyframes). Both carry the delay line, so a restored chip
// continues on the exact cycle.
#include "machine/MOS6526New.h"

#include <climits>
#include <initializer_list>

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

class ConfigurationSaver {
public:
    explicit ConfigurationSaver(ConfigurationMap& map) : map_(map) {}
    template <typename T>
    void integer(const char* key, T& field) { map_.SetInt(key, static_cast<int32_t>(field)); }
    void unsignedInt(const char* key, uint32_t& field) { map_.SetUInt(key, field); }
    void flag(const char* key, bool& field) { map_.SetBool(key, field); }
    void bit(const char* key, uint8_t& field, uint8_t bit) { map_.SetBool(key, (field & bit) != 0); }

private:
    ConfigurationMap& map_;
};

// A missing key leaves its field as it was; values are cut to the field's width.
class ConfigurationLoader {
public:
    explicit ConfigurationLoader(ConfigurationMap& map) : map_(map) {}
    template <typename T>
    void integer(const char* key, T& field)
    {
        int32_t value = 0;
        if (map_.GetInt(key, value))
            field = static_cast<T>(value);
    }
    void unsignedInt(const char* key, uint32_t& field) { map_.GetUInt(key, field); }
    void flag(const char* key, bool& field) { map_.GetBool(key, field); }
    void bit(const char* key, uint8_t& field, uint8_t bit)
    {
        bool on = (field & bit) != 0;
        if (map_.GetBool(key, on))
            field = static_cast<uint8_t>(on ? field | bit : field & ~bit);
    }

private:
    ConfigurationMap& map_;
};

// Little-endian cursor over the chunk payload.
class PayloadWriter {
public:
    explicit PayloadWriter(MOS6526New::ChunkPayload& out) : out_(out) {}
    void u32(uint32_t value)
    {
        for (int32_t i = 0; i < 4; ++i)
            out_[at_++] = static_cast<uint8_t>(value >> (8 * i));
    }
    void flags(std::initializer_list<bool> bits)
    {
        uint8_t value = 0;
        int32_t i = 0;
        for (bool b : bits)
            value |= static_cast<uint8_t>(b ? 1u << i : 0), ++i;
        out_[at_++] = value;
    }
    size_t offset() const { return at_; }

private:
    MOS6526New::ChunkPayload& out_;
    size_t at_ = 0;
};

class PayloadReader {
public:
    explicit PayloadReader(const MOS6526New::ChunkPayload& in) : in_(in) {}
    uint32_t u32()
    {
        uint32_t value = 0;
        for (int32_t i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(in_[at_++]) << (8 * i);
        return value;
    }
    uint8_t byte() { return in_[at_++]; }
    // A field of `limit` or less, else the payload is marked bad.
    template <typename T>
    void field(T& out, uint32_t limit)
    {
        const uint32_t value = u32();
        ok_ = ok_ && value <= limit;
        out = static_cast<T>(value);
    }
    void require(bool condition) { ok_ = ok_ && condition; }
    bool ok() const { return ok_; }

private:
    const MOS6526New::ChunkPayload& in_;
    size_t at_ = 0;
    bool ok_ = true;
};

bool bitOf(uint8_t value, int32_t bit) { return (value >> bit) & 1; }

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
    const int32_t cyclesPerTenth = state_.tod.cyclesPerTenth;
    ConfigurationLoader loader(map);
    visitConfiguration(loader);
    State& s = state_;
    // Keep the fields within their registers: the TOD divides by its rate, the
    // masks and PB fields have no other bits, force load is a strobe.
    if (s.tod.cyclesPerTenth <= 0)
        s.tod.cyclesPerTenth = cyclesPerTenth;
    s.icr.mask &= IcrSources;
    s.icr.flags &= IcrSources;
    s.ta.cr &= ~CrForceLoad;
    s.tb.cr &= ~CrForceLoad;
    s.pb67.enable &= PbTimerBits;
    s.pb67.toggle &= PbTimerBits;
    s.pb67.level &= PbTimerBits;
    s.delay.init &= DelayInitBits;
    s.tod.readLatched = false;
    return true;
}

// ---- Recording chunk ----

void MOS6526New::encodeChunkPayload(ChunkPayload& out) const
{
    const State& s = state_;
    PayloadWriter w(out);
    w.u32(static_cast<uint32_t>(s.tod.cyclesPerTenth));
    w.u32(static_cast<uint32_t>(s.tod.cycles));
    w.u32(s.ta.counter);
    w.u32(s.tb.counter);
    w.u32(s.ta.latch);
    w.u32(s.tb.latch);
    w.u32(s.icr.mask);
    w.u32(s.icr.flags);
    w.flags({s.tod.ntsc, s.icr.line, s.serial.spPinLevel, s.countPinLevel, s.serial.directionOut});
    w.flags({s.tod.stopped, s.tod.clock50Hz, s.tod.clock.pm, s.tod.alarm.pm, s.tod.latch.pm, s.tod.writeSetsAlarm});
    w.u32(s.serial.sdr);
    w.u32(s.pa.ddr);
    w.u32(s.pb.ddr);
    w.u32(s.pa.pr);
    w.u32(s.pb.pr);
    w.u32(s.tod.alarm.tenths);
    w.u32(s.tod.clock.tenths);
    w.u32(s.tod.clock.sec);
    w.u32(s.tod.latch.sec);
    w.u32(s.tod.alarm.sec);
    w.u32(s.tod.clock.min);
    w.u32(s.tod.latch.min);
    w.u32(s.tod.alarm.min);
    w.u32(s.tod.clock.hr);
    w.u32(s.tod.latch.hr);
    w.u32(s.tod.alarm.hr);
    w.u32(s.pb67.enable);
    w.u32(s.pb67.toggle);
    w.u32(s.ta.cr);
    w.u32(s.tb.cr);
    w.u32(s.delay.queue);
    w.u32(s.delay.init);
    w.u32(s.pb67.level);
    w.u32(0);  // end marker, 64 bits
    w.u32(0);
}

bool MOS6526New::decodeChunkPayload(const ChunkPayload& in)
{
    State s = state_;
    PayloadReader r(in);
    const uint32_t cyclesPerTenth = r.u32();
    r.require(cyclesPerTenth >= 1 && cyclesPerTenth <= INT32_MAX);
    s.tod.cyclesPerTenth = static_cast<int32_t>(cyclesPerTenth);
    s.tod.cycles = static_cast<int32_t>(r.u32());
    r.field(s.ta.counter, 0xFFFF);
    r.field(s.tb.counter, 0xFFFF);
    r.field(s.ta.latch, 0xFFFF);
    r.field(s.tb.latch, 0xFFFF);
    r.field(s.icr.mask, IcrSources);
    r.field(s.icr.flags, IcrSources);
    const uint8_t flags1 = r.byte();
    s.tod.ntsc = bitOf(flags1, 0);
    s.icr.line = bitOf(flags1, 1);
    s.serial.spPinLevel = bitOf(flags1, 2);
    s.countPinLevel = bitOf(flags1, 3);
    s.serial.directionOut = bitOf(flags1, 4);
    const uint8_t flags2 = r.byte();
    s.tod.stopped = bitOf(flags2, 0);
    s.tod.clock50Hz = bitOf(flags2, 1);
    s.tod.clock.pm = bitOf(flags2, 2);
    s.tod.alarm.pm = bitOf(flags2, 3);
    s.tod.latch.pm = bitOf(flags2, 4);
    s.tod.writeSetsAlarm = bitOf(flags2, 5);
    r.field(s.serial.sdr, 0xFF);
    r.field(s.pa.ddr, 0xFF);
    r.field(s.pb.ddr, 0xFF);
    r.field(s.pa.pr, 0xFF);
    r.field(s.pb.pr, 0xFF);
    r.field(s.tod.alarm.tenths, MaxTenths);
    r.field(s.tod.clock.tenths, MaxTenths);
    r.field(s.tod.clock.sec, MaxSecondsMinutes);
    r.field(s.tod.latch.sec, MaxSecondsMinutes);
    r.field(s.tod.alarm.sec, MaxSecondsMinutes);
    r.field(s.tod.clock.min, MaxSecondsMinutes);
    r.field(s.tod.latch.min, MaxSecondsMinutes);
    r.field(s.tod.alarm.min, MaxSecondsMinutes);
    r.field(s.tod.clock.hr, MaxHours);
    r.field(s.tod.latch.hr, MaxHours);
    r.field(s.tod.alarm.hr, MaxHours);
    r.field(s.pb67.enable, PbTimerBits);
    r.require((s.pb67.enable & ~PbTimerBits) == 0);
    r.field(s.pb67.toggle, PbTimerBits);
    r.require((s.pb67.toggle & ~PbTimerBits) == 0);
    r.field(s.ta.cr, 0xFF);
    r.field(s.tb.cr, 0xFF);
    r.require(((s.ta.cr | s.tb.cr) & CrForceLoad) == 0);
    s.delay.queue = r.u32();
    r.field(s.delay.init, DelayInitBits);
    r.require((s.delay.init & ~DelayInitBits) == 0);
    r.field(s.pb67.level, PbTimerBits);
    r.require((s.pb67.level & ~PbTimerBits) == 0);
    r.require(r.u32() == 0 && r.u32() == 0);  // end marker
    if (!r.ok())
        return false;
    s.tod.readLatched = false;
    state_ = s;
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
