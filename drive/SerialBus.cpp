/*
 * Keeps the levels of the three bus lines and tells the attached drives when one of them changes.
 * Each line stores a level and a mark per connection and condenses them into a bit mask of those
 * holding it low, so reading a line is a test for zero. A C64 write waits in a single pending slot
 * until its cycle is due or the C64 reads a line; a drive's write goes straight to its line. Both
 * end in propagateLines, which may be entered again from a device's answer. The state can be
 * stored as configuration keys or as a recording chunk.
 */
#include "drive/SerialBus.h"

#include <algorithm>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemTrace.h"

namespace {

const char* levelText(uint8_t level) { return level ? "Released" : "Low"; }

}  // namespace

// --- LineState ---

uint8_t LineState::getConnectionLevel(int32_t i) const
{
    return (i >= 0 && i < count_) ? level_[i] : 1;
}

// `changed` is set but not cleared here, so a caller can pass one flag through several lines and
// learn whether any of them moved.
uint8_t LineState::setLevel(int32_t connection, uint8_t level, bool& changed)
{
    if (connection < 0 || connection >= count_)
        return getLevel();
    const uint8_t before = low_;
    level_[connection] = level ? 1 : 0;
    const uint8_t bit = static_cast<uint8_t>(1u << connection);
    // A connection that is off the line still has its level stored but does not hold the line.
    // With `low_` at 0x01, connection 2 going low gives 0x05; the line was low already, so no
    // change is reported.
    const uint8_t holds = (level == 0 && !disconnected_[connection]) ? bit : 0;
    low_ = static_cast<uint8_t>((low_ & ~bit) | holds);
    if ((low_ == 0) != (before == 0))
        changed = true;
    return getLevel();
}

void LineState::setConnected(int32_t connection, bool connected)
{
    // The limit is the array size, not `count_`, so a mark may be set for a connection the line
    // has not grown to; updateLow leaves it out until then.
    if (connection >= 0 && connection < MaxConnections) {
        disconnected_[connection] = connected ? 0 : 1;
        updateLow();
    }
}

void LineState::updateLow()
{
    uint8_t low = 0;
    for (int32_t i = 0; i < count_; ++i)
        if (level_[i] == 0 && !disconnected_[i])
            low = static_cast<uint8_t>(low | (1u << i));
    low_ = low;
}

bool LineState::isConnected(int32_t connection) const
{
    return connection >= 0 && connection < MaxConnections && !disconnected_[connection];
}

void LineState::growTo(int32_t count)
{
    if (count > MaxConnections)
        count = MaxConnections;
    // Only adds connections: a smaller count leaves the line as it is, so detaching a drive does
    // not renumber the others.
    for (; count_ < count; ++count_) {
        level_[count_] = 1;
        disconnected_[count_] = 0;
    }
    updateLow();
}

// --- SerialBus ---

SerialBus::SerialBus(SystemTrace* trace) : NativeDevice("Serial Bus", 0, -1, DeviceId, trace) {}

int32_t SerialBus::connectDevice(IIEC* device)
{
    if (!device)
        return 0;
    // All slots are searched for the device before a free one is taken. Otherwise a device in slot
    // 2 would be attached a second time once slot 0 had become free.
    for (int32_t slot = 0; slot < MaxDevices; ++slot) {
        if (devices_[slot] == device)
            return slot + 1;
    }
    for (int32_t slot = 0; slot < MaxDevices; ++slot) {
        if (devices_[slot])
            continue;
        const int32_t connection = slot + 1;
        // A slot used before keeps its place on the lines: start it released and on.
        for (LineState* line : {&atn_, &clock_, &data_}) {
            line->growTo(connection + 1);
            line->storeLevel(connection, 1);
            line->setConnected(connection, true);
        }
        // The slot is filled before the device is called, so it already counts as attached if it
        // acts on the bus from setConnection.
        devices_[slot] = device;
        device->setConnection(connection);
        return connection;
    }
    return 0;
}

