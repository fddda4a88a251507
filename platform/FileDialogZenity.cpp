/*
 * Shows file and folder dialogs by running zenity as a child process and reading the chosen path
 * from its standard output. Choose has Arguments turn the request into a command line, waits for
 * the result and sorts it into a failure, a cancel or a path. A save path without an extension
 * then gets the default one.
 */
#include "platform/FileDialogZenity.h"

#include <filesystem>

#include "platform/Files.h"
#include "platform/Process.h"

namespace zarn::platform {

namespace {

constexpr int ExitCancelled = 1;

// "a|*.x;*.y|b|*.z" to one "--file-filter=a | *.x *.y" per pair; a last
// description without patterns is dropped.
void AddFilters(const std::string& filter, std::vector<std::string>& arguments)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // Parts are taken in twos: "a|*.x|b" splits into three, so i = 0 gives one argument and the
    // loop ends at i = 2, leaving out b. An empty filter gives no arguments.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns = parts[i + 1];
        for (char& c : patterns)
            if (c == ';')
                c = ' ';
        // zenity splits its own argument at '|': a description may not hold one.
        arguments.push_back("--file-filter=" + parts[i] + " | " + patterns);
    }
}

bool HasExtension(const std::string& path)
{
    const std::filesystem::path name = std::filesystem::path(path).filename();
    // Only the last component counts, so /a.b/file has no extension. A path ending in '/' has an
    // empty name, for which has_extension is false, so front is not reached on an empty string.
    return name.has_extension() && name.string().front() != '.';
}

}  // namespace

std::string FileDialogZenity::FindProgram()
{
    return FindProgramOnPath("zenity");
}

std::vector<std::string> FileDialogZenity::Arguments(const FileDialogRequest& request) const
{
    std::vector<std::string> arguments{program_, "--file-selection"};
    switch (request.kind) {
    case FileDialogRequest::Kind::Folder:
        arguments.push_back("--directory");
        break;
    case FileDialogRequest::Kind::Save:
        arguments.push_back("--save");
        arguments.push_back("--confirm-overwrite");
        break;
    case FileDialogRequest::Kind::Open:
        break;
    }
    if (!request.title.empty())
        arguments.push_back("--title=" + request.title);
    // A folder with its closing '/' makes zenity start inside it.
    std::string start = request.initialPath;
    // The initial path takes precedence over the folder, which is used only when no file is named:
    // /home/u becomes /home/u/.
    if (start.empty() && !request.folder.empty())
        start = request.folder.back() == '/' ? request.folder : request.folder + "/";
    if (!start.empty())
        arguments.push_back("--filename=" + start);
    if (request.kind != FileDialogRequest::Kind::Folder)
        AddFilters(request.filter, arguments);
    return arguments;
}

std::optional<std::string> FileDialogZenity::Choose(const FileDialogRequest& request, std::string* error)
{
    ProcessOptions options;
    options.capture = ProcessOptions::Capture::StandardOutput;
    options.maxOutput = 64 * 1024;
    const ProcessResult result = RunProcess(Arguments(request), options);
    if (!result.Started()) {
        if (error)
            *error = program_ + " could not be started: " + ErrnoText(result.startError);
        return std::nullopt;
    }
    // A cancel returns nothing and leaves error as it was, so a caller that tells a cancel from a
    // failure by its text must pass in an empty string.
    if (result.exitCode == ExitCancelled && result.signal == 0)
        return std::nullopt;
    // Output beyond the 64 KiB limit counts as a failure, because a shortened path would name a
    // different file.
    if (!result.Succeeded() || result.outputCut) {
        if (error)
            *error = program_ + " failed" +
                     (result.signal != 0 ? " (signal " + std::to_string(result.signal) + ")"
                                         : " (exit code " + std::to_string(result.exitCode) + ")");
        return std::nullopt;
    }
    // One path and its line end; a name may hold anything else but a NUL.
    std::string path = result.output;
    // Only one line end is removed: if the chosen name itself ends in a newline, the output has
    // two and the name keeps its own.
    if (!path.empty() && path.back() == '\n')
        path.pop_back();
    if (path.empty())
        return std::nullopt;
    // With the default extension txt, report becomes report.txt, while report.md stays as it is.
    // So does "report.", whose lone closing dot counts as an extension.
    if (request.kind == FileDialogRequest::Kind::Save && !request.defaultExtension.empty() && !HasExtension(path))
        path += "." + request.defaultExtension;
    return path;
}

}  // namespace zarn::platform
