// VoxelManager: the voxel view of one 3D window. The VIC-II reports the pixels it draws
// (IVICOutput, emulation thread) in every second frame; every character cell becomes a
// background and a foreground block, every displayed sprite a block of its own. Three
// workers (characters, sprites, models) ask the script's hooks how to place, shape,
// colour, hide or replace each finished block and record a draw packet per eye: the
// CPU-side list of block constants, grids and point lists that the render thread
// uploads and replays (workers never touch GL). The window's render thread calls
// Render once per eye; it draws the newest packets again and again until newer ones
// arrive.
//
// Hand-over: capture runs while the frame counter is odd; at the end of the frame
// after a captured one the emulation thread wakes the workers and waits until all three
// handed their packets over (queue depth 1: a newer frame replaces one never drawn).
// That wait is bounded: it ends after the frame wait limit, or at once while the
// callback says the emulation thread is needed elsewhere (a script waits for the
// machine, the emulation stops). The workers then catch up while the emulation runs
// on without capture; the first frame end that finds them done resumes it.
//
// Files: VoxelManager.cpp (capture, workers, hand-over), VoxelManager_Shaping.cpp
// (blocks to draws, depth maps, models), VoxelManager_Gl.cpp (GL objects, Render),
// VoxelExport.cpp (text dumps and model exports).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "machine/IVICOutput.h"
#include "script/IScriptViews.h"
#include "script/IVoxelManagerCallback.h"
#include "voxel/ObjFileRenderer.h"
#include "voxel/VoxelBlocks.h"
#include "voxel/VoxelShaping.h"

// A script's depth map: texels of (front, back) with the script's row 0 as the last
// texture row.
struct VoxelDepthMap {
    int32_t width = 0, height = 0;
    std::vector<float> texels;
    uint64_t serial = 0;
};
// E_INVALIDARG for a size below 1.
HRESULT CreateVoxelDepthMap(int32_t width, int32_t height, const float* front, const float* back,
                            VoxelDepthMap& out);

// One recorded block draw: constants, grid and points live in the list's arrays.
struct VoxelDraw {
    VoxelBlockData block;
    uint32_t gridOffset = 0;
    int32_t gridPitch = 0, gridRows = 0;
    uint32_t pixelOffset = 0, pixelCount = 0;
    int32_t colorMap = 0;
    int32_t voxelMode = 0;
    std::shared_ptr<const VoxelDepthMap> depth;  // null: the default map
};

struct VoxelModelDraw {
    std::shared_ptr<const voxelobj::ObjFileRenderer> model;
    VoxelMatrix transform;
};

// A worker's recording for one eye.
struct VoxelDrawList {
    float environment[16] = {};  // LightDir, AmbientLight and two unused rows
    std::vector<VoxelDraw> draws;
    std::vector<uint8_t> grids;
    std::vector<float> pixels;
    std::vector<VoxelModelDraw> models;
};

struct FrameCommandLists {
    std::shared_ptr<const VoxelDrawList> left, right;
    VoxelMatrix world = VoxelIdentity();
    bool hasWorld = false;
};

// What the window hands over with SetResources (GL stands in for the views and
// states): which eyes have a target, their camera (projection) blocks, and whether
// a rasterizer state is held.
struct VoxelWindowResources {
    std::array<bool, 2> target{};
    std::array<uint32_t, 2> camera{};
    bool rasterizer = false;
};

class VoxelGpu;

class VoxelManager final : public IVICOutput, public IVoxelManagerLink {
public:
    enum Worker : int32_t { CharWorker = 0, SpriteWorker = 1, ModelWorker = 2, WorkerCount = 3 };
    static constexpr int32_t FinishedSpriteCapacity = 2000;
    static constexpr std::chrono::milliseconds DefaultFrameWaitLimit{1000};

    VoxelManager();
    ~VoxelManager() override;
    VoxelManager(const VoxelManager&) = delete;
    VoxelManager& operator=(const VoxelManager&) = delete;

