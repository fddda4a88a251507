// The VIC-II's display modes and pixel pipeline: its memory accesses, the c-, g- and
// idle accesses per mode, the 28-record delay line, border flip-flops, sprite priority
// and collisions, and the three outputs (flat frame buffer, layered, voxel view).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "machine/VIC2.h"
#include "machine/VIC2Trace.h"

// Mode rows by 4*MCM + 2*ECM + BMM: c-access, g-access, idle access, their drawing
// halves, name. The c-access keeps the whole matrix byte and colour nybble in every
// mode: the chip decodes them only as it draws, so a mode switched in mid-line applies
// to what was already fetched.
#define VIC2_MODE_ROW(V, fetch, draw, idle, name) \
    {&VIC2::c1, &VIC2::fetch<&VIC2::draw<V>>, &VIC2::gIdle<&VIC2::idle>, &VIC2::draw<V>, &VIC2::idle, name}
#define VIC2_MODE_ROWS(V)                                                                              \
    {                                                                                                  \
        VIC2_MODE_ROW(V, gText, d0, i1, "Text"), VIC2_MODE_ROW(V, gBitmap, d1, i2, "Bitmap"),          \
            VIC2_MODE_ROW(V, gText, d2, i1, "Text Extended Color"),                                    \
            VIC2_MODE_ROW(V, gBitmapEcm, d3, i2, "Invalid (Bitmap Extended Color)"),                   \
            VIC2_MODE_ROW(V, gText, d4, i1, "Text Multi Color"),                                       \
            VIC2_MODE_ROW(V, gBitmap, d5, i3, "Bitmap Multi Color"),                                   \
            VIC2_MODE_ROW(V, gText, d6, i2, "Invalid (Text Multi+Extended Color)"),                    \
            VIC2_MODE_ROW(V, gBitmapEcm, d7, i4, "Invalid (Bitmap Multi+Extended Color)"),             \
    }

const VIC2::ModeRow VIC2::ModeRows[8] = VIC2_MODE_ROWS(false);
// The voxel view's rows differ only in the drawing, which also fills the voxel fields.
const VIC2::ModeRow VIC2::VoxelModeRows[8] = VIC2_MODE_ROWS(true);

#undef VIC2_MODE_ROWS
#undef VIC2_MODE_ROW

const std::array<int32_t, VIC2::EventWindowCount> VIC2::BusyColumns = [] {
    std::array<int32_t, EventWindowCount> columns;
    columns.fill(-1);
    return columns;
}();

const char* VIC2::modeName(int32_t mode)
{
    return ModeRows[mode & 7].name;
}

namespace {

constexpr uint8_t Background(int32_t n)
{
    return static_cast<uint8_t>(0x80 | (n & 3));
}

// A graphics byte as eight mask bytes in display order: byte b of Spread[v] (in memory
// order) is $FF where bit 7 - b of v is set.
static_assert(std::endian::native == std::endian::little, "the spread masks are laid out little-endian");
constexpr uint64_t EveryByte = 0x0101010101010101u;
constexpr std::array<uint64_t, 256> Spread = [] {
    std::array<uint64_t, 256> table{};
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t b = 0; b < 8; ++b)
            if (v & (0x80u >> b))
                table[v] |= uint64_t{0xFF} << (8 * b);
    return table;
}();

