// The public cartridge test programs that need a program started with the cartridge
// plugged in (the freezers' RAM and I/O behaviour). The zarn program starts no
// program when a cartridge is given, so the program list cannot run them; here the
// cartridge goes in, the Kernal boots through its ROM to the READY prompt, the
// program is put at $0801 as LOAD would and RUN is typed. Each writes its result to
// $D7FF (0 passed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/ComputerTestSupport.h"
#include "TestSupport.h"
#include "drive/CRT.h"
#include "drive/MediaImage.h"
#include "platform/Files.h"

namespace {

struct CartridgeProgram {
    const char* name;
    const char* folder;  // below testprogs/vice/C64/carts/
    const char* program;
    const char* cartridge;
    uint64_t cycleLimit;
};

const CartridgeProgram CartridgePrograms[] = {
    {"ariotest1_rr", "aracidtest/", "test-ariotest1.prg", "rrdummy.crt", 10000000},
    {"ariotest1_nr", "aracidtest/", "test-ariotest1.prg", "nrdummy.crt", 10000000},
    {"ariotest2_rr", "aracidtest/", "test-ariotest2.prg", "rrdummy.crt", 10000000},
    {"ariotest2_nr", "aracidtest/", "test-ariotest2.prg", "nrdummy.crt", 10000000},
    {"arramtest2_nr", "aracidtest/", "test-arramtest2-nr.prg", "nrdummy.crt", 11000000},
    {"ramdetect_ar", "aracidtest/", "test-ramdetect-ar.prg", "ardummy.crt", 10000000},
    {"ramdetect_np", "aracidtest/", "test-ramdetect-ar.prg", "npdummy.crt", 10000000},
    {"ramsizedetect_ar", "aracidtest/", "test-ramsizedetect-ar.prg", "ardummy.crt", 11000000},
    {"ramsizedetect_np", "aracidtest/", "test-ramsizedetect-ar.prg", "npdummy.crt", 11000000},
    {"rr2ramwrite", "nordicpower/", "rr2ramwrite.prg", "rrdummy.crt", 10000000},
    {"rrramwrite", "nordicpower/", "rrramwrite.prg", "rrdummy.crt", 10000000},
    {"allowbank1", "retroreplay/", "allowbank1.prg", "rrdummy.crt", 10000000},
};

void PrintTo(const CartridgeProgram& p, std::ostream* out) { *out << p.folder << p.program << " + " << p.cartridge; }

class CartridgeProgramSuite : public ::testing::TestWithParam<CartridgeProgram> {};

TEST_P(CartridgeProgramSuite, Program)
{
    const CartridgeProgram& p = GetParam();
    const std::string folder = std::string("testprogs/vice/C64/carts/") + p.folder;
    ZARN_REQUIRE_SHARED(prgPath, folder + p.program);
    ZARN_REQUIRE_SHARED(crtPath, folder + p.cartridge);
    ZARN_REQUIRE_ROMS(roms);
    std::vector<uint8_t> prg;
    ASSERT_TRUE(zarn::test::ReadTestProgram(prgPath, prg));

    RunStatusWord status{RunStatusTestMode};
    auto c64 = zarn::test::makeTestModeComputer(roms, status);
    auto image = OpenMediaImage(crtPath.string(), nullptr, c64.get());
    ASSERT_NE(image, nullptr);
    image->load(0, *c64->getDataBus());
    ASSERT_TRUE(dynamic_cast<CRT*>(image.get())->isInserted());

    uint64_t cycle = 0;
    zarn::test::RunUntilResult(*c64, cycle, 3000000, status);  // the READY prompt, past the cartridge's start

    const int32_t start = prg[0] | prg[1] << 8;
    ASSERT_LE(start + static_cast<int32_t>(prg.size()) - 2, 0xA000);
    zarn::test::PutProgramAsLoaded(c64->getRAM(), prg, start);
    c64->typeText("RUN\n");
    zarn::test::RunUntilResult(*c64, cycle, p.cycleLimit, status);

    const uint32_t word = status.load();
    ASSERT_TRUE(word & RunStatusTestResult) << p.program << ": timed out after " << cycle << " cycles";
    EXPECT_EQ(word & RunStatusResultMask, 0u) << p.program << " failed after " << cycle << " cycles";
}

INSTANTIATE_TEST_SUITE_P(Carts, CartridgeProgramSuite, ::testing::ValuesIn(CartridgePrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
