/*
 * Works out where the program file and the user's documents folder lie, and builds and tests file
 * names for callers. DocumentsFolder is the involved part: it tries the environment, then has
 * userDirsDocuments read user-dirs.dirs line by line, and last falls back to a folder below HOME.
 * While that file is read, a map of the names assigned so far goes through shellWord and
 * expandVariable to variable, so a later line can use an earlier one. A folder lookup that fails
 * gives an empty string or false.
 */
#include "app/AppPaths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>

#include "core/String.h"
#include "platform/Files.h"

namespace {

// The value of a shell variable: one the user-dirs file set earlier, else the environment's.
std::string variable(const std::map<std::string, std::string>& assigned, const std::string& name)
{
    // A name the file assigned an empty value still hides the environment's value, as it would in
    // a shell.
    if (auto it = assigned.find(name); it != assigned.end())
        return it->second;
    const char* value = getenv(name.c_str());
    return value ? value : "";
}

bool isNameChar(char c)
{
    // The cast matters: isalnum is undefined for negative values, which the bytes of UTF-8 text
    // have where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Expands $NAME or ${NAME} at text[at] (text[at] is '$'); a lone '$' stays.
void expandVariable(std::string_view text, size_t& at, const std::map<std::string, std::string>& assigned,
                    std::string& out)
{
    size_t begin = at + 1;
    const bool braced = begin < text.size() && text[begin] == '{';
    if (braced)
        ++begin;
    size_t end = begin;
    while (end < text.size() && isNameChar(text[end]))
        ++end;
    // No name, or a brace that is not closed right after the name, makes the '$' literal and moves
    // on by one character only. The caller then copies the rest as plain text, so $/x and ${A-b}
    // come out unchanged.
    if (end == begin || (braced && (end >= text.size() || text[end] != '}'))) {
        out += '$';
        ++at;
        return;
    }
    out += variable(assigned, std::string(text.substr(begin, end - begin)));
    at = braced ? end + 1 : end;
}

// The word after `NAME=` as the shell reads it: double quotes expand variables and
// take \ escapes of $ ` " \ only, single quotes keep everything, and an unquoted
// word ends at a blank, ';' or the end of the line (a leading ~/ is the home folder).
std::string shellWord(std::string_view text, const std::map<std::string, std::string>& assigned)
{
    std::string out;
    size_t at = 0;
    const std::string home = variable(assigned, "HOME");
    if (!home.empty() && !text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == ' ')) {
        out = home;
        at = 1;
    }
    while (at < text.size()) {
        const char c = text[at];
        // Only unquoted blanks get here, since the quote branches below consume their whole span:
        // "My Docs" in quotes stays one word, without them it ends after My.
        if (c == ' ' || c == '\t' || c == ';')
            break;
        if (c == '\'') {
            const size_t close = text.find('\'', at + 1);
            // An unclosed quote runs to the end of the line; `at` then passes text.size(), which
            // the loop condition copes with.
            const size_t end = close == std::string_view::npos ? text.size() : close;
            out.append(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else if (c == '"') {
            ++at;
            while (at < text.size() && text[at] != '"') {
                // A backslash before any other character stays in the output, so a\b in double
                // quotes gives a\b, while unquoted it gives ab.
                if (text[at] == '\\' && at + 1 < text.size() && std::strchr("$`\"\\", text[at + 1])) {
                    out += text[at + 1];
                    at += 2;
                } else if (text[at] == '$') {
                    expandVariable(text, at, assigned, out);
                } else {
                    out += text[at++];
                }
            }
            ++at;
        } else if (c == '\\') {
            if (at + 1 < text.size())
                out += text[at + 1];
            at += 2;
        } else if (c == '$') {
            expandVariable(text, at, assigned, out);
        } else {
            out += c;
            ++at;
        }
    }
    return out;
}

// What `xdg-user-dir DOCUMENTS` prints: the user-dirs file's XDG_DOCUMENTS_DIR (its
// last assignment), else the variable's own value, else $HOME. The tool echoes the
// value unquoted, so blanks are runs of words joined by one space.
std::string userDirsDocuments()
{
    std::map<std::string, std::string> assigned;
    const std::string home = variable(assigned, "HOME");
    const char* configHome = getenv("XDG_CONFIG_HOME");
    std::string file;
    if (configHome && configHome[0])
        file = std::string(configHome) + "/user-dirs.dirs";
    else if (!home.empty())
        file = home + "/.config/user-dirs.dirs";
    std::string text;
    if (!file.empty() && zarn::platform::ReadWholeFile(file, 1 << 20, text)) {
        size_t begin = 0;
        while (begin < text.size()) {
            size_t end = text.find('\n', begin);
            if (end == std::string::npos)
                end = text.size();
            std::string_view line(text.data() + begin, end - begin);
            begin = end + 1;
            auto skipBlanks = [&line] {
                while (!line.empty() && (line[0] == ' ' || line[0] == '\t'))
                    line.remove_prefix(1);
            };
            skipBlanks();
            if (line.starts_with("export") && line.size() > 6 && (line[6] == ' ' || line[6] == '\t')) {
                line.remove_prefix(6);
                skipBlanks();
            }
            const size_t equals = line.find('=');
            // The whole part before '=' must be name characters, so a line such as NAME =x, with a
            // blank before the sign, is skipped like a comment.
            if (equals == std::string_view::npos || equals == 0 || line[0] == '#' ||
                std::isdigit(static_cast<unsigned char>(line[0])) ||
                !std::all_of(line.begin(), line.begin() + equals, isNameChar))
                continue;
            // The right side is evaluated before the index inserts its key, so A="$A/x" reads the
            // earlier or environment value of A and not a new empty entry.
            assigned[std::string(line.substr(0, equals))] = shellWord(line.substr(equals + 1), assigned);
        }
    }
    std::string value = variable(assigned, "XDG_DOCUMENTS_DIR");
    if (value.empty())
        value = variable(assigned, "HOME");
    std::string echoed;
    for (size_t at = 0; at < value.size();) {
        const size_t word = value.find_first_not_of(" \t\n", at);
        if (word == std::string::npos)
            break;
        // The last word has no blank after it; min turns the npos of that search into the end of
        // the value.
        const size_t gap = std::min(value.find_first_of(" \t\n", word), value.size());
        if (!echoed.empty())
            echoed += ' ';
        echoed.append(value, word, gap - word);
        at = gap;
    }
    return echoed;
}

std::string trailingSlashless(std::string path)
{
    // Stopping at one character keeps the root folder "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string ProgramFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty())
        return {};
    std::string folder = program.parent_path().string();
    // A program directly below the root has the parent "/", which must not get a second slash;
    // /opt/app/prog gives /opt/app/.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool DocumentsFolder(std::string& folder)
{
    const char* xdg = getenv("XDG_DOCUMENTS_DIR");
    // A relative value is passed over here, and it fails the same '/' test below if
    // userDirsDocuments hands it back.
    if (xdg && xdg[0] == '/') {
        folder = trailingSlashless(xdg);
        return true;
    }
    const char* home = getenv("HOME");
    const std::string homeFolder = home && home[0] == '/' ? trailingSlashless(home) : std::string();
    // The home folder itself is the answer when no documents folder is configured.
    const std::string queried = trailingSlashless(userDirsDocuments());
    // Both sides have lost their closing slashes, so /home/u/ and /home/u compare equal, and an
    // answer that is just the home folder falls through to Documents below it.
    if (!queried.empty() && queried[0] == '/' && queried != homeFolder) {
        folder = queried;
        return true;
    }
    if (homeFolder.empty())
        return false;
    folder = CombinePath(homeFolder, "Documents");
    return true;
}

std::string CombinePath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (!name.empty() && name[0] == '/')
        return name;
    // An empty name still gets the slash: "data" and "" give "data/".
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string FreeFileName(const std::string& path)
{
    // Testing the path directly would follow a link, and one that leads nowhere would then look
    // like a free name.
    auto taken = [](const std::string& name) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(name, error));
    };
    if (!taken(path))
        return path;
    std::string name;
    // The assignment inside the call keeps the tried name for the return: with log and log.1
    // present, log.2 ends the loop.
    for (int n = 1; n < 10000; ++n)
        if (!taken(name = path + "." + std::to_string(n)))
            break;
    return name;
}

std::string ErrnoText(int error)
{
    // The namespace is required here, as the bare name would make this function call itself.
    std::string text = zarn::platform::ErrnoText(error);
    return text.empty() ? FormatString("%d", error) : text;
}
