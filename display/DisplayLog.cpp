/*
 * Logs failed HRESULTs and returns true for them, so a caller can test and report a step in one
 * expression.
 */
#include "display/DisplayLog.h"

#include <cstdarg>
#include <cstdio>

#include "core/String.h"
#include "menu/DebugOutput.h"

namespace {

void debugOutput(const std::string& text)
{
    ZARNMenu::DebugOutput(text);
}

}  // namespace

bool LogDXResult(HRESULT hr, const char* step)
{
    // Failure is the sign bit: positive success codes such as S_FALSE (1) also pass silently.
    if (hr >= 0)
        return false;
    debugOutput(FormatString("%s -> 0x%08X: %s\n", step, static_cast<uint32_t>(hr), HResultMessage(hr).c_str()));
    LogHResult("DX", hr, step);
    return true;
}

bool LogFailure(HRESULT hr, const char* step)
{
    if (hr >= 0)
        return false;
    LogHResult("Error", hr, step);
    return true;
}

void DebugPrintA(const char* format, ...)
{
    // Text beyond 511 characters is cut, still terminated.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    debugOutput(buffer);
}