    // Creates `Models` below `baseFolder`, the GL objects (with `gpu`, on the thread
    // whose context is current) and starts the workers. The first failing step is
    // logged (module "VoxelManager") and its code returned; no worker starts then.
    HRESULT Init(const std::filesystem::path& baseFolder, int32_t viewId, IVoxelManagerCallback* callback,
                 bool gpu = true);
    // Stops and joins the workers and drops the GL objects (render thread).
    void StopThreads();
    void SetResources(const VoxelWindowResources& resources);
    // Workers drop what they hold of the window's targets; waits for all three.
    void ReleaseResources();
    // Render thread, once per eye after the window bound its target; returns the
    // current world matrix. `view` and `base` are row-major, row-vector matrices.
    VoxelMatrix Render(const VoxelMatrix& view, const VoxelMatrix& base, bool rightEye);
    void RequestDump() { dumpRequested_.store(true); }
    // The longest a frame end waits for late workers (set before Init).
    void SetFrameWaitLimit(std::chrono::milliseconds limit) { frameWaitLimit_ = limit; }
    bool IsDumpActive() const { return dumpActive_; }
    void WriteTextDumps();

    // IVICOutput (emulation thread).
    void OnCharPixel(uint8_t foreground, uint8_t background, int32_t dataAddress, int32_t cell, int32_t x, int32_t y,
                     int32_t column, int32_t rasterLine) override;
    void OnSpritePixel(int32_t sprite, uint8_t pixel, int32_t dataAddress, bool behind, int32_t column,
                       int32_t rasterLine) override;
    void OnSpriteDone(int32_t sprite, const uint8_t* colours) override;
    void OnFrameDone() override;

    // IVoxelManagerLink (script thread).
    void ClearDepthMaps() override;
    void ClearModels() override;
    void SetAmbientLight(const float* color) override;
    void SetLightDir(const float* direction) override;
    void SetColorMap(int32_t mapIndex, const float* colors, int32_t count) override;
    void SetXZDefaultTransform(bool on) override { xzDefault_.store(on); }

    // Read access for the exports, the tests and the benchmark.
    const VoxelCharBlock& GetCharBlock(int32_t layer, int32_t cell) const
    {
        return layer ? foreground_[static_cast<size_t>(cell)] : background_[static_cast<size_t>(cell)];
    }
    const std::vector<std::unique_ptr<SpriteDataVR>>& GetSpritePool(int32_t slot) const
    {
        return slots_[static_cast<size_t>(slot)].pool;
    }
    int32_t GetFinishedSpriteCount() const { return lastFinished_.load() + 1; }
    int32_t GetLastCompletedCell() const { return lastCompleted_.load(); }
    uint64_t GetFrameCounter() const { return frameCounter_; }
    const std::filesystem::path& GetModelsFolder() const { return modelsFolder_; }
    // True once a captured frame was handed over (until then the window shows its
    // plain picture).
    bool HasFrame() const { return hasFrame_.load(std::memory_order_relaxed); }
    // The packets Render would take next (copies the queue head; false when empty).
    bool PeekPending(int32_t worker, FrameCommandLists& out);
    // The packets Render drew last for an eye, by worker.
    std::shared_ptr<const VoxelDrawList> GetCurrentList(int32_t worker, bool rightEye) const;
    bool HasModel(int32_t id);
    bool HasDepthMap(int32_t index);
    // Makes that worker's set-up fail at Init, as a failed recorder would (tests).
    void FailWorkerSetupForTesting(int32_t worker) { failSetup_[static_cast<size_t>(worker)] = true; }

private:
    struct SpriteSlot {
        uint32_t index = 0;
        SpriteDataVR* current = nullptr;
        std::vector<std::unique_ptr<SpriteDataVR>> pool;
    };
    struct WorkerState {
        std::thread thread;
        bool stop = false, ready = false, frameStart = false, release = false;
        bool releaseDone = false, frameDone = false;
        bool dead = false;  // ended without its loop: counts as always done
        bool blocksDone = false;  // characters or sprites of the frame all recorded
        std::mutex queueLock;
        std::deque<FrameCommandLists> queue;
        std::condition_variable wake;  // its own events
        // Recording, owned by the worker thread: one list serves every prepared eye.
        // Lists are reused once nobody else holds them (queue, render thread).
        std::shared_ptr<VoxelDrawList> recording;
        std::array<std::shared_ptr<VoxelDrawList>, 4> spares;
        std::array<bool, 2> eyeActive{};
    };
    struct ModelDrawRequest {
        std::shared_ptr<const voxelobj::ObjFileRenderer> model;
        VoxelMatrix transform;
    };
    enum class Event { Stop, Ready, FrameStart, Release };

