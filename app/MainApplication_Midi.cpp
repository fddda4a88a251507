// MIDI: the host's MIDI devices found by name, the port that joins them to the
// machine, the MIDI cartridge in IO1 (plugged in only while the settings ask for
// it: without it the area is the open bus programs expect of a bare C64), the mode
// that decides where host input goes, the MIDI menu, and the event thread behind
// the MIDI view's indicators.
//
// Threads: everything here runs on the application's thread but the event thread,
// which only waits on the port and writes the four indicator atomics. The port
// outlives that thread: CloseMIDI joins it before the port goes.
#include <chrono>

#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "hostio/MIDIReceiver.h"
#include "machine/Computer.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "platform/RtMidiHost.h"

using ZARNMenu::GUIElementValue;
using ZARNRuntime::MIDIReceiver;

namespace {

// Menu elements of the MIDI page.
constexpr int32_t MidiInChoice = 1349;
constexpr int32_t MidiOutChoice = 1350;
constexpr int32_t MidiView = 1351;
constexpr int32_t MidiModeChoice = 1352;
constexpr int32_t CartControlOffset = 1360;  // then status, transmit, receive offsets
constexpr int32_t CartIRQChoice = 1364;
constexpr int32_t CartFreqChoice = 1365;
constexpr int32_t SidChannelConfig = 1366;
constexpr int32_t SidTranspose1 = 1367;       // .. 1369
constexpr int32_t SidControlChannel1 = 1370;  // .. 1372
constexpr int32_t SidPlayChannel1 = 1373;     // .. 1375
constexpr int32_t SidVelocityBits1 = 1379;    // four check boxes per voice, bit 0 first
constexpr int32_t SidVelocityStride = 5;      // voice 2 at 1384, voice 3 at 1389
constexpr int32_t VelocityBits = 4;

// The event thread's wait: an indicator goes out once a wait this long passes
// without activity.
constexpr std::chrono::milliseconds MidiEventWait{300};
constexpr uint32_t MidiEventEnd = 0x08;

// The numbers show their value through the application's value text (elements
// missing from the menu are skipped).
void setValueTextCallback(ZARNMenu::GUIManager& menu, ZARNMenu::IGUIElementTextCallback* callback)
{
    constexpr int32_t Elements[] = {1360, 1361, 1362, 1363, 1366, 1367, 1368, 1369, 1370, 1371, 1372, 1373, 1374, 1375};
    for (int32_t id : Elements)
        if (auto element = menu.FindElement(id))
            element->SetCallback(callback);
}

}  // namespace

void MainApplication::UseMidiHost(std::shared_ptr<zarn::platform::IMidiHost> host)
{
    midiHost_ = std::move(host);
}

