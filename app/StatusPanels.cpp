/*
 * Draws the status panels for processor, keyboard ports, recorder, MIDI, drives and template
 * editor from value structs that the caller passes in for each draw. The object keeps what has to
 * last between draws: the sampled clock rate, the instruction history, the pulse stamps, the icon
 * opacities and the disc angle. Time arrives as `now` in milliseconds, while the MIDI icons fade
 * by one step per draw. The history is the one part under a lock, because GetHistory copies it
 * out. FillPanelFormat uses none of this state; it turns format strings and values into the lines
 * of the template panel.
 */
#include "app/StatusPanels.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/ValueTexts.h"
#include "core/OpcodeInfoTable.h"
#include "core/String.h"

namespace zarn::panels {

namespace {

// Cycles per second that count as 100 % in DrawCpuPanel; the measured rate itself does not depend
// on them.
constexpr double PalCpuClock = 985249.0;
constexpr double NtscCpuClock = 1022727.0;

// C64 key names by port A line (column) and port B line (row).
constexpr const char* KeyNames[8][8] = {
    {"DEL", "RET", "CSRR", "F7", "F1", "F3", "F5", "CSRDn"},
    {"3", "W", "A", "4", "Z", "S", "E", "LSh"},
    {"5", "R", "D", "6", "C", "F", "T", "X"},
    {"7", "Y", "G", "8", "B", "H", "U", "V"},
    {"9", "I", "J", "0", "M", "K", "O", "N"},
    {"+", "P", "L", "-", ".", ":", "@", ","},
    {"\u00A3", "*", ";", "HOME", "RSh", "=", "^", "/"},
    {"1", "<-", "CTRL", "2", "SPACE", "C=", "Q", "STOP"},
};

const char* bit(bool on) { return on ? "1" : "0"; }

// Replaces in place and continues behind the inserted text, so a replacement that contains `from`
// is not expanded again. `from` must not be empty, because an empty string is found at every
// position.
void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// ---------------------------------------------------------------- processor

std::string StatusPanels::InstructionText(const CpuValues& cpu)
{
    const OpcodeInfo& info = OpcodeInfoTable[cpu.opcode];
    // A length of 0 marks an opcode without an implementation; such an entry's template is not
    // used.
    if (info.length == 0)
        return FormatString("Not implemented opcode[%02X] at[%04X]", cpu.opcode, cpu.pc);
    // The assembler template names the operand bytes %1 and %2.
    std::string text = info.mnemonic;
    // The length counts the opcode byte too: three bytes fill %1 and %2 from operands[0] and
    // operands[1], one byte leaves the template as it is. With operands 0x34 and 0x12, %1 becomes
    // 34 and %2 becomes 12. The inserted hex digits contain no percent sign, so the second pass
    // cannot match them.
    for (int32_t k = 1; k < info.length && k <= 2; ++k)
        replaceAll(text, FormatString("%%%d", k), FormatString("%02X", cpu.operands[static_cast<size_t>(k - 1)]));
    return text;
}

// Updates the rate and the history before drawing, so both advance only when the panel is drawn.
void StatusPanels::DrawCpuPanel(PanelDrawer& drawer, const CpuValues& cpu, bool ntsc, uint64_t now)
{
    // A new rate is taken once more than 1000 ms have passed; until then the last one stays on
    // screen, which keeps the figure steady.
    if (now - rateTick_ > 1000) {
        const uint64_t elapsed = now - rateTick_;
        // 1,970,498 cycles in 2000 ms give 985,249 per second, shown as 0.99MHz and, for PAL,
        // 100.0%. A cycle counter that went backwards gives 0 for this sample, since the unsigned
        // difference would wrap to a huge number.
        cyclesPerSecond_ = cpu.cycle >= rateCycle_ ? (cpu.cycle - rateCycle_) * 1000 / elapsed : 0;
        rateCycle_ = cpu.cycle;
        rateTick_ = now;
    }

    // At most one line is added per draw, and only when the PC differs from the last one recorded.
    // The history is therefore a sampling of the program and not a full trace; a PC that stays put
    // adds nothing.
    if (cpu.pc != lastPc_) {
        std::string line = InstructionText(cpu);
        // The text is built before the lock is taken, so GetHistory waits only for the list
        // change.
        std::lock_guard<std::mutex> lock(historyLock_);
        history_.push_back(std::move(line));
        while (history_.size() > HistoryLines)
            history_.pop_front();
        lastPc_ = cpu.pc;
    }

    const double rate = static_cast<double>(cyclesPerSecond_);
    const double clock = ntsc ? NtscCpuClock : PalCpuClock;
    drawer.Text(FormatString("Cycle %llu %.2lfMHz %.1lf%%", static_cast<unsigned long long>(cpu.cycle),
                             rate / 1000000.0, rate / clock * 100.0),
                PanelFont::Value, {2, 0, 282, 12}, PanelInk::Black);
    // The B column always shows 1: B is no flip-flop of the chip, only a bit of a pushed status.
    drawer.Text(FormatString("PC    A   X   Y   SP   CZIDBVN\n$%04X $%02X $%02X $%02X $%02X  %s%s%s%s1%s%s", cpu.pc,
                             cpu.a, cpu.x, cpu.y, cpu.s, bit(cpu.c), bit(cpu.z), bit(cpu.i), bit(cpu.d), bit(cpu.v),
                             bit(cpu.n)),
                PanelFont::Value, {2, 26, 282, 46}, PanelInk::Black);
    {
        std::lock_guard<std::mutex> lock(historyLock_);
        // Oldest line on top, 13 pixels apart. Black goes to the last slot, which is the newest
        // line once the history is full; while it is still filling, its lines are all grey.
        for (size_t i = 0; i < history_.size(); ++i) {
            const float top = 62.0f + 13.0f * static_cast<float>(i);
            drawer.Text(history_[i], PanelFont::Small, {2, top, 182, top + 12.0f},
                        i == HistoryLines - 1 ? PanelInk::Black : PanelInk::DimGrey);
        }
    }
    if (cpu.irqPending)
        drawer.Text("IRQ", PanelFont::Small, {200, 62, 250, 74}, PanelInk::DarkRed);
    if (cpu.nmiPending)
        drawer.Text("NMI", PanelFont::Small, {200, 75, 250, 87}, PanelInk::DarkRed);
}

// Returns a copy, oldest line first, so the caller can use it without holding the lock.
std::vector<std::string> StatusPanels::GetHistory() const
{
    std::lock_guard<std::mutex> lock(historyLock_);
    return {history_.begin(), history_.end()};
}

// ---------------------------------------------------------------- keyboard ports

void StatusPanels::DrawCiaPortsPanel(PanelDrawer& drawer, const PortValues& ports, bool machine, uint64_t now)
{
    if (!machine)
        return;
    for (int32_t i = 0; i < 8; ++i) {
        const RectF box{3.0f, 6.0f + 12.0f * i, 35.0f, 18.0f + 12.0f * i};
        drawer.Text(FormatString("PB%d", i), PanelFont::Small, box, PanelInk::Black);
        uint64_t& stamp = portBStamps_[static_cast<size_t>(i)];
        // Port lines are active low: a 0 bit means the row is pulled down.
        const bool low = (ports.portB & (1u << i)) == 0;
        if (low || now - stamp < 1000) {
            // A line held low pulses from 1 down to 0 once a second; a released one fades.
            float width = 1.0f;
            // The stamp marks the start of a pulse, so 250 ms into it the outline is 0.75 wide.
            // When the pulse is over and the line is still low, the stamp restarts it at full
            // width. A released line no longer renews its stamp and disappears when the running
            // pulse ends.
            if (now - stamp <= 1000)
                width = static_cast<float>(stamp + 1000 - now) / 1000.0f;
            else
                stamp = now;
            drawer.Outline(box, PanelInk::Black, width);
        }
    }
    for (int32_t j = 0; j < 8; ++j) {
        const RectF box{32.0f + 32.0f * j, -6.0f, 64.0f + 32.0f * j, 6.0f};
        drawer.Text(FormatString("PA%d", j), PanelFont::Small, box, PanelInk::Black);
        uint64_t& stamp = portAStamps_[static_cast<size_t>(j)];
        // A column counts as driven only if its direction bit is 1 (output) and its latch bit is
        // 0; an input bit does not count, whatever the latch holds.
        const bool drivenLow = (ports.ddrA & (1u << j)) != 0 && (ports.latchA & (1u << j)) == 0;
        if (drivenLow || now - stamp < 200) {
            drawer.Outline(box, PanelInk::Black, 1.0f);
            // The stamp is renewed only after it has run out, not on every draw. A column seen low
            // just once thus stays outlined for up to 200 ms, which keeps short keyboard scan
            // pulses visible.
            if (drivenLow && now - stamp > 200)
                stamp = now;
        }
    }
    for (int32_t t = 0; t < 8; ++t) {
        for (int32_t k = 0; k < 8; ++k) {
            const RectF cell{35.0f + 32.0f * k, 6.0f + 12.0f * t, 67.0f + 32.0f * k, 18.0f + 12.0f * t};
            // Rows and columns come as separate masks, and a cell is outlined where both have
            // their bit set. Row 1 with column 1 marks W, at x 67 and y 18.
            if ((ports.pressedRows & (1u << t)) && (ports.pressedColumns & (1u << k)))
                drawer.Outline(cell, PanelInk::Red, 1.2f);
            // The table is indexed column first, the reverse of the loop order.
            drawer.Text(KeyNames[k][t], PanelFont::Small, cell, PanelInk::Black);
        }
    }
}

// ---------------------------------------------------------------- recorder

void StatusPanels::DrawRecorderPanel(PanelDrawer& drawer, const RecorderValues& r, bool recorder, float width)
{
    if (!recorder)
        return;
    // The size is in units of 1,048,576 bytes: 1,572,864 bytes show as 1.500MB.
    drawer.Text(FormatString("%.3lfMB (%lld) D8[%lld]", static_cast<double>(r.streamBytes) / 1048576.0,
                             static_cast<long long>(r.frames), static_cast<long long>(r.drive8Tracks)),
                PanelFont::Value, {30, 6, 30 + width, 22}, PanelInk::Black);
    std::string state;
    switch (r.state) {
    case RecorderState::Recording: state = "Recording"; break;
    case RecorderState::Seeking: state = "Recover"; break;
    case RecorderState::Replaying: {
        const char* mode = r.mode == PlaybackMode::None           ? "Recovering"
                           : r.mode == PlaybackMode::PlayFromTarget ? "Playback (initialize)"
                                                                    : "Playback";
        // One cycle counts as one microsecond.
        const long long t = static_cast<long long>(r.sinceStart);
        // Minutes are not wrapped into hours. 83,456,000 cycles show as 1:23.456.
        state = FormatString("%s %lld:%02lld.%03lld", mode, t / 60000000, (t / 1000000) % 60, (t / 1000) % 1000);
        break;
    }
    case RecorderState::Idle: break;
    }
    // The idle state leaves the text empty, so no second line is drawn.
    if (!state.empty())
        drawer.Text(state, PanelFont::Value, {30, 22, 30 + width, 38}, PanelInk::Black);
}

// ---------------------------------------------------------------- MIDI

void StatusPanels::DrawMidiPanel(PanelDrawer& drawer, const MidiValues& midi, float width)
{
    // Activity sets an opacity to full, and the draws that follow lower it again. The speed of the
    // fade thus depends on how often the panel is drawn, not on `now`.
    if (midi.sent)
        sentOpacity_ = 1.0f;
    if (midi.received)
        receivedOpacity_ = 1.0f;
    if (midi.error)
        errorOpacity_ = 1.0f;
    drawer.Icon(IconMidiSent, {50, 0, 75, 25}, sentOpacity_);
    // Drawn first and lowered afterwards, so new activity shows at full strength for one draw. The
    // steps stop at or just below 0.15, so the icon stays faintly visible at rest.
    if (sentOpacity_ > 0.15f)
        sentOpacity_ -= 0.04f;
    drawer.Icon(IconMidiReceived, {75, 0, 100, 25}, receivedOpacity_);
    if (receivedOpacity_ > 0.15f)
        receivedOpacity_ -= 0.04f;
    // Unlike the two icons before it, the error icon vanishes completely: from 1.0 it takes about
    // 40 draws in steps of 0.02 to reach the limit.
    if (errorOpacity_ > 0.2f) {
        drawer.Icon(IconMidiError, {100, 0, 125, 25}, errorOpacity_);
        errorOpacity_ -= 0.02f;
    }

    drawer.Text(FormatString("CH%02d", midi.channel), PanelFont::Value, {4, 6, 4 + width, 22}, PanelInk::Black);

    using namespace zarn::valuetext;
    const RectF box{130, 0, 130 + width, 60};
    // The SID details take precedence when both flags are set, as the two texts share one box.
    if (midi.sidShown) {
        drawer.Text(FormatString("%s\nTranspose: %s %s %s\nChannels:\nControl:   %s %s %s\nPlay:      %s %s %s",
                                 midi.sidTitle.c_str(), TransposeText(midi.transposes[0]).c_str(),
                                 TransposeText(midi.transposes[1]).c_str(), TransposeText(midi.transposes[2]).c_str(),
                                 MidiChannelText(midi.controlChannels[0]).c_str(),
                                 MidiChannelText(midi.controlChannels[1]).c_str(),
                                 MidiChannelText(midi.controlChannels[2]).c_str(),
                                 MidiChannelText(midi.playChannels[0]).c_str(),
                                 MidiChannelText(midi.playChannels[1]).c_str(),
                                 MidiChannelText(midi.playChannels[2]).c_str()),
                    PanelFont::Small, box, PanelInk::Black);
    } else if (midi.cartridgeShown) {
        drawer.Text(FormatString("%s\nRegisters:\nControl:  %s  Tx: %s\nStatus:   %s  Rx: %s\nFrequency: %s  IRQ: %s",
                                 midi.cartridgeTitle.c_str(), MidiRegisterText(midi.regControl).c_str(),
                                 MidiRegisterText(midi.regTx).c_str(), MidiRegisterText(midi.regStatus).c_str(),
                                 MidiRegisterText(midi.regRx).c_str(), CartridgeClockText(midi.clock).c_str(),
                                 CartridgeInterruptText(midi.interrupt).c_str()),
                    PanelFont::Small, box, PanelInk::Black);
    }
}

// ---------------------------------------------------------------- drives

std::string StatusPanels::TrackText(int32_t halfTrack, int32_t sector)
{
    // 255 stands for no known head position. Otherwise two half-tracks make one track, counted
    // from 1: 34 with sector 0 gives "18  00" and 35 gives "18# 00".
    if (halfTrack == 255)
        return " - ";
    // An odd half-track lies between two tracks: "#" marks it.
    return FormatString((halfTrack & 1) ? "%02d# %02d" : "%02d  %02d", halfTrack / 2 + 1, sector);
}

void StatusPanels::DrawDriveStatusPanel(PanelDrawer& drawer, const DriveStatus& status, const DriveValues& drive,
                                        uint64_t now)
{
    const int32_t h = status.halfTrack;
    drawer.FillCircle({10, 14}, 8, status.power ? PanelInk::Red : PanelInk::DarkRed);
    drawer.FillCircle({32, 14}, 8, status.led ? PanelInk::Green : PanelInk::DarkGreen);
    drawer.Text(TrackText(h, drive.sector), PanelFont::Value, {52, 6, 136, 22}, PanelInk::Black);
    if (drive.headMode == 1)
        drawer.Icon(IconReading, {136, 0, 161, 25}, 1.0f);
    else if (drive.headMode == 2)
        drawer.Icon(IconWriting, {136, 0, 161, 25}, 1.0f);
    if (drive.writeProtected)
        drawer.Icon(IconProtected, {166, 0, 191, 25}, 1.0f);
    if (drive.discModified)
        drawer.Icon(IconModified, {196, 0, 221, 25}, 1.0f);
    drawer.Text(status.discName, PanelFont::Small, {2, 22, 282, 54}, PanelInk::Black);

    // The disc turns 20 degrees at a time, with more than 40 ms between steps however often the
    // panel is drawn. With the motor off it keeps its last angle.
    if (status.motor && now - discTick_ > 40) {
        discAngle_ += 20.0f;
        // After 340 the sum reaches 360 and starts again at 0; the limit just below a full turn
        // avoids relying on an exact float comparison.
        if (discAngle_ >= 359.0f)
            discAngle_ = 0.0f;
        discTick_ = now;
    }
    if (drawer.HasIcon(IconDisc)) {
        // The last argument, {267.5, 1.5}, is the centre of the icon's box.
        drawer.Icon(IconDisc, {238, -28, 297, 31}, 1.0f, discAngle_, {267.5f, 1.5f});
        // Half-tracks 0 to 84 spread over 22 pixels, so 42 puts the dot 11 pixels in. The
        // no-position value 255 is drawn at the start, since scaling it would move the dot about
        // 67 pixels.
        const float head = h == 255 ? 0.0f : static_cast<float>(h * 22.0 / 84.0);
        drawer.FillCircle({238.0f + head, 2.0f}, 2.0f, PanelInk::DimGrey);
    }
}

}  // namespace zarn::panels

// ---------------------------------------------------------------- 3D template editor

namespace zarn::panels {

// Fills printf-style directives from the list in order, converting each value to the type its
// directive asks for. A directive that cannot be filled stays as text and uses up no value, so the
// next valid one still gets it. Surplus values are ignored.
std::string FillPanelFormat(const std::string& format, const std::vector<PanelFormatValue>& values)
{
    std::string out;
    size_t next = 0;
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        size_t j = i + 1;
        std::string directive = "%";
        while (j < format.size() && std::strchr("-+ #0", format[j]))
            directive += format[j++];
        // Collects a run of digits and reports whether it has at most two. This limits width and
        // precision to 99, which the buffer for text further down relies on; %100d therefore stays
        // as text.
        const auto digits = [&](std::string& into) {
            size_t count = 0;
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
                into += format[j++];
                ++count;
            }
            return count <= 2;
        };
        bool valid = digits(directive);
        if (valid && j < format.size() && format[j] == '.') {
            directive += format[j++];
            valid = digits(directive);
        }
        // Length modifiers are dropped, because the argument type is decided here and not by the
        // format: %hd and %ld are both filled from a long long.
        while (j < format.size() && std::strchr("hlLqjzt", format[j]))
            ++j;
        // The zero for a format that ends early is tested before each strchr, since strchr would
        // find the terminator and report a match.
        const char conversion = j < format.size() ? format[j] : '\0';
        const bool integer = conversion && std::strchr("diouxXc", conversion);
        const bool real = conversion && std::strchr("eEfFgGaA", conversion);
        const bool text = conversion == 's';
        // Conversions outside the three sets, such as %n, and a * for the width end here. Only the
        // percent sign is copied; the loop then goes on with the next character as ordinary text.
        if (!valid || !(integer || real || text) || next >= values.size()) {
            out += format[i++];  // not a conversion we fill: the text as it is
            continue;
        }
        const PanelFormatValue& v = values[next++];
        // Text given to a numeric conversion is parsed from its start; text without a leading
        // number counts as 0.
        const double asReal = v.kind == PanelFormatValue::Kind::Real      ? v.real
                              : v.kind == PanelFormatValue::Kind::Integer ? static_cast<double>(v.integer)
                                                                          : std::strtod(v.text.c_str(), nullptr);
        char buffer[256];
        if (integer) {
            // Real values are cut toward zero: 7.9 through %03d prints 007.
            const long long n = v.kind == PanelFormatValue::Kind::Integer ? v.integer : static_cast<long long>(asReal);
            std::snprintf(buffer, sizeof buffer, (directive + (conversion == 'c' ? "c" : std::string("ll") + conversion)).c_str(),
                          conversion == 'c' ? static_cast<int>(n) : n);
            out += buffer;
        } else if (real) {
            std::snprintf(buffer, sizeof buffer, (directive + conversion).c_str(), asReal);
            out += buffer;
        } else {
            const std::string shown = v.kind == PanelFormatValue::Kind::Text      ? v.text
                                      : v.kind == PanelFormatValue::Kind::Integer ? std::to_string(v.integer)
                                                                                  : FormatString("%g", v.real);
            // The width and precision hold at most 99 each: the text alone bounds the size.
            std::vector<char> wide(shown.size() + 128);
            std::snprintf(wide.data(), wide.size(), (directive + 's').c_str(), shown.c_str());
            out += wide.data();
        }
        // Continues behind the conversion letter; j has already passed the flags, width, precision
        // and length.
        i = j + 1;
    }
    return out;
}

