// The VICE screenshot judge (tests/vice/PictureMatch.h): pictures that differ only in
// their palette match; any pixel the palette cannot explain counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../vice/PictureMatch.h"

namespace {

using zarn::test::MatchPictures;
using zarn::test::PictureView;

// A picture from rows of letters, each letter a colour through `palette`.
struct Letters {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    Letters(const std::vector<std::string>& rows, uint32_t (*palette)(char))
    {
        height = static_cast<int32_t>(rows.size());
        width = static_cast<int32_t>(rows[0].size());
        for (const std::string& row : rows)
            for (char c : row)
                pixels.push_back(palette(c));
    }
    PictureView view(int32_t x, int32_t y) const { return {width, height, pixels.data(), x, y}; }
};

uint32_t oursPalette(char c) { return 0xFF000000u | static_cast<uint32_t>(c) * 0x010101u; }
uint32_t otherPalette(char c) { return 0xFF000000u | (static_cast<uint32_t>(c) * 7919u & 0xFFFFFFu); }

TEST(ScreenshotMatch, OnlyTheOneToOneColourMappingCounts)
{
    const std::vector<std::string> reference = {"aab", "abc", "ccc"};
    struct Case {
        const char* name;
        std::vector<std::string> ours;
        int64_t mismatched;
    } cases[] = {
        {"same picture, other palette", {"aab", "abc", "ccc"}, 0},
        {"one pixel of another colour", {"aab", "abc", "cac"}, 1},
        {"two colours drawn as one", {"aaa", "aac", "ccc"}, 2},  // b merged into a
        {"one colour drawn as two", {"aab", "abc", "ccd"}, 1},
    };
    const Letters ref(reference, otherPalette);
    for (const Case& c : cases) {
        const Letters ours(c.ours, oursPalette);
        const auto m = MatchPictures(ours.view(0, 0), ref.view(0, 0));
        EXPECT_EQ(m.compared, 9) << c.name;
        EXPECT_EQ(m.mismatched, c.mismatched) << c.name;
    }
}

TEST(ScreenshotMatch, PicturesAreAlignedAtTheirTextScreenCorners)
{
    // The reference has one more column and row of border before its text corner; the
    // shared area is what both hold around the corners.
    const Letters ref({"xxxx", "xabc", "xdef"}, otherPalette);
    const Letters ours({"abc", "def", "ghi"}, oursPalette);
    const auto m = MatchPictures(ours.view(0, 0), ref.view(1, 1));
    EXPECT_EQ(m.mismatched, 0);
    EXPECT_EQ(m.compared, 6);
    EXPECT_EQ(m.left, 1);
    EXPECT_EQ(m.top, 1);
    EXPECT_EQ(m.width, 3);
    EXPECT_EQ(m.height, 2);

    const auto shifted = MatchPictures(ours.view(1, 0), ref.view(1, 1));
    EXPECT_GT(shifted.mismatched, 0) << "a picture one pixel off does not match";
}

}  // namespace
