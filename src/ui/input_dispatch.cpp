#include "ui/input_dispatch.h"

#include "base/keybindings.h"
#include "ui/chat.h"
#include "ui/hud.h"
#include "ui/microui.h"
#include "world/gamestate.h"
#include "world/voxelmap.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The UI kit's flag for each of the window's button numbers: left, middle, right.
constexpr int UI_BUTTON_FLAGS[3] = {UI_MOUSE_LEFT, UI_MOUSE_MIDDLE, UI_MOUSE_RIGHT};

// The screens' keyboard slot takes the window's action; the bindings count press first.
int binding_action(int window_action)
{
    constexpr int table[] = {KEY_RELEASE, KEY_PRESS, KEY_REPEAT};
    return window_action >= WINDOW_RELEASE && window_action <= WINDOW_REPEAT ? table[window_action] : -1;
}

ui_context* active_ui()
{
    return hud_active->ctx;
}

// --- application keys ---

// The block-physics thread and the mesh workers read the map meanwhile; writing needs the
// reader side only.
void save_map()
{
    char name[64];
    std::snprintf(name, sizeof name, "vxl/%ld.vxl", static_cast<long>(time(nullptr)));
    int error = 0;
    {
        std::shared_lock hold(map_lock);
        voxel_map_write_file(&game_map, name, &error);
    }
    if (error)
        chat_add(CHANNEL_CHAT, TEXT_RED, std::string("Could not save map as ") + name + ": " + std::strerror(error));
    else
        chat_add(CHANNEL_CHAT, TEXT_RED, std::string("Saved map as ") + name);
}

void save_screenshot()
{
    const window_screenshot_result shot = window_screenshot();
    if (shot.path.empty())
        return;
    if (shot.failure.empty())
        chat_add(CHANNEL_CHAT, TEXT_RED, "Saved screenshot as " + shot.path);
    else
        chat_add(CHANNEL_CHAT, TEXT_RED, "Could not save screenshot as " + shot.path + ": " + shot.failure);
}

void press_binding(int id)
{
    const key_binding* binding = key_binding_find(id);
    if (!binding)
        return;
    if (binding->toggle) {
        if (!chat_typing)
            key_state[id] = !key_state[id];
    } else {
        key_state[id] = 1;
    }

    switch (id) {
    case BINDING_FULLSCREEN:
        window_toggle_fullscreen();
        break;
    case BINDING_SCREENSHOT:
        save_screenshot();
        break;
    case BINDING_SAVE_MAP:
        save_map();
        break;
    default:
        break;
    }
}

void release_binding(int id)
{
    const key_binding* binding = key_binding_find(id);
    if (binding && !binding->toggle)
        key_state[id] = 0;
}

// Enter, Backspace and Shift also drive the UI kit's own keys, whose repeats press them
// again; Control + V pastes into the kit.
void binding_event(int id, int action, int ctrl)
{
    ui_context* ctx = active_ui();
    const int ui_key = id == BINDING_ENTER       ? UI_KEY_RETURN
                       : id == BINDING_BACKSPACE ? UI_KEY_BACKSPACE
                       : id == BINDING_SHIFT     ? UI_KEY_SHIFT
                                                 : 0;
    if (ctx && ui_key) {
        if (action == KEY_RELEASE)
            ui_input_key_up(*ctx, ui_key);
        else
            ui_input_key_down(*ctx, ui_key);
    } else if (ctx && id == BINDING_PASTE && action == KEY_PRESS && ctrl) {
        if (const char* clipboard = window_clipboard())
            ui_input_text(*ctx, clipboard);
    }

    if (action == KEY_PRESS)
        press_binding(id);
    else if (action == KEY_RELEASE)
        release_binding(id);
}

void screen_keyboard(int binding, int action, int ctrl, int key)
{
    if (hud_active->input_keyboard)
        hud_active->input_keyboard(binding, action, ctrl, key);
}

// --- receivers ---

// A key bound to several ids acts for each in the table's order; an unbound key reaches
// the screen as binding 0.
void on_key(int key, int action, int ctrl)
{
    std::vector<int> ids;
    for (const key_binding& binding : key_bindings)
        if (binding.key == key)
            ids.push_back(binding.id);

    if (ids.empty()) {
        screen_keyboard(0, action, ctrl, key);
        return;
    }
    for (const int id : ids) {
        binding_event(id, binding_action(action), ctrl);
        screen_keyboard(id, action, ctrl, key);
    }
}

void on_character(unsigned codepoint)
{
    const char byte = static_cast<char>(codepoint & 0xFF);
    if (ui_context* ctx = active_ui())
        ui_input_text(*ctx, std::string_view(&byte, 1));
    if (chat_typing)
        chat_input_char(codepoint);
}

void on_mouse_button(double x, double y, int button, int action, int ctrl)
{
    if (hud_active->input_mouseclick)
        hud_active->input_mouseclick(x, y, button, action, ctrl);
    if (ui_context* ctx = active_ui()) {
        if (action == 0)
            ui_input_mouse_down(*ctx, static_cast<int>(x), static_cast<int>(y), UI_BUTTON_FLAGS[button]);
        else
            ui_input_mouse_up(*ctx, static_cast<int>(x), static_cast<int>(y), UI_BUTTON_FLAGS[button]);
    }
}

void on_cursor_moved(double x, double y)
{
    if (hud_active->input_mouselocation)
        hud_active->input_mouselocation(x, y);
    if (ui_context* ctx = active_ui())
        ui_input_mouse_move(*ctx, static_cast<int>(x), static_cast<int>(y));
}

void on_scroll(double xoffset, double yoffset)
{
    if (hud_active->input_mousescroll)
        hud_active->input_mousescroll(yoffset);
    if (ui_context* ctx = active_ui())
        ui_input_scroll(*ctx, static_cast<int>(-50 * xoffset), static_cast<int>(-50 * yoffset));
}

// The screen hears a pad's binding in the bindings' own codes (0 press, 1 release), not in
// the window library's that a key brings.
void on_pad_binding(int id, bool pressed)
{
    binding_event(id, pressed ? KEY_PRESS : KEY_RELEASE, 0);
    screen_keyboard(id, pressed ? 0 : 1, 0, 0);
}

void on_pad_mouse_button(int button, int action)
{
    double x = 0, y = 0;
    window_cursor_position(x, y);
    if (hud_active->input_mouseclick)
        hud_active->input_mouseclick(x, y, button, action, 0);
    ui_context* ctx = active_ui();
    if (!ctx || button < 0 || button > 2)
        return;
    // The UI keeps its own idea of where the pointer is; only the button changes here.
    if (action != 1)
        ui_input_mouse_down(*ctx, ctx->mouse_pos.x, ctx->mouse_pos.y, UI_BUTTON_FLAGS[button]);
    else
        ui_input_mouse_up(*ctx, ctx->mouse_pos.x, ctx->mouse_pos.y, UI_BUTTON_FLAGS[button]);
}

} // namespace

window_input input_dispatch_receivers()
{
    return {
        .key = on_key,
        .character = on_character,
        .mouse_button = on_mouse_button,
        .cursor_moved = on_cursor_moved,
        .scroll = on_scroll,
        .pad_binding = on_pad_binding,
        .pad_mouse_button = on_pad_mouse_button,
    };
}

void input_dispatch_install()
{
    window_set_input(input_dispatch_receivers());
    chat_set_clipboard_source(window_clipboard);
}
