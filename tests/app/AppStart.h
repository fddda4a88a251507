// The application object as main starts it, for in-process tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ArgumentMap.h"
#include "app/MainApplication.h"

namespace zarn::test {

// Runs the start-up steps up to building the C64, with the given command line
// (without the program name); with a menu file, the menu is made in its place among them.
inline std::unique_ptr<MainApplication> StartApplication(std::vector<const char*> words,
                                                         const std::string& menuFile = std::string())
{
    words.insert(words.begin(), "zarn");
    ArgumentMap arguments;
    EXPECT_EQ(ParseCommandLine(arguments, static_cast<int32_t>(words.size()), words.data()), ArgumentsAccepted);
    auto app = std::make_unique<MainApplication>(arguments);
    EXPECT_TRUE(app->InitWithoutConfig());
    if (!menuFile.empty()) {
        EXPECT_TRUE(app->InitGUIManager(menuFile));
    }
    EXPECT_TRUE(app->LoadConfigurationFile());
    EXPECT_TRUE(app->InitWithConfiguration());
    app->InitPlaybackRecorder();
    EXPECT_TRUE(app->InitComputer());
    return app;
}

// What StartWithDisplay leaves for the test to check.
struct DisplayStart {
    bool opened = false;
    std::string output;  // what the start-up printed
};

// The start-up steps up to the display and the clock. The window opens before the
// clock, so that it sees every frame however long it takes to open on a busy machine.
inline std::unique_ptr<MainApplication> StartWithDisplay(const std::vector<std::string>& words, DisplayStart& start)
{
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    testing::internal::CaptureStdout();
    auto app = StartApplication(argv);
    EXPECT_TRUE(app->InitDrives());
    app->SetupPALNTSC();
    start.opened = app->OpenDisplay();
    EXPECT_TRUE(app->StartClock());
    start.output = testing::internal::GetCapturedStdout();
    return app;
}

}  // namespace zarn::test
