// REU1750: the saved state, as configuration keys (snapshots) and as the recording
// chunk "1750" (keyframes). A loaded state is checked before it is taken over: the
// address mask follows from the memory size, and every address is cut to what its
// register can hold, so a damaged file cannot make the DMA reach past the memory.
#include <vector>

#include "core/ConfigurationVisitor.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemTrace.h"
#include "machine/REU1750.h"

namespace {

constexpr uint32_t ChunkTag = MakeChunkTag("1750");

// The twelve values as little-endian 32-bit fields of the chunk, both ways (the same
// visit as ConfigurationSaver and ConfigurationLoader).
struct ChunkWriter {
    PlaybackRecorder& recorder;
    void integer(const char*, uint32_t& field, int32_t, int32_t) { recorder.WriteInt32(field); }
};

struct ChunkReader {
    PlaybackRecorder& recorder;
    void integer(const char*, uint32_t& field, int32_t, int32_t) { field = recorder.ReadInt32(); }
};

}  // namespace

// The twelve 32-bit values, in the order of both the keys and the chunk, with the
// range each register or counter holds (a snapshot's value beyond it is refused).
template <typename Visitor>
void REU1750::visitCounters(Transfer& transfer, Registers& regs, uint32_t& addressMask, Visitor& v)
{
    const auto counter = static_cast<int32_t>(static_cast<uint32_t>(memorySize_ - 1) | 0x7FFFF);
    v.integer("AddressMask", addressMask, memorySize_ - 1, memorySize_ - 1);
    v.integer("TransferReuAddress", transfer.reuAddress, 0, counter);
    v.integer("TransferComputerAddress", transfer.computerAddress, 0, 0xFFFF);
    v.integer("TransferCount", transfer.count, 0, 0x10000);  // a length of 0 runs 65536 bytes
    v.integer("SwapByte", transfer.swapByte, 0, 0x1FF);
    v.integer("Status", regs.status, 0, 0xFF);
    v.integer("Command", regs.command, 0, 0xFF);
    v.integer("ComputerBase", regs.computerBase, 0, 0xFFFF);
    v.integer("ReuBase", regs.reuBase, 0, counter);
    v.integer("TransferLen", regs.transferLen, 0, 0xFFFF);
    v.integer("IrqMask", regs.irqMask, 0, 0xFF);
    v.integer("Control", regs.control, 0, 0xFF);
}

namespace {

// Cuts every value to its register's width; the mask comes from the size, whatever
// was stored.
template <typename Transfer, typename Registers>
void Sanitise(Transfer& transfer, Registers& regs, uint32_t& addressMask, int32_t memorySize)
{
    addressMask = static_cast<uint32_t>(memorySize - 1);
    const uint32_t counterMask = addressMask | 0x7FFFF;
    transfer.reuAddress &= counterMask;
    transfer.computerAddress &= 0xFFFF;
    if (transfer.count > 0x10000)  // a length of 0 runs 65536 bytes
        transfer.count &= 0xFFFF;
    transfer.swapByte &= 0x1FF;
    regs.status &= 0xFF;
    regs.command &= 0xFF;
    regs.computerBase &= 0xFFFF;
    regs.reuBase &= counterMask;
    regs.transferLen &= 0xFFFF;
    regs.irqMask &= 0xFF;  // only bits 7-5 are ever tested
    regs.control &= 0xFF;  // only bits 7-6 are ever tested (0x3F at power-on)
}

}  // namespace

void REU1750::saveConfiguration(ConfigurationMap& map)
{
    NativeMemory::saveConfiguration(map);
    map.SetInt("MemorySize", memorySize_);
    map.SetData("Memory", memory_.data(), memory_.size());
    map.SetBool("TransferActive", transfer_.active);
    map.SetBool("Ready", ready_);
    ConfigurationSaver saver(map);
    visitCounters(transfer_, regs_, addressMask_, saver);
}

bool REU1750::loadConfiguration(ConfigurationMap& map)
{
    NativeMemory::loadConfiguration(map);
    int32_t storedSize = 0;
    if (!map.GetInt("MemorySize", storedSize))
        return false;  // not the state of an expansion unit: nothing to take over
    if (storedSize != memorySize_) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "The current REU size[%d] doesn't match the size to be loaded[%d]",
                               memorySize_, storedSize);
        return map.Refuse("MemorySize", FormatString("is %d bytes, where the unit holds %d", storedSize, memorySize_));
    }
    map.GetData("Memory", memory_.data(), memory_.size());
    map.GetBool("TransferActive", transfer_.active);
    map.GetBool("Ready", ready_);
    ConfigurationLoader loader(map);
    visitCounters(transfer_, regs_, addressMask_, loader);
    Sanitise(transfer_, regs_, addressMask_, memorySize_);
    counterMask_ = addressMask_ | 0x7FFFF;
    showDemand();
    return true;
}

void REU1750::saveState(PlaybackRecorder& recorder, int32_t index)
{
    NativeMemory::saveState(recorder, index);
    recorder.BeginChunk(ChunkTag);
    recorder.WriteBlock(memory_.data(), memory_.size());
    recorder.WriteFlags3(transfer_.active, ready_, false);
    ChunkWriter writer{recorder};
    visitCounters(transfer_, regs_, addressMask_, writer);
    recorder.WriteEnd();
    recorder.EndChunk();
}

bool REU1750::restoreState(PlaybackRecorder& recorder, int32_t index)
{
    if (!NativeMemory::restoreState(recorder, index))
        return false;
    if (recorder.ReadChunkHeader() != ChunkTag) {
        if (trace_)
            trace_->TraceError(TraceModuleGlobal, "restoreState(1750)");
        return false;
    }
    // Read everything first; the unit changes only when the whole chunk was there.
    std::vector<uint8_t> memory;
    if (!recorder.ReadBlock(memory) || memory.empty() || memory.size() > static_cast<size_t>(MaxMemorySize))
        return false;
    bool active = false;
    bool ready = false;
    recorder.ReadFlags8(&active, &ready);
    Transfer transfer;
    Registers regs;
    uint32_t addressMask = 0;
    ChunkReader reader{recorder};
    visitCounters(transfer, regs, addressMask, reader);
    recorder.ReadUInt64();  // end marker
    if (recorder.ReadOverrun())
        return false;

    memorySize_ = static_cast<int32_t>(memory.size());
    memory_ = std::move(memory);
    transfer.active = active;
    transfer_ = transfer;
    ready_ = ready;
    regs_ = regs;
    Sanitise(transfer_, regs_, addressMask_, memorySize_);
    counterMask_ = addressMask_ | 0x7FFFF;
    showDemand();
    return true;
}
