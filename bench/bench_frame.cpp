// The whole frame pass on a generated map at 800 x 600, with and without a grenade flood, next
// to a bare loop that only clears and draws the same chunk objects. Needs a display (run it under Xvfb) and is started from
// the build folder so that it finds the run folder's assets, as scripts/bench_frame.sh does.
#include <benchmark/benchmark.h>

#include "client_fixture.h"

#include "world/camera.h"
#include "world/effects.h"
#include "world/gamestate.h"
#include "render/chunk.h"
#include "base/config.h"
#include "base/keybindings.h"
#include "render/matrix.h"
#include "render/render.h"

#include <GL/glew.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Frames drawn before the timed ones: llvmpipe compiles the shader variants of a new state on
// its first draw, which no steady frame pays.
constexpr int WARM_UP_FRAMES = 3;

// On a shared machine other work only ever adds time, so the fastest repetition is the one
// to compare: the "min" row's time (its fps column is the lowest of the repetitions).
double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

// Under callgrind started with collection off (scripts/bench_frame.sh --instructions) only the
// timed frames are counted; each run dumps them with its name and frame count. Outside
// valgrind the requests do nothing.
template <typename Frame>
void time_frames(benchmark::State& state, const char* name, Frame frame)
{
    for (int i = 0; i < WARM_UP_FRAMES; i++)
        frame();
    CALLGRIND_TOGGLE_COLLECT;
    for (auto _ : state)
        frame();
    CALLGRIND_TOGGLE_COLLECT;
    const std::string dump = std::string(name) + " frames=" + std::to_string(state.iterations());
    CALLGRIND_DUMP_STATS_AT(dump.c_str());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The world as the game draws it, with the HUD hidden (F6): the HUD's own share is what
// bench_hud measures.
void BM_frame_pass(benchmark::State& state)
{
    client_fixture::start_once("/tmp/bench_frame_map.vxl");
    key_state[BINDING_HIDE_HUD] = 1;
    time_frames(state, "BM_frame_pass", [] {
        game_draw_frame();
        glFinish();
    });
}
BENCHMARK(BM_frame_pass)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// The same pass just after a server threw 10,000 grenades with an endless fuse ahead of the
// camera: what the pools keep of them must cost little more than a frame without them. The
// flood comes again at every run, and each run times well within a throw's fuse, so that
// every timed frame has the grenades to draw and step.
constexpr int FLOOD_GRENADES = 10000;

void throw_flood()
{
    packet_grenade_thrown packet;
    packet.fuse = 1e9f;
    packet.position = protocol_from_world(camera_position + glm::vec3(0.0f, 0.0f, -4.0f));
    const std::vector<uint8_t> payload = packet_payload(packet);
    for (int i = 0; i < FLOOD_GRENADES; i++)
        grenade_thrown_receive(payload);
}

void BM_frame_pass_grenade_flood(benchmark::State& state)
{
    client_fixture::start_once("/tmp/bench_frame_map.vxl");
    key_state[BINDING_HIDE_HUD] = 1;
    throw_flood();
    time_frames(state, "BM_frame_pass_grenade_flood", [] {
        game_draw_frame();
        glFinish();
    });
    state.counters["grenades"] = [] {
        std::scoped_lock hold(grenade_pool.lock);
        return static_cast<double>(grenade_pool.count());
    }();
}
BENCHMARK(BM_frame_pass_grenade_flood)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.5)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// Only what no frame can do without: clear, the same projection and view, the chunks in the
// shading the game draws them with.
void bare_chunk_frame()
{
    glEnable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_identity(matrix_projection);
    matrix_perspective(matrix_projection, settings.camera_fov / 180.0f * 3.14159265f, 800.0f / 600.0f, 0.1f,
                       settings.render_distance + 64.0f);
    matrix_upload_p();
    matrix_view = camera_view_matrix(players);
    matrix_identity(matrix_model);
    matrix_upload();
    frustum_extract();
    chunk_draw_visible();
    glFinish();
}

void BM_bare_chunk_loop(benchmark::State& state)
{
    client_fixture::start_once("/tmp/bench_frame_map.vxl");
    time_frames(state, "BM_bare_chunk_loop", bare_chunk_frame);
}
BENCHMARK(BM_bare_chunk_loop)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

} // namespace
