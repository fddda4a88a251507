// MainApplication: the one application object. It owns the emulated machine, the
// system clock, the recorder, the menu manager and the settings document, runs each
// start-up and tear-down step as a method (main calls them in order), and implements
// the callbacks through which the other parts of the program report back.
//
// Files by concern: MainApplication.cpp (construction, folders, early arguments),
// MainApplication_Settings.cpp (ZARN.ini), MainApplication_Machine.cpp (ROMs, C64,
// drives, PAL/NTSC, clock), MainApplication_Devices.cpp (REU),
// MainApplication_Load.cpp (loading files, autorun), MainApplication_Audio.cpp (sound
// output), MainApplication_Midi.cpp (host MIDI devices, the MIDI cartridge and the
// MIDI menu), MainApplication_Console.cpp (the monitor console),
// MainApplication_Files.cpp (file browser actions, unpacking archives, finished
// downloads), MainApplication_Window.cpp (the menu drawn over the desktop window,
// menu keys and mouse, Alt shortcuts), MainApplication_Input.cpp (keyboard manager,
// keyboard joysticks, C64 mouse, key map), MainApplication_Joystick.cpp (game
// controllers), MainApplication_ScriptServices.cpp (the services behind the script
// API), MainApplication_Listeners.cpp (the status listeners), MainApplication_PanelSetup.cpp
// (the 3D view, recording and SID menus set up and the panels let go).
//
// Ownership: the application owns the serial bus that joins the C64 and the drives;
// the machine is taken apart in reverse (drives, cartridge, REU, MIDI cartridge,
// C64, bus) once the emulation thread has ended.
//
// Every start-up step is built. A step that can not run logs its name and why it
// is skipped (the drives without a C64, the version check in test mode).
// Snapshots (.zarn) load through Load.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

// The callback interfaces the application implements, each from the layer that calls it.
#include "display/DisplayCallbacks.h"
#include "menu/GUIElementRendererVR.h"
#include "monitor/IConsoleCallback.h"
#include "net/IFileQueryManagerCallback.h"
#include "net/IInternetDownloadManagerCallback.h"
#include "script/IAnglescriptRuntimeCallback.h"
#include "script/IApplication.h"
#include "script/IVoxelManagerCallback.h"
#include "vr/IDXWindowVRCallback.h"
typedef struct _cairo_surface cairo_surface_t;
class DXSceneGraph;
class DXWindowVR;
class VersionCheckWorker;
struct InternetHosts;
#include "app/ArgumentMap.h"
#include "app/FramePicture.h"
#include "app/RomStatus.h"
#include "app/SIDViewRenderer.h"
#include "app/StatusPanels.h"
#include "monitor/Console.h"
#include "monitor/TelnetConsole.h"
#include "script/AngleScriptController.h"
#include "script/IScriptViews.h"
#include "platform/OutputQueue.h"
#include "core/Listeners.h"
#include "core/PlaybackRecorder.h"
#include "display/RecordingTimeline.h"
#include "machine/IRenderScreen.h"
#include "app/JoystickMenuKeys.h"
#include "hostio/AudioPlayerDX.h"
#include "hostio/DirectInput.h"
#include "machine/MidiPortsSetup.h"
#include "menu/GUIElementRenderer.h"
#include "menu/IGUIElementCallbacks.h"
#include "menu/IGUIEvent.h"
#include "platform/Canvas2D.h"
#include "platform/PeriodicTimer.h"
#include "platform/WorkPool.h"

class Computer;
class ConfigurationFile;
class FileQueryManagerExplorer;
class FileQueryManagerSearch;
class InternetDownloadManager;
class InternetQueryManager;
class ConfigurationMap;
class CRT;
class DiscDrive1541;
class IDisc;
class KeyboardManager;
class VoxelManager;
class MIDI6850;
class NativeDevice;
class NativeDeviceIO;
class REU1750;
class SerialBus;
class SerialBusPort;
class SystemClock;
class SystemTrace;
namespace ZARNMenu {
class GUIManager;
}
namespace ZARNRuntime {
class MIDIReceiver;
class DirectXWindow;
}
namespace zarn::platform {
class IMidiHost;
class IFileDialog;
class JoystickArrivals;
class SdlVideo;
}

// Menu element ids the start-up addresses (ids of GUI.xml).
namespace AppElement {
inline constexpr int32_t ConsoleVisible = 1005;
inline constexpr int32_t VideoNorm = 1009;
inline constexpr int32_t PauseOnMenu = 1028;
inline constexpr int32_t ScanlineEffect = 1029;
inline constexpr int32_t HardReset = 1037;
inline constexpr int32_t DrivePower8 = 1043;
inline constexpr int32_t DrivePower9 = 1044;
inline constexpr int32_t DriveSelected = 1053;
inline constexpr int32_t Drive8Image = 1062;
inline constexpr int32_t Drive9Image = 1063;
inline constexpr int32_t ReuSize = 1064;
inline constexpr int32_t CommandEdit0 = 1072;    // + n: edit field of command n (1..5)
inline constexpr int32_t CommandButton0 = 1077;  // + n: button that types command n
inline constexpr int32_t KeyMapChoice = 1084;
inline constexpr int32_t TraceAnchorC64 = 1095;
inline constexpr int32_t TraceAnchorDrive8 = 1096;
inline constexpr int32_t TraceAnchorDrive9 = 1097;
inline constexpr int32_t KernalName = 1200;
inline constexpr int32_t BasicName = 1202;
inline constexpr int32_t CharName = 1204;
inline constexpr int32_t C000Name = 1206;
inline constexpr int32_t E000Name = 1208;
inline constexpr int32_t KernalWarning = 1210;
inline constexpr int32_t BasicWarning = 1211;
inline constexpr int32_t CharWarning = 1212;
inline constexpr int32_t C000Warning = 1213;
inline constexpr int32_t E000Warning = 1214;
inline constexpr int32_t SevenZipPath = 1220;
inline constexpr int32_t TemplatePath = 1224;
inline constexpr int32_t TemplateReset = 1226;
inline constexpr int32_t SearchStop = 1286;  // also shows that a result download runs
inline constexpr int32_t UnzipDownloads = 1289;
inline constexpr int32_t DrivePanel8 = 1292;
inline constexpr int32_t DrivePanel9 = 1293;
inline constexpr int32_t Smooth3D = 1315;
inline constexpr int32_t Mouse1531 = 1316;
inline constexpr int32_t MouseSpeed = 1317;
inline constexpr int32_t TemplateEditPanel = 1326;
inline constexpr int32_t RecorderPanel = 1522;
inline constexpr int32_t RecorderTimeline = 1528;
inline constexpr int32_t RecorderSpeed = 1531;
inline constexpr int32_t CheckVersion = 1542;
inline constexpr int32_t ShowVRView = 1543;
inline constexpr int32_t VRMode = 1545;
inline constexpr int32_t NoKeyboardOnMenu = 1546;
inline constexpr int32_t CiaPortsPanel = 1547;
}  // namespace AppElement

// Request codes of the menu queue used here.
namespace MenuRequest {
inline constexpr int32_t Visible = 17;
inline constexpr int32_t Enabled = 18;
inline constexpr int32_t Title = 19;
inline constexpr int32_t Description = 20;
inline constexpr int32_t EditText = 23;
inline constexpr int32_t SelectedIndex = 24;
inline constexpr int32_t Ticked = 25;
inline constexpr int32_t NumberValue = 26;
}  // namespace MenuRequest

