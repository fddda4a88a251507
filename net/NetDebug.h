// The transfer trace of the internet services: one line per step, written to the
// debugger output (see menu/DebugOutput.h), never to the screen or the log.
#pragma once

#include <string>

void NetDebugPrint(const std::string& text);
void NetDebugFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
