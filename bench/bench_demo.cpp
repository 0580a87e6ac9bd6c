// Seeking back in a long demo of a full server: a replay from the start to ten seconds before
// the end, with the hooks off and the map rebuilt once. The demo is a 10-minute match of 32 of
// the game server's bots, made once into /tmp and kept there for later runs.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/log.h"
#include "demogen.h"
#include "net/demo.h"
#include "net/demo_file.h"
#include "net/handlers.h"
#include "net/network.h"
#include "world/blockphysics.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"

namespace {

constexpr double DEMO_SECONDS = 600;
constexpr int DEMO_BOTS = 32;
constexpr uint32_t SEEK_BEFORE_END_MS = 10000;

const std::string& bench_demo_path()
{
    static const std::string path = [] {
        const std::string p = "/tmp/voxelrift_bench_demo_32_bots_600_s.vxrdemo";
        const demo_contents kept = demo_file_read(p);
        const bool usable = kept.stop == DEMO_READ_COMPLETE && !kept.records.empty() &&
                            kept.records.back().time_ms >= (DEMO_SECONDS - 1) * 1000;
        if (!usable) {
            std::error_code ignored;
            std::filesystem::remove(p, ignored);
            demogen_write(p, {.seconds = DEMO_SECONDS, .bots = DEMO_BOTS, .seed = 1});
        }
        return p;
    }();
    return path;
}

void client_init()
{
    static const bool ready = [] {
        log_level = LOG_ERROR;
        network_init();
        handlers_init();
        network_set_handler(PACKET_BLOCK_EDIT, block_edit_receive);
        network_set_handler(PACKET_BLOCK_SEGMENT, block_segment_receive);
        network_set_handler(PACKET_GRENADE_THROWN, grenade_thrown_receive);
        voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
        block_physics_init();
        return true;
    }();
    (void)ready;
}

void seek_back_near_the_end(benchmark::State& state)
{
    client_init();
    const std::string& path = bench_demo_path();
    if (!demo_play_open(path)) {
        state.SkipWithError("the demo cannot be played");
        return;
    }
    const uint32_t length = demo_play_length_ms();
    const uint32_t target = length - SEEK_BEFORE_END_MS;
    for (auto _ : state) {
        state.PauseTiming();
        demo_play_seek(length);
        network_outbox() = {};
        state.ResumeTiming();
        demo_play_seek(target);
        benchmark::DoNotOptimize(players[0].position);
    }
    state.counters["demo_bytes"] = double(std::filesystem::file_size(path));
    state.counters["demo_seconds"] = length / 1000.0;
    state.counters["players"] = double(std::count_if(players.begin(), players.end(),
                                                     [](const player_record& p) { return p.connected != 0; }));
    demo_play_close();
}

}  // namespace

BENCHMARK(seek_back_near_the_end)->Unit(benchmark::kMillisecond)->Iterations(5);
