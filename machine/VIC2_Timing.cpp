// The VIC-II's half-cycle engine: the PAL and NTSC handler tables, line and frame
// sequencing, the bad-line condition, display/idle state, VC/VCBASE/RC/VMLI, BA and
// the top/bottom border compare.
//
// Cycle numbers follow the 6569/6567R8 cycle charts (cycle 1 = the cycle in which the
// raster counter steps). Each half-cycle has one table entry: first half (the VIC's
// phase, index 2 * (cycle - 1)) and second half (index 2 * (cycle - 1) + 1).
#include <algorithm>
#include <array>
#include <cstring>

#include "core/TraceCondition.h"
#include "machine/VIC2.h"
#include "machine/VIC2Trace.h"

namespace {

// Bad lines can occur on lines $30 (VIC2::FirstBadLine) to $F7.
constexpr int32_t LastBadLine = 0xF7;
// Sprite numbers as BA masks.
constexpr uint32_t S0 = 1, S1 = 2, S2 = 4, S3 = 8, S4 = 16, S5 = 32, S6 = 64, S7 = 128;

}  // namespace

// ---------------------------------------------------------------------------
// Handler tables

// A table entry: the handler as a plain function (no member-pointer adjustment per call).
#define H(...) &VIC2::stepOf<&VIC2::__VA_ARGS__>

namespace {

using Step = VIC2::Step;

struct CycleRow {
    int32_t first;  // cycle numbers, inclusive
    int32_t last;
    Step firstHalf;
    Step secondHalf;
};

template <size_t N>
std::array<Step, VIC2::HandlerSlots> BuildTable(const CycleRow (&rows)[N], Step nothing)
{
    std::array<Step, VIC2::HandlerSlots> table;
    table.fill(nothing);
    for (const CycleRow& row : rows)
        for (int32_t c = row.first; c <= row.last; ++c) {
            table[2 * (c - 1)] = row.firstHalf;
            table[2 * (c - 1) + 1] = row.secondHalf;
        }
    return table;
}

}  // namespace

const VIC2::Step* VIC2::palTable()
{
    // 6569: 63 cycles; sprites 3-7 are fetched at the start of the line, 0-2 at its end.
    static const CycleRow rows[] = {
        {1, 1, H(hLineStartPal), H(hData<3, 0>)},
        {2, 2, H(hFrameStartPal), H(hData<3, 2>)},
        {3, 3, H(hPointer<S4 | S5, 4>), H(hData<4, 0>)},
        {4, 4, H(hData1<S4 | S5 | S6, 4>), H(hData<4, 2>)},
        {5, 5, H(hPointer<S5 | S6, 5>), H(hData<5, 0>)},
        {6, 6, H(hData1<S5 | S6 | S7, 5>), H(hData<5, 2>)},
        {7, 7, H(hPointer<S6 | S7, 6>), H(hData<6, 0>)},
        {8, 8, H(hData1<S6 | S7, 6>), H(hData<6, 2>)},
        {9, 9, H(hPointer<S7, 7>), H(hData<7, 0>)},
        {10, 10, H(hData1<S7, 7>), H(hData<7, 2>)},
        {11, 11, H(hBaOff), H(hNothing)},
        {12, 13, H(hBaBad), H(hNothing)},
        {14, 14, H(hCycle14), H(hNothing)},
        {15, 15, H(hCycle15), H(hMatrix)},
        {16, 16, H(hCycle16), H(hMatrix)},
        {17, 54, &VIC2::stepGraphics, H(hMatrix)},
        {55, 55, H(hCycle55Pal), H(hNothing)},
        {56, 56, H(hCycle56), H(hNothing)},
        {57, 57, H(hBa<S0 | S1>), H(hNothing)},
        {58, 58, H(hCycle58Pal), H(hData<0, 0>)},
        {59, 59, H(hData1<S0 | S1 | S2, 0>), H(hData<0, 2>)},
        {60, 60, H(hPointer<S1 | S2, 1>), H(hData<1, 0>)},
        {61, 61, H(hData1<S1 | S2 | S3, 1>), H(hData<1, 2>)},
        {62, 62, H(hPointer<S2 | S3, 2>), H(hData<2, 0>)},
        {63, 63, H(hCycle63Pal), H(hData<2, 2>)},
    };
    static const std::array<Step, HandlerSlots> table = BuildTable(rows, H(hNothing));
    return table.data();
}

