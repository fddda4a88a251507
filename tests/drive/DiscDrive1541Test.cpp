// The 1541 alone, without the C64: booting from the genuine ROMs, the memory map,
// the serial wiring, power, discs and notifications, and sectors read through the
// DOS's job queue (mechanics, VIA2 and the ROM's GCR decoding end to end).
//
// Expected values: the 1541 DOS's zero page (listen/talk address $77/$78 = $20/$40
// + device number, disc ID $12/$13, job queue $00-$04 with track and sector at
// $06/$07, buffer 0 at $0300), the controller's job results (1 OK, 2 header not
// found = 20, 3 no SYNC = 21, 4 data block missing = 22, 5 data checksum = 23,
// 9 header checksum = 27, 11 ID mismatch = 29) and the drive board's serial wiring.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DriveTestSupport.h"
#include "core/MOS6502.h"
#include "drive/G64Disc.h"
#include "platform/Files.h"

using namespace zarn::test;

// --- Booting ---

TEST(DiscDrive1541, GenuineRomsBootToTheIdleLoopWithTheDeviceAddressFromTheJumpers)
{
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    for (uint8_t device : {8, 9}) {
        DriveRig rig(true, device);
        EXPECT_TRUE(rig.status.c000Found && rig.status.e000Found && rig.status.allFound);
        EXPECT_EQ(rig.drive->getSystemName().c_str(), "1541-" + std::to_string(device));
        EXPECT_STREQ(rig.drive->getName(), "1541");
        RunDrive(*rig.drive, BootCycles);
        EXPECT_TRUE(rig.passesIdleLoop(100000)) << "device " << int(device);
        // The DOS read VIA1 PB5/PB6 to build its bus addresses.
        EXPECT_EQ(rig.ram(0x77), 0x20 + device);
        EXPECT_EQ(rig.ram(0x78), 0x40 + device);
        // Power-on leaves motor and LED off: the mechanics report nothing but the head.
        EXPECT_TRUE(rig.listener.valuesOf(DiscDrive1541::InfoMotor).empty());
        EXPECT_TRUE(rig.listener.valuesOf(DiscDrive1541::InfoLED).empty());
    }
}

TEST(DiscDrive1541, MissingRomFilesGiveZerosAndAStubThatLoopsAtE000)
{
    DriveRig rig(false);
    EXPECT_FALSE(rig.status.c000Found);
    EXPECT_FALSE(rig.status.e000Found);
    EXPECT_FALSE(rig.status.allFound);
    RunDrive(*rig.drive, 200);
    EXPECT_EQ(rig.drive->getCPU()->OpCodeProgramCount, 0xE000);
    EXPECT_EQ(rig.read(0xC000), 0);
    EXPECT_EQ(rig.read(0xFFFC) | rig.read(0xFFFD) << 8, 0xE000);

    // Only a missing $C000 file clears the all-valid flag.
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    RomStatus status;
    status.logFolder = scratchDir().string() + "/";
    auto drive = CreateDiscDrive(status, nullptr, 8, c000.string(), "/nonexistent/e000", nullptr);
    drive->getTrace().SetConsoleOutput(nullptr);
    EXPECT_TRUE(status.c000Found);
    EXPECT_FALSE(status.e000Found);
    EXPECT_TRUE(status.allFound);
}

// --- Memory map ---

TEST(DiscDrive1541, MemoryMapRepeatsTheViaRegistersAndReadsOpenBusElsewhere)
{
    DriveRig rig(false);
    rig.write(0x0000, 0x5A);
    rig.write(0x07FF, 0xA5);
    EXPECT_EQ(rig.read(0x0000), 0x5A);
    EXPECT_EQ(rig.ram(0x07FF), 0xA5);
    // No RAM mirror at $0800: writes there vanish (reads give open bus, below).
    rig.write(0x0800, 0x11);
    EXPECT_EQ(rig.ram(0x0000), 0x5A);
    // $1810 is VIA1 register 0 again; $1812 its DDRB as set at construction.
    EXPECT_EQ(rig.read(0x1812), 0x1A);
    EXPECT_EQ(rig.read(0x1BF2), 0x1A);
    EXPECT_EQ(rig.read(0x1C02), 0x6F);
    EXPECT_EQ(rig.read(0x1FF3), 0xFF);
    rig.write(0xE000, 0x00);
    EXPECT_EQ(rig.read(0xE000), 0x4C);
}

