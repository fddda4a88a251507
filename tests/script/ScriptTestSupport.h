// A machine for the script tests: a C64 on stand-in ROMs (an INX/INY loop at $E100),
// two bare drives, a script controller wired to them, the application log in the
// scratch folder, and a recorder of the C64's trace lines, which is where a test
// script writes what it saw (C64.LogInfo).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../monitor/MonitorTestSupport.h"
#include "TestSupport.h"
#include "core/Log.h"
#include "script/AngleScriptController.h"
#include "script/IApplication.h"
#include "script/IAnglescriptRuntimeCallback.h"

namespace zarn::test {

// Gathers the trace lines under a lock, because they can arrive from another thread than the one
// the test waits in. The waiting methods look through all recorded lines and not just new ones, so
// a line that came before the wait began still counts.
class TraceLines final : public ITraceCallback {
public:
    void OnTrace(SystemTrace*, SystemBase*, const char*, const char*, const char*, uint64_t, int32_t,
                 const char* text) override
    {
        // A null text is recorded as an empty line. Trailing newlines are cut so that tests can
        // compare whole lines.
        std::string line = text ? text : "";
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    void OnConditionDo(SystemTrace*, uint32_t, int32_t, const char*, bool) override {}
    void OnConditionScript(SystemTrace*, uint32_t, int32_t, const char*) override {}

    // Waits until the line is among the recorded ones; true when it came.
    bool WaitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(300))
    {
        // The limit is an upper bound for slow machines and not a delay, as the wait ends once the
        // line is found.
        std::unique_lock<std::mutex> lock(lock_);
        return WaitOn(
            changed_, lock,
            [&] {
                // An old line satisfies the wait too, so a test that waits for the same text twice
                // has to call Clear in between or use WaitForCount.
                for (const std::string& l : lines_)
                    if (l == line)
                        return true;
                return false;
            },
            limit);
    }
    // Waits until the line was recorded count times.
    bool WaitForCount(const std::string& line, size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(300))
    {
        std::unique_lock<std::mutex> lock(lock_);
        return WaitOn(
            changed_, lock,
            [&] {
                size_t seen = 0;
                for (const std::string& l : lines_)
                    seen += l == line ? 1 : 0;
                // More repeats than asked for are fine, since further lines may arrive before the
                // waiting thread wakes.
                return seen >= count;
            },
            limit);
    }
    // The lines that are not the system's own pause messages.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(lock_);
        std::vector<std::string> script;
        // rfind with position 0 tests only the start of the line, so script output that mentions
        // PAUSED[ later on is kept.
        for (const std::string& l : lines_)
            if (l.rfind("PAUSED[", 0) != 0 && l.rfind("RELEASED[", 0) != 0)
                script.push_back(l);
        return script;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The lock covers the writers only. Tests read the two public lists directly and should do so when
// no script can report any more.
class RecordingScriptCallback final : public IAnglescriptRuntimeCallback {
public:
    void OnScriptMessage(int32_t type, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        messages.push_back({type, text});
    }
    void OnScriptException(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        exceptions.push_back(text);
    }
    std::vector<std::pair<int32_t, std::string>> messages;
    std::vector<std::string> exceptions;

private:
    std::mutex lock_;
};

// An application that does nothing and answers the defaults; tests override what they watch.
class StubApplication : public IApplication {
public:
    int32_t Load(const std::string&, int32_t) override { return 0; }
    void ClearDepthMaps() override {}
    void ClearModels() override {}
    void SetJoystick(int32_t, int32_t) override {}
    void SetAmbientLight(float, float, float) override {}
    void SetLightDir(float, float, float) override {}
    void SetJoystickPins(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void ResetJoystickPins(int32_t) override {}
    void SetJoystickContacts(int32_t, int32_t, bool) override {}
    std::string GetLibraryPath() override { return ""; }
    std::string GetDocumentPath() override { return ""; }
    void SetVRMode(int32_t) override {}
    void SetViewMode(int32_t) override {}
    int32_t GetViewMode() override { return 0; }
    void SendCbmKeys(const CbmKeyState*, int32_t) override {}
    bool SendASCII(const char*) override { return false; }
    // Answers true so that a script polling for the end of the sending is not held up, although
    // SendASCII sends nothing.
    bool IsSendASCIIDone() override { return true; }
    void SendMidi(int32_t, int32_t, int32_t, int32_t) override {}
    void SetAudio3D(bool) override {}
    bool GetAudio3D() override { return false; }
    void SetAudioEmitter(int32_t, float, float, float) override {}
    bool PlayAudio(int32_t, int32_t, bool) override { return false; }
    void StopAudioEmitter(int32_t) override {}
    bool LoadAudio(int32_t, int32_t, const std::string&) override { return false; }
    void SetPAL() override {}
    void SetNTSC() override {}
    void Reset() override {}
    void SetSpeed(float) override {}
    float GetSpeed() override { return 1.0f; }
    IEffectManager* GetParticleEffectManager() override { return nullptr; }
    void SetColorMap(int32_t, const float*, int32_t) override {}
    void SetXZDefaultTranform(bool) override {}

protected:
    // Being protected, it keeps the stub from being created or deleted on its own; a test has to
    // derive its own class.
    ~StubApplication() = default;
};

struct ScriptRig {
    // Without `init` the test calls Init itself.
    explicit ScriptRig(IApplication* application = nullptr, bool init = true)
        : folder(scratchDir()),
          c64(makeLoopComputer(folder)),
          drive8(makeBareDrive(8, folder)),
          drive9(makeBareDrive(9, folder))
    {
        // Set before the machine is reset and the controller wired, so that their entries land in
        // the scratch folder as well.
        SetLogFilePath((folder / "ZARN.log").string());
        c64->setRunStatus(&status);
        c64->reset(true);
        // Added after the reset, so the recorder starts with what happens from here on.
        c64->getTrace().AddTraceCallback(&lines);
        if (init)
            Init(application);
    }
    void Init(IApplication* application)
    {
        // Scene and menu stay null here. A test that needs either one sets up its own controller
        // on the rig's machines.
        controller.Init(c64.get(), drive8.get(), drive9.get(), nullptr, nullptr, application);
    }
    ~ScriptRig()
    {
        // The script has to stop and the controller let go of the systems before the recorder is
        // removed, since a running script could still write trace lines. The log path goes back to
        // the plain file name, as the scratch folder belongs to this rig.
        controller.Unload();
        controller.Detach();
        c64->getTrace().RemoveTraceCallback(&lines);
        SetLogFilePath("ZARN.log");
    }

