// VIC2: the MOS 6569 (PAL) / 6567 (NTSC) VIC-II video chip of the C64, at $D000-$D3FF
// (64 registers repeated every 64 bytes), device id 32.
//
// Pins modelled: IRQ (through the processor's interrupt lines, source 32, "VIC") and BA
// (device callback pin 1, "BA", 1 while the VIC wants the bus). The address and data
// buses are the VIC's own 64 KB view that the C64 builds (character ROM images at $1000
// and $9000); the bank base comes from CIA 2 through setBank. Colour RAM is read as
// nybbles.
//
// The chip runs in half-cycles: the C64 calls clock twice per machine cycle. Each call
// runs the handler of the per-standard table (one entry per half-cycle, in the order of
// the published cycle charts), then shifts four pixels through the pixel pipeline into
// a ring of 25 frame buffers of 520 x 312 colour indices.
//
// Registers ($D000 + index, mirrored every $40):
//   $00-$0F sprite X/Y, $10 X bit 8, $11 CR1 (RST8 ECM BMM DEN RSEL YSCROLL), $12 RASTER,
//   $13/$14 light pen, $15 sprite enable, $16 CR2 (MCM CSEL XSCROLL), $17 Y expand,
//   $18 memory pointers, $19 IRQ latch, $1A IRQ enable, $1B priority, $1C multicolour,
//   $1D X expand, $1E/$1F collisions (cleared by reading), $20-$2E colours, $2F-$3F $FF.
//
// Departures from the plain register model, as the real chip behaves:
//   - colour registers read with their upper four bits set;
//   - clearing DEN leaves the vertical border flip-flop alone (it only stops the
//     border from opening at the top compare line);
//   - a collision interrupt is raised when a collision register goes from 0 to
//     non-zero, not again while it stays non-zero.
//
//   - a display mode bit written in mid-line applies from the fourth pixel after the
//     write, to pixels fetched before it too (the chip decodes the mode as it shifts).
//   - a CSEL write reaches the side-border compares from the next cycle: the compare
//     at the first pixel after it still uses the old column count.
//   - a colour register written in mid-line shows from the second pixel after the
//     write; the first still has the old colour. The sprite priority register ($1B)
//     applies from the seventh pixel.
//   - the vertical border flip-flop is set when the line is the bottom compare line
//     (251 with RSEL, 247 without) and cleared when it is the top one (51/55) with DEN,
//     at any cycle of the line (a match is kept to the line's end); it takes a match
//     at the left compare X (the same X that clears the main flip-flop), or at the
//     line's end for a match after that X. A $D011 write counts from the next cycle.
//     The vertical flip-flop does not show the border colour itself: it stops the
//     sequencer from loading (each pixel is a zero graphics byte with the matrix byte
//     latched last) and keeps the main flip-flop from clearing. Outside the fetch
//     window the pixels are those of a zero byte with that latched matrix byte too.
//   - a sprite's shifter running into its own fetches holds its last pixel there.
//   - XSCROLL acts per pixel: the sequencer loads its shift register with the byte
//     of the current cell where the pixel's position within the cell equals XSCROLL,
//     and shifts zeros in after the byte's eighth pixel. A write counts from the
//     first pixel of the cell fetched in its cycle (its place at XSCROLL 0); a
//     mid-line change cuts, repeats or skips bytes and leaves gaps of zero data. The
//     last cell's pixels that XSCROLL moves past X 343 show in an opened border; a
//     write after the last fetch (cycle 56 on) no longer moves them.
//
// Light pen: the first falling edge of LP in a frame latches $D013/$D014 (writes to
// them are kept until then) and raises cause 8. Edges in the last line after its
// first cycle are lost; a pen low as the frame starts latches in line 0.
//
// NOT MODELLED: the grey dots of register writes, the one-pixel mixtures where a mode switch meets
// a multicolour pair, VSP/DMA-delay tricks beyond what the cycle tables give, the
// 6567R56A (64-cycle NTSC) and 8565 variants.
//
// References: Christian Bauer, "The MOS 6567/6569 video controller (VIC-II) and its
// application in the Commodore 64" (1996), sections 3.5-3.14.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/MOS6502.h"
#include "core/NativeDataBus.h"
#include "core/NativeDevice.h"
#include "core/SystemTrace.h"
#include "machine/IRenderScreen.h"
#include "machine/IVICOutput.h"
#include "machine/NullRender.h"
#include "machine/Sprite.h"

class PlaybackRecorder;
struct VicStateCandidate;

// Trace module slots of the C64 that the VIC writes to.
enum VicTraceModule : int32_t {
    TraceModuleVic = 3,
    TraceModuleSprite = 11,
};

// Event bits of the VIC debug grid.
enum VicGridEvent : uint32_t {
    GridModeChanged = 1u << 0,
    GridVerticalBorderSet = 1u << 1,
    GridVerticalBorderCleared = 1u << 2,
    GridRasterIrq = 1u << 3,
    GridDisplayOn = 1u << 4,
    GridDisplayOff = 1u << 5,
    GridBadLineOn = 1u << 6,
    GridBadLineOff = 1u << 7,
    GridRasterCompare = 1u << 8,
    GridScreenBase = 1u << 9,
    GridBitmapBase = 1u << 10,
    GridCharBase = 1u << 11,
    GridMainBorderSet = 1u << 12,
    GridMainBorderCleared = 1u << 13,
    GridGraphicsAccess = 1u << 14,
    GridMatrixAccess = 1u << 15,
    GridIdleAccess = 1u << 16,
    GridBusRequestOn = 1u << 17,
    GridBusRequestOff = 1u << 18,
    GridRowCounterReset = 1u << 19,
    GridRasterIrqCleared = 1u << 21,
    GridSpriteBackgroundIrq = 1u << 22,
    GridSpriteBackgroundIrqCleared = 1u << 23,
    GridSpriteSpriteIrq = 1u << 24,
    GridSpriteSpriteIrqCleared = 1u << 25,
    GridSpritePointer = 1u << 26,
    GridSpriteData = 1u << 27,
    GridSpriteDmaOn = 1u << 28,
    GridSpriteDmaOff = 1u << 29,
    GridDisplayState = 1u << 30,
    GridIdleState = 1u << 31,
};

