// The application object as main starts it, for in-process tests.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/ArgumentMap.h"
#include "app/MainApplication.h"

namespace zarn::test {

// Runs the start-up steps up to building the C64, with the given command line
// (without the program name).
inline std::unique_ptr<MainApplication> StartApplication(std::vector<const char*> words)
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
    return app;
}

}  // namespace zarn::test
