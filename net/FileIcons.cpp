/*
 * Turns a file name into a menu icon or a list of action buttons by way of two constant tables.
 * Both lookups reduce the name to its extension key and walk their table from the top until a
 * row's text contains that key. A key has dots only at its two ends, so it can match just one
 * whole entry of a list text: ".z." does not match inside ".zip.". A new file kind therefore needs
 * a row in each table where it should have an effect.
 */
#include "net/FileIcons.h"

#include "core/String.h"
#include "menu/GUITextTable.h"

namespace {

struct IconRow {
    const char* keys;  // one key, or a list text
    int32_t icon;
};

// First match wins.
constexpr IconRow IconRows[] = {
    {".prg.", FileIcon::Program},
    {".t64.", FileIcon::Tape},
    {".crt.", FileIcon::Cartridge},
    {".d64.", FileIcon::D64},
    {".g64.", FileIcon::G64},
    {ArchiveExtensionKeys, FileIcon::Archive},
    {".z3d.", FileIcon::Template3D},
    {".zarn.", FileIcon::Snapshot},
    {".zr.", FileIcon::StateRecording},
    {".as.", FileIcon::Script},
    {".pdf.", FileIcon::Pdf},
    {".txt.log.nfo.", FileIcon::Text},
    {".bmp.jpg.png.jpeg.", FileIcon::Picture},
    {".wav.mp3.", FileIcon::Sound},
    {".mp4.", FileIcon::Video},
};

struct ButtonSpec {
    const char* title;
    bool translated;  // the title is a key of the menu's text table
    int32_t icon;
    int32_t action;
};

// A row written with one button leaves the second zero-initialised, so its title is null and
// GetFileActions skips it. A third button for a row needs a larger array.
struct ActionRow {
    const char* keys;
    ButtonSpec buttons[2];  // a title of null ends the row
};

// Tested in this order; the first matching row gives the buttons.
constexpr ActionRow ActionRows[] = {
    {".prg.", {{"LoadProgram", true, FileIcon::Program, FileAction::LoadProgram}}},
    {".t64.", {{"LoadTape", true, FileIcon::Tape, FileAction::LoadTape}}},
    {".crt.", {{"InsertCartridge", true, FileIcon::Cartridge, FileAction::InsertCartridge}}},
    {".g64.d64.",
     {{"InsertDrive8", true, FileIcon::Drive8, FileAction::InsertDrive8},
      {"InsertDrive9", true, FileIcon::Drive9, FileAction::InsertDrive9}}},
    {ArchiveExtensionKeys, {{"Decompress", true, FileIcon::Archive, FileAction::Decompress}}},
    {".z3d.", {{"Activate 3D Template", false, FileIcon::Template3D, FileAction::Activate3DTemplate}}},
    {".as.", {{"Load an Angle script", false, FileIcon::Script, FileAction::LoadScript}}},
    {".zarn.", {{"LoadState", true, FileIcon::Snapshot, FileAction::LoadState}}},
    {".zr.", {{"LoadStateRecording", true, FileIcon::StateRecording, FileAction::LoadStateRecording}}},
    {DocumentExtensionKeys, {{"OpenDocument", true, FileIcon::Document, FileAction::OpenDocument}}},
};

bool KeyIn(const std::string& key, const char* keys)
{
    // Searching for an empty string succeeds at position 0, so without the first test a name with
    // no extension would match the first row of each table.
    return !key.empty() && std::string(keys).find(key) != std::string::npos;
}

}  // namespace

std::string FileExtensionKey(const std::string& name)
{
    // With no '/' the search gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    // Cutting the folder off first stops its dots from counting: "a.d64/readme" has no extension.
    const std::string file = name.substr(name.find_last_of('/') + 1);
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos)
        return {};
    // Only the last extension counts: "a.tar.gz" gives ".gz.". A name that ends in a dot gives
    // "..", which none of the lists contains.
    return ToLower(file.substr(dot)) + ".";
}

bool ExtensionKeyIn(const std::string& name, const char* keys)
{
    return KeyIn(FileExtensionKey(name), keys);
}

int32_t GetFileIcon(const std::string& name)
{
    const std::string key = FileExtensionKey(name);
    for (const IconRow& row : IconRows)
        if (KeyIn(key, row.keys))
            return row.icon;
    return FileIcon::None;
}

std::vector<FileActionButton> GetFileActions(const std::string& name)
{
    const std::string key = FileExtensionKey(name);
    std::vector<FileActionButton> buttons;
    for (const ActionRow& row : ActionRows) {
        if (!KeyIn(key, row.keys))
            continue;
        for (const ButtonSpec& button : row.buttons)
            if (button.title)
                buttons.push_back({button.translated ? ZARNMenu::GetGUIText(button.title) : button.title,
                                   button.icon, button.action});
        // Only one row contributes: "Game.D64" gives ".d64.", stops at the ".g64.d64." row and
        // gets the two drive buttons.
        break;
    }
    return buttons;
}
