// ConsoleControlRegistry: the controls of a full-screen page in a grid of rows and
// columns (small numbers the owner picks), the keyboard focus moving over the grid
// with the cursor keys, and the layout that places the rows at the bottom of the
// page's window.
//
// Threads: every operation holds the registry's recursive lock, key and character
// handling included, so a control's edit never races with a set operation that the
// thread reporting a break makes (the debugger page).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "monitor/ConsoleControl.h"

class ConsoleControlRegistry {
public:
    ConsoleControlRegistry(int32_t currentRow = 0, int32_t currentColumn = 0)
        : currentRow_(currentRow), currentColumn_(currentColumn)
    {
    }

    // An occupied grid cell keeps its control; the id always names the new one.
    void Register(int32_t row, int32_t column, const ConsoleControlPtr& control, int32_t id);
    ConsoleControlPtr Find(int32_t id) const;
    ConsoleControlPtr GetCurrent() const;
    // Steps rows, then columns, stopping at the grid's edges; false when the
    // current row is not in the grid.
    bool MoveFocus(int32_t rowSteps, int32_t columnSteps);
    // Cursor keys move the focus; other keys go to the current control. The event
    // gets the current control's id.
    bool HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event);
    bool HandleChar(ConsoleWin32* console, uint32_t character, ControlEvent& event);
    // Places the rows so that the last ends one row above the window's bottom and
    // draws every control; returns the row just above the first.
    int16_t Layout(ConsoleWin32* console, int32_t windowWidth, int32_t windowHeight);
    void SetEnabled(ConsoleWin32* console, int32_t id, bool enabled);
    void SetNumber(ConsoleWin32* console, int32_t id, int64_t value, int32_t size);
    void SetSwitch(ConsoleWin32* console, int32_t id, bool on);

    // Puts the focus position on a grid cell (the owner's start position, or the
    // control it gave the focus to).
    void SetCurrent(int32_t row, int32_t column);
    int32_t GetCurrentRow() const;
    int32_t GetCurrentColumn() const;

private:
    // The event cleared and given the current control's id; that control.
    ConsoleControlPtr startEvent(ControlEvent& event) const;

    mutable std::recursive_mutex lock_;
    std::map<int32_t, std::map<int32_t, ConsoleControlPtr>> grid_;
    std::map<int32_t, ConsoleControlPtr> ids_;
    int32_t currentRow_;
    int32_t currentColumn_;
};

// Factories: one allocation each, registered under `id`. Switches always go to row 3.
std::shared_ptr<ConsoleControlButton> CreateConsoleButton(ConsoleControlRegistry& registry, int32_t row,
                                                          int32_t column, const std::string& label, int32_t id);
std::shared_ptr<ConsoleControlNumber> CreateConsoleNumber(ConsoleControlRegistry& registry, int32_t row,
                                                          int32_t column, const std::string& label, int32_t id);
std::shared_ptr<ConsoleControlSwitch> CreateConsoleSwitch(ConsoleControlRegistry& registry, int32_t column,
                                                          const std::string& label, int32_t id);
