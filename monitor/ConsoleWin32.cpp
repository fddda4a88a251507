/*
 * Forwards the window's calls to the one screen it was created with, through an atomic pointer
 * that is null until Create succeeds and again after Close. Each call loads the pointer once and
 * uses that copy, so a concurrent Close cannot null it between test and use. Without a screen,
 * actions do nothing and queries answer 0 or false.
 */
#include "monitor/ConsoleWin32.h"

ConsoleWin32::~ConsoleWin32()
{
    Close();
}

bool ConsoleWin32::Create(std::unique_ptr<IConsoleScreen> screen)
{
    // A window takes one screen in its life: ownedScreen_ outlives Close, so a later Create is
    // refused too.
    if (!screen || ownedScreen_)
        return false;
    if (!screen->Open(*this))
        return false;
    // Published after Open has succeeded; calls through the window during Open find no screen.
    ownedScreen_ = std::move(screen);
    screen_.store(ownedScreen_.get());
    return true;
}

void ConsoleWin32::Close()
{
    // The screen object stays until the window goes: a print that raced with the
    // close still finds it, and the closed screen drops the text.
    screen_.store(nullptr);
    if (ownedScreen_)
        ownedScreen_->Close();
}

void ConsoleWin32::ShowPage(int32_t page)
{
    if (IConsoleScreen* screen = screen_.load())
        screen->ShowPage(page);
}

int32_t ConsoleWin32::GetCurrentPage() const
{
    IConsoleScreen* screen = screen_.load();
    return screen ? screen->GetCurrentPage() : 0;
}

void ConsoleWin32::PrintLines(int32_t page, const std::string& text)
{
    if (IConsoleScreen* screen = screen_.load())
        screen->PrintLines(page < 0 ? screen->GetCurrentPage() : page, text, MayWaitForOutput());
}

void ConsoleWin32::WriteCells(const std::string& text, int32_t column, int32_t row, int32_t width)
{
    if (IConsoleScreen* screen = screen_.load())
        screen->WriteCells(text, column, row, width);
}

void ConsoleWin32::ClearPage(int32_t page)
{
    if (IConsoleScreen* screen = screen_.load())
        screen->ClearPage(page);
}

void ConsoleWin32::SetCaret(int32_t column, int32_t row)
{
    if (IConsoleScreen* screen = screen_.load())
        screen->SetCaret(column, row);
}

bool ConsoleWin32::GetWindowRect(int32_t page, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const
{
    IConsoleScreen* screen = screen_.load();
    return screen && screen->GetWindowRect(page, left, top, right, bottom);
}
