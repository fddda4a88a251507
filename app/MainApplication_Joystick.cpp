// Game controllers: the controller list found at start-up (and again whenever a
// controller is plugged in or out), the three slots bound by name from the settings,
// the device choice of each port, and the 25 ms tick that feeds the C64's ports and
// turns the menu controller into keys.
//
// Threads: binding runs on its caller's thread (start-up, menu, script), the tick on
// the timer's own thread; both hold the joystick mutex. The emulation thread never
// takes it: the ports' contacts are atomic words it reads when CIA1 reads the port.
// Lock order: joystick mutex before the settings lock; menu requests are posted with
// neither held.
#include "app/ConsoleText.h"
#include "app/MainApplication.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/String.h"
#include "display/DirectXWindow.h"
#include "hostio/KeyboardManager.h"
#include "machine/Computer.h"
#include "menu/GUIEvent.h"
#include "menu/GUIManager.h"
#include "platform/JoystickDevices.h"
#include "platform/SdlKeyLayout.h"
#include "platform/SdlWindow.h"
#include "platform/Time.h"

using ZARNMenu::GUICode;
using ZARNMenu::GUIElementValue;
using ZARNRuntime::DirectInput;

namespace {

// Binds game controllers to two C64 ports and to the menu, and moves their button changes on at
// each timer tick. EnumerateJoystickDevices must fill joystickDevices_ before InitJoysticks,
// because binding looks a saved name up in that map. InitJoysticks then binds the three slots and
// starts the timer, whose tick repeats menu keys, follows plugging and unplugging, and polls the
// bound controllers. Methods ending in Locked expect the caller to hold joystickLock_; the others
// take it themselves, and as it is not recursive they must not be called with it held.
constexpr int32_t Port1FireElement = 1408;
constexpr int32_t Port2FireElement = 1409;
constexpr std::chrono::milliseconds TimerFirstDue{10};
constexpr std::chrono::milliseconds TimerPeriod{25};

// Shared by the port choice and the rebinding after a plug event, so both use the same setting for
// a slot. Any slot other than the two ports gets the menu's key.
const char* deviceKey(int32_t slot)
{
    return slot == MainApplication::JoystickSlotPort1   ? "Joystick1Device"
           : slot == MainApplication::JoystickSlotPort2 ? "Joystick2Device"
                                                        : "JoystickMenu";
}

}  // namespace

void MainApplication::EnumerateJoystickDevices()
{
    PrintConsoleText("Query DirectInput Joystick devices\n", ConsoleNormal);
    // Without a controller in sight SDL stays unloaded: the timer starts it when one
    // is plugged in.
    std::unique_ptr<zarn::platform::JoystickSubsystem> subsystem;
    // Either the subsystem or this watcher is created, not both; refreshJoysticksLocked tells from
    // the missing subsystem that it still has to wait for an arrival.
    std::unique_ptr<zarn::platform::JoystickArrivals> arrivals;
    ZARNRuntime::JoystickDeviceMap devices;
    if (zarn::platform::JoysticksMayBeAttached()) {
        subsystem = std::make_unique<zarn::platform::JoystickSubsystem>();
        if (!subsystem->IsUp())
            LogFormat("Startup", "Game controllers unavailable: %s\n", subsystem->Error().c_str());
        devices = DirectInput::EnumerateJoysticks();
    } else {
        arrivals = std::make_unique<zarn::platform::JoystickArrivals>();
    }
    if (devices.empty())
        PrintConsoleText("No DirectInput Joystick devices found\n", ConsoleNormal);
    for (const auto& entry : devices)
        PrintConsoleText("Found: " + entry.second.name + "\n", ConsoleNormal);
    // The slow search ran on locals, so the lock covers just the handover.
    std::lock_guard<std::mutex> lock(joystickLock_);
    joystickSubsystem_ = std::move(subsystem);
    joystickArrivals_ = std::move(arrivals);
    joystickDevices_ = std::move(devices);
    // The baseline for refreshJoysticksLocked: an unchanged list on the first tick saves a second
    // enumeration.
    if (joystickSubsystem_ && joystickSubsystem_->IsUp())
        joystickInstances_ = zarn::platform::AttachedJoystickInstances();
}

