// The particle pictures, drawn here as white shapes with alpha: the effect's colour
// tints them. Order as the script's `Particle` enumeration: CircleFilled, Circle,
// RectFilled, Rect, Star5Filled, Star5, Star6Filled, Star6, Cloud1, Cloud2, Cloud3,
// Star4, Frag1, Frag2, Frag3, Frag4. The two six-pointed stars are 64 x 64, the
// others 128 x 128.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "voxel/ParticleEffects.h"

namespace {

// A corner in shape space, where the picture spans -0.5 to 0.5 both ways and y grows downwards.
struct Point {
    float x, y;
};

constexpr float Pi = 3.14159265f;

// Walks 2 * points corners at equal angles, even k on the outer radius and odd k on the inner one.
// The -Pi / 2 puts the first tip straight up, as y points down: Star(5, 0.48, 0.2) starts at (0,
// -0.48), then has an inner corner 36 degrees on.
std::vector<Point> Star(int32_t points, float outer, float inner)
{
    std::vector<Point> p;
    for (int32_t k = 0; k < 2 * points; ++k) {
        const float a = Pi * static_cast<float>(k) / static_cast<float>(points) - Pi / 2;
        const float r = (k & 1) ? inner : outer;
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return p;
}

// Even-odd test: each edge crossed by a ray running right from (x, y) flips the answer. The j =
// i++ step pairs every corner with the one before it, starting with the closing edge.
bool Inside(const std::vector<Point>& polygon, float x, float y)
{
    bool inside = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[i];
        const Point& b = polygon[j];
        // The strict comparison on both ends counts a corner lying exactly on the ray's height
        // once, not twice. It also rejects horizontal edges before the division, so b.y - a.y is
        // never zero there.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// Distance to the nearest edge, measured from either side, so an outline drawn with it straddles
// the polygon's border.
float EdgeDistance(const std::vector<Point>& polygon, float x, float y)
{
    float best = 1e9f;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Point& a = polygon[j];
        const Point& b = polygon[i];
        const float dx = b.x - a.x, dy = b.y - a.y;
        // t is the foot of the perpendicular along the edge; clamping it to 0..1 makes the nearer
        // corner count beyond the ends. Two equal neighbouring corners would divide by zero, so
        // polygons must not repeat a corner.
        const float t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
        best = std::min(best, std::hypot(x - a.x - t * dx, y - a.y - t * dy));
    }
    return best;
}

// A soft puff made of a few circles (x, y, radius).
using Puff = std::array<float, 3>;
template <size_t N>
float Cloud(const Puff (&puffs)[N], float x, float y)
{
    float alpha = 0.0f;
    for (const auto& p : puffs) {
        const float d = std::hypot(x - p[0], y - p[1]) / p[2];
        // The puffs are joined by maximum, not by sum, so overlaps do not brighten. Alpha falls as
        // 1 - d * d: halfway out from a puff's centre it is 0.75, at the radius 0.
        alpha = std::max(alpha, std::clamp(1.0f - d * d, 0.0f, 1.0f));
    }
    return alpha;
}

// Coverage (0..1) of shape `index` at (x, y) in -0.5..0.5, y down.
float Coverage(int32_t index, float x, float y)
{
    static const std::vector<Point> star5 = Star(5, 0.48f, 0.2f), star6 = Star(6, 0.48f, 0.26f),
                                    star4 = Star(4, 0.48f, 0.14f);
    static const std::vector<Point> frags[4] = {
        {{-0.4f, -0.2f}, {0.1f, -0.45f}, {0.45f, 0.05f}, {-0.05f, 0.4f}},
        {{-0.45f, 0.3f}, {-0.1f, -0.45f}, {0.4f, -0.1f}, {0.2f, 0.45f}},
        {{-0.3f, -0.4f}, {0.45f, -0.3f}, {0.05f, 0.15f}, {0.3f, 0.45f}, {-0.45f, 0.2f}},
        {{0.0f, -0.48f}, {0.35f, 0.4f}, {-0.4f, 0.1f}},
    };
    // Static, like the polygons: every window start takes a million samples.
    static constexpr Puff cloud1[] = {{-0.15f, 0.05f, 0.28f}, {0.12f, -0.05f, 0.3f}, {0.0f, 0.18f, 0.25f}};
    static constexpr Puff cloud2[] = {{-0.2f, 0.1f, 0.22f}, {0.05f, -0.12f, 0.3f}, {0.22f, 0.12f, 0.22f}};
    static constexpr Puff cloud3[] = {{0.0f, 0.0f, 0.45f}};
    const float r = std::hypot(x, y);
    const float box = std::max(std::fabs(x), std::fabs(y));
    constexpr float Line = 0.04f;
    switch (index) {
    case 0: return r < 0.46f ? 1.0f : 0.0f;
    // A ring from 0.38 to 0.46, so its outer edge meets that of the filled circle.
    case 1: return std::fabs(r - 0.42f) < Line ? 1.0f : 0.0f;
    case 2: return box < 0.42f ? 1.0f : 0.0f;
    case 3: return std::fabs(box - 0.40f) < Line ? 1.0f : 0.0f;
    case 4: return Inside(star5, x, y) ? 1.0f : 0.0f;
    case 5: return EdgeDistance(star5, x, y) < Line ? 1.0f : 0.0f;
    case 6: return Inside(star6, x, y) ? 1.0f : 0.0f;
    // The wider line makes up for the smaller picture: 0.06 of 64 pixels is 3.84 pixels to each
    // side of the edge, where 0.04 of 128 is 5.12.
    case 7: return EdgeDistance(star6, x, y) < 1.5f * Line ? 1.0f : 0.0f;
    case 8: return Cloud(cloud1, x, y);
    case 9: return Cloud(cloud2, x, y);
    case 10: return Cloud(cloud3, x, y);
    case 11: return Inside(star4, x, y) ? 1.0f : 0.0f;
    // Indices 12 to 15 pick fragments 0 to 3; the mask keeps the subscript in range for other
    // values too.
    default: return Inside(frags[(index - 12) & 3], x, y) ? 1.0f : 0.0f;
    }
}

}  // namespace

ParticleShape DrawParticleShape(int32_t index)
{
    ParticleShape shape;
    shape.size = (index == 6 || index == 7) ? 64 : 128;
    const int32_t n = shape.size;
    // Everything starts as opaque white; the loop below only replaces the alpha byte.
    shape.rgba.assign(static_cast<size_t>(n) * static_cast<size_t>(n) * 4, 255);
    for (int32_t py = 0; py < n; ++py)
        for (int32_t px = 0; px < n; ++px) {
            // Four samples a pixel smooth the edges.
            float sum = 0.0f;
            for (int32_t s = 0; s < 4; ++s) {
                // The samples lie at 0.25 and 0.75 of the pixel, with bit 0 of s choosing the
                // column and bit 1 the row.
                const float x = (static_cast<float>(px) + 0.25f + 0.5f * static_cast<float>(s & 1)) / n - 0.5f;
                const float y = (static_cast<float>(py) + 0.25f + 0.5f * static_cast<float>(s >> 1)) / n - 0.5f;
                sum += Coverage(index, x, y);
            }
            // A hard-edged shape can thus give the alphas 0, 64, 128, 191 and 255, for none to
            // four samples covered.
            shape.rgba[(static_cast<size_t>(py) * static_cast<size_t>(n) + static_cast<size_t>(px)) * 4 + 3] =
                static_cast<uint8_t>(std::lround(sum / 4.0f * 255.0f));
        }
    return shape;
}
