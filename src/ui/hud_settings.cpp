#include "ui/hud_settings.h"

#include "base/config.h"
#include "ui/hud.h"
#include "ui/hud_serverlist.h"
#include "base/keybindings.h"
#include "audio/sound.h"
#include "platform/window.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr ui_color TEXT_NORMAL{230, 230, 230, 255};
constexpr ui_color TEXT_CAPTURING{255, 0, 0, 255};

constexpr const char* HELP_TEXT =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can also drag on "
    "a container to modify its value relative to its current one.\n\nWhen finished click [Apply changes] so that "
    "your settings are not lost.";

// A choice caption is cut to this many characters.
constexpr std::size_t CHOICE_TEXT_BYTES = 64;

constexpr std::size_t NO_CAPTURE = static_cast<std::size_t>(-1);

ui_context settings_context;
ui_context controls_context;

// The binding (index into key_bindings) whose next key press becomes its key.
std::size_t capture_target = NO_CAPTURE;

// The sliders and number fields of integer entries work on a float of their own: its
// address is the control's id, and it keeps the fraction of a drag that the integer loses,
// so that slow mouse travel still moves the value. Indexed like settings_table.
std::vector<float> integer_editors;
std::vector<float> feedback_editors;  // the same for feedback_settings_table
std::vector<float> demo_editors;      // and for demo_settings_table

void set_text_color(ui_context& ctx, ui_color color)
{
    ctx.style.colors[UI_COLOR_TEXT] = color;
}

// The shared frame: the "Main" window, the tab row and the "Content" panel filling the rest.
// Returns the clicked tab through `tab`; false when the window is closed.
bool begin_content(ui_context& ctx, int width, int height, menu_tab current, int& tab)
{
    if (!menu_begin_main(ctx, width, height))
        return false;
    tab = menu_tab_row(ctx, current);
    ui_layout_row(ctx, {-1}, -1);
    ui_begin_panel(ctx, "Content");
    return true;
}

void end_content(ui_context& ctx)
{
    ui_end_panel(ctx);
    ui_end_window(ctx);
}

int panel_width(ui_context& ctx)
{
    return ui_current_container(ctx)->body.w;
}

void entry_row(ui_context& ctx, int pw)
{
    ui_layout_row(ctx, {static_cast<int>(0.65f * pw), static_cast<int>(-0.05f * pw), -1}, 0);
}

// The help cell: a "?" that opens a popup "Help" with the text, which the caller's pushed id
// keeps apart from the other rows' popups.
void help_cell(ui_context& ctx, std::string_view text)
{
    if (text.empty()) {
        ui_layout_next(ctx);
        return;
    }
    if (ui_button(ctx, "?") & UI_RES_SUBMIT)
        ui_open_popup(ctx, "Help");
    if (ui_begin_popup(ctx, "Help")) {
        ui_layout_row(ctx, {ctx.text_width(text)}, 0);
        ui_label(ctx, text);
        ui_end_popup(ctx);
    }
}

// --- the settings form ---

// The highest index whose named value is at most the value; 0 when none is.
int choice_index(const setting_entry& e, int value)
{
    int index = 0;
    for (int i = 0; i < e.choice_count; i++)
        if (e.choices[i] <= value)
            index = i;
    return index;
}

void choice_editor(ui_context& ctx, const setting_entry& e, float& index)
{
    int& value = *static_cast<int*>(e.value);
    if (e.choices[std::lround(index)] != value)
        index = static_cast<float>(choice_index(e, value));
    if (ui_slider(ctx, index, 0.0f, static_cast<float>(e.choice_count - 1), "") & UI_RES_CHANGE)
        value = e.choices[std::lround(index)];
    if (e.format_choice) {
        const int shown = static_cast<int>(std::lround(index));
        char caption[CHOICE_TEXT_BYTES];
        e.format_choice(caption, sizeof caption, e.choices[shown], shown);
        ui_draw_control_text(ctx, caption, ctx.last_rect, UI_COLOR_TEXT, UI_OPT_ALIGN_CENTER);
    }
}

void integer_editor(ui_context& ctx, const setting_entry& e, float& editor)
{
    int& value = *static_cast<int*>(e.value);
    if (e.min == 0 && e.max == 1) {
        ui_checkbox(ctx, "", value);
        return;
    }
    if (e.choice_count > 0) {
        choice_editor(ctx, e, editor);
        return;
    }
    if (std::lround(editor) != value)
        editor = static_cast<float>(value);
    if (e.max == SETTING_UNBOUNDED) {
        if (ui_number(ctx, editor, 1.0f, "%.0f") & UI_RES_CHANGE)
            value = editor > 0 ? static_cast<int>(std::lround(editor)) : 0;
    } else if (ui_slider(ctx, editor, static_cast<float>(e.min), static_cast<float>(e.max), "%.0f") &
               UI_RES_CHANGE) {
        value = static_cast<int>(std::lround(editor));
    }
}

void real_editor(ui_context& ctx, const setting_entry& e)
{
    float& value = *static_cast<float*>(e.value);
    if (e.max == SETTING_UNBOUNDED) {
        ui_number(ctx, value, 0.1f, "%.2f");
        value = std::max(value, static_cast<float>(e.min));
    } else {
        ui_slider(ctx, value, static_cast<float>(e.min), static_cast<float>(e.max), "%.2f");
    }
}

void setting_row(ui_context& ctx, const setting_entry& e, float& editor)
{
    ui_push_id(ctx, e.label);
    ui_label(ctx, e.label);
    switch (e.type) {
    case SETTING_INT:
        integer_editor(ctx, e, editor);
        break;
    case SETTING_FLOAT:
        real_editor(ctx, e);
        break;
    default:
        ui_textbox(ctx, std::span<char>(static_cast<char*>(e.value), static_cast<std::size_t>(e.max) + 1));
        break;
    }
    help_cell(ctx, e.help);
    ui_pop_id(ctx);
}

