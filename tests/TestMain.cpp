// The test programs' main. ctest runs several tests in one process (a group of one
// GoogleTest suite), so a skip must show in the exit status: a run in which nothing
// failed but something was skipped ends with 77, which ctest reports as skipped;
// the output names the skipped tests.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    if (failed == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return 77;
    return failed;
}
