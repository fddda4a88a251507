// The application object started in process with the shipped menu (GUI.xml and the
// icons beside the program), for the tests of the menu on screen.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/ArgumentMap.h"
#include "app/MainApplication.h"
#include "app/ZarnProgramPath.h"

namespace zarn::test {

inline std::filesystem::path ProgramFolder()
{
    return std::filesystem::path(ZARN_PROGRAM_PATH).parent_path();
}

// main's start-up steps up to building the C64 (with the menu in its place among them),
// with the given command line (without the program name).
inline std::unique_ptr<MainApplication> StartApplicationWithMenu(std::vector<const char*> words)
{
    words.insert(words.begin(), "zarn");
    ArgumentMap arguments;
    EXPECT_EQ(ParseCommandLine(arguments, static_cast<int32_t>(words.size()), words.data()), ArgumentsAccepted);
    auto app = std::make_unique<MainApplication>(arguments);
    EXPECT_TRUE(app->InitWithoutConfig());
    EXPECT_TRUE(app->InitGUIManager((ProgramFolder() / "GUI.xml").string()));
    EXPECT_TRUE(app->LoadConfigurationFile());
    EXPECT_TRUE(app->InitWithConfiguration());
    app->InitPlaybackRecorder();
    EXPECT_TRUE(app->InitComputer());
    app->SetIconFolder((ProgramFolder() / "icons").string());
    return app;
}

}  // namespace zarn::test
