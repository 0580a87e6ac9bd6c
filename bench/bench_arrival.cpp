// What a player sees while a map arrives: the frame times of a second of play, then those from
// the moment a new map is in place (every chunk meshed again and uploaded, as after a map
// transfer) for two seconds. The trace goes to stderr; the counters set the longest frame
// after the arrival against the median frame before it. Needs a display (run it under Xvfb)
// and is started from the build folder, as the other drawing benchmarks are.
#include <benchmark/benchmark.h>

#include "client_fixture.h"
#include "world/voxelmap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<double> frame_times_for(double seconds)
{
    std::vector<double> times;
    const clock_type::time_point end = clock_type::now() + std::chrono::duration_cast<clock_type::duration>(
                                                                std::chrono::duration<double>(seconds));
    while (clock_type::now() < end) {
        const clock_type::time_point started = clock_type::now();
        game_draw_frame();
        window_swap_buffers();
        glfwPollEvents();
        times.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - started).count());
    }
    return times;
}

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void print_trace(const char* label, const std::vector<double>& times)
{
    std::fprintf(stderr, "%s (%zu frames, ms):", label, times.size());
    for (const double t : times)
        std::fprintf(stderr, " %.1f", t);
    std::fprintf(stderr, "\n");
}

// The same map again in a new record, so that the frames after the arrival draw what those
// before it drew and only the arrival's own cost tells them apart.
void replace_map()
{
    {
        std::unique_lock hold(map_lock);
        voxel_map_free(&game_map);
        mapgen_build(&game_map, 1);
    }
    chunk_rebuild_all();
}

void BM_map_arrival_frames(benchmark::State& state)
{
    client_fixture::start_once("/tmp/bench_arrival_map.vxl");
    double before_median = 0, longest_after = 0;
    for (auto _ : state) {
        const std::vector<double> before = frame_times_for(1.0);
        replace_map();
        const std::vector<double> after = frame_times_for(2.0);
        print_trace("before the arrival", before);
        print_trace("from the arrival", after);
        before_median = median_of(before);
        longest_after = *std::max_element(after.begin(), after.end());
    }
    state.counters["median_before_ms"] = before_median;
    state.counters["longest_after_ms"] = longest_after;
    state.counters["longest_over_median"] = before_median > 0 ? longest_after / before_median : 0;
}
BENCHMARK(BM_map_arrival_frames)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