// Eight bytes (in memory order) into a pipeline field from record `at` on (past
// PipelineSize - 8), wrapping past the last record: two masked word stores instead of
// eight byte stores.
[[gnu::always_inline]] inline void StoreEightWrapped(void* field, int32_t at, uint64_t bytes)
{
    constexpr int32_t Size = VIC2::PipelineSize;
    uint8_t* const ring = static_cast<uint8_t*>(field);
    const int32_t k = at - (Size - 8);  // 1..7 records go to the start of the ring
    const uint64_t tailMask = ~uint64_t{0} << (8 * k);
    const uint64_t headMask = ~tailMask;
    uint64_t tail, head;
    std::memcpy(&tail, ring + Size - 8, 8);
    std::memcpy(&head, ring, 8);
    tail = (tail & headMask) | (bytes << (8 * k));
    head = (head & tailMask) | (bytes >> (64 - 8 * k));
    std::memcpy(ring + Size - 8, &tail, 8);
    std::memcpy(ring, &head, 8);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pushing records into the delay line

inline void VIC2::pushPixel(uint8_t colour, bool foreground)
{
    pipe_.colour[pipe_.input] = colour;
    pipe_.foreground[pipe_.input] = foreground;
    pipe_.voxelForeground[pipe_.input] = false;
    if (++pipe_.input == PipelineSize)
        pipe_.input = 0;
    if (gridOn_) [[unlikely]]
        trace_->AddGridPixel(resolveColour(colour));
}

// The voxel view's fields of the record at `at`.
void VIC2::voxelFields(int32_t at, bool foreground, int32_t dataAddress, int32_t position)
{
    pipe_.voxelForeground[at] = foreground;
    pipe_.dataAddress[at] = dataAddress;
    pipe_.cell[at] = timing_.VC;
    pipe_.row[at] = timing_.RC;
    pipe_.position[at] = position;
}

void VIC2::pushBackgroundPixel(int32_t n, bool foreground)
{
    pushPixel(Background(n), foreground);
}

// The eight records of one access when neither the debug grid nor the voxel view takes
// them (the common case): only the fields the flat and layered outputs read, as words.
// Foreground bytes are 0 or 1, as bool holds them.
[[gnu::always_inline]] inline void VIC2::pushEightWords(uint64_t colours, uint64_t foreground)
{
    const int32_t at = pipe_.input;
    if (at > PipelineSize - 8) [[unlikely]] {
        pushEightWrapped(colours, foreground);
        return;
    }
    std::memcpy(pipe_.colour + at, &colours, 8);
    std::memcpy(pipe_.foreground + at, &foreground, 8);
    std::memset(pipe_.voxelForeground + at, 0, 8);
    pipe_.input = at == PipelineSize - 8 ? 0 : at + 8;
}

// pushEightWords where the eight records wrap past the ring's last one (one access in
// seven).
void VIC2::pushEightWrapped(uint64_t colours, uint64_t foreground)
{
    const int32_t at = pipe_.input;
    StoreEightWrapped(pipe_.colour, at, colours);
    StoreEightWrapped(pipe_.foreground, at, foreground);
    StoreEightWrapped(pipe_.voxelForeground, at, 0);
    pipe_.input = at - (PipelineSize - 8);
}

template <typename PixelOf>
[[gnu::always_inline]] inline void VIC2::pushEight(PixelOf pixelOf)
{
    uint64_t colours = 0;
    uint64_t foreground = 0;
#pragma GCC unroll 8
    for (int32_t b = 0; b < 8; ++b) {
        bool set = false;
        colours |= uint64_t{pixelOf(b, set)} << (8 * b);
        foreground |= uint64_t{set} << (8 * b);
    }
    pushEightWords(colours, foreground);
}

template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::pushSingle(uint8_t byte, uint8_t setColour, uint8_t clearColour,
                                                    int32_t dataAddress)
{
    if (!Voxel && !gridOn_) [[likely]] {
        pushSingleWords(byte, setColour, clearColour);
        return;
    }
    pushSingleEach<Voxel>(byte, setColour, clearColour, dataAddress);
}

// Set bits in one colour, clear ones in another, as words.
[[gnu::always_inline]] inline void VIC2::pushSingleWords(uint8_t byte, uint8_t setColour, uint8_t clearColour)
{
    const uint64_t mask = Spread[byte];
    pushEightWords((mask & (setColour * EveryByte)) | (~mask & (clearColour * EveryByte)), mask & EveryByte);
}

// One record at a time, for the debug grid and the voxel view.
template <bool Voxel>
[[gnu::noinline]] void VIC2::pushSingleEach(uint8_t byte, uint8_t setColour, uint8_t clearColour, int32_t dataAddress)
{
    for (int32_t b = 0; b < 8; ++b) {
        const bool set = (byte << b) & 0x80;
        if constexpr (Voxel) {
            const int32_t at = pipe_.input;
            pushPixel(set ? setColour : clearColour, set);
            voxelFields(at, set, dataAddress, b);
        } else {
            pushPixel(set ? setColour : clearColour, set);
        }
    }
}

// Multicolour: each bit pair gives two equal records; pairs 10 and 11 are foreground.
template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::pushPairs(uint8_t byte, const uint8_t colours[4], int32_t dataAddress)
{
    if (!Voxel && !gridOn_) [[likely]] {
        pushEight([byte, colours](int32_t b, bool& foreground) {
            const int32_t pair = (byte >> (6 - (b & 6))) & 3;
            foreground = pair & 2;
            return colours[pair];
        });
        return;
    }
    pushPairsEach<Voxel>(byte, colours, dataAddress);
}

template <bool Voxel>
[[gnu::noinline]] void VIC2::pushPairsEach(uint8_t byte, const uint8_t colours[4], int32_t dataAddress)
{
    for (int32_t b = 0; b < 8; ++b) {
        const int32_t pair = (byte >> (6 - (b & 6))) & 3;
        if constexpr (Voxel) {
            const int32_t at = pipe_.input;
            pushPixel(colours[pair], pair & 2);
            voxelFields(at, pair != 0, dataAddress, b);
        } else {
            pushPixel(colours[pair], pair & 2);
        }
    }
}

// ---------------------------------------------------------------------------
// The VIC's memory accesses (its 14 address lines plus the bank, through the bus view
// the C64 built, so the character ROM appears at $1000 and $9000 of banks 0 and 2)

inline int32_t VIC2::videoMatrixAccess()
{
    const int32_t address = (regs_.BaseAddressScreenMemory + timing_.VC) & 0xFFFF;
    gridEvent(GridMatrixAccess, static_cast<uint32_t>(address));
    return busRead(address) & 0xFF;
}

inline int32_t VIC2::colorAccess()
{
    // Colour RAM is four bits wide and sits on its own data lines.
    const int32_t address = regs_.BaseAddressColorMemory + (timing_.VC & 0x3FF);
    gridEvent(GridMatrixAccess, static_cast<uint32_t>(address));
    return colorRam_.read(address) & 15;
}

inline int32_t VIC2::charAddress(int32_t code) const
{
    const int32_t address = (regs_.BaseAddressCharMemory + code * 8 + timing_.RC) & 0xFFFF;
    return regs_.ExtendedColorMode ? address & 0xF9FF : address;
}

inline uint8_t VIC2::charAccess(int32_t code)
{
    const int32_t address = charAddress(code);
    gridEvent(GridGraphicsAccess, static_cast<uint32_t>(address));
    return static_cast<uint8_t>(busRead(address));
}

inline uint8_t VIC2::bitmapAccess()
{
    const int32_t address = (regs_.BaseAddressBitmap + timing_.VC * 8 + timing_.RC) & 0xFFFF;
    gridEvent(GridGraphicsAccess, static_cast<uint32_t>(address));
    return static_cast<uint8_t>(busRead(address));
}

inline uint8_t VIC2::bitmapAccessEcm()
{
    const int32_t address = (regs_.BaseAddressBitmap + timing_.VC * 8 + timing_.RC) & 0xF9FF;
    gridEvent(GridGraphicsAccess, static_cast<uint32_t>(address));
    return static_cast<uint8_t>(busRead(address));
}

inline uint8_t VIC2::idleAccess()
{
    const int32_t address = regs_.VICBankAddress + (regs_.ExtendedColorMode ? 0x39FF : 0x3FFF);
    gridEvent(GridIdleAccess, static_cast<uint32_t>(address));
    return static_cast<uint8_t>(busRead(address & 0xFFFF));
}

// ---------------------------------------------------------------------------
// c-accesses

void VIC2::c1(int32_t i)
{
    lines_.BufferVideoMatrix[i] = videoMatrixAccess();
    lines_.BufferColorMatrix[i] = colorAccess();
}

// ---------------------------------------------------------------------------
// g-accesses: the fetch of the mode, then its drawing

template <VIC2::Draw D>
uint8_t VIC2::gText(int32_t i)
{
    const uint8_t byte = charAccess(lines_.BufferVideoMatrix[i] & 0xFF);
    (this->*D)(byte, i);
    return byte;
}

template <VIC2::Draw D>
uint8_t VIC2::gBitmap(int32_t i)
{
    const uint8_t byte = bitmapAccess();
    (this->*D)(byte, i);
    return byte;
}

template <VIC2::Draw D>
uint8_t VIC2::gBitmapEcm(int32_t i)
{
    const uint8_t byte = bitmapAccessEcm();
    (this->*D)(byte, i);
    return byte;
}

template <VIC2::IdleDraw D>
uint8_t VIC2::gIdle()
{
    const uint8_t byte = idleAccess();
    (this->*D)(byte);
    return byte;
}

// stepGraphics draws plain text as this does, without the grid: change both together.
template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::d0(uint8_t byte, int32_t i)
{
    const int32_t c = lines_.BufferColorMatrix[i];
    const int32_t v = lines_.BufferVideoMatrix[i] & 0xFF;
    pushSingle<Voxel>(byte, static_cast<uint8_t>(c & 15), Background(0), regs_.BaseAddressCharMemory + v * 8);
}

template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::d1(uint8_t byte, int32_t i)
{
    const int32_t v = lines_.BufferVideoMatrix[i];
    const int32_t address = regs_.BaseAddressBitmap + timing_.VC * 8;
    pushSingle<Voxel>(byte, static_cast<uint8_t>((v >> 4) & 15), static_cast<uint8_t>(v & 15), address);
}

// ECM text: the upper two bits of the screen code choose the background register.
template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::d2(uint8_t byte, int32_t i)
{
    const int32_t c = lines_.BufferColorMatrix[i];
    const int32_t v = lines_.BufferVideoMatrix[i] & 0xFF;
    pushSingle<Voxel>(byte, static_cast<uint8_t>(c & 15), Background(v >> 6),
                      regs_.BaseAddressCharMemory + (v & 0x3F) * 8);
}

template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::d3(uint8_t byte, int32_t)
{
    pushSingle<Voxel>(byte, 0, 0, regs_.BaseAddressBitmap + timing_.VC * 8);
}

template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::d4(uint8_t byte, int32_t i)
{
    const int32_t c = lines_.BufferColorMatrix[i];
    const int32_t v = lines_.BufferVideoMatrix[i] & 0xFF;
    const int32_t address = regs_.BaseAddressCharMemory + v * 8;
    if (c & 8) {
        const uint8_t colours[4] = {Background(0), Background(1), Background(2), static_cast<uint8_t>(c & 7)};
        pushPairs<Voxel>(byte, colours, address);
    } else {
        pushSingle<Voxel>(byte, static_cast<uint8_t>(c & 15), Background(0), address);
    }
}

template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::d5(uint8_t byte, int32_t i)
{
    const int32_t c = lines_.BufferColorMatrix[i];
    const int32_t v = lines_.BufferVideoMatrix[i];
    const uint8_t colours[4] = {Background(0), static_cast<uint8_t>((v >> 4) & 15), static_cast<uint8_t>(v & 15),
                                static_cast<uint8_t>(c & 15)};
    pushPairs<Voxel>(byte, colours, regs_.BaseAddressBitmap + timing_.VC * 8);
}

template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::d6(uint8_t byte, int32_t i)
{
    pushSingle<Voxel>(byte, 0, 0, regs_.BaseAddressCharMemory + (lines_.BufferVideoMatrix[i] & 0x3F) * 8);
}

template <bool Voxel>
[[gnu::always_inline]] inline void VIC2::d7(uint8_t byte, int32_t)
{
    static const uint8_t colours[4] = {0, 0, 0, 0};
    pushPairs<Voxel>(byte, colours, regs_.BaseAddressBitmap + timing_.VC * 8);
}

// ---------------------------------------------------------------------------
// Idle accesses ($3FFF of the bank, $39FF with ECM)

[[gnu::always_inline]] inline void VIC2::i1(uint8_t byte)
{
    pushSingle<false>(byte, 0, Background(0), 0);
}

[[gnu::always_inline]] inline void VIC2::i2(uint8_t byte)
{
    pushSingle<false>(byte, 0, 0, 0);
}

[[gnu::always_inline]] inline void VIC2::i3(uint8_t byte)
{
    static const uint8_t colours[4] = {Background(0), 0, 0, 0};
    pushPairs<false>(byte, colours, 0);
}

[[gnu::always_inline]] inline void VIC2::i4(uint8_t byte)
{
    static const uint8_t colours[4] = {0, 0, 0, 0};
    pushPairs<false>(byte, colours, 0);
}

// ---------------------------------------------------------------------------
// A mode change in mid-line: the chip applies the mode bits to the pixels as it shifts
// them out, from the first pixel after the half-cycle of the write. The records not yet
// shown are drawn again, with the new mode, from the bytes that filled them.

void VIC2::forgetFetches()
{
    std::memset(fetchIndex_, FetchNone, sizeof fetchIndex_);
}

// The g-access of the display state. Plain text (the screen at READY, and most
// programs) is written out so that its fetch and drawing inline here: through the
// row's pointer the compiler keeps the drawing a call of its own. The other rows go
// through their pointer.
[[gnu::always_inline]] inline uint8_t VIC2::gDisplay(int32_t i)
{
    if (modeRow_ != &ModeRows[0])
        return (this->*modeRow_->gAccess)(i);
    const uint8_t byte = charAccess(lines_.BufferVideoMatrix[i] & 0xFF);
    d0<false>(byte, i);
    return byte;
}

// The g-access of cycles 16-55: the line's next cell in display state, the idle access
// otherwise, nothing loaded under the vertical border.
void VIC2::gAccess()
{
    Timing& t = timing_;
    const int32_t at = pipe_.input;
    if (regs_.VerticalBorderFlipFlop) [[unlikely]] {
        gAccessBlank();
        return;
    }
    if (t.State == StateDisplay) {
        fetchIndex_[at] = static_cast<int8_t>(t.VMLI);
        t.MatrixLatch = lines_.BufferVideoMatrix[t.VMLI];
        fetchByte_[at] = gDisplay(t.VMLI);
        t.VC = (t.VC + 1) & 0x3FF;
        t.VMLI = (t.VMLI + 1) & 0x3F;
    } else {
        fetchIndex_[at] = FetchIdle;
        t.MatrixLatch = 0;
        fetchByte_[at] = (this->*modeRow_->idleAccess)();
    }
}

[[gnu::noinline]] void VIC2::stepGraphicsGeneral(VIC2& vic)
{
    vic.displayCheck();
    vic.outputBA(vic.timing_.IsBadLineCondition);
    vic.gAccess();
}

// Plain text in display state (the screen at READY, and most programs) whose character
// byte lies in a plain page, with neither the memory hooks nor the debug grid on, BA
// unchanged and not on line $30: what stepGraphicsGeneral does, without a call. Every
// test comes before the first write, so the general step can still take over. Under
// the vertical border only the blank access follows.
void VIC2::stepGraphics(VIC2& vic)
{
    Timing& t = vic.timing_;
    const bool bad = t.IsBadLineCondition;
    if (t.Rasterline == FirstBadLine || bad != t.BA) [[unlikely]] {
        stepGraphicsGeneral(vic);
        return;
    }
    if (vic.regs_.VerticalBorderFlipFlop) {
        t.SpriteBACount = bad ? t.SpriteBACount + 1 : 0;
        vic.gAccessBlank();
        return;
    }
    if (t.State != StateDisplay || vic.modeRow_ != &ModeRows[0] || vic.gridOn_) [[unlikely]] {
        stepGraphicsGeneral(vic);
        return;
    }
    const int32_t i = t.VMLI;
    const int32_t matrix = vic.lines_.BufferVideoMatrix[i];
    const int32_t address = vic.charAddress(matrix & 0xFF);
    int32_t* const* const cells = vic.directCells(address);
    if (!cells) [[unlikely]] {
        stepGraphicsGeneral(vic);
        return;
    }
    const uint8_t byte = static_cast<uint8_t>((*cells)[address]);
    t.SpriteBACount = bad ? t.SpriteBACount + 1 : 0;
    const int32_t at = vic.pipe_.input;
    vic.fetchIndex_[at] = static_cast<int8_t>(i);
    t.MatrixLatch = matrix;
    vic.fetchByte_[at] = byte;
    t.VC = (t.VC + 1) & 0x3FF;
    t.VMLI = (i + 1) & 0x3F;
    // d0's pixels, the grid being off; last, so that the records that wrap the ring go
    // out of line without registers to save here.
    vic.pushSingleWords(byte, static_cast<uint8_t>(vic.lines_.BufferColorMatrix[i] & 15), Background(0));
}

// While the vertical border flip-flop is set the sequencer loads nothing: it shows
// zero data with the matrix byte it latched last (the accesses still run, and VC and
// VMLI count on in display state).
[[gnu::noinline]] void VIC2::gAccessBlank()
{
    Timing& t = timing_;
    const int32_t at = pipe_.input;
    fetchByte_[at] = 0;
    fetchIndex_[at] = FetchBlank;
    if (t.State == StateDisplay) {
        t.VC = (t.VC + 1) & 0x3FF;
        t.VMLI = (t.VMLI + 1) & 0x3F;
    }
    if (gridOn_) [[unlikely]]
        pushBlank();
    else
        pushEightWords(zeroByteRecord() * EveryByte, 0);
}

void VIC2::pushBlank()
{
    const uint8_t record = zeroByteRecord();
    if (gridOn_) {
        for (int32_t b = 0; b < 8; ++b)
            pushPixel(record, false);
        return;
    }
    pushEightWords(record * EveryByte, 0);
}

// The zero data the sequencer shifts out after the line's last cell (no fetch: a mode
// change leaves these records alone).
void VIC2::pushTail()
{
    fetchIndex_[pipe_.input] = FetchNone;
    pushBlank();
}

// XSCROLL changed in mid-line. The sequencer loads the current cell's byte where the
// pixel's position in the cell equals XSCROLL and shifts zeros in after its eighth
// pixel, so from the first pixel that sees the new value the loads move: a byte
// whose load moves later leaves zero data behind the byte before it (or, when its
// load already happened, is loaded again), one whose load moves earlier cuts the
// byte before it short, and a load position passed over skips its byte. The records
// are rewritten from that pixel on; the fetches still to come land at the new offset.
[[gnu::cold]] void VIC2::moveScrollLoads(int32_t oldScroll)
{
    Pipeline& p = pipe_;
    const int32_t half = timing_.RasterCycle;
    const int32_t first = half >= WindowFirstHalfCycle ? ScrollWriteDelay : 0;
    const int32_t shift = regs_.FirstColumnOffset - oldScroll;
    const int32_t input = (p.input - p.output + PipelineSize) % PipelineSize;
    const int32_t end = input + shift;  // the new input, as an offset from the output
    if (end <= first || end >= PipelineSize - 4)
        return;
    const auto slot = [&p](int32_t offset) { return (p.output + offset + 2 * PipelineSize) % PipelineSize; };
    // The latest position at or before `at` whose offset is congruent to `phase` (mod 8).
    const auto loadAtOrBefore = [](int32_t at, int32_t phase) { return at - (((at - phase) % 8 + 8) % 8); };
    // The record of a zero bit of the byte whose records start at `start`.
    const auto zeroOf = [&](int32_t start) {
        const int8_t index = fetchIndex_[slot(start)];
        return index >= 0 ? zeroByteRecord(lines_.BufferVideoMatrix[index])
               : index == FetchIdle ? zeroByteRecord(0)
                                    : zeroByteRecord();
    };
    const Pipeline old = p;
    uint8_t bytes[PipelineSize];
    int8_t indexes[PipelineSize];
    std::memcpy(bytes, fetchByte_, sizeof bytes);
    std::memcpy(indexes, fetchIndex_, sizeof indexes);
    for (int32_t at = first; at < end; ++at) {
        const int32_t oldLoad = loadAtOrBefore(std::min(at, first - 1), input);
        const int32_t newLoad = loadAtOrBefore(at, input + shift);
        const bool moved = newLoad >= first;
        const int32_t load = moved ? newLoad : oldLoad;
        const int32_t start = moved ? newLoad - shift : oldLoad;  // the byte's records before the change
        const int32_t to = slot(at);
        if (at - load >= 8) {
            p.colour[to] = zeroOf(start);
            p.foreground[to] = false;
            p.voxelForeground[to] = false;
            continue;
        }
        const int32_t from = slot(start + at - load);
        p.colour[to] = old.colour[from];
        p.foreground[to] = old.foreground[from];
        p.voxelForeground[to] = old.voxelForeground[from];
        p.dataAddress[to] = old.dataAddress[from];
        p.cell[to] = old.cell[from];
        p.row[to] = old.row[from];
        p.position[to] = old.position[from];
    }
    // The fetches a mode change redraws move with their records.
    for (int32_t k = 1; k <= FetchesRedrawn; ++k)
        fetchIndex_[slot(input - 8 * k)] = FetchNone;
    for (int32_t k = 1; k <= FetchesRedrawn; ++k) {
        const int32_t from = slot(input - 8 * k), to = slot(end - 8 * k);
        fetchIndex_[to] = indexes[from];
        fetchByte_[to] = bytes[from];
    }
    p.input = slot(end);
}

[[gnu::cold]] void VIC2::redrawPipeline(int32_t delay)
{
    Pipeline& p = pipe_;
    // The second half of the write's cycle still shows four records in the old mode.
    const int32_t half = timing_.RasterCycle;
    const bool showing = half >= WindowFirstHalfCycle && half <= WindowLastHalfCycle;
    const int32_t from = (p.output + (showing ? delay : 0)) % PipelineSize;
    const int32_t count = (p.input - from + PipelineSize) % PipelineSize;
    if (count == 0)
        return;
    uint8_t colour[PipelineSize];
    bool foreground[PipelineSize];
    bool voxelForeground[PipelineSize];
    std::memcpy(colour, p.colour, sizeof colour);
    std::memcpy(foreground, p.foreground, sizeof foreground);
    std::memcpy(voxelForeground, p.voxelForeground, sizeof voxelForeground);
    const int32_t input = p.input;
    const bool grid = gridOn_;
    gridOn_ = false;  // the grid has these pixels already
    for (int32_t k = FetchesRedrawn; k >= 1; --k) {
        const int32_t at = (input - 8 * k + 2 * PipelineSize) % PipelineSize;
        const int8_t index = fetchIndex_[at];
        if (index == FetchNone)
            continue;
        p.input = at;
        if (index == FetchBlank)
            pushBlank();
        else if (index == FetchIdle)
            (this->*modeRow_->idleDraw)(fetchByte_[at]);
        else
            (this->*modeRow_->draw)(fetchByte_[at], index);
    }
    gridOn_ = grid;
    p.input = input;
    // Only the records from `from` on take the redrawn pixels.
    for (int32_t r = 0; r < PipelineSize; ++r)
        if ((r - from + PipelineSize) % PipelineSize >= count) {
            p.colour[r] = colour[r];
            p.foreground[r] = foreground[r];
            p.voxelForeground[r] = voxelForeground[r];
        }
}

// The multicolour bit switches the decoding from the fourth pixel after the write,
// but the sequencer's pixel pair register keeps its old loading until the cell ends
// (switched on: each pixel loads its own bit as the pair's high bit, the low bit
// clear; from the sixth pixel the pair is loaded every other pixel, counted from the
// switch, not from the byte's load; its low bit joins from the eighth pixel, and only
// in a pair that lines up with the byte's own pairs) or for two pixels
// (switched off: the pair's high bit, loaded at its first pixel, lasts both). Only a
// cell that began before the switch is touched.
[[gnu::cold]] void VIC2::patchMulticolourSwitch(bool on)
{
    const int32_t half = timing_.RasterCycle;
    if (half < WindowFirstHalfCycle || half > WindowLastHalfCycle)
        return;
    Pipeline& p = pipe_;
    const int32_t first = (p.output + 4) % PipelineSize;
    // The fetch holding the first switched record, and the record's pixel in it.
    int32_t start = -1;
    int32_t pixel = 0;
    for (int32_t k = 1; k <= FetchesRedrawn; ++k) {
        const int32_t at = (p.input - 8 * k + 2 * PipelineSize) % PipelineSize;
        const int32_t offset = (first - at + PipelineSize) % PipelineSize;
        if (offset < 8) {
            start = at;
            pixel = offset;
            break;
        }
    }
    if (start < 0 || pixel == 0 || fetchIndex_[start] < 0)
        return;
    const uint8_t byte = fetchByte_[start];
    const int32_t i = fetchIndex_[start];
    const auto bit = [byte](int32_t n) { return ((byte << n) & 0x80) != 0; };
    if (!on) {
        // Hires now: the second pixel of a pair shows the first one's bit.
        for (int32_t n = pixel; n < std::min(pixel + 2, 8); ++n)
            if (n & 1 && n - 1 >= pixel) {
                const int32_t at = (start + n) % PipelineSize, before = (start + n - 1) % PipelineSize;
                p.colour[at] = p.colour[before];
                p.foreground[at] = p.foreground[before];
            }
        return;
    }
    const int32_t c = lines_.BufferColorMatrix[i];
    const int32_t v = lines_.BufferVideoMatrix[i];
    uint8_t colours[4];
    switch (regs_.GraphicsMode) {
    case 4:
        if (!(c & 8))
            return;  // a hires character in multicolour text
        colours[0] = Background(0), colours[1] = Background(1), colours[2] = Background(2);
        colours[3] = static_cast<uint8_t>(c & 7);
        break;
    case 5:
        colours[0] = Background(0), colours[1] = static_cast<uint8_t>((v >> 4) & 15);
        colours[2] = static_cast<uint8_t>(v & 15), colours[3] = static_cast<uint8_t>(c & 15);
        break;
    default:
        return;
    }
    for (int32_t n = pixel; n < 8; ++n) {
        const int32_t from = n < pixel + 2 || !((n - pixel) & 1) ? n : n - 1;  // the pair's first pixel
        const bool high = bit(from);
        const bool low = from >= pixel + 4 && !(from & 1) && bit(from + 1);
        const int32_t at = (start + n) % PipelineSize;
        p.colour[at] = colours[2 * high + low];
        p.foreground[at] = high;
    }
}

// The one g-access after BMM was cleared: the text and bitmap addresses both drive
// the bus (their OR is read; ECM clears only the text address's bits 9 and 10);
// later fetches take the mode's own row again.
uint8_t VIC2::gTextAfterBitmap(int32_t i)
{
    int32_t text = regs_.BaseAddressCharMemory + (lines_.BufferVideoMatrix[i] & 0xFF) * 8 + timing_.RC;
    if (regs_.ExtendedColorMode)
        text &= 0xF9FF;
    const int32_t bitmap = regs_.BaseAddressBitmap + timing_.VC * 8 + timing_.RC;
    const int32_t address = (text | bitmap) & 0xFFFF;
    gridEvent(GridGraphicsAccess, static_cast<uint32_t>(address));
    const uint8_t byte = static_cast<uint8_t>(busRead(address));
    const Draw draw = afterBitmapRow_.draw;
    selectModeRow();
    (this->*draw)(byte, i);
    return byte;
}

// ---------------------------------------------------------------------------
// Output: four pixels per half-cycle

// Sprites that can give pixels in this half-cycle; HasData may drop as they shift out.
inline uint32_t VIC2::spriteCandidates() const
{
    uint32_t candidates = 0;
    if (visibleSprites_) [[unlikely]]
        for (uint32_t visible = visibleSprites_; visible; visible &= visible - 1) {
            const int32_t n = __builtin_ctz(visible);
            if (sprites_[n]->s.HasData)
                candidates |= 1u << n;
        }
    return candidates;
}

void VIC2::outputPixels(bool inWindow)
{
    if (lateWrite_.pending) [[unlikely]] {
        outputAroundLateWrite(inWindow);
        return;
    }
    const int32_t mode = lineRenderMode_;
    if (mode != RenderFlat) {
        outputPixelsGeneral(mode, inWindow, spriteCandidates());
        return;
    }
    if (visibleSprites_) {
        outputFlatSprites(inWindow);
        return;
    }
    if (!outputFlatQuiet(inWindow))
        outputFlatEdges(inWindow);
}

// The flat output with sprites displayed: those in reach of the four pixels take the
// general path, else the pixels are those of the flat output without sprites.
[[gnu::noinline]] void VIC2::outputFlatSprites(bool inWindow)
{
    const uint32_t candidates = spritesInReach();
    if (candidates) {
        if (!outputSpritesFour(inWindow, candidates))
            outputPixelsGeneral(RenderFlat, inWindow, candidates);
        return;
    }
    if (!outputFlatQuiet(inWindow))
        outputFlatEdges(inWindow);
}

// The main border flip-flop: set at the right compare, cleared at the left compare
// when the vertical one is clear.
inline void VIC2::borderCompareLeftRight(int32_t x)
{
    Registers& g = regs_;
    if (x == comparedX_) [[unlikely]] {
        comparedX_ = -1;  // compared at the write, with the old column count
        return;
    }
    if (x == g.CurrentRightBorder) {
        if (!g.MainBorderFlipFlop) {
            g.MainBorderFlipFlop = true;
            gridEvent(GridMainBorderSet);
        }
    } else if (x == g.CurrentLeftBorder) {
        if (!g.VerticalBorderFlipFlop && g.MainBorderFlipFlop) {
            g.MainBorderFlipFlop = false;
            gridEvent(GridMainBorderCleared);
        }
    }
}

// A CSEL write reaches the side-border compares from the next cycle: the compare at
// the first pixel after the write (in the write's own half-cycle) still uses the old
// column count. Only that pixel can meet a compare X (the half-cycles start at X = 4k;
// 31 and 335 are never first), so it is compared now, before the new values are set,
// and not again with them. (A switch to 38 columns in PAL/NTSC cycle 57 thus no
// longer opens the border: the 40-column compare at X 344 came first.)
void VIC2::compareBeforeColumnsChange(bool columns40)
{
    const int32_t x = timing_.XCoord;
    borderCompareLeftRight(x);
    if (x == (columns40 ? 24 : 31) || x == (columns40 ? 344 : 335))
        comparedX_ = x;
}

// The flat output without sprite pixels where the quiet output stops (a border compare,
// column 0 or the line's last X among the four pixels): pixel by pixel, as the general
// path draws them when no sprite is there.
[[gnu::noinline]] void VIC2::outputFlatEdges(bool inWindow)
{
    Timing& t = timing_;
    const Registers& g = regs_;
    // Most of these are a border compare at the first of the four pixels, with no other
    // event among them: the border state the compare leaves holds for all four.
    const int32_t x0 = t.XCoord;
    const auto within = [x0](int32_t v) { return static_cast<uint32_t>(v - x0 - 1) < 3u; };
    if ((x0 == g.CurrentLeftBorder || x0 == g.CurrentRightBorder) && x0 + 3 < t.MaxXCoord &&
        !within(g.CurrentLeftBorder) && !within(g.CurrentRightBorder) && !within(columnZeroX_)) {
        borderCompareLeftRight(x0);
        outputFlatFour(frameLine_ + frameColumn(x0), inWindow);
        return;
    }
    // The others are mostly column 0 or the line's last X without a compare: the four
    // pixels of the quiet output, put where their columns are.
    const auto among = [x0](int32_t v) { return static_cast<uint32_t>(v - x0) < 4u; };
    if (!among(g.CurrentLeftBorder) && !among(g.CurrentRightBorder) && !among(comparedX_) && x0 + 3 <= t.MaxXCoord) {
        uint8_t four[4];
        outputFlatFour(four, inWindow);
#pragma GCC unroll 4
        for (int32_t p = 0; p < 4; ++p)
            frameLine_[frameColumn(x0 + p)] = four[p];
        t.XCoord = x0 + 3 >= t.MaxXCoord ? 0 : x0 + 4;
        return;
    }
#pragma GCC unroll 4
    for (int32_t p = 0; p < 4; ++p) {
        const int32_t x = t.XCoord;
        borderCompareLeftRight(x);
        uint8_t colour;
        if (g.MainBorderFlipFlop)
            colour = static_cast<uint8_t>(g.ColorBorder);
        else if (inWindow)
            colour = resolveColour(pipe_.colour[pipe_.output]);
        else
            colour = outsideColour();
        if (inWindow && ++pipe_.output == PipelineSize)
            pipe_.output = 0;
        frameLine_[frameColumn(x)] = colour;
        t.XCoord = x >= t.MaxXCoord ? 0 : x + 1;
    }
}

// The flat output's four pixels when the sprites in reach only shift or one of them
// starts: no shifter meets its load window there, and no border compare, wrap of X or of
// the column and no debug grid falls among the four. Each sprite shifts its four pixels at once; the
// priorities and collisions are then found for the four pixels together, a byte per
// pixel (the pixel-by-pixel path's results, as the sprites do not depend on each other).
// False (nothing done) when the pixel-by-pixel path must draw them.
[[gnu::always_inline]] inline bool VIC2::outputSpritesFour(bool inWindow, uint32_t candidates)
{
    Timing& t = timing_;
    Registers& g = regs_;
    const int32_t x0 = t.XCoord;
    const auto among = [x0](int32_t v) { return static_cast<uint32_t>(v - x0) < 4u; };
    if (x0 + 3 > t.MaxXCoord || among(g.CurrentLeftBorder) || among(g.CurrentRightBorder) || among(comparedX_) ||
        static_cast<uint32_t>(columnZeroX_ - x0 - 1) < 3u || gridOn_)
        return false;
    uint32_t running = 0;
    uint32_t starting = 0;  // at most one shifter starts here, at x0 + startAt
    int32_t startAt = 0;
    for (uint32_t m = candidates; m; m &= m - 1) {
        const int32_t n = __builtin_ctz(m);
        const Sprite::State& s = sprites_[n]->s;
        if (!s.HasData)
            continue;
        const bool nearLoad = static_cast<uint32_t>(x0 + 3 - spriteLoadX_[n]) < 3 + SpriteLoadPixels;
        if (!s.ProcessThisLine) {
            const int32_t x = s.xPosition;
            if (!among(x) || !compareSeesDisplay(n, x))
                continue;  // no start among the four: no pixels
            if (starting || nearLoad)  // (an X in the load window starts nothing there)
                return false;
            starting = 1u << n;
            startAt = x - x0;
            continue;
        }
        if (nearLoad)
            return false;
        running |= 1u << n;
    }
    forgetReach();

    // Per pixel byte: the drawn sprites' bits, the kept (lowest drawn) sprite's bit and
    // colour, and $FF where that sprite is behind the graphics.
    uint32_t drawn = 0;
    uint32_t keptBit = 0;
    uint32_t kept = 0;
    uint32_t behind = 0;
    const uint32_t shifting = running | starting;
    for (uint32_t m = shifting; m;) {
        const int32_t n = 31 - __builtin_clz(m);
        m ^= 1u << n;
        Sprite& sprite = *sprites_[n];
        uint32_t pixels;
        if (!((starting >> n) & 1)) [[likely]] {
            pixels = sprite.nextFour();
        } else {
            VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] reached X[%d]", n, x0 + startAt);
            sprite.startShifter();
            pixels = 0;
            for (int32_t p = startAt; p < 4; ++p)
                pixels |= uint32_t{sprite.nextPixel()} << (8 * p);
        }
        const uint32_t ones = (pixels >> 7) & 0x01010101u;
        if (!ones)
            continue;
        const uint32_t bytes = ones * 0xFF;
        drawn |= ones << n;
        keptBit = (keptBit & ~bytes) | (ones << n);
        kept = (kept & ~bytes) | (pixels & bytes);
        behind = (behind & ~bytes) | ((g.SpritePriorityMask >> n) & 1 ? bytes : 0);
    }

    const int32_t r = pipe_.output;
    uint32_t foreground;
    if (!inWindow) {
        foreground = pipe_.foreground[r] * 0x01010101u;
    } else if (r <= PipelineSize - 4) {
        std::memcpy(&foreground, &pipe_.foreground[r], 4);
    } else {
        foreground = 0;
        for (int32_t p = 0, at = r; p < 4; ++p, at = at == PipelineSize - 1 ? 0 : at + 1)
            foreground |= uint32_t{pipe_.foreground[at]} << (8 * p);
    }
    foreground *= 0xFF;  // bool bytes are 0 or 1

    if (drawn) {
        uint32_t collided = 0;
        if (shifting & (shifting - 1)) {
            for (uint32_t d = drawn; d; d >>= 8) {
                const uint32_t b = d & 0xFF;
                if (b & (b - 1))
                    collided |= b;
            }
        }
        if (collided && !collisionReadWindow(t.RasterCycle)) {
            if (g.SpriteSpriteCollisionMask == 0) {
                collisionEdges_ |= 4;
                eventHalf_ = 0;
            }
            g.SpriteSpriteCollisionMask |= static_cast<int32_t>(collided);
        }
        uint32_t over = keptBit & foreground;
        if (over) {
            over |= over >> 16;
            over |= over >> 8;
            if (g.SpriteBackgroundCollisionMask == 0) {
                collisionEdges_ |= 2;
                eventHalf_ = 0;
            }
            g.SpriteBackgroundCollisionMask |= static_cast<int32_t>(over & 0xFF);
        }
    }

    uint8_t* const out = frameLine_ + frameColumn(x0);
    uint32_t colours;
    if (g.MainBorderFlipFlop) {
        colours = borderFill_;
        if (inWindow)
            pipe_.output = NextFour[static_cast<uint32_t>(r)];
    } else {
        if (inWindow) {
            uint8_t graphics[4];
            if (r > PipelineSize - 4 || !outputFourPlain(graphics, r)) {
                int32_t at = r;
#pragma GCC unroll 4
                for (int32_t p = 0; p < 4; ++p) {
                    graphics[p] = resolveColour(pipe_.colour[at]);
                    at = at == PipelineSize - 1 ? 0 : at + 1;
                }
            }
            std::memcpy(&colours, graphics, 4);
            pipe_.output = NextFour[static_cast<uint32_t>(r)];
        } else {
            colours = outsideColour() * 0x01010101u;
        }
        const uint32_t shown = ((kept >> 7) & 0x01010101u) * 0xFF & ~(behind & foreground);
        colours = (colours & ~shown) | (kept & 0x0F0F0F0Fu & shown);
    }
    std::memcpy(out, &colours, 4);
    t.XCoord = x0 + 3 >= t.MaxXCoord ? 0 : x0 + 4;
    return true;
}

