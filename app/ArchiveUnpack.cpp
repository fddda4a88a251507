/*
 * Lists an archive with 7-Zip, judges the listing, extracts into a staging folder and moves that
 * folder to the target's name. UnpackArchive drives the steps in a fixed order: the listing goes
 * through ParseArchiveListing to CheckArchiveEntries before anything is extracted, and
 * CheckExtracted then looks at what really arrived on disk. The same UnpackLimits apply before,
 * during and after extraction, because the sizes in a listing are only what the archive states.
 * Once both folders exist, each failure leaves through one lambda that removes them and fills the
 * result.
 */
#include "app/ArchiveUnpack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/String.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// The listing of a large archive is long, but not this long.
constexpr size_t MaxListingBytes = 64u << 20;

// The result has one part more than the path has separators, empty parts included: "a/b" gives
// two, "a/" gives "a" and "", and an empty path gives one empty part. CheckArchiveEntries relies
// on this when it takes the size less one as a depth.
std::vector<std::string> PathParts(const std::string& path)
{
    // Archives made on Windows separate with "\".
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

bool IsAbsolute(const std::string& path)
{
    return !path.empty() && (path[0] == '/' || path[0] == '\\');
}

// Whether `path`, taken from the folder `depth` levels below the archive's root,
// stays inside the root.
bool StaysInside(const std::string& path, int depth)
{
    if (IsAbsolute(path))
        return false;
    // The depth is tested at each step and not just at the end, so "../a" from the root is refused
    // although it ends at depth 0.
    for (const std::string& part : PathParts(path)) {
        if (part == "..") {
            // From depth 1, "../b" goes to 0 and back to 1 and passes, while "../../b" reaches -1
            // and is refused.
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            // Empty parts and "." do not descend. If they counted, "a//../../x" would seem to end
            // inside the root, though it climbs one level above it.
            ++depth;
        }
    }
    return true;
}

// Compares whole path components, so /t/ab is not within /t/a as a plain text prefix test would
// have it. The root itself counts as within. Both paths must be absolute and normalized, and the
// root must have no closing separator, since that would add an empty last component to match.
bool Within(const fs::path& root, const fs::path& path)
{
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

struct TreeCount {
    // Regular files only; folders and links add to `entries` but not here.
    uint64_t bytes = 0;
    uint64_t entries = 0;
};

// Counts what lies below the folder, without following links; stops early once
// past the limits.
TreeCount CountTree(const fs::path& folder, const UnpackLimits& limits)
{
    TreeCount count;
    std::error_code error;
    // Errors end the walk quietly with the count so far, which suits the watch in UnpackArchive:
    // files may come and go while 7-Zip is writing.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        ++count.entries;
        std::error_code ignored;
        // is_regular_file looks through a link to its target, so the second test is needed to keep
        // a linked file's size out of the sum.
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored))
            count.bytes += it->file_size(ignored);
        // Stopping one step past a limit is enough, as callers only ask whether it was passed;
        // with maxEntries 3 the count ends at 4.
        if (count.entries > limits.maxEntries || count.bytes > limits.maxBytes)
            break;
    }
    return count;
}

std::string LimitsText(const UnpackLimits& limits)
{
    return FormatString("more than %llu entries or %llu bytes", static_cast<unsigned long long>(limits.maxEntries),
                        static_cast<unsigned long long>(limits.maxBytes));
}

// Empty when every extracted path lies inside the folder and the limits hold.
std::string CheckExtracted(const fs::path& folder, const UnpackLimits& limits, int32_t& code)
{
    // The count comes first so that the link walk below runs over a tree of bounded size. `folder`
    // must be absolute and normalized, as Within compares its parts with those of resolved
    // targets.
    const TreeCount count = CountTree(folder, limits);
    if (count.entries > limits.maxEntries || count.bytes > limits.maxBytes) {
        code = EFBIG;
        return "The archive unpacks to " + LimitsText(limits);
    }
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (!it->is_symlink(ignored))
            continue;
        const fs::path target = fs::read_symlink(it->path(), ignored);
        // A relative target starts at the folder that holds the link: "../x" in /s/a/link resolves
        // to /s/x, inside the staging folder /s. The ".." parts must be folded before the
        // comparison, or /s/../x would match /s part by part.
        const fs::path resolved =
            (target.is_absolute() ? target : it->path().parent_path() / target).lexically_normal();
        if (!Within(folder, resolved)) {
            code = EPERM;
            return "The archive holds a link that points outside its folder: " +
                   it->path().lexically_relative(folder).string();
        }
    }
    // The loop also ends when the walk fails, so a tree that was only partly examined is refused
    // here and does not pass as complete.
    if (error) {
        code = error.value();
        return "The unpacked folder can not be read: " + error.message();
    }
    return {};
}

}  // namespace

