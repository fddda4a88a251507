/*
 * Checks the tuning tables against computed equal temperament, and the search that turns a
 * frequency back into a note index.
 */
#include "machine/NoteTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace zarn::notes;

TEST(NoteTables, PalValuesFollowEqualTemperamentAtThePalClock)
{
    for (int32_t i = 0; i < NoteCount; ++i) {
        // Note 57 is 440 Hz: 440 * 16777216 / 985000 = 7494.4, rounded to 7494. Note 95 comes to
        // about 67297, more than 16 bits hold, hence the cap.
        const double value = 440.0 * std::pow(2.0, (i - 57) / 12.0) * 16777216.0 / 985000.0;
        EXPECT_EQ(PalNoteValues[i], std::min(65535L, std::lround(value))) << "note " << i;
        EXPECT_EQ(PalNoteLo[i] | (PalNoteHi[i] << 8), PalNoteValues[i]);
        EXPECT_EQ(NtscNoteLo[i] | (NtscNoteHi[i] << 8), NtscNoteValues[i]);
    }
    EXPECT_EQ(PalNoteValues[57], 7494);
    EXPECT_EQ(PalNoteValues[94], 63520);
}

TEST(NoteTables, LookupTakesTheFirstNoteNotBelowTheFrequency)
{
    // 7074 is note 56's own value; 279 is note 0's, so 280 already gives note 1.
    struct Case {
        uint16_t frequency;
        int32_t note;
    } cases[] = {{7494, 57}, {7000, 56}, {7074, 56}, {0, 0}, {279, 0}, {280, 1}, {65535, 95}, {63521, 95}};
    for (const Case& c : cases)
        EXPECT_EQ(PalNoteIndex(c.frequency), c.note) << c.frequency;
    // An NTSC machine's note is found as the same note in the PAL map.
    for (int32_t i = 0; i < NoteCount; ++i)
        EXPECT_EQ(PalNoteIndex(NtscNoteValues[i]), i) << "NTSC note " << i;
}

}  // namespace
