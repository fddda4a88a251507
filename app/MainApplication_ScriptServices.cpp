// The application's services behind the script API (IApplication): joysticks,
// typing, MIDI, the script sound emitters, PAL/NTSC, reset, speed, the desktop
// window's view mode, and the voxel and particle managers of the 3D windows.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "hostio/KeyboardManager.h"
#include "machine/Computer.h"
#include "machine/JoystickPort.h"
#include "machine/Keyboard.h"
#include "monitor/MachineAccess.h"
#include "script/AngleScriptRuntime.h"
#include "script/IEffectManager.h"

namespace {

// The play, stop and load calls accept emitters 3 to 5 only; SetAudioEmitter can move any source
// in the player's list.
constexpr int32_t FirstAuxEmitter = 3, LastAuxEmitter = 5;
constexpr int32_t MaxCbmKeysPerCall = 250;
constexpr int32_t VoxelSceneMode = 2;

bool IsAuxEmitter(int32_t emitter) { return emitter >= FirstAuxEmitter && emitter <= LastAuxEmitter; }

bool IsPort(int32_t port) { return port == 1 || port == 2; }

}  // namespace

// ---------------------------------------------------------------- 3D windows

void MainApplication::SetScriptViews(IScriptView* desktop, IScriptVRView* vr)
{
    // Both pointers change in one locked step, so a reader never sees a new desktop view with an
    // old VR view. Callers that work on a view under this lock have finished with the old one when
    // it is taken here. Null stands for a window that is not there.
    std::lock_guard<std::mutex> lock(scriptViewLock_);
    scriptDesktopView_ = desktop;
    scriptVRView_ = vr;
}

// For settings that both windows must share. The work runs with scriptViewLock_ held, and the
// mutex is not recursive, so it must not call a method that takes this lock again.
template <typename Work>
void MainApplication::ForEachVoxelManager(Work work)
{
    std::lock_guard<std::mutex> lock(scriptViewLock_);
    // The casts give both pointers their common base type, so that one list can hold them. A
    // missing view, or one without a manager, is skipped and the other is still served.
    for (IScriptView* view : {static_cast<IScriptView*>(scriptDesktopView_), static_cast<IScriptView*>(scriptVRView_)})
        if (view)
            if (IVoxelManagerLink* manager = view->GetVoxelManager())
                work(*manager);
}

// Under scriptViewLock_.
IVoxelManagerLink* MainApplication::ActiveVoxelManager()
{
    // The VR view wins whenever it is set. If it has no manager the result is null, with no fall
    // back to the desktop view.
    if (scriptVRView_)
        return scriptVRView_->GetVoxelManager();
    return scriptDesktopView_ ? scriptDesktopView_->GetVoxelManager() : nullptr;
}

void MainApplication::ClearDepthMaps()
{
    ForEachVoxelManager([](IVoxelManagerLink& manager) { manager.ClearDepthMaps(); });
}

void MainApplication::ClearModels()
{
    ForEachVoxelManager([](IVoxelManagerLink& manager) { manager.ClearModels(); });
}

void MainApplication::SetAmbientLight(float red, float green, float blue)
{
    const float color[4] = {red, green, blue, 1.0f};
    ForEachVoxelManager([&](IVoxelManagerLink& manager) { manager.SetAmbientLight(color); });
}

void MainApplication::SetLightDir(float x, float y, float z)
{
    float direction[4] = {x, y, z, 0.0f};
    // A zero vector stays zero; an infinite length gives NaN components.
    const float length = std::sqrt(x * x + y * y + z * z);
    // The direction is scaled to length 1: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). The
    // test also keeps a zero vector from being divided by zero.
    if (length > 0.0f)
        for (int32_t i = 0; i < 3; ++i)
            direction[i] = std::isinf(length) ? NAN : direction[i] / length;
    ForEachVoxelManager([&](IVoxelManagerLink& manager) { manager.SetLightDir(direction); });
}

