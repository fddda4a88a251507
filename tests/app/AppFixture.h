// The application started in process for a thread test: the test's own scratch folder
// as the documents folder, and after the test the emulation stopped and the display
// closed before the application goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/MainApplication.h"

namespace zarn::test {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch_ = scratchDir();
        setenv("XDG_DOCUMENTS_DIR", scratch_.c_str(), 1);
    }
    void TearDown() override
    {
        if (app_) {
            app_->StopSystem();
            app_->WaitForEmulation();
            if (closeMidi_)
                app_->CloseMIDI();
            app_->CloseDisplay();
        }
        closed();
        app_.reset();
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    // After the display has closed, before the application goes.
    virtual void closed() {}

    std::filesystem::path scratch_;
    std::unique_ptr<MainApplication> app_;
    bool closeMidi_ = false;  // the test opens the MIDI ports
};

}  // namespace zarn::test
