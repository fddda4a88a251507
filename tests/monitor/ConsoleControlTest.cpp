// Console controls and their registry: drawing, number editing, switches and
// buttons, focus movement over the grid, layout at the window's bottom.
#include <string>

#include <gtest/gtest.h>

#include "CellScreen.h"
#include "monitor/ConsoleControlRegistry.h"

namespace {

using zarn::test::CellScreen;

constexpr int32_t Backspace = 8, Return = 13, Escape = 27, Space = 32, Left = 37, Up = 38, Right = 39, Down = 40;

// One page of cells to draw on.
class Window final : public ConsoleWin32 {
public:
    std::string GetPrompt(int32_t) override { return {}; }
    ConsoleLines GetWelcomeText(int32_t) override { return {}; }
    bool GetPageInfo(int32_t page, std::string& title, bool& fixed) override
    {
        title = "Controls";
        fixed = false;
        return page == 0;
    }
    ConsoleLines ExecuteLine(int32_t, const std::string&) override { return {}; }
    std::string GetKeyText(int32_t, int32_t, bool) override { return {}; }
    bool HandleKey(int32_t, int32_t, bool) override { return false; }
    bool HandleChar(int32_t, uint32_t) override { return false; }
    void RefreshPage(int32_t) override {}
};

struct Rig {
    explicit Rig(int32_t columns = 60)
    {
        auto owned = std::make_unique<CellScreen>(columns, 10);
        screen = owned.get();
        window.Create(std::move(owned));
    }
    std::string Row(int32_t row) { return screen->Row(0, row); }
    uint16_t AttributeAt(int32_t column, int32_t row) { return screen->model->GetCell(0, column, row).attribute; }
    bool Key(ConsoleControlRegistry& registry, int32_t key, bool down, ControlEvent& event)
    {
        return registry.HandleKey(&window, key, down, event);
    }
    bool Type(ConsoleControlRegistry& registry, const std::string& text, ControlEvent& event)
    {
        bool all = true;
        for (char c : text)
            all = registry.HandleChar(&window, static_cast<unsigned char>(c), event) && all;
        return all;
    }
    Window window;
    CellScreen* screen;
};

TEST(ConsoleControl, NumberValueTextsBySize)
{
    const struct {
        int32_t size;
        int64_t value;
        const char* text;
    } cases[] = {
        {1, 200, "$C8 200"},
        {2, 200, "$00C8   200"},
        {4, 200, "$000000C8 200"},
        {8, 200, "$00000000000000C8 200"},
        {8, -2, "$FFFFFFFFFFFFFFFE -2"},
    };
    for (const auto& c : cases) {
        ConsoleControlNumber number("PC", 8);
        number.size = c.size;
        number.value = c.value;
        EXPECT_EQ(number.FormatValue(), c.text) << c.size;
    }
}

TEST(ConsoleControl, NumberEditing)
{
    Rig rig;
    ConsoleControlRegistry registry(0, 0);
    auto number = CreateConsoleNumber(registry, 0, 0, "A", 5);
    registry.Layout(&rig.window, 60, 9);  // one grid row: window row 8
    number->SetFocus(&rig.window, true);
    EXPECT_EQ(rig.Row(8), " A[$00   0]");
    EXPECT_EQ(rig.AttributeAt(1, 8), 0x70);  // focused: black on grey

    ControlEvent event;
    // Upper-case hexadecimal letters are not taken; lower-case ones are.
    EXPECT_FALSE(rig.Type(registry, "A", event));
    EXPECT_TRUE(rig.Type(registry, "$1", event));
    EXPECT_EQ(rig.Row(8), " [A] $1");
    int32_t caretColumn, caretRow;
    rig.screen->model->GetCursor(0, caretColumn, caretRow);
    EXPECT_EQ(caretColumn, 7);  // the cell after the edit text
    EXPECT_TRUE(rig.Type(registry, "00", event));
    EXPECT_EQ(rig.AttributeAt(1, 8), 0xFC);  // $100 does not fit a byte: bright red on white
    EXPECT_TRUE(rig.Key(registry, Return, true, event));
    EXPECT_FALSE(event.hasEvent);  // dropped, the old value stays
    EXPECT_EQ(number->value, 0);
    EXPECT_EQ(rig.Row(8), " A[$00   0]");

    // "x" alone is no number; "0x1f" is 31.
    EXPECT_TRUE(rig.Type(registry, "x", event));
    EXPECT_TRUE(number->invalid);
    EXPECT_TRUE(rig.Key(registry, Backspace, true, event));
    EXPECT_TRUE(rig.Type(registry, "0x1f", event));
    EXPECT_FALSE(number->invalid);
    EXPECT_TRUE(rig.Key(registry, Return, true, event));
    EXPECT_TRUE(event.hasEvent);
    EXPECT_EQ(event.id, 5);
    EXPECT_EQ(event.value, 31);

    // Escape abandons an edit; the Return after it starts an empty one, still red
    // when the abandoned text was invalid.
    EXPECT_TRUE(rig.Type(registry, "%2", event));
    EXPECT_TRUE(rig.Key(registry, Escape, true, event));
    EXPECT_EQ(rig.Row(8), " A[$1F  31]");
    EXPECT_TRUE(rig.Key(registry, Return, true, event));
    EXPECT_FALSE(event.hasEvent);
    EXPECT_EQ(rig.Row(8), " [A]");
    EXPECT_EQ(rig.AttributeAt(1, 8), 0xFC);
    EXPECT_FALSE(rig.Key(registry, Escape, false, event));  // key up is not handled
}

TEST(ConsoleControl, SwitchesAndButtonsReport)
{
    Rig rig;
    ConsoleControlRegistry registry(3, 0);
    auto toggle = CreateConsoleSwitch(registry, 0, "C", 10);
    auto button = CreateConsoleButton(registry, 3, 1, "Step", 2);  // same row as the switch
    toggle->width = 5;
    registry.Layout(&rig.window, 60, 9);
    toggle->SetFocus(&rig.window, true);
    EXPECT_EQ(rig.Row(8), " [ ]C   Step");

    ControlEvent event;
    EXPECT_FALSE(rig.Key(registry, Space, false, event));  // switches act on key down only
    EXPECT_TRUE(rig.Key(registry, Space, true, event));
    EXPECT_TRUE(event.hasEvent);
    EXPECT_EQ(event.value, 1);
    EXPECT_TRUE(toggle->on);
    EXPECT_EQ(rig.Row(8), " [X]C   Step");

    EXPECT_TRUE(rig.Key(registry, Right, true, event));
    EXPECT_FALSE(toggle->focused);
    EXPECT_TRUE(button->focused);
    // A button reports both edges.
    EXPECT_TRUE(rig.Key(registry, Return, true, event));
    EXPECT_EQ(std::make_pair(event.hasEvent, event.value), std::make_pair(true, int64_t{1}));
    EXPECT_EQ(rig.AttributeAt(7, 8), 0xF0);  // pressed: black on white
    EXPECT_TRUE(rig.Key(registry, Return, false, event));
    EXPECT_EQ(std::make_pair(event.hasEvent, event.value), std::make_pair(true, int64_t{0}));
    EXPECT_EQ(rig.AttributeAt(7, 8), 0x70);
    EXPECT_FALSE(rig.Key(registry, 'Q', true, event));

    // Disabled: drawn dark grey; keys still work.
    registry.SetEnabled(&rig.window, 2, false);
    EXPECT_EQ(rig.AttributeAt(7, 8), 0x80);
}

TEST(ConsoleControlRegistry, FocusMovesOverTheGrid)
{
    Rig rig;
    ConsoleControlRegistry registry(0, 5);
    for (int32_t c = 0; c < 6; ++c)
        CreateConsoleButton(registry, 0, c, "T" + std::to_string(c), 100 + c);
    for (int32_t c = 0; c < 5; ++c)
        CreateConsoleButton(registry, 1, c, "B" + std::to_string(c), 200 + c);
    registry.Layout(&rig.window, 60, 9);
    registry.GetCurrent()->SetFocus(&rig.window, true);

    ControlEvent event;
    // Up from the first row keeps it and re-focuses the same control: handled.
    EXPECT_TRUE(rig.Key(registry, Up, true, event));
    EXPECT_EQ(registry.GetCurrent()->id, 105);
    EXPECT_TRUE(registry.GetCurrent()->focused);
    // Down from column 5 into a row of five lands on its last control.
    EXPECT_TRUE(rig.Key(registry, Down, true, event));
    EXPECT_EQ(registry.GetCurrent()->id, 204);
    EXPECT_FALSE(registry.Find(105)->focused);
    EXPECT_TRUE(registry.Find(204)->focused);
    // Steps stop at the edges; a cursor key up is not handled.
    EXPECT_TRUE(registry.MoveFocus(5, 9));
    EXPECT_EQ(registry.GetCurrent()->id, 204);
    EXPECT_TRUE(registry.MoveFocus(-3, -9));
    EXPECT_EQ(registry.GetCurrent()->id, 100);
    EXPECT_FALSE(rig.Key(registry, Left, false, event));
    for (int32_t key : {33, 34, 35, 36, 160, 161})
        EXPECT_FALSE(rig.Key(registry, key, true, event)) << key;
    // An occupied cell keeps its control; the id names the new one.
    auto other = CreateConsoleButton(registry, 0, 0, "Other", 300);
    EXPECT_EQ(registry.GetCurrent()->id, 100);
    EXPECT_EQ(registry.Find(300), other);

    ConsoleControlRegistry empty(7, 0);
    EXPECT_FALSE(empty.MoveFocus(1, 0));
    EXPECT_FALSE(rig.Key(empty, Down, true, event));
}

TEST(ConsoleControlRegistry, LayoutAndSetOperations)
{
    Rig rig(40);
    ConsoleControlRegistry registry(0, 0);
    auto memory = CreateConsoleNumber(registry, 0, 0, "Memory", 21);
    memory->width = 21;
    auto value = CreateConsoleNumber(registry, 0, 1, "Value", 22);
    value->width = 25;
    auto run = CreateConsoleButton(registry, 1, 0, "Run", 1);
    auto flag = CreateConsoleSwitch(registry, 0, "N", 15);  // row 3
    EXPECT_EQ(registry.Layout(&rig.window, 40, 9), 5);  // three rows end on row 8
    EXPECT_EQ(memory->row, 6);
    EXPECT_EQ(run->row, 7);
    EXPECT_EQ(flag->row, 8);
    EXPECT_EQ(value->column, 23);
    EXPECT_EQ(value->drawnWidth, 17);  // cut at the window's edge
    EXPECT_EQ(rig.Row(6), " Memory[$00   0]        Value[$00   0]");

    // SetNumber marks a changed value green until the same value comes again.
    registry.SetNumber(&rig.window, 22, 0xEA, 1);
    EXPECT_TRUE(value->changed);
    EXPECT_EQ(rig.AttributeAt(24, 6), 0x0A);
    registry.SetNumber(&rig.window, 22, 0xEA, 0);  // size 0 keeps the size
    EXPECT_FALSE(value->changed);
    EXPECT_EQ(value->size, 1);
    EXPECT_EQ(rig.AttributeAt(24, 6), 0x07);
    registry.SetSwitch(&rig.window, 15, true);
    EXPECT_TRUE(flag->changed);
    EXPECT_EQ(rig.Row(8), " [X]N");
    // Set operations on the wrong kind or an unknown id change nothing.
    registry.SetSwitch(&rig.window, 22, true);
    registry.SetNumber(&rig.window, 1, 5, 1);
    registry.SetEnabled(&rig.window, 99, false);
    EXPECT_EQ(value->value, 0xEA);

    // A tiny window: controls get no width, nothing goes below row 0 in a way that
    // draws (the rows above the window are not drawn).
    Rig tiny(4);
    EXPECT_EQ(registry.Layout(&tiny.window, 3, 1), -3);
    EXPECT_EQ(value->drawnWidth, 0);
}

}  // namespace
