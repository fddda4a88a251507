/*
 * Keeps each control under a grid cell and under an id, and routes input to the one at the current
 * position. That position is a pair of grid keys rather than a pointer, so it may name an empty
 * cell, and input is then refused. Controls are registered first; Layout then gives them the
 * screen cells they draw at, and has to run again when the window size or the grid changes. The
 * set operations look a control up by id and redraw it at once. Public operations call each other
 * with the lock held, which is why it is recursive.
 */
#include "monitor/ConsoleControlRegistry.h"

#include <algorithm>

namespace {

// Some of these equal character codes: 37 is also '%' and 36 is '$'. Characters therefore have to
// come in through HandleChar, or typing '%' would move the focus left.
constexpr int32_t KeyPageUp = 33, KeyPageDown = 34, KeyEnd = 35, KeyHome = 36;
constexpr int32_t KeyLeft = 37, KeyUp = 38, KeyRight = 39, KeyDown = 40;
constexpr int32_t KeyLeftShift = 160, KeyRightShift = 161;

// Gives the control and the registry the same id, so the id in an event can be passed back to
// Find. The returned pointer shares ownership with the registry.
template <typename Control>
std::shared_ptr<Control> create(ConsoleControlRegistry& registry, int32_t row, int32_t column,
                                const std::string& label, int32_t id)
{
    auto control = std::make_shared<Control>(label, id);
    registry.Register(row, column, control, id);
    return control;
}

}  // namespace

void ConsoleControlRegistry::Register(int32_t row, int32_t column, const ConsoleControlPtr& control, int32_t id)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // emplace does nothing on an occupied cell. The newcomer is then reachable by id, but Layout
    // and MoveFocus, which walk the grid, pass it by.
    grid_[row].emplace(column, control);
    ids_[id] = control;
}

// Returns a shared pointer, so the control outlives the lock; its fields are no longer guarded
// once this returns.
ConsoleControlPtr ConsoleControlRegistry::Find(int32_t id) const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : it->second;
}

ConsoleControlPtr ConsoleControlRegistry::GetCurrent() const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto row = grid_.find(currentRow_);
    if (row == grid_.end())
        return nullptr;
    auto cell = row->second.find(currentColumn_);
    return cell == row->second.end() ? nullptr : cell->second;
}

// Steps over existing entries, not over numbers: with rows 0 and 3, one step down from 0 lands on
// 3.
bool ConsoleControlRegistry::MoveFocus(int32_t rowSteps, int32_t columnSteps)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    auto row = grid_.find(currentRow_);
    if (row == grid_.end())
        return false;
    for (; rowSteps > 0 && std::next(row) != grid_.end(); --rowSteps)
        ++row;
    for (; rowSteps < 0 && row != grid_.begin(); ++rowSteps)
        --row;
    const auto& columns = row->second;
    if (columns.empty())
        return false;
    auto column = columns.find(currentColumn_);
    // The new row lacks the old column, so its last one is taken: from column 4 into a row with 0,
    // 1 and 2, the focus goes to 2. Column steps then count from there.
    if (column == columns.end())
        column = std::prev(columns.end());
    for (; columnSteps > 0 && std::next(column) != columns.end(); --columnSteps)
        ++column;
    for (; columnSteps < 0 && column != columns.begin(); ++columnSteps)
        --column;
    // Stored only here, so a false return leaves the position unchanged. A step stopped at an edge
    // still returns true.
    currentRow_ = row->first;
    currentColumn_ = column->first;
    return true;
}

ConsoleControlPtr ConsoleControlRegistry::startEvent(ControlEvent& event) const
{
    event.hasEvent = false;
    event.value = 0;
    ConsoleControlPtr current = GetCurrent();
    // Without a current control the event keeps the id it came with.
    if (current)
        event.id = current->id;
    return current;
}

bool ConsoleControlRegistry::HandleKey(ConsoleWin32* console, int32_t key, bool down, ControlEvent& event)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const ConsoleControlPtr current = startEvent(event);
    if (!current)
        return false;
    int32_t rows = 0, columns = 0;
    switch (key) {
    // Withheld from the control and reported as not handled, on key down and key up alike.
    case KeyPageUp: case KeyPageDown: case KeyEnd: case KeyHome: case KeyLeftShift: case KeyRightShift: return false;
    case KeyLeft: columns = -1; break;
    case KeyUp: rows = -1; break;
    case KeyRight: columns = 1; break;
    case KeyDown: rows = 1; break;
    default: return current->HandleKey(console, key, down, event);
    }
    if (!down || !MoveFocus(rows, columns))
        return false;
    // The position has already moved, so the old control is reached through the pointer taken
    // earlier. At an edge both calls hit the same control, which ends a number's edit.
    current->SetFocus(console, false);
    if (const ConsoleControlPtr next = GetCurrent())
        next->SetFocus(console, true);
    return true;
}