class MainApplication final : public ZARNMenu::IGUIEvent,
                              public IDebugCallback,
                              public IShortInfoCallback,
                              public IInfoCallback,
                              public ZARNMenu::IGUIElementDrawCallback,
                              public ZARNMenu::IGUIElementTextCallback,
                              public IRenderWindowCallback,
                              public IDXWindowVRCallback,
                              public ZARNMenu::IGUIElementRendererVRCallback,
                              public ZARNRuntime::IDirectXWindowCallback,
                              public IFileQueryManagerCallback,
                              public IInternetDownloadManagerCallback,
                              public IRecorderCallback,
                              public ITemplateEditCallback,
                              public IMidiRecordCallback,
                              public ITimelineRendererCallback,
                              public IPlaybackRecorderCallback,
                              public IConsoleCallback,
                              public IApplication,
                              public IAnglescriptRuntimeCallback,
                              public IVoxelManagerCallback,
                              public IRenderScreen {
public:
    static constexpr uint64_t AutoRunCycle = 2450000;  // the C64 has booted to READY by then
    static constexpr int32_t KeyboardBuffer = 0x0277;  // the Kernal's ten typed keys
    static constexpr int32_t KeyboardBufferCount = 0x00C6;

    explicit MainApplication(const ArgumentMap& arguments);
    ~MainApplication() override;
    MainApplication(const MainApplication&) = delete;
    MainApplication& operator=(const MainApplication&) = delete;

    ZARNMenu::GUIValuePtr GetArgument(const char* key) const { return FindArgument(arguments_, key); }

    // --- start-up, in main's order ---
    bool InitWithoutConfig();
    bool InitGUIManager(const std::string& fileName);
    bool LoadConfigurationFile();
    bool InitWithConfiguration();
    void InitPlaybackRecorder();
    bool InitComputer();
    bool InitDrives();
    void SetupPALNTSC();
    bool InitMIDI();
    bool SetupMIDI();
    void InitMidiMenu();
    bool InitREU(bool readSettings);
    bool StartClock();
    void InitSIDMenu();
    void InitRecordingMenu();
    bool InitInternet();
    bool OpenDisplay();
    bool StartAudio();
    bool LoadLastJoysticks();
    bool InitJoysticks();
    bool LoadMouseSettings();
    bool LoadKeyboardMapping();
    void Init3DViewPanel();
    void InitTemplateEditPanel();
    void LoadGadgets();
    void InitScripts();
    // 0 loaded, 2 failed (reported); DefaultScriptName absent is 1 and only logged.
    // Either way the script host is ready from then on: a script the loader held
    // during start-up is loaded now.
    int32_t LoadDefaultScript();
    static constexpr const char* DefaultScriptName = "DefaultScript.as";
    int32_t LoadScript(const std::string& path);
    void ShowRomWarnings();
    bool IsConsoleOn() const { return console_; }
    bool OpenConsole();
    // The version check on a thread of its own; without a version host only a check
    // the user asked for says so.
    void CheckVersion(bool userAsked = true);

    // --- running ---
    // Waits until the emulation thread ends; without a window the waiting thread
    // drains the menu queue meanwhile, as the window thread would.
    void WaitForEmulation();
    void StopSystem();
    // A disc that was written and not saved, when it goes (`discName`, whether it was
    // written, both taken before it went) or at the end of the program: said on the
    // console, in the log and in the menu. True when something was said.
    bool ReportUnsavedDisc(int32_t drive, const std::string& discName, bool unsaved);
    // At the end: every drive's disc that holds unsaved writes.
    void ReportUnsavedDiscs();
    void SetVideoNorm(bool ntsc);
    // Switches drive 8 or 9 on (powered, clocked in its slot, reset hard) or off; the
    // drive's Power box then shows whether it runs, whoever asked.
    void SetDrivePower(int32_t drive, bool on);

    // --- tear-down, in main's order ---
    void SaveExitScreenshot();
    void StopAutoRun();
    void UnloadScripts();
    void SaveGadgets();
    void Release3DViewPanel();
    void ReleaseTemplateEditPanel();
    void ReleaseMidiMenu();
    void StopAudio();
    void CloseDisplay();
    void ReleaseSIDMenu();
    void ReleaseRecordingMenu();
    void CloseInternet();
    void CloseMIDI();
    void ReleaseJoystickDevices();
    void CloseConsole();
    void DetachREU();
    void ReleaseDrivePanels();
    void ReleaseComputerPanels();
    void ReleasePlaybackRecorder();
    void ReleaseGUIManager();

    // The exit code the run-status word asks for.
    int32_t GetExitCode() const;

    // --- monitor console (MainApplication_Console.cpp) ---
    // Standard output as the program's output queue (its writer thread owns the
    // descriptor); without one the console makes its own.
    void SetStandardOutput(zarn::platform::OutputQueue* queue) { standardOutput_ = queue; }
    // The systems' own trace copy for standard output goes through the queue (while
    // the console is open its trace page shows every line instead).
    void RouteTraceEcho();
    Console* GetConsole() const { return monitor_.get(); }
    // IConsoleCallback: the pages' application words.
    ConsoleLines ExecuteCommand(const std::string& command, CommandParameterList& parameters) override;
    ConsoleLines OnConsoleCommand(const std::string& command, CommandParameterList& parameters);
    // The file the next "stop s" saves the state recording to (set by "rec s").
    const std::string& GetStateRecordingFile() const { return stateRecordingFile_; }

    // --- loading (MainApplication_Load.cpp) ---
    int32_t Load(const std::string& path, int32_t drive) override;
    int32_t LoadStateRecording(const std::string& path);
    void LoadTemplate3D(const std::string& path);
    bool StartVideoRecording(const std::string& path, int32_t seconds);
    // Load's result for a snapshot file that cannot be read or is refused.
    static constexpr int32_t LoadResultUnreadable = 80;
    // Load's result for a path that names no file (a folder's path ending in '/').
    static constexpr int32_t LoadResultNoFileName = 131;
    // Load's results for a script that failed to build (its compiler messages:
    // GetScriptBuildMessages), a folder, and a file without an extension. Above the
    // errno values, whose texts would say something else.
    static constexpr int32_t LoadResultScriptFailed = 140;
    static constexpr int32_t LoadResultFolder = 141;
    static constexpr int32_t LoadResultNoExtension = 142;
    // The engine's messages of the last script load on any thread (empty after a
    // load that built).
    std::vector<std::string> GetScriptBuildMessages();
    // The text of a result code: the program's own codes (80 above, the recorder's
    // 42) have their own texts; any other code is an errno value.
    static std::string ResultText(int32_t code);
    // A loader's answer: its failure line ("Load failed: ...") or the line that
    // says it loaded ("Snapshot loaded: ..."). Printed on the console's text output,
    // or, while a LoadAnswerCapture of this thread is alive, collected by it (the
    // console's load word answers with them, also in the full-screen window).
    struct LoadAnswer {
        std::string text;
        bool failure;
    };
    static void ReportLoadFailure(const std::string& line);
    static void ReportLoaded(const std::string& line);
    class LoadAnswerCapture {
    public:
        explicit LoadAnswerCapture(std::vector<LoadAnswer>& answers);
        ~LoadAnswerCapture();
        LoadAnswerCapture(const LoadAnswerCapture&) = delete;
        LoadAnswerCapture& operator=(const LoadAnswerCapture&) = delete;

    private:
        std::vector<LoadAnswer>* outer_;
    };
    void ShowErrnoMessage(const std::string& title, int32_t error);
    void ShowErrorMessage(const std::string& title, const std::string& text);

    // --- what tests and later steps read ---
    const std::string& GetProgramFolder() const { return programFolder_; }
    const std::string& GetDataFolder() const { return dataFolder_; }
    const std::string& GetRomDownloadFolder() const { return romDownloadFolder_; }
    const std::string& GetLogFolder() const { return logFolder_; }
    const std::string& GetDiskImagesFolder() const { return diskImagesFolder_; }
    const std::string& GetCommand(int32_t n) const { return commands_[static_cast<size_t>(n - 1)]; }
    const std::vector<std::string>& GetTraceLevelNames() const { return traceLevelNames_; }
    const std::vector<std::string>& GetKeyMapList() const { return keyMapList_; }
    ConfigurationFile* GetSettings() const { return settings_.get(); }
    ZARNMenu::GUIManager* GetGUIManager() const { return menu_.get(); }
    SystemClock* GetClock() const { return clock_.get(); }
    Computer* GetComputer() const { return computer_.get(); }
    PlaybackRecorder* GetPlaybackRecorder() const { return recorder_.get(); }
    const RomStatus* GetRomStatus() const { return romStatus_.get(); }
    bool IsNTSC() const { return ntsc_; }
    bool IsSilent() const { return silent_; }
    bool IsVersionCheckOn() const { return checkVersion_; }
    int32_t GetReuSize() const { return reuSize_; }
    int32_t GetSelectedDrive() const { return selectedDrive_; }
    bool IsDriveActive(int32_t drive) const { return drive == 8 ? drive8Active_ : drive9Active_; }
    const std::string& GetDriveImage(int32_t drive) const { return drive == 8 ? drive8Image_ : drive9Image_; }
    DiscDrive1541* GetDrive(int32_t drive) const { return drive == 8 ? drive8_.get() : drive9_.get(); }
    SerialBus* GetSerialBus() const { return serialBus_.get(); }
    REU1750* GetREU() const { return reu_.get(); }
    // The cartridge image inserted last, or null.
    CRT* GetCartridge() const;
    MIDI6850* GetMidiCartridge() const { return midiCartridge_.get(); }
    MidiMode GetMidiMode() const { return midiMode_; }
    const std::string& GetRomFile(int32_t index) const { return romFiles_[static_cast<size_t>(index)]; }
    // The exit screenshot's source: the last finished 520 x 312 frame, or null.
    const uint8_t* GetLastFrame() const;
    // The audio player, or null (silent, or before StartAudio and after StopAudio).
    ZARNRuntime::AudioPlayerDX* GetAudioPlayer() const { return audioPlayer_.get(); }

    // --- MIDI (MainApplication_Midi.cpp) ---
    // The host MIDI system InitMIDI finds the devices in; without one it takes the
    // ALSA sequencer. Tests hand in an in-process one before InitMIDI.
    void UseMidiHost(std::shared_ptr<zarn::platform::IMidiHost> host);
    // Push the settings into the MIDI menu (also after the menu changed them).
    void UpdateMidiCartridgeMenu();
    void UpdateMidiSIDMenu();
    // Copy the settings into the cartridge or the MIDI-to-SID player.
    void ApplyMidiCartridgeSettings();
    void ApplyMidiSIDSettings();
    void ApplyMidiSIDVelocities();
    // What the MIDI view shows: activity of the last 300 ms and the last channel heard.
    struct MidiIndicators {
        bool sent = false;
        bool received = false;
        bool sendError = false;
        int32_t lastChannel = 0;  // 1..16, 0 before any
    };
    MidiIndicators GetMidiIndicators() const;
    // 0 none, else the device id + 1 of the device the settings name.
    int32_t GetMidiReceiveIndex() const { return midiReceiveIndex_; }
    int32_t GetMidiSendIndex() const { return midiSendIndex_; }
    const std::vector<std::string>& GetMidiReceiveDevices() const { return midiReceiveDevices_; }
    const std::vector<std::string>& GetMidiSendDevices() const { return midiSendDevices_; }
    ZARNRuntime::MIDIReceiver* GetMidiPort() const { return midiPort_.get(); }
    const MidiSettings& GetMidiSettings() const { return midiSettings_; }
    // --- desktop display (MainApplication_Display.cpp) ---
    // IRenderScreen, on the emulation thread: lines to 32-bit pixels, frames to the window.
    void onNewFrame() override;
    void onRasterLine(int32_t line, int32_t width, const uint8_t* pixels) override;
    void onFrameReady(int32_t width, int32_t height, int32_t stride, const uint8_t* layers,
                      const uint8_t* frame) override;
    void onFrameEnd() override;
    // The desktop window while the display is open, else null.
    ZARNRuntime::DirectXWindow* GetDesktopWindow() const { return window_.get(); }
    void SetScanlineEffect(bool on);

    // --- keyboard and mouse (MainApplication_Input.cpp) ---
    // The keyboard manager while the desktop window is open, else null.
    KeyboardManager* GetKeyboardManager() const { return keyboard_.get(); }

    // --- callbacks ---
    void OnGuiEvent(std::shared_ptr<ZARNMenu::GUIElement> element, int32_t code, ZARNMenu::GUIValuePtr value,
                    ZARNMenu::GUIValuePtr value2) override;
    void OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t rasterLine, int32_t rasterCycle,
                      const char* pauseReason, const char* text) override;
    void OnShortInfo(SystemBase* system, uint32_t infoId, uint64_t value) override;
    void OnInfo(uint32_t infoId, uint8_t byte, const void* data, int32_t length) override;
    float GetDrawHeight(const std::shared_ptr<ZARNMenu::GUIElement>& element) override;
    void DrawElement(const std::shared_ptr<ZARNMenu::GUIElement>& element, ZARNMenu::GUIElementRendererBase* renderer,
                     zarn::platform::Canvas2D* canvas, float left, float top, float width, float height) override;
    std::string GetValueText(const std::shared_ptr<ZARNMenu::GUIElement>& element) override;
    bool CreateGUIRenderer(cairo_t* target) override;
    void RenderGUI(cairo_t* target, float width, float height) override;
    void ReleaseGUIRenderer() override;
    bool IsGUIVisible() override;
    void SetAudioListener(const float* position, const float* forward, const float* up) override;
    // --- the VR window (MainApplication_VR.cpp) ---
    void OnCreateObjects(DXWindow& window) override;
    void OnRenderGUI() override;
    void OnReleaseObjects() override;
    bool IsGUIActive() override;
    void OnHeadPose(float x, float y, float z, float a, float b, float c) override;
    void OnJoystickCalibration(int32_t id, bool start) override;
    ZARNMenu::IMenuSurface* GetMenuSurface(int32_t id, float width, float height, bool visible) override;
    ZARNMenu::IMenuSurface* GetPinnedSurface(int32_t id, float width, float height, bool visible) override;
    void ReleaseSurfaces() override;
    // Opens the headset window after the desktop one (false: VR stays off) and closes it.
    bool OpenVR();
    void CloseVR();
    // The headset window while VR is on, else null.
    DXWindowVR* GetVRWindow() const { return vrWindow_.get(); }
    bool OnKey(int32_t virtualKey, bool down) override;
    // OnKey's work; OnKey then shows or hides the timeline strip with the menu.
    bool OnMenuKey(int32_t virtualKey, bool down);
    bool OnAltKey(int32_t virtualKey, bool down) override;
    bool OnMouseMove(int32_t x, int32_t y) override;
    bool OnLeftButton(int32_t x, int32_t y, bool down) override;
    bool OnRightButton(int32_t x, int32_t y, bool down) override;
    bool OnMouseWheel(int32_t delta) override;
    void OnWindowMessage(uint32_t message, uint64_t wParam, int64_t lParam) override;
    void OnWindowCreated() override;
    void OnViewModeChanged(int32_t viewMode) override;
    void OnFileAction(int32_t action, const std::string& path) override;
    void OnDownloadDone(InternetDownloadManager* manager, int32_t elementId, const std::string& url,
                        const std::string& filePath) override;
    void OnDownloadError(InternetDownloadManager* manager, int32_t elementId, const std::string& url,
                         const std::string& errorText) override;
    void OnRecordingStarted() override;
    void OnRecordingStopped(int32_t result) override;
    void OnRecordingFailed(int32_t result, const std::string& reason) override;
    void OnGroupAdded(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group) override;
    void OnGroupRemoved(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group) override;
    void OnGroupUpdated(int32_t layer, const std::shared_ptr<LayerTransformGroup>& group) override;
    void OnLayerLoaded(int32_t layer, Layer* content) override;
    void OnMidiRecordingStarted(const char* fileName) override;
    void OnMidiRecordingStopped(const char* fileName, uint32_t result) override;
    void RequestThumbnails(int64_t windowStart, int64_t windowEnd, int64_t step) override;
    void OnRecorderStateChanged() override;
    void OnPlaybackStopped() override;

    // --- scripts (MainApplication_Script.cpp) ---
    AngleScriptController* GetScriptController() const { return scripts_.get(); }
    void OnScriptMessage(int32_t type, const std::string& text) override;
    void OnScriptException(const std::string& text) override;
    bool OnSprite(int32_t view, SpriteInfo* sprite, BlockManipulation* block) override;
    int32_t OnChar(int32_t view, CharInfo* character, BlockManipulation* background,
                   BlockManipulation* foreground) override;
    bool OnGetDepthMap(int32_t view, int32_t index, bool front, int32_t& width, int32_t& height,
                       float*& data) override;
    bool OnGetModel(int32_t view, int32_t model, ModelDescription* description) override;
    void OnCharsFinished(int32_t view, WorldManipulation* world) override;
    void OnSpritesFinished(int32_t view, WorldManipulation* world) override;
    bool IsEmulationNeeded() override;

    // --- the menu on screen (MainApplication_Window.cpp) ---
    // The desktop menu renderer between CreateGUIRenderer and ReleaseGUIRenderer.
    ZARNMenu::GUIElementRenderer* GetGUIRenderer() const { return guiRenderer_.get(); }
    // Where the menu's icon pictures are: the folder "icons" beside the program.
    std::string GetIconFolder() const;
    void SetIconFolder(const std::string& folder) { iconFolder_ = folder; }
    bool IsPauseOnMenu() const { return pauseOnMenu_; }
    void SetPauseOnMenu(bool on) { pauseOnMenu_ = on; }
    bool IsNoKeyboardOnMenu() const { return noKeyboardOnMenu_; }
    void SetNoKeyboardOnMenu(bool on) { noKeyboardOnMenu_ = on; }

