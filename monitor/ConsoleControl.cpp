/*
 * Draws buttons, numbers and switches as coloured text at their column and row, and turns keys
 * into changes of their state. A handler that acts updates its own fields first, fills the
 * ControlEvent where there is something to report, and redraws. The caller has to clear the event
 * beforehand, since several paths return without touching it. The focused flag gates all key
 * handling here, so SetFocus must reach a control before it reacts. A number also has an edit
 * mode, in which the typed text is kept apart from the value until Return parses it.
 */
#include "monitor/ConsoleControl.h"

#include "monitor/CommandParameter.h"
#include "monitor/ConsoleLine.h"
#include "monitor/ConsoleWin32.h"

namespace {

constexpr int32_t KeyBackspace = 8;
constexpr int32_t KeyReturn = 13;
constexpr int32_t KeyEscape = 27;
constexpr int32_t KeySpace = 32;

// Background and text attribute, then the text.
std::string colours(char background, char text)
{
    return Attr(background) + Attr(text);
}

}  // namespace

// The fallback for a control that does not act. It clears the flag but leaves id and value as they
// were.
bool ConsoleControl::HandleKey(ConsoleWin32*, int32_t, bool, ControlEvent& event)
{
    event.hasEvent = false;
    return false;
}

bool ConsoleControl::HandleChar(ConsoleWin32* console, uint32_t, ControlEvent& event)
{
    // The qualified name bypasses virtual dispatch, so a character sent to a button or switch ends
    // in the base handler and can not trigger its own HandleKey a second time.
    return ConsoleControl::HandleKey(console, 0, false, event);
}

void ConsoleControl::SetFocus(ConsoleWin32* console, bool focus)
{
    // SetActive comes before Draw: a number losing the focus drops its edit first and is then
    // drawn with its value instead of the half-typed text.
    SetActive(focus);
    focused = focus;
    Draw(console);
}

// Leaves value untouched when a 1, 2 or 4 byte number is refused.
bool ParseControlNumber(const std::string& text, int32_t size, int64_t& value)
{
    if (size == 1 || size == 2 || size == 4) {
        int32_t number = 0;
        if (!ParseConsoleNumber(text, number))
            return false;
        // The unsigned cast refuses negative numbers along with large ones: for size 1, 255
        // passes, 256 fails, and -1 becomes 4294967295 and fails too. Size 4 has no further limit.
        if ((size == 1 && static_cast<uint32_t>(number) > 255) || (size == 2 && static_cast<uint32_t>(number) > 65535))
            return false;
        value = number;
        return true;
    }
    return ParseConsoleNumber64(text, value);
}

// ---------------------------------------------------------------------------
// Button

void ConsoleControlButton::Draw(ConsoleWin32* console)
{
    std::string text;
    // Focus is tested before pressed, so the pressed colours show only on a focused, enabled
    // button.
    if (enabled && !focused)
        text = colours(0x20, 0x17);
    else if (enabled && pressed)
        text = colours(0x2F, 0x10);
    else if (enabled)
        text = colours(0x27, 0x10);
    else if (focused)
        text = colours(0x28, 0x10);
    else
        text = colours(0x20, 0x18);
    console->WriteCells(text + " " + label + " ", column, row, -1);
}

bool ConsoleControlButton::HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event)
{
    if (!focused || (key != KeyReturn && key != KeySpace))
        return false;
    // Set before Draw, which picks its colours from it. A repeated key down without a key up
    // between reports 1 again.
    pressed = down;
    event.hasEvent = true;
    event.value = down ? 1 : 0;
    Draw(console);
    return true;
}

// ---------------------------------------------------------------------------
// Number

std::string ConsoleControlNumber::FormatValue() const
{
    // The field widths are minimums and mask nothing: at size 1, value 10 gives "$0A  10", but 256
    // gives "$100 256". At size 4 the casts cut to 32 bits, so 4294967295 gives "$FFFFFFFF -1".
    switch (size) {
    case 1: return ConsoleFormat("$%02X %3d", static_cast<uint32_t>(value), static_cast<int32_t>(value));
    case 2: return ConsoleFormat("$%04X %5d", static_cast<uint32_t>(value), static_cast<int32_t>(value));
    case 4: return ConsoleFormat("$%08X %d", static_cast<uint32_t>(value), static_cast<int32_t>(value));
    default:
        return ConsoleFormat("$%016llX %lld", static_cast<unsigned long long>(value), static_cast<long long>(value));
    }
}

