// Diagnostics of little weight (reader errors of GUI.xml, key and mouse traces) go to
// the debugger output only. On Linux that is standard error when ZARN_DEBUG_OUTPUT is
// set in the environment, else nowhere; tests may install a sink to read them.
#pragma once

#include <string>

namespace ZARNMenu {

using DebugOutputSink = void (*)(const std::string& text);

void DebugOutput(const std::string& text);

// Replaces the sink (null restores the default) and returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace ZARNMenu
