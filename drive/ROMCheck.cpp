/*
 * Decides whether a ROM image file can be used, by going through checks from cheap to costly:
 * path, existence, size, readability and finally the first bytes. The first check that fails
 * writes its message and ends the run, so the caller gets one reason. The five public validators
 * differ only in the prefix, the display name and the size they pass to the shared check.
 */
#include "drive/ROMCheck.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/String.h"
#include "platform/Files.h"

namespace {

// First bytes of the genuine images.
constexpr uint8_t KernalPrefix[ROMPrefixSize] = {0x85, 0x56, 0x20, 0x0F, 0xBC, 0xA5, 0x61, 0xC9};
constexpr uint8_t BasicPrefix[ROMPrefixSize] = {0x94, 0xE3, 0x7B, 0xE3, 0x43, 0x42, 0x4D, 0x42};
constexpr uint8_t CharPrefix[ROMPrefixSize] = {0x3C, 0x66, 0x6E, 0x6E, 0x60, 0x62, 0x3C, 0x00};
constexpr uint8_t Drive1541C000Prefix[ROMPrefixSize] = {0x97, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
constexpr uint8_t Drive1541E000Prefix[ROMPrefixSize] = {0x85, 0xA9, 0x20, 0x20, 0x9D, 0xDD, 0x20, 0x04};

// Sizes are compared exactly: a dump of 8194 bytes, two more than an 8 KB ROM, is refused.
constexpr uint64_t ROMSize8K = 8192;
constexpr uint64_t ROMSize4K = 4096;

}  // namespace

// `expectedPrefix` must point to at least ROMPrefixSize bytes, since that many are compared
// whatever the ROM's size.
bool ValidateROMFile(const std::string& path, std::string& message, const uint8_t* expectedPrefix,
                     const std::string& romName, uint64_t expectedSize)
{
    const char* name = romName.c_str();
    if (path.empty()) {
        message = FormatString("The %s ROM File isn't set", name);
        return false;
    }
    const std::filesystem::path file(path);
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    // A file that is absent leaves `ec` clear. An error in the query itself says nothing about
    // existence, so it falls through to the "can not be read" message below.
    if (!ec && !exists) {
        message = FormatString("The %s ROM File '%s' doesn't exits", name, path.c_str());
        return false;
    }
    // After a failed query the size is not asked for, which keeps the first error in `ec` for the
    // test that follows.
    const uint64_t size = ec ? 0 : std::filesystem::file_size(file, ec);
    if (ec) {
        message = FormatString("The %s ROM File '%s' can not be read", name, path.c_str());
        return false;
    }
    if (size != expectedSize) {
        message = FormatString("The %s ROM File '%s' has an invalid size[%lld]. Size should be %lld Bytes", name,
                               path.c_str(), static_cast<long long>(size), static_cast<long long>(expectedSize));
        return false;
    }
    // A file of the right size that cannot be opened is no usable ROM either.
    std::vector<uint8_t> bytes;
    // The expected size is also the read limit, so a file that has grown since its size was taken
    // is refused here.
    if (!zarn::platform::ReadWholeFile(file, expectedSize, bytes)) {
        message = FormatString("The %s ROM File '%s' can not be read", name, path.c_str());
        return false;
    }
    // Keeps the comparison below inside the buffer if the file has shrunk since its size was
    // taken, or if a caller expects fewer than 8 bytes.
    if (bytes.size() < ROMPrefixSize) {
        message = FormatString("The %s ROM File '%s' couldn't be read!", name, path.c_str());
        return false;
    }
    if (std::memcmp(bytes.data(), expectedPrefix, ROMPrefixSize) != 0) {
        message = FormatString(
            "The %s ROM File '%s' doesn't seems to have valid content. Emulation may not work as expected!", name,
            path.c_str());
        return false;
    }
    return true;
}

bool ValidateKernalROM(const std::string& path, std::string& message)
{
    return ValidateROMFile(path, message, KernalPrefix, "Kernal", ROMSize8K);
}

bool ValidateBasicROM(const std::string& path, std::string& message)
{
    return ValidateROMFile(path, message, BasicPrefix, "Basic", ROMSize8K);
}

bool ValidateCharROM(const std::string& path, std::string& message)
{
    return ValidateROMFile(path, message, CharPrefix, "Char", ROMSize4K);
}

bool Validate1541C000ROM(const std::string& path, std::string& message)
{
    return ValidateROMFile(path, message, Drive1541C000Prefix, "1541 $C000", ROMSize8K);
}

bool Validate1541E000ROM(const std::string& path, std::string& message)
{
    return ValidateROMFile(path, message, Drive1541E000Prefix, "1541 $E000", ROMSize8K);
}
