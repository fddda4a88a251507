// A C64 for tests: with recognisable stand-in ROM images (no ROM files needed), or
// with the genuine ROMs from the shared folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "TestSupport.h"
#include "core/RunStatus.h"
#include "machine/Computer.h"
#include "platform/Files.h"

namespace zarn::test {

// Kernal bytes $E0 (but for an idle loop), BASIC $A0, character ROM $C0 plus the offset's low bits, so
// that a read tells which ROM answered. A `program` given goes to $E000, where all three vectors
// then point.
inline std::unique_ptr<Computer> makeComputer(const std::filesystem::path& logs = {},
                                              PlaybackRecorder* recorder = nullptr,
                                              const std::vector<uint8_t>& program = {})
{
    std::vector<uint8_t> kernal(Computer::KernalSize), basic(Computer::BasicSize), chars(Computer::CharSize);
    for (size_t i = 0; i < kernal.size(); ++i)
        kernal[i] = static_cast<uint8_t>(0xE0 | (i & 0x0F));
    for (size_t i = 0; i < basic.size(); ++i)
        basic[i] = static_cast<uint8_t>(0xA0 | (i & 0x0F));
    for (size_t i = 0; i < chars.size(); ++i)
        chars[i] = static_cast<uint8_t>(0xC0 | (i & 0x0F));
    // The processor idles in a JMP loop at $E100, the target of all three vectors.
    const uint8_t loop[3] = {0x4C, 0x00, 0xE1};
    std::copy(loop, loop + 3, kernal.begin() + 0x100);
    for (size_t v = 0x1FFA; v < 0x2000; v += 2) {
        kernal[v] = 0x00;
        kernal[v + 1] = program.empty() ? 0xE1 : 0xE0;
    }
    std::copy(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(program.size(), 0x100)),
              kernal.begin());
    const std::filesystem::path folder = logs.empty() ? scratchDir() : logs;
    return std::make_unique<Computer>(kernal.data(), kernal.size(), chars.data(), chars.size(), basic.data(),
                                      basic.size(), folder.string() + "/", recorder);
}

struct RomImages {
    std::vector<uint8_t> kernal, basic, chars;
    bool load()
    {
        const auto read = [](const char* name, std::vector<uint8_t>& out) {
            const std::filesystem::path p = sharedFile(std::string("roms/") + name);
            return !p.empty() && zarn::platform::ReadWholeFile(p, 65536, out);
        };
        return read("kernal.901227-03.bin", kernal) && read("basic.901226-01.bin", basic) &&
               read("characters.901225-01.bin", chars);
    }
};

inline std::unique_ptr<Computer> makeRealComputer(const RomImages& roms, const std::filesystem::path& logs,
                                                  PlaybackRecorder* recorder = nullptr)
{
    auto c64 = std::make_unique<Computer>(roms.kernal.data(), roms.kernal.size(), roms.chars.data(), roms.chars.size(),
                                          roms.basic.data(), roms.basic.size(), logs.string() + "/", recorder);
    return c64;
}

// A test program's file (with its two-byte load address) and the C64 it runs on: the
// genuine ROMs, reset, in test mode with its result reported into `status`.
inline ::testing::AssertionResult ReadTestProgram(const std::filesystem::path& path, std::vector<uint8_t>& prg)
{
    if (!zarn::platform::ReadWholeFile(path, 65536, prg))
        return ::testing::AssertionFailure() << path << " cannot be read";
    if (prg.size() < 2)
        return ::testing::AssertionFailure() << path << " has no load address";
    return ::testing::AssertionSuccess();
}

inline std::unique_ptr<Computer> makeTestModeComputer(const RomImages& roms, RunStatusWord& status)
{
    auto c64 = makeRealComputer(roms, scratchDir());
    c64->setRunStatus(&status);
    c64->reset(true);
    return c64;
}

// A program's bytes (after its two-byte load address) put at `start` as LOAD leaves
// them: the bytes, then the end pointers BASIC keeps (VARTAB, ARYTAB, STREND, load
// end). Returns the end address.
inline int32_t PutProgramAsLoaded(NativeMemory& ram, const std::vector<uint8_t>& prg, int32_t start)
{
    const int32_t end = start + static_cast<int32_t>(prg.size()) - 2;
    for (size_t i = 2; i < prg.size(); ++i)
        ram.poke(start + static_cast<int32_t>(i) - 2, prg[i]);
    for (int32_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) {
        ram.poke(pointer, end & 0xFF);
        ram.poke(pointer + 1, end >> 8);
    }
    return end;
}

// Clocks the C64 on from `cycle` until `until`, or until a program has written its
// test result into `status`.
inline void RunUntilResult(Computer& c64, uint64_t& cycle, uint64_t until, const RunStatusWord& status)
{
    while (cycle < until && !(status.load(std::memory_order_relaxed) & RunStatusTestResult))
        for (int i = 0; i < 1000; ++i)
            c64.clock(cycle++);
}

// The keys down in the C64's keyboard matrix, as key codes (row bit << 8 | column bit).
inline std::set<int32_t> MatrixKeysDown(Computer& c64)
{
    std::set<int32_t> codes;
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t column = 0; column < 8; ++column)
            if (c64.getKeyboard().getMatrixRow(row) & (1u << column))
                codes.insert(((1 << row) << 8) | (1 << column));
    return codes;
}

}  // namespace zarn::test

// Skips the running test when the genuine ROMs are not in the shared folder.
#define ZARN_REQUIRE_ROMS(var)                                                            \
    ::zarn::test::RomImages var;                                                          \
    if (!var.load())                                                                      \
        GTEST_SKIP() << "ROM images missing in " << (::zarn::test::sharedDir() / "roms") \
                     << " (set ZARN_SHARED_DIR)"
