#include "script/AngleScriptRuntime.h"

#include <angelscript.h>
#include <angelscript/datetime.h>
#include <angelscript/scriptarray.h>
#include <angelscript/scriptbuilder.h>
#include <angelscript/scriptdictionary.h>
#include <angelscript/scriptgrid.h>
#include <angelscript/scriptmath.h>
#include <angelscript/scriptstdstring.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/Log.h"
#include "core/String.h"
#include "platform/Files.h"
#include "script/AngleScriptParticleEffect.h"
#include "script/AngleScriptVector.h"
#include "script/ScriptTypes.h"

using namespace AngelScript;
namespace fs = std::filesystem;

namespace {

constexpr const char* ModuleName = "BasicModule";
constexpr const char* CorrectTheErrors = "Please correct the errors in the script and try again\n";
constexpr size_t MaxScriptBytes = 16u << 20;
// How long the trial build in a child process may take, and how often it is asked.
constexpr std::chrono::seconds TrialBuildLimit{120};
constexpr std::chrono::milliseconds TrialBuildPoll{2};
// How the child of the trial build ends on its own: built, or with errors.
constexpr int TrialBuilt = 0;
constexpr int TrialFailed = 2;
// What the message keeps of the child's last words (an assertion runs long).
constexpr size_t MaxChildLine = 240;
// Why a build was given up when the program is ending.
constexpr const char* ProgramEnding = "was not compiled, as the program is ending";


constexpr const char* CallbackDeclarations[AngleScriptRuntime::CallbackCount] = {
    "int OnChar(int,CharInfo&,BlockManipulation&,BlockManipulation&)",
    "bool OnSprite(int,SpriteInfo&,BlockManipulation&)",
    "grid<float>& OnGetDepthMap(int, int, bool)",
    "bool OnGetModel(int, int, ModelDescription&)",
    "void OnCharsFinished(int, WorldManipulation&)",
    "void OnSpritesFinished(int, WorldManipulation&)",
    "void OnCondition(int, int, string)",
    "void OnFrameEnd()",
    "void OnBreak(int, int)",
    "void OnContinue(int, int)",
    "void OnLoad(bool)",
    "void OnUnload()",
    "void OnUser(int)",
    "void OnJoystick(int, JoystickContact)",
    "void OnKeyboard(bool, Keys)",
    "void OnTimer(int)",
};

bool IsInside(const fs::path& path, const fs::path& folder)
{
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty())  // the trailing separator of a folder
            continue;
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

// A script file and each of its includes is read whole as a regular file (a FIFO
// or a device named as a script would block the builder's own open) and added as
// a section named by its path, which later includes are resolved against.
int AddScriptSection(CScriptBuilder& builder, const std::string& path)
{
    std::string text, why;
    if (!zarn::platform::ReadWholeFile(path, MaxScriptBytes, text, &why)) {
        const std::string message = FormatString("Script file [%s] can not be read: %s", path.c_str(), why.c_str());
        builder.GetEngine()->WriteMessage(path.c_str(), 0, 0, asMSGTYPE_ERROR, message.c_str());
        return -1;
    }
    return builder.AddSectionFromMemory(path.c_str(), text.c_str(), static_cast<unsigned int>(text.size()));
}

// An include names a file relative to the including file; a script may pull in
// files of its own folder and below, never from elsewhere on the machine.
int IncludeBelowScriptFolder(const char* include, const char* from, CScriptBuilder* builder, void* param)
{
    const fs::path& root = *static_cast<const fs::path*>(param);
    fs::path target(include);
    if (target.is_relative())
        target = fs::path(from).parent_path() / target;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(target, error);
    if (error || !IsInside(resolved, root)) {
        const std::string text = FormatString("Include [%s] is outside the script's folder", include);
        builder->GetEngine()->WriteMessage(from, 0, 0, asMSGTYPE_ERROR, text.c_str());
        return -1;
    }
    return AddScriptSection(*builder, resolved.string()) < 0 ? -1 : 0;
}

void IgnoreMessage(const asSMessageInfo*, void*) {}

// In the child: a fault (a stack overflowing on deeply nested code) ends it at once
// with an exit code that names the signal, on a stack of its own; a sanitizer's
// handler could wait for a lock another thread held at the fork.
constexpr int TrialFaulted = 100;  // + the signal's number
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

void ExitOnFault(int signal)
{
    ::_exit(TrialFaulted + signal);
}

void ExitOnFaults()
{
    constexpr size_t StackBytes = 256 * 1024;
    stack_t stack{};
    stack.ss_sp = new char[StackBytes];  // the child's to its end
    stack.ss_size = StackBytes;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = ExitOnFault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : FaultSignals)
        ::sigaction(signal, &action, nullptr);
}

