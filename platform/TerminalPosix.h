// TerminalPosix: the terminal the program runs in, taken over as a full-screen
// window. Open puts it in raw mode (no echo, no line input, no signals from keys,
// so Ctrl+C reaches the program as a key), switches to the alternate screen and
// turns on mouse reports (SGR) and bracketed paste; Close undoes all of it.
//
// The terminal is also put back when the process ends at exit, by SIGINT or
// SIGTERM taken without a handler of the program's own, or by a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the handler restores the saved mode
// and screen and lets the signal go on. SIGWINCH and SIGHUP are reported to Read.
//
// Threads: one reader (Read), one writer (Write); Interrupt and Close from any
// thread. Only one terminal is open in a process at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zarn::platform {

class TerminalPosix {
public:
    enum class ReadResult { Data, Timeout, Resized, HangUp, Interrupted, Failed };

    TerminalPosix() = default;
    ~TerminalPosix();
    TerminalPosix(const TerminalPosix&) = delete;
    TerminalPosix& operator=(const TerminalPosix&) = delete;

    // True when both descriptors are terminals.
    static bool IsTerminal(int inputFd, int outputFd);

    // False (nothing changed) when the input is not a terminal or its mode cannot
    // be read or set, or another terminal is open.
    bool Open(int inputFd, int outputFd);
    // Restores mode and screen; waits at most `limitMs` for a terminal that takes
    // no output. Safe to call twice.
    void Close(int32_t limitMs = 1000);
    bool IsOpen() const { return open_; }

    // Columns and rows now (80 x 24 when the terminal does not say).
    void GetSize(int32_t& columns, int32_t& rows) const;

    // Waits up to timeoutMs (-1: no limit) for input, a resize, a hang-up or
    // Interrupt. Data: the bytes are appended to `bytes`.
    ReadResult Read(std::string& bytes, int32_t timeoutMs);
    // Ends a Read that waits now and every later one.
    void Interrupt();

    // Writes all of the text unless `cancel` turns true or the terminal takes
    // nothing for `limitMs`; false when not all was written.
    bool Write(const std::string& text, const std::atomic<bool>* cancel, int32_t limitMs = 2000);

private:
    int inputFd_ = -1;
    int outputFd_ = -1;
    int wake_[2] = {-1, -1};
    bool open_ = false;
    std::atomic<bool> interrupted_{false};
};

}  // namespace zarn::platform
