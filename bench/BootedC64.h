// A C64 built from the genuine ROMs of the shared folder (ZARN_SHARED_DIR/roms) and
// booted to the idle BASIC screen, tracing off, for the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/RunStatus.h"
#include "machine/Computer.h"
#include "platform/Files.h"

constexpr double PalHz = 985248.0;

struct BootedC64 {
    std::vector<uint8_t> kernal, basic, chars;
    std::unique_ptr<Computer> c64;
    RunStatusWord status{0};
    uint64_t cycle = 0;

    // False, with the benchmark marked as failed, when a ROM image is missing.
    bool boot(benchmark::State& state, const std::string& logFolderName)
    {
        const auto read = [](const char* name, std::vector<uint8_t>& out) {
            const std::filesystem::path path = std::filesystem::path(ZARN_SHARED_DIR) / "roms" / name;
            return zarn::platform::ReadWholeFile(path, 65536, out);
        };
        if (!read("kernal.901227-03.bin", kernal) || !read("basic.901226-01.bin", basic) ||
            !read("characters.901225-01.bin", chars)) {
            state.SkipWithError("ROM images missing (set ZARN_SHARED_DIR)");
            return false;
        }
        const std::filesystem::path logs = std::filesystem::temp_directory_path() / logFolderName;
        std::filesystem::create_directories(logs);
        c64 = std::make_unique<Computer>(kernal.data(), kernal.size(), chars.data(), chars.size(), basic.data(),
                                         basic.size(), logs.string() + "/", nullptr);
        c64->getTrace().SetConsoleOutput(nullptr);
        c64->setRunStatus(&status);
        c64->reset(true);
        while (cycle < 3000000)  // boot to READY.
            c64->clock(cycle++);
        return true;
    }
};
