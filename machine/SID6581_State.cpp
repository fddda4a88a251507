// SID6581: the saved state as configuration keys (snapshots) and as the recording
// chunks "6581" and "OSC1".."OSC3" (keyframes), plus the paddle events of the
// recorder's row 5. The sound fields other than the sampling rate are not saved.
#include "core/PlaybackRecorder.h"
#include "machine/SID6581.h"
#include "machine/SIDStateVisitors.h"

using namespace zarn::sidstate;

namespace {

constexpr uint32_t ChunkTag = MakeChunkTag("6581");
constexpr uint32_t VoiceTags[3] = {MakeChunkTag("OSC1"), MakeChunkTag("OSC2"), MakeChunkTag("OSC3")};
const char* const ReservedKeys[SID6581::ReservedCount] = {"FilterLow", "FilterHigh", "FilterBand",
                                                          "FilterNotch", "FilterF", "FilterQ",
                                                          "FilterScale", "A0", "B1"};
const char* const RouteKeys[3] = {"Filter0", "Filter1", "Filter2"};
const char* const VoiceKeys[3] = {"OSC0", "OSC1", "OSC2"};

}  // namespace

template <typename Visitor>
void SID6581::visitState(Visitor& v)
{
    uint64_t cycle = currentCycle_.load();
    if (v.cycle("Cycle", cycle))
        currentCycle_ = cycle;  // as stored; the next clock sets it again
    // The POT registers are 8 bits wide.
    v.signedNumber("PotX", paddles_.potX, 0, 0xFF);
    v.signedNumber("PotY", paddles_.potY, 0, 0xFF);
    v.chunkOnly(paddles_.mouseX);
    v.chunkOnly(paddles_.mouseY);
    v.flag("OSC3Off", filter_.voice3Off);
    v.number("Volume", filter_.volume, 15);
    v.number("FilterCutoff", filter_.cutoff, 0x7FF);
    v.number("Resonance", filter_.resonance, 15);
    v.number("FilterType", filter_.type, 7);
    for (int32_t i = 0; i < ReservedCount; ++i)
        v.number(ReservedKeys[i], reserved_[i], MaxReserved);
    // A rate the resampler cannot use (0 would divide by zero) is not taken.
    int32_t rate = resampler_.samplingRate;
    v.signedNumber("CurrentSamplingRate", rate, MinSamplingRate, MaxSamplingRate);
    setSamplingRate(rate);
}

void SID6581::afterStateLoaded()
{
    // Loaded registers sound as they would after being written.
    mixer_.volumeFactor = filter_.volume / 15.0;
    updateFilterCoefficients();
    updateSampleRate();
}

bool SID6581::loadConfiguration(ConfigurationMap& map)
{
    catchUp();
    ConfigLoader loader(map);
    visitState(loader);
    for (int32_t i = 0; i < 3; ++i) {
        map.GetBool(RouteKeys[i], filter_.route[i]);
        // Without the voice's map its keys are missing: the voice stays as it is.
        if (ConfigurationMap* voiceMap = map.FindMap(VoiceKeys[i]))
            voices_[i].loadConfiguration(*voiceMap);
    }
    afterStateLoaded();
    return true;
}

void SID6581::saveConfiguration(ConfigurationMap& map)
{
    catchUp();
    ConfigSaver saver(map);
    visitState(saver);
    for (int32_t i = 0; i < 3; ++i) {
        map.SetBool(RouteKeys[i], filter_.route[i]);
        voices_[i].saveConfiguration(*map.AddMap(VoiceKeys[i]));
    }
}

void SID6581::saveState(PlaybackRecorder& recorder)
{
    catchUp();
    ChunkWriter writer(recorder);
    recorder.BeginChunk(ChunkTag);
    visitState(writer);
    writer.end();
    recorder.EndChunk();
    for (int32_t i = 0; i < 3; ++i) {
        recorder.BeginChunk(VoiceTags[i]);
        writer.flag("", filter_.route[i]);
        voices_[i].saveState(recorder);
        recorder.EndChunk();
    }
}

bool SID6581::restoreState(PlaybackRecorder& recorder)
{
    catchUp();
    if (recorder.ReadChunkHeader() != ChunkTag) {
        if (trace_)
            trace_->TraceError(TraceModuleSid, "restoreState(6581)");
        return false;
    }
    ChunkReader reader(recorder);
    visitState(reader);
    reader.end();
    for (int32_t i = 0; i < 3; ++i) {
        if (recorder.ReadChunkHeader() != VoiceTags[i]) {
            if (trace_)
                trace_->TraceError(TraceModuleSid, "restoreState(OSC%d)", i + 1);
            afterStateLoaded();
            return false;
        }
        reader.flag("", filter_.route[i]);
        voices_[i].restoreState(recorder);
    }
    afterStateLoaded();
    return true;
}

void SID6581::paddleEvents(uint64_t cycle)
{
    PlaybackRecorder& r = *recorder_;
    const RecorderState state = r.State();
    if (state == RecorderState::Recording) {
        if (!paddles_.changed)
            return;
        paddles_.changed = false;
        if (!r.BeginIndexEntry(cycle, PaddleRow))
            return;
        r.WriteInt32(static_cast<uint32_t>(paddles_.potX.load()));
        r.WriteInt32(static_cast<uint32_t>(paddles_.potY.load()));
        r.WriteInt32(static_cast<uint32_t>(paddles_.mouseX.load()));
        r.WriteInt32(static_cast<uint32_t>(paddles_.mouseY.load()));
        r.WriteEnd();
        r.EndIndexEntry();
    } else if (state == RecorderState::Replaying) {
        if (!r.RowDue(PaddleRow, cycle))
            return;
        // The row's current entry is the one whose cycle has come.
        if (r.RowCurrentIndex(PaddleRow) < r.RowEntryCount(PaddleRow) &&
            r.SelectIndexEntry(PaddleRow, r.RowCurrentIndex(PaddleRow))) {
            paddles_.potX = static_cast<int32_t>(r.ReadInt32());
            paddles_.potY = static_cast<int32_t>(r.ReadInt32());
            paddles_.mouseX = static_cast<int32_t>(r.ReadInt32());
            paddles_.mouseY = static_cast<int32_t>(r.ReadInt32());
            r.ReadUInt64();
        }
        r.NextIndexEntry(PaddleRow);
    }
}
