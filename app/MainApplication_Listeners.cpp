// What the application hears from the emulated systems, the recorders and the SID's
// MIDI file: pause and continue, disc changes, drive LED, head, motor and power, keys
// and joysticks for the scripts, the state of the recordings, and the thumbnails and
// marks the recording timeline asks for.
//
// Most notifications arrive on the emulation thread inside the notifier's lock: they
// only queue menu requests and script events and store the drive status atomics. The
// timeline is reached from there only while the window that owns it is registered.
#include <algorithm>
#include <climits>
#include <cstring>

#include "app/MainApplication.h"
#include "core/PlaybackRecorder.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "display/RecordingTimeline.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "machine/Keyboard.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

using ZARNMenu::GUIElementValue;

namespace {

namespace ListenerElement {
constexpr int32_t PauseC64 = 1038;
constexpr int32_t PauseDrive8 = 1039;
constexpr int32_t PauseDrive9 = 1040;
constexpr int32_t Drive8Disc = 1062;
constexpr int32_t Drive9Disc = 1063;
constexpr int32_t MidiFileStart = 1403;
constexpr int32_t MidiFileStop = 1404;
constexpr int32_t StepPaused = 1521;
constexpr int32_t Seek = 1535;
constexpr int32_t Play = 1534;
constexpr int32_t Position = 1531;
constexpr int32_t Range = 1530;
constexpr int32_t Record = 1532;
constexpr int32_t Stop = 1539;
constexpr int32_t LoadState = 1538;
constexpr int32_t SaveState = 1537;
}  // namespace ListenerElement

constexpr int32_t ListenerPauseMessageId = 14;
constexpr int32_t ListenerPauseMessageKind = 0;
constexpr int32_t ListenerPauseMessageIcon = 387;
constexpr int32_t ListenerCloseMenuEvent = 56;
constexpr int32_t ListenerTimelineEvent = 57;
constexpr uint64_t ListenerPositionCycles = 100000;
// The timeline shows only its time label while a seek runs.
constexpr int64_t ListenerSeekLabelTime = 50;

constexpr uint32_t ThumbnailFrameRow = 1;
// Rows that become marks, in the order they are walked.
constexpr uint32_t ThumbnailMarkRows[] = {2, 3, 5, 6, 7, 4, 0};

}  // namespace

void MainApplication::OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t, int32_t, const char*,
                                   const char*)
{
    // The C64 stops at its pause gate after a pause and after each single step: the
    // panels show where it stands now, not where the last frame ended.
    if (state == 0 && owner && owner == computer_.get())
        PublishPanelValues();
    if (!menu_)
        return;
    const bool paused = state == 0;
    int32_t box = 0;
    if (owner && owner == computer_.get())
        box = ListenerElement::PauseC64;
    else if (owner && owner == drive8_.get())
        box = ListenerElement::PauseDrive8;
    else if (owner && owner == drive9_.get())
        box = ListenerElement::PauseDrive9;
    if (box) {
        Post(box, MenuRequest::Ticked, GUIElementValue::CreateBool(paused));
        PostScriptDebugEvent(owner, state, pc);
    }
    menu_->ShowMessage(ListenerPauseMessageId, ListenerPauseMessageKind, paused ? 2 : 1,
                       ZARNMenu::GetGUIText(paused ? "Paused" : "Continued"), ListenerPauseMessageIcon);
    // Single steps are offered only while paused.
    Post(ListenerElement::StepPaused, MenuRequest::Enabled, GUIElementValue::CreateBool(paused));
}

void MainApplication::OnShortInfo(SystemBase* system, uint32_t infoId, uint64_t value)
{
    UpdateDiscName(system, infoId);
    if (infoId == DiscDrive1541::ShortInfoDiscName && system) {
        const int32_t index = system == drive8_.get() ? 0 : system == drive9_.get() ? 1 : -1;
        if (index >= 0) {
            std::string name;
            {
                std::lock_guard<std::mutex> lock(discNameLock_);
                name = discNames_[static_cast<size_t>(index)];
            }
            Post(index == 0 ? ListenerElement::Drive8Disc : ListenerElement::Drive9Disc, MenuRequest::Description,
                 GUIElementValue::CreateString(name));
        }
    }
    std::lock_guard<std::mutex> lock(frameWindowLock_);
    if (ZARNRuntime::DirectXWindow* window = frameWindow_.load(std::memory_order_relaxed))
        window->OnDriveStatus(system, infoId, value != 0);
}

void MainApplication::OnInfo(uint32_t infoId, uint8_t byte, const void* data, int32_t length)
{
    UpdateDriveStatus(infoId, byte, data, length);
    PostScriptInfoEvent(infoId, byte, data, length);
    if (infoId == Keyboard::InfoKey)
        PlayKeyClick(byte == 1);
}

// ---------------------------------------------------------------- MIDI file

