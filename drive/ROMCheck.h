// Checks of the five ROM image files before they are used: the path is set, the
// file exists, has exactly the ROM's size and starts with the genuine image's first
// 8 bytes. The messages are the ones the application shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Default file names of the ROM images.
inline constexpr const char* KernalROMFileName = "kernal.901227-03.bin";
inline constexpr const char* BasicROMFileName = "basic.901226-01.bin";
inline constexpr const char* CharROMFileName = "characters.901225-01.bin";
inline constexpr const char* Drive1541C000ROMFileName = "1541-c000.325302-01.bin";
inline constexpr const char* Drive1541E000ROMFileName = "1541-e000.901229-03.bin";

inline constexpr size_t ROMPrefixSize = 8;

// True when the file passes. On failure false, with `message` replaced by the
// reason; on success `message` is left as it was.
bool ValidateROMFile(const std::string& path, std::string& message, const uint8_t* expectedPrefix,
                     const std::string& romName, uint64_t expectedSize);

bool ValidateKernalROM(const std::string& path, std::string& message);
bool ValidateBasicROM(const std::string& path, std::string& message);
bool ValidateCharROM(const std::string& path, std::string& message);
bool Validate1541C000ROM(const std::string& path, std::string& message);
bool Validate1541E000ROM(const std::string& path, std::string& message);
