// A trace context for one chip under test that keeps its lines instead of
// printing them.
#pragma once

#include <string>
#include <vector>

#include "core/Listeners.h"
#include "core/SystemTrace.h"

namespace zarn::test {

class TraceLines final : public ITraceCallback {
public:
    // Registers "Global" and "-" up to `module`, which gets `name` and `level`.
    TraceLines(int32_t module, const char* name, TraceLevel level) : trace(nullptr, "1541-8")
    {
        trace.SetConsoleOutput(nullptr);
        for (int32_t i = 0; i < module; ++i)
            trace.RegisterModule(i, i == 0 ? "Global" : "-");
        trace.RegisterModule(module, name, level);
        trace.AddTraceCallback(this);
    }
    ~TraceLines() { trace.RemoveTraceCallback(this); }

    void OnTrace(SystemTrace*, SystemBase*, const char* level, const char*, const char* module, uint64_t, int32_t,
                 const char* text) override
    {
        lines.push_back(std::string(level) + " " + (module ? module : "?") + " " + text);
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}

    SystemTrace trace;
    std::vector<std::string> lines;
};

}  // namespace zarn::test
