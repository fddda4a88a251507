// Menu actions of the input devices: the game controllers of the two ports and of the
// menu with their buttons, the five command texts and their buttons, the key map, the
// four sticky modifier keys and the on-screen C64 keyboard.
//
// The controller list is enumerated afresh whenever the joystick group is entered;
// the port and menu choices are positions in that list. Key presses go to the desktop
// window's keyboard manager (none without a window: nothing is pressed then).
#include <algorithm>
#include <filesystem>

#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/String.h"
#include "display/DirectXWindow.h"
#include "hostio/KeyboardManager.h"
#include "machine/Computer.h"
#include "menu/GUIElement.h"
#include "menu/GUIElementChoose.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using ZARNMenu::ValueBool;
using ZARNMenu::ValueInt;
using ZARNMenu::ValueString;

namespace {

namespace InputElement {
// The ids from First to Last are used as ranges, and a position in one range is carried over to
// another: command edit 1073 belongs to button 1078, and 1077 to 1082. Inserting an id inside a
// range would shift these pairs.
constexpr int32_t JoystickGroup = 1065;
constexpr int32_t Port1Device = 1066;
constexpr int32_t Port2Device = 1067;
constexpr int32_t FirstCommandEdit = 1073;
constexpr int32_t LastCommandEdit = 1077;
constexpr int32_t FirstCommandButton = 1078;
constexpr int32_t LastCommandButton = 1082;
constexpr int32_t MenuDevice = 1083;
constexpr int32_t KeyMap = 1084;
constexpr int32_t Port1Fire = 1408;
constexpr int32_t Port2Fire = 1409;
constexpr int32_t MenuActivate = 1410;
constexpr int32_t MenuChoose = 1411;
constexpr int32_t FirstSticky = 1419;
constexpr int32_t LastSticky = 1422;
constexpr int32_t FirstKeyboardButton = 1423;
constexpr int32_t LastKeyboardButton = 1520;
}  // namespace InputElement

// Left Shift, Right Shift, CTRL, C= as C64 key codes (row mask high, column mask low).
constexpr int32_t InputStickyKeyCodes[] = {0x8002, 0x1040, 0x0480, 0x2080};

// The port choices before the controllers.
constexpr int32_t InputFirstControllerChoice = 3;

}  // namespace

