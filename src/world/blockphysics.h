// The game-level layer over the map store: block lines, the server's block edits, the local
// player's block-damage table, and the pieces of the world that lose their support, found on
// the block-physics thread and then moved and drawn as falling groups. Queries may run on any
// thread (each takes map_lock for reading); edits, the damage table, the group pool and
// drawing belong to the main thread. Owns the damage table, the request and result channels,
// the falling-group pool and the block-physics thread.
#pragma once

#include "base/containers.h"
#include "render/tesselator.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include <glm/vec3.hpp>

// A block line never has more cells than this.
constexpr int BLOCK_LINE_MAX = 64;

// Packed block key: bits 0-7 height (world), 8-19 x, 20-31 world z (map y).
constexpr uint32_t block_key(int x, int height, int z)
{
    return static_cast<uint32_t>(z) << 20 | (static_cast<uint32_t>(x) & 0xFFF) << 8 |
           (static_cast<uint32_t>(height) & 0xFF);
}
constexpr int block_key_x(uint32_t key)
{
    return static_cast<int>(key >> 8 & 0xFFF);
}
constexpr int block_key_height(uint32_t key)
{
    return static_cast<int>(key & 0xFF);
}
constexpr int block_key_z(uint32_t key)
{
    return static_cast<int>(key >> 20);
}

// The cells of the digital line from start to end (map coordinates), at most 64, stopping
// early where the line leaves the map. Returns the number of cells (1 .. 64).
int block_line(glm::ivec3 start, glm::ivec3 end, std::span<glm::ivec3, BLOCK_LINE_MAX> cells);
// Only counts.
int block_line(glm::ivec3 start, glm::ivec3 end);

// Handlers of PacketBlockEdit (build, destroy, dig, grenade) and PacketBlockSegment.
void block_edit_receive(std::span<const uint8_t> payload);
void block_segment_receive(std::span<const uint8_t> payload);

// After the voxel at world (x, height, z) was removed: every solid neighbour may have lost
// its support and becomes a block-physics request.
void block_queue_neighbours(int x, int height, int z);

// --- block damage ---

struct block_damage_entry {
    int32_t damage = 0;  // 0 .. 100
    float last_hit = 0;
    // When the last destroy request for it was sent; none yet at creation.
    float last_request = std::numeric_limits<float>::lowest();
};

// Packed block key -> entry; main thread only, no lock.
extern hash_table<uint32_t, block_damage_entry>& block_damage;

// The predicate of the overlay pass: true (expired, remove it) 10 s after the last hit or
// once the block is gone; otherwise adds the cell's darkened cube to t.
bool block_damage_render(uint32_t key, const block_damage_entry& entry, tesselator& t);
// The frame pass's overlay: with the model matrix reset, every live entry's cube drawn
// translucent over the faces it covers (t is emptied first); expired entries leave.
void block_damage_render_all(tesselator& t);

// --- falling pieces ---

struct block_physics_request {
    int32_t x;
    int32_t height;
    int32_t z;
};

using block_color_table = hash_table<uint32_t, uint32_t>;

// Move-only; the moves are noexcept so that channels and pools may relocate groups.
struct falling_block_group {
    falling_block_group() = default;
    falling_block_group(falling_block_group&&) noexcept = default;
    falling_block_group& operator=(falling_block_group&&) noexcept = default;

    // Packed block key -> colour in the program's order, as the voxels were in the map.
    std::unique_ptr<block_color_table> blocks;
    glm::vec3 velocity{};  // world units per 1/32 s
    glm::vec3 position{};
    glm::vec3 centre{};  // where the group was in the map: mean block position + 0.5
    float angle_x = 0;   // degrees about +X
    float angle_y = 0;   // degrees about +Y
    int32_t block_count = 0;
    int32_t spin = 0;  // bit 0: sense of the X rotation, bit 1: of the Y rotation
    bool created = false;
    glx_displaylist display;
    tesselator mesh;  // outer faces around the centre; freed once uploaded
};

extern channel<block_physics_request>& block_physics_requests;
extern channel<falling_block_group>& block_physics_results;
extern object_pool<falling_block_group>& falling_block_pool;

// Start-up: starts the block-physics thread on the two channels.
void block_physics_init();

// The thread's body: serves requests from one channel and posts floating pieces to the
// other, for ever.
void block_physics_thread(channel<block_physics_request>& requests, channel<falling_block_group>& results);

// One request: false when the start voxel is gone, low or reaches heights 0 or 1 through
// solid voxels; otherwise the piece is taken out of the map and described in group.
bool block_physics_search(block_physics_request request, falling_block_group& group);

// One variable step of a group; true once it has landed and shattered (its resources are
// then released and the caller removes it). Caller holds falling_block_pool.lock.
bool falling_block_step(falling_block_group& group, float step);
// Draws the group at its position and angles; uploads its mesh on the first draw.
// Caller holds falling_block_pool.lock.
void falling_block_render(falling_block_group& group);

// The frame loop's variable-step part: newly found groups join the pool (with the debris
// sound), then every group steps and the landed ones leave.
void falling_block_update(float step);
// The frame pass's part: every group in the pool, drawn.
void falling_block_render_all();
