// VIC-II construction, connections, the register file and the debugger's register
// texts. The VIC's own memory accesses sit with the display modes (VIC2_Pixels.cpp),
// where they are inlined into the g-accesses.
#include "machine/VIC2.h"

#include <cstring>
#include <exception>
#include <new>

#include "core/BlankMemory.h"
#include "core/TraceCondition.h"
#include "machine/VIC2Trace.h"

namespace {

// Register indices ($D000 + index).
enum Reg : int32_t {
    // Below MSIGX the registers alternate X and Y, so bit 0 of the index picks Y and index >> 1 is
    // the sprite: index 5 is sprite 2's Y. read, write and decodeRegister rely on this and on the
    // colour registers lying side by side from EXTCOL to SP7COL.
    SP0X = 0x00,
    MSIGX = 0x10,
    CR1 = 0x11,
    RASTER = 0x12,
    LPX = 0x13,
    LPY = 0x14,
    SPENA = 0x15,
    CR2 = 0x16,
    YXPAND = 0x17,
    VMCSB = 0x18,
    IRQREG = 0x19,
    IRQEN = 0x1A,
    SPBGPR = 0x1B,
    SPMC = 0x1C,
    XXPAND = 0x1D,
    SPSPCL = 0x1E,
    SPBGCL = 0x1F,
    EXTCOL = 0x20,
    BGCOL0 = 0x21,
    BGCOL3 = 0x24,
    SPMC0 = 0x25,
    SPMC1 = 0x26,
    SP0COL = 0x27,
    SP7COL = 0x2E,
};

// $D011
constexpr int32_t CR1_RST8 = 0x80, CR1_ECM = 0x40, CR1_BMM = 0x20, CR1_DEN = 0x10, CR1_RSEL = 0x08;
// $D016
constexpr int32_t CR2_MCM = 0x10, CR2_CSEL = 0x08;
// $D019 / $D01A
constexpr int32_t IRQ_RASTER = 1, IRQ_SPRITE_BACKGROUND = 2, IRQ_SPRITE_SPRITE = 4, IRQ_LINE = 0x80;
// Pixels from the beam position at the write that pulls LP low to the one latched:
// the input is sampled one cycle after the write.
constexpr int32_t LightPenXOffset = 12;

// Colour registers are four bits wide; the other four read 1.
constexpr int32_t UnusedColourBits = 0xF0;

// Indexed by address - $D000, so the order must follow the register numbers without a gap. The
// table's length is also the range check in getRegisterName: a missing entry would shift the names
// after it.
const char* const RegisterNames[] = {
    "Sprite 0 X", "Sprite 0 Y", "Sprite 1 X", "Sprite 1 Y", "Sprite 2 X", "Sprite 2 Y", "Sprite 3 X", "Sprite 3 Y",
    "Sprite 4 X", "Sprite 4 Y", "Sprite 5 X", "Sprite 5 Y", "Sprite 6 X", "Sprite 6 Y", "Sprite 7 X", "Sprite 7 Y",
    "Sprite 0-7 X Bit 8",
    "Control (RasterlineBit,ExtendedColor,Bitmap/Text,Screen,Lines,YOffset)",
    "Rasterline",
    "Lightpen X",
    "Lightpen Y",
    "Sprite 0-7 Visibility",
    "Control (MultiColor,Columns,XOffset)",
    "Sprite 0-7 Height",
    "Memory (Screen,Char,Bitmap)",
    "IRQ Request",
    "IRQ Enable",
    "Sprite 0-7 Priority",
    "Sprite 0-7 Multicolor",
    "Sprite 0-7 Width",
    "Sprite-Sprite Collision Mask",
    "Sprite-Background Collision Mask",
    "Bordercolor",
    "Backgroundcolor",
    "Backgroundcolor 1 for Extended Color",
    "Backgroundcolor 2 for Extended Color",
    "Backgroundcolor 3 for Extended Color",
    "Sprite Multicolor 1",
    "Sprite Multicolor 2",
    "Sprite 0 Color", "Sprite 1 Color", "Sprite 2 Color", "Sprite 3 Color", "Sprite 4 Color", "Sprite 5 Color",
    "Sprite 6 Color", "Sprite 7 Color",
    "C128 Keyboardpins",
    "C128 (Testmode,Mhz)",
};

// One field of a register. Several fields of the same register are told apart by group, counted
// from 0.
struct BitGroup {
    // Register index in decimal: 17 is $D011, 22 is $D016, 25 is $D019 and 26 is $D01A.
    int32_t offset;
    int32_t group;
    // The field's bits in place, not shifted down: YSCROLL has mask 7, the 24/25 row bit mask 8.
    uint32_t mask;
    // Comma-separated texts, one for each value of the field after shifting it down to bit 0. Mask
    // 7 needs eight texts, a one-bit mask two, with the text for a clear bit first.
    const char* names;
};

const BitGroup BitGroups[] = {
    {17, 0, 7, "YOffset 0,YOffset 1,YOffset 2,YOffset 3,YOffset 4,YOffset 5,YOffset 6,YOffset 7"},
    {17, 1, 8, "24Row,25Row"},
    {17, 2, 16, "Screen[ ],Screen[X]"},
    {17, 3, 32, "Text,Bitmap"},
    {17, 4, 64, "ExtendedColor[ ],ExtendedColor[X]"},
    {17, 5, 128, "Rasterline+0,Rasterline+256"},
    {22, 0, 7, "XOffset 0,XOffset 1,XOffset 2,XOffset 3,XOffset 4,XOffset 5,XOffset 6,XOffset 7"},
    {22, 1, 8, "38Col,40Col"},
    {22, 2, 16, "Multicolor[ ],Multicolor[X]"},
    {25, 0, 1, "Rasterline[ ],Rasterline[X]"},
    {25, 1, 2, "SpBkCol[ ],SpBkCol[X]"},
    {25, 2, 4, "SpSpCol[ ],SpSpCol[X]"},
    {25, 3, 8, "Lightpen[ ],Lightpen[X]"},
    {25, 4, 128, "IRQ[ ],IRQ[X]"},
    {26, 0, 1, "Rasterline[ ],Rasterline[X]"},
    {26, 1, 2, "SpBkCol[ ],SpBkCol[X]"},
    {26, 2, 4, "SpSpCol[ ],SpSpCol[X]"},
    {26, 3, 8, "LP[ ],LP[X]"},
};

// Sixteen names in the order of the VIC-II colour numbers, so the low four bits of a colour
// register select the text.
const char* const ColourNames =
    "Black,White,Red,Cyan,Violet,Green,Blue,Yellow,Orange,Brown,Lighred,Darkgray,Gray,Lightgreen,Lightblue,Lightgray";

const char* YesNo(bool v) { return v ? "Yes" : "No"; }
const char* YN(bool v) { return v ? "Y" : "N"; }
const char* OnOff(bool v) { return v ? "On" : "Off"; }

}  // namespace