// Keeps the first line a child writes to its standard error (the failed assertion).
void DrainChildOutput(int fd, std::string& first)
{
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        if (first.find('\n') == std::string::npos && first.size() < 1024)
            first.append(chunk, static_cast<size_t>(n));
}

// The engine's compiler ends the whole process with a failed assertion on some
// malformed scripts (an initialisation list such as `{1.0, 0.=0}` for a grid). So
// the module is built first in a child process, which holds a copy of the engine
// with the sections added, compiles only (no global initialiser runs) and sends
// its standard error here; this process builds only when that child ended on its
// own. Empty when the child did, else the reason for the engine's message.
std::string TrialBuild(CScriptBuilder& builder, asIScriptEngine* engine, const std::atomic<bool>* abandoned)
{
    int output[2];
    if (::pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0)
        return "can not be checked: " + zarn::platform::ErrnoText(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(output[0]);
        ::close(output[1]);
        return "can not be checked: " + zarn::platform::ErrnoText(err);
    }
    if (child == 0) {
        // Only this thread lives on here, and other threads' locks may be held
        // forever: no log, no output but the library's own, no exit handlers.
        ::dup2(output[1], STDERR_FILENO);
        ExitOnFaults();
        engine->SetMessageCallback(asFUNCTION(IgnoreMessage), nullptr, asCALL_CDECL);
        engine->SetEngineProperty(asEP_INIT_GLOBAL_VARS_AFTER_BUILD, false);
        ::_exit(builder.BuildModule() < 0 ? TrialFailed : TrialBuilt);
    }
    ::close(output[1]);
    std::string said;
    int status = 0;
    std::string failed;
    const auto limit = std::chrono::steady_clock::now() + TrialBuildLimit;
    for (;;) {
        DrainChildOutput(output[0], said);
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR) {
            failed = "can not be checked: " + zarn::platform::ErrnoText(errno);
            break;
        }
        // A quit does not wait for the compile: the child is ended at once.
        if (abandoned && abandoned->load()) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            failed = ProgramEnding;
            break;
        }
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            failed = FormatString("was not compiled within %lld s", static_cast<long long>(TrialBuildLimit.count()));
            break;
        }
        std::this_thread::sleep_for(TrialBuildPoll);
    }
    DrainChildOutput(output[0], said);
    ::close(output[0]);
    if (!failed.empty())
        return failed;
    // Any other end than the child's own two (a signal, or a sanitizer's exit after
    // its report) is the engine's.
    said = said.substr(0, std::min(said.find('\n'), MaxChildLine));
    const char* colon = said.empty() ? "" : ": ";
    int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    for (const int fault : FaultSignals)
        if (WIFEXITED(status) && WEXITSTATUS(status) == TrialFaulted + fault)
            signal = fault;
    if (signal != 0)
        return FormatString("stopped the script engine with signal %d (%s)%s%s", signal, strsignal(signal), colon,
                            said.c_str());
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != TrialBuilt && WEXITSTATUS(status) != TrialFailed))
        return FormatString("stopped the script engine with exit code %d%s%s", WEXITSTATUS(status), colon,
                            said.c_str());
    return std::string();
}

}  // namespace

AngleScriptRuntime::AngleScriptRuntime(IAnglescriptRuntimeCallback* callback) : callback_(callback) {}

AngleScriptRuntime::~AngleScriptRuntime()
{
    Release();
}

void AngleScriptRuntime::CreateEngine(bool bare)
{
    engine_ = asCreateScriptEngine();
    if (!engine_)
        return;
    // Scripts run without a just-in-time compiler.
    engine_->SetMessageCallback(asMETHOD(AngleScriptRuntime, OnMessage), this, asCALL_THISCALL);
    if (bare)
        return;

    RegisterScriptArray(engine_, true);
    RegisterScriptGrid(engine_);
    RegisterStdString(engine_);
    RegisterStdStringUtils(engine_);
    RegisterScriptMath(engine_);
    RegisterScriptDateTime(engine_);
    RegisterScriptDictionary(engine_);

    RegisterSharedScriptTypes(engine_);
    RegisterVectorType(engine_);
    RegisterParticleTypes(engine_);
    engine_->RegisterGlobalFunction("void SetTimer(int timerId, int frameCount, bool interval)",
                                    asMETHOD(AngleScriptRuntime, SetTimer), asCALL_THISCALL_ASGLOBAL, this);
}

