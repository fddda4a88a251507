// TEMPORARY SEAM: stand-ins for the machine core's device base, link interfaces,
// trace context and recorder until they land in main (same signatures). Only
// MOS6526New includes this file; it is deleted when core/ provides NativeDevice,
// IDeviceCallback, IInterruptLines, SystemTrace and PlaybackRecorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ConfigurationMap;

enum class TraceLevel : int32_t { Off = 0, Error = 1, Warning = 2, Info = 3, Verbose = 4, Debug = 5 };

class SystemTrace {
public:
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
    ~IInterruptLines() = default;
};

class IDeviceCallback {
public:
    virtual void onOutputChanged(NativeDevice* device, const char* name, int32_t pin, uint32_t value,
                                 uint32_t mask) = 0;
    virtual bool onReadInput(NativeDevice* device, int32_t pin, int32_t kind, uint32_t& value, uint32_t& mask) = 0;

protected:
    ~IDeviceCallback() = default;
};

class NativeDevice {
public:
    NativeDevice(const char* name, int32_t start, int32_t end, int32_t deviceId, SystemTrace* trace)
        : name_(name), start_(start), end_(end), deviceId_(deviceId), trace_(trace)
    {
    }
    virtual ~NativeDevice() = default;

    virtual bool loadConfiguration(ConfigurationMap&) { return true; }
    virtual void saveConfiguration(ConfigurationMap&) {}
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

    const char* getName() const { return name_.c_str(); }
    int32_t getStart() const { return start_; }
    int32_t getEnd() const { return end_; }
    int32_t getDeviceId() const { return deviceId_; }
    SystemTrace* getTrace() const { return trace_; }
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

// The recorder's chunk primitives the chip uses.
constexpr uint32_t MakeChunkTag(const char (&tag)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) | static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(tag[3])) << 24;
}

class PlaybackRecorder final {
public:
    void BeginChunk(uint32_t tag)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(tag >> (8 * i)));
        bytes.push_back(1);
        lengthAt = bytes.size();
        bytes.insert(bytes.end(), 4, 0);
    }
    void EndChunk()
    {
        const size_t length = bytes.size() - lengthAt - 4;
        for (int i = 0; i < 4; ++i)
            bytes[lengthAt + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    bool Reserve(uint64_t) { return true; }
    void WriteByte(uint8_t value) { bytes.push_back(value); }
    uint32_t ReadChunkHeader()
    {
        uint32_t tag = 0;
        for (int i = 0; i < 4; ++i)
            tag |= static_cast<uint32_t>(ReadByte()) << (8 * i);
        for (int i = 0; i < 5; ++i)
            ReadByte();
        return tag;
    }
    uint8_t ReadByte()
    {
        if (readAt >= bytes.size()) {
            overrun = true;
            return 0;
        }
        return bytes[readAt++];
    }
    bool ReadOverrun() const { return overrun; }
    void SetReadOffset(uint64_t offset) { readAt = offset, overrun = false; }

    std::vector<uint8_t> bytes;
    size_t lengthAt = 0;
    size_t readAt = 0;
    bool overrun = false;
};
