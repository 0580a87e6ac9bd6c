// Box queries against the game map for the moving things (dead players, cameras). Any
// thread; each voxel query takes map_lock for reading on its own. Owns nothing.
#pragma once

// World space (x, height, z). True when any solid voxel touches the box; touching faces count.
bool map_box_test(float min_x, float min_height, float min_z, float max_x, float max_height, float max_z);