bool MainApplication::InitJoysticks()
{
    int32_t fire1, fire2, activate, choose;
    {
        // The present values serve as defaults for the settings read below. The locks are taken
        // one after the other and both are free again before BindJoystickDevice, which needs them
        // itself.
        std::lock_guard<std::mutex> lock(joystickLock_);
        fire1 = joystick1DeviceFire_;
        fire2 = joystick2DeviceFire_;
        activate = joystickMenuActivate_;
        choose = joystickMenuChoose_;
    }
    {
        std::lock_guard<std::mutex> settingsLock(settingsLock_);
        if (settings_) {
            settings_->GetInt("Joystick1DeviceFire", fire1);
            settings_->GetInt("Joystick2DeviceFire", fire2);
            settings_->GetInt("JoystickMenuActivate", activate);
            settings_->GetInt("JoystickMenuChoose", choose);
        }
    }
    {
        std::lock_guard<std::mutex> lock(joystickLock_);
        joystick1DeviceFire_ = fire1;
        joystick2DeviceFire_ = fire2;
        joystickMenuActivate_ = activate;
        joystickMenuChoose_ = choose;
    }
    // A port has a fire button alone, so its second button is 0. The menu slot passes choose first
    // and activate second, the same order as in SetJoystickButtons.
    BindJoystickDevice("Joystick1Device", JoystickSlotPort1, fire1, 0);
    BindJoystickDevice("Joystick2Device", JoystickSlotPort2, fire2, 0);
    BindJoystickDevice("JoystickMenu", JoystickSlotMenu, choose, activate);
    // A repeated call binds the slots again but leaves the running timer alone.
    if (joystickTimer_.IsRunning())
        return true;
    return joystickTimer_.Start(TimerFirstDue, TimerPeriod, [this] { OnJoystickMenuTimer(); });
}

void MainApplication::ReleaseJoystickDevices()
{
    // The timer goes first: a tick that sees a changed controller list would bind an emptied slot
    // again.
    joystickTimer_.Stop();
    for (int32_t slot : {JoystickSlotPort1, JoystickSlotPort2, JoystickSlotMenu})
        ReleaseJoystickDevice(slot);
}

bool MainApplication::BindJoystickDevice(const char* key, int32_t slot, int32_t button1, int32_t button2)
{
    if (silent_)
        return true;
    std::lock_guard<std::mutex> lock(joystickLock_);
    return bindJoystickLocked(key, slot, button1, button2);
}

// True means the slot holds an open controller. settingsLock_ is taken inside, so the caller may
// hold joystickLock_ but not that one. An empty name or one without a match leaves the slot as it
// was, which is why a choice without a controller calls ReleaseJoystickDevice itself.
bool MainApplication::bindJoystickLocked(const char* key, int32_t slot, int32_t button1, int32_t button2)
{
    if (silent_ || slot < 0 || slot > JoystickSlotMenu)
        return false;
    std::string name;
    {
        std::lock_guard<std::mutex> settingsLock(settingsLock_);
        if (settings_)
            settings_->GetWString(key, name);
    }
    // An empty name is the choice "none", never a nameless controller.
    if (name.empty())
        return false;
    const std::string wanted = ToLower(name);
    // A reference into the array: releaseJoystickLocked below empties this very pointer before the
    // new controller is put in.
    std::shared_ptr<DirectInput>& bound = joysticks_[static_cast<size_t>(slot)];
    for (const auto& [identity, device] : joystickDevices_) {
        if (ToLower(device.name) != wanted)
            continue;
        // A controller that is already bound and attached stays open, so what it holds down is not
        // interrupted; just its buttons change.
        if (bound && bound->GetName() == device.name && bound->IsAttached()) {
            bound->SetButtons(button1, button2);  // the choice just made counts
            return true;
        }
        releaseJoystickLocked(slot, isMenuOpen());
        bound = std::make_shared<DirectInput>();
        if (bound->Open(identity, device.instance, device.name, button1, button2))
            return true;
        bound.reset();  // a second controller of that name may open
    }
    return false;
}

void MainApplication::ReleaseJoystickDevice(int32_t slot)
{
    if (slot < 0 || slot > JoystickSlotMenu)
        return;
    std::lock_guard<std::mutex> lock(joystickLock_);
    releaseJoystickLocked(slot, isMenuOpen());
}

