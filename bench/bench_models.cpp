// What players cost a frame: 32 players with their held items drawn in each model style, next
// to the bare chunk objects of a generated map seen from the same camera. Needs an OpenGL
// context: run it from the run folder under an X server, for example
//   cd build/run && xvfb-run -s "-screen 0 1024x768x24" ../bench_models
// Each iteration ends with glFinish so that the GPU's share is measured, not just the calls.
// The "primitives" counter is what one frame's draw sends on to clipping: triangles (a quad
// makes two) or points.
// What the players cost a frame is what they add to it: BM_ChunksAndPlayers against
// BM_ChunkObjects of the same style. BM_Players alone also pays the clear and the finish that
// every frame pays once. scripts/bench_models.sh prints each style's share in instructions.
// Wall-clock figures swing with the machine's load; instruction counts do not:
//   LP_NUM_THREADS=0 valgrind --tool=callgrind --collect-atstart=no --dump-after='*frame_setup*'
//     --toggle-collect='*draw_players*' --toggle-collect='*draw_chunks*'
//     --toggle-collect='*finish_frame*' ../bench_models --benchmark_filter='BM_Players/0$'
// counts the timed frames alone, the draws (vertex work, triangle set-up and binning) apart
// from the finish (rasterisation), which llvmpipe then runs on the calling thread.
#include <benchmark/benchmark.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "world/camera.h"
#include "render/chunk.h"
#include "base/config.h"
#include "render/font.h"
#include "world/gamestate.h"
#include "bench_map.h"
#include "render/matrix.h"
#include "render/model.h"
#include "render/player_model.h"
#include "render/tesselator.h"
#include "render/texture.h"
#include "world/voxelmap.h"
#include "platform/window.h"

namespace {

constexpr int PLAYERS = 32;
constexpr int MESH_WAIT_FRAMES = 6000;  // of 10 ms

// Meshes every chunk with the settings in force and uploads the meshes, or gives up after a
// minute and measures what is there. A chunk counts as done once its new mesh is applied.
void mesh_all_chunks()
{
    for (chunk& c : chunks)
        c.created = false;
    chunk_rebuild_all();
    const auto all_created = [] {
        return std::all_of(chunks.begin(), chunks.end(), [](const chunk& c) { return c.created; });
    };
    for (int i = 0; i < MESH_WAIT_FRAMES && !all_created(); i++) {
        chunk_update_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!all_created())
        std::fprintf(stderr, "not every chunk was meshed in time\n");
}

// The game's start-up for what drawing needs: window, GL state, models, textures, chunks.
// Shading is flat, as the frame pass leaves it for everything drawn after the chunks.
void start_once()
{
    static const bool started = [] {
        settings_set_defaults(settings);
        window_create();
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glDepthFunc(GL_LEQUAL);
        glShadeModel(GL_FLAT);
        glx_init();
        font_init();
        matrix_init();
        model_init();
        texture_init();
        {
            std::unique_lock hold(map_lock);
            voxel_map_free(&game_map);
            bench_map::build(&game_map, 1);
        }
        chunk_init();
        mesh_all_chunks();
        teams[0].color = {40, 60, 220};
        teams[1].color = {220, 50, 40};
        return true;
    }();
    (void)started;
}

// World height of the ground at a map column.
float ground(int x, int z)
{
    std::shared_lock hold(map_lock);
    voxel_column_top top{};
    return voxel_map_column_top(&game_map, x, z, &top) ? 64.0f - top.z : 0.0f;
}

struct column {
    int x, z;
};

// Where the battle is: the column of the highest land among a coarse grid, so that the camera
// looks over hills rather than the sea; the camera stands 20 units before it.
column battle_centre()
{
    static const column centre = [] {
        column best{256, 256};
        for (int x = 64; x < 448; x += 16)
            for (int z = 64; z < 448; z += 16)
                if (ground(x, z) > ground(best.x, best.z))
                    best = {x, z};
        return best;
    }();
    return centre;
}

// Looking along +x and down across the terrain, as a player on a hill sees a battle.
void set_camera()
{
    // First person: no name tags over the players (the local slot is none of them).
    camera_mode = CAMERA_FIRST_PERSON;
    const column c = battle_centre();
    float height = 0.0f;
    for (int x = c.x - 20; x <= c.x; x++)
        height = std::max(height, ground(x, c.z));
    camera_position = {c.x - 20.0f, height + 8.0f, static_cast<float>(c.z)};
    camera_rot_x = 1.9f;
    camera_rot_y = 1.5708f;
    matrix_identity(matrix_projection);
    matrix_perspective(matrix_projection, settings.camera_fov / 180.0f * 3.14159265f,
                       static_cast<float>(settings.xres) / settings.yres, 0.1f, settings.render_distance + 64.0f);
    matrix_upload_p();
    matrix_identity(matrix_view);
    matrix_lookat(camera_position, camera_position + camera_direction(), {0.0f, 1.0f, 0.0f}, matrix_view);
    matrix_identity(matrix_model);
    matrix_upload();
    frustum_extract();
}

// Four rows of eight players on the ground 12 to 42 units in front of the camera, half of
// each team, every tool in turn.
void place_players()
{
    local_player_id = PLAYERS;
    for (int i = 0; i < PLAYERS; i++) {
        player_record& p = players[i];
        p = player_record{};
        p.connected = 1;
        p.alive = 1;
        p.team = static_cast<uint8_t>(i % 2);
        p.tool = static_cast<uint8_t>(i % 4);
        p.weapon = static_cast<uint8_t>(i / 4 % 3);
        p.block_color = {200, 120, 40};
        const int x = battle_centre().x - 8 + 10 * (i / 8);
        const int z = battle_centre().z - 10 + 3 * (i % 8);
        p.position = {static_cast<float>(x), ground(x, z) + 1.3f, static_cast<float>(z)};
        p.view_position = p.position;
        p.orientation = {-1.0f, 0.0f, 0.2f};
        p.shown_orientation = p.orientation;
        p.keys = i % 5 == 0 ? KEY_BIT_CROUCH : 0;
        p.velocity = {-0.1f, 0.0f, 0.02f};
        p.walk_time = gamestate_now();
    }
}

// The draws and the finish stay out of line, so that a profiler can collect each alone: with
// llvmpipe rasterising on the calling thread (LP_NUM_THREADS=0) the draw calls hold the vertex
// work and the triangle set-up and binning, the finish the rasterisation.
[[gnu::noinline]] void draw_chunks()
{
    matrix_identity(matrix_model);
    matrix_upload();
    chunk_draw_visible();
}

// As the frame pass draws them: one run of model draws.
[[gnu::noinline]] void draw_players()
{
    kv6_pass_begin();
    for (int i = 0; i < PLAYERS; i++)
        player_render(players[i], i);
    kv6_pass_end();
}

[[gnu::noinline]] void finish_frame()
{
    glFinish();
}

// Triangles (points for the point style) that one call of draw sends on to clipping, a quad
// counting as two; 0 where the GL has no pipeline statistics.
double primitives_of(void (*draw)())
{
    if (!GLEW_ARB_pipeline_statistics_query) {
        draw();
        return 0.0;
    }
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_CLIPPING_INPUT_PRIMITIVES_ARB, query);
    draw();
    glEndQuery(GL_CLIPPING_INPUT_PRIMITIVES_ARB);
    GLuint64 count = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &count);
    glDeleteQueries(1, &query);
    return static_cast<double>(count);
}

