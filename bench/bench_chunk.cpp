// Chunk meshing on the benchmark map (generated with terrain and houses unless VR_BENCH_MAP
// names one): the cost of one chunk for each mesher, the view copy that feeds it, quads per
// chunk, and a whole-map rebuild by a pool of workers handing results over a channel as the
// client's workers do.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "render/chunk.h"
#include "base/containers.h"
#include "bench_map.h"
#include "world/voxelmap.h"

namespace {

const voxel_map& generated_map()
{
    static voxel_map map;
    [[maybe_unused]] static const bool built = (bench_map::build(&map, 1), true);
    return map;
}

// Chunks spread over the map so that terrain, water, houses and bridges all take part.
std::vector<std::pair<int, int>> sample_chunks()
{
    std::vector<std::pair<int, int>> out;
    for (int y = 1; y < CHUNK_GRID; y += 3)
        for (int x = 2; x < CHUNK_GRID; x += 3)
            out.emplace_back(x, y);
    return out;
}

void mesh_chunks(benchmark::State& state, chunk_mesh_options options)
{
    const voxel_map& map = generated_map();
    const auto chunks_to_mesh = sample_chunks();
    std::vector<chunk_columns> views(chunks_to_mesh.size());
    for (std::size_t i = 0; i < chunks_to_mesh.size(); i++)
        chunk_columns_copy(map, chunks_to_mesh[i].first, chunks_to_mesh[i].second, views[i]);
    std::size_t next = 0;
    uint64_t quads = 0, meshed = 0;
    for (auto _ : state) {
        const std::size_t i = next++ % views.size();
        tesselator t;
        tesselator_create(t, VERTEX_INT, 0);
        benchmark::DoNotOptimize(chunk_mesh(views[i], options, t));
        quads += t.quad_count;
        meshed++;
    }
    state.counters["quads_per_chunk"] = static_cast<double>(quads) / static_cast<double>(meshed);
}

void BM_mesh_per_block(benchmark::State& state)
{
    mesh_chunks(state, {});
}
BENCHMARK(BM_mesh_per_block)->Unit(benchmark::kMicrosecond);

void BM_mesh_per_block_ambient_occlusion(benchmark::State& state)
{
    mesh_chunks(state, {.ambient_occlusion = true});
}
BENCHMARK(BM_mesh_per_block_ambient_occlusion)->Unit(benchmark::kMicrosecond);

void BM_mesh_greedy(benchmark::State& state)
{
    mesh_chunks(state, {.greedy = true});
}
BENCHMARK(BM_mesh_greedy)->Unit(benchmark::kMicrosecond);

// What a worker copies under the map lock, next to the full view of the map store.
void BM_chunk_columns_copy(benchmark::State& state)
{
    const voxel_map& map = generated_map();
    const auto chunks_to_view = sample_chunks();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto [x, y] = chunks_to_view[next++ % chunks_to_view.size()];
        chunk_columns columns;
        chunk_columns_copy(map, x, y, columns);
        benchmark::DoNotOptimize(columns.entries.data());
    }
}
BENCHMARK(BM_chunk_columns_copy)->Unit(benchmark::kMicrosecond);

void BM_chunk_full_view(benchmark::State& state)
{
    const voxel_map& map = generated_map();
    const auto chunks_to_view = sample_chunks();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto [x, y] = chunks_to_view[next++ % chunks_to_view.size()];
        voxel_chunk_view view;
        voxel_map_view_chunk(&map, &view, x * CHUNK_SIZE, y * CHUNK_SIZE);
        benchmark::DoNotOptimize(view.entries.data());
    }
}
BENCHMARK(BM_chunk_full_view)->Unit(benchmark::kMicrosecond);

struct rebuilt_chunk {
    tesselator mesh;
    chunk_top_colors top;
};

// The whole map, ring order, meshed by `workers` threads that copy a view under the map
// lock and post each result; the clock stops when the last result has been taken.
void BM_rebuild_all(benchmark::State& state)
{
    generated_map();
    const int workers = state.range(0) ? static_cast<int>(state.range(0))
                                       : std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
    const auto order = chunk_rebuild_order();
    for (auto _ : state) {
        channel<std::pair<int, int>> jobs(1024);
        channel<rebuilt_chunk> results(1024);
        for (const auto& job : order)
            jobs.put(job);
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; w++)
            pool.emplace_back([&] {
                for (;;) {
                    const auto [x, y] = jobs.take();
                    if (x < 0)
                        return;
                    chunk_columns columns;
                    {
                        std::shared_lock hold(map_lock);
                        chunk_columns_copy(generated_map(), x, y, columns);
                    }
                    rebuilt_chunk out;
                    tesselator_create(out.mesh, VERTEX_INT, 0);
                    chunk_mesh(columns, {}, out.mesh);
                    chunk_fill_top_colors(columns, out.top);
                    results.put(std::move(out));
                }
            });
        for (std::size_t taken = 0; taken < order.size(); taken++)
            benchmark::DoNotOptimize(results.take().mesh.quad_count);
        for (int w = 0; w < workers; w++)
            jobs.put({-1, -1});
        for (std::thread& t : pool)
            t.join();
    }
    state.counters["workers"] = workers;
}
BENCHMARK(BM_rebuild_all)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
