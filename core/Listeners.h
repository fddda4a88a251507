// The listener interfaces through which emulated components report to the rest of
// the program, and the dispatchers that fan each of them out.
#pragma once

#include <cstdint>

#include "core/CallbackDispatcher.h"

class SystemTrace;
class SystemBase;

// Bit of a condition's system mask: for which systems a breakpoint was set.
enum SystemMaskBit : uint32_t {
    SystemMaskC64 = 1u << 0,
    SystemMaskDrive8 = 1u << 1,
    SystemMaskDrive9 = 1u << 2,
};

class ITraceCallback {
public:
    // One trace line that passed the level filter. level is "I", "E", "W", "V" or "D";
    // module is null when the module index is not registered.
    virtual void OnTrace(SystemTrace* trace, SystemBase* owner, const char* level, const char* systemName,
                         const char* module, uint64_t cycle, int32_t pc, const char* text) = 0;
    // The DO action of a breakpoint: a console command line to run.
    virtual void OnConditionDo(SystemTrace* trace, uint32_t systemMask, int32_t condition, const char* text,
                               bool silent) = 0;
    // The SCRIPT action: the script controller raises its condition event.
    virtual void OnConditionScript(SystemTrace* trace, uint32_t systemMask, int32_t condition,
                                   const char* text) = 0;
    // A module's trace level changed (monitor, menu or script); views of it follow.
    virtual void OnTraceLevel(SystemTrace*, int32_t /*module*/, int32_t /*level*/) {}

protected:
    ~ITraceCallback() = default;
};

class IDebugCallback {
public:
    // state 0: the system stopped at the pause gate and waits for a step; 1: it continues.
    virtual void OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t rasterLine,
                              int32_t rasterCycle, const char* pauseReason, const char* text) = 0;

protected:
    ~IDebugCallback() = default;
};

class IInfoCallback {
public:
    // A device state change; the id's sender defines byte and payload.
    virtual void OnInfo(uint32_t infoId, uint8_t byte, const void* data, int32_t length) = 0;

protected:
    ~IInfoCallback() = default;
};

class IShortInfoCallback {
public:
    virtual void OnShortInfo(SystemBase* system, uint32_t infoId, uint64_t value) = 0;

protected:
    ~IShortInfoCallback() = default;
};

class IMidiRecordCallback {
public:
    virtual void OnMidiRecordingStarted(const char* fileName) = 0;
    // fileName is null when nothing was recorded; result comes from writing the file.
    virtual void OnMidiRecordingStopped(const char* fileName, uint32_t result) = 0;

protected:
    ~IMidiRecordCallback() = default;
};

class TraceDispatcher final : public CallbackDispatcher<ITraceCallback>, public ITraceCallback {
public:
    void OnTrace(SystemTrace* trace, SystemBase* owner, const char* level, const char* systemName,
                 const char* module, uint64_t cycle, int32_t pc, const char* text) override
    {
        fanOut([&](ITraceCallback* l) { l->OnTrace(trace, owner, level, systemName, module, cycle, pc, text); });
    }
    void OnConditionDo(SystemTrace* trace, uint32_t systemMask, int32_t condition, const char* text,
                       bool silent) override
    {
        fanOut([&](ITraceCallback* l) { l->OnConditionDo(trace, systemMask, condition, text, silent); });
    }
    void OnConditionScript(SystemTrace* trace, uint32_t systemMask, int32_t condition, const char* text) override
    {
        fanOut([&](ITraceCallback* l) { l->OnConditionScript(trace, systemMask, condition, text); });
    }
    void OnTraceLevel(SystemTrace* trace, int32_t module, int32_t level) override
    {
        fanOut([&](ITraceCallback* l) { l->OnTraceLevel(trace, module, level); });
    }
};

class DebugDispatcher final : public CallbackDispatcher<IDebugCallback>, public IDebugCallback {
public:
    void OnDebugEvent(SystemBase* owner, int32_t state, int32_t pc, int32_t rasterLine, int32_t rasterCycle,
                      const char* pauseReason, const char* text) override
    {
        fanOut([&](IDebugCallback* l) { l->OnDebugEvent(owner, state, pc, rasterLine, rasterCycle, pauseReason, text); });
    }
};

class InfoDispatcher final : public CallbackDispatcher<IInfoCallback>, public IInfoCallback {
public:
    void OnInfo(uint32_t infoId, uint8_t byte, const void* data, int32_t length) override
    {
        fanOut([&](IInfoCallback* l) { l->OnInfo(infoId, byte, data, length); });
    }
};

class ShortInfoDispatcher final : public CallbackDispatcher<IShortInfoCallback>, public IShortInfoCallback {
public:
    void OnShortInfo(SystemBase* system, uint32_t infoId, uint64_t value) override
    {
        fanOut([&](IShortInfoCallback* l) { l->OnShortInfo(system, infoId, value); });
    }
};

class MidiRecordCallback final : public CallbackDispatcher<IMidiRecordCallback>, public IMidiRecordCallback {
public:
    void OnMidiRecordingStarted(const char* fileName) override
    {
        fanOut([&](IMidiRecordCallback* l) { l->OnMidiRecordingStarted(fileName); });
    }
    void OnMidiRecordingStopped(const char* fileName, uint32_t result) override
    {
        fanOut([&](IMidiRecordCallback* l) { l->OnMidiRecordingStopped(fileName, result); });
    }
};
