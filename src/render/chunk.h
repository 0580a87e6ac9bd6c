// Chunk meshing: the map is cut into 32 x 32 full-height chunks of 16 x 16 columns; mesh
// workers turn private copies of the map into quads, and the main thread uploads and draws
// them. The meshers themselves are pure and may run on any thread; chunk_init,
// chunk_update_all and chunk_draw_visible are main-thread only. Owns the chunk grid, the
// work and result channels, the pending set and the worker threads.
#pragma once

#include "render/tesselator.h"

#include "world/voxelmap.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

struct voxel_chunk_view;
struct voxel_map;

constexpr int CHUNK_GRID = 32;  // chunks along x and along y
constexpr int CHUNK_SIZE = 16;  // columns along each side of a chunk

struct chunk {
    glx_displaylist display{};
    int max_height = 1;  // one above the highest block top, in render Y
    bool updated = false;
    bool created = false;
    int x = 0;
    int y = 0;
};

// Allocated once and never freed: GPU objects must not be destroyed after the context is gone.
extern std::array<chunk, CHUNK_GRID * CHUNK_GRID>& chunks;

// Top-view colours of one chunk in rendering colour order, index (y % 16) * 16 + x % 16.
using chunk_top_colors = std::array<uint32_t, CHUNK_SIZE * CHUNK_SIZE>;

struct chunk_mesh_options {
    bool greedy = false;
    bool ambient_occlusion = false;  // per-block mesher only
};

// How far the meshers look beyond a chunk: one column on every side for faces and ambient
// occlusion, and nine rows towards -y for the overhang shade.
constexpr int CHUNK_REACH_BEHIND = 9;
constexpr int CHUNK_REACH_X = CHUNK_SIZE + 2;
constexpr int CHUNK_REACH_Y = CHUNK_SIZE + 1 + CHUNK_REACH_BEHIND;

// A worker's private copy of what meshing one chunk reads: the solid columns within reach
// (bit z of each word, x from 16 * chunk_x - 1, y from 16 * chunk_y - 9, wrapped) and the
// chunk's colour entries. A few kilobytes instead of the whole 2 MiB bitmap.
struct chunk_columns {
    int chunk_x = 0;
    int chunk_y = 0;
    std::array<uint64_t, CHUNK_REACH_X * CHUNK_REACH_Y> solid{};
    std::vector<voxel_entry> entries;
};

// The caller holds map_lock for reading.
void chunk_columns_copy(const voxel_map& map, int chunk_x, int chunk_y, chunk_columns& out);
void chunk_columns_from_view(const voxel_chunk_view& view, int chunk_x, int chunk_y, chunk_columns& out);

// Meshes the chunk into an int16, normal-free tesselator; returns max_height.
int chunk_mesh(const chunk_columns& columns, chunk_mesh_options options, tesselator& out);

void chunk_fill_top_colors(const chunk_columns& columns, chunk_top_colors& out);

// The 1088 (chunk x, chunk y) jobs of a full rebuild: square rings around the centre.
std::vector<std::pair<int, int>> chunk_rebuild_order();

// The chunks that a change of the voxel at map column (x, y) makes stale, in marking order.
std::vector<std::pair<int, int>> chunk_affected_by(int x, int y, bool ambient_occlusion);

// What a mesh worker hands back for one chunk.
struct chunk_mesh_result {
    chunk* target = nullptr;
    int max_height = 1;
    tesselator mesh;
    std::unique_ptr<chunk_top_colors> top_colors;
};

void chunk_init();
void chunk_rebuild_all();
// Edits the map under the writer lock (colour -1 removes the voxel; colours in rendering
// order) and marks the touched chunks pending. Any thread.
void chunk_block_update(int x, int y, int z, int32_t color);
// Removes every voxel of cells (map coordinates) in one hold of the writer lock, so that a
// piece leaves the map whole, and marks each touched chunk pending once. Any thread.
void chunk_blocks_remove(std::span<const std::array<int, 3>> cells);
void chunk_queue_pending();
// Takes the finished meshes off the result queue and hands apply the newest of each chunk;
// returns how many it applied. chunk_update_all uploads them this way. Main thread.
int chunk_take_results(const std::function<void(chunk_mesh_result&)>& apply);
void chunk_update_all();
void chunk_draw_visible();
