// Menu actions of the recordings: the video options, start and stop, screenshots of the
// last frames, and the state recording with its timeline (record, play, seek, stop,
// save, load, the visible range and the position).
//
// The timeline counts microseconds of recorded time; the menu's position counts
// 100,000 cycles and the recorder counts cycles from its start. The conversions go
// through the machine's clock rate.
#include <algorithm>
#include <filesystem>

#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "display/RecordingTimeline.h"
#include "machine/Computer.h"
#include "menu/GUIElementNumber.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using ZARNMenu::ValueBool;
using ZARNMenu::ValueInt;
using ZARNMenu::ValueString;

namespace {

namespace RecordingElement {
constexpr int32_t HideMenuOnStart = 1280;
constexpr int32_t HideStopOnMenu = 1296;
constexpr int32_t Start = 1297;
constexpr int32_t StartToFile = 1298;
constexpr int32_t Stop = 1299;
constexpr int32_t RecordWhilePaused = 1300;
constexpr int32_t Resolution = 1301;
constexpr int32_t MaxTime = 1302;
constexpr int32_t Name = 1303;
constexpr int32_t Folder = 1304;
constexpr int32_t Interval = 1305;
constexpr int32_t Quality = 1306;
constexpr int32_t FolderText = 1308;
constexpr int32_t Screenshots = 1309;
constexpr int32_t ScreenshotCount = 1310;
constexpr int32_t OpenFolder = 1311;
constexpr int32_t RecorderGroup = 1529;
constexpr int32_t TimelineRange = 1530;
constexpr int32_t TimelinePosition = 1531;
constexpr int32_t Record = 1532;
constexpr int32_t Play = 1534;
constexpr int32_t Seek = 1535;
constexpr int32_t Save = 1537;
constexpr int32_t LoadFile = 1538;
constexpr int32_t StopState = 1539;
}  // namespace RecordingElement

// One unit of the menu's position is about 0.101 s at the PAL rate and 0.098 s at the NTSC rate.
constexpr int64_t RecordingPositionCycles = 100000;
constexpr double RecordingPalCyclesPerSecond = 985248.0;
constexpr double RecordingNtscCyclesPerSecond = 1022727.0;
constexpr double RecordingTimelineUnitsPerSecond = 1000000.0;

}  // namespace

// Picks the two step widths of the position element for a visible range, so that a wider range is
// crossed in larger steps. The rows must stay sorted by their bound, because the first bound above
// the value wins: 4 gives {1, 2}, 5 already gives {2, 4}, 30 gives {6, 10}, and from 80 on the
// result is {24, 40}.
MainApplication::PositionSteps MainApplication::TimelinePositionSteps(int32_t seconds)
{
    struct Row {
        int32_t below;
        PositionSteps steps;
    };
    constexpr Row Rows[] = {{5, {1, 2}}, {10, {2, 4}}, {20, {3, 6}}, {40, {6, 10}}, {80, {12, 20}}};
    for (const Row& row : Rows)
        if (seconds < row.below)
            return row.steps;
    return {24, 40};
}

// Both conversions below divide or multiply by this rate, so the same timeline position means a
// different cycle after the video norm has changed.
double MainApplication::CyclesPerSecond() const
{
    return ntsc_ ? RecordingNtscCyclesPerSecond : RecordingPalCyclesPerSecond;
}

// Adding 0.5 before the truncating cast rounds to the nearest microsecond for values from zero up.
// At the PAL rate 100,000 cycles are 101,497.29 microseconds and give 101,497.
int64_t MainApplication::CyclesToTimeline(int64_t cycles) const
{
    return static_cast<int64_t>(static_cast<double>(cycles) * RecordingTimelineUnitsPerSecond / CyclesPerSecond() + 0.5);
}

// The inverse, rounded in the same way: 101,497 microseconds at the PAL rate are 99,999.72 cycles
// and give 100,000 again. Without the rounding a position would lose a cycle on the way back.
int64_t MainApplication::TimelineToCycles(int64_t time) const
{
    return static_cast<int64_t>(static_cast<double>(time) * CyclesPerSecond() / RecordingTimelineUnitsPerSecond + 0.5);
}

// Goes from menu units through cycles to microseconds: position 10 is 1,000,000 cycles, which at
// the PAL rate is 1,014,973 microseconds.
void MainApplication::MoveTimelineTo(int64_t positionUnits)
{
    if (timeline_)
        timeline_->SetPosition(CyclesToTimeline(positionUnits * RecordingPositionCycles));
}