void MainApplication::releaseJoystickLocked(int32_t slot, bool menuOpen)
{
    std::shared_ptr<DirectInput>& bound = joysticks_[static_cast<size_t>(slot)];
    if (!bound)
        return;
    // What it held lets go: no contact stays closed and no key repeats without it.
    const uint32_t held = bound->GetHeld();
    // Menu keys and port contacts are undone in different ways: Drop sends key messages through
    // postJoystickKey, while a port gets the held mask back. Ports count from 1 and slots from 0,
    // hence slot + 1.
    if (slot == JoystickSlotMenu)
        joystickMenuKeys_.Drop(held, menuOpen, [this](const JoystickMenuKey& key) { postJoystickKey(key); });
    else if (held && computer_)
        computer_->getJoystickPort(slot + 1).releaseJoystick(held);
    bound.reset();
}

void MainApplication::SetJoystick1Device(int32_t index)
{
    setJoystickPortDevice(1, index);
}

void MainApplication::SetJoystick2Device(int32_t index)
{
    setJoystickPortDevice(2, index);
}

// True says that the port number was valid, not that a controller was opened.
bool MainApplication::SetJoystickDevice(int32_t port, int32_t index)
{
    if (port != 1 && port != 2)
        return false;
    setJoystickPortDevice(port, index);
    return true;
}

bool MainApplication::SetJoystickDeviceByName(int32_t port, const std::string& name)
{
    if (port != 1 && port != 2)
        return false;
    const std::string wanted = ToLower(name);
    int32_t index = -1;
    {
        std::lock_guard<std::mutex> lock(joystickLock_);
        int32_t position = 0;
        for (const auto& entry : joystickDevices_) {
            if (ToLower(entry.second.name) == wanted) {
                // Choices 0 to 2 are not controllers, so the list starts at 3: the second
                // controller has position 1 and becomes choice 4. Of two controllers with the same
                // name the first is taken.
                index = position + 3;
                break;
            }
            ++position;
        }
    }
    if (index < 0)
        return false;
    setJoystickPortDevice(port, index);
    return true;
}

// Choices below 1 mean none, 1 and 2 are keyboard joystick modes, and from 3 on come the
// controllers in joystickDevices_ order. The locks are taken in short blocks because the release
// and bind calls lock again.
void MainApplication::setJoystickPortDevice(int32_t port, int32_t index)
{
    const int32_t slot = port == 1 ? JoystickSlotPort1 : JoystickSlotPort2;
    const int32_t fireElement = port == 1 ? Port1FireElement : Port2FireElement;
    const char* lastKey = port == 1 ? "LastJoystick1" : "LastJoystick2";
    const char* nameKey = deviceKey(slot);
    int32_t& deviceIndex = port == 1 ? joystick1DeviceIndex_ : joystick2DeviceIndex_;
    int32_t& lastJoystick = port == 1 ? lastJoystick1_ : lastJoystick2_;
    int32_t& fireMember = port == 1 ? joystick1DeviceFire_ : joystick2DeviceFire_;

    {
        std::lock_guard<std::mutex> lock(joystickLock_);
        deviceIndex = index;
    }
    // Off until a controller with buttons is chosen, since the fire number means nothing for keys
    // or for none.
    Post(fireElement, GUICode::SetEnabled, GUIElementValue::CreateBool(false));
    // Mode and device name are saved together, so one choice replaces the other: keys store an
    // empty name, a controller stores mode 0.
    const auto chooseKeys = [&](int32_t mode, const std::string& device) {
        {
            std::lock_guard<std::mutex> settingsLock(settingsLock_);
            if (settings_) {
                settings_->SetInt(lastKey, mode);
                settings_->SetWString(nameKey, device);
            }
        }
        lastJoystick = mode;
        if (keyboard_)
            keyboard_->SetJoystickMode(port, mode);
    };
    if (index < 3) {
        chooseKeys(index < 1 ? 0 : index, std::string());
        ReleaseJoystickDevice(slot);
        return;
    }

    std::string name;
    int32_t buttons = 0;
    {
        std::lock_guard<std::mutex> lock(joystickLock_);
        if (static_cast<size_t>(index - 3) >= joystickDevices_.size())
            return;
        // index is at least 3 here, so the subtraction can not go negative; index 4 reaches the
        // second entry. Name and button count are copied because a tick may replace the map once
        // the lock is released.
        const ZARNRuntime::JoystickDeviceInfo& device = std::next(joystickDevices_.begin(), index - 3)->second;
        name = device.name;
        buttons = device.buttons;
        deviceIndex = 0;
    }
    // Must come before BindJoystickDevice at the end, which reads the controller's name back from
    // this setting.
    chooseKeys(0, name);

    int32_t fire;
    {
        std::lock_guard<std::mutex> lock(joystickLock_);
        fire = fireMember;
        // Fits the remembered button to this controller. With 4 buttons a stored 0 becomes 1, a 6
        // becomes 4 and a 3 stays; without buttons the result is 0.
        if (buttons <= 0)
            fire = 0;
        else if (fire == 0)
            fire = 1;
        else if (buttons < fire)
            fire = buttons;
        fireMember = fire;
    }
    if (buttons > 0 && menu_) {
        menu_->PostEvent(fireElement, GUICode::SetRange, GUIElementValue::CreateInt(1), GUIElementValue::CreateInt(buttons));
        Post(fireElement, GUICode::SetEnabled, GUIElementValue::CreateBool(true));
        Post(fireElement, GUICode::SetValue, GUIElementValue::CreateInt(fire));
    }
    if (port == 2) {
        std::lock_guard<std::mutex> settingsLock(settingsLock_);
        if (settings_)
            settings_->SetInt("Joystick2DeviceFire", fire);
    }
    BindJoystickDevice(nameKey, slot, fire, 0);
}

