/*
 * Lists the ALSA sequencer's MIDI ports and opens them through RtMidi. Two long-lived RtMidi
 * objects in RtMidiHost serve for counting and naming, while each opened device gets an object of
 * its own from makePort, opened by openPort. Failures come back as result codes with a text:
 * makePort catches what RtMidi's constructors throw, and an ErrorRecord collects what RtMidi
 * reports later. RtMidi keeps the record's address, so each class declares its record ahead of the
 * RtMidi object, which is then destroyed first.
 */
#include "platform/RtMidiHost.h"

#include <RtMidi.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <vector>

namespace zarn::platform {

namespace {

// The ALSA client name other programs see for the emulator's ports.
constexpr const char* ClientName = "ZARN";

// RtMidi reports errors through this callback once it is set (instead of printing
// and throwing); the port keeps the text and whether anything went wrong.
struct ErrorRecord {
    std::string text;
    bool failed = false;

    // Sets the flag but does not clear it, so code that wants the outcome of one call must set
    // `failed` to false beforehand, as openPort and send do.
    static void onError(RtMidiError::Type, const std::string& text, void* user)
    {
        auto* record = static_cast<ErrorRecord*>(user);
        record->text = text;
        record->failed = true;
    }
};

// Until the callback is set RtMidi throws its errors, so the constructor's failure needs the
// catch; both ways end in the same record. Null means the client could not be made, with the
// reason in `errors`.
template <typename Port>
std::unique_ptr<Port> makePort(ErrorRecord& errors)
{
    try {
        auto port = std::make_unique<Port>(RtMidi::LINUX_ALSA, ClientName);
        port->setErrorCallback(&ErrorRecord::onError, &errors);
        return port;
    } catch (const RtMidiError& e) {
        errors.text = e.getMessage();
        errors.failed = true;
        return nullptr;
    }
}

template <typename Port>
int32_t portCount(Port* port)
{
    return port ? static_cast<int32_t>(port->getPortCount()) : 0;
}

template <typename Port>
bool portName(Port* port, int32_t id, std::string& name)
{
    if (!port || id < 0 || id >= portCount(port))
        return false;
    const std::string full = port->getPortName(static_cast<unsigned int>(id));
    if (full.empty())
        return false;
    name = AlsaDeviceName(full);
    return true;
}

// Opens `id` on a fresh RtMidi object of its own, so that closing one device
// leaves the other and the device lists alone.
template <typename Port>
int32_t openPort(Port& port, ErrorRecord& errors, int32_t id, const char* portName, std::string& error)
{
    if (id < 0 || id >= portCount(&port)) {
        error = "no MIDI device with id " + std::to_string(id);
        return MidiBadDevice;
    }
    // Clears what an earlier report left, so that the text used below can only belong to this
    // opening.
    errors.failed = false;
    port.openPort(static_cast<unsigned int>(id), portName);
    if (!port.isPortOpen()) {
        error = errors.failed ? errors.text : "the device could not be opened";
        return MidiFailed;
    }
    return MidiOk;
}

// Delivers one device's messages to the callback. The flag open_ divides its life: while it is
// false, messages are dropped and errors are recorded as the opening's; while it is true, both are
// passed on to callback_. The callback is held by reference and must outlive this object.
class RtMidiInput final : public IMidiInput {
public:
    explicit RtMidiInput(IMidiInputCallback& callback) : callback_(callback) {}
    ~RtMidiInput() override
    {
        // Lowered before the port goes, so that a message or error arriving during the shutdown no
        // longer starts a call into the callback.
        open_.store(false, std::memory_order_release);
        in_.reset();  // closes the port and joins RtMidi's input thread
    }

    int32_t open(int32_t id, std::string& error)
    {
        in_ = makePort<RtMidiIn>(openErrors_);
        if (!in_) {
            error = openErrors_.text;
            return MidiFailed;
        }
        // Replaces the handler that makePort installed, because errors after the opening must
        // reach callback_ instead of the record.
        in_->setErrorCallback(&RtMidiInput::onError, this);
        // Everything comes in: system exclusive, clock and timing, active sensing.
        in_->ignoreTypes(false, false, false);
        // Set before the port opens, so that no message finds RtMidi without a handler; what comes
        // before open_ is raised is dropped in onMessage.
        in_->setCallback(&RtMidiInput::onMessage, this);
        const int32_t result = openPort(*in_, openErrors_, id, "MIDI in", error);
        if (result == MidiOk)
            open_.store(true, std::memory_order_release);
        return result;
    }

private:
    static void onMessage(double, std::vector<unsigned char>* message, void* user)
    {
        auto* self = static_cast<RtMidiInput*>(user);
        if (message && !message->empty() && self->open_.load(std::memory_order_acquire))
            self->callback_.onMidiMessage(message->data(), message->size());
    }
    // Before the port is open the errors are the opening's; afterwards the input's.
    static void onError(RtMidiError::Type type, const std::string& text, void* user)
    {
        auto* self = static_cast<RtMidiInput*>(user);
        if (self->open_.load(std::memory_order_acquire))
            self->callback_.onMidiError();
        else
            ErrorRecord::onError(type, text, &self->openErrors_);
    }

