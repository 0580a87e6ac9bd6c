// The fixed tick's movement work: one step of every slot for a full server of 256 players
// walking (and now and then sprinting or jumping) over a generated map, each voxel query
// taking map_lock for reading. The counter is the time per player step.
#include <benchmark/benchmark.h>

#include "world/gamestate.h"
#include "bench_map.h"
#include "world/movement.h"
#include "world/voxelmap.h"

#include <glm/geometric.hpp>

#include <array>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace {

double bench_time = 1000.0;

double bench_clock()
{
    return bench_time;
}

void build_map()
{
    static bool built = false;
    if (built)
        return;
    std::unique_lock hold(map_lock);
    voxel_map_free(&game_map);
    bench_map::build(&game_map, 7);
    built = true;
}

// Spread over the map on top of the ground, facing every way, walking; every fourth
// sprints, which makes it stop at ledges instead of climbing them.
void place_players()
{
    gamestate_reset();
    gamestate_seed_random(1);
    for (int slot = 0; slot < PLAYER_COUNT; slot++) {
        const int x = 8 + (slot % 16) * 31, y = 8 + (slot / 16) * 31;
        voxel_column_top top{0, int(MAP_SIZE_Z) - 1};
        voxel_map_column_top(&game_map, x, y, &top);
        player_reset_slot(uint8_t(slot));
        player_record& p = players[slot];
        p.position = p.view_position = {x + 0.5f, 63.0f - (top.z - 2.3f), y + 0.5f};
        const float heading = slot * 0.7f;
        p.orientation = p.shown_orientation = {std::cos(heading), 0.0f, std::sin(heading)};
        p.keys = KEY_BIT_FORWARD | (slot % 3 == 0 ? KEY_BIT_LEFT : 0) | (slot % 4 == 0 ? KEY_BIT_SPRINT : 0);
    }
}

void BM_player_move_step_256_walking(benchmark::State& state)
{
    build_map();
    place_players();
    gamestate_set_clock(bench_clock);
    world_outbox out;
    std::array<glm::vec3, PLAYER_COUNT> start;
    for (int slot = 0; slot < PLAYER_COUNT; slot++)
        start[slot] = players[slot].position;
    int tick = 0;
    for (auto _ : state) {
        bench_time += MOVEMENT_TICK_SECONDS;
        // Some jump every second so that falls and landings are part of the mix.
        if (++tick % 60 == 0)
            for (int slot = 0; slot < PLAYER_COUNT; slot += 5)
                players[slot].jump_request = 1;
        players_move_step(players, 0, false, game_map, out);
        out.sounds.clear();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PLAYER_COUNT);
    state.counters["per_player_step"] =
        benchmark::Counter(double(state.iterations()) * PLAYER_COUNT, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // How many got anywhere: a benchmark of players stuck in the ground would flatter the step.
    int moved = 0;
    for (int slot = 0; slot < PLAYER_COUNT; slot++)
        moved += glm::length(players[slot].position - start[slot]) > 2.0f;
    state.counters["players_moved"] = moved;
    gamestate_set_clock(nullptr);
}

} // namespace

BENCHMARK(BM_player_move_step_256_walking)->Unit(benchmark::kMicrosecond);
