// Players as rigs of voxel models: the third-person body, the first-person arms and held
// item, name tags of the spectator view, the tool-swing angles, and the same rig made of
// fixed boxes that rays are tested against. Main thread only. Owns the crosshair target
// and the local last-shot time.
#pragma once

#include "world/gamestate.h"

#include <array>
#include <cstdint>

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

struct ray_box_result {
    bool hit = false;
    float distance = 0;
};

// Degrees about X and about Y of the spade swing and dig.
struct tool_angles {
    float x = 0;
    float y = 0;
};

// The nearest player part under the crosshair this frame: set by the frame pass, read by the
// shooting code and the HUD until the next frame.
struct crosshair_target_record {
    int player = -1;
    int part = BODY_NONE;
    float distance = 3.4028235e38f;
};

extern crosshair_target_record crosshair_target;

// Time of the local player's last shot; the weapon code sets it, the first-person kick reads it.
extern float local_last_shot_time;

// Draws P (slot id, or 256 for a record that is no slot) on top of matrix_model, which is
// unchanged afterwards; fills P's muzzle when P is alive.
void player_render(player_record& p, int id);

// The ray (world space) against P's body boxes. matrix_model is restored before returning.
void player_hit_test(const player_record& p, int id, const player_ray& ray, player_hit_result& result);

// The ray against box placed by matrix_model.
ray_box_result ray_box_test(const hit_box& box, const player_ray& ray);

tool_angles player_tool_angles(const player_record& p, int id);

// Picks the part of a hit test that counts: arms, leg 1, leg 2, torso, head examined in that
// order, the first hit taken and a later one only when strictly nearer. False when no entry
// is hit.
bool player_hit_nearest(const player_hit_result& result, int& part, float& distance);

// Tests the camera's ray (from the camera along its view direction) against P and keeps the
// nearest body part over the frame in crosshair_target (strictly nearer replaces).
void player_crosshair_test(const player_record& p, int id);
