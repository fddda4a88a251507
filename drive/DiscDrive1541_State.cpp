// DiscDrive1541: snapshot keys, the keyframe chunks "1541" (followed by the
// processor, RAM, VIA and mechanics chunks) and the track-change records "DRD" +
// digit (the mechanics) and "DRS" + digit in the drive's recorder row.
#include "drive/DiscDrive1541.h"

#include <algorithm>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "drive/SerialBus.h"

namespace {

// Moves the drive's state in and out of two stores: a configuration map, where values are found by
// key, and the recorder's chunks, where they are found only by position. Each chunk reader
// therefore has to follow its writer field by field. Both ways of loading set the drive's own
// fields first, let the bus decide the connection, and work out the processor's lead once the
// processor's cycle is back. Disc contents take a separate path: saveTracks writes an index entry
// when they change or on request, and restoreTracks applies it when its row falls due.
int32_t asLevel(int32_t value) { return value ? 1 : 0; }

}  // namespace

// The last digit of the device number ends the tag, so drive 8 writes "DRS8" and drive 9 "DRS9",
// and a record of one is refused by the other.
uint32_t DiscDrive1541::chunkTag(char a, char b, char c) const
{
    return MakeChunkTag(a, b, c, static_cast<char>('0' + deviceNumber_ % 10));
}

// The bus's table says which connection this drive is; a stored id is only taken
// for a drive the bus does not know (a connection id must never name another
// drive's line).
void DiscDrive1541::takeConnectionFromBus()
{
    // restoreState passes the stored id on without a range check, so this is where a damaged one
    // is caught. It matters most without a bus, when the value left here is the final one.
    if (serial_.connectionId < -1 || serial_.connectionId > SerialBus::MaxDevices)
        serial_.connectionId = -1;
    if (!bus_)
        return;
    // Connection ids start at 1 while the table starts at 0: a drive found in slot 0 gets id 1.
    for (int32_t slot = 0; slot < SerialBus::MaxDevices; ++slot) {
        if (bus_->getDevice(slot) == this) {
            serial_.connectionId = slot + 1;
            return;
        }
    }
    // There is a bus but this drive is not in its table: the stored id is dropped as well. It
    // survives only when bus_ is null.
    serial_.connectionId = -1;
}

// --- Snapshot keys ---

bool DiscDrive1541::memoryBlocksFit(const ConfigurationMap& map, std::string* block, std::string* why) const
{
    // A map without a "RAM" block counts as fitting, since there is nothing to load into the RAM.
    // The text in `why` comes from the RAM's own check; `block` may be null.
    const ConfigurationMap* ram = map.FindMap("RAM");
    if (!ram || ram_.fitsConfiguration(*ram, why))
        return true;
    if (block)
        *block = "RAM";
    return false;
}

