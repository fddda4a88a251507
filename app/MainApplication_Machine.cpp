// Building the machine: ROM files, the clock, the C64 and its serial bus, the
// drives, the video norm and the clock start; the stop of the whole system and the
// machine's release.
#include <filesystem>

#include "app/AppPaths.h"
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "app/SubstituteRoms.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/RunStatus.h"
#include "core/String.h"
#include "core/SystemBase.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "drive/DriveSetup.h"
#include "drive/MediaImage.h"
#include "drive/ROMCheck.h"
#include "drive/SerialBus.h"
#include "machine/Computer.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIManager.h"

using ZARNMenu::GUIElementValue;

namespace {

enum RomIndex : size_t { Kernal = 0, Basic = 1, Char = 2, C000 = 3, E000 = 4 };

// The whole file when it can be read, else the substitute image.
bool readRom(const std::string& path, size_t size, std::vector<uint8_t>& image, std::vector<uint8_t> substitute)
{
    // Only the ROM's own size is used from a longer file; the check reports the rest.
    if (ReadFileToMemory(path, image, 1u << 20)) {
        return true;
    }
    image = std::move(substitute);
    image.resize(size, 0);
    return false;
}

}  // namespace

bool MainApplication::InitComputer()
{
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (romSection_) {
            romSection_->GetWString("Kernal", romFiles_[Kernal]);
            romSection_->GetWString("Basic", romFiles_[Basic]);
            romSection_->GetWString("Char", romFiles_[Char]);
        }
    }
    if (auto v = GetArgument(ArgumentKey::RomKernalPath))
        romFiles_[Kernal] = v->GetString();
    if (auto v = GetArgument(ArgumentKey::RomBasicPath))
        romFiles_[Basic] = v->GetString();
    if (auto v = GetArgument(ArgumentKey::RomCharPath))
        romFiles_[Char] = v->GetString();
    PrintConsoleText("Kernal: " + romFiles_[Kernal] + "\n", ConsoleNormal);
    PrintConsoleText("Basic:  " + romFiles_[Basic] + "\n", ConsoleNormal);
    PrintConsoleText("Char:   " + romFiles_[Char] + "\n", ConsoleNormal);

    romStatus_ = std::make_unique<RomStatus>();
    clock_ = std::make_unique<SystemClock>(recorder_.get());
    romStatus_->clock = clock_.get();

    romStatus_->kernalFound = readRom(romFiles_[Kernal], 8192, kernalImage_, SubstituteKernalRom());
    romStatus_->charFound = readRom(romFiles_[Char], 4096, charImage_, SubstituteCharRom());
    romStatus_->basicFound = readRom(romFiles_[Basic], 8192, basicImage_, {});
    if (!romStatus_->kernalFound || !romStatus_->charFound || !romStatus_->basicFound)
        romStatus_->allFound = false;

    computer_ = std::make_unique<Computer>(kernalImage_.data(), kernalImage_.size(), charImage_.data(),
                                           charImage_.size(), basicImage_.data(), basicImage_.size(),
                                           romStatus_->logFolder, recorder_.get());
    // The machine keeps its own copies of the images.
    kernalImage_ = {};
    charImage_ = {};
    basicImage_ = {};
    clock_->AttachSystem(computer_.get(), 0);
    // The VIC's lines and frames come to the frame glue (set before the clock runs).
    computer_->getVIC()->setRenderScreen(this);
    InitTraceMenus(AppElement::TraceAnchorC64, computer_->getTrace(), 0);

    // The drives' bus belongs to the application; the C64 drives it through CIA2.
    serialBus_ = std::make_unique<SerialBus>(&computer_->getTrace());
    serialBusPort_ = std::make_unique<SerialBusPort>(*serialBus_);
    computer_->setSerialBus(serialBusPort_.get());

    struct Check {
        bool (*validate)(const std::string&, std::string&);
        size_t rom;
        int32_t warningElement;
    };
    const Check checks[] = {
        {ValidateKernalROM, Kernal, AppElement::KernalWarning},
        {ValidateBasicROM, Basic, AppElement::BasicWarning},
        {ValidateCharROM, Char, AppElement::CharWarning},
    };
    for (const Check& check : checks) {
        std::string message;
        romValid_[check.rom] = check.validate(romFiles_[check.rom], message);
        if (romValid_[check.rom])
            continue;
        ReportRomCheck(message, check.warningElement);
        if (check.rom == Kernal) {
            // Two characters in the top-left corner tell that the Kernal is missing.
            computer_->writeMemory(0x0400, 1);
            computer_->writeMemory(0x0401, 2);
        }
    }
    Post(AppElement::KernalName, MenuRequest::Description, GUIElementValue::CreateString(romFiles_[Kernal]));
    Post(AppElement::BasicName, MenuRequest::Description, GUIElementValue::CreateString(romFiles_[Basic]));
    Post(AppElement::CharName, MenuRequest::Description, GUIElementValue::CreateString(romFiles_[Char]));

    computer_->getCPU()->addDebugCallback(this);
    computer_->addInfoCallback(this);  // the keyboard's and both joystick ports' notifications

    if (auto v = GetArgument(ArgumentKey::StopCycles)) {
        // Widened with its sign: a limit of 0 or below is never reached.
        const int64_t limit = v->GetInt();
        clock_->SetCycleLimit(limit > 0 ? static_cast<uint64_t>(limit) : 0);
        PrintConsoleText(FormatString("Stop emulator after %d CPU cycles\n", v->GetInt()), ConsoleNormal);
    }
    if (auto v = GetArgument(ArgumentKey::TestMode); v && v->GetBool())
        clock_->GetRunStatus().store(RunStatusTestMode);
    if (auto v = GetArgument(ArgumentKey::Warp); v && v->GetBool())
        clock_->SetSpeed(static_cast<float>(SystemClock::WarpSpeed));

    if (menu_) {
        if (auto e = menu_->FindElement(AppElement::RecorderPanel))
            e->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(this));
        if (auto e = menu_->FindElement(AppElement::RecorderTimeline))
            e->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(this));
        if (auto e = menu_->FindElement(AppElement::RecorderSpeed))
            e->SetCallback(static_cast<ZARNMenu::IGUIElementTextCallback*>(this));
    }
    computer_->getCPU()->init();
    return true;
}