bool MainApplication::InitMIDI()
{
    if (midiPort_)
        CloseMIDI();
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (midiSection_) {
            midiSection_->GetString("ReceiveDevice", midiReceiveDevice_);
            midiSection_->GetString("SendDevice", midiSendDevice_);
        }
    }
    PrintConsoleText(FormatString("MIDI Receive[%s] Send[%s] configured\n", midiReceiveDevice_.c_str(),
                                  midiSendDevice_.c_str()),
                     ConsoleNormal);
    if (!midiHost_) {
        std::string problem;
        midiHost_ = zarn::platform::CreateRtMidiHost(problem);
        if (!problem.empty())
            LogFormat("MIDI", "No host MIDI devices: %s\n", problem.c_str());
    }
    midiPort_ = std::make_unique<MIDIReceiver>(*midiHost_, computer_ ? &computer_->getMidiSID() : nullptr);

    // The count is asked again for every device: devices may come and go meanwhile.
    // A device the host cannot describe is left out of the list, and of two devices
    // with the configured name the later one is taken. The index is the device id + 1
    // (what opening needs); the menu selects the device's place in its list, which
    // differs once a device was left out.
    const auto findDevices = [this](bool input, const char* kind, const std::string& configured,
                                    std::vector<std::string>& names, int32_t& index) {
        names.clear();
        index = 0;
        int32_t selection = 0;
        for (int32_t id = 0; id < (input ? midiHost_->inputCount() : midiHost_->outputCount()); ++id) {
            std::string name;
            if (!(input ? midiHost_->inputName(id, name) : midiHost_->outputName(id, name)))
                continue;
            names.push_back(name);
            PrintConsoleText(FormatString("Found MIDI %s[%s] device\n", kind, name.c_str()), ConsoleNormal);
            if (name == configured) {
                index = id + 1;
                selection = static_cast<int32_t>(names.size());
            }
        }
        return selection;
    };
    const int32_t receiveSelection =
        findDevices(true, "Receive", midiReceiveDevice_, midiReceiveDevices_, midiReceiveIndex_);
    const int32_t sendSelection = findDevices(false, "Send", midiSendDevice_, midiSendDevices_, midiSendIndex_);

    // Before the window exists this is the menu's GUI thread: the lists go in directly.
    if (menu_) {
        const auto fill = [this](int32_t id, const std::vector<std::string>& names, int32_t selection) {
            if (auto choice = std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(menu_->FindElement(id))) {
                std::vector<std::string> list{ZARNMenu::GetGUIText("None")};
                list.insert(list.end(), names.begin(), names.end());
                choice->SetSelections(list);
                choice->SetSelection(selection);
                choice->MarkDirty();
            }
        };
        fill(MidiInChoice, midiReceiveDevices_, receiveSelection);
        fill(MidiOutChoice, midiSendDevices_, sendSelection);
        if (auto view = menu_->FindElement(MidiView))
            view->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(this));
    }

    midiQuit_.store(false);
    midiEventThread_ = std::thread(&MainApplication::MidiEventThread, this, midiPort_.get());
    return true;
}

bool MainApplication::SetupMIDI()
{
    if (!midiPort_)
        return true;
    midiPort_->CloseInput();
    midiPort_->CloseOutput();
    // A device index comes from a match with the configured name.
    if (midiReceiveIndex_ > 0 && midiPort_->OpenInput(midiReceiveIndex_ - 1) != 0)
        PrintConsoleText(FormatString("MIDI Receive[%s] device could not be opened\n", midiReceiveDevice_.c_str()),
                         ConsoleWarning);
    if (midiSendIndex_ > 0 && midiPort_->OpenOutput(midiSendIndex_ - 1) != 0)
        PrintConsoleText(FormatString("MIDI Send[%s] device could not be opened\n", midiSendDevice_.c_str()),
                         ConsoleWarning);
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (midiSection_)
            ReadMidiSettings(*midiSection_, midiSettings_);
    }
    ApplyMidiModeSetting();
    return true;
}

void MainApplication::ApplyMidiModeSetting()
{
    if (!computer_ || !midiPort_) {
        Post(MidiModeChoice, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(0));
        return;
    }
    const bool wantCartridge = midiSettings_.midiMode == "Cartridge";
    const bool parked = ParkMachine();
    if (wantCartridge && !midiCartridge_) {
        const MidiMachineParts parts{&computer_->getTrace(), computer_->getCPU(), computer_.get(),
                                     &computer_->getMidiSID()};
        midiCartridge_ = CreateMidiCartridge(midiSettings_, parts, midiPort_.get());
        computer_->getIO1().setDevice(midiCartridge_.get(), MIDI6850::ClassName);
        PrintConsoleText("MIDI cartridge attached\n", ConsoleNormal);
    }
    midiMode_ = ApplyMidiMode(midiSettings_, midiCartridge_.get(), computer_->getMidiSID(), midiPort_->GetInputRoute());
    if (!wantCartridge && midiCartridge_) {
        Unplug(computer_->getIO1(), midiCartridge_.get());
        midiCartridge_.reset();
    }
    UnparkMachine(parked);
    Post(MidiModeChoice, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(static_cast<int32_t>(midiMode_)));
}

void MainApplication::MidiEventThread(MIDIReceiver* port)
{
    while (!midiQuit_.load()) {
        uint32_t flags = 0;
        if (port->WaitForEvent(MidiEventWait))
            flags = port->IsClosing() ? MidiEventEnd : port->TakeStatus();
        if (flags & MidiEventEnd)
            break;
        midiSent_.store((flags & MIDIReceiver::StatusSent) != 0);
        midiReceived_.store((flags & MIDIReceiver::StatusReceived) != 0);
        midiSendError_.store((flags & MIDIReceiver::StatusError) != 0);
        const uint32_t channel = (flags & MIDIReceiver::StatusChannelMask) >> MIDIReceiver::StatusChannelShift;
        if (channel != 0)
            midiLastChannel_.store(static_cast<int32_t>(channel));
    }
}

