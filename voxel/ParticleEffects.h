// Particle effects of one 3D window (sparks, smoke, stars), drawn in the voxel view's
// space. The script's effect objects drive them through IEffectManager; a worker
// records each frame's per-eye packets (the effects' step constants and new random
// texels) and the render thread replays them: a compute pass moves every particle's
// state (left eye only), then a point draw turns each living particle into a textured
// square.
//
// Files: ParticleEffects.cpp (settings, worker, hand-over), ParticleEffects_Gl.cpp
// (programs, buffers, Render), ParticleShapes.cpp (the sixteen particle pictures).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "script/IEffectManager.h"

// The seedable stand-in for rand(): 0..32767.
class ParticleRandom {
public:
    explicit ParticleRandom(uint32_t seed = 1) : state_(seed) {}
    void Seed(uint32_t seed) { state_ = seed; }
    int32_t Next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int32_t>((state_ >> 16) & 0x7FFF);
    }
    float Unit() { return static_cast<float>(Next()) / 32767.0f; }

private:
    uint32_t state_;
};

// The step constants of one effect (std140, 176 bytes).
struct ParticleConfigData {
    float TimeSpan, TimeNow, SizeAcceleration, ParticleSize;
    float DirectionAcceleration[4];
    float Gravity[4];
    float ColorAcceleration[4];
    float RandomDirection[4];
    float RandomColor[4];
    float RandomPosition[4];
    float RandomSize;
    int32_t StopNew;
    int32_t Restart;
    float MaxTextures;
    float EmitterPosition[4];
    float ParticleDirection[4];
    float ParticleColor[4];
};
static_assert(sizeof(ParticleConfigData) == 176);

// Floats of one particle's state: position, direction, (size, ...), colour, (age,
// lifetime, updates, texture selector).
inline constexpr int32_t ParticleStateFloats = 20;
inline constexpr int32_t ParticleTextureCount = 64;
inline constexpr int32_t ParticleShapeCount = 16;

// What the render thread needs of one effect for one frame.
struct ParticleGpuSlot;
struct ParticlePacket {
    std::shared_ptr<ParticleGpuSlot> slot;
    ParticleConfigData config;
    std::vector<float> random;  // new random texels, empty when unchanged
    int32_t activeCount = 0;
    std::array<int32_t, 4> textures{};
    int32_t textureCount = 0;
};
using ParticleList = std::vector<ParticlePacket>;

// One effect's GPU state as created: the particles' initial state. The GL objects
// live with the render thread, keyed by the slot.
struct ParticleGpuSlot {
    int32_t count = 0;
    std::vector<float> initialState;
    std::vector<float> initialRandom;
};

// The settings block (its address is the effect's handle) and the step logic.
class ParticleEffect {
public:
    struct Settings {
        int32_t maxCount = 50;
        int32_t activeCount = 50;
        float EmitterPosition[4] = {0, 0, 0, 1};
        float RandomPosition[4] = {0.4f, 0, 0.2f, 0};
        float ParticleColor[4] = {1, 1, 1, 1};
        float RandomColor[4] = {0.1f, 0.1f, 0.1f, 0};
        float ColorAcceleration[4] = {-0.05f, -0.1f, 0.1f, 0};
        float ParticleDirection[4] = {0, 0.1f, 0, 1};
        float RandomDirection[4] = {0.02f, 0.05f, 0.02f, 0};
        float DirectionAcceleration[4] = {1, 1, 1, 0};
        float Gravity[4] = {0, -0.02f, 0, 0};
        float ParticleSize = 0.025f;
        float RandomSize = 0.005f;
        float SizeAcceleration = -0.0015f;
        float minLifetime = 5000.0f, maxLifetime = 10000.0f;
    };

    explicit ParticleEffect(ParticleRandom* random) : random_(random) {}
    virtual ~ParticleEffect() = default;

    // The particles' buffers; a failure code for a count below 1.
    HRESULT Create(int32_t count, float minLifetime, float maxLifetime, bool repeat);
    // One recording of a frame's step; false when the effect draws nothing.
    bool Update(float step, ParticlePacket& out);

