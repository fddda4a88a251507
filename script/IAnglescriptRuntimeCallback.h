// How a script runtime reports the engine's compiler messages and the scripts'
// exceptions to the application.
#pragma once

#include <cstdint>
#include <string>

class IAnglescriptRuntimeCallback {
public:
    // type: 0 error, 1 warning, 2 information (the engine's message types).
    virtual void OnScriptMessage(int32_t type, const std::string& text) = 0;
    virtual void OnScriptException(const std::string& text) = 0;

protected:
    ~IAnglescriptRuntimeCallback() = default;
};
