// Sprite: one of the VIC-II's eight movable object blocks. Holds the sprite's DMA and
// data counters (MC, MCBASE), the three data bytes of the current line, the X/Y
// expansion and multicolour flip-flops and the shifter that turns the bytes into
// pixels. The VIC calls the fetches and bookkeeping at fixed half-cycles and takes
// one pixel per position from nextPixel while the shifter runs.
//
// Pixel bytes: bit 7 set = a drawn pixel with its colour in bits 0-3; 0 = transparent.
//
// NOT MODELLED: the sprite-pointer and data fetches read the 64 KB RAM directly, so
// sprites do not see the character ROM images of banks 0 and 2.
#pragma once

#include <cstdint>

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
        bool MultiColorFlipFlop = false;
        bool MultiColorMode = false;  // taken from $D01C in cycle 55 (key "MultiColor")
        bool ProcessThisLine = false;  // the shifter runs on this line
        bool xExpand = false;
        int32_t xPosition = 0;  // 9 bits
        int32_t yPosition = 0;  // 0..255
        bool HasData = false;   // all three bytes fetched and not yet shifted out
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

    // p-access: the pointer at SpriteDataPointerAddress, made into the data base.
    void fetchPointer();
    // s-access k (0..2), only while the sprite is displayed.
    void fetchData(int32_t k);
    void setX(int32_t low, int32_t bit8);
    void setY(int32_t value);

    // The raster X coordinate reached the sprite's X: the shifter starts.
    void startShifter()
    {
        s.ProcessThisLine = true;
        s.CurrentByte = 0;
        s.CurrentBitmapMaskShift = s.MultiColorMode ? 6 : 7;
        s.CurrentBitmapMask = s.MultiColorMode ? 0xC0 : 0x80;
    }

    // One pixel from the shifter; advances it unless an expansion or multicolour
    // flip-flop holds the pixel for another position.
    uint8_t nextPixel()
    {
        const int32_t masked = s.SpriteLine[s.CurrentByte] & s.CurrentBitmapMask;
        // A multicolour shifter switched to single colour in mid-line walks its mask
        // one bit past bit 0: the pair then lies above the shift.
        const int32_t shift = s.CurrentBitmapMaskShift;
        const int32_t bits = shift >= 0 ? masked >> shift : masked << -shift;
        if (s.MultiColorMode) {
            if (s.xExpand) {
                if (!s.xExpandFlipFlop) {
                    s.xExpandFlipFlop = true;
                    return s.MultiColor[bits & 3];
                }
                s.xExpandFlipFlop = false;
            }
            if (!s.MultiColorFlipFlop) {
                s.MultiColorFlipFlop = true;
                return s.MultiColor[bits & 3];
            }
            s.MultiColorFlipFlop = false;
            s.CurrentBitmapMask >>= 2;
            s.CurrentBitmapMaskShift -= 2;
            if (s.CurrentBitmapMask == 0) {
                s.CurrentBitmapMaskShift = 6;
                s.CurrentBitmapMask = 0xC0;
                nextByte();
            }
            return s.MultiColor[bits & 3];
        }
        bool hold = false;
        if (s.xExpand) {
            hold = !s.xExpandFlipFlop;
            s.xExpandFlipFlop = hold;
        }
        if (!hold) {
            s.CurrentBitmapMaskShift -= 1;
            s.CurrentBitmapMask >>= 1;
            if (s.CurrentBitmapMask == 0) {
                s.CurrentBitmapMaskShift = 7;
                s.CurrentBitmapMask = 0x80;
                nextByte();
            }
        }
        return bits == 1 ? s.MonochromColor : 0;
    }

    int32_t number() const { return number_; }

    // Sprite.cpp, at the end: configuration keys and the "SPRn" chunk.
    bool loadConfiguration(ConfigurationMap& map);
    // The keys present in the map over `state` (missing keys leave fields as they are).
    static void loadInto(ConfigurationMap& map, State& state);
    void saveConfiguration(ConfigurationMap& map) const;
    void saveState(PlaybackRecorder& recorder) const;
    // Reads one sprite block (without the chunk header) into `out`; false when the
    // stream ran short or a value is out of range.
    static bool readState(PlaybackRecorder& recorder, State& out);
    // Ranges that the shifter and the fetches index with.
    static bool isValid(const State& state);

    State s;

private:
    void nextByte()
    {
        if (++s.CurrentByte > 2) {
            s.CurrentByte = 0;
            s.ProcessThisLine = false;
            s.HasData = false;
        }
    }

    template <typename Visitor>
    static void visitState(State& state, Visitor& v);

    // --- not state ---
    int32_t number_;
    SystemTrace* trace_;
    INativeMemory* bus_ = nullptr;  // the VIC bus view (kept; fetches use memory_)
    INativeMemory* memory_ = nullptr;
};
