// Trace helpers of the VIC-II and its sprites: the text is formatted only after the
// level test, so a quiet trace costs one flag test.
#pragma once

#include "core/SystemTrace.h"

#define VIC_TRACE(trace, level, module, ...)                                    \
    do {                                                                         \
        if ((trace)->IsTraceOn((module), TraceLevel::level)) [[unlikely]]        \
            (trace)->TraceLine(TraceLevel::level, (module), __VA_ARGS__);        \
    } while (0)
