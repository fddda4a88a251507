// The host's MIDI system as the emulator's MIDI port uses it: numbered input and
// output devices with names, inputs that deliver whole messages on the host's own
// thread, outputs that take whole messages. RtMidiHost.h puts it on the ALSA
// sequencer; InProcessMidiHost.h keeps it inside the process for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zarn::platform {

// Results of the host's calls.
enum MidiResult : int32_t {
    MidiOk = 0,
    MidiFailed = 1,     // the host refused; the error text says why
    MidiBadDevice = 2,  // no device has that id (any more)
    MidiNoHost = 6,     // this machine has no MIDI system
};

// A message is one channel or system message of 1 to 3 bytes, or one system-exclusive
// block from 0xF0 to 0xF7.
class IMidiInputCallback {
public:
    // On the host's input thread, one message at a time.
    virtual void onMidiMessage(const uint8_t* bytes, size_t count) = 0;
    // The host lost input (an overrun or a device error).
    virtual void onMidiError() = 0;

protected:
    ~IMidiInputCallback() = default;
};

// An open input: the callback hears from it from opening until it is destroyed.
// Destruction returns only once no callback runs any more.
class IMidiInput {
public:
    virtual ~IMidiInput() = default;
};

class IMidiOutput {
public:
    virtual ~IMidiOutput() = default;
    // One message; MidiOk, or MidiFailed when the host did not take it.
    virtual int32_t send(const uint8_t* bytes, size_t count) = 0;
};

// Device ids count from 0 in the host's order; devices may come and go between
// calls, as with any plugged-in hardware. The calls are made on one thread; an open
// output is used from one thread at a time.
class IMidiHost {
public:
    virtual ~IMidiHost() = default;

    virtual int32_t inputCount() = 0;
    virtual int32_t outputCount() = 0;
    // False when the host cannot describe the device (`name` is then unchanged).
    virtual bool inputName(int32_t id, std::string& name) = 0;
    virtual bool outputName(int32_t id, std::string& name) = 0;

    // On success `port` holds the open device; otherwise `error` says why. The host
    // must outlive its open ports.
    virtual int32_t openInput(int32_t id, IMidiInputCallback& callback, std::unique_ptr<IMidiInput>& port,
                              std::string& error) = 0;
    virtual int32_t openOutput(int32_t id, std::unique_ptr<IMidiOutput>& port, std::string& error) = 0;
};

}  // namespace zarn::platform
