// A MIDI system inside the process: named devices whose far ends a test holds. A
// message delivered to an input reaches the port open on it, on the delivering
// thread, as the host's input thread would bring it; what is sent to an output is
// kept for the test to read. Any thread may deliver, read and open.
#pragma once

#include <mutex>
#include <vector>

#include "platform/MidiHost.h"

namespace zarn::platform {

class InProcessMidiHost final : public IMidiHost {
public:
    using Message = std::vector<uint8_t>;

    InProcessMidiHost() = default;
    ~InProcessMidiHost() override;
    InProcessMidiHost(const InProcessMidiHost&) = delete;
    InProcessMidiHost& operator=(const InProcessMidiHost&) = delete;

    // Devices get ids in the order they are added. One that is not `describable`
    // is listed, but asking for its name fails.
    int32_t addInput(std::string name, bool describable = true);
    int32_t addOutput(std::string name, bool describable = true);
    // What sends to the output return from now on (MidiOk: taken).
    void setSendResult(int32_t outputId, int32_t result);

    // ---- The far ends ----
    // Hands one message to the port open on the input; false when none is open.
    bool deliver(int32_t inputId, const Message& message);
    bool deliverError(int32_t inputId);
    // The messages the output took, oldest first.
    std::vector<Message> received(int32_t outputId) const;
    bool isInputOpen(int32_t inputId) const;
    bool isOutputOpen(int32_t outputId) const;

    // ---- IMidiHost ----
    int32_t inputCount() override;
    int32_t outputCount() override;
    bool inputName(int32_t id, std::string& name) override;
    bool outputName(int32_t id, std::string& name) override;
    int32_t openInput(int32_t id, IMidiInputCallback& callback, std::unique_ptr<IMidiInput>& port,
                      std::string& error) override;
    int32_t openOutput(int32_t id, std::unique_ptr<IMidiOutput>& port, std::string& error) override;

private:
    class Input;
    class Output;
    struct Device {
        std::string name;
        bool describable = true;
        bool open = false;
        IMidiInputCallback* callback = nullptr;  // inputs: the open port's
        int32_t sendResult = MidiOk;            // outputs
        std::vector<Message> received;          // outputs
    };

    int32_t add(std::vector<Device>& devices, std::string name, bool describable);
    bool describe(const std::vector<Device>& devices, int32_t id, std::string& name) const;
    // Marks the device open (the lock is held).
    int32_t take(std::vector<Device>& devices, int32_t id, const char* kind, std::string& error);
    void close(std::vector<Device>& devices, int32_t id);
    int32_t send(int32_t outputId, const uint8_t* bytes, size_t count);

    // Held across a delivery, so that closing an input waits for the callback.
    mutable std::mutex mutex_;
    std::vector<Device> inputs_;
    std::vector<Device> outputs_;
};

}  // namespace zarn::platform
