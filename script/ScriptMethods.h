// Registering a script type's methods from one table (declaration, member).
#pragma once

#include <angelscript.h>

#include <cstddef>

struct ScriptMethod {
    const char* declaration;
    AngelScript::asSFuncPtr method;
};

template <size_t N>
void RegisterScriptMethods(AngelScript::asIScriptEngine* engine, const char* type, const ScriptMethod (&methods)[N])
{
    for (const ScriptMethod& m : methods)
        engine->RegisterObjectMethod(type, m.declaration, m.method, AngelScript::asCALL_THISCALL);
}