void SerialBus::disconnectDevice(IIEC* device)
{
    if (!device)
        return;
    for (int32_t slot = 0; slot < MaxDevices; ++slot) {
        if (devices_[slot] != device)
            continue;
        // Emptied first, so that the calls made below no longer reach the device that is leaving.
        devices_[slot] = nullptr;
        const int32_t connection = slot + 1;
        bool changed = false;
        for (LineState* line : {&atn_, &clock_, &data_})
            line->setLevel(connection, 1, changed);
        // The levels are released by now, so taking the connection off moves no line and sends no
        // call of its own; the devices hear of the removal once, from the call below.
        setConnected(connection, false);
        if (changed)
            propagateLines(connection);
        return;
    }
}

int32_t SerialBus::getDeviceCount() const
{
    int32_t count = 0;
    for (IIEC* device : devices_)
        count += device ? 1 : 0;
    return count;
}

IIEC* SerialBus::getDevice(int32_t slot) const
{
    return (slot >= 0 && slot < MaxDevices) ? devices_[slot] : nullptr;
}

void SerialBus::setConnected(int32_t connection, bool connected)
{
    if (connection < 0 || connection >= LineState::MaxConnections)
        return;
    bool changed = false;
    // The stored levels are kept while a connection is off: one that held DATA low pulls it low
    // again when it is switched back on.
    for (LineState* line : {&atn_, &clock_, &data_}) {
        const uint8_t before = line->getLevel();
        line->setConnected(connection, connected);
        changed |= line->getLevel() != before;
    }
    if (changed)
        propagateLines(connection);
}

void SerialBus::setCPULines(uint32_t bits)
{
    cpuDue_ = NoneDue;
    putCPULines(bits);
}

void SerialBus::writeCPULines(uint32_t bits, uint64_t cycle)
{
    // There is room for one pending write, so an earlier one has to reach the lines before this
    // one takes its place. It must also come before the comparison below, which needs the levels
    // that write leaves.
    applyCPULines();
    // Port A also holds the VIC-II's bank: a write that leaves the lines as they are
    // has nothing on its way.
    const uint32_t now = (atn_.level_[0] ? 0 : CPU_ATN_OUT) | (clock_.level_[0] ? 0 : CPU_CLOCK_OUT) |
                         (data_.level_[0] ? 0 : CPU_DATA_OUT);
    // A stored level of 0 is a set output bit. With ATN and DATA held low `now` is 0x28, and a
    // write of 0x2B is dropped because its low two bits drive no line.
    if ((bits & (CPU_ATN_OUT | CPU_CLOCK_OUT | CPU_DATA_OUT)) == now)
        return;
    cpuPending_ = bits;
    // A write in cycle 100 is due at 101.
    cpuDue_ = cycle + 1;
}

void SerialBus::applyCPULines()
{
    if (cpuDue_ == NoneDue)
        return;
    // Cleared before the lines move: a device called from putCPULines may lead back here, and must
    // not find the same write still pending.
    cpuDue_ = NoneDue;
    putCPULines(cpuPending_);
}

void SerialBus::putCPULines(uint32_t bits)
{
    const bool traced = trace_ && trace_->IsTraceOn(TraceModuleSerial, TraceLevel::Info);
    if (traced)
        trace_->TraceInfo(TraceModuleSerial, "CPU->Lines: Atn[%s] Clock[%s] Data[%s]",
                          (bits & CPU_ATN_OUT) ? "Low" : "Released", (bits & CPU_CLOCK_OUT) ? "Low" : "Released",
                          (bits & CPU_DATA_OUT) ? "Low" : "Released");
    // All three outputs are stored before any device is called, so a write that moves ATN and
    // CLOCK together is not seen half done.
    bool changed = false;
    atn_.setLevel(0, (bits & CPU_ATN_OUT) ? 0 : 1, changed);
    clock_.setLevel(0, (bits & CPU_CLOCK_OUT) ? 0 : 1, changed);
    data_.setLevel(0, (bits & CPU_DATA_OUT) ? 0 : 1, changed);
    if (traced)
        trace_->TraceInfo(TraceModuleSerial, "Lines: Atn[%s] Clock[%s] Data[%s]", levelText(atn_.getLevel()),
                          levelText(clock_.getLevel()), levelText(data_.getLevel()));
    if (changed)
        propagateLines(0);
}