class VIC2 final : public NativeDevice {
public:
    static constexpr int32_t DeviceId = 32;
    static constexpr int32_t RegisterCount = 64;
    static constexpr int32_t FrameStride = 520;
    static constexpr int32_t FrameLines = 312;
    static constexpr int32_t FrameBytes = FrameStride * FrameLines;  // 162,240
    static constexpr int32_t FrameRing = 25;
    static constexpr int32_t LayerCount = 4;
    static constexpr uint8_t LayerTransparent = 16;
    static constexpr int32_t PipelineSize = 28;
    static constexpr int32_t LineBufferSize = 40;  // entries saved; VMLI itself is 6 bits
    static constexpr int32_t HandlerSlots = 130;
    // Display window of the pixel output: half-cycles 31..112 (cycle 16, second half, to
    // cycle 57, first half), 328 pixels.
    static constexpr int32_t WindowFirstHalfCycle = 31;
    static constexpr int32_t WindowLastHalfCycle = 112;
    // The sequencer shifts on for eight more pixels (X 344-351): the last cell's pixels
    // that XSCROLL moved there show in an opened border, then zero data.
    static constexpr int32_t SequencerLastHalfCycle = WindowLastHalfCycle + 2;
    // The half-cycles that show the left compare X: 24 (cycle 17, second half) and 31
    // (cycle 18, first half), on both standards.
    static constexpr int32_t LeftCompareHalf40 = 33;
    static constexpr int32_t LeftCompareHalf38 = 34;
    static constexpr int32_t FirstGraphicsHalfCycle = 30;  // the g-access of cycle 16
    using Step = void (*)(VIC2&);  // one half-cycle's handler
    static constexpr int32_t ScreenshotMax = 25;
    // NTSC raster lines 0-27 are drawn below line 262 of the frame before (rows
    // 263-290), as a screen shows them; that frame is handed over after line 27.
    static constexpr int32_t NtscWrappedLines = 28;

    enum RenderMode : int32_t { RenderFlat = 0, RenderLayered = 1, RenderVoxel = 2 };
    enum DisplayState : int32_t { StateIdle = 0, StateDisplay = 1 };

    // Registers and what the chip decodes from them (power-on values as after reset).
    struct Registers {
        int32_t SpritePositionX[8] = {};
        int32_t SpritePositionY[8] = {};
        int32_t ControlRegister10 = 0;
        int32_t ControlRegister11 = 0;
        int32_t ControlRegister12 = 0;
        int32_t RasterLineInterruptRegister = 0;  // 9 bits
        bool DisplayEnabled = true;               // DEN
        bool Lines25 = true;                      // RSEL
        bool BitmapMode = false;                  // BMM
        bool ExtendedColorMode = false;           // ECM
        int32_t FirstLineOffset = 3;              // YSCROLL
        int32_t FirstLineOffsetLast = 0;
        int32_t ControlRegister16 = 0xC0;
        bool MultiColorMode = false;  // MCM
        bool Columns40 = true;        // CSEL
        int32_t FirstColumnOffset = 0;  // XSCROLL
        int32_t CurrentTopBorder = 51;
        int32_t CurrentBottomBorder = 251;
        int32_t CurrentLeftBorder = 24;
        int32_t CurrentRightBorder = 344;
        int32_t GraphicsMode = 0;  // 4*MCM + 2*ECM + BMM
        int32_t SpriteVisibleMask = 0;
        int32_t ControlRegister17 = 0;
        int32_t ControlRegister18 = 0x15;
        int32_t InterruptRegister = 0;  // bits 0-3 causes, bit 7 IRQ asserted
        int32_t InterruptEnabledMask = 0xF0;
        bool RasterLineInterruptEnabled = false;
        bool SpriteBackgroundColInterruptEnabled = false;
        bool SpriteSpriteColInterruptEnabled = false;
        bool LightpenInterruptEnabled = false;
        int32_t SpritePriorityMask = 0;
        int32_t SpritesMultiColor = 0;
        int32_t ControlRegister1D = 0;
        int32_t SpriteSpriteCollisionMask = 0;
        int32_t SpriteBackgroundCollisionMask = 0;
        int32_t ColorBorder = 14;
        int32_t ColorBackground[4] = {6, 0, 0, 0};
        int32_t SpriteMultiColor0 = 0;
        int32_t SpriteMultiColor1 = 0;
        int32_t BaseAddressScreenMemory = 0x0400;
        int32_t BaseAddressCharMemory = 0x1000;
        int32_t BaseAddressBitmap = 0x2000;
        int32_t BaseAddressColorMemory = 0xD800;
        int32_t VICBankAddress = 0;
        int32_t VICBankIndex = 0;
        bool VerticalBorderFlipFlop = true;
        bool MainBorderFlipFlop = true;
        // The top/bottom compare matched after the line's left compare: the vertical
        // flip-flop is set (bottom) or cleared (top, DEN) at the next line start.
        bool VerticalBorderPending = false;
        bool VerticalBorderPendingClear = false;
        bool LightPenLow = false;        // the LP input, active low
        bool LightPenTriggered = false;  // latched this frame: LP ignored until the next
    };

    // Raster position, counters and the display/idle sequencer.
    struct Timing {
        int32_t Rasterline = -1;
        int32_t RasterCycle = 0;  // half-cycle of the line: 2 * (cycle - 1) + half
        int32_t RasterHalfCyclesPerLine = 126;
        int32_t yResolution = 312;
        int32_t xResolution = 504;
        int32_t MaxXCoord = 503;
        int32_t FirstXCoord = 404;
        int32_t XCoord = 404;
        bool IsNTSC = false;
        bool FrameDone = false;
        int32_t VCBase = 0;  // 10 bits
        int32_t VC = 0;      // 10 bits
        int32_t RC = 0;      // 3 bits
        int32_t VMLI = 0;    // 6 bits
        int32_t State = StateIdle;
        // The matrix byte the sequencer holds for its zero-data pixels: the last fetched
        // cell's in display state, 0 after an idle access; kept while the vertical border
        // flip-flop stops the sequencer from loading (and beyond the fetch window).
        int32_t MatrixLatch = 0;
        int32_t OutsideLatch = 0;  // MatrixLatch as the pixels outside the display window show it
        bool IsBadLineCondition = false;
        bool LastBadLineCondition = false;
        // The half-cycle at which the bad-line condition takes a $D011 write made in a
        // second half (the next cycle's first half), or -1.
        int32_t BadLineRecheck = -1;
        // The raster compare the next line start uses when a write in this line's last
        // cycle changed it (the old value), or -1.
        int32_t LineStartCompare = -1;
        bool DENSetIn30 = false;
        bool BA = false;
        int32_t SpriteBACount = 3;
        uint32_t FrameCount = 0;
        int32_t CurrentScreenBuffer = 24;
    };

