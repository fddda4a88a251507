// Sprite: one of the VIC-II's eight movable object blocks. Holds the sprite's DMA and
// data counters (MC, MCBASE), the three data bytes of the current line, the X/Y
// expansion and multicolour flip-flops and the shifter that turns the bytes into
// pixels. The VIC calls the fetches and bookkeeping at fixed half-cycles and takes
// one pixel per position from nextPixel while the shifter runs.
//
// Pixel bytes: bit 7 set = a drawn pixel with its colour in bits 0-3; 0 = transparent.
//
// The pointer and data fetches go over the VIC's bus like its other fetches: they see
// the character ROM in banks 0 and 2 and, in Ultimax mode, the cartridge's ROMH.
#pragma once

#include <cstdint>

#include "core/BankSlot.h"
#include "core/NativeDataBus.h"
#include "core/SystemTrace.h"

class ConfigurationMap;
class INativeMemory;
class PlaybackRecorder;
class SystemTrace;

class Sprite final {
public:
    // The sprite's state. The VIC drives it directly from its half-cycle handlers.
    struct State {
        bool DMA = false;
        int32_t MC = 0;      // 0..63
        int32_t MCBase = 0;  // 0..63
        bool YExpandClearedIn15 = false;  // crunch request
        bool Visible = false;             // sprite display on for this line
        uint8_t MonochromColor = 0x80;    // colour | $80 (black until the colour register is written)
        uint8_t MultiColor[4] = {0, 0x80, 0x80, 0x80};  // pairs 00, 01, 10, 11
        int32_t CurrentBitmapMaskShift = 0;
        bool xExpandFlipFlop = false;
        bool yExpandFlipFlop = false;
        bool MultiColorFlipFlop = false;  // multicolour: the next shift loads a pair
        bool LoadPending = false;         // the shifter just started: its first pixel shifts nothing
        uint8_t PixelBits = 0;            // the pixel register: 0 transparent, 1-3 the pair (2 = the sprite colour)
        bool MultiColorMode = false;  // $D01C's bit as the shifter sees it (key "MultiColor")
        bool ProcessThisLine = false;  // the shifter runs on this line
        bool xExpand = false;
        int32_t xPosition = 0;  // 9 bits
        int32_t yPosition = 0;  // 0..255
        bool HasData = false;   // all three bytes loaded and not yet shifted out
        uint8_t SpriteLine[3] = {};
        int32_t CurrentByte = 0;  // 0..2
        int32_t CurrentBitmapMask = 0;
        int32_t VICBankAddress = 0;
        int32_t SpriteDataPointerAddress = 0;
        int32_t SpriteDataBaseAddress = 0;
        int32_t LastSpriteDataBaseAddress = 0x10000;
    };

    Sprite(int32_t number, SystemTrace* trace);

    void attach(INativeMemory* bus, INativeMemory* memory);
    void reset();

    // p-access: the pointer at SpriteDataPointerAddress, made into the data base. Inline
    // (it runs for every sprite in every line); a changed base and the grid out of line.
    void fetchPointer()
    {
        const int32_t pointer = readMemory(s.SpriteDataPointerAddress & 0xFFFF) & 0xFF;
        s.SpriteDataBaseAddress = (s.VICBankAddress + pointer * 64) & 0xFFFF;
        if (s.SpriteDataBaseAddress != s.LastSpriteDataBaseAddress || trace_->IsDebugGridOn()) [[unlikely]]
            pointerFetched();
    }
    // s-access k (0..2) while the sprite's DMA runs: the byte at MC, and MC counts on.
    void fetchData(int32_t k);
    // The same access made while the processor still drives the data bus: the register
    // takes $FF, and MC counts on.
    void fetchDataBusy(int32_t k);
    // s-access k without DMA: the register takes the byte on the bus.
    void loadBus(int32_t k, uint8_t byte)
    {
        s.SpriteLine[k] = byte;
        if (k == 2)
            s.HasData = true;
    }
    void setX(int32_t low, int32_t bit8);
    void setY(int32_t value);

