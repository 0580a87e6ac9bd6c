// A frame of effects at their worst: 64 grenades going off in one tick (4,096 fragments)
// with 200 tracers in flight, and the frames after it while the fragments fall, bounce and
// slide on open ground. The clock is held still so nothing expires during a run.
#include <benchmark/benchmark.h>

#include "world/effects.h"
#include "world/gamestate.h"
#include "base/log.h"
#include "world/voxelmap.h"

#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace {

constexpr int GRENADES = 64;
constexpr int TRACERS = 200;
constexpr float FRAME = 1.0f / 60;

double frozen_clock()
{
    return 100.0;
}

// The frames' sounds, dropped after each frame.
world_outbox unheard;

// Ground at map z 50 (heights 13 .. 14) over 128 x 128 columns around the middle.
void prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        log_level = LOG_WARN;
        gamestate_set_clock(frozen_clock);
        std::unique_lock hold(map_lock);
        voxel_map_free(&game_map);
        voxel_map_create(&game_map, MAP_SIZE_X, MAP_SIZE_Y, MAP_SIZE_Z, nullptr, 0);
        for (int x = 192; x < 320; ++x)
            for (int y = 192; y < 320; ++y)
                voxel_map_set_block(&game_map, x, y, 50, 0x406080);
    });
}

template <typename T>
void empty(object_pool<T>& pool)
{
    std::scoped_lock hold(pool.lock);
    while (pool.count() > 0)
        pool.remove(pool.count() - 1);
}

void arm_grenades()
{
    std::scoped_lock hold(grenade_pool.lock);
    for (int i = 0; i < GRENADES; ++i) {
        grenade_record g;
        g.fuse = -1;  // already due
        g.created = gamestate_now();
        g.position = {224.0f + static_cast<float>(i % 8) * 8, 15.0f, 224.0f + static_cast<float>(i / 8) * 8};
        grenade_pool.add(g);
    }
}

// Level shots across the ground: each flies its half second without hitting anything.
void fire_tracers()
{
    for (int i = 0; i < TRACERS; ++i) {
        const float angle = static_cast<float>(i) * 0.0314f;
        tracer_create({players, game_map}, i % 3, {256.0f, 20.0f, 256.0f}, {std::cos(angle) * 8, 0.0f, std::sin(angle) * 8});
    }
}

void step_frame()
{
    grenades_tick(FRAME, game_map, unheard);
    tracers_step(FRAME, unheard);
    particles_step(FRAME, game_map);
    unheard.sounds.clear();
}

void BM_EffectsExplosionFrame(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        state.PauseTiming();
        empty(particle_pool);
        empty(tracer_pool);
        arm_grenades();
        fire_tracers();
        state.ResumeTiming();
        step_frame();
    }
    std::scoped_lock hold(particle_pool.lock);
    state.counters["fragments"] = particle_pool.count();
}
BENCHMARK(BM_EffectsExplosionFrame)->Unit(benchmark::kMicrosecond);

// The following frames: 4,096 fragments and 200 tracers stepped, the fragments settling.
void BM_EffectsFragmentsFrame(benchmark::State& state)
{
    prepare();
    empty(particle_pool);
    empty(tracer_pool);
    arm_grenades();
    fire_tracers();
    grenades_tick(FRAME, game_map, unheard);
    for (auto _ : state)
        step_frame();
    std::scoped_lock hold(particle_pool.lock);
    state.counters["fragments"] = particle_pool.count();
}
BENCHMARK(BM_EffectsFragmentsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