// The candidates that can touch the four pixels from XCoord: a sprite whose shifter is
// not running changes nothing there unless its X is one of them. All candidates when X
// wraps among the four.
inline uint32_t VIC2::spritesInReach()
{
    const int32_t x0 = timing_.XCoord;
    if (x0 + 3 > timing_.MaxXCoord) [[unlikely]]
        return spriteCandidates();
    if (static_cast<uint32_t>(x0 - reachFrom_) < reachSpan_)
        return 0;
    uint32_t reach = 0;
    int32_t next = EventWindowCount + 4;  // the nearest X at or after x0 that starts a shifter
    for (uint32_t m = visibleSprites_; m; m &= m - 1) {
        const int32_t n = __builtin_ctz(m);
        const Sprite::State& s = sprites_[n]->s;
        if (!s.HasData)
            continue;
        if (s.ProcessThisLine || static_cast<uint32_t>(s.xPosition - x0) < 4u)
            reach |= 1u << n;
        else if (s.xPosition > x0 && s.xPosition < next)
            next = s.xPosition;
    }
    if (!reach) {
        // Until the four pixels reach `next` or the line's last X no sprite is in reach;
        // the half-cycles after this one take the quiet output inline until then
        // (halfCycleEvents gives the sprites back to outputBusy_ when the run ends).
        const int32_t end = std::min(next - 3, timing_.MaxXCoord - 2);
        reachFrom_ = x0;
        reachSpan_ = static_cast<uint32_t>(end - x0);
        const int32_t halves = (end - x0 + 3) / 4;
        if (halves > 1) {
            setOutputBusy(outputBusy_ & ~0xFFu);
            eventHalf_ = std::min(eventHalf_, timing_.RasterCycle + halves);
        }
    }
    return reach;
}

