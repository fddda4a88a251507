// MIDI6850: the saved state, as configuration keys (snapshots) and as the recording
// chunk "6850" (keyframes). Neither carries the receive queue: it holds host input,
// not machine state.
#include <climits>

#include "core/Configuration.h"
#include "core/ChunkPayload.h"
#include "core/ConfigurationVisitor.h"
#include "core/PlaybackRecorder.h"
#include "machine/MIDI6850.h"

namespace {

// Saves and restores the device's state in two forms, each described once by a visitor template
// that serves both directions: the saver or writer reads the fields, the loader or reader fills
// them in. Layout values go through a local copy, taken with getLayout and put back with
// storeLayout only when loading. The chunk path goes through a ChunkPayload, so a whole payload is
// decoded before any of it reaches the device. Each restore runs the NativeMemory part first,
// matching the order of the save.
constexpr uint32_t ChunkTag = MakeChunkTag("6850");

// Largest values of the control fields; they index the trace's name tables.
constexpr int32_t MaxTransmitControl = 3;
constexpr int32_t MaxTransmitType = 7;
constexpr int32_t MaxCounterDivider = 3;

}  // namespace

// ---- Configuration keys, in the order they are written ----

// The delays count down to 0, so none may be negative.
template <typename Visitor>
void MIDI6850::visitConfiguration(State& s, Layout& l, Visitor& v)
{
    v.flag("Ready", s.status.ready);
    v.flag("IrqSet", s.status.irqSet);
    v.flag("ClearToSend", s.status.clearToSend);
    v.flag("CarrierDetected", s.status.carrierDetected);
    v.flag("TxReady", s.status.txReady);
    v.flag("RxReady", s.status.rxReady);
    v.flag("ReceiverOverrun", s.status.receiverOverrun);
    v.flag("EnableTransmitInterrupt", s.control.enableTransmitInterrupt);
    v.flag("EnableReceiveInterrupt", s.control.enableReceiveInterrupt);
    v.flag("Transmitting", s.timing.transmitting);
    v.integer("IrqLine", l.irqLine);
    v.integer("Frequ", l.frequ);
    v.integer("ControlRegister", l.controlRegister);
    v.integer("StatusRegister", l.statusRegister);
    v.integer("TransmitDataRegister", l.transmitDataRegister);
    v.integer("ReceiveDataRegister", l.receiveDataRegister);
    // The trailing arguments are the bounds handed to the visitor: a lower one alone here, both
    // ends for the control fields below, such as 0 to 7 for TransmitType.
    v.integer("ReceiveDelay", s.timing.receiveDelay, 0);
    v.integer("TransmitDelay", s.timing.transmitDelay, 0);
    v.integer("DelayCycles", s.timing.delayCycles, 0);
    v.byte("ReceiveData", s.data.receiveData);
    v.byte("TransmitData", s.data.transmitData);
    v.integer("TransmitControl", s.control.transmitControl, 0, MaxTransmitControl);
    v.integer("TransmitType", s.control.transmitType, 0, MaxTransmitType);
    v.integer("CounterDivider", s.control.counterDivider, 0, MaxCounterDivider);
}

void MIDI6850::saveConfiguration(ConfigurationMap& map)
{
    NativeMemory::saveConfiguration(map);
    // A copy is enough here: the saver only takes values from it, so nothing is stored back.
    Layout layout = getLayout();
    ConfigurationSaver saver(map);
    visitConfiguration(state_, layout, saver);
}

bool MIDI6850::loadConfiguration(ConfigurationMap& map)
{
    const bool loaded = NativeMemory::loadConfiguration(map);
    // Starts from the current layout, so a field the loader leaves alone is stored back unchanged.
    Layout layout = getLayout();
    ConfigurationLoader loader(map);
    visitConfiguration(state_, layout, loader);
    storeLayout(layout);
    // Empties the receive queue under the device lock, so that input queued before the load is not
    // delivered to the loaded state.
    std::lock_guard<std::mutex> lock(deviceMutex_);
    queueHead_ = 0;
    queued_.store(0, std::memory_order_release);
    return loaded;
}

// ---- Recording chunk ----

template <typename Visitor>
void MIDI6850::visitChunk(State& s, Layout& l, Visitor& v)
{
    // Fills the eighth place of the first flag group. It is written as false, and whatever is read
    // into it is dropped.
    bool unused = false;
    // The fields carry no names here, unlike the configuration keys, so their order is the format:
    // moving one changes the meaning of chunks already recorded.
    v.flags(s.status.ready, s.status.irqSet, s.status.clearToSend, s.status.carrierDetected, s.status.txReady,
            s.status.rxReady, s.status.receiverOverrun, unused);
    v.flags(s.control.enableTransmitInterrupt, s.control.enableReceiveInterrupt, s.timing.transmitting);
    v.signedNumber(l.irqLine);
    v.signedNumber(l.frequ);
    v.signedNumber(l.controlRegister);
    v.signedNumber(l.statusRegister);
    v.signedNumber(l.transmitDataRegister);
    v.signedNumber(l.receiveDataRegister);
    v.signedNumber(s.timing.receiveDelay, 0);
    v.signedNumber(s.timing.transmitDelay, 0);
    v.signedNumber(s.timing.delayCycles, 0);
    v.byte(s.data.receiveData);
    v.byte(s.data.transmitData);
    v.signedNumber(s.control.transmitControl, 0, MaxTransmitControl);
    v.signedNumber(s.control.transmitType, 0, MaxTransmitType);
    v.signedNumber(s.control.counterDivider, 0, MaxCounterDivider);
    v.end();
}

void MIDI6850::encodeChunkPayload(ChunkPayload& out) const
{
    // visitChunk takes non-const references because it also decodes, so this const method hands it
    // copies.
    State state = state_;
    Layout layout = getLayout();
    ChunkPayloadWriter writer(out);
    visitChunk(state, layout, writer);
}

bool MIDI6850::decodeChunkPayload(const ChunkPayload& in)
{
    // Decodes into copies that begin as the current state: members the chunk does not carry keep
    // their values, and a rejected payload changes nothing.
    State state = state_;
    Layout layout = getLayout();
    ChunkPayloadReader reader(in);
    visitChunk(state, layout, reader);
    if (!reader.ok())
        return false;
    // Reached only once the reader has accepted every field, so state and layout change together.
    state_ = state;
    storeLayout(layout);
    return true;
}

void MIDI6850::saveState(PlaybackRecorder& recorder, int32_t index)
{
    // The base writes its part ahead of this chunk; restoreState must read in the same order.
    NativeMemory::saveState(recorder, index);
    ChunkPayload payload;
    encodeChunkPayload(payload);
    recorder.BeginChunk(ChunkTag);
    recorder.Reserve(payload.size());
    for (uint8_t byte : payload)
        recorder.WriteByte(byte);
    recorder.EndChunk();
}

bool MIDI6850::restoreState(PlaybackRecorder& recorder, int32_t index)
{
    if (!NativeMemory::restoreState(recorder, index))
        return false;
    if (recorder.ReadChunkHeader() != ChunkTag) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "restoreState(6850)");
        return false;
    }
    ChunkPayload payload;
    // Reads as many bytes as saveState wrote, since both loop over a ChunkPayload.
    for (uint8_t& byte : payload)
        byte = recorder.ReadByte();
    // The overrun test comes first, so bytes read past the end of the data are never decoded. On
    // failure this class's own fields stay as they were, though the base part has already been
    // restored.
    if (recorder.ReadOverrun() || !decodeChunkPayload(payload)) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "restoreState(6850): damaged chunk");
        return false;
    }
    return true;
}
