/*
 * Switches a terminal to raw mode with the alternate screen and mouse and paste reports, and puts
 * it back on Close, at exit or when an ending signal arrives. Signal handlers get no object, so
 * what they need sits in the file-wide `saved`, which allows one open terminal per process. Read
 * polls the input along with two pipes, one written by Interrupt and one by the signal handlers.
 * Whoever restores the terminal clears saved.active first, so that it is not restored twice.
 */
#include "platform/TerminalPosix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zarn::platform {

namespace {

// Alternate screen, SGR mouse with drag reports, bracketed paste.
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[0m\x1b[2J";
// The reverse, plus a visible default cursor and normal colours.
constexpr char LeaveSequence[] =
    "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";

// The position in this list is also the index into previousFatal, and EndSignals pairs with
// previousEnd in the same way.
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
const int EndSignals[] = {SIGINT, SIGTERM};

// What the handlers need, kept where a signal handler can reach it safely.
struct SavedTerminal {
    volatile sig_atomic_t active = 0;
    int inputFd = -1;
    int outputFd = -1;
    termios mode{};
    int signalPipe[2] = {-1, -1};
    volatile sig_atomic_t resized = 0;
    volatile sig_atomic_t hungUp = 0;
    struct sigaction previousFatal[std::size(FatalSignals)]{};
    struct sigaction previousEnd[std::size(EndSignals)]{};
    struct sigaction previousWinch{};
    struct sigaction previousHup{};
    // An atexit function cannot be taken back, so it is registered once however often a terminal
    // is opened.
    bool atExitRegistered = false;
};

SavedTerminal saved;

// Async-signal-safe: only tcsetattr and write.
void restoreNow()
{
    if (!saved.active)
        return;
    // Cleared before the work, so that a signal arriving in the middle does not start a second
    // restore.
    saved.active = 0;
    // TCSAFLUSH discards unread input, such as late mouse reports that a shell would take for
    // typing.
    tcsetattr(saved.inputFd, TCSAFLUSH, &saved.mode);
    ssize_t ignored = write(saved.outputFd, LeaveSequence, sizeof LeaveSequence - 1);
    (void)ignored;
}

void restoreAtExit()
{
    restoreNow();
}

void wakeReader()
{
    if (saved.signalPipe[1] >= 0) {
        const char c = 1;
        // The pipe does not block. If it is full, a wake is waiting in it already, so the result
        // can be ignored.
        ssize_t ignored = write(saved.signalPipe[1], &c, 1);
        (void)ignored;
    }
}

void onResize(int)
{
    // The interrupted code may be about to look at errno from its own call.
    const int keep = errno;
    saved.resized = 1;
    wakeReader();
    errno = keep;
}

void onHangUp(int)
{
    const int keep = errno;
    saved.hungUp = 1;
    wakeReader();
    errno = keep;
}

// The terminal goes back to normal, then the signal does what it did before.
void onEndingSignal(int number)
{
    restoreNow();
    for (size_t i = 0; i < std::size(FatalSignals); ++i)
        if (FatalSignals[i] == number)
            sigaction(number, &saved.previousFatal[i], nullptr);
    for (size_t i = 0; i < std::size(EndSignals); ++i)
        if (EndSignals[i] == number)
            sigaction(number, &saved.previousEnd[i], nullptr);
    // The signal is blocked while its handler runs, so this one stays pending until the return and
    // then meets the action put back above.
    raise(number);
}

void install(int number, void (*handler)(int), struct sigaction* previous)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART does not cover poll, which is why the loops in Read and Write handle EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, previous);
}

void closePipe(int (&fds)[2])
{
    for (int& fd : fds)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

bool makePipe(int (&fds)[2])
{
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        fds[0] = fds[1] = -1;
        return false;
    }
    return true;
}

void drain(int fd)
{
    char buffer[64];
    // Ends when the empty pipe gives EAGAIN; on a blocking descriptor it would hang.
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

TerminalPosix::~TerminalPosix()
{
    Close();
}

bool TerminalPosix::IsTerminal(int inputFd, int outputFd)
{
    return isatty(inputFd) == 1 && isatty(outputFd) == 1;
}

bool TerminalPosix::Open(int inputFd, int outputFd)
{
    if (open_ || saved.active || isatty(inputFd) != 1)
        return false;
    termios mode{};
    if (tcgetattr(inputFd, &mode) != 0)
        return false;
    termios raw = mode;
    // With ICRNL off Enter arrives as a carriage return, and with ISIG off below Ctrl+C arrives as
    // byte 3 and raises no SIGINT.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read returns as soon as one byte is there; the timing is left to poll.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (!makePipe(wake_))
        return false;
    if (!makePipe(saved.signalPipe)) {
        closePipe(wake_);
        return false;
    }
    if (tcsetattr(inputFd, TCSAFLUSH, &raw) != 0) {
        closePipe(wake_);
        closePipe(saved.signalPipe);
        return false;
    }
    inputFd_ = inputFd;
    outputFd_ = outputFd;
    saved.inputFd = inputFd;
    saved.outputFd = outputFd;
    saved.mode = mode;
    saved.resized = 0;
    saved.hungUp = 0;
    // Set after the fields above, which restoreNow uses once it is on, and before the handlers
    // that call it are installed.
    saved.active = 1;
    if (!saved.atExitRegistered) {
        saved.atExitRegistered = true;
        std::atexit(restoreAtExit);
    }
    for (size_t i = 0; i < std::size(FatalSignals); ++i)
        install(FatalSignals[i], onEndingSignal, &saved.previousFatal[i]);
    for (size_t i = 0; i < std::size(EndSignals); ++i)
        install(EndSignals[i], onEndingSignal, &saved.previousEnd[i]);
    install(SIGWINCH, onResize, &saved.previousWinch);
    install(SIGHUP, onHangUp, &saved.previousHup);
    interrupted_.store(false);
    open_ = true;
    Write(EnterSequence, nullptr);
    return true;
}

void TerminalPosix::Close(int32_t limitMs)
{
    if (!open_)
        return;
    // Cleared first, so that a Read starting now returns Interrupted; Interrupt then wakes one
    // that is already waiting.
    open_ = false;
    Interrupt();
    for (size_t i = 0; i < std::size(FatalSignals); ++i)
        sigaction(FatalSignals[i], &saved.previousFatal[i], nullptr);
    for (size_t i = 0; i < std::size(EndSignals); ++i)
        sigaction(EndSignals[i], &saved.previousEnd[i], nullptr);
    sigaction(SIGWINCH, &saved.previousWinch, nullptr);
    sigaction(SIGHUP, &saved.previousHup, nullptr);
    // The leave sequence goes through the bounded writer first; the restore then
    // only sets the mode when the terminal took it.
    if (saved.active && Write(LeaveSequence, nullptr, limitMs)) {
        saved.active = 0;
        tcsetattr(inputFd_, TCSAFLUSH, &saved.mode);
    } else if (saved.active) {
        saved.active = 0;
        // TCSAFLUSH would first wait for output to drain, which a terminal that stopped taking it
        // can hold up for good. TCSANOW does not wait.
        tcsetattr(inputFd_, TCSANOW, &saved.mode);
    }
    // Closed only after the old signal actions are back, as the handlers write to signalPipe.
    closePipe(wake_);
    closePipe(saved.signalPipe);
}

void TerminalPosix::GetSize(int32_t& columns, int32_t& rows) const
{
    winsize size{};
    // Some terminals report a size of 0; that counts as unknown and gives 80 by 24.
    if (outputFd_ >= 0 && ioctl(outputFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
        return;
    }
    columns = 80;
    rows = 24;
}

TerminalPosix::ReadResult TerminalPosix::Read(std::string& bytes, int32_t timeoutMs)
{
    if (!open_ || interrupted_.load())
        return ReadResult::Interrupted;
    for (;;) {
        // The flags are looked at before each poll, so a signal that came between two calls is
        // reported at once. Several resizes before a Read become one Resized.
        if (saved.hungUp) {
            saved.hungUp = 0;
            return ReadResult::HangUp;
        }
        if (saved.resized) {
            saved.resized = 0;
            return ReadResult::Resized;
        }
        // A signal that lands after the flag checks but before poll is not lost: its byte in
        // signalPipe makes poll return at once.
        pollfd fds[3] = {{inputFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {saved.signalPipe[0], POLLIN, 0}};
        const int ready = poll(fds, 3, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (interrupted_.load())
            return ReadResult::Interrupted;
        if (ready == 0)
            return ReadResult::Timeout;
        if (fds[2].revents & POLLIN) {
            drain(saved.signalPipe[0]);
            continue;  // the flags say what happened
        }
        if (fds[0].revents & POLLIN) {
            char buffer[4096];
            const ssize_t got = read(inputFd_, buffer, sizeof buffer);
            if (got > 0) {
                bytes.append(buffer, static_cast<size_t>(got));
                return ReadResult::Data;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Reached with got == 0, the end of input, or a lasting read error.
            return ReadResult::HangUp;  // the terminal went away
        }
        // Tested after POLLIN, so that bytes sent before a hang-up are still delivered.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            return ReadResult::HangUp;
    }
}

void TerminalPosix::Interrupt()
{
    // The flag goes before the byte, so that the woken Read finds it set.
    interrupted_.store(true);
    if (wake_[1] >= 0) {
        const char c = 1;
        ssize_t ignored = write(wake_[1], &c, 1);
        (void)ignored;
    }
}

bool TerminalPosix::Write(const std::string& text, const std::atomic<bool>* cancel, int32_t limitMs)
{
    if (outputFd_ < 0)
        return false;
    // Small pieces after each poll: a blocking write of more than the terminal can
    // take would sit there however long the reader sleeps.
    constexpr size_t Piece = 512;
    constexpr int PollStepMs = 20;
    size_t done = 0;
    int waited = 0;
    while (done < text.size()) {
        // Tested before each piece, so false can mean that part of the text is already out.
        if (cancel && cancel->load())
            return false;
        pollfd fd{outputFd_, POLLOUT, 0};
        const int ready = poll(&fd, 1, PollStepMs);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0) {
            // An interrupted poll counts as a full step too. With limitMs 100 the fifth step in a
            // row without progress gives up.
            waited += PollStepMs;
            if (waited >= limitMs)
                return false;
            continue;
        }
        if (fd.revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
        const size_t size = std::min(Piece, text.size() - done);
        const ssize_t wrote = ::write(outputFd_, text.data() + done, size);
        if (wrote < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        done += static_cast<size_t>(wrote);
        // The limit is on standing still, not on the whole text: a slow terminal that keeps taking
        // pieces is not cut off.
        waited = 0;
    }
    return true;
}

}  // namespace zarn::platform
