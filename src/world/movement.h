// Player physics: the fixed 60 Hz step of every slot in use (walking, jumping, climbing,
// falling, dead bodies), the map test behind it, and the local player's keys, crouch and
// orientation taken from the input. Main thread only. Owns the first-person eye height.
#pragma once

#include "base/keybindings.h"
#include "audio/sound.h"

#include <glm/vec3.hpp>

constexpr float MOVEMENT_TICK_SECONDS = 0.016666668f;
// A step moves a player by velocity x this (32 / 60).
constexpr float MOVEMENT_STEP_SCALE = 0.53333336f;
constexpr float MOVEMENT_GRAVITY = 0.016666668f;
constexpr float MOVEMENT_JUMP_VELOCITY = -0.36f;
constexpr float MOVEMENT_HALF_WIDTH = 0.45f;
// Downward speeds (units per step) at landing that make a sound, and a painful one.
constexpr float MOVEMENT_LANDING_SPEED = 0.24f;
constexpr float MOVEMENT_HARD_LANDING_SPEED = 0.58f;
// How long the view takes to catch up with the body after a step-up.
constexpr float MOVEMENT_STEP_UP_SECONDS = 0.25f;
constexpr float MOVEMENT_CROUCH_DROP = 0.9f;

// Height at which the local player's own arms and tool are drawn (world space).
extern float local_eye_height;

// Protocol space (x, y across the ground, level downward). Outside the map horizontally is
// a wall, above it is air, below it is solid; a point in the bottom layer is tested one layer
// up, so the bottom layer is where players wade.
bool movement_blocked(float x, float y, float level);

// One 1/60 s step of a slot; living and dead slots have their own rules.
void player_move_step(int slot);

// Every variable step in first-person mode: keys, crouch and orientation from the input;
// also places the camera at the local player's eye and hands it the player's velocity.
void local_player_input(float dt);

// The drawn orientation of every connected slot but the local one eases towards the last
// received orientation.
void remote_orientation_smooth(float step);

// A game without a server (a map file): the local slot in use, alive, at this world point.
void local_player_place(glm::vec3 position);

// Where the steps' sounds go. The default plays them through the sound module: listener-
// relative for the local player seen in first person, following the player for footsteps,
// at the player's position otherwise. Null restores the default.
using movement_sound_sink = void (*)(int slot, sound_id id, bool follow);
void movement_set_sound_sink(movement_sound_sink sink);