void MainApplication::ReportRomCheck(const std::string& message, int32_t warningElement)
{
    PrintConsoleText(FormatString("ROM check failed: %s\n", message.c_str()), ConsoleError);
    Post(warningElement, MenuRequest::Description, GUIElementValue::CreateString(message));
    Post(warningElement, MenuRequest::Visible, GUIElementValue::CreateBool(true));
}

void MainApplication::PrintRomHelp()
{
    // One line for a first run without ROM files: which names are looked for where,
    // and how to name other files.
    static constexpr const char* Options[5] = {"-rk", "-rb", "-rc", "-r1541c", "-r1541e"};
    std::string missing;
    for (size_t rom = 0; rom < romFiles_.size(); ++rom) {
        std::error_code error;
        if (std::filesystem::is_regular_file(romFiles_[rom], error))
            continue;
        missing += (missing.empty() ? "" : ", ") + romFiles_[rom] + " (" + Options[rom] + ")";
    }
    if (missing.empty())
        return;
    std::error_code error;
    const std::string here = std::filesystem::current_path(error).string();
    PrintConsoleText("ROM files not found: " + missing + "; names without a folder are looked for in " + here +
                         "; name the files with these options or in the section ROM of " +
                         CombinePath(dataFolder_, "ZARN.ini") + " (Kernal, Basic, Char, 1541.C000, 1541.E000)\n",
                     ConsoleWarning);
}

void MainApplication::InitTraceMenus(int32_t anchorId, SystemTrace& trace, int32_t system)
{
    if (!menu_)
        return;
    ZARNMenu::GUIElementPtr anchor = menu_->FindElement(anchorId);
    if (!anchor)
        return;
    const int32_t count = trace.GetModuleCount();
    for (int32_t module = 0; module < count && module < 16; ++module) {
        const char* name = trace.GetModuleName(module);
        if (!name || !name[0])
            break;
        if (name[0] == '-')
            continue;
        const int32_t level = trace.GetTraceLevel(module);
        auto choice = std::make_shared<ZARNMenu::GUIElementChoose>(menu_.get(), nextTraceElementId_, name,
                                                                    traceLevelNames_, level, 0);
        anchor->InsertAfter(choice);
        menu_->RegisterElement(choice);
        anchor = choice;
        traceElementMaps_[static_cast<size_t>(system)][nextTraceElementId_] = module;
        ++nextTraceElementId_;
    }
    trace.AddTraceCallback(&traceFollowers_[static_cast<size_t>(system)]);
}