std::vector<ArchiveEntry> ParseArchiveListing(const std::string& listing)
{
    std::vector<ArchiveEntry> entries;
    bool body = false;  // the archive's own properties come before the first rule
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!body) {
            // The archive's own block has a Path line too; reading it before the rule would add
            // the archive itself as an entry.
            body = line == "----------";
            continue;
        }
        // The first " = " splits the line, so a file name that contains the same characters stays
        // whole in the value.
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 3);
        if (key == "Path") {
            // Path opens a new entry, and the properties after it go to the last entry until the
            // next Path line.
            ArchiveEntry entry;
            entry.path = value;
            entries.push_back(std::move(entry));
            continue;
        }
        if (entries.empty())
            continue;
        ArchiveEntry& entry = entries.back();
        if (key == "Folder") {
            entry.folder = value == "+";
        } else if (key == "Size") {
            entry.size = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "Symbolic Link") {
            entry.linkTarget = value;
            // An empty target must not clear a link flag that a mode string has already set.
            entry.link = entry.link || !value.empty();
        } else if (key == "Hard Link") {
            entry.hardLinkTarget = value;
        } else if (key == "Mode" || key == "Attributes") {
            // The Unix mode string ends the value: "lrwxrwxrwx", "drwxr-xr-x".
            const std::string mode = value.substr(value.find_last_of(' ') + 1);
            // A value without a blank is taken whole, because npos + 1 is 0. The length test keeps
            // short attribute letters from being read as a mode: "D_ drwxr-xr-x" yields the ten
            // characters "drwxr-xr-x" and marks a folder.
            if (mode.size() == 10 && mode[0] == 'l')
                entry.link = true;
            else if (mode.size() == 10 && mode[0] == 'd')
                entry.folder = true;
        }
    }
    return entries;
}

std::string CheckArchiveEntries(const std::vector<ArchiveEntry>& entries, const UnpackLimits& limits, int32_t& code)
{
    uint64_t bytes = 0;
    for (const ArchiveEntry& entry : entries) {
        // The depth of the folder that holds the entry: a/b/link has three parts and so depth 2,
        // from where the target "../../x" still lands in the root and "../../../x" does not. A
        // link listed without a target can not be judged here; CheckExtracted reads its real
        // target later.
        const int depth = static_cast<int>(PathParts(entry.path).size()) - 1;
        if (!StaysInside(entry.path, 0)) {
            code = EPERM;
            return "The archive holds a path outside its folder: " + entry.path;
        }
        // A link's target counts from the link's own folder; a hard link's from the root.
        if (!entry.linkTarget.empty() && !StaysInside(entry.linkTarget, depth)) {
            code = EPERM;
            return "The archive holds a link that points outside its folder: " + entry.path;
        }
        if (!entry.hardLinkTarget.empty() && !StaysInside(entry.hardLinkTarget, 0)) {
            code = EPERM;
            return "The archive holds a link that points outside its folder: " + entry.path;
        }
        // An unsigned sum that wraps is smaller than the number just added. It is then held at
        // UINT64_MAX, and later additions wrap and are caught again, so huge stated sizes can not
        // bring the total back below the limit.
        bytes += entry.size;
        if (bytes < entry.size)
            bytes = UINT64_MAX;
    }
    // The limits are inclusive: with the default, 65536 entries pass and 65537 are refused.
    if (entries.size() > limits.maxEntries || bytes > limits.maxBytes) {
        code = EFBIG;
        return "The archive holds " + LimitsText(limits);
    }
    return {};
}

std::string FindSevenZip(const std::string& setting)
{
    // A setting that names no program is not noticed here but when UnpackArchive tries to start
    // it; an empty result is reported there as ENOENT.
    if (!setting.empty())
        return setting;
    for (const char* name : {"7z", "7zz"}) {
        std::string path = zarn::platform::FindProgramOnPath(name);
        if (!path.empty())
            return path;
    }
    return {};
}

