// Whether a position or a direction that came from a server can belong to the game: the
// handlers drop a message that carries anything else. Any thread; owns nothing.
#pragma once

#include <glm/vec3.hpp>

// How far outside the 512 x 512 x 64 map a thing may be and still count: a player may step
// off an edge or be thrown above the top, but nothing real is farther than this.
constexpr float PLAUSIBLE_MARGIN_HORIZONTAL = 64.0f;
constexpr float PLAUSIBLE_MARGIN_VERTICAL = 192.0f;
// A direction is about unit length; a server's unnormalised one still stays far below this.
constexpr float PLAUSIBLE_DIRECTION_MAX = 64.0f;

// Protocol space (x, y, z with z downward): finite and within the margins around the map.
bool plausible_position(glm::vec3 protocol);
// Finite, each component within +-PLAUSIBLE_DIRECTION_MAX. Used for orientations and for
// velocities in units per 1/32 s.
bool plausible_direction(glm::vec3 v);
