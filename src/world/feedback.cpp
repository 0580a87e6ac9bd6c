/*
 * Holds the last hit and kill times and the outlined block, and works out how strongly marks, name
 * tags and the health edge show.
 */
#include "world/feedback.h"

#include <algorithm>

combat_feedback_record combat_feedback;
std::optional<glm::ivec3> outlined_block;

namespace {

// The faintest edge, just under the threshold, is still plain to see.
constexpr float LOW_HEALTH_EDGE_FLOOR = 0.35f;

}  // namespace

float feedback_fade(float since, float length)
{
    // Negated so that NaN also gives 0. A length of 0 returns here, before the division.
    if (!(since >= 0.0f) || !(since < length))
        return 0.0f;
    return 1.0f - since / length;
}

bool feedback_name_shown(const name_tag_query& q)
{
    if (!q.living)
        return false;
    return q.under_crosshair || (q.teammate && q.distance < NAME_TAG_DISTANCE);
}

float feedback_low_health_strength(int health, bool alive)
{
    if (!alive || health >= LOW_HEALTH_EDGE_BELOW)
        return 0.0f;
    // Health 30 gives 1/31 and a strength of 0.37; 0 or less gives 1.
    const float missing = static_cast<float>(LOW_HEALTH_EDGE_BELOW - std::max(health, 0)) / LOW_HEALTH_EDGE_BELOW;
    return std::min(1.0f, LOW_HEALTH_EDGE_FLOOR + (1.0f - LOW_HEALTH_EDGE_FLOOR) * missing);
}
