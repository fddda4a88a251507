/*
 * Keeps MIDI inputs and outputs as two vectors of devices whose index is the id, all guarded by
 * one mutex. Opening a device marks it taken and hands out a small port object holding only the
 * host and the id; destroying that port closes the device again. Messages travel from deliver to
 * the callback stored at opening, and from a port's send into the device's list of received
 * messages. Since ports call back into the host when they are destroyed, the host has to outlive
 * them.
 */
#include "platform/InProcessMidiHost.h"

namespace zarn::platform {

namespace {

// The device with the id, or null (const or not, as the list is).
template <typename Devices>
auto* deviceAt(Devices& devices, int32_t id)
{
    // The sign is tested before the cast, because -1 as size_t would become a huge index. The
    // pointer leads into the vector, and a later add may move the devices, so it is good only
    // while the mutex stays held.
    return id >= 0 && static_cast<size_t>(id) < devices.size() ? &devices[static_cast<size_t>(id)] : nullptr;
}

}  // namespace

class InProcessMidiHost::Input final : public IMidiInput {
public:
    Input(InProcessMidiHost& host, int32_t id) : host_(host), id_(id) {}
    // Takes the host's mutex, so this waits for a delivery in progress on another thread and must
    // not run inside a callback or any other call that holds the lock.
    ~Input() override { host_.close(host_.inputs_, id_); }

private:
    InProcessMidiHost& host_;
    int32_t id_;
};

class InProcessMidiHost::Output final : public IMidiOutput {
public:
    Output(InProcessMidiHost& host, int32_t id) : host_(host), id_(id) {}
    ~Output() override { host_.close(host_.outputs_, id_); }
    int32_t send(const uint8_t* bytes, size_t count) override { return host_.send(id_, bytes, count); }

private:
    InProcessMidiHost& host_;
    int32_t id_;
};

InProcessMidiHost::~InProcessMidiHost() = default;

int32_t InProcessMidiHost::addInput(std::string name, bool describable)
{
    return add(inputs_, std::move(name), describable);
}

int32_t InProcessMidiHost::addOutput(std::string name, bool describable)
{
    return add(outputs_, std::move(name), describable);
}

int32_t InProcessMidiHost::add(std::vector<Device>& devices, std::string name, bool describable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Device device;
    device.name = std::move(name);
    device.describable = describable;
    devices.push_back(std::move(device));
    // Devices are only ever appended, so an id stays valid: the first device gets 0, the third
    // gets 2. Inputs and outputs count separately.
    return static_cast<int32_t>(devices.size()) - 1;
}

void InProcessMidiHost::setSendResult(int32_t outputId, int32_t result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* device = deviceAt(outputs_, outputId))
        device->sendResult = result;
}

bool InProcessMidiHost::deliver(int32_t inputId, const Message& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto* device = deviceAt(inputs_, inputId);
    if (!device || !device->callback)
        return false;
    // Runs with the mutex held, which keeps the port from closing under the callback. The mutex is
    // not recursive, so the callback must not call this host or destroy one of its ports.
    device->callback->onMidiMessage(message.data(), message.size());
    return true;
}

bool InProcessMidiHost::deliverError(int32_t inputId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto* device = deviceAt(inputs_, inputId);
    if (!device || !device->callback)
        return false;
    device->callback->onMidiError();
    return true;
}

std::vector<InProcessMidiHost::Message> InProcessMidiHost::received(int32_t outputId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* device = deviceAt(outputs_, outputId);
    // The copy is made under the lock, so the caller's list does not change when more messages are
    // sent. An unknown id gives an empty list, the same as an output that took nothing.
    return device ? device->received : std::vector<Message>{};
}

bool InProcessMidiHost::isInputOpen(int32_t inputId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* device = deviceAt(inputs_, inputId);
    return device && device->open;
}

bool InProcessMidiHost::isOutputOpen(int32_t outputId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* device = deviceAt(outputs_, outputId);
    return device && device->open;
}

int32_t InProcessMidiHost::inputCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(inputs_.size());
}

int32_t InProcessMidiHost::outputCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(outputs_.size());
}

bool InProcessMidiHost::inputName(int32_t id, std::string& name)
{
    return describe(inputs_, id, name);
}

bool InProcessMidiHost::outputName(int32_t id, std::string& name)
{
    return describe(outputs_, id, name);
}

bool InProcessMidiHost::describe(const std::vector<Device>& devices, int32_t id, std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* device = deviceAt(devices, id);
    if (!device || !device->describable)
        return false;
    name = device->name;
    return true;
}

int32_t InProcessMidiHost::openInput(int32_t id, IMidiInputCallback& callback, std::unique_ptr<IMidiInput>& port,
                                     std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t result = take(inputs_, id, "input", error);
    if (result == MidiOk) {
        // Set under the same lock that marked the device open, so no delivery can see it open
        // without its callback. Only the address is kept: the callback object must live until the
        // port is destroyed.
        inputs_[static_cast<size_t>(id)].callback = &callback;
        // If the caller's pointer still held a port of this host, the assignment would destroy it
        // here and lock the mutex a second time; pass an empty one.
        port = std::make_unique<Input>(*this, id);
    }
    return result;
}

int32_t InProcessMidiHost::openOutput(int32_t id, std::unique_ptr<IMidiOutput>& port, std::string& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t result = take(outputs_, id, "output", error);
    if (result == MidiOk)
        port = std::make_unique<Output>(*this, id);
    return result;
}

// A device takes one port at a time, as most host drivers do.
int32_t InProcessMidiHost::take(std::vector<Device>& devices, int32_t id, const char* kind, std::string& error)
{
    auto* device = deviceAt(devices, id);
    if (!device) {
        error = std::string("no MIDI ") + kind + " with id " + std::to_string(id);
        return MidiBadDevice;
    }
    if (device->open) {
        error = device->name + " is in use";
        return MidiFailed;
    }
    device->open = true;
    return MidiOk;
}

void InProcessMidiHost::close(std::vector<Device>& devices, int32_t id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* device = deviceAt(devices, id)) {
        // Only the open state and the callback are reset. Received messages and the set send
        // result stay, so a reopened output goes on adding to its old list.
        device->open = false;
        device->callback = nullptr;
    }
}

int32_t InProcessMidiHost::send(int32_t outputId, const uint8_t* bytes, size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto* device = deviceAt(outputs_, outputId);
    if (!device || !device->open)
        return MidiFailed;
    // With any other result set, the message is dropped and that result goes back to the sender.
    if (device->sendResult == MidiOk)
        device->received.emplace_back(bytes, bytes + count);
    return device->sendResult;
}

}  // namespace zarn::platform