// Leaves the chip usable without any connection: the memories are blank and the registers reset.
// The blank memory has to exist before the bus, the colour RAM and the sprites are pointed at it.
VIC2::VIC2(const char* name, SystemTrace* trace) : NativeDevice(name, 0xD000, 0xD3FF, DeviceId, trace)
{
    // A caller may pass no trace. A private one is made then, because later code calls through
    // trace_ without checking it.
    if (!trace_) {
        ownTrace_ = std::make_unique<SystemTrace>(nullptr, "VIC2");
        trace_ = ownTrace_.get();
    }
    blank_ = std::make_unique<BlankMemory>(trace_);
    bus_ = ram_ = blank_.get();
    // Same state as attachBus leaves for a bus that is not a NativeDataBus.
    directPages_ = NativeDataBus::DirectPagesOf(nullptr);
    memoryHooks_ = NativeDataBus::HooksFlagOf(nullptr);
    colorRam_.set(blank_.get(), nullptr);
    // calloc gives zeroed frames but reports failure with a null pointer. The check below turns
    // that into the exception the other allocations here would throw.
    frames_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(FrameRing) * FrameBytes, 1)));
    if (!frames_)
        throw std::bad_alloc();
    layers_ = std::make_unique<uint8_t[]>(static_cast<size_t>(LayerCount) * FrameBytes);
    std::memset(layers_.get(), LayerTransparent, static_cast<size_t>(LayerCount) * FrameBytes);
    for (int32_t n = 0; n < 8; ++n) {
        sprites_[n] = std::make_unique<Sprite>(n, trace_);
        sprites_[n]->attach(bus_, bus_);
    }
    // PAL until told otherwise: the line's X positions follow the standard.
    setNTSC(false);
    // Has to follow setNTSC: reset starts the beam at timing_.FirstXCoord and places the write
    // position with timing_.yResolution.
    reset();
}

VIC2::~VIC2() = default;

// Connects the memories, which the caller keeps alive. A null bus, RAM or colour RAM is replaced
// by the blank memory; charRom is stored as given and may be null. The call also writes the
// startup picture through the new bus, so it changes the contents of the attached memory.
void VIC2::attachBus(INativeMemory* vicBus, INativeMemory* ram, INativeMemory* colorRam, NativeMemory* charRom)
{
    bus_ = vicBus ? vicBus : blank_.get();
    // Gives null for a bus of another type. The two lines below then take their values for "no
    // data bus", so they must be renewed whenever bus_ changes.
    dataBus_ = dynamic_cast<NativeDataBus*>(bus_);
    directPages_ = NativeDataBus::DirectPagesOf(dataBus_);
    memoryHooks_ = NativeDataBus::HooksFlagOf(dataBus_);
    ram_ = ram ? ram : blank_.get();
    colorRam_.set(colorRam ? colorRam : blank_.get(), nullptr);
    charRom_ = charRom;
    // The sprites were given the bus themselves, so they would go on using the old one without
    // this.
    for (auto& sprite : sprites_)
        sprite->attach(bus_, bus_);
    writeStartupPicture();
}

// Selects one of four 16 KB banks; only the low two bits of index count, so 3 gives $C000 and 4
// wraps to bank 0. The screen, character and bitmap bases are stored with the bank included, which
// is why they are recomputed here.
void VIC2::setBank(int32_t index)
{
    regs_.VICBankIndex = index & 3;
    regs_.VICBankAddress = regs_.VICBankIndex * 0x4000;
    updateMemoryPointers();
}

