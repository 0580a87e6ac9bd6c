// Player physics: the fixed 60 Hz step of a player on a map (walking, jumping, climbing,
// falling, dead bodies), the map test behind it, and the local player's keys, crouch and
// orientation taken from the input. The step runs on whichever thread owns the records it is
// given; the local player's part is main thread only. Owns the first-person eye height.
#pragma once

#include "world/gamestate.h"
#include "world/input.h"
#include "world/outbox.h"

#include <span>

#include <glm/vec3.hpp>

struct voxel_map;

constexpr float MOVEMENT_TICK_SECONDS = 0.016666668f;
// A step moves a player by velocity x this (32 / 60).
constexpr float MOVEMENT_STEP_SCALE = 0.53333336f;
constexpr float MOVEMENT_GRAVITY = 0.016666668f;
constexpr float MOVEMENT_HALF_WIDTH = 0.45f;

// Height at which the local player's own arms and tool are drawn (world space).
extern float local_eye_height;

// Protocol space (x, y across the ground, level downward). Outside the map horizontally is
// a wall, above it is air, below it is solid; a point in the bottom layer is tested one layer
// up, so the bottom layer is where players wade.
bool movement_blocked(const voxel_map& map, float x, float y, float level);

// Where a stepping player's sounds are heard from: its footsteps follow its slot; the
// listener's own body (the local player in first person) hears everything listener-relative.
struct movement_voice {
    int slot = -1;
    bool own = false;
};

// One 1/60 s step of a player on map at time now (the application clock, which times
// landings and footsteps); living and dead players have their own rules. The sounds go to out.
void player_move_step(player_record& p, const voxel_map& map, float now, movement_voice voice, world_outbox& out);

// The client's fixed step: every connected slot in turn, the local one heard as its own in
// first person; the local player's eye height then follows its view.
void players_move_step(std::span<player_record> slots, int local_slot, bool first_person, const voxel_map& map,
                       world_outbox& out);

// Every variable step in first-person mode: keys, crouch and orientation from the input;
// also places the camera at the player's eye and hands it the player's velocity.
void local_player_input(player_record& p, const player_input& input, const voxel_map& map, float dt);

// The drawn orientation of every connected slot but the local one eases towards the last
// received orientation.
void remote_orientation_smooth(std::span<player_record> slots, int local_slot, float step);

// A game without a server (a map file): the local slot in use, alive, at this world point.
void local_player_place(glm::vec3 position);