void MainApplication::SetColorMap(int32_t mapIndex, const float* colors, int32_t count)
{
    if (mapIndex < 1 || mapIndex > 15 || !colors || count < 0)
        return;
    std::lock_guard<std::mutex> lock(scriptViewLock_);
    // Unlike the lights, a colour map goes to the active view only. Map indexes run from 1 to 15,
    // and at most 16 entries are passed on: a count of 40 becomes 16.
    if (IVoxelManagerLink* manager = ActiveVoxelManager())
        manager->SetColorMap(mapIndex, colors, count > 16 ? 16 : count);
}

void MainApplication::SetXZDefaultTranform(bool on)
{
    std::lock_guard<std::mutex> lock(scriptViewLock_);
    if (IVoxelManagerLink* manager = ActiveVoxelManager())
        manager->SetXZDefaultTransform(on);
}

IEffectManager* MainApplication::GetParticleEffectManager()
{
    std::lock_guard<std::mutex> lock(scriptViewLock_);
    // Same choice as in ActiveVoxelManager: a VR view decides the result even when it returns
    // null.
    if (scriptVRView_)
        return scriptVRView_->GetParticleEffectManager();
    return scriptDesktopView_ ? scriptDesktopView_->GetParticleEffectManager() : nullptr;
}

void MainApplication::SetVRMode(int32_t mode)
{
    // Render modes are 0 to 2; anything else would leave the VIC-II in no mode at all.
    if (mode > VoxelSceneMode || mode < 0) {
        LogFormat(ApiLogCategory, "Invalid VR-scene mode[%d]\n", mode);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(scriptViewLock_);
        // Tested before anything changes, so without a VR view the VIC-II keeps its render mode
        // and the menu gets no post.
        if (!scriptVRView_) {
            LogText(ApiLogCategory, "VR not active\n");
            return;
        }
        if (computer_)
            computer_->getVIC()->setRenderMode(mode);
        // The old mode must be read before SetSceneMode replaces it. The Z scale is inverted only
        // on entering or leaving mode 2: from 1 to 2 and from 2 to 0 it flips, from 0 to 1 or from
        // 2 to 2 it stays. Flipping on each call would turn the scene over when the same mode is
        // set twice.
        const int32_t previous = scriptVRView_->GetSceneMode();
        if ((previous == VoxelSceneMode) != (mode == VoxelSceneMode))
            scriptVRView_->InvertSceneScaleZ();
        scriptVRView_->SetSceneMode(mode);
    }
    // The menu shows the mode in force, whoever chose it.
    Post(AppElement::VRMode, MenuRequest::SelectedIndex, ZARNMenu::GUIElementValue::CreateInt(mode));
}

void MainApplication::SetViewMode(int32_t mode)
{
    std::lock_guard<std::mutex> guard(frameWindowLock_);
    if (ZARNRuntime::DirectXWindow* window = frameWindow_.load())
        window->SelectViewMode(mode);
}

int32_t MainApplication::GetViewMode()
{
    std::lock_guard<std::mutex> guard(frameWindowLock_);
    ZARNRuntime::DirectXWindow* window = frameWindow_.load();
    // A closed window gives 0, so the caller cannot tell it from a window that reports 0.
    return window ? window->GetViewMode() : 0;
}

// ---------------------------------------------------------------- joysticks

void MainApplication::SetJoystick(int32_t port, int32_t device)
{
    if (!SetJoystickDevice(port, device))
        LogFormat(ApiLogCategory, "Invalid port number[%d] at SetJoystick(port), hast to be 1 or 2\n", port);
}

