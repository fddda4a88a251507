// ConfinedFolder: names taken from outside reach only files beneath the folder, through
// no symbolic link, and a write replaces a name without writing through a hard link.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/ConfinedFolder.h"
#include "platform/Files.h"

namespace {

namespace fs = std::filesystem;
using zarn::platform::ConfinedFolder;

// Plants files, symbolic links and a hard link in a scratch folder and tries to reach them through
// a ConfinedFolder opened on its "data" subfolder. The first test covers how names are resolved,
// the second what happens when they are opened or written. A file beside "data" holds SECRET, and
// reading it back through its own path, not through the folder, shows whether a write got out.
std::string textOf(const fs::path& path)
{
    std::string text;
    // ASSERT_TRUE would not compile here, since it returns without a value; after a failed read
    // the caller compares whatever is in the text.
    EXPECT_TRUE(zarn::platform::ReadWholeFile(path, 1024, text)) << path;
    return text;
}

TEST(ConfinedFolder, NamesBeneathTheFolder)
{
    const fs::path dir = zarn::test::scratchDir();
    fs::create_directory(dir / "data");
    ConfinedFolder folder(dir / "data");
    // Accepted names come back relative and without dots: "sub/../a.bin" gives "a.bin", and an
    // absolute path beneath the folder loses the folder's part. The folder itself is refused
    // however it is spelled. None of these files exist, so the answer does not depend on that.
    const struct {
        std::string name;
        const char* relative;  // null: refused
    } cases[] = {
        {"a.bin", "a.bin"},
        {"sub/../a.bin", "a.bin"},
        {"sub/b.bin/", "sub/b.bin"},
        {(dir / "data" / "sub" / "b.bin").string(), "sub/b.bin"},
        {(dir / "data" / ".." / "data" / "a.bin").string(), "a.bin"},
        {"../secret.bin", nullptr},
        {"sub/../../secret.bin", nullptr},
        {(dir / "secret.bin").string(), nullptr},
        {(dir / "data").string(), nullptr},
        {"", nullptr},
        {".", nullptr},
        {"sub/..", nullptr},
    };
    for (const auto& c : cases) {
        fs::path relative;
        EXPECT_EQ(folder.Beneath(c.name, relative), c.relative != nullptr) << c.name;
        if (c.relative)
            EXPECT_EQ(relative, c.relative) << c.name;
    }
}

TEST(ConfinedFolder, NoLinkIsFollowedAndHardLinksAreNotWrittenThrough)
{
    const fs::path dir = zarn::test::scratchDir();
    const fs::path data = dir / "data";
    fs::create_directories(data / "sub");
    ASSERT_TRUE(zarn::platform::WriteFileAtomic(dir / "secret.bin", std::string_view("SECRET")));
    ASSERT_TRUE(zarn::platform::WriteFileAtomic(data / "a.bin", std::string_view("A")));
    fs::create_symlink("../secret.bin", data / "link");
    fs::create_symlink(dir, data / "folder-link");
    fs::create_symlink("a.bin", data / "inner-link");  // even one that stays inside
    ConfinedFolder folder(data);
    ASSERT_TRUE(folder.IsOpen());

    std::FILE* file = folder.OpenForReading("a.bin");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // A link as the last part of the name, a link in the middle of it, and one whose target lies
    // inside the folder.
    for (const char* name : {"link", "folder-link/secret.bin", "inner-link"}) {
        // Cleared before each call, so that ELOOP cannot be left over from the one before.
        errno = 0;
        EXPECT_EQ(folder.OpenForReading(name), nullptr) << name;
        EXPECT_EQ(errno, ELOOP) << name;
        errno = 0;
        EXPECT_FALSE(folder.WriteFileAtomic(name, "NEW", 3)) << name;
        EXPECT_EQ(errno, ELOOP) << name;
        EXPECT_EQ(folder.CheckWriteTarget(name), ELOOP) << name;
    }
    EXPECT_EQ(textOf(dir / "secret.bin"), "SECRET");
    // The refused write did not replace the link itself either.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data / "link")));

    // A name that is a second name of a file outside: the name gets the new bytes, the
    // file outside keeps its own.
    ASSERT_EQ(link((dir / "secret.bin").c_str(), (data / "sub" / "hard.bin").c_str()), 0);
    // A hard link is a regular file, so it passes the check that gave ELOOP for the symbolic
    // links.
    EXPECT_EQ(folder.CheckWriteTarget("sub/hard.bin"), 0);
    EXPECT_TRUE(folder.WriteFileAtomic("sub/hard.bin", "NEW", 3));
    EXPECT_EQ(textOf(data / "sub" / "hard.bin"), "NEW");
    // Both names led to the same file before the write, so the old text here shows that "hard.bin"
    // now names a new one.
    EXPECT_EQ(textOf(dir / "secret.bin"), "SECRET");
}

}  // namespace
