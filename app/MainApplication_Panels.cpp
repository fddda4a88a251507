// The custom-drawn menu panels: heights, dispatch by element id, the values the
// emulation thread publishes for them and the drive status of the drives'
// notifications.
#include <cstring>

#include "app/CanvasPanelDrawer.h"
#include "app/MainApplication.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "display/Template3D.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "menu/GUIElement.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "platform/Time.h"

using zarn::panels::PanelDrawer;

namespace {

// Element ids of the drawn panels.
namespace Panel {
// GetDrawHeight and DrawPanel both switch over these ids. Those that also stand in the callback
// tables of the panel setup have to be changed there too.
constexpr int32_t SidVoices = 1231;
// The three envelope ids must stay consecutive, because DrawPanel subtracts the first to get the
// envelope's index.
constexpr int32_t Envelope1 = 1256;  // .. 1258
constexpr int32_t Envelope3 = 1258;
constexpr int32_t Drive8 = 1292;
constexpr int32_t Drive9 = 1293;
constexpr int32_t TemplateEditor = 1326;
constexpr int32_t Midi = 1351;
constexpr int32_t MidiTimeline = 1402;
constexpr int32_t Cpu = 1522;
constexpr int32_t Recorder = 1528;
constexpr int32_t CiaPorts = 1547;
}  // namespace Panel

// Recorder index rows the recorder panel counts.
constexpr uint32_t FrameRow = 1;
// Like FrameRow, this goes straight to RowEntryCount and so has to match the recorder's own row
// numbering.
constexpr uint32_t Drive8TrackRow = 6;

}  // namespace

// Gives the height an element's panel takes up. A new panel needs a case here and one in
// DrawPanel: with only this one it takes up space but stays blank, with only the other it is given
// a height of 0.
float MainApplication::GetDrawHeight(const std::shared_ptr<ZARNMenu::GUIElement>& element)
{
    if (!element)
        return 0.0f;
    switch (element->GetId()) {
    case Panel::SidVoices: return 80.0f;
    case Panel::Envelope1:
    case Panel::Envelope1 + 1:
    case Panel::Envelope3: return 50.0f;
    case Panel::Drive8:
    case Panel::Drive9: return 60.0f;
    case Panel::TemplateEditor: return 168.0f;
    case Panel::Midi: return 62.0f;
    case Panel::MidiTimeline: return 100.0f;
    case Panel::Cpu: return 120.0f;
    case Panel::Recorder: return 62.0f;
    case Panel::CiaPorts: return 110.0f;
    default: return 0.0f;
    }
}

void MainApplication::DrawElement(const std::shared_ptr<ZARNMenu::GUIElement>& element,
                                  ZARNMenu::GUIElementRendererBase* renderer, zarn::platform::Canvas2D* canvas,
                                  float left, float top, float width, float height)
{
    // All three are needed: the element for its id, the renderer and the canvas to build the
    // drawer.
    if (!element || !renderer || !canvas)
        return;
    // The drawer takes the panel's position, so the code behind DrawPanel is passed sizes but no
    // left or top. It lives only for this one call.
    zarn::panels::CanvasPanelDrawer drawer(*renderer, *canvas, left, top);
    // The clock is read once here and handed down, so everything drawn in this call shares the
    // same moment.
    DrawPanel(element->GetId(), drawer, width, height, zarn::platform::MonotonicMilliseconds());
}

