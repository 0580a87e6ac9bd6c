// The whole frame pass on a generated map at 800 x 600, next to a bare loop that only clears
// and draws the same chunk objects. Needs a display (run it under Xvfb) and is started from
// the build folder so that it finds the run folder's assets, as scripts/bench_frame.sh does.
#include <benchmark/benchmark.h>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "hud.h"
#include "main.h"
#include "mapgen.h"
#include "matrix.h"
#include "render.h"
#include "window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

bool all_chunks_drawn()
{
    for (const chunk& c : chunks)
        if (!c.created)
            return false;
    return true;
}

// The client's start-up with the generated map opened as a local map, then frames until
// every chunk has been meshed and uploaded.
void start_client_once()
{
    static const bool started = [] {
        if (chdir("run") != 0) {
            std::fprintf(stderr, "run folder not found: start the benchmark from the build folder\n");
            std::exit(1);
        }
        settings_set_defaults(settings);
        config_reload();
        settings.xres = 800;
        settings.yres = 600;
        settings.vsync = 0;
        window_create();
        game_init();
        glfwSwapInterval(0);
        const std::vector<uint8_t> bytes = mapgen_generate(1);
        const std::string path = "/tmp/bench_frame_map.vxl";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        game_open_local_map(path.c_str());
        hud_change(&hud_ingame);
        for (int frame = 0; frame < 2000 && !all_chunks_drawn(); frame++) {
            render_frame();
            glfwSwapBuffers(main_window);
            glfwPollEvents();
        }
        return all_chunks_drawn();
    }();
    if (!started)
        std::abort();
}

void BM_frame_pass(benchmark::State& state)
{
    start_client_once();
    for (auto _ : state) {
        render_frame();
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_frame_pass)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// Only what no frame can do without: clear, the same projection and view, the chunks.
void BM_bare_chunk_loop(benchmark::State& state)
{
    start_client_once();
    for (auto _ : state) {
        glEnable(GL_DEPTH_TEST);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_identity(matrix_projection);
        matrix_perspective(matrix_projection, settings.camera_fov / 180.0f * 3.14159265f, 800.0f / 600.0f, 0.1f,
                           settings.render_distance + 64.0f);
        matrix_upload_p();
        matrix_identity(matrix_view);
        camera_view_matrix();
        matrix_identity(matrix_model);
        matrix_upload();
        frustum_extract();
        chunk_draw_visible();
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_bare_chunk_loop)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

} // namespace
