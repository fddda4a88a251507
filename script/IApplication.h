// IApplication: the application's services as the script objects, the file browser
// and the loaders see them. The script objects hold one and call nothing else of
// the application. Text is UTF-8; paths are narrow paths.
#pragma once

#include <cstdint>
#include <string>

#include "script/ScriptTypes.h"

class IEffectManager;

class IApplication {
public:
    // Puts a file into the machine by its extension; drive 8 or 9 for disc images.
    virtual int32_t Load(const std::string& path, int32_t drive) = 0;
    // The depth-map and model caches of the voxel views.
    virtual void ClearDepthMaps() = 0;
    virtual void ClearModels() = 0;
    // port 1 or 2; device 0 none, 1 numeric keypad, 2 cursor keys, 3 and up game controllers.
    virtual void SetJoystick(int32_t port, int32_t device) = 0;
    virtual void SetAmbientLight(float red, float green, float blue) = 0;
    virtual void SetLightDir(float x, float y, float z) = 0;
    // The port's contact mapping: each of the five contacts stands for the given bits.
    virtual void SetJoystickPins(int32_t port, int32_t up, int32_t down, int32_t left, int32_t right,
                                 int32_t fire) = 0;
    virtual void ResetJoystickPins(int32_t port) = 0;
    virtual void SetJoystickContacts(int32_t port, int32_t contacts, bool set) = 0;
    virtual std::string GetLibraryPath() = 0;
    virtual std::string GetDocumentPath() = 0;
    // 0 flat picture, 1 layered, 2 voxels (VR scene mode).
    virtual void SetVRMode(int32_t mode) = 0;
    virtual void SetViewMode(int32_t mode) = 0;
    virtual int32_t GetViewMode() = 0;
    // Appends the key states to the typing queue (at most 250 per call).
    virtual void SendCbmKeys(const CbmKeyState* states, int32_t count) = 0;
    // Types the text; false while an earlier text is still typed.
    virtual bool SendASCII(const char* text) = 0;
    virtual bool IsSendASCIIDone() = 0;
    virtual void SendMidi(int32_t channel, int32_t status, int32_t data1, int32_t data2) = 0;
    virtual void SetAudio3D(bool on) = 0;
    virtual bool GetAudio3D() = 0;
    virtual void SetAudioEmitter(int32_t emitter, float x, float y, float z) = 0;
    virtual bool PlayAudio(int32_t emitter, int32_t channel, bool loop) = 0;
    virtual void StopAudioEmitter(int32_t emitter) = 0;
    // Raw 16-bit samples without a header into buffer `channel` of the emitter.
    virtual bool LoadAudio(int32_t emitter, int32_t channel, const std::string& path) = 0;
    virtual void SetPAL() = 0;
    virtual void SetNTSC() = 0;
    virtual void Reset() = 0;
    virtual void SetSpeed(float factor) = 0;
    virtual float GetSpeed() = 0;
    // The VR window's particle effects while VR runs, else the desktop window's; null without.
    virtual IEffectManager* GetParticleEffectManager() = 0;
    // colors: count entries of (red, green, blue, alpha).
    virtual void SetColorMap(int32_t mapIndex, const float* colors, int32_t count) = 0;
    virtual void SetXZDefaultTranform(bool on) = 0;

protected:
    ~IApplication() = default;
};
