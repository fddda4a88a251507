// The script's GUI (type GUIType): timed messages in the menu and the titles of the
// five user buttons, whose presses come back to the script as OnUser(1..5).
#pragma once

#include <cstdint>
#include <string>

namespace AngelScript {
class asIScriptEngine;
}
namespace ZARNMenu {
class GUIManager;
}

class AngleScriptGUIManager {
public:
    static constexpr int32_t MessageId = 22;
    static constexpr int32_t FirstUserButton = 1552;  // button n is 1551 + n

    explicit AngleScriptGUIManager(ZARNMenu::GUIManager* menu) : menu_(menu) {}
    virtual ~AngleScriptGUIManager() = default;

    void Register(AngelScript::asIScriptEngine* engine);
    void ShowInfoMessage(std::string text);
    void ShowErrorMessage(std::string text);
    void SetButtonTitle(int32_t buttonId, std::string title);

private:
    ZARNMenu::GUIManager* menu_;
};
