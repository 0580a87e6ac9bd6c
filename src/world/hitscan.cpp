/*
 * Finds what a ray meets first in the world, a map voxel or a player's body part. ray_pick walks
 * the voxel grid cell by cell under a shared hold of map_lock. hit_scan uses it for the block,
 * then tests the players with the rig's boxes and lets one replace the block only when strictly
 * nearer. camera_pick and player_hit_scan supply the ray from the camera or from a player record.
 * World cells have y upwards while map cells have z downwards, so coordinates are converted
 * wherever the two meet.
 */
#include "world/hitscan.h"

#include "base/cell.h"
#include "world/camera.h"
#include "world/voxelmap.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <glm/geometric.hpp>

namespace {

constexpr int MAP_SIDE = 512;

// The caller holds map_lock for reading.
bool map_solid(const voxel_map& map, int x, int y, int z)
{
    return voxel_map_is_solid(&map, x, y, z);
}

glm::ivec3 to_map_cell(glm::ivec3 world)
{
    // The map's vertical index counts down from the top: world y 63 is map z 0 and y 0 is map z
    // 63.
    return {world.x, world.z, 63 - world.y};
}

glm::ivec3 world_cell(glm::vec3 p)
{
    return {cell_floor(p.x), cell_floor(p.y), cell_floor(p.z)};
}

// Ray parameter of the first boundary crossing along one axis and of each further one.
struct dda_axis {
    // An axis the ray does not move along keeps step 0 and an infinite next, so the walk never
    // prefers it to a moving one.
    int step = 0;
    float next = INFINITY;
    float delta = INFINITY;
};

dda_axis dda_setup(float start, float direction, int cell)
{
    dda_axis a;
    if (direction > 0) {
        a.step = 1;
        a.delta = 1.0f / direction;
        // From 2.25 in cell 2 with direction 0.5, delta is 2 and next is 0.75 * 2 = 1.5, the
        // parameter at which the ray reaches 3.
        a.next = (static_cast<float>(cell) + 1.0f - start) * a.delta;
    } else if (direction < 0) {
        a.step = -1;
        a.delta = -1.0f / direction;
        a.next = (start - static_cast<float>(cell)) * a.delta;
    }
    return a;
}

// Slab test of the ray against the unit box at corner; the entry parameter when it enters
// before it leaves.
std::optional<float> ray_box_entry(glm::vec3 origin, glm::vec3 direction, glm::vec3 corner)
{
    float entry = -INFINITY, exit = INFINITY;
    for (int axis = 0; axis < 3; ++axis) {
        // A ray parallel to this pair of faces never crosses them: it misses if it starts outside
        // them, otherwise the other axes decide. This also avoids dividing by zero.
        if (direction[axis] == 0) {
            if (origin[axis] < corner[axis] || origin[axis] > corner[axis] + 1)
                return std::nullopt;
            continue;
        }
        float t0 = (corner[axis] - origin[axis]) / direction[axis];
        float t1 = (corner[axis] + 1 - origin[axis]) / direction[axis];
        // A negative direction meets the far face first, so the pair is put in order.
        if (t0 > t1)
            std::swap(t0, t1);
        entry = std::fmax(entry, t0);
        exit = std::fmin(exit, t1);
    }
    // Touching only an edge or corner makes both equal and counts as a miss. The entry is not
    // clamped, so it is negative when the origin lies inside the box.
    if (entry < exit)
        return entry;
    return std::nullopt;
}

}  // namespace