void MainApplication::SetJoystickPins(int32_t port, int32_t up, int32_t down, int32_t left, int32_t right, int32_t fire)
{
    if (!IsPort(port)) {
        LogFormat(ApiLogCategory, "Invalid port number[%d] at SetJoystickPins(port), hast to be 1 or 2\n", port);
        return;
    }
    // The port is checked first, so a wrong number is logged even when there is no machine. The
    // signed script values are cast bit for bit: -1 becomes a mask with all 32 bits set.
    if (computer_)
        computer_->getJoystickPort(port).setPinMapping(static_cast<uint32_t>(up), static_cast<uint32_t>(down),
                                                       static_cast<uint32_t>(left), static_cast<uint32_t>(right),
                                                       static_cast<uint32_t>(fire));
}

void MainApplication::ResetJoystickPins(int32_t port)
{
    if (!IsPort(port)) {
        LogFormat(ApiLogCategory, "Invalid port number[%d] at ResetJoystickPins(port), hast to be 1 or 2", port);
        return;
    }
    if (computer_)
        computer_->getJoystickPort(port).clearPinMapping();
}

void MainApplication::SetJoystickContacts(int32_t port, int32_t contacts, bool set)
{
    if (!IsPort(port)) {
        LogFormat(ApiLogCategory, "Invalid port number[%d] at SetJoystickContacts(port), hast to be 1 or 2\n", port);
        return;
    }
    if (!computer_)
        return;
    JoystickPort& joystick = computer_->getJoystickPort(port);
    // The same contact mask serves both directions; the flag decides whether it is pressed or
    // released.
    if (set)
        joystick.setJoystick(static_cast<uint32_t>(contacts));
    else
        joystick.releaseJoystick(static_cast<uint32_t>(contacts));
}

// ---------------------------------------------------------------- keys and MIDI

