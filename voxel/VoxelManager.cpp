/*
 * Collects character and sprite pixels into blocks while the frame counter is odd, and runs three
 * threads that turn those blocks into draw lists. The emulation thread publishes its progress
 * through two atomic indices, the character and sprite workers follow them with cursors of their
 * own, and a finished list goes through a one-entry queue to Render. Event flags under the signal
 * lock drive each worker: ready for new blocks, frameStart for the frame's end, release and stop
 * for teardown. While the workers run, blocks are reset for the next capture only once all three
 * are done or dead.
 */
#include "voxel/VoxelManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

VoxelManager::VoxelManager() : background_(1000), foreground_(1000)
{
    // Each slot starts with one record, so `current` is valid before the first sprite pixel. The
    // pool holds pointers, so its growth does not move a record that finished_ already refers to.
    for (SpriteSlot& slot : slots_) {
        slot.pool.push_back(std::make_unique<SpriteDataVR>());
        slot.current = slot.pool.front().get();
    }
    for (int32_t map = 0; map < 16; ++map)
        for (int32_t c = 0; c < 16; ++c) {
            for (int32_t k = 0; k < 3; ++k)
                colorMaps_[map][c][k] = static_cast<float>(VoxelPalette[c][k]) / 255.0f;
            colorMaps_[map][c][3] = 1.0f;
        }
}

VoxelManager::~VoxelManager()
{
    StopThreads();
}

HRESULT VoxelManager::Init(const std::filesystem::path& baseFolder, int32_t viewId, IVoxelManagerCallback* callback,
                           bool gpu)
{
    modelsFolder_ = baseFolder / "Models";
    std::error_code error;
    std::filesystem::create_directories(modelsFolder_, error);
    if (error) {
        LogFormat("VoxelManager", "create_directory(p): %s\n", error.message().c_str());
        return static_cast<HRESULT>(0x80070057u);
    }
    viewId_ = viewId;
    callback_ = callback;

    // Every block starts at its cell's place until the first drawn frame replaces it.
    for (int32_t cell = 0; cell < 1000; ++cell)
        for (int32_t layer = 0; layer < 2; ++layer) {
            VoxelCharBlock& block = layer ? foreground_[static_cast<size_t>(cell)] : background_[static_cast<size_t>(cell)];
            block.SetLayer(static_cast<uint8_t>(layer));
            // Forty cells make a row: cell 85 is column 5 of row 2 and lands at x 0.003125, y
            // 0.00125. The background lies at z 0.12 and the foreground at 0.1; the matrix is
            // stored transposed.
            VoxelMatrix m = VoxelIdentity();
            m[12] = static_cast<float>(cell % 40) * 0.000625f;
            m[13] = static_cast<float>(cell / 40) * 0.000625f;
            m[14] = layer ? 0.1f : 0.12f;
            const VoxelMatrix t = VoxelTranspose(m);
            std::memcpy(block.GetTransform().TransformGroup, t.data(), sizeof(float) * 16);
        }

    if (gpu) {
        const HRESULT hr = CreateGpuObjects();
        if (hr < 0)
            return hr;
    }

    {
        std::lock_guard<std::mutex> lock(signalLock_);
        for (WorkerState& w : workers_) {
            w.stop = w.ready = w.frameStart = w.release = w.releaseDone = w.frameDone = w.dead = w.blocksDone = false;
        }
        workersBehind_ = false;
    }
    running_ = true;
    for (int32_t w = 0; w < WorkerCount; ++w)
        workers_[static_cast<size_t>(w)].thread = std::thread([this, w] { WorkerLoop(w); });
    return 0;
}

void VoxelManager::StopThreads()
{
    // The model worker goes first: it may be waiting in FinishFrame for the other two, and its own
    // stop flag ends that wait. A thread already joined is not joinable, so a second call, such as
    // the destructor's, passes over it.
    for (int32_t w : {ModelWorker, CharWorker, SpriteWorker}) {
        WorkerState& state = workers_[static_cast<size_t>(w)];
        if (!state.thread.joinable())
            continue;
        SetEvent(&WorkerState::stop, w);
        state.thread.join();
    }
    running_ = false;
    for (WorkerState& w : workers_) {
        std::lock_guard<std::mutex> lock(w.queueLock);
        w.queue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(currentLock_);
        for (auto& eyes : current_)
            eyes = {};
    }
    ReleaseGpuObjects();
}