// The half-cycles after a write that the output takes late: the old value for the
// pixels still due, the new one for the rest.
[[gnu::cold, gnu::noinline]] void VIC2::outputAroundLateWrite(bool inWindow)
{
    const int32_t mode = lineRenderMode_;
    LateWrite& w = lateWrite_;
    const int32_t old = std::min(w.pixels, 4);
    w.pixels -= old;
    w.pending = w.pixels > 0;
    updateOutputBusy();
    decodeRegister(w.index, w.old);
    outputPixelsGeneral(mode, inWindow, spriteCandidates(), old);
    decodeRegister(w.index, cells_[w.index]);
    if (old < 4)
        outputPixelsGeneral(mode, inWindow, spriteCandidates(), 4 - old);
}

void VIC2::updateEventWindows()
{
    forgetReach();
    const auto mark = [this](int32_t first, int32_t last) {
        for (int32_t x = std::max(first, 0); x <= last && x < EventWindowCount; ++x)
            quietColumn_[static_cast<uint32_t>(x)] = -1;
    };
    // The four pixels from X = x hold v when v - 3 <= x <= v; they reach the line's last
    // X when x + 3 >= MaxXCoord (the quiet output then need not wrap X).
    // X 0 is column 103. A PAL line's 504 pixels show each X once: column 0 holds
    // X 401, and X 396-400, output first, end the row. NTSC keeps its first X there.
    columnZeroX_ = timing_.IsNTSC ? timing_.FirstXCoord : timing_.xResolution - 103;
    for (int32_t x = 0; x < EventWindowCount; ++x)
        quietColumn_[static_cast<uint32_t>(x)] = frameColumn(x);
    for (int32_t v : {regs_.CurrentRightBorder, regs_.CurrentLeftBorder, columnZeroX_})
        mark(v - 3, v);
    mark(timing_.MaxXCoord - 3, EventWindowCount - 1);
}

