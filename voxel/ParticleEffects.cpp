/*
 * Keeps each effect's settings and turns them into per-frame packets for the render thread. The
 * public calls find an effect by its handle and change its settings under effectsLock_. When
 * start_ is raised, the worker takes the same lock, calls Update on every effect once for each eye
 * that has a target, and publishes the two finished lists under listLock_. signalLock_ guards the
 * start_, done_ and stop_ flags that pace this exchange. A changed setting therefore shows up in
 * the next recording, not in a list already published.
 */
#include "voxel/ParticleEffects.h"

#include <algorithm>
#include <cstring>

namespace {

void Copy4(float* to, const float* from)
{
    std::memcpy(to, from, sizeof(float) * 4);
}

// Takes x, y and z from the caller and fixes w here, so the source needs just three floats. Copy4
// reads four.
void Set4(float* to, const float* from, float w)
{
    std::memcpy(to, from, sizeof(float) * 3);
    to[3] = w;
}

}  // namespace

// ---------------------------------------------------------------- one effect

HRESULT ParticleEffect::Create(int32_t count, float minLifetime, float maxLifetime, bool repeat)
{
    repeat_ = repeat;
    stopNew_ = false;
    settings_.minLifetime = minLifetime;
    settings_.maxLifetime = maxLifetime;
    // The bounds keep the buffer sizes below positive and limited to 1048576 particles. The code
    // returned is negative as an HRESULT, which CreateParticleEffect tests for.
    if (count < 1 || count > (1 << 20))
        return static_cast<HRESULT>(0x80070057u);
    settings_.maxCount = settings_.activeCount = count;
    auto slot = std::make_shared<ParticleGpuSlot>();
    slot->count = count;
    slot->initialState.resize(static_cast<size_t>(count) * ParticleStateFloats);
    for (int32_t i = 0; i < count; ++i) {
        // The lifetime in milliseconds is drawn once per particle and kept through its rebirths,
        // as the step shader does not change it. With limits 5000 and 10000, a draw of 0.5 gives
        // 7500.
        const float lifetime = minLifetime + random_->Unit() * (maxLifetime - minLifetime);
        // Five groups of four floats, in the order the step shader reads them: position,
        // direction, sizes, colour, age. Age 0 makes the particle eligible for birth in its first
        // step.
        const float state[ParticleStateFloats] = {0, 0, -0.8f, 1, 0, 0.03f, 0, 0, 0.02f, 0,
                                                  0, 0, 1,     1, 1, 1,     0, lifetime, 0, 0};
        std::memcpy(&slot->initialState[static_cast<size_t>(i) * ParticleStateFloats], state, sizeof(state));
    }
    // Particle i reads texels i to i + 3, so the last one needs count + 3 texels, and count + 10
    // covers that. The size must match the one Update uses, since Render caps uploads at this
    // length.
    slot->initialRandom.assign(static_cast<size_t>(count + 10) * 4, 0.0f);
    slot_ = std::move(slot);
    return 0;
}

void ParticleEffect::Restart()
{
    // Just a request: the next Update puts it into a packet. Clearing elapsed_ and ended_ here
    // gives a finished effect that does not repeat a full new run.
    restartRequested_ = true;
    ended_ = false;
    elapsed_ = 0.0f;
}

void ParticleEffect::SetEnable(bool enable)
{
    // Only the change from off to on restarts. Enabling an effect that ran out but is still
    // enabled does nothing; it needs Restart, or a disable first.
    if (enable && !enabled_)
        Restart();
    enabled_ = enable;
}

void ParticleEffect::SetTextures(const int32_t* indices, int32_t count)
{
    textures_.clear();
    if (!indices || count <= 0) {
        textures_.push_back(0);
        return;
    }
    // Looks at the first three entries and skips those out of range. For {5, -1, 70, 2} the result
    // is {5}, as the fourth entry is not reached. If none qualifies the list stays empty.
    for (int32_t i = 0; i < std::min(count, 3); ++i)
        if (indices[i] >= 0 && indices[i] < ParticleTextureCount)
            textures_.push_back(indices[i]);
}

