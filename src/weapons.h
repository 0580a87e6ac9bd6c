// The held tool turned into effects: the voxel walk and hit scans that find what a shot or a
// blow strikes, local gunfire with spread, recoil and reloading, other players' gunfire
// re-enacted for show, the spade, block placement and lines, grenades and the tool rules.
// Main thread only. Owns the spread generator, the action flags and the block-line drag.
#pragma once

#include "gamestate.h"

#include <cfloat>
#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

constexpr float PICK_RANGE = 128.0f;

struct weapon_stats {
    float shot_delay;
    float spread;
    int pellets;
    int block_damage;
    float vertical_recoil;
    float horizontal_recoil;
};

// Rifle, SMG, shotgun; any other weapon gets zeros (no pellets, no delay).
weapon_stats weapon_table(int weapon);

// Cells found by the voxel walk, in map coordinates (x, z, 63 - height).
struct ray_pick_result {
    glm::ivec3 voxel;
    glm::ivec3 previous;
};

enum ray_pick_modes { PICK_FREE = 0, PICK_SOLID = 1 };

// World start and direction; at most 128 units. Mode 1 gives the first solid voxel, mode 0
// the free cell before it; both carry the cell visited before. Nothing when the walk leaves
// the map or reaches its end.
std::optional<ray_pick_result> ray_pick(glm::vec3 start, glm::vec3 direction, int mode);
std::optional<ray_pick_result> camera_pick();

enum hit_kinds { HIT_NOTHING = 0, HIT_BLOCK, HIT_PLAYER };

struct hit_result {
    int kind = HIT_NOTHING;
    float distance = FLT_MAX;  // from the eye, in world units
    glm::ivec3 voxel{};        // map coordinates of a block hit
    glm::ivec3 previous{};     // the cell before it
    int player = -1;
    int part = -1;             // body_parts code of a player hit
};

// shooter = -1 excludes nobody.
hit_result hit_scan(int shooter, glm::vec3 eye, glm::vec3 direction, float range);
// From the player's eye along its orientation (the camera direction for the local player).
hit_result player_hit_scan(int player, float range);
