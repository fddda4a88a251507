// The zenity dialog port: the argument vector it starts zenity with, and how it reads
// zenity's answer (a scripted stand-in for zenity prints a path or ends with 1), and
// the installed zenity itself under the tests' X server.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "XvfbServer.h"
#include "platform/FileDialogZenity.h"

namespace {

using zarn::platform::FileDialogRequest;
using zarn::platform::FileDialogZenity;

TEST(FileDialogZenityTest, ASaveDialogsArgumentsAreLiteral)
{
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.title = "Save the disc";
    request.folder = "/home/u/ZARN";
    request.filter = "a|*.x|b|*.y";
    request.defaultExtension = "g64";
    EXPECT_EQ(FileDialogZenity("zenity").Arguments(request),
              (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                        "--title=Save the disc", "--filename=/home/u/ZARN/", "--file-filter=a | *.x",
                                        "--file-filter=b | *.y"}));
}

TEST(FileDialogZenityTest, OpenAndFolderDialogs)
{
    FileDialogRequest open;
    open.title = "Open";
    open.folder = "/data/";
    open.initialPath = "/data/last.zarn";
    open.filter = "C64 files|*.prg;*.d64|All files|*";
    EXPECT_EQ(FileDialogZenity("zenity").Arguments(open),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Open", "--filename=/data/last.zarn",
                                        "--file-filter=C64 files | *.prg *.d64", "--file-filter=All files | *"}));
    FileDialogRequest folder;
    folder.kind = FileDialogRequest::Kind::Folder;
    folder.title = "Library";
    folder.folder = "/lib";
    folder.filter = "ignored|*";
    EXPECT_EQ(FileDialogZenity("zenity").Arguments(folder),
              (std::vector<std::string>{"zenity", "--file-selection", "--directory", "--title=Library",
                                        "--filename=/lib/"}));
}

class ScriptedZenity : public ::testing::Test {
protected:
    // A stand-in for zenity: a shell script with the given body.
    std::string script(const std::string& body)
    {
        const std::filesystem::path path = zarn::test::scratchDir() / "zenity";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path.string();
    }
};

TEST_F(ScriptedZenity, TheChosenPathIsReadWithTheDefaultExtensionAdded)
{
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.defaultExtension = "g64";
    std::string error;
    EXPECT_EQ(FileDialogZenity(script("echo '/tmp/my disc'")).Choose(request, &error), "/tmp/my disc.g64");
    EXPECT_EQ(FileDialogZenity(script("echo /tmp/a.d64")).Choose(request, &error), "/tmp/a.d64");
    request.kind = FileDialogRequest::Kind::Open;
    EXPECT_EQ(FileDialogZenity(script("echo /tmp/noext")).Choose(request, &error), "/tmp/noext");
}

TEST_F(ScriptedZenity, CancelIsNoChoiceAndAFailureSaysWhy)
{
    const FileDialogRequest request;
    std::string error;
    EXPECT_FALSE(FileDialogZenity(script("exit 1")).Choose(request, &error));
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_FALSE(FileDialogZenity(script("echo /x; exit 5")).Choose(request, &error));
    EXPECT_NE(error.find("exit code 5"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(FileDialogZenity("/nonexistent/zenity").Choose(request, &error));
    EXPECT_NE(error.find("could not be started"), std::string::npos) << error;
}

}  // namespace

// The menu's file dialogs need zenity on the path: a save dialog opened on a name
// answers with it when Return is typed into it.
TEST(FileDialogZenityThreadTest, TheInstalledZenityAnswersWithTheConfirmedName)
{
    ZARN_REQUIRE_DISPLAY();
    const std::string program = FileDialogZenity::FindProgram();
    ASSERT_FALSE(program.empty()) << "zenity is not installed (tools/deps.sh installs it)";
    const auto folder = zarn::test::scratchDir();
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.title = "Dialog test";
    request.initialPath = (folder / "chosen.prg").string();
    request.defaultExtension = "prg";
    // The dialog may not take keys yet when its window first shows (GTK maps it before
    // its name entry has focus), so Return is typed again until the dialog is gone. At
    // the deadline the window is closed, so a lost key fails the test instead of hanging it.
    std::atomic<bool> answered{false};
    int typed = 0;
    std::thread confirm([&] {
        zarn::test::ProgressWatch watch(std::chrono::seconds(300));
        while (!answered && !watch.Expired()) {
            if (std::system("xdotool search --onlyvisible --name '^Dialog test$' windowfocus --sync key Return "
                            ">/dev/null 2>&1") == 0)
                ++typed;
            for (int i = 0; i < 10 && !answered; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!answered)
            std::system("xdotool search --name '^Dialog test$' windowkill %@ >/dev/null 2>&1");
    });
    std::string error;
    const auto chosen = FileDialogZenity(program).Choose(request, &error);
    answered = true;
    confirm.join();
    EXPECT_GT(typed, 0);
    EXPECT_EQ(chosen, request.initialPath) << error;
}
