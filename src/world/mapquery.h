// Box queries against a map for the moving things (dead players, cameras). Any thread; each
// voxel query takes map_lock for reading on its own, as the game map needs. Owns nothing.
#pragma once

struct voxel_map;

// World space (x, height, z). True when any solid voxel touches the box; touching faces count.
bool map_box_test(const voxel_map& map, float min_x, float min_height, float min_z, float max_x, float max_height,
                  float max_z);
