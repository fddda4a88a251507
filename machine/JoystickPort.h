// JoystickPort: one of the C64's two control ports with a digital joystick on it.
//
// Five switches close to ground: up, down, left, right and fire. Port 1 shares
// CIA1's port B lines (PB0-PB4) with the keyboard rows, port 2 port A (PA0-PA4)
// with the keyboard columns; a closed contact pulls its line low. All eight low bits
// of the contact word act on the lines.
//
// Threads: setJoystick and releaseJoystick come from any thread (host input, menus,
// VR, scripts); the contacts are one atomic word changed by a single OR or AND-NOT.
// The emulation thread reads the word when CIA1 reads the port.
//
// NOT MODELLED: paddles and the mouse's analog lines (POTX/POTY belong to the SID).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/Listeners.h"
#include "core/NativeDevice.h"
#include "core/PlaybackRecorder.h"

class PlaybackRecorder;

class JoystickPort final : public NativeDevice {
public:
    // Contact bits.
    enum Contact : uint32_t { Up = 0x01, Down = 0x02, Left = 0x04, Right = 0x08, Fire = 0x10 };
    static constexpr uint32_t InfoContacts = 11;  // info event id of a contact change
    static constexpr int32_t TraceModuleKeyboard = 6;

    // Port 1 for device id 128, else port 2. Contact events go to `info`.
    JoystickPort(const char* name, int32_t deviceId, SystemTrace* trace, PlaybackRecorder* recorder,
                 InfoDispatcher& info);

    int32_t getPort() const { return port_; }
    uint32_t getContacts() const { return contacts_.load(std::memory_order_relaxed); }

    // Any thread: close or open contacts (through the pin mapping while it is on).
    void setJoystick(uint32_t bits);
    void releaseJoystick(uint32_t bits);
    // While on, the five contact bits stand for the given values (scripts remap
    // what a stick does). Switching it on or off first opens the contacts it covered.
    void setPinMapping(uint32_t up, uint32_t down, uint32_t left, uint32_t right, uint32_t fire);
    void clearPinMapping();
    bool hasPinMapping() const { return mapping_.load(std::memory_order_relaxed); }

    // Pin 0: the contacts; other pins 0. setPins throws "No in-pin for device".
    uint32_t getPins(int32_t pin) override;
    void setPins(int32_t port, uint32_t value, uint32_t mask) override;

    // One machine cycle: the recording step. Inline so that the common cycle (no
    // recorder at work) costs one test.
    void clock(uint64_t cycle) override
    {
        if (recorder_ && recorder_->State() != RecorderState::Idle) [[unlikely]]
            recordingStep(cycle);
    }

    // Snapshots and keyframes: only the contacts; listeners are not told.
    void setContacts(uint32_t contacts) { contacts_.store(contacts, std::memory_order_relaxed); }
    bool loadConfiguration(ConfigurationMap& map) override;   // "Contacts"
    void saveConfiguration(ConfigurationMap& map) override;
    void saveState(PlaybackRecorder& recorder, int32_t n) override;  // chunk "JOY" + digit n
    bool restoreState(PlaybackRecorder& recorder, int32_t n) override;

private:
    [[gnu::cold]] void recordingStep(uint64_t cycle);
    uint32_t mapBits(uint32_t bits) const;
    void change(uint32_t bits, bool close);

    std::atomic<uint32_t> contacts_{0};
    std::atomic<bool> changed_{false};
    std::atomic<bool> mapping_{false};
    std::array<std::atomic<uint32_t>, 5> mapped_{};  // up, down, left, right, fire
    int32_t port_;

    // not state
    PlaybackRecorder* recorder_;
    InfoDispatcher& info_;
};
