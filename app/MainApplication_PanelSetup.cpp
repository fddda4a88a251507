// Start-up and tear-down of three menu areas: the 3D view's stereo values, the video
// recording settings and the SID and MIDI file pages (settings read, elements filled,
// draw and value-text callbacks attached), and the detaching of the machine's panels
// and listeners at the end. The machine itself is taken apart by ReleaseMachine, in
// the order its parts need.
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "display/DirectXWindow.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "menu/GUIElement.h"
#include "menu/GUIManager.h"

using ZARNMenu::GUIElementValue;

namespace {

namespace SetupElement {
// These numbers are how Post and SetCallbacks reach an element, so each has to equal the id the
// menu gives that element.
constexpr int32_t DiscImagesFolder = 1086;
constexpr int32_t LogFolder = 1089;
constexpr int32_t HideMenuOnStart = 1280;
constexpr int32_t HideStopOnMenu = 1296;
constexpr int32_t RecordWhilePaused = 1300;
constexpr int32_t Resolution = 1301;
constexpr int32_t MaxTime = 1302;
constexpr int32_t Name = 1303;
constexpr int32_t Interval = 1305;
constexpr int32_t Quality = 1306;
constexpr int32_t FolderText = 1308;
constexpr int32_t ScreenshotCount = 1310;
constexpr int32_t MidiFileLength = 1405;
constexpr int32_t MidiFileName = 1406;
constexpr int32_t MidiFileTempo = 1407;
}  // namespace SetupElement

// The tables below drive SetCallbacks. Attaching and detaching go through the same table, so an id
// added to one is covered at start-up and at tear-down alike.
constexpr int32_t StereoValues[] = {1320, 1321, 1322, 1323, 1324, 1325};
// The same elements as Quality, Interval and MaxTime above; a changed id has to be changed in both
// places.
constexpr int32_t RecordingValueTexts[] = {1306, 1305, 1302};
// DrawPanel has a case for each of these ids; one without a case there would be given a callback
// that draws nothing.
constexpr int32_t SidDrawn[] = {1231, 1256, 1257, 1258, 1402};
// 1405 and 1407 are MidiFileLength and MidiFileTempo. The file name, 1406, is left out: it is
// filled as edit text and not as a number.
constexpr int32_t SidValueTexts[] = {1281, 1282, 1283, 1260, 1261, 1262, 1276, 1405, 1407};
constexpr int32_t ComputerDrawn[] = {1528, 1522};
constexpr int32_t ComputerValueTexts[] = {1531};
constexpr int32_t DriveDrawn[] = {1292, 1293};

}  // namespace

// Attaches the draw callback to each listed element, or detaches it when draw is null. The
// pointer's static type picks between this overload and the text one, which is why callers cast
// both this and nullptr: uncast, either would fit both overloads and not compile.
void MainApplication::SetCallbacks(const int32_t* ids, size_t count, ZARNMenu::IGUIElementDrawCallback* draw)
{
    if (!menu_)
        return;
    // An id that the menu doesn't know is skipped, so the rest of the table still gets its
    // callbacks.
    for (size_t i = 0; i < count; ++i)
        if (auto element = menu_->FindElement(ids[i]))
            element->SetCallback(draw);
}

void MainApplication::SetCallbacks(const int32_t* ids, size_t count, ZARNMenu::IGUIElementTextCallback* text)
{
    if (!menu_)
        return;
    for (size_t i = 0; i < count; ++i)
        if (auto element = menu_->FindElement(ids[i]))
            element->SetCallback(text);
}

// ---------------------------------------------------------------- 3D view

void MainApplication::Init3DViewPanel()
{
    SetCallbacks(StereoValues, std::size(StereoValues), static_cast<ZARNMenu::IGUIElementTextCallback*>(this));
    // Without a window there is no view mode to show, so only the callbacks are set.
    if (window_)
        Update3DViewPanel(window_->GetViewMode());
}

