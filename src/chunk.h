// Chunk meshing: the map is cut into 32 x 32 full-height chunks of 16 x 16 columns; mesh
// workers turn private copies of the map into quads, and the main thread uploads and draws
// them. The meshers themselves are pure and may run on any thread; chunk_init,
// chunk_update_all and chunk_draw_visible are main-thread only. Owns the chunk grid, the
// work and result channels, the pending set and the worker threads.
#pragma once

#include "tesselator.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

struct voxel_chunk_view;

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

// Meshes chunk (chunk_x, chunk_y) from a view into an int16, normal-free tesselator;
// returns max_height.
int chunk_mesh(const voxel_chunk_view& view, int chunk_x, int chunk_y, chunk_mesh_options options,
               tesselator& out);

void chunk_fill_top_colors(const voxel_chunk_view& view, int chunk_x, int chunk_y, chunk_top_colors& out);

// The 1088 (chunk x, chunk y) jobs of a full rebuild: square rings around the centre.
std::vector<std::pair<int, int>> chunk_rebuild_order();

// The chunks that a change of the voxel at map column (x, y) makes stale, in marking order.
std::vector<std::pair<int, int>> chunk_affected_by(int x, int y, bool ambient_occlusion);

void chunk_init();
void chunk_rebuild_all();
// Edits the map under the writer lock (colour -1 removes the voxel; colours in rendering
// order) and marks the touched chunks pending. Any thread.
void chunk_block_update(int x, int y, int z, int32_t color);
void chunk_queue_pending();
void chunk_update_all();
void chunk_draw_visible();
