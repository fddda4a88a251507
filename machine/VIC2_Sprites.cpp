// The VIC-II's sprite bookkeeping at fixed half-cycles: the data register's loads, DMA
// on/off, MCBASE, the Y-expansion flip-flops (with the sprite crunch) and the display
// switch of cycle 58.
#include "machine/VIC2.h"
#include "machine/VIC2Trace.h"

#include <cstring>

// s-access k of sprite n: with DMA the sprite's data; without, in an armed slot, the
// bus: the idle access in the first half (k 1), in the second the byte the processor
// read or wrote there (its last bus cycle: an opcode, an operand, a dummy read, an I/O
// register, a written value).
void VIC2::spriteData(int32_t n, int32_t k)
{
    Sprite& sprite = *sprites_[n];
    if (sprite.s.DMA) [[likely]] {
        if (processorOwnsBus(k)) [[unlikely]]
            sprite.fetchDataBusy(k);
        else
            sprite.fetchData(k);
    } else if ((armedSprites_ >> n) & 1)
        sprite.loadBus(k, k == 1 ? idleSlotByte() : processorBusByte());
    else
        return;
    if (k == 2)
        slotLoaded_ |= 1u << n;
}

void VIC2::spriteSlotLoads(int32_t n)
{
    spriteData(n, 0);
    spriteData(n, 1);
}

// A DMA start whose sprite's last slot did not load (its Y came after it): the bus as it
// is now.
void VIC2::loadBusAtDmaStart(Sprite& sprite)
{
    sprite.loadBus(0, processorBusByte());
    sprite.loadBus(1, idleSlotByte());
    sprite.loadBus(2, processorBusByte());
}

// The idle access of a sprite slot without DMA: $3FFF of the bank, ECM or not (only the
// g-access in idle state clears address bits 9 and 10).
uint8_t VIC2::idleSlotByte()
{
    return static_cast<uint8_t>(busRead((regs_.VICBankAddress + 0x3FFF) & 0xFFFF));
}

void VIC2::gatherArmedLines()
{
    std::memset(armedByLine_, 0, sizeof armedByLine_);
    for (int32_t n = 0; n < 8; ++n)
        armLinesOf(n, true);
}

// Sets or clears sprite n's bit in the lines its Y arms: the line(s) whose low eight bits
// are Y, and the line before each.
void VIC2::armLinesOf(int32_t n, bool on)
{
    const int32_t lines = timing_.yResolution;
    const uint8_t bit = static_cast<uint8_t>(1u << n);
    for (int32_t line = sprites_[n]->s.yPosition & 0xFF; line < lines; line += 256)
        for (const int32_t at : {line, line > 0 ? line - 1 : lines - 1}) {
            if (on)
                armedByLine_[at] |= bit;
            else
                armedByLine_[at] &= static_cast<uint8_t>(~bit);
        }
}

// Where each sprite's pointer and data fetches load its shifter, in X. The 6567R8
// fetches sprites 0-2 one cycle later; from sprite 3 on its X counter has caught up
// with the 6569's.
void VIC2::selectSpriteLoadX()
{
    for (int32_t n = 0; n < 8; ++n)
        spriteLoadX_[n] = 355 + 16 * n + (timing_.IsNTSC && n < 3 ? 8 : 0);
}

void VIC2::clearCrunch()
{
    if (!crunchRequested_) [[likely]]
        return;
    for (auto& sprite : sprites_)
        sprite->s.YExpandClearedIn15 = false;
    crunchRequested_ = false;
}

// Cycle 16: MCBASE takes MC for every sprite whose Y-expansion flip-flop is set. A $D017
// bit cleared in cycle 15 while the flip-flop was clear mixes MC and MCBASE instead
// (the sprite crunch).
void VIC2::updateSpriteMcBase()
{
    if (spritesAtRest()) [[likely]]
        return;
    updateSpriteMcBaseAll();
}

void VIC2::updateSpriteMcBaseAll()
{
    for (auto& sprite : sprites_) {
        Sprite::State& s = sprite->s;
        if (!s.yExpandFlipFlop)
            continue;
        if (s.YExpandClearedIn15) {
            VIC_TRACE(trace_, Verbose, TraceModuleVic, "Rasterline[%d]: Sprite[%d] crunched", timing_.Rasterline,
                      sprite->number());
            s.MCBase = (s.MC & s.MCBase & 0x2A) | ((s.MC | s.MCBase) & 0x15);
        } else {
            s.MCBase = s.MC;
        }
        if (s.MCBase == 63) {
            if (s.DMA) {
                VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] DMA OFF", sprite->number());
                gridEvent(GridSpriteDmaOff);
            }
            s.DMA = false;
            dmaSprites_ &= ~(1u << sprite->number());
        }
    }
    installDataSteps();
}

// Cycles 55 and 56: a sprite whose Y equals the raster line's low eight bits starts DMA,
// so a Y below the line count minus 256 starts it a second time in the lower border.
void VIC2::checkSpriteDma()
{
    // Only enabled sprites without DMA can start it.
    const uint32_t m = static_cast<uint32_t>(regs_.SpriteVisibleMask) & ~dmaSprites_ & 0xFF;
    if (!m)
        return;
    checkSpriteDmaOf(m);
}

