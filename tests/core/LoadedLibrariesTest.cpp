// The core's test program starts with the system libraries the core calls and no
// more: thousands of test processes would otherwise each load the window, sound,
// text and internet stacks that the platform folder wraps.
#include <link.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> loadedObjects()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

TEST(LoadedLibraries, TheCoreTestsLoadNoWindowSoundTextOrInternetLibrary)
{
    const std::vector<std::string> loaded = loadedObjects();
    ASSERT_FALSE(loaded.empty());
    for (const char* stack : {"libSDL2", "libopenal", "libepoxy", "libcairo", "libpango", "libcurl", "libxml2"})
        for (const std::string& name : loaded)
            EXPECT_EQ(name.find(stack), std::string::npos) << name;
}

}  // namespace