uint8_t SerialBus::setConnectionLine(LineState& line, const char* lineName, int32_t connection, uint8_t level)
{
    bool changed = false;
    const uint8_t result = line.setLevel(connection, level, changed);
    if (lineTraceOn())
        trace_->TraceVerbose(TraceModuleSerial, "Connection[%d]->Line: %s[%s] -> Line[%s]", connection, lineName,
                             levelText(level), levelText(result));
    // Devices are called only when the line itself moved. A drive releasing DATA while another
    // still holds it low causes no call.
    if (!changed)
        return result;
    propagateLines(connection);
    return line.getLevel();  // a device may have moved the line in its call
}

void SerialBus::propagateLines(int32_t source)
{
    // A device may change a line from inside its call, which propagates again at
    // once; the levels are read afresh for every device so that none of them is told
    // an older state after a newer one.
    for (int32_t slot = 0; slot < MaxDevices; ++slot) {
        // The slot is read anew on each pass, so a device detached during an earlier call is
        // skipped.
        if (IIEC* device = devices_[slot])
            device->onLinesChanged(source, atn_.getLevel(), clock_.getLevel(), data_.getLevel());
    }
}

void SerialBus::releaseUnattached()
{
    // Both restores end with this. A saved state may hold a line low for a drive that is not
    // attached now, and nobody would be there to release it.
    for (int32_t slot = 0; slot < MaxDevices; ++slot) {
        if (devices_[slot])
            continue;
        for (LineState* line : {&atn_, &clock_, &data_}) {
            line->storeLevel(slot + 1, 1);
            line->setConnected(slot + 1, false);
        }
    }
}

// --- State ---

namespace {

// One line as stored: per connection bit 0 level, bit 1 connected.
struct StoredLine {
    int32_t count = 0;
    uint8_t bits[LineState::MaxConnections] = {};
};

// The order is ATN, Data, Clock, unlike the ATN, Clock, Data used elsewhere. The `lines` arrays
// below are indexed together with these names and must keep the same order.
const char* const LineKeys[3] = {"ATN", "Data", "Clock"};
// Lies outside the line bits, so a pending write that releases all lines (0x100) differs from no
// pending write (0).
constexpr uint32_t PendingFlag = 0x100;
constexpr uint32_t CpuLines = SerialBus::CPU_ATN_OUT | SerialBus::CPU_CLOCK_OUT | SerialBus::CPU_DATA_OUT;

}  // namespace

bool SerialBus::loadConfiguration(ConfigurationMap& map)
{
    LineState* lines[3] = {&atn_, &data_, &clock_};
    for (int32_t l = 0; l < 3; ++l) {
        const ConfigurationMap* child = map.FindMap(LineKeys[l]);
        // A line without a map of its own keeps its present state.
        if (!child)
            continue;
        LineState& line = *lines[l];
        // Every connection is taken off first, so one the file does not mention stays off.
        for (int32_t i = 0; i < line.count_; ++i)
            line.setConnected(i, false);
        // The lines have room for five connections: a file that holds more is refused
        // (unchecked, the first five are taken).
        int32_t stored = 0;
        if (!child->GetIntIn("Connections", stored, 0, LineState::MaxConnections)) {
            child->GetInt("Connections", stored);
            // The clamp keeps the index inside the arrays and the key suffix a single digit, "0"
            // to "4".
            stored = std::clamp(stored, 0, LineState::MaxConnections);
        }
        for (int32_t i = 0; i < stored; ++i) {
            const char digit[2] = {static_cast<char>('0' + i), 0};
            bool level = line.level_[i] != 0;
            if (i < line.count_ && child->GetBool(std::string("S") + digit, level))
                line.storeLevel(i, level ? 1 : 0);
            bool connected = false;
            if (child->GetBool(std::string("C") + digit, connected))
                line.setConnected(i, connected);
        }
    }
    int32_t pending = -1;
    // Any write pending before the load belongs to the replaced state and is dropped, even when
    // the file holds none.
    cpuDue_ = NoneDue;
    // Written only while a write is pending.
    if (map.Find("CPULinesPending") && map.GetIntIn("CPULinesPending", pending, 0, static_cast<int32_t>(CpuLines))) {
        // The range check alone is not enough: 9 lies between 0 and 0x38, yet it has bit 0 set,
        // which is no line.
        if ((static_cast<uint32_t>(pending) & ~CpuLines) != 0)
            map.Refuse("CPULinesPending", FormatString("holds lines other than ATN, clock and data: $%02X", pending));
        cpuPending_ = static_cast<uint32_t>(pending) & CpuLines;
        // The cycle is not saved. Zero makes the write due at once, whatever the clock reads after
        // the load.
        cpuDue_ = 0;
    }
    releaseUnattached();
    return true;
}

