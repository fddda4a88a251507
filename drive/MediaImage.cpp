/*
 * Turns a path into an opened media image: the extension is checked, the whole file is read into
 * memory, and the bytes move into the image class the extension selects. The check comes first, so
 * a file of an unknown kind is refused without being read. The caller owns the result.
 */
#include "drive/MediaImage.h"

#include <filesystem>

#include "core/String.h"
#include "drive/CRT.h"
#include "drive/CRTComputerPort.h"
#include "drive/D64.h"
#include "drive/G64.h"
#include "drive/PRG.h"
#include "drive/T64.h"
#include "platform/Files.h"

bool ReadFileToMemory(const std::string& path, std::vector<uint8_t>& bytes, size_t maxBytes, std::string* error)
{
    return zarn::platform::ReadWholeFile(std::filesystem::path(path), maxBytes, bytes, error);
}

std::unique_ptr<IDisc> OpenMediaImage(const std::string& path, IDiscReceiver* drive, Computer* c64,
                                      std::string* error)
{
    // Only the final extension counts: "game.t64.prg" is a program.
    const std::string extension = ToLower(std::filesystem::path(path).extension().string());
    if (extension != ".t64" && extension != ".prg" && extension != ".g64" && extension != ".d64" &&
        extension != ".crt") {
        if (error)
            *error = "the extension \"" + extension + "\" names no image kind";
        return nullptr;
    }

    std::vector<uint8_t> bytes;
    if (!ReadFileToMemory(path, bytes, MaxMediaFileSize, error))
        return nullptr;

    std::unique_ptr<IDisc> image;
    // The extension check above let five kinds through and four are tested here, so the last
    // branch can only be .d64. A new kind has to be added in both places.
    if (extension == ".t64")
        image = std::make_unique<T64>(std::move(bytes));
    else if (extension == ".prg")
        image = std::make_unique<PRG>(path, std::move(bytes));
    else if (extension == ".crt")
        image = std::make_unique<CRT>(path, std::move(bytes),
                                      c64 ? std::make_unique<CRTComputerPort>(*c64) : nullptr);
    else if (extension == ".g64")
        image = std::make_unique<G64>(path, std::move(bytes), drive);
    else
        image = std::make_unique<D64>(path, std::move(bytes), drive);
    // The image is opened before it is handed out, so a PRG, for example, starts at its first
    // entry.
    image->open();
    return image;
}

void ReleaseMediaImage(IDisc* image)
{
    if (image)
        image->release();
}