    // Workers (VoxelManager.cpp).
    void WorkerLoop(int32_t worker);
    void Prepare(int32_t worker);
    void ProcessReady(int32_t worker);
    void FinishFrame(int32_t worker);
    void HandOver(int32_t worker, bool hasWorld, const VoxelMatrix& world);
    Event WaitEvent(int32_t worker);
    void SetEvent(bool WorkerState::*flag, int32_t worker);
    // Emulation thread: starts the workers' frame end (unless they are still behind)
    // and waits, bounded, until all three are done; false when they are not.
    bool WorkersCaughtUp();
    void ResetCapture();

    // Shaping (VoxelManager_Shaping.cpp).
    void ProcessCell(int32_t cell);
    void ProcessSprite(SpriteDataVR& sprite);
    void DrawCharBlock(VoxelCharBlock& block, const BlockManipulation& m);
    void DrawBlock(const IVoxelBlock& block, const VoxelBlockData& data, const BlockManipulation& m, int32_t worker);
    void LoadModel(int32_t id);
    std::shared_ptr<const voxelobj::ObjFileRenderer> FindModel(int32_t id);
    std::shared_ptr<const VoxelDepthMap> GetDepthMap(int32_t index);
    void DrainModels();

    // GL (VoxelManager_Gl.cpp).
    HRESULT CreateGpuObjects();
    void ReleaseGpuObjects();
    void RenderGpu(const VoxelMatrix& view, const VoxelMatrix& base, bool rightEye);

    // Capture.
    uint64_t frameCounter_ = 0;
    bool workersBehind_ = false;  // emulation thread: frame start sent, not all done yet
    std::chrono::milliseconds frameWaitLimit_{DefaultFrameWaitLimit};
    std::vector<VoxelCharBlock> background_, foreground_;
    std::atomic<int32_t> lastCompleted_{-1};
    std::array<SpriteSlot, 8> slots_;
    std::array<SpriteDataVR*, FinishedSpriteCapacity> finished_{};
    std::atomic<int32_t> lastFinished_{-1};
    std::atomic<bool> dumpRequested_{false};
    bool dumpActive_ = false;

    // Script link.
    int32_t viewId_ = 0;
    IVoxelManagerCallback* callback_ = nullptr;
    std::atomic<bool> xzDefault_{false};

    // Lighting (script thread writes, workers and Render read).
    mutable std::mutex lightLock_;
    float environment_[16] = {0, -1, 1, 0, 0.7f, 0.7f, 0.7f, 1.0f, 0, 0, 0, 0, 0, 0, 0, 0};
    float colorMaps_[16][16][4] = {};
    std::array<bool, 16> colorMapDirty_{};
    bool colorMapsDirty_ = false;
    VoxelMatrix world_ = VoxelIdentity();

    // Window resources, under the manager lock.
    std::mutex managerLock_;
    VoxelWindowResources resources_;

    // Events of all workers under one lock; each worker wakes on its own condition,
    // the emulation thread and ReleaseResources on the done condition.
    std::mutex signalLock_;
    std::condition_variable doneCv_;
    std::array<WorkerState, WorkerCount> workers_;
    std::array<bool, WorkerCount> failSetup_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> hasFrame_{false};

    // Worker-side cursors.
    int32_t nextCell_ = 0;
    int32_t nextSprite_ = 0;

    // Render side: current lists by worker and eye.
    mutable std::mutex currentLock_;
    std::array<std::array<std::shared_ptr<const VoxelDrawList>, 2>, WorkerCount> current_;

    // Caches.
    std::mutex depthLock_;
    std::map<int32_t, std::shared_ptr<const VoxelDepthMap>> depthMaps_;
    std::mutex modelLock_;
    std::map<int32_t, std::shared_ptr<const voxelobj::ObjFileRenderer>> models_;
    std::list<ModelDrawRequest> modelQueue_;

    std::filesystem::path modelsFolder_;
    std::shared_ptr<VoxelGpu> gpu_;  // shared: its deleter lives with the GL code
};