// Claims an id by returning true, whether or not the event code leads to an action. The settings
// are kept twice, in a member for the running program and in the document's section "Recording".
bool MainApplication::OnRecordingAction(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value)
{
    using namespace RecordingElement;
    const bool pressed = code == GUICode::ButtonPressed;
    // Most writers passed to this helper capture locals by reference, so they have to run before
    // WriteSetting returns.
    const auto recording = [this](const std::function<void(ConfigurationMap&)>& write) {
        WriteSetting("Recording", write);
    };
    switch (id) {
    case HideMenuOnStart:
    case HideStopOnMenu:
    case RecordWhilePaused:
        if (code == GUICode::CheckChanged) {
            const bool on = ValueBool(value);
            // The key here and the member in the next statement are chosen by the same tests and
            // have to stay in step. The conditional expression on the left yields the member
            // itself, so the assignment writes into it.
            const char* key = id == HideMenuOnStart ? "HideMenuOnStart"
                              : id == HideStopOnMenu ? "HideStopOnMenu"
                                                     : "RecordWhilePaused";
            (id == HideMenuOnStart ? recording_.hideMenuOnStart
             : id == HideStopOnMenu ? recording_.hideStopOnMenu
                                    : recordWhilePaused_) = on;
            recording([&](ConfigurationMap& map) { map.SetBool(key, on); });
            // Of these three options this one is also handed to the window, so it takes effect
            // without a new start.
            if (id == RecordWhilePaused && window_)
                window_->SetRecordWhilePaused(on);
        }
        return true;
    case Resolution:
        if (code == GUICode::ChooseClosed) {
            recording_.resolutionIndex = ValueInt(value);
            recording([&](ConfigurationMap& map) { map.SetInt("ResolutionIndex", recording_.resolutionIndex); });
        }
        return true;
    case MaxTime:
    case Interval:
    case Quality:
    case ScreenshotCount:
        if (code == GUICode::NumberEditEnded) {
            const int32_t number = ValueInt(value);
            // The last branch of both chains stands for ScreenshotCount. An id added to the case
            // labels but not to both chains would overwrite the screenshot count and its setting.
            const char* key = id == MaxTime ? "MaxTime"
                              : id == Interval ? "RecordingInterval"
                              : id == Quality ? "RecordingQuality"
                                              : "SnapshotCount";
            (id == MaxTime ? recording_.maxTimeMinutes
             : id == Interval ? recording_.interval
             : id == Quality ? recording_.quality
                             : snapshotCount_) = number;
            recording([&](ConfigurationMap& map) { map.SetInt(key, number); });
        }
        return true;
    case Name:
        if (code == GUICode::TextEditEnded) {
            std::string name = ValueString(value);
            if (name.empty())
                name = "ZARN";
            // The name becomes part of a file name, so one that could lead out of the folder is
            // turned down. The edit field then gets the last accepted name back, and neither the
            // member nor the setting changes.
            if (!IsPlainRecordingName(name)) {
                ShowErrorMessage("RecordingName", "The recording name \"" + name +
                                                      "\" is refused: it may hold no '/', '\\', \"..\" or control characters");
                Post(Name, MenuRequest::EditText, GUIElementValue::CreateString(recording_.name));
                return true;
            }
            recording_.name = name;
            recording([&](ConfigurationMap& map) { map.SetWString("RecordingName", name); });
        }
        return true;
    case Folder:
        if (pressed) {
            std::string folder;
            // A cancelled choice leaves member, setting and displayed text as they were; otherwise
            // all three are updated together.
            if (BrowseFolder(ZARNMenu::GetGUIText("RecordingPathSelect"), recording_.folder, folder)) {
                recording_.folder = folder;
                recording([&](ConfigurationMap& map) { map.SetWString("RecordingPath", folder); });
                Post(FolderText, MenuRequest::Description, GUIElementValue::CreateString(folder));
            }
        }
        return true;
    case Start:
        // StartVideoFromMenu is called within the condition, and only for a press; the log line
        // appears when it returns false.
        if (pressed && !StartVideoFromMenu())
            LogText("Video", "The video recording could not be started\n");
        return true;
    case StartToFile:
        if (pressed) {
            const VideoSettings video = ReadVideoSettings();
            std::string path;
            // The order of the condition matters: a cancelled dialog ends it before a recording is
            // tried, so nothing is logged. The limit is kept in minutes and passed on in seconds,
            // 10 becoming 600.
            if (SaveFileDialog(ZARNMenu::GetGUIText("RecordingFileSelect"), video.lastFolder,
                               ZARNMenu::GetGUIText("RecordingFileFilter"), "mp4", path) &&
                !StartVideoRecording(path, video.maxTimeMinutes * 60))
                LogText("Video", "The video recording could not be started\n");
        }
        return true;
    case Stop:
        if (pressed)
            StopVideoRecording();
        return true;
    case Screenshots:
        if (pressed && computer_) {
            // Folder and name are read at the press, so changed options apply to the next set of
            // screenshots.
            const VideoSettings video = ReadVideoSettings();
            computer_->getVIC()->saveScreenshots(video.folder, video.name, snapshotCount_);
        }
        return true;
    case OpenFolder:
        if (pressed)
            OpenWithShell(ReadVideoSettings().folder);
        return true;
    // --- state recording and timeline ---
    case RecorderGroup:
        // Entered, or its element has the focus again (the page was left).
        if (code == GUICode::GroupEntered || code == GUICode::FocusGained) {
            // Relaxed order is enough for a lone flag; no other data may be assumed visible to a
            // thread because it has seen this value.
            recorderPageEntered_.store(code == GUICode::GroupEntered, std::memory_order_relaxed);
            ShowTimelineWithMenu();
        }
        return true;
    case TimelineRange:
        // The range goes to the timeline and also sets how far the position element moves per
        // step: 15 seconds select {3, 6}, or about 0.3 and 0.6 s at the PAL rate. Without a
        // timeline the steps are still adjusted.
        if (code == GUICode::NumberStepped) {
            const int32_t seconds = ValueInt(value);
            if (timeline_)
                timeline_->SetRange(seconds);
            const PositionSteps steps = TimelinePositionSteps(seconds);
            if (menu_)
                if (auto number = std::dynamic_pointer_cast<ZARNMenu::GUIElementNumberInt>(
                        menu_->FindElement(TimelinePosition)))
                    number->SetSteps(steps.step1, steps.step2);
        }
        return true;
    case TimelinePosition:
        if (code == GUICode::NumberStepped)
            MoveTimelineTo(ValueInt(value));
        return true;
    case Record:
        if (pressed && recorder_ && clock_) {
            // The recording starts at the machine's current cycle, but its own count begins at
            // zero, hence the timeline's return to position 0.
            recorder_->StartRecording(clock_->GetCycle());
            if (timeline_) {
                timeline_->SetPosition(0);
                timeline_->RequestThumbnails();
            }
        }
        return true;
    case Play:
    case Seek:
        if (pressed && recorder_) {
            // Both actions begin at the timeline's position, converted to recorder cycles. A
            // negative position is raised to 0 before the cast, which would otherwise turn it into
            // a huge unsigned target. Without a timeline the target is the start of the recording.
            const uint64_t target =
                timeline_ ? static_cast<uint64_t>(std::max<int64_t>(0, TimelineToCycles(timeline_->GetPosition()))) : 0;
            if (id == Play)
                recorder_->StartPlayback(target);
            else
                recorder_->ResetPlayback(target);
        }
        return true;
    case StopState:
        if (pressed && recorder_) {
            // One button serves both activities, so both are told to stop, without asking which of
            // them runs.
            recorder_->StopRecording();
            recorder_->StopPlayback();
        }
        return true;
    case Save:
        if (pressed && recorder_) {
            std::string path;
            // The file is chosen before the machine is parked, so emulation goes on while the
            // dialog is open.
            if (SaveFileDialog(ZARNMenu::GetGUIText("SaveStateRecording"), dataFolder_,
                               ZARNMenu::GetGUIText("StateRecordingFilter"), "ZR", path)) {
                // The recorder's stream is the emulation thread's while it runs.
                const bool parked = ParkMachine();
                const int32_t result = recorder_->SaveFile(path);
                // The machine resumes before a possible error message, which therefore does not
                // keep it halted. The result of ParkMachine is handed back so that the two calls
                // stay paired.
                UnparkMachine(parked);
                if (result != 0)
                    ShowErrnoMessage("SaveStateRecording", result);
            }
        }
        return true;
    case LoadFile:
        if (pressed) {
            std::string path;
            if (OpenFileDialog(ZARNMenu::GetGUIText("LoadStateRecording"), dataFolder_,
                               ZARNMenu::GetGUIText("StateRecordingFilter"), path))
                LoadStateRecording(path);
        }
        return true;
    default:
        return false;
    }
}

// Decides whether a name may be put into a path as a single component. Two dots in a row are
// refused anywhere, so "take..2" fails while "take.2" passes. An empty name passes too: a caller
// that needs text must test for it. The MIDI file name goes through the same check.
bool MainApplication::IsPlainRecordingName(const std::string& name)
{
    if (name.find("..") != std::string::npos)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would count
        // as control characters; the unsigned value keeps such names allowed.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}
