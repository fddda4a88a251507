/*
 * Passes trace text on to the menu's debug output, first building it from a printf-style format
 * where needed.
 */
#include "net/NetDebug.h"

#include <cstdarg>

#include "core/String.h"
#include "menu/DebugOutput.h"

void NetDebugPrint(const std::string& text)
{
    ZARNMenu::DebugOutput(text);
}

void NetDebugFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    ZARNMenu::DebugOutput(text);
}
