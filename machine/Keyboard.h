// Keyboard: the C64's 8 x 8 key matrix between CIA1's two ports.
//
//   CIA1 PA0-PA7 (columns) --+-- key --+-- CIA1 PB0-PB7 (rows)
//
// A key joins its column line to its row line. The Kernal drives one side low and
// reads which lines of the other side follow. A key code holds row bits in bits 8-15
// (PBi) and column bits in bits 0-7 (PAn); several bits stand for every crossing.
// Bit 16 marks a press in the typing queue.
//
// Threads: pressKey and releaseKey come from any thread (host keyboard, menus,
// scripts); each matrix row is one atomic word changed by a single OR or AND-NOT,
// so concurrent presses never lose one another's bits. The emulation thread reads
// the rows when CIA1 reads a port. The typing queue is guarded by its mutex; the
// per-cycle step looks at an atomic queue position first, so an idle queue costs
// one load and no lock.
//
// NOT MODELLED: ghosting through two or more keys (only one key joins two lines);
// RESTORE (it is wired to the NMI line, not the matrix).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/Listeners.h"
#include "core/NativeDevice.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/ClockDemand.h"

class Keyboard final : public NativeDevice {
public:
    static constexpr int32_t DeviceId = 64;
    static constexpr uint32_t PressBit = 0x10000;
    static constexpr uint32_t InfoKey = 12;  // info event id of a press or release
    static constexpr int32_t TraceModuleKeyboard = 6;
    static constexpr uint32_t RecorderRow = 4;
    static constexpr int32_t QueueSize = 256;
    static constexpr int32_t FirstDelay = 20000;  // cycles before the first queued event
    static constexpr int32_t NextDelay = 25000;   // cycles between two queued events
    static constexpr int32_t PinColumns = 0;      // CIA1 port A
    static constexpr int32_t PinRows = 1;         // CIA1 port B

    // Key codes of the keys the machine itself refers to.
    static constexpr uint32_t KeyLeftShift = 0x8002;
    static constexpr uint32_t KeyReturn = 0x0201;

    // Key events go to `info` (the machine's dispatcher).
    Keyboard(SystemTrace* trace, PlaybackRecorder* recorder, InfoDispatcher& info);

    // Any thread: hold down or let go of every key of the code.
    void pressKey(uint32_t code);
    void releaseKey(uint32_t code);

    // The lines the keys pull low: pin 0 the columns (CIA1 port A), pin 1 the rows
    // (port B); any other pin throws "No pin for device".
    uint32_t getPins(int32_t pin) override;
    uint32_t columnLevels() const;
    uint32_t rowLevels() const;
    // Rows with a key down, and the OR of the columns of all keys down.
    void getPressedMask(uint32_t& rows, uint32_t& columns) const;

    // Emulation thread: the port lines CIA1 drives low (from its port reports).
    void setColumnDrive(uint32_t lines) { colInLevel_ = lines & 0xFF; }
    void setRowDrive(uint32_t lines) { rowInLevel_ = lines & 0xFF; }
    uint32_t getColumnDrive() const { return colInLevel_; }
    uint32_t getRowDrive() const { return rowInLevel_; }
    uint32_t getMatrixRow(int32_t row) const { return matrix_[row & 7].load(std::memory_order_relaxed); }

    // One machine cycle: the recording step and the typing queue. Inline so that the
    // common cycle (no recorder at work, nothing typed) costs two tests.
    void clock(uint64_t cycle) override
    {
        if ((recorder_ && recorder_->State() != RecorderState::Idle) || isTyping()) [[unlikely]]
            step(cycle);
    }

    // Replaces the typing queue by `count` events (at most QueueSize) and starts it:
    // the first event comes FirstDelay cycles later.
    void startTyping(const uint32_t* events, int32_t count);
    bool isTyping() const { return position_.load(std::memory_order_relaxed) >= 0; }
    // The machine's word of port devices with work: `bit` is held while the queue types.
    void setClockDemand(ClockDemand* demand, uint32_t bit)
    {
        demand_ = demand;
        demandBit_ = bit;
    }
    // Scripts: startTyping only while nothing is typed (false, nothing queued, else);
    // and appending to the queue (a fresh one when idle; entries past QueueSize are
    // dropped; a queue being typed grows and goes on).
    bool startTypingIfIdle(const uint32_t* events, int32_t count);
    void appendTyping(const uint32_t* events, int32_t count);
    int32_t getQueueLength() const;
    uint32_t getQueueEntry(int32_t index) const;

    // Hard reset: no key down, no line driven, the queue stopped.
    void clear();

    // The ten saved fields (keyframes and snapshots), without notifying anybody.
    void setState(uint32_t rowInLevel, uint32_t colInLevel, const uint32_t rows[8]);

    // Configuration keys "RowInLevel", "ColInLevel", "MatrixRow0".."MatrixRow7".
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // Recording chunk "KYBD"; the machine reads it back itself (restoreChunk).
    using NativeMemory::restoreState;
    using NativeMemory::saveState;
    void saveState(PlaybackRecorder& recorder);
    bool restoreChunk(PlaybackRecorder& recorder);

    // The key's name at row i, column n ("RETURN", "Left Shift").
    static const char* keyName(int32_t row, int32_t column);

private:
    void step(uint64_t cycle);
    void startLocked(const uint32_t* events, int32_t count);
    // Under the queue's lock, so that a start and an end from two threads keep the
    // demand bit in step with the position.
    void setPosition(int32_t position);
    void applyKey(uint32_t code, bool press);
    [[gnu::cold]] void traceKey(uint32_t code, bool press) const;
    void writeFields(PlaybackRecorder& recorder) const;
    void readFields(PlaybackRecorder& recorder);
    bool traceOn(TraceLevel level) const { return trace_ && trace_->IsTraceOn(TraceModuleKeyboard, level); }

    // ---- state
    std::array<std::atomic<uint32_t>, 8> matrix_{};  // MatrixRow0-7: columns of the keys down
    uint32_t rowInLevel_ = 0;                        // RowInLevel: PB lines CIA1 drives low
    uint32_t colInLevel_ = 0;                        // ColInLevel: PA lines CIA1 drives low
    std::atomic<bool> changed_{false};               // matrix changed since the last recording step

    // Typing queue: entries, length and countdowns under the mutex; the position is
    // also read without it to find an idle queue.
    mutable std::mutex queueLock_;
    std::array<uint32_t, QueueSize> queue_{};
    int32_t queueLength_ = 0;
    std::atomic<int32_t> position_{-1};
    int32_t pressCountdown_ = 0;
    int32_t releaseCountdown_ = 0;

    // not state
    ClockDemand* demand_ = nullptr;
    uint32_t demandBit_ = 0;
    PlaybackRecorder* recorder_;
    InfoDispatcher& info_;
};
