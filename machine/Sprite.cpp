/*
 * Does the sprite's slower work beside the inline shifter: connecting the memory, reset, the data
 * fetches that advance MC, position changes and the saved state. attach() has to come before the
 * first fetch, which reads through the pointers set there. Configuration keys go through the
 * shared field list in visitState, while the recorder block is written and read by hand in an
 * order of its own. A configuration is loaded into a copy that replaces the state only after the
 * range check; readState fills a State of the caller's and leaves its use to the caller.
 */
#include "machine/Sprite.h"

#include "core/Configuration.h"
#include "core/INativeMemory.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemTrace.h"
#include "machine/VIC2.h"
#include "core/ConfigurationVisitor.h"
#include "machine/VIC2Trace.h"

Sprite::Sprite(int32_t number, SystemTrace* trace) : number_(number), trace_(trace)
{
    // A default State lacks the sprite's own pointer address, which reset() fills in. Y is still 0
    // here, so nothing is traced.
    reset();
}

void Sprite::attach(INativeMemory* bus, INativeMemory* memory)
{
    bus_ = bus;
    memory_.setRead(memory);
    // Null when the memory is not a NativeDataBus. Both pointers below come from this one decoder,
    // so they have to change together with memory_.
    auto* decoder = dynamic_cast<NativeDataBus*>(memory);
    pages_ = NativeDataBus::DirectPagesOf(decoder);
    hooks_ = NativeDataBus::HooksFlagOf(decoder);
}

void Sprite::reset()
{
    // Has to run before the state is replaced, as it looks at the old Y.
    if (s.yPosition != 0)
        VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] Y[%d]", number_, 0);
    const uint8_t colour = s.MonochromColor;  // the colour registers are not reset
    // This also puts LastSpriteDataBaseAddress back to 0x10000, which no 16-bit base equals, so
    // the next pointer fetch counts as a change.
    s = State{};
    s.MonochromColor = colour;
    // The pointers lie in a row, one byte per sprite: sprite 3 uses 0x7FB.
    s.SpriteDataPointerAddress = 0x7F8 + number_;
}

void Sprite::pointerFetched()
{
    // Tested again because fetchPointer also calls this for the debug grid alone, with the base
    // unchanged.
    if (s.SpriteDataBaseAddress != s.LastSpriteDataBaseAddress) {
        VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] DataPtr[0x%04X] Bitmap[0x%04X -> 0x%04X]", number_,
                  s.SpriteDataPointerAddress, s.LastSpriteDataBaseAddress, s.SpriteDataBaseAddress);
        s.LastSpriteDataBaseAddress = s.SpriteDataBaseAddress;
    }
    if (trace_->IsDebugGridOn()) [[unlikely]]
        trace_->AddGridEvent(GridSpritePointer, static_cast<uint32_t>(s.SpriteDataBaseAddress));
}

// The s-accesses run with the DMA, whether the display is on or not: a sprite whose Y
// moved away between the DMA start and the display check still counts its MC up.
void Sprite::fetchData(int32_t k)
{
    // Formed before MC counts on: base 0x2000 with MC 5 reads 0x2005. The mask keeps the sum
    // within 16 bits.
    const int32_t address = (s.SpriteDataBaseAddress + s.MC) & 0xFFFF;
    // (The first access marks the grid in its own half, before it loads: VIC2::hData.)
    if (k != 0 && trace_->IsDebugGridOn()) [[unlikely]]
        trace_->AddGridEvent(GridSpriteData, static_cast<uint32_t>(address));
    s.SpriteLine[k] = static_cast<uint8_t>(readMemory(address));
    // MC is a 6-bit counter, so 63 is followed by 0.
    s.MC = (s.MC + 1) & 63;
    // Only the third byte completes the line; nextFour's pixel-by-pixel path gives transparent
    // pixels while HasData is clear.
    if (k == 2)
        s.HasData = true;
}

void Sprite::fetchDataBusy(int32_t k)
{
    s.SpriteLine[k] = 0xFF;
    // Counting without a memory read keeps later fetches at their right bytes: three busy accesses
    // from MC 6 still leave 9.
    s.MC = (s.MC + 1) & 63;
    if (k == 2)
        s.HasData = true;
}

