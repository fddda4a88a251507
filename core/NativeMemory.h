// NativeMemory: a named address range of cells holding byte values (RAM, ROM,
// colour RAM) and the base of every chip.
//
// A memory never checks an address against its range: its bus hands it only
// addresses inside [start, end]. There is no write protection here: a ROM is
// protected by its bank slot sending writes elsewhere.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "core/INativeMemory.h"
#include "core/INativeMemoryWriteCallback.h"
#include "core/IPersistentState.h"
#include "core/String.h"

class PlaybackRecorder;
namespace zarn::platform {
class Random;
}

class NativeMemory : public IPersistentState, public INativeMemory {
public:
    // Copies min(size, count) initial bytes; without initial bytes the cells get the
    // power-on pattern from the trace's generator (or a clock-seeded one without trace).
    NativeMemory(bool writeable, const char* name, int32_t start, int32_t end, const uint8_t* initial,
                 size_t count, SystemTrace* trace);
    // A second name over the cells of an existing memory (the cells stay alive as
    // long as either uses them). Without a memory: an empty memory named "Unknown".
    NativeMemory(const NativeMemory* memory, const char* name);
    ~NativeMemory() override;
    NativeMemory(const NativeMemory&) = delete;
    NativeMemory& operator=(const NativeMemory&) = delete;

    // Configuration tree: "Data" (the cells' low bytes), "Start" and "End". Data
    // whose byte count does not fit the loaded range is refused and nothing changes.
    bool loadConfiguration(ConfigurationMap& map) override;
    // Whether a map's "Start", "End" and "Data" (each where present) describe this
    // memory's range and size exactly. The owner of a memory whose range its bus maps
    // for good asks before loading: a memory that took another range would be handed
    // addresses beyond its cells. `why` gets what the map holds against the range.
    bool fitsConfiguration(const ConfigurationMap& map, std::string* why = nullptr) const;
    void saveConfiguration(ConfigurationMap& map) override;
    // Recorder chunk "MEM" + the index as a raw byte.
    virtual void saveState(PlaybackRecorder& recorder, int32_t index);
    virtual bool restoreState(PlaybackRecorder& recorder, int32_t index);
    // For the debugger: a register's name and its eight bit names (bit 7 first);
    // null in a plain memory.
    virtual const char* getRegisterName(int32_t address);
    virtual const char* const* getBitNames(int32_t address);

    // INativeMemory
    int32_t getStart() const override { return start_; }
    int32_t getEnd() const override { return end_; }
    bool isWriteable(int32_t) const override { return writeable_; }
    int32_t read(int32_t address) override { return cells_[address - start_]; }
    int32_t readWord(int32_t address) override { return read(address) | (read(address + 1) << 8); }
    void write(int32_t address, int32_t value) override
    {
        cells_[address - start_] = value;
        if (watched(address))
            writeCallback_->onWrite(this, address, value);
    }
    int32_t peek(int32_t address) override { return cells_[address - start_]; }
    // The bus's direct access for a memory of exactly this type (BankSlot): the same
    // cycle as read and write, without the call. The base moves when the cells or the
    // range change, so the bus holds where it is kept, not its value.
    int32_t* const* cellBase() const { return &base_; }
    void plainWrite(int32_t address, int32_t value)
    {
        base_[address] = value;
        if (watched(address)) [[unlikely]]
            writeCallback_->onWrite(this, address, value);
    }
    void poke(int32_t address, int32_t value) override { write(address, value); }
    SystemTrace* getTrace() const override { return trace_; }

    const char* getName() const { return name_.c_str(); }
    uint64_t getSize() const { return size_; }
    bool hasCells() const { return cells_ != nullptr; }
    bool hasSharedCells() const { return sharedCells_; }
    int32_t* getCells() { return cells_; }
    const int32_t* getCells() const { return cells_; }
    // The callback hears of every write (null: none).
    void setWriteCallback(INativeMemoryWriteCallback* callback) { setWriteCallback(callback, 0, INT32_MAX); }
    // The callback hears only of writes to first..last (the owner of a RAM that acts on
    // a few addresses spares every other write the call); last < first: of none. Writes
    // to gapFirst..gapLast inside that range are left out too (gapLast < gapFirst: no
    // gap), so that two areas with busy cells between them cost those cells nothing.
    void setWriteCallback(INativeMemoryWriteCallback* callback, int32_t first, int32_t last, int32_t gapFirst = 1,
                          int32_t gapLast = 0)
    {
        writeCallback_ = callback;
        watchFirst_ = static_cast<uint32_t>(first);
        watchCount_ = callback && first <= last ? static_cast<uint32_t>(last) - watchFirst_ + 1 : 0;
        gapFirst_ = static_cast<uint32_t>(gapFirst);
        gapCount_ = gapFirst <= gapLast ? static_cast<uint32_t>(gapLast) - gapFirst_ + 1 : 0;
    }

    // Blocks of 64 cells alternate 255 and 0 (from 255); the cells 19, 83, 147 and
    // 211 of every page get random bytes. Also used on hard reset.
    void fillPowerOnPattern();
    void fillPowerOnPattern(zarn::platform::Random& random);
    // The cartridge's Ultimax view for the VIC-II: source cells 4096..8191 from
    // cell startIndex on.
    void copyHighBank(int32_t startIndex, const NativeMemory& source);

protected:
    // Replaces the cells by count fresh ones (not shared any more).
    void allocateCells(uint64_t count);
    void freeCells();
    // After the cells or the range changed: the base of cellBase and plainWrite.
    void rebase() { base_ = cells_ ? cells_ - start_ : nullptr; }

    int32_t start_ = 0;
    int32_t end_ = -1;
    SystemTrace* trace_ = nullptr;
    String name_;
    bool sharedCells_ = false;
    INativeMemoryWriteCallback* writeCallback_ = nullptr;
    // Whether a write to the address reaches the callback: one compare on the path of
    // every write, a second one only for the writes inside the watched range.
    bool watched(int32_t address) const
    {
        const uint32_t at = static_cast<uint32_t>(address);
        return at - watchFirst_ < watchCount_ && at - gapFirst_ >= gapCount_;
    }
    int32_t* cells_ = nullptr;
    bool writeable_ = false;
    uint64_t size_ = 0;

private:
    uint32_t watchFirst_ = 0;
    uint32_t watchCount_ = 0;  // 0: no callback
    uint32_t gapFirst_ = 0;
    uint32_t gapCount_ = 0;  // 0: no gap
    int32_t* base_ = nullptr;  // cells_ - start_: the cell of an address
    std::shared_ptr<int32_t[]> storage_;  // keeps the cells alive for every alias
};