void MainApplication::TraceLevelFollower::OnTraceLevel(SystemTrace*, int32_t module, int32_t level)
{
    for (const auto& [id, shown] : app_.traceElementMaps_[static_cast<size_t>(system_)])
        if (shown == module)
            app_.Post(id, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(level));
}

bool MainApplication::InitDrives()
{
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (romSection_) {
            romSection_->GetWString("1541.C000", romFiles_[C000]);
            romSection_->GetWString("1541.E000", romFiles_[E000]);
        }
        settings_->GetBool("DiskDrive8Active", drive8Active_);
        settings_->GetBool("DiskDrive9Active", drive9Active_);
        settings_->GetWString("LastDisk8File", drive8Image_);
        settings_->GetWString("LastDisk9File", drive9Image_);
        if (settings_->GetInt("DiskDriveSelected", selectedDrive_))
            Post(AppElement::DriveSelected, MenuRequest::SelectedIndex,
                 GUIElementValue::CreateInt(selectedDrive_ == 8 ? 0 : 1));
    }
    if (auto v = GetArgument(ArgumentKey::Rom1541C000Path))
        romFiles_[C000] = v->GetString();
    if (auto v = GetArgument(ArgumentKey::Rom1541E000Path))
        romFiles_[E000] = v->GetString();
    PrintConsoleText("1541.C000: " + romFiles_[C000] + "\n", ConsoleNormal);
    PrintConsoleText("1541.E000: " + romFiles_[E000] + "\n", ConsoleNormal);

    std::string message;
    romValid_[C000] = Validate1541C000ROM(romFiles_[C000], message);
    if (!romValid_[C000])
        ReportRomCheck(message, AppElement::C000Warning);
    romValid_[E000] = Validate1541E000ROM(romFiles_[E000], message);
    if (!romValid_[E000])
        ReportRomCheck(message, AppElement::E000Warning);
    PrintRomHelp();

    if (auto v = GetArgument(ArgumentKey::Drive8))
        drive8Active_ = v->GetBool();
    if (auto v = GetArgument(ArgumentKey::Drive9))
        drive9Active_ = v->GetBool();
    bool named[2] = {false, false};  // given on the command line, not by the settings
    if (auto v = GetArgument(ArgumentKey::DiskImageDrive8)) {
        drive8Image_ = v->GetString();
        named[0] = true;
    }
    if (auto v = GetArgument(ArgumentKey::DiskImageDrive9)) {
        drive9Image_ = v->GetString();
        named[1] = true;
    }

    if (!computer_ || !romStatus_) {
        SkipStep("Init Drives", "no C64 to connect the drives to");
        SetDrivePower(8, false);
        SetDrivePower(9, false);
        return true;
    }
    drive8_ = CreateDiscDrive(*romStatus_, serialBus_.get(), 8, romFiles_[C000], romFiles_[E000], recorder_.get());
    drive9_ = CreateDiscDrive(*romStatus_, serialBus_.get(), 9, romFiles_[C000], romFiles_[E000], recorder_.get());

    for (int32_t drive : {8, 9}) {
        std::string& image = drive == 8 ? drive8Image_ : drive9Image_;
        std::error_code error;
        // The last disc of the settings that has gone since is skipped silently; a
        // disc named with -l8/-l9 is always tried, and any failure is reported.
        if (image.empty() ||
            (!named[drive - 8] && !std::filesystem::exists(std::filesystem::symlink_status(image, error))))
            continue;
        PrintConsoleText(FormatString("Drive%d: %s\n", drive, image.c_str()), ConsoleNormal);
        std::string reason;
        std::unique_ptr<IDisc> disc = OpenDiscFor(*GetDrive(drive), image, &reason);
        if (!disc) {
            // The drive keeps its empty disc; nothing names the refused file as inserted.
            PrintConsoleText("Load failed: " + image + " (" + reason + ")\n", ConsoleError);
            image.clear();
            continue;
        }
        (drive == 8 ? disc8_ : disc9_) = std::move(disc);
        Post(drive == 8 ? AppElement::Drive8Image : AppElement::Drive9Image, MenuRequest::Description,
             GUIElementValue::CreateString(image));
    }
    InitTraceMenus(AppElement::TraceAnchorDrive8, drive8_->getTrace(), 1);
    InitTraceMenus(AppElement::TraceAnchorDrive9, drive9_->getTrace(), 2);

    Post(AppElement::C000Name, MenuRequest::Description, GUIElementValue::CreateString(romFiles_[C000]));
    Post(AppElement::E000Name, MenuRequest::Description, GUIElementValue::CreateString(romFiles_[E000]));
    if (menu_) {
        if (auto e = menu_->FindElement(AppElement::DrivePanel8))
            e->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(this));
        if (auto e = menu_->FindElement(AppElement::DrivePanel9))
            e->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(this));
    }

    for (DiscDrive1541* drive : {drive8_.get(), drive9_.get()}) {
        drive->getCPU()->init();
        drive->powerOff();
        drive->getCPU()->addDebugCallback(this);
        drive->AddShortInfoCallback(this);
        drive->addInfoCallback(this);
    }
    // An inactive drive is not clocked and stays off the bus.
    SetDrivePower(8, drive8Active_);
    SetDrivePower(9, drive9Active_);
    return true;
}