// Nothing decodes $0800-$17FF and $2000-$BFFF: a read there gives the byte the data bus
// still holds from the processor's previous cycle (64doc's cycle tables): for an
// absolute read the address's high byte, just fetched; for an indexed read that crosses
// a page the byte its dummy read took in the unindexed page (RAM $0700-$07FF holds its
// own low address here), or, when that page is undecoded too, again the high byte.
TEST(DiscDrive1541, UndecodedAddressesReadTheProcessorsLastDataBusByte)
{
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        int32_t x, y;
        int32_t a;
    } rows[] = {
        {"LDA $1000", {0xAD, 0x00, 0x10}, 0, 0, 0x10},
        {"LDA $8000", {0xAD, 0x00, 0x80}, 0, 0, 0x80},
        {"LDA $BFFF", {0xAD, 0xFF, 0xBF}, 0, 0, 0xBF},
        {"LDX $0FFF", {0xAE, 0xFF, 0x0F, 0x8A}, 0, 0, 0x0F},
        {"LDA $0800,X without a carry", {0xBD, 0x00, 0x08}, 5, 0, 0x08},
        {"LDA $07FF,X, X 1: the dummy read of $0700", {0xBD, 0xFF, 0x07}, 1, 0, 0x00},
        {"LDA $07FF,X, X 5: the dummy read of $0704", {0xBD, 0xFF, 0x07}, 5, 0, 0x04},
        {"LDA $07FF,X, X $81: the dummy read of $0780", {0xBD, 0xFF, 0x07}, 0x81, 0, 0x80},
        {"LDA $07FF,Y, Y 3: the dummy read of $0702", {0xB9, 0xFF, 0x07}, 0, 3, 0x02},
        {"LDA $0FFF,X, X 1: the dummy read is undecoded too", {0xBD, 0xFF, 0x0F}, 1, 0, 0x0F},
        {"LDA ($F0),Y to $07F0 + $20: the dummy read of $0710", {0xB1, 0xF0}, 0, 0x20, 0x10},
        {"LDA ($F2),Y to $0800 + 1: the pointer's high byte", {0xB1, 0xF2}, 0, 1, 0x08},
        {"LDA ($F0,X), X 4, to $1234: the pointer's high byte", {0xA1, 0xF0}, 4, 0, 0x12},
    };
    for (const auto& row : rows) {
        DriveRig rig(false);
        for (int32_t a = 0x0700; a <= 0x07FF; ++a)
            rig.poke(a, a & 0xFF);
        const std::pair<int32_t, int32_t> pointers[] = {{0xF0, 0xF0}, {0xF1, 0x07}, {0xF2, 0x00},
                                                        {0xF3, 0x08}, {0xF4, 0x34}, {0xF5, 0x12}};
        for (const auto& [at, value] : pointers)
            rig.poke(at, value);
        std::vector<uint8_t> code = row.code;
        const int32_t loop = 0x0300 + static_cast<int32_t>(code.size());
        for (const uint8_t byte : {0x4C, loop & 0xFF, loop >> 8})  // JMP to itself
            code.push_back(byte);
        for (size_t i = 0; i < code.size(); ++i)
            rig.poke(0x0300 + static_cast<int32_t>(i), code[i]);
        MOS6502& cpu = *rig.drive->getCPU();
        uint64_t cycle = rig.drive->getCurrentCycle();
        for (int32_t i = 0; i < 20 || cpu.NextOpIndex != 0; ++i)  // the stub's loop, to an instruction's end
            rig.drive->clock(++cycle);
        cpu.ProgramCount = 0x0300;
        cpu.RegX = row.x;
        cpu.RegY = row.y;
        cpu.RegA = 0x5A;
        for (int32_t i = 0; i < 20; ++i)
            rig.drive->clock(++cycle);
        EXPECT_EQ(cpu.OpCodeProgramCount, loop) << row.name;
        EXPECT_EQ(cpu.RegA, row.a) << row.name;
    }
}

// --- Drive cycle ---

TEST(DiscDrive1541, PendingHardResetRunsAtTheStartOfTheNextCycleEvenWhenSkipped)
{
    DriveRig rig(false);
    RunDrive(*rig.drive, 100);
    rig.poke(0x0100, 0x33);
    rig.drive->isNTSC = true;
    rig.drive->requestReset(true);
    ASSERT_TRUE(DiscDrive1541::OddSlot(900, true));
    rig.drive->clock(900);  // a slot without a drive cycle
    EXPECT_EQ(rig.drive->getPendingReset(), SystemBase::NoReset);
    EXPECT_TRUE(rig.drive->getCPU()->TriggerReset);
}

