// Consistency checks of a voxel_map's colour lists against its bitmap, shared by the unit
// tests and the fuzz target. Header only; any thread, on a map nobody edits meanwhile.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "world/voxelmap.h"

// "" when every list is strictly ascending, every entry lies in its own list's columns and
// inside the map, and names a solid voxel; otherwise what is wrong.
inline std::string voxel_map_check_lists(const voxel_map& m)
{
    char what[160];
    const uint32_t per_row = (m.size_x + VOXEL_CHUNK_COLUMNS - 1) / VOXEL_CHUNK_COLUMNS;
    for (size_t i = 0; i < m.chunks.size(); ++i) {
        const voxel_chunk_list& list = m.chunks[i];
        if (list.count > list.capacity)
            return "a list holds more entries than its capacity";
        for (uint32_t k = 0; k < list.count; ++k) {
            const uint32_t key = list.entries[k].key;
            const uint32_t x = key >> 8 & 0xFFF, y = key >> 20, z = key & 0xFF;
            if (k > 0 && list.entries[k - 1].key >= key) {
                std::snprintf(what, sizeof what, "list %zu unsorted at entry %u", i, k);
                return what;
            }
            if (x >= m.size_x || y >= m.size_y || z >= m.size_z ||
                (y / VOXEL_CHUNK_COLUMNS) * per_row + x / VOXEL_CHUNK_COLUMNS != i) {
                std::snprintf(what, sizeof what, "list %zu holds foreign key %08x", i, key);
                return what;
            }
            if (!voxel_map_is_solid(&m, int(x), int(y), int(z))) {
                std::snprintf(what, sizeof what, "entry on air at %u %u %u", x, y, z);
                return what;
            }
        }
    }
    return "";
}

// The edit invariant on top: a solid voxel has an entry exactly when it is exposed.
inline std::string voxel_map_check_exposure(const voxel_map& m)
{
    std::string lists = voxel_map_check_lists(m);
    if (!lists.empty())
        return lists;
    const uint32_t per_row = (m.size_x + VOXEL_CHUNK_COLUMNS - 1) / VOXEL_CHUNK_COLUMNS;
    std::vector<uint32_t> next(m.chunks.size(), 0);  // lists are consumed in column order
    char what[160];
    for (uint32_t y = 0; y < m.size_y; ++y)
        for (uint32_t x = 0; x < m.size_x; ++x) {
            const size_t i = (y / VOXEL_CHUNK_COLUMNS) * per_row + x / VOXEL_CHUNK_COLUMNS;
            const voxel_chunk_list& list = m.chunks[i];
            for (uint32_t z = 0; z < m.size_z; ++z) {
                const bool has = next[i] < list.count && list.entries[next[i]].key == voxel_key(x, y, z);
                next[i] += has;
                if (!voxel_map_is_solid(&m, int(x), int(y), int(z)))
                    continue;
                const bool exposed = voxel_map_is_exposed(&m, int(x), int(y), int(z));
                if (has != exposed) {
                    std::snprintf(what, sizeof what, "voxel %u %u %u is %s but %s an entry", x, y,
                                  z, exposed ? "exposed" : "enclosed", has ? "has" : "lacks");
                    return what;
                }
            }
        }
    return "";
}

// Whether b holds a's bitmap and entries, every colour's fourth byte turned to 0x7F as the
// encoder writes it.
inline bool voxel_map_same_store(const voxel_map& a, const voxel_map& b)
{
    if (a.size_x != b.size_x || a.size_y != b.size_y || a.size_z != b.size_z ||
        a.solid != b.solid || a.chunks.size() != b.chunks.size())
        return false;
    for (size_t i = 0; i < a.chunks.size(); ++i) {
        if (a.chunks[i].count != b.chunks[i].count)
            return false;
        for (uint32_t k = 0; k < a.chunks[i].count; ++k)
            if (a.chunks[i].entries[k].key != b.chunks[i].entries[k].key ||
                ((a.chunks[i].entries[k].color & 0xFFFFFF) | 0x7F000000) !=
                    b.chunks[i].entries[k].color)
                return false;
    }
    return true;
}
