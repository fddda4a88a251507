// IConsoleScreen: what shows the console's pages and feeds it typed lines: the
// line-mode front end (ConsoleLineScreen) or a full-screen terminal window. The
// window base (ConsoleWin32) owns one and talks to it only through this interface.
#pragma once

#include <cstdint>
#include <string>

class ConsoleWin32;

class IConsoleScreen {
public:
    virtual ~IConsoleScreen() = default;

    // Builds the pages from the window's page operations and starts taking input on
    // a thread of the screen's own; false when the screen cannot be used.
    virtual bool Open(ConsoleWin32& window) = 0;
    // Ends the input (also while it waits for a key or line), waits for its thread
    // and writes out what is still pending. Later prints are dropped.
    virtual void Close() = 0;
    virtual void ShowPage(int32_t page) = 0;
    virtual int32_t GetCurrentPage() const = 0;
    // Appends one text to a page (-1: the current page). With mayWait false the call
    // never blocks (the emulation thread): text that does not fit is dropped.
    virtual void PrintLines(int32_t page, const std::string& text, bool mayWait) = 0;

    // Full-screen pages (a screen of cells; the line mode has none of these).
    // A run of cells on the current page; the cursor does not move.
    virtual void WriteCells(const std::string& /*text*/, int32_t /*column*/, int32_t /*row*/, int32_t /*width*/) {}
    // Every cell of the page blank, its cursor top left, its prompt written.
    virtual void ClearPage(int32_t /*page*/) {}
    // Moves the current page's cursor.
    virtual void SetCaret(int32_t /*column*/, int32_t /*row*/) {}
    // The page's visible window in cells (inclusive edges); false when there is none.
    virtual bool GetWindowRect(int32_t /*page*/, int32_t& /*left*/, int32_t& /*top*/, int32_t& /*right*/,
                               int32_t& /*bottom*/) const
    {
        return false;
    }
};
