// Saving and restoring the VIC-II: configuration keys (snapshots) and the recorder's
// "6569" and "SPR0".."SPR7" chunks.
//
// A state read from outside is checked before it is used: every value that the chip
// uses as an index (frame buffer, raster line and cycle, pixel positions, pipeline
// slots, counters, mode row) must lie in its range, or the whole state is refused and
// the VIC keeps running on its own.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/Configuration.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "machine/VIC2.h"
#include "core/ConfigurationVisitor.h"
#include "machine/VIC2Trace.h"

namespace {

// saveState opens the main chunk with this tag, and restoreState demands it before reading
// anything else. The eight sprite chunks follow it in the stream, each with its own tag.
constexpr uint32_t ChunkTag = MakeChunkTag('6', '5', '6', '9');
// Each line buffer entry is an int32_t and takes four bytes in both saved forms, so this size must
// change together with the entry type or the packing below.
constexpr uint32_t LineBufferBytes = VIC2::LineBufferSize * 4;

// The digit is computed from '0', so the tag holds only for n from 0 to 7: sprite 3 gives "SPR3".
// Writer and reader both call this, which keeps their tags equal.
uint32_t SpriteChunkTag(int32_t n)
{
    return MakeChunkTag('S', 'P', 'R', static_cast<char>('0' + n));
}

// Both ends belong to the range: In(7, 0, 7) holds and In(8, 0, 7) does not. Upper limits for
// array indices are therefore passed as size minus one.
bool In(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

// Buffer 0 has no number in its key: the keys run "ScreenBuffer", "ScreenBuffer1", "ScreenBuffer2"
// and so on. Loading, the size check and saving all build the key here, so they cannot drift
// apart.
std::string ScreenBufferKey(int32_t index)
{
    return index == 0 ? std::string("ScreenBuffer") : "ScreenBuffer" + std::to_string(index);
}

// Writes the low byte first whatever the host's byte order, so saved states move between machines:
// 0x01020304 becomes 04 03 02 01. The entry is made unsigned before the shift, so a negative value
// gives its plain bit pattern.
void PackLineBuffer(const int32_t* entries, uint8_t* bytes)
{
    for (int32_t i = 0; i < VIC2::LineBufferSize; ++i)
        for (int32_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<uint8_t>(static_cast<uint32_t>(entries[i]) >> (8 * b));
}

// The inverse of PackLineBuffer. Each byte is widened to 32 unsigned bits before its shift, since
// moving a byte of $80 or more up by 24 would not fit a signed int. FF FF FF FF comes back as -1.
void UnpackLineBuffer(const uint8_t* bytes, int32_t* entries)
{
    for (int32_t i = 0; i < VIC2::LineBufferSize; ++i) {
        uint32_t v = 0;
        for (int32_t b = 0; b < 4; ++b)
            v |= static_cast<uint32_t>(bytes[i * 4 + b]) << (8 * b);
        entries[i] = static_cast<int32_t>(v);
    }
}

}  // namespace

// The state apart from the frame ring, as one value that a load fills and checks
// before it replaces the chip's own.
struct VicStateCandidate {
    // captureState fills this struct by position, so the order of the first four members must
    // match the order of its initializer.
    VIC2::Registers regs;
    VIC2::Timing timing;
    VIC2::Pipeline pipe;
    VIC2::LineBuffers lines;
    // Only the sprites' plain states are held. The Sprite objects stay where they are, and
    // applyState copies the states back into them.
    Sprite::State sprites[8];
};

namespace {

// One list of keys serves both directions: the loader writes into g and t and checks the ranges,
// the saver reads from them. A field added here is loaded and saved at once, but the recorder has
// its own list in saveState and restoreState, which must be extended separately.
template <typename Visitor>
void VisitState(VIC2::Registers& g, VIC2::Timing& t, Visitor& v)
{
    v.flag("FrameDone", t.FrameDone);
    // The video counters are ten bits wide, so 1023 is the highest value either can take.
    v.integer("VCBase", t.VCBase, 0, 0x3FF);
    v.integer("VC", t.VC, 0, 0x3FF);
    v.integer("RC", t.RC, 0, 7);
    v.integer("VMLI", t.VMLI, 0, 0x3F);
    v.later([&](auto& l) { l.integer("MatrixLatch", t.MatrixLatch, 0, 0xFF); });
    v.later([&](auto& l) { l.integer("OutsideLatch", t.OutsideLatch, 0, 0xFF); });
    v.flag("DENSetIn30", t.DENSetIn30);
    v.integer("State", t.State, 0, 1);
    v.flag("LastBadLineCondition", t.LastBadLineCondition);
    // The value selects a frame in the ring and is multiplied by FrameBytes to reach it, so it
    // must stay below FrameRing.
    v.integer("CurrentScreenBuffer", t.CurrentScreenBuffer, 0, VIC2::FrameRing - 1);
    // No range is given for the geometry values here, because the right value depends on the line
    // length. CheckState compares them once all are known.
    v.integer("xResolution", t.xResolution);
    v.integer("yResolution", t.yResolution);
    v.integer("RasterHalfCyclesPerLine", t.RasterHalfCyclesPerLine);
    v.flag("IsNTSC", t.IsNTSC);
    v.integer("MaxXCoord", t.MaxXCoord);
    // The limit of 416 keeps columns inside the line buffer: an X below it plus 103 gives at most
    // 415 + 103 = 518, under the 520 bytes of a line.
    v.integer("FirstXCoord", t.FirstXCoord, 0, 416);
    v.integer("XCoord", t.XCoord, 0, 511);
    // A line of -1 is a legal state and must survive a save and load, so the range does not begin
    // at 0.
    v.integer("Rasterline", t.Rasterline, -1, VIC2::FrameLines - 1);
    // The range covers the longer line of 130 half-cycles. CheckState narrows it to the line
    // length in use, so 127 passes here but is refused for a line of 126.
    v.integer("RasterCycle", t.RasterCycle, 0, 129);
    v.flag("VerticalBorderFlipFlop", g.VerticalBorderFlipFlop);
    v.flag("MainBorderFlipFlop", g.MainBorderFlipFlop);
    v.later([&](auto& l) { l.flag("VerticalBorderPending", g.VerticalBorderPending); });
    v.later([&](auto& l) { l.flag("VerticalBorderPendingClear", g.VerticalBorderPendingClear); });
    v.later([&](auto& l) { l.flag("LightPenLow", g.LightPenLow); });
    v.later([&](auto& l) { l.flag("LightPenTriggered", g.LightPenTriggered); });
    v.integer("GraphicsMode", g.GraphicsMode, 0, 7);
    v.flag("BA", t.BA);
    v.flag("IsBadLineCondition", t.IsBadLineCondition);
    v.later([&](auto& l) { l.integer("BadLineRecheck", t.BadLineRecheck, -1, 130); });
    v.later([&](auto& l) { l.integer("LineStartCompare", t.LineStartCompare, -1, 511); });
    // The upper limit is that of the type, so this test refuses negative counts and nothing else.
    v.integer("SpriteBACount", t.SpriteBACount, 0, INT32_MAX);
    v.integer("CurrentTopBorder", g.CurrentTopBorder, 0, 511);
    v.integer("CurrentBottomBorder", g.CurrentBottomBorder, 0, 511);
    v.integer("CurrentLeftBorder", g.CurrentLeftBorder, 0, 511);
    v.integer("CurrentRightBorder", g.CurrentRightBorder, 0, 511);
    v.integer("VICBankIndex", g.VICBankIndex, 0, 3);
    v.unsignedInt("FrameCount", t.FrameCount);
    v.integer("ControlRegister11", g.ControlRegister11, 0, 0xFF);
    v.integer("ControlRegister12", g.ControlRegister12, 0, 0xFF);
    v.integer("InterruptEnabledMask", g.InterruptEnabledMask, 0, 0xFF);
    v.integer("InterruptRegister", g.InterruptRegister, 0, 0xFF);
    v.integer("ColorBorder", g.ColorBorder, 0, 15);
    v.integer("ColorBackground0", g.ColorBackground[0], 0, 15);
    v.integer("ColorBackground1", g.ColorBackground[1], 0, 15);
    v.integer("ColorBackground2", g.ColorBackground[2], 0, 15);
    v.integer("ColorBackground3", g.ColorBackground[3], 0, 15);
    v.flag("DisplayEnabled", g.DisplayEnabled);
    v.flag("Lines25", g.Lines25);
    v.integer("FirstLineOffset", g.FirstLineOffset, 0, 7);
    v.flag("ExtendedColorMode", g.ExtendedColorMode);
    v.flag("BitmapMode", g.BitmapMode);
    v.integer("ControlRegister16", g.ControlRegister16, 0, 0xFF);
    v.flag("MultiColorMode", g.MultiColorMode);
    v.flag("Columns40", g.Columns40);
    v.integer("FirstColumnOffset", g.FirstColumnOffset, 0, 7);
    v.integer("SpriteVisibleMask", g.SpriteVisibleMask, 0, 0xFF);
    v.integer("SpriteSpriteCollisionMask", g.SpriteSpriteCollisionMask, 0, 0xFF);
    v.integer("SpriteBackgroundCollisionMask", g.SpriteBackgroundCollisionMask, 0, 0xFF);
    v.integer("ControlRegister18", g.ControlRegister18, 0, 0xFF);
    // Low and high are the same, so the one accepted value is $D800: the base is stored but cannot
    // be moved by a state.
    v.integer("BaseAddressColorMemory", g.BaseAddressColorMemory, 0xD800, 0xD800);
    v.integer("BaseAddressScreenMemory", g.BaseAddressScreenMemory, 0, 0xFFFF);
    v.integer("BaseAddressCharMemory", g.BaseAddressCharMemory, 0, 0xFFFF);
    v.integer("BaseAddressBitmap", g.BaseAddressBitmap, 0, 0xFFFF);
    // This range still lets values such as $4001 through; CheckState then insists on a multiple of
    // $4000.
    v.integer("VICBankAddress", g.VICBankAddress, 0, 0xC000);
    static const char* const xKeys[8] = {"SpritePositionX0", "SpritePositionX1", "SpritePositionX2",
                                         "SpritePositionX3", "SpritePositionX4", "SpritePositionX5",
                                         "SpritePositionX6", "SpritePositionX7"};
    static const char* const yKeys[8] = {"SpritePositionY0", "SpritePositionY1", "SpritePositionY2",
                                         "SpritePositionY3", "SpritePositionY4", "SpritePositionY5",
                                         "SpritePositionY6", "SpritePositionY7"};
    // Sprite X has nine bits and sprite Y eight, hence the different upper limits of 511 and 255.
    for (int32_t n = 0; n < 8; ++n)
        v.integer(xKeys[n], g.SpritePositionX[n], 0, 511);
    for (int32_t n = 0; n < 8; ++n)
        v.integer(yKeys[n], g.SpritePositionY[n], 0, 255);
    v.integer("SpritesMultiColor", g.SpritesMultiColor, 0, 0xFF);
    v.integer("SpritePriorityMask", g.SpritePriorityMask, 0, 0xFF);
    v.integer("SpriteMultiColor0", g.SpriteMultiColor0, 0, 15);
    v.integer("SpriteMultiColor1", g.SpriteMultiColor1, 0, 15);
    v.integer("ControlRegister10", g.ControlRegister10, 0, 0xFF);
    v.integer("ControlRegister17", g.ControlRegister17, 0, 0xFF);
    v.integer("ControlRegister1D", g.ControlRegister1D, 0, 0xFF);
    v.flag("RasterLineInterruptEnabled", g.RasterLineInterruptEnabled);
    v.flag("SpriteBackgroundColInterruptEnabled", g.SpriteBackgroundColInterruptEnabled);
    v.flag("SpriteSpriteColInterruptEnabled", g.SpriteSpriteColInterruptEnabled);
    v.flag("LightpenInterruptEnabled", g.LightpenInterruptEnabled);
    v.integer("RasterLineInterruptRegister", g.RasterLineInterruptRegister, 0, 511);
    v.integer("FirstLineOffsetLast", g.FirstLineOffsetLast, 0, 7);
}

// Two kinds of record are accepted: a plain colour 0 to 15, or one with bit 7 set and a number 0
// to 3 in the low bits. So $0F and $83 pass, while $10 and $84 do not.
bool ValidColourRecord(uint8_t colour)
{
    return (colour & 0x80) ? colour <= 0x83 : colour <= 15;
}

// The first value outside the ranges that the half-cycle engine and the pixel output
// index with: its key, the value and the range it must lie in.
struct StateFault {
    // Callers test this for emptiness instead of a separate success flag, so every fault must
    // carry a key.
    std::string key;  // empty: the state is whole
    int32_t value = 0;
    std::string range;
};

// Tests what a single range in VisitState cannot express, such as values that depend on each
// other, and repeats the index ranges because restoreState reads plain integers with no visitor to
// check them. It changes nothing and stops at the first fault, so the caller can still drop the
// candidate.
StateFault CheckState(const VicStateCandidate& c)
{
    const VIC2::Registers& g = c.regs;
    const VIC2::Timing& t = c.timing;
    // Builds the range text from the same limits that were tested, so the message cannot disagree
    // with the check: limits 0 and 7 give "0 to 7", with the standard appended for geometry
    // faults.
    const auto fault = [](std::string key, int32_t value, int32_t lo, int32_t hi, const char* what = "") {
        return StateFault{std::move(key), value, std::to_string(lo) + " to " + std::to_string(hi) + what};
    };
    // The geometry is that of one standard, chosen by the line's length.
    const bool ntsc = t.RasterHalfCyclesPerLine == 130;
    // This must come first: every later limit is derived from the line length, and any other
    // length would be taken for the 126 case.
    if (!ntsc && t.RasterHalfCyclesPerLine != 126)
        return {"RasterHalfCyclesPerLine", t.RasterHalfCyclesPerLine, "126 or 130"};
    // A cycle draws 8 pixels, so 130 half-cycles are 65 cycles and 520 pixels, and 126 are 63
    // cycles and 504. The longer line still ends at X 511, because X has nine bits and cannot
    // number all 520 pixels.
    const int32_t width = ntsc ? 520 : 504, lines = ntsc ? 263 : 312, maxX = ntsc ? 511 : 503;
    const char* standard = ntsc ? ", a line of 130 half-cycles" : ", a line of 126 half-cycles";
    if (t.xResolution != width)
        return fault("xResolution", t.xResolution, width, width, standard);
    if (t.yResolution != lines)
        return fault("yResolution", t.yResolution, lines, lines, standard);
    // Once this passes, MaxXCoord is known to be 503 or 511, and the table below can use it as a
    // limit for FirstXCoord and XCoord.
    if (t.MaxXCoord != maxX)
        return fault("MaxXCoord", t.MaxXCoord, maxX, maxX, standard);
    // A column is X - FirstXCoord or X + 103; both must stay inside a 520-byte line.
    const std::pair<const char*, std::pair<int32_t, std::pair<int32_t, int32_t>>> ranges[] = {
        {"FirstXCoord", {t.FirstXCoord, {0, std::min(416, t.MaxXCoord)}}},
        {"XCoord", {t.XCoord, {0, t.MaxXCoord}}},
        {"RasterCycle", {t.RasterCycle, {0, t.RasterHalfCyclesPerLine - 1}}},
        {"Rasterline", {t.Rasterline, {-1, std::min(t.yResolution, VIC2::FrameLines - 1)}}},
        {"CurrentScreenBuffer", {t.CurrentScreenBuffer, {0, VIC2::FrameRing - 1}}},
        {"VC", {t.VC, {0, 0x3FF}}},
        {"VCBase", {t.VCBase, {0, 0x3FF}}},
        {"RC", {t.RC, {0, 7}}},
        {"VMLI", {t.VMLI, {0, 0x3F}}},
        {"State", {t.State, {0, 1}}},
        {"SpriteBACount", {t.SpriteBACount, {0, INT32_MAX}}},
        {"MatrixLatch", {t.MatrixLatch, {0, 0xFF}}},
        {"OutsideLatch", {t.OutsideLatch, {0, 0xFF}}},
        {"GraphicsMode", {g.GraphicsMode, {0, 7}}},
        {"FirstColumnOffset", {g.FirstColumnOffset, {0, 7}}},
        {"FirstLineOffset", {g.FirstLineOffset, {0, 7}}},
        {"BaseAddressColorMemory", {g.BaseAddressColorMemory, {0xD800, 0xD800}}},
        {"BaseAddressScreenMemory", {g.BaseAddressScreenMemory, {0, 0xFFFF}}},
        {"BaseAddressCharMemory", {g.BaseAddressCharMemory, {0, 0xFFFF}}},
        {"BaseAddressBitmap", {g.BaseAddressBitmap, {0, 0xFFFF}}},
        {"VICBankIndex", {g.VICBankIndex, {0, 3}}},
        {"ColorBorder", {g.ColorBorder, {0, 15}}},
        {"ColorBackground0", {g.ColorBackground[0], {0, 15}}},
        {"ColorBackground1", {g.ColorBackground[1], {0, 15}}},
        {"ColorBackground2", {g.ColorBackground[2], {0, 15}}},
        {"ColorBackground3", {g.ColorBackground[3], {0, 15}}},
        {"SpriteMultiColor0", {g.SpriteMultiColor0, {0, 15}}},
        {"SpriteMultiColor1", {g.SpriteMultiColor1, {0, 15}}},
        {"PixelDataInput", {c.pipe.input, {0, VIC2::PipelineSize - 1}}},
        {"PixelDataOutput", {c.pipe.output, {0, VIC2::PipelineSize - 1}}},
    };
    // Each entry holds the key, the value, the low and the high limit. With several values out of
    // range, the one listed first is reported.
    for (const auto& [key, check] : ranges)
        if (!In(check.first, check.second.first, check.second.second))
            return fault(key, check.first, check.second.first, check.second.second);
    // Only bits 14 and 15 may be set. $4001 leaves 1 after the mask and is refused, $8000 leaves
    // 0.
    if ((g.VICBankAddress & ~0xC000) != 0)
        return {"VICBankAddress", g.VICBankAddress, "$0000, $4000, $8000 or $C000"};
    // The pipeline is checked slot by slot, and the fault names the slot, so a bad record in slot
    // 2 is reported as "Pixeldata2 > Color".
    for (int32_t i = 0; i < VIC2::PipelineSize; ++i)
        if (!ValidColourRecord(c.pipe.colour[i]))
            return {"Pixeldata" + std::to_string(i) + " > Color", c.pipe.colour[i], "0 to 15, or 128 to 131"};
    // For a configuration load these are the loaded sprites. In restoreState they are still the
    // chip's own, since the sprite chunks are read and checked after this call.
    for (int32_t n = 0; n < 8; ++n)
        if (!Sprite::isValid(c.sprites[n]))
            return {"Sprite" + std::to_string(n), 0, "a sprite's ranges"};
    // An empty key tells the caller that no fault was found.
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Configuration tree

VicStateCandidate VIC2::captureState() const
{
    // The copy starts from the running chip, so a field that a loader does not fill keeps its
    // present value. The frame ring is left out because of its size; both loaders handle the
    // pictures themselves.
    VicStateCandidate c{regs_, timing_, pipe_, lines_, {}};
    for (int32_t n = 0; n < 8; ++n)
        c.sprites[n] = sprites_[n]->s;
    return c;
}

// The write position, the display-mode row and the handler table follow the loaded
// state at once, so that a state restored in mid-line goes on drawing that line.
void VIC2::applyState(const VicStateCandidate& c)
{
    // Nothing is checked here: the candidate must have passed CheckState, as its values become
    // indices at once. The plain state is copied first, because the calls further down derive
    // tables and masks from it.
    regs_ = c.regs;
    updateFills();
    timing_ = c.timing;
    pipe_ = c.pipe;
    lines_ = c.lines;
    for (int32_t n = 0; n < 8; ++n)
        sprites_[n]->s = c.sprites[n];
    // Y positions were replaced without passing through a register write. This makes the next DMA
    // check that needs the Y line bitmap rebuild it before looking a line up.
    spriteYChanged_ = true;
    // A loaded sprite may carry YExpandClearedIn15. clearCrunch returns early while this flag is
    // clear, so without it the mark would stay and mix MCBASE on a later line.
    crunchRequested_ = true;
    // The handler table and the sprite load positions both follow IsNTSC, so timing_ must already
    // hold the loaded value. Sprite 0, for instance, loads at X 355, or at 363 with IsNTSC set.
    table_ = timing_.IsNTSC ? ntscTable() : palTable();
    installSteps();
    eventHalf_ = 0;
    selectSpriteLoadX();
    // The masks for display, DMA and running shifters are not saved. They are rebuilt from the
    // sprite states copied above, so this has to come after that loop.
    updateSpriteMasks();
    updateEventWindows();
    moveWritePosition(timing_.FrameDone ? 0 : timing_.Rasterline);
    selectModeRow();
    forgetFetches();
    // A write still pending and a collision read under way belong to the state just replaced;
    // kept, they would act on the loaded one.
    lateWrite_.pending = false;
    collisionRead_ = {};
    sampleRenderMode();
}

bool VIC2::loadConfiguration(ConfigurationMap& map)
{
    // All reading goes into this copy. Each refusal below simply returns, and the chip goes on
    // with its registers, timing and pictures untouched.
    VicStateCandidate c = captureState();
    ConfigurationLoader loader(map);
    c.timing.CurrentScreenBuffer = 0;  // missing means buffer 0
    VisitState(c.regs, c.timing, loader);
    if (loader.Refused())
        return false;  // the first value beyond its range is named

    // The buffer is filled with the present entries before each GetData, so that bytes the map
    // does not supply unpack to what was there before.
    uint8_t bytes[LineBufferBytes];
    PackLineBuffer(c.lines.BufferColorMatrix, bytes);
    map.GetData("BufferColorMatrix", bytes, sizeof bytes);
    UnpackLineBuffer(bytes, c.lines.BufferColorMatrix);
    PackLineBuffer(c.lines.BufferVideoMatrix, bytes);
    map.GetData("BufferVideoMatrix", bytes, sizeof bytes);
    UnpackLineBuffer(bytes, c.lines.BufferVideoMatrix);

    // A missing sprite map is accepted and leaves that sprite as it is; a map that is present but
    // refused ends the whole load.
    for (int32_t n = 0; n < 8; ++n)
        if (ConfigurationMap* child = map.FindMap("Sprite" + std::to_string(n)))
            if (!Sprite::loadInto(*child, c.sprites[n]))
                return false;
    for (int32_t i = 0; i < PipelineSize; ++i)
        if (const ConfigurationMap* child = map.FindMap("Pixeldata" + std::to_string(i))) {
            // The flag is read as a byte and not straight into the bool, so that a value such as 2
            // can still be told from 1 and refused.
            uint8_t foreground = c.pipe.foreground[i];
            // Starting from i makes a record without "Index" pass the comparison below, while a
            // stored number that differs is refused.
            uint8_t slot = static_cast<uint8_t>(i);
            child->GetByte("Color", c.pipe.colour[i]);
            child->GetByte("Foreground", foreground);
            child->GetByte("Index", slot);
            c.pipe.foreground[i] = foreground != 0;
            if (foreground > 1)
                return child->Refuse("Foreground", FormatString("is out of range: %u (0 to 1)", foreground));
            if (slot != i)  // the ring order is fixed: a record is its own slot
                return child->Refuse("Index", FormatString("is %u in the record of slot %d", slot, i));
        }
    // Unlike most other values, the two pipeline positions fall back to 0 when their keys are
    // missing, not to the chip's present ones.
    c.pipe.input = 0;
    c.pipe.output = 0;
    map.GetInt("PixelDataInput", c.pipe.input);
    map.GetInt("PixelDataOutput", c.pipe.output);

    // Frame buffers must hold a whole frame each (measured in place, not copied: the
    // ring's text runs to 8 MB).
    for (int32_t i = 0; i < FrameRing; ++i) {
        // A missing buffer gives null and is accepted. One that is present must have two
        // characters of text for each byte of a frame, and it is measured before anything is
        // applied.
        const ConfigurationAttribute* frame = ConfigurationMap::AsAttribute(map.Find(ScreenBufferKey(i)));
        if (frame && frame->TextSize() != 2u * FrameBytes)
            return map.Refuse(ScreenBufferKey(i), FormatString("holds %zu bytes, not a frame of %d",
                                                               frame->TextSize() / 2, FrameBytes));
    }
    // The visitor has already checked single values. This adds the geometry, the bank address, the
    // pipeline and the sprites, and it is the last point at which the load can be refused.
    const StateFault fault = CheckState(c);
    if (!fault.key.empty())
        return map.Refuse(fault.key, FormatString("is out of range: %d (%s)", fault.value, fault.range.c_str()));

    applyState(c);
    // The pictures go straight into the ring without a copy in between. That is possible because
    // their sizes were checked above and no refusal can follow.
    for (int32_t i = 0; i < FrameRing; ++i)
        map.GetData(ScreenBufferKey(i), frames_.get() + static_cast<size_t>(i) * FrameBytes, FrameBytes);
    return true;
}

void VIC2::saveConfiguration(ConfigurationMap& map)
{
    // VisitState takes plain references so that it can also load. The saver therefore gets copies,
    // and the chip's own state cannot be changed by saving.
    Registers g = regs_;
    Timing t = timing_;
    ConfigurationSaver saver(map);
    VisitState(g, t, saver);
    for (int32_t i = 0; i < FrameRing; ++i)
        map.SetData(ScreenBufferKey(i), getFrameBuffer(i), FrameBytes);
    uint8_t bytes[LineBufferBytes];
    PackLineBuffer(lines_.BufferColorMatrix, bytes);
    map.SetData("BufferColorMatrix", bytes, sizeof bytes);
    PackLineBuffer(lines_.BufferVideoMatrix, bytes);
    map.SetData("BufferVideoMatrix", bytes, sizeof bytes);
    for (int32_t n = 0; n < 8; ++n)
        sprites_[n]->saveConfiguration(*map.AddMap("Sprite" + std::to_string(n)));
    // Slots are written in ring order with their own number, the form that loadConfiguration
    // requires.
    for (int32_t i = 0; i < PipelineSize; ++i) {
        ConfigurationMap* child = map.AddMap("Pixeldata" + std::to_string(i));
        child->SetByte("Color", pipe_.colour[i]);
        child->SetByte("Foreground", pipe_.foreground[i] ? 1 : 0);
        child->SetByte("Index", static_cast<uint8_t>(i));
    }
    map.SetInt("PixelDataInput", pipe_.input);
    map.SetInt("PixelDataOutput", pipe_.output);
}

// ---------------------------------------------------------------------------
// Recorder chunks

void VIC2::saveState(PlaybackRecorder& r)
{
    const Registers& g = regs_;
    const Timing& t = timing_;
    // The order and width of the writes are the format: no keys are stored, so restoreState must
    // read the same fields in the same sequence. A field moved or added on one side alone shifts
    // all that follow it.
    r.BeginChunk(ChunkTag);
    r.WriteByte(t.FrameDone ? 1 : 0);
    r.WriteFlags8(t.IsNTSC, t.DENSetIn30, t.LastBadLineCondition, g.VerticalBorderFlipFlop, g.MainBorderFlipFlop, t.BA,
                  t.IsBadLineCondition, g.DisplayEnabled);
    r.WriteFlags8(g.Lines25, g.ExtendedColorMode, g.BitmapMode, g.MultiColorMode, g.Columns40,
                  g.RasterLineInterruptEnabled, g.SpriteBackgroundColInterruptEnabled,
                  g.SpriteSpriteColInterruptEnabled);
    // Bits 1 and 16 came later: older states read them as clear.
    r.WriteByte((g.LightpenInterruptEnabled ? 1 : 0) | (g.VerticalBorderPending ? 2 : 0) | (g.LightPenLow ? 4 : 0) |
                (g.LightPenTriggered ? 8 : 0) | (g.VerticalBorderPendingClear ? 16 : 0));
    for (int32_t v : {t.VCBase, t.VC, t.RC, t.VMLI})
        r.WriteInt32(static_cast<uint32_t>(v));
    r.WriteByte(static_cast<uint8_t>(t.State));
    r.WriteInt32(static_cast<uint32_t>(t.CurrentScreenBuffer));
    // Only the current frame is recorded, not the whole ring, and restoreState puts it back into
    // the buffer named by CurrentScreenBuffer.
    r.WriteScreen(getCurrentFrame());
    uint8_t bytes[LineBufferBytes];
    PackLineBuffer(lines_.BufferColorMatrix, bytes);
    r.WriteBlock(bytes, sizeof bytes);
    PackLineBuffer(lines_.BufferVideoMatrix, bytes);
    r.WriteBlock(bytes, sizeof bytes);
    // FrameCount is unsigned and goes through int32_t only to share this list. The casts keep all
    // 32 bits, so $FFFFFFFF travels as -1 and is restored unchanged.
    for (int32_t v : {t.xResolution, t.yResolution, t.RasterHalfCyclesPerLine, t.MaxXCoord, t.FirstXCoord, t.XCoord,
                      t.Rasterline, t.RasterCycle, g.GraphicsMode, t.SpriteBACount, g.CurrentTopBorder,
                      g.CurrentBottomBorder, g.CurrentLeftBorder, g.CurrentRightBorder, g.VICBankIndex,
                      static_cast<int32_t>(t.FrameCount), g.ControlRegister11, g.ControlRegister12,
                      g.InterruptEnabledMask, g.InterruptRegister, g.ColorBorder, g.ColorBackground[0],
                      g.ColorBackground[1], g.ColorBackground[2], g.ColorBackground[3], g.FirstLineOffset,
                      g.ControlRegister16, g.FirstColumnOffset, g.SpriteVisibleMask, g.SpriteSpriteCollisionMask,
                      g.SpriteBackgroundCollisionMask, g.ControlRegister18, g.BaseAddressColorMemory,
                      g.BaseAddressScreenMemory, g.BaseAddressCharMemory, g.BaseAddressBitmap, g.VICBankAddress})
        r.WriteInt32(static_cast<uint32_t>(v));
    for (int32_t v : g.SpritePositionX)
        r.WriteInt32(static_cast<uint32_t>(v));
    for (int32_t v : g.SpritePositionY)
        r.WriteInt32(static_cast<uint32_t>(v));
    for (int32_t v : {g.SpritesMultiColor, g.SpritePriorityMask, g.SpriteMultiColor0, g.SpriteMultiColor1,
                      g.ControlRegister10, g.ControlRegister17, g.ControlRegister1D, g.RasterLineInterruptRegister,
                      g.FirstLineOffsetLast})
        r.WriteInt32(static_cast<uint32_t>(v));
    for (int32_t i = 0; i < PipelineSize; ++i) {
        r.WriteByte(pipe_.colour[i]);
        r.WriteByte(pipe_.foreground[i] ? 1 : 0);
        // The slot number carries no new information, but restoreState compares it with its own
        // count, so a stream that has slipped out of step is noticed.
        r.WriteByte(static_cast<uint8_t>(i));
    }
    r.WriteByte(static_cast<uint8_t>(pipe_.input));
    r.WriteByte(static_cast<uint8_t>(pipe_.output));
    r.WriteEnd();
    r.EndChunk();

    // The sprites follow in ascending order after the main chunk has been closed; restoreState
    // expects exactly this order.
    for (int32_t n = 0; n < 8; ++n) {
        r.BeginChunk(SpriteChunkTag(n));
        sprites_[n]->saveState(r);
        r.EndChunk();
    }
}

bool VIC2::restoreState(PlaybackRecorder& r)
{
    if (r.ReadChunkHeader() != ChunkTag) {
        trace_->TraceError(TraceModuleVic, "restoreState(6569)");
        return false;
    }
    // Fields that the chunk does not carry, such as MatrixLatch and OutsideLatch, keep the values
    // they have in the running chip.
    VicStateCandidate c = captureState();
    Registers& g = c.regs;
    Timing& t = c.timing;
    auto i32 = [&r]() { return static_cast<int32_t>(r.ReadInt32()); };

    t.FrameDone = r.ReadByte() != 0;
    r.ReadFlags8(&t.IsNTSC, &t.DENSetIn30, &t.LastBadLineCondition, &g.VerticalBorderFlipFlop, &g.MainBorderFlipFlop,
                 &t.BA, &t.IsBadLineCondition, &g.DisplayEnabled);
    r.ReadFlags8(&g.Lines25, &g.ExtendedColorMode, &g.BitmapMode, &g.MultiColorMode, &g.Columns40,
                 &g.RasterLineInterruptEnabled, &g.SpriteBackgroundColInterruptEnabled,
                 &g.SpriteSpriteColInterruptEnabled);
    // These flags share one byte, with the bits saveState gave them: $12 sets
    // VerticalBorderPending (2) and VerticalBorderPendingClear (16) and leaves the other three
    // clear.
    const uint8_t lateFlags = r.ReadByte();
    g.LightpenInterruptEnabled = lateFlags & 1;
    g.VerticalBorderPending = lateFlags & 2;
    g.LightPenLow = lateFlags & 4;
    g.LightPenTriggered = lateFlags & 8;
    g.VerticalBorderPendingClear = lateFlags & 16;
    for (int32_t* v : {&t.VCBase, &t.VC, &t.RC, &t.VMLI})
        *v = i32();
    t.State = r.ReadByte();
    t.CurrentScreenBuffer = i32();

    const uint16_t width = r.ReadInt16();
    const uint16_t height = r.ReadInt16();
    r.ReadByte();  // screen record version
    // The picture waits here until the whole chunk has been checked, so a refused chunk does not
    // disturb the frame on display.
    std::vector<uint8_t> frame(FrameBytes);
    // The recorded size must match before any pixels are read, since the vector holds exactly one
    // frame. On a mismatch reading goes on, but ok stays false and the values end in the discarded
    // copy.
    bool ok = width == FrameStride && height == FrameLines;
    if (ok)
        r.ReadScreen(frame.data(), width, height);

    // Cleared first, so that unpacking after a skipped or short read works on defined bytes; ok
    // then keeps the result from being used.
    uint8_t bytes[LineBufferBytes] = {};
    ok = ok && r.ReadBlock(bytes, sizeof bytes) == LineBufferBytes;
    UnpackLineBuffer(bytes, c.lines.BufferColorMatrix);
    ok = ok && r.ReadBlock(bytes, sizeof bytes) == LineBufferBytes;
    UnpackLineBuffer(bytes, c.lines.BufferVideoMatrix);

    int32_t frameCount = 0;
    for (int32_t* v : {&t.xResolution, &t.yResolution, &t.RasterHalfCyclesPerLine, &t.MaxXCoord, &t.FirstXCoord,
                       &t.XCoord, &t.Rasterline, &t.RasterCycle, &g.GraphicsMode, &t.SpriteBACount,
                       &g.CurrentTopBorder, &g.CurrentBottomBorder, &g.CurrentLeftBorder, &g.CurrentRightBorder,
                       &g.VICBankIndex, &frameCount, &g.ControlRegister11, &g.ControlRegister12,
                       &g.InterruptEnabledMask, &g.InterruptRegister, &g.ColorBorder, &g.ColorBackground[0],
                       &g.ColorBackground[1], &g.ColorBackground[2], &g.ColorBackground[3], &g.FirstLineOffset,
                       &g.ControlRegister16, &g.FirstColumnOffset, &g.SpriteVisibleMask,
                       &g.SpriteSpriteCollisionMask, &g.SpriteBackgroundCollisionMask, &g.ControlRegister18,
                       &g.BaseAddressColorMemory, &g.BaseAddressScreenMemory, &g.BaseAddressCharMemory,
                       &g.BaseAddressBitmap, &g.VICBankAddress})
        *v = i32();
    t.FrameCount = static_cast<uint32_t>(frameCount);
    for (int32_t& v : g.SpritePositionX)
        v = i32();
    for (int32_t& v : g.SpritePositionY)
        v = i32();
    for (int32_t* v : {&g.SpritesMultiColor, &g.SpritePriorityMask, &g.SpriteMultiColor0, &g.SpriteMultiColor1,
                       &g.ControlRegister10, &g.ControlRegister17, &g.ControlRegister1D,
                       &g.RasterLineInterruptRegister, &g.FirstLineOffsetLast})
        *v = i32();
    for (int32_t i = 0; i < PipelineSize; ++i) {
        c.pipe.colour[i] = r.ReadByte();
        c.pipe.foreground[i] = r.ReadByte() != 0;
        // Once ok is false the slot byte is no longer read. The positions that follow are then
        // wrong, but the chunk is refused in any case.
        ok = ok && r.ReadByte() == i;  // the ring order is fixed
    }
    c.pipe.input = r.ReadByte();
    c.pipe.output = r.ReadByte();
    // The marker has to be consumed so that the next header read begins at the first sprite chunk.
    r.ReadUInt64();  // end marker

    // One test after all the reads covers wrong sizes, a stream that ended early and values out of
    // range. Until here only the copy and the local frame were written.
    if (!ok || r.ReadOverrun() || !CheckState(c).key.empty()) {
        trace_->TraceError(TraceModuleVic, "restoreState(6569): state out of range, not restored");
        return false;
    }
    applyState(c);
    // This follows applyState because it uses the restored buffer number, which CheckState has
    // limited to the ring.
    std::memcpy(frames_.get() + static_cast<size_t>(timing_.CurrentScreenBuffer) * FrameBytes, frame.data(), FrameBytes);

    for (int32_t n = 0; n < 8; ++n) {
        if (r.ReadChunkHeader() != SpriteChunkTag(n))
            return false;
        // The sprite is read into a copy, so a chunk that fails its checks leaves this sprite's
        // state as it was.
        Sprite::State s = sprites_[n]->s;
        if (!Sprite::readState(r, s)) {
            trace_->TraceError(TraceModuleVic, "restoreState(SPR%d): state out of range, not restored", n);
            return false;
        }
        sprites_[n]->s = s;
        spriteYChanged_ = true;
        gatherArmedLines();
        armSpriteSlots();
        crunchRequested_ = true;
        // applyState built these masks from the sprites' earlier states. They are rebuilt after
        // each sprite, so the display and DMA bits match the state just installed.
        updateSpriteMasks();
    }
    return true;
}
