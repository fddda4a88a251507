// SerialBus: the IEC serial bus between the C64 and up to four 1541 drives.
//
// Three open-collector lines, ATN, CLOCK and DATA. Every connection puts its own
// level on a line and the line is high (released) only while every connected
// participant releases it: a wired AND. Connection 0 is the C64, connections 1 to 4
// the drives in the slots they were attached to. The C64 writes its three outputs
// at once from CIA2 port A (setCPULines); a drive writes CLOCK or DATA one at a time
// from its VIA1 outputs. Whenever a write changes a line, every attached drive hears
// the new levels through IIEC::onLinesChanged; the C64 is not called and reads the
// levels when CIA2 port A is read.
//
// The C64's writes reach the lines one machine cycle late (writeCPULines): the
// 6526's port output, the 7406 drivers and the drive's VIA input take about a
// microsecond, so a handshake from the C64 to a drive and back takes that much
// longer than the two processors' bus cycles alone. The drives, which run at their
// own 1 MHz, see a write of machine cycle c from the slot of cycle c + 1 on
// (DiscDrive1541), the C64 reads it back from cycle c + 1 on; the drives' writes
// reach the lines at once.
//
// A drive removed from the bus (disconnectDevice) lets go of its lines, so the bus
// never stays held low by a device that is gone, and is never called again; its slot
// and connection number go to the next drive attached.
//
// NOT MODELLED: SRQ and RESET lines; line rise times (a released line is high at once).
#pragma once

#include <cstdint>

#include "core/NativeDevice.h"
#include "core/SystemTrace.h"
#include "drive/IIEC.h"

class ConfigurationMap;
class PlaybackRecorder;

// One bus line: a level and a connected flag per connection.
class LineState {
public:
    static constexpr int32_t MaxConnections = 5;  // the C64 and four drives

    // 1 while every connected connection releases the line, 0 when one holds it low.
    // Inline: the C64 reads it in its port reads.
    uint8_t getLevel() const { return low_ == 0 ? 1 : 0; }
    // The stored level of connection i; 1 for a connection the line does not have.
    uint8_t getConnectionLevel(int32_t i) const;
    // Stores the connection's level and returns the line level; `changed` tells that
    // the line level differs from before. A connection the line does not have changes
    // nothing.
    uint8_t setLevel(int32_t connection, uint8_t level, bool& changed);
    // Whether the connection is on the line with this level stored already (setLevel
    // would change nothing).
    bool holdsAlready(int32_t connection, uint8_t level) const
    {
        return connection >= 0 && connection < count_ && level_[connection] == (level ? 1 : 0);
    }
    // Takes a connection off the line (it stops counting) or back on; nothing else.
    void setConnected(int32_t connection, bool connected);
    bool isConnected(int32_t connection) const;

    int32_t getConnectionCount() const { return count_; }
    // Grows the line to `count` connections; new ones start released and connected.
    void growTo(int32_t count);

private:
    friend class SerialBus;  // restore writes the stored levels directly

    // Stores a connection's level as it is (no line change reported).
    void storeLevel(int32_t connection, uint8_t level)
    {
        level_[connection] = level;
        updateLow();
    }
    // Works out low_ again from the levels and marks.
    void updateLow();

    int32_t count_ = 1;
    uint8_t level_[MaxConnections] = {1, 1, 1, 1, 1};  // 1 released, 0 low
    uint8_t disconnected_[MaxConnections] = {};
    // Bit i: connection i (below count_) is connected and holds the line low. Kept
    // with every change of the three above, so that a level read is one test.
    uint8_t low_ = 0;
};

class SerialBus final : public NativeDevice {
public:
    static constexpr int32_t DeviceId = 512;
    static constexpr int32_t MaxDevices = 4;
    static constexpr int32_t TraceModuleSerial = 10;  // "Serial" in the C64 and the drives

    // CIA2 port A output latch bits that pull a line low (the outputs are inverted).
    static constexpr uint32_t CPU_ATN_OUT = 0x08;
    static constexpr uint32_t CPU_CLOCK_OUT = 0x10;
    static constexpr uint32_t CPU_DATA_OUT = 0x20;

    explicit SerialBus(SystemTrace* trace);

    LineState& getATN() { return atn_; }
    LineState& getClock() { return clock_; }
    LineState& getData() { return data_; }
    const LineState& getATN() const { return atn_; }
    const LineState& getClock() const { return clock_; }
    const LineState& getData() const { return data_; }

