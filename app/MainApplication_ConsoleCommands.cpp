// The words the console pages leave to the application: snapshot, ntsc, pal, load,
// save, rec and stop. They arrive on the console's input thread, a telnet client's
// thread or, from a breakpoint's command line, on the emulation thread itself.
#include <cerrno>
#include <limits>

#include "app/MainApplication.h"
#include "display/DirectXWindow.h"
#include "core/Configuration.h"
#include "core/Log.h"
#include "core/PlaybackRecorder.h"
#include "core/String.h"
#include "core/SystemClock.h"
#include "drive/DiscDrive1541.h"
#include "drive/MachineSnapshot.h"
#include "machine/Computer.h"
#include "monitor/CommandParameter.h"
#include "monitor/ConsoleState.h"
#include "platform/Files.h"

namespace {

// The MIDI recorder counts its length in PAL cycles, also on an NTSC machine.
constexpr uint64_t MidiCyclesPerSecond = 985248;

// The next argument without its quotes, or false when none is left.
bool TakeArgument(CommandParameterList& parameters, std::string& argument)
{
    // An empty list leaves `argument` untouched, so a caller's earlier value survives a false
    // return.
    if (parameters.empty())
        return false;
    // The text is copied out before the entry is popped. An argument that is empty without its
    // quotes still counts as taken, so true does not promise a non-empty string.
    argument = StripQuotes(parameters.front()->GetText());
    parameters.pop_front();
    return true;
}

ConsoleLines MissingWithUsage(const char* what)
{
    // The missing-parameter line goes in first, then the same list is handed on for the load help.
    // ConsoleLoad and ConsoleSave both answer this way.
    ConsoleLines lines{std::string("Missing parameter ") + what};
    GetLoadHelpText(lines);
    return lines;
}

// Why `file` can not be saved to: it exists and is not a regular file after its links
// (a FIFO, a device, a folder), which a save would replace. Empty when it can.
std::string WriteTargetRefusal(const std::string& file)
{
    // The result is 0 or an errno-style code. Only EISDIR gets its own wording; every other code
    // is reported as not a regular file.
    const int refused = zarn::platform::CheckWriteTarget(file);
    if (refused == 0)
        return {};
    return refused == EISDIR ? "it is a folder" : "it is not a regular file";
}

}  // namespace

ConsoleLines MainApplication::OnConsoleCommand(const std::string& command, CommandParameterList& parameters)
{
    // Words match in any case, so "NTSC" and "ntsc" are the same. Each handler takes its arguments
    // from the front of `parameters`, and an empty answer means there is nothing to report.
    const std::string word = ToLower(command);
    // The console refuses these words on the emulation thread (a breakpoint's DO line):
    // loads, saves and the norm switch park that thread and would wait for themselves.
    if (word == "snapshot")
        return ConsoleSnapshot(parameters);
    if (word == "ntsc" || word == "pal") {
        SetVideoNorm(word == "ntsc");
        return {};
    }
    if (word == "load")
        return ConsoleLoad(parameters);
    if (word == "save")
        return ConsoleSave(parameters);
    if (word == "rec")
        return ConsoleRecord(parameters);
    if (word == "stop")
        return ConsoleStop(parameters);
    return {ErrorLine(ConsoleFormat("Application doesn't know the command[%s]", word.c_str()))};
}

ConsoleLines MainApplication::ConsoleSnapshot(CommandParameterList& parameters)
{
    // These defaults stand when there are no settings or no "Recording" section. The folder then
    // is the data folder and three pictures are asked for.
    std::string name = "ZARN", folder = dataFolder_;
    int32_t count = 3;
    {
        // The lock covers only the reading of the settings. It is released before the pictures are
        // written, so slow file work does not hold up other users of the settings.
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (ConfigurationMap* section = settings_ ? settings_->FindMap("Recording") : nullptr) {
            section->GetWString("RecordingName", name);
            section->GetWString("RecordingPath", folder);
            section->GetInt("SnapshotCount", count);
        }
    }
    std::string given;
    // A given name replaces the configured one for this snapshot only; nothing is stored back. An
    // empty argument keeps the configured name.
    if (TakeArgument(parameters, given) && !given.empty())
        name = given;
    // Catches a configured RecordingName that is itself empty.
    if (name.empty())
        name = "ZARN";
    if (!computer_)
        return {};
    // Fewer pictures than asked for is not an error to the console: the count goes to the log and
    // the answer stays empty.
    const int32_t written = computer_->getVIC()->saveScreenshots(folder, name, count);
    LogFormat("Console", "snapshot: %d of %d pictures written into %s\n", written, count, folder.c_str());
    return {};
}