void MainApplication::SendCbmKeys(const CbmKeyState* states, int32_t count)
{
    // Events past the limit are dropped, not kept for later: of 300 only the first 250 are typed.
    // The caller has to split a longer list.
    if (count > MaxCbmKeysPerCall)
        count = MaxCbmKeysPerCall;
    if (!computer_ || !states || count <= 0)
        return;
    // The count is known to be positive here, which the cast to size_t needs. Each event is the
    // key code, with PressBit added for a press; a release is the bare code.
    std::vector<uint32_t> events(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        events[static_cast<size_t>(i)] =
            static_cast<uint32_t>(states[i].key) | (states[i].pressed ? Keyboard::PressBit : 0u);
    computer_->getKeyboard().appendTyping(events.data(), count);
}

bool MainApplication::SendASCII(const char* text)
{
    if (!computer_)
        return false;
    // The whole text is converted before the keyboard is asked. Unlike SendCbmKeys, which appends
    // to what is being typed, this starts only on an idle keyboard, and the result tells the
    // script whether its text was taken.
    const std::vector<uint32_t> events = Computer::typingEvents(text);
    return computer_->getKeyboard().startTypingIfIdle(events.data(), static_cast<int32_t>(events.size()));
}

// False while typing is in progress, and also when there is no machine.
bool MainApplication::IsSendASCIIDone() { return computer_ && !computer_->getKeyboard().isTyping(); }

void MainApplication::SendMidi(int32_t channel, int32_t status, int32_t data1, int32_t data2)
{
    if (computer_)
        computer_->getMidiSID().onMIDIMessage(channel, status, data1, data2);
}

// ---------------------------------------------------------------- sound

void MainApplication::SetAudio3D(bool on)
{
    // Lock order for the sound methods: audioPlayerLock_ first, which keeps audioPlayer_ in place,
    // then the player's own lock. Taking them the other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    if (!audioPlayer_)
        return;
    std::lock_guard<std::recursive_mutex> playerLock(audioPlayer_->GetLock());
    if (XPlayer* player = audioPlayer_->GetPlayer())
        player->Enable3D(on);
}

bool MainApplication::GetAudio3D()
{
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    if (!audioPlayer_)
        return false;
    std::lock_guard<std::recursive_mutex> playerLock(audioPlayer_->GetLock());
    XPlayer* player = audioPlayer_->GetPlayer();
    return player && player->Is3DEnabled();
}

void MainApplication::SetAudioEmitter(int32_t emitter, float x, float y, float z)
{
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    if (!audioPlayer_)
        return;
    std::lock_guard<std::recursive_mutex> playerLock(audioPlayer_->GetLock());
    XPlayer* player = audioPlayer_->GetPlayer();
    if (!player)
        return;
    // The listener is marked before the source moves and applied after it, all under the player's
    // lock. Both steps run even if the emitter has no source. With four sources the valid numbers
    // are 0 to 3, and empty slots are skipped.
    audioPlayer_->MarkListenerPending();
    const auto& sources = player->GetSources();
    if (emitter >= 0 && static_cast<size_t>(emitter) < sources.size() && sources[static_cast<size_t>(emitter)])
        sources[static_cast<size_t>(emitter)]->SetTargetPosition(x, y, z);
    audioPlayer_->ApplyListener();
}

bool MainApplication::PlayAudio(int32_t emitter, int32_t channel, bool loop)
{
    if (!IsAuxEmitter(emitter) || channel < 0)
        return false;
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    const std::shared_ptr<XPlayerSource> source = audioPlayer_ ? audioPlayer_->GetSource(emitter) : nullptr;
    // PlayBuffer's flag is the opposite of loop, hence the negation. False covers a wrong emitter
    // or channel, a missing source and a refusal by the source itself.
    return source && source->PlayBuffer(static_cast<uint32_t>(channel), !loop);
}

void MainApplication::StopAudioEmitter(int32_t emitter)
{
    if (!IsAuxEmitter(emitter))
        return;
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    if (const std::shared_ptr<XPlayerSource> source = audioPlayer_ ? audioPlayer_->GetSource(emitter) : nullptr)
        source->Stop();
}

bool MainApplication::LoadAudio(int32_t emitter, int32_t channel, const std::string& path)
{
    if (!IsAuxEmitter(emitter) || channel < 0)
        return false;
    {
        // An early test that saves reading the file when there is nowhere to put it. The lock is
        // dropped again for the file work, so a slow disk does not hold up other sound calls.
        std::lock_guard<std::mutex> lock(audioPlayerLock_);
        if (!audioPlayer_ || !audioPlayer_->GetSource(emitter))
            return false;
    }
    // Only a regular file of a sensible size: a script must not make the program
    // read a device or a pipe, or swallow a huge file.
    std::error_code error;
    // The error code versions of these calls report a missing or unreadable path as a plain false
    // instead of throwing into the script call.
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > MaxRawAudioBytes)
        return false;
    // The file is raw 16-bit samples in the host's byte order, with no header handled here: 5
    // bytes give 2 samples, and 4 bytes are read. If the file has shrunk since its size was taken,
    // the read comes up short and the load fails.
    std::vector<int16_t> samples(static_cast<size_t>(size / 2));  // an odd last byte is no sample
    std::ifstream file(path, std::ios::binary);
    if (!file || !file.read(reinterpret_cast<char*>(samples.data()),
                            static_cast<std::streamsize>(samples.size() * sizeof(int16_t))))
        return false;
    // The source is looked up again, because the player may have changed while the lock was free.
    // LoadBuffer is given the number of samples, not bytes.
    std::lock_guard<std::mutex> lock(audioPlayerLock_);
    const std::shared_ptr<XPlayerSource> source = audioPlayer_ ? audioPlayer_->GetSource(emitter) : nullptr;
    return source && source->LoadBuffer(static_cast<uint32_t>(channel), samples.data(),
                                        static_cast<uint32_t>(samples.size()));
}

// ---------------------------------------------------------------- machine

void MainApplication::SetPAL()
{
    if (!computer_)
        return;
    // This object lives to the end of the method, so the switch happens while it is in force.
    // SetNTSC and Reset work the same way.
    MachineAccess hold(clock_.get());
    computer_->setNTSC(false);
}

void MainApplication::SetNTSC()
{
    if (!computer_)
        return;
    MachineAccess hold(clock_.get());
    computer_->setNTSC(true);
}

