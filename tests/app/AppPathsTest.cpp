// The documents folder as the desktop names it: the environment, the user-dirs file
// (shell syntax, read the way `xdg-user-dir DOCUMENTS` reads it) and the fallback.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/AppPaths.h"

namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // Saves the old value before changing anything, so the destructor can undo the change.
    // `nullopt` removes the variable, which is not the same as setting it to an empty string.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the setenv or unsetenv below.
        if (const char* old = getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Runs also when a failed ASSERT returns early from the test body, so a changed HOME does not
    // leak into later tests of the same process.
    ~ScopedVariable()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was unset before, which makes the destructor unset it again.
    std::optional<std::string> old_;
};

// "~" in a case stands for the scratch home folder.
std::string homeBased(const std::string& text, const std::string& home)
{
    // Only a leading tilde is replaced: with home "/s/home", "~/Papers" becomes "/s/home/Papers",
    // while "/srv/papers" stays as it is.
    return text.starts_with("~") ? home + text.substr(1) : text;
}

struct DocumentsCase {
    const char* name;
    const char* userDirs;      // ~/.config/user-dirs.dirs; null: no file
    const char* environment;   // $XDG_DOCUMENTS_DIR; null: unset
    const char* expected;
};

// Each expected folder is what `xdg-user-dir DOCUMENTS` answers for the same file
// and environment (checked against the tool), with its home-folder answer meaning
// ~/Documents.
const DocumentsCase DocumentsCases[] = {
    {"no file", nullptr, nullptr, "~/Documents"},
    {"home-relative entry", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", nullptr, "~/Papers"},
    {"absolute entry", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", nullptr, "/srv/papers"},
    {"entry naming the home folder", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", nullptr, "~/Documents"},
    {"written by the desktop: comments, other folders, the last entry counts",
     "# This file is written by xdg-user-dirs-update\n"
     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
     "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
     "  XDG_DOCUMENTS_DIR=\"$HOME/New\"   # moved\n"
     "#XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n",
     nullptr, "~/New"},
    {"braces, and blanks echoed as one space", "XDG_DOCUMENTS_DIR=\"${HOME}/My   Papers \"\n", nullptr,
     "~/My Papers"},
    {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"\n", nullptr, "~/a\"b"},
    {"single quotes keep the dollar", "XDG_DOCUMENTS_DIR='$HOME/x'\n", nullptr, "~/Documents"},
    {"unquoted, exported, with a tilde", "export XDG_DOCUMENTS_DIR=~/Texts\n", nullptr, "~/Texts"},
    {"a folder set earlier in the file", "XDG_BASE=/data\nXDG_DOCUMENTS_DIR=\"$XDG_BASE/docs\"\n", nullptr,
     "/data/docs"},
    {"relative entry", "XDG_DOCUMENTS_DIR=\"Papers\"\n", nullptr, "~/Documents"},
    {"empty entry", "XDG_DOCUMENTS_DIR=\"\"\n", nullptr, "~/Documents"},
    {"the variable wins over the file", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/env/docs", "/env/docs"},
    {"a relative variable is not a folder", nullptr, "relative/docs", "~/Documents"},
    {"the file wins over a relative variable", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "relative",
     "~/Papers"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DocumentsCase. It makes a failure show the case's description, which the generated test names
// lack.
void PrintTo(const DocumentsCase& c, std::ostream* out)
{
    *out << c.name;
}

class DocumentsFolderTest : public ::testing::TestWithParam<DocumentsCase> {};

TEST_P(DocumentsFolderTest, FindsTheFolderTheDesktopNames)
{
    const DocumentsCase& c = GetParam();
    const std::filesystem::path home = zarn::test::scratchDir() / "home";
    std::filesystem::create_directories(home / ".config");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // DocumentsFolder is called.
    if (c.userDirs)
        std::ofstream(home / ".config" / "user-dirs.dirs") << c.userDirs;
    ScopedVariable homeVariable("HOME", home.string());
    // Cleared so that a value from the machine running the tests cannot lead the lookup away from
    // the scratch home's .config folder.
    ScopedVariable configVariable("XDG_CONFIG_HOME", std::nullopt);
    // A null pointer must become `nullopt` here, since a std::string cannot be built from null.
    ScopedVariable documentsVariable("XDG_DOCUMENTS_DIR",
                                     c.environment ? std::optional<std::string>(c.environment) : std::nullopt);
    std::string folder;
    ASSERT_TRUE(DocumentsFolder(folder));
    EXPECT_EQ(folder, homeBased(c.expected, home.string()));
}

INSTANTIATE_TEST_SUITE_P(UserDirs, DocumentsFolderTest, ::testing::ValuesIn(DocumentsCases),
                         [](const ::testing::TestParamInfo<DocumentsCase>& info) {
                             // Test names may hold only letters, digits and underscores, and the
                             // descriptions contain spaces and commas, so the index is used:
                             // "home-relative entry" runs as Case1. Inserting a case in the middle
                             // renumbers those after it.
                             return "Case" + std::to_string(info.index);
                         });

// Both possible places hold a file with a different answer, so reading the wrong one shows up as
// "/not/this".
TEST(DocumentsFolder, ReadsTheUserDirsFileOfTheConfigFolderVariable)
{
    const std::filesystem::path scratch = zarn::test::scratchDir();
    std::filesystem::create_directories(scratch / "home" / ".config");
    std::filesystem::create_directories(scratch / "config");
    std::ofstream(scratch / "home" / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/not/this\"\n";
    std::ofstream(scratch / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/this/one\"\n";
    ScopedVariable documentsVariable("XDG_DOCUMENTS_DIR", std::nullopt);
    ScopedVariable configVariable("XDG_CONFIG_HOME", (scratch / "config").string());
    std::string folder;

    // Without a home folder the file still answers.
    {
        // The inner scope ends this guard before HOME is set to the scratch home below.
        ScopedVariable homeVariable("HOME", std::nullopt);
        ASSERT_TRUE(DocumentsFolder(folder));
        EXPECT_EQ(folder, "/this/one");
    }
    ScopedVariable homeVariable("HOME", (scratch / "home").string());
    ASSERT_TRUE(DocumentsFolder(folder));
    EXPECT_EQ(folder, "/this/one");

    // A folder where the file should be is no file: the fallback.
    std::filesystem::remove(scratch / "config" / "user-dirs.dirs");
    // The file had to be removed first, as a directory cannot be created over it. HOME is still
    // the scratch home here, which the expected fallback is built from.
    std::filesystem::create_directory(scratch / "config" / "user-dirs.dirs");
    ASSERT_TRUE(DocumentsFolder(folder));
    EXPECT_EQ(folder, (scratch / "home" / "Documents").string());
}

// With all three variables unset there is neither a file to look for nor a home folder to build
// the fallback from.
TEST(DocumentsFolder, FailsWithoutHomeOrAnswer)
{
    ScopedVariable documentsVariable("XDG_DOCUMENTS_DIR", std::nullopt);
    ScopedVariable configVariable("XDG_CONFIG_HOME", std::nullopt);
    ScopedVariable homeVariable("HOME", std::nullopt);
    // A marker value, to show that a failed call leaves the caller's string untouched.
    std::string folder = "unchanged";
    EXPECT_FALSE(DocumentsFolder(folder));
    EXPECT_EQ(folder, "unchanged");
}

}  // namespace