// --- Serial wiring ---

TEST(DiscDrive1541, AtnAcknowledgeGateHoldsDataLow)
{
    struct Case {
        bool atnLow, ack, dataOutLow;
        uint8_t data;  // the DATA line on the bus
    };
    // DATA is released only when PB1 releases it and PB4 equals the ATN input.
    const Case cases[] = {
        {true, false, false, 0}, {true, true, false, 1},  {false, false, false, 1},
        {false, true, false, 0}, {true, true, true, 0},   {false, false, true, 0},
    };
    for (const Case& c : cases) {
        DriveRig rig(false);
        rig.bus.setCPULines(c.atnLow ? SerialBus::CPU_ATN_OUT : 0);
        rig.write(0x1800, (c.ack ? 0x10 : 0) | (c.dataOutLow ? 0x02 : 0));
        EXPECT_EQ(rig.bus.getData().getLevel(), c.data)
            << "ATN low " << c.atnLow << " ack " << c.ack << " PB1 " << c.dataOutLow;
        // The drive reads back its inputs and outputs on VIA1 port B.
        const int32_t pb = rig.read(0x1800);
        EXPECT_EQ((pb & 0x80) != 0, c.atnLow);
        EXPECT_EQ((pb & 0x10) != 0, c.ack);
        EXPECT_EQ((pb & 0x01) != 0, c.data == 0);
    }
}

// A VIA1 port B bit turned to input floats high into the 7406: its line is pulled,
// and the port reads the bit as set, whatever ORB holds.
TEST(DiscDrive1541, Via1PortBInputsFloatHighAndPullTheirLines)
{
    struct Case {
        uint8_t ddrb, orb;
        uint8_t data, clock;  // the lines on the bus
        uint8_t read;         // VIA1 port B bits 0-4
    };
    const Case cases[] = {
        {0x1A, 0x00, 1, 1, 0x00},  // the DOS's directions, everything released
        {0x00, 0x00, 0, 0, 0x1F},  // all inputs: DATA and CLOCK pulled, ATN acknowledged
        {0x18, 0x00, 0, 1, 0x03},  // PB1 an input: only DATA pulled
        {0x12, 0x00, 1, 0, 0x0C},  // PB3 an input: only CLOCK pulled
    };
    for (const Case& c : cases) {
        DriveRig rig(false);
        rig.write(0x1800, c.orb);
        rig.write(0x1802, c.ddrb);
        EXPECT_EQ(rig.bus.getData().getLevel(), c.data) << "DDRB $" << std::hex << int(c.ddrb);
        EXPECT_EQ(rig.bus.getClock().getLevel(), c.clock) << "DDRB $" << std::hex << int(c.ddrb);
        EXPECT_EQ(rig.read(0x1800) & 0x1F, c.read) << "DDRB $" << std::hex << int(c.ddrb);
    }
}

TEST(DiscDrive1541, LinesReachVia1PortBAndAtnEdgeReachesCA1)
{
    DriveRig rig(false, 9);
    rig.write(0x180C, 0x01);  // CA1 on the rising edge: ATN in goes 0 -> 1 when ATN is pulled low
    rig.write(0x180E, 0x82);  // CA1 interrupt on
    rig.bus.setCPULines(SerialBus::CPU_ATN_OUT | SerialBus::CPU_CLOCK_OUT);
    EXPECT_EQ(rig.read(0x1800) & 0xE5, 0x80 | 0x20 | 0x04 | 0x01);  // ATN, address bit 0, CLOCK, DATA (gate)
    EXPECT_NE(rig.drive->getVIA1().getIFR() & MOS6522::IRQ_CA1, 0u);
    EXPECT_NE(rig.drive->getCPU()->TriggerIRQ, 0);
    // The drive pulls CLOCK: the line stays low after the C64 lets go.
    rig.write(0x1800, 0x08 | 0x10);
    rig.bus.setCPULines(0);
    EXPECT_EQ(rig.bus.getClock().getLevel(), 0);
    EXPECT_EQ(rig.read(0x1800) & 0x4C, 0x08 | 0x04);  // CLOCK out and in; device 9: PB6 clear
}