    // The delay line between the fetches and the output: a ring of PipelineSize pixel
    // records, kept field by field so that the eight records of one access are a few
    // wide stores. A record's slot (in saved states) is its index.
    struct Pipeline {
        uint8_t colour[PipelineSize] = {};  // bit 7 set: background register (bits 0-1), resolved on output
        bool foreground[PipelineSize] = {};
        // The voxel view's fields.
        bool voxelForeground[PipelineSize] = {};
        int32_t dataAddress[PipelineSize] = {};
        int32_t cell[PipelineSize] = {};
        int32_t row[PipelineSize] = {};
        int32_t position[PipelineSize] = {};
        int32_t input = 0;   // slot filled next
        int32_t output = 0;  // slot shown next
    };

    // The 40-entry c-access line buffers (indexed by VMLI, which wraps at 64).
    struct LineBuffers {
        int32_t BufferColorMatrix[64] = {};
        int32_t BufferVideoMatrix[64] = {};
    };

    VIC2(const char* name, SystemTrace* trace);
    ~VIC2() override;

    // --- VIC2.cpp: connections, registers, memory view, debugger texts ---
    // The VIC's 64 KB bus view, the 64 KB RAM (what a c-access made before the bus
    // was free reads at the processor's address), colour RAM (answering
    // at $D800-$DBFF) and the character ROM (kept only). Writes the start-up picture.
    void attachBus(INativeMemory* vicBus, INativeMemory* ram, INativeMemory* colorRam, NativeMemory* charRom);
    // The processor's program counter, read by the c-accesses made before the bus was
    // free (the C64 points it at its MOS6502's ProgramCount).
    void setProgramCounter(const int32_t* programCount) { programCount_ = programCount; }
    // The processor whose last data-bus byte (MOS6502::busByte) a sprite slot without
    // DMA takes in the processor's half of the cycle.
    void setProcessor(const MOS6502* processor) { processor_ = processor; }
    // Bank 0..3 from CIA 2 port A; recomputes the memory pointers.
    void setBank(int32_t index);
    // The light pen input LP (true = pulled low; CIA 1 port B bit 4 on the C64). Its
    // first falling edge in a frame latches the beam position into $D013/$D014 and
    // raises interrupt cause 8.
    void setLightPen(bool low);
    // The screen is set while the clock is paused (or before it runs). The voxel view
    // may change at any time (a headset opening, a window that finishes starting late);
    // the output given must stay alive while the clock may still be in it. The render
    // mode may change at any time and takes effect at the next line.
    void setRenderScreen(IRenderScreen* screen) { screen_ = screen ? screen : &nullRender_; }
    void setVICOutput(IVICOutput* output) { voxel_.store(output, std::memory_order_release); }
    IVICOutput* getVICOutput() const { return voxel_.load(std::memory_order_acquire); }
    void setRenderMode(int32_t mode) { renderMode_.store(mode, std::memory_order_relaxed); }
    int32_t getRenderMode() const { return renderMode_.load(std::memory_order_relaxed); }

    void reset();
    int32_t read(int32_t address) override;
    int32_t peek(int32_t address) override;
    void write(int32_t address, int32_t value) override;
    void poke(int32_t address, int32_t value) override;
    void decodeRegister(int32_t index, int32_t value);
    void updateMemoryPointers();
    void setMode();
    void updateInterrupt(int32_t causes);

    // Debugger: address - $D000 unfolded; null names for other offsets.
    const char* getRegisterName(int32_t address) override;
    const char* getRegisterName(int32_t address, bool writing) const;
    const char* getBitNames(int32_t address, int32_t group, uint32_t& mask) const;
    static const char* modeName(int32_t mode);

    // --- VIC2_Timing.cpp: the half-cycle engine ---
    // One half-cycle: the step of the table, the four pixels, the rare end-of-half work.
    // Inline, as the C64 calls it twice in every cycle.
    [[gnu::always_inline]] void clock()
    {
        Timing& t = timing_;
        steps_[t.RasterCycle](*this);

        // Kept in a register: the pixel stores would make the compiler read it again.
        const int32_t half = t.RasterCycle;
        outputHalfCycle(half >= WindowFirstHalfCycle && half <= SequencerLastHalfCycle);

        const int32_t next = half + 1;
        t.RasterCycle = next;
        trace_->rasterCycle = next;
        if (next >= eventHalf_) [[unlikely]]
            halfCycleEvents();
    }
    void setNTSC(bool ntsc) override;
    void checkBadline();
    void rasterCompareWritten(int32_t oldCompare);
    // BA as the handlers compute it; the wire is driven only when it changes.
    // The BA report (PinVicBA): value bit 0 is the request as the processor's RDY
    // sees it. A sprite 0 DMA that starts in its BA cycle pulls BA only during that
    // cycle: the expansion port, sampling at the cycle's start, sees it one cycle
    // later (value | BAPortLate), and hears it then through a report with mask
    // BAPortOnly.
    static constexpr uint32_t BAPortLate = 2;
    static constexpr uint32_t BAPortOnly = 2;

    void outputBA(bool request)
    {
        if (request != timing_.BA) [[unlikely]]
            changeBA(request);
        countBA(request);
    }
    void countBA(bool request) { timing_.SpriteBACount = request ? timing_.SpriteBACount + 1 : 0; }
    // Whether displayCheck and then outputBA(request) would do no more than countBA: not
    // line $30 (DEN sample) and no change of BA. The steps test it first and return
    // before any call, so that the common case needs no stack frame.
    bool onlyCountBA(bool request) const { return timing_.Rasterline != FirstBadLine && request == timing_.BA; }
    // displayCheck, then outputBA(request): the common case inline, the rest out of line.
    void checkThenBA(bool request)
    {
        if (onlyCountBA(request)) [[likely]] {
            countBA(request);
            return;
        }
        checkThenBAGeneral(request);
    }
    [[gnu::noinline]] void checkThenBAGeneral(bool request);