// Fills the screen, colour and bitmap areas at the current base addresses, then draws rulers of
// digits along the top row and the left column. Later writes replace earlier ones in the cells
// they share, so the order of the loops decides what remains.
void VIC2::writeStartupPicture()
{
    const int32_t S = regs_.BaseAddressScreenMemory;
    const int32_t C = regs_.BaseAddressColorMemory;
    const int32_t B = regs_.BaseAddressBitmap;
    // An exception from the bus ends the picture but not attachBus: it is traced, and the three
    // background colours below keep their values.
    try {
        INativeMemory& m = *bus_;
        for (int32_t i = 0; i < 1000; ++i) {
            m.write(S + i, i & 0xFF);
            m.write(C + i, 1);
        }
        for (int32_t j = 0; j < 8000; ++j)
            m.write(B + j, (j & 1) ? 15 : 225);
        m.write(S, 1);
        m.write(S + 1, 1);
        m.write(S + 40, 1);
        m.write(C, 1);
        m.write(C + 1, 7);
        m.write(C + 40, 7);
        // Column ruler: 48 is the code of the digit 0, so column 13 shows 48 + 3, a "3". The next
        // loop numbers the 25 rows the same way, 40 cells apart, in colour 7.
        for (int32_t j = 0; j < 40; ++j) {
            m.write(S + j, 48 + j % 10);
            m.write(C + j, 1);
        }
        for (int32_t j = 0; j < 25; ++j) {
            m.write(S + 40 * j, 48 + j % 10);
            m.write(C + 40 * j, 7);
        }
        m.write(C, 5);
        for (int32_t j = 0; j < 8; ++j)
            m.write(S + 1000 + j, ((j + 2) * 64) & 0xFF);
        for (int32_t j = 0; j < 8; ++j)
            for (int32_t k = 0; k < 63; ++k)
                m.write((128 + j) * 64, 1 << j);
    } catch (const std::exception&) {
        trace_->TraceError(TraceModuleVic, "Failed to set video databus");
        return;
    }
    regs_.ColorBackground[1] = 1;
    regs_.ColorBackground[2] = 2;
    regs_.ColorBackground[3] = 3;
}

// Returns registers, beam and pipeline to their start state. The sprite positions, the low byte of
// the raster compare and the last YSCROLL survive. Tables derived from registers or sprites are
// rebuilt after the values they depend on.
void VIC2::reset()
{
    // A full copy, because the assignment of fresh Registers below wipes both the latch tested
    // next and the values to be restored.
    const Registers kept = regs_;
    // The line is released here as well, so that a reset with a pending interrupt does
    // not leave the processor's IRQ input held by a latch that reads clear.
    if ((kept.InterruptRegister & IRQ_LINE) && interruptLines_)
        interruptLines_->clearIRQ(static_cast<uint32_t>(deviceId_), "VIC");
    regs_ = Registers{};
    updateFills();
    comparedX_ = -1;
    std::memcpy(regs_.SpritePositionX, kept.SpritePositionX, sizeof regs_.SpritePositionX);
    std::memcpy(regs_.SpritePositionY, kept.SpritePositionY, sizeof regs_.SpritePositionY);
    regs_.ControlRegister12 = kept.ControlRegister12;
    regs_.FirstLineOffsetLast = kept.FirstLineOffsetLast;

    // Line -1 lies before the first line. A compare value ranges from 0 to 511, so none can match
    // it until a line has started.
    timing_.Rasterline = -1;
    timing_.RasterCycle = 0;
    timing_.FrameDone = false;
    timing_.XCoord = timing_.FirstXCoord;
    timing_.FrameCount = 0;
    timing_.LastBadLineCondition = false;
    timing_.MatrixLatch = 0;
    timing_.OutsideLatch = 0;
    // -1 means that no recheck is due; writeControl1 stores a half-cycle here. It is set before
    // installSteps, the same order as there.
    timing_.BadLineRecheck = -1;
    installSteps();
    // -1 means that the line-start compare uses the current register; rasterCompareWritten stores
    // an older value here.
    timing_.LineStartCompare = -1;
    resetPipeline();
    moveWritePosition(timing_.yResolution);
    for (auto& sprite : sprites_)
        sprite->reset();
    // The sprites have just been reset, so the lines and slots armed for them are gathered afresh.
    spriteYChanged_ = true;
    gatherArmedLines();
    armSpriteSlots();
    crunchRequested_ = true;
    updateSpriteMasks();
    updateEventWindows();
    modeRow_ = &ModeRows[0];
    forgetFetches();
    lateWrite_.pending = false;
    collisionRead_ = {};
    sampleRenderMode();
}

// ---------------------------------------------------------------------------
// Register file

int32_t VIC2::read(int32_t address)
{
    // The 64 register addresses repeat through $D3FF, so $D060 reads index $20. The callback
    // receives the full address and the value as it was before any clearing by this read.
    const int32_t value = readRegister(address & 0x3F, true);
    if (readCallback_)
        readCallback_->onRead(this, address, value);
    return value;
}

// Returns what read would, but leaves the collision latches alone and does not call the read
// callback.
int32_t VIC2::peek(int32_t address)
{
    return readRegister(address & 0x3F, false);
}

