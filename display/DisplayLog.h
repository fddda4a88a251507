// Logging of the display's platform calls. A failed call is one entry of the
// application log: "step -> 0xCODE: message". Successes write nothing.
#pragma once

#include "core/Log.h"

// Module "DX"; true when `hr` is a failure. `step` names the operation as
// "Function.Call()".
bool LogDXResult(HRESULT hr, const char* step);

// Module "Error", the form the renderer's set-up steps use; true on failure.
bool LogFailure(HRESULT hr, const char* step);

// printf-style lines for the debugger output (standard error with ZARN_DEBUG_OUTPUT).
void DebugPrintA(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define DebugPrintW DebugPrintA