void VIC2::checkSpriteDmaOf(uint32_t m)
{
    if (spriteYChanged_) [[unlikely]]
        gatherSpriteYLines();
    const uint32_t line = static_cast<uint32_t>(timing_.Rasterline) & 0xFF;
    if (!((spriteYLines_[line >> 6] >> (line & 63)) & 1))
        return;
    for (; m; m &= m - 1) {
        const auto& sprite = sprites_[__builtin_ctz(m)];
        Sprite::State& s = sprite->s;
        if ((timing_.Rasterline & 0xFF) == s.yPosition && !s.DMA) {
            VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] DMA ON", sprite->number());
            gridEvent(GridSpriteDmaOn);
            s.DMA = true;
            dmaSprites_ |= 1u << sprite->number();
            s.MCBase = 0;
            s.yExpandFlipFlop = true;
            if (!((slotLoaded_ >> sprite->number()) & 1)) [[unlikely]]
                loadBusAtDmaStart(*sprite);
        }
    }
    installDataSteps();
}

void VIC2::gatherSpriteYLines()
{
    spriteYChanged_ = false;
    for (uint64_t& word : spriteYLines_)
        word = 0;
    for (const auto& sprite : sprites_) {
        const uint32_t y = static_cast<uint32_t>(sprite->s.yPosition) & 0xFF;
        spriteYLines_[y >> 6] |= uint64_t{1} << (y & 63);
    }
}

void VIC2::toggleSpriteYExpansion()
{
    for (uint32_t m = static_cast<uint32_t>(regs_.ControlRegister17) & 0xFF; m; m &= m - 1) {
        Sprite::State& s = sprites_[__builtin_ctz(m)]->s;
        s.yExpandFlipFlop = !s.yExpandFlipFlop;
    }
}

// Cycle 58: MC from MCBASE; display on when DMA runs, Y matches (eight bits) and the sprite is still
// enabled, off without DMA. A sprite disabled between the DMA start in cycle 55 and
// here fetches its data (the processor loses the cycles) but shows nothing. Display
// off stops new X matches only: a shifter already running shifts its data out. The
// switch reaches the X compare 8 pixels later (compareSeesDisplay).
void VIC2::spriteDisplayCheck()
{
    if (spritesAtRest()) [[likely]] {
        displaySwitchX_ = timing_.XCoord + 8;
        return;
    }
    uint32_t switched = 0;
    for (auto& sprite : sprites_) {
        Sprite::State& s = sprite->s;
        const bool was = s.Visible;
        s.MC = s.MCBase;
        if (s.DMA) {
            if (s.yPosition == (timing_.Rasterline & 0xFF) && ((regs_.SpriteVisibleMask >> sprite->number()) & 1))
                s.Visible = true;
        } else {
            s.Visible = false;
        }
        if (was != s.Visible)
            switched |= 1u << sprite->number();
    }
    displaySwitched_ = switched;
    displaySwitchX_ = timing_.XCoord + 8;
    updateSpriteMasks();
}

void VIC2::updateSpriteMasks()
{
    forgetReach();
    visibleSprites_ = 0;
    dmaSprites_ = 0;
    endedSprites_ = 0;
    drainingSprites_ = 0;
    bool mcAtBase = true;
    for (int32_t n = 0; n < 8; ++n) {
        const Sprite::State& s = sprites_[n]->s;
        mcAtBase &= s.MC == s.MCBase;
        if (!s.Visible && ((s.ProcessThisLine && s.HasData) || ((displaySwitched_ >> n) & 1)))
            drainingSprites_ |= 1u << n;
        else
            sprites_[n]->s.ProcessThisLine &= s.Visible;  // the next display starts at a fresh X match
        if (s.Visible || ((drainingSprites_ >> n) & 1))
            visibleSprites_ |= 1u << n;
        if (sprites_[n]->s.DMA)
            dmaSprites_ |= 1u << n;
        // MC moves only while the DMA runs; a display that is off with MC at 63 stays so.
        if (!s.Visible && !((drainingSprites_ >> n) & 1) && s.MC == 63)
            endedSprites_ |= 1u << n;
    }
    // No shifter runs either: ProcessThisLine was cleared above for every sprite.
    spritesAtRest_ = mcAtBase && !(visibleSprites_ | dmaSprites_ | displaySwitched_);
    updateOutputBusy();
    installDataSteps();
}

// The line's end: a shifter that the display switch-off left running stops for good.
void VIC2::endDrainingSprites()
{
    for (uint32_t m = drainingSprites_; m; m &= m - 1)
        sprites_[__builtin_ctz(m)]->s.ProcessThisLine = false;
    displaySwitched_ = 0;
    updateSpriteMasks();
}

void VIC2::setSpriteYExpansion(int32_t v)
{
    for (auto& sprite : sprites_) {
        Sprite::State& s = sprite->s;
        if ((v >> sprite->number()) & 1)
            continue;
        if (!s.yExpandFlipFlop) {
            s.YExpandClearedIn15 = true;
            crunchRequested_ = true;
            VIC_TRACE(trace_, Verbose, TraceModuleVic,
                      "Rasterline[%d] Cycle[%d]: Sprite[%d] YExpand cleared in cycle 15 (sprite crunch)",
                      timing_.Rasterline, timing_.RasterCycle / 2 + 1, sprite->number());
        }
        s.yExpandFlipFlop = true;
    }
    regs_.ControlRegister17 = v & 0xFF;
    VIC_TRACE(trace_, Verbose, TraceModuleVic, "Set Sprites YExpand[%02x]", regs_.ControlRegister17);
}

void VIC2::setSpriteXExpansion(int32_t v)
{
    regs_.ControlRegister1D = v & 0xFF;
    for (auto& sprite : sprites_) {
        Sprite::State& s = sprite->s;
        const bool expand = (v >> sprite->number()) & 1;
        if (expand != s.xExpand)
            VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] X-Expand[%s]", sprite->number(),
                      expand ? "YES" : "NO");
        s.xExpand = expand;
    }
    VIC_TRACE(trace_, Info, TraceModuleVic, "Set Sprites XExpand[%02x]", regs_.ControlRegister1D);
}