// Stores the byte and decodes it at once. For registers whose effect reaches the picture some
// pixels later, the old byte is first put aside in lateWrite_ with its delay. That has to happen
// before cells_ is overwritten.
void VIC2::write(int32_t address, int32_t value)
{
    const int32_t index = address & 0x3F;
    // A colour register takes the new value one pixel into the next half-cycle (the
    // first pixel after the write still shows the old colour), the sprite priority six
    // pixels after the write, the sprite multicolour and X-expansion bits seven, the
    // sprite X compare eight.
    const bool spriteX = index == MSIGX || (index < MSIGX && !(index & 1));
    if ((index >= EXTCOL && index <= SP7COL) || index == SPBGPR || index == SPMC || index == XXPAND || spriteX) {
        if (lateWrite_.pending && lateWrite_.index != index)
            lateWrite_.pending = false;  // another one still pending (DMA, debugger): that one goes at once
        // A second write to the same register while the first is pending keeps the first old value
        // and its remaining delay. Example: $D021 goes from 6 to 0, which stores index $21, old
        // value 6 and one pixel.
        if (!lateWrite_.pending)
            lateWrite_ = {true, index, cells_[index],
                          spriteX ? 8 : index == SPBGPR ? 6 : index == SPMC || index == XXPAND ? 7 : 1};
        updateOutputBusy();
    }
    // Runs while regs_ still holds the old borders, since decodeRegister replaces them below. A
    // write that leaves CSEL as it was needs no such compare.
    if (index == CR2 && ((value & CR2_CSEL) != 0) != regs_.Columns40)
        compareBeforeColumnsChange((value & CR2_CSEL) != 0);
    cells_[index] = value & 0xFF;
    decodeRegister(index, value);
}

void VIC2::poke(int32_t address, int32_t value)
{
    write(address, value);
}

// Builds the value from the decoded state, adding the bits that read 1. With sideEffects false it
// changes nothing, which peek depends on.
int32_t VIC2::readRegister(int32_t r, bool sideEffects)
{
    if (r < MSIGX)
        return (r & 1) ? regs_.SpritePositionY[r >> 1] & 0xFF : regs_.SpritePositionX[r >> 1] & 0xFF;
    switch (r) {
    case MSIGX:
        return regs_.ControlRegister10;
    case CR1:
        return ((timing_.Rasterline >> 1) & CR1_RST8) | (regs_.ControlRegister11 & 0x7F);
    case RASTER:
        return timing_.Rasterline & 0xFF;
    case LPX:
    case LPY:
        return cells_[r] & 0xFF;
    case SPENA:
        return regs_.SpriteVisibleMask;
    case CR2:
        return regs_.ControlRegister16;
    case YXPAND:
        return regs_.ControlRegister17;
    case VMCSB:
        return regs_.ControlRegister18;
    case IRQREG:
        // Bits 4 to 6 have no latch and read 1: a raster interrupt holding the line is stored as
        // $81 and reads $F1.
        return regs_.InterruptRegister | 0x70;
    case IRQEN:
        return regs_.InterruptEnabledMask;
    case SPBGPR:
        return regs_.SpritePriorityMask;
    case SPMC:
        return regs_.SpritesMultiColor;
    case XXPAND:
        return regs_.ControlRegister1D;
    case SPSPCL: {
        const int32_t v = regs_.SpriteSpriteCollisionMask;
        // Reading the collision register empties it, so a collision is reported to one read. A
        // peek must not take it away from the program.
        if (sideEffects) {
            regs_.SpriteSpriteCollisionMask = 0;
            collisionRead_ = {timing_.RasterCycle, 2};
        }
        return v;
    }
    case SPBGCL: {
        const int32_t v = regs_.SpriteBackgroundCollisionMask;
        if (sideEffects)
            regs_.SpriteBackgroundCollisionMask = 0;
        return v;
    }
    case EXTCOL:
        return regs_.ColorBorder | UnusedColourBits;
    case SPMC0:
        return regs_.SpriteMultiColor0 | UnusedColourBits;
    case SPMC1:
        return regs_.SpriteMultiColor1 | UnusedColourBits;
    default:
        break;
    }
    if (r >= BGCOL0 && r <= BGCOL3)
        return regs_.ColorBackground[r - BGCOL0] | UnusedColourBits;
    // The stored sprite colour carries bit 7 as well, so it is masked down to the colour before
    // the unused bits are added.
    if (r >= SP0COL && r <= SP7COL)
        return (sprites_[r - SP0COL]->s.MonochromColor & 15) | UnusedColourBits;
    // The indices after SP7COL, $2F to $3F, read $FF.
    return 0xFF;
}

