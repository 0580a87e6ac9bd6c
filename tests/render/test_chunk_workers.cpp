#include "render/chunk.h"
#include "chunk_grid.h"
#include "base/config.h"
#include "mapgen.h"
#include "world/voxelmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Takes results until want() holds or nothing has arrived for `quiet`; bounded by `limit`.
template <typename Want>
void take_results(const std::function<void(chunk_mesh_result&)>& apply, Want want,
                  std::chrono::milliseconds quiet, std::chrono::seconds limit)
{
    const auto end = steady::now() + limit;
    auto last_arrival = steady::now();
    while (!want() && steady::now() < end && steady::now() - last_arrival < quiet) {
        if (chunk_take_results(apply) > 0)
            last_arrival = steady::now();
        std::this_thread::sleep_for(1ms);
    }
}

unsigned quads_of_final_map(int chunk_x, int chunk_y)
{
    chunk_columns columns;
    {
        std::shared_lock hold(map_lock);
        chunk_columns_copy(game_map, chunk_x, chunk_y, columns);
    }
    tesselator t;
    tesselator_create(t, VERTEX_INT, 0);
    chunk_mesh(columns, {}, t);
    return t.quad_count;
}

} // namespace

// The workers mesh while another thread edits the map: a full rebuild brings every chunk
// back, and once the edits are flushed, the newest mesh of each edited chunk is that of the
// map as the edits left it.
TEST(ChunkWorkersThreaded, a_rebuild_under_edits_ends_with_meshes_of_the_final_map)
{
    ensure_chunk_grid();
    settings_set_defaults(settings);
    settings.greedy_meshing = 0;
    settings.ambient_occlusion = 0;
    {
        std::unique_lock hold(map_lock);
        mapgen_build(&game_map, 11);
    }
    chunk_rebuild_all();

    std::atomic<bool> editing{true};
    std::thread editor([&editing] {
        uint32_t seed = 12345;
        for (int i = 0; i < 4000 && editing; i++) {
            seed = seed * 1103515245u + 12345u;
            const int x = seed >> 8 & 31, y = seed >> 13 & 31, z = 20 + (seed >> 18 & 31);
            chunk_block_update(x, y, z, (seed & 1) ? -1 : 0xFF2040C0);
        }
    });

    std::set<const chunk*> rebuilt;
    take_results([&rebuilt](chunk_mesh_result& r) { rebuilt.insert(r.target); },
                 [&rebuilt] { return rebuilt.size() == chunks.size(); }, 10s, 60s);
    editing = false;
    editor.join();
    EXPECT_EQ(rebuilt.size(), chunks.size());

    std::map<const chunk*, unsigned> newest;
    chunk_queue_pending();
    take_results([&newest](chunk_mesh_result& r) { newest[r.target] = r.mesh.quad_count; }, [] { return false; },
                 1s, 20s);
    for (int cy = 0; cy < 2; cy++)
        for (int cx = 0; cx < 2; cx++) {
            const chunk* c = &chunks[cy * CHUNK_GRID + cx];
            ASSERT_TRUE(newest.count(c)) << "edited chunk " << cx << "," << cy << " was meshed again";
            EXPECT_EQ(newest[c], quads_of_final_map(cx, cy)) << "chunk " << cx << "," << cy;
        }
}