void VoxelManager::SetResources(const VoxelWindowResources& resources)
{
    std::lock_guard<std::mutex> lock(managerLock_);
    resources_ = resources;
}

void VoxelManager::ReleaseResources()
{
    {
        std::lock_guard<std::mutex> lock(managerLock_);
        if (!resources_.rasterizer)
            return;
    }
    {
        std::lock_guard<std::mutex> lock(signalLock_);
        for (WorkerState& w : workers_)
            w.release = true;
    }
    for (WorkerState& w : workers_)
        w.wake.notify_one();
    {
        std::lock_guard<std::mutex> lock(managerLock_);
        resources_ = VoxelWindowResources{};
    }
    // The wait holds no manager lock: a worker may be taking its resource snapshot.
    std::unique_lock<std::mutex> lock(signalLock_);
    // Without running threads nobody would set releaseDone, and the wait would not end.
    if (!running_)
        return;
    doneCv_.wait(lock, [this] {
        for (const WorkerState& w : workers_)
            if (!w.releaseDone && !w.dead)
                return false;
        return true;
    });
    for (WorkerState& w : workers_)
        w.releaseDone = false;
}

// ---------------------------------------------------------------- capture

void VoxelManager::OnCharPixel(uint8_t foreground, uint8_t background, int32_t dataAddress, int32_t cell, int32_t x,
                               int32_t y, int32_t column, int32_t rasterLine)
{
    // An odd counter marks a captured frame; in an even one the workers may still be reading these
    // blocks.
    if (!(frameCounter_ & 1))
        return;
    if (static_cast<uint32_t>(cell) > 999)
        return;
    VoxelCharBlock& back = background_[static_cast<size_t>(cell)];
    VoxelCharBlock& front = foreground_[static_cast<size_t>(cell)];
    if (x == 0 && y == 0) {
        back.Reset(dataAddress, cell, column, rasterLine);
        front.Reset(dataAddress, cell, column, rasterLine);
    }
    back.AddPixel(background, x, y);
    front.AddPixel(foreground, x, y);
    if (x == 7 && y == 7) {
        // The release store makes the pixels written above visible to the worker that loads this
        // index with acquire. One index stands for all lower cells too, so cells have to be
        // completed in ascending order.
        lastCompleted_.store(cell, std::memory_order_release);
        // The worker is woken once a character row: it takes every completed cell
        // then, and the rest at the frame's end.
        if (running_ && (cell % 40 == 39 || cell == 999))
            SetEvent(&WorkerState::ready, CharWorker);
    }
}

void VoxelManager::OnSpritePixel(int32_t sprite, uint8_t pixel, int32_t dataAddress, bool behind, int32_t column,
                                 int32_t rasterLine)
{
    if (!(frameCounter_ & 1) || static_cast<uint32_t>(sprite) > 7)
        return;
    slots_[static_cast<size_t>(sprite)].current->AddPixel(sprite, pixel, dataAddress, behind, column, rasterLine);
}

void VoxelManager::OnSpriteDone(int32_t sprite, const uint8_t* colours)
{
    if (!(frameCounter_ & 1) || static_cast<uint32_t>(sprite) > 7)
        return;
    SpriteSlot& slot = slots_[static_cast<size_t>(sprite)];
    SpriteDataVR* record = slot.current;
    if (!record->HasOrigin() || record->GetPixelCount() == 0) {
        record->Reset();
        return;
    }
    // The table is full: the rest of this frame's sprites are dropped, and the record
    // is reused for the slot's next display.
    const int32_t next = lastFinished_.load(std::memory_order_relaxed) + 1;
    if (next >= FinishedSpriteCapacity) {
        record->Reset();
        return;
    }
    record->SetColors(colours);
    ++slot.index;
    // The pool grows when a slot is displayed more often than in earlier frames: with one record,
    // index 0 becomes 1 and a second is added. Records stay in the pool for later frames.
    if (slot.index >= slot.pool.size())
        slot.pool.push_back(std::make_unique<SpriteDataVR>());
    slot.current = slot.pool[slot.index].get();
    // The table entry is written before the release store of its index, so a worker that sees the
    // index also finds the pointer.
    finished_[static_cast<size_t>(next)] = record;
    lastFinished_.store(next, std::memory_order_release);
    if (running_)
        SetEvent(&WorkerState::ready, SpriteWorker);
}