bool DiscDrive1541::loadConfiguration(ConfigurationMap& map)
{
    // Tested before the first member changes, so a refused map leaves the drive as it was.
    if (!memoryBlocksFit(map, nullptr, nullptr))
        return false;
    bool ok = true;
    if (const ConfigurationMap* serial = map.FindMap("Serial")) {
        // Each line is a level, 0 or 1.
        int32_t level = 0;
        if (serial->GetIntIn("DataOut", level, 0, 1))
            serial_.dataOut = asLevel(level);
        if (serial->GetIntIn("ClockOut", level, 0, 1))
            serial_.clockOut = asLevel(level);
        if (serial->GetIntIn("DataIn", level, 0, 1))
            serial_.dataIn = asLevel(level);
        if (serial->GetIntIn("ClockIn", level, 0, 1))
            serial_.clockIn = asLevel(level);
        if (serial->GetIntIn("AtnIn", level, 0, 1))
            serial_.atnIn = asLevel(level);
        serial->GetBool("AtnAckn", serial_.atnAck);
    }
    // The flag is a Relaxed<bool>, so the lookup fills a plain bool and the result is stored in
    // one assignment.
    bool ntsc = isNTSC;
    if (map.GetBool("IsNTSC", ntsc))
        isNTSC = ntsc;
    map.GetBool("DiscChange", discChange_.pending);
    map.GetUInt64("DiscChangeCycle", discChange_.cycle);
    int32_t value = 0;
    // The lookup's result is not tested here: `value` starts at 0, which stands for None.
    map.GetIntIn("Overflow", value, 0, 2);
    overflow_ = value == 1 ? Overflow::Edge : value == 2 ? Overflow::Due : Overflow::None;
    // 32-bit counters, stored as signed numbers: every int is one of them.
    if (map.GetInt("PerformanceDelayTimeout", value))
        performance_.timeout = static_cast<uint32_t>(value);
    if (map.GetInt("PerformanceDelay", value))
        performance_.delay = static_cast<uint32_t>(value);
    if (map.GetInt("PerformanceDelayCounter", value))
        performance_.counter = static_cast<uint32_t>(value);
    // -1: on no bus; else the bus's connection (the bus's own table decides below).
    if (map.GetIntIn("ConnectionId", value, -1, SerialBus::MaxDevices))
        serial_.connectionId = value;
    // Has to follow the stored id above, which it checks and, with a bus present, replaces.
    takeConnectionFromBus();
    std::string name;
    if (map.GetWString("DiscImage", name))
        setDiscName(name.c_str());
    map.GetUInt64("CyclesCount", cycle_);

    // A part that fails clears `ok` but does not stop the others, as each has its own map and none
    // depends on where another stopped reading.
    if (ConfigurationMap* child = map.FindMap("Mechanics"))
        ok &= mechanics_.loadConfiguration(*child);
    if (ConfigurationMap* child = map.FindMap("MOS6502"))
        ok &= cpu_.loadConfiguration(*child);
    // Needs both cycle_ and the processor's cycle restored. With cycle_ 1000 and CPUCycle 1003 the
    // lead is 3; a processor at or behind the drive's cycle gives 0.
    aheadFromRestoredCycles();
    if (ConfigurationMap* child = map.FindMap("VIA1"))
        ok &= via1_.loadConfiguration(*child);
    if (ConfigurationMap* child = map.FindMap("VIA2"))
        ok &= via2_.loadConfiguration(*child);
    if (ConfigurationMap* child = map.FindMap("RAM"))
        ok &= ram_.loadConfiguration(*child);
    return ok;
}

void DiscDrive1541::saveConfiguration(ConfigurationMap& map)
{
    ConfigurationMap* serial = map.AddMap("Serial");
    serial->SetInt("DataOut", serial_.dataOut);
    serial->SetInt("ClockOut", serial_.clockOut);
    serial->SetInt("DataIn", serial_.dataIn);
    serial->SetInt("ClockIn", serial_.clockIn);
    serial->SetInt("AtnIn", serial_.atnIn);
    serial->SetBool("AtnAckn", serial_.atnAck);
    // loadConfiguration does not take this key back: loading a map leaves the drive's device
    // number alone.
    map.SetInt("DeviceNumber", deviceNumber_);
    map.SetBool("IsNTSC", isNTSC);
    map.SetBool("DiscChange", discChange_.pending);
    map.SetUInt64("DiscChangeCycle", discChange_.cycle);
    // The number is the enumerator's position (None 0, Edge 1, Due 2), and loadConfiguration
    // compares with 1 and 2, so reordering the enum would change the meaning of saved maps.
    map.SetInt("Overflow", static_cast<int32_t>(overflow_));
    // The cast keeps the bits: a counter of 4,294,967,295 is saved as -1 and the cast on loading
    // turns it back.
    map.SetInt("PerformanceDelayTimeout", static_cast<int32_t>(performance_.timeout));
    map.SetInt("PerformanceDelay", static_cast<int32_t>(performance_.delay));
    map.SetInt("PerformanceDelayCounter", static_cast<int32_t>(performance_.counter));
    map.SetInt("ConnectionId", serial_.connectionId);
    map.SetWString("DiscImage", getDiscName());
    map.SetUInt64("CyclesCount", cycle_);
    mechanics_.saveConfiguration(*map.AddMap("Mechanics"));
    cpu_.saveConfiguration(*map.AddMap("MOS6502"));
    via1_.saveConfiguration(*map.AddMap("VIA1"));
    via2_.saveConfiguration(*map.AddMap("VIA2"));
    ram_.saveConfiguration(*map.AddMap("RAM"));
}