    // The raster X coordinate reached the sprite's X: the shifter starts at bit 0, and
    // in multicolour its first pair loads there. The expansion flip-flop starts clear,
    // as a run that was cut off may have left it set.
    void startShifter()
    {
        s.ProcessThisLine = true;
        s.xExpandFlipFlop = false;
        s.MultiColorFlipFlop = true;
        s.LoadPending = true;
        s.CurrentByte = 0;
        s.CurrentBitmapMaskShift = 7;
        s.CurrentBitmapMask = 0x80;
    }

    // One pixel: the pixel register's colour. A shift into a new bit loads the register
    // with the mode of that moment: single colour from every bit, multicolour a pair on
    // every second shift. The multicolour flip-flop stays clear in single colour, so a
    // switch to multicolour holds the last bit one more bit and takes pairs from the
    // next one on; a switch to single colour holds the pair until the next shift. The
    // shifter runs one bit past the data (a zero), where a misaligned pair still shows.
    uint8_t nextPixel()
    {
        if (s.LoadPending) {  // the first pixel: bit 0 without a shift
            s.LoadPending = false;
        } else {
            // The shift decision is the pixel's own: an expansion switched on or off
            // takes effect at once.
            // Without expansion the flip-flop is held clear.
            s.xExpandFlipFlop = s.xExpand && !s.xExpandFlipFlop;
            if (s.xExpandFlipFlop)
                return s.MultiColor[s.PixelBits];
            if (s.CurrentBitmapMask == 0) {  // past the bit after the data: done
                s.CurrentByte = 0;
                s.ProcessThisLine = false;
                s.HasData = false;
                return 0;
            }
            s.CurrentBitmapMask >>= 1;
            s.CurrentBitmapMaskShift -= 1;
            if (s.CurrentBitmapMask == 0 && s.CurrentByte < 2) {
                ++s.CurrentByte;
                s.CurrentBitmapMaskShift = 7;
                s.CurrentBitmapMask = 0x80;
            }
        }
        loadPixelRegister();
        return s.MultiColor[s.PixelBits];
    }

    // Four pixels of a running shifter, the first in the low byte, as nextPixel gives
    // them; once the shifter ends the rest are transparent.
    [[gnu::always_inline]] uint32_t nextFour()
    {
        // The shifts of the four pixels stay within the data and the bit after it (the
        // mask one bit at its shift's place, as the shifter keeps it): the bits are read
        // from one word, its first bit at bit 31 and zeros past the data.
        const int32_t mask = s.CurrentBitmapMask;
        const int32_t at = s.CurrentByte * 8 + 7 - s.CurrentBitmapMaskShift;  // the bit in the register
        if (!s.LoadPending && mask == 1 << (s.CurrentBitmapMaskShift & 7) && s.CurrentBitmapMaskShift >= 0 &&
            at + (s.xExpand ? 2 : 4) <= 24) [[likely]] {
            switch ((s.xExpand ? 2 : 0) | (s.MultiColorMode ? 1 : 0)) {
            case 0:
                return shiftFour<false, false>(at);
            case 1:
                return shiftFour<false, true>(at);
            case 2:
                return shiftFour<true, false>(at);
            default:
                return shiftFour<true, true>(at);
            }
        }
        uint32_t word = 0;
#pragma GCC unroll 4
        for (int32_t k = 0; k < 4; ++k) {
            if (!s.HasData)
                break;
            word |= uint32_t{nextPixel()} << (8 * k);
        }
        return word;
    }
    int32_t number() const { return number_; }

    // Sprite.cpp, at the end: configuration keys and the "SPRn" chunk.
    bool loadConfiguration(ConfigurationMap& map);
    // The keys present in the map over `state` (missing keys leave fields as they are);
    // false when a value lies beyond its field's range (the map notes which).
    static bool loadInto(ConfigurationMap& map, State& state);
    void saveConfiguration(ConfigurationMap& map) const;
    void saveState(PlaybackRecorder& recorder) const;
    // Reads one sprite block (without the chunk header) into `out`; false when the
    // stream ran short or a value is out of range.
    static bool readState(PlaybackRecorder& recorder, State& out);
    // Ranges that the shifter and the fetches index with.
    static bool isValid(const State& state);

