// Opening media files: the file is read whole and the image class is chosen by the
// file's extension (.t64, .prg, .g64, .d64, .crt, in any letter case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive/IDisc.h"

class Computer;
class IDiscReceiver;

// The largest media file read: well above any G64 (84 half-tracks of < 8 KB plus
// density maps) or cartridge image, far below what would hurt to hold in memory.
inline constexpr size_t MaxMediaFileSize = 16u * 1024u * 1024u;

// Reads a whole file of at most `maxBytes` bytes. False (bytes unchanged, `error`
// set when given) when it is missing, unreadable, not a regular file or too large.
bool ReadFileToMemory(const std::string& path, std::vector<uint8_t>& bytes,
                      size_t maxBytes = MaxMediaFileSize, std::string* error = nullptr);

// Opens the image; disc images go to `drive` when it is set, cartridges into the
// expansion port of `c64` when they are loaded. Null when the file cannot be
// read or its extension names no image kind (`error`, when given, says which). An
// image whose content is bad is still returned; its isValid and load say so.
std::unique_ptr<IDisc> OpenMediaImage(const std::string& path, IDiscReceiver* drive, Computer* c64,
                                      std::string* error = nullptr);

// Releases an image given up by its owner; null does nothing.
void ReleaseMediaImage(IDisc* image);
