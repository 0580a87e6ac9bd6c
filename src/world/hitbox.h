// The player rig as geometry: where each body part of a player stands, the fixed boxes that
// stand for the parts and the ray tests against them, in plain glm. The model drawer places
// its models with the same steps, so a box and the part drawn over it cover the same space.
// Main thread (the rig reads the game clock, the camera mode and the local player's shot and
// counters); owns the box table.
#pragma once

#include "world/gamestate.h"

#include <array>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

// A box in the frame of the body part it stands for; z (upward) is measured like a model's
// zpivot, so a box and the model drawn in the same frame cover the same space.
struct hit_box {
    float pivot_x, pivot_y, pivot_z;
    int size_x, size_y, size_z;
    float scale;
};

enum hit_box_ids {
    HIT_BOX_HEAD = 0,
    HIT_BOX_TORSO,
    HIT_BOX_TORSO_CROUCH,
    HIT_BOX_LEG,
    HIT_BOX_LEG_CROUCH,
    HIT_BOX_ARMS_A,
    HIT_BOX_ARMS_B,
    HIT_BOX_COUNT
};

extern const std::array<hit_box, HIT_BOX_COUNT> hit_boxes;

// Entries of player_hit_result.
enum hit_entries { HIT_HEAD = 0, HIT_TORSO, HIT_LEG_1, HIT_LEG_2, HIT_ARMS, HIT_ENTRY_COUNT };

// Body-part codes of a player hit, as shots and the HUD name them.
enum body_parts { BODY_NONE = -1, BODY_TORSO = 0, BODY_HEAD = 1, BODY_ARMS = 2, BODY_LEGS = 3 };

// Cleared by the caller before each test; the test sets only the entries that are hit.
struct player_hit_result {
    std::array<uint8_t, HIT_ENTRY_COUNT> hit{};
    std::array<float, HIT_ENTRY_COUNT> distance{};
};

struct player_ray {
    glm::vec3 origin;
    glm::vec3 direction;
};

// Degrees about X and about Y of the spade swing and dig.
struct tool_angles {
    float x = 0;
    float y = 0;
};

// The nearest player part under the crosshair this frame.
struct crosshair_target_record {
    int player = -1;
    int part = BODY_NONE;
    float distance = 3.4028235e38f;
};

// --- the rig ---

// What every part of the rig is placed from.
struct player_rig {
    glm::vec3 d;     // shown orientation, unit
    float length;    // of the orientation; scales the head
    float forward;   // speeds along and across the facing, for the legs
    float sideways;
    float swing;     // walk swing -1 .. 1
    float height;    // of the body base above the view position
    bool crouch;
    bool sprint;
};

// local_height: the local player's camera sits higher than the heads others are drawn with.
player_rig rig_make(const player_record& p, bool local_height);

// Offsets of a leg below the torso: h down, c backwards when crouching (the thighs go
// forward and the feet back). torso_zsiz is the torso's height in voxels of 0.1.
struct leg_offset {
    float h;
    float c;
};
leg_offset rig_leg_position(int torso_zsiz, bool crouch);

// The swings' shapes: the fractional part, and a triangle wave over it from -1 up to 1 and back.
float rig_frac(float x);
float rig_triangle_wave(float f);

// Each placement applies in m's local frame (m = m * step), as the model matrix takes it.
// The body base: the view position raised by the rig's height.
void rig_base(glm::mat4& m, const player_record& p, const player_rig& r);
// Models face +X; the body turns to d, or to d's horizontal part.
void rig_turn_to(glm::mat4& m, glm::vec3 d);
void rig_turn_flat(glm::mat4& m, const player_rig& r);
void rig_rotate_tool(glm::mat4& m, tool_angles a);
// Legs swing opposite to each other (side +1 and -1).
void rig_swing_leg(glm::mat4& m, const player_rig& r, float side);
// From the body base: the arms of a third-person body, turned with the spade's swing.
void rig_place_third_person_arms(glm::mat4& m, const player_record& p, int id, const player_rig& r);
// From the body base: the arms seen from the player's own eyes, carrying the gun's kick, the
// spade's thrust and the grenade drawn back.
void rig_place_first_person_arms(glm::mat4& m, const player_record& p, int id, const player_rig& r);
// From the arms: the hand that holds the item.
void rig_to_held_item(glm::mat4& m);

// The local player in first person, or the player a spectator follows in its own view: the
// arms and item alone are drawn, placed as the first-person arms.
bool rig_first_person_view(int id);
// While a tool comes up after a switch it is drawn tilted and no first-person swing applies.
bool rig_tool_raising(const player_record& p);
// The local player as the frame shows it: at its eye height, which trails the view position
// while the player crouches or steps up.
player_record rig_local_shown(const player_record& p);

// Where the casings leave P's gun (slot id; the local player at its eye height) and their
// outward direction, from the same rig steps the drawing places the item with.
struct player_muzzle {
    glm::vec3 position;
    glm::vec3 direction;
};
player_muzzle player_muzzle_of(const player_record& p, int id);

// The spade's swing and dig at the game clock; the local player's own view in first person
// swings its own way.
tool_angles player_tool_angles(const player_record& p, int id);

// --- ray tests ---

// The ray (world space) against P's body boxes.
void player_hit_test(const player_record& p, int id, const player_ray& ray, player_hit_result& result);

// Picks the part of a hit test that counts: arms, leg 1, leg 2, torso, head examined in that
// order, the first hit taken and a later one only when strictly nearer. False when no entry
// is hit.
bool player_hit_nearest(const player_hit_result& result, int& part, float& distance);

// Tests the ray against P and keeps the nearest body part in target (strictly nearer replaces).
void player_crosshair_test(const player_record& p, int id, const player_ray& ray, crosshair_target_record& target);
