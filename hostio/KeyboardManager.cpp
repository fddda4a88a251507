#include "hostio/KeyboardManager.h"

#include <algorithm>
#include <cstdio>

#include "core/SystemTrace.h"
#include "hostio/C64KeyNames.h"
#include "machine/Computer.h"
#include "menu/DebugOutput.h"
#include "platform/SdlKeyLayout.h"
#include "platform/SdlVirtualKeys.h"

namespace {

constexpr int32_t VkLeftShift = 160;
constexpr int32_t VkRightAlt = 165;
constexpr int32_t VkRightControl = 163;
constexpr int32_t VkNumpad0 = 96;
constexpr int32_t VkNumpad9 = 105;

// Keypad 0 to 9 as a joystick: fire, down-left, down, down-right, left, fire, right,
// up-left, up, up-right.
constexpr uint32_t KeypadContacts[10] = {0x10, 0x06, 0x02, 0x0A, 0x04, 0x10, 0x08, 0x05, 0x01, 0x09};

struct CursorContact {
    int32_t key;
    uint32_t contacts;
};
constexpr CursorContact CursorContacts[] = {
    {37, JoystickPort::Left}, {38, JoystickPort::Up}, {39, JoystickPort::Right},
    {40, JoystickPort::Down}, {VkRightControl, JoystickPort::Fire},
};

bool holdsKey(char action)
{
    return action == 'X' || action == '+';
}

// Two codes name the same key when they share a row and a column bit.
bool sameKey(int32_t a, int32_t b)
{
    if (a == b)
        return true;
    if (a == KeyboardManager::KeyRestore || b == KeyboardManager::KeyRestore)
        return false;
    return (a & b & 0xFF00) != 0 && (a & b & 0x00FF) != 0;
}

// The keys the Kernal's scan reads as modifiers of the key found with them.
bool isModifier(int32_t code)
{
    for (int32_t modifier : {C64Key("LSHIFT"), C64Key("RSHIFT"), C64Key("CTRL"), C64Key("COMMODORE")})
        if (sameKey(code, modifier))
            return true;
    return false;
}

// The codes an entry holds down, in pair order.
template <typename Add>
void forEachHeldCode(const KeyMapEntry& entry, Add add)
{
    for (const KeyMapEntry::Pair& pair : entry.pairs) {
        if (pair.action == 0)
            break;
        if (holdsKey(pair.action))
            add(pair.code);
    }
}

}  // namespace

KeyboardManager::KeyboardManager(Computer* computer, const zarn::platform::KeyboardLayout* layout)
    : computer_(computer), layout_(layout ? layout : &zarn::platform::HostKeyboardLayout())
{
    FillSymbols();
    LoadDefaultKeyMapLocked();
}

// Held C64 keys stay down: the owner releases them (ReleaseAll) when it wants to.
KeyboardManager::~KeyboardManager() = default;

void KeyboardManager::SetJoystickMode(int32_t port, int32_t mode)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (port == 1 || port == 2)
        joystickModes_[static_cast<size_t>(port - 1)] = mode;
}

int32_t KeyboardManager::GetJoystickMode(int32_t port) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return port == 1 || port == 2 ? joystickModes_[static_cast<size_t>(port - 1)] : -1;
}

bool KeyboardManager::OnKey(int32_t virtualKey, bool down)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A positional map names places on a US keyboard: the key at this key's place.
    if (translate_ && layout_ && (virtualKey < VkLeftShift || virtualKey > VkRightAlt)) {
        if (const int32_t scancode = layout_->ScancodeOf(virtualKey))
            virtualKey = zarn::platform::VirtualKeyFromScancode(scancode);
    }
    if (HandleJoystickKey(down, virtualKey))
        return true;
    // A repeated press, or a release of a key that is up or was never seen.
    auto held = held_.find(virtualKey);
    if (held != held_.end() ? held->second == down : !down)
        return false;
    held_[virtualKey] = down;
    Recompute();
    return false;
}

void KeyboardManager::Recompute()
{
    const auto isHeld = [this](int32_t key) {
        auto it = held_.find(key);
        return it != held_.end() && it->second;
    };
    std::vector<int32_t> presses, releases;
    std::set<const KeyMapEntry*> matched;
    {
        std::lock_guard<std::mutex> queueGuard(queueLock_);
        recomputeFirst_ = nextSerial_;
    }
    int32_t bestRank = 0;
    // An entry with a second key outranks the entries without one that follow it.
    for (const KeyMapEntry& entry : entries_) {
        if (entry.key <= 0 || !isHeld(entry.key))
            continue;
        if (entry.modifier != 0 && (entry.modifier < 0 || !isHeld(entry.modifier)))
            continue;
        const int32_t rank = entry.modifier != 0 ? 2 : 1;
        if (rank < bestRank)
            continue;
        bestRank = rank;
        forEachHeldCode(entry, [&](int32_t code) { presses.push_back(code); });
        matched.insert(&entry);
    }
    // Keys pressed together: the modifiers first, so that the key never comes down
    // without them.
    std::stable_partition(presses.begin(), presses.end(), isModifier);
    for (const KeyMapEntry* entry : matched)
        active_.erase(entry);
    for (const KeyMapEntry* entry : active_)
        forEachHeldCode(*entry, [&](int32_t code) { releases.push_back(code); });
    // All releases first: a key that an outgoing and an incoming entry share stays down.
    for (int32_t code : releases) {
        SetKeyboardMask(false, code);
        pressed_.erase(code);
    }
    for (int32_t code : presses) {
        SetKeyboardMask(true, code);
        pressed_.insert(code);
    }
    active_ = std::move(matched);
    std::lock_guard<std::mutex> queueGuard(queueLock_);
    recomputeFirst_ = UINT64_MAX;
}

