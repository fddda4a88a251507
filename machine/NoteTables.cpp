/*
 * Binary-searches the ascending PAL table to turn a frequency into its note index.
 */
#include "machine/NoteTables.h"

#include <algorithm>

namespace zarn::notes {

int32_t PalNoteIndex(uint16_t frequency)
{
    // 7220 lies above 7074 and not above 7494, giving index 57.
    const auto it = std::lower_bound(PalNoteValues.begin(), PalNoteValues.end(), frequency);
    return it == PalNoteValues.end() ? 0 : static_cast<int32_t>(it - PalNoteValues.begin());
}

}  // namespace zarn::notes
