// A trace listener that records what it is told, for the trace context tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Listeners.h"

namespace zarn::test {

struct TraceRecord {
    std::string level;
    std::string module;  // "(null)" for an unregistered module
    std::string text;
    uint64_t cycle = 0;
    int32_t pc = 0;
};

struct ConditionCall {
    std::string kind;  // "DO" or "SCRIPT"
    uint32_t systemMask = 0;
    int32_t number = 0;
    std::string text;
    bool silent = false;
};

class RecordingTraceListener final : public ITraceCallback {
public:
    void OnTrace(SystemTrace*, SystemBase*, const char* level, const char*, const char* module, uint64_t cycle,
                 int32_t pc, const char* text) override
    {
        lines.push_back({level, module ? module : "(null)", text, cycle, pc});
    }
    void OnConditionDo(SystemTrace*, uint32_t systemMask, int32_t condition, const char* text, bool silent) override
    {
        calls.push_back({"DO", systemMask, condition, text, silent});
        if (onDo)
            onDo(condition);
    }
    void OnConditionScript(SystemTrace*, uint32_t systemMask, int32_t condition, const char* text) override
    {
        calls.push_back({"SCRIPT", systemMask, condition, text, false});
    }

    std::vector<TraceRecord> lines;
    std::vector<ConditionCall> calls;
    std::function<void(int32_t)> onDo;  // what a console would run for a DO command
};

}  // namespace zarn::test