    std::filesystem::path Write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = folder / name;
        // Lets a name contain folders, as in "scripts/lib/inside.as".
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the text is complete on
        // disk before the path is returned and loaded.
        std::ofstream(path) << text;
        return path;
    }
    // Writes and loads a script; empty on success.
    std::string Load(const std::string& name, const std::string& text)
    {
        // Does not wait for OnLoad to finish; a caller that needs its results has to wait for a
        // line.
        return controller.LoadScript(Write(name, text).string(), &callback);
    }
    // Runs the statements in OnLoad and waits for them to finish.
    void Run(const std::string& statements)
    {
        // Without this the "done" of an earlier Run would end the wait at once.
        lines.Clear();
        const std::string error = Load("run.as", "void OnLoad(bool again) {\n" + statements + "\nC64.LogInfo(\"done\");\n}\n");
        // A failed ASSERT leaves only Run and not the test that called it, so the checks after a
        // Run are still carried out.
        ASSERT_EQ(error, "");
        ASSERT_TRUE(lines.WaitFor("done"));
    }
    // The application log's entries without their time and category prefix.
    std::vector<std::string> LogEntries()
    {
        std::ifstream in(folder / "ZARN.log");
        std::vector<std::string> entries;
        std::string line;
        while (std::getline(in, line)) {
            // Cuts at the first ": " only, so a message such as "System::Read(address):
            // address[-1] is invalid" keeps its own colon. A line without one is taken whole.
            const size_t colon = line.find(": ");
            entries.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
        return entries;
    }
    // The raw text with its prefixes, for tests that search for a fragment.
    std::string Log()
    {
        std::stringstream all;
        all << std::ifstream(folder / "ZARN.log").rdbuf();
        return all.str();
    }

    // The order of the members matters. The folder comes first because the machines are built from
    // it, status outlives the C64 that was given its address, and the controller comes last so
    // that it is destroyed before everything it was wired to.
    std::filesystem::path folder;
    RunStatusWord status{0};
    std::unique_ptr<Computer> c64;
    std::unique_ptr<DiscDrive1541> drive8, drive9;
    TraceLines lines;
    RecordingScriptCallback callback;
    AngleScriptController controller;
};

}  // namespace zarn::test
