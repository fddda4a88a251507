// Judging a screenshot against a reference picture taken by another emulator: the
// two palettes differ, so colours are compared through a one-to-one mapping, and the
// pictures are aligned at the top left corner of the text screen, which sits at a
// different place in each picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace zarn::test {

struct PictureView {
    int32_t width = 0, height = 0;
    const uint32_t* pixels = nullptr;  // row-major, any fixed RGB(A) encoding
    int32_t originX = 0, originY = 0;  // top left corner of the text screen
};

struct PictureMatch {
    int64_t compared = 0;    // pixels in the shared area
    int64_t mismatched = 0;  // pixels the best one-to-one colour mapping does not explain
    int32_t left = 0, top = 0, width = 0, height = 0;  // shared area, in the reference's coordinates
};

// Compares the area both pictures cover. Every (reference colour, our colour) pair is
// counted; the pairs are then taken greedily, most frequent first, into a one-to-one
// mapping, and every pixel whose pair did not make it counts as a mismatch. Zero
// mismatches means the pictures are the same up to the palette.
inline PictureMatch MatchPictures(const PictureView& ours, const PictureView& reference)
{
    PictureMatch m;
    const int32_t before = std::min(ours.originX, reference.originX);
    const int32_t above = std::min(ours.originY, reference.originY);
    const int32_t after = std::min(ours.width - ours.originX, reference.width - reference.originX);
    const int32_t below = std::min(ours.height - ours.originY, reference.height - reference.originY);
    m.left = reference.originX - before;
    m.top = reference.originY - above;
    m.width = std::max(0, before + after);
    m.height = std::max(0, above + below);

    std::map<std::pair<uint32_t, uint32_t>, int64_t> pairs;
    for (int32_t y = -above; y < below; ++y) {
        const uint32_t* r = reference.pixels + static_cast<size_t>(reference.originY + y) * reference.width;
        const uint32_t* o = ours.pixels + static_cast<size_t>(ours.originY + y) * ours.width;
        for (int32_t x = -before; x < after; ++x)
            ++pairs[{r[reference.originX + x] & 0xFFFFFFu, o[ours.originX + x] & 0xFFFFFFu}];
    }

    std::vector<std::pair<int64_t, std::pair<uint32_t, uint32_t>>> byCount;
    for (const auto& [pair, count] : pairs)
        byCount.push_back({count, pair});
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::map<uint32_t, uint32_t> referenceToOurs, oursToReference;
    for (const auto& [count, pair] : byCount) {
        m.compared += count;
        // Each pair is distinct, so a colour already mapped was mapped to another one.
        if (!referenceToOurs.contains(pair.first) && !oursToReference.contains(pair.second)) {
            referenceToOurs[pair.first] = pair.second;
            oursToReference[pair.second] = pair.first;
        } else {
            m.mismatched += count;
        }
    }
    return m;
}

}  // namespace zarn::test
