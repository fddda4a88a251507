// Console text of the program: start-up steps, warnings and errors as coloured lines
// on standard output, each also copied into the application log under "CON".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Colour indices of the console's 16-entry table, as the start-up uses them.
enum ConsoleColour : int32_t {
    ConsoleNormal = 7,
    ConsoleError = 9,     // bright red
    ConsoleWarning = 11,  // yellow
    ConsoleBanner = 12,   // bright blue
    ConsoleStep = 15,     // bright white
};

namespace zarn::platform {
class OutputQueue;
}

// Writes the text in the colour of the index (ANSI sequences only when standard
// output is a terminal; plain text otherwise), restores the normal colour and
// appends the text to ZARN.log under "CON". Any thread; lines do not interleave.
void PrintConsoleText(const std::string& text, int32_t colour);

// From now on PrintConsoleText posts to the queue (its writer thread owns standard
// output) instead of writing itself; null goes back to writing directly.
void SetConsoleTextQueue(zarn::platform::OutputQueue* queue);

// While the monitor's full-screen window owns the terminal, texts go to the log
// only; false puts them back on standard output.
void SetConsoleTextToLogOnly(bool logOnly);

// The error lines printed on standard output so far (the newest MaxKeptConsoleErrors),
// each without its line end; the list is emptied. The monitor's full-screen window
// shows them on its first page: it covers what the terminal showed before it.
std::vector<std::string> TakeConsoleErrors();
inline constexpr size_t MaxKeptConsoleErrors = 32;

// The ANSI select-graphic-rendition sequence for an index (0..15; others: normal).
std::string ConsoleColourSequence(int32_t colour);