    State s;

private:
    // The bit under the mask (0 past the data) and, for a pair, the one after it.
    void loadPixelRegister()
    {
        const int32_t bit = (s.SpriteLine[s.CurrentByte] & s.CurrentBitmapMask) != 0;
        if (!s.MultiColorMode) {
            s.PixelBits = static_cast<uint8_t>(bit << 1);
            s.MultiColorFlipFlop = false;
            return;
        }
        if (s.MultiColorFlipFlop) {
            int32_t next = 0;
            if (s.CurrentBitmapMask > 1)
                next = (s.SpriteLine[s.CurrentByte] & (s.CurrentBitmapMask >> 1)) != 0;
            else if (s.CurrentBitmapMask == 1 && s.CurrentByte < 2)
                next = s.SpriteLine[s.CurrentByte + 1] >> 7;
            s.PixelBits = static_cast<uint8_t>((bit << 1) | next);
        }
        s.MultiColorFlipFlop = !s.MultiColorFlipFlop;
    }

    // nextFour's pixels from bit `at` of the data, with the expansion and the mode fixed.
    template <bool Expand, bool Multi>
    uint32_t shiftFour(int32_t at)
    {
        const uint32_t bits = (uint32_t{s.SpriteLine[0]} << 24) | (uint32_t{s.SpriteLine[1]} << 16) |
                              (uint32_t{s.SpriteLine[2]} << 8);
        bool expandFlipFlop = s.xExpandFlipFlop;
        bool multiFlipFlop = s.MultiColorFlipFlop;
        uint32_t pair = s.PixelBits;
        uint32_t word = 0;
#pragma GCC unroll 4
        for (int32_t k = 0; k < 4; ++k) {
            expandFlipFlop = Expand && !expandFlipFlop;
            if (!expandFlipFlop) {
                ++at;
                const uint32_t bit = (bits << at) >> 31;
                if constexpr (!Multi) {
                    pair = bit << 1;
                    multiFlipFlop = false;
                } else {
                    if (multiFlipFlop)
                        pair = (bit << 1) | ((bits << (at + 1)) >> 31);
                    multiFlipFlop = !multiFlipFlop;
                }
            }
            word |= uint32_t{s.MultiColor[pair]} << (8 * k);
        }
        s.xExpandFlipFlop = expandFlipFlop;
        s.MultiColorFlipFlop = multiFlipFlop;
        s.PixelBits = static_cast<uint8_t>(pair);
        if (at == 24) {  // the bit after the data
            s.CurrentByte = 2;
            s.CurrentBitmapMaskShift = -1;
            s.CurrentBitmapMask = 0;
        } else {
            s.CurrentByte = at >> 3;
            s.CurrentBitmapMaskShift = 7 - (at & 7);
            s.CurrentBitmapMask = 1 << (7 - (at & 7));
        }
        return word;
    }

    template <typename Visitor>
    static void visitState(State& state, Visitor& v);
    [[gnu::noinline]] void pointerFetched();

    // --- not state ---
    int32_t number_;
    SystemTrace* trace_;
    INativeMemory* bus_ = nullptr;  // the VIC bus view (kept; fetches use memory_)
    // The fetches' memory as a read side: a plain memory's cells are read straight
    // (the same value as its read, without the call), and so is a plain page of a
    // decoder while its memory hooks are off, as the VIC-II reads its own.
    BankSlot memory_;
    const BankSlot* const* pages_ = nullptr;
    const Relaxed<bool>* hooks_ = nullptr;

    int32_t readMemory(int32_t address) const
    {
        if (int32_t* const* base = memory_.directRead(); base) [[likely]]
            return (*base)[address];
        if (int32_t* const* base = pages_[address >> 8]->directRead(); base && !*hooks_) [[likely]]
            return (*base)[address];
        return memory_.readMemory()->read(address);
    }
};
