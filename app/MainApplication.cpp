#include "app/MainApplication.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/AppPaths.h"
#include "app/ConsoleText.h"
#include "app/SaveFramePng.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/RunStatus.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "drive/DiscDrive1541.h"
#include "net/VersionCheck.h"
#include "drive/DriveSetup.h"
#include "drive/IDisc.h"
#include "drive/ROMCheck.h"
#include "drive/SerialBus.h"
#include "hostio/KeyboardManager.h"
#include "hostio/MIDIReceiver.h"
#include "machine/Computer.h"
#include "machine/REU1750.h"
#include "menu/GUIManager.h"
#include "net/FileQueryManagerSearch.h"
#include "platform/JoystickDevices.h"
#include "platform/MidiHost.h"
#include "vr/DXSceneGraph.h"
#include "platform/SdlWindow.h"
#include "vr/DXWindowVR.h"

using ZARNMenu::GUIElementValue;

MainApplication::MainApplication(const ArgumentMap& arguments)
    : arguments_(arguments),
      archiveExtensions_{"zip", "rar", "arj", "lza", "lha", "tar", "gz", "bz2", "z"},
      romFiles_{KernalROMFileName, BasicROMFileName, CharROMFileName, Drive1541C000ROMFileName,
                Drive1541E000ROMFileName}
{
}

MainApplication::~MainApplication()
{
    // Nothing may run on a machine that is being destroyed.
    WaitForDisplayRestart();
    ReleaseJoystickDevices();
    // The player holds the SID (a display restart may have started one).
    StopAudio();
    CloseDisplay();
    displayConnection_.reset();
    StopAutoRun();
    if (clock_) {
        clock_->Stop();
        clock_->Join();
    }
    // The telnet console listens to the systems' processors: it ends before they go.
    CloseTelnet();
    ReleaseMachine();
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (settings_ && !saveSettings_) {
        PrintConsoleText("ZARN.ini is left as it was (no backup could be made).\n", ConsoleWarning);
    } else if (settings_) {
        std::string error;
        if (!settings_->Save(&error))
            PrintConsoleText("ZARN.ini could not be saved: " + error + "\n", ConsoleError);
    }
}

bool MainApplication::InitWithoutConfig()
{
    programFolder_ = ProgramFolder();

    std::string documents;
    if (!DocumentsFolder(documents)) {
        PrintConsoleText("Can not get 'Documents' folder of current user.\n", ConsoleError);
        return false;
    }

    std::error_code error;
    dataFolder_ = CombinePath(documents, "ZARN");
    if (!std::filesystem::is_directory(dataFolder_, error)) {
        PrintConsoleText("Create folder for data: " + dataFolder_ + "\n", ConsoleNormal);
        // The documents folder itself may be missing on a fresh account.
        std::filesystem::create_directories(dataFolder_, error);
        if (error || !std::filesystem::is_directory(dataFolder_)) {
            PrintConsoleText("Can not create 'ZARN' folder in 'Documents' folder: " +
                                 (error ? error.message() : std::string("not a folder")) + "\n",
                             ConsoleError);
            return false;
        }
    }

    romDownloadFolder_ = CombinePath(dataFolder_, "ROMs");
    if (!std::filesystem::is_directory(romDownloadFolder_, error)) {
        std::filesystem::create_directory(romDownloadFolder_, error);
        if (error || !std::filesystem::is_directory(romDownloadFolder_)) {
            PrintConsoleText("Can not create 'ROMs' folder in 'Documents\\ZARN' folder: " +
                                 (error ? error.message() : std::string("not a folder")) + "\n",
                             ConsoleError);
            return false;
        }
    }
    PrintConsoleText("Folder for data: " + dataFolder_ + "\n", ConsoleNormal);
    PrintConsoleText("Folder for ROM download: " + romDownloadFolder_ + "\n", ConsoleNormal);

    // Where the menu's dialog for the 7-Zip program starts.
    programFilesFolder_ = "/usr/bin/";

    EnumerateJoystickDevices();

    if (auto v = GetArgument(ArgumentKey::Silent))
        silent_ = v->GetBool();
    if (auto v = GetArgument(ArgumentKey::ExitScreenshot))
        exitScreenshotPath_ = v->GetString();
    if (auto v = GetArgument(ArgumentKey::VR))
        vr_ = v->GetBool();
    return true;
}