// Undoes the attaching half of Init3DViewPanel; afterwards the elements no longer point at this
// object.
void MainApplication::Release3DViewPanel()
{
    SetCallbacks(StereoValues, std::size(StereoValues), static_cast<ZARNMenu::IGUIElementTextCallback*>(nullptr));
}

// ---------------------------------------------------------------- recording

void MainApplication::InitRecordingMenu()
{
    using namespace SetupElement;
    {
        // Makes sure the section exists before it is read. The lock ends with this block, ahead of
        // ReadVideoSettings: a std::mutex must not be locked again by the thread that holds it.
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_ && !settings_->FindMap("Recording"))
            settings_->AddMap("Recording");
    }
    recording_ = ReadVideoSettings();
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        // The section is looked up afresh because the lock was given up in between; a pointer kept
        // from the first block might no longer be valid.
        ConfigurationMap* section = settings_ ? settings_->FindMap("Recording") : nullptr;
        if (section) {
            section->GetBool("RecordWhilePaused", recordWhilePaused_);
            section->GetInt("SnapshotCount", snapshotCount_);
        }
    }
    // From here on the values come from members, so the settings lock isn't held while the menu is
    // being filled.
    const VideoSettings& r = recording_;
    Post(HideMenuOnStart, MenuRequest::Ticked, GUIElementValue::CreateBool(r.hideMenuOnStart));
    Post(HideStopOnMenu, MenuRequest::Ticked, GUIElementValue::CreateBool(r.hideStopOnMenu));
    // This flag and the snapshot count below are members of their own, read from the section
    // above, and not part of recording_.
    Post(RecordWhilePaused, MenuRequest::Ticked, GUIElementValue::CreateBool(recordWhilePaused_));
    Post(Resolution, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(r.resolutionIndex));
    Post(MaxTime, MenuRequest::NumberValue, GUIElementValue::CreateInt(r.maxTimeMinutes));
    Post(Quality, MenuRequest::NumberValue, GUIElementValue::CreateInt(r.quality));
    Post(Interval, MenuRequest::NumberValue, GUIElementValue::CreateInt(r.interval));
    Post(ScreenshotCount, MenuRequest::NumberValue, GUIElementValue::CreateInt(snapshotCount_));
    Post(Name, MenuRequest::EditText, GUIElementValue::CreateString(r.name));
    Post(FolderText, MenuRequest::Description, GUIElementValue::CreateString(r.folder));
    // The two folders aren't read here; their members must already hold the paths when this method
    // runs.
    Post(DiscImagesFolder, MenuRequest::Description, GUIElementValue::CreateString(diskImagesFolder_));
    Post(LogFolder, MenuRequest::Description, GUIElementValue::CreateString(logFolder_));
    SetCallbacks(RecordingValueTexts, std::size(RecordingValueTexts),
                 static_cast<ZARNMenu::IGUIElementTextCallback*>(this));
}

void MainApplication::ReleaseRecordingMenu()
{
    SetCallbacks(RecordingValueTexts, std::size(RecordingValueTexts),
                 static_cast<ZARNMenu::IGUIElementTextCallback*>(nullptr));
}

// ---------------------------------------------------------------- SID and MIDI file

