// AngleScriptApp: the script's global APP of type Application. This build registers
// the type, its enumerations (used by the callbacks and the render-hook records)
// and the script folder; the application services behind its methods come later.
#pragma once

#include <string>

namespace AngelScript {
class asIScriptEngine;
}
class IApplication;

class AngleScriptApp {
public:
    explicit AngleScriptApp(IApplication* application) : application_(application) {}
    virtual ~AngleScriptApp() = default;

    void Register(AngelScript::asIScriptEngine* engine);
    void SetScriptPath(const std::string& path);
    // UTF-8, empty until the first script built.
    const std::string& GetScriptFolder() const { return scriptFolder_; }
    IApplication* GetApplication() const { return application_; }

private:
    IApplication* application_;
    std::string scriptFolder_;
};