bool KeyboardManager::HandleJoystickKey(bool down, int32_t virtualKey)
{
    // Both ports in one mode: port 1 has the keys.
    const auto portInMode = [this](int32_t mode) {
        return joystickModes_[0] == mode ? 1 : joystickModes_[1] == mode ? 2 : 0;
    };
    uint32_t contacts = 0;
    int32_t port = portInMode(JoystickKeypad);
    if (port != 0 && virtualKey >= VkNumpad0 && virtualKey <= VkNumpad9) {
        contacts = KeypadContacts[virtualKey - VkNumpad0];
    } else {
        port = portInMode(JoystickCursorKeys);
        if (port == 0)
            return false;
        for (const CursorContact& c : CursorContacts)
            if (c.key == virtualKey)
                contacts = c.contacts;
        if (contacts == 0)
            return false;
    }
    if (computer_) {
        JoystickPort& joystick = computer_->getJoystickPort(port);
        if (down)
            joystick.setJoystick(contacts);
        else
            joystick.releaseJoystick(contacts);
    }
    return true;
}

void KeyboardManager::SetKeyboardMask(bool down, int32_t code)
{
    if (!computer_)
        return;
    if (code != KeyRestore) {
        char line[256];
        std::snprintf(line, sizeof line, "SetKeyboardMask(%s,0x%04X)\n", down ? "DN" : "UP",
                      static_cast<uint32_t>(code));
        ZARNMenu::DebugOutput(line);
    }
    PlayMask(down, code);
}

void KeyboardManager::PressMask(bool down, int32_t code)
{
    const uint32_t matrixCode = static_cast<uint32_t>(code) & 0xFFFF;
    if (down)
        computer_->getKeyboard().pressKey(matrixCode);
    else
        computer_->getKeyboard().releaseKey(matrixCode);
}

void KeyboardManager::ApplyMask(bool down, int32_t code)
{
    if (code == KeyRestore)
        computer_->setRestoreKey(down);
    else
        PressMask(down, code);
}

void KeyboardManager::ApplyReleaseEverything()
{
    computer_->getKeyboard().releaseKey(0xFFFF);
    computer_->setRestoreKey(false);
}

void KeyboardManager::PlayMask(bool down, int32_t code)
{
    if (!scanPacing_.load(std::memory_order_acquire) || direct_) {
        ApplyMask(down, code);
        return;
    }
    std::lock_guard<std::mutex> guard(queueLock_);
    if (computer_->getTrace().IsPaused()) {
        // A paused C64 ends no frame and scans nothing: what waits and this change
        // go to the matrix now, in order, as they did before pacing.
        FlushQueueLocked();
        ApplyMask(down, code);
        return;
    }
    const size_t count = queued_.load(std::memory_order_relaxed);
    if (down && recomputeFirst_ != UINT64_MAX) {
        // Released and pressed again by one recomputation: the key stays down.
        for (size_t i = count; i-- > 0;) {
            QueuedKey& k = keyQueue_[(queueHead_ + i) % KeyQueueSize];
            if (k.serial < recomputeFirst_)
                break;
            if (k.kind == QueuedKey::Release && k.code == code) {
                k.kind = QueuedKey::Cancelled;
                return;
            }
        }
    }
    if (count == KeyQueueSize) {
        // Nobody plays the queue (a long pause): this change goes straight through.
        ZARNMenu::DebugOutput("Overflow\n");
        ApplyMask(down, code);
        return;
    }
    keyQueue_[(queueHead_ + count) % KeyQueueSize] = {code, down ? QueuedKey::Press : QueuedKey::Release, nextSerial_++};
    queued_.store(count + 1, std::memory_order_release);
}

void KeyboardManager::FlushQueueLocked()
{
    for (size_t n = queued_.load(std::memory_order_relaxed); n > 0; --n) {
        const QueuedKey k = keyQueue_[queueHead_];
        queueHead_ = (queueHead_ + 1) % KeyQueueSize;
        if (k.kind == QueuedKey::ReleaseEverything)
            ApplyReleaseEverything();
        else if (k.kind != QueuedKey::Cancelled)
            ApplyMask(k.kind == QueuedKey::Press, k.code);
    }
    queued_.store(0, std::memory_order_release);
}

