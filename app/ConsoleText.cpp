#include "app/ConsoleText.h"

#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "core/Log.h"

namespace {

std::mutex& consoleLock()
{
    static std::mutex lock;
    return lock;
}

bool stdoutIsTerminal()
{
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

}  // namespace

std::string ConsoleColourSequence(int32_t colour)
{
    // The table is the 16-colour terminal order: 0-7 normal, 8-15 the bright ones;
    // index 7 is the terminal's own normal colour.
    if (colour < 0 || colour > 15 || colour == ConsoleNormal)
        return "\x1b[0m";
    const int32_t code = colour < 8 ? 30 + colour : 90 + (colour - 8);
    return "\x1b[0;" + std::to_string(code) + "m";
}

void PrintConsoleText(const std::string& text, int32_t colour)
{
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