private:
    // MainApplication_Window.cpp
    // A hot key's press of a menu element: its press and release notifications.
    void PressElement(int32_t id);
    // Alt + and Alt -: the speed choice one entry on or back.
    void StepSpeedChoice(int32_t step);

    // MainApplication_Machine.cpp
    void InitTraceMenus(int32_t anchorId, SystemTrace& trace, int32_t system);
    // A failed ROM check: console line, message and visible warning in the menu.
    void ReportRomCheck(const std::string& message, int32_t warningElement);
    void ApplyVideoNorm(bool ntsc);
    void TypeText(const std::string& text);
    // Another thread changes the machine only with the emulation thread parked
    // between two cycles: Park answers whether it parked it (false when it does not
    // run), Unpark lets it go on.
    bool ParkMachine();
    void UnparkMachine(bool parked);
    // Empties an IO slot when it still holds `device` (MainApplication_Devices.cpp).
    static void Unplug(NativeDeviceIO& slot, const NativeDevice* device);
    // Takes the machine apart in reverse order of assembly (the clock has stopped).
    void ReleaseMachine();

    // MainApplication_Load.cpp
    int32_t LoadDisc(const std::string& path, int32_t drive);
    // Opens a disc image for the drive: the image when the drive took the disc,
    // else null (the drive keeps the disc it had; `reason` says why).
    std::unique_ptr<IDisc> OpenDiscFor(DiscDrive1541& drive, const std::string& path, std::string* reason);
    int32_t LoadIntoComputer(const std::string& path, const std::string& key);

    void AutoRunWork();
    // After a typed LOAD of an autorun disc: RUN into the Kernal's keyboard buffer.
    void QueueRunAfterLoad();
    void ShowMenuMessage(int32_t id, int32_t kind, uint32_t seconds, const std::string& textKey, int32_t icon);

    // Queues a menu request (no-op before the menu manager exists).
    void Post(int32_t elementId, int32_t code, ZARNMenu::GUIValuePtr value);
    // Logs a step that this build cannot carry out yet.
    static void SkipStep(const char* step, const char* reason);

    ArgumentMap arguments_;

    // Folders and files (this object, settings).
    std::string programFolder_;
    std::string dataFolder_;
    std::string romDownloadFolder_;
    std::string logFolder_;
    std::array<std::string, 5> commands_;
    std::string diskImagesFolder_;
    std::string sevenZipPath_;
    std::string programFilesFolder_;
    std::string template3DFile_;
    bool checkVersion_ = false;
    std::vector<std::string> archiveExtensions_;

    // Machine (MainApplication_Machine.cpp).
    std::array<std::map<int32_t, int32_t>, 3> traceElementMaps_;
    // Keeps the trace-level choices on the value in force when a level is changed
    // elsewhere (TS in the monitor, a script). The maps above are complete before it
    // is added to a trace and never change afterwards.
    class TraceLevelFollower final : public ITraceCallback {
    public:
        TraceLevelFollower(MainApplication& app, int32_t system) : app_(app), system_(system) {}
        void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char*, uint64_t, int32_t,
                     const char*) override
        {
        }
        void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
        void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}
        void OnTraceLevel(SystemTrace* trace, int32_t module, int32_t level) override;

    private:
        MainApplication& app_;
        int32_t system_;
    };
    std::array<TraceLevelFollower, 3> traceFollowers_{TraceLevelFollower(*this, 0), TraceLevelFollower(*this, 1),
                                                      TraceLevelFollower(*this, 2)};
    // The trace-level choices are numbered from 1100 across the three systems, in each
    // application afresh (the ids from 1200 on are the menu's fixed elements).
    int32_t nextTraceElementId_ = 1100;
    bool ntsc_ = false;
    // Kernal, BASIC, character ROM, 1541 $C000, 1541 $E000.
    std::array<std::string, 5> romFiles_;
    std::unique_ptr<RomStatus> romStatus_;
    std::unique_ptr<SystemClock> clock_;
    // The drives' IEC bus and the C64's side of it; they outlive the C64 and drives.
    std::unique_ptr<SerialBus> serialBus_;
    std::unique_ptr<SerialBusPort> serialBusPort_;
    std::unique_ptr<Computer> computer_;
    std::unique_ptr<DiscDrive1541> drive8_, drive9_;
    // The ROM images the machine is built from (file contents or substitutes).
    std::vector<uint8_t> kernalImage_, basicImage_, charImage_;
    std::unique_ptr<IDisc> disc8_, disc9_;
    bool drive8Active_ = true;
    bool drive9Active_ = false;
    std::string drive8Image_, drive9Image_;
    std::string programPath_;
    bool autoRun_ = false;
    int32_t selectedDrive_ = 8;
    std::vector<std::string> traceLevelNames_;
    int32_t reuSize_ = 0;
    std::unique_ptr<REU1750> reu_;
    // The cartridge's banks and registers live in its image: kept until the next
    // cartridge replaces it or the machine goes.
    std::unique_ptr<IDisc> cartridge_;
    // Loads come from the autorun thread, the menu and the console: one at a time.
    std::mutex loadLock_;

    // MIDI (MainApplication_Midi.cpp): the host's devices, the port, the cartridge,
    // and the event thread that turns the port's activity into the indicators.
    void MidiEventThread(ZARNRuntime::MIDIReceiver* port);
    std::shared_ptr<zarn::platform::IMidiHost> midiHost_;
    std::string midiReceiveDevice_, midiSendDevice_;
    int32_t midiReceiveIndex_ = 0, midiSendIndex_ = 0;
    std::vector<std::string> midiReceiveDevices_, midiSendDevices_;
    MidiSettings midiSettings_;
    MidiMode midiMode_ = MidiMode::None;
    std::unique_ptr<ZARNRuntime::MIDIReceiver> midiPort_;
    std::unique_ptr<MIDI6850> midiCartridge_;
    std::thread midiEventThread_;
    std::atomic<bool> midiQuit_{false};
    std::atomic<bool> midiSent_{false}, midiReceived_{false}, midiSendError_{false};
    std::atomic<int32_t> midiLastChannel_{0};

    std::unique_ptr<PlaybackRecorder> recorder_;

    // Settings applied at start-up.
    bool stereoscopic_ = false, exclusiveFullscreen_ = false, smooth3D_ = true;
    int32_t lastJoystick1_ = 0, lastJoystick2_ = 0;
    bool noKeyboardOnMenu_ = false, mouse1531_ = false;
    float mouseSpeed_ = 1.0f;
    std::string keyMapName_;
    std::vector<std::string> keyMapList_;
    bool scanlineEffect_ = false, hardReset_ = true, pauseOnMenu_ = false;
    std::string lastSnapshotPath_;
    std::string lastRecordingFolder_;

    // The settings tree has no lock of its own; the loaders may run on the autorun
    // thread while a menu action writes another key.
    mutable std::mutex settingsLock_;
    std::unique_ptr<ConfigurationFile> settings_;
    ConfigurationMap* serverSection_ = nullptr;
    ConfigurationMap* romSection_ = nullptr;
    ConfigurationMap* midiSection_ = nullptr;
    ConfigurationMap* gamebaseSection_ = nullptr;
    ConfigurationMap* loggingSection_ = nullptr;
    ConfigurationMap* vrSection_ = nullptr;
    ConfigurationMap* commandsSection_ = nullptr;

    std::unique_ptr<ZARNMenu::GUIManager> menu_;

    // Review fixes: keeping the settings file safe (MainApplication_Settings.cpp;
    // a settings file is a few kilobytes, the lines a read did not take are
    // reported and kept) and the ROM help (MainApplication_Machine.cpp).
    static constexpr size_t MaxSettingsBytes = 4u << 20;
    void KeepUnreadSettings();
    // The line that tells a first run without ROM files what to do.
    void PrintRomHelp();
    bool saveSettings_ = true;  // false when the file could not be backed up

    // The menu on screen (MainApplication_Window.cpp); window thread only.
    std::unique_ptr<ZARNMenu::GUIElementRenderer> guiRenderer_;
    zarn::platform::Canvas2D guiCanvas_;  // bound to the window's picture for each frame
    std::string iconFolder_;
    bool shiftHeld_ = false;

    // Autorun: the work item runs on its own thread; joining it is the completion wait.
    std::thread autoRunThread_;
    std::atomic<bool> quit_{false};

    // Desktop display (MainApplication_Display.cpp). The window is made and deleted on
    // the main thread; the emulation thread reaches it through frameWindow_, which is
    // cleared under frameWindowLock_ before the window goes.
    std::unique_ptr<ZARNRuntime::DirectXWindow> window_;
    // The display's connection, held from the first opening of the display to the end
    // (display restarts included). An X server that has no other client resets when
    // its last one leaves and refuses connections meanwhile: the queries of the
    // opening and the window thread, each with a connection of its own, once left it
    // between them, and the window then missed its display.
    std::unique_ptr<zarn::platform::SdlVideo> displayConnection_;
    std::mutex frameWindowLock_;
    std::atomic<ZARNRuntime::DirectXWindow*> frameWindow_{nullptr};
    FramePicture picture_;
    // Keyboard and mouse (MainApplication_Input.cpp): the manager of the PC keys, made
    // with the window and deleted after it.
    std::unique_ptr<KeyboardManager> keyboard_;
    // Sound output (MainApplication_Audio.cpp): the player from StartAudio to
    // StopAudio. Its lock keeps the window's listener and the key clicks (any
    // thread) off while the player is made or taken apart.
    void PlayKeyClick(bool down);
    std::mutex audioPlayerLock_;
    std::unique_ptr<ZARNRuntime::AudioPlayerDX> audioPlayer_;
    // Where recordings take the sound from: the desktop renderer's sink, set when
    // the display opens (none yet).
    IAudioCapture* audioCapture_ = nullptr;

    bool silent_ = false;
    bool vr_ = false;
    // --- VR: the headset window, its scene and menu renderer (MainApplication_VR.cpp) ---
    // vrFrameLock_ guards vrFrameWindow_, the window the emulation thread hands
    // pictures to; the window itself is made and deleted on the display's thread.
    std::unique_ptr<DXWindowVR> vrWindow_;
    std::unique_ptr<DXSceneGraph> vrScene_;
    std::unique_ptr<ZARNMenu::GUIElementRendererVR> vrMenuRenderer_;
    std::unique_ptr<zarn::platform::Canvas2D> vrMenuCanvas_;
    cairo_surface_t* vrMenuScratch_ = nullptr;
    cairo_t* vrMenuScratchContext_ = nullptr;
    std::mutex vrFrameLock_;
    // The desktop and headset menus draw through one text engine (Pango), which two
    // threads must not use at once.
    std::mutex menuDrawLock_;
    DXWindowVR* vrFrameWindow_ = nullptr;
    std::string exitScreenshotPath_;
    bool console_ = true;

    // Monitor console (MainApplication_Console.cpp). The echo streams post into the
    // output queue, so they are declared after it and closed before it goes.
    void setTraceEcho(bool toStandardOutput);
    zarn::platform::OutputQueue* standardOutput_ = nullptr;
    std::unique_ptr<zarn::platform::OutputQueue> ownOutput_;
    struct EchoStreams {
        std::array<FILE*, 3> streams{};
        ~EchoStreams();
    } traceEcho_;
    std::unique_ptr<Console> monitor_;
    bool consoleWindow_ = false;  // the monitor owns the terminal as a full-screen window

    // The application's console words (MainApplication_ConsoleCommands.cpp).
    ConsoleLines ConsoleSnapshot(CommandParameterList& parameters);
    ConsoleLines ConsoleLoad(CommandParameterList& parameters);
    ConsoleLines ConsoleSave(CommandParameterList& parameters);
    ConsoleLines ConsoleRecord(CommandParameterList& parameters);
    ConsoleLines ConsoleStop(CommandParameterList& parameters);
    std::mutex stateRecordingLock_;
    std::string stateRecordingFile_;  // under stateRecordingLock_
    std::string midiRecordingFile_;   // under stateRecordingLock_: the file of "rec m"

    // --- telnet console (MainApplication_Telnet.cpp) ---
