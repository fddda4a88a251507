// ROM downloads: the image is fetched from the ROM host, must pass the ROM check
// before it counts, and is then installed as the ROM setting.
#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "TestSupport.h"
#include "core/Configuration.h"
#include "net/InternetDownloadManager.h"
#include "net/RomDownload.h"

using namespace zarn::test;

namespace {

// The same id is given to MakeRomDownloadUrl, to StartDownload and, through the callback, to
// InstallDownloadedRom, so it decides both which image is fetched and which setting is written.
constexpr int32_t Drive1541C000Element = 1526;
constexpr int32_t BasicElement = 1524;
constexpr int32_t MissingC000Message = 4;

// What the application does with a finished ROM download.
class RomInstaller : public RecordingDownloadCallback {
public:
    // Both references are kept, not copied, so the section and the menu must outlive the
    // installer.
    RomInstaller(ConfigurationMap& romSection, ZARNMenu::GUIManager& menu) : romSection_(romSection), menu_(menu) {}
    void OnDownloadDone(InternetDownloadManager* manager, int32_t elementId, const std::string& url,
                        const std::string& filePath) override
    {
        // Installing comes before the base class records the outcome: a test whose Wait has
        // returned may then read the setting and the messages at once.
        InstallDownloadedRom(elementId, filePath, romSection_, &menu_);
        RecordingDownloadCallback::OnDownloadDone(manager, elementId, url, filePath);
    }

private:
    ConfigurationMap& romSection_;
    ZARNMenu::GUIManager& menu_;
};

class RomDownloadThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        romFolder_ = scratchDir() / "ROMs";
        std::filesystem::create_directories(romFolder_);
        hosts_.romHost = server_.Root() + "/";
        // The warning is up before each download, so a test can see it go after an installation
        // and stay after a refusal.
        menu_.ShowMessage(MissingC000Message, 1, 60, "The 1541 $C000 ROM is missing", 431);
    }

    bool MessageShown(int32_t id)
    {
        std::vector<std::shared_ptr<ZARNMenu::GUIMessage>> messages;
        menu_.GetActiveMessages(messages);
        for (const auto& m : messages)
            if (m->id == id)
                return true;
        return false;
    }

    // Runs one whole download: builds the URL for the element, starts the manager with the
    // fixture's installer as callback, and waits for the outcome. In a finished download the
    // outcome's text is the stored path, in a refused one it is the reason.
    DownloadOutcome Download(int32_t element)
    {
        std::string url, error;
        EXPECT_TRUE(MakeRomDownloadUrl(hosts_, element, url, error)) << error;
        manager_->StartDownload(element, url, romFolder_.string(), &installer_);
        DownloadOutcome outcome;
        EXPECT_TRUE(installer_.Wait(&menu_, outcome));
        return outcome;
    }

    // The order of these members matters. The installer binds to the menu and the section, so it
    // follows them; the manager, which is handed a pointer to the installer, comes last and is
    // therefore destroyed first.
    ZARNMenu::GUIManager menu_;
    ConfigurationMap romSection_{"ROM"};
    RomInstaller installer_{romSection_, menu_};
    std::filesystem::path romFolder_;
    TestHttpServer server_;
    InternetHosts hosts_;
    std::shared_ptr<InternetDownloadManager> manager_ = MakeRomDownloadManager(&menu_);
};

}  // namespace

TEST_F(RomDownloadThreadTest, GenuineImageIsStoredAndInstalled)
{
    ZARN_REQUIRE_SHARED(image, "roms/1541-c000.325302-01.bin");
    server_.Serve("/Download/ROMs/1541-c000.325302-01.bin", ReadFileText(image));

    DownloadOutcome outcome = Download(Drive1541C000Element);

    ASSERT_TRUE(outcome.done) << outcome.text;
    const std::filesystem::path stored = romFolder_ / "1541-c000.325302-01.bin";
    EXPECT_EQ(outcome.text, stored.string());
    // The stored file must equal the served one byte for byte, zero bytes and line ends included.
    EXPECT_EQ(ReadFileText(stored), ReadFileText(image));
    std::string setting;
    EXPECT_TRUE(romSection_.GetWString("1541.C000", setting));
    EXPECT_EQ(setting, stored.string());
    EXPECT_FALSE(MessageShown(MissingC000Message));
}

TEST_F(RomDownloadThreadTest, ImageFailingTheCheckIsRefused)
{
    // A body of 100 bytes already fails on its size, which the message repeats in brackets.
    server_.Serve("/Download/ROMs/1541-c000.325302-01.bin", std::string(100, '\x97'));

    DownloadOutcome outcome = Download(Drive1541C000Element);

    EXPECT_FALSE(outcome.done);
    EXPECT_NE(outcome.text.find("has an invalid size[100]"), std::string::npos) << outcome.text;
    // The folder is empty again: a refused image leaves neither the file nor a partial one behind.
    EXPECT_TRUE(FolderEntries(romFolder_).empty());
    std::string setting;
    EXPECT_FALSE(romSection_.GetWString("1541.C000", setting));
    EXPECT_TRUE(MessageShown(MissingC000Message));
}

TEST_F(RomDownloadThreadTest, ARefusedImageSaysSoAndThatTheOldRomIsKept)
{
    // Here the size of 8192 bytes is accepted, so the check goes on to the content and fails
    // there. The count is passed to the constructor because a literal of zero bytes would end at
    // the first.
    const std::string wrongContent(8192, '\x00');
    struct Case {
        std::string body;
        std::string reason;
    } cases[] = {
        {std::string(100, '\x97'), "has an invalid size[100]"},
        {wrongContent, "doesn't seems to have valid content"},
    };
    for (const Case& c : cases) {
        server_.Serve("/Download/ROMs/basic.901226-01.bin", c.body);
        DownloadOutcome outcome = Download(BasicElement);
        EXPECT_FALSE(outcome.done);
        // Nothing was put to use, so there is nothing to warn about.
        EXPECT_EQ(outcome.text.find("Emulation may not work"), std::string::npos) << outcome.text;
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(outcome.text.rfind("The downloaded Basic ROM was refused and removed: ", 0), 0u) << outcome.text;
        EXPECT_NE(outcome.text.find(c.reason), std::string::npos) << outcome.text;
        EXPECT_NE(outcome.text.find("The Basic ROM in use is kept."), std::string::npos) << outcome.text;
        EXPECT_TRUE(FolderEntries(romFolder_).empty());
    }
}

TEST_F(RomDownloadThreadTest, WithoutARomHostNothingIsFetched)
{
    hosts_.romHost.clear();
    std::string url, error;
    EXPECT_FALSE(MakeRomDownloadUrl(hosts_, Drive1541C000Element, url, error));
    EXPECT_NE(error.find("ROMHost"), std::string::npos) << error;
    // With a ROM host set, in the fourth field, it is the unknown element 1234 that makes the call
    // fail.
    EXPECT_FALSE(MakeRomDownloadUrl(InternetHosts{"", "", "", server_.Root()}, 1234, url, error));
    EXPECT_TRUE(server_.Targets().empty());
}
