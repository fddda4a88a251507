// DiscDriveMechanic1541G: the saved state, as configuration keys (snapshots) and as
// the recording chunks "DRM" (the electronics, in keyframes) and "DRD" (the whole
// disc, in the drive's track-change rows).
//
// Beyond the classic fields, the state of the weak-bit noise generator travels
// too (key "WeakBitNoise", and the first reserved word of "DRM"), so that a
// restored or replayed drive reads the same noise; readers that skip the reserved
// word lose nothing else.
#include "drive/DiscDriveMechanic1541G.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "core/Configuration.h"
#include "core/ConfigurationVisitor.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"

namespace {

// Stands at the head of "DRD" as the number of track records that follow. saveTracks writes one
// record for each element of slots_, so the two must stay equal or the reader loses its place.
constexpr uint32_t TrackChunkSlotCount = 84;
// Set in the carriage's reserved word of "DRM": the word holds the carriage.
constexpr uint16_t CarriageWordPresent = 4;
// The carriage over the last half-track.
constexpr int32_t MaxCarriagePosition =
    static_cast<int32_t>((DiscDriveMechanic1541G::SlotCount - 1) * DiscDriveMechanic1541G::HeadMoveCycles);

// Pads the slot to two digits, so slot 7 gives "Track07". Saving and loading both build their keys
// here; another format would leave the tracks of existing snapshots unfound.
std::string trackKey(uint32_t slot)
{
    // Room for "Track", the ten digits of the largest uint32_t and the final zero: 5 + 10 + 1 =
    // 16.
    char key[16];
    std::snprintf(key, sizeof key, "Track%02u", slot);
    return key;
}

}  // namespace

// The fields a snapshot carries besides the tracks, in the order of the state.
template <typename Visitor>
void DiscDriveMechanic1541G::visitConfiguration(Visitor& v)
{
    // The saver and the loader walk this one list, so a field added here is written and read under
    // the same key. Renaming a key cuts off the snapshots that already hold it.
    v.integer("DeviceNumber", deviceNumber_, 8, 9);
    v.integer("NumberOfTracks", disc_.numberOfTracks);
    v.size("BytesPerTracks", disc_.bytesPerTrack, 0xFFFF);  // a G64 header's 16-bit field
    v.flag("DiscModified", disc_.modified);
    v.byte("StepperValue", head_.stepper);
    v.size("CurrentTrack", head_.currentTrack);
    v.integer("TrackPosByteOffset", head_.bytePos);
    v.integer("TrackPosBitOffset", head_.bitPos);
    v.integer("TrackPosBitTime", head_.bitTime);
    v.real("SpeedCorrection", disc_.speedCorrection);
    v.flag("ByteReadSet", rw_.byteReadySet);
    v.integer("BitBufferCount", rw_.bitCount);
    v.flag("ByteReadEnabled", rw_.byteReadyEnabled);
    v.flag("Rotating", motor_.rotating);
    v.flag("LED", motor_.led);
    v.flag("WriteProtection", disc_.writeProtection);
    v.flag("IsReadingSync", rw_.readingSync);
    v.byte("DataDensity", rw_.dataDensity);
    v.byte("LastReadByte", rw_.lastReadByte);
    v.byte("NextWriteByte", rw_.nextWriteByte);
    v.byte("WriteByte", rw_.writeByte);
    // A loaded number may name no mode at all; sanitize() sorts that out afterwards.
    v.integer("HeadMode", head_.mode);
    v.child("UD2", [&](auto& c) {
        c.flag("Bit", rw_.ud2.bit);
        c.unsignedInt("Data", rw_.ud2.data);
    });
    v.child("UF4", [&](auto& c) {
        c.flag("Overflow", rw_.uf4.overflow);
        c.flag("ChangedQB", rw_.uf4.changedQB);
        c.byte("Counter", rw_.uf4.counter);
        c.byte("CounterLast", rw_.uf4.counterLast);
    });
    v.child("DensityTimer", [&](auto& c) {
        c.byte("Counter", rw_.densityTimer.counter);
        c.byte("StartCounter", rw_.densityTimer.start);
    });
    v.later([&](auto& l) {
        // Bounded here, not only when sanitized: -1 is what a snapshot without the
        // carriage leaves, and must not pass for one that holds it.
        l.integer("HeadCarriagePosition", carriage_.position, 0, MaxCarriagePosition);
        l.unsignedInt("HeadCarriageCycle", carriage_.cycle);
        l.byte("HeadPhaseOffset", carriage_.phaseOffset);
        // The generator gives its state by value, so the state passes through a local. What a
        // loader puts there reaches the generator through reseed(); a saver only hands the
        // generator the state it just gave.
        uint64_t noise = random_.state();
        l.wide("WeakBitNoise", noise);
        random_.reseed(noise);
    });
}