public:
    // With -telnet: the telnet console on 127.0.0.1, port and password from section
    // "Telnet" (Port 23 by default; 0 takes any free port). Part of OpenConsole. A
    // password that is not set or empty keeps telnet off, said on the console and in
    // the log. Sessions may name host files only in the data folder, and not the
    // settings and code files there.
    void OpenTelnet();
    // Part of CloseConsole: ends every telnet connection.
    void CloseTelnet();
    TelnetConsole* GetTelnetConsole() const { return telnet_.get(); }

private:
    std::unique_ptr<TelnetConsole> telnet_;
    std::string telnetNotice_;  // why telnet did not start, for the monitor's page

    // --- video recording (MainApplication_Video.cpp) ---
public:
    // Video recording sizes by the Recording setting ResolutionIndex.
    struct VideoSize {
        int32_t width, height;
    };
    static constexpr std::array<VideoSize, 3> VideoSizes{{{1920, 1080}, {1280, 720}, {640, 360}}};
    // The section "Recording" as a recording reads it (defaults where a key is missing).
    struct VideoSettings {
        bool hideMenuOnStart = false, hideStopOnMenu = false;
        int32_t resolutionIndex = 1, maxTimeMinutes = 3, interval = 5, quality = 100;
        std::string name = "ZARN", folder, lastFolder;
    };
    VideoSettings ReadVideoSettings();
    // The menu's start item: the recording folder and name, MaxTime minutes long.
    bool StartVideoFromMenu();
    // Console "stop v" and the menu's stop item.
    void StopVideoRecording();
    bool IsVideoRecording() const;
    // The recording timeline strip while the display is open, else null.
    TimelineRenderer* GetTimeline() const { return timeline_.get(); }