[[gnu::noinline]] void VIC2::outputPixelsGeneral(int32_t mode, bool inWindow, uint32_t candidates, int32_t count)
{
    forgetReach();  // it may start shifters
    switch (mode) {
    case RenderLayered:
        outputPixelsT<RenderLayered>(inWindow, candidates, count);
        break;
    case RenderVoxel:
        outputPixelsT<RenderVoxel>(inWindow, candidates, count);
        break;
    default:
        outputPixelsT<RenderFlat>(inWindow, candidates, count);
        break;
    }
}

template <int32_t Mode>
void VIC2::outputPixelsT(bool inWindow, uint32_t candidates, int32_t count)
{
    Timing& t = timing_;
    Registers& g = regs_;
    uint8_t* const line = frameLine_;

    uint8_t* layer[LayerCount] = {};
    const bool layered = Mode == RenderLayered && static_cast<uint32_t>(frameRow_) < static_cast<uint32_t>(FrameLines);
    if (layered)
        for (int32_t k = 0; k < LayerCount; ++k)
            layer[k] = layers_.get() + static_cast<size_t>(k) * FrameBytes + static_cast<size_t>(frameRow_) * FrameStride;
    IVICOutput* voxel = nullptr;
    if constexpr (Mode == RenderVoxel) {
        voxel = voxel_.load(std::memory_order_acquire);
        if (!voxel)
            voxel = &nullRender_;
    }
    const uint32_t ended = Mode == RenderVoxel ? endedSprites_ : 0;
    if constexpr (Mode == RenderVoxel) {
        // Border pixels without sprites, border compares or a wrap of X: nothing reaches
        // the view, only the pipeline moves on.
        const uint32_t x = static_cast<uint32_t>(t.XCoord);
        if (count == 4 && !candidates && !ended && (g.MainBorderFlipFlop || g.VerticalBorderFlipFlop) &&
            x < EventWindowCount && quietColumn_[x] >= 0) {
            if (inWindow)
                pipe_.output = pipe_.output >= PipelineSize - 4 ? pipe_.output - (PipelineSize - 4) : pipe_.output + 4;
            t.XCoord = t.XCoord + 4 > t.MaxXCoord ? 0 : t.XCoord + 4;
            return;
        }
    }

    for (int32_t p = 0; p < count; ++p) {
        const int32_t x = t.XCoord;
        borderCompareLeftRight(x);
        // Only the main flip-flop shows the border colour (the vertical one blanks the
        // graphics as they are fetched: gAccess).
        const bool border = g.MainBorderFlipFlop;

        // Sprites from 7 down to 0: sprite 0 has the highest priority.
        uint8_t kept = 0;
        uint32_t keptMask = 0;
        uint8_t given[8];
        uint32_t givenMask = 0;
        if (candidates) {
            uint32_t first = 0;
            uint32_t collided = 0;
            for (uint32_t m = candidates; m;) {
                const int32_t n = 31 - __builtin_clz(m);
                m ^= 1u << n;
                Sprite& sprite = *sprites_[n];
                if (!sprite.s.HasData)
                    continue;
                // While its own fetches load the register the sprite's shift clock stops:
                // an X match there is lost, and a shifter that was running holds its
                // last pixel to the window's end and then stays stopped. A match while
                // the shifter runs does not restart it.
                const uint32_t intoLoad = static_cast<uint32_t>(x - spriteLoadX_[n]);
                const bool loading = intoLoad < SpriteLoadPixels;
                uint8_t c;
                if (!sprite.s.ProcessThisLine) {
                    if (sprite.s.xPosition != x || loading || !compareSeesDisplay(n, x))
                        continue;
                    VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] reached X[%d]", n, x);
                    sprite.startShifter();
                    c = sprite.nextPixel();
                } else if (loading) [[unlikely]] {
                    c = sprite.s.MultiColor[sprite.s.PixelBits];
                    if (intoLoad == SpriteLoadPixels - 1)
                        sprite.s.ProcessThisLine = false;
                } else {
                    c = sprite.nextPixel();
                }
                if constexpr (Mode == RenderVoxel) {
                    // The bit after the data shows only a pair that straddles the end.
                    if ((c & 0x80) || sprite.s.CurrentBitmapMask) {
                        given[n] = c;
                        givenMask |= 1u << n;
                    }
                }
                if (c & 0x80) {
                    if (first)
                        collided |= first | (1u << n);
                    else
                        first = 1u << n;
                    kept = c;
                    keptMask = 1u << n;
                }
            }
            if (collided && !collisionReadWindow(t.RasterCycle)) {
                if (g.SpriteSpriteCollisionMask == 0) {
                    collisionEdges_ |= 4;
                    eventHalf_ = 0;
                }
                g.SpriteSpriteCollisionMask |= static_cast<int32_t>(collided);
            }
        }

        const int32_t r = pipe_.output;  // the record shown at this pixel
        const int32_t column = frameColumn(x);

        if constexpr (Mode == RenderVoxel) {
            for (uint32_t m = givenMask | ended; m; m &= m - 1) {
                const int32_t n = __builtin_ctz(m);
                const Sprite::State& s = sprites_[n]->s;
                if ((givenMask >> n) & 1)
                    voxel->OnSpritePixel(n, static_cast<uint8_t>(given[n] | 0x20), s.SpriteDataBaseAddress,
                                         (g.SpritePriorityMask >> n) & 1, column, t.Rasterline);
                if ((ended >> n) & 1)
                    voxel->OnSpriteDone(n, &s.MultiColor[1]);
            }
        }

        // A kept sprite pixel over a foreground record collides, in the side border too.
        if (kept && pipe_.foreground[r]) {
            if (g.SpriteBackgroundCollisionMask == 0) {
                collisionEdges_ |= 2;
                eventHalf_ = 0;
            }
            g.SpriteBackgroundCollisionMask |= static_cast<int32_t>(keptMask);
        }

        if constexpr (Mode == RenderVoxel) {
            if (inWindow) {
                if (!border && !g.VerticalBorderFlipFlop) {
                    const uint8_t colour = resolveColour(pipe_.colour[r]);
                    uint8_t foreground;
                    uint8_t background;
                    if (pipe_.voxelForeground[r]) {
                        foreground = colour | 0x80;
                        background = static_cast<uint8_t>(lastBackground_ | 0x80);
                    } else {
                        lastBackground_ = colour;
                        foreground = 0;
                        background = colour | 0x80;
                    }
                    voxel->OnCharPixel(foreground, background, pipe_.dataAddress[r], pipe_.cell[r],
                                       pipe_.position[r], pipe_.row[r], column,
                                       t.Rasterline);
                }
                if (++pipe_.output == PipelineSize)
                    pipe_.output = 0;
            }
        } else {
            const bool inFront = !(g.SpritePriorityMask & static_cast<int32_t>(keptMask));
            const uint8_t graphics = resolveColour(pipe_.colour[r]);
            const bool foreground = pipe_.foreground[r];
            uint8_t colour = 0;
            bool wrote = false;
            if (kept && (inFront || !foreground)) {
                colour = kept & 15;
                wrote = true;
                if (gridOn_) [[unlikely]]
                    trace_->AddGridSpritePixel(colour, keptMask);
                if (layered)
                    layer[inFront ? 3 : 1][column] = colour;
            } else if (inWindow) {
                colour = graphics;
                wrote = true;
            }
            if (inWindow && ++pipe_.output == PipelineSize)
                pipe_.output = 0;
            if (layered) {
                if (foreground) {
                    layer[2][column] = graphics;
                    layer[0][column] = static_cast<uint8_t>(lastBackground_);
                } else {
                    layer[0][column] = graphics;
                    layer[2][column] = LayerTransparent;
                    lastBackground_ = graphics;
                }
            }
            if (border || !wrote) {
                colour = border ? static_cast<uint8_t>(g.ColorBorder) : outsideColour();
                if (layered) {
                    layer[0][column] = colour;
                    layer[2][column] = LayerTransparent;
                    lastBackground_ = colour;
                }
            }
            line[column] = colour;
        }

        t.XCoord = x >= t.MaxXCoord ? 0 : x + 1;
    }
}