TEST(DiscDrive1541, SerialTraceLines)
{
    DriveRig rig(false);
    rig.drive->getTrace().SetTraceLevel(DiscDrive1541::ModuleSerial, 3);
    rig.bus.setCPULines(SerialBus::CPU_ATN_OUT);
    EXPECT_TRUE(rig.traces.has("Serial: Line->CPU: ATN[Low] CLOCK[Released] DATA[Released]"));
    EXPECT_TRUE(rig.traces.has("Serial: DataLine is fixed down"));
    rig.traces.lines.clear();
    rig.write(0x1800, 0x10);
    // PB1 comes first and the gate still holds DATA; the acknowledge then releases
    // it, and the bus tells the drive of the risen line before its own line ends.
    const std::vector<std::string> expected = {
        "Serial: CPU->Line: DATA[Released]",
        "Serial: DataLine is fixed down",
        "Serial: Line: DATA[Low]   (CPU->Line)",
        "Serial: CPU->Line: CLOCK[Released]",
        "Serial: Line: CLOCK[Released]",
        "Serial: CPU->Line: AtnAckn[True]",
        "Serial: DataLine depends on VIA Data-Out (currently [Released])",
        "Serial: Line->CPU: ATN[Low] CLOCK[Released] DATA[Released]",
        "Serial: DataLine depends on VIA Data-Out (currently [Released])",
        "Serial: Line: DATA[Released]   (Lines changed)",
        "Serial: Line: DATA[Released]   (AtnAckn)",
    };
    std::vector<std::string> serial;
    for (const std::string& line : rig.traces.lines)
        if (line.rfind("Serial: ", 0) == 0 && line.find("Connection[") == std::string::npos)
            serial.push_back(line);
    EXPECT_EQ(serial, expected);
}

// --- Bus connections ---

TEST(DiscDrive1541, RemovedDriveReleasesItsLinesAndARecreatedOneWorks)
{
    SerialBus bus(nullptr);
    auto drive8 = std::make_unique<DriveRig>(false, 8, &bus);
    DriveRig drive9(false, 9, &bus);
    EXPECT_EQ(drive8->drive->getConnectionId(), 1);
    EXPECT_EQ(drive9.drive->getConnectionId(), 2);

    drive8->write(0x1800, 0x02 | 0x08);  // drive 8 holds DATA and CLOCK low
    EXPECT_EQ(bus.getData().getLevel(), 0);
    EXPECT_EQ(drive9.read(0x1800) & 0x05, 0x05);

    drive8.reset();  // RemoveDiscDrive
    EXPECT_EQ(bus.getData().getLevel(), 1);
    EXPECT_EQ(bus.getClock().getLevel(), 1);
    EXPECT_EQ(drive9.read(0x1800) & 0x05, 0x00) << "drive 9 heard the lines rise";
    // The bus calls only drive 9 now (a call into the removed drive would be caught
    // by the address sanitizer).
    bus.setCPULines(SerialBus::CPU_ATN_OUT);
    bus.setCPULines(0);

    DriveRig again(false, 8, &bus);
    EXPECT_EQ(again.drive->getConnectionId(), 1);
    again.write(0x1800, 0x08);
    EXPECT_EQ(bus.getClock().getLevel(), 0);
    again.write(0x1800, 0x00);
    EXPECT_EQ(bus.getClock().getLevel(), 1);
}

TEST(DiscDrive1541, AFifthDriveStaysUnconnected)
{
    SerialBus bus(nullptr);
    std::vector<std::unique_ptr<DriveRig>> rigs;
    for (int i = 0; i < 5; ++i)
        rigs.push_back(std::make_unique<DriveRig>(false, 8, &bus));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rigs[i]->drive->getConnectionId(), i + 1);
    EXPECT_EQ(rigs[4]->drive->getConnectionId(), -1);
    rigs[4]->write(0x1800, 0x0A);  // pulls nothing on the bus
    EXPECT_EQ(bus.getData().getLevel(), 1);
    EXPECT_EQ(bus.getClock().getLevel(), 1);
}