    // --- VIC2_Frame.cpp: frame ring and screenshots ---
    // BMPs of the count most recent frames (1..25) into the folder as
    // "<base>-<yyyyMMdd>-<HHmmss>-<nn>.bmp", newest with the highest number; each file is
    // written beside its target and renamed over it. Returns the number written.
    int32_t saveScreenshots(const std::filesystem::path& folder, const std::string& baseName, int32_t count);
    const uint8_t* getFrameBuffer(int32_t index) const { return frames_.get() + static_cast<size_t>(index) * FrameBytes; }
    const uint8_t* getCurrentFrame() const { return getFrameBuffer(timing_.CurrentScreenBuffer); }
    // The frame finished last (any thread; the buffer stays whole for 24 more frames).
    const uint8_t* getLastFinishedFrame() const
    {
        return getFrameBuffer(shotBuffer_.load(std::memory_order_acquire));
    }
    const uint8_t* getLayers() const { return layers_.get(); }

    // --- VIC2_State.cpp: configuration keys and recorder chunks ---
    bool loadConfiguration(ConfigurationMap& map) override;
    void saveConfiguration(ConfigurationMap& map) override;
    // The "6569" chunk and the eight "SPRn" chunks of the recorder's keyframes.
    using NativeMemory::restoreState;
    using NativeMemory::saveState;
    void saveState(PlaybackRecorder& recorder);
    bool restoreState(PlaybackRecorder& recorder);

    // Read access for the debugger, the monitor and tests.
    const Registers& registers() const { return regs_; }
    const Timing& timing() const { return timing_; }
    const Pipeline& pipeline() const { return pipe_; }
    const LineBuffers& lineBuffers() const { return lines_; }
    const Sprite& sprite(int32_t n) const { return *sprites_[n & 7]; }
    bool isBA() const { return timing_.BA; }
    // The byte of the g-access behind the latest eight pixels: what the data lines
    // still hold where nothing else drives them (the processor's open bus).
    uint8_t lastFetch() const { return fetchByte_[(pipe_.input + PipelineSize - 8) % PipelineSize]; }

private:
    // The device's per-cycle clock and bit-name list: the C64 clocks this chip by
    // half-cycles and names its bits by group (clock(), getBitNames above).
    using NativeDevice::clock;
    using NativeDevice::getBitNames;

    using Handler = void (VIC2::*)();
    using Access = void (VIC2::*)(int32_t);
    using Fetch = uint8_t (VIC2::*)(int32_t);      // g-access: fetches, draws, returns the byte
    using IdleFetch = uint8_t (VIC2::*)();         // idle access, the same
    using Draw = void (VIC2::*)(uint8_t, int32_t);  // draws a fetched byte of line buffer entry i
    using IdleDraw = void (VIC2::*)(uint8_t);
    struct ModeRow {
        Access cAccess;
        Fetch gAccess;
        IdleFetch idleAccess;
        Draw draw;
        IdleDraw idleDraw;
        const char* name;
    };
    // The bytes of the graphics fetches by the pipeline record of their first pixel,
    // kept so that a mode change can redraw the records the chip has not shown yet (it
    // applies the mode as it shifts). The last three fetches start 8, 16 and 24 records
    // before the input; a pipeline reset forgets them.
    static constexpr int32_t FetchesRedrawn = 3;
    static constexpr int8_t FetchIdle = -1;
    static constexpr int8_t FetchNone = -2;
    static constexpr int8_t FetchBlank = -3;  // the vertical border's: zero data, latched matrix byte
    static const ModeRow ModeRows[8];
    static const ModeRow VoxelModeRows[8];
    // The handler tables, one entry per half-cycle in cycle-chart order.
    static const Step* palTable();
    static const Step* ntscTable();
    template <Handler H>
    static void stepOf(VIC2& vic)
    {
        (vic.*H)();
    }

    // VIC2.cpp
    void writeControl1(int32_t value);
    void latchLightPen(int32_t x, int32_t line);
    // Pixels from the first X of a line to the one latched when LP is already low as
    // the frame starts.
    static constexpr int32_t LightPenFrameStartXCoord = 22;
    void writeStartupPicture();
    int32_t readRegister(int32_t index, bool sideEffects);

    // VIC2_Pixels.cpp: the VIC's own memory accesses
    int32_t videoMatrixAccess();
    int32_t colorAccess();
    int32_t charAddress(int32_t code) const;
    uint8_t charAccess(int32_t code);
    uint8_t bitmapAccess();
    uint8_t bitmapAccessEcm();
    uint8_t idleAccess();
    // A plain RAM or ROM page of the VIC's decoder is read straight from its cells, as
    // the processor reads its own (NativeDataBus::directPages); other pages, and every
    // page while the memory hooks are on, take the decoder's read, which traces and
    // feeds the conditions. Addresses are below $10000.
    [[gnu::always_inline]] int32_t busRead(int32_t address)
    {
        if (int32_t* const* cells = directCells(address)) [[likely]]
            return (*cells)[address];
        return decoderRead(address);
    }
    // The cells busRead reads the address from (*cells, indexed by the address), or
    // null when the decoder must read it.
    [[gnu::always_inline]] int32_t* const* directCells(int32_t address) const
    {
        if (int32_t* const* base = directPages_[static_cast<uint32_t>(address) >> 8]->directRead();
            base && !*memoryHooks_) [[likely]]
            return base;
        return nullptr;
    }
    [[gnu::noinline]] int32_t decoderRead(int32_t address)
    {
        return dataBus_ ? dataBus_->read(address) : bus_->read(address);
    }

