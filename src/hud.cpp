/*
 * Holds the screen records and switches between them. Each change releases the toggle keys, makes
 * the new screen current, rebuilds its UI context if it has one and then calls its init. A text
 * measure must be set before a screen with a context is entered, or the program exits.
 */
#include "hud.h"

#include "config.h"
#include "keybindings.h"
#include "log.h"

#include <cmath>
#include <cstdlib>

hud hud_ingame{.render_world = true};
hud hud_serverlist{};
hud hud_settings{};
hud hud_controls{};

hud* hud_active = &hud_serverlist;

namespace {

hud_text_length_fn text_length = nullptr;

// The menus' own colours over the kit's default style.
constexpr ui_color BUTTON_HOVER{95, 95, 70, 255};
constexpr ui_color PANEL_BACKGROUND{10, 10, 10, 192};
constexpr ui_color SCROLL_THUMB{128, 128, 128, 255};

void reset_context(ui_context& ctx)
{
    if (!text_length) {
        log_fatal("hud_change: no text measure set for the menus");
        std::exit(1);
    }
    ui_init(ctx);
    // Measured at the size of the moment, so a resized window is measured right.
    ctx.text_width = [](std::string_view text) {
        return static_cast<int>(std::ceil(text_length(static_cast<float>(hud_menu_text_size()), text)));
    };
    ctx.text_height = [] { return hud_menu_text_size(); };
    ctx.style.colors[UI_COLOR_BUTTON_HOVER] = BUTTON_HOVER;
    ctx.style.colors[UI_COLOR_PANEL_BG] = PANEL_BACKGROUND;
    ctx.style.colors[UI_COLOR_SCROLL_THUMB] = SCROLL_THUMB;
}

} // namespace

void hud_set_text_length(hud_text_length_fn length)
{
    text_length = length;
}

int hud_menu_text_size()
{
    // The size is 16 at a height of 600 and grows in proportion: 1080 gives 28.8, rounded to 29.
    return static_cast<int>(std::lround(16.0f * static_cast<float>(settings.yres) / 600.0f));
}

void hud_change(hud* screen)
{
    for (const key_binding& binding : key_bindings)
        if (binding.toggle)
            key_state[binding.id] = 0;
    // Set before init runs, so init already sees its own screen as current and its context freshly
    // reset.
    hud_active = screen;
    if (screen->ctx)
        reset_context(*screen->ctx);
    if (screen->init)
        screen->init();
}

void hud_ui_scale_style(ui_context& ctx, float scaley)
{
    ui_style& style = ctx.style;
    // At scale 1 the padding is 5, and at scale 2 it is 15; the cast drops any fraction.
    style.padding = static_cast<int>(10.0f * scaley - 5.0f);
    style.spacing = static_cast<int>(8.0f * scaley - 4.0f);
    style.title_height = static_cast<int>(48.0f * scaley - 24.0f);
    style.scrollbar_size = static_cast<int>(12.0f * scaley);
    style.thumb_size = static_cast<int>(8.0f * scaley);
}