const VIC2::Step* VIC2::ntscTable()
{
    // 6567R8: 65 cycles; the sprite fetches start one cycle later than on PAL.
    static const CycleRow rows[] = {
        {1, 1, H(hLineStartNtsc), H(hData<3, 2>)},
        {2, 2, H(hFrameStartNtsc), H(hData<4, 0>)},
        {3, 3, H(hData1<S4 | S5 | S6, 4>), H(hData<4, 2>)},
        {4, 4, H(hPointer<S5 | S6, 5>), H(hData<5, 0>)},
        {5, 5, H(hData1<S5 | S6 | S7, 5>), H(hData<5, 2>)},
        {6, 6, H(hPointer<S6 | S7, 6>), H(hData<6, 0>)},
        {7, 7, H(hData1<S6 | S7, 6>), H(hData<6, 2>)},
        {8, 8, H(hPointer<S7, 7>), H(hData<7, 0>)},
        {9, 9, H(hData1<S7, 7>), H(hData<7, 2>)},
        {10, 11, H(hBaOff), H(hNothing)},
        {12, 13, H(hBaBad), H(hNothing)},
        {14, 14, H(hCycle14), H(hNothing)},
        {15, 15, H(hCycle15), H(hMatrix)},
        {16, 16, H(hCycle16), H(hMatrix)},
        {17, 54, &VIC2::stepGraphics, H(hMatrix)},
        {55, 55, H(hCycle55Ntsc), H(hNothing)},
        {56, 56, H(hCycle56Ntsc), H(hNothing)},
        {57, 57, H(hCycle57Ntsc), H(hNothing)},
        {58, 58, H(hCycle58Ntsc), H(hNothing)},
        {59, 59, H(hPointer<S0 | S1, 0>), H(hData<0, 0>)},
        {60, 60, H(hData1<S0 | S1 | S2, 0>), H(hData<0, 2>)},
        {61, 61, H(hPointer<S1 | S2, 1>), H(hData<1, 0>)},
        {62, 62, H(hData1<S1 | S2 | S3, 1>), H(hData<1, 2>)},
        {63, 63, H(hCycle63Ntsc), H(hData<2, 0>)},
        {64, 64, H(hData1<S2 | S3 | S4, 2>), H(hData<2, 2>)},
        {65, 65, H(hPointer<S3 | S4, 3>), H(hData<3, 0>)},
    };
    static const std::array<Step, HandlerSlots> table = BuildTable(rows, H(hNothing));
    return table.data();
}

#undef H

// ---------------------------------------------------------------------------
// One half-cycle

// The rare work at the end of a half-cycle, in one place so that the common half-cycle
// pays a single compare for it (eventHalf_).
[[gnu::noinline]] void VIC2::halfCycleEvents()
{
    Timing& t = timing_;
    // A bad line switches the sequencer to display state at once.
    if (t.IsBadLineCondition && t.State != StateDisplay) {
        t.State = StateDisplay;
        gridEvent(GridDisplayState);
    }
    if (t.RasterCycle >= t.RasterHalfCyclesPerLine)
        endOfLine();
    if (collisionEdges_)
        collisionInterrupts();
    setOutputBusy(outputBusy_ | visibleSprites_);  // the end of a run without sprites in reach
    eventHalf_ = t.RasterHalfCyclesPerLine;
}