void Sprite::setX(int32_t low, int32_t bit8)
{
    // Only bit 0 of bit8 counts, so the caller shifts the sprite's bit down first. Low 0x20 with
    // bit8 1 gives 288; the result stays within 0 to 511, as isValid requires.
    const int32_t x = (low & 0xFF) + 256 * (bit8 & 1);
    if (x != s.xPosition)
        VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] X[%d]", number_, x);
    s.xPosition = x;
}

void Sprite::setY(int32_t value)
{
    // Masked before the comparison, so that a value differing only above bit 7 is not traced as a
    // move.
    value &= 0xFF;
    if (value != s.yPosition)
        VIC_TRACE(trace_, Verbose, TraceModuleSprite, "Sprite[%d] Y[%d]", number_, value);
    s.yPosition = value;
}

// ---------------------------------------------------------------------------
// State: configuration keys and the "SPRn" recorder block

template <typename Visitor>
void Sprite::visitState(State& st, Visitor& v)
{
    v.byte("MonochromColor", st.MonochromColor);
    v.byte("MultiColor0", st.MultiColor[0]);
    v.byte("MultiColor1", st.MultiColor[1]);
    v.byte("MultiColor2", st.MultiColor[2]);
    v.byte("MultiColor3", st.MultiColor[3]);
    // The shift is 7 at a byte's first bit and reaches -1 on the bit after the data, so negative
    // values have to be accepted.
    v.integer("CurrentBitmapMaskShift", st.CurrentBitmapMaskShift, -7, 7);
    v.flag("xExpandFlipFlop", st.xExpandFlipFlop);
    v.flag("yExpandFlipFlop", st.yExpandFlipFlop);
    v.flag("MultiColorFlipFlop", st.MultiColorFlipFlop);
    v.later([&](auto& l) { l.flag("LoadPending", st.LoadPending); });
    // At most 3, because PixelBits indexes the four MultiColor entries.
    v.later([&](auto& l) { l.byte("PixelBits", st.PixelBits, 3); });
    // This key holds the mode flag; the colours are under MultiColor0 to MultiColor3.
    v.flag("MultiColor", st.MultiColorMode);
    v.flag("ProcessThisLine", st.ProcessThisLine);
    v.flag("xExpand", st.xExpand);
    v.integer("xPosition", st.xPosition, 0, 511);
    v.integer("yPosition", st.yPosition, 0, 255);
    v.flag("HasData", st.HasData);
    v.byte("SpriteLine0", st.SpriteLine[0]);
    v.byte("SpriteLine1", st.SpriteLine[1]);
    v.byte("SpriteLine2", st.SpriteLine[2]);
    v.integer("CurrentByte", st.CurrentByte, 0, 2);
    v.integer("CurrentBitmapMask", st.CurrentBitmapMask, 0, 0xFF);
    v.integer("VICBankAddress", st.VICBankAddress, 0, 0xFFFF);
    v.integer("SpriteDataPointerAddress", st.SpriteDataPointerAddress, 0, 0xFFFF);
    v.integer("SpriteDataBaseAddress", st.SpriteDataBaseAddress, 0, 0xFFFF);
    // 0x10000: no base fetched yet
    v.integer("LastSpriteDataBaseAddress", st.LastSpriteDataBaseAddress, 0, 0x10000);
    v.integer("MC", st.MC, 0, 63);
    v.integer("MCBase", st.MCBase, 0, 63);
    v.flag("DMA", st.DMA);
    v.flag("YExpandClearedIn15", st.YExpandClearedIn15);
    v.flag("Visible", st.Visible);
}

bool Sprite::isValid(const State& st)
{
    auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // CurrentByte above 2 would index past SpriteLine, and PixelBits above 3 past MultiColor.
    return in(st.MC, 0, 63) && in(st.MCBase, 0, 63) && in(st.CurrentByte, 0, 2) &&
           in(st.CurrentBitmapMaskShift, -7, 7) && in(st.CurrentBitmapMask, 0, 0xFF) && st.PixelBits <= 3 && in(st.xPosition, 0, 511) &&
           in(st.yPosition, 0, 255) && in(st.VICBankAddress, 0, 0xFFFF) && in(st.SpriteDataPointerAddress, 0, 0xFFFF) &&
           in(st.SpriteDataBaseAddress, 0, 0xFFFF) && in(st.LastSpriteDataBaseAddress, 0, 0x10000);
}