void VoxelManager::OnFrameDone()
{
    // From 0 the first call makes the counter 1 and starts a capture; the call that makes it 2
    // returns early, and the one that makes it 3 collects the workers' results. If they are late
    // it goes on to 4, so the frame that follows is even and uncaptured.
    ++frameCounter_;
    if (!(frameCounter_ & 1))
        return;
    if (running_ && !WorkersCaughtUp()) {
        // The workers still read the blocks of an earlier frame: the next frame is not
        // captured and nothing they read is reset.
        ++frameCounter_;
        return;
    }
    // The request is consumed here, after the workers are done and before the reset, so the dump
    // finds the captured blocks intact. A frame end that returned above leaves the request
    // standing.
    if (dumpRequested_.exchange(false)) {
        dumpActive_ = true;
        WriteTextDumps();
    } else {
        dumpActive_ = false;
    }
    ResetCapture();
}

bool VoxelManager::WorkersCaughtUp()
{
    constexpr auto Poll = std::chrono::milliseconds(2);
    std::unique_lock<std::mutex> lock(signalLock_);
    // Late workers are only looked at again: the emulation does not wait twice.
    auto deadline = std::chrono::steady_clock::now();
    // workersBehind_ stays set after a timeout, so later calls do not send frameStart again but
    // look for the end of that same frame. Their deadline is already now, which allows one look at
    // the flags and no sleep.
    if (!workersBehind_) {
        for (WorkerState& w : workers_) {
            w.frameStart = true;
            w.wake.notify_one();
        }
        workersBehind_ = true;
        deadline += frameWaitLimit_;
    }
    const auto allDone = [this] {
        for (const WorkerState& w : workers_)
            if (!w.frameDone && !w.dead)
                return false;
        return true;
    };
    while (!allDone()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        lock.unlock();
        const bool needed = callback_ && callback_->IsEmulationNeeded();
        lock.lock();
        if (needed)
            return false;
        // Sleeps 2 ms at most, or the rest of the limit if that is shorter, so that the callback
        // is asked again soon.
        doneCv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(Poll, deadline - now));
    }
    for (WorkerState& w : workers_)
        w.frameDone = false;
    workersBehind_ = false;
    return true;
}

void VoxelManager::ResetCapture()
{
    // -1 means nothing is published yet. Relaxed order is enough: the workers have set their
    // cursors to 0 and read these indices again only after a signal, which passes through the
    // signal lock.
    lastCompleted_.store(-1, std::memory_order_relaxed);
    lastFinished_.store(-1, std::memory_order_relaxed);
    for (SpriteSlot& slot : slots_) {
        slot.index = 0;
        for (auto& record : slot.pool)
            record->Reset();
        slot.current = slot.pool.front().get();
    }
}

// ---------------------------------------------------------------- workers

void VoxelManager::SetEvent(bool WorkerState::*flag, int32_t worker)
{
    // The flag changes under the lock that waiters hold while testing it, so a wake-up cannot fall
    // between a test and the sleep that follows.
    WorkerState& w = workers_[static_cast<size_t>(worker)];
    {
        std::lock_guard<std::mutex> lock(signalLock_);
        w.*flag = true;
    }
    if (flag == &WorkerState::stop || flag == &WorkerState::ready || flag == &WorkerState::frameStart ||
        flag == &WorkerState::release) {
        w.wake.notify_one();
    } else {
        // Done events: the emulation thread or ReleaseResources, and the model worker
        // waiting for the other two at a frame's end.
        doneCv_.notify_all();
        workers_[ModelWorker].wake.notify_one();
    }
}

