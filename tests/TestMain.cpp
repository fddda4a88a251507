// The test programs' main. ctest runs several tests in one process (a group of one
// GoogleTest suite), so a skip must show in the exit status: a run in which nothing
// failed but something was skipped ends with 77, which ctest reports as skipped;
// the output names the skipped tests.
//
// A group whose filter selects no test fails: its names were listed when the program
// was linked, and a test that has since been renamed, or a list of test programs read
// from the shared folder that has changed, would otherwise pass having run nothing.
// Only a later shard of a program suite may be empty (ctest starts a fixed number of
// shards of a suite whose length is known only when it runs); its first shard is not.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

bool laterShard()
{
    const char* index = std::getenv("GTEST_SHARD_INDEX");
    const char* total = std::getenv("GTEST_TOTAL_SHARDS");
    return index && total && std::atoi(total) > 1 && std::atoi(index) > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (failed == 0 && !GTEST_FLAG_GET(list_tests) && unit.test_to_run_count() == 0 && !laterShard()) {
        std::fprintf(stderr, "No test matches the filter \"%s\": the group ran nothing.\n",
                     std::string(GTEST_FLAG_GET(filter)).c_str());
        return 1;
    }
    if (failed == 0 && unit.skipped_test_count() > 0)
        return 77;
    return failed;
}