ConsoleLines MainApplication::ConsoleLoad(CommandParameterList& parameters)
{
    std::string file;
    if (!TakeArgument(parameters, file))
        return MissingWithUsage("<filename>");
    // Drive 8 is used unless the first argument names a drive. "load d9 game.d64" sets drive 9 and
    // takes the second argument as the file, while "load game.d64" keeps 8. A lone "load d8" is
    // therefore a missing filename, not a file called d8.
    int32_t drive = 8;
    const std::string lower = ToLower(file);
    if (lower == "d8" || lower == "d9") {
        drive = lower == "d9" ? 9 : 8;
        if (!TakeArgument(parameters, file))
            return MissingWithUsage("<filename>");
    }
    // The loaders' lines are the answer (the full-screen window does not show the
    // console's text output).
    std::vector<LoadAnswer> answers;
    int32_t result = 0;
    {
        // The capture lasts just for the Load call; its scope closes before `answers` is read
        // below.
        LoadAnswerCapture capture(answers);
        result = Load(file, drive);
    }
    ConsoleLines lines;
    bool failed = false;
    for (const LoadAnswer& answer : answers) {
        lines.push_back(answer.failure ? ErrorLine(answer.text) : answer.text);
        // One failure line among the answers is enough. It decides below whether an unreadable
        // result still needs a text of its own.
        failed = failed || answer.failure;
    }
    // A snapshot's refusal has said why in its own line.
    if (result == 0 || (result == LoadResultUnreadable && failed))
        return lines;
    // Reached with a non-zero result that no captured failure line has explained as unreadable. A
    // code without a text is shown as its bare number, and a failed script adds its build
    // messages, one per line.
    const std::string text = ResultText(result);
    lines.push_back(text.empty() ? std::to_string(result) : text);
    if (result == LoadResultScriptFailed)
        for (const std::string& message : GetScriptBuildMessages())
            lines.push_back(message);
    return lines;
}

ConsoleLines MainApplication::ConsoleSave(CommandParameterList& parameters)
{
    std::string type, file;
    if (!TakeArgument(parameters, type))
        return MissingWithUsage("<type>");
    type = ToLower(type);
    // Both arguments are demanded before the type is looked at, so "save foo" complains about the
    // filename, not about the unknown type.
    if (!TakeArgument(parameters, file))
        return MissingWithUsage("<filename>");

    // Each branch below reports through this string: still empty at the end means the save
    // succeeded.
    std::string error;
    if (type == "prg" || type == "d8" || type == "d9" || type == "state") {
        // The target is checked before any saver runs, so a refused save leaves what is there
        // untouched.
        if (const std::string refusal = WriteTargetRefusal(file); !refusal.empty()) {
            error = ConsoleFormat("File [%s] is not replaced: %s", file.c_str(), refusal.c_str());
            LogFormat("Console", "save %s %s: %s\n", type.c_str(), file.c_str(), refusal.c_str());
            return {error};
        }
    }
    if (type == "prg") {
        // ENODEV only marks the failure when there is no computer. The next line tests `computer_`
        // again and gives that case its own wording.
        const int32_t result = computer_ ? computer_->saveBasicProgram(file) : ENODEV;
        error = result == 0 ? std::string() : computer_ ? ResultText(result) : "there is no C64";
    } else if (type == "d8" || type == "d9") {
        const int32_t number = type == "d9" ? 9 : 8;
        DiscDrive1541* drive = GetDrive(number);
        // A reason the drive wrote into `error` wins; the general text fills in only when it left
        // none.
        if (!drive)
            error = ConsoleFormat("there is no drive %d", number);
        else if (drive->saveDisc(file, &error) != 0 && error.empty())
            error = "the disc could not be written";
    } else if (type == "state") {
        // Without a clock the save is not attempted, `error` stays empty and the general text is
        // used.
        if (!clock_ || !SaveSnapshotFile(file, *clock_, computer_.get(), drive8_.get(), drive9_.get(), &error))
            error = error.empty() ? std::string("the state could not be saved") : error;
    } else if (type == "3d") {
        // The template is the display's: without one (-silent) there is none to save.
        if (!window_)
            error = "there is no 3D display to take the template from";
        else if (!window_->SaveTemplate(file, &error) && error.empty())
            error = "the template could not be written";
    } else {
        ConsoleLines lines{"Unknown Parameter <Type>"};
        GetLoadHelpText(lines);
        return lines;
    }
    if (error.empty())
        return {};
    LogFormat("Console", "save %s %s: %s\n", type.c_str(), file.c_str(), error.c_str());
    return {error};
}