private:
    std::unique_ptr<TimelineRenderer> timeline_;
    // The sound player lets go of the window's encoder before the window goes.
    void DetachVideoCapture();
    // Starts the window's recording; false (said in the window and the log) when it
    // cannot be made.
    bool StartVideo(const std::string& folder, const std::string& name, double seconds, const VideoSettings& video);
    // A recording that cannot be made or finished: the log and a timed menu message.
    void ShowVideoFailure(const std::string& reason);
    // Whether a sound player runs (MainApplication_Audio.cpp), whose samples time
    // the pictures of a recording.
    bool HasVideoSound();

    // --- file browser, file actions and archives (MainApplication_Files.cpp) ---
public:
    // Part of "Init Internet" and of its tear-down: the setting UnzipDownloads, the
    // work pool of the file browsers and the explorer that lists finished downloads.
    void InitFileBrowser();
    void CloseFileBrowser();
    std::shared_ptr<FileQueryManagerExplorer> GetFileBrowser() const;
    zarn::platform::WorkPool* GetWorkPool() const { return workPool_.get(); }
    bool IsUnzipDownloadsOn() const { return unzipDownloads_; }
    // A folder beside the archive, named after it, that does not exist yet: "dir/game"
    // for "dir/game.zip", else "dir/game(1)" ... "dir/game(999)"; empty when none is free.
    std::string SplitPath(const std::string& path) const;
    // Unpacks with 7-Zip into `target` (created fresh). 0 when unpacked; otherwise
    // non-zero, message 13 ("UnzipFailed") is shown and `reason` says why.
    int32_t Unzip(const std::string& archive, const std::string& target, std::string* reason = nullptr);
    // Starts a program without waiting (documents go to xdg-open); tests replace it.
    using ProcessStarter = std::function<int(const std::vector<std::string>& arguments)>;
    void SetProcessStarter(ProcessStarter starter) { startProcess_ = std::move(starter); }

private:
    void OpenDocument(const std::string& path);
    void ShowFileMessage(int32_t id, int32_t kind, uint32_t seconds, const std::string& text, int32_t icon);

    std::atomic<bool> unzipDownloads_{true};
    std::unique_ptr<zarn::platform::WorkPool> workPool_;
    mutable std::mutex fileBrowserLock_;  // download threads list into the explorer
    std::shared_ptr<FileQueryManagerExplorer> fileBrowser_;
    ProcessStarter startProcess_;

    // --- searches and downloads (MainApplication_Internet.cpp) ---
public:
    std::shared_ptr<InternetQueryManager> GetQueryManager() const;
    std::shared_ptr<InternetDownloadManager> GetResultDownloadManager() const;
    std::shared_ptr<InternetDownloadManager> GetRomDownloadManager() const;
    // The ROM file path of a kind (see GetRomFile) as a download thread may set it.
    std::string GetInstalledRom(int32_t index) const;

private:
    // A checked ROM download becomes the ROM setting of its kind.
    void InstallRomDownload(int32_t elementId, const std::string& path);
    mutable std::mutex internetLock_;  // the managers are taken apart while the menu may ask for them
    std::shared_ptr<InternetQueryManager> queryManager_;
    std::shared_ptr<InternetDownloadManager> resultDownloads_;
    std::shared_ptr<InternetDownloadManager> romDownloads_;
    std::unique_ptr<VersionCheckWorker> versionCheck_;  // made by the first check
    // Scripts (MainApplication_Script.cpp): the controller lives as long as the
    // application (posts before InitScripts are dropped); the scene target hands
    // E3D's calls to the desktop window while one is open.
    void PostScriptDebugEvent(SystemBase* owner, int32_t state, int32_t pc);
    void PostScriptInfoEvent(uint32_t infoId, uint8_t byte, const void* data, int32_t length);
    void PostScriptUserEvent(int32_t elementId, int32_t code);
    class ScriptSceneTarget;
    std::shared_ptr<ScriptSceneTarget> scriptScene_;
    std::unique_ptr<AngleScriptController> scripts_ = std::make_unique<AngleScriptController>();
    std::mutex scriptBuildLock_;
    std::vector<std::string> scriptBuildMessages_;  // under scriptBuildLock_

    // --- game controllers (MainApplication_Joystick.cpp) ---
    // Three slots: the controllers of C64 ports 1 and 2 and the menu controller, each
    // bound by the controller's name from the settings. A timer polls them every 25 ms
    // (first after 10 ms) on a thread of its own: port controllers feed the C64's
    // ports, the menu controller becomes keys of the desktop window. A controller that
    // is unplugged lets go of what it held; when it comes back it is bound again.