// Turns a written byte into the state that the drawing, border and interrupt code uses. write
// calls it after storing the raw byte, so cells_ already holds the new value here.
void VIC2::decodeRegister(int32_t r, int32_t v)
{
    forgetReach();
    if (r < MSIGX) {
        const int32_t n = r >> 1;
        if (r & 1) {
            regs_.SpritePositionY[n] = v & 0xFF;
            // The lines armed for the old Y are taken out while the sprite still has it. After
            // setY the same call would work on the new lines and leave the old ones armed.
            armLinesOf(n, false);
            sprites_[n]->setY(v);
            armLinesOf(n, true);
            spriteYChanged_ = true;
            armSpriteSlots();
        } else {
            regs_.SpritePositionX[n] = v & 0xFF;
            // The shift brings sprite n's ninth X bit down to bit 0.
            sprites_[n]->setX(v, regs_.ControlRegister10 >> n);
        }
        return;
    }
    if (r >= SP0COL && r <= SP7COL) {
        Sprite::State& s = sprites_[r - SP0COL]->s;
        s.MonochromColor = static_cast<uint8_t>((v & 15) | 0x80);
        // Entry 2 is the sprite's own colour in multicolour mode. Entries 1 and 3 are shared by
        // the sprites and set from SPMC0 and SPMC1.
        s.MultiColor[2] = s.MonochromColor;
        VIC_TRACE(trace_, Verbose, TraceModuleVic, "Set Sprite %d Color [%02x]", r - SP0COL, v);
        return;
    }
    switch (r) {
    case MSIGX:
        // One byte holds the ninth X bit of the eight sprites, so each position is put together
        // again from its stored low byte.
        regs_.ControlRegister10 = v & 0xFF;
        for (int32_t n = 0; n < 8; ++n)
            sprites_[n]->setX(regs_.SpritePositionX[n], regs_.ControlRegister10 >> n);
        break;
    case CR1:
        writeControl1(v);
        break;
    case RASTER: {
        regs_.ControlRegister12 = v;
        // The compare value has nine bits, the ninth from bit 7 of $D011: $2C written here with
        // that bit set gives $2C + $100 = 300.
        const int32_t compare = (v & 0xFF) + ((regs_.ControlRegister11 & CR1_RST8) << 1);
        // Writing the same value again must not raise a second interrupt on the same line. The old
        // value is handed on before it is replaced.
        if (compare != regs_.RasterLineInterruptRegister) {
            rasterCompareWritten(regs_.RasterLineInterruptRegister);
            regs_.RasterLineInterruptRegister = compare;
            gridEvent(GridRasterCompare, static_cast<uint32_t>(compare));
            // The line-start compare for this line has passed, so a new value equal to the current
            // line has to trigger here.
            if (compare == timing_.Rasterline) {
                regs_.InterruptRegister |= IRQ_RASTER;
                updateInterrupt(IRQ_RASTER);
            }
        }
        VIC_TRACE(trace_, Info, TraceModuleVic, "IRQ-Rasterline[%d]", compare);
        break;
    }
    case SPENA:
        regs_.SpriteVisibleMask = v & 0xFF;
        VIC_TRACE(trace_, Info, TraceModuleVic, "Set Sprites Visibility[%02x]", regs_.SpriteVisibleMask);
        break;
    case CR2:
        // The two top bits do not exist and read 1; they are set when storing, so readRegister
        // returns the value as it is.
        regs_.ControlRegister16 = (v | 0xC0) & 0xFF;
        regs_.MultiColorMode = v & CR2_MCM;
        setMode();
        if ((v & 7) != regs_.FirstColumnOffset) {
            const int32_t oldScroll = regs_.FirstColumnOffset;
            regs_.FirstColumnOffset = v & 7;
            // Until the line's first g-access the delay line holds no fetched pixels:
            // a new XSCROLL still places this line's first fetch. Later the fetched
            // bytes not loaded yet move to the new load positions. A write from cycle
            // 56 on counts from X 344, past the last cell: no byte is left to load
            // there, so the last cell's byte runs out its eight pixels unchanged.
            if (timing_.RasterCycle < WindowFirstHalfCycle - 1)
                resetPipeline();
            else if (timing_.RasterCycle < WindowLastHalfCycle - 1)
                moveScrollLoads(oldScroll);
        }
        regs_.Columns40 = v & CR2_CSEL;
        // Border positions in X coordinates: 344 - 24 = 320 pixels for 40 columns, 335 - 31 = 304
        // for 38. updateEventWindows follows because the borders have moved.
        regs_.CurrentLeftBorder = regs_.Columns40 ? 24 : 31;
        regs_.CurrentRightBorder = regs_.Columns40 ? 344 : 335;
        updateEventWindows();
        VIC_TRACE(trace_, Verbose, TraceModuleVic, "Columns[%d] Column-Offset[%d] BitmapMode[%s] MultiColorMode[%s]",
                  regs_.Columns40 ? 40 : 38, regs_.FirstColumnOffset, YN(regs_.BitmapMode), YN(regs_.MultiColorMode));
        break;
    case YXPAND:
        setSpriteYExpansion(v);
        break;
    case VMCSB:
        regs_.ControlRegister18 = (v | 1) & 0xFF;
        updateMemoryPointers();
        break;
    case IRQREG:
        // Writing a 1 clears that latch and a 0 keeps it; bit 7 is ignored. Example: $81 with 1
        // written becomes $80, then updateInterrupt finds no cause left, clears bit 7 and releases
        // the line.
        regs_.InterruptRegister &= ~(v & 0x0F);
        updateInterrupt(IRQ_RASTER | IRQ_SPRITE_BACKGROUND | IRQ_SPRITE_SPRITE | 8);
        break;
    case IRQEN:
        // The upper four bits read 1. Enabling a source whose latch is already set raises the
        // interrupt at once through updateInterrupt; disabling it releases the line but keeps the
        // latch.
        regs_.InterruptEnabledMask = (v | 0xF0) & 0xFF;
        regs_.RasterLineInterruptEnabled = v & 1;
        regs_.SpriteBackgroundColInterruptEnabled = v & 2;
        regs_.SpriteSpriteColInterruptEnabled = v & 4;
        regs_.LightpenInterruptEnabled = v & 8;
        updateInterrupt(IRQ_RASTER | IRQ_SPRITE_BACKGROUND | IRQ_SPRITE_SPRITE | 8);
        VIC_TRACE(trace_, Info, TraceModuleVic, "IRQs: Rasterline[%s] S-B[%s] S-S[%s] Pen[%s]",
                  OnOff(regs_.RasterLineInterruptEnabled), OnOff(regs_.SpriteBackgroundColInterruptEnabled),
                  OnOff(regs_.SpriteSpriteColInterruptEnabled), OnOff(regs_.LightpenInterruptEnabled));
        break;
    case SPBGPR:
        regs_.SpritePriorityMask = v & 0xFF;
        VIC_TRACE(trace_, Info, TraceModuleVic, "Set Sprites Priority[%02x]", regs_.SpritePriorityMask);
        break;
    case SPMC:
        regs_.SpritesMultiColor = v & 0xFF;
        for (auto& sprite : sprites_)
            sprite->s.MultiColorMode = (v >> sprite->number()) & 1;
        VIC_TRACE(trace_, Info, TraceModuleVic, "Set Sprites Multicolor[%02x]", regs_.SpritesMultiColor);
        break;
    case XXPAND:
        setSpriteXExpansion(v);
        break;
    case EXTCOL:
        regs_.ColorBorder = v & 15;
        updateFills();
        VIC_TRACE(trace_, Verbose, TraceModuleVic, "Set Bordercolor[%d]", v);
        break;
    case BGCOL0:
    case BGCOL0 + 1:
    case BGCOL0 + 2:
    case BGCOL3: {
        static const char* const texts[4] = {"Set Backgroundcolor[%d]", "Set Backgroundcolor 1[%d]",
                                             "Set Backgroundcolor 2[%d]", "Set Backgroundcolor 3[%d]"};
        regs_.ColorBackground[r - BGCOL0] = v & 15;
        updateFills();
        if (trace_->IsTraceOn(TraceModuleVic, TraceLevel::Verbose))
            trace_->TraceVerbose(TraceModuleVic, texts[r - BGCOL0], v);
        break;
    }
    case SPMC0:
        regs_.SpriteMultiColor0 = v & 15;
        for (auto& sprite : sprites_)
            sprite->s.MultiColor[1] = static_cast<uint8_t>((v & 15) | 0x80);
        VIC_TRACE(trace_, Verbose, TraceModuleVic, "Set Sprites Multicolor 1 [%02x]", v & 15);
        break;
    case SPMC1:
        regs_.SpriteMultiColor1 = v & 15;
        for (auto& sprite : sprites_)
            sprite->s.MultiColor[3] = static_cast<uint8_t>((v & 15) | 0x80);
        VIC_TRACE(trace_, Verbose, TraceModuleVic, "Set Sprites Multicolor 2 [%02x]", v & 15);
        break;
    default:
        break;  // light pen, collisions and unused registers keep only the stored byte
    }
}

