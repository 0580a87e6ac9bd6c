// What players cost a frame: 32 players with their held items drawn in each model style, next
// to the bare chunk objects of the map seen from the same camera: the VXL file named by
// VR_BENCH_MAP, or the generated map. The crowd stands on a clear stretch of land found from
// the map's heights, the camera high behind it looking down, every player in its sight.
// VR_BENCH_PICTURE=PREFIX saves each style's frame as PREFIX_STYLE.ppm. Needs an OpenGL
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

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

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

bool solid_at(glm::vec3 p)
{
    std::shared_lock hold(map_lock);
    return voxel_map_is_solid(&game_map, static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.z)),
                              63 - static_cast<int>(std::floor(p.y)));
}

// The crowd: four rows of eight, ROW_SPACING apart along the view and SEAT_SPACING across it,
// the first row NEAREST_ROW in front of the camera's foot.
constexpr int ROWS = 4;
constexpr int SEATS = PLAYERS / ROWS;
constexpr int ROW_SPACING = 10;
constexpr int SEAT_SPACING = 3;
constexpr int NEAREST_ROW = 12;
// The camera stands this high above the highest ground under it and the crowd, so that it
// looks down over any bump between.
constexpr float CAMERA_HEIGHT = 14.0f;
// Ground whose heights spread more than this under the crowd is no clear area.
constexpr float CLEAR_SPREAD = 6.0f;
constexpr float SIGHT_STEP = 0.25f;
// The sea's surface: the bottom layer of the map.
constexpr float WATER_HEIGHT = 1.0f;

// The camera looks along +x from foot.x; the crowd stands in front of it.
struct battle {
    int foot_x = 256;
    int z = 256;
    float camera_y = 0.0f;
};

glm::ivec2 seat_column(const battle& b, int i)
{
    return {b.foot_x + NEAREST_ROW + ROW_SPACING * (i / SEATS), b.z + SEAT_SPACING * (i % SEATS - SEATS / 2)};
}

glm::vec3 seat_position(const battle& b, int i)
{
    const glm::ivec2 c = seat_column(b, i);
    return {static_cast<float>(c.x), ground(c.x, c.y) + 1.3f, static_cast<float>(c.y)};
}

// The ground under the camera's foot and the crowd, as its lowest and highest heights.
struct ground_span {
    float low = 1e9f;
    float high = -1e9f;
};

ground_span ground_under(const battle& b)
{
    ground_span s;
    const int far_x = b.foot_x + NEAREST_ROW + ROW_SPACING * (ROWS - 1) + 1;
    const int half = SEAT_SPACING * SEATS / 2 + 1;
    for (int x = b.foot_x; x <= far_x; x++)
        for (int z = b.z - half; z <= b.z + half; z++) {
            const float h = ground(x, z);
            s.low = std::min(s.low, h);
            s.high = std::max(s.high, h);
        }
    return s;
}

bool sight_clear(glm::vec3 from, glm::vec3 to)
{
    const float length = glm::length(to - from);
    for (float t = 0.0f; t < length; t += SIGHT_STEP)
        if (solid_at(from + (to - from) * (t / length)))
            return false;
    return true;
}

// Players whose feet and head the camera sees over the terrain.
int players_in_sight(const battle& b)
{
    const glm::vec3 eye(static_cast<float>(b.foot_x), b.camera_y, static_cast<float>(b.z));
    int seen = 0;
    for (int i = 0; i < PLAYERS; i++) {
        const glm::vec3 p = seat_position(b, i);
        seen += sight_clear(eye, p + glm::vec3(0.0f, 0.8f, 0.0f)) && sight_clear(eye, p - glm::vec3(0.0f, 1.0f, 0.0f));
    }
    return seen;
}

// Where the battle is on whatever map is loaded: heights read from the map, the clear land
// nearest the map's centre with every player in the camera's sight; when no area has them all,
// the one that shows the most, and a note of it.
battle find_battle()
{
    struct candidate {
        battle b;
        bool land;
        bool clear;
        int off_centre;
    };
    std::vector<candidate> candidates;
    for (int x = 32; x < 512 - 96; x += 16)
        for (int z = 48; z < 512 - 48; z += 16) {
            battle b{x, z, 0.0f};
            const ground_span s = ground_under(b);
            b.camera_y = s.high + CAMERA_HEIGHT;
            const int centre_x = x + NEAREST_ROW + ROW_SPACING * (ROWS - 1) / 2;
            candidates.push_back({b, s.low > WATER_HEIGHT, s.high - s.low <= CLEAR_SPREAD,
                                  std::abs(centre_x - 256) + std::abs(z - 256)});
        }
    std::stable_sort(candidates.begin(), candidates.end(), [](const candidate& a, const candidate& b) {
        if (a.land != b.land)
            return a.land;
        return a.clear != b.clear ? a.clear : a.off_centre < b.off_centre;
    });
    battle best = candidates.front().b;
    int best_seen = -1;
    for (const candidate& c : candidates) {
        const int seen = players_in_sight(c.b);
        if (seen > best_seen) {
            best = c.b;
            best_seen = seen;
        }
        if (seen == PLAYERS)
            break;
    }
    if (best_seen < PLAYERS)
        std::fprintf(stderr, "only %d of %d players are in sight on this map\n", best_seen, PLAYERS);
    return best;
}

const battle& the_battle()
{
    static const battle b = find_battle();
    return b;
}

// Looking along +x and down at the middle of the crowd.
void set_camera()
{
    // First person: no name tags over the players (the local slot is none of them).
    camera_mode = CAMERA_FIRST_PERSON;
    const battle& b = the_battle();
    camera_position = {static_cast<float>(b.foot_x), b.camera_y, static_cast<float>(b.z)};
    const glm::vec3 middle = (seat_position(b, 0) + seat_position(b, PLAYERS - 1)) * 0.5f;
    const glm::vec3 d = glm::normalize(middle - camera_position);
    camera_rot_x = std::acos(d.y);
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

// The crowd on the ground in front of the camera, half of each team, every tool in turn.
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
        p.position = seat_position(the_battle(), i);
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

const char* const STYLE_NAMES[] = {"cubes", "points", "greedy-cubes"};

// With VR_BENCH_PICTURE=PREFIX set, the frame of each style is saved to PREFIX_STYLE.ppm, so
// that one can see that every player is in view on the map in use.
void save_picture(int style)
{
    const char* prefix = std::getenv("VR_BENCH_PICTURE");
    if (!prefix || !*prefix)
        return;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_chunks();
    draw_players();
    finish_frame();
    const int w = settings.xres, h = settings.yres;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(w) * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    const std::string path = std::string(prefix) + "_" + STYLE_NAMES[style] + ".ppm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    // GL rows run bottom up.
    for (int y = h - 1; y >= 0; y--)
        std::fwrite(pixels.data() + static_cast<std::size_t>(y) * w * 3, 1, static_cast<std::size_t>(w) * 3, f);
    std::fclose(f);
}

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
    save_picture(style);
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
