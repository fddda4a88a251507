#include "app/ZarnMain.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "app/ArgumentMap.h"
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Log.h"
#include "core/Version.h"
#include "menu/GUIManager.h"
#include "platform/OutputQueue.h"

namespace {

void step(const char* name)
{
    PrintConsoleText(name, ConsoleStep);
}

// Ctrl+C, a termination request and the terminal's hang-up (it was closed) end the
// program at every stage. Once the emulation runs they stop it like the menu's stop
// action, so that tear-down runs and the settings are saved; before that there is
// nothing to save and the program ends at once, as the signal asks. The signals are blocked in every thread and
// taken by this watcher alone, which runs from the start.
class StopOnSignal {
public:
    StopOnSignal()
    {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        watcher_ = std::thread([this] { watch(); });
    }
    ~StopOnSignal()
    {
        Stop();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    // From now on a signal stops the emulation of `app`.
    void StopEmulationOf(MainApplication* app) { app_.store(app); }
    void Stop()
    {
        done_.store(true);
        if (watcher_.joinable()) {
            // Wakes the watcher from its wait (it ignores the signal once done), so
            // that exit does not wait for the end of a poll period.
            pthread_kill(watcher_.native_handle(), SIGTERM);
            watcher_.join();
        }
    }

private:
    void watch()
    {
        const timespec poll{0, 100 * 1000 * 1000};
        while (!done_.load()) {
            const int number = sigtimedwait(&signals_, nullptr, &poll);
            if (number <= 0 || done_.load())  // Stop's wake-up call, or too late to act
                continue;
            if (MainApplication* app = app_.load()) {
                app->StopSystem();
                continue;
            }
            // The default action of the signal, taken by this thread: the process ends.
            std::signal(number, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, number);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            std::raise(number);
        }
    }

    sigset_t signals_;
    sigset_t previous_;
    std::atomic<MainApplication*> app_{nullptr};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

}  // namespace

int32_t RunZarn(int32_t argc, const char* const* argv)
{
    // A write beyond the file-size limit (ulimit -f) fails with EFBIG and is reported
    // like a full disc, instead of ending the program with nothing said.
    std::signal(SIGXFSZ, SIG_IGN);
    // Before the first entry: a log that another running ZARN writes stays whole.
    std::string noLog, refused;
    const std::string log = OpenLogFile(&noLog, &refused);
    PrintConsoleText(std::string("ZARN64 ") + ZarnVersion + "\n", ConsoleBanner);
    const std::string inUse = std::string(DefaultLogFilePath) + " is in use by another running ZARN";
    if (log.empty() && refused != DefaultLogFilePath)
        PrintConsoleText(inUse + " and " + refused + " cannot be written (" + noLog +
                             "): this ZARN runs without a log\n",
                         ConsoleWarning);
    else if (log.empty())
        PrintConsoleText(refused + " cannot be written (" + noLog + "): this ZARN runs without a log\n",
                         ConsoleWarning);
    else if (log != DefaultLogFilePath)
        PrintConsoleText(inUse + ": this one writes its log to " + log + "\n", ConsoleWarning);
    // Failures name this program's own log (the one it could not write, when none).
    const std::string logName = log.empty() ? refused : log;

    ArgumentMap arguments;
    const int32_t parsed = ParseCommandLine(arguments, argc, argv);
    if (parsed >= 0) {
        PrintConsoleText("Exit application, because of invalid arguments\n", ConsoleWarning);
        return parsed;
    }
    if (parsed == ArgumentsUsagePrinted)
        return 0;

    StopOnSignal signals;  // first: every thread made later has the signals blocked

    // From here on one writer thread owns standard output: nothing else blocks on a
    // terminal or pipe that is slow or no longer read.
    zarn::platform::OutputQueue standardOutput(STDOUT_FILENO);
    struct TextQueue {
        explicit TextQueue(zarn::platform::OutputQueue& queue) { SetConsoleTextQueue(&queue); }
        ~TextQueue() { SetConsoleTextQueue(nullptr); }
    } textQueue(standardOutput);

    auto app = std::make_unique<MainApplication>(arguments);
    app->SetStandardOutput(&standardOutput);

    step("Init without config\n");
    if (!app->InitWithoutConfig()) {
        PrintConsoleText("Initializations failed\n", ConsoleError);
        return ExitNoDataFolder;
    }
    step("Init GUI Manager\n");
    if (!app->InitGUIManager("GUI.xml")) {
        PrintConsoleText("Failed to load GUI.xml\n", ConsoleError);
        return ExitNoMenuDefinition;
    }
    step("Load configuration file\n");
    if (!app->LoadConfigurationFile()) {
        PrintConsoleText("Failed to load or create configuration\n", ConsoleError);
        app->ReleaseGUIManager();
        return ExitNoSettingsFile;
    }
    step("Init with configuration\n");
    app->InitWithConfiguration();
    step("Init PlaybackRecorder\n");
    app->InitPlaybackRecorder();
    step("Init Computer\n");
    app->InitComputer();
    step("Init Drives\n");
    app->InitDrives();
    app->RouteTraceEcho();
    step("Setup PAL/NTSC\n");
    app->SetupPALNTSC();
    if (!app->IsSilent()) {
        step("Init MIDI\n");
        app->InitMIDI();
        step("Setup MIDI\n");
        app->SetupMIDI();
    }
    app->InitMidiMenu();
    step("Init REU\n");
    app->InitREU(true);
    step("Start Clock\n");
    app->StartClock();
    signals.StopEmulationOf(app.get());
    step("Init SID Menu\n");
    app->InitSIDMenu();
    step("Init Recording Menu\n");
    app->InitRecordingMenu();
    step("Init Internet\n");
    app->InitInternet();
    step("Open Display\n");
    if (!app->OpenDisplay())
        PrintConsoleText("Failed to open display, check " + logName + " file\n", ConsoleError);
    step("Start Audio\n");
    if (!app->StartAudio())
        PrintConsoleText("Failed to start audio device, check " + logName + " file\n", ConsoleError);
    step("Init Keyboard and Mouse\n");
    app->LoadLastJoysticks();
    app->InitJoysticks();
    app->LoadMouseSettings();
    app->LoadKeyboardMapping();
    if (!app->IsSilent())
        app->Init3DViewPanel();
    app->InitTemplateEditPanel();
    app->LoadGadgets();
    app->InitScripts();
    app->LoadDefaultScript();
    app->ShowRomWarnings();
    if (app->IsConsoleOn()) {
        step("Open Console\n");
        app->OpenConsole();
    }

    app->WaitForEmulation();
    signals.Stop();

    step("Closing Application\n");
    app->SaveExitScreenshot();
    app->StopAutoRun();
    app->UnloadScripts();
    app->ReportUnsavedDiscs();
    app->SaveGadgets();
    app->Release3DViewPanel();
    if (ZARNMenu::GUIManager* menu = app->GetGUIManager())
        if (auto panel = menu->FindElement(AppElement::TemplateEditPanel))
            panel->SetCallback(static_cast<ZARNMenu::IGUIElementDrawCallback*>(nullptr));
    app->ReleaseMidiMenu();
    app->WaitForDisplayRestart();
    app->StopAudio();
    app->CloseDisplay();
    app->ReleaseSIDMenu();
    app->ReleaseRecordingMenu();
    app->CloseInternet();
    app->CloseMIDI();
    app->ReleaseJoystickDevices();
    app->CloseConsole();
    app->DetachREU();
    app->ReleaseDrivePanels();
    app->ReleaseComputerPanels();
    app->ReleasePlaybackRecorder();
    app->ReleaseGUIManager();

    const int32_t exitCode = app->GetExitCode();
    app.reset();  // saves ZARN.ini
    return exitCode;
}