    // VIC2_Timing.cpp: steps and handlers
    void installSteps();
    static void stepRecheck(VIC2& vic);
    // The second halves of cycles 15-54, whose step is the c-access (hMatrix) on both
    // standards: installMatrixSteps points them at it on a bad line, at hNothing off one.
    static constexpr int32_t FirstMatrixHalf = 2 * (15 - 1) + 1;
    static constexpr int32_t LastMatrixHalf = 2 * (54 - 1) + 1;
    void installMatrixSteps();
    // The second halves that hold a sprite's s-accesses 0 and 2 (hData<n, 0>, hData<n, 2>),
    // found in the standard's table (dataTable_). The first access loads the register in
    // the next half (hData1), so its own half only marks the debug grid: steps_ holds it
    // there while the DMA runs and the grid is on. The third access's half steps while
    // the sprite's slot loads (slotSprites_). Elsewhere steps_ holds hNothing.
    // installDataSteps follows every change of dmaSprites_, armedSprites_ and the grid;
    // dataSteps_ are the masks the steps were installed for.
    void installDataSteps();
    const Step* dataTable_ = nullptr;
    uint8_t dataHalves_[8][2] = {};
    uint32_t dataSteps_[2] = {};
    // extra: BAPortLate when the expansion port sees the request a cycle later.
    void changeBA(bool request, uint32_t extra = 0);
    void beginGridLine(int32_t line);
    void gridEvent(uint32_t bits);
    void gridEvent(uint32_t bits, uint32_t value);
    // DEN is sampled in every cycle of line $30, the first line that can be a bad line.
    static constexpr int32_t FirstBadLine = 0x30;
    void displayCheck()
    {
        if (timing_.Rasterline == FirstBadLine) [[unlikely]]
            displayCheckLine30();
    }
    void displayCheckLine30();
    void lineStart();
    void frameStart();
    void resetPipeline();
    void moveWritePosition(int32_t line);
    void cycle14();
    void cycle58Logic();
    void borderCompareTopBottom();
    void setVerticalBorder(bool on);
    void refetchBlankCells();
    void cAccess();
    void gAccess();
    static void stepGraphicsGeneral(VIC2& vic);
    void baSprites(uint32_t spriteMask);
    void endOfLine();
    [[gnu::noinline]] void halfCycleEvents();
    [[gnu::cold, gnu::noinline]] void collisionInterrupts();
    void selectModeRow();
    void hNothing();
    void hBaOff();
    void hBaBad();
    void hCycle14();
    void hCycle15();
    void hCycle16();
    // Cycles 17-54, in VIC2_Pixels.cpp with the g-access, so that the text fetch
    // and its drawing inline into the step.
    static void stepGraphics(VIC2& vic);
    void hMatrix();
    void hCycle55Pal();
    void hCycle55Ntsc();
    void hCycle56();
    void hCycle56Ntsc();
    void hCycle57Ntsc();
    void hCycle58Pal();
    void hCycle58Ntsc();
    void hCycle63Pal();
    void hCycle63Ntsc();
    void hLineStartPal();
    void hFrameStartPal();
    void hLineStartNtsc();
    void hFrameStartNtsc();
    template <uint32_t Mask>
    void hBa();
    template <uint32_t Mask, int N>
    void hPointer();
    template <uint32_t Mask, int N>
    void hData1();
    // The general paths of hData1 and hCycle15, out of line so that their common case
    // (onlyCountBA, no DMA, no crunch request) needs no stack frame.
    template <uint32_t Mask, int N>
    [[gnu::noinline]] void hData1General();
    [[gnu::noinline]] void hCycle15General();
    template <int N, int K>
    void hData();

    // VIC2_Sprites.cpp
    // The sprite's slot in a first half: its s-accesses 0 (the half before) and 1.
    void spriteSlotFirstHalf(int32_t n)
    {
        if ((slotSprites_ >> n) & 1) [[unlikely]]
            spriteSlotLoads(n);
    }
    [[gnu::noinline]] void spriteSlotLoads(int32_t n);
    void spriteData(int32_t n, int32_t k);
    // An s-access in a second half (k 0, loaded in the next cycle's first half, and
    // k 2) finds the bus free only once BA has been low for three cycles before its own
    // (SpriteBACount counts the cycles with BA low, this one included). A sprite whose
    // DMA starts at the second check (PAL cycle 56, NTSC 57) pulls BA too late for its
    // first access of the line: the processor still drives the bus, and the VIC reads $FF.
    bool processorOwnsBus(int32_t k) const
    {
        return k != 1 && timing_.SpriteBACount <= (k == 0 ? 4 : 3);
    }
    [[gnu::noinline]] void loadBusAtDmaStart(Sprite& sprite);
    // What a c-access made before the bus was free sees of the processor's fetch: the
    // RAM at its program counter (no processor attached: 0).
    uint8_t processorByte() const;
    // The byte on the data bus in the processor's half: what it read or wrote there
    // last (no processor attached: 0).
    uint8_t processorBusByte() const
    {
        return processor_ ? static_cast<uint8_t>(processor_->busByte()) : uint8_t{0};
    }
    uint8_t idleSlotByte();
    // armedSprites_ from the line's entry of armedByLine_ (line starts, Y writes).
    void armSpriteSlots()
    {
        const uint32_t armed = armedByLine_[static_cast<uint32_t>(timing_.Rasterline) & (ArmedLines - 1)];
        if (armed != armedSprites_) [[unlikely]] {
            armedSprites_ = armed;
            installDataSteps();
        }
    }
    void gatherArmedLines();
    void armLinesOf(int32_t n, bool on);
    void selectSpriteLoadX();
    void clearCrunch();
    void updateSpriteMcBase();
    void checkSpriteDma();
    // The work of checkSpriteDma and updateSpriteMcBase past their first test, out of
    // line so that the common case (no sprite to start, sprites at rest) needs no frame.
    [[gnu::noinline]] void checkSpriteDmaOf(uint32_t candidates);
    [[gnu::noinline]] void updateSpriteMcBaseAll();
    void gatherSpriteYLines();
    void toggleSpriteYExpansion();
    void spriteDisplayCheck();
    void updateSpriteMasks();
    void endDrainingSprites();
    void setSpriteYExpansion(int32_t value);
    void setSpriteXExpansion(int32_t value);

