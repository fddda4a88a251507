// The application object started in process with the shipped menu (GUI.xml and the
// icons beside the program), for the tests of the menu on screen.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AppStart.h"
#include "app/MainApplication.h"
#include "app/ZarnProgramPath.h"

namespace zarn::test {

inline std::filesystem::path ProgramFolder()
{
    return std::filesystem::path(ZARN_PROGRAM_PATH).parent_path();
}

// main's start-up steps up to building the C64, the menu among them, with the given
// command line (without the program name).
inline std::unique_ptr<MainApplication> StartApplicationWithMenu(std::vector<const char*> words)
{
    auto app = StartApplication(std::move(words), (ProgramFolder() / "GUI.xml").string());
    app->SetIconFolder((ProgramFolder() / "icons").string());
    return app;
}

}  // namespace zarn::test
