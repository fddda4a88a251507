/*
 * Fetches a short text from a server, takes its first non-empty line as the newest version and the
 * rest as notes, and turns the comparison with the program's own version into a message.
 * RunVersionCheck does this in one blocking call and reports failures as messages too.
 * VersionCheckWorker runs it in the background, where busy_ keeps a second check out and the
 * worker's stop flag reaches down into the transfer.
 */
#include "net/VersionCheck.h"

#include <cstdlib>

#include "core/Version.h"
#include "menu/GUIManager.h"
#include "menu/GUITextTable.h"
#include "net/InternetRequest.h"
#include "net/NetDebug.h"

namespace {

constexpr int32_t IconNewerVersion = 343;
constexpr int32_t IconInformation = 387;
constexpr int32_t IconError = 431;
constexpr size_t MaxNoteLines = 20;
constexpr size_t MaxLineBytes = 200;

// Lines at CR and LF; empty lines are dropped. Quotes are plain text here.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            // Dropping empty lines also makes CR LF count as one break: "1.0\r\n\r\nfix" gives
            // "1.0" and "fix".
            if (!line.empty())
                lines.push_back(std::move(line));
            // A moved-from string has no guaranteed content, so it is emptied before the next line
            // is collected.
            line.clear();
        } else {
            line += c;
        }
    }
    // The last line may end without a break.
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::string trimBlanks(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Length of the well-formed UTF-8 sequence at `i`, 0 when it is broken.
size_t utf8Length(const std::string& s, size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3;
    // 0xF0 >> 3 is 30, so 4. A continuation byte standing alone matches none and gives 0.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text counts as broken, which also keeps the loop below
    // inside the string.
    if (length == 0 || i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// Text from a server as the menu may show it: no control characters, no broken
// UTF-8, at most MaxLineBytes bytes (cut at a character, "..." marks the cut).
std::string plainText(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8Length(text, i);
        if (length == 0) {
            // Only one byte is skipped, so a good character right after a broken one is still
            // found.
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        const bool control = length == 1 && (c < 0x20 || c == 0x7F);
        if (!control) {
            // Tested before the whole character is added, so none is split. The dots come on top
            // of the limit: at most 203 bytes are returned.
            if (out.size() + length > MaxLineBytes)
                return out + "...";
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

// The menu's format text with its "%s" filled in order; other "%" stay as text,
// so a translated text can never reach printf.
std::string fillFormat(const std::string& format, const std::vector<std::string>& values)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            // A "%s" without a value left vanishes. Values are not scanned again, so a "%s" inside
            // one stays plain text.
            if (next < values.size())
                out += values[next++];
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            // Taking both signs at once makes "%%s" come out as the text "%s" instead of a
            // filled-in value.
            out += '%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

bool VersionCheck::GetProductVersion(std::string& version)
{
    version = ZarnVersion;
    return true;
}

// Each step needs the one before it and leaves its own text in errorText_ when it fails; version
// and notes are written only on success. The stop flag covers both the start of the transfer and
// the wait for the body.
bool VersionCheck::FetchVersion(std::string& version, std::vector<std::string>& notes, const std::atomic<bool>* stop)
{
    UrlParts parts;
    if (!CrackUrl(url_, parts)) {
        errorText_ = "Error parsing URL";
        return false;
    }
    auto session = MakeInternetSession();
    if (!session->Open()) {
        errorText_ = "Error openening internet network connection: " + GetInternetErrorText(session->GetLastError());
        return false;
    }
    uint32_t code = InternetErrorNone;
    auto domain = session->Connect(parts.host, parts.port, parts.schemeNumber, code);
    if (!domain) {
        errorText_ = "Error connecting domain: [" + parts.host + "] " + GetInternetErrorText(code);
        return false;
    }
    auto request = domain->OpenRequest(parts.path, nullptr, code, stop);
    if (!request) {
        errorText_ = "Error send request to: [" + url_ + "] " + GetInternetErrorText(code);
        return false;
    }
    auto response = request->GetResponse(code);
    if (!response) {
        errorText_ = "Error receiving data from: [" + url_ + "] " + GetInternetErrorText(code);
        return false;
    }
    if (response->GetSize() == 0) {
        errorText_ = "No data from: [" + url_ + "]";
        return false;
    }
    // The text ends at the first zero byte, so even a body that is not empty can yield no lines.
    std::vector<std::string> lines = splitLines(response->GetText());
    if (lines.empty()) {
        errorText_ = "No version line from: [" + url_ + "]";
        return false;
    }
    version = trimBlanks(lines.front());
    notes.assign(lines.begin() + 1, lines.end());
    return true;
}

uint64_t ParseVersionNumber(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == '.') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // Text ending in a dot adds no empty piece: "1.2.3." has three pieces and is refused.
    if (!piece.empty())
        pieces.push_back(piece);
    if (pieces.size() != 4)
        return 0;
    uint64_t result = 0;
    for (const std::string& p : pieces) {
        // Reading stops at the first character that is no digit, so "4b" counts as 4, and an empty
        // piece as 0.
        const long value = std::strtol(p.c_str(), nullptr, 10);
        result = result * 65536 + static_cast<uint16_t>(value);
    }
    return result;
}

VersionMessage VersionErrorMessage(const std::string& errorText)
{
    return {0, 15, ZARNMenu::GetGUIText("VersionError") + ":\n" + errorText, IconError};
}

VersionMessage RunVersionCheck(const std::string& url, const std::string& ownVersion, const std::atomic<bool>* stop)
{
    VersionCheck check(url);
    std::string remoteVersion;
    std::vector<std::string> notes;
    // A stopped transfer ends up here as well and comes back as an error message; the worker drops
    // it.
    if (!check.FetchVersion(remoteVersion, notes, stop))
        return VersionErrorMessage(check.GetErrorText());
    const uint64_t own = ParseVersionNumber(ownVersion);
    const uint64_t remote = ParseVersionNumber(remoteVersion);
    if (own == 0 || remote == 0)
        return VersionErrorMessage("Can not interpret version number text");
    // An own version newer than the server's also counts as up to date.
    if (own >= remote)
        return {0, 5, ZARNMenu::GetGUIText("VersionOk"), IconInformation};
    // The comparison above used the raw text; what came from the server is cleaned only here, for
    // display.
    std::string text =
        fillFormat(ZARNMenu::GetGUIText("VersionNewerFormat"), {plainText(remoteVersion), plainText(ownVersion)});
    for (size_t i = 0; i < notes.size() && i < MaxNoteLines; ++i)
        text += "\n" + plainText(notes[i]);
    // With 25 notes, 20 are shown and this line marks the rest.
    if (notes.size() > MaxNoteLines)
        text += "\n...";
    return {0, 15, text, IconNewerVersion};
}

// ---------------------------------------------------------------- worker

bool VersionCheckWorker::Start(const InternetHosts& hosts, bool announceUnset)
{
    // False means only that a check is still running; a missing URL below returns true although
    // nothing is started.
    if (busy_)
        return false;
    // The task clears busy_ as its last step, so no check is still at work when this stops the
    // worker.
    worker_.Stop();
    std::string url, error;
    if (!MakeVersionUrl(hosts, url, error)) {
        if (announceUnset)
            Show(VersionErrorMessage(error));
        else
            NetDebugPrint("Version check skipped: " + error + "\n");
        return true;
    }
    // Set before the task starts: a quick task could otherwise clear it first, and the flag would
    // then stay set and block every later check.
    busy_ = true;
    // The URL is copied because Start returns while the task runs; `this` is not, so the object
    // must outlive the task.
    worker_.Start([this, url] {
        std::string own;
        VersionCheck(url).GetProductVersion(own);
        const VersionMessage message = RunVersionCheck(url, own, worker_.StopFlag());
        // After a stop the result is just the broken-off transfer's error, which nobody needs to
        // see.
        if (!worker_.StopRequested())
            Show(message);
        busy_ = false;
    });
    return true;
}

void VersionCheckWorker::Stop()
{
    // busy_ is left to the task, which clears it on its way out.
    worker_.Stop();
}

// Called on the starter's thread when the URL is unset and from the worker's task after a check.
// Without a menu the message still reaches the trace.
void VersionCheckWorker::Show(const VersionMessage& message)
{
    NetDebugPrint(message.text + "\n");
    if (menu_)
        menu_->ShowMessage(VersionMessageId, message.kind, message.seconds, message.text, message.icon);
}