std::optional<ray_pick_result> ray_pick(glm::vec3 start, glm::vec3 direction, int mode, const voxel_map& map)
{
    glm::ivec3 cell = world_cell(start);
    // The end cell only stops the walk; it is never tested for a voxel itself.
    const glm::ivec3 end = world_cell(start + direction * PICK_RANGE);
    dda_axis axes[3] = {dda_setup(start.x, direction.x, cell.x), dda_setup(start.y, direction.y, cell.y),
                        dda_setup(start.z, direction.z, cell.z)};
    glm::ivec3 previous = cell;
    // One reader hold for the walk: every shot and tracer walks up to a few hundred cells.
    std::shared_lock hold(map_lock);
    // The start cell is never reported as a hit. Outside PICK_SOLID a hit needs a step from open
    // into solid, so a ray that starts in solid must first come out of it.
    bool previous_solid = map_solid(map, cell.x, cell.z, 63 - cell.y);
    // Each step crosses one boundary; the walk to the end cell needs at most the sum of the
    // axis distances, and a few over that is a guard against rounding.
    const int limit = std::abs(end.x - cell.x) + std::abs(end.y - cell.y) + std::abs(end.z - cell.z) + 3;
    for (int i = 0; i < limit; ++i) {
        // The axis with the nearest boundary is crossed next; on a tie x goes before y and y
        // before z.
        int axis = 0;
        if (axes[1].next < axes[axis].next)
            axis = 1;
        if (axes[2].next < axes[axis].next)
            axis = 2;
        // The smallest next belongs to a still axis only when none of the three moves, that is for
        // a zero direction.
        if (axes[axis].step == 0)
            return std::nullopt;
        previous = cell;
        cell[axis] += axes[axis].step;
        axes[axis].next += axes[axis].delta;
        // There is no upper check on y, so a ray that starts above the map keeps walking down.
        if (cell.x < 0 || cell.x >= MAP_SIDE || cell.z < 0 || cell.z >= MAP_SIDE || cell.y < 0 || cell == end)
            return std::nullopt;
        const bool solid = map_solid(map, cell.x, cell.z, 63 - cell.y);
        if (solid && (mode == PICK_SOLID || !previous_solid)) {
            if (mode == PICK_SOLID)
                return ray_pick_result{to_map_cell(cell), to_map_cell(previous)};
            // The other modes give the last open cell for both fields, the place in front of the
            // surface.
            return ray_pick_result{to_map_cell(previous), to_map_cell(previous)};
        }
        previous_solid = solid;
    }
    return std::nullopt;
}

std::optional<ray_pick_result> camera_pick(const voxel_map& map)
{
    return ray_pick(camera_position, camera_direction(), PICK_FREE, map);
}

hit_result hit_scan(const world_scene& scene, int shooter, glm::vec3 eye, glm::vec3 direction, float range)
{
    hit_result result;
    if (const auto picked = ray_pick(eye, direction, PICK_SOLID, scene.map)) {
        // Undoes to_map_cell to get the voxel's lowest world corner: voxel (10, 20, 60) becomes
        // (10, 3, 20).
        const glm::vec3 corner = {static_cast<float>(picked->voxel.x), static_cast<float>(63 - picked->voxel.z),
                                  static_cast<float>(picked->voxel.y)};
        const glm::vec3 to_corner = corner - eye;
        // The range is measured to that corner, not to the point where the ray enters; squaring
        // both sides spares a root.
        if (glm::dot(to_corner, to_corner) <= range * range) {
            if (const auto entry = ray_box_entry(eye, direction, corner)) {
                result.kind = HIT_BLOCK;
                // The entry is a ray parameter; times the direction's length it becomes a
                // distance, as is needed for the comparison with players below.
                result.distance = *entry * glm::length(direction);
                result.voxel = picked->voxel;
                result.previous = picked->previous;
            }
        }
    }
    for (int id = 0; id < static_cast<int>(scene.players.size()); ++id) {
        const player_record& p = scene.players[id];
        if (!p.connected || !p.alive || id == shooter || p.team == 255)
            continue;
        // A cheap horizontal check before the costly box tests; height differences do not count
        // towards the range.
        if (glm::length(glm::vec2(p.position.x - eye.x, p.position.z - eye.z)) >= range)
            continue;
        player_hit_result parts;
        player_hit_test(p, id, player_ray{eye, direction}, parts);
        int part = BODY_NONE;
        float distance = 0;
        // result.distance shrinks with each accepted hit, so on a tie the block, or the player
        // with the lower id, stays.
        if (player_hit_nearest(parts, part, distance) && distance < result.distance) {
            result.kind = HIT_PLAYER;
            result.distance = distance;
            result.player = id;
            result.part = part;
        }
    }
    return result;
}

hit_result player_hit_scan(const world_scene& scene, int player, float range)
{
    const player_record& p = scene.players[player];
    // The local player aims along the camera, others along the orientation in their record. player
    // must be a valid index into scene.players.
    const glm::vec3 direction = player == local_player_id ? camera_direction() : p.orientation;
    return hit_scan(scene, player, camera_player_eye(p), direction, range);
}
