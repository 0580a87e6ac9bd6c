// Generator of realistic 512 x 512 x 64 maps from a seed: rolling terrain over water,
// cliffs, tunnels, trees, houses with rooms, doors and roofs, and bridges. Deterministic
// (a seed always gives the same bytes) and pure, so any thread may call it.
// Owns nothing beyond the map or buffer it fills.
#pragma once

#include <cstdint>
#include <vector>

#include "world/voxelmap.h"

// Builds the map for a seed into map (replacing its content).
void mapgen_build(voxel_map* map, uint32_t seed);

// The VXL bytes of the seed's map, as the map store encodes them.
std::vector<uint8_t> mapgen_generate(uint32_t seed);
