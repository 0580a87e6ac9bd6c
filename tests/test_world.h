// Set-up shared by the tests that play in the one game map: an empty map and empty pools.
#pragma once

#include "base/containers.h"
#include "world/voxelmap.h"

#include <mutex>

// Replaces the game map with an empty one: only its indestructible bottom layer.
inline void reset_game_map_empty()
{
    std::unique_lock hold(map_lock);
    voxel_map_free(&game_map);
    voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
}

template <typename T>
void empty_pool(object_pool<T>& pool)
{
    std::scoped_lock hold(pool.lock);
    while (pool.count() > 0)
        pool.remove(0);
}