void MainApplication::SetDrivePower(int32_t drive, bool on)
{
    DiscDrive1541* target = GetDrive(drive);
    bool running = false;
    if (target && clock_) {
        const int32_t slot = drive == 8 ? 1 : 2;
        // Power and bus lines are the drive's own clock-safe operations; the clock slot
        // is a single word the emulation thread reads at its next cycle.
        if (on && !clock_->IsAttached(target)) {
            target->powerOn();
            clock_->AttachSystem(target, slot);
            target->requestReset(true);
        } else if (!on && clock_->IsAttached(target)) {
            clock_->DetachSystem(slot);
            target->powerOff();
        }
        running = clock_->IsAttached(target);
        (drive == 8 ? drive8Active_ : drive9Active_) = running;
    }
    // GUI.xml's own tick is only a default: the box shows the drive.
    Post(drive == 8 ? AppElement::DrivePower8 : AppElement::DrivePower9, MenuRequest::Ticked,
         GUIElementValue::CreateBool(running));
}

void MainApplication::ReleaseMachine()
{
    // The images first: they only point at their drive and the C64.
    disc8_.reset();
    disc9_.reset();
    for (std::unique_ptr<DiscDrive1541>* drive : {&drive9_, &drive8_}) {
        if (!*drive)
            continue;
        (*drive)->getCPU()->debugDispatcher.remove(this);
        (*drive)->getTrace().RemoveTraceCallback(&traceFollowers_[drive == &drive8_ ? 1 : 2]);
        (*drive)->RemoveShortInfoCallback(this);
        (*drive)->removeInfoCallback(this);
        RemoveDiscDrive(serialBus_.get(), *drive);
    }
    // A cartridge takes itself out of the C64, so the C64 must still be there.
    {
        std::lock_guard<std::mutex> lock(loadLock_);
        cartridge_.reset();
    }
    DetachREU();
    CloseMIDI();
    if (computer_) {
        computer_->getCPU()->debugDispatcher.remove(this);
        computer_->getTrace().RemoveTraceCallback(&traceFollowers_[0]);
        computer_->removeInfoCallback(this);
        computer_->setSerialBus(nullptr);
        if (clock_)
            clock_->DetachSystem(0);
    }
    serialBusPort_.reset();
    serialBus_.reset();
    computer_.reset();
}

void MainApplication::SetupPALNTSC()
{
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        settings_->GetBool("NTSC", ntsc_);
    }
    if (auto v = GetArgument(ArgumentKey::Ntsc))
        ntsc_ = v->GetBool();
    Post(AppElement::VideoNorm, MenuRequest::SelectedIndex, GUIElementValue::CreateInt(ntsc_ ? 1 : 0));
    PrintConsoleText(ntsc_ ? "Use NTSC\n" : "Use PAL\n", ConsoleNormal);
    ApplyVideoNorm(ntsc_);
}