// Takes the level of the LP input and latches the beam position on a falling edge, provided
// nothing has been latched since LightPenTriggered was last cleared. The level is stored before
// the early returns, so frameStart can still see a pen held low.
void VIC2::setLightPen(bool low)
{
    const bool falling = low && !regs_.LightPenLow;
    regs_.LightPenLow = low;
    if (!falling || regs_.LightPenTriggered)
        return;
    // LP is sampled one cycle after the write. The latch is held in reset through the
    // last line after its first cycle and the first cycle of line 0: an edge there is
    // lost, but a pen still low when the frame starts latches then (frameStart).
    const Timing& t = timing_;
    // RasterCycle counts half-cycles. The sample comes two of them later, so with 126 in a line a
    // write at 124 or 125 is sampled in the next line.
    const bool nextLine = t.RasterCycle + 2 >= t.RasterHalfCyclesPerLine;
    if (t.FrameDone || t.Rasterline >= t.yResolution - 1)
        return;
    // The sampled position may run past the end of the line's X range and wraps to 0. With
    // MaxXCoord 503, an XCoord of 496 gives 508, which becomes 4.
    int32_t x = t.XCoord + LightPenXOffset;
    if (x > t.MaxXCoord)
        x -= t.MaxXCoord + 1;
    latchLightPen(x, t.Rasterline + (nextLine ? 1 : 0));
}

// The X latch counts in units of two pixels from the sprite X origin.
void VIC2::latchLightPen(int32_t x, int32_t line)
{
    regs_.LightPenTriggered = true;
    cells_[LPX] = (x >> 1) & 0xFF;
    cells_[LPY] = line & 0xFF;
    regs_.InterruptRegister |= 8;
    updateInterrupt(8);
}

// The line-start compare takes the register before the line's last cycle: a write in
// that cycle is seen only from the line after the next.
void VIC2::rasterCompareWritten(int32_t oldCompare)
{
    // The first write in the last cycle saves the compare value, and further writes there leave
    // it, since the line start must see the value from before the first.
    if (timing_.RasterCycle >= timing_.RasterHalfCyclesPerLine - 2 && timing_.LineStartCompare < 0)
        timing_.LineStartCompare = oldCompare;
}