// Values from a file or a stream are brought into the ranges the steps rely on. A
// value of a snapshot (`from`, while its reads are checked) that had to be changed
// is the snapshot's fault.
void DiscDriveMechanic1541G::sanitize(const ConfigurationMap* from)
{
    // Corrects the field first and compares afterwards, so the correction happens with or without
    // a map. Only a snapshot's map gets a refusal, which quotes the value before the change.
    const auto keep = [](const ConfigurationMap* map, const char* key, auto& field, auto bring, const char* range) {
        const int64_t before = static_cast<int64_t>(field);
        bring(field);
        if (map && static_cast<int64_t>(field) != before)
            map->Refuse(key, FormatString("is out of range: %lld (%s)", static_cast<long long>(before), range));
    };
    // Clamps in 64 bits, so that a large unsigned value stays large: 4000000000 in a uint32_t
    // field ends at the upper bound, where a 32-bit signed clamp would see a negative number and
    // pick the lower one.
    const auto within = [](int64_t least, int64_t most) {
        return [least, most](auto& field) {
            using T = std::remove_reference_t<decltype(field)>;
            field = static_cast<T>(std::clamp<int64_t>(static_cast<int64_t>(field), least, most));
        };
    };
    // Keeps the low bits instead of clamping: a stepper value of 6 becomes 2 under the mask 3,
    // where within(0, 3) would give 3.
    const auto bits = [](uint32_t mask) {
        return [mask](auto& field) { field = static_cast<std::remove_reference_t<decltype(field)>>(field & mask); };
    };
    // Finds the nested map, so that a refusal lands on the map that holds the key. Without a
    // snapshot it gives null, and keep() then corrects in silence.
    const auto child = [from](const char* name) { return from ? ConfigurationMap::AsMap(from->Find(name)) : nullptr; };
    keep(from, "NumberOfTracks", disc_.numberOfTracks, within(0, SlotCount), "0 to 84");
    keep(from, "StepperValue", head_.stepper, bits(3), "0 to 3");
    keep(from, "TrackPosByteOffset", head_.bytePos, within(0, static_cast<int64_t>(G64Disc::MaxTrackBytes)),
         "0 to 8000");
    keep(from, "TrackPosBitOffset", head_.bitPos, within(0, 7), "0 to 7");
    keep(from, "TrackPosBitTime", head_.bitTime, within(0, CellSteps[0]), "0 to 64");
    // Compared as unsigned, so a negative number counts as too large as well. The fallback is None
    // because a clamp would turn an unknown mode 3 into Writing.
    if (static_cast<uint32_t>(head_.mode) > static_cast<uint32_t>(HeadMode::Writing)) {
        if (from)
            from->Refuse("HeadMode", FormatString("is out of range: %u (0 to 2)", static_cast<uint32_t>(head_.mode)));
        head_.mode = HeadMode::None;
    }
    keep(from, "BitBufferCount", rw_.bitCount, within(0, 8), "0 to 8");
    keep(from, "DataDensity", rw_.dataDensity, bits(3), "0 to 3");
    keep(child("DensityTimer"), "StartCounter", rw_.densityTimer.start, bits(3), "0 to 3");
    keep(child("DensityTimer"), "Counter", rw_.densityTimer.counter, within(0, 16), "0 to 16");
    keep(child("UF4"), "Counter", rw_.uf4.counter, bits(15), "0 to 15");
    keep(child("UF4"), "CounterLast", rw_.uf4.counterLast, bits(15), "0 to 15");
    // A track beyond the last slot is reported but not changed. The drive can stand there: slot_
    // is then null, and saveState measures the carriage from half-track 0.
    if (from && head_.currentTrack >= SlotCount)
        from->Refuse("CurrentTrack", FormatString("is out of range: %llu (0 to %u)",
                                                  static_cast<unsigned long long>(head_.currentTrack), SlotCount - 1));
    // slot_ is derived from currentTrack and is not saved itself. Code that overwrites head_ as a
    // whole must come through here, or slot_ keeps pointing at the track from before.
    slot_ = head_.currentTrack < SlotCount ? &slots_[head_.currentTrack] : nullptr;
    // The bound is the last half-track times the cycles of one head move: 83 * 1200 = 99600.
    keep(from, "HeadCarriagePosition", carriage_.position, within(0, MaxCarriagePosition), "0 to 99600");
    keep(from, "HeadPhaseOffset", carriage_.phaseOffset, bits(3), "0 to 3");
}

