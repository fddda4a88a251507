// The C64's saved state: the configuration map of snapshots and the keyframe blocks
// of recordings.
#include <string>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/Computer.h"

namespace {

constexpr uint32_t MachineTag = MakeChunkTag("C64 ");
constexpr uint32_t PortTag = MakeChunkTag("6510");

}  // namespace

void Computer::saveConfiguration(ConfigurationMap& map)
{
    map.SetBool("NTSC", isNTSC_);
    map.SetBool("DMA-IO", dmaIo_);
    map.SetBool("DMA-VIC", dmaVic_);
    map.SetUInt64("CycleCount", cycle_);
    map.SetInt("LastMemConfig", lastMemoryConfiguration_);
    map.SetBool("SerialPin", serialPin_);
    map.SetBool("ExromPin", exrom_);
    map.SetBool("GamePin", game_);
    map.SetBool("UltimaxActive", ultimaxActive_);

    cpuPort_.saveConfiguration(*map.AddMap("CPU-IO"));
    ram_.saveConfiguration(*map.AddMap("RAM"));
    io1_.saveConfiguration(*map.AddMap("IO1"));
    io2_.saveConfiguration(*map.AddMap("IO2"));
    cia1_.saveConfiguration(*map.AddMap("CIA1"));
    cia2_.saveConfiguration(*map.AddMap("CIA2"));
    color_.saveConfiguration(*map.AddMap("Color"));
    sid_.saveConfiguration(*map.AddMap("SID"));
    vic_.saveConfiguration(*map.AddMap("VIC2"));
    keyboard_.saveConfiguration(*map.AddMap("Keyboard"));
    if (serialBus_)
        serialBus_->saveConfiguration(*map.AddMap("SerialBus"));
    joystick1_.saveConfiguration(*map.AddMap("Joystick1"));
    joystick2_.saveConfiguration(*map.AddMap("Joystick2"));
    // A window shows its target's cells; the load ignores these maps.
    extRomLow_.saveConfiguration(*map.AddMap("ROM-LOW"));
    extRomHigh_.saveConfiguration(*map.AddMap("ROM-HIGH"));
    extRomHighUltimax_.saveConfiguration(*map.AddMap("ROM-ULTIMAX"));
    cpu_.saveConfiguration(*map.AddMap("MOS6502"));
}

bool Computer::memoryBlocksFit(const ConfigurationMap& map, std::string* block, std::string* why) const
{
    const auto fits = [&](const char* name, const NativeMemory& memory) {
        const ConfigurationMap* m = map.FindMap(name);
        if (!m || memory.fitsConfiguration(*m, why))
            return true;
        if (block)
            *block = name;
        return false;
    };
    if (!fits("RAM", ram_) || !fits("Color", color_) || !fits("IO1", io1_) || !fits("IO2", io2_))
        return false;
    for (const NativeDeviceIO* slot : {&io1_, &io2_}) {
        const ConfigurationMap* m = map.FindMap(slot == &io1_ ? "IO1" : "IO2");
        std::string type;
        // The load takes a device's map only for a device of the stored type.
        if (!m || !slot->getDevice() || !m->GetString("IODeviceType", type) || type != slot->getDeviceType())
            continue;
        const ConfigurationMap* device = m->FindMap("IODevice");
        if (!device)
            continue;
        if (!slot->getDevice()->fitsConfiguration(*device, why)) {
            if (block)
                *block = std::string(slot == &io1_ ? "IO1" : "IO2") + " > IODevice";
            return false;
        }
    }
    return true;
}

bool Computer::loadConfiguration(ConfigurationMap& map)
{
    if (!memoryBlocksFit(map, nullptr, nullptr))
        return false;
    map.GetBool("NTSC", isNTSC_);  // a flag only: the chips keep their timing
    map.GetBool("DMA-IO", dmaIo_);
    map.GetBool("DMA-VIC", dmaVic_);
    map.GetUInt64("CycleCount", cycle_);
    map.GetBool("SerialPin", serialPin_);
    exrom_ = true;
    game_ = true;
    map.GetBool("ExromPin", exrom_);
    map.GetBool("GamePin", game_);
    // "UltimaxActive" is what the snapshot's slots were; the slots here follow the
    // loaded lines when the port reload remaps below, which also sets the flag.
    lastMemoryConfiguration_ = NoMemoryConfiguration;

    bool ok = true;
    const auto child = [&](const char* name, IPersistentState& part) {
        if (ConfigurationMap* m = map.FindMap(name))
            ok = part.loadConfiguration(*m) && ok;
    };
    child("CPU-IO", cpuPort_);
    child("RAM", ram_);
    child("IO1", io1_);
    child("IO2", io2_);
    child("CIA1", cia1_);
    child("CIA2", cia2_);
    child("Color", color_);
    child("SID", sid_);
    child("VIC2", vic_);
    child("Keyboard", keyboard_);
    // The bus comes with the drives: a snapshot of a machine without them has none.
    if (ConfigurationMap* m = serialBus_ && map.Find("SerialBus") ? map.FindMap("SerialBus") : nullptr)
        ok = serialBus_->loadConfiguration(*m) && ok;
    child("Joystick1", joystick1_);
    child("Joystick2", joystick2_);
    child("MOS6502", cpu_);
    // Without a "CPU-IO" map nothing remapped yet.
    updateMemoryConfiguration();
    followRestoredChips();
    return ok;
}

