// ConsoleLineScreen: the console without a full-screen window. Every line read from
// the input runs on one page (the C64's) through the window's ExecuteLine; the lines
// it returns and every line printed on any page go to the output queue, with colours
// on a terminal and without escapes elsewhere. The end of the input only stops the
// reading; the emulator runs on.
//
// Threads: one input thread of its own. Returned lines wait for room in the queue
// (a command's output is not dropped); prints that may not wait are dropped and
// counted by the queue when it is full.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "monitor/IConsoleScreen.h"
#include "platform/LineInput.h"

namespace zarn::platform {
class OutputQueue;
}

class ConsoleLineScreen final : public IConsoleScreen {
public:
    ConsoleLineScreen(int inputFd, zarn::platform::OutputQueue& output, int32_t page = 1);
    ~ConsoleLineScreen() override;

    bool Open(ConsoleWin32& window) override;
    void Close() override;
    void ShowPage(int32_t) override {}
    int32_t GetCurrentPage() const override { return page_; }
    void PrintLines(int32_t page, const std::string& text, bool mayWait) override;

private:
    void readLines();

    zarn::platform::LineInput input_;
    zarn::platform::OutputQueue& output_;
    const int32_t page_;
    ConsoleWin32* window_ = nullptr;
    std::atomic<bool> closing_{false};
    std::thread reader_;
};