VoxelManager::Event VoxelManager::WaitEvent(int32_t worker)
{
    WorkerState& w = workers_[static_cast<size_t>(worker)];
    std::unique_lock<std::mutex> lock(signalLock_);
    w.wake.wait(lock, [&w] { return w.stop || w.ready || w.frameStart || w.release; });
    // Flags are not counted: several ready signals may end in one event, which suffices because
    // ProcessReady runs up to the newest index. Stop comes before other work, and ready before
    // frameStart and release.
    if (w.stop) {
        w.stop = false;
        return Event::Stop;
    }
    if (w.ready) {
        w.ready = false;  // before the work, so no later completion is missed
        return Event::Ready;
    }
    if (w.frameStart) {
        w.frameStart = false;
        w.ready = false;
        return Event::FrameStart;
    }
    w.release = false;
    return Event::Release;
}

void VoxelManager::Prepare(int32_t worker)
{
    WorkerState& w = workers_[static_cast<size_t>(worker)];
    {
        std::lock_guard<std::mutex> lock(managerLock_);
        w.eyeActive = resources_.target;
    }
    w.recording.reset();
    if (!w.eyeActive[0] && !w.eyeActive[1])
        return;
    // A list nobody holds any more is cleared and reused: no fresh megabytes a frame.
    std::shared_ptr<VoxelDrawList> list;
    for (auto& spare : w.spares) {
        if (!spare)
            spare = std::make_shared<VoxelDrawList>();
        // A count of 1 means only `spares` holds the list, and no other thread can copy from
        // there, so the count cannot rise behind this test. If all four are in use, a list outside
        // the array is made.
        if (spare.use_count() == 1) {
            list = spare;
            break;
        }
    }
    if (!list)
        list = std::make_shared<VoxelDrawList>();
    list->draws.clear();
    list->grids.clear();
    list->pixels.clear();
    list->models.clear();
    {
        std::lock_guard<std::mutex> lock(lightLock_);
        // The light is copied once per recording, so a change by the script reaches the blocks
        // with the next one.
        std::memcpy(list->environment, environment_, sizeof(environment_));
    }
    w.recording = std::move(list);
}

void VoxelManager::ProcessReady(int32_t worker)
{
    if (!workers_[static_cast<size_t>(worker)].recording)
        return;
    if (worker == CharWorker) {
        const int32_t last = lastCompleted_.load(std::memory_order_acquire);
        // Resumes at the cursor: after a first wake with `last` at 39 it takes cells 0 to 39 and
        // leaves the cursor at 40.
        for (; nextCell_ <= last; ++nextCell_)
            ProcessCell(nextCell_);
    } else if (worker == SpriteWorker) {
        const int32_t last = lastFinished_.load(std::memory_order_acquire);
        for (; nextSprite_ <= last; ++nextSprite_) {
            SpriteDataVR& sprite = *finished_[static_cast<size_t>(nextSprite_)];
            if (sprite.GetPixelCount() > 0)
                ProcessSprite(sprite);
        }
    } else {
        DrainModels();
    }
}

void VoxelManager::FinishFrame(int32_t worker)
{
    WorkerState& w = workers_[static_cast<size_t>(worker)];
    VoxelMatrix world = VoxelIdentity();
    bool hasWorld = false;
    if (worker == ModelWorker) {
        // The other workers may still queue model draws of this frame: wait for them.
        std::unique_lock<std::mutex> lock(signalLock_);
        // The stop flag also ends the wait, so StopThreads can join this thread; it stays set for
        // WaitEvent to find.
        w.wake.wait(lock, [this, &w] {
            const WorkerState& chars = workers_[CharWorker];
            const WorkerState& sprites = workers_[SpriteWorker];
            return w.stop || ((chars.blocksDone || chars.dead) && (sprites.blocksDone || sprites.dead));
        });
        workers_[CharWorker].blocksDone = workers_[SpriteWorker].blocksDone = false;
    }
    if (w.recording) {
        ProcessReady(worker);
        if (worker != ModelWorker)
            hasWorld = FinishWorld(callback_, viewId_, worker == SpriteWorker, world);
    }
    if (worker != ModelWorker)
        SetEvent(&WorkerState::blocksDone, worker);
    // The cursors go back before frameDone, because the emulation thread then resets the indices
    // and starts a new capture. Prepare comes after it and does not hold that thread up.
    if (worker == CharWorker)
        nextCell_ = 0;
    else if (worker == SpriteWorker)
        nextSprite_ = 0;
    HandOver(worker, hasWorld, world);
    SetEvent(&WorkerState::frameDone, worker);
    Prepare(worker);
}

