// Unpacking an archive with an external 7-Zip program into a fresh folder.
//
// Archives come from outside (downloads, the library), so nothing in one may reach
// beyond its folder: the archive is listed first and refused when an entry's path
// is absolute or climbs with "..", when a link points outside, or when the entries
// or their sizes pass the limits; then it is extracted into a staging folder
// beside the target (its size and entry count watched while 7-Zip runs), every
// extracted path is checked again, links included, and the staging folder takes
// the target's place. A refused or failed archive leaves no folder behind.
// 7-Zip is started with an argument vector (no shell), without input, with
// wildcard matching off and with the staging folder as its working folder, so a
// name such as "a*.zip" names only itself. Nothing unpacked is ever run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UnpackLimits {
    uint64_t maxBytes = 2ULL << 30;  // unpacked size of all files
    uint64_t maxEntries = 65536;     // files, folders and links
};

struct UnpackResult {
    // 0 when unpacked; otherwise errno of a system failure, the exit code of 7-Zip,
    // EPERM for an archive refused for its paths or links, EFBIG for one too large.
    int32_t code = 0;
    std::string text;  // what went wrong, for the user

    bool Unpacked() const { return code == 0; }
};

// What 7-Zip's technical listing says of one entry.
struct ArchiveEntry {
    std::string path;
    uint64_t size = 0;
    bool folder = false;
    bool link = false;         // a symbolic link (its target may be unknown)
    std::string linkTarget;    // of a symbolic link, when listed
    std::string hardLinkTarget;
};

// The entries of `7z l -slt` output.
std::vector<ArchiveEntry> ParseArchiveListing(const std::string& listing);
// Empty when the entries may be extracted; otherwise why not (`code` EPERM or EFBIG).
std::string CheckArchiveEntries(const std::vector<ArchiveEntry>& entries, const UnpackLimits& limits,
                                int32_t& code);

// The 7-Zip program: the setting when it is given (even one that names no program),
// else 7z or 7zz on the PATH; empty when there is none.
std::string FindSevenZip(const std::string& setting);

// Unpacks into `target`, which is created and must not exist yet.
UnpackResult UnpackArchive(const std::string& program, const std::string& archive, const std::string& target,
                           const UnpackLimits& limits = {});