ConsoleLines MainApplication::ConsoleRecord(CommandParameterList& parameters)
{
    std::string type, file;
    if (!TakeArgument(parameters, type))
        return {ErrorLine("Missing parameter [Type] and [Filename]")};
    type = ToLower(type);
    if (!TakeArgument(parameters, file))
        return {ErrorLine("Missing parameter [Filename]")};
    // -1 stands for no duration given. A duration that does not parse ends the command before any
    // recording starts.
    int32_t seconds = -1;
    if (!parameters.empty()) {
        if (!ParseConsoleNumber(parameters.front()->GetText(), seconds))
            return {ErrorLine("Invalid parameter [Duration]")};
        parameters.pop_front();
    }

    // Only the first letter counts: "v" and "video" are the same type. An empty type becomes '\0'
    // and ends in the default branch.
    switch (type.empty() ? '\0' : type[0]) {
    case 'v':
        if (!StartVideoRecording(file, seconds))
            return {ErrorLine(ConsoleFormat("Failed to start video recording [%s]", file.c_str()))};
        return {};
    case 's': {
        if (!recorder_ || !clock_)
            return {ErrorLine(ConsoleFormat("Failed to start state recording [%s]", file.c_str()))};
        if (const std::string refusal = WriteTargetRefusal(file); !refusal.empty())
            return {ErrorLine(ConsoleFormat("Failed to start state recording [%s]: %s", file.c_str(), refusal.c_str()))};
        // Recording starts at the clock's present cycle and nothing is written yet. The file name
        // is kept until "stop s", which may come from another thread, hence the lock.
        recorder_->StartRecording(clock_->GetCycle());
        {
            std::lock_guard<std::mutex> lock(stateRecordingLock_);
            stateRecordingFile_ = file;
        }
        // The recording is already running here, so an unusable duration earns a notice, not an
        // error.
        if (seconds != -1)
            return {NoticeLine("Option [Duration] is not available for state recording, stop manually.")};
        return {};
    }
    // The duration is turned into cycles: 10 seconds give 10 * 985248 = 9852480. Zero gives a
    // length of 0, not an endless recording. The product is formed in 64 bits, which the largest
    // int32_t cannot overflow.
    case 'm': {
        if (!computer_)
            return {};
        if (const std::string refusal = WriteTargetRefusal(file); !refusal.empty())
            return {ErrorLine(ConsoleFormat("Failed to start MIDI recording [%s]: %s", file.c_str(), refusal.c_str()))};
        // Without a length (or with a negative one) the recording runs until "stop m".
        const uint64_t length = seconds < 0 ? std::numeric_limits<uint64_t>::max()
                                            : static_cast<uint64_t>(seconds) * MidiCyclesPerSecond;
        int32_t tempo = 90;
        {
            std::lock_guard<std::mutex> lock(settingsLock_);
            if (midiSection_)
                midiSection_->GetInt("MidiFileRecordSpeed", tempo);
        }
        SID6581* sid = computer_->getSID();
        // While a MIDI recording runs, its file name is kept, so a second "rec m" does not make
        // "stop m" check the wrong file.
        if (!sid->isMidiFileRecording()) {
            std::lock_guard<std::mutex> lock(stateRecordingLock_);
            midiRecordingFile_ = file;
        }
        sid->startMidiRecording(file.c_str(), length, tempo);
        return {};
    }
    default:
        return {ErrorLine(ConsoleFormat("Unknown recording type [%s]", type.c_str()))};
    }
}

ConsoleLines MainApplication::ConsoleStop(CommandParameterList& parameters)
{
    std::string type;
    if (!TakeArgument(parameters, type))
        return {ErrorLine("Missing parameter [Type]")};
    type = ToLower(type);
    switch (type.empty() ? '\0' : type[0]) {
    case 'm': {
        if (!computer_)
            return {};
        SID6581* sid = computer_->getSID();
        std::string file;
        {
            std::lock_guard<std::mutex> lock(stateRecordingLock_);
            // The swap takes the name and clears the member in one step under the lock, so a
            // repeated "stop m" finds no name to check.
            file.swap(midiRecordingFile_);
        }
        // What became a FIFO or a device since "rec m" is not written (the SID's save
        // refuses it too); the recording ends either way.
        const std::string refusal = sid->isMidiFileRecording() && !file.empty() ? WriteTargetRefusal(file) : "";
        // Comes after the refusal was worked out, because that test asks whether a recording is
        // still running.
        sid->stopMidiRecording();
        if (!refusal.empty())
            return {ErrorLine(ConsoleFormat("Failed to save MIDI recording [%s]: %s", file.c_str(), refusal.c_str()))};
        return {};
    }
    case 's': {
        if (!recorder_)
            return {};
        // Recording ends before the file is looked at, so a refused or failed save does not leave
        // it running.
        recorder_->StopRecording();
        std::string file;
        {
            std::lock_guard<std::mutex> lock(stateRecordingLock_);
            // The name is copied, not cleared, so after a failed save "stop s" can be given again
            // for the same file.
            file = stateRecordingFile_;
        }
        if (const std::string refusal = file.empty() ? std::string() : WriteTargetRefusal(file); !refusal.empty())
            return {ErrorLine(ConsoleFormat("Failed to save state recording [%s]: %s", file.c_str(), refusal.c_str()))};
        // ENOENT only marks that no name was ever kept; the reason below is worded separately for
        // that case.
        const int32_t result = file.empty() ? ENOENT : recorder_->SaveFile(file);
        if (result == 0)
            return {};
        const std::string reason = file.empty() ? std::string("no state recording was started") : ResultText(result);
        return {ErrorLine(ConsoleFormat("Failed to save state recording [%s]: %s", file.c_str(), reason.c_str()))};
    }
    case 'v':
        StopVideoRecording();
        return {};
    default:
        return {ErrorLine(ConsoleFormat("Unknown recording type [%s]", type.c_str()))};
    }
}

