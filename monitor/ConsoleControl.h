// ConsoleControl: the widgets of full-screen console pages: push buttons, editable
// numbers and on/off switches, drawn with the console's attribute escapes into the
// cells of the current page and reporting what they do as control events. A
// ConsoleControlRegistry lays them out in rows and moves the focus between them.
//
// Attribute bytes used: text 0x10 black, 0x12 green, 0x17 grey, 0x18 dark grey,
// 0x19 bright red, 0x1A bright green; background 0x20 black, 0x27 grey, 0x28 dark
// grey, 0x2F white.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ConsoleWin32;

// What a control reports: the caller fills the id and clears the flag; a control
// that acts sets the flag and the value.
struct ControlEvent {
    int32_t id = 0;
    bool hasEvent = false;
    int64_t value = 0;
};

class ConsoleControl {
public:
    enum Type : int32_t { TypeButton = 0, TypeNumber = 1, TypeSwitch = 2 };

    ConsoleControl(std::string label, int32_t id) : label(std::move(label)), id(id) {}
    virtual ~ConsoleControl() = default;
    ConsoleControl(const ConsoleControl&) = delete;
    ConsoleControl& operator=(const ConsoleControl&) = delete;

    virtual int16_t GetWidth() const { return width; }
    virtual void Draw(ConsoleWin32* /*console*/) {}
    // Told when the focus arrives or leaves.
    virtual void SetActive(bool /*active*/) {}
    virtual int32_t GetType() const = 0;
    virtual bool HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event);
    virtual bool HandleChar(ConsoleWin32* console, uint32_t character, ControlEvent& event);

    void SetFocus(ConsoleWin32* console, bool focus);

    int16_t width = 16;  // reserved by the layout
    std::string label;
    bool enabled = true;  // drawn dimmed when clear; keys are handled either way
    bool focused = false;
    int32_t id;
    int16_t column = 0;  // set by the layout
    int16_t row = 0;
    int16_t drawnWidth = 0;
};

class ConsoleControlButton final : public ConsoleControl {
public:
    using ConsoleControl::ConsoleControl;
    void Draw(ConsoleWin32* console) override;
    int32_t GetType() const override { return TypeButton; }
    // Return and Space, focused: reports 1 on key down and 0 on key up.
    bool HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event) override;

    bool pressed = false;
};

class ConsoleControlNumber final : public ConsoleControl {
public:
    using ConsoleControl::ConsoleControl;
    void Draw(ConsoleWin32* console) override;
    void SetActive(bool active) override;
    int32_t GetType() const override { return TypeNumber; }
    bool HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event) override;
    // '$', '%', digits, 'a' to 'f' and 'x' start or extend an edit.
    bool HandleChar(ConsoleWin32* console, uint32_t character, ControlEvent& event) override;

    // The value text: "$%02X %3d", "$%04X %5d", "$%08X %d" or 16 digits and signed.
    std::string FormatValue() const;

    int64_t value = 0;
    bool changed = false;
    int32_t size = 1;  // bytes: 1, 2, 4 or 8
    bool invalid = false;
    std::string editText;
    bool editing = false;

private:
    // After the edit text changed: caret, validity, drawing.
    void editChanged(ConsoleWin32* console);
};

class ConsoleControlSwitch final : public ConsoleControl {
public:
    using ConsoleControl::ConsoleControl;
    void Draw(ConsoleWin32* console) override;
    int32_t GetType() const override { return TypeSwitch; }
    // Return and Space on key down toggle and report 1 (on) or 0 (off).
    bool HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event) override;

    bool on = false;
    bool changed = false;
};

using ConsoleControlPtr = std::shared_ptr<ConsoleControl>;

// An edit text read for a number of `size` bytes; false when it is no such value.
bool ParseControlNumber(const std::string& text, int32_t size, int64_t& value);
