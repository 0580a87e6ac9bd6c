// The game-level layer over the map store: block lines, the map edits (the server's and the
// pieces that fall out), the local player's block-damage table, and the pieces of the world
// that lose their support, found on the block-physics thread and then moved as falling groups.
// Queries and edits may run on any thread (each takes map_lock); the damage table, the group
// pool and the outbox belong to the main thread. Owns the damage table, the stale-column
// queue, the request and result channels, the falling-group pool and the block-physics thread.
#pragma once

#include "base/containers.h"
#include "world/outbox.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

struct voxel_map;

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

// Handlers of PacketBlockEdit (build, destroy, dig, grenade) and PacketBlockSegment. Their
// sounds go into block_physics_outbox().
void block_edit_receive(std::span<const uint8_t> payload);
void block_segment_receive(std::span<const uint8_t> payload);

// What the block edits ask of the layers above; the frame loop plays its sounds. Main thread.
world_outbox& block_physics_outbox();

// --- map edits ---

// Each edit changes game_map under the writer lock and queues the columns it touched, so that
// the chunk module remeshes them. Map coordinates; colours in the program's order (red in the
// low byte). Any thread.
void block_map_set(int x, int y, int z, uint32_t color);
void block_map_remove(int x, int y, int z);
// A piece leaves the map whole, in one hold of the lock; its columns are queued as one batch.
void block_map_remove_cells(std::span<const std::array<int, 3>> cells);

// The map columns (x, y) of one edit. A single edit's chunks are marked in the order the
// column reaches them, a batch's once each in grid order.
struct stale_columns {
    std::vector<std::array<int, 2>> columns;
    bool batch = false;
};

// Moves every edit queued since the last call into out, oldest first.
void block_stale_take(std::vector<stale_columns>& out);

// --- block damage ---

struct block_damage_entry {
    int32_t damage = 0;  // 0 .. 100
    float last_hit = 0;
    // When the last destroy request for it was sent; none yet at creation.
    float last_request = std::numeric_limits<float>::lowest();
};

// Packed block key -> entry; main thread only, no lock.
extern hash_table<uint32_t, block_damage_entry>& block_damage;

// An entry expires 10 s after the last hit or once its block is gone.
bool block_damage_expired(uint32_t key, const block_damage_entry& entry, float now);
// Removes the expired entries. Main thread, once a step.
void block_damage_expire(float now);

// --- falling pieces ---

struct block_physics_request {
    int32_t x;
    int32_t height;
    int32_t z;
};

using block_color_table = hash_table<uint32_t, uint32_t>;

// The sides of a voxel in the order a piece's faces are found; light falls from above.
enum piece_side : uint8_t { PIECE_BOTTOM, PIECE_TOP, PIECE_BACK, PIECE_FRONT, PIECE_LEFT, PIECE_RIGHT };

// A face of a piece that looks out of it: the voxel's packed key, its colour in the program's
// order, and the side.
struct piece_face {
    uint32_t key;
    uint32_t color;
    piece_side side;
};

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
    uint32_t id = 0;  // given when the group joins the pool; names its mesh in render
    // The outer faces, voxel by voxel in the order of the map's colour lists.
    std::vector<piece_face> faces;
};

extern channel<block_physics_request>& block_physics_requests;
extern channel<falling_block_group>& block_physics_results;
extern object_pool<falling_block_group>& falling_block_pool;
// Past this many groups in the air the oldest give way, gone without landing: block edits
// from a server can break off pieces faster than they fall.
constexpr uint32_t FALLING_GROUP_LIMIT = 64;

// Start-up: starts the block-physics thread on the two channels.
void block_physics_init();

// The thread's body: serves requests from one channel and posts floating pieces to the
// other, for ever.
void block_physics_thread(channel<block_physics_request>& requests, channel<falling_block_group>& results);

// One request: false when the start voxel is gone, low or reaches heights 0 or 1 through
// solid voxels; otherwise the piece is taken out of the map and described in group.
bool block_physics_search(block_physics_request request, falling_block_group& group);

// Where the group's frame is: translated to its position, turned about X, then about Y.
glm::mat4 falling_block_matrix(const falling_block_group& group);

// One variable step of a group through map; true once it has landed and shattered (its
// blocks are then released and the caller removes it). Sounds go into out. Caller holds
// falling_block_pool.lock; map_lock is taken for reading around each query.
bool falling_block_step(falling_block_group& group, float step, const voxel_map& map, world_outbox& out);

// Lets go of what the game's later edits left: the waiting requests, the groups found and not
// yet joined, the falling groups and the damage table. Main thread. A request that the
// block-physics thread has already taken is searched to its end and its group, if any, still
// joins the pool.
void block_physics_clear();

// The frame loop's variable-step part: newly found groups join the pool (with the debris
// sound), then every group steps and the landed ones leave. Sounds go into out.
void falling_block_update(float step, const voxel_map& map, world_outbox& out);