    IMidiInputCallback& callback_;
    ErrorRecord openErrors_;
    std::atomic<bool> open_{false};
    std::unique_ptr<RtMidiIn> in_;
};

class RtMidiOutput final : public IMidiOutput {
public:
    int32_t open(int32_t id, std::string& error)
    {
        out_ = makePort<RtMidiOut>(errors_);
        if (!out_) {
            error = errors_.text;
            return MidiFailed;
        }
        return openPort(*out_, errors_, id, "MIDI out", error);
    }

    // RtMidi reports a message the sequencer did not take through the error
    // callback, on this thread, before sendMessage returns.
    int32_t send(const uint8_t* bytes, size_t count) override
    {
        // A failure left from an earlier message would otherwise be returned for this one. out_ is
        // not checked here: openOutput hands out only ports whose open succeeded.
        errors_.failed = false;
        out_->sendMessage(bytes, count);
        return errors_.failed ? MidiFailed : MidiOk;
    }

private:
    ErrorRecord errors_;
    std::unique_ptr<RtMidiOut> out_;
};

class RtMidiHost final : public IMidiHost {
public:
    // Probing the sequencer device first keeps ALSA and RtMidi from printing their
    // own complaints on machines that have none.
    explicit RtMidiHost(std::string& problem)
    {
        std::error_code ec;
        if (!std::filesystem::exists(AlsaSequencerDevice, ec)) {
            problem = std::string("no ALSA sequencer (") + AlsaSequencerDevice + " is missing)";
            return;
        }
        listIn_ = makePort<RtMidiIn>(listErrors_);
        listOut_ = makePort<RtMidiOut>(listErrors_);
        // Both list objects or neither: the null checks in openInput and openOutput then stand for
        // the whole sequencer, not for one direction.
        if (!listIn_ || !listOut_) {
            problem = "the ALSA sequencer cannot be opened: " + listErrors_.text;
            listIn_.reset();
            listOut_.reset();
        }
    }

    int32_t inputCount() override { return portCount(listIn_.get()); }
    int32_t outputCount() override { return portCount(listOut_.get()); }
    bool inputName(int32_t id, std::string& name) override { return portName(listIn_.get(), id, name); }
    bool outputName(int32_t id, std::string& name) override { return portName(listOut_.get(), id, name); }

    int32_t openInput(int32_t id, IMidiInputCallback& callback, std::unique_ptr<IMidiInput>& port,
                      std::string& error) override
    {
        if (!listIn_) {
            error = "no ALSA sequencer";
            return MidiNoHost;
        }
        // The caller's `port` is set only on success; after a failure it keeps what it held, and
        // this input is destroyed on return.
        auto input = std::make_unique<RtMidiInput>(callback);
        const int32_t result = input->open(id, error);
        if (result == MidiOk)
            port = std::move(input);
        return result;
    }

    int32_t openOutput(int32_t id, std::unique_ptr<IMidiOutput>& port, std::string& error) override
    {
        if (!listOut_) {
            error = "no ALSA sequencer";
            return MidiNoHost;
        }
        auto output = std::make_unique<RtMidiOutput>();
        const int32_t result = output->open(id, error);
        if (result == MidiOk)
            port = std::move(output);
        return result;
    }

private:
    ErrorRecord listErrors_;
    std::unique_ptr<RtMidiIn> listIn_;
    std::unique_ptr<RtMidiOut> listOut_;
};

// An empty range is not a number, so "Synth 24:" keeps its full name in AlsaDeviceName.
bool allDigits(const std::string& text, size_t begin, size_t end)
{
    if (begin >= end)
        return false;
    for (size_t i = begin; i < end; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

}  // namespace

std::unique_ptr<IMidiHost> CreateRtMidiHost(std::string& problem)
{
    return std::make_unique<RtMidiHost>(problem);
}

std::string AlsaDeviceName(const std::string& portName)
{
    // Only the text after the last space is examined. In "Midi Through Port-0 14:0" that is
    // "14:0", with digits on both sides of the colon, so the name is cut at the space. "Port 1"
    // has no colon after its last space and stays whole.
    const size_t space = portName.rfind(' ');
    if (space == std::string::npos)
        return portName;
    const size_t colon = portName.find(':', space);
    if (colon == std::string::npos || !allDigits(portName, space + 1, colon) ||
        !allDigits(portName, colon + 1, portName.size()))
        return portName;
    return portName.substr(0, space);
}

}  // namespace zarn::platform