    Settings& GetSettings() { return settings_; }
    ParticleEffectHandle Handle() { return &settings_; }
    bool IsEnabled() const { return enabled_; }
    bool IsEnded() const { return ended_; }
    bool IsRepeating() const { return repeat_; }
    float GetElapsed() const { return elapsed_; }
    uint64_t GetUpdateCount() const { return updates_; }
    void Restart();
    void SetEnable(bool enable);
    void SetTextures(const int32_t* indices, int32_t count);
    const std::vector<int32_t>& GetTextures() const { return textures_; }
    const std::shared_ptr<ParticleGpuSlot>& GetSlot() const { return slot_; }

private:
    Settings settings_;
    ParticleRandom* random_;
    std::shared_ptr<ParticleGpuSlot> slot_;
    uint64_t updates_ = 0;
    bool repeat_ = true;
    bool restartRequested_ = false;
    bool enabled_ = false;
    float elapsed_ = 0.0f;
    bool ended_ = false;
    bool stopNew_ = false;
    std::vector<int32_t> textures_{0};
};

class ParticleGpu;

class ParticleEffectManager final : public IEffectManager {
public:
    ParticleEffectManager();
    ~ParticleEffectManager() override;
    ParticleEffectManager(const ParticleEffectManager&) = delete;
    ParticleEffectManager& operator=(const ParticleEffectManager&) = delete;

    // Programs, pictures and states (with `gpu`, on the render thread), then the
    // worker. The first failure is logged (module "ParticleEffectManager").
    HRESULT Init(bool gpu = true);
    // Which eyes have a target (the rest of the window's resources are bound by the
    // window before Render).
    void SetResources(bool left, bool right);
    // Render thread, after the voxel model: `world` is the window's base matrix times
    // the voxel world matrix. Row-major, row-vector matrices.
    void Render(const float* projection, const float* view, const float* world, bool rightEye);
    void Stop();
    void SetRandomSeed(uint32_t seed);

    // IEffectManager (script thread).
    ParticleEffectHandle CreateParticleEffect(int32_t maxParticleCount, float minLifetime, float maxLifetime,
                                              bool repeat) override;
    void Delete(ParticleEffectHandle effect) override;
    void SetEmitterPosition(ParticleEffectHandle effect, const float* position, const float* range) override;
    void SetParticleDirection(ParticleEffectHandle effect, const float* direction, const float* randomDirection,
                              const float* gravity, const float* acceleration) override;
    void SetParticleColor(ParticleEffectHandle effect, const float* color, const float* randomColor,
                          const float* colorAcceleration) override;
    void SetParticleSize(ParticleEffectHandle effect, float size, float randomSize, float sizeAcceleration) override;
    void SetIntensity(ParticleEffectHandle effect, float intensity) override;
    void SetTextures(ParticleEffectHandle effect, const int32_t* indices, int32_t count) override;
    bool IsEnd(ParticleEffectHandle effect) override;
    void Restart(ParticleEffectHandle effect) override;
    void SetEnable(ParticleEffectHandle effect, bool enable) override;

    // For the tests: the settings of an effect (null for an unknown handle), the
    // effect count, the last recorded list of an eye, and how often Render waited.
    const ParticleEffect::Settings* GetSettings(ParticleEffectHandle effect);
    size_t GetEffectCount();
    std::shared_ptr<const ParticleList> GetRecorded(bool rightEye);
    uint64_t GetWaitCount() const { return waits_.load(); }
    // Render thread: the state of an effect's particles after the last step.
    bool ReadState(ParticleEffectHandle effect, std::vector<float>& state);

private:
    void WorkerLoop();
    ParticleEffect* Find(ParticleEffectHandle effect);

    std::mutex resourceLock_;
    std::array<bool, 2> targets_{};

    std::mutex listLock_;
    std::array<std::shared_ptr<const ParticleList>, 2> lists_;

    std::mutex effectsLock_;
    std::map<ParticleEffectHandle, std::unique_ptr<ParticleEffect>> effects_;
    ParticleRandom random_;
    std::chrono::steady_clock::time_point lastRecording_;

    std::mutex signalLock_;
    std::condition_variable signalCv_;
    bool stop_ = false, start_ = false, done_ = false;
    std::thread worker_;
    bool firstEye_ = true;
    std::atomic<uint64_t> waits_{0};

    std::shared_ptr<ParticleGpu> gpu_;
};

// The sixteen particle pictures (RGBA rows, top first), drawn by this program.
struct ParticleShape {
    int32_t size = 0;
    std::vector<uint8_t> rgba;
};
ParticleShape DrawParticleShape(int32_t index);
