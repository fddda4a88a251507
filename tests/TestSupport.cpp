#include "TestSupport.h"

namespace zarn::test {

std::filesystem::path sharedDir()
{
    return std::filesystem::path(ZARN_SHARED_DIR);
}

std::filesystem::path sharedFile(const std::string& relative)
{
    std::filesystem::path p = sharedDir() / relative;
    std::error_code ec;
    return std::filesystem::exists(p, ec) ? p : std::filesystem::path();
}

std::filesystem::path scratchDir()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path dir = std::filesystem::current_path() / "scratch" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace zarn::test
