// ConsoleWindowModel: the console window without any I/O. Up to eight pages of
// character cells with a 16-bit attribute each (low nibble foreground, high nibble
// background; bits 1 blue, 2 green, 4 red, 8 intensity), a cursor per page, insert
// mode, ten screens of scroll-back, the screen editor's keys, selection, copy and
// paste. What a page is and what a line does it asks of the window's page
// operations (ConsoleWin32). A terminal screen feeds it keys and draws its frames.
//
// Geometry: the visible window is the terminal (columns x rows); a page is as wide
// as the window and ten window heights tall, the debugger's fixed page at most
// 120 x 50. The window follows the cursor up and down the page.
//
// Threads: one lock around every page write and edit. The input thread calls the
// key, mouse and paste entries; PrintLines and WriteCells come from any thread,
// the emulation thread included. The page operations are never called with the
// lock held (a command may print, and the emulation thread prints while it waits).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class ConsoleWin32;

// Appends one character in UTF-8.
void AppendUtf8(std::string& out, uint32_t character);

struct ConsoleCell {
    uint32_t character = ' ';
    uint16_t attribute = 7;
    bool operator==(const ConsoleCell& other) const
    {
        return character == other.character && attribute == other.attribute;
    }
    bool operator!=(const ConsoleCell& other) const { return !(*this == other); }
};

// What the renderer draws: the visible part of the current page.
struct ConsoleFrame {
    int32_t columns = 0;
    int32_t rows = 0;
    std::vector<ConsoleCell> cells;  // rows x columns
    int32_t cursorColumn = 0;        // in the window
    int32_t cursorRow = 0;
    bool cursorVisible = true;
    bool insertMode = true;
    std::string title;
    uint64_t copyCount = 0;  // copies so far; the clipboard text of the last one
    std::string clipboard;
};

class ConsoleWindowModel {
public:
    static constexpr int32_t MaxPages = 8;
    static constexpr int32_t FixedMaxColumns = 120;
    static constexpr int32_t FixedMaxRows = 50;
    static constexpr int32_t MaxCellRun = 1024;
    enum SelectionMode : int32_t { SelectNone, SelectKeyboardStream, SelectKeyboardBlock, SelectMouseStream,
                                   SelectMouseBlock };

    explicit ConsoleWindowModel(ConsoleWin32& window);
    ConsoleWindowModel(const ConsoleWindowModel&) = delete;
    ConsoleWindowModel& operator=(const ConsoleWindowModel&) = delete;

    // Builds the pages for a window of columns x rows, prints each page's welcome
    // text and prompt and shows page 0.
    void Create(int32_t columns, int32_t rows);
    // The terminal changed its size: pages are rebuilt keeping their text (the rows
    // around the cursor), and the page in view is refreshed.
    void Resize(int32_t columns, int32_t rows);

    void ShowPage(int32_t page);
    int32_t GetCurrentPage() const;