// The numbers are kept even if the slot is empty, so a controller bound later by the tick gets
// them. For the ports button2 goes to the bound controller but is not remembered.
void MainApplication::SetJoystickButtons(int32_t slot, int32_t button1, int32_t button2)
{
    std::lock_guard<std::mutex> lock(joystickLock_);
    switch (slot) {
    case JoystickSlotPort1:
        joystick1DeviceFire_ = button1;
        break;
    case JoystickSlotPort2:
        joystick2DeviceFire_ = button1;
        break;
    case JoystickSlotMenu:
        joystickMenuChoose_ = button1;
        joystickMenuActivate_ = button2;
        break;
    default:
        // Leaves before the array access, so a slot out of range is ignored.
        return;
    }
    if (const auto& bound = joysticks_[static_cast<size_t>(slot)])
        bound->SetButtons(button1, button2);
}

// Entries come in joystickDevices_ order, so entry i of the list is choice i + 3 for
// SetJoystickDevice until the next plug event.
std::vector<MainApplication::JoystickDeviceEntry> MainApplication::GetJoystickDevices() const
{
    std::lock_guard<std::mutex> lock(joystickLock_);
    std::vector<JoystickDeviceEntry> list;
    for (const auto& entry : joystickDevices_)
        list.push_back({entry.second.name, entry.second.buttons});
    return list;
}

// Empty when the slot is out of range or has no controller; a saved name whose controller is
// absent does not show here.
std::string MainApplication::GetJoystickDeviceName(int32_t slot) const
{
    std::lock_guard<std::mutex> lock(joystickLock_);
    if (slot < 0 || slot > JoystickSlotMenu || !joysticks_[static_cast<size_t>(slot)])
        return {};
    return joysticks_[static_cast<size_t>(slot)]->GetName();
}

int32_t MainApplication::GetJoystickFire(int32_t port) const
{
    std::lock_guard<std::mutex> lock(joystickLock_);
    return port == 1 ? joystick1DeviceFire_ : port == 2 ? joystick2DeviceFire_ : 0;
}

int32_t MainApplication::GetJoystickMenuActivate() const
{
    std::lock_guard<std::mutex> lock(joystickLock_);
    return joystickMenuActivate_;
}

int32_t MainApplication::GetJoystickMenuChoose() const
{
    std::lock_guard<std::mutex> lock(joystickLock_);
    return joystickMenuChoose_;
}

// A sink that is set receives the menu keys instead of the window. It runs with joystickLock_
// held, so it must not call back into methods that take that lock.
void MainApplication::SetJoystickKeySink(JoystickMenuKeys::Post sink)
{
    std::lock_guard<std::mutex> lock(joystickLock_);
    joystickKeySink_ = std::move(sink);
}

bool MainApplication::isMenuOpen() const
{
    return menu_ && (menu_->GetMenuState() & ZARNMenu::MenuState::Open) != 0;
}

void MainApplication::postJoystickKey(const JoystickMenuKey& key)
{
    // The sink is asked before the window test, so it gets keys without a window too.
    if (joystickKeySink_) {
        joystickKeySink_(key);
        return;
    }
    // Nobody drains SDL's queue without the window.
    if (!frameWindow_.load(std::memory_order_acquire))
        return;
    const int32_t scancode = zarn::platform::HostKeyboardLayout().ScancodeOf(key.wParam);
    // Scancode 0 means the layout has no such key, and the key is dropped.
    if (scancode != 0)
        zarn::platform::SdlWindow::PostKey(scancode, key.message == JoystickMenuKeys::KeyDown,
                                           (key.lParam & JoystickMenuKeys::RepeatBit) != 0);
}