std::string AngleScriptRuntime::BuildModule(const std::string& path, const std::atomic<bool>* abandoned)
{
    const auto ending = [abandoned] { return abandoned && abandoned->load(); };
    CScriptBuilder builder;
    if (!engine_ || builder.StartNewModule(engine_, ModuleName) < 0)
        return "Unrecoverable error while starting a new module\n";
    std::error_code error;
    fs::path root = fs::weakly_canonical(fs::absolute(fs::path(path), error).parent_path(), error);
    builder.SetIncludeCallback(IncludeBelowScriptFolder, &root);
    if (AddScriptSection(builder, path) < 0)
        return CorrectTheErrors;
    std::string failed = ending() ? ProgramEnding : TrialBuild(builder, engine_, abandoned);
    // The build in this process takes as long as the trial: not begun once a quit came.
    if (failed.empty() && ending())
        failed = ProgramEnding;
    if (!failed.empty()) {
        const std::string message = FormatString("Script [%s] %s: not loaded", path.c_str(), failed.c_str());
        engine_->WriteMessage(path.c_str(), 0, 0, asMSGTYPE_ERROR, message.c_str());
        return CorrectTheErrors;
    }
    if (builder.BuildModule() < 0)
        return CorrectTheErrors;

    module_ = engine_->GetModule(ModuleName);
    for (int32_t i = 0; i < CallbackCount; ++i)
        functions_[static_cast<size_t>(i)] = module_->GetFunctionByDecl(CallbackDeclarations[i]);
    if (!functions_[CallOnChar])
        functions_[CallOnChar] = module_->GetFunctionByDecl("Draw OnChar(int,CharInfo&,BlockManipulation&,BlockManipulation&)");

    context_ = engine_->CreateContext();
    if (context_)
        context_->SetExceptionCallback(asMETHOD(AngleScriptRuntime, OnException), this, asCALL_THISCALL);
    return std::string();
}

void AngleScriptRuntime::Release()
{
    timersActive_ = false;
    timers_.fill({});
    functions_.fill(nullptr);
    if (context_) {
        context_->Release();
        context_ = nullptr;
    }
    module_ = nullptr;
    if (engine_) {
        engine_->ShutDownAndRelease();
        engine_ = nullptr;
    }
}

void AngleScriptRuntime::SetTimer(int32_t timerId, int32_t frameCount, bool interval)
{
    const char* word = interval ? "Interval" : "OneTime";
    if (timerId < 0 || timerId >= TimerCount) {
        LogFormat(ApiLogCategory,
                  "SetTimer(timerId[%d], frameCount[%d], %s): timerId is invalid, has to be 0..15\n", timerId,
                  frameCount, word);
        return;
    }
    ScriptTimer& timer = timers_[static_cast<size_t>(timerId)];
    if (frameCount < 0) {
        LogFormat(ApiLogCategory,
                  "SetTimer(timerId[%d], frameCount[%d], %s): frameCount is invalid, has to be zero or positive\n",
                  timerId, frameCount, word);
        timer = {};  // stopped: it never fires
    } else {
        timer.remaining = frameCount;
        timer.interval = interval ? frameCount : 0;
    }
    timersActive_ = false;
    for (const ScriptTimer& t : timers_)
        timersActive_ = timersActive_ || t.remaining > 0;
}

void AngleScriptRuntime::OnMessage(const asSMessageInfo* message)
{
    const char* word = "";
    if (message->type == asMSGTYPE_ERROR)
        word = "ERROR";
    else if (message->type == asMSGTYPE_WARNING)
        word = "Warning";
    else if (message->type == asMSGTYPE_INFORMATION)
        word = "Info";
    const char* section = message->section ? message->section : "";
    LogFormat(EngineLogCategory, "%s: [%d,%d] [%s] %s\n", word, message->row, message->col, section,
              message->message);
    if (callback_)
        callback_->OnScriptMessage(message->type, FormatString("%s: [%d,%d] [%s] %s", word, message->row,
                                                               message->col, section, message->message));
}

void AngleScriptRuntime::OnException(asIScriptContext* context)
{
    std::string declaration = "?", module = "?", section = "?";
    if (const asIScriptFunction* function = context->GetExceptionFunction()) {
        const char* s = function->GetScriptSectionName();
        const char* m = function->GetModuleName();
        section = s ? s : "";
        module = m ? m : "";
        declaration = function->GetDeclaration(true, false, false);
    }
    const char* text = context->GetExceptionString();
    const std::string line = FormatString("Exception: %s\n Function: %s\n Module: %s\n Section: %s Line: %d\n",
                                          text ? text : "", declaration.c_str(), module.c_str(), section.c_str(),
                                          context->GetExceptionLineNumber());
    LogText(EngineLogCategory, line.c_str());
    if (callback_)
        callback_->OnScriptException(line);
}
