// ConsoleTerminalScreen: the console window on the terminal the program runs in.
// The pages live in a ConsoleWindowModel; an input thread decodes the terminal's
// bytes into keys (each followed by its release, which terminals do not report),
// mouse reports and pastes; a render thread draws the page in view with ANSI
// colours, sending only the cells that changed, at most about 60 frames a second,
// with the page title (OSC 2), the cursor shape (bar in insert mode, block in
// overwrite mode) and every copy (OSC 52).
//
// Keys terminals keep for themselves have second forms: Alt+1 to Alt+6 show the
// pages like F1 to F6, Alt+Return opens a row like Shift+Return.
//
// Threads: printing from any thread only changes cells; nobody waits for the
// terminal but the render thread, so a slow reader slows the frames, not the
// emulation. A hang-up of the terminal is the window's close event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "monitor/ConsoleWindowModel.h"
#include "monitor/IConsoleScreen.h"
#include "platform/TerminalPosix.h"

namespace zarn::platform {
struct TerminalEvent;
}

class ConsoleTerminalScreen final : public IConsoleScreen {
public:
    static constexpr int32_t MaxFramesPerSecond = 60;

    ConsoleTerminalScreen(int inputFd, int outputFd);
    ~ConsoleTerminalScreen() override;

    // False when the descriptors are not a terminal that can be taken over.
    bool Open(ConsoleWin32& window) override;
    void Close() override;
    void ShowPage(int32_t page) override;
    int32_t GetCurrentPage() const override;
    void PrintLines(int32_t page, const std::string& text, bool mayWait) override;
    void WriteCells(const std::string& text, int32_t column, int32_t row, int32_t width) override;
    void ClearPage(int32_t page) override;
    void SetCaret(int32_t column, int32_t row) override;
    bool GetWindowRect(int32_t page, int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const override;

    ConsoleWindowModel* GetModel() const { return model_.get(); }
    uint64_t GetFrameCount() const { return frames_.load(std::memory_order_relaxed); }

    // The ANSI text that turns the `shown` cells into `frame` (everything when
    // `full`); empty when nothing differs. Shared with the tests.
    static std::string DrawFrame(const ConsoleFrame& frame, const ConsoleFrame* shown, bool full);

private:
    void readInput();
    void dispatch(const zarn::platform::TerminalEvent& event);
    void render();

    const int inputFd_;
    const int outputFd_;
    ConsoleWin32* window_ = nullptr;
    std::unique_ptr<ConsoleWindowModel> model_;
    zarn::platform::TerminalPosix terminal_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> opened_{false};
    std::atomic<bool> resized_{false};
    std::atomic<int32_t> columns_{80};
    std::atomic<int32_t> rows_{24};
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> bytes_{0};
    std::chrono::steady_clock::time_point openedAt_;
    std::thread input_;
    std::thread renderer_;
};