// Writes a map for empty slots too. Loading skips a slot that has no map, so leaving the empty
// ones out would let an old track survive in a slot that was empty when the snapshot was taken.
void DiscDriveMechanic1541G::saveConfiguration(ConfigurationMap& map)
{
    settle();
    ConfigurationMap* tracks = map.AddMap("Tracks");
    for (uint32_t i = 0; i < SlotCount; ++i) {
        const TrackSlot& s = slots_[i];
        ConfigurationMap* track = tracks->AddMap(trackKey(i));
        track->SetSize("TrackSize", static_cast<size_t>(s.size));
        track->SetData("Data", s.data.data(), s.size);
        track->SetData("Density", s.density.data(), s.size);
        track->SetData("Dirty", s.dirty.data(), s.size);
    }
    ConfigurationSaver saver(map);
    visitConfiguration(saver);
}

// Tracks come first, then the fields, the carriage and last the range checks, which need the
// loaded current track to set slot_. Bad values are reported through Refuse on the map; the return
// value is true in either case.
bool DiscDriveMechanic1541G::loadConfiguration(ConfigurationMap& map)
{
    settle();
    if (ConfigurationMap* tracks = map.FindMap("Tracks")) {
        for (uint32_t i = 0; i < SlotCount; ++i) {
            const ConfigurationMap* track = tracks->FindMap(trackKey(i));
            if (!track)
                continue;  // a slot without its map keeps its track
            size_t size = 0;
            track->GetSize("TrackSize", size);
            if (size > G64Disc::MaxTrackBytes) {
                // No slot of a drive ever held such a track.
                track->Refuse("TrackSize", FormatString("is out of range: %zu (0 to %zu)", size, G64Disc::MaxTrackBytes));
                size = 0;
            }
            // The slot takes its new size before the reads, since s.size is the length each of the
            // three reads below asks for.
            setTrackSize(i, size);
            TrackSlot& s = slots_[i];
            track->GetData("Data", s.data.data(), s.size);
            track->GetData("Density", s.density.data(), s.size);
            track->GetData("Dirty", s.dirty.data(), s.size);
            // A density is a number from 0 to 3, so higher bits in the file are dropped: 7 becomes
            // 3.
            for (uint8_t& d : s.density)
                d &= 3;
        }
    }
    carriage_.position = -1;  // stays so when the snapshot does not hold the carriage
    ConfigurationLoader loader(map);
    visitConfiguration(loader);
    // Must come before sanitize(), which would clamp the -1 to 0, a valid place over the first
    // half-track, and refuse a key the snapshot never had.
    if (carriage_.position < 0)
        carriageAtRest();
    sanitize(&map);
    return true;
}

