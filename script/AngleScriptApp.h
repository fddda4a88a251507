// AngleScriptApp: the script's global APP of type Application. Each method checks
// its arguments, writes a message to the application log (category "Angelscript")
// when they are wrong and forwards to one service of the application
// (IApplication); nothing is thrown into the script. The audio methods log and
// still forward, and the service then refuses the bad emitter or buffer.
//
// Threads: the methods run under the script controller's script mutex (the script
// thread, or a voxel worker inside a render hook).
#pragma once

#include <cstdint>
#include <string>

namespace AngelScript {
class asIScriptEngine;
class CScriptArray;
}  // namespace AngelScript
class AngleScriptParticleEffect;
class IApplication;

class AngleScriptApp {
public:
    static constexpr int32_t ColorMapSize = 16;
    // What WriteLine keeps of a script's text, and the log's category width.
    static constexpr size_t MaxLineBytes = 4096;
    static constexpr size_t CategoryWidth = 16;

    explicit AngleScriptApp(IApplication* application) : application_(application) {}
    virtual ~AngleScriptApp() = default;

    void Register(AngelScript::asIScriptEngine* engine);
    // The folder of the script file with its trailing separator; empty for a bare name.
    void SetScriptPath(const std::string& path);
    // UTF-8, empty until the first script built.
    const std::string& GetScriptFolder() const { return scriptFolder_; }
    IApplication* GetApplication() const { return application_; }

    // The script methods.
    int32_t Load(std::string fileName, int32_t drive);
    void ClearDepthMaps();
    void ClearModels();
    void SetJoystick(int32_t port, int32_t joystick);
    void SetJoystickContacts(int32_t port, int32_t contacts, bool set);
    void SetAmbientLight(float red, float green, float blue);
    void SetLightDir(float x, float y, float z);
    void SetJoystickPins(int32_t port, int32_t up, int32_t down, int32_t left, int32_t right, int32_t fire);
    void ResetJoystickPins(int32_t port);
    void SetViewMode(int32_t mode);
    int32_t GetViewMode();
    std::string GetScriptPath() const { return scriptFolder_; }
    std::string GetLibraryPath();
    std::string GetDocumentPath();
    void SendCbmKeys(AngelScript::CScriptArray* keyStates);
    bool SendASCII(std::string text);
    bool IsSendASCIIDone();
    void SendMidi(int32_t channel, int32_t status, int32_t data1, int32_t data2);
    void SetAudio3D(bool on);
    bool GetAudio3D();
    void SetAudioEmitter(int32_t emitter, float x, float y, float z);
    bool PlayAudio(int32_t emitter, int32_t channel, bool loop);
    void StopAudio(int32_t emitter);
    bool LoadAudio(int32_t emitter, int32_t channel, std::string fileName);
    void SetPAL();
    void SetNTSC();
    void Reset();
    float GetSpeed();
    void SetSpeed(float speed);
    AngleScriptParticleEffect* CreateParticleEffect(int32_t maxParticleCount, float minLifetime, float maxLifetime,
                                                    bool repeat);
    void SetColorMap(int32_t mapIndex, AngelScript::CScriptArray* colors);
    void WriteLine(std::string text);
    void WriteCategoryLine(std::string category, std::string text);
    void SetXZDefaultTranform(bool on);

private:
    IApplication* application_;
    std::string scriptFolder_;
};
