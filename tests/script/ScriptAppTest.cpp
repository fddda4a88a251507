// The script's APP object over a recording application: its argument checks and
// their messages, what it forwards, the colour map it builds, the log lines it
// writes; the Vector type's arithmetic, rotations and spherical helpers; the
// ParticleEffect handles over a recording effect manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "ScriptTestSupport.h"
#include "script/AngleScriptApp.h"
#include "script/IApplication.h"
#include "script/IEffectManager.h"

using namespace zarn::test;

namespace {

std::string Floats(const float* values, int32_t count)
{
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%g", i ? "," : "", static_cast<double>(values[i]));
        text += number;
    }
    return text;
}

// Records every call as a line; handles are numbered from 1.
class RecordingEffectManager final : public IEffectManager {
public:
    ParticleEffectHandle CreateParticleEffect(int32_t count, float minLifetime, float maxLifetime, bool repeat) override
    {
        // Counting up before use makes the first handle 1 and not a null pointer. A handle is just
        // a number in pointer form and must never be dereferenced.
        const auto handle = reinterpret_cast<ParticleEffectHandle>(static_cast<uintptr_t>(++created_));
        alive_[handle] = true;
        Record("Create " + std::to_string(count) + " " + Floats(&minLifetime, 1) + " " + Floats(&maxLifetime, 1) +
               (repeat ? " repeat" : " once"));
        return handle;
    }
    void Delete(ParticleEffectHandle e) override
    {
        // From here on IsEnd() is true for the handle. Its number is not given out again, so a
        // later call on it can still be told apart in the record.
        alive_.erase(e);
        Record("Delete " + Name(e));
    }
    void SetEmitterPosition(ParticleEffectHandle e, const float* p, const float* r) override
    {
        // Each vector is read as four floats, w included, so the expected lines show which w the
        // script side sends.
        Record("SetEmitterPosition " + Name(e) + " " + Floats(p, 4) + " " + Floats(r, 4));
    }
    void SetParticleDirection(ParticleEffectHandle e, const float* d, const float* r, const float* g,
                              const float* a) override
    {
        Record("SetParticleDirection " + Name(e) + " " + Floats(d, 4) + " " + Floats(r, 4) + " " + Floats(g, 4) +
               " " + Floats(a, 4));
    }
    void SetParticleColor(ParticleEffectHandle e, const float* c, const float* r, const float* a) override
    {
        Record("SetParticleColor " + Name(e) + " " + Floats(c, 4) + " " + Floats(r, 4) + " " + Floats(a, 4));
    }
    void SetParticleSize(ParticleEffectHandle e, float s, float r, float a) override
    {
        const float sizes[3] = {s, r, a};
        Record("SetParticleSize " + Name(e) + " " + Floats(sizes, 3));
    }
    void SetIntensity(ParticleEffectHandle e, float x) override { Record("SetIntensity " + Name(e) + " " + Floats(&x, 1)); }
    void SetTextures(ParticleEffectHandle e, const int32_t* indices, int32_t count) override
    {
        std::string list;
        for (int32_t i = 0; i < count; ++i)
            list += (i ? "," : "") + std::to_string(indices[i]);
        // The brackets make an empty list visible: a call with count 0 reads "[]".
        Record("SetTextures " + Name(e) + " [" + list + "]");
    }
    bool IsEnd(ParticleEffectHandle e) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        // An effect here ends by Delete alone, never with time. An unknown or null handle counts
        // as ended. The query is not recorded, so it does not show up in the expected calls.
        return !alive_.count(e);
    }
    void Restart(ParticleEffectHandle e) override { Record("Restart " + Name(e)); }
    void SetEnable(ParticleEffectHandle e, bool on) override { Record("SetEnable " + Name(e) + (on ? " on" : " off")); }

    std::vector<std::string> Calls()
    {
        // Returns a copy made under the lock, so the test can read it while a script still records
        // calls.
        std::lock_guard<std::mutex> lock(lock_);
        return calls_;
    }

private:
    static std::string Name(ParticleEffectHandle e) { return std::to_string(reinterpret_cast<uintptr_t>(e)); }
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(lock_);
        calls_.push_back(call);
    }
    std::mutex lock_;
    int32_t created_ = 0;
    // The presence of a key is what counts; the stored value is not read.
    std::map<ParticleEffectHandle, bool> alive_;
    std::vector<std::string> calls_;
};

