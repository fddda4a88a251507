// StatusPanels: the custom-drawn status panels of the menu and the little state they
// keep between draws: the processor (rate measurement and the instructions found at
// the moments of drawing), the keyboard ports of CIA 1 (when each line was last seen
// active, so that it fades out), the state recorder, the MIDI activity (icons that
// fade) and both drives (the turning disc). Each panel draws the values it is handed
// with a PanelDrawer, at `now` milliseconds of the monotonic clock.
//
// Threads: drawn by the menu renderer's thread. The instruction history has a lock of
// its own (another renderer may draw the same panel); the rest is plain state of the
// drawing thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/PanelDrawer.h"
#include "app/PanelValues.h"

namespace zarn::panels {

class StatusPanels {
public:
    static constexpr size_t HistoryLines = 4;
    // Icons.
    static constexpr int32_t IconMidiSent = 412, IconMidiReceived = 411, IconMidiError = 343;
    static constexpr int32_t IconDisc = 376, IconReading = 377, IconWriting = 378, IconProtected = 379,
                             IconModified = 380;

    void DrawCpuPanel(PanelDrawer& drawer, const CpuValues& cpu, bool ntsc, uint64_t now);
    // Nothing without a C64 (`machine` false).
    void DrawCiaPortsPanel(PanelDrawer& drawer, const PortValues& ports, bool machine, uint64_t now);
    // Nothing without a recorder.
    void DrawRecorderPanel(PanelDrawer& drawer, const RecorderValues& recording, bool recorder, float width);
    void DrawMidiPanel(PanelDrawer& drawer, const MidiValues& midi, float width);
    void DrawDriveStatusPanel(PanelDrawer& drawer, const DriveStatus& status, const DriveValues& drive, uint64_t now);
    // Nothing without a template.
    void DrawTemplatePanel(PanelDrawer& drawer, const TemplatePanelValues& values, const TemplatePanelFormats& formats,
                           float width);

    // The instruction lines, oldest first.
    std::vector<std::string> GetHistory() const;
    uint64_t GetCyclesPerSecond() const { return cyclesPerSecond_; }
    float GetDiscAngle() const { return discAngle_; }

    // The processor's status line and register texts (also what tests compare).
    static std::string InstructionText(const CpuValues& cpu);
    static std::string TrackText(int32_t halfTrack, int32_t sector);

private:
    // Processor rate, measured at most once a second.
    uint64_t rateCycle_ = 0, rateTick_ = 0, cyclesPerSecond_ = 0;
    uint16_t lastPc_ = 0;
    mutable std::mutex historyLock_;
    std::deque<std::string> history_;
    // Keyboard ports: when each line was last restamped (port B column, port A row).
    std::array<uint64_t, 8> portBStamps_{}, portAStamps_{};
    // MIDI activity icons.
    float sentOpacity_ = 1.0f, receivedOpacity_ = 1.0f, errorOpacity_ = 1.0f;
    // The disc picture both drive panels turn.
    float discAngle_ = 0.0f;
    uint64_t discTick_ = 0;
};

// One value for a menu format text.
struct PanelFormatValue {
    enum class Kind { Integer, Real, Text } kind;
    long long integer = 0;
    double real = 0;
    std::string text;
    PanelFormatValue(int32_t v) : kind(Kind::Integer), integer(v) {}
    PanelFormatValue(double v) : kind(Kind::Real), real(v) {}
    PanelFormatValue(std::string v) : kind(Kind::Text), text(std::move(v)) {}
};

// Fills a format text of the menu's text table with `values` in order. Each printf
// conversion (flags, width and precision up to 99, d i u x X c o e E f F g G a A s)
// takes the next value, converted to the conversion's kind; "%%" is a percent sign;
// anything else ("%n", "*", a conversion without a value) stays as text. The texts
// come from a file beside the program, so they never reach printf as they are.
std::string FillPanelFormat(const std::string& format, const std::vector<PanelFormatValue>& values);

}  // namespace zarn::panels