// Decodes $D011 in a fixed order: the flags first, because setMode and the checks after it work
// from them, then the raster compare, the bad line and the vertical border. The grid events go out
// once the state is complete.
void VIC2::writeControl1(int32_t v)
{
    const int32_t oldCompare = regs_.RasterLineInterruptRegister;
    const bool oldDen = regs_.DisplayEnabled;
    regs_.ControlRegister11 = v & 0xFF;
    const int32_t compare = (regs_.ControlRegister12 & 0xFF) + ((v & CR1_RST8) << 1);
    if (compare != oldCompare)
        rasterCompareWritten(oldCompare);
    regs_.RasterLineInterruptRegister = compare;
    regs_.DisplayEnabled = v & CR1_DEN;
    regs_.Lines25 = v & CR1_RSEL;
    regs_.FirstLineOffset = v & 7;
    regs_.BitmapMode = v & CR1_BMM;
    regs_.ExtendedColorMode = v & CR1_ECM;
    // Border lines: 251 - 51 = 200 for 25 rows, 247 - 55 = 192 for 24.
    regs_.CurrentTopBorder = regs_.Lines25 ? 51 : 55;
    regs_.CurrentBottomBorder = regs_.Lines25 ? 251 : 247;
    setMode();
    displayCheck();
    if (compare != oldCompare && compare == timing_.Rasterline) {
        regs_.InterruptRegister |= IRQ_RASTER;
        updateInterrupt(IRQ_RASTER);
    }
    // The chip compares YSCROLL with the line in its own half of the cycle: a write in
    // the processor's half counts from the next cycle, so a bad line forced there
    // misses that cycle's c- and g-access.
    if (timing_.RasterCycle & 1) {
        // The next half-cycle is noted for the bad line test, and the steps are installed again so
        // that they take account of it.
        timing_.BadLineRecheck = timing_.RasterCycle + 1;
        installSteps();
    } else
        checkBadline();
    // The compare takes the register in the next cycle's first half: after a write in
    // the line's last cycle that is the next line's start, which compares there.
    if (timing_.RasterCycle < timing_.RasterHalfCyclesPerLine - 2)
        borderCompareTopBottom();
    // Clearing DEN does not touch the vertical border flip-flop: it only keeps the
    // flip-flop from being cleared at the top compare line.
    regs_.FirstLineOffsetLast = regs_.FirstLineOffset;
    VIC_TRACE(trace_, Verbose, TraceModuleVic,
              "Screen-On[%s] Lines[%d] Line-Offset[%d] Bitmap-Mode[%s] ExtColor-Mode[%s] IRQ-Rasterline[%d]",
              YesNo(regs_.DisplayEnabled), regs_.Lines25 ? 25 : 24, regs_.FirstLineOffset, YesNo(regs_.BitmapMode),
              YN(regs_.ExtendedColorMode), compare);
    if (compare != oldCompare)
        gridEvent(GridRasterCompare, static_cast<uint32_t>(compare));
    if (oldDen != regs_.DisplayEnabled)
        gridEvent(regs_.DisplayEnabled ? GridDisplayOn : GridDisplayOff);
}

// Derives the three base addresses from the bank and $D018. With $15 in bank 0 the screen is at
// $10 * 64 = $0400, the characters at $04 * 1024 = $1000 and the bitmap at 0. In bank 3, $C000 is
// added to each.
void VIC2::updateMemoryPointers()
{
    const int32_t bank = regs_.VICBankAddress;
    const int32_t d = regs_.ControlRegister18;
    const int32_t screen = bank + (d & 0xF0) * 64;
    const int32_t chars = bank + (d & 0x0E) * 1024;
    const int32_t bitmap = bank + (d & 0x08) * 1024;
    // The changes are found before the new bases are stored, because the events at the end report
    // only a base that moved.
    const bool screenChanged = screen != regs_.BaseAddressScreenMemory;
    const bool charChanged = chars != regs_.BaseAddressCharMemory;
    const bool bitmapChanged = bitmap != regs_.BaseAddressBitmap;
    regs_.BaseAddressScreenMemory = screen;
    regs_.BaseAddressCharMemory = chars;
    regs_.BaseAddressBitmap = bitmap;
    // The sprites keep their own bank and pointer address. The eight pointers are the last bytes
    // of the screen's 1 KB: for a screen at $0400 sprite 0 reads $07F8 and sprite 7 $07FF.
    for (auto& sprite : sprites_) {
        sprite->s.VICBankAddress = bank;
        sprite->s.SpriteDataPointerAddress = screen + 0x3F8 + sprite->number();
        VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] Pointer[0x%04x]", sprite->number(),
                  sprite->s.SpriteDataPointerAddress);
    }
    VIC_TRACE(trace_, Verbose, TraceModuleVic, "Memory: Screen[0x%04x] Char[0x%04x] Bitmap[0x%04x] YOffset[%d]", screen,
              chars, bitmap, regs_.FirstLineOffset);
    if (screenChanged)
        gridEvent(GridScreenBase, static_cast<uint32_t>(screen));
    if (charChanged)
        gridEvent(GridCharBase, static_cast<uint32_t>(chars));
    if (bitmapChanged)
        gridEvent(GridBitmapBase, static_cast<uint32_t>(bitmap));
}

