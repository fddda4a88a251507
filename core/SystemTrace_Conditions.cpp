// Breakpoint conditions: numbered entries of ANDed conditions and their actions.
//
// The evaluation runs on the emulation thread under the condition lock; the
// actions of the entries that fired run after the lock is released, so an action
// (a DO command, a script) may add, remove or enable entries of this context.
#include <array>

#include "core/SystemTrace.h"

namespace {

// What one firing needs after the lock is gone: entries are never changed in place
// except for their latches and enabled flag, so the shared entry's action, text,
// mask and silent flag stay valid.
struct FiredEntry {
    // Holding a shared pointer keeps the entry alive even if an earlier action in the same batch
    // removes or replaces it.
    int32_t number = 0;
    std::shared_ptr<const TraceConditionEntry> entry;
};

}  // namespace

// Replaces whatever entry had this number. The old one is removed before the new conditions are
// checked, so a rejected call leaves the number without an entry.
bool SystemTrace::AddCondition(uint32_t systemMask, int32_t number, const std::vector<TraceCondition>& conditions,
                               int32_t action, const std::string& text, bool once, bool enabled, bool silent)
{
    // Must come before the lock below is taken, since RemoveCondition locks conditionLock_ itself.
    RemoveCondition(number);
    if (conditions.empty())
        return false;
    // The range check also keeps each variable usable as an index into watched_; the cast to
    // unsigned turns negative ids into large ones that fail it.
    for (const TraceCondition& c : conditions)
        if (!c.isValid() || static_cast<uint32_t>(c.variable) >= TraceVarCount)
            return false;

    auto entry = std::make_shared<TraceConditionEntry>();
    entry->action = action;
    entry->text = text;
    entry->conditions = conditions;
    // The caller's latches are discarded so that a new entry starts with nothing met. Conditions
    // on variables from TraceVarCpuMRD to TraceVarCpuMWA count only within one instruction, and
    // resetInstructionLatches clears them.
    for (TraceCondition& c : entry->conditions) {
        c.met = false;
        c.resetAtEveryInstruction = c.variable >= TraceVarCpuMRD && c.variable <= TraceVarCpuMWA;
    }
    entry->systemMask = systemMask;
    entry->once = once;
    entry->enabled = enabled;
    entry->silent = silent;

    // The entry is built in full before the lock is taken, so the evaluation either sees it
    // complete or not at all.
    std::lock_guard<std::mutex> lock(conditionLock_);
    conditions_[number] = std::move(entry);
    recomputeWatchedLocked();
    return true;
}

void SystemTrace::RemoveCondition(int32_t number)
{
    std::lock_guard<std::mutex> lock(conditionLock_);
    if (conditions_.erase(number) == 0)
        return;
    recomputeWatchedLocked();
}

// Rebuilds the per-variable filter that CheckConditions consults first. The caller must hold
// conditionLock_, and each change to the set of entries must end here, or a new entry's variables
// would be filtered out.
void SystemTrace::recomputeWatchedLocked()
{
    // Collected locally first, so that a variable still in use is not briefly marked unwatched
    // while CheckConditions reads the filter without the lock. Disabled entries count too.
    bool watched[TraceVarCount] = {};
    for (const auto& [number, entry] : conditions_)
        for (const TraceCondition& c : entry->conditions)
            if (static_cast<uint32_t>(c.variable) < TraceVarCount)
                watched[c.variable] = true;
    for (int32_t id = 0; id < TraceVarCount; ++id)
        watched_[id] = watched[id];
    conditionsPresent_ = !conditions_.empty();
    updateHooks();
    batchBreak_.raise();
}

// The watched variables need no update, because they include those of disabled entries. An unknown
// number is ignored.
void SystemTrace::EnableCondition(int32_t number, bool enabled)
{
    std::lock_guard<std::mutex> lock(conditionLock_);
    if (auto it = conditions_.find(number); it != conditions_.end())
        it->second->enabled = enabled;
}

std::shared_ptr<const TraceConditionEntry> SystemTrace::GetCondition(int32_t number) const
{
    std::lock_guard<std::mutex> lock(conditionLock_);
    auto it = conditions_.find(number);
    if (it == conditions_.end())
        return nullptr;
    // A copy, since the stored entry's latches and enabled flag go on changing under the lock
    // after this returns.
    return std::make_shared<const TraceConditionEntry>(*it->second);
}

// For an unknown number only action is set, to 0, and the list is empty; the other output
// arguments keep what the caller put in them.
std::vector<TraceCondition> SystemTrace::GetConditionDetails(int32_t number, uint32_t& systemMask, int32_t& action,
                                                             std::string& text, bool& once, bool& enabled,
                                                             bool& silent) const
{
    std::lock_guard<std::mutex> lock(conditionLock_);
    auto it = conditions_.find(number);
    if (it == conditions_.end()) {
        action = 0;
        return {};
    }
    const TraceConditionEntry& entry = *it->second;
    systemMask = entry.systemMask;
    action = entry.action;
    text = entry.text;
    once = entry.once;
    enabled = entry.enabled;
    silent = entry.silent;
    return entry.conditions;
}