    // Attaches a device in the first free slot and tells it its connection number;
    // the connection starts released and connected. Returns the connection number,
    // or 0 when four devices are attached already (the device is not attached).
    int32_t connectDevice(IIEC* device);
    // Detaches a device: its connection releases all three lines and leaves them,
    // the devices still attached hear of any line that rose, and the device itself is
    // never called again. Nothing for a device that is not attached.
    void disconnectDevice(IIEC* device);
    int32_t getDeviceCount() const;
    IIEC* getDevice(int32_t slot) const;

    // Marks the connection on or off all three lines (a drive switched off or on);
    // the attached devices hear of any line level this changes.
    void setConnected(int32_t connection, bool connected);

    // The C64 side: CIA2 port A output latch AND $38; a set bit holds its line low.
    // At once (a C64 attached, tests); a pending write is dropped.
    void setCPULines(uint32_t bits);
    // The same as CIA2 port A writes it in machine cycle `cycle`: the lines change by
    // the slot of cycle + 1 (applyCPULines). A write still pending goes first.
    void writeCPULines(uint32_t bits, uint64_t cycle);
    static constexpr uint64_t NoneDue = ~0ull;
    // The machine cycle by whose slot the pending C64 write reaches the lines
    // (NoneDue: none); a pending write restored from a state is due at once (0).
    uint64_t cpuLinesDue() const { return cpuDue_; }
    // Puts the pending C64 write on the lines; nothing when none is pending.
    void applyCPULines();
    // CLOCK and DATA as the C64 reads them. It reads in a later cycle than any write
    // still pending, which therefore reaches the lines first (and the drives, whose
    // ATN acknowledge gate answers on DATA at once).
    // The test for a pending write is inline: the C64 reads both lines in each read of
    // CIA2 port A, most often with nothing pending.
    uint8_t cpuClockLevel()
    {
        if (cpuDue_ != NoneDue) [[unlikely]]
            applyCPULines();
        return clock_.getLevel();
    }
    uint8_t cpuDataLevel()
    {
        if (cpuDue_ != NoneDue) [[unlikely]]
            applyCPULines();
        return data_.getLevel();
    }
    // A drive's outputs: level 1 releases, 0 holds low. Both return the line's level.
    // The DOS drives both lines again with every port write, mostly as they are: a
    // level the connection has already, with no trace line to write, is answered here.
    uint8_t setConnectionClock(int32_t connection, uint8_t level)
    {
        if (clock_.holdsAlready(connection, level) && !lineTraceOn()) [[likely]]
            return clock_.getLevel();
        return setConnectionLine(clock_, "Clock", connection, level);
    }
    uint8_t setConnectionData(int32_t connection, uint8_t level)
    {
        if (data_.holdsAlready(connection, level) && !lineTraceOn()) [[likely]]
            return data_.getLevel();
        return setConnectionLine(data_, "Data", connection, level);
    }
    // Tells every attached device, in slot order and the source included, the line
    // levels as they are at the moment of each call.
    void propagateLines(int32_t source);

    // Configuration keys: child maps "ATN", "Data", "Clock".
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // Recording chunk "IECB".
    using NativeMemory::restoreState;
    using NativeMemory::saveState;
    void saveState(PlaybackRecorder& recorder);
    bool restoreState(PlaybackRecorder& recorder);

    // A bus without registers and without pins: it has no cells, so bus-side
    // accesses from a debugger read open bus and change nothing.
    void clock(uint64_t) override {}
    int32_t read(int32_t) override { return 0xFF; }
    int32_t readWord(int32_t) override { return 0xFFFF; }
    void write(int32_t, int32_t) override {}
    int32_t peek(int32_t) override { return 0xFF; }
    void poke(int32_t, int32_t) override {}

private:
    bool lineTraceOn() const { return trace_ && trace_->IsTraceOn(TraceModuleSerial, TraceLevel::Verbose); }
    void putCPULines(uint32_t bits);
    uint8_t setConnectionLine(LineState& line, const char* lineName, int32_t connection, uint8_t level);
    // A connection whose slot holds no device is released and off every line.
    void releaseUnattached();

    LineState atn_, clock_, data_;
    IIEC* devices_[MaxDevices] = {};  // not owned; slot i is connection i + 1
    // The C64's write on its way to the lines (bits as setCPULines takes them).
    uint32_t cpuPending_ = 0;
    uint64_t cpuDue_ = NoneDue;
};