    // VIC2_Pixels.cpp: display modes and the pipeline
    [[gnu::always_inline]] void pushPixel(uint8_t colour, bool foreground);
    void pushBackgroundPixel(int32_t n, bool foreground);
    void voxelFields(int32_t at, bool foreground, int32_t dataAddress, int32_t position);
    void pushEightWords(uint64_t colours, uint64_t foreground);
    [[gnu::noinline]] void pushEightWrapped(uint64_t colours, uint64_t foreground);
    template <typename PixelOf>
    void pushEight(PixelOf pixelOf);
    void pushSingleWords(uint8_t byte, uint8_t setColour, uint8_t clearColour);
    template <bool Voxel>
    void pushSingle(uint8_t byte, uint8_t setColour, uint8_t clearColour, int32_t dataAddress);
    template <bool Voxel>
    void pushSingleEach(uint8_t byte, uint8_t setColour, uint8_t clearColour, int32_t dataAddress);
    template <bool Voxel>
    void pushPairs(uint8_t byte, const uint8_t colours[4], int32_t dataAddress);
    template <bool Voxel>
    void pushPairsEach(uint8_t byte, const uint8_t colours[4], int32_t dataAddress);
    void c1(int32_t i);
    template <Draw D>
    uint8_t gText(int32_t i);
    template <Draw D>
    uint8_t gBitmap(int32_t i);
    template <Draw D>
    uint8_t gBitmapEcm(int32_t i);
    template <IdleDraw D>
    uint8_t gIdle();
    template <bool Voxel>
    [[gnu::always_inline]] void d0(uint8_t byte, int32_t i);
    template <bool Voxel>
    void d1(uint8_t byte, int32_t i);
    template <bool Voxel>
    void d2(uint8_t byte, int32_t i);
    template <bool Voxel>
    void d3(uint8_t byte, int32_t i);
    template <bool Voxel>
    void d4(uint8_t byte, int32_t i);
    template <bool Voxel>
    void d5(uint8_t byte, int32_t i);
    template <bool Voxel>
    void d6(uint8_t byte, int32_t i);
    template <bool Voxel>
    void d7(uint8_t byte, int32_t i);
    void i1(uint8_t byte);
    void i2(uint8_t byte);
    void i3(uint8_t byte);
    void i4(uint8_t byte);
    void gAccessBlank();
    void pushBlank();
    void pushTail();
    uint8_t gDisplay(int32_t i);
    void redrawPipeline(int32_t delay = 4);
    void moveScrollLoads(int32_t oldScroll);
    // Records from the output that a mid-line XSCROLL write no longer changes: the
    // write counts from the first pixel (at XSCROLL 0) of the cell fetched in its cycle.
    static constexpr int32_t ScrollWriteDelay = 8;
    void patchMulticolourSwitch(bool on);
    uint8_t gTextAfterBitmap(int32_t i);
    void forgetFetches();
    // The four pixels of a half-cycle: the flat output's quiet case inline, everything
    // else (late writes, sprites, other render modes, border compares) in outputPixels.
    [[gnu::always_inline]] void outputHalfCycle(bool inWindow)
    {
        // X stays within 0..MaxXCoord (at most 511): the mask only keeps the index in range.
        const int32_t column = quietLookup_[static_cast<uint32_t>(timing_.XCoord) & (EventWindowCount - 1)];
        if (column < 0) [[unlikely]]
            outputPixels(inWindow);
        else
            outputFlatFour(frameLine_ + column, inWindow);
    }
    // outputBusy_ from its sources, after any of them changed.
    void updateOutputBusy()
    {
        setOutputBusy(visibleSprites_ | (lateWrite_.pending ? OutputBusyLateWrite : 0) |
                      (lineRenderMode_ != RenderFlat ? OutputBusyRenderMode : 0));
    }
    void setOutputBusy(uint32_t busy)
    {
        outputBusy_ = busy;
        quietLookup_ = busy ? BusyColumns.data() : quietColumn_.data();
    }
    // The render mode the quiet output goes by, taken as each line starts.
    void sampleRenderMode()
    {
        lineRenderMode_ = renderMode_.load(std::memory_order_relaxed);
        updateOutputBusy();
    }
    void outputPixels(bool inWindow);
    void outputFlatSprites(bool inWindow);
    void outputFlatEdges(bool inWindow);
    bool outputSpritesFour(bool inWindow, uint32_t candidates);
    void borderCompareLeftRight(int32_t x);
    void compareBeforeColumnsChange(bool columns40);
    // The frame column of X: a row starts at X 0 + 103 columns and goes on from column 0
    // at columnZeroX_.
    int32_t frameColumn(int32_t x) const { return x >= columnZeroX_ ? x - columnZeroX_ : x + 103; }
    // The flat output without sprite pixels, border compares or a wrap of X or of the
    // column among these four pixels: the border state holds for all four. False (nothing
    // done) when one of them is there.
    [[gnu::always_inline]] bool outputFlatQuiet(bool inWindow)
    {
        const int32_t x0 = timing_.XCoord;
        // X stays within 0..MaxXCoord (at most 511): the mask only keeps the index in range.
        const uint32_t x = static_cast<uint32_t>(x0) & (EventWindowCount - 1);
        const int32_t column = quietColumn_[x];
        if (column < 0)
            return false;
        outputFlatFour(frameLine_ + column, inWindow);
        return true;
    }
    // The four pixels of the quiet flat output from frame position `out` on; the border
    // state holds for all four.
    [[gnu::always_inline]] void outputFlatFour(uint8_t* const out, bool inWindow)
    {
        Timing& t = timing_;
        const Registers& g = regs_;
        const int32_t x0 = t.XCoord;
        if (g.MainBorderFlipFlop) {
            std::memcpy(out, &borderFill_, 4);
            if (inWindow)
                pipe_.output = NextFour[static_cast<uint32_t>(pipe_.output)];
        } else if (inWindow) {
            const int32_t at = pipe_.output;
            if (at <= PipelineSize - 4 && outputFourPlain(out, at)) {
                pipe_.output = NextFour[static_cast<uint32_t>(at)];
            } else {
                int32_t next = at;
#pragma GCC unroll 4
                for (int32_t p = 0; p < 4; ++p) {
                    out[p] = resolveColour(pipe_.colour[next]);
                    next = next == PipelineSize - 1 ? 0 : next + 1;
                }
                pipe_.output = next;
            }
        } else {
            std::memset(out, outsideColour(), 4);
        }
        t.XCoord = x0 + 4;  // the last four X of the line are not quiet
    }
    // Four records from `at` (no wrap) whose background bytes all name register 0, as one
    // word; false (nothing written) when another register is named.
    bool outputFourPlain(uint8_t* out, int32_t at) const
    {
        uint32_t colours;
        std::memcpy(&colours, &pipe_.colour[at], 4);
        const uint32_t background = ((colours >> 7) & 0x01010101u) * 0xFF;  // $FF where bit 7 is set
        if ((colours & background) != (0x80808080u & background))
            return false;
        colours = (colours & ~background) | (backgroundFill_ & background);
        std::memcpy(out, &colours, 4);
        return true;
    }
    void updateEventWindows();
    void outputPixelsGeneral(int32_t mode, bool inWindow, uint32_t candidates, int32_t count = 4);
    uint32_t spriteCandidates() const;
    uint32_t spritesInReach();
    // A run of X from which spritesInReach found no sprite and none can come before X
    // reaches the nearest waiting sprite's X: the half-cycles whose first X lies in
    // reachFrom_ .. reachFrom_ + reachSpan_ - 1 skip the search, and outputBusy_ leaves
    // the sprites out meanwhile. Emptied by every change the search depends on
    // (registers, sprite fetches and masks, a shifter started elsewhere, the line's
    // end, a restored state).
    int32_t reachFrom_ = 0;
    uint32_t reachSpan_ = 0;
    void forgetReach()
    {
        reachSpan_ = 0;
        setOutputBusy(outputBusy_ | visibleSprites_);
    }
    void outputAroundLateWrite(bool inWindow);
    template <int32_t Mode>
    void outputPixelsT(bool inWindow, uint32_t candidates, int32_t count);
    // The pipeline record of a zero graphics byte with the latched matrix byte (outside
    // the fetch window, ahead of the first fetch and under the vertical border): the
    // matrix byte's low nybble in hires bitmap, the background register its upper bits
    // choose in ECM text, background register 0 in text and multicolour modes, black in
    // the invalid modes.
    uint8_t zeroByteRecord() const { return zeroByteRecord(timing_.MatrixLatch); }
    uint8_t zeroByteRecord(int32_t latch) const
    {
        const int32_t mode = regs_.GraphicsMode;
        if (mode == 1)
            return static_cast<uint8_t>(latch & 15);
        if (mode == 2)
            return static_cast<uint8_t>(0x80 | ((latch >> 6) & 3));
        return (0x35 >> mode) & 1 ? 0x80 : 0;
    }
    // Outside the display window: the line's first g-access loads the latch before its
    // pixels leave the delay line, so the border side shows the one taken at cycle 56.
    uint8_t outsideColour() const { return resolveColour(zeroByteRecord(timing_.OutsideLatch)); }
    uint8_t resolveColour(uint8_t colour) const
    {
        return colour & 0x80 ? static_cast<uint8_t>(regs_.ColorBackground[colour & 3]) : colour;
    }
    // The border colour and background colour 0 in each byte of a word, for the quiet
    // output's four pixels; follow every change of the registers (updateFills).
    uint32_t borderFill_ = 0;
    uint32_t backgroundFill_ = 0;
    void updateFills()
    {
        borderFill_ = static_cast<uint8_t>(regs_.ColorBorder) * 0x01010101u;
        backgroundFill_ = static_cast<uint8_t>(regs_.ColorBackground[0]) * 0x01010101u;
    }
    // The output slot four records after each slot of the delay line.
    static constexpr std::array<int8_t, PipelineSize> NextFour = [] {
        std::array<int8_t, PipelineSize> next{};
        for (int32_t at = 0; at < PipelineSize; ++at)
            next[static_cast<size_t>(at)] = static_cast<int8_t>((at + 4) % PipelineSize);
        return next;
    }();