// The collision latches of $D019 are set by the first collision after the register
// was cleared (a change from 0), as on the real chip.
void VIC2::collisionInterrupts()
{
    int32_t& ir = regs_.InterruptRegister;
    if ((collisionEdges_ & 4) && !(ir & 4)) {
        ir |= 4;
        updateInterrupt(4);
    }
    if ((collisionEdges_ & 2) && !(ir & 2)) {
        ir |= 2;
        updateInterrupt(2);
    }
    collisionEdges_ = 0;
}

void VIC2::setNTSC(bool ntsc)
{
    Timing& t = timing_;
    const int32_t n = ntsc ? 1 : 0;
    t.IsNTSC = ntsc;
    table_ = ntsc ? ntscTable() : palTable();
    t.xResolution = 504 + 16 * n;
    t.RasterHalfCyclesPerLine = 126 + 4 * n;
    eventHalf_ = 0;
    t.MaxXCoord = 503 + 8 * n;
    t.FirstXCoord = 396 + 8 * n;
    t.yResolution = ntsc ? 263 : 312;
    installSteps();  // after yResolution: the lines that arm the sprite slots
    selectSpriteLoadX();
    updateEventWindows();
    if (t.yResolution < t.Rasterline) {
        t.Rasterline = t.yResolution;
        moveWritePosition(t.Rasterline);
    }
}

// The half-cycle's steps are the standard's table with the pending bad-line recheck
// patched in at its half-cycle, so that the other half-cycles pay nothing for it.
void VIC2::installSteps()
{
    std::copy_n(table_, HandlerSlots, steps_.begin());
    installMatrixSteps();
    dataSteps_[0] = dataSteps_[1] = 0xFF;  // the table's steps: every sprite's
    slotLoaded_ = 0xFF;  // the registers as they are (reset, restored state)
    gatherArmedLines();
    armSpriteSlots();
    installDataSteps();
    const int32_t half = timing_.BadLineRecheck;
    if (half >= 0 && half < HandlerSlots)
        steps_[static_cast<uint32_t>(half)] = &stepRecheck;
}

// The c-accesses of cycles 15-54 (second halves, hMatrix in both tables) read nothing
// off a bad line: steps_ holds hNothing there while the condition is false, so those
// half-cycles of every other line pay only the call. Follows every change of the
// condition (checkBadline, installSteps). The bad-line recheck is only ever patched
// into a first half, so it is not overwritten here.
void VIC2::installMatrixSteps()
{
    const Step step = timing_.IsBadLineCondition ? &stepOf<&VIC2::hMatrix> : &stepOf<&VIC2::hNothing>;
#pragma GCC unroll 40
    for (int32_t half = FirstMatrixHalf; half <= LastMatrixHalf; half += 2)
        steps_[static_cast<uint32_t>(half)] = step;
}

// The halves of a sprite's s-accesses 0 and 2 step to nothing while they load nothing
// (and the data that would end a search for sprites in reach does not come). Their
// places are looked up once per table.
void VIC2::installDataSteps()
{
    if (dataTable_ != table_) [[unlikely]] {
        // The s-access steps 0 and 2 of each sprite (1 comes in a first half, with BA).
#define D(n) {&stepOf<&VIC2::hData<n, 0>>, &stepOf<&VIC2::hData<n, 2>>}
        static const Step steps[8][2] = {D(0), D(1), D(2), D(3), D(4), D(5), D(6), D(7)};
#undef D
        for (int32_t half = 0; half < HandlerSlots; ++half)
            for (int32_t n = 0; n < 8; ++n)
                for (int32_t k = 0; k < 2; ++k)
                    if (table_[half] == steps[n][k])
                        dataHalves_[n][k] = static_cast<uint8_t>(half);
        dataTable_ = table_;
        dataSteps_[0] = dataSteps_[1] = 0xFF;
        for (int32_t n = 0; n < 8; ++n)
            for (const uint8_t half : dataHalves_[n])
                steps_[half] = table_[half];
    }
    slotSprites_ = (dmaSprites_ | armedSprites_) & 0xFF;
    const uint32_t wanted[2] = {gridOn_ ? dmaSprites_ & 0xFF : 0, slotSprites_};
    if (wanted[0] == dataSteps_[0] && wanted[1] == dataSteps_[1]) [[likely]]
        return;
    for (int32_t k = 0; k < 2; ++k) {
        for (uint32_t changed = wanted[k] ^ dataSteps_[k]; changed; changed &= changed - 1) {
            const int32_t n = __builtin_ctz(changed);
            const uint8_t half = dataHalves_[n][k];
            steps_[half] = (wanted[k] >> n) & 1 ? table_[half] : &stepOf<&VIC2::hNothing>;
        }
        dataSteps_[k] = wanted[k];
    }
}