    // --- output (any thread) ---
    // Appends a text to a page (-1: the current page), wrapping long rows.
    void PrintLines(int32_t page, const std::string& text);
    // A run of cells on the current page; the cursor does not move.
    void WriteCells(const std::string& text, int32_t column, int32_t row, int32_t width);
    // Every cell of the page blank, the cursor top left, the prompt written.
    void ClearPage(int32_t page);
    // Moves the current page's cursor (a control's caret).
    void SetCaret(int32_t column, int32_t row);
    // The page's visible window as cell coordinates (inclusive); false for none.
    bool GetWindowRect(int32_t page, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;

    // --- input (the input thread) ---
    // One key edge with the character it types (0: none).
    void OnKey(int32_t virtualKey, bool down, uint32_t character);
    // The mouse at a window cell with the left button's state; Alt held makes a
    // block selection.
    void OnMouse(bool leftButton, int32_t column, int32_t windowRow, bool alt);
    void CopySelection();
    // Ctrl+V: pastes the window's own clipboard.
    void PasteClipboard();
    // Pastes a text (a terminal's bracketed paste).
    void PasteText(const std::string& text);

    // --- reading (the renderer and tests) ---
    // Counts every change; a reader polls it (no writer waits to wake a reader).
    uint64_t GetVersion() const;
    void GetFrame(ConsoleFrame& frame, int32_t columns, int32_t rows) const;
    std::string ReadRow(int32_t page, int32_t row) const;
    ConsoleCell GetCell(int32_t page, int32_t column, int32_t row) const;
    void GetCursor(int32_t page, int32_t& column, int32_t& row) const;
    void GetPageSize(int32_t page, int32_t& columns, int32_t& rows) const;
    bool IsInsertMode(int32_t page) const;
    int32_t GetSelectionMode() const;
    std::string GetClipboard() const;

private:
    struct Page {
        bool exists = false;
        bool fixed = false;
        int32_t width = 0;
        int32_t height = 0;
        std::vector<ConsoleCell> cells;
        int32_t column = 0;
        int32_t row = 0;
        int32_t windowWidth = 0;   // as read when the page was made (or resized)
        int32_t windowHeight = 0;
        int32_t viewTop = 0;       // first page row in the window
        bool insert = true;
        std::string title;
        std::string prompt;
        // The rows are a ring: scrolling moves `top` on instead of moving every cell of
        // the scroll-back (a trace line each instruction scrolls the page).
        int32_t top = 0;  // the stored row that shows as page row 0
        size_t index(int32_t c, int32_t r) const
        {
            const int32_t stored = r + top >= height ? r + top - height : r + top;
            return static_cast<size_t>(stored) * width + c;
        }
        ConsoleCell& at(int32_t c, int32_t r) { return cells[index(c, r)]; }
        const ConsoleCell& at(int32_t c, int32_t r) const { return cells[index(c, r)]; }
    };
    struct Selection {
        int32_t mode = SelectNone;
        int32_t page = -1;
        int32_t anchorColumn = 0, anchorRow = 0, endColumn = 0, endRow = 0;
        std::vector<uint16_t> saved;  // the page's attributes while a selection exists
    };

    // All of these run with lock_ held.
    Page* pageLocked(int32_t page);
    const Page* pageLocked(int32_t page) const;
    void changed();
    void followCursor(Page& p);
    void clamp(Page& p, bool scroll);
    void scrollUp(Page& p, int32_t rows);
    int32_t firstNonBlank(const Page& p, int32_t row) const;
    int32_t lastNonBlank(const Page& p, int32_t row) const;
    std::string readRowLocked(const Page& p, int32_t row) const;
    void writeRowLocked(Page& p, const std::string& text);
    void writePromptLocked(Page& p);
    void printLocked(Page& p, const std::string& text);
    void putCharLocked(Page& p, uint32_t character);
    void advanceLocked(Page& p);
    void buildPage(Page& p, int32_t columns, int32_t rows);

    // Key handling: true when the key was consumed.
    bool handleConsoleKey(int32_t key, bool down);
    bool tableKeyLocked(Page& p, int32_t key, bool down, bool& execute);
    void executeRow();
    void updateSelectionLocked(bool mouse);
    void endSelectionLocked();
    void drawSelectionLocked(Page& p);
    bool selectedLocked(int32_t column, int32_t row) const;
    void pasteLocked(Page& p, const std::string& text);

    ConsoleWin32& window_;
    mutable std::mutex lock_;
    uint64_t version_ = 0;
    Page pages_[MaxPages];
    int32_t current_ = 0;
    int32_t columns_ = 80;
    int32_t rows_ = 24;
    bool shift_ = false;
    bool alt_ = false;
    bool ctrl_ = false;
    bool mouseDown_ = false;
    Selection selection_;
    std::string clipboard_;
    uint64_t copyCount_ = 0;
};