// Each value list must follow the order of the directives in its format string, as FillPanelFormat
// matches them by position alone.
void StatusPanels::DrawTemplatePanel(PanelDrawer& drawer, const TemplatePanelValues& v,
                                     const TemplatePanelFormats& formats, float width)
{
    if (!v.present)
        return;
    // Lines of 16 pixels, each `gap` below the one before.
    float bottom = 0.0f;
    bool first = true;
    // Optional lines leave no hole, because each position derives from the last line drawn. Layer
    // takes 0 to 16 and mode 18 to 34; a group line then starts at 56 behind the transparent line,
    // or at 38 without it.
    const auto line = [&](float gap, const std::string& text) {
        const float top = first ? 0.0f : bottom + gap;
        first = false;
        drawer.Text(text, PanelFont::Value, {0, top, width, top + 16}, PanelInk::Black);
        bottom = top + 16;
    };
    line(0, FillPanelFormat(formats.layer, {v.layerName}));
    line(2, FillPanelFormat(formats.mode, {v.modeName}));
    if (v.layerExists)
        line(2, FillPanelFormat(formats.transparent, {v.transparent1, v.transparent2}));
    if (v.groupSelected) {
        line(4, FillPanelFormat(formats.group, {v.groupPosition, v.groupCount, v.groupName}));
        line(2, FillPanelFormat(formats.scale, {static_cast<double>(v.xScale1), static_cast<double>(v.yScale1),
                                                static_cast<double>(v.xScale2), static_cast<double>(v.yScale2)}));
        line(2, FillPanelFormat(formats.expand, {v.zExpand}));
        line(4, FillPanelFormat(formats.translation, {v.xTranspose, v.yTranspose, v.zTranspose}));
        line(2, FillPanelFormat(formats.rotation, {v.xRot, v.yRot, v.zRot}));
    }
    line(4, FillPanelFormat(formats.selection, {v.left, v.top, v.right, v.bottom}));
}

}  // namespace zarn::panels