void VIC2::stepRecheck(VIC2& vic)
{
    Timing& t = vic.timing_;
    const uint32_t half = static_cast<uint32_t>(t.RasterCycle);
    vic.steps_[half] = vic.table_[half];
    t.BadLineRecheck = -1;
    vic.checkBadline();
    vic.table_[half](vic);
}

// ---------------------------------------------------------------------------
// Steps shared by the handlers

// The grid is switched from another thread and cleared at the next line it begins, so
// the chip looks at the switch only there, not in every half-cycle.
void VIC2::beginGridLine(int32_t line)
{
    trace_->BeginRasterLine(line);
    const bool on = trace_->IsDebugGridOn();
    if (on != gridOn_) [[unlikely]] {
        gridOn_ = on;
        installDataSteps();  // the first s-accesses' grid marks
    }
}

void VIC2::gridEvent(uint32_t bits)
{
    if (gridOn_) [[unlikely]]
        trace_->CurrentGridCell().events |= bits;
}

void VIC2::gridEvent(uint32_t bits, uint32_t value)
{
    if (gridOn_) [[unlikely]]
        trace_->AddGridEvent(bits, value);
}

void VIC2::displayCheckLine30()
{
    if (regs_.DisplayEnabled) {
        if (!timing_.DENSetIn30)
            VIC_TRACE(trace_, Debug, TraceModuleVic, "Display enabled in 0x30");
        timing_.DENSetIn30 = true;
    }
}

void VIC2::checkBadline()
{
    Timing& t = timing_;
    const bool bad = t.Rasterline >= FirstBadLine && t.Rasterline <= LastBadLine &&
                     (t.Rasterline & 7) == regs_.FirstLineOffset && t.DENSetIn30;
    if (bad != t.IsBadLineCondition) {
        VIC_TRACE(trace_, Debug, TraceModuleVic, "Rasterline[%d] Cycle[%d]: Badline %s", t.Rasterline,
                  t.RasterCycle / 2 + 1, bad ? "Yes" : "No");
        gridEvent(bad ? GridBadLineOn : GridBadLineOff);
        t.IsBadLineCondition = bad;
        installMatrixSteps();
    }
    if (bad && t.State != StateDisplay)
        eventHalf_ = 0;
}

void VIC2::changeBA(bool request, uint32_t extra)
{
    if (deviceCallback_)
        deviceCallback_->onOutputChanged(this, "BA", PinVicBA, (request ? 1 : 0) | extra, 1);
    timing_.BA = request;
    gridEvent(request ? GridBusRequestOn : GridBusRequestOff);
}

void VIC2::checkThenBAGeneral(bool request)
{
    displayCheck();
    outputBA(request);
}

void VIC2::baSprites(uint32_t spriteMask)
{
    outputBA((dmaSprites_ & spriteMask) != 0);
}

