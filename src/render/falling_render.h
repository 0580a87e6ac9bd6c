// Draws what block physics keeps: the falling groups, each from a mesh of its outer faces
// made and uploaded on its first frame, and the darkened cubes over damaged blocks. Main
// thread only. Owns the groups' display lists.
#pragma once

#include "render/tesselator.h"
#include "world/blockphysics.h"

#include <cstdint>

// The group's outer faces around its centre, shaded by side, into t (created here).
void falling_render_mesh(const falling_block_group& group, tesselator& t);

// Adds the cell's cube, darker the more damaged, to t.
void falling_render_damage_cube(uint32_t key, const block_damage_entry& entry, tesselator& t);

// With the model matrix reset, every entry's cube drawn translucent over the faces it covers
// (t is emptied first). Greedy quads get a depth offset instead of the equal-depth test.
void falling_render_damage_all(tesselator& t, bool greedy);

// Every group in the pool at its position and angles; the meshes of groups that have left
// the pool are released.
void falling_render_groups();
