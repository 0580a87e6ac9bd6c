#include "render/chunk.h"
#include "chunk_grid.h"
#include "base/config.h"
#include "mapgen.h"
#include "world/blockphysics.h"
#include "world/voxelmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <sched.h>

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
            if (seed & 1)
                block_map_remove(x, y, z);
            else
                block_map_set(x, y, z, 0xFF2040C0);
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

namespace {

unsigned quads_of(int chunk_x, int chunk_y, chunk_mesh_options options)
{
    chunk_columns columns;
    {
        std::shared_lock hold(map_lock);
        chunk_columns_copy(game_map, chunk_x, chunk_y, columns);
    }
    tesselator t;
    tesselator_create(t, VERTEX_INT, 0);
    chunk_mesh(columns, options, t);
    return t.quad_count;
}

} // namespace

// An edit on a chunk border marks both chunks; their jobs mesh with the settings of the
// moment they were queued, whatever the settings are when a worker gets to them.
TEST(ChunkWorkersThreaded, queued_edits_mesh_their_chunks_with_the_settings_they_were_queued_with)
{
    ensure_chunk_grid();
    settings_set_defaults(settings);
    {
        std::unique_lock hold(map_lock);
        mapgen_build(&game_map, 5);
    }
    take_results([](chunk_mesh_result&) {}, [] { return false; }, 200ms, 20s);  // earlier tests' meshes
    std::vector<stale_columns> earlier;
    block_stale_take(earlier);

    for (int z = 20; z < 40; z++)
        block_map_set(CHUNK_SIZE, 5, z, 0xFF1040F0);  // x 16 borders chunks (0, 0) and (1, 0)
    settings.greedy_meshing = 1;
    chunk_queue_pending();
    settings.greedy_meshing = 0;

    std::map<const chunk*, unsigned> meshed;
    take_results([&meshed](chunk_mesh_result& r) { meshed[r.target] = r.mesh.quad_count; },
                 [&meshed] { return meshed.size() >= 2; }, 2s, 20s);
    const chunk* left = &chunks[0];
    const chunk* right = &chunks[1];
    EXPECT_EQ(meshed.size(), 2u);
    ASSERT_TRUE(meshed.count(left) && meshed.count(right));
    const chunk_mesh_options greedy{true, false};
    EXPECT_EQ(meshed[left], quads_of(0, 0, greedy));
    EXPECT_EQ(meshed[right], quads_of(1, 0, greedy));
    EXPECT_NE(meshed[right], quads_of(1, 0, {}));
}

// A rebuild is meshed no faster than its meshes are taken: while nothing is uploaded, the
// workers stop with a bounded number waiting, and taking them lets the rest through.
TEST(ChunkWorkersThreaded, meshes_wait_for_their_upload_a_bounded_number_at_a_time)
{
    ensure_chunk_grid();
    settings_set_defaults(settings);
    {
        std::unique_lock hold(map_lock);
        mapgen_build(&game_map, 3);
    }
    take_results([](chunk_mesh_result&) {}, [] { return false; }, 200ms, 20s);  // earlier tests' meshes
    chunk_rebuild_all();
    // Far longer than the workers take to mesh the whole map when nothing holds them back.
    std::this_thread::sleep_for(1s);
    std::set<const chunk*> rebuilt;
    const auto note = [&rebuilt](chunk_mesh_result& r) { rebuilt.insert(r.target); };
    EXPECT_LE(chunk_take_results(note), CHUNK_MESHES_WAITING_MAX);
    take_results(note, [&rebuilt] { return rebuilt.size() == chunks.size(); }, 10s, 60s);
    EXPECT_EQ(rebuilt.size(), chunks.size());
}

// The count follows the CPUs that the caller may run on, as under "taskset -c 0,1", not the
// machine's: a thread narrowed to one, two or all of the allowed CPUs counts them.
TEST(ChunkWorkerCount, half_the_processors_within_one_to_sixteen)
{
    const struct {
        int processors, workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {15, 7}, {31, 15}, {32, 16}, {256, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(chunk_workers_for(c.processors), c.workers) << c.processors << " processors";
}

TEST(ChunkWorkerCount, follows_the_cpus_that_the_thread_may_run_on)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if (cpus.size() < 4)
        GTEST_SKIP() << "needs four CPUs to tell a narrowed count from the machine's";
    for (const std::size_t narrowed : {std::size_t{2}, std::size_t{4}, cpus.size()}) {
        int counted = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < narrowed; i++)
                CPU_SET(cpus[i], &some);
            if (sched_setaffinity(0, sizeof some, &some) == 0)
                counted = chunk_worker_count();
        }).join();
        EXPECT_EQ(counted, chunk_workers_for(static_cast<int>(narrowed))) << narrowed << " CPUs";
    }
}
