// MainApplication's side of the script host: start-up and shut-down of the
// controller, loading a script with its messages, the events posted from the
// debugger, device-state and menu listeners, and the voxel view's render hooks.
#include <cstring>
#include <filesystem>

#include "app/MainApplication.h"
#include "core/Log.h"
#include "core/RunStatus.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "display/DirectXWindow.h"
#include "drive/DiscDrive1541.h"
#include "machine/Computer.h"
#include "machine/JoystickPort.h"
#include "machine/Keyboard.h"
#include "menu/GUIManager.h"
#include "script/AngleScriptExt3D.h"
#include "script/AngleScriptGUIManager.h"

namespace {

// Load results, engine messages and script exceptions all show under this one message id.
constexpr int32_t ScriptMessageId = 23;
constexpr int32_t ScriptIcon = 367;
constexpr int32_t ButtonPressed = 3;

}  // namespace

// E3D's calls go to the desktop window while it is open (the frame glue's pointer,
// which is cleared under its lock before the window goes).
class MainApplication::ScriptSceneTarget final : public IScene3DTarget {
public:
    // Keeps only a reference, so the application must outlive this object. The window is looked up
    // again on each call and never stored here.
    explicit ScriptSceneTarget(MainApplication& app) : app_(app) {}
    void SetSceneOrientation(float pitch, float yaw, float roll) override
    {
        // The lock is held through the call on the window, not just for reading the pointer.
        // Otherwise the pointer could be cleared and the window go between the two. With no window
        // open the call has no effect.
        std::lock_guard<std::mutex> guard(app_.frameWindowLock_);
        if (ZARNRuntime::DirectXWindow* window = app_.frameWindow_.load())
            window->SetSceneOrientation(pitch, yaw, roll);
    }
    void SetScenePosition(float x, float y, float z) override
    {
        std::lock_guard<std::mutex> guard(app_.frameWindowLock_);
        if (ZARNRuntime::DirectXWindow* window = app_.frameWindow_.load())
            window->SetScenePosition(x, y, z);
    }

private:
    MainApplication& app_;
};

void MainApplication::InitScripts()
{
    // Made before Init, which receives it as a raw pointer. The scriptScene_ member is what keeps
    // it alive afterwards.
    scriptScene_ = std::make_shared<ScriptSceneTarget>(*this);
    scripts_->SetClock(clock_.get());
    scripts_->Init(computer_.get(), drive8_.get(), drive9_.get(), scriptScene_.get(), menu_.get(), this);
}

void MainApplication::UnloadScripts()
{
    {
        // Set first, so that QueueScriptLoad refuses new paths and no fresh loader thread starts
        // behind the join below. The lock must be released before that join, because the loader
        // takes it itself to fetch its next path.
        std::lock_guard<std::mutex> lock(scriptLoadLock_);
        scriptLoadsStopped_ = true;
    }
    // A quit (not a run's end at its cycle limit or test result) does not wait for a
    // script in an endless loop.
    const uint32_t status = clock_ ? clock_->GetRunStatus().load() : ProcessRunStatus().load();
    if (!(status & (RunStatusCycleLimit | RunStatusTestResult)))
        scripts_->AbortForQuit();
    // Joined before Unload, so that the loader cannot put a new script into the host while it is
    // being taken down.
    if (scriptLoader_.thread.joinable())
        scriptLoader_.thread.join();
    scripts_->Unload();
    scripts_->Detach();
}

namespace {

// The engine's messages of the load running on this thread (null outside a load).
thread_local std::vector<std::string>* buildMessages = nullptr;

}  // namespace

std::vector<std::string> MainApplication::GetScriptBuildMessages()
{
    // Returns a copy made under the lock, because a load on the loader thread may replace the list
    // at any moment.
    std::lock_guard<std::mutex> lock(scriptBuildLock_);
    return scriptBuildMessages_;
}

int32_t MainApplication::LoadDefaultScript()
{
    // Most users have no start-up script: its absence is no error to show.
    std::error_code error;
    // 1 means there was no start-up script, 0 that it loaded and 2 that it failed. The exists call
    // with an error code does not throw, so a folder that cannot be examined counts as having no
    // script.
    int32_t result = 1;
    if (std::filesystem::exists(DefaultScriptName, error))
        result = LoadScript(DefaultScriptName);
    else
        LogFormat(ApiLogCategory, "No %s in the working folder: no script runs\n", DefaultScriptName);
    // After the start-up script, so that a script named on the command line replaces it.
    ReleaseHeldScript();
    return result;
}