void Computer::saveState()
{
    PlaybackRecorder* recorder = getRecorder();
    if (!recorder)
        return;
    PlaybackRecorder& r = *recorder;
    r.BeginChunk(MachineTag);
    r.WriteCycle(cycle_);
    r.WriteFlags8(serialPin_, exrom_, game_, ultimaxActive_, isNTSC_, dmaIo_, dmaVic_, false);
    r.WriteEnd();
    r.EndChunk();

    r.BeginChunk(PortTag);
    r.WriteInt32(static_cast<uint32_t>(cpuPort_.getDirectionLatch()));
    r.WriteInt32(static_cast<uint32_t>(cpuPort_.getDataLatch()));
    r.WriteEnd();
    r.EndChunk();

    io1_.saveState(r, 1);
    io2_.saveState(r, 2);
    cia1_.saveState(r);
    cia2_.saveState(r);
    vic_.saveState(r);
    keyboard_.saveState(r);
    if (serialBus_)
        serialBus_->saveState(r);
    joystick1_.saveState(r, 1);
    joystick2_.saveState(r, 2);
    sid_.saveState(r);
    cpu_.saveState(r);
    ram_.saveState(r, 1);
    color_.saveState(r, 2);
    extRomLow_.saveState(r, 3);
    extRomHigh_.saveState(r, 4);
    extRomHighUltimax_.saveState(r, 5);
}

bool Computer::restoreState()
{
    PlaybackRecorder* recorder = getRecorder();
    if (!recorder)
        return false;
    PlaybackRecorder& r = *recorder;
    SystemTrace& trace = getTrace();

    if (r.ReadChunkHeader() != MachineTag) {
        trace.TraceError(ModuleComputer, "restoreState(C64)");
        return false;
    }
    cycle_ = r.ReadUInt64() + r.StartCycle();
    bool reserved = false;
    bool ultimax = false;  // the slots follow the lines below, which sets the flag
    r.ReadFlags8(&serialPin_, &exrom_, &game_, &ultimax, &isNTSC_, &dmaIo_, &dmaVic_, &reserved);
    r.ReadUInt64();

    if (r.ReadChunkHeader() != PortTag) {
        trace.TraceError(ModuleCPU, "restoreState(6510)");
        return false;
    }
    const int32_t direction = static_cast<int32_t>(r.ReadInt32());
    const int32_t data = static_cast<int32_t>(r.ReadInt32());
    r.ReadUInt64();
    cpuPort_.setLatches(direction, data);

    if (!io1_.restoreState(r, 1) || !io2_.restoreState(r, 2) || !cia1_.restoreState(r) || !cia2_.restoreState(r) ||
        !vic_.restoreState(r))
        return false;
    if (!keyboard_.restoreChunk(r))
        return false;
    if (serialBus_ && !serialBus_->restoreState(r))
        return false;
    if (!joystick1_.restoreState(r, 1) || !joystick2_.restoreState(r, 2) || !sid_.restoreState(r) ||
        !cpu_.restoreState(r))
        return false;
    if (!ram_.restoreState(r, 1) || !color_.restoreState(r, 2) || !extRomLow_.restoreState(r, 3) ||
        !extRomHigh_.restoreState(r, 4) || !extRomHighUltimax_.restoreState(r, 5))
        return false;
    // The port's cells follow its latches (setLatches) and the bus the port and the lines,
    // so the restored machine reads what it read when the keyframe was taken.
    lastMemoryConfiguration_ = NoMemoryConfiguration;
    updateMemoryConfiguration();
    followRestoredChips();
    return true;
}
