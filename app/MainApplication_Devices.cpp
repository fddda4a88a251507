// The RAM expansion unit the application plugs into the C64's IO2 slot (the MIDI
// cartridge in IO1 is MainApplication_Midi.cpp's). A device goes in or out only with
// the emulation thread parked, and a slot is emptied only while it still holds the
// device being removed (a cartridge's bank register may have taken the slot since).
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "machine/Computer.h"
#include "machine/REU1750.h"
#include "menu/GUIManager.h"

using ZARNMenu::GUIElementValue;

namespace {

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

}  // namespace

void MainApplication::Unplug(NativeDeviceIO& slot, const NativeDevice* device)
{
    if (device && slot.getDevice() == device)
        slot.setDevice(nullptr);
}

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
    reu_->setPortRam(&computer_->getRAM());
    const bool parked = ParkMachine();
    computer_->getIO2().setDevice(reu_.get(), REU1750::ClassName, reu_.get());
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
        Unplug(computer_->getIO2(), reu_.get());
    reu_.reset();
    UnparkMachine(parked);
    reuSize_ = 0;
}