int32_t MainApplication::LoadScript(const std::string& path)
{
    std::vector<std::string> messages;
    // While this is set, OnScriptMessage adds each message that arrives on this thread to the
    // local list. It must be null again before the method returns, since the list dies with it.
    buildMessages = &messages;
    const std::string error = scripts_->LoadScript(path, this);
    buildMessages = nullptr;
    {
        std::lock_guard<std::mutex> lock(scriptBuildLock_);
        // Each load replaces the messages of the one before, and a success leaves the list empty.
        // After a failure it holds the engine's messages in order of arrival, then the reason as
        // the last entry without its trailing line ends: "failed\n\n" is stored as "failed".
        scriptBuildMessages_ = error.empty() ? std::vector<std::string>() : std::move(messages);
        if (!error.empty()) {
            std::string reason = error;
            while (!reason.empty() && reason.back() == '\n')
                reason.pop_back();
            scriptBuildMessages_.push_back(reason);
        }
    }
    if (!error.empty()) {
        LogText(ApiLogCategory, error.c_str());
        if (menu_)
            menu_->ShowMessage(ScriptMessageId, 2, 8, NarrowToWide(error.c_str()), ScriptIcon);
        return 2;
    }
    LogFormatW(ApiLogCategory, "Loaded Script[%s]\n", path.c_str());
    if (menu_)
        menu_->ShowMessage(ScriptMessageId, 0, 2, FormatWString("Loaded Script %s", path.c_str()), ScriptIcon);
    return 0;
}

void MainApplication::OnScriptMessage(int32_t, const std::string& text)
{
    // Collected only on the thread that is inside LoadScript. A message from another thread, or
    // from outside a load, goes to the menu alone.
    if (buildMessages)
        buildMessages->push_back(text);
    if (menu_)
        menu_->ShowMessage(ScriptMessageId, 1, 2, NarrowToWide(text.c_str()), ScriptIcon);
}

void MainApplication::OnScriptException(const std::string& text)
{
    if (menu_)
        menu_->ShowMessage(ScriptMessageId, 2, 8, NarrowToWide(text.c_str()), ScriptIcon);
}

// ---------------------------------------------------------------- events

void MainApplication::PostScriptDebugEvent(SystemBase* owner, int32_t state, int32_t pc)
{
    // State 0 is a break and every other value a continue. For drive 9 stopping at 0xC000, state 0
    // posts EventBreakDrive with 0xC000 and 9; the computer's events carry 0 in place of the drive
    // number.
    const bool paused = state == 0;
    if (owner && owner == computer_.get()) {
        scripts_->PostEvent(paused ? EventBreakC64 : EventContinueC64, pc, 0, nullptr, false, false);
        return;
    }
    // The null test on owner matters: without it a null owner would match a drive that does not
    // exist, as both pointers are null.
    for (int32_t number : {8, 9})
        if (owner && owner == GetDrive(number))
            scripts_->PostEvent(paused ? EventBreakDrive : EventContinueDrive, pc, number, nullptr, false, false);
}

void MainApplication::PostScriptInfoEvent(uint32_t infoId, uint8_t byte, const void* data, int32_t length)
{
    // The data counts only when it is exactly four bytes long; otherwise the event carries 0.
    // Copying with memcpy avoids reading through a pointer that may not be aligned for a uint32_t.
    // Ids other than the two below post nothing.
    uint32_t value = 0;
    if (data && length == static_cast<int32_t>(sizeof value))
        std::memcpy(&value, data, sizeof value);
    if (infoId == JoystickPort::InfoContacts)
        scripts_->PostEvent(EventJoystick, byte, value, nullptr, false, false);
    else if (infoId == Keyboard::InfoKey)
        scripts_->PostEvent(EventKeyboard, byte, value, nullptr, false, false);
}

void MainApplication::PostScriptUserEvent(int32_t elementId, int32_t code)
{
    // Turns the element id into a button number from 1: FirstUserButton gives 1 and
    // FirstUserButton + 4 gives 5. Ids outside that range and codes other than ButtonPressed are
    // dropped.
    const int32_t button = elementId - (AngleScriptGUIManager::FirstUserButton - 1);
    if (code == ButtonPressed && button >= 1 && button <= 5)
        scripts_->PostEvent(EventUser, button, 1, nullptr, false, false);
}

// ---------------------------------------------------------------- render hooks

bool MainApplication::OnSprite(int32_t view, SpriteInfo* sprite, BlockManipulation* block)
{
    // Like the hooks below, this adds no state or lock of its own. The host gets the caller's own
    // pointers, so what it writes through them reaches the renderer directly, and its result goes
    // back unchanged.
    return scripts_->OnSprite(view, sprite, block);
}

int32_t MainApplication::OnChar(int32_t view, CharInfo* character, BlockManipulation* background,
                                BlockManipulation* foreground)
{
    return scripts_->OnChar(view, character, background, foreground);
}

// Width, height and data are outputs that the host fills. They get no default here, so their
// content after a false result depends on the host alone.
bool MainApplication::OnGetDepthMap(int32_t view, int32_t index, bool front, int32_t& width, int32_t& height,
                                    float*& data)
{
    return scripts_->GetDepthMap(view, index, front, width, height, data);
}

bool MainApplication::OnGetModel(int32_t view, int32_t model, ModelDescription* description)
{
    return scripts_->OnGetModel(view, model, description);
}

void MainApplication::OnCharsFinished(int32_t view, WorldManipulation* world)
{
    scripts_->OnCharsFinished(view, world);
}

void MainApplication::OnSpritesFinished(int32_t view, WorldManipulation* world)
{
    scripts_->OnSpritesFinished(view, world);
}

bool MainApplication::IsEmulationNeeded()
{
    return scripts_->IsEmulationNeeded();
}
