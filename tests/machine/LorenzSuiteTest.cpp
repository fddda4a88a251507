// Wolfgang Lorenz's C64 test suite, one CTest test per program of a sample of
// testlist.txt (below): the program is loaded into RAM at $0801 as LOAD would, started with RUN typed at the
// READY prompt, and run in test mode until it writes its result to $D7FF (0 passed)
// or its cycle limit passes (timed out).
//
// The "cia-new" entries expect the 6526A; in-process they would only repeat their
// 6526 twins on this machine's old 6526, so the sample leaves them to the program
// suite, which lists them as expected failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ComputerTestSupport.h"

namespace {

// The program-based run (tests/app/lorenz.sh, the zarn_lorenz test) takes the
// programs outside this sample through the whole program in the Release build (it
// reads the sample from --gtest_list_tests). In-process runs only a sample: every fourth program plus the ones that exercise the board's
// own wires; in a sanitizer build (some 30 times slower) only the wired ones and
// every 32nd program of the short ones. The programs outside the sample are not
// instantiated, so that a skip in the output means something.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

struct LorenzProgram {
    std::string folder;
    std::string file;
    uint64_t cycleLimit = 0;
    std::string options;
    std::string name;  // unique test name
    size_t index = 0;  // line in the list
};

bool inSample(const LorenzProgram& p)
{
    if (p.options.find("cia-new") != std::string::npos)
        return false;
    for (const char* wired : {"cpuport.prg", "mmu.prg", "irq.prg", "nmi.prg", "icr01.prg", "cia2pb7.prg", "start.prg"})
        if (p.file == wired)
            return true;
    if (Sanitized)
        return p.index % 32 == 0 && p.cycleLimit <= 30000000;
    return p.index % 4 == 0;
}

// The sample of the programs of testlist.txt.
std::vector<LorenzProgram> readTestList()
{
    std::vector<LorenzProgram> all;
    std::ifstream in(zarn::test::sharedDir() / "testprogs" / "lorenz" / "testlist.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            fields.push_back(field);
        if (fields.size() < 4 || fields[2] != "exitcode")
            continue;
        LorenzProgram p;
        p.index = all.size();
        p.folder = fields[0];
        p.file = fields[1];
        p.cycleLimit = std::stoull(fields[3]);
        for (size_t i = 4; i < fields.size(); ++i)
            p.options += (p.options.empty() ? "" : ",") + fields[i];
        std::string base = p.file.substr(0, p.file.find('.'));
        if (p.options.find("cia-new") != std::string::npos)
            base += "_cianew";
        p.name = base;
        for (const LorenzProgram& other : all)
            if (other.name == p.name)
                p.name += "_" + std::to_string(all.size());
        for (char& c : p.name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        all.push_back(p);
    }
    std::vector<LorenzProgram> sample;
    for (const LorenzProgram& p : all)
        if (inSample(p))
            sample.push_back(p);
    if (sample.empty())
        sample.push_back({"", "", 0, "", "testlist_missing", 0});
    return sample;
}

void PrintTo(const LorenzProgram& p, std::ostream* out) { *out << p.folder << p.file; }

class LorenzSuite : public ::testing::TestWithParam<LorenzProgram> {};

TEST_P(LorenzSuite, Program)
{
    const LorenzProgram& p = GetParam();
    if (p.file.empty())
        GTEST_SKIP() << "testprogs/lorenz/testlist.txt missing in " << zarn::test::sharedDir();
    ZARN_REQUIRE_SHARED(prgPath, "testprogs/" + p.folder + p.file);
    ZARN_REQUIRE_ROMS(roms);
    std::vector<uint8_t> prg;
    ASSERT_TRUE(zarn::test::ReadTestProgram(prgPath, prg));

    RunStatusWord status{RunStatusTestMode};
    auto c64 = zarn::test::makeTestModeComputer(roms, status);

    uint64_t cycle = 0;
    // The Kernal reaches the READY prompt well within this.
    zarn::test::RunUntilResult(*c64, cycle, 2500000, status);

    // LOAD"...",8 into $0801.
    NativeMemory& ram = c64->getRAM();
    ASSERT_LE(0x0801 + static_cast<int32_t>(prg.size()) - 2, 0xA000);
    zarn::test::PutProgramAsLoaded(ram, prg, 0x0801);
    c64->typeText("RUN\n");
    zarn::test::RunUntilResult(*c64, cycle, p.cycleLimit, status);

    const uint32_t word = status.load();
    if (getenv("ZARN_LORENZ_SCREEN"))
        for (int32_t row = 0; row < 25; ++row) {
            std::string text;
            for (int32_t column = 0; column < 40; ++column) {
                const int32_t code = ram.peek(0x0400 + row * 40 + column) & 0x7F;
                text += code >= 1 && code <= 26 ? static_cast<char>('a' + code - 1)
                                                : code >= 32 && code <= 63 ? static_cast<char>(code) : '.';
            }
            printf("|%s|\n", text.c_str());
        }
    if (!(word & RunStatusTestResult))
        FAIL() << p.file << ": timed out after " << cycle << " cycles";
    const uint32_t result = word & RunStatusResultMask;
    EXPECT_EQ(result, 0u) << p.file << " failed after " << cycle << " cycles";
}

INSTANTIATE_TEST_SUITE_P(Lorenz, LorenzSuite, ::testing::ValuesIn(readTestList()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