bool MainApplication::ParkMachine()
{
    // A clock that is parked already belongs to whoever parked it: leave it to them.
    return clock_ && clock_->IsThreadAlive() && !clock_->IsPaused() && clock_->Pause();
}

void MainApplication::UnparkMachine(bool parked)
{
    if (parked)
        clock_->Resume();
}

void MainApplication::ApplyVideoNorm(bool ntsc)
{
    // The norm changes the chips' timing tables: not in the middle of a cycle.
    const bool parked = ParkMachine();
    if (clock_)
        clock_->SetNTSC(ntsc);
    if (computer_)
        computer_->setNTSC(ntsc);
    // A drive keeps its 1 MHz against the faster NTSC C64 by dropping cycles.
    for (DiscDrive1541* drive : {drive8_.get(), drive9_.get()})
        if (drive)
            drive->isNTSC = ntsc;
    UnparkMachine(parked);
}

void MainApplication::SetVideoNorm(bool ntsc)
{
    ntsc_ = ntsc;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            settings_->SetBool("NTSC", ntsc);
    }
    ApplyVideoNorm(ntsc);
}

bool MainApplication::StartClock()
{
    // Before the loop runs, so that it cannot pass the cycle unseen.
    if (GetArgument(ArgumentKey::Program))
        clock_->ParkAtCycle(AutoRunCycle);
    if (auto v = GetArgument(ArgumentKey::AutoRun))
        autoRun_ = v->GetBool();
    // The cartridge goes in before the first cycle: plugged in while the loop ran, it
    // would start the machine again at whatever cycle the host got to the load, and a
    // program's result would depend on how busy the host was.
    if (auto v = GetArgument(ArgumentKey::Cartridge)) {
        if (autoRun_) {
            PrintConsoleText("Autorun disabled, because cartridge parameter is set\n", ConsoleWarning);
            autoRun_ = false;
        }
        Load(v->GetString(), selectedDrive_);
    }
    {
        // From here the autorun and the windows run beside the rest of the start-up.
        std::lock_guard<std::mutex> lock(scriptLoadLock_);
        if (scriptHost_ == ScriptHost::NotStarted)
            scriptHost_ = ScriptHost::Starting;
    }
    clock_->Start();
    if (auto v = GetArgument(ArgumentKey::Program)) {
        programPath_ = v->GetString();
        autoRunThread_ = std::thread([this] { AutoRunWork(); });
    }
    return true;
}

void MainApplication::StopSystem()
{
    // The program ends: a script's compile under way does not hold it up.
    if (scripts_)
        scripts_->AbandonBuilds();
    // The systems' pause gates are released first, else a paused system would keep
    // the emulation thread from seeing the stop.
    if (clock_) {
        for (int32_t slot = 0; slot < SystemClock::SlotCount; ++slot) {
            if (SystemBase* system = clock_->GetSystem(slot); system && system->getTrace().IsPaused())
                system->getTrace().SetPaused(false, "Stopping System");
        }
        clock_->Stop();
    }
}

bool MainApplication::ReportUnsavedDisc(int32_t drive, const std::string& discName, bool unsaved)
{
    if (!unsaved)
        return false;
    const std::string text = FormatString("Drive %d: the disc \"%s\" was written and not saved; the changes are lost "
                                          "(\"save d%d <file>\" or the menu's disc save keeps them)",
                                          drive, discName.c_str(), drive);
    PrintConsoleText(text + "\n", ConsoleWarning);
    ShowErrorMessage(ZARNMenu::GetGUIText("SaveDisc"), text);
    return true;
}

void MainApplication::ReportUnsavedDiscs()
{
    for (const int32_t drive : {8, 9})
        if (DiscDrive1541* target = GetDrive(drive))
            ReportUnsavedDisc(drive, target->getDiscName(), target->hasUnsavedWrites());
}

void MainApplication::TypeText(const std::string& text)
{
    if (computer_)
        computer_->typeText(text.c_str());
}

const uint8_t* MainApplication::GetLastFrame() const
{
    return computer_ ? computer_->getVIC()->getLastFinishedFrame() : nullptr;
}