    // VIC2_Frame.cpp
    void endOfFrame();

    // VIC2_State.cpp: a state is captured, changed and checked as one value, then applied
    VicStateCandidate captureState() const;
    void applyState(const VicStateCandidate& state);

    // --- state ---
    Registers regs_;
    Timing timing_;
    Pipeline pipe_;
    LineBuffers lines_;
    std::unique_ptr<Sprite> sprites_[8];
    // Zeroed by calloc: the pages of frames not yet drawn cost nothing at start-up.
    struct FreeBytes {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<uint8_t[], FreeBytes> frames_;  // FrameRing buffers of FrameBytes
    std::unique_ptr<uint8_t[]> layers_;  // L0..L3 of FrameBytes each
    int32_t lastBackground_ = 0;         // render modes 1 and 2

    // --- not state ---
    const Step* table_ = palTable();
    std::array<Step, HandlerSlots> steps_{};  // table_ with the pending bad-line recheck (installSteps)
    const ModeRow* modeRow_ = &ModeRows[0];
    // A register that the pixel output takes a few pixels after the processor's write
    // (colours one, sprite priority six): until then the output sees the old value.
    struct LateWrite {
        bool pending = false;
        int32_t index = 0;
        int32_t old = 0;
        int32_t pixels = 0;  // output pixels still showing the old value
    } lateWrite_;
    uint8_t fetchByte_[PipelineSize] = {};
    int8_t fetchIndex_[PipelineSize] = {};  // line buffer entry, FetchIdle or FetchNone
    // Right after BMM was cleared: the text row whose next g-access reads the OR of
    // the text and bitmap addresses (gTextAfterBitmap), drawn with the row's own draw.
    ModeRow afterBitmapRow_{};
    uint8_t* frameLine_ = nullptr;  // write position: a line of the current buffer
    int32_t frameRow_ = 0;          // its row
    uint8_t scratchLine_[FrameStride] = {};  // write position outside the frame
    bool gridOn_ = false;           // the debug grid, sampled as each line begins
    // By X: the frame column of the four pixels from X = x, or -1 when they meet a
    // border compare, the X of column 0 or the line's last X, so the flat output takes
    // a pixel-by-pixel path there. Follows every change of those positions
    // (reset, $D016, standard, restored state).
    static constexpr int32_t EventWindowCount = 512;
    std::array<int32_t, EventWindowCount> quietColumn_ = {};
    // What the inline output looks X up in: quietColumn_, or BusyColumns (all -1) while
    // outputBusy_ is nonzero, so that one test per half-cycle covers both.
    static const std::array<int32_t, EventWindowCount> BusyColumns;
    const int32_t* quietLookup_ = quietColumn_.data();
    // The pixel whose side-border compare a CSEL write made already (with the old
    // column count), or -1: the next compare there is skipped once.
    int32_t comparedX_ = -1;
    int32_t columnZeroX_ = 401;  // the X shown in a row's column 0 (set with the event windows)
    uint32_t visibleSprites_ = 0;   // sprites whose display is on (derived from Sprite::State::Visible)
    // Nonzero while the quiet flat output cannot be taken: the visible sprites (bits 0-7),
    // a late write or a line begun in another render mode. Written by setOutputBusy only.
    static constexpr uint32_t OutputBusyLateWrite = 1u << 8;
    static constexpr uint32_t OutputBusyRenderMode = 1u << 9;
    uint32_t outputBusy_ = 0;
    int32_t lineRenderMode_ = RenderFlat;
    uint32_t dmaSprites_ = 0;       // sprites whose DMA runs (derived from Sprite::State::DMA)
    // A sprite's data register is loaded in its three s-access slots with or without DMA;
    // without, it takes the bus: the idle access ($3FFF) in the first half, the
    // processor's byte in the second halves. A display can only show such a load between
    // the cycle-58 switch of the line whose DMA check started its DMA and its first
    // s-access: the slot before was the one in that line (sprites 3-7) or the line before
    // (0-2). So only sprites whose Y matches this line or the next load without DMA
    // (armedSprites_, from armSpriteSlots at each line start and Y write), and a DMA start
    // whose sprite's last slot did not load (its Y came later) takes the bus as it starts.
    uint32_t armedSprites_ = 0;
    uint32_t slotSprites_ = 0;  // dmaSprites_ | armedSprites_: the slots that load
    // Sprites whose last slot loaded the register: cleared at each line start for sprites
    // 3-7 and in cycle 58 for 0-2, after their DMA check and before their next slot.
    uint32_t slotLoaded_ = 0xFF;
    // A bit for each value of the raster line's low eight bits that some sprite's Y holds,
    // so that the DMA check of a line that no Y matches reads no sprite. Gathered again
    // by checkSpriteDma once spriteYChanged_ is set: at Y writes, reset and restored states.
    uint64_t spriteYLines_[4] = {};
    // By raster line (of this standard): the sprites whose Y (eight bits) is that line's
    // or the next line's, which armSpriteSlots arms. Kept at each Y write (armLinesOf),
    // gathered whole for a new standard, a reset or a restored state.
    static constexpr uint32_t ArmedLines = 512;
    uint8_t armedByLine_[ArmedLines] = {};
    bool spriteYChanged_ = true;
    // Some sprite's YExpandClearedIn15 may be set: set where a $D017 write sets one, at
    // reset and in restored states; clearCrunch has nothing to clear while it is false.
    bool crunchRequested_ = true;
    uint32_t endedSprites_ = 0;     // display off with MC at 63: the voxel output's sprite-done
    uint32_t drainingSprites_ = 0;  // display off, shifter still running: in visibleSprites_ to the line's end
    // Set by updateSpriteMasks when no sprite has DMA, display or a running shifter and
    // every MC equals its MCBASE: the line's MCBASE update and display check (MC from
    // MCBASE, crunch included) then change nothing. A DMA start ends it.
    bool spritesAtRest_ = false;
    bool spritesAtRest() const { return spritesAtRest_ && !dmaSprites_; }
    uint32_t displaySwitched_ = 0;  // sprites whose display switched at this line's cycle 58
    int32_t displaySwitchX_ = 0;    // the first X whose compare sees that switch
    // Whether the X compare at x sees the sprite's display on.
    bool compareSeesDisplay(int32_t n, int32_t x) const
    {
        const bool on = sprites_[n]->s.Visible;
        return ((displaySwitched_ >> n) & 1) && x < displaySwitchX_ ? !on : on;
    }
    uint32_t collisionEdges_ = 0;   // interrupt causes raised by this half-cycle's pixels (sets eventHalf_ 0)
    // The half-cycle from which clock() runs halfCycleEvents: the line's end, or 0 while
    // a bad line waits to switch to display state or collisions wait to interrupt.
    int32_t eventHalf_ = 0;
    // A $D01E read clears the register for the 12 pixels (three half-cycles of output)
    // after it as well: the half-cycle of the line that the read came before, and the
    // line ends still to come while the read matters (2: none passed yet, 1: one).
    struct CollisionRead {
        int32_t half = 0;
        int32_t lines = 0;
    } collisionRead_;
    bool collisionReadWindow(int32_t half) const
    {
        return collisionRead_.lines &&
               half + (2 - collisionRead_.lines) * timing_.RasterHalfCyclesPerLine - collisionRead_.half < 3;
    }
    // The first X of each sprite's 12 pixels around its own pointer and data fetches,
    // where its shifter is being loaded: no X match starts it, and a running shifter
    // holds its last pixel there and then stops.
    int32_t spriteLoadX_[8] = {355, 371, 387, 403, 419, 435, 451, 467};
    static constexpr uint32_t SpriteLoadPixels = 12;
    INativeMemory* bus_ = nullptr;
    NativeDataBus* dataBus_ = nullptr;  // bus_ when it is a decoder: read without virtual dispatch
    const BankSlot* const* directPages_ = nullptr;  // the decoder's, or all unmapped without one
    const Relaxed<bool>* memoryHooks_ = nullptr;
    INativeMemory* ram_ = nullptr;
    BankSlot colorRam_;  // read without virtual dispatch when plain
    NativeMemory* charRom_ = nullptr;
    std::unique_ptr<NativeMemory> blank_;  // answers until attachBus
    const int32_t* programCount_ = nullptr;
    const MOS6502* processor_ = nullptr;
    NullRender nullRender_;
    IRenderScreen* screen_ = &nullRender_;
    std::atomic<IVICOutput*> voxel_{nullptr};
    std::atomic<int32_t> renderMode_{RenderFlat};
    std::atomic<bool> screenshotBusy_{false};
    std::atomic<bool> screenshotParked_{false};
    // The frame ring as the screenshot writer on another thread may read it: published
    // at every frame end.
    std::atomic<int32_t> shotBuffer_{24};
    std::atomic<int32_t> shotWidth_{504};
    std::atomic<int32_t> shotHeight_{312};
    std::unique_ptr<SystemTrace> ownTrace_;  // when constructed without a trace context
};
