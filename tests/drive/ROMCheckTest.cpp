/*
 * Runs the ROM validators on real images and on files built in a scratch folder. A validator
 * returns true and leaves the message alone, or returns false and fills in the reason. The cases
 * cover path, size, readability and the opening bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "MediaTestSupport.h"
#include "TestSupport.h"
#include "drive/ROMCheck.h"

using namespace zarn::test;

namespace {

using Validator = bool (*)(const std::string&, std::string&);

// The genuine images' first bytes, from the ROM folder's README.
const std::vector<uint8_t> KernalStart = {0x85, 0x56, 0x20, 0x0F, 0xBC, 0xA5, 0x61, 0xC9};
const std::vector<uint8_t> CharStart = {0x3C, 0x66, 0x6E, 0x6E, 0x60, 0x62, 0x3C, 0x00};

// Pads a ROM's opening bytes with $EA up to the wanted size, so a file can have a valid start
// without holding a real ROM. The start must not be longer than size, because the copy does not
// check.
std::vector<uint8_t> romImage(const std::vector<uint8_t>& start, size_t size)
{
    std::vector<uint8_t> rom(size, 0xEA);
    std::copy(start.begin(), start.end(), rom.begin());
    return rom;
}

}  // namespace

TEST(ROMCheck, GenuineImagesPass)
{
    ZARN_REQUIRE_SHARED(roms, "roms/kernal.901227-03.bin");
    const struct {
        const char* file;
        Validator validate;
    } cases[] = {
        {"kernal.901227-03.bin", ValidateKernalROM},
        {"basic.901226-01.bin", ValidateBasicROM},
        {"characters.901225-01.bin", ValidateCharROM},
        {"1541-c000.325302-01.bin", Validate1541C000ROM},
        {"1541-e000.901229-06aa.bin", Validate1541E000ROM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = sharedFile(std::string("roms/") + c.file);
        ASSERT_FALSE(path.empty());
        // A preset text shows that success does not write to the message, which an empty string
        // could not tell from a cleared one.
        std::string message = "untouched";
        EXPECT_TRUE(c.validate(path.string(), message));
        EXPECT_EQ(message, "untouched");
    }
    // Each validator holds its own ROM's bytes: the Kernal is no BASIC.
    std::string message;
    EXPECT_FALSE(ValidateBasicROM(sharedFile("roms/kernal.901227-03.bin").string(), message));
    EXPECT_FALSE(Validate1541E000ROM(sharedFile("roms/1541-c000.325302-01.bin").string(), message));
}

TEST(ROMCheck, FailuresGiveTheirMessages)
{
    auto dir = scratchDir();
    const std::string kernal = writeFixture(dir / "kernal.bin", romImage(KernalStart, 8192)).string();
    std::vector<uint8_t> changed = romImage(KernalStart, 8192);
    // Index 7 is the last of the eight opening bytes, so this flipped bit must be noticed.
    changed[7] ^= 1;
    const std::string badStart = writeFixture(dir / "bad-start.bin", changed).string();
    changed = romImage(KernalStart, 8192);
    // Index 8 is the first byte past the compared start, so this image still passes: the check
    // does not cover the whole ROM.
    changed[8] ^= 1;
    const std::string changedLater = writeFixture(dir / "changed-later.bin", changed).string();
    // The right opening bytes at twice the Char ROM's size, so only the size can be the reason for
    // refusal.
    const std::string charAs8K = writeFixture(dir / "char8k.bin", romImage(CharStart, 8192)).string();
    const std::string charOk = writeFixture(dir / "char.bin", romImage(CharStart, 4096)).string();
    const std::string missing = (dir / "missing.bin").string();
    std::filesystem::create_directories(dir / "folder.bin");
    const std::string folder = (dir / "folder.bin").string();

    // Where two things are wrong, the expected message fixes the order of the checks: the 4 KB
    // file given to the Kernal validator also has the wrong start, yet the size is what gets
    // reported.
    const struct {
        const char* name;
        Validator validate;
        std::string path;
        bool ok;
        std::string message;
    } cases[] = {
        {"genuine start", ValidateKernalROM, kernal, true, ""},
        {"change after the first 8 bytes", ValidateKernalROM, changedLater, true, ""},
        {"char ROM", ValidateCharROM, charOk, true, ""},
        {"empty path", ValidateKernalROM, "", false, "The Kernal ROM File isn't set"},
        {"empty path, drive", Validate1541C000ROM, "", false, "The 1541 $C000 ROM File isn't set"},
        {"missing", ValidateBasicROM, missing, false, "The Basic ROM File '" + missing + "' doesn't exits"},
        {"a folder", ValidateKernalROM, folder, false, "The Kernal ROM File '" + folder + "' can not be read"},
        {"8 KB char ROM", ValidateCharROM, charAs8K, false,
         "The Char ROM File '" + charAs8K + "' has an invalid size[8192]. Size should be 4096 Bytes"},
        {"4 KB kernal", ValidateKernalROM, charOk, false,
         "The Kernal ROM File '" + charOk + "' has an invalid size[4096]. Size should be 8192 Bytes"},
        {"changed start", ValidateKernalROM, badStart, false,
         "The Kernal ROM File '" + badStart +
             "' doesn't seems to have valid content. Emulation may not work as expected!"},
        {"another ROM's start", Validate1541E000ROM, kernal, false,
         "The 1541 $E000 ROM File '" + kernal +
             "' doesn't seems to have valid content. Emulation may not work as expected!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = "untouched";
        EXPECT_EQ(c.validate(c.path, message), c.ok);
        // Messages are compared whole, paths and spelling included, so a change of wording in a
        // validator has to be made in the table as well.
        EXPECT_EQ(message, c.ok ? "untouched" : c.message);
    }
}

// Covers a file whose size can still be queried while its contents cannot be read: with the size
// and opening bytes both right, the missing permission is the only cause left for a failure.
TEST(ROMCheck, RightSizeButUnreadableIsReported)
{
    auto dir = scratchDir();
    const auto path = writeFixture(dir / "locked.bin", romImage(KernalStart, 8192));
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const std::string expected = "The Kernal ROM File '" + path.string() + "' can not be read";
    // Root reads any file: the check runs as an ordinary user.
    const int result = zarn::test::RunUnprivileged([&] {
        std::string message;
        const bool ok = ValidateKernalROM(path.string(), message);
        if (ok || message != expected) {
            // Only a number comes back from the callback, so the actual outcome is printed here,
            // where it is still known.
            std::fprintf(stderr, "ok=%d message=%s\n", ok, message.c_str());
            return 1;
        }
        return 0;
    });
    // Access is given back before the result is checked, so the file does not stay locked whatever
    // the outcome.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    EXPECT_EQ(result, 0);
}