void ConsoleControlNumber::Draw(ConsoleWin32* console)
{
    std::string text;
    // An edit hides the enabled and changed colours; red here means that the text would be refused
    // on Return.
    if (editing) {
        text = colours(0x2F, invalid ? 0x19 : 0x10) + " [" + label + "] " + editText;
    } else {
        if (!enabled)
            text = colours(0x20, changed ? 0x12 : 0x18);
        else if (focused)
            text = colours(0x27, changed ? 0x12 : 0x10);
        else
            text = colours(0x20, changed ? 0x1A : 0x17);
        text += " " + label + "[" + FormatValue() + "] ";
    }
    console->WriteCells(text, column, row, drawnWidth);
}

void ConsoleControlNumber::SetActive(bool active)
{
    // Abandons an edit without an event. editText may keep its old content because both ways of
    // starting an edit clear it.
    if (!active) {
        editing = false;
        invalid = false;
    }
}

void ConsoleControlNumber::editChanged(ConsoleWin32* console)
{
    // The caret goes to the cell after the edit text: " [label] " is label + 4 cells.
    console->SetCaret(column + static_cast<int32_t>(label.size()) + 4 + static_cast<int32_t>(editText.size()), row);
    // Only the verdict counts here; the parsed number is thrown away, and value stays as it was
    // until Return.
    int64_t parsed;
    invalid = !ParseControlNumber(editText, size, parsed);
    Draw(console);
}

bool ConsoleControlNumber::HandleChar(ConsoleWin32* console, uint32_t character, ControlEvent& event)
{
    // Filters single characters, not their order. Capital hex letters and a minus sign are not
    // accepted.
    const bool accepted = character == '$' || character == '%' || (character >= '0' && character <= '9') ||
                          (character >= 'a' && character <= 'f') || character == 'x';
    if (!focused || !accepted)
        return ConsoleControl::HandleChar(console, character, event);
    // The first character replaces the shown value rather than extending it.
    if (!editing) {
        editing = true;
        editText.clear();
    }
    editText += static_cast<char>(character);
    editChanged(console);
    return true;
}

bool ConsoleControlNumber::HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event)
{
    if (!focused || !down)
        return false;
    switch (key) {
    case KeyReturn:
        if (editing) {
            int64_t parsed;
            // A text that does not parse still ends the edit: value stays, no event is set, and
            // the key counts as handled.
            if (ParseControlNumber(editText, size, parsed)) {
                value = parsed;
                event.hasEvent = true;
                event.value = parsed;
            }
            editing = false;
            invalid = false;
            Draw(console);
        } else {
            // A new edit keeps the last invalid mark until the first character.
            editing = true;
            editText.clear();
            // With label "PC" at column 10, " [PC] " fills cells 10 to 15 and the caret goes to
            // 16.
            console->SetCaret(column + static_cast<int32_t>(label.size()) + 4, row);
            Draw(console);
        }
        return true;
    case KeyBackspace:
        if (!editing)
            return false;
        // pop_back on an empty string is undefined. Backspace on an empty text keeps the edit
        // open.
        if (!editText.empty())
            editText.pop_back();
        editChanged(console);
        return true;
    case KeyEscape:
        if (!editing)
            return false;
        editing = false;  // the invalid mark stays for the next edit
        Draw(console);
        return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Switch

void ConsoleControlSwitch::Draw(ConsoleWin32* console)
{
    std::string text;
    if (!enabled)
        text = colours(0x20, changed ? 0x12 : 0x18);
    else if (focused)
        text = colours(0x27, changed ? 0x12 : 0x10);
    else
        text = colours(0x20, changed ? 0x1A : 0x17);
    console->WriteCells(text + " " + (on ? "[X]" : "[ ]") + label + " ", column, row, -1);
}

bool ConsoleControlSwitch::HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event)
{
    if (!focused || !down || (key != KeyReturn && key != KeySpace))
        return false;
    // Flipped first, so that the event and the drawing carry the new state. The changed mark is
    // left alone; the registry's SetSwitch sets it.
    on = !on;
    event.hasEvent = true;
    event.value = on ? 1 : 0;
    Draw(console);
    return true;
}