TEST(DiscDrive1541, PowerOffLetsGoOfTheBusAndPowerOnTakesItBack)
{
    DriveRig rig(false);
    rig.write(0x1C00, 0x0C);  // motor and LED on
    rig.write(0x1800, 0x08);  // CLOCK low
    EXPECT_EQ(rig.bus.getClock().getLevel(), 0);
    rig.listener.info.clear();

    rig.drive->powerOff();
    EXPECT_EQ(rig.bus.getClock().getLevel(), 1);
    EXPECT_FALSE(rig.bus.getClock().isConnected(1));
    EXPECT_EQ(rig.listener.valuesOf(DiscDrive1541::InfoMotor), std::vector<int32_t>{0});
    EXPECT_EQ(rig.listener.valuesOf(DiscDrive1541::InfoLED), std::vector<int32_t>{0});
    EXPECT_EQ(rig.listener.valuesOf(DiscDrive1541::InfoPower), std::vector<int32_t>{0});
    // Switched off, the drive's outputs reach nobody.
    rig.write(0x1800, 0x0A);
    EXPECT_EQ(rig.bus.getClock().getLevel(), 1);

    rig.drive->powerOn();
    EXPECT_TRUE(rig.bus.getClock().isConnected(1));
    EXPECT_EQ(rig.listener.valuesOf(DiscDrive1541::InfoPower), (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(rig.drive->getCPU()->TriggerReset);
    EXPECT_EQ(rig.listener.info.back().byte, 8);
}

// --- Discs and notifications ---

TEST(DiscDrive1541, InsertAndEjectReportTheDiscName)
{
    DriveRig rig(false);
    rig.listener.shortInfo.clear();
    D64Builder disc("NAMED", "01");
    const auto g64 = disc.gcr();

    rig.drive->insertDisc(nullptr, g64.data(), g64.size());
    EXPECT_EQ(rig.drive->getDiscName(), "-");
    rig.drive->insertDisc("games.d64", g64.data(), g64.size());
    EXPECT_EQ(rig.drive->getDiscName(), "games.d64");
    rig.drive->ejectDisc();
    EXPECT_EQ(rig.drive->getDiscName(), "Empty");
    std::vector<uint64_t> names;
    for (const auto& [id, value] : rig.listener.shortInfo)
        if (id == DiscDrive1541::ShortInfoDiscName)
            names.push_back(value);
    EXPECT_EQ(names, (std::vector<uint64_t>{0, 1, 1}));
    // The empty disc counts as modified (it was formatted in the drive).
    EXPECT_EQ(rig.listener.valuesOf(DiscDrive1541::InfoDiscModified), std::vector<int32_t>{1});
    EXPECT_TRUE(rig.drive->getMechanics().isDiscModified());

    // A malformed image is refused and the disc stays.
    const uint8_t junk[20] = {'G', 'C', 'R', '-', '1', '5', '4', '1', 0, 84};
    EXPECT_FALSE(rig.drive->insertDiscImage("junk.g64", junk, sizeof junk));
    EXPECT_EQ(rig.drive->getDiscName(), "Empty");
}

TEST(DiscDrive1541, WriteProtectSensorIsCoveredWhileADiscGoesIn)
{
    DriveRig rig(false);
    D64Builder disc("WP", "01");
    rig.drive->setWriteProtection(true);
    RunDrive(*rig.drive, 1000);
    rig.insert(disc.gcr());
    const uint64_t inserted = rig.drive->getCurrentCycle();
    RunDrive(*rig.drive, DiscDrive1541::DiscChangeCycles);
    EXPECT_EQ(rig.drive->getCurrentCycle(), inserted + DiscDrive1541::DiscChangeCycles);
    EXPECT_EQ(rig.read(0x1C00) & 0x10, 0);
    RunDrive(*rig.drive, 1);
    EXPECT_EQ(rig.read(0x1C00) & 0x10, 0x10) << "once, as the disc uncovers the sensor";
    EXPECT_EQ(rig.read(0x1C00) & 0x10, 0) << "then the write protection";
    rig.drive->setWriteProtection(false);
    EXPECT_EQ(rig.read(0x1C00) & 0x10, 0x10);
}

TEST(DiscDrive1541, Via2DrivesTheMechanics)
{
    DriveRig rig(false);
    DiscDriveMechanic1541G& m = rig.drive->getMechanics();
    rig.write(0x1C00, 0x04 | 0x08 | 0x60 | 0x01);
    EXPECT_TRUE(m.isRotating());
    EXPECT_TRUE(m.isLEDOn());
    EXPECT_EQ(m.dataDensity(), 3);
    EXPECT_EQ(m.currentTrack(), 1u);  // phase 0 -> 1 steps inward
    // With PB1 an input the phases do not move the head.
    rig.write(0x1C02, 0x6D);
    rig.write(0x1C00, 0x02 | 0x04 | 0x08 | 0x60);
    EXPECT_EQ(m.currentTrack(), 1u);
    // CB2: read/write mode; the write latches take the last read byte.
    rig.write(0x1C0C, 0xEE);
    EXPECT_EQ(m.headMode(), HeadMode::Reading);
    EXPECT_TRUE(m.isByteReadyEnabled());
    rig.write(0x1C0C, 0xCE);
    EXPECT_EQ(m.headMode(), HeadMode::Writing);
    EXPECT_EQ(m.writeByte(), m.lastReadByte());
    rig.write(0x1C03, 0xFF);
    rig.write(0x1C01, 0x55);
    EXPECT_EQ(m.nextWriteByte(), 0x55);
    EXPECT_EQ(rig.listener.valuesOf(DiscDrive1541::InfoMotor), std::vector<int32_t>{1});
    EXPECT_EQ(rig.listener.valuesOf(DiscDrive1541::InfoLED), std::vector<int32_t>{1});
}

// --- The DOS's job queue ---

TEST(DiscDrive1541, JobQueueReadsSectorsThroughTheDosController)
{
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    DriveRig rig;
    D64Builder disc("JOBS", "AB");
    disc.addFile({"FILE", Pattern(600, 3)});
    rig.insert(disc.gcr());
    RunDrive(*rig.drive, BootCycles);
    rig.listener.info.clear();
    rig.drive->getTrace().SetTraceLevel(DiscDrive1541::ModuleMemory, 3);

    // A seek on track 18 reads a header and takes the disc's ID as the drive's.
    EXPECT_EQ(rig.job(0xB0, 18, 0), 0x01);
    EXPECT_EQ(rig.ram(0x12), 'A');
    EXPECT_EQ(rig.ram(0x13), 'B');

    EXPECT_EQ(rig.job(0x80, 18, 0), 0x01);
    for (int32_t i = 0; i < 256; ++i)
        ASSERT_EQ(rig.ram(0x300 + i), disc.sector(18, 0)[i]) << "BAM byte " << i;


    // The controller spun the motor, lit the LED and moved the head.
    EXPECT_FALSE(rig.listener.valuesOf(DiscDrive1541::InfoMotor).empty());
    EXPECT_EQ(rig.listener.valuesOf(DiscDrive1541::InfoMotor).front(), 1);
    EXPECT_FALSE(rig.listener.valuesOf(DiscDrive1541::InfoHalfTrack).empty());
    EXPECT_TRUE(rig.traces.has("Memory: Status Buffer 0 [Read Sector] [--,-- (0x00)] Ready"));
    EXPECT_TRUE(rig.traces.has("Memory: Status Buffer 0 [Read Sector] [00,OK (0x01)]"));
    EXPECT_TRUE(rig.traces.has("Memory: Status Buffer 0 [Fetch Header ID] [--,-- (0x00)] Ready"));
}

TEST(DiscDrive1541, D64ErrorBytesGiveTheMatchingControllerResults)
{
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    struct Case {
        uint8_t errorByte;
        int32_t result;
        const char* text;
    };
    // The error stands on every sector of track 1, as on a disc copied with its
    // errors: the DOS finds a missing SYNC, a bad header checksum or a foreign ID
    // only when no sector of the track has a good one.
    const Case cases[] = {
        {2, 0x02, "20,READ ERROR"}, {3, 0x03, "21,READ ERROR"}, {4, 0x04, "22,READ ERROR"},
        {5, 0x05, "23,READ ERROR"}, {9, 0x09, "27,READ ERROR"}, {11, 0x0B, "29,DISK ID MISMATCH"},
    };
    DriveRig rig;
    RunDrive(*rig.drive, BootCycles);
    rig.drive->getTrace().SetTraceLevel(DiscDrive1541::ModuleMemory, 3);
    for (const Case& c : cases) {
        D64Builder disc("ERRORS", "ZX");
        std::vector<uint8_t> image = disc.image();
        std::vector<uint8_t> errors(683, 1);
        std::fill_n(errors.begin(), D64::sectorsOfTrack(1), c.errorByte);
        image.insert(image.end(), errors.begin(), errors.end());
        std::vector<uint8_t> g64;
        ASSERT_TRUE(D64::convertToGCR(image.data(), image.size(), g64));
        rig.insert(g64);
        rig.traces.lines.clear();
        // A new disc finds the head on track 1 where the DOS does not expect it:
        // a bump makes the two agree before the seek.
        rig.job(0xC0, 1, 0);
        ASSERT_EQ(rig.job(0xB0, 18, 0), 0x01);
        EXPECT_EQ(rig.job(0x80, 1, 1), c.result) << "error byte " << int(c.errorByte);
        EXPECT_TRUE(rig.traces.has(std::string("Memory: Status Buffer 0 [Read Sector] [") + c.text + "]"))
            << "error byte " << int(c.errorByte);
    }
}

// Every zone's bit rate, every byte value: sectors of each zone read back whole.
TEST(DiscDrive1541, JobQueueReadsSectorsOfEveryZone)
{
    ZARN_REQUIRE_SHARED(c000, DriveRomC000);
    DriveRig rig;
    D64Builder disc("ZONES", "AB");
    const uint32_t tracks[] = {1, 17, 19, 24, 25, 30, 31, 35};
    for (uint32_t t : tracks) {
        uint8_t* data = disc.sector(t, 3);
        for (int32_t i = 0; i < 256; ++i)
            data[i] = static_cast<uint8_t>(i * 13 + t);
    }
    rig.insert(disc.gcr());
    RunDrive(*rig.drive, BootCycles);
    ASSERT_EQ(rig.job(0xB0, 18, 0), 0x01);
    for (uint32_t t : tracks) {
        EXPECT_EQ(rig.job(0x80, static_cast<uint8_t>(t), 3), 0x01) << "track " << t;
        for (int32_t i = 0; i < 256; ++i)
            ASSERT_EQ(rig.ram(0x300 + i), static_cast<uint8_t>(i * 13 + t)) << "track " << t << " byte " << i;
    }
}

// --- DOS trace texts ---

TEST(DiscDrive1541, JobAndCommandTraceTexts)
{
    DriveRig rig(false);
    rig.drive->getTrace().SetTraceLevel(DiscDrive1541::ModuleMemory, 3);
    struct Line {
        int32_t address, value;
        const char* text;
    };
    const Line jobs[] = {
        {0x0000, 0x80, "Memory: Status Buffer 0 [Read Sector] [--,-- (0x00)] Ready"},
        {0x0000, 0x01, "Memory: Status Buffer 0 [Read Sector] [00,OK (0x01)]"},
        {0x0003, 0x90, "Memory: Status Buffer 3 [Write Sector] [--,-- (0x00)] Ready"},
        {0x0004, 0x48, "Memory: Status Buffer 4 [Bump Head] [26,WRITE PROTECT ON]"},
        {0x0002, 0xEF, "Memory: Status Buffer 2 [Read Header & Execute Code] [74,DRIVE NOT READY] Ready"},
        {0x0001, 0x7C, "Memory: Status Buffer 1 [Read Header] [??, 0x0C]"},
        {0x022A, 0x00, "Memory: DOS Command[$00] (Open)"},
        {0x022A, 0x0B, "Memory: DOS Command[$0B] (Dos)"},
        {0x022A, 0x0C, "Memory: DOS Command[$0C] (Open $)"},
        {0x022A, 0x40, "Memory: DOS Command[$40]"},
        {0x022A, 0x80, "Memory: DOS Command[$80] (B-x)"},
        {0x022A, 0xFF, "Memory: DOS Command[$FF] (Too long)"},
    };
    for (const Line& l : jobs) {
        rig.traces.lines.clear();
        rig.write(l.address, l.value);
        ASSERT_EQ(rig.traces.lines.size(), 1u) << l.text;
        EXPECT_EQ(rig.traces.lines[0], l.text);
    }

    auto command = [&](const std::vector<uint8_t>& bytes) {
        for (int32_t i = 0; i < 42; ++i)
            rig.poke(0x200 + i, 0x30);  // '0'
        rig.traces.lines.clear();
        for (size_t i = 0; i < bytes.size(); ++i)
            rig.write(0x200 + static_cast<int32_t>(i), bytes[i]);
        EXPECT_EQ(rig.traces.lines.size(), bytes.size()) << "one line per byte";
        return rig.traces.lines.back();
    };
    EXPECT_EQ(command({'M', '-', 'W', 0x00, 0x05, 2, 0xA9, 0x01}),
              "Memory: CommandBuffer[M-W $0500 2 bytes] [A9][01]");
    EXPECT_EQ(command({'M', '-', 'E', 0x00, 0x05}), "Memory: CommandBuffer[M-E $0500]");
    rig.poke(0x0010, 0xDE);
    rig.poke(0x0011, 0xAD);
    EXPECT_EQ(command({'M', '-', 'R', 0x10, 0x00, 2}), "Memory: CommandBuffer[M-R $0010 2 bytes] [DE][AD]");
    EXPECT_EQ(command({'I', 0x0D}), "Memory: CommandBuffer[I[0D]" + std::string(40, '0') + "]");

    // Below Info the RAM writes trace nothing.
    rig.drive->getTrace().SetTraceLevel(DiscDrive1541::ModuleMemory, 2);
    rig.traces.lines.clear();
    rig.write(0x0000, 0x80);
    EXPECT_TRUE(rig.traces.lines.empty());
}

// --- Saving a disc ---

TEST(DiscDrive1541, SaveDiscWritesAG64ThatReadsBackTheSameTracks)
{
    DriveRig rig(false);
    D64Builder disc("SAVE", "01");
    disc.addFile({"FILE", Pattern(1000, 9)});
    rig.insert(disc.gcr());
    const std::filesystem::path path = scratchDir() / "saved.g64";
    ASSERT_EQ(rig.drive->saveDisc(path.string()), 0);

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(path, 1 << 20, bytes));
    G64Disc read;
    ASSERT_TRUE(G64Disc::Read(bytes.data(), bytes.size(), read));
    const DiscDriveMechanic1541G& m = rig.drive->getMechanics();
    for (uint32_t i = 0; i < DiscDriveMechanic1541G::SlotCount; ++i) {
        ASSERT_EQ(read.tracks[i].data.size(), m.slot(i).size) << "half-track " << i;
        EXPECT_EQ(read.tracks[i].data, m.slot(i).data) << "half-track " << i;
    }

    // A folder that does not exist: the error number, nothing written.
    EXPECT_NE(rig.drive->saveDisc((scratchDir() / "missing" / "x.g64").string()), 0);
    EXPECT_FALSE(std::filesystem::exists(scratchDir() / "missing"));
}

// The file's name names the format: plain sectors for ".d64" (in any case), which
// load back as the same disc, GCR for any other name. A disc a D64 cannot hold is
// refused with the reason and nothing is written.
TEST(DiscDrive1541, SaveDiscWritesTheFormatItsFileNameNames)
{
    DriveRig rig(false);
    D64Builder disc("FORMATS", "02");
    disc.addFile({"FILE", Pattern(3000, 4)});
    rig.insert(disc.gcr());
    const std::filesystem::path folder = scratchDir();
    for (const char* name : {"copy.d64", "COPY2.D64"}) {
        std::string error;
        ASSERT_EQ(rig.drive->saveDisc((folder / name).string(), &error), 0) << error;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(zarn::platform::ReadWholeFile(folder / name, 1 << 20, bytes));
        EXPECT_TRUE(bytes == disc.image()) << name << ": " << bytes.size() << " bytes";
    }
    ASSERT_EQ(rig.drive->saveDisc((folder / "copy.g64").string()), 0);
    std::vector<uint8_t> g64;
    ASSERT_TRUE(zarn::platform::ReadWholeFile(folder / "copy.g64", 1 << 20, g64));
    EXPECT_EQ(std::string(g64.begin(), g64.begin() + 8), "GCR-1541");

    // The empty disc of an eject has no sectors at all.
    rig.drive->ejectDisc();
    std::string error;
    EXPECT_EQ(rig.drive->saveDisc((folder / "empty.d64").string(), &error), DiscDrive1541::SaveFormatRefused);
    EXPECT_EQ(error, "a D64 cannot hold non-standard tracks: track 1 is not formatted; a .g64 file holds the disc "
                     "as it is");
    EXPECT_FALSE(std::filesystem::exists(folder / "empty.d64"));
}

// What the drive writes onto the disc is unsaved until the disc is saved; a new
// disc (or the empty one of an eject) starts with nothing unsaved, and a save that
// fails keeps it unsaved.
TEST(DiscDrive1541, WritesStayUnsavedUntilTheDiscIsSaved)
{
    DriveRig rig(false);
    D64Builder disc("UNSAVED", "03");
    rig.insert(disc.gcr());
    const auto write = [&rig] { WriteOntoTheDisc(*rig.drive); };
    EXPECT_FALSE(rig.drive->hasUnsavedWrites());
    write();
    EXPECT_TRUE(rig.drive->hasUnsavedWrites());
    const std::filesystem::path folder = scratchDir();
    EXPECT_NE(rig.drive->saveDisc((folder / "missing" / "x.g64").string()), 0);
    EXPECT_TRUE(rig.drive->hasUnsavedWrites());
    ASSERT_EQ(rig.drive->saveDisc((folder / "saved.g64").string()), 0);
    EXPECT_FALSE(rig.drive->hasUnsavedWrites());
    write();
    EXPECT_TRUE(rig.drive->hasUnsavedWrites());
    rig.insert(disc.gcr());
    EXPECT_FALSE(rig.drive->hasUnsavedWrites());
    write();
    rig.drive->ejectDisc();
    EXPECT_FALSE(rig.drive->hasUnsavedWrites());
}