// Picks the drawing method by id. Panels that show machine state work on a copy from
// GetPanelValues and don't touch the running machine; an unknown id draws nothing.
void MainApplication::DrawPanel(int32_t id, PanelDrawer& drawer, float width, float height, uint64_t now)
{
    switch (id) {
    case Panel::Cpu: DrawCpuPanel(drawer, now); break;
    case Panel::CiaPorts: DrawCiaPortsPanel(drawer, now); break;
    case Panel::Recorder: DrawRecorderPanel(drawer, width); break;
    case Panel::Midi: DrawMidiPanel(drawer, width); break;
    case Panel::TemplateEditor: DrawTemplatePanel(drawer, width); break;
    case Panel::Drive8: DrawDriveStatusPanel(drawer, 0, now); break;
    case Panel::Drive9: DrawDriveStatusPanel(drawer, 1, now); break;
    case Panel::SidVoices: {
        const zarn::panels::PanelValues values = GetPanelValues();
        sidView_.DrawVoices(drawer, values.sid, width);
        break;
    }
    case Panel::Envelope1:
    case Panel::Envelope1 + 1:
    case Panel::Envelope3: {
        const zarn::panels::PanelValues values = GetPanelValues();
        // Turns the id into an index from 0 to 2: element 1257 gives 1257 - 1256 = 1, the second
        // envelope.
        sidView_.DrawEnvelope(drawer, values.sid, id - Panel::Envelope1);
        break;
    }
    case Panel::MidiTimeline: sidView_.DrawMidiTimeline(drawer, GetPanelValues().ntsc, width, height); break;
    default: break;
    }
}

void MainApplication::DrawCpuPanel(PanelDrawer& drawer, uint64_t now)
{
    // One copy serves the whole panel, so the registers and the NTSC flag come from the same
    // snapshot.
    const zarn::panels::PanelValues values = GetPanelValues();
    statusPanels_.DrawCpuPanel(drawer, values.cpu, values.ntsc, now);
}

void MainApplication::DrawCiaPortsPanel(PanelDrawer& drawer, uint64_t now)
{
    const zarn::panels::PanelValues values = GetPanelValues();
    statusPanels_.DrawCiaPortsPanel(drawer, values.ports, values.machine, now);
}

void MainApplication::DrawRecorderPanel(PanelDrawer& drawer, float width)
{
    const zarn::panels::PanelValues values = GetPanelValues();
    statusPanels_.DrawRecorderPanel(drawer, values.recording, values.recorder, width);
}

void MainApplication::DrawMidiPanel(PanelDrawer& drawer, float width)
{
    // The MIDI values aren't part of the published snapshot; they are gathered from the indicators
    // and settings at each draw.
    statusPanels_.DrawMidiPanel(drawer, GetMidiPanelValues(), width);
}

void MainApplication::DrawTemplatePanel(PanelDrawer& drawer, float width)
{
    // The values and the texts that format them are fetched separately, because the texts have
    // built-in defaults to fall back on.
    statusPanels_.DrawTemplatePanel(drawer, GetTemplatePanelValues(), GetTemplatePanelFormats(), width);
}

void MainApplication::DrawDriveStatusPanel(PanelDrawer& drawer, int32_t index, uint64_t now)
{
    // Two sources meet here: the published snapshot in drive, and the status words and disc name
    // that the notifications keep up to date. For an index other than 0 or 1 both stay at their
    // defaults.
    zarn::panels::DriveValues drive;
    if (index == 0 || index == 1)
        drive = GetPanelValues().drives[static_cast<size_t>(index)];
    statusPanels_.DrawDriveStatusPanel(drawer, GetDriveStatus(index), drive, now);
}

// ---------------------------------------------------------------- published values