void MainApplication::InitSIDMenu()
{
    using namespace SetupElement;
    // Without a machine nothing on the page is set up: no settings are read, no elements filled
    // and no callbacks attached.
    if (!computer_)
        return;
    SID6581* sid = computer_->getSID();
    // The view is handed raw pointers, so ReleaseSIDMenu has to clear them before the machine or
    // the clock is destroyed.
    sidView_.SetChip(sid, computer_.get(), clock_.get());
    // The dispatcher keeps one entry per listener: a second start-up adds nothing.
    sid->getMidiRecordCallback().remove(this);
    sid->getMidiRecordCallback().add(this);

    // Values are read into locals under the lock and applied after it. The has flags tell a stored
    // value from an absent one, so a missing setting leaves both the member and the view as they
    // were.
    bool stereo = false;
    int32_t model = 0, bias = 0;
    bool hasStereo = false, hasModel = false, hasBias = false;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_) {
            hasStereo = settings_->GetBool("SIDPseudoStereo", stereo);
            hasModel = settings_->GetInt("Resonance", model);
            hasBias = settings_->GetInt("SIDBias", bias);
        }
        ConfigurationMap* midi = settings_ ? settings_->FindMap("MIDI") : nullptr;
        if (midi) {
            midi->GetInt("MidiFileRecordLength", midiFileLength_);
            midi->GetInt("MidiFileRecordSpeed", midiFileTempo_);
            midi->GetWString("MidiFileRecordName", midiFileName_);
        }
    }
    if (hasStereo) {
        sidPseudoStereo_ = stereo;
        sidView_.SetPseudoStereo(stereo);
    }
    if (hasModel) {
        sidFilterModel_ = model;
        sidView_.SetFilterModel(model);  // an index outside 0..5 keeps the filter
    }
    if (hasBias) {
        sidBias_ = bias;
        sidView_.SetBias(bias);
    }
    Post(MidiFileLength, MenuRequest::NumberValue, GUIElementValue::CreateInt(midiFileLength_));
    Post(MidiFileTempo, MenuRequest::NumberValue, GUIElementValue::CreateInt(midiFileTempo_));
    Post(MidiFileName, MenuRequest::EditText, GUIElementValue::CreateString(midiFileName_));
    SetCallbacks(SidDrawn, std::size(SidDrawn), static_cast<ZARNMenu::IGUIElementDrawCallback*>(this));
    SetCallbacks(SidValueTexts, std::size(SidValueTexts), static_cast<ZARNMenu::IGUIElementTextCallback*>(this));
}

// Has to run while computer_ still exists, because the listener is removed from the chip itself.
// The elements are detached before sidView_ loses its pointers.
void MainApplication::ReleaseSIDMenu()
{
    if (computer_)
        computer_->getSID()->getMidiRecordCallback().remove(this);
    SetCallbacks(SidDrawn, std::size(SidDrawn), static_cast<ZARNMenu::IGUIElementDrawCallback*>(nullptr));
    SetCallbacks(SidValueTexts, std::size(SidValueTexts), static_cast<ZARNMenu::IGUIElementTextCallback*>(nullptr));
    sidView_.SetChip(nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- machine panels

void MainApplication::ReleaseComputerPanels()
{
    // Detaching from the menu doesn't depend on the machine, so it's done even when computer_ is
    // already gone.
    SetCallbacks(ComputerDrawn, std::size(ComputerDrawn), static_cast<ZARNMenu::IGUIElementDrawCallback*>(nullptr));
    SetCallbacks(ComputerValueTexts, std::size(ComputerValueTexts),
                 static_cast<ZARNMenu::IGUIElementTextCallback*>(nullptr));
    if (computer_) {
        computer_->getCPU()->debugDispatcher.remove(this);
        computer_->removeInfoCallback(this);
        // Puts the video chip back to flat rendering, so that no other render mode outlasts the
        // panels.
        computer_->getVIC()->setRenderMode(VIC2::RenderFlat);
    }
}

// Must run before the drives are destroyed, since each one holds this object as a listener.
void MainApplication::ReleaseDrivePanels()
{
    SetCallbacks(DriveDrawn, std::size(DriveDrawn), static_cast<ZARNMenu::IGUIElementDrawCallback*>(nullptr));
    // Raw pointers let one loop serve both slots; an empty slot is skipped.
    for (DiscDrive1541* drive : {drive8_.get(), drive9_.get()}) {
        if (!drive)
            continue;
        // Three separate registrations per drive: the CPU's debug dispatcher, the short
        // notifications and the full ones. Each has its own list and must be left on its own.
        drive->getCPU()->debugDispatcher.remove(this);
        drive->RemoveShortInfoCallback(this);
        drive->removeInfoCallback(this);
    }
}