std::vector<std::pair<int32_t, std::shared_ptr<const TraceConditionEntry>>> SystemTrace::GetConditions() const
{
    std::lock_guard<std::mutex> lock(conditionLock_);
    std::vector<std::pair<int32_t, std::shared_ptr<const TraceConditionEntry>>> list;
    list.reserve(conditions_.size());
    for (const auto& [number, entry] : conditions_)
        list.emplace_back(number, std::make_shared<const TraceConditionEntry>(*entry));
    return list;
}

// Keeps accesses of different instructions from being combined: a latch set by one instruction's
// read must not complete an entry during the next. Latches of other variables survive until their
// variable is checked again or the entry fires.
void SystemTrace::resetInstructionLatches()
{
    std::lock_guard<std::mutex> lock(conditionLock_);
    for (auto& [number, entry] : conditions_)
        for (TraceCondition& c : entry->conditions)
            if (c.resetAtEveryInstruction)
                c.met = false;
    // Set again by the next condition that is met: until then there is nothing to reset.
    latchSet_ = false;
}

// Feeds one new value of a variable to all enabled entries. Conditions on it are evaluated afresh,
// those on other variables keep their latch, and an entry fires when all are met. With conditions
// on A and B, a matching A gives 1 of 2; a matching B later gives 2 of 2, unless A was checked
// again in between and failed.
void SystemTrace::CheckConditions(int32_t variable, int64_t value, bool hasExtra, int64_t extra)
{
    // Asked before locking, so that a variable without conditions costs no lock.
    if (!IsWatched(variable))
        return;

    // Most instructions fire nothing; a few entries fit without allocating.
    std::array<FiredEntry, 8> fired;
    size_t firedCount = 0;
    std::vector<FiredEntry> moreFired;
    {
        std::lock_guard<std::mutex> lock(conditionLock_);
        for (auto& [number, entry] : conditions_) {
            if (!entry->enabled)
                continue;
            size_t metCount = 0;
            for (TraceCondition& c : entry->conditions) {
                if (c.variable == variable)
                    c.met = c.evaluate(value);
                if (c.met)
                    ++metCount;
            }
            // Tells that latches may need resetting. It is set even if the entry then fires and
            // clears them, which costs at most one needless reset.
            if (metCount != 0)
                latchSet_ = true;
            if (metCount != entry->conditions.size())
                continue;
            // Without this the entry would stay complete and fire again on the next check of any
            // watched variable, related or not.
            for (TraceCondition& c : entry->conditions)
                c.met = false;
            // Done under the lock, so a one-shot entry cannot fire a second time before its action
            // has run.
            if (entry->once)
                entry->enabled = false;
            FiredEntry f{number, entry};
            if (firedCount < fired.size())
                fired[firedCount++] = std::move(f);
            else
                moreFired.push_back(std::move(f));
        }
    }
    // Actions run in the order in which the entries were visited: the first eight from the array,
    // then the rest from the vector.
    for (size_t i = 0; i < firedCount; ++i)
        runAction(fired[i].number, *fired[i].entry, value, hasExtra, extra);
    for (const FiredEntry& f : moreFired)
        runAction(f.number, *f.entry, value, hasExtra, extra);
}

// Runs without conditionLock_ held, so listeners may call back into the condition methods, which
// take that lock themselves.
void SystemTrace::runAction(int32_t number, const TraceConditionEntry& entry, int64_t value, bool hasExtra,
                            int64_t extra)
{
    const int32_t extra32 = static_cast<int32_t>(extra);
    switch (entry.action) {
    case TraceActionBreak:
        // Several entries can fire on one value; the first break pauses and later ones leave that
        // pause as it is.
        if (!IsPaused())
            pause("Breakpoint");
        break;
    case TraceActionDo:
        // Without a listener the command is dropped, not queued.
        if (dispatcher_.count() > 0)
            dispatcher_.OnConditionDo(this, entry.systemMask, number, entry.text.c_str(), entry.silent);
        break;
    case TraceActionInfo:
    case TraceActionWarn:
    case TraceActionError: {
        const std::string text = WideToNarrow(entry.text);
        const TraceLevel level = entry.action == TraceActionInfo   ? TraceLevel::Info
                                 : entry.action == TraceActionWarn ? TraceLevel::Warning
                                                                   : TraceLevel::Error;
        // The extra value is shown in decimal and hexadecimal: 53280 appears as [53280:$D020].
        if (hasExtra)
            TraceLine(level, TraceModuleGlobal, "Condition %s [%d:$%04X] occured", text.c_str(), extra32,
                      static_cast<uint32_t>(extra32));
        else
            TraceLine(level, TraceModuleGlobal, "Condition %s occured", text.c_str());
        break;
    }
    case TraceActionScript:
        if (dispatcher_.count() > 0)
            dispatcher_.OnConditionScript(this, entry.systemMask, number, entry.text.c_str());
        break;
    case TraceActionCollect:
        // The extra value serves as the key and the checked value is what gets recorded. Without
        // an extra there is no key, so nothing is collected.
        if (hasExtra)
            CollectValue(static_cast<int32_t>(value), extra32);
        break;
    default:
        break;
    }
}
