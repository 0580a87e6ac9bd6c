// What a shot, a blow or a look strikes: the voxel walk through the map and the hit scan
// against the map and the players' hit boxes. Main thread (the scans read the players and the
// camera); the walk takes map_lock for reading itself. Owns nothing.
#pragma once

#include "world/gamestate.h"
#include "world/hitbox.h"
#include "world/voxelmap.h"

#include <cfloat>
#include <optional>
#include <span>

#include <glm/vec3.hpp>

constexpr float PICK_RANGE = 128.0f;

// Cells found by the voxel walk, in map coordinates (x, z, 63 - height).
struct ray_pick_result {
    glm::ivec3 voxel;
    glm::ivec3 previous;
};

enum ray_pick_modes { PICK_FREE = 0, PICK_SOLID = 1 };

// World start and direction; at most 128 units. Mode 1 gives the first solid voxel, mode 0
// the free cell before it; both carry the cell visited before. Nothing when the walk leaves
// the map or reaches its end.
std::optional<ray_pick_result> ray_pick(glm::vec3 start, glm::vec3 direction, int mode, const voxel_map& map);
// The free cell under the crosshair, from the camera along its direction.
std::optional<ray_pick_result> camera_pick(const voxel_map& map);

// What a scan and a use of the tools work on: every player slot, indexed by player id, and
// the map. The client passes its players and game_map.
struct world_scene {
    std::span<player_record> players;
    const voxel_map& map;
};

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
hit_result hit_scan(const world_scene& scene, int shooter, glm::vec3 eye, glm::vec3 direction, float range);
// From the player's eye along its orientation (the camera direction for the local player).
hit_result player_hit_scan(const world_scene& scene, int player, float range);
