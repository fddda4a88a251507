/*
 * Turns the number held by a menu element into the text shown for it. GetValueText takes the value
 * from an integer or decimal element, adds the video standard and monitor size as context, and
 * hands both to FormatValueText, which chooses a formula by element id. Colours, registers,
 * channels and transposition go through small helpers that depend only on their argument and, for
 * colours, the menu's text table.
 */
#include "app/ValueTexts.h"

#include "core/String.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUITextTable.h"
#include "app/MainApplication.h"

namespace zarn::valuetext {

namespace {

// The SID's oscillator runs at the machine's clock; a frequency value is the 24-bit
// accumulator's step per cycle.
constexpr double NtscSidClock = 1023000.0;
constexpr double PalSidClock = 985248.0;
constexpr double AccumulatorScale = 5.960464477539063e-8;  // 2^-24

std::string ColourName(int32_t colour)
{
    if (colour < 0)
        return ZARNMenu::GetGUIText("NoTransparent");
    // The number is padded to two digits to form the lookup key, so 5 asks for "Color05".
    return ZARNMenu::GetGUIText(FormatString("Color%02d", colour));
}

}  // namespace

std::string MidiRegisterText(int32_t offset)
{
    // The mask keeps the address within DE00 to DE0F: offset 16 wraps to 0xDE00.
    return FormatString("0x%04X", 0xDE00 + (offset & 0x0F));
}

std::string MidiChannelText(int32_t channel)
{
    if (channel < 0)
        return "Off";
    if (channel == 0)
        return "All";
    return FormatString("%3d", channel);
}

std::string TransposeText(int32_t semitones)
{
    // Zero is handled apart because %+3d would print it as " +0"; 7 gives " +7".
    if (semitones == 0)
        return "  0";
    return FormatString("%+3d", semitones);
}

std::string CartridgeClockText(int32_t clock)
{
    return clock == 0 ? "1Mhz+Divider" : "2Mhz";
}

std::string CartridgeInterruptText(int32_t line)
{
    return line == 0 ? "IRQ" : "NMI";
}

std::string FormatValueText(int32_t id, int32_t v, float f, const Context& context)
{
    switch (id) {
    case 1260:
    case 1261:
    case 1262: {
        // One waveform period is 2^24 accumulator steps, so with the PAL clock 7493 shows as
        // "440.0Hz (7493)".
        const double clock = context.ntsc ? NtscSidClock : PalSidClock;
        return FormatString("%.1lfHz (%d)", static_cast<double>(v) * clock * AccumulatorScale, v);
    }
    case 1276:
        // The sum is an integer, so ".0" is literal text: 5 gives "50.0Hz (5)".
        return FormatString("%d.0Hz (%d)", 30 + 4 * v, v);
    case 1281:
    case 1282:
    case 1283:
        // Full scale is 4095, which gives 100.0%.
        return FormatString("%.1f%% (%d)", v / 40.95, v);
    case 1302:
        return v == 0 ? "\u221E" : FormatString("%dmin", v);
    case 1305:
        // 0 gives the formatter's infinity: the menu keeps the interval at 1 or more.
        return FormatString("%.1f/s", 25.0 / static_cast<double>(v));
    case 1306:
        return FormatString("%d%%", v);
    case 1320:
        return FormatString("%.2f\" (%.1fcm)", f, f * 2.54);
    case 1321:
        return FormatString("%.1f\" (%.1fcm)", f, f * 2.54);
    case 1322:
        return FormatString("%.1f%%", f);
    case 1323:
    case 1324:
        return FormatString("%.1f", f);
    case 1325:
        return FormatString("%.1f (%.1f\"x%.1f\")", f, context.monitorWidthInches, context.monitorHeightInches);
    case 1332: case 1333: case 1334: case 1335: case 1336: case 1337: case 1338: case 1339:
        return ColourName(v);
    case 1360: case 1361: case 1362: case 1363:
        return MidiRegisterText(v);
    case 1366: case 1370: case 1371: case 1372: case 1373: case 1374: case 1375:
        return MidiChannelText(v);
    case 1367: case 1368: case 1369:
        return TransposeText(v);
    case 1405:
        // Splits by 60: 125 becomes "02:05".
        return FormatString("%02d:%02d", v / 60, v % 60);
    case 1407:
        return FormatString("%d bpm", v);
    case 1531:
        // The value counts tenths of a second: 754 becomes "1:15.400".
        return FormatString("%d:%02d.%03d", v / 600, (v / 10) % 60, (v % 10) * 100);
    default:
        return "Unknown Element";
    }
}

}  // namespace zarn::valuetext

std::string MainApplication::GetValueText(const std::shared_ptr<ZARNMenu::GUIElement>& element)
{
    if (!element)
        return "Unknown Element";
    // Only the variable matching the element's type is filled; the other stays zero, and the id's
    // formula must read the right one.
    int32_t intValue = 0;
    float floatValue = 0.0f;
    if (auto number = std::dynamic_pointer_cast<ZARNMenu::GUIElementNumberInt>(element))
        intValue = number->GetValue();
    else if (auto decimal = std::dynamic_pointer_cast<ZARNMenu::GUIElementNumberFloat>(element))
        floatValue = decimal->GetValue();
    zarn::valuetext::Context context;
    context.ntsc = ntsc_;
    context.monitorWidthInches = monitorWidthInches_.load(std::memory_order_relaxed);
    context.monitorHeightInches = monitorHeightInches_.load(std::memory_order_relaxed);
    return zarn::valuetext::FormatValueText(element->GetId(), intValue, floatValue, context);
}
