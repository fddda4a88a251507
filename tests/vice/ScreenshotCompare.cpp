// zarn_screenshot_compare OURS.png OURS_X OURS_Y REFERENCE.png REFERENCE_X REFERENCE_Y
// Compares a screenshot with a reference picture up to the palette (PictureMatch.h),
// the two aligned at the given text-screen corners. Exit 0 = same picture, 1 = the
// pictures differ, 2 = a picture could not be read.
#include <cstdio>
#include <cstdlib>

#include "../app/PngPicture.h"
#include "PictureMatch.h"

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s OURS.png X Y REFERENCE.png X Y\n", argv[0]);
        return 2;
    }
    zarn::test::Picture ours, reference;
    for (const auto& [path, picture] : {std::pair{argv[1], &ours}, std::pair{argv[4], &reference}}) {
        if (!zarn::test::ReadPng(path, *picture)) {
            std::printf("cannot read %s\n", path);
            return 2;
        }
    }
    const auto view = [](const zarn::test::Picture& p, const char* x, const char* y) {
        return zarn::test::PictureView{static_cast<int32_t>(p.width), static_cast<int32_t>(p.height), p.pixels.data(),
                                       std::atoi(x), std::atoi(y)};
    };
    const auto m = zarn::test::MatchPictures(view(ours, argv[2], argv[3]), view(reference, argv[5], argv[6]));
    if (m.compared == 0) {
        std::printf("the pictures share no area\n");
        return 2;
    }
    std::printf("%lld of %lld pixels differ (area %dx%d at %d,%d of the reference)\n",
                static_cast<long long>(m.mismatched), static_cast<long long>(m.compared), m.width, m.height, m.left,
                m.top);
    return m.mismatched == 0 ? 0 : 1;
}
