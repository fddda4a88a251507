// AngleScriptRuntime: the script engine of one loaded script, with its add-ons, the
// shared script types, the sixteen frame timers, the module "BasicModule" built
// from the script file, the bound callbacks and the one execution context.
//
// Threads: every entry (set-up, build, calls, SetTimer from a script) happens under
// the script controller's script mutex; the message and exception callbacks run on
// whichever thread is inside the engine at the time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "script/IAnglescriptRuntimeCallback.h"

namespace AngelScript {
class asIScriptEngine;
class asIScriptModule;
class asIScriptContext;
class asIScriptFunction;
struct asSMessageInfo;
}  // namespace AngelScript

// Log categories: the engine's own messages and the script API's argument errors.
inline constexpr const char* EngineLogCategory = "AngleScript";
inline constexpr const char* ApiLogCategory = "Angelscript";

class AngleScriptRuntime {
public:
    static constexpr int32_t TimerCount = 16;
    struct ScriptTimer {
        int32_t remaining = 0;
        int32_t interval = 0;  // 0: fires once
    };

    // The callbacks bound by declaration, null when the script lacks them.
    enum Callback : int32_t {
        CallOnChar,
        CallOnSprite,
        CallOnGetDepthMap,
        CallOnGetModel,
        CallOnCharsFinished,
        CallOnSpritesFinished,
        CallOnCondition,
        CallOnFrameEnd,
        CallOnBreak,
        CallOnContinue,
        CallOnLoad,
        CallOnUnload,
        CallOnUser,
        CallOnJoystick,
        CallOnKeyboard,
        CallOnTimer,
        CallbackCount
    };

    explicit AngleScriptRuntime(IAnglescriptRuntimeCallback* callback);
    virtual ~AngleScriptRuntime();
    AngleScriptRuntime(const AngleScriptRuntime&) = delete;
    AngleScriptRuntime& operator=(const AngleScriptRuntime&) = delete;

    // Builds the engine and registers the add-ons, the shared types and SetTimer;
    // a bare engine has only the message callback (enough to report a script that
    // cannot be read).
    void CreateEngine(bool bare = false);
    // Empty on success, else the reason. The script and its includes are read as
    // regular files only (never waiting on a FIFO or a device); #include is resolved
    // only inside the folder of the script file. The module is compiled first in a
    // child process: a script on which the engine's compiler stops its process is
    // reported as an error, and this process goes on without it.
    // Once `abandoned` (when given) is set, the program is ending: the build ends its
    // compiling child at once and loads nothing, and does not begin its own build.
    std::string BuildModule(const std::string& path, const std::atomic<bool>* abandoned = nullptr);
    // Timers off, context and engine released.
    void Release();

    void SetTimer(int32_t timerId, int32_t frameCount, bool interval);
    ScriptTimer& Timer(int32_t index) { return timers_[static_cast<size_t>(index)]; }
    bool& TimersActive() { return timersActive_; }

    AngelScript::asIScriptEngine* GetEngine() const { return engine_; }
    AngelScript::asIScriptContext* GetContext() const { return context_; }
    AngelScript::asIScriptFunction* GetFunction(Callback which) const { return functions_[which]; }

    void OnMessage(const AngelScript::asSMessageInfo* message);
    void OnException(AngelScript::asIScriptContext* context);

private:
    IAnglescriptRuntimeCallback* callback_;
    AngelScript::asIScriptEngine* engine_ = nullptr;
    AngelScript::asIScriptModule* module_ = nullptr;
    AngelScript::asIScriptContext* context_ = nullptr;
    std::array<AngelScript::asIScriptFunction*, CallbackCount> functions_{};
    std::array<ScriptTimer, TimerCount> timers_{};
    bool timersActive_ = false;
};