void MainApplication::OnJoystickMenuTimer()
{
    OnJoystickMenuTimer(zarn::platform::MonotonicMilliseconds());
}

// Taking the time as a parameter lets a caller run a tick for a moment of its choice; the overload
// above supplies the monotonic clock.
void MainApplication::OnJoystickMenuTimer(uint64_t now)
{
    std::lock_guard<std::mutex> lock(joystickLock_);
    // Read once, so repeats, releases and new keys of one tick agree on whether the menu is open.
    const bool menuOpen = isMenuOpen();
    const auto post = [this](const JoystickMenuKey& key) { postJoystickKey(key); };
    // Repeats go out before this tick's changes, so a key pressed further down is first considered
    // for repeating on the next tick.
    joystickMenuKeys_.Repeat(now, menuOpen, post);
    refreshJoysticksLocked(menuOpen);

    // Port controllers reach the C64 whether or not the menu is open.
    for (int32_t slot : {JoystickSlotPort1, JoystickSlotPort2}) {
        DirectInput* controller = joysticks_[static_cast<size_t>(slot)].get();
        // Poll stands before the computer test, so a controller is read even while there is no
        // machine to feed.
        if (!controller || !controller->Poll() || !computer_)
            continue;
        JoystickPort& port = computer_->getJoystickPort(slot + 1);
        // Releases go before presses: a contact that appears in both masks ends up closed.
        if (const uint32_t released = controller->GetReleased())
            port.releaseJoystick(released);
        if (const uint32_t pressed = controller->GetPressed())
            port.setJoystick(pressed);
    }

    if (DirectInput* controller = joysticks_[JoystickSlotMenu].get(); controller && controller->Poll())
        joystickMenuKeys_.Change(controller->GetPressed(), controller->GetReleased(), menuOpen, now, post);
}

void MainApplication::refreshJoysticksLocked(bool menuOpen)
{
    // Without a subsystem the tick just asks the watcher, and the rest waits until something has
    // arrived.
    if (!joystickSubsystem_) {
        if (!joystickArrivals_ || !joystickArrivals_->Arrived())
            return;
        // The watcher has done its work. The subsystem is kept even if it fails to start, so the
        // failure is logged once and later ticks stop at the IsUp test.
        joystickArrivals_.reset();
        joystickSubsystem_ = std::make_unique<zarn::platform::JoystickSubsystem>();
        if (!joystickSubsystem_->IsUp())
            LogFormat("Joystick", "Game controllers unavailable: %s\n", joystickSubsystem_->Error().c_str());
    }
    if (!joystickSubsystem_->IsUp())
        return;
    zarn::platform::UpdateJoysticks();
    std::vector<int32_t> instances = zarn::platform::AttachedJoystickInstances();
    // The comparison limits the enumeration and rebinding below to ticks on which a controller
    // came or went.
    if (instances == joystickInstances_)
        return;
    joystickInstances_ = std::move(instances);
    // Renewed before the binding, which searches this map for the saved names.
    joystickDevices_ = DirectInput::EnumerateJoysticks();
    // Slots of vanished controllers are emptied first, which lets go of held contacts and keys and
    // makes the slots free for the binding below.
    for (int32_t slot : {JoystickSlotPort1, JoystickSlotPort2, JoystickSlotMenu})
        if (joysticks_[static_cast<size_t>(slot)] && !joysticks_[static_cast<size_t>(slot)]->IsAttached())
            releaseJoystickLocked(slot, menuOpen);
    // Empty slots are tried by saved name, so a controller that is unplugged and comes back under
    // the same name regains its slot. A slot saved as none has an empty name and stays empty.
    if (!joysticks_[JoystickSlotPort1])
        bindJoystickLocked(deviceKey(JoystickSlotPort1), JoystickSlotPort1, joystick1DeviceFire_, 0);
    if (!joysticks_[JoystickSlotPort2])
        bindJoystickLocked(deviceKey(JoystickSlotPort2), JoystickSlotPort2, joystick2DeviceFire_, 0);
    if (!joysticks_[JoystickSlotMenu])
        bindJoystickLocked(deviceKey(JoystickSlotMenu), JoystickSlotMenu, joystickMenuChoose_, joystickMenuActivate_);
}
