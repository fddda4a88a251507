/*
 * Runs input lines on a thread of its own and queues what they return. Open starts that thread;
 * Close, also called by the destructor, stops it and then flushes the queue. The closing_ flag
 * ends the reading loop and silences later prints.
 */
#include "monitor/ConsoleLineScreen.h"

#include <chrono>

#include "monitor/ConsoleLine.h"
#include "monitor/ConsoleWin32.h"
#include "platform/OutputQueue.h"

namespace {

// How long closing waits for the output to drain into a slow reader.
constexpr std::chrono::milliseconds CloseFlushLimit{1000};

}  // namespace

ConsoleLineScreen::ConsoleLineScreen(int inputFd, zarn::platform::OutputQueue& output, int32_t page)
    : input_(inputFd), output_(output), page_(page)
{
}

ConsoleLineScreen::~ConsoleLineScreen()
{
    Close();
}

bool ConsoleLineScreen::Open(ConsoleWin32& window)
{
    if (reader_.joinable())
        return false;
    // Stored before the thread starts, because readLines uses it without a check.
    window_ = &window;
    reader_ = std::thread([this] { readLines(); });
    return true;
}

void ConsoleLineScreen::Close()
{
    // The first caller does the work; a later one returns at once.
    if (closing_.exchange(true))
        return;
    input_.Interrupt();
    // A thread can not join itself, so the join is skipped when a line run by the reader leads
    // here.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
        reader_.join();
    output_.Flush(CloseFlushLimit);
}

void ConsoleLineScreen::PrintLines(int32_t, const std::string& text, bool mayWait)
{
    if (closing_.load())
        return;
    std::string line = output_.IsTerminal() ? ConsoleEscapesToAnsi(text) : StripConsoleEscapes(text);
    line += '\n';
    if (mayWait)
        output_.PostWait(std::move(line), &closing_);
    else
        output_.Post(std::move(line));
}

void ConsoleLineScreen::readLines()
{
    std::string line;
    while (!closing_.load() && input_.ReadLine(line) == zarn::platform::LineInput::Result::Line) {
        const ConsoleLines lines = window_->ExecuteLine(page_, line);
        for (const std::string& output : lines)
            PrintLines(page_, output, true);
    }
}
