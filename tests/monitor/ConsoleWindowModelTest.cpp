// The console window's model: the screen editor's keys, row execution and prompts,
// output with colour escapes, the four selection modes, copy and paste, geometry.
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CellScreen.h"

namespace {

using zarn::test::CellScreen;

enum : int32_t {
    Backspace = 0x08, Return = 0x0D, Shift = 0x10, Alt = 0x12, End = 0x23, Home = 0x24, Left = 0x25, Up = 0x26,
    Right = 0x27, Down = 0x28, Insert = 0x2D, Delete = 0x2E, KeyC = 0x43, KeyV = 0x56, F2 = 0x71, F7 = 0x76,
    Control = 0x11,
};

// Two pages: 0 with the prompt "C>", 1 without a prompt. Lines typed are recorded;
// "out" answers with the configured lines.
class FakeWindow final : public ConsoleWin32 {
public:
    std::string GetPrompt(int32_t page) override { return page == 0 ? "C>" : ""; }
    ConsoleLines GetWelcomeText(int32_t page) override { return page == 0 ? ConsoleLines{"Welcome"} : ConsoleLines{}; }
    bool GetPageInfo(int32_t page, std::string& title, bool& fixed) override
    {
        if (page > 2)
            return false;
        title = "Page " + std::to_string(page);
        fixed = page == 2;
        return true;
    }
    ConsoleLines ExecuteLine(int32_t page, const std::string& line) override
    {
        executed.emplace_back(page, line);
        return answer;
    }
    std::string GetKeyText(int32_t, int32_t key, bool down) override
    {
        return down && key == F7 ? "ml ram $0400" : std::string();
    }
    bool HandleKey(int32_t, int32_t, bool) override { return false; }
    bool HandleChar(int32_t, uint32_t) override { return false; }
    void RefreshPage(int32_t) override {}

