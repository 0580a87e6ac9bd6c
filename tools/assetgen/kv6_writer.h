// Voxel shapes for the client's models and their encoding as KV6 files: sizes,
// pivots, one record per surface voxel with its visible-face bits and normal index,
// and the per-slice and per-column counts. Tool code, single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Colours are 0xRRGGBB; TEAM (colour 0) is drawn in the colour of the owner's team.
constexpr uint32_t TEAM = 0x000000;

// A box of cells with x across (the model's left when worn), y forward and z up.
struct voxel_grid {
    int xsiz = 0, ysiz = 0, zsiz = 0;
    std::vector<int32_t> cells; // colour, or EMPTY

    static constexpr int32_t EMPTY = -1;

    voxel_grid(int x, int y, int z);
    bool inside(int x, int y, int z) const;
    bool solid(int x, int y, int z) const; // false outside the box
    int32_t get(int x, int y, int z) const;
    void set(int x, int y, int z, uint32_t colour); // ignored outside the box
    void clear(int x, int y, int z);
};

// A model: its cells and its pivot, with the pivot's z measured upward from the bottom.
struct kv6_shape {
    voxel_grid grid;
    float xpivot = 0, ypivot = 0, zpivot = 0;
};

// Visible-face bits of a KV6 voxel record.
enum kv6_face : uint8_t {
    KV6_FACE_NEG_X = 1,
    KV6_FACE_POS_X = 2,
    KV6_FACE_NEG_Y = 4,
    KV6_FACE_POS_Y = 8,
    KV6_FACE_UP = 16,   // -z in the file, whose z grows downward
    KV6_FACE_DOWN = 32, // +z in the file
};

// Faces of the cell whose neighbour is empty or outside the box.
uint8_t kv6_visible_faces(const voxel_grid& grid, int x, int y, int z);

// Entry i of the 256 unit normals a KV6 normal index refers to, in file axes (z down).
std::array<float, 3> kv6_normal(int index);

// The index whose normal is nearest to the direction of one of the cell's open faces: one
// across which the part is two cells thick, else the first of up or down, x, y; so that a
// flat side shares one normal up to the rims along its edges.
uint8_t kv6_normal_index(const voxel_grid& grid, int x, int y, int z);

// The whole file. Cells with no visible face are left out: the reader fills a
// column between a voxel with a hidden down face and the next voxel below it.
std::vector<uint8_t> kv6_encode(const kv6_shape& shape);
