// The floating-piece search: a 100 x 100 platform held by one pillar that is cut (search,
// removal from the map and its outer faces, directly and through the physics thread; then
// the mesh that the first frame makes of the faces), and a block dug out of solid terrain,
// whose neighbours must be found grounded quickly.
#include <benchmark/benchmark.h>

#include "world/blockphysics.h"
#include "render/falling_render.h"
#include "base/log.h"
#include "bench_map.h"
#include "world/voxelmap.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

constexpr int PLATFORM_SIDE = 100;
constexpr int PLATFORM_HEIGHT = 10;
constexpr int PILLAR_X = 256;
constexpr int PILLAR_Z = 256;
// The pillar is cut at height 2; the search starts just above the cut.
constexpr block_physics_request ABOVE_CUT = {PILLAR_X, 3, PILLAR_Z};
constexpr auto POLL_INTERVAL = std::chrono::microseconds(20);

void quiet_log()
{
    log_level = LOG_WARN;
}

void put_world(int x, int height, int z, uint32_t color)
{
    voxel_map_set_block(&game_map, x, z, 63 - height, color);
}

// Nothing meshes the chunks here: the columns that the last removal made stale are dropped.
void drop_stale_columns()
{
    static std::vector<stale_columns> stale;
    stale.clear();
    block_stale_take(stale);
}

// An empty map, then the pillar (heights 1 .. 9 with the cut at 2) and the platform.
void build_platform()
{
    drop_stale_columns();
    std::unique_lock hold(map_lock);
    voxel_map_free(&game_map);
    voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
    for (int h = 1; h < PLATFORM_HEIGHT; ++h)
        if (h != 2)
            put_world(PILLAR_X, h, PILLAR_Z, 0x806040);
    for (int x = PILLAR_X - PLATFORM_SIDE / 2; x < PILLAR_X + PLATFORM_SIDE / 2; ++x)
        for (int z = PILLAR_Z - PLATFORM_SIDE / 2; z < PILLAR_Z + PLATFORM_SIDE / 2; ++z)
            put_world(x, PLATFORM_HEIGHT, z, 0x40A040 + (x & 15));
}

void BM_FloatingPlatformSearch(benchmark::State& state)
{
    quiet_log();
    int32_t blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        build_platform();
        auto group = std::make_unique<falling_block_group>();
        state.ResumeTiming();
        if (!block_physics_search(ABOVE_CUT, *group))
            state.SkipWithError("the platform was found grounded");
        state.PauseTiming();
        blocks = group->block_count;
        group.reset();
        state.ResumeTiming();
    }
    state.counters["voxels"] = blocks;
}
BENCHMARK(BM_FloatingPlatformSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

// The tesselator that a group's first frame fills from the platform's outer faces.
void BM_FloatingPlatformMesh(benchmark::State& state)
{
    quiet_log();
    build_platform();
    falling_block_group group;
    if (!block_physics_search(ABOVE_CUT, group)) {
        state.SkipWithError("the platform was found grounded");
        return;
    }
    for (auto _ : state) {
        tesselator t;
        falling_render_mesh(group, t);
        benchmark::DoNotOptimize(t.quad_count);
        tesselator_free(t);
    }
    state.counters["faces"] = static_cast<double>(group.faces.size());
}
BENCHMARK(BM_FloatingPlatformMesh)->Unit(benchmark::kMillisecond)->Iterations(20);

// From the request going onto the channel to the group being there for the frame loop. The
// loop looks for it every 20 us, as a frame loop looks once per step, rather than spinning:
// on this machine a thread spinning on the channel's mutex made the searching thread run at
// half speed in about half of the runs. The polling adds at most one interval (and a wake-up)
// to the time measured.
void BM_FloatingPlatformPosted(benchmark::State& state)
{
    quiet_log();
    static auto& requests = *new channel<block_physics_request>(16);
    static auto& results = *new channel<falling_block_group>(16);
    static std::once_flag started;
    std::call_once(started, [] { std::thread(block_physics_thread, std::ref(requests), std::ref(results)).detach(); });
    for (auto _ : state) {
        state.PauseTiming();
        build_platform();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        requests.put(ABOVE_CUT);
        while (results.count() == 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
                state.SkipWithError("no group within five seconds");
                return;
            }
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
        state.PauseTiming();
        results.take();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FloatingPlatformPosted)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// A column of a generated map that is solid from its top down to the ground, as are its
// eight neighbours to at least the same height: a block inside a hill.
bool find_hill(int& out_x, int& out_z, int& out_top)
{
    const auto solid_down_from = [](int x, int z, int height) {
        for (int h = height; h >= 0; --h)
            if (!voxel_map_is_solid(&game_map, x, z, 63 - h))
                return false;
        return true;
    };
    for (int x = 8; x < 504; x += 3)
        for (int z = 8; z < 504; z += 3) {
            voxel_column_top top;
            if (!voxel_map_column_top(&game_map, x, z, &top))
                continue;
            const int height = 63 - top.z;
            if (height < 12)
                continue;
            bool hill = true;
            for (int dx = -1; dx <= 1 && hill; ++dx)
                for (int dz = -1; dz <= 1 && hill; ++dz)
                    hill = solid_down_from(x + dx, z + dz, height);
            if (hill) {
                out_x = x;
                out_z = z;
                out_top = height;
                return true;
            }
        }
    return false;
}

// Each iteration: the six requests that digging out one block two below a hill's surface
// posts, every one of them found grounded.
void BM_TerrainBlockGrounded(benchmark::State& state)
{
    quiet_log();
    int x = 0, z = 0, top = 0;
    {
        std::unique_lock hold(map_lock);
        voxel_map_free(&game_map);
        bench_map::build(&game_map, 7);
        if (!find_hill(x, z, top)) {
            state.SkipWithError("the generated map has no hill");
            return;
        }
        voxel_map_remove_block(&game_map, x, z, 63 - (top - 2));
    }
    const int h = top - 2;
    const block_physics_request neighbours[] = {{x + 1, h, z}, {x - 1, h, z}, {x, h, z + 1},
                                                {x, h, z - 1}, {x, h - 1, z}, {x, h + 1, z}};
    for (auto _ : state)
        for (const block_physics_request& r : neighbours) {
            falling_block_group group;
            if (block_physics_search(r, group))
                state.SkipWithError("terrain was found floating");
        }
    state.counters["height"] = h;
    // Seconds per request.
    state.counters["per_request"] =
        benchmark::Counter(6.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TerrainBlockGrounded)->Unit(benchmark::kMicrosecond);

} // namespace