UnpackResult UnpackArchive(const std::string& program, const std::string& archive, const std::string& target,
                           const UnpackLimits& limits)
{
    using zarn::platform::ProcessOptions;
    using zarn::platform::ProcessResult;
    UnpackResult result;
    // This test comes before any folder is made, so there is nothing to remove on this way out.
    if (program.empty()) {
        result.code = ENOENT;
        result.text = "No 7-Zip program: neither 7z nor 7zz is installed, and the setting 7ZIP names none";
        return result;
    }
    // 7-Zip extracts in the staging folder: a program named relative to ours must
    // still be found there.
    const std::string sevenZip =
        program.find('/') == std::string::npos ? program : fs::absolute(fs::path(program)).string();
    fs::path folder = fs::absolute(fs::path(target)).lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path();  // no closing separator: paths below it compare part by part
    const std::string archivePath = fs::absolute(fs::path(archive)).string();
    // The folder is taken at once, so that nothing else can claim it meanwhile.
    std::error_code error;
    // create_directory returns false without an error when the folder already exists, hence the
    // EEXIST. It makes the last level only; the parent must exist.
    if (!fs::create_directory(folder, error)) {
        result.code = error ? error.value() : EEXIST;
        result.text = "The folder " + folder.string() + " can not be made: " +
                      (error ? error.message() : zarn::platform::ErrnoText(EEXIST));
        return result;
    }
    // 7-Zip reads "*" in an output folder as the archive's name: it unpacks into a
    // staging folder of a plain name, as its working folder, which then takes the
    // target's place.
    std::string stagingName = (folder.parent_path() / ".zarn-unpack-XXXXXX").string();
    // mkdtemp overwrites the six X's in the string's own buffer, so the name is complete only
    // after this call. The staging folder shares the target's parent because a rename can not
    // cross file systems.
    if (!mkdtemp(stagingName.data())) {
        result.code = errno;
        result.text = "A folder beside " + folder.string() + " can not be made: " + zarn::platform::ErrnoText(errno);
        fs::remove(folder, error);
        return result;
    }
    const fs::path staging(stagingName);
    // Removing `folder` whole is right only because this call created it, so the lambda must not
    // be used before both folders have been made.
    auto fail = [&](int32_t code, const std::string& text) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);  // links are removed, never followed
        fs::remove_all(folder, ignored);
        result.code = code;
        result.text = text;
        return result;
    };
    auto exitText = [&](const ProcessResult& run) {
        if (!run.Started())
            return program + " can not be started: " + zarn::platform::ErrnoText(run.startError);
        if (run.signal != 0)
            return FormatString("7-Zip ended by signal %d", run.signal);
        return FormatString("7-Zip ended with exit code %d", run.exitCode);
    };
    // A run without a positive exit code, such as one ended by a signal, gives EINTR, since a code
    // of 0 would make Unpacked() true.
    auto failedCode = [](const ProcessResult& run) {
        return !run.Started() ? run.startError : run.exitCode > 0 ? run.exitCode : EINTR;
    };

    // "-spd": the archive's name is a name, not a wildcard pattern.
    ProcessOptions listOptions;
    listOptions.capture = ProcessOptions::Capture::StandardOutput;
    listOptions.maxOutput = MaxListingBytes;
    const ProcessResult listing =
        zarn::platform::RunProcess({sevenZip, "l", "-slt", "-spd", "--", archivePath}, listOptions);
    if (!listing.Succeeded())
        return fail(failedCode(listing), exitText(listing));
    // Entries past the cut would escape CheckArchiveEntries, so a partial listing is refused
    // outright.
    if (listing.outputCut)
        return fail(EFBIG, "The archive holds " + LimitsText(limits));
    int32_t code = 0;
    std::string refusal = CheckArchiveEntries(ParseArchiveListing(listing.output), limits, code);
    if (!refusal.empty())
        return fail(code, refusal);

    ProcessOptions extractOptions;
    extractOptions.workingDirectory = staging.string();
    extractOptions.watchInterval = std::chrono::milliseconds(250);
    bool tooLarge = false;
    // Counts what is on disk, whatever the listing said, and leaves the verdict in `tooLarge` for
    // the code after the run.
    extractOptions.watch = [&] {
        const TreeCount count = CountTree(staging, limits);
        tooLarge = count.entries > limits.maxEntries || count.bytes > limits.maxBytes;
        return !tooLarge;
    };
    const ProcessResult extraction =
        zarn::platform::RunProcess({sevenZip, "x", "-y", "-spd", "-o.", "--", archivePath}, extractOptions);
    // Tested before the exit status, so that the caller gets EFBIG and the limits and not a
    // message about how 7-Zip ended.
    if (tooLarge)
        return fail(EFBIG, "The archive unpacks to " + LimitsText(limits));
    if (!extraction.Succeeded())
        return fail(failedCode(extraction), exitText(extraction));
    // Needed even after a successful run: files written since the last look of the watch have not
    // been counted, and no link has been examined yet.
    refusal = CheckExtracted(staging, limits, code);
    if (!refusal.empty())
        return fail(code, refusal);
    // The reserved folder is still empty: the staging folder, with the folder's
    // usual permissions, replaces it in one step.
    fs::permissions(staging, fs::status(folder, error).permissions(), error);
    // rename replaces a folder only while it is empty; if something was put into the target
    // meanwhile, the call fails and both folders are removed.
    if (std::rename(staging.c_str(), folder.c_str()) != 0)
        return fail(errno, "The folder " + folder.string() + " can not be filled: " + zarn::platform::ErrnoText(errno));
    return result;
}
