// What the browser shows for a file and offers to do with it, by extension.
#include <gtest/gtest.h>

#include "menu/GUITextTable.h"
#include "net/FileIcons.h"

// Both tests walk a table of plain file names and compare what GetFileIcon and GetFileActions
// return for each one. The names mix upper and lower case, so a lookup that respected case would
// fail. An icon of 0 means that no listed extension was found. The checks are EXPECT ones, so a
// failing row prints its name and the later rows still run.
TEST(FileIconsTest, IconByExtensionIgnoringCase)
{
    const struct {
        const char* name;
        int32_t icon;
    } cases[] = {
        {"Game.D64", 365},
        {"demo.prg", 368},
        {"tape.T64", 363},
        {"cart.crt", 364},
        {"disc.g64", 366},
        {"pack.tar.gz", 348},  // the last extension counts
        {"old.Z", 348},
        {"x.zi", 0},           // a piece of ".zip." is no extension of the list
        {"x.ip", 0},
        {"t.z3d", 320},
        {"s.zarn", 319},
        {"r.zr", 430},
        {"intro.as", 367},
        {"manual.pdf", 373},
        {"info.NFO", 372},
        {"shot.jpeg", 371},
        {"tune.wav", 369},
        {"tune.MP3", 369},
        {"clip.mp4", 370},
        {"README", 0},
        {"name.", 0},
        {"folder.d64/readme", 0},  // a dot in the folder is no extension
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFileIcon(c.name), c.icon) << c.name;
}

TEST(FileIconsTest, ActionButtonsByExtension)
{
    using ZARNMenu::GetGUIText;
    // The three lists run in parallel: entry i of each describes button i, so a row needs lists of
    // equal length. Game.D64 gives two buttons, icon 311 with action 4, then 312 with 5. A
    // button's icon can differ from the file's own: clip.mp4 shows 370 in a listing but 317 here.
    const struct {
        const char* name;
        std::vector<std::string> titles;
        std::vector<int32_t> icons;
        std::vector<int32_t> actions;
    } cases[] = {
        {"a.PRG", {GetGUIText("LoadProgram")}, {368}, {1}},
        {"a.t64", {GetGUIText("LoadTape")}, {363}, {2}},
        {"a.crt", {GetGUIText("InsertCartridge")}, {364}, {3}},
        {"Game.D64", {GetGUIText("InsertDrive8"), GetGUIText("InsertDrive9")}, {311, 312}, {4, 5}},
        {"a.g64", {GetGUIText("InsertDrive8"), GetGUIText("InsertDrive9")}, {311, 312}, {4, 5}},
        {"a.tar.gz", {GetGUIText("Decompress")}, {348}, {6}},
        {"a.lha", {GetGUIText("Decompress")}, {348}, {6}},
        {"a.z3d", {"Activate 3D Template"}, {320}, {8}},
        {"a.as", {"Load an Angle script"}, {367}, {11}},
        {"a.zarn", {GetGUIText("LoadState")}, {319}, {9}},
        {"a.zr", {GetGUIText("LoadStateRecording")}, {430}, {10}},
        {"clip.mp4", {GetGUIText("OpenDocument")}, {317}, {7}},
        {"tune.wav", {GetGUIText("OpenDocument")}, {317}, {7}},
        {"tune.mp3", {GetGUIText("OpenDocument")}, {317}, {7}},
        {"notes.txt", {GetGUIText("OpenDocument")}, {317}, {7}},
        {"README", {}, {}, {}},
        {"setup.exe", {}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> titles;
        std::vector<int32_t> icons, actions;
        // Order counts: swapped drive buttons fail, and so does an extra or missing one. A name
        // without actions skips the loop and leaves three empty vectors.
        for (const FileActionButton& button : GetFileActions(c.name)) {
            titles.push_back(button.title);
            icons.push_back(button.icon);
            actions.push_back(button.action);
        }
        EXPECT_EQ(titles, c.titles) << c.name;
        EXPECT_EQ(icons, c.icons) << c.name;
        EXPECT_EQ(actions, c.actions) << c.name;
    }
}
