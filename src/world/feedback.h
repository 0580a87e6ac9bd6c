// What the fight and building tell the player beyond the rules: the moments of our last hit
// and kill, the block a left click would work on, and the rules for the name tags, the low
// health edge and how each mark fades. The world records these; the renderer and the HUD
// read them and decide, by the player's settings, whether to show them. Main thread only.
// Owns the combat feedback and the outlined block.
#pragma once

#include <optional>

#include <glm/vec3.hpp>

// Game-clock times; a time before any event keeps every mark faded out.
constexpr float FEEDBACK_NEVER = -1.0e9f;

struct combat_feedback_record {
    float hit_time = FEEDBACK_NEVER;   // our last shot or blow reported to the server as a hit
    float kill_time = FEEDBACK_NEVER;  // the server's last report that we killed another player
};

extern combat_feedback_record combat_feedback;

// How long each mark lasts: the kill's outlasts the hit's that preceded it.
constexpr float HIT_MARKER_SECONDS = 0.4f;
constexpr float KILL_MARKER_SECONDS = 0.8f;
constexpr float MUZZLE_FLASH_SECONDS = 0.06f;

// 1 at the event, falling linearly to 0 at length seconds after it; 0 before the event and
// from then on, so that a clock that jumps back shows nothing.
float feedback_fade(float since, float length);

// The map cell (x, z, 63 - height) a left click would build into or dig at, from the last
// world_tools_step; nothing when the held tool works on no block within its reach.
extern std::optional<glm::ivec3> outlined_block;

// Teammates closer than this (world units, in three dimensions) carry their names.
constexpr float NAME_TAG_DISTANCE = 32.0f;

struct name_tag_query {
    bool living;           // connected, alive and in a team
    bool teammate;         // of the local player's team, or the local player is a spectator
    float distance;        // from the camera
    bool under_crosshair;  // the player the crosshair is on this frame
};

bool feedback_name_shown(const name_tag_query& q);

// The edge starts below this health, like the red health figure.
constexpr int LOW_HEALTH_EDGE_BELOW = 31;

// The edge's opacity, 0 .. 1: 0 for the dead and for health of LOW_HEALTH_EDGE_BELOW and up,
// growing as health falls.
float feedback_low_health_strength(int health, bool alive);