public:
    enum JoystickSlot : int32_t { JoystickSlotPort1 = 0, JoystickSlotPort2 = 1, JoystickSlotMenu = 2 };
    struct JoystickDeviceEntry {
        std::string name;
        int32_t buttons = 0;
    };
    // Binds the controller named under the settings key to the slot (false when none of
    // that name opens). Does nothing and answers true in silent mode.
    bool BindJoystickDevice(const char* key, int32_t slot, int32_t button1, int32_t button2);
    void ReleaseJoystickDevice(int32_t slot);
    // The device choice of a port: 0 none, 1 numeric keypad, 2 cursor keys, 3 and up
    // the controller at position index - 3 of GetJoystickDevices (the menu's lists).
    void SetJoystick1Device(int32_t index);
    void SetJoystick2Device(int32_t index);
    // The same for port 1 or 2; false (nothing changes) for another port.
    bool SetJoystickDevice(int32_t port, int32_t index);
    // Port 1 or 2 to the first listed controller of that name (case ignored); false
    // when the port is not 1 or 2 or no controller has that name.
    bool SetJoystickDeviceByName(int32_t port, const std::string& name);
    // New button numbers for a slot (port: fire and 0; menu: choose and activate).
    void SetJoystickButtons(int32_t slot, int32_t button1, int32_t button2);
    // The controller list in its order (positions from 0; the menu's index is + 3).
    std::vector<JoystickDeviceEntry> GetJoystickDevices() const;
    // The name of the controller in the slot, empty when it is empty.
    std::string GetJoystickDeviceName(int32_t slot) const;
    // Port 1 or 2's fire button number; the menu's activate and choose numbers.
    int32_t GetJoystickFire(int32_t port) const;
    int32_t GetJoystickMenuActivate() const;
    int32_t GetJoystickMenuChoose() const;
    bool IsJoystickTimerRunning() const { return joystickTimer_.IsRunning(); }
    // One tick of the timer (now: the monotonic clock in milliseconds).
    void OnJoystickMenuTimer();
    void OnJoystickMenuTimer(uint64_t now);
    // Where the menu controller's keys go; by default to the desktop window while it
    // is open. Tests take them.
    void SetJoystickKeySink(JoystickMenuKeys::Post sink);

private:
    // Start-up: the controller list and its console lines.
    void EnumerateJoystickDevices();
    bool bindJoystickLocked(const char* key, int32_t slot, int32_t button1, int32_t button2);
    void releaseJoystickLocked(int32_t slot, bool menuOpen);
    void setJoystickPortDevice(int32_t port, int32_t index);
    // Hot-plug: a changed device list is read again, unplugged controllers are let go
    // and empty slots are bound again by name.
    void refreshJoysticksLocked(bool menuOpen);
    bool isMenuOpen() const;
    void postJoystickKey(const JoystickMenuKey& key);
    mutable std::mutex joystickLock_;  // slots, controller list, repeats, buttons, sink
    // Null while no controller was seen; the arrivals tell when one may have come.
    std::unique_ptr<zarn::platform::JoystickSubsystem> joystickSubsystem_;
    std::unique_ptr<zarn::platform::JoystickArrivals> joystickArrivals_;
    std::array<std::shared_ptr<ZARNRuntime::DirectInput>, 3> joysticks_;
    ZARNRuntime::JoystickDeviceMap joystickDevices_;
    std::vector<int32_t> joystickInstances_;
    JoystickMenuKeys joystickMenuKeys_;
    JoystickMenuKeys::Post joystickKeySink_;
    int32_t joystick1DeviceIndex_ = 0, joystick2DeviceIndex_ = 0;
    int32_t joystick1DeviceFire_ = 0, joystick2DeviceFire_ = 0;
    int32_t joystickMenuActivate_ = 0, joystickMenuChoose_ = 0;
    zarn::platform::PeriodicTimer joystickTimer_;  // last: stopped before the rest goes

    // --- script services: IApplication (MainApplication_ScriptServices.cpp) ---
public:
    void ClearDepthMaps() override;
    void ClearModels() override;
    void SetJoystick(int32_t port, int32_t device) override;
    void SetAmbientLight(float red, float green, float blue) override;
    void SetLightDir(float x, float y, float z) override;
    void SetJoystickPins(int32_t port, int32_t up, int32_t down, int32_t left, int32_t right, int32_t fire) override;
    void ResetJoystickPins(int32_t port) override;
    void SetJoystickContacts(int32_t port, int32_t contacts, bool set) override;
    std::string GetLibraryPath() override;
    std::string GetDocumentPath() override;
    void SetVRMode(int32_t mode) override;
    void SetViewMode(int32_t mode) override;
    int32_t GetViewMode() override;
    void SendCbmKeys(const CbmKeyState* states, int32_t count) override;
    bool SendASCII(const char* text) override;
    bool IsSendASCIIDone() override;
    void SendMidi(int32_t channel, int32_t status, int32_t data1, int32_t data2) override;
    void SetAudio3D(bool on) override;
    bool GetAudio3D() override;
    void SetAudioEmitter(int32_t emitter, float x, float y, float z) override;
    bool PlayAudio(int32_t emitter, int32_t channel, bool loop) override;
    void StopAudioEmitter(int32_t emitter) override;
    bool LoadAudio(int32_t emitter, int32_t channel, const std::string& path) override;
    void SetPAL() override;
    void SetNTSC() override;
    void Reset() override;
    void SetSpeed(float factor) override;
    float GetSpeed() override;
    IEffectManager* GetParticleEffectManager() override;
    void SetColorMap(int32_t mapIndex, const float* colors, int32_t count) override;
    void SetXZDefaultTranform(bool on) override;
    // The 3D windows' voxel and particle managers as the scripts reach them (null:
    // none). A window hands its own in when it opens and takes it back before it goes.
    void SetScriptViews(IScriptView* desktop, IScriptVRView* vr);
    // Raw sound files for LoadAudio: regular files up to this size.
    static constexpr uintmax_t MaxRawAudioBytes = 16u << 20;