// Handles the element if its id is one of the input ids and then returns true, even for event
// codes it ignores. The on-screen keys, 1423 to 1520, are not taken here but in
// OnKeyboardButtonEvent.
bool MainApplication::OnInputAction(const std::shared_ptr<ZARNMenu::GUIElement>& element, int32_t code,
                                    const ZARNMenu::GUIValuePtr& value)
{
    using namespace InputElement;
    const int32_t id = element->GetId();
    switch (id) {
    case JoystickGroup:
        if (code == GUICode::GroupEntering)
            EnterJoystickGroup();
        return true;
    case Port1Device:
        if (code == GUICode::ChooseClosed)
            SetJoystick1Device(ValueInt(value));
        return true;
    case Port2Device:
        if (code == GUICode::ChooseClosed)
            SetJoystick2Device(ValueInt(value));
        return true;
    case MenuDevice:
        if (code == GUICode::ChooseClosed)
            ChooseMenuJoystick(ValueInt(value));
        return true;
    case Port1Fire:
    case Port2Fire:
        if (code == GUICode::NumberEditEnded) {
            const int32_t port = id == Port1Fire ? 1 : 2;
            const int32_t fire = ValueInt(value);
            // A port has only a fire button, so the second button number is passed as 0. The menu
            // slot below uses both numbers.
            SetJoystickButtons(port == 1 ? JoystickSlotPort1 : JoystickSlotPort2, fire, 0);
            WriteSetting(nullptr, [&](ConfigurationMap& map) {
                map.SetInt(port == 1 ? "Joystick1DeviceFire" : "Joystick2DeviceFire", fire);
            });
        }
        return true;
    case MenuActivate:
    case MenuChoose:
        if (code == GUICode::NumberEditEnded) {
            // SetJoystickButtons takes both numbers at once, so both current values are read and
            // only the edited one is replaced. The conditional yields a reference to the chosen
            // variable, which is what makes the assignment work.
            int32_t activate = GetJoystickMenuActivate(), choose = GetJoystickMenuChoose();
            (id == MenuActivate ? activate : choose) = ValueInt(value);
            SetJoystickButtons(JoystickSlotMenu, choose, activate);
            WriteSetting(nullptr, [&](ConfigurationMap& map) {
                // Only the number that was edited is written, so the other setting keeps its
                // stored value.
                if (id == MenuActivate)
                    map.SetInt("JoystickMenuActivate", activate);
                else
                    map.SetInt("JoystickMenuChoose", choose);
            });
        }
        return true;
    case KeyMap:
        if (code == GUICode::ChooseClosed)
            ChooseKeyMap(ValueInt(value));
        return true;
    default:
        break;
    }
    if (id >= FirstCommandEdit && id <= LastCommandEdit) {
        if (code == GUICode::TextEditEnded) {
            // Counts from 1, as the setting names do. Id 1075 gives 1075 - 1072 = 3: the text goes
            // to commands_[2] and to the setting Command3, and button 1078 + 3 - 1 = 1080 gets it
            // as its title.
            const int32_t n = id - (FirstCommandEdit - 1);
            const std::string text = ValueString(value);
            commands_[static_cast<size_t>(n - 1)] = text;
            WriteSetting("Commands", [&](ConfigurationMap& map) { map.SetWString("Command" + std::to_string(n), text); });
            // Command texts are saved at once and do not wait for the program's exit.
            SaveSettingsNow();
            Post(FirstCommandButton + n - 1, MenuRequest::Title, GUIElementValue::CreateString(text));
        }
        return true;
    }
    // The line break added to the title ends the typed line, so the command is entered and not
    // just written on the screen.
    if (id >= FirstCommandButton && id <= LastCommandButton) {
        // The button's title is the command (the edit retitles it).
        if (code == GUICode::ButtonPressed)
            TypeText(WideToNarrow(element->GetTitle()) + "\n");
        return true;
    }
    // The position in the id range picks the key code: 1419 takes entry 0, Left Shift, and 1421
    // takes entry 2, CTRL. The order of the four boxes must therefore match the table.
    if (id >= FirstSticky && id <= LastSticky) {
        if (code == GUICode::CheckChanged)
            SetStickyKey(InputStickyKeyCodes[id - FirstSticky], ValueBool(value));
        return true;
    }
    return false;
}