// ---- Recording chunks ----

uint32_t DiscDriveMechanic1541G::chunkTag(char a, char b, char c) const
{
    // The fourth character is the last digit of the device number, so drive 8 writes "DRM8" and
    // drive 9 "DRM9". A drive thus turns down a chunk that belongs to the other one.
    return MakeChunkTag(a, b, c, static_cast<char>('0' + deviceNumber_ % 10));
}

// The chunk has no keys: each value is known only by its place. restoreState reads in exactly this
// order and these widths, so a change here needs the same change there.
void DiscDriveMechanic1541G::saveState(PlaybackRecorder& recorder)
{
    settle();
    recorder.BeginChunk(chunkTag('D', 'R', 'M'));
    recorder.WriteByte(deviceNumber_);
    recorder.WriteUInt64(disc_.bytesPerTrack);
    recorder.WriteInt32(disc_.numberOfTracks);
    recorder.WriteInt32(static_cast<uint32_t>(head_.bitPos));
    recorder.WriteInt32(static_cast<uint32_t>(head_.bitTime));
    recorder.WriteInt32(static_cast<uint32_t>(head_.bytePos));
    recorder.WriteUInt64(head_.currentTrack);
    // Stored as the bit pattern of the double, so the replayed drive gets exactly the same value,
    // with no rounding.
    recorder.WriteUInt64(std::bit_cast<uint64_t>(disc_.speedCorrection));
    recorder.WriteInt32(static_cast<uint32_t>(rw_.bitCount));
    recorder.WriteFlags8(disc_.modified, rw_.byteReadySet, rw_.byteReadyEnabled, motor_.rotating, motor_.led,
                         disc_.writeProtection, rw_.readingSync, false);
    recorder.WriteByte(head_.stepper);
    recorder.WriteByte(rw_.dataDensity);
    recorder.WriteByte(rw_.lastReadByte);
    recorder.WriteByte(rw_.nextWriteByte);
    recorder.WriteByte(rw_.writeByte);
    recorder.WriteInt32(static_cast<uint32_t>(head_.mode));
    recorder.WriteUInt64(random_.state());  // reserved word: the weak-bit noise
    recorder.WriteByte(rw_.ud2.bit ? 1 : 0);
    recorder.WriteInt32(rw_.ud2.data);
    // Reserved words: the carriage, as its distance from the current track (a
    // few half-tracks at most) with the phase offset, and its cycle.
    const int32_t lag = static_cast<int32_t>(head_.currentTrack < SlotCount ? head_.currentTrack : 0) *
                            static_cast<int32_t>(HeadMoveCycles) -
                        carriage_.position;
    // The lag takes the upper 13 bits, the marker bit 2 and the phase offset bits 0 and 1. On
    // half-track 36 with the carriage at 42000 the lag is 43200 - 42000 = 1200; with phase offset
    // 1 the word is 1200 * 8 + 4 + 1 = 9605. The clamp to 4095 keeps the shifted value within a
    // signed 16-bit word, as 4095 * 8 = 32760.
    recorder.WriteInt16(static_cast<uint16_t>((static_cast<uint32_t>(std::clamp(lag, -4095, 4095)) << 3) |
                                              CarriageWordPresent | (carriage_.phaseOffset & 3)));
    recorder.WriteByte(rw_.densityTimer.counter);
    recorder.WriteByte(rw_.densityTimer.start);
    // The 32-bit cycle is split over two separate words, the low half here and the high half at
    // the end of the chunk: 0x00012345 goes out as 0x2345 and 0x0001.
    recorder.WriteInt16(static_cast<uint16_t>(carriage_.cycle));
    recorder.WriteFlags3(rw_.uf4.overflow, rw_.uf4.changedQB, false);
    recorder.WriteByte(rw_.uf4.counter);
    recorder.WriteByte(rw_.uf4.counterLast);
    recorder.WriteInt16(static_cast<uint16_t>(carriage_.cycle >> 16));
    recorder.EndChunk();
}

