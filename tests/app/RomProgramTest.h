// Tests of the zarn program that need the genuine ROMs: skipped without them; each
// runs in a scratch folder with its own home and documents folder.
#pragma once

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramRunner.h"
#include "TestSupport.h"

namespace zarn::test {

inline constexpr const char* RomFiles[] = {"roms/kernal.901227-03.bin", "roms/basic.901226-01.bin",
                                           "roms/characters.901225-01.bin", "roms/1541-c000.325302-01.bin",
                                           "roms/1541-e000.901229-06aa.bin"};
inline constexpr const char* RomOptions[] = {"-rk", "-rb", "-rc", "-r1541c", "-r1541e"};

class RomProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* rom : RomFiles)
            if (sharedFile(rom).empty())
                GTEST_SKIP() << "ROM image missing: " << (sharedDir() / rom) << " (set ZARN_SHARED_DIR)";
        scratch_ = scratchDir();
        run_.program = ZarnProgram();
        run_.workFolder = scratch_;
        run_.home = scratch_ / "home";
        run_.documents = scratch_ / "documents";
        std::filesystem::create_directories(run_.home);
    }

    // Appends the options that name the five ROM files.
    static void addRomOptions(std::vector<std::string>& arguments)
    {
        for (size_t i = 0; i < std::size(RomFiles); ++i) {
            arguments.push_back(RomOptions[i]);
            arguments.push_back(sharedFile(RomFiles[i]).string());
        }
    }

    std::filesystem::path scratch_;
    ProgramRun run_;
};

}  // namespace zarn::test