void MainApplication::OnMidiRecordingStarted(const char* fileName)
{
    // The voice timeline's own recordings have no file and change nothing here.
    if (!fileName)
        return;
    Post(ListenerElement::MidiFileStart, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
    Post(ListenerElement::MidiFileStop, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
}

void MainApplication::OnMidiRecordingStopped(const char* fileName, uint32_t)
{
    if (!fileName)
        return;
    Post(ListenerElement::MidiFileStart, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
    Post(ListenerElement::MidiFileStop, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
}

// ---------------------------------------------------------------- state recorder

void MainApplication::SetTimelineShownOffset(int64_t time)
{
    std::lock_guard<std::mutex> lock(frameWindowLock_);
    if (frameWindow_.load(std::memory_order_relaxed) && timeline_)
        timeline_->SetShownOffset(time);
}

void MainApplication::OnRecorderStateChanged()
{
    if (!recorder_)
        return;
    using namespace ListenerElement;
    const RecorderState state = recorder_->State();
    const PlaybackMode mode = recorder_->Mode();
    // Columns: seek, play, position, range, record, stop, load, save.
    constexpr int32_t Columns[] = {Seek, Play, Position, Range, Record, Stop, LoadState, SaveState};
    const auto postRow = [&](const std::array<bool, 8>& enabled, int32_t stopLabelTime) {
        for (size_t i = 0; i < 8; ++i) {
            if (Columns[i] == Stop && stopLabelTime > 0)
                SetTimelineShownOffset(stopLabelTime);
            Post(Columns[i], MenuRequest::Enabled, GUIElementValue::CreateBool(enabled[i]));
        }
    };
    PostTimelineLength();
    switch (state) {
    case RecorderState::Idle:
        SetTimelineShownOffset(0);
        postRow({true, true, true, true, true, false, true, true}, -1);
        break;
    case RecorderState::Recording:
        postRow({true, true, true, true, false, true, false, false}, -1);
        Post(Position, MenuRequest::NumberValue, GUIElementValue::CreateInt(0));
        break;
    case RecorderState::Seeking:
    case RecorderState::Replaying:
        if (mode == PlaybackMode::None) {
            postRow({false, false, false, false, false, false, false, false}, ListenerSeekLabelTime);
        } else if (mode == PlaybackMode::PlayFromTarget) {
            postRow({false, false, false, false, false, true, false, false}, -1);
        } else {
            postRow({false, false, false, false, false, true, false, false}, -1);
            SetTimelineShownOffset(0);
            Post(ZARNMenu::ManagerId, ListenerCloseMenuEvent, GUIElementValue::CreateBool(false));
        }
        break;
    default:
        break;
    }
}

// The position where the replay stopped, counted from the recording's start as the
// timeline and the seek targets are.
void MainApplication::OnPlaybackStopped()
{
    if (!clock_ || !recorder_)
        return;
    const uint64_t position = recorder_->RelativeCycle(clock_->GetCycle()) / ListenerPositionCycles;
    Post(ZARNMenu::ManagerId, ListenerTimelineEvent,
         GUIElementValue::CreateInt(static_cast<int32_t>(std::min<uint64_t>(position, INT32_MAX))));
}

void MainApplication::PostTimelineLength()
{
    if (!recorder_ || !menu_)
        return;
    const uint64_t units = recorder_->RecordedLength() / ListenerPositionCycles;
    menu_->PostEvent(ListenerElement::Position, ZARNMenu::GUICode::SetRange, GUIElementValue::CreateInt(0),
                     GUIElementValue::CreateInt(static_cast<int32_t>(std::min<uint64_t>(units, INT32_MAX))));
}

// ---------------------------------------------------------------- timeline

void MainApplication::CollectThumbnails(const PlaybackRecorder& recorder, uint64_t start, uint64_t end, uint64_t step,
                                        const ThumbnailSink& screenshot, const MarkSink& mark)
{
    if (step == 0)
        step = 1;
    // Copies of the entries and whole records at their offsets: the replay's read
    // position is never touched.
    RecorderIndexEntry entry;
    std::vector<uint8_t> pixels, scratch;
    if (recorder.FindIndexEntry(ThumbnailFrameRow, start) >= 0) {
        for (uint64_t i = 0; recorder.IndexEntry(ThumbnailFrameRow, i, entry); ++i) {
            if (entry.cycle < start)
                continue;
            if (entry.cycle > end)
                break;
            if (entry.sequence % step != 0)
                continue;
            uint16_t width = 0, height = 0;
            if (recorder.ReadScreenAt(entry.offset, pixels, width, height, scratch))
                screenshot(pixels.data(), width, height, entry.cycle, entry.sequence);
        }
    }
    for (uint32_t row : ThumbnailMarkRows) {
        if (recorder.FindIndexEntry(row, start) < 0)
            continue;
        for (uint64_t i = 0; recorder.IndexEntry(row, i, entry); ++i) {
            if (entry.cycle < start)
                continue;
            if (entry.cycle > end)
                break;
            mark(entry.cycle, static_cast<int32_t>(row));
        }
    }
}

void MainApplication::RequestThumbnails(int64_t windowStart, int64_t windowEnd, int64_t step)
{
    TimelineRenderer* timeline = timeline_.get();
    if (!recorder_ || !timeline)
        return;
    const auto cycles = [this](int64_t time) { return static_cast<uint64_t>(std::max<int64_t>(0, TimelineToCycles(time))); };
    CollectThumbnails(
        *recorder_, cycles(windowStart), cycles(windowEnd), static_cast<uint64_t>(std::max<int64_t>(1, step)),
        [&](const uint8_t* pixels, int32_t width, int32_t height, uint64_t cycle, uint64_t sequence) {
            timeline->SetScreenshot(pixels, width, height, CyclesToTimeline(static_cast<int64_t>(cycle)),
                                    static_cast<int64_t>(sequence));
        },
        [&](uint64_t cycle, int32_t row) { timeline->AddEvent(CyclesToTimeline(static_cast<int64_t>(cycle)), row); });
}