// The rows of one group and its "Apply changes" button, which applies every group's edits.
// The group's name keeps its button apart from the other groups'.
bool setting_group(ui_context& ctx, const char* name, std::span<const setting_entry> table,
                   std::vector<float>& editors)
{
    bool apply = false;
    if (ui_header(ctx, name, UI_OPT_EXPANDED) & UI_RES_ACTIVE) {
        editors.resize(table.size());
        entry_row(ctx, panel_width(ctx));
        for (std::size_t i = 0; i < table.size(); i++)
            setting_row(ctx, table[i], editors[i]);
        ui_layout_next(ctx);
        ui_push_id(ctx, name);
        apply = ui_button(ctx, "Apply changes") & UI_RES_SUBMIT;
        ui_pop_id(ctx);
    }
    return apply;
}

bool settings_form(ui_context& ctx)
{
    bool apply = setting_group(ctx, "All settings", settings_table, integer_editors);
    apply = setting_group(ctx, "Feedback in the fight", feedback_settings_table, feedback_editors) || apply;
    apply = setting_group(ctx, "Demos", demo_settings_table, demo_editors) || apply;
    if (ui_header(ctx, "Help", UI_OPT_EXPANDED) & UI_RES_ACTIVE) {
        ui_layout_row(ctx, {-1}, 0);
        ui_text(ctx, HELP_TEXT);
    }
    return apply;
}

void settings_enter()
{
    settings_edit = settings;
}

void run_tab(int tab)
{
    if (tab == MENU_TAB_SERVERS)
        hud_change(&hud_serverlist);
    else if (tab == MENU_TAB_SETTINGS)
        hud_change(&hud_settings);
    else if (tab == MENU_TAB_CONTROLS)
        hud_change(&hud_controls);
}

void settings_render(ui_context* ctx, float, float)
{
    menu_draw_background();
    const settings_request request = settings_build(*ctx, settings.xres, settings.yres);
    if (request.apply)
        settings_apply();
    run_tab(request.tab);
}

// --- the controls list ---

void binding_row(ui_context& ctx, std::size_t index, int pw)
{
    key_binding& b = key_bindings[index];
    ui_push_id(ctx, b.display);
    const bool changed = b.key != b.default_key;
    if (changed)
        ui_layout_row(ctx,
                      {static_cast<int>(0.65f * pw), static_cast<int>(1.5f * ctx.text_width("Reset")),
                       static_cast<int>(-0.05f * pw), -1},
                      0);
    else
        entry_row(ctx, pw);
    ui_label(ctx, b.display);
    if (changed && (ui_button(ctx, "Reset") & UI_RES_SUBMIT)) {
        b.key = b.default_key;
        config_save();
    }
    const bool capturing = capture_target == index;
    if (capturing)
        set_text_color(ctx, TEXT_CAPTURING);
    const int clicked = ui_button(ctx, window_key_name(b.key)) & UI_RES_SUBMIT;
    set_text_color(ctx, TEXT_NORMAL);
    if (clicked)
        capture_target = capturing ? NO_CAPTURE : index;
    help_cell(ctx, b.name);
    ui_pop_id(ctx);
}

void controls_list(ui_context& ctx)
{
    const int pw = panel_width(ctx);
    const char* category = nullptr;
    bool expanded = false;
    for (std::size_t i = 0; i < key_bindings.size(); i++) {
        const key_binding& b = key_bindings[i];
        if (!b.display[0])
            continue;
        if (!category || std::string_view(category) != b.category) {
            category = b.category;
            expanded = ui_header(ctx, category, UI_OPT_EXPANDED) & UI_RES_ACTIVE;
        }
        if (expanded)
            binding_row(ctx, i, pw);
    }
}

void controls_enter()
{
    capture_target = NO_CAPTURE;
}

// Whatever the action: the press of the captured key ends the capture, and its release then
// finds nothing to do.
void controls_keyboard(int, int, int, int key)
{
    if (capture_target == NO_CAPTURE)
        return;
    if (capture_target < key_bindings.size())
        key_bindings[capture_target].key = key;
    capture_target = NO_CAPTURE;
    config_save();
}

void controls_render(ui_context* ctx, float, float)
{
    menu_draw_background();
    run_tab(controls_build(*ctx, settings.xres, settings.yres));
}

} // namespace

settings_request settings_build(ui_context& ctx, int width, int height)
{
    settings_request request;
    if (!begin_content(ctx, width, height, MENU_TAB_SETTINGS, request.tab))
        return request;
    request.apply = settings_form(ctx);
    end_content(ctx);
    return request;
}

void settings_apply()
{
    settings = settings_edit;
    window_apply_settings();
    if (sound_enabled)
        sound_set_volume(settings.volume);
    config_save();
}

int controls_build(ui_context& ctx, int width, int height)
{
    int tab = -1;
    if (!begin_content(ctx, width, height, MENU_TAB_CONTROLS, tab))
        return tab;
    controls_list(ctx);
    end_content(ctx);
    return tab;
}

void hud_settings_init()
{
    hud_settings.init = settings_enter;
    hud_settings.render_2D = settings_render;
    hud_settings.ui_images = menu_standard_images;
    hud_settings.ctx = &settings_context;

    hud_controls.init = controls_enter;
    hud_controls.render_2D = controls_render;
    hud_controls.input_keyboard = controls_keyboard;
    hud_controls.ui_images = menu_standard_images;
    hud_controls.ctx = &controls_context;
}
