// The HUD's share of a frame at 800 x 600 on a generated map: the whole frame with a full
// scoreboard, the big map and a full chat, next to the same frame with the HUD hidden, and the
// HUD's 2D layer alone over the last frame drawn. Needs a display (run it under Xvfb) and is
// started from the build folder so that it finds the run folder's assets.
// Each timed frame is one call of world_frame or hud_layer_frame, so that a callgrind run
// (LP_NUM_THREADS=0 puts llvmpipe's rasteriser on this thread) gives the instructions of one
// frame as the inclusive cost of that function over its number of calls.
#include <benchmark/benchmark.h>

#include "client_fixture.h"

#include "base/config.h"
#include "world/gamestate.h"
#include "ui/hud.h"
#include "base/keybindings.h"
#include "render/render.h"

#include <GL/glew.h>

#include <cstdio>

namespace {

// Every slot taken, a name and a score each, spread over both teams and the spectators.
void fill_server()
{
    for (int id = 0; id < PLAYER_COUNT; id++) {
        player_record& p = players[id];
        std::snprintf(p.name.data(), p.name.size(), "Player%03i", id);
        p.connected = 1;
        p.alive = id % 5 != 0;
        p.team = id % 3 == 2 ? TEAM_SPECTATOR : static_cast<uint8_t>(id % 3);
        p.score = (id * 37) % 50;
        p.position = {static_cast<float>(id * 2), 40.0f, static_cast<float>(512 - id * 2)};
        p.orientation = {1, 0, 0};
    }
    teams[0].color = {44, 117, 179};
    teams[1].color = {137, 179, 44};
}

void fill_chat()
{
    for (int line = 0; line < CHANNEL_LINES; line++) {
        chat_add(CHANNEL_CHAT, TEXT_WHITE, "Player042: a chat line long enough to take most of the width");
        chat_add(CHANNEL_KILLFEED, TEXT_RED, "Player007 killed Player013 (Headshot)");
    }
}

void start_client_once()
{
    client_fixture::hooks hooks;
    hooks.adjust_settings = [] {
        settings.show_fps = 1;
        settings.chat_shadow = 1;
    };
    hooks.after_map = [] {
        fill_server();
        fill_chat();
    };
    client_fixture::start_once("/tmp/bench_hud_map.vxl", hooks);
}

// The HUD's costly pieces, shown over its base (health, tools, palette, minimap, frame counter).
enum hud_piece { PIECE_SCOREBOARD = 1, PIECE_BIG_MAP = 2, PIECE_CHAT = 4, PIECES_ALL = 7 };

int shown_pieces = PIECES_ALL;

void show_hud(bool shown, int pieces = PIECES_ALL)
{
    start_client_once();
    shown_pieces = pieces;
    key_state[BINDING_VIEW_SCORE] = pieces & PIECE_SCOREBOARD ? 1 : 0;
    key_state[BINDING_VIEW_MAP] = pieces & PIECE_BIG_MAP ? 1 : 0;
    key_state[BINDING_HIDE_HUD] = shown ? 0 : 1;
}

// The lines fade after ten seconds: shown ones are kept young, hidden ones a minute old.
void keep_chat_young()
{
    const float time = gamestate_now() - (shown_pieces & PIECE_CHAT ? 0.0f : 60.0f);
    for (auto& channel : text_channel)
        for (text_line& line : channel)
            line.time = time;
}

__attribute__((noinline)) void world_frame()
{
    keep_chat_young();
    game_draw_frame();
    glFinish();
}

__attribute__((noinline)) void hud_layer_frame()
{
    keep_chat_young();
    hud_frame(settings.xres / 800.0f, settings.yres / 600.0f);
    glFinish();
}

void run_frames(benchmark::State& state, bool hud_shown)
{
    show_hud(hud_shown);
    for (auto _ : state)
        world_frame();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_frame_with_full_hud(benchmark::State& state)
{
    run_frames(state, true);
}
BENCHMARK(BM_frame_with_full_hud)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_frame_with_hud_hidden(benchmark::State& state)
{
    run_frames(state, false);
}
BENCHMARK(BM_frame_with_hud_hidden)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The argument says which pieces are shown (a sum of hud_piece values): PIECES_ALL is the frame
// of the goal, the others split its cost.
void BM_hud_layer_alone(benchmark::State& state)
{
    show_hud(true, static_cast<int>(state.range(0)));
    game_draw_frame();
    // The world just drawn is rasterised here, not in the first timed frame.
    glFinish();
    render_2d_projection();
    for (auto _ : state)
        hud_layer_frame();
}
BENCHMARK(BM_hud_layer_alone)
    ->ArgName("pieces")
    ->Arg(PIECES_ALL)
    ->Arg(0)
    ->Arg(PIECE_SCOREBOARD)
    ->Arg(PIECE_BIG_MAP)
    ->Arg(PIECE_CHAT)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

} // namespace
