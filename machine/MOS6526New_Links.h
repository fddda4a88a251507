// TEMPORARY SEAM: stand-ins for the machine core's device base, link interfaces,
// trace context until they land in main (same signatures). Only
// MOS6526New includes this file; it is deleted when core/ provides NativeDevice,
// IDeviceCallback, IInterruptLines and SystemTrace.
#pragma once

#include <cstdint>
#include <string>

class ConfigurationMap;

enum class TraceLevel : int32_t { Off = 0, Error = 1, Warning = 2, Info = 3, Verbose = 4, Debug = 5 };

class SystemTrace {
public:
    // Reports off whatever the module and level, so a caller that asks first skips the work of
    // building its message.
    bool IsTraceOn(int32_t, TraceLevel) const { return false; }
    void TraceError(int32_t, const char*, ...) {}
    void TraceVerbose(int32_t, const char*, ...) {}
    void TraceDebug(int32_t, const char*, ...) {}
};

class NativeDevice;

class IInterruptLines {
public:
    virtual void setIRQ(uint32_t sourceMask, const char* name) = 0;
    virtual void clearIRQ(uint32_t sourceMask, const char* name) = 0;
    virtual void setNMI(uint32_t sourceMask, const char* name) = 0;
    virtual void clearNMI(uint32_t sourceMask, const char* name) = 0;

protected:
    // Protected and non-virtual, so code that holds only an interface pointer cannot delete the
    // object behind it; the owner destroys it through its own type.
    ~IInterruptLines() = default;
};

class IDeviceCallback {
public:
    virtual void onOutputChanged(NativeDevice* device, const char* name, int32_t pin, uint32_t value,
                                 uint32_t mask) = 0;
    // value and mask are references, so an implementation can change the caller's variables as
    // well as return its bool.
    virtual bool onReadInput(NativeDevice* device, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask) = 0;

protected:
    ~IDeviceCallback() = default;
};

class NativeDevice {
public:
    // The name is copied into a string, so the caller's buffer may go away afterwards, but it must
    // not be null. The trace pointer is only stored, and the device never deletes it.
    NativeDevice(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace)
        : name_(name), start_(start), end_(end), deviceId_(deviceId), trace_(trace)
    {
    }
    virtual ~NativeDevice() = default;

    // A device that overrides nothing reports success here, since it has no settings that could
    // fail to load.
    virtual bool loadConfiguration(ConfigurationMap&) { return true; }
    virtual void saveConfiguration(ConfigurationMap&) {}
    // The default is null, so a caller must test the result before using it as text.
    virtual const char* getRegisterName(int32_t) { return nullptr; }
    virtual const char* const* getBitNames(int32_t) { return nullptr; }
    virtual int32_t read(int32_t) { return 0; }
    virtual void write(int32_t, int32_t) {}
    virtual int32_t peek(int32_t) { return 0; }
    virtual void poke(int32_t, int32_t) {}
    virtual void clock(uint64_t) {}
    virtual void setBusAvailable(bool) {}
    virtual void setPins(int32_t, uint32_t, uint32_t) {}
    virtual uint32_t getPins(int32_t) { return 0; }
    virtual void setNTSC(bool) {}

    // The pointer refers to the device's own string and is valid only while the device lives and
    // name_ stays unchanged.
    const char* getName() const { return name_.c_str(); }
    int32_t getStart() const { return start_; }
    int32_t getEnd() const { return end_; }
    int32_t getDeviceId() const { return deviceId_; }
    SystemTrace* getTrace() const { return trace_; }
    // Stored without taking ownership. The member is null until this is called, so a device must
    // be connected before it raises an interrupt, or test the pointer first.
    void setInterruptLines(IInterruptLines* lines) { interruptLines_ = lines; }
    void setDeviceCallback(IDeviceCallback* callback) { deviceCallback_ = callback; }

protected:
    std::string name_;
    int32_t start_;
    int32_t end_;
    int32_t deviceId_;
    SystemTrace* trace_;
    IInterruptLines* interruptLines_ = nullptr;
    IDeviceCallback* deviceCallback_ = nullptr;
};