// Must run under the manager's effectsLock_, because it reads settings and draws from the shared
// generator. A call that returns false leaves the clock and the update counter as they were.
bool ParticleEffect::Update(float step, ParticlePacket& out)
{
    if (!enabled_ || !slot_)
        return false;
    // An effect that does not repeat ends once its clock passes the longest lifetime, by when the
    // particles born at its start have run out. IsEnd then reports true until a restart.
    if (!restartRequested_ && !repeat_ && elapsed_ > settings_.maxLifetime) {
        ended_ = true;
        return false;
    }
    out.slot = slot_;
    out.random.clear();
    // New texels go out with every tenth update; an empty vector tells Render to keep the ones
    // uploaded before.
    if (updates_ % 10 == 0) {
        out.random.resize(static_cast<size_t>(slot_->count + 10) * 4);
        for (size_t i = 0; i < out.random.size(); i += 4) {
            for (size_t k = 0; k < 3; ++k)
                out.random[i + k] = random_->Unit() * 2.0f - 1.0f;
            // x, y and z lie in -1 to 1, but w is fixed at 1. The fourth component of each random
            // range is thus added in full: a RandomColor alpha of 0.2 raises every birth alpha by
            // 0.2.
            out.random[i + 3] = 1.0f;
        }
    }
    ParticleConfigData& c = out.config;
    std::memset(&c, 0, sizeof(c));
    c.TimeSpan = step;
    c.TimeNow = elapsed_;
    c.SizeAcceleration = settings_.SizeAcceleration;
    c.ParticleSize = settings_.ParticleSize;
    Copy4(c.DirectionAcceleration, settings_.DirectionAcceleration);
    Copy4(c.Gravity, settings_.Gravity);
    Copy4(c.ColorAcceleration, settings_.ColorAcceleration);
    Copy4(c.RandomDirection, settings_.RandomDirection);
    Copy4(c.RandomColor, settings_.RandomColor);
    Copy4(c.RandomPosition, settings_.RandomPosition);
    c.RandomSize = settings_.RandomSize;
    Copy4(c.EmitterPosition, settings_.EmitterPosition);
    Copy4(c.ParticleDirection, settings_.ParticleDirection);
    Copy4(c.ParticleColor, settings_.ParticleColor);
    // The shader multiplies this by a random value in 0 to 1 to choose a texture. With 2 textures,
    // 0.6 gives 1.2 and so the second one.
    c.MaxTextures = static_cast<float>(textures_.size());
    if (restartRequested_) {
        c.Restart = 1;
        stopNew_ = false;
        updates_ = 0;
    } else if (!repeat_ && updates_ > 2) {
        // After a restart the updates seen as 0, 1 and 2 still allow births; from 3 on they are
        // off. Each eye's recording counts as one update.
        stopNew_ = true;
    }
    c.StopNew = stopNew_ ? 1 : 0;
    out.activeCount = settings_.activeCount;
    out.textureCount = static_cast<int32_t>(textures_.size());
    // Unused entries become -1, which Render replaces with the transparent texture.
    for (size_t i = 0; i < out.textures.size(); ++i)
        out.textures[i] = i < textures_.size() ? textures_[i] : -1;
    ++updates_;
    elapsed_ += step;
    // One packet carries the restart. The left eye is recorded first, and its list is the one that
    // runs the compute pass.
    restartRequested_ = false;
    return true;
}

// ---------------------------------------------------------------- manager

ParticleEffectManager::ParticleEffectManager() : lastRecording_(std::chrono::steady_clock::now()) {}

ParticleEffectManager::~ParticleEffectManager()
{
    // The worker uses this object's locks and effects, so it has to be joined before any member
    // goes away.
    Stop();
    gpu_.reset();
}