void VIC2::resetPipeline()
{
    // 8..15 records: two eight-byte stores that overlap cover them exactly.
    const int32_t input = (regs_.FirstColumnOffset & 7) + 8;
    pipe_.input = input;
    pipe_.output = 0;
    // The pixels ahead of the first fetch (XSCROLL) are those of a zero byte, not what
    // the records held from the line before.
    const uint64_t record = zeroByteRecord() * 0x0101010101010101u;
    const uint64_t noForeground = 0;
    std::memcpy(pipe_.colour, &record, 8);
    std::memcpy(pipe_.colour + input - 8, &record, 8);
    std::memcpy(pipe_.foreground, &noForeground, 8);
    std::memcpy(pipe_.foreground + input - 8, &noForeground, 8);
    forgetFetches();
}

void VIC2::moveWritePosition(int32_t line)
{
    // An NTSC screen shows the first lines of the next frame below line 262: they are
    // drawn there, into the frame that is still being built.
    if (timing_.IsNTSC && line >= 0 && line < NtscWrappedLines)
        line += timing_.yResolution;
    // Before the first line of a frame the position may name a line past the buffer;
    // such pixels go to a scratch line.
    frameRow_ = line;
    frameLine_ = static_cast<uint32_t>(line) < static_cast<uint32_t>(FrameLines)
                     ? frames_.get() + static_cast<size_t>(timing_.CurrentScreenBuffer) * FrameBytes +
                           static_cast<size_t>(line) * FrameStride
                     : scratchLine_;
}

void VIC2::lineStart()
{
    Timing& t = timing_;
    if (!t.FrameDone) {
        ++t.Rasterline;
        trace_->FeedCondition(TraceVarVicRL, t.Rasterline);
        moveWritePosition(t.Rasterline);
        trace_->rasterLine = t.Rasterline;
        beginGridLine(t.Rasterline);
        VIC_TRACE(trace_, Debug, TraceModuleVic, "Rasterline[%d] Started", t.Rasterline);
        const int32_t compare = t.LineStartCompare < 0 ? regs_.RasterLineInterruptRegister : t.LineStartCompare;
        if (t.Rasterline == compare) {
            regs_.InterruptRegister |= 1;
            updateInterrupt(1);
        }
    }
    t.LineStartCompare = -1;
    slotLoaded_ &= 0x07;  // sprites 3-7: their slots of this line come
    armSpriteSlots();
    sampleRenderMode();
    resetPipeline();
    displayCheck();
    checkBadline();
    // A match after the left compare of the line before, then this line's compare.
    Registers& g = regs_;
    if (g.VerticalBorderPending | g.VerticalBorderPendingClear) {
        setVerticalBorder(g.VerticalBorderPending);
        g.VerticalBorderPending = g.VerticalBorderPendingClear = false;
    }
    borderCompareTopBottom();
}

void VIC2::frameStart()
{
    Timing& t = timing_;
    if (!t.FrameDone)
        return;
    t.FrameDone = false;
    t.Rasterline = 0;
    t.VCBase = 0;
    t.DENSetIn30 = false;
    regs_.LightPenTriggered = false;
    if (regs_.LightPenLow)
        latchLightPen(t.FirstXCoord + LightPenFrameStartXCoord, 0);
    trace_->FeedCondition(TraceVarVicRL, 0);
    moveWritePosition(0);
    trace_->rasterLine = 0;
    beginGridLine(0);
    // Line 0 begins one cycle late, so its raster interrupt comes in cycle 2.
    if (regs_.RasterLineInterruptRegister == 0) {
        regs_.InterruptRegister |= 1;
        updateInterrupt(1);
    }
    checkBadline();
    armSpriteSlots();
}

void VIC2::cycle14()
{
    Timing& t = timing_;
    displayCheck();
    t.VMLI = 0;
    resetPipeline();
    t.VC = t.VCBase;
    if (t.IsBadLineCondition) {
        VIC_TRACE(trace_, Verbose, TraceModuleVic,
                  "Rasterline[%d] Cycle[14] Reset RC, because badline condition in cycle 14", t.Rasterline);
        t.RC = 0;
        gridEvent(GridRowCounterReset);
    }
    outputBA(t.IsBadLineCondition);
}

