// Where a download lands: a safe file name inside the target folder, numbered
// when the name is taken, written without ever replacing a file. A download is
// written to a hidden temporary file in the target folder as it arrives and given
// its name when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

inline constexpr const char* UnknownDownloadName = "Download.unk";

// The name a server or a URL proposes, made safe as one file name: only the part
// after the last '/' or '\' counts; an empty name, ".", "..", a name that begins
// with a dot, holds a control character or is longer than 255 bytes becomes
// "Download.unk".
std::string SafeDownloadName(const std::string& proposed);

// `path` when nothing exists there, else the first free of name-1.ext up to
// name-999.ext (game.d64 -> game-1.d64, game-2.d64). Empty when all are taken.
std::filesystem::path MakeUniqueFileName(const std::filesystem::path& path);

enum class SaveResult {
    Saved,
    NoPath,        // the folder and the name cannot be combined
    NoUniqueName,  // the name and all its numbered forms are taken
    WriteFailed,   // the file could not be given its name
};

// Creates a new hidden file (".download-...") in `folder` for writing; its
// descriptor, or -1 with errno set. `path` receives its path.
int CreateDownloadFile(const std::filesystem::path& folder, std::filesystem::path& path);

// Gives the complete file at `from` (in `folder`) the name `name`, numbered when
// taken, never replacing a file. `path` receives the new path (on WriteFailed the
// path that could not be taken). `from` is left where it was unless Saved.
SaveResult MoveToNewFile(const std::filesystem::path& from, const std::filesystem::path& folder,
                         const std::string& name, std::filesystem::path& path);