void ParticleEffectManager::SetRandomSeed(uint32_t seed)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    random_.Seed(seed);
}

void ParticleEffectManager::SetResources(bool left, bool right)
{
    std::lock_guard<std::mutex> lock(resourceLock_);
    targets_ = {left, right};
}

void ParticleEffectManager::Stop()
{
    {
        // The flag changes under the lock so that a worker about to wait cannot miss the wake-up.
        // A second call is harmless, as the thread is then no longer joinable.
        std::lock_guard<std::mutex> lock(signalLock_);
        stop_ = true;
    }
    signalCv_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void ParticleEffectManager::WorkerLoop()
{
    std::unique_lock<std::mutex> signal(signalLock_);
    // Init leaves done_ false; raising it here tells Render that the worker is up and idle.
    done_ = true;
    signalCv_.notify_all();
    for (;;) {
        signalCv_.wait(signal, [this] { return stop_ || start_; });
        if (stop_)
            return;
        start_ = false;
        done_ = false;
        // Recording runs without signalLock_, so Render and Stop can still use the flags
        // meanwhile.
        signal.unlock();
        std::array<std::shared_ptr<ParticleList>, 2> lists;
        {
            // The one place that holds two of these locks together. Code that needs both must take
            // them in this order.
            std::lock_guard<std::mutex> resources(resourceLock_);
            std::lock_guard<std::mutex> effects(effectsLock_);
            for (int32_t eye = 0; eye < 2; ++eye) {
                if (!targets_[static_cast<size_t>(eye)])
                    continue;
                // The right eye follows right after the left: its step is close to 0.
                const auto now = std::chrono::steady_clock::now();
                // Milliseconds since the previous recording, whichever eye that was for; the first
                // one counts from the manager's construction.
                const float step = std::chrono::duration<float, std::milli>(now - lastRecording_).count();
                lastRecording_ = now;
                auto list = std::make_shared<ParticleList>();
                for (auto& [handle, effect] : effects_) {
                    ParticlePacket packet;
                    if (effect->Update(step, packet))
                        list->push_back(std::move(packet));
                }
                lists[static_cast<size_t>(eye)] = std::move(list);
            }
        }
        {
            std::lock_guard<std::mutex> lock(listLock_);
            // An eye without a target gets a null list, which replaces its old one. Readers
            // holding the old list keep it alive through their own pointer.
            lists_[0] = std::move(lists[0]);
            lists_[1] = std::move(lists[1]);
        }
        signal.lock();
        done_ = true;
        signalCv_.notify_all();
    }
}

std::shared_ptr<const ParticleList> ParticleEffectManager::GetRecorded(bool rightEye)
{
    std::lock_guard<std::mutex> lock(listLock_);
    return lists_[rightEye ? 1 : 0];
}

// The caller must hold effectsLock_ and keep it while using the result, since Delete may free the
// effect as soon as the lock is released.
ParticleEffect* ParticleEffectManager::Find(ParticleEffectHandle effect)
{
    const auto found = effects_.find(effect);
    return found == effects_.end() ? nullptr : found->second.get();
}

ParticleEffectHandle ParticleEffectManager::CreateParticleEffect(int32_t maxParticleCount, float minLifetime,
                                                                 float maxLifetime, bool repeat)
{
    ParticleEffect* effect = nullptr;
    ParticleEffectHandle handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(effectsLock_);
        auto made = std::make_unique<ParticleEffect>(&random_);
        effect = made.get();
        handle = effect->Handle();
        // Moving the unique_ptr does not move the effect itself, so the handle, an address inside
        // it, stays valid as the key until the effect is erased.
        effects_.emplace(handle, std::move(made));
        // Made under the lock: Create draws lifetimes from the shared generator.
        if (effect->Create(maxParticleCount, minLifetime, maxLifetime, repeat) >= 0)
            return handle;
        // An effect that could not be made is not left behind.
        effects_.erase(handle);
    }
    LogFormat("ParticleEffectManager", "Failed to create particle effect of %d particles\n", maxParticleCount);
    return nullptr;
}