// Returns false on a foreign tag or a short chunk, before any of the restored fields is taken
// over. Out-of-range values do not fail the restore; they are corrected without a report.
bool DiscDriveMechanic1541G::restoreState(PlaybackRecorder& recorder)
{
    settle();
    if (recorder.ReadChunkHeader() != chunkTag('D', 'R', 'M')) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "restoreState(DRM%d)", deviceNumber_);
        return false;
    }
    // Read into copies; a chunk cut short changes nothing.
    Disc disc = disc_;
    // Each copy starts from the live value, so a field that the chunk does not carry would keep
    // what the drive has now.
    Head head = head_;
    Motor motor = motor_;
    ReadWrite rw = rw_;
    const uint8_t deviceNumber = recorder.ReadByte();
    disc.bytesPerTrack = recorder.ReadUInt64();
    disc.numberOfTracks = recorder.ReadInt32();
    head.bitPos = static_cast<int32_t>(recorder.ReadInt32());
    head.bitTime = static_cast<int32_t>(recorder.ReadInt32());
    head.bytePos = static_cast<int32_t>(recorder.ReadInt32());
    head.currentTrack = recorder.ReadUInt64();
    disc.speedCorrection = std::bit_cast<double>(recorder.ReadUInt64());
    rw.bitCount = static_cast<int32_t>(recorder.ReadInt32());
    bool unused = false;
    recorder.ReadFlags8(&disc.modified, &rw.byteReadySet, &rw.byteReadyEnabled, &motor.rotating, &motor.led,
                        &disc.writeProtection, &rw.readingSync, &unused);
    head.stepper = recorder.ReadByte();
    rw.dataDensity = recorder.ReadByte();
    rw.lastReadByte = recorder.ReadByte();
    rw.nextWriteByte = recorder.ReadByte();
    rw.writeByte = recorder.ReadByte();
    // The cast accepts any number; sanitize() turns one that is no mode into None.
    head.mode = static_cast<HeadMode>(recorder.ReadInt32());
    const uint64_t noise = recorder.ReadUInt64();
    rw.ud2.bit = recorder.ReadByte() != 0;
    rw.ud2.data = recorder.ReadInt32();
    const uint16_t carriageWord = recorder.ReadInt16();
    rw.densityTimer.counter = recorder.ReadByte();
    rw.densityTimer.start = recorder.ReadByte();
    const uint32_t cycleLow = recorder.ReadInt16();
    bool changedQB = false;
    recorder.ReadFlags8(&rw.uf4.overflow, &changedQB);
    rw.uf4.changedQB = changedQB;
    rw.uf4.counter = recorder.ReadByte();
    rw.uf4.counterLast = recorder.ReadByte();
    const uint32_t cycleHigh = recorder.ReadInt16();
    // One check after the last read covers all the reads above, which is why no member may be
    // assigned before this point.
    if (recorder.ReadOverrun()) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "restoreState(DRM%d): chunk cut short", deviceNumber_);
        return false;
    }
    // From here on nothing can fail, so the whole state changes together.
    deviceNumber_ = deviceNumber;
    disc_ = disc;
    head_ = head;
    motor_ = motor;
    rw_ = rw;
    // A zero word is taken as holding no noise state, and the generator then runs on from where it
    // is.
    if (noise != 0)
        random_.reseed(noise);
    // Runs after the copies are in place, because it points slot_ at the restored track, and
    // before the carriage is set, because it would otherwise work on the new position.
    sanitize();
    if (carriageWord & CarriageWordPresent) {
        // The cast to a signed word comes before the shift, so a negative lag keeps its sign:
        // 0xDA84 is -9596, and shifting by 3 rounds down to -1200, dropping marker and phase bits.
        const int32_t lag = static_cast<int16_t>(carriageWord) >> 3;
        const int32_t track = static_cast<int32_t>(head_.currentTrack < SlotCount ? head_.currentTrack : 0);
        carriage_.position = std::max(track * static_cast<int32_t>(HeadMoveCycles) - lag, 0);
        carriage_.phaseOffset = static_cast<uint8_t>(carriageWord & 3);
        carriage_.cycle = cycleLow | (cycleHigh << 16);
    } else {
        carriageAtRest();  // a recording from before the carriage was kept
    }
    return true;
}

