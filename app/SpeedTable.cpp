/*
 * Converts between positions in a speed list and clock factors, by table lookup one way and by a
 * chain of rising bounds the other.
 */
#include "app/SpeedTable.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<float, 9> SpeedFactors{0.02f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f, 1.25f, 100.0f};

}  // namespace

float SpeedIndexToFactor(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(SpeedFactors.size()))
        return 1.0f;
    return SpeedFactors[static_cast<size_t>(index)];
}

int32_t SpeedFactorToIndex(float factor)
{
    // Upper bounds of the entries 1 to 7; 0.1 itself is entry 1.
    if (factor < 0.1f)
        return 0;
    if (factor < 0.15f)
        return 1;
    if (factor < 0.35f)
        return 2;
    // 0.4 is not below 0.35 but is below 0.65, so it gives entry 3.
    if (factor < 0.65f)
        return 3;
    if (factor < 0.85f)
        return 4;
    if (factor < 0.95f)
        return 5;
    if (factor < 1.1f)
        return 6;
    if (factor < 1.5f)
        return 7;
    return 8;
}
