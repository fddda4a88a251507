// ConsoleWin32: the console window as the monitor sees it. A window has up to eight
// pages; what each page is and what a typed line does is asked of the virtual
// operations, which Console implements. Showing the pages and reading the input is
// the business of the screen the window is created with (IConsoleScreen): the
// line-mode front end on standard input and output, or a terminal window.
//
// Threads: the screen's input thread calls the operations; PrintLines comes from
// any thread, the emulation thread included, and never blocks there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "monitor/ConsoleLine.h"
#include "monitor/IConsoleScreen.h"

class ConsoleWin32 {
public:
    static constexpr int32_t MaxPages = 8;

    ConsoleWin32() = default;
    virtual ~ConsoleWin32();
    ConsoleWin32(const ConsoleWin32&) = delete;
    ConsoleWin32& operator=(const ConsoleWin32&) = delete;

    // --- the page operations, in the window's order ---
    // The window is being closed by its user.
    virtual void OnClose() {}
    virtual std::string GetPrompt(int32_t page) = 0;
    virtual ConsoleLines GetWelcomeText(int32_t page) = 0;
    // False for a page that does not exist; `fixedSize` marks the debugger's page.
    virtual bool GetPageInfo(int32_t page, std::string& title, bool& fixedSize) = 0;
    virtual ConsoleLines ExecuteLine(int32_t page, const std::string& line) = 0;
    // The text a key puts on the input line (empty: the key is not handled).
    virtual std::string GetKeyText(int32_t page, int32_t virtualKey, bool down) = 0;
    virtual bool HandleKey(int32_t page, int32_t virtualKey, bool down) = 0;
    virtual bool HandleChar(int32_t page, uint32_t character) = 0;
    virtual void RefreshPage(int32_t page) = 0;

    // --- the window ---
    // Takes the screen and opens it; false (screen dropped) when it cannot be used.
    bool Create(std::unique_ptr<IConsoleScreen> screen);
    // Ends the screen's input and writes out its pending output; the pages keep
    // their state. Nothing is shown afterwards.
    void Close();
    void ShowPage(int32_t page);
    int32_t GetCurrentPage() const;
    // Appends a text to a page (-1: the current page).
    void PrintLines(int32_t page, const std::string& text);
    // Full-screen pages: a run of cells on the current page (width -1: the text
    // only, else padded with blanks to `width` cells); the cursor does not move.
    void WriteCells(const std::string& text, int32_t column, int32_t row, int32_t width);
    void ClearPage(int32_t page);
    void SetCaret(int32_t column, int32_t row);
    // The page's visible window (inclusive edges); false without a screen of cells.
    bool GetWindowRect(int32_t page, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;

protected:
    // Whether the calling thread may wait for a slow reader of the output; the
    // emulation thread may not.
    virtual bool MayWaitForOutput() const { return true; }

private:
    std::unique_ptr<IConsoleScreen> ownedScreen_;
    std::atomic<IConsoleScreen*> screen_{nullptr};  // set while the screen is open
};