void VIC2::cycle58Logic()
{
    Timing& t = timing_;
    displayCheck();
    slotLoaded_ &= ~0x07u;  // sprites 0-2: their DMA checks are done, their slots come
    if (t.RC == 7) {
        t.VCBase = t.VC;
        VIC_TRACE(trace_, Debug, TraceModuleVic, "RC==7 (BadLineCondition[%s])", t.IsBadLineCondition ? "Y" : "N");
        if (!t.IsBadLineCondition) {
            if (t.State == StateDisplay) {
                VIC_TRACE(trace_, Debug, TraceModuleVic, "Rasterline[%d] Cycle[58]: State Idle", t.Rasterline);
                gridEvent(GridIdleState);
            }
            t.State = StateIdle;
        }
    }
    if (t.IsBadLineCondition) {
        if (t.State == StateIdle) {
            VIC_TRACE(trace_, Debug, TraceModuleVic, "Rasterline[%d] Cycle[58]: State Display", t.Rasterline);
            gridEvent(GridDisplayState);
        }
        t.State = StateDisplay;
        t.RC = (t.RC + 1) & 7;
    } else if (t.State == StateDisplay) {
        t.RC = (t.RC + 1) & 7;
    }
    spriteDisplayCheck();
}

// The vertical border flip-flop: the bottom compare line sets it, the top one clears
// it when DEN is set. The compare runs in every cycle and a match is kept for the rest
// of the line (a RSEL or DEN value that matched only for a few cycles still counts);
// the flip-flop takes it at the left compare X (24 with 40 columns, 31 with 38, where
// the main flip-flop is cleared when the vertical one is clear) or, for a match after
// that X, in the line's last cycle, so the line keeps its graphics and the next one
// starts with the new state. The inputs (the line, RSEL, DEN) change only at a line
// start and at $D011 writes, so the compare runs there; a match ahead of the left
// compare is taken at once (the fetches before X 24 see it too). A write counts from
// the next cycle: one in the line's last cycle is compared at the next line start.
void VIC2::borderCompareTopBottom()
{
    Registers& g = regs_;
    const int32_t line = timing_.Rasterline;
    const bool set = line == g.CurrentBottomBorder;
    const bool clear = !set && line == g.CurrentTopBorder && g.DisplayEnabled;
    if (!(set | clear))
        return;
    if (timing_.RasterCycle < (g.Columns40 ? LeftCompareHalf40 : LeftCompareHalf38)) {
        if (clear && g.VerticalBorderFlipFlop && timing_.RasterCycle > FirstGraphicsHalfCycle) [[unlikely]] {
            setVerticalBorder(false);
            refetchBlankCells();
            return;
        }
        setVerticalBorder(set);
    } else {
        g.VerticalBorderPending = set;
        g.VerticalBorderPendingClear = clear;
    }
}

// The flip-flop cleared by a write after the line's first g-access but ahead of the
// left compare: it gates the sequencer's loads, which come from X 24 on, so the cells
// fetched blank before the write load their graphics. Their accesses run again.
[[gnu::cold, gnu::noinline]] void VIC2::refetchBlankCells()
{
    Timing& t = timing_;
    const int32_t cells = (t.RasterCycle - FirstGraphicsHalfCycle + 1) / 2;
    for (int32_t k = 0; k < cells; ++k) {
        pipe_.input = pipe_.input >= 8 ? pipe_.input - 8 : pipe_.input + PipelineSize - 8;
        if (t.State == StateDisplay) {
            t.VC = (t.VC - 1) & 0x3FF;
            t.VMLI = (t.VMLI - 1) & 0x3F;
        }
    }
    for (int32_t k = 0; k < cells; ++k)
        gAccess();
}

