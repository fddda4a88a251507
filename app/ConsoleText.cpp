/*
 * Sends each text one of three ways: to the log only, through the output queue, or straight to
 * standard output under a lock; the log gets a copy in every case. Errors on the last two ways are
 * also kept in a bounded list until TakeConsoleErrors empties it. The route is read from atomics
 * at each print, so it can be switched while other threads are printing.
 */
#include "app/ConsoleText.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <unistd.h>

#include "core/Log.h"
#include "platform/OutputQueue.h"

namespace {

std::mutex& consoleLock()
{
    static std::mutex lock;
    return lock;
}

bool stdoutIsTerminal()
{
    // Asked once and remembered, so a later redirection of standard output goes unnoticed.
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

std::mutex& errorsLock()
{
    static std::mutex lock;
    return lock;
}

std::deque<std::string>& keptErrors()
{
    static std::deque<std::string> errors;
    return errors;
}

// Splits the text at line ends and skips empty lines: "a\n\nb" keeps "a" and "b". The last line
// needs no line end.
void keepErrorLines(const std::string& text)
{
    std::lock_guard<std::mutex> lock(errorsLock());
    std::deque<std::string>& errors = keptErrors();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            errors.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The oldest lines go first: 31 kept and 3 new make 34, so two are dropped.
    while (errors.size() > MaxKeptConsoleErrors)
        errors.pop_front();
}

std::atomic<zarn::platform::OutputQueue*> textQueue{nullptr};
std::atomic<bool> logOnly{false};

// A start-up or tear-down message waits this long for a reader that has stopped
// reading; then it is dropped, so a full pipe cannot keep the program from ending.
constexpr std::chrono::milliseconds QueueWait{1000};

}  // namespace

std::string ConsoleColourSequence(int32_t colour)
{
    return zarn::platform::AnsiColour(colour);
}

void SetConsoleTextQueue(zarn::platform::OutputQueue* queue)
{
    // A print that has already read the old pointer may still post to it, so the old queue must
    // outlive such calls.
    textQueue.store(queue);
}

void SetConsoleTextToLogOnly(bool only)
{
    logOnly.store(only);
}

std::vector<std::string> TakeConsoleErrors()
{
    // One lock spans the copy and the clearing, so an error added by another thread is not lost
    // between them.
    std::lock_guard<std::mutex> lock(errorsLock());
    std::deque<std::string>& errors = keptErrors();
    std::vector<std::string> taken(errors.begin(), errors.end());
    errors.clear();
    return taken;
}

void PrintConsoleText(const std::string& text, int32_t colour)
{
    if (logOnly.load()) {
        LogText("CON", text.c_str());
        return;
    }
    // Comes after the log-only return, so errors printed in that mode are not kept.
    if (colour == ConsoleError)
        keepErrorLines(text);
    if (zarn::platform::OutputQueue* queue = textQueue.load()) {
        // Colour, text and reset travel as one post, so no other post can come between them.
        if (queue->IsTerminal())
            queue->PostWait(ConsoleColourSequence(colour) + text + "\x1b[0m", nullptr, QueueWait);
        else
            queue->PostWait(text, nullptr, QueueWait);
        LogText("CON", text.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(consoleLock());
        if (stdoutIsTerminal()) {
            const std::string on = ConsoleColourSequence(colour);
            fputs(on.c_str(), stdout);
            fputs(text.c_str(), stdout);
            fputs("\x1b[0m", stdout);
        } else {
            fputs(text.c_str(), stdout);
        }
        fflush(stdout);
    }
    LogText("CON", text.c_str());
}