// Records the calls the APP object forwards; the answers are fixed.
class RecordingApplication final : public IApplication {
public:
    int32_t Load(const std::string& path, int32_t drive) override
    {
        Record("Load " + path + " " + std::to_string(drive));
        // A fixed number that no argument in the tests has, so "load 7" in a script's output
        // proves that the answer came through from here.
        return 7;
    }
    void ClearDepthMaps() override { Record("ClearDepthMaps"); }
    void ClearModels() override { Record("ClearModels"); }
    void SetJoystick(int32_t port, int32_t device) override { Record(Call("SetJoystick", {port, device})); }
    void SetAmbientLight(float r, float g, float b) override
    {
        const float c[3] = {r, g, b};
        Record("SetAmbientLight " + Floats(c, 3));
    }
    void SetLightDir(float x, float y, float z) override
    {
        const float d[3] = {x, y, z};
        Record("SetLightDir " + Floats(d, 3));
    }
    void SetJoystickPins(int32_t port, int32_t up, int32_t down, int32_t left, int32_t right, int32_t fire) override
    {
        Record(Call("SetJoystickPins", {port, up, down, left, right, fire}));
    }
    void ResetJoystickPins(int32_t port) override { Record(Call("ResetJoystickPins", {port})); }
    void SetJoystickContacts(int32_t port, int32_t contacts, bool set) override
    {
        // The bool becomes 0 or 1 among the integers, and is written that way in the record.
        Record(Call("SetJoystickContacts", {port, contacts, set}));
    }
    std::string GetLibraryPath() override { return "/library/"; }
    std::string GetDocumentPath() override { return "/documents/"; }
    void SetVRMode(int32_t mode) override { Record(Call("SetVRMode", {mode})); }
    void SetViewMode(int32_t mode) override { Record(Call("SetViewMode", {mode})); }
    // Stays 4 whatever SetViewMode was told. A script that sets a mode and reads 4 back has asked
    // the application and not a stored copy.
    int32_t GetViewMode() override { return 4; }
    void SendCbmKeys(const CbmKeyState* states, int32_t count) override
    {
        // Flattens the states to pairs of key and pressed, so a call with several keys would show
        // as one longer line.
        std::vector<int32_t> values;
        for (int32_t i = 0; i < count; ++i) {
            values.push_back(states[i].key);
            values.push_back(states[i].pressed);
        }
        Record(Call("SendCbmKeys", values));
    }
    bool SendASCII(const char* text) override
    {
        Record(std::string("SendASCII ") + text);
        return true;
    }
    bool IsSendASCIIDone() override { return true; }
    void SendMidi(int32_t c, int32_t s, int32_t d1, int32_t d2) override { Record(Call("SendMidi", {c, s, d1, d2})); }
    void SetAudio3D(bool on) override { Record(Call("SetAudio3D", {on})); }
    bool GetAudio3D() override { return true; }
    void SetAudioEmitter(int32_t emitter, float x, float y, float z) override
    {
        const float p[3] = {x, y, z};
        Record("SetAudioEmitter " + std::to_string(emitter) + " " + Floats(p, 3));
    }
    bool PlayAudio(int32_t emitter, int32_t channel, bool loop) override
    {
        Record(Call("PlayAudio", {emitter, channel, loop}));
        // Just emitter 3 on channel 0 plays, which is Aux1 in the scripts. Other combinations fail
        // and bring out the message for a sound that was not played.
        return emitter == 3 && channel == 0;
    }
    void StopAudioEmitter(int32_t emitter) override { Record(Call("StopAudioEmitter", {emitter})); }
    bool LoadAudio(int32_t emitter, int32_t channel, const std::string& path) override
    {
        Record(Call("LoadAudio", {emitter, channel}) + " " + path);
        // Loading fails each time, so the script's message for a file that was not loaded is
        // always reached.
        return false;
    }
    void SetPAL() override { Record("SetPAL"); }
    void SetNTSC() override { Record("SetNTSC"); }
    void Reset() override { Record("Reset"); }
    void SetSpeed(float factor) override { Record("SetSpeed " + Floats(&factor, 1)); }
    float GetSpeed() override { return 1.0f; }
    // Asking for the manager is not recorded, so a test may demand an empty list of calls even
    // after a script tried to create an effect.
    IEffectManager* GetParticleEffectManager() override { return manager; }
    void SetColorMap(int32_t index, const float* colors, int32_t count) override
    {
        // The count is in colours of four floats each, so count * 4 values are read.
        Record("SetColorMap " + std::to_string(index) + " " + Floats(colors, count * 4));
    }
    void SetXZDefaultTranform(bool on) override { Record(Call("SetXZDefaultTranform", {on})); }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return calls_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Lets one application serve many cases, each compared with its own calls alone.
        calls_.clear();
    }

    // Not owned: the test sets it before the script runs and keeps the manager alive. Null stands
    // for an application without particle effects.
    IEffectManager* manager = nullptr;

