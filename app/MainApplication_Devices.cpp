// The expansion-port devices the application plugs into the C64: the RAM expansion
// unit in IO2 and the MIDI cartridge in IO1. A device goes in or out only with the
// emulation thread parked, and a slot is emptied only while it still holds the
// device being removed (a cartridge's bank register may have taken the slot since).
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "machine/Computer.h"
#include "machine/MidiPorts.h"
#include "machine/REU1750.h"
#include "menu/GUIManager.h"

using ZARNMenu::GUIElementValue;

namespace {

constexpr int32_t MidiModeChoice = 1352;

int32_t reuChoiceIndex(int32_t size)
{
    switch (size) {
    case 128: return 1;
    case 256: return 2;
    case 512: return 3;
    case 1024: return 4;
    default: return 0;
    }
}

// Empties the slot when it still holds `device`.
void unplug(NativeDeviceIO& slot, const NativeDevice* device)
{
    if (device && slot.getDevice() == device)
        slot.setDevice(nullptr);
}

}  // namespace

bool MainApplication::InitREU(bool readSettings)
{
    if (readSettings) {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            settings_->GetInt("LastREU", reuSize_);
    }
    if (readSettings)
        if (auto v = GetArgument(ArgumentKey::Reu))
            reuSize_ = v->GetInt();
    const int32_t index = reuChoiceIndex(reuSize_);
    if (index == 0)
        reuSize_ = 0;
    Post(AppElement::ReuSize, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(index));
    if (reuSize_ < 1) {
        PrintConsoleText("No REU configured\n", ConsoleNormal);
        return true;
    }
    if (reu_) {
        const int32_t size = reuSize_;
        DetachREU();
        reuSize_ = size;
    }
    if (!computer_) {
        PrintConsoleText(FormatString("REU of %dKB not attached: there is no C64\n", reuSize_), ConsoleWarning);
        return true;
    }
    PrintConsoleText(FormatString("Attach %dKB REU\n", reuSize_), ConsoleNormal);
    reu_ = std::make_unique<REU1750>(reuSize_, computer_->getDataBus(), &computer_->getTrace(), computer_.get(),
                                     computer_->getCPU());
    const bool parked = ParkMachine();
    computer_->getIO2().setDevice(reu_.get(), REU1750::ClassName);
    UnparkMachine(parked);
    return true;
}

void MainApplication::DetachREU()
{
    if (!reu_)
        return;
    PrintConsoleText(FormatString("Dettach %dKB REU\n", reuSize_), ConsoleNormal);
    const bool parked = ParkMachine();
    if (computer_)
        unplug(computer_->getIO2(), reu_.get());
    reu_.reset();
    UnparkMachine(parked);
    reuSize_ = 0;
}

bool MainApplication::InitMIDI()
{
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
    // Host MIDI devices come with the MIDI port: until then there are none to find,
    // and what the cartridge transmits goes nowhere.
    SkipStep("Query MIDI devices", "no host MIDI devices in this build");
    midiPort_ = std::make_unique<NullMIDIPort>();
    midiRoute_ = std::make_unique<MidiInputRoute>(midiPort_.get());
    return true;
}

bool MainApplication::SetupMIDI()
{
    if (!midiRoute_ || !computer_)
        return true;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (midiSection_)
            ReadMidiSettings(*midiSection_, midiSettings_);
    }
    const bool wantCartridge = midiSettings_.midiMode == "Cartridge";
    const bool parked = ParkMachine();
    // The cartridge sits in IO1 only while the settings ask for it: without it the
    // area is the open bus programs expect of a bare C64.
    if (wantCartridge && !midiCartridge_) {
        const MidiMachineParts parts{&computer_->getTrace(), computer_->getCPU(), computer_.get(),
                                     &computer_->getMidiSID()};
        midiCartridge_ = CreateMidiCartridge(midiSettings_, parts, midiPort_.get());
        computer_->getIO1().setDevice(midiCartridge_.get(), MIDI6850::ClassName);
        PrintConsoleText("MIDI cartridge attached\n", ConsoleNormal);
    }
    midiMode_ = ApplyMidiMode(midiSettings_, midiCartridge_.get(), computer_->getMidiSID(), *midiRoute_);
    if (!wantCartridge && midiCartridge_) {
        unplug(computer_->getIO1(), midiCartridge_.get());
        midiCartridge_.reset();
    }
    UnparkMachine(parked);
    Post(MidiModeChoice, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(static_cast<int32_t>(midiMode_)));
    return true;
}

void MainApplication::InitMidiMenu() {}
void MainApplication::ReleaseMidiMenu() {}

void MainApplication::CloseMIDI()
{
    const bool parked = ParkMachine();
    if (midiRoute_) {
        midiRoute_->setCartridge(nullptr);
        midiRoute_->setPlayer(nullptr);
    }
    if (midiCartridge_) {
        if (computer_)
            unplug(computer_->getIO1(), midiCartridge_.get());
        midiCartridge_.reset();
    }
    UnparkMachine(parked);
    midiRoute_.reset();
    midiPort_.reset();
    midiMode_ = MidiMode::None;
}
