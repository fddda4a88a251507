#include "script/AngleScriptRuntime.h"

#include <angelscript.h>
#include <angelscript/datetime.h>
#include <angelscript/scriptarray.h>
#include <angelscript/scriptbuilder.h>
#include <angelscript/scriptdictionary.h>
#include <angelscript/scriptgrid.h>
#include <angelscript/scriptmath.h>
#include <angelscript/scriptstdstring.h>

#include <filesystem>
#include <system_error>

#include "core/Log.h"
#include "core/String.h"
#include "script/AngleScriptParticleEffect.h"
#include "script/AngleScriptVector.h"
#include "script/ScriptTypes.h"

using namespace AngelScript;
namespace fs = std::filesystem;

namespace {

constexpr const char* ModuleName = "BasicModule";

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
    return builder->AddSectionFromFile(resolved.string().c_str()) < 0 ? -1 : 0;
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

std::string AngleScriptRuntime::BuildModule(const std::string& path)
{
    CScriptBuilder builder;
    if (!engine_ || builder.StartNewModule(engine_, ModuleName) < 0)
        return "Unrecoverable error while starting a new module\n";
    std::error_code error;
    fs::path root = fs::weakly_canonical(fs::absolute(fs::path(path), error).parent_path(), error);
    builder.SetIncludeCallback(IncludeBelowScriptFolder, &root);
    if (builder.AddSectionFromFile(path.c_str()) < 0 || builder.BuildModule() < 0)
        return "Please correct the errors in the script and try again\n";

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
