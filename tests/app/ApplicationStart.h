// The application object built in-process through main's first start-up steps (no
// menu): arguments, folders, settings, recorder, C64, drives and the video norm.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/MainApplication.h"

namespace zarn::test {

// `words` without the program name.
inline std::unique_ptr<MainApplication> StartMachine(std::vector<const char*> words)
{
    words.insert(words.begin(), "zarn");
    ArgumentMap arguments;
    EXPECT_EQ(ParseCommandLine(arguments, static_cast<int32_t>(words.size()), words.data()), ArgumentsAccepted);
    auto app = std::make_unique<MainApplication>(arguments);
    EXPECT_TRUE(app->InitWithoutConfig());
    EXPECT_TRUE(app->LoadConfigurationFile());
    EXPECT_TRUE(app->InitWithConfiguration());
    app->InitPlaybackRecorder();
    EXPECT_TRUE(app->InitComputer());
    EXPECT_TRUE(app->InitDrives());
    app->SetupPALNTSC();
    return app;
}

}  // namespace zarn::test