MainApplication::MidiIndicators MainApplication::GetMidiIndicators() const
{
    return {midiSent_.load(), midiReceived_.load(), midiSendError_.load(), midiLastChannel_.load()};
}

void MainApplication::CloseMIDI()
{
    midiQuit_.store(true);
    if (midiPort_) {
        midiPort_->CloseInput();
        midiPort_->CloseOutput();
        midiPort_->SetClosing();
    }
    // The thread ends at once on the closing signal (at the latest after one wait),
    // so it is always waited for: the port must not go while it may still look.
    if (midiEventThread_.joinable())
        midiEventThread_.join();
    midiQuit_.store(false);

    const bool parked = ParkMachine();
    if (midiPort_)
        midiPort_->SetReceiver(nullptr);
    if (midiCartridge_) {
        // Taken under the cartridge's output lock: no send is under way once it returns.
        midiCartridge_->setMIDIReceiver(nullptr);
        if (computer_)
            Unplug(computer_->getIO1(), midiCartridge_.get());
    }
    if (midiPort_)
        midiPort_->GetInputRoute().setPlayer(nullptr);
    midiPort_.reset();
    midiCartridge_.reset();
    UnparkMachine(parked);
    midiMode_ = MidiMode::None;
    if (menu_)
        if (auto view = menu_->FindElement(MidiView))
            view->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(nullptr));
}

// ---- Menu ----

void MainApplication::InitMidiMenu()
{
    if (!menu_)
        return;
    setValueTextCallback(*menu_, this);
    UpdateMidiCartridgeMenu();
    UpdateMidiSIDMenu();
}

void MainApplication::ReleaseMidiMenu()
{
    if (menu_)
        setValueTextCallback(*menu_, nullptr);
}

void MainApplication::UpdateMidiCartridgeMenu()
{
    const MidiSettings& s = midiSettings_;
    const int32_t offsets[] = {s.cartRegControl, s.cartRegStatus, s.cartRegTx, s.cartRegRx};
    for (int32_t i = 0; i < 4; ++i)
        Post(CartControlOffset + i, MenuRequest::NumberValue, GUIElementValue::CreateInt(offsets[i]));
    Post(CartIRQChoice, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(s.cartIRQ));
    Post(CartFreqChoice, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(s.cartFreq));
}

void MainApplication::UpdateMidiSIDMenu()
{
    const MidiSettings& s = midiSettings_;
    Post(SidChannelConfig, MenuRequest::NumberValue, GUIElementValue::CreateInt(s.channelConfig));
    for (int32_t v = 0; v < MidiSID::Voices; ++v) {
        const size_t voice = static_cast<size_t>(v);
        Post(SidTranspose1 + v, MenuRequest::NumberValue, GUIElementValue::CreateInt(s.transposes[voice]));
        Post(SidControlChannel1 + v, MenuRequest::NumberValue, GUIElementValue::CreateInt(s.controlChannels[voice]));
        Post(SidPlayChannel1 + v, MenuRequest::NumberValue, GUIElementValue::CreateInt(s.playChannels[voice]));
        for (int32_t bit = 0; bit < VelocityBits; ++bit)
            Post(SidVelocityBits1 + SidVelocityStride * v + bit, MenuRequest::Ticked,
                 GUIElementValue::CreateBool((s.velocities[voice] >> bit) & 1));
    }
}

void MainApplication::ApplyMidiCartridgeSettings()
{
    if (midiCartridge_)
        ::ApplyMidiCartridgeSettings(midiSettings_, *midiCartridge_);
}

void MainApplication::ApplyMidiSIDSettings()
{
    if (computer_)
        ::ApplyMidiSIDSettings(midiSettings_, computer_->getMidiSID());
}

void MainApplication::ApplyMidiSIDVelocities()
{
    if (computer_)
        ::ApplyMidiSIDVelocities(midiSettings_, computer_->getMidiSID());
}