void MainApplication::PublishPanelValues()
{
    if (!computer_)
        return;
    // The emulation thread must not wait for a panel that is just copying the values. If the lock
    // is taken, this round is skipped and the previous snapshot stays until the next call.
    std::unique_lock<std::mutex> lock(panelValuesLock_, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    zarn::panels::PanelValues& v = panelValues_;
    v.machine = true;
    v.ntsc = computer_->isNTSC();

    // From here the live CPU, bus and chips are read without a lock of their own, so this has to
    // run on the thread that drives the machine.
    MOS6502& cpu = *computer_->getCPU();
    NativeDataBus& bus = *computer_->getDataBus();
    zarn::panels::CpuValues& c = v.cpu;
    c.cycle = computer_->getCycle();
    c.pc = static_cast<uint16_t>(cpu.OpCodeProgramCount & 0xFFFF);
    // An OpCode of 256 or more isn't an instruction byte; in that case the byte at the program
    // counter is shown instead.
    c.opcode = static_cast<uint8_t>(cpu.OpCode < 256 ? cpu.OpCode : bus.peek(c.pc));
    // The mask wraps the addresses at 64 KB: with pc at 0xFFFF the operands come from 0x0000 and
    // 0x0001.
    c.operands = {static_cast<uint8_t>(bus.peek((c.pc + 1) & 0xFFFF)), static_cast<uint8_t>(bus.peek((c.pc + 2) & 0xFFFF))};
    c.a = static_cast<uint8_t>(cpu.RegA);
    c.x = static_cast<uint8_t>(cpu.RegX);
    c.y = static_cast<uint8_t>(cpu.RegY);
    c.s = static_cast<uint8_t>(cpu.RegS);
    c.c = cpu.FlagC, c.z = cpu.FlagZ, c.i = cpu.FlagI, c.d = cpu.FlagD, c.v = cpu.FlagV, c.n = cpu.FlagN;
    // The trigger fields are numbers, not flags; anything other than zero counts as pending.
    c.irqPending = cpu.TriggerIRQ != 0;
    c.nmiPending = cpu.TriggerNMI != 0;

    uint32_t rows = 0, columns = 0;
    computer_->getKeyboard().getPressedMask(rows, columns);
    zarn::panels::PortValues& p = v.ports;
    p.pressedRows = static_cast<uint8_t>(rows);
    p.pressedColumns = static_cast<uint8_t>(columns);
    MOS6526New& cia1 = computer_->getCIA1();
    // 0xDC01 is port B of the first CIA, the side on which the keyboard matrix is read.
    p.portB = static_cast<uint8_t>(cia1.peek(0xDC01));
    p.ddrA = cia1.getState().pa.ddr;
    p.latchA = cia1.getState().pa.pr;

    // The loop includes SIGVOL itself, so the registers array needs SIGVOL + 1 entries.
    for (int32_t r = 0; r <= SID6581::SIGVOL; ++r)
        v.sid.registers[static_cast<size_t>(r)] =
            static_cast<uint8_t>(computer_->getSID()->peek(SID6581::StartAddress + r));

    // When there is no recorder, v.recording keeps its last values. The panel is therefore passed
    // this flag along with them, to tell current figures from old ones.
    v.recorder = recorder_ != nullptr;
    if (recorder_) {
        zarn::panels::RecorderValues& r = v.recording;
        r.state = recorder_->State();
        r.mode = recorder_->Mode();
        r.streamBytes = recorder_->WriteOffset();
        r.frames = recorder_->RowEntryCount(FrameRow);
        r.drive8Tracks = recorder_->RowEntryCount(Drive8TrackRow);
        // Uses the cycle stored above, so that the time since the start matches the cycle shown in
        // the CPU panel; c.cycle has to be set first.
        r.sinceStart = recorder_->RelativeCycle(c.cycle);
    }

    for (int32_t i = 0; i < 2; ++i) {
        DiscDrive1541* drive = i == 0 ? drive8_.get() : drive9_.get();
        zarn::panels::DriveValues& d = v.drives[static_cast<size_t>(i)];
        // Clears the slot before anything is filled in, so that a removed drive doesn't go on
        // showing its last sector and head mode.
        d = {};
        if (!drive)
            continue;
        d.present = true;
        // Read from address 0x19 in the drive's own memory, not the computer's.
        d.sector = static_cast<uint8_t>(drive->getDataBus()->peek(0x19));
        d.headMode = static_cast<uint32_t>(drive->getMechanics().headMode());
        d.writeProtected = drive->getMechanics().isWriteProtected();
        d.discModified = drive->getMechanics().isDiscModified();
    }
}

// Returns a full copy, so the lock is held only while copying and not while drawing. Longer holds
// would make PublishPanelValues skip more rounds.
zarn::panels::PanelValues MainApplication::GetPanelValues() const
{
    std::lock_guard<std::mutex> lock(panelValuesLock_);
    return panelValues_;
}

zarn::panels::MidiValues MainApplication::GetMidiPanelValues() const
{
    zarn::panels::MidiValues m;
    const MidiIndicators indicators = GetMidiIndicators();
    m.sent = indicators.sent;
    m.received = indicators.received;
    m.error = indicators.sendError;
    m.channel = indicators.lastChannel;
    // The two flags can't both be set; in any other mode both are false.
    m.sidShown = midiMode_ == MidiMode::SID;
    m.cartridgeShown = midiMode_ == MidiMode::Cartridge;
    m.sidTitle = ZARNMenu::GetGUIText("SID");
    m.cartridgeTitle = ZARNMenu::GetGUIText("Cartridge");
    const MidiSettings& s = midiSettings_;
    m.transposes = s.transposes;
    m.controlChannels = s.controlChannels;
    m.playChannels = s.playChannels;
    m.regControl = s.cartRegControl;
    m.regTx = s.cartRegTx;
    m.regStatus = s.cartRegStatus;
    m.regRx = s.cartRegRx;
    m.clock = s.cartFreq;
    m.interrupt = s.cartIRQ;
    return m;
}

// Collects what the template editor panel shows. Without a window or an editor view the result
// keeps its defaults, and present is not set.
zarn::panels::TemplatePanelValues MainApplication::GetTemplatePanelValues()
{
    zarn::panels::TemplatePanelValues v;
    Template3D::EditorView view;
    if (!window_ || !window_->GetTemplateEditorView(view))
        return v;
    const std::array<std::string, 21>& texts = templateEditorTexts_;
    v.present = true;
    // Texts 0-4: layer names from "none" up; 5-11: the edit modes 1-7.
    const int32_t layer = view.edit.selectedLayer;
    // Layer -1 stands for none and takes text 0, layer 3 takes text 4. The range check has to come
    // first, as it keeps the index inside the array.
    v.layerName = layer >= -1 && layer <= 3 ? texts[static_cast<size_t>(layer + 1)] : "?";
    const int32_t mode = view.edit.editField;
    // Mode 1 takes text 5 and mode 7 text 11. Mode 0 has no text and shows a dash, anything
    // outside 0 to 7 a question mark.
    v.modeName = mode == 0 ? "-" : mode >= 1 && mode <= 7 ? texts[static_cast<size_t>(4 + mode)] : "?";
    // Stricter than the name test above: -1 has a name but no layer behind it, so no transparent
    // colours are filled in for it.
    v.layerExists = layer >= 0 && layer <= 3;
    const auto colour = [](int32_t number) {
        // Builds the text key from the number with two digits, so 7 looks up Color07. A negative
        // number means that no colour is transparent.
        return number < 0 ? ZARNMenu::GetGUIText("NoTransparent") : ZARNMenu::GetGUIText(FormatString("Color%02d", number));
    };
    if (v.layerExists) {
        v.transparent1 = colour(view.transColor1);
        v.transparent2 = colour(view.transColor2);
    }
    v.groupSelected = view.groupSelected;
    // Without a selected group the scale, position and rotation fields stay at their defaults.
    if (view.groupSelected) {
        const LayerTransformGroup& g = view.group;
        v.groupPosition = view.groupPosition;
        v.groupCount = view.groupCount;
        v.groupName = g.name;
        v.xScale1 = g.xScale1, v.yScale1 = g.yScale1, v.xScale2 = g.xScale2, v.yScale2 = g.yScale2;
        v.zExpand = g.zExpand;
        v.xTranspose = g.xTranspose, v.yTranspose = g.yTranspose, v.zTranspose = g.zTranspose;
        v.xRot = g.xRot, v.yRot = g.yRot, v.zRot = g.zRot;
    }
    // The selection rectangle is copied whether or not a layer or group is selected.
    const Template3D::EditRect& r = view.edit.rect;
    v.left = r.left, v.top = r.top, v.right = r.right, v.bottom = r.bottom;
    return v;
}

zarn::panels::TemplatePanelFormats MainApplication::GetTemplatePanelFormats() const
{
    // Texts 12-20 of the editor: EditGroup, EditLayer, EditMode, EditTransp, EditScale,
    // EditExpand, EditTranslation, EditRotation, EditSelection.
    const std::array<std::string, 21>& t = templateEditorTexts_;
    zarn::panels::TemplatePanelFormats f;
    // The layer format stands for the whole set: if it's there, all nine are taken over, so the
    // texts have to be filled in together.
    if (t[13].empty())
        return f;  // the editor panel was not set up: the built-in formats
    f.group = t[12], f.layer = t[13], f.mode = t[14], f.transparent = t[15], f.scale = t[16], f.expand = t[17];
    f.translation = t[18], f.rotation = t[19], f.selection = t[20];
    return f;
}

// ---------------------------------------------------------------- drive status

zarn::panels::DriveStatus MainApplication::GetDriveStatus(int32_t index) const
{
    zarn::panels::DriveStatus status;
    if (index != 0 && index != 1)
        return status;
    // Index 0 is drive 8 and index 1 is drive 9, the same order that UpdateDriveStatus uses.
    const DriveStatusWords& w = driveStatus_[static_cast<size_t>(index)];
    // Relaxed loads are enough because each word is shown on its own and none announces that other
    // data is ready. The four may come from different notifications.
    status.led = w.led.load(std::memory_order_relaxed);
    status.halfTrack = w.halfTrack.load(std::memory_order_relaxed);
    status.motor = w.motor.load(std::memory_order_relaxed);
    status.power = w.power.load(std::memory_order_relaxed);
    // The name is a string and can't be read atomically, so it has a lock of its own.
    std::lock_guard<std::mutex> lock(discNameLock_);
    status.discName = discNames_[static_cast<size_t>(index)];
    return status;
}

// Takes one drive notification and stores its value for GetDriveStatus to read. Other devices and
// empty data are ignored.
void MainApplication::UpdateDriveStatus(uint32_t infoId, uint8_t device, const void* data, int32_t length)
{
    if ((device != 8 && device != 9) || !data || length <= 0)
        return;
    DriveStatusWords& w = driveStatus_[device == 8 ? 0 : 1];
    int32_t value = 0;
    // Power arrives as a single byte, the others as a 32-bit integer; reading four bytes for power
    // could run past the end of its data. The memcpy works whatever the alignment of the buffer.
    if (infoId == DiscDrive1541::InfoPower)
        value = *static_cast<const uint8_t*>(data);
    else if (length >= static_cast<int32_t>(sizeof(int32_t)))
        std::memcpy(&value, data, sizeof value);
    switch (infoId) {
    case DiscDrive1541::InfoLED: w.led.store(value != 0, std::memory_order_relaxed); break;
    case DiscDrive1541::InfoHalfTrack: w.halfTrack.store(value, std::memory_order_relaxed); break;
    case DiscDrive1541::InfoMotor: w.motor.store(value != 0, std::memory_order_relaxed); break;
    case DiscDrive1541::InfoPower: w.power.store(value != 0, std::memory_order_relaxed); break;
    default: break;
    }
}

void MainApplication::UpdateDiscName(SystemBase* system, uint32_t infoId)
{
    if (infoId != DiscDrive1541::ShortInfoDiscName || !system)
        return;
    for (int32_t i = 0; i < 2; ++i) {
        DiscDrive1541* drive = i == 0 ? drive8_.get() : drive9_.get();
        // The sender is recognised by its address, so a notification from anything but the two
        // current drives changes nothing.
        if (drive && drive == system) {
            // The name is fetched before the lock is taken, so the drive isn't called with the
            // lock held and a drawing thread waits only for the move.
            std::string name = drive->getDiscName();
            std::lock_guard<std::mutex> lock(discNameLock_);
            discNames_[static_cast<size_t>(i)] = std::move(name);
        }
    }
}

void MainApplication::SetMonitorInches(float width, float height)
{
    // Each value is stored atomically by itself, so a reader may see a new width together with the
    // previous height.
    monitorWidthInches_.store(width, std::memory_order_relaxed);
    monitorHeightInches_.store(height, std::memory_order_relaxed);
}