// Rebuilds the controller lists and then restores the stored choices in them. Everything is first
// set to None and disabled; only a controller that is found again by its name gets its number
// fields back.
void MainApplication::EnterJoystickGroup()
{
    using namespace InputElement;
    if (!menu_)
        return;
    std::vector<JoystickDeviceEntry> devices;
    {
        // The enumeration runs before the lock is taken, so other threads wait only for the move
        // and the copy. The rest of the method works on the local copy, whose order gives the list
        // positions.
        ZARNRuntime::JoystickDeviceMap fresh = ZARNRuntime::DirectInput::EnumerateJoysticks();
        std::lock_guard<std::mutex> lock(joystickLock_);
        joystickDevices_ = std::move(fresh);
        for (const auto& entry : joystickDevices_)
            devices.push_back({entry.second.name, entry.second.buttons});
    }
    // The ports have three fixed choices before the controllers and the menu has one. The
    // controller at index 0 is therefore choice 3 in a port list but choice 1 in the menu list.
    std::vector<std::string> portList{"None", "NumPad", "CrsrKeys"}, menuList{"None"};
    for (const JoystickDeviceEntry& device : devices) {
        portList.push_back(device.name);
        menuList.push_back(device.name);
    }
    // Returns null if the element is missing or is not a choice list. The restoring code below
    // tests for that before it selects anything.
    const auto fill = [&](int32_t elementId, const std::vector<std::string>& list) {
        auto choice = std::dynamic_pointer_cast<ZARNMenu::GUIElementChoose>(menu_->FindElement(elementId));
        if (choice) {
            choice->SetSelections(list);
            choice->SetSelection(0);
            choice->MarkDirty();
        }
        return choice;
    };
    auto port1 = fill(Port1Device, portList);
    auto port2 = fill(Port2Device, portList);
    auto menuChoice = fill(MenuDevice, menuList);
    for (int32_t button : {Port1Fire, Port2Fire, MenuActivate, MenuChoose})
        Post(button, MenuRequest::Enabled, GUIElementValue::CreateBool(false));

    // The stored choices and buttons as the settings hold them.
    const auto readName = [&](const char* key) {
        std::string name;
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            settings_->GetWString(key, name);
        // Lower case on both sides makes the comparison of controller names independent of case.
        return ToLower(name);
    };
    // The fallback is the lambda's own copy: GetInt may overwrite it, and it is returned as it
    // came when there are no settings.
    const auto readInt = [&](const char* key, int32_t fallback) {
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (settings_)
            settings_->GetInt(key, fallback);
        return fallback;
    };
    const auto setRange = [&](int32_t elementId, int32_t low, int32_t high) {
        menu_->PostEvent(elementId, GUICode::SetRange, GUIElementValue::CreateInt(low), GUIElementValue::CreateInt(high));
    };

    // The number of choices including the fixed ones. With two controllers it is 5, so stored
    // positions 0 to 4 are accepted and a 5, left from a time with more controllers, becomes 0.
    const int32_t ports = static_cast<int32_t>(portList.size());
    for (int32_t port = 1; port <= 2; ++port) {
        // A reference to the member, so the value read and its correction both stay in
        // lastJoystick1_ or lastJoystick2_.
        int32_t& stored = port == 1 ? lastJoystick1_ : lastJoystick2_;
        stored = readInt(port == 1 ? "LastJoystick1" : "LastJoystick2", stored);
        if (stored >= ports || stored < 0)
            stored = 0;
        const auto& choice = port == 1 ? port1 : port2;
        const int32_t fireElement = port == 1 ? Port1Fire : Port2Fire;
        // Choices 1 and 2 are the keyboard ones, NumPad and CrsrKeys. They have no fire button to
        // number, so the field is held at 0 and the search by name is skipped.
        if (stored == 1 || stored == 2) {
            if (choice)
                choice->SetSelection(stored);
            Post(fireElement, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
            setRange(fireElement, 0, 0);
            Post(fireElement, MenuRequest::NumberValue, GUIElementValue::CreateInt(0));
            continue;
        }
        // A controller's position can change when devices come and go, so it is looked up by its
        // stored name. Without a match the choice stays at None and the fire field stays disabled.
        const std::string wanted = readName(port == 1 ? "Joystick1Device" : "Joystick2Device");
        for (size_t i = 0; i < devices.size(); ++i) {
            if (ToLower(devices[i].name) != wanted)
                continue;
            if (choice)
                choice->SetSelection(static_cast<int32_t>(i) + InputFirstControllerChoice);
            const int32_t buttons = devices[i].buttons;
            int32_t fire = readInt(port == 1 ? "Joystick1DeviceFire" : "Joystick2DeviceFire", GetJoystickFire(port));
            // The controller may have fewer buttons than the one the number was set for. A stored
            // 6 on a controller with 4 buttons becomes 4, and the corrected number is written
            // back.
            if (buttons < fire) {
                fire = buttons;
                WriteSetting(nullptr, [&](ConfigurationMap& map) {
                    map.SetInt(port == 1 ? "Joystick1DeviceFire" : "Joystick2DeviceFire", fire);
                });
            }
            if (buttons != 0) {
                // The field's range starts at 1, so an unset fire button becomes button 1. This
                // raise reaches the member below but is not written to the settings here.
                if (fire == 0)
                    fire = 1;
                setRange(fireElement, 1, buttons);
                Post(fireElement, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
                Post(fireElement, MenuRequest::NumberValue, GUIElementValue::CreateInt(fire));
            }
            std::lock_guard<std::mutex> lock(joystickLock_);
            (port == 1 ? joystick1DeviceFire_ : joystick2DeviceFire_) = fire;
            // The first controller with the name wins, so of two identical ones the earlier in the
            // list is selected.
            break;
        }
    }

    const std::string menuName = readName("JoystickMenu");
    for (size_t i = 0; i < devices.size(); ++i) {
        if (ToLower(devices[i].name) != menuName)
            continue;
        // The menu list has only None before the controllers, hence + 1 where the ports add 3.
        if (menuChoice)
            menuChoice->SetSelection(static_cast<int32_t>(i) + 1);
        const int32_t buttons = devices[i].buttons;
        // Both numbers are limited to what the controller has: a stored 8 on a controller with 5
        // buttons becomes 5.
        int32_t activate = std::min(readInt("JoystickMenuActivate", GetJoystickMenuActivate()), buttons);
        int32_t choose = std::min(readInt("JoystickMenuChoose", GetJoystickMenuChoose()), buttons);
        if (buttons >= 2) {
            // An unset pair becomes buttons 1 and 2, so the two menu functions do not start on the
            // same button.
            if (activate == 0)
                activate = 1;
            if (choose == 0)
                choose = 2;
            setRange(MenuActivate, 1, buttons);
            Post(MenuActivate, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
            Post(MenuActivate, MenuRequest::NumberValue, GUIElementValue::CreateInt(activate));
            setRange(MenuChoose, 1, buttons);
            Post(MenuChoose, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
            Post(MenuChoose, MenuRequest::NumberValue, GUIElementValue::CreateInt(choose));
        } else if (buttons == 1) {
            if (choose == 0)
                choose = 1;
            setRange(MenuChoose, 1, 1);
            Post(MenuChoose, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
            Post(MenuChoose, MenuRequest::NumberValue, GUIElementValue::CreateInt(choose));
        } else {
            // A controller without buttons can trigger neither function. Both fields stay
            // disabled, as they were set at the start.
            activate = 0;
            choose = 0;
        }
        StoreMenuJoystickButtons(activate, choose);
        break;
    }
}

// Puts both numbers where the running program and the settings find them. The inner block ends
// joystickLock_ before WriteSetting, so the two steps do not hold the joystick lock together.
void MainApplication::StoreMenuJoystickButtons(int32_t activate, int32_t choose)
{
    {
        std::lock_guard<std::mutex> lock(joystickLock_);
        joystickMenuActivate_ = activate;
        joystickMenuChoose_ = choose;
    }
    WriteSetting(nullptr, [&](ConfigurationMap& map) {
        map.SetInt("JoystickMenuActivate", activate);
        map.SetInt("JoystickMenuChoose", choose);
    });
}

// The index is a position in the menu's list: 0 is None and 1 is the first controller. Both number
// fields are disabled first and come back only as far as the chosen controller has buttons for
// them.
void MainApplication::ChooseMenuJoystick(int32_t index)
{
    using namespace InputElement;
    Post(MenuActivate, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
    Post(MenuChoose, MenuRequest::Enabled, GUIElementValue::CreateBool(false));
    if (index == 0) {
        ReleaseJoystickDevice(JoystickSlotMenu);
        return;
    }
    const std::vector<JoystickDeviceEntry> devices = GetJoystickDevices();
    // The list may have changed since the menu was filled, so a position beyond it is dropped.
    // With two controllers, 1 and 2 pass and 3 does not.
    if (index < 1 || static_cast<size_t>(index) > devices.size())
        return;
    const JoystickDeviceEntry& device = devices[static_cast<size_t>(index - 1)];
    WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetWString("JoystickMenu", device.name); });
    const int32_t n = device.buttons;
    int32_t activate = GetJoystickMenuActivate(), choose = GetJoystickMenuChoose();
    const auto setRange = [&](int32_t elementId) {
        if (menu_)
            menu_->PostEvent(elementId, GUICode::SetRange, GUIElementValue::CreateInt(1), GUIElementValue::CreateInt(n));
    };
    if (n != 0) {
        // Zero means not set and becomes button 1; a larger number is limited to the button count.
        // With n = 4, a 6 becomes 4 and a 3 stays.
        choose = choose == 0 ? 1 : std::min(choose, n);
        setRange(MenuChoose);
        Post(MenuChoose, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
        Post(MenuChoose, MenuRequest::NumberValue, GUIElementValue::CreateInt(choose));
        // With a single button only the choosing function is available. The activating number
        // becomes 0 and its field stays disabled.
        if (n < 2) {
            activate = 0;
        } else {
            activate = activate == 0 ? 2 : std::min(activate, n);
            setRange(MenuActivate);
            Post(MenuActivate, MenuRequest::Enabled, GUIElementValue::CreateBool(true));
            Post(MenuActivate, MenuRequest::NumberValue, GUIElementValue::CreateInt(activate));
        }
    } else {
        activate = 0;
        choose = 0;
    }
    StoreMenuJoystickButtons(activate, choose);
    // Binding comes last, when the controller's name and both corrected numbers have already been
    // stored.
    BindJoystickDevice("JoystickMenu", JoystickSlotMenu, choose, activate);
}

// Choice 0 stands for no map file and leaves the path empty. Entry 0 of keyMapList_ is therefore
// not used as a file name, and a position outside the list changes nothing.
void MainApplication::ChooseKeyMap(int32_t index)
{
    std::string path;
    if (index >= 1 && static_cast<size_t>(index) < keyMapList_.size())
        path = (std::filesystem::path(programFolder_.empty() ? "." : programFolder_) / keyMapList_[static_cast<size_t>(index)])
                   .string();
    else if (index != 0)
        return;
    keyMapName_ = path;
    int32_t result = 0;
    // An empty path is passed as null, not as an empty string. Without a window nothing is loaded,
    // the result stays 0 and the choice is still stored.
    if (window_)
        result = window_->LoadKeyboardMap(path.empty() ? nullptr : path.c_str());
    // A map that failed to load is stored as an empty name, so the setting does not keep pointing
    // to it.
    const std::string stored = result == 0 ? path : std::string();
    WriteSetting(nullptr, [&](ConfigurationMap& map) { map.SetWString("Keyboard", stored); });
}

// Holds or releases one modifier. The code is noted in stickyKeys_ even without a keyboard,
// because OnKeyboardButtonEvent later uses that collection to know what to let go.
void MainApplication::SetStickyKey(int32_t code, bool on)
{
    if (on)
        stickyKeys_.insert(code);
    else
        stickyKeys_.erase(code);
    if (KeyboardManager* keyboard = keyboard_.get())
        keyboard->SetKey(code, on);
}

bool MainApplication::OnKeyboardButtonEvent(int32_t id, int32_t code, const ZARNMenu::GUIValuePtr&)
{
    using namespace InputElement;
    // Every event of a key is the key's, whatever its code.
    if (id < FirstKeyboardButton || id > LastKeyboardButton)
        return false;
    // Other events of an on-screen key are swallowed here: true keeps them from counting as
    // unhandled, but no key moves.
    if (code != GUICode::ButtonPressed && code != GUICode::ButtonReleased)
        return true;
    // The key codes come from the element's tag, a list separated by commas, so one on-screen key
    // can press several C64 keys together. Spaces around a piece are removed, and a piece that is
    // not a number is skipped.
    std::vector<int32_t> codes;
    if (menu_)
        if (auto element = menu_->FindElement(id))
            if (auto tag = element->GetTag())
                for (const std::string& piece : Split(tag->GetString(), ',')) {
                    int32_t keyCode = 0;
                    if (ParseNumber(Trim(piece, ' '), keyCode))
                        codes.push_back(keyCode);
                }
    KeyboardManager* keyboard = keyboard_.get();
    const bool down = code == GUICode::ButtonPressed;
    // Press and release go through the same list, so the codes set on the way down are the ones
    // cleared on the way up.
    for (int32_t keyCode : codes)
        if (keyboard)
            keyboard->SetKey(keyCode, down);
    // The modifiers must outlast the press, so they are let go only on release, after the key's
    // own codes. Releasing them earlier would take the Shift away while the key is still down.
    if (down)
        return true;
    // A sticky modifier holds for exactly one on-screen key.
    for (int32_t keyCode : stickyKeys_)
        if (keyboard)
            keyboard->SetKey(keyCode, false);
    stickyKeys_.clear();
    // All four boxes are unticked, whether they were set or not, so that the menu agrees with the
    // emptied collection.
    for (int32_t box = FirstSticky; box <= LastSticky; ++box)
        Post(box, MenuRequest::Ticked, GUIElementValue::CreateBool(false));
    return true;
}