// Numbers the mode as MCM 4, ECM 2 and BMM 1 and brings the fetched pixels into line with it. An
// unchanged mode returns early, so the pipeline is left as it is.
void VIC2::setMode()
{
    const int32_t mode = 4 * regs_.MultiColorMode + 2 * regs_.ExtendedColorMode + regs_.BitmapMode;
    if (mode == regs_.GraphicsMode)
        return;
    const int32_t old = regs_.GraphicsMode;
    // The chip decodes the mode as it shifts pixels out: the next fetches and the
    // fetched pixels not shown yet follow the new mode. A cleared ECM or BMM bit
    // still holds for two more pixels; both cleared together hold for one.
    const int32_t cleared = old & ~mode & 3;
    // An intermediate mode keeps the cleared bits while taking the newly set ones, and the whole
    // pipeline is drawn in it first. Example: from bitmap (1) to multicolour text (4), cleared is
    // 1 and the intermediate mode 5.
    if (cleared) {
        regs_.GraphicsMode = mode | cleared;
        selectModeRow();
        redrawPipeline();
    }
    regs_.GraphicsMode = mode;
    selectModeRow();
    // Redraws from the pixel where the final mode takes over, leaving the intermediate mode before
    // it. 4 is the start when nothing was cleared; one cleared bit adds two pixels and both
    // together add one.
    redrawPipeline(cleared == 3 ? 5 : cleared ? 6 : 4);
    if ((old ^ mode) & 4)
        patchMulticolourSwitch(mode & 4);
    // The g-access right after BMM was cleared still puts the bitmap address on the
    // bus beside the text address.
    const Timing& t = timing_;
    // Limited to a BMM clear in the processor's half of a cycle, in display state outside the
    // vertical border, and to the half-cycles where a g-access of the window still follows.
    if ((cleared & 1) && t.State == StateDisplay && !regs_.VerticalBorderFlipFlop && (t.RasterCycle & 1) &&
        t.RasterCycle >= WindowFirstHalfCycle - 2 && t.RasterCycle <= WindowLastHalfCycle - 5) {
        // The row is copied and the copy's g-access replaced, so the shared ModeRows table stays
        // unchanged for later mode switches.
        afterBitmapRow_ = *modeRow_;
        afterBitmapRow_.gAccess = &VIC2::gTextAfterBitmap;
        modeRow_ = &afterBitmapRow_;
    }
    VIC_TRACE(trace_, Info, TraceModuleVic, "Set Mode[%s]", modeName(mode));
    gridEvent(GridModeChanged, static_cast<uint32_t>(mode));
}

// Keeps bit 7 and the processor's interrupt line equal to "some enabled latch is set". The line is
// touched only when that changes, so a second source arriving while it is held causes no further
// setIRQ. causes does not affect the result; it selects the grid events to report.
void VIC2::updateInterrupt(int32_t causes)
{
    int32_t& ir = regs_.InterruptRegister;
    // The mask with 15 is needed because the enable register is stored with its upper bits set:
    // bit 7 of the latch would otherwise count as a cause and hold the line for good.
    const int32_t pending = ir & regs_.InterruptEnabledMask & 15;
    if (pending && !(ir & IRQ_LINE)) {
        ir |= IRQ_LINE;
        if (causes & IRQ_RASTER)
            gridEvent(GridRasterIrq);
        if (causes & IRQ_SPRITE_BACKGROUND)
            gridEvent(GridSpriteBackgroundIrq);
        if (causes & IRQ_SPRITE_SPRITE)
            gridEvent(GridSpriteSpriteIrq);
        trace_->FeedCondition(TraceVarVicIRQ, ir & 15);
        if (interruptLines_)
            interruptLines_->setIRQ(static_cast<uint32_t>(deviceId_), "VIC");
    } else if (!pending && (ir & IRQ_LINE)) {
        ir &= ~IRQ_LINE;
        if (causes & IRQ_RASTER)
            gridEvent(GridRasterIrqCleared);
        if (causes & IRQ_SPRITE_BACKGROUND)
            gridEvent(GridSpriteBackgroundIrqCleared);
        if (causes & IRQ_SPRITE_SPRITE)
            gridEvent(GridSpriteSpriteIrqCleared);
        if (interruptLines_)
            interruptLines_->clearIRQ(static_cast<uint32_t>(deviceId_), "VIC");
        trace_->FeedCondition(TraceVarVicIRQ, ir & 15);
    }
}

// ---------------------------------------------------------------------------
// Debugger texts

const char* VIC2::getRegisterName(int32_t address)
{
    return getRegisterName(address, false);
}

// Expects a full address from $D000 up and does not fold the repeated registers as read does:
// $D040 is unknown here. With writing set, registers that act differently on a write get their own
// text.
const char* VIC2::getRegisterName(int32_t address, bool writing) const
{
    const int32_t offset = address - 0xD000;
    if (offset < 0 || offset >= static_cast<int32_t>(sizeof RegisterNames / sizeof RegisterNames[0]))
        return "Unknown Register";
    if (writing) {
        switch (offset) {
        case RASTER:
            return "Rasterline for IRQ";
        case LPX:
            return "Lightpen X (ReadOnly)";
        case LPY:
            return "Lightpen Y (ReadOnly)";
        case IRQREG:
            return "IRQ Reset";
        case SPSPCL:
            return "Sprite-Sprite Collision Mask (ReadOnly)";
        case SPBGCL:
            return "Sprite-Background Collision Mask (ReadOnly)";
        default:
            break;
        }
    }
    return RegisterNames[offset];
}

// Returns the value texts of one field and its mask. mask is set only on a match; without one the
// result is null and mask keeps its old value. Example: $D011, group 0 gives mask 7, so the value
// $1B selects text 3, "YOffset 3".
const char* VIC2::getBitNames(int32_t address, int32_t group, uint32_t& mask) const
{
    const int32_t offset = address - 0xD000;
    // The colour registers share one four-bit field, so they need no entries in BitGroups. For
    // them a group other than 0 finds nothing in the table and ends in null.
    if (offset >= EXTCOL && offset <= SP7COL && group == 0) {
        mask = 15;
        return ColourNames;
    }
    for (const BitGroup& g : BitGroups) {
        if (g.offset == offset && g.group == group) {
            mask = g.mask;
            return g.names;
        }
    }
    return nullptr;
}
