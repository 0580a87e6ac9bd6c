// Generator of 512 x 512 x 64 maps from a seed. The seeded style is realistic play ground:
// rolling terrain over water, cliffs, tunnels, trees, houses with rooms, doors and roofs, and
// bridges. The open styles are what many hand-made maps are: open rolling hills, a flat plain,
// and a plain with one wall across it, painted in smooth colours. Deterministic (a seed always
// gives the same bytes) and pure, so any thread may call it.
// Owns nothing beyond the map or buffer it fills.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "world/voxelmap.h"

enum class mapgen_style { seeded, hills, flat, wall };

// Builds the seeded map for a seed into map (replacing its content).
void mapgen_build(voxel_map* map, uint32_t seed);
// Builds a map of the given style; the seed varies its details.
void mapgen_build_style(voxel_map* map, mapgen_style style, uint32_t seed);

// "seeded", "hills", "flat" or "wall"; false for any other name.
bool mapgen_style_from_name(std::string_view name, mapgen_style* style);

// The VXL bytes of the seed's map, as the map store encodes them.
std::vector<uint8_t> mapgen_generate(uint32_t seed);
std::vector<uint8_t> mapgen_generate_style(mapgen_style style, uint32_t seed);