private:
    // Builds the line for calls whose arguments are all integers or bools: Call("SendMidi", {1, 2,
    // 3, 4}) gives "SendMidi 1 2 3 4".
    static std::string Call(const std::string& name, const std::vector<int32_t>& values)
    {
        std::string text = name;
        for (int32_t v : values)
            text += " " + std::to_string(v);
        return text;
    }
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(lock_);
        calls_.push_back(call);
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Gives the log entries apart from those about loading, so a case can list exactly the messages
// its own statements cause.
std::vector<std::string> ApiMessages(ScriptRig& rig)
{
    std::vector<std::string> messages;
    // rfind with position 0 can match at the start alone, so an entry that has "Loaded" further on
    // is kept.
    for (const std::string& entry : rig.LogEntries())
        if (entry.rfind("Loaded", 0) != 0)
            messages.push_back(entry);
    return messages;
}

}  // namespace

// ---------------------------------------------------------------- APP

TEST(ScriptAppTest, ArgumentChecksLogTheirMessageAndForwardWhatIsValid)
{
    // The colours 2 to 15 of a map when the script gives two or fewer. A missing colour i is the
    // grey i/16 with alpha 1: colour 2 is 0.125 and colour 15 is 0.9375.
    const std::string grey = "0.125,0.125,0.125,1,0.1875,0.1875,0.1875,1,0.25,0.25,0.25,1,0.3125,0.3125,0.3125,1,"
                             "0.375,0.375,0.375,1,0.4375,0.4375,0.4375,1,0.5,0.5,0.5,1,0.5625,0.5625,0.5625,1,"
                             "0.625,0.625,0.625,1,0.6875,0.6875,0.6875,1,0.75,0.75,0.75,1,0.8125,0.8125,0.8125,1,"
                             "0.875,0.875,0.875,1,0.9375,0.9375,0.9375,1";
    // Statements, the calls that must reach the application and the messages that must be logged,
    // both complete and in order. A message does not always stop the call: SetJoystick with port 3
    // is not forwarded, while PlayAudio with SID logs its complaint and is forwarded all the same.
    // Colour values are clamped to 0..1, so {2,0.5,-1,0.5} arrives as 1,0.5,0,0.5 with two
    // messages, and a colour of three values gets alpha 1.
    struct Case {
        const char* statements;
        std::vector<std::string> calls;
        std::vector<std::string> messages;
    } cases[] = {
        {"APP.SetJoystick(3, NumberBlock);", {}, {"APP.SetJoystick(port, joystick): port value 3 is invalid. Has to be 1 or 2"}},
        {"APP.SetJoystick(1, Joystick(-1));", {},
         {"APP.SetJoystick(port, joystick): joystick value -1 is invalid. Has to be 0 or positiv"}},
        {"APP.SetJoystick(2, USB2);", {"SetJoystick 2 4"}, {}},
        {"C64.LogInfo('' + APP.PlayAudio(AudioEmitter::SID, 0, false));", {"PlayAudio 0 0 0"},
         {"APP::PlayAudio(emmitter, channel, loop): emmitter has to be AudioEmitter::Aux1, Aux2 or Aux3",
          "APP::PlayAudio(emmitter, channel, loop): not played, maybe channel[0] is not set"}},
        {"APP.PlayAudio(Aux1, 0, true);", {"PlayAudio 3 0 1"}, {}},
        {"C64.LogInfo('' + APP.LoadAudio(Aux1, -1, 'x.raw'));", {"LoadAudio 3 -1 x.raw"},
         {"APP::LoadAudio(emmitter, channel, rawAudioFile): channel doesn't has to negative",
          "APP::LoadAudio(emmitter, channel, rawAudioFile): rawAudioFile[x.raw] not loaded"}},
        {"APP.StopAudio(Keyboard);", {"StopAudioEmitter 1"},
         {"APP::StopAudio(emmitter): emmitter has to be AudioEmitter::Aux1, Aux2 or Aux3"}},
        {"array<array<float>> c = {{1,0,0}}; APP.SetColorMap(0, c); APP.SetColorMap(16, c);", {},
         {"APP.SetColorMap(mapIndex, colorArray): mapIndex[0] out of range,  has to be 1..15",
          "APP.SetColorMap(mapIndex, colorArray): mapIndex[16] out of range,  has to be 1..15"}},
        {"array<array<float>> c = {{1,0,0},{2,0.5,-1,0.5}}; APP.SetColorMap(2, c);",
         {"SetColorMap 2 1,0,0,1,1,0.5,0,0.5," + grey},
         {"APP.SetColorMap(mapIndex[2], colorArray): color[1] has invalid value[2.000000], value is set to 1.0",
          "APP.SetColorMap(mapIndex[2], colorArray): color[1] has invalid value[-1.000000], value is set to 0.0"}},
        {"array<array<float>> c = {{0.5, 0.5}}; APP.SetColorMap(15, c);",
         {"SetColorMap 15 0,0,0,1,0.0625,0.0625,0.0625,1," + grey},
         {"APP.SetColorMap(mapIndex[15], colorArray): color[0] is in incomplete, need minimum 3 values (red, green, "
          "blue)"}},
        {"array<CbmKeyState> k(2); k[0].key = Return; k[0].pressed = true; k[1].key = Return; k[1].pressed = false; APP.SendCbmKeys(k);",
         {"SendCbmKeys 513 1", "SendCbmKeys 513 0"}, {}},
        {"APP.ViewMode = Screen3D; C64.LogInfo('view ' + APP.ViewMode + ' speed ' + APP.Speed); APP.Speed = 2.5;",
         {"SetViewMode 2", "SetSpeed 2.5"}, {}},
        {"C64.LogInfo('load ' + APP.Load('a.d64', 9));", {"Load a.d64 9"}, {}},
    };
    // Declared before the rig and so destroyed after it, since the rig holds a pointer to it.
    RecordingApplication application;
    ScriptRig rig(&application);
    std::vector<std::string> lines;  // what the scripts wrote, over all cases
    for (const Case& c : cases) {
        application.Clear();
        SetLogFilePath((rig.folder / "ZARN.log").string());  // a fresh log for each case
        std::ofstream(rig.folder / "ZARN.log", std::ios::trunc);
        rig.Run(c.statements);
        EXPECT_EQ(application.Calls(), c.calls) << c.statements;
        // Comparing whole lists also catches a message that should not be there: a valid call must
        // log nothing.
        EXPECT_EQ(ApiMessages(rig), c.messages) << c.statements;
        for (const std::string& line : rig.lines.Lines())
            lines.push_back(line);
    }
    // The answers of the fixed application as the scripts saw them: a failed PlayAudio or
    // LoadAudio, the view mode and speed, and the result of Load. This checks that they occur, not
    // their order or number.
    for (const char* line : {"false", "view 4 speed 1", "load 7"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST(ScriptAppTest, WriteLineLogsUnderScriptOrAClippedCleanCategory)
{
    ScriptRig rig;
    // The doubled backslashes reach the script as escapes, so the category contains a line break
    // and a control byte that could otherwise forge or garble log lines.
    rig.Run("APP.WriteLine('x'); APP.WriteLine('Cat\\n\\x01egory-longer-than-a-column', 'y');"
            "string big; for (int i = 0; i < 5000; i++) big += 'z'; APP.WriteLine(big);");
    const std::string log = rig.Log();
    EXPECT_NE(log.find("           Script: x\n"), std::string::npos) << log;
    // Cleaning comes before clipping: without the two control characters the name is cut after 16
    // characters, "Category-longer-", and set to the right in its column like "Script" above.
    EXPECT_NE(log.find(" Category-longer-: y\n"), std::string::npos) << log;
    // The colon before and the line break after make this an exact count: the 5000 characters are
    // cut to MaxLineBytes, no fewer. The next check makes sure that no longer run got into the
    // log.
    EXPECT_NE(log.find(": " + std::string(AngleScriptApp::MaxLineBytes, 'z') + "\n"), std::string::npos);
    EXPECT_EQ(log.find(std::string(AngleScriptApp::MaxLineBytes + 1, 'z')), std::string::npos);
}

TEST(ScriptAppTest, AFloodOfWriteLinesStaysWithinTheLogsBound)
{
    constexpr uint64_t Limit = 256 * 1024;
    // Set before the script runs, since the limit belongs to the whole process and not to the rig.
    SetLogSizeLimit(Limit);
    ScriptRig rig;
    // The numbered lines all differ, so each is written and together they pass the limit. The
    // equal ones are folded into one line and a count, and "last" ends the run of repeats so that
    // its count gets written.
    rig.Run("for (int i = 0; i < 30000; i++) APP.WriteLine('line ' + i);"
            "for (int i = 0; i < 30000; i++) APP.WriteLine('again');"
            "APP.WriteLine('last');");
    // Restored before the first check: a failing ASSERT leaves the test at once, and later tests
    // would inherit the small limit.
    SetLogSizeLimit(DefaultLogSizeLimit);
    const std::filesystem::path log = rig.folder / "ZARN.log";
    const std::filesystem::path rotated = rig.folder / "ZARN.log.1";
    // file_size throws for a missing file, so the rotated log has to be there before its size is
    // asked.
    ASSERT_TRUE(std::filesystem::exists(rotated)) << "about 1.5 MB of lines passed the limit";
    EXPECT_LE(std::filesystem::file_size(log), Limit);
    EXPECT_LE(std::filesystem::file_size(rotated), Limit);
    const std::string text = rig.Log();
    EXPECT_NE(text.find("Script: again\n"), std::string::npos);
    // The first "again" is written as itself, which leaves 30000 - 1 = 29999 repeats to count.
    EXPECT_NE(text.find("Script: last message repeated 29999 times\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Script: last\n"), std::string::npos);
}

TEST(ScriptAppTest, TheScriptPathIsTheScriptsFolderWithItsSeparator)
{
    ScriptRig rig;
    rig.Run("C64.LogInfo('path ' + APP.GetScriptPath());");
    EXPECT_EQ(rig.lines.Lines()[0], "path " + rig.folder.string() + "/");
    AngleScriptApp app(nullptr);
    // A path without a folder gives an empty string and not "/", which would point at the root
    // when a file name is added to it.
    app.SetScriptPath("DefaultScript.as");
    EXPECT_EQ(app.GetScriptFolder(), "");
}

// ---------------------------------------------------------------- Vector

TEST(ScriptVectorTest, ArithmeticRotationsAndSphericalHelpers)
{
    // The expected w values pin down rules that are easy to break. Adding or subtracting a number
    // changes w as well, multiplying or dividing by one does not, and a product of two vectors
    // does. Normalize takes the length from x, y and z but divides w too: (3, 4, 0, 1) has length
    // 5, so w becomes 0.2. A zero vector becomes all zeros instead of dividing by zero. Rotations
    // and Set with three values put w to 1, as the row that starts with w 5 shows.
    struct Case {
        const char* expression;
        const char* expected;  // x y z w, rounded to 4 places
    } cases[] = {
        {"Vector() + 2", "2 2 2 2"},
        {"Vector(5, 6, 7, 3) - 1", "4 5 6 2"},
        {"Vector(1, 2, 3, 4) * 2", "2 4 6 4"},
        {"Vector(2, 4, 6, 4) / 2", "1 2 3 4"},
        {"Vector(1, 2, 3, 4) * Vector(2, 2, 2, 2)", "2 4 6 8"},
        {"Vector(3, 4, 0, 1).Normalize()", "0.6 0.8 0 0.2"},
        {"Vector(0, 0, 0, 1).Normalize()", "0 0 0 0"},
        {"Vector(1, 0, 0, 5).RotateZ(90)", "0 1 0 1"},
        {"Vector(0, 1, 0, 5).RotateX(90)", "0 0 1 1"},
        {"Vector(0, 0, 1, 5).RotateY(90)", "1 0 0 1"},
        {"Vector(7, 7, 7, 7).Set(1, 2, 3)", "1 2 3 1"},
        {"Vector().SetSpherical(2, 0, 0)", "0 0 2 1"},
        {"Vector().SetSpherical(2, 90, 0)", "2 0 0 1"},
        {"Vector().SetSpherical(2, 0, 90)", "0 -2 0 1"},
        {"Vector().SphericalRange(2, 30, 10, 1, 0, 0)", "0 0 0 0"},
    };
    // F rounds to four places, with the half added away from zero because int() cuts towards zero.
    // The tiny rest a turn by 90 degrees leaves, say -0.00000004, becomes int(-0.5004) = 0 and
    // prints as 0.
    std::string statements = "string F(float v) { float r = float(int(v * 10000 + (v < 0 ? -0.5 : 0.5))) / 10000; "
                             "return '' + (r == 0 ? 0 : r); }\n"
                             "string S(const Vector& v) { return F(v.x) + ' ' + F(v.y) + ' ' + F(v.z) + ' ' + F(v.w); }\n"
                             "void OnLoad(bool again) {\n";
    // Each expression becomes one log line in table order, so line i of the output belongs to
    // cases[i].
    for (const Case& c : cases)
        statements += std::string("C64.LogInfo(S(") + c.expression + "));\n";
    // After the table come checks that need named variables, because they ask which object a
    // method returns. They write four lines and then "done".
    statements += R"(
Vector a(3, 4, 0, 1);
C64.LogInfo('length ' + a.Length() + ' angle ' + Vector(1, 0, 0).AngleBetween(Vector(0, 1, 0)) + ' zero ' +
            Vector(0, 0, 0).AngleBetween(Vector(1, 0, 0)));
Vector b(1, 1, 1, 1), c(9, 8, 7, 6);
Vector@ r = b.opAssign(c);
r.x = 100;
C64.LogInfo('assign ' + S(b) + ' / ' + S(r));
Vector s;
Vector@ range = s.SphericalRange(2, 90, 0, 1, 0, 0);
C64.LogInfo('range point ' + S(s));
Vector t(1, 2, 3, 1);
Vector@ same = t.Set(4, 5, 6);
C64.LogInfo('same ' + (same is t));
C64.LogInfo("done");
}
)";
    ScriptRig rig;
    ASSERT_EQ(rig.Load("vectors.as", statements), "");
    // "done" is the last line the script writes, so once it is there all the others are too.
    ASSERT_TRUE(rig.lines.WaitFor("done"));
    const std::vector<std::string> lines = rig.lines.Lines();
    // The table's lines, the four below and "done". As an ASSERT it also protects the indexing
    // that follows.
    ASSERT_EQ(lines.size(), std::size(cases) + 5);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], cases[i].expected) << cases[i].expression;
    // Angles are in degrees, and a vector of length 0 gives angle 0 where a plain division would
    // give NaN.
    EXPECT_EQ(lines[std::size(cases)], "length 5 angle 90 zero 0");
    // opAssign hands back a separate copy: writing 100 into the returned vector leaves b at 9.
    // Set, checked below, returns the vector itself.
    EXPECT_EQ(lines[std::size(cases) + 1], "assign 9 8 7 6 / 100 8 7 6");
    // SphericalRange moves the vector it is called on, here to distance 2 at 90 and 0 degrees, the
    // same point SetSpherical gives. What it returns is another vector, which the table's last row
    // checks.
    EXPECT_EQ(lines[std::size(cases) + 2], "range point 2 0 0 1");
    EXPECT_EQ(lines[std::size(cases) + 3], "same true");
}