void MainApplication::Reset()
{
    if (!computer_)
        return;
    MachineAccess hold(clock_.get());
    computer_->reset(true);
}

void MainApplication::SetSpeed(float factor)
{
    if (clock_)
        clock_->SetSpeed(factor);
}

// Without a clock the speed reads as 1.0, and SetSpeed has no effect.
float MainApplication::GetSpeed() { return clock_ ? clock_->GetSpeed() : 1.0f; }

std::string MainApplication::GetLibraryPath()
{
    // The string is copied under the settings lock, so the caller's copy is unaffected by later
    // changes to the folder.
    std::lock_guard<std::mutex> lock(settingsLock_);
    return diskImagesFolder_;
}

std::string MainApplication::GetDocumentPath() { return dataFolder_; }

// ---------------------------------------------------------------- loading a script from a script

int32_t MainApplication::QueueScriptLoad(const std::string& path)
{
    // The running script cannot wait for its own unload: the loader thread replaces
    // it once this callback has returned.
    std::lock_guard<std::mutex> lock(scriptLoadLock_);
    // 2 is also LoadScript's code for a failed load. A 0 from here means only that the path was
    // queued; whether it loads is known later.
    if (scriptLoadsStopped_)
        return 2;
    // There is one slot, not a list: if A and then B are queued before the loader takes A, only B
    // is loaded.
    pendingScript_ = path;
    StartScriptLoaderLocked();
    return 0;
}

// The caller must hold scriptLoadLock_, which guards the busy flag, the pending path and the
// thread object.
void MainApplication::StartScriptLoaderLocked()
{
    // A busy loader looks at the slot again after its current load, so it finds the new path
    // without a second thread.
    if (scriptLoaderBusy_)
        return;
    // A loader that is not busy has left its loop: joining it cannot wait for this script.
    if (scriptLoader_.thread.joinable())
        scriptLoader_.thread.join();
    // Set before the thread exists, so that a request arriving before its first step does not
    // start another. The new thread then waits for the lock until the caller lets go. The join
    // above is needed because assigning to a joinable std::thread ends the program.
    scriptLoaderBusy_ = true;
    scriptLoader_.thread = std::thread([this] { RunScriptLoads(); });
}

bool MainApplication::HoldScriptUntilReady(const std::string& path)
{
    std::lock_guard<std::mutex> lock(scriptLoadLock_);
    // False tells the caller to load the script itself. True means the path was kept, replacing
    // one held earlier, and ReleaseHeldScript will start it.
    if (scriptHost_ != ScriptHost::Starting)
        return false;
    pendingScript_ = path;
    LogFormat(ApiLogCategory, "Script [%s] is loaded once the script host is set up\n", path.c_str());
    return true;
}

void MainApplication::ReleaseHeldScript()
{
    // The state change and the look at the slot share one lock. A path is thus either held before
    // this and started here, or refused by HoldScriptUntilReady afterwards; none is left waiting
    // in between.
    std::lock_guard<std::mutex> lock(scriptLoadLock_);
    scriptHost_ = ScriptHost::Ready;
    if (!scriptLoadsStopped_ && !pendingScript_.empty())
        StartScriptLoaderLocked();
}

void MainApplication::RunScriptLoads()
{
    for (;;) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(scriptLoadLock_);
            // The empty test and the clearing of the busy flag must stay under one lock. Otherwise
            // a path queued between them would see a busy loader, start no thread and never be
            // loaded.
            if (pendingScript_.empty()) {
                scriptLoaderBusy_ = false;
                return;
            }
            // Swapping with the fresh empty string takes the path and frees the slot in one step.
            path.swap(pendingScript_);
        }
        // Runs without the lock, so the script being loaded can queue another one, which the next
        // pass picks up. The result is not used here: LoadScript itself logs a failure and stores
        // its messages.
        LoadScript(path);
    }
}
