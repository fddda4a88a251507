/*
 * Passes each text to one replaceable function, held in an atomic so that threads can swap and
 * call it concurrently.
 */
#include "menu/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ZARNMenu {

namespace {

void defaultSink(const std::string& text)
{
    // Looked up once, at the first text; later environment changes have no effect.
    static const bool enabled = std::getenv("ZARN_DEBUG_OUTPUT") != nullptr;
    if (enabled)
        std::fputs(text.c_str(), stderr);
}

std::atomic<DebugOutputSink> currentSink{&defaultSink};

}  // namespace

void DebugOutput(const std::string& text)
{
    currentSink.load()(text);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink)
{
    return currentSink.exchange(sink ? sink : &defaultSink);
}

}  // namespace ZARNMenu
