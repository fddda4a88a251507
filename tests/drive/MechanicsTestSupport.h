// Helpers of the disc mechanics tests: G64 images built in the test, a drive stand-in
// that logs the mechanics' pins.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/IDeviceCallback.h"
#include "core/SystemTrace.h"
#include "drive/DiscDriveMechanic1541G.h"
#include "drive/GCR.h"

namespace zarn::test {

struct TestTrack {
    uint32_t halfTrack = 0;
    std::vector<uint8_t> data;
    uint32_t speed = 0;  // 0..3, or kUseMap for a density map
    std::vector<uint8_t> densityMap;  // one density per byte when speed is kUseMap
};
constexpr uint32_t kUseMap = 0xFFFFFFFF;

inline void putLE(std::vector<uint8_t>& image, size_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        image[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A G64 image with n half-track entries holding the given tracks.
inline std::vector<uint8_t> MakeG64(uint32_t n, const std::vector<TestTrack>& tracks, uint16_t bytesPerTrack = 7928)
{
    std::vector<uint8_t> image(12 + 8 * n, 0);
    std::memcpy(image.data(), "GCR-1541", 8);
    image[9] = static_cast<uint8_t>(n);
    putLE(image, 10, bytesPerTrack, 2);
    for (const TestTrack& t : tracks) {
        const size_t offset = image.size();
        putLE(image, 12 + 4 * t.halfTrack, static_cast<uint32_t>(offset), 4);
        image.resize(offset + 2 + t.data.size());
        putLE(image, offset, static_cast<uint32_t>(t.data.size()), 2);
        std::memcpy(&image[offset + 2], t.data.data(), t.data.size());
        if (t.speed != kUseMap) {
            putLE(image, 12 + 4 * (n + t.halfTrack), t.speed, 4);
        } else {
            const size_t map = image.size();
            putLE(image, 12 + 4 * (n + t.halfTrack), static_cast<uint32_t>(map), 4);
            image.resize(map + (t.data.size() + 3) / 4, 0);
            for (size_t j = 0; j < t.data.size(); ++j)
                image[map + j / 4] |= static_cast<uint8_t>((t.densityMap[j] & 3) << (6 - 2 * (j % 4)));
        }
    }
    return image;
}

// The GCR of a sector header block: $08, checksum, sector 5, track 1, ID "AB", $0F $0F.
inline std::vector<uint8_t> headerGCR()
{
    const uint8_t header[8] = {0x08, 0x05 ^ 0x01 ^ 0x41 ^ 0x42, 0x05, 0x01, 0x41, 0x42, 0x0F, 0x0F};
    std::vector<uint8_t> gcr(GCRSize(sizeof header));
    EncodeGCR(gcr.data(), header, sizeof header);
    return gcr;
}

// Gap, a SYNC mark of five $FF, the header's GCR, and gap to the end.
inline std::vector<uint8_t> syncTrack(size_t size = 400)
{
    std::vector<uint8_t> track(size, 0x55);
    for (size_t i = 40; i < 45; ++i)
        track[i] = 0xFF;
    const std::vector<uint8_t> gcr = headerGCR();
    std::copy(gcr.begin(), gcr.end(), track.begin() + 45);
    return track;
}

struct PinEvent {
    uint64_t step;
    std::string name;
    int32_t pin;
    uint32_t value;
    uint32_t mask;
};

// Logs every pin change with the step it happened in (the test advances `step`).
class PinLog final : public IDeviceCallback {
public:
    void onOutputChanged(NativeDevice*, const char* name, int32_t pin, uint32_t value, uint32_t mask) override
    {
        events.push_back({step, name, pin, value, mask});
        if (onEvent)
            onEvent(events.back());
    }
    bool onReadInput(NativeDevice*, int32_t, int32_t, uint32_t&, uint32_t&) override { return false; }

    std::vector<PinEvent> of(int32_t pin) const
    {
        std::vector<PinEvent> out;
        for (const PinEvent& e : events)
            if (e.pin == pin)
                out.push_back(e);
        return out;
    }

    uint64_t step = 0;
    std::vector<PinEvent> events;
    std::function<void(const PinEvent&)> onEvent;
};

// One mechanics of drive 8 on a quiet trace context, its pins logged. The noise
// of the weak bits is seeded, so runs repeat.
struct MechanicsRig {
    explicit MechanicsRig(uint8_t device = 8, uint64_t seed = 1234) : trace(nullptr, "1541-8")
    {
        trace.SetConsoleOutput(nullptr);
        trace.RegisterModule(0, "Global", TraceLevel::Error);
        mech = std::make_unique<DiscDriveMechanic1541G>("DiscDriveMechanic", &trace, device, &pins, nullptr);
        mech->random().reseed(seed);
    }

    // Inserts an image and puts the head on half-track 0.
    void insert(const std::vector<uint8_t>& image)
    {
        std::string error;
        ASSERT_TRUE(mech->insertImage(image.data(), image.size(), &error)) << error;
        mech->setCurrentTrack(0);
    }

    void startReading(uint8_t density)
    {
        mech->setDataDensity(density);
        mech->setByteReadyEnabled(true);
        mech->setHeadMode(HeadMode::Reading);
        mech->setMotor(true);
    }

    // Single steps, each logged with its number.
    void steps(uint64_t n, bool write = false)
    {
        for (uint64_t i = 0; i < n; ++i, ++pins.step)
            write ? mech->stepWrite() : mech->stepRead();
    }

    // Whole drive cycles, logged by their first step.
    void run(uint64_t cycles)
    {
        for (uint64_t c = 0; c < cycles; ++c, pins.step += 16)
            mech->stepCycle();
    }

    SystemTrace trace;
    PinLog pins;
    std::unique_ptr<DiscDriveMechanic1541G> mech;
};

// Every field of the two mechanics' state, and their discs.
inline void expectSameState(const DiscDriveMechanic1541G& x, const DiscDriveMechanic1541G& y)
{
    EXPECT_EQ(x.currentTrack(), y.currentTrack());
    EXPECT_EQ(x.numberOfTracks(), y.numberOfTracks());
    EXPECT_EQ(x.bytesPerTrack(), y.bytesPerTrack());
    EXPECT_NEAR(x.speedCorrection(), y.speedCorrection(), 1e-6);  // snapshots keep six decimals
    EXPECT_EQ(x.bytePosition(), y.bytePosition());
    EXPECT_EQ(x.bitPosition(), y.bitPosition());
    EXPECT_EQ(x.bitTime(), y.bitTime());
    EXPECT_EQ(x.bitCount(), y.bitCount());
    EXPECT_EQ(x.stepperValue(), y.stepperValue());
    EXPECT_EQ(x.headMode(), y.headMode());
    EXPECT_EQ(x.dataDensity(), y.dataDensity());
    EXPECT_EQ(x.lastReadByte(), y.lastReadByte());
    EXPECT_EQ(x.nextWriteByte(), y.nextWriteByte());
    EXPECT_EQ(x.writeByte(), y.writeByte());
    EXPECT_EQ(x.isReadingSync(), y.isReadingSync());
    EXPECT_EQ(x.isByteReadySet(), y.isByteReadySet());
    EXPECT_EQ(x.isByteReadyEnabled(), y.isByteReadyEnabled());
    EXPECT_EQ(x.isRotating(), y.isRotating());
    EXPECT_EQ(x.isLEDOn(), y.isLEDOn());
    EXPECT_EQ(x.isWriteProtected(), y.isWriteProtected());
    EXPECT_EQ(x.isDiscModified(), y.isDiscModified());
    EXPECT_EQ(x.ud2().bit, y.ud2().bit);
    EXPECT_EQ(x.ud2().data, y.ud2().data);
    EXPECT_EQ(x.uf4().counter, y.uf4().counter);
    EXPECT_EQ(x.uf4().counterLast, y.uf4().counterLast);
    EXPECT_EQ(x.uf4().overflow, y.uf4().overflow);
    EXPECT_EQ(x.uf4().changedQB, y.uf4().changedQB);
    EXPECT_EQ(x.densityTimer().counter, y.densityTimer().counter);
    EXPECT_EQ(x.densityTimer().start, y.densityTimer().start);
    for (uint32_t i = 0; i < DiscDriveMechanic1541G::SlotCount; ++i) {
        EXPECT_EQ(x.slot(i).size, y.slot(i).size) << i;
        EXPECT_EQ(x.slot(i).data, y.slot(i).data) << i;
        EXPECT_EQ(x.slot(i).density, y.slot(i).density) << i;
        EXPECT_EQ(x.slot(i).dirty, y.slot(i).dirty) << i;
    }
}

}  // namespace zarn::test