void VIC2::setVerticalBorder(bool on)
{
    if (regs_.VerticalBorderFlipFlop != on) {
        regs_.VerticalBorderFlipFlop = on;
        gridEvent(on ? GridVerticalBorderSet : GridVerticalBorderCleared);
    }
}

// c-access: on bad lines the VIC reads the video matrix and colour RAM. In the first
// three cycles after BA went low the processor may still own the bus: the VIC then
// sees $FF on the data bus and the colour nybble of whatever the processor fetches.
inline void VIC2::cAccess()
{
    Timing& t = timing_;
    if (!t.IsBadLineCondition)
        return;
    if (t.SpriteBACount > 3) {
        (this->*modeRow_->cAccess)(t.VMLI);
        return;
    }
    gridEvent(GridRowCounterReset, static_cast<uint32_t>(programCount_ ? *programCount_ & 0xFFFF : 0));
    lines_.BufferVideoMatrix[t.VMLI] = 255;
    lines_.BufferColorMatrix[t.VMLI] = processorByte() & 15;
}

uint8_t VIC2::processorByte() const
{
    if (!programCount_ || ram_ == blank_.get())
        return 0;
    return static_cast<uint8_t>(ram_->read(*programCount_ & 0xFFFF));
}

[[gnu::noinline]] void VIC2::endOfLine()
{
    Timing& t = timing_;
    if (renderMode_.load(std::memory_order_relaxed) == RenderFlat)
        screen_->onRasterLine(frameRow_, t.xResolution, frameLine_);
    t.XCoord = t.FirstXCoord;
    t.RasterCycle = 0;
    forgetReach();
    if (collisionRead_.lines)
        --collisionRead_.lines;
    if (drainingSprites_ | displaySwitched_) [[unlikely]]
        endDrainingSprites();
    if (t.Rasterline >= t.yResolution - 1) {
        t.FrameDone = true;
        // NTSC: the picture goes on below this line with the next frame's first lines.
        if (t.IsNTSC)
            moveWritePosition(0);
        else
            endOfFrame();
    } else if (t.IsNTSC && t.Rasterline == NtscWrappedLines - 1) {
        endOfFrame();
    }
    selectModeRow();
}

void VIC2::selectModeRow()
{
    const ModeRow* rows = renderMode_.load(std::memory_order_relaxed) == RenderVoxel ? VoxelModeRows : ModeRows;
    modeRow_ = &rows[regs_.GraphicsMode & 7];
}

// ---------------------------------------------------------------------------
// Handlers

void VIC2::hNothing() {}

void VIC2::hBaOff()
{
    checkThenBA(false);
}

void VIC2::hBaBad()
{
    checkThenBA(timing_.IsBadLineCondition);
}

template <uint32_t Mask>
void VIC2::hBa()
{
    checkThenBA((dmaSprites_ & Mask) != 0);
}

template <uint32_t Mask, int N>
void VIC2::hPointer()
{
    displayCheck();
    baSprites(Mask);
    sprites_[N]->fetchPointer();
}

template <uint32_t Mask, int N>
void VIC2::hData1()
{
    // A slot that loads nothing (slotSprites_) needs only BA.
    const bool request = (dmaSprites_ & Mask) != 0;
    if (onlyCountBA(request) && !((slotSprites_ >> N) & 1)) [[likely]] {
        countBA(request);
        return;
    }
    hData1General<Mask, N>();
}

template <uint32_t Mask, int N>
void VIC2::hData1General()
{
    displayCheck();
    baSprites(Mask);
    spriteSlotFirstHalf(N);
}

// s-access 0 loads the register in the next half (hData1), inside the sprite's
// load window: the pixels this half shows before the window still shift out the old
// byte. Its own half only marks the debug grid, while the DMA runs.
template <int N, int K>
void VIC2::hData()
{
    if constexpr (K == 0) {
        const Sprite::State& s = sprites_[N]->s;
        gridEvent(GridSpriteData, static_cast<uint32_t>((s.SpriteDataBaseAddress + s.MC) & 0xFFFF));
    } else {
        forgetReach();  // the sprite's last byte gives it its data
        spriteData(N, K);
    }
}