    std::vector<std::pair<int32_t, std::string>> executed;
    ConsoleLines answer;
};

struct Rig {
    explicit Rig(int32_t columns = 20, int32_t rows = 5)
    {
        auto owned = std::make_unique<CellScreen>(columns, rows);
        screen = owned.get();
        window.Create(std::move(owned));
    }
    ConsoleWindowModel& model() { return *screen->model; }
    std::pair<int32_t, int32_t> cursor()
    {
        int32_t c, r;
        model().GetCursor(model().GetCurrentPage(), c, r);
        return {c, r};
    }
    FakeWindow window;
    CellScreen* screen;
};

using Cursor = std::pair<int32_t, int32_t>;

TEST(ConsoleWindowModel, PagesGetTheirWelcomePromptAndGeometry)
{
    Rig rig(30, 6);
    EXPECT_EQ(rig.screen->Row(0, 0), "Welcome");
    EXPECT_EQ(rig.screen->Row(0, 1), "C>");
    EXPECT_EQ(rig.cursor(), Cursor(3, 1));
    int32_t columns, rows, left, top, right, bottom;
    // Ten window heights: the window shows rows 0 to 5 of 10 * 5 + 1 rows.
    rig.model().GetPageSize(0, columns, rows);
    EXPECT_EQ(Cursor(columns, rows), Cursor(30, 51));
    ASSERT_TRUE(rig.model().GetWindowRect(0, left, top, right, bottom));
    EXPECT_EQ(Cursor(right - left, bottom - top), Cursor(29, 5));
    // The fixed page stays within 120 x 50 and its window within the page.
    Rig wide(200, 80);
    wide.model().GetPageSize(2, columns, rows);
    EXPECT_EQ(Cursor(columns, rows), Cursor(120, 50));
    ASSERT_TRUE(wide.model().GetWindowRect(2, left, top, right, bottom));
    EXPECT_EQ(Cursor(right, bottom), Cursor(119, 49));
    // A one-cell terminal still makes pages; nothing goes negative.
    Rig tiny(1, 1);
    tiny.model().GetPageSize(0, columns, rows);
    EXPECT_EQ(Cursor(columns, rows), Cursor(1, 1));
    tiny.screen->Type("abc");
    tiny.screen->Press(Return);
    EXPECT_EQ(tiny.cursor(), Cursor(0, 0));
}

TEST(ConsoleWindowModel, EditorKeys)
{
    Rig rig;
    CellScreen& s = *rig.screen;
    s.Type("abc");
    EXPECT_EQ(s.Row(0, 1), "C> abc");
    s.Press(Home);  // to column 0 (the row starts with text)
    EXPECT_EQ(rig.cursor(), Cursor(0, 1));
    s.Type("X");  // insert mode: the rest moves right
    EXPECT_EQ(s.Row(0, 1), "XC> abc");
    s.Press(Insert);
    EXPECT_FALSE(rig.model().IsInsertMode(0));
    s.Type("Y");  // overwrite
    EXPECT_EQ(s.Row(0, 1), "XY> abc");
    s.Press(End);  // right of the text: the row's last column, then back to the text's end
    EXPECT_EQ(rig.cursor(), Cursor(19, 1));
    s.Press(End);
    EXPECT_EQ(rig.cursor(), Cursor(6, 1));
    s.Press(Backspace);  // the character before the cursor goes
    EXPECT_EQ(s.Row(0, 1), "XY> ac");
    s.Press(Home);
    s.Press(Delete);  // the cell at the cursor goes
    EXPECT_EQ(s.Row(0, 1), "Y> ac");
    s.Press(Backspace);  // at column 0: nothing
    EXPECT_EQ(s.Row(0, 1), "Y> ac");
    EXPECT_EQ(rig.cursor(), Cursor(0, 1));

    // Left at (0, 0) goes to the end of the text on row 0.
    s.Press(Up);
    s.Press(Left);
    EXPECT_EQ(rig.cursor(), Cursor(6, 0));  // "Welcome" ends in column 6
    // Shift+Delete removes the cursor's row; Shift+Return opens one.
    s.Press(Down);
    rig.model().OnKey(Shift, true, 0);
    s.Press(Delete);
    rig.model().OnKey(Shift, false, 0);
    EXPECT_EQ(s.Row(0, 0), "Welcome");
    EXPECT_EQ(s.Row(0, 1), "");
    s.Press(Up);
    rig.model().OnKey(Shift, true, 0);
    s.Press(Return);
    rig.model().OnKey(Shift, false, 0);
    // The cursor stays with its text, so no prompt is written on the new row.
    EXPECT_EQ(s.Row(0, 0), "");
    EXPECT_EQ(s.Row(0, 1), "Welcome");
    EXPECT_EQ(rig.cursor(), Cursor(6, 1));
    EXPECT_TRUE(rig.window.executed.empty());
}

TEST(ConsoleWindowModel, TypingAtTheLastCellWrapsOnTheSameRowWithoutScrolling)
{
    Rig rig(10, 2);  // a page of 11 rows
    CellScreen& s = *rig.screen;
    rig.model().PrintLines(0, std::string(9 * 10, 'x'));  // fills rows 1..9, cursor on row 10
    rig.model().SetCaret(9, 10);
    rig.model().WriteCells("   abc", 0, 10, -1);
    s.Type("Z");
    EXPECT_EQ(rig.cursor(), Cursor(3, 10));  // the first non-blank column of the last row
    EXPECT_EQ(s.Row(0, 10), "   abc   Z");
    EXPECT_EQ(s.Row(0, 0), "Welcome");  // nothing scrolled
}

TEST(ConsoleWindowModel, ReturnRunsTheRowAndWritesTheAnswer)
{
    Rig rig;
    CellScreen& s = *rig.screen;
    rig.model().WriteCells("9> old", 0, 4, -1);
    s.Type("m 1000");
    rig.window.answer = {"a line longer than twenty cells is cut", "second"};
    s.Press(Return);
    ASSERT_EQ(rig.window.executed.size(), 1u);
    EXPECT_EQ(rig.window.executed[0], std::make_pair(0, std::string("C> m 1000")));
    EXPECT_EQ(s.Row(0, 2), "a line longer than t");
    EXPECT_EQ(s.Row(0, 3), "second");
    // The row after the output names another page's prompt: it is re-addressed.
    EXPECT_EQ(s.Row(0, 4), "C> old");
    EXPECT_EQ(rig.cursor(), Cursor(3, 4));

    // A blank row goes whole (a line without words); the next row gets the prompt.
    rig.window.answer.clear();
    rig.model().SetCaret(0, 5);
    s.Press(Return);
    EXPECT_EQ(rig.window.executed.back().second, std::string(20, ' '));
    EXPECT_EQ(s.Row(0, 6), "C>");
    EXPECT_EQ(rig.cursor(), Cursor(3, 6));

    // A key text goes over the whole row; the cursor stays.
    s.Type("zz");
    s.Press(F7);
    EXPECT_EQ(s.Row(0, 6), "ml ram $0400");
    EXPECT_EQ(rig.cursor(), Cursor(5, 6));
}

TEST(ConsoleWindowModel, PrintLinesWrapsAndColours)
{
    Rig rig(10, 3);
    ConsoleWindowModel& m = rig.model();
    // Foreground escapes colour the cells; ESC '[' with another byte shows it; a
    // lone ESC is dropped; every wrapped row starts in the normal colour.
    m.PrintLines(1, "ab" + Attr(0x19) + "cd\x1b[~\x1bx" + std::string(6, 'y') + "z");
    EXPECT_EQ(rig.screen->Row(1, 0), "abcd~xyyyy");
    EXPECT_EQ(rig.screen->Row(1, 1), "yyz");
    EXPECT_EQ(m.GetCell(1, 1, 0).attribute, 7);
    EXPECT_EQ(m.GetCell(1, 2, 0).attribute, 12);  // bright red
    EXPECT_EQ(m.GetCell(1, 9, 0).attribute, 12);
    EXPECT_EQ(m.GetCell(1, 0, 1).attribute, 7);
    int32_t c, r;
    m.GetCursor(1, c, r);
    EXPECT_EQ(Cursor(c, r), Cursor(0, 2));
    // An empty text still makes a row.
    m.PrintLines(1, "");
    m.GetCursor(1, c, r);
    EXPECT_EQ(r, 3);
    // Past the page's end the page scrolls; the cursor stays on the last row.
    for (int i = 0; i < 30; ++i)
        m.PrintLines(1, "line " + std::to_string(i));
    m.GetCursor(1, c, r);
    EXPECT_EQ(Cursor(c, r), Cursor(0, 20));
    EXPECT_EQ(rig.screen->Row(1, 19), "line 29");
    // What the renderer sees follows the cursor.
    ConsoleFrame frame;
    m.ShowPage(1);
    m.GetFrame(frame, 10, 3);
    EXPECT_EQ(frame.cursorRow, 2);
    EXPECT_EQ(frame.cells[10].character, 'l');  // "line 29" on the window's middle row
}

TEST(ConsoleWindowModel, WriteCellsSetsForegroundAndBackgroundNibbles)
{
    Rig rig(12, 3);
    ConsoleWindowModel& m = rig.model();
    m.ShowPage(1);
    m.WriteCells(Attr(0x27) + Attr(0x10) + "ab" + Attr(0x1A) + "c", 2, 0, 6);
    EXPECT_EQ(rig.screen->Row(1, 0), "  abc");
    EXPECT_EQ(m.GetCell(1, 2, 0).attribute, 0x70);  // black on grey
    EXPECT_EQ(m.GetCell(1, 4, 0).attribute, 0x7A);  // bright green on grey
    EXPECT_EQ(m.GetCell(1, 7, 0).attribute, 0x7A);  // padding in the last attribute
    EXPECT_EQ(m.GetCell(1, 8, 0).attribute, 7);     // past the width
    // Never past the right edge.
    m.WriteCells("0123456789", 8, 1, 20);
    EXPECT_EQ(rig.screen->Row(1, 1), "        0123");
    int32_t c, r;
    m.GetCursor(1, c, r);
    EXPECT_EQ(Cursor(c, r), Cursor(0, 0));  // the cursor did not move
}

TEST(ConsoleWindowModel, RowsAreReadWholeOnAWideTerminal)
{
    Rig rig(300, 5);
    rig.screen->Type(std::string(280, 'a') + "end");
    rig.screen->Press(Return);
    ASSERT_EQ(rig.window.executed.size(), 1u);
    EXPECT_EQ(rig.window.executed[0].second, "C> " + std::string(280, 'a') + "end");
}

// The four selection modes: highlight (both intensity bits inverted) and copy.
TEST(ConsoleWindowModel, SelectionModesHighlightAndCopy)
{
    struct Step {
        const char* name;
        bool block;
        bool mouse;
    };
    const Step steps[] = {
        {"keyboard stream", false, false},
        {"keyboard block", true, false},
        {"mouse stream", false, true},
        {"mouse block", true, true},
    };
    for (const Step& step : steps) {
        Rig rig(5, 4);
        ConsoleWindowModel& m = rig.model();
        m.ShowPage(1);
        m.WriteCells("abcde", 0, 0, -1);
        m.WriteCells("ab" + Attr(0x1C) + "cde", 0, 1, -1);
        m.WriteCells("abcde", 0, 2, -1);
        // From (2, 0) to (1, 1), by keys or by dragging the mouse.
        if (step.mouse) {
            m.OnMouse(true, 2, 0, step.block);
            m.OnMouse(true, 1, 1, step.block);
            m.OnMouse(false, 1, 1, step.block);
        } else {
            m.SetCaret(2, 0);
            const int32_t modifier = step.block ? Alt : Shift;
            m.OnKey(modifier, true, 0);
            rig.screen->Press(Down);
            rig.screen->Press(Left);
            m.OnKey(modifier, false, 0);
        }
        EXPECT_EQ(m.GetSelectionMode(), step.block ? (step.mouse ? 4 : 2) : (step.mouse ? 3 : 1)) << step.name;
        // Stream: (2..4, 0) and (0..1, 1) in reading order; block: columns 1..2 of
        // rows 0..1.
        EXPECT_EQ(m.GetCell(1, 1, 0).attribute, step.block ? 0x8F : 7) << step.name;
        EXPECT_EQ(m.GetCell(1, 2, 0).attribute, 0x8F) << step.name;
        EXPECT_EQ(m.GetCell(1, 4, 0).attribute, step.block ? 7 : 0x8F) << step.name;
        EXPECT_EQ(m.GetCell(1, 0, 1).attribute, step.block ? 7 : 0x8F) << step.name;
        EXPECT_EQ(m.GetCell(1, 2, 1).attribute, step.block ? 0x81 : 9) << step.name;  // 0x09 bright blue -> 0x81
        m.CopySelection();
        EXPECT_EQ(m.GetClipboard(), step.block ? "bc\nbc" : "cde\nab") << step.name;
        // A plain key ends the selection and puts the attributes back.
        if (!step.mouse) {
            rig.screen->Press(Right);
            EXPECT_EQ(m.GetSelectionMode(), 0) << step.name;
            EXPECT_EQ(m.GetCell(1, 2, 1).attribute, 9) << step.name;
        }
    }
}

// A page that scrolled keeps its rows in a ring: a selection on it highlights, copies
// and puts back the cells of the rows shown, each with its own colour.
TEST(ConsoleWindowModel, ASelectionOnAScrolledPageKeepsEachRowsColours)
{
    Rig rig(5, 4);  // pages of 31 rows
    ConsoleWindowModel& m = rig.model();
    m.ShowPage(1);
    for (int i = 10; i < 50; ++i)
        m.PrintLines(1, (i == 48 ? Attr(0x1C) : std::string()) + "row" + std::to_string(i));
    ASSERT_EQ(rig.screen->Row(1, 28), "row48");
    ASSERT_EQ(rig.screen->Row(1, 0), "row20");
    // The mouse points at window rows: the window follows the cursor.
    ConsoleFrame frame;
    m.GetFrame(frame, 5, 4);
    int32_t c, r;
    m.GetCursor(1, c, r);
    const int32_t top = r - frame.cursorRow;
    ASSERT_TRUE(top <= 28 && 30 - top < 4) << top;
    m.OnMouse(true, 3, 28 - top, false);
    m.OnMouse(true, 1, 29 - top, false);
    m.OnMouse(false, 1, 29 - top, false);
    EXPECT_EQ(m.GetCell(1, 2, 28).attribute, 9);     // bright blue, not selected
    EXPECT_EQ(m.GetCell(1, 3, 28).attribute, 0x81);  // bright blue, selected
    EXPECT_EQ(m.GetCell(1, 1, 29).attribute, 0x8F);
    EXPECT_EQ(m.GetCell(1, 2, 29).attribute, 7);
    m.CopySelection();
    EXPECT_EQ(m.GetClipboard(), "48\nro");
    m.OnMouse(true, 0, 30 - top, false);  // a click elsewhere ends it
    m.OnMouse(false, 0, 30 - top, false);
    EXPECT_EQ(m.GetCell(1, 3, 28).attribute, 9);
    EXPECT_EQ(m.GetCell(1, 1, 29).attribute, 7);
}

TEST(ConsoleWindowModel, StreamSelectionDraggedRightToLeftCopiesTheHighlightedCells)
{
    Rig rig(12, 3);
    ConsoleWindowModel& m = rig.model();
    m.ShowPage(1);
    m.WriteCells("0123456789", 0, 0, -1);
    m.OnMouse(true, 7, 0, false);
    m.OnMouse(true, 3, 0, false);
    m.OnMouse(false, 3, 0, false);
    m.CopySelection();
    EXPECT_EQ(m.GetClipboard(), "34567");
    // A click elsewhere ends it.
    m.OnMouse(true, 0, 2, false);
    m.OnMouse(false, 0, 2, false);
    EXPECT_EQ(m.GetCell(1, 5, 0).attribute, 7);
}

TEST(ConsoleWindowModel, CopyWithoutSelectionAndPaste)
{
    Rig rig(12, 4);
    ConsoleWindowModel& m = rig.model();
    m.ShowPage(1);
    m.WriteCells("  word  ", 0, 0, -1);
    m.SetCaret(0, 0);
    m.OnKey(Control, true, 0);
    rig.screen->Press(KeyC);
    m.OnKey(Control, false, 0);
    EXPECT_EQ(m.GetClipboard(), "word");
    // A blank row leaves the clipboard as it was.
    m.SetCaret(0, 1);
    m.CopySelection();
    EXPECT_EQ(m.GetClipboard(), "word");
    // a, b, CR, LF, c, d at column 5: the second row starts at the paste column too.
    m.SetCaret(5, 1);
    m.PasteText("ab\r\ncd");
    EXPECT_EQ(rig.screen->Row(1, 1), "     ab");
    EXPECT_EQ(rig.screen->Row(1, 2), "     cd");
    // Ctrl+V pastes the window's clipboard; a tab moves three cells.
    m.SetCaret(0, 3);
    m.PasteText("\tx");
    EXPECT_EQ(rig.screen->Row(1, 3), "   x");
    m.OnKey(Control, true, 0);
    rig.screen->Press(KeyV);
    m.OnKey(Control, false, 0);
    EXPECT_EQ(rig.screen->Row(1, 3), "   xword");
}

TEST(ConsoleWindowModel, ClearPageBlanksItAndSwitchingPagesEndsASelection)
{
    Rig rig(10, 3);
    ConsoleWindowModel& m = rig.model();
    rig.screen->Type("abc");
    m.OnKey(Shift, true, 0);
    rig.screen->Press(Left);
    m.OnKey(Shift, false, 0);
    EXPECT_EQ(m.GetSelectionMode(), 1);
    m.ShowPage(1);
    EXPECT_EQ(m.GetSelectionMode(), 0);
    EXPECT_EQ(m.GetCell(0, 5, 1).attribute, 7);
    m.ClearPage(0);
    EXPECT_EQ(rig.screen->Row(0, 0), "C>");
    EXPECT_EQ(rig.screen->Row(0, 1), "");
    int32_t c, r;
    m.GetCursor(0, c, r);
    EXPECT_EQ(Cursor(c, r), Cursor(3, 0));
}

TEST(ConsoleWindowModel, ResizeKeepsTheRowsUpToTheCursor)
{
    Rig rig(20, 5);  // pages of 41 rows
    ConsoleWindowModel& m = rig.model();
    for (int i = 0; i < 60; ++i)
        m.PrintLines(0, "line " + std::to_string(i));
    m.Resize(8, 3);  // 21 rows of 8 columns
    int32_t columns, rows, c, r, left, top, right, bottom;
    m.GetPageSize(0, columns, rows);
    EXPECT_EQ(Cursor(columns, rows), Cursor(8, 21));
    m.GetCursor(0, c, r);
    EXPECT_EQ(Cursor(c, r), Cursor(0, 20));
    EXPECT_EQ(rig.screen->Row(0, 19), "line 59");
    EXPECT_EQ(rig.screen->Row(0, 0), "line 40");
    ASSERT_TRUE(m.GetWindowRect(0, left, top, right, bottom));
    EXPECT_EQ(Cursor(right, bottom), Cursor(7, 2));
    // The full-screen page got another size: it is blank for its redraw.
    m.GetPageSize(2, columns, rows);
    EXPECT_EQ(Cursor(columns, rows), Cursor(8, 21));
}

TEST(ConsoleWindowModelThread, PrintsFromAnotherThreadWhileTyping)
{
    Rig rig(40, 10);
    std::thread printer([&] {
        for (int i = 0; i < 500; ++i)
            rig.window.PrintLines(1, "trace line " + std::to_string(i));
    });
    for (int i = 0; i < 200; ++i) {
        rig.screen->Type("x");
        ConsoleFrame frame;
        rig.model().GetFrame(frame, 40, 10);
    }
    printer.join();
    int32_t c, r;
    rig.model().GetCursor(1, c, r);
    EXPECT_EQ(Cursor(c, r), Cursor(0, 90));  // the page's last row
    EXPECT_EQ(rig.screen->Row(1, 89), "trace line 499");
    EXPECT_EQ(rig.screen->Row(0, 1), "C> " + std::string(200, 'x').substr(0, 37));
}

}  // namespace