bool MainApplication::InitGUIManager(const std::string& fileName)
{
    menu_ = givenMenu_ ? std::move(givenMenu_) : std::make_unique<ZARNMenu::GUIManager>();
    const std::string path = CombinePath(programFolder_, fileName);
    const HRESULT result = menu_->Load(path);
    // A refused file stops start-up; a file with errors gives a partial menu. Either
    // way the reasons are shown (and logged), not only written to a debug output.
    for (const std::string& problem : menu_->GetLoadProblems())
        PrintConsoleText("GUI.xml: " + problem + "\n", result < 0 ? ConsoleError : ConsoleWarning);
    if (result < 0) {
        LogFormat("GUI", "Load(%s) failed: 0x%08X\n", path.c_str(), static_cast<uint32_t>(result));
        menu_.reset();
        return false;
    }
    // Until a window thread takes over, the start-up thread is the menu's GUI thread.
    menu_->SetGUIThread(std::this_thread::get_id());
    // The menu opens (keeping the pinned bit), then shows the pinned panels (keeping
    // the open bit): from the manager's first state, open on its first page with the
    // pinned panels shown.
    using ZARNMenu::MenuState;
    const int32_t first = menu_->GetMenuState();
    menu_->SetMenuState(first == MenuState::ClosedPinned || first == MenuState::OpenPinned ? MenuState::OpenPinned
                                                                                            : MenuState::Open);
    const int32_t second = menu_->GetMenuState();
    menu_->SetMenuState(second == MenuState::Open || second == MenuState::OpenPinned ? MenuState::OpenPinned
                                                                                      : MenuState::ClosedPinned);
    menu_->AddEventListener(this);
    return true;
}

void MainApplication::ReleaseGUIManager()
{
    if (!menu_)
        return;
    if (libraryBrowser_)
        libraryBrowser_->Stop();
    libraryBrowser_.reset();
    CloseFileBrowser();  // the browsers and their listings post into the menu
    menu_->RemoveEventListener(this);
    menu_->StopEventProcessing();
    menu_.reset();
}

void MainApplication::InitPlaybackRecorder()
{
    recorder_ = std::make_unique<PlaybackRecorder>(this);
}

void MainApplication::ReleasePlaybackRecorder()
{
    if (!recorder_)
        return;
    recorder_->StopRecording();
    // The clock refers to the recorder; it has stopped before tear-down.
    recorder_.reset();
}

void MainApplication::Post(int32_t elementId, int32_t code, ZARNMenu::GUIValuePtr value)
{
    if (menu_)
        menu_->PostEvent(elementId, code, std::move(value));
}

void MainApplication::SkipStep(const char* step, const char* reason)
{
    LogFormat("Startup", "%s skipped: %s\n", step, reason);
}

void MainApplication::WaitForEmulation()
{
    if (!clock_)
        return;
    // Without a window thread to drain the menu queue, this thread does it, so that
    // requests and messages posted by the steps and loaders do not pile up.
    while (clock_->IsThreadAlive()) {
        if (menu_ && !frameWindow_.load(std::memory_order_acquire))
            menu_->ProcessEvents();
        // Wakes as soon as the emulation ends, so a short run exits at once.
        clock_->WaitForThreadEnd(std::chrono::milliseconds(50));
    }
    clock_->Join();
    // A test bench reads how many cycles a program needed, to judge its cycle limit.
    if (clock_->GetRunStatus().load() & RunStatusTestMode)
        PrintConsoleText(FormatString("Emulation ended at cycle %llu\n",
                                      static_cast<unsigned long long>(clock_->GetCycle())),
                         ConsoleNormal);
    // With a window its thread drains: a second drainer here would wait for it while
    // holding the queue (a manager event's SendEvent waits for the window thread).
    if (menu_ && !frameWindow_.load(std::memory_order_acquire))
        menu_->ProcessEvents();
}

int32_t MainApplication::GetExitCode() const
{
    const uint32_t status = clock_ ? clock_->GetRunStatus().load() : ProcessRunStatus().load();
    if (status & RunStatusTestResult)
        return static_cast<int32_t>(status & RunStatusResultMask);
    if (status & RunStatusCycleLimit)
        return 1;
    return 0;
}

void MainApplication::SaveExitScreenshot()
{
    if (exitScreenshotPath_.empty())
        return;
    const uint8_t* frame = GetLastFrame();
    if (!frame) {
        PrintConsoleText("No screenshot saved: there is no finished frame\n", ConsoleError);
        return;
    }
    std::string error;
    if (!SaveFramePng(frame, exitScreenshotPath_, &error))
        PrintConsoleText("Screenshot " + exitScreenshotPath_ + " not saved: " + error + "\n", ConsoleError);
}