// Five arithmetic operators in each of 20000 passes, most with a temporary vector, and chained
// calls that return a handle. One missing release in any of them adds up to thousands of lost
// objects.
TEST(ScriptVectorTest, AHundredThousandOperationsLeaveNoVectorBehind)
{
    ScriptRig rig;
    rig.Run(R"(
Vector a(1, 2, 3, 1), b(0.5, 0.5, 0.5, 1), sum;
for (int i = 0; i < 20000; i++) {
    sum += a + b * 2.0f - 1.0f;
    sum = sum / 2.0f;
    a.RotateZ(1).Normalize();
}
C64.LogInfo('x ' + (sum.x == sum.x));
)");
    // Releases the script's own vectors first, so that what the sanitizer finds afterwards is a
    // leak of the vector type's reference counting.
    rig.controller.Unload();
#if defined(__SANITIZE_ADDRESS__)
    // Returns nonzero when there are leaks and lets the program go on, so the leak counts as a
    // failure of this test. Without the address sanitizer the test just runs the loop.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// ---------------------------------------------------------------- ParticleEffect

TEST(ScriptParticleTest, EffectsAreHandlesOnTheCurrentManager)
{
    // Manager, application and rig are declared in the order in which they point to each other, so
    // each outlives its user. The manager is set before the script first asks for it.
    RecordingEffectManager manager;
    RecordingApplication application;
    application.manager = &manager;
    ScriptRig rig(&application);
    // A default effect has no handle: it counts as ended and its calls go nowhere. A copy shares
    // the handle of its source and creates no second effect, so calls on e and on copy both reach
    // handle 1.
    rig.Run(R"(
ParticleEffect none;
C64.LogInfo('default end ' + none.IsEnd);
none.Restart(); none.SetIntensity(1);
ParticleEffect@ e = APP.CreateParticleEffect(50, 5000, 10000, false);
ParticleEffect copy(e);
C64.LogInfo('created end ' + e.IsEnd);
e.SetIntensity(0.5); copy.SetIntensity(0.25);
array<int> empty; e.SetTextures(empty);
array<int> four = {1, 2, 3, 4}; copy.SetTextures(four);
e.Enable = true;
e.SetEmitterPosition(Vector(1, 2, 3), Vector(0.5, 0, 0.5, 0));
copy.SetParticleSize(0.1, 0.01, -0.001);
copy.Delete();
C64.LogInfo('deleted end ' + e.IsEnd);
e.Restart();
)");
    // One Create for two script objects, and nothing from the default effect. After copy.Delete()
    // the variable e still has its handle, so its Restart is forwarded and it is up to the manager
    // to cope with a deleted effect. The position's w of 1 comes from the Vector constructor with
    // three values.
    const std::vector<std::string> expected = {
        "Create 50 5000 10000 once", "SetIntensity 1 0.5", "SetIntensity 1 0.25", "SetTextures 1 []",
        "SetTextures 1 [1,2,3,4]", "SetEnable 1 on", "SetEmitterPosition 1 1,2,3,1 0.5,0,0.5,0",
        "SetParticleSize 1 0.1,0.01,-0.001", "Delete 1", "Restart 1"};
    EXPECT_EQ(manager.Calls(), expected);
    const std::vector<std::string> lines = rig.lines.Lines();
    // The script reads e.IsEnd as true after the deletion through copy, because both ask the
    // manager about the same handle. The final "done" is not among the statements above but added
    // by the rig.
    const std::vector<std::string> ends = {"default end true", "created end false", "deleted end true", "done"};
    EXPECT_EQ(lines, ends);
}

TEST(ScriptParticleTest, WithoutAManagerEveryMemberDoesNothing)
{
    RecordingApplication application;  // no manager
    ScriptRig rig(&application);
    // CreateParticleEffect must still return an object. A null handle would stop the script with
    // an exception at the first call on it, and the "end" line would never be written.
    rig.Run(R"(
ParticleEffect@ e = APP.CreateParticleEffect(10, 1, 2, true);
e.SetIntensity(1); e.Enable = true;
C64.LogInfo('end ' + e.IsEnd);
)");
    EXPECT_EQ(rig.lines.Lines()[0], "end true");
    EXPECT_TRUE(application.Calls().empty());
}