void KeyboardManager::SetScanPacing(bool on)
{
    if (!on) {
        std::lock_guard<std::mutex> guard(queueLock_);
        scanPacing_.store(false, std::memory_order_release);
        if (computer_)
            FlushQueueLocked();
        return;
    }
    scanPacing_.store(true, std::memory_order_release);
}

size_t KeyboardManager::GetQueuedKeyCount() const
{
    return queued_.load(std::memory_order_acquire);
}

void KeyboardManager::PlayQueuedKeys()
{
    if (queued_.load(std::memory_order_acquire) == 0 || !computer_)
        return;
    std::array<int32_t, 32> changed{};
    size_t changes = 0;
    bool keyPressed = false;  // a key other than a modifier went down in this frame
    std::lock_guard<std::mutex> guard(queueLock_);
    size_t count = queued_.load(std::memory_order_relaxed);
    while (count > 0) {
        const QueuedKey k = keyQueue_[queueHead_];
        if (k.kind == QueuedKey::ReleaseEverything) {
            // Every key goes up: after a press of this frame it waits for the next.
            if (changes > 0)
                break;
            ApplyReleaseEverything();
        } else if (k.kind != QueuedKey::Cancelled) {
            bool seen = changes == changed.size();
            for (size_t i = 0; i < changes && !seen; ++i)
                seen = sameKey(changed[i], k.code);
            if (seen)
                break;  // the scan has to see this key's last change first
            // The scan sees the matrix as the frame leaves it: a Shift, CTRL or C=
            // changing after a key went down would reach that key as changed before
            // it (a shifted key typed unshifted, or the other way round).
            const bool modifier = isModifier(k.code);
            if (modifier && keyPressed)
                break;
            ApplyMask(k.kind == QueuedKey::Press, k.code);
            changed[changes++] = k.code;
            keyPressed = keyPressed || (k.kind == QueuedKey::Press && !modifier);
        }
        queueHead_ = (queueHead_ + 1) % KeyQueueSize;
        --count;
        if (k.kind == QueuedKey::ReleaseEverything)
            break;
    }
    queued_.store(count, std::memory_order_release);
}

void KeyboardManager::SetKey(int32_t code, bool down)
{
    PressFromOutside(code, down, false);
}

void KeyboardManager::ClickKey(int32_t code, bool down)
{
    PressFromOutside(code, down, true);
}

void KeyboardManager::PressFromOutside(int32_t code, bool down, bool paced)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (paced) {
        SetKeyboardMask(down, code);
    } else {
        // Held as long as the menu action or the touch lasts: to the matrix at once,
        // after what the host keys queued.
        {
            std::lock_guard<std::mutex> queueGuard(queueLock_);
            if (computer_)
                FlushQueueLocked();
        }
        direct_ = true;
        SetKeyboardMask(down, code);
        direct_ = false;
    }
    if (down)
        pressed_.insert(code);
    else
        pressed_.erase(code);
}

bool KeyboardManager::IsKeyPressed(int32_t code) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return pressed_.count(code) != 0;
}

std::set<int32_t> KeyboardManager::GetPressedKeys() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return pressed_;
}

void KeyboardManager::InsertPressedKey(int32_t code)
{
    std::lock_guard<std::mutex> guard(lock_);
    pressed_.insert(code);
}

void KeyboardManager::RemovePressedKey(int32_t code)
{
    std::lock_guard<std::mutex> guard(lock_);
    pressed_.erase(code);
}

void KeyboardManager::ReleaseAll()
{
    std::lock_guard<std::mutex> guard(lock_);
    active_.clear();
    // The keys that were down when the keyboard went elsewhere send no release: they
    // count as up, so that nothing stays held (a Shift would go on selecting entries).
    held_.clear();
    pressed_.clear();
    if (!computer_)
        return;
    if (scanPacing_.load(std::memory_order_acquire)) {
        // After what waits: a press still queued must not come down after this.
        std::lock_guard<std::mutex> queueGuard(queueLock_);
        const size_t count = queued_.load(std::memory_order_relaxed);
        if (count < KeyQueueSize) {
            keyQueue_[(queueHead_ + count) % KeyQueueSize] = {0, QueuedKey::ReleaseEverything, nextSerial_++};
            queued_.store(count + 1, std::memory_order_release);
        } else {
            for (size_t i = 0; i < count; ++i)
                keyQueue_[i].kind = QueuedKey::Cancelled;
            ApplyReleaseEverything();
        }
    } else {
        ApplyReleaseEverything();
    }
    computer_->getJoystickPort(1).releaseJoystick(0xFF);
    computer_->getJoystickPort(2).releaseJoystick(0xFF);
}

std::vector<KeyMapEntry> KeyboardManager::GetEntries() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

bool KeyboardManager::IsTranslating() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return translate_;
}
