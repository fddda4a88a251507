// A numbered breakpoint entry: conditions ANDed together and the action that runs
// when all of them hold at once. An OR is several entries with the same action.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/TraceCondition.h"

enum TraceAction : int32_t {
    TraceActionBreak = 1,    // pause the system
    TraceActionDo = 2,       // run a console command (OnConditionDo)
    TraceActionInfo = 3,     // Info line
    TraceActionWarn = 4,     // Warning line
    TraceActionError = 5,    // Error line
    TraceActionScript = 6,   // script event (OnConditionScript)
    TraceActionCollect = 7,  // record (value, extra value)
};

struct TraceConditionEntry {
    int32_t action = 0;
    std::string text;  // command line, message or script argument
    std::vector<TraceCondition> conditions;
    uint32_t systemMask = 0;
    bool enabled = true;
    bool once = false;    // disables itself after its action ran
    bool silent = false;  // DO: do not show the command's output
};
