// The host's keyboard and mouse as C64 input: the keyboard manager that comes with the
// desktop window, the keyboard joysticks, the C64 mouse settings and the key map.
#include <cstring>
#include <filesystem>

#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "display/DirectXWindow.h"
#include "hostio/KeyboardManager.h"
#include "machine/Computer.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"

using ZARNMenu::GUIElementValue;

// Carries saved input choices from the settings to the objects that act on them: the keyboard
// manager, the window, the SID's paddles and the menu. Each loader reads into members under
// settingsLock_, so the values remain for later use even where a receiver is absent. In a silent
// run the loaders report success and touch nothing. False means there are no settings or, for the
// joystick modes, no window or keyboard yet.
bool MainApplication::LoadLastJoysticks()
{
    if (silent_)
        return true;
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (!settings_ || !window_ || !keyboard_)
        return false;
    settings_->GetInt("LastJoystick1", lastJoystick1_);
    settings_->GetInt("LastJoystick2", lastJoystick2_);
    keyboard_->SetJoystickMode(1, lastJoystick1_);
    keyboard_->SetJoystickMode(2, lastJoystick2_);
    return true;
}

bool MainApplication::LoadMouseSettings()
{
    if (silent_)
        return true;
    std::lock_guard<std::mutex> lock(settingsLock_);
    if (!settings_)
        return false;
    settings_->GetBool("Mouse1531", mouse1531_);
    settings_->GetFloat("MouseSpeed", mouseSpeed_);
    // Window and computer are optional here: the members are loaded and the menu is told even if
    // neither exists.
    if (window_)
        window_->SetMouseEnabled(mouse1531_);
    if (computer_)
        computer_->getSID()->paddles().mouseSpeed = mouseSpeed_;
    Post(AppElement::Mouse1531, MenuRequest::Ticked, GUIElementValue::CreateBool(mouse1531_));
    Post(AppElement::MouseSpeed, MenuRequest::NumberValue, GUIElementValue::CreateDouble(mouseSpeed_));
    return true;
}

bool MainApplication::LoadKeyboardMapping()
{
    if (silent_)
        return true;
    std::unique_lock<std::mutex> lock(settingsLock_);
    if (!settings_)
        return false;
    settings_->GetWString("Keyboard", keyMapName_);
    // Released before the folder scan, the menu update and the loading of the map, none of which
    // needs the settings.
    lock.unlock();

    keyMapList_.clear();
    // Entry 0 stands for the built-in mapping and stays selected when no file matches.
    keyMapList_.push_back(ZARNMenu::GetGUIText("DefaultKeyboard"));
    int32_t selected = 0;
    std::error_code error;
    // The error_code forms end the loop on an unreadable folder instead of throwing; the list then
    // holds what was found so far.
    for (std::filesystem::directory_iterator it(programFolder_.empty() ? "." : programFolder_, error), end;
         !error && it != end; it.increment(error)) {
        const std::filesystem::path& file = it->path();
        if (file.extension() != ".kb" || !it->is_regular_file(error))
            continue;
        keyMapList_.push_back(file.filename().string());
        // Looks for the file name inside the setting, so a setting with a full path matches too.
        // The index is that of the entry just added: for the first .kb file the size is 2 and
        // selected becomes 1.
        if (keyMapName_.find(keyMapList_.back()) != std::string::npos)
            selected = static_cast<int32_t>(keyMapList_.size()) - 1;
    }
    if (menu_)
        if (auto choice = std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(menu_->FindElement(AppElement::KeyMapChoice))) {
            choice->SetSelections(keyMapList_);
            choice->SetSelection(selected);
            choice->MarkDirty();
        }
    if (keyMapName_.empty()) {
        PrintConsoleText("No Keyboad mapping defined\n", ConsoleNormal);
        return true;
    }
    PrintConsoleText("Use Keyboad mapping: " + keyMapName_ + "\n", ConsoleNormal);
    if (!window_ || !keyboard_)
        return true;
    // A map that fails to load is reported but does not make the method fail, since the built-in
    // mapping remains usable.
    const int32_t result = window_->LoadKeyboardMap(keyMapName_.c_str());
    if (result != 0)
        PrintConsoleText("Keyboard mapping " + keyMapName_ + " not loaded (" + std::strerror(result) +
                             "), using the built-in mapping\n",
                         ConsoleWarning);
    else
        for (const std::string& problem : keyboard_->GetKeyMapProblems())
            PrintConsoleText("Keyboard mapping " + problem + "\n", ConsoleWarning);
    return true;
}