// --- Keyframe chunks ---

void DiscDrive1541::saveState()
{
    PlaybackRecorder* recorder = getRecorder();
    if (!recorder)
        return;
    recorder->BeginChunk(MakeChunkTag("1541"));
    recorder->WriteCycle(cycle_);
    // Overflow takes two flag bits of which at most one is set; both clear means None.
    recorder->WriteFlags8(isNTSC, discChange_.pending, overflow_ == Overflow::Edge, overflow_ == Overflow::Due, false,
                          false, false, false);
    recorder->WriteInt32(static_cast<uint32_t>(serial_.dataOut));
    recorder->WriteInt32(static_cast<uint32_t>(serial_.clockOut));
    recorder->WriteInt32(static_cast<uint32_t>(serial_.dataIn));
    recorder->WriteInt32(static_cast<uint32_t>(serial_.clockIn));
    recorder->WriteInt32(static_cast<uint32_t>(serial_.atnIn));
    recorder->WriteByte(serial_.atnAck ? 1 : 0);
    recorder->WriteUInt64(discChange_.cycle);
    recorder->WriteInt32(performance_.timeout);
    recorder->WriteInt32(performance_.delay);
    recorder->WriteInt32(performance_.counter);
    recorder->WriteInt32(static_cast<uint32_t>(serial_.connectionId));
    recorder->WriteWString(getDiscName());
    recorder->EndChunk();
    // The parts write behind the drive's closed chunk in the order in which restoreState reads
    // them: processor, RAM, VIA1, VIA2, mechanics.
    cpu_.saveState(*recorder);
    ram_.saveState(*recorder, 8);
    via1_.saveState(*recorder);
    via2_.saveState(*recorder);
    mechanics_.saveState(*recorder);
}

bool DiscDrive1541::restoreState()
{
    PlaybackRecorder* recorder = getRecorder();
    if (!recorder)
        return false;
    if (recorder->ReadChunkHeader() != MakeChunkTag("1541")) {
        getTrace().TraceError(ModuleGlobal, "restoreState(1541)");
        return false;
    }
    // The clock restores its cycle as start + stored; the drive's follows it.
    const uint64_t cycle = recorder->StartCycle() + recorder->ReadUInt64();
    bool ntsc = false, change = false, edge = false, due = false;
    recorder->ReadFlags8(&ntsc, &change, &edge, &due);
    // Fields are read into locals first, so a chunk that ends too early is refused at the overrun
    // test with the members untouched.
    Serial serial = serial_;
    // The chunk holds a full 32-bit number for a line and nothing limits it, so asLevel folds it:
    // 0 stays low, anything else becomes 1.
    serial.dataOut = asLevel(static_cast<int32_t>(recorder->ReadInt32()));
    serial.clockOut = asLevel(static_cast<int32_t>(recorder->ReadInt32()));
    serial.dataIn = asLevel(static_cast<int32_t>(recorder->ReadInt32()));
    serial.clockIn = asLevel(static_cast<int32_t>(recorder->ReadInt32()));
    serial.atnIn = asLevel(static_cast<int32_t>(recorder->ReadInt32()));
    serial.atnAck = (recorder->ReadByte() & 1) != 0;
    const uint64_t changeCycle = recorder->ReadUInt64();
    PerformanceDelay performance;
    performance.timeout = recorder->ReadInt32();
    performance.delay = recorder->ReadInt32();
    performance.counter = recorder->ReadInt32();
    serial.connectionId = static_cast<int32_t>(recorder->ReadInt32());
    const std::string name = recorder->ReadWString();
    if (recorder->ReadOverrun()) {
        getTrace().TraceError(ModuleGlobal, "restoreState(1541): damaged chunk");
        return false;
    }
    cycle_ = cycle;
    isNTSC = ntsc;
    discChange_.pending = change;
    discChange_.cycle = changeCycle;
    overflow_ = edge ? Overflow::Edge : due ? Overflow::Due : Overflow::None;
    serial_ = serial;
    takeConnectionFromBus();
    performance_ = performance;
    setDiscName(name.c_str());

    if (!cpu_.restoreState(*recorder))
        return false;
    aheadFromRestoredCycles();
    // The && chain stops at the first part that fails, because the next chunk can only be found
    // once the one before it was read properly.
    return ram_.restoreState(*recorder, 8) && via1_.restoreState(*recorder) && via2_.restoreState(*recorder) &&
           mechanics_.restoreState(*recorder);
}