struct frame_primitives {
    double chunks = 0.0;
    double players = 0.0;
};

// Styles: 0 shaded cubes, 1 points, 2 shaded cubes with merged faces. The merge setting
// applies to the chunks as well, so the frame of style 2 has merged terrain too.
frame_primitives frame_setup(int style)
{
    start_once();
    const int points = style == 1 ? 1 : 0;
    const int greedy = style == 2 ? 1 : 0;
    if (settings.voxlap_models != points || settings.greedy_meshing != greedy) {
        settings.voxlap_models = points;
        kv6_release_all();
    }
    if (settings.greedy_meshing != greedy) {
        settings.greedy_meshing = greedy;
        mesh_all_chunks();
    }
    set_camera();
    place_players();
    // Geometry and shaders are built on the first draw, which is counted; the timed frames
    // only draw.
    frame_primitives counted;
    counted.chunks = primitives_of(draw_chunks);
    counted.players = primitives_of(draw_players);
    finish_frame();
    return counted;
}

void BM_ChunkObjects(benchmark::State& state)
{
    const frame_primitives counted = frame_setup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_chunks();
        finish_frame();
    }
    state.counters["primitives"] = counted.chunks;
}
BENCHMARK(BM_ChunkObjects)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Players(benchmark::State& state)
{
    const frame_primitives counted = frame_setup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_players();
        finish_frame();
    }
    state.counters["players"] = PLAYERS;
    state.counters["primitives"] = counted.players;
}
BENCHMARK(BM_Players)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same players drawn into the frame after the chunks, as the frame pass does.
void BM_ChunksAndPlayers(benchmark::State& state)
{
    frame_setup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_chunks();
        draw_players();
        finish_frame();
    }
}
BENCHMARK(BM_ChunksAndPlayers)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