void DiscDriveMechanic1541G::saveTracks(PlaybackRecorder& recorder)
{
    settle();
    // The chunk below takes in every slot as it is now, so both marks start afresh from here.
    recording_.tracksReplaced = false;
    recording_.tracksWritten = false;
    recorder.Reserve(750000);
    recorder.BeginChunk(chunkTag('D', 'R', 'D'));
    recorder.WriteInt32(TrackChunkSlotCount);
    for (const TrackSlot& s : slots_) {
        // The size is written on its own and must equal the length of each of the three blocks
        // after it; the reader rejects the chunk otherwise.
        recorder.WriteUInt64(s.size);
        recorder.WriteBlock(s.data.data(), s.size);
        recorder.WriteBlock(s.density.data(), s.size);
        recorder.WriteBlock(s.dirty.data(), s.size);
    }
    recorder.WriteUInt64(disc_.bytesPerTrack);
    recorder.WriteInt32(disc_.numberOfTracks);
    recorder.WriteUInt64(head_.currentTrack);
    recorder.WriteUInt64(std::bit_cast<uint64_t>(disc_.speedCorrection));
    recorder.WriteEnd();
    recorder.EndChunk();
}

// Replaces the whole disc or leaves it alone: records are collected in a local array, and each
// failure returns before the swap.
bool DiscDriveMechanic1541G::restoreTrackState(PlaybackRecorder& recorder)
{
    settle();
    if (recorder.ReadChunkHeader() != chunkTag('D', 'R', 'D')) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "restoreTrackState(DRD%d)", deviceNumber_);
        return false;
    }
    auto damaged = [&] {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "restoreTrackState(DRD%d): damaged chunk", deviceNumber_);
        return false;
    };
    const uint32_t count = recorder.ReadInt32();
    // A smaller count is accepted. The slots past it then come from the fresh local array, so no
    // old track stays behind there.
    if (count > SlotCount)
        return damaged();
    // The whole disc is read before any slot changes.
    std::array<TrackSlot, SlotCount> slots;
    for (uint32_t i = 0; i < count; ++i) {
        TrackSlot& s = slots[i];
        s.size = recorder.ReadUInt64();
        // The size is tested before the blocks are read, so an absurd one ends the restore at
        // once.
        if (s.size > G64Disc::MaxTrackBytes || !recorder.ReadBlock(s.data) || !recorder.ReadBlock(s.density) ||
            !recorder.ReadBlock(s.dirty))
            return damaged();
        // The three arrays are indexed by the same byte position, so one shorter than the others
        // would be read past its end.
        if (s.data.size() != s.size || s.density.size() != s.size || s.dirty.size() != s.size)
            return damaged();
        for (uint8_t& d : s.density)
            d &= 3;
    }
    const uint64_t bytesPerTrack = recorder.ReadUInt64();
    const uint32_t numberOfTracks = recorder.ReadInt32();
    const uint64_t currentTrack = recorder.ReadUInt64();
    const double speedCorrection = std::bit_cast<double>(recorder.ReadUInt64());
    recorder.ReadUInt64();  // end marker
    if (recorder.ReadOverrun())
        return damaged();
    // std::array swaps element by element, so a pointer to a slot stays valid and now sees the new
    // track. The old tracks are freed with the local array.
    slots_.swap(slots);
    // Only these three fields of disc_ are in "DRD"; the modified flag and the write protection
    // travel in "DRM".
    disc_.bytesPerTrack = bytesPerTrack;
    disc_.numberOfTracks = std::min(numberOfTracks, SlotCount);
    disc_.speedCorrection = speedCorrection;
    // Comes last, so that the head is placed over the new tracks and not the old ones.
    setCurrentTrack(currentTrack);
    return true;
}