bool Sprite::loadInto(ConfigurationMap& map, State& state)
{
    ConfigurationLoader loader(map);
    visitState(state, loader);
    // On false, some fields of the state may already have changed, so callers pass a copy.
    return !loader.Refused();
}

bool Sprite::loadConfiguration(ConfigurationMap& map)
{
    // Starting from the current state lets missing keys keep their values, and a rejected load
    // leaves s untouched.
    State candidate = s;
    if (!loadInto(map, candidate) || !isValid(candidate)) {
        trace_->TraceError(TraceModuleVic, "Sprite[%d]: state out of range, not loaded", number_);
        return false;
    }
    s = candidate;
    return true;
}

void Sprite::saveConfiguration(ConfigurationMap& map) const
{
    // visitState takes a non-const State, which this const method cannot offer from s itself.
    State copy = s;
    ConfigurationSaver saver(map);
    visitState(copy, saver);
}

void Sprite::saveState(PlaybackRecorder& r) const
{
    // The block has no keys: a change of order or width here needs the same change in readState.
    for (uint8_t colour : {s.MonochromColor, s.MultiColor[0], s.MultiColor[1], s.MultiColor[2], s.MultiColor[3]})
        r.WriteByte(colour);
    r.WriteInt32(static_cast<uint32_t>(s.CurrentBitmapMaskShift));
    r.WriteFlags8(s.xExpandFlipFlop, s.yExpandFlipFlop, s.MultiColorFlipFlop, s.MultiColorMode, s.ProcessThisLine,
                  s.xExpand, s.YExpandClearedIn15, s.Visible);
    // PixelBits is split over the fifth and sixth flags, low bit first: 2 is written as false,
    // true. The constant false in third place is read into an unused variable.
    r.WriteFlags8(s.HasData, s.DMA, false, s.LoadPending, s.PixelBits & 1, s.PixelBits & 2, false, false);
    r.WriteInt32(static_cast<uint32_t>(s.xPosition));
    r.WriteInt32(static_cast<uint32_t>(s.yPosition));
    for (uint8_t data : s.SpriteLine)
        r.WriteByte(data);
    for (int32_t v : {s.CurrentByte, s.CurrentBitmapMask, s.VICBankAddress, s.SpriteDataPointerAddress,
                      s.SpriteDataBaseAddress, s.LastSpriteDataBaseAddress, s.MC, s.MCBase})
        r.WriteInt32(static_cast<uint32_t>(v));
    r.WriteEnd();
}

bool Sprite::readState(PlaybackRecorder& r, State& st)
{
    st.MonochromColor = r.ReadByte();
    for (uint8_t& colour : st.MultiColor)
        colour = r.ReadByte();
    st.CurrentBitmapMaskShift = static_cast<int32_t>(r.ReadInt32());
    r.ReadFlags8(&st.xExpandFlipFlop, &st.yExpandFlipFlop, &st.MultiColorFlipFlop, &st.MultiColorMode,
                 &st.ProcessThisLine, &st.xExpand, &st.YExpandClearedIn15, &st.Visible);
    bool unused = false, pixelLow = false, pixelHigh = false;
    r.ReadFlags8(&st.HasData, &st.DMA, &unused, &st.LoadPending, &pixelLow, &pixelHigh);
    st.PixelBits = static_cast<uint8_t>((pixelHigh ? 2 : 0) | (pixelLow ? 1 : 0));
    st.xPosition = static_cast<int32_t>(r.ReadInt32());
    st.yPosition = static_cast<int32_t>(r.ReadInt32());
    for (uint8_t& data : st.SpriteLine)
        data = r.ReadByte();
    for (int32_t* v : {&st.CurrentByte, &st.CurrentBitmapMask, &st.VICBankAddress, &st.SpriteDataPointerAddress,
                       &st.SpriteDataBaseAddress, &st.LastSpriteDataBaseAddress, &st.MC, &st.MCBase})
        *v = static_cast<int32_t>(r.ReadInt32());
    r.ReadUInt64();  // end marker
    // Checked after the end marker, so the marker's read counts too. On false, st may be partly
    // overwritten and must not be used.
    return !r.ReadOverrun() && isValid(st);
}