private:
    // The voxel managers the lights, caches and maps go to: the VR window's (while VR
    // runs) and the desktop window's.
    template <typename Work>
    void ForEachVoxelManager(Work work);
    IVoxelManagerLink* ActiveVoxelManager();
    // A script's Load of a script file runs on a loader thread once the asking
    // callback has returned (the latest request wins); never on the menu thread,
    // whose queue lock a running script may be waiting for.
    int32_t QueueScriptLoad(const std::string& path);
    void RunScriptLoads();
    // A script handed to the loader between StartClock and the start-up script (the
    // -l program at the autorun cycle, a menu load) would compile before InitScripts
    // has registered APP, VR and the rest: it waits, the latest one, until
    // LoadDefaultScript has run. Before StartClock nothing runs beside the caller.
    enum class ScriptHost { NotStarted, Starting, Ready };
    // True when the script was held.
    bool HoldScriptUntilReady(const std::string& path);
    void ReleaseHeldScript();
    void StartScriptLoaderLocked();
    struct JoiningThread {
        std::thread thread;
        ~JoiningThread()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    std::mutex scriptLoadLock_;
    std::string pendingScript_;
    bool scriptLoaderBusy_ = false;
    bool scriptLoadsStopped_ = false;
    ScriptHost scriptHost_ = ScriptHost::NotStarted;
    std::mutex scriptViewLock_;
    IScriptView* scriptDesktopView_ = nullptr;
    // The headset window as the script services see it while VR runs (MainApplication_VR.cpp).
    std::shared_ptr<IScriptVRView> vrScriptView_;
    IScriptVRView* scriptVRView_ = nullptr;
    JoiningThread scriptLoader_;  // last: it goes first

    // --- view modes and the 3D view panel (MainApplication_Views.cpp) ---
public:
    // The view's stereo values into the panel's elements 1320 to 1325.
    void Update3DViewPanel(int32_t viewMode);

private:
    // A menu event of the view group; true when it was one.
    bool OnViewMenuEvent(int32_t elementId, int32_t code, const ZARNMenu::GUIValuePtr& value);

    // --- custom-drawn panels, SID views and value texts (MainApplication_Panels.cpp,
    // SIDViewRenderer, StatusPanels, ValueTexts.cpp) ---
    // The panels read the machine only through values the emulation thread copies once
    // per frame (PublishPanelValues) and the drive status the drives' notifications keep.
public:
    // Draws the panel of an element id with any drawer (the menu's canvas, a test's
    // recorder); ids without a panel draw nothing.
    void DrawPanel(int32_t elementId, zarn::panels::PanelDrawer& drawer, float width, float height, uint64_t now);
    void DrawCpuPanel(zarn::panels::PanelDrawer& drawer, uint64_t now);
    void DrawCiaPortsPanel(zarn::panels::PanelDrawer& drawer, uint64_t now);
    void DrawRecorderPanel(zarn::panels::PanelDrawer& drawer, float width);
    void DrawMidiPanel(zarn::panels::PanelDrawer& drawer, float width);
    void DrawTemplatePanel(zarn::panels::PanelDrawer& drawer, float width);
    void DrawDriveStatusPanel(zarn::panels::PanelDrawer& drawer, int32_t index, uint64_t now);
    // Emulation thread (each frame's end): copies what the panels show. Never waits:
    // a frame whose copy meets a reader is skipped.
    void PublishPanelValues();
    zarn::panels::PanelValues GetPanelValues() const;
    // Drive 8 (index 0) or 9 (index 1).
    zarn::panels::DriveStatus GetDriveStatus(int32_t index) const;
    zarn::panels::MidiValues GetMidiPanelValues() const;
    // The template editor's state with its names looked up, and the panel's formats.
    zarn::panels::TemplatePanelValues GetTemplatePanelValues();
    zarn::panels::TemplatePanelFormats GetTemplatePanelFormats() const;
    SIDViewRenderer& GetSIDView() { return sidView_; }
    zarn::panels::StatusPanels& GetStatusPanels() { return statusPanels_; }
    // The desktop window's size in inches at the chosen density (value text of 1325).
    void SetMonitorInches(float width, float height);

private:
    // Drive notifications (emulation thread): LED, head, motor, power and disc name.
    void UpdateDriveStatus(uint32_t infoId, uint8_t device, const void* data, int32_t length);
    void UpdateDiscName(SystemBase* system, uint32_t infoId);
    struct DriveStatusWords {
        std::atomic<bool> led{false}, motor{false}, power{false};
        std::atomic<int32_t> halfTrack{255};
    };
    std::array<DriveStatusWords, 2> driveStatus_;
    mutable std::mutex discNameLock_;
    std::array<std::string, 2> discNames_;
    mutable std::mutex panelValuesLock_;
    zarn::panels::PanelValues panelValues_;
    zarn::panels::StatusPanels statusPanels_;
    SIDViewRenderer sidView_;
    std::atomic<float> monitorWidthInches_{0.0f}, monitorHeightInches_{0.0f};
    // --- 3D template and its editor panel (MainApplication_Template.cpp) ---
public:
    // Roles of a group's run-time elements, in the order of their ids.
    enum TemplateRole : int32_t { RoleGroup, RoleTitle, RoleRemove, RoleX1, RoleX2, RoleY1, RoleY2, RoleExpand };
    static constexpr std::array<const char*, 8> TemplateRoleNames{"G", "N", "R", "X1", "X2", "Y1", "Y2", "EX"};
    struct TemplateElement {
        std::shared_ptr<LayerTransformGroup> group;
        std::string role;
    };
    // The group and role of a run-time element of the panel; false for other ids.
    bool FindTemplateElement(int32_t id, TemplateElement& element);
    // A group's eight element ids in the order of TemplateRole; false when it has none.
    bool GetTemplateGroupElements(const std::shared_ptr<LayerTransformGroup>& group, std::array<int32_t, 8>& ids);
    // The editor view's texts, in the order of their keys ("LayerNone" first).
    const std::array<std::string, 21>& GetTemplateEditorTexts() const { return templateEditorTexts_; }
    // Hands the panel's changes to the menu. The renderer reports changes with its
    // lock held, which a menu action may be waiting for while the menu's queue is
    // drained: they are queued here and posted from the window's messages and after
    // each load.
    void FlushTemplatePanel();

private:
    // The template of the settings at display opening, or the empty one.
    void LoadStartTemplate();
    // The four layer blocks of a loaded or reset template (and the layers' transparent
    // colours) into the headset window, when there is one: only then are the blocks
    // of a reset template built.
    void HandTemplateToVR(const std::vector<int32_t>& colours);
    // The new headset window as listener of both drives, its lamps as drive 8 shows them.
    void ListenVRToDrives();
    // The menu's icons into a menu renderer (the desktop's or the headset's); a missing
    // one is logged under `module`.
    void LoadMenuIcons(ZARNMenu::GUIElementRendererBase& renderer, const char* module) const;
    void postTemplate(int32_t id, int32_t code, ZARNMenu::GUIValuePtr value, ZARNMenu::GUIValuePtr value2 = nullptr);
    struct TemplatePost {
        int32_t id, code;
        ZARNMenu::GUIValuePtr value, value2;
    };
    std::mutex templatePanelLock_;
    std::map<std::shared_ptr<LayerTransformGroup>, std::array<int32_t, 8>> templateGroupElements_;
    std::map<int32_t, TemplateElement> templateElementRoles_;
    std::array<std::string, 21> templateEditorTexts_;
    std::vector<TemplatePost> templatePosts_;
    std::vector<int32_t> templateFreedIds_;
    // --- the voxel view (MainApplication_Voxel.cpp) ---
public:
    // Window thread, once the window's device exists: the VIC-II's voxel output goes to
    // the window's voxel manager and the scripts reach the window's managers.
    void AttachVoxelView();
    // Before the window goes: the scripts let go of its managers.
    void DetachVoxelView();
    // The VIC-II's voxel output to the headset window's voxel manager, or back to the
    // desktop window's (kept alive, as the emulation thread may be in it).
    void AttachVRVoxelView();
    void DetachVRVoxelView();
    // The menu's "Dump the voxel view" (element 1560); true when it was that event.
    bool OnVoxelMenuEvent(int32_t elementId, int32_t code);

private:
    // The managers the VIC-II was given; kept until the program ends, as the
    // emulation thread may still be inside one (inert once its window stopped it).
    std::mutex voxelLock_;
    std::vector<std::shared_ptr<VoxelManager>> voxelOutputs_;
    bool headsetVoxels_ = false;  // the VIC-II draws into the headset's manager
    // --- menu actions (MainApplication_GuiEvents.cpp: the dispatch and its routing
    // table; MainApplication_ActionsMachine.cpp: machine, view and options;
    // MainApplication_ActionsDrives.cpp: drives, discs, files and links;
    // MainApplication_Gadgets.cpp: ROM warnings and pinned panels;
    // MainApplication_Dialogs.cpp: dialogs, error messages, display restart) ---
public:
    // Hands in the menu manager that InitGUIManager loads GUI.xml into (tests watch
    // the application's requests through one); without, InitGUIManager makes its own.
    void UseGUIManager(std::unique_ptr<ZARNMenu::GUIManager> manager);
    // OnGuiEvent's routing: true when an action or a run-time element claimed the
    // event (whether or not its code meant anything to it).
    bool RouteGuiEvent(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                       const ZARNMenu::GUIValuePtr& value);
    // The file and folder dialogs; by default zenity when it is installed, else none
    // (the actions then show why no dialog opens). Tests hand in a scripted one.
    void SetFileDialog(std::shared_ptr<zarn::platform::IFileDialog> dialog);
    // Writes the machine into a snapshot file (a temporary file renamed over the
    // target): 0, or 80 with `reason` saying why, the old file and the last snapshot
    // path kept.
    static constexpr int32_t SaveResultFailed = 80;
    int32_t SaveSnapshot(const std::string& path, std::string* reason = nullptr);
    const std::string& GetLastSnapshotPath() const { return lastSnapshotPath_; }
    // The thread body of a display restart (stereoscopic output switched): sound and
    // display closed and opened again, then joysticks, mouse and key map reloaded.
    // Restarts run one after another, never side by side.
    static uint32_t RestartDisplayThread(MainApplication* app);
    void RequestDisplayRestart();
    // Waits for a running restart and the ones asked for meanwhile (tear-down).
    void WaitForDisplayRestart();
    int32_t GetDisplayRestartCount() const { return displayRestarts_.load(); }
    // Dialogs through the dialog port, on the window thread; false when cancelled or
    // when there is no dialog (a timed message then says so).
    bool BrowseFolder(const std::string& title, const std::string& startFolder, std::string& folder);
    bool OpenFileDialog(const std::string& title, const std::string& initialFolder, const std::string& filter,
                        std::string& path);
    bool SaveFileDialog(const std::string& title, const std::string& initialFolder, const std::string& filter,
                        const std::string& defaultExtension, std::string& path);
    using RomCheck = bool (*)(const std::string& path, std::string& message);
    // The ROM chooser: true when a new file was chosen and passes its check.
    bool SelectRomFile(const std::string& currentPath, std::string& path, int32_t pathElement, int32_t messageElement,
                       const char* key, const char* titleKey, RomCheck check);
    // Opens an http(s) address or an existing folder or file with xdg-open; without
    // a desktop session it is only logged. False when refused or not started.
    bool OpenWithShell(const std::string& target);
    // Which ROMs passed their checks at start-up: Kernal, BASIC, character, 1541
    // $C000, 1541 $E000.
    const std::array<bool, 5>& GetRomValidity() const { return romValid_; }
    bool IsHardReset() const { return hardReset_; }
    bool IsScanlineEffect() const { return scanlineEffect_; }
    bool IsStereoscopic() const { return stereoscopic_; }
    bool IsSmooth3D() const { return smooth3D_; }
    bool IsMouse1531() const { return mouse1531_; }
    float GetMouseSpeed() const { return mouseSpeed_; }

private:
    // The routing table's actions by group; true when the id was theirs (claimed,
    // whatever the code).
    bool OnMachineAction(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    bool OnDriveAction(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                       const ZARNMenu::GUIValuePtr& value);
    // User events of the manager (element id -1): 56 and 57.
    void OnManagerEvent(int32_t code, const ZARNMenu::GUIValuePtr& value);
    // Elements made at run time, in this order: keyboard buttons, search results,
    // template group rows, trace-level choices.
    bool OnRunTimeElementEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    bool OnKeyboardButtonEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    bool OnTraceLevelEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    // MainApplication_ActionsTemplate.cpp: template file, layer and colour actions,
    // and the rows of the template editor's groups.
    bool OnTemplateAction(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    bool OnTemplateGroupEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    // MainApplication_ActionsInternet.cpp: ROM downloads, searches, their results and
    // the download and version options.
    bool OnInternetAction(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                          const ZARNMenu::GUIValuePtr& value);
    bool OnSearchResultEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    void StartRomDownload(int32_t elementId);
    void StartSearch(const std::shared_ptr<ZARNMenu::GUIElement>& element);
    // The servers of the section "Server" (under the settings lock).
    InternetHosts GetInternetHosts() const;
    // One setting into the document under the settings lock (section null: the root).
    void WriteSetting(const char* section, const std::function<void(ConfigurationMap&)>& write);
    void SaveSettingsNow();
    // The save dialog for a drive's disc, offering the file it came from; true when
    // the disc was saved (an error shows why not).
    bool SaveDisc(int32_t drive);
    // Before a written disc goes from the menu (taken out, blanked, the program
    // stopped): the save dialog opens; cancelled, the disc goes unsaved.
    void OfferToSaveWrittenDisc(int32_t drive);
    void ChooseRom(int32_t index);
    std::shared_ptr<zarn::platform::IFileDialog> fileDialog();
    bool chooseFile(int32_t kind, const std::string& title, const std::string& folder, const std::string& filter,
                    const std::string& extension, std::string& path);

    std::unique_ptr<ZARNMenu::GUIManager> givenMenu_;
    std::mutex fileDialogLock_;
    std::shared_ptr<zarn::platform::IFileDialog> fileDialog_;
    bool fileDialogChosen_ = false;
    std::array<bool, 5> romValid_{true, true, true, true, true};
    std::shared_ptr<FileQueryManagerSearch> libraryBrowser_;
    // Display restarts: asked for by the window thread, run by one worker at a time.
    std::mutex displayRestartLock_;
    int32_t pendingDisplayRestarts_ = 0;
    bool displayRestartRunning_ = false;
    std::atomic<int32_t> displayRestarts_{0};
    std::thread displayRestartThread_;
    // --- input, sound and recording actions, panel set-up and status listeners
    // (MainApplication_ActionsInput.cpp, _ActionsSound.cpp, _ActionsRecording.cpp,
    // _PanelSetup.cpp, _Listeners.cpp) ---
public:
    // The MIDI file of the SID voices: <folder>/<name>-yyyyMMdd-HHmmss.mid at `when`
    // in local time, digits whatever the locale.
    static std::string MidiFilePath(const std::string& folder, const std::string& name, std::time_t when);
    // Names of recordings and MIDI files stay one file in their folder: no '/', '\',
    // ".." or control characters.
    static bool IsPlainRecordingName(const std::string& name);
    // Steps (arrow keys, page keys) of the timeline position for a range in seconds.
    struct PositionSteps {
        int32_t step1, step2;
    };
    static PositionSteps TimelinePositionSteps(int32_t seconds);
    // The recording folder of the settings (the data folder without one).
    std::string GetRecordingFolder() const;
    // The state recording's frames from `start` to `end` (cycles of the recording)
    // whose sequence number is a multiple of `step`, then its marks; read through
    // copies, never through the replay's read position.
    using ThumbnailSink = std::function<void(const uint8_t* pixels, int32_t width, int32_t height, uint64_t cycle,
                                             uint64_t sequence)>;
    using MarkSink = std::function<void(uint64_t cycle, int32_t row)>;
    static void CollectThumbnails(const PlaybackRecorder& recorder, uint64_t start, uint64_t end, uint64_t step,
                                  const ThumbnailSink& screenshot, const MarkSink& mark);
    const std::set<int32_t>& GetStickyKeys() const { return stickyKeys_; }
    const VideoSettings& GetRecordingSettings() const { return recording_; }
    int32_t GetSnapshotCount() const { return snapshotCount_; }
    int32_t GetMidiFileLength() const { return midiFileLength_; }
    int32_t GetMidiFileTempo() const { return midiFileTempo_; }
    const std::string& GetMidiFileName() const { return midiFileName_; }
    // Starts the MIDI file of the menu's name, length and tempo; false when refused.
    bool StartMidiFile();

private:
    bool OnInputAction(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                       const ZARNMenu::GUIValuePtr& value);
    bool OnSoundAction(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    bool OnRecordingAction(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr& value);
    void EnterJoystickGroup();
    void ChooseMenuJoystick(int32_t index);
    // The menu joystick's activate and choose buttons, kept and written back.
    void StoreMenuJoystickButtons(int32_t activate, int32_t choose);
    void ChooseKeyMap(int32_t index);
    void SetStickyKey(int32_t code, bool on);
    void RefreshEnvelopeElements(int32_t voice);
    // The MIDI mode of the settings applied: cartridge plugged in or out, input routed.
    void ApplyMidiModeSetting();
    // Timeline time (microseconds of recorded time) and cycles at the machine's rate.
    double CyclesPerSecond() const;
    int64_t CyclesToTimeline(int64_t cycles) const;
    int64_t TimelineToCycles(int64_t time) const;
    // The timeline to a menu position (units of 100,000 cycles).
    void MoveTimelineTo(int64_t positionUnits);
    // Any thread: the timeline's time label only (0: the strip again) while it exists.
    void SetTimelineShownOffset(int64_t time);
    // The window's 1-second timer: thumbnails while recording, the seek's countdown.
    static constexpr uint64_t TimelineTimer = 2;
    void OnTimelineTimer();
    // The strip shows while the recorder's page is entered and the menu is open.
    void ShowTimelineWithMenu();
    // Any thread: the timeline position's range follows the recording's length.
    void PostTimelineLength();
    void SetCallbacks(const int32_t* ids, size_t count, ZARNMenu::IGUIElementDrawCallback* draw);
    void SetCallbacks(const int32_t* ids, size_t count, ZARNMenu::IGUIElementTextCallback* text);

    std::set<int32_t> stickyKeys_;  // window thread
    std::atomic<bool> recorderPageEntered_{false};
    VideoSettings recording_;
    bool recordWhilePaused_ = false;
    int32_t snapshotCount_ = 3;
    int32_t sidFilterModel_ = 1, sidBias_ = 2;
    bool sidPseudoStereo_ = false;
    int32_t midiFileLength_ = 10, midiFileTempo_ = 90;
    std::string midiFileName_ = "SID";
};