void ParticleEffectManager::Delete(ParticleEffectHandle effect)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    // An unknown handle is ignored. Packets already recorded share the slot, so they can still be
    // drawn after the effect is gone.
    effects_.erase(effect);
}

void ParticleEffectManager::SetEmitterPosition(ParticleEffectHandle handle, const float* position, const float* range)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    if (ParticleEffect* e = Find(handle)) {
        // w is 1 for the point and 0 for the range, so the shader's sum of the two gives a
        // position with w = 1.
        Set4(e->GetSettings().EmitterPosition, position, 1.0f);
        Set4(e->GetSettings().RandomPosition, range, 0.0f);
    }
}

void ParticleEffectManager::SetParticleDirection(ParticleEffectHandle handle, const float* direction,
                                                 const float* randomDirection, const float* gravity,
                                                 const float* acceleration)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    if (ParticleEffect* e = Find(handle)) {
        ParticleEffect::Settings& s = e->GetSettings();
        Set4(s.ParticleDirection, direction, 1.0f);
        Set4(s.RandomDirection, randomDirection, 0.0f);
        Set4(s.Gravity, gravity, 0.0f);
        Set4(s.DirectionAcceleration, acceleration, 1.0f);
    }
}

void ParticleEffectManager::SetParticleColor(ParticleEffectHandle handle, const float* color, const float* randomColor,
                                             const float* colorAcceleration)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    if (ParticleEffect* e = Find(handle)) {
        ParticleEffect::Settings& s = e->GetSettings();
        Copy4(s.ParticleColor, color);
        Copy4(s.RandomColor, randomColor);
        Copy4(s.ColorAcceleration, colorAcceleration);
    }
}

void ParticleEffectManager::SetParticleSize(ParticleEffectHandle handle, float size, float randomSize,
                                            float sizeAcceleration)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    if (ParticleEffect* e = Find(handle)) {
        e->GetSettings().ParticleSize = size;
        e->GetSettings().RandomSize = randomSize;
        e->GetSettings().SizeAcceleration = sizeAcceleration;
    }
}

void ParticleEffectManager::SetIntensity(ParticleEffectHandle handle, float intensity)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    if (ParticleEffect* e = Find(handle)) {
        const float x = std::clamp(intensity, 0.0f, 1.0f);
        // Rounds down: 50 particles at 0.33 give 16. The rest are neither stepped nor drawn, and
        // go on from their old state when the intensity rises.
        e->GetSettings().activeCount = static_cast<int32_t>(static_cast<float>(e->GetSettings().maxCount) * x);
    }
}

void ParticleEffectManager::SetTextures(ParticleEffectHandle handle, const int32_t* indices, int32_t count)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    if (ParticleEffect* e = Find(handle))
        e->SetTextures(indices, count);
}

bool ParticleEffectManager::IsEnd(ParticleEffectHandle handle)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    ParticleEffect* e = Find(handle);
    // An unknown or deleted handle counts as ended, so a caller waiting for the end does not wait
    // forever.
    return !e || e->IsEnded();
}

void ParticleEffectManager::Restart(ParticleEffectHandle handle)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    if (ParticleEffect* e = Find(handle))
        e->Restart();
}

void ParticleEffectManager::SetEnable(ParticleEffectHandle handle, bool enable)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    if (ParticleEffect* e = Find(handle))
        e->SetEnable(enable);
}

const ParticleEffect::Settings* ParticleEffectManager::GetSettings(ParticleEffectHandle handle)
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    ParticleEffect* e = Find(handle);
    return e ? &e->GetSettings() : nullptr;
}

size_t ParticleEffectManager::GetEffectCount()
{
    std::lock_guard<std::mutex> lock(effectsLock_);
    return effects_.size();
}
