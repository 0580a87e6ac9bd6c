/*
 * Times the building of one immediate-mode UI frame on the CPU, with nothing drawn. The context
 * lives across iterations while the whole table is declared again in each, between ui_begin and
 * ui_end. Fixed text metrics stand in for a font, so no window or GL context is needed.
 */
#include "ui/microui.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// One frame of a browser-like table: a window, a scrolled panel and rows of six cells
// under an id per row, of which only the first few dozen are visible.
void BM_ui_frame_server_table(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < rows; ++i)
        names.push_back("vxr://192.168.0." + std::to_string(i) + ":32887 server name " + std::to_string(i));
    ui_context ctx;
    ctx.text_width = [](std::string_view text) { return 8 * static_cast<int>(text.size()); };
    ctx.text_height = [] { return 16; };
    // Inside the window, which spans x 100 to 700 and y 0 to 600.
    ui_input_mouse_move(ctx, 400, 300);
    for (auto _ : state) {
        ui_begin(ctx);
        if (ui_begin_window(ctx, "Main", {100, 0, 600, 600}, UI_OPT_NO_TITLE | UI_OPT_NO_RESIZE | UI_OPT_NO_FRAME)) {
            ui_layout_row(ctx, {-1}, -1);
            ui_begin_panel(ctx, "Servers");
            const int pw = ui_current_container(ctx)->body.w;
            for (const std::string& name : names) {
                // The rows repeat labels such as "island", so the row's unique name keeps their
                // ids apart.
                ui_push_id(ctx, name);
                // Integer shares of the panel's width: a pw of 580 gives 69, 20, 174, 127 and 63,
                // and -1 stretches the last cell to the right edge.
                ui_layout_row(ctx, {pw * 12 / 100, 20, pw * 30 / 100, pw * 22 / 100, pw * 11 / 100, -1}, 0);
                ui_button(ctx, "5/12", 0, UI_OPT_NO_FRAME | UI_OPT_ALIGN_CENTER);
                ui_button(ctx, "", 70, UI_OPT_NO_FRAME);
                ui_button(ctx, name, 0, UI_OPT_NO_FRAME);
                ui_button(ctx, "island", 0, UI_OPT_NO_FRAME);
                ui_button(ctx, "ctf", 0, UI_OPT_NO_FRAME | UI_OPT_ALIGN_CENTER);
                ui_button(ctx, "85ms", 0, UI_OPT_NO_FRAME | UI_OPT_ALIGN_CENTER);
                ui_pop_id(ctx);
            }
            ui_end_panel(ctx);
            ui_end_window(ctx);
        }
        ui_end(ctx);
        benchmark::DoNotOptimize(ui_commands(ctx).data());
    }
    // Size of the last frame's command list.
    state.counters["commands"] = static_cast<double>(ui_commands(ctx).size());
}
BENCHMARK(BM_ui_frame_server_table)->Arg(50)->Arg(1000);

} // namespace
