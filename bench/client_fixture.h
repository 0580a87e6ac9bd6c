// Client start-up for the benchmarks that draw real frames: the run folder, the settings at
// 800 x 600 without vsync, the window, the game and the benchmark map (generated, or the file
// VR_BENCH_MAP names) opened as a local map.
// Main thread only; the client's own globals hold everything it starts.
#pragma once

#include "render/chunk.h"
#include "base/config.h"
#include "ui/hud.h"
#include "app/main.h"
#include "bench_map.h"
#include "render/render.h"
#include "platform/window.h"
#include "ui/input_dispatch.h"

// GLEW must come before any other OpenGL header.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace client_fixture {

// Frames are drawn until every chunk has a mesh; a map this size needs far fewer.
constexpr int MAX_START_FRAMES = 2000;

struct hooks {
    std::function<void()> adjust_settings; // after the defaults and config.ini, before the window
    std::function<void()> after_map;       // once the map is open, before the first frame
};

inline bool all_chunks_drawn()
{
    for (const chunk& c : chunks)
        if (!c.created)
            return false;
    return true;
}

inline void write_bench_map(const std::string& path)
{
    const std::vector<uint8_t>& bytes = bench_map::bytes(1);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

// Starts the client once per process; later calls return at once. Aborts when the map's
// chunks never all arrive, since every figure after that would be meaningless.
inline void start_once(const std::string& map_path, const hooks& with = {})
{
    static const bool started = [&] {
        if (chdir("run") != 0) {
            std::fprintf(stderr, "run folder not found: start the benchmark from the build folder\n");
            std::exit(1);
        }
        settings_set_defaults(settings);
        config_reload();
        settings.xres = 800;
        settings.yres = 600;
        settings.vsync = 0;
        if (with.adjust_settings)
            with.adjust_settings();
        window_create();
        // The window's events reach the screens as in the client; without them the start-up
        // frames would leave the view elsewhere than the game's.
        input_dispatch_install();
        game_init();
        glfwSwapInterval(0);
        write_bench_map(map_path);
        game_open_local_map(map_path.c_str());
        hud_change(&hud_ingame);
        if (with.after_map)
            with.after_map();
        for (int frame = 0; frame < MAX_START_FRAMES && !all_chunks_drawn(); frame++) {
            game_draw_frame();
            window_swap_buffers();
            glfwPollEvents();
        }
        return all_chunks_drawn();
    }();
    if (!started)
        std::abort();
}

} // namespace client_fixture