void SerialBus::saveConfiguration(ConfigurationMap& map)
{
    // A state is saved between two cycles: a pending write is due by the next slot.
    if (cpuDue_ != NoneDue)
        map.SetInt("CPULinesPending", static_cast<int32_t>(cpuPending_));
    const LineState* lines[3] = {&atn_, &data_, &clock_};
    for (int32_t l = 0; l < 3; ++l) {
        ConfigurationMap* child = map.AddMap(LineKeys[l]);
        const LineState& line = *lines[l];
        child->SetInt("Connections", line.count_);
        for (int32_t i = 0; i < line.count_; ++i) {
            const char digit[2] = {static_cast<char>('0' + i), 0};
            child->SetBool(std::string("S") + digit, line.level_[i] != 0);
            child->SetBool(std::string("C") + digit, line.isConnected(i));
        }
    }
}

void SerialBus::saveState(PlaybackRecorder& recorder)
{
    recorder.BeginChunk(MakeChunkTag("IECB"));
    for (const LineState* line : {&atn_, &data_, &clock_}) {
        // Each line is its connection count followed by one byte per connection: 3 is released and
        // connected, 2 is connected and holding low.
        recorder.WriteInt32(static_cast<uint32_t>(line->count_));
        for (int32_t i = 0; i < line->count_; ++i)
            recorder.WriteByte(static_cast<uint8_t>((line->level_[i] ? 1 : 0) | (line->isConnected(i) ? 2 : 0)));
    }
    // The word that closes the chunk: 0, or a pending C64 write with bit 8 set.
    recorder.WriteInt32(cpuDue_ != NoneDue ? (PendingFlag | cpuPending_) : 0);
    recorder.EndChunk();
}

bool SerialBus::restoreState(PlaybackRecorder& recorder)
{
    if (recorder.ReadChunkHeader() != MakeChunkTag("IECB"))
        return false;
    // Read everything first: a count the lines have no room for refuses the chunk
    // and leaves the bus as it was.
    StoredLine stored[3];
    for (StoredLine& s : stored) {
        const uint32_t count = recorder.ReadInt32();
        // The count is compared unsigned, so a negative number in the data is too large and
        // refused as well.
        if (count > static_cast<uint32_t>(LineState::MaxConnections))
            return false;
        s.count = static_cast<int32_t>(count);
        for (int32_t i = 0; i < s.count; ++i)
            s.bits[i] = recorder.ReadByte();
    }
    const uint32_t pending = recorder.ReadInt32();
    // Data that ended early is caught here, before the first change to the bus.
    if (recorder.ReadOverrun())
        return false;
    // The mask strips the flag: 0x128 becomes the write 0x28, due at once.
    cpuPending_ = pending & (CPU_ATN_OUT | CPU_CLOCK_OUT | CPU_DATA_OUT);
    cpuDue_ = (pending & PendingFlag) ? 0 : NoneDue;
    LineState* lines[3] = {&atn_, &data_, &clock_};
    for (int32_t l = 0; l < 3; ++l) {
        LineState& line = *lines[l];
        for (int32_t i = 0; i < line.count_; ++i)
            line.setConnected(i, false);
        for (int32_t i = 0; i < stored[l].count; ++i) {
            // Levels are restored only for connections the line has, while the marks are stored
            // for every connection in the chunk.
            if (i < line.count_)
                line.storeLevel(i, stored[l].bits[i] & 1);
            line.setConnected(i, (stored[l].bits[i] & 2) != 0);
        }
    }
    releaseUnattached();
    return true;
}