void VIC2::hCycle14()
{
    cycle14();
}

void VIC2::hCycle15()
{
    if (onlyCountBA(timing_.IsBadLineCondition) && !crunchRequested_) [[likely]] {
        countBA(timing_.IsBadLineCondition);
        return;
    }
    hCycle15General();
}

void VIC2::hCycle15General()
{
    displayCheck();
    outputBA(timing_.IsBadLineCondition);
    clearCrunch();
}

void VIC2::hCycle16()
{
    displayCheck();
    updateSpriteMcBase();
    outputBA(timing_.IsBadLineCondition);
    gAccess();
}

void VIC2::hMatrix()
{
    cAccess();
}

void VIC2::hCycle55Pal()
{
    displayCheck();
    outputBA(false);
    const uint32_t before = dmaSprites_;
    checkSpriteDma();
    if ((dmaSprites_ & ~before & S0) && !timing_.BA) [[unlikely]] {
        changeBA(true, BAPortLate);
        timing_.SpriteBACount = 1;
    } else {
        baSprites(S0);
    }
    gAccess();
}

void VIC2::hCycle55Ntsc()
{
    displayCheck();
    outputBA(false);
    gAccess();
}

// The 6567R8 compares the sprite Y and enable bits one cycle later than the 6569, as
// its sprite fetches come one cycle later: a $D015 write in cycle 56 still starts
// (or stops) a DMA in cycle 57.
void VIC2::hCycle56Ntsc()
{
    timing_.OutsideLatch = timing_.MatrixLatch;
    pushTail();
    displayCheck();
    checkSpriteDma();
    baSprites(S0);
    if (timing_.BA && deviceCallback_) [[unlikely]]
        deviceCallback_->onOutputChanged(this, "BA", PinVicBA, 1, BAPortOnly);
}

void VIC2::hCycle57Ntsc()
{
    displayCheck();
    checkSpriteDma();
    toggleSpriteYExpansion();
    baSprites(S0);
}

void VIC2::hCycle56()
{
    timing_.OutsideLatch = timing_.MatrixLatch;
    pushTail();
    displayCheck();
    checkSpriteDma();
    toggleSpriteYExpansion();
    baSprites(S0);
    // The expansion port's view of a request that started late in cycle 55.
    if (timing_.BA && deviceCallback_) [[unlikely]]
        deviceCallback_->onOutputChanged(this, "BA", PinVicBA, 1, BAPortOnly);
}

void VIC2::hCycle58Pal()
{
    cycle58Logic();
    baSprites(S0 | S1);
    sprites_[0]->fetchPointer();
}

void VIC2::hCycle58Ntsc()
{
    cycle58Logic();
    baSprites(S0 | S1);
}

void VIC2::hCycle63Pal()
{
    hData1<S2 | S3 | S4, 2>();
}

void VIC2::hCycle63Ntsc()
{
    displayCheck();
    baSprites(S2 | S3);
    sprites_[2]->fetchPointer();
}

void VIC2::hLineStartPal()
{
    lineStart();
    baSprites(S3 | S4);
    sprites_[3]->fetchPointer();
}

void VIC2::hFrameStartPal()
{
    frameStart();
    displayCheck();
    baSprites(S3 | S4 | S5);
    spriteSlotFirstHalf(3);
}

void VIC2::hLineStartNtsc()
{
    lineStart();
    baSprites(S3 | S4 | S5);
    spriteSlotFirstHalf(3);
}

void VIC2::hFrameStartNtsc()
{
    frameStart();
    displayCheck();
    baSprites(S4 | S5);
    sprites_[4]->fetchPointer();
}