bool ConsoleControlRegistry::HandleChar(ConsoleWin32* console, uint32_t character, ControlEvent& event)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const ConsoleControlPtr current = startEvent(event);
    return current && current->HandleChar(console, character, event);
}

int16_t ConsoleControlRegistry::Layout(ConsoleWin32* console, int32_t windowWidth, int32_t windowHeight)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // With height 25 and three grid rows, y starts at 22, the rows land on 22 to 24, and 21 is
    // returned. Gaps in the row numbers take no space.
    int32_t y = windowHeight - static_cast<int32_t>(grid_.size());
    const auto above = static_cast<int16_t>(y - 1);
    for (auto& [gridRow, columns] : grid_) {
        int32_t x = 0;
        for (auto& [gridColumn, control] : columns) {
            int32_t w = control->GetWidth();
            // Cuts a control at the right edge: in a window 40 wide, controls of 16 start at 0, 18
            // and 36, and the third gets 4. One starting beyond the edge gets 0.
            if (x + w >= windowWidth)
                w = std::max(0, windowWidth - x);
            control->column = static_cast<int16_t>(x);
            control->row = static_cast<int16_t>(y);
            control->drawnWidth = static_cast<int16_t>(w);
            control->Draw(console);
            x += w + 2;
        }
        ++y;
    }
    return above;
}

void ConsoleControlRegistry::SetEnabled(ConsoleWin32* console, int32_t id, bool enabled)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (const ConsoleControlPtr control = Find(id)) {
        control->enabled = enabled;
        control->Draw(console);
    }
}

void ConsoleControlRegistry::SetNumber(ConsoleWin32* console, int32_t id, int64_t value, int32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const ConsoleControlPtr control = Find(id);
    // The type check is what makes the static_cast below valid.
    if (!control || control->GetType() != ConsoleControl::TypeNumber)
        return;
    auto& number = static_cast<ConsoleControlNumber&>(*control);
    number.invalid = false;
    // Compared before the assignment. Setting 7 over 5 marks the number as changed, and setting 7
    // again clears the mark. A value the user typed is already stored, so setting it once more
    // does not count as a change.
    number.changed = value != number.value;
    number.value = value;
    // A size of 0 or less keeps the present one.
    if (size > 0)
        number.size = size;
    number.Draw(console);
}

void ConsoleControlRegistry::SetSwitch(ConsoleWin32* console, int32_t id, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const ConsoleControlPtr control = Find(id);
    if (!control || control->GetType() != ConsoleControl::TypeSwitch)
        return;
    auto& toggle = static_cast<ConsoleControlSwitch&>(*control);
    // As in SetNumber, the comparison needs the old state, so it precedes the assignment.
    toggle.changed = on != toggle.on;
    toggle.on = on;
    toggle.Draw(console);
}

// Moves the position only. The controls' focused flags and their drawing stay as they are, and a
// control without its flag ignores keys, so the caller has to use SetFocus as well.
void ConsoleControlRegistry::SetCurrent(int32_t row, int32_t column)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    currentRow_ = row;
    currentColumn_ = column;
}

int32_t ConsoleControlRegistry::GetCurrentRow() const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return currentRow_;
}

int32_t ConsoleControlRegistry::GetCurrentColumn() const
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return currentColumn_;
}

std::shared_ptr<ConsoleControlButton> CreateConsoleButton(ConsoleControlRegistry& registry, int32_t row,
                                                          int32_t column, const std::string& label, int32_t id)
{
    return create<ConsoleControlButton>(registry, row, column, label, id);
}

std::shared_ptr<ConsoleControlNumber> CreateConsoleNumber(ConsoleControlRegistry& registry, int32_t row,
                                                          int32_t column, const std::string& label, int32_t id)
{
    return create<ConsoleControlNumber>(registry, row, column, label, id);
}

std::shared_ptr<ConsoleControlSwitch> CreateConsoleSwitch(ConsoleControlRegistry& registry, int32_t column,
                                                          const std::string& label, int32_t id)
{
    // Row 3 is a grid key: with rows 0, 1 and 3 in use, the switches appear on the third line.
    return create<ConsoleControlSwitch>(registry, 3, column, label, id);
}