// --- Track-change records ---

void DiscDrive1541::saveTracks(bool requested)
{
    PlaybackRecorder* recorder = getRecorder();
    if (!recorder)
        return;
    // Without a request, an entry is written only if the tracks were replaced or written.
    if (!requested && !mechanics_.tracksReplaced() && !mechanics_.tracksWritten())
        return;
    // When the recorder opens no entry, nothing may be written, as the chunks below belong inside
    // one.
    if (!recorder->BeginIndexEntry(cycle_, trackRow()))
        return;
    mechanics_.saveTracks(*recorder);
    // "DRS" sits right behind "DRD" and belongs to the same index entry.
    recorder->BeginChunk(chunkTag('D', 'R', 'S'));
    recorder->WriteByte(discChange_.pending ? 1 : 0);
    recorder->WriteCycle(discChange_.cycle);
    recorder->WriteWString(getDiscName());
    recorder->WriteEnd();
    recorder->EndChunk();
    recorder->EndIndexEntry();
}

bool DiscDrive1541::restoreTrackState(uint64_t)
{
    // A seek: the clock's target is not the drive's cycle, its own restored one is.
    restoreTracks(cycle_);
    return true;
}

void DiscDrive1541::restoreTracks(uint64_t cycle)
{
    PlaybackRecorder* recorder = getRecorder();
    if (!recorder)
        return;
    const uint32_t row = trackRow();
    if (!recorder->RowDue(row, cycle))
        return;
    // The mechanics' record comes first in the entry, so it must be read before the "DRS" header
    // can be expected.
    if (recorder->SelectIndexEntry(row, recorder->RowCurrentIndex(row)) && mechanics_.restoreTrackState(*recorder)) {
        if (recorder->ReadChunkHeader() != chunkTag('D', 'R', 'S')) {
            getTrace().TraceError(ModuleGlobal, "restoreTrackState(DRS%d)", deviceNumber_);
        } else {
            const bool change = (recorder->ReadByte() & 1) != 0;
            // Stored relative to the recording's start, like every cycle of a record.
            const uint64_t changeCycle = recorder->StartCycle() + recorder->ReadUInt64();
            const std::string name = recorder->ReadWString();
            // The value is discarded; reading it moves past the end mark behind the name, so the
            // overrun test covers the whole record.
            recorder->ReadUInt64();
            if (!recorder->ReadOverrun()) {
                discChange_.pending = change;
                discChange_.cycle = changeCycle;
                setDiscName(name.c_str());
                // Listeners hear of the restored name only if it is not empty, and the call is
                // skipped when there are none.
                if (!name.empty() && getShortInfoDispatcher().count() > 0)
                    getShortInfoDispatcher().OnShortInfo(this, ShortInfoDiscName, 1);
            }
        }
    }
    // Moves on even when the entry could not be used, so that a bad one is not tried again on the
    // next call.
    recorder->NextIndexEntry(row);
}
