// Meshing one chunk: a worker's private copy of the columns it reaches, turned into quads in
// a tesselator by the per-block or the greedy mesher, and the chunk's top-view colours. Pure:
// no OpenGL and no globals, so any thread may call it on its own copy.
#pragma once

#include "render/tesselator.h"
#include "world/voxelmap.h"

#include <array>
#include <cstdint>
#include <vector>

struct voxel_chunk_view;

constexpr int CHUNK_GRID = 32;  // chunks along x and along y
constexpr int CHUNK_SIZE = 16;  // columns along each side of a chunk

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