void VoxelManager::HandOver(int32_t worker, bool hasWorld, const VoxelMatrix& world)
{
    WorkerState& w = workers_[static_cast<size_t>(worker)];
    FrameCommandLists lists;
    // Both eyes share one list, which this worker does not write again until the other holders
    // have let go of it.
    if (w.eyeActive[0])
        lists.left = w.recording;
    if (w.eyeActive[1])
        lists.right = w.recording;
    lists.world = world;
    lists.hasWorld = hasWorld;
    if (lists.left || lists.right)
        hasFrame_.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(w.queueLock);
    w.queue.push_back(std::move(lists));
    if (w.queue.size() > 1)
        w.queue.pop_front();
}

void VoxelManager::WorkerLoop(int32_t worker)
{
    WorkerState& w = workers_[static_cast<size_t>(worker)];
    if (failSetup_[static_cast<size_t>(worker)]) {
        LogHResultFormat("VoxelManager", static_cast<HRESULT>(0x80004005u),
                         "Failed to create deferred context for VoxelManager\n");
        // Nobody may wait for a worker that never runs its loop.
        SetEvent(&WorkerState::dead, worker);
        return;
    }
    Prepare(worker);
    for (;;) {
        switch (WaitEvent(worker)) {
        case Event::Stop:
            w.recording.reset();
            // From now on nobody waits for this worker.
            SetEvent(&WorkerState::dead, worker);
            return;
        case Event::Ready:
            ProcessReady(worker);
            break;
        case Event::FrameStart:
            FinishFrame(worker);
            break;
        case Event::Release: {
            {
                std::lock_guard<std::mutex> lock(w.queueLock);
                w.queue.clear();
            }
            {
                // A frame end asked for now counts as done, so that nobody waits for it.
                std::lock_guard<std::mutex> lock(signalLock_);
                if (w.frameStart) {
                    w.frameStart = false;
                    w.frameDone = true;
                }
            }
            doneCv_.notify_all();
            w.recording.reset();
            // With no eye and no recording, ready events do nothing until the next FinishFrame
            // calls Prepare, which reads the window's targets of that time.
            w.eyeActive = {};
            SetEvent(&WorkerState::releaseDone, worker);
            break;
        }
        }
    }
}

bool VoxelManager::PeekPending(int32_t worker, FrameCommandLists& out)
{
    WorkerState& w = workers_[static_cast<size_t>(worker)];
    std::lock_guard<std::mutex> lock(w.queueLock);
    if (w.queue.empty())
        return false;
    out = w.queue.front();
    return true;
}

std::shared_ptr<const VoxelDrawList> VoxelManager::GetCurrentList(int32_t worker, bool rightEye) const
{
    std::lock_guard<std::mutex> lock(currentLock_);
    return current_[static_cast<size_t>(worker)][rightEye ? 1 : 0];
}

// ---------------------------------------------------------------- script link

void VoxelManager::SetAmbientLight(const float* color)
{
    std::lock_guard<std::mutex> lock(lightLock_);
    environment_[4] = color[0];
    environment_[5] = color[1];
    environment_[6] = color[2];
    environment_[7] = 1.0f;
}

void VoxelManager::SetLightDir(const float* direction)
{
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                                   direction[2] * direction[2]);
    std::lock_guard<std::mutex> lock(lightLock_);
    // (0, -1, 1) has length 1.414 and becomes (0, -0.707, 0.707); a zero vector stays zero instead
    // of being divided by 0.
    for (int32_t i = 0; i < 3; ++i)
        environment_[i] = length > 0.0f ? direction[i] / length : 0.0f;
    environment_[3] = 0.0f;
}

void VoxelManager::SetColorMap(int32_t mapIndex, const float* colors, int32_t count)
{
    if (mapIndex < 1 || mapIndex > 15 || !colors)
        return;
    std::lock_guard<std::mutex> lock(lightLock_);
    // Takes at most 16 colours of four floats; a shorter table leaves the map's other entries as
    // they were.
    for (int32_t c = 0; c < count && c < 16; ++c)
        std::memcpy(colorMaps_[mapIndex][c], colors + 4 * c, sizeof(float) * 4);
    colorMapDirty_[static_cast<size_t>(mapIndex)] = true;
    colorMapsDirty_ = true;
}
