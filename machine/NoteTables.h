// Note tables: the 96 notes C0 (16.35 Hz, index 0) to B7 (3951 Hz, index 95) in equal
// temperament as 16-bit SID frequency values, for PAL and NTSC machines. The MIDI-file
// recorder names a voice's note from its frequency register; the MIDI-to-SID player
// plays a note by writing the two bytes. Index 57 is A4 at 440 Hz.
//
// PAL: 440 * 2^((i - 57) / 12) * 2^24 / 985000, rounded, limited to 65535 (only index
// 95 is limited). NTSC: the published table of the 1022727 Hz machine; every NTSC value
// lies above the PAL value of the note below and not above the PAL value of its own
// note, so a PAL lookup of an NTSC frequency finds the same note.
#pragma once

#include <array>
#include <cstdint>

namespace zarn::notes {

constexpr int32_t NoteCount = 96;
constexpr int32_t NoteA4 = 57;

using NoteValues = std::array<uint16_t, NoteCount>;
using NoteBytes = std::array<uint8_t, NoteCount>;

inline constexpr NoteValues PalNoteValues = {
    279,   295,   313,   331,   351,   372,   394,   417,   442,   468,   496,   526,
    557,   590,   625,   662,   702,   744,   788,   835,   884,   937,   993,   1052,
    1114,  1180,  1250,  1325,  1404,  1487,  1576,  1669,  1768,  1874,  1985,  2103,
    2228,  2361,  2501,  2650,  2807,  2974,  3151,  3338,  3537,  3747,  3970,  4206,
    4456,  4721,  5002,  5299,  5614,  5948,  6302,  6677,  7074,  7494,  7940,  8412,
    8912,  9442,  10004, 10599, 11229, 11897, 12604, 13353, 14148, 14989, 15880, 16824,
    17825, 18885, 20008, 21197, 22458, 23793, 25208, 26707, 28295, 29978, 31760, 33649,
    35650, 37769, 40015, 42395, 44916, 47586, 50416, 53414, 56590, 59955, 63520, 65535,
};

inline constexpr NoteValues NtscNoteValues = {
    268,   284,   301,   319,   338,   358,   379,   402,   426,   451,   478,   506,
    536,   568,   602,   638,   676,   716,   759,   804,   852,   902,   956,   1013,
    1073,  1137,  1205,  1276,  1352,  1432,  1518,  1608,  1705,  1805,  1913,  2026,
    2146,  2274,  2410,  2552,  2704,  2864,  3036,  3216,  3410,  3610,  3826,  4052,
    4292,  4548,  4820,  5104,  5408,  5728,  6072,  6432,  6820,  7220,  7652,  8104,
    8584,  9096,  9640,  10208, 10816, 11456, 12144, 12864, 13640, 14440, 15304, 16208,
    17168, 18192, 19280, 20416, 21632, 22912, 24288, 25728, 27280, 28880, 30608, 32416,
    34336, 36384, 38560, 40832, 43264, 45824, 48576, 51456, 54560, 57760, 61216, 64832,
};

namespace detail {
constexpr NoteBytes byteTable(const NoteValues& values, int32_t shift)
{
    NoteBytes bytes{};
    for (int32_t i = 0; i < NoteCount; ++i)
        bytes[i] = static_cast<uint8_t>(values[i] >> shift);
    return bytes;
}
}  // namespace detail

// The tables as the SID registers take them: frequency low and high bytes.
inline constexpr NoteBytes PalNoteLo = detail::byteTable(PalNoteValues, 0);
inline constexpr NoteBytes PalNoteHi = detail::byteTable(PalNoteValues, 8);
inline constexpr NoteBytes NtscNoteLo = detail::byteTable(NtscNoteValues, 0);
inline constexpr NoteBytes NtscNoteHi = detail::byteTable(NtscNoteValues, 8);

// The note of a frequency value: the first PAL note whose value is not below it (the
// last note's value is 65535, so every 16-bit value has one).
int32_t PalNoteIndex(uint16_t frequency);

}  // namespace zarn::notes
