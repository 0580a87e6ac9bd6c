/*
 * Switches between screens and draws the 2D layer of the active one. hud_change prepares a
 * screen's UI context and runs its init; hud_frame then lets the screen build its interface
 * between ui_begin and ui_end and replays the resulting commands through OpenGL. Screens with a
 * context need hud_set_text_length to have been called before hud_change, or the program exits.
 * The kit's rectangles are flipped vertically on the way to the 2D pass, and the window size is
 * read from settings at each use.
 */
#include "ui/hud.h"

#include "base/config.h"
#include "render/font.h"
#include "ui/hud_serverlist.h"
#include "base/keybindings.h"
#include "base/log.h"
#include "render/texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

hud hud_ingame{.render_world = true};
hud hud_serverlist{};
hud hud_settings{};
hud hud_controls{};

// Lets hud_frame read a screen before the first hud_change, but the browser's context reset and
// init still happen only through that call.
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
        // Rounded up, so the kit never reserves less than the measured width.
        return static_cast<int>(std::ceil(text_length(static_cast<float>(hud_menu_text_size()), text)));
    };
    ctx.text_height = [] { return hud_menu_text_size(); };
    // The colours must follow ui_init, which sets up the default style they replace.
    ctx.style.colors[UI_COLOR_BUTTON_HOVER] = BUTTON_HOVER;
    ctx.style.colors[UI_COLOR_PANEL_BG] = PANEL_BACKGROUND;
    ctx.style.colors[UI_COLOR_SCROLL_THUMB] = SCROLL_THUMB;
}

// --- drawing the command list ---

// The kit measures from the top-left corner; the 2D pass counts from the bottom-left.
int flip_y(int y)
{
    return settings.yres - y;
}

void draw_clip(const ui_rect& r)
{
    if (r == UI_UNCLIPPED) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }
    glEnable(GL_SCISSOR_TEST);
    // glScissor wants the lower-left corner, so the bottom edge is flipped: with yres 600, y 100
    // and h 50 the box starts at 450 and reaches up to 500.
    glScissor(r.x, flip_y(r.y + r.h), r.w, r.h);
}

// A flag is as wide as the icon's square and two thirds as high, a sixth of the square
// below its top.
void draw_flag(const ui_command& c)
{
    const flag_cell cell = flag_atlas_cell(c.icon);
    // A 60 by 30 rectangle gives side 30: the flag starts 15 from the left and about 5 from the
    // top, and is about 20 high.
    const float side = static_cast<float>(std::min(c.rect.w, c.rect.h));
    const float x = c.rect.x + (c.rect.w - side) / 2.0f;
    const float top = c.rect.y + (c.rect.h - side) / 2.0f + 0.167f * side;
    glColor4ub(c.color.r, c.color.g, c.color.b, c.color.a);
    texture_draw_sector(texture_ui_flags, x, settings.yres - top, side, 0.667f * side, cell.u, cell.v, cell.du,
                        cell.dv);
}

void draw_icon(const ui_command& c)
{
    if (c.icon >= FLAG_UNKNOWN_ICON) {
        draw_flag(c);
        return;
    }
    if (!hud_active->ui_images)
        return;
    // Stays false unless the screen's callback sets it, so an icon is by default a centred square
    // with the rectangle's shorter side.
    bool stretch = false;
    const texture* t = hud_active->ui_images(c.icon, stretch);
    if (!t)
        return;
    glEnable(GL_TEXTURE_2D);
    glColor4ub(c.color.r, c.color.g, c.color.b, c.color.a);
    if (stretch) {
        texture_draw(*t, static_cast<float>(c.rect.x), static_cast<float>(flip_y(c.rect.y)), c.rect.w, c.rect.h);
    } else {
        const int side = std::min(c.rect.w, c.rect.h);
        const float x = c.rect.x + (c.rect.w - side) / 2.0f, y = c.rect.y + (c.rect.h - side) / 2.0f;
        texture_draw(*t, x, settings.yres - y, side, side);
    }
    glDisable(GL_TEXTURE_2D);
}

void draw_commands(const ui_context& ctx)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const float text_size = static_cast<float>(hud_menu_text_size());
    // List order is drawing order, so later commands cover earlier ones, and a clip holds until
    // the next clip command.
    for (const ui_command& c : ui_commands(ctx)) {
        switch (c.type) {
        case UI_COMMAND_CLIP:
            draw_clip(c.rect);
            break;
        case UI_COMMAND_RECT:
            glColor4ub(c.color.r, c.color.g, c.color.b, c.color.a);
            texture_draw_empty(static_cast<float>(c.rect.x), static_cast<float>(flip_y(c.rect.y)), c.rect.w,
                               c.rect.h);
            break;
        case UI_COMMAND_TEXT:
            glColor4ub(c.color.r, c.color.g, c.color.b, c.color.a);
            font_select(FONT_FIXEDSYS);
            font_render(static_cast<float>(c.rect.x), static_cast<float>(flip_y(c.rect.y)), text_size, c.text);
            break;
        case UI_COMMAND_ICON:
            draw_icon(c);
            // Texture drawing leaves blending off; the panels behind later commands need it.
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
        }
    }
    // The last clip may still be on and would cut off whatever is drawn after the menu; the colour
    // is likewise reset to white so that it tints nothing later.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
}

} // namespace

void hud_frame(float scalex, float scaley)
{
    ui_context* ctx = hud_active->ctx;
    if (!ctx) {
        if (hud_active->render_2D)
            hud_active->render_2D(nullptr, scalex, scaley);
        return;
    }
    // Style and screen size are set before ui_begin, so that the whole interface is built with the
    // metrics of the current window.
    hud_ui_scale_style(*ctx, scaley);
    ctx->screen = {0, 0, settings.xres, settings.yres};
    ui_begin(*ctx);
    if (hud_active->render_2D)
        hud_active->render_2D(ctx, scalex, scaley);
    ui_end(*ctx);
    draw_commands(*ctx);
}

void hud_set_text_length(hud_text_length_fn length)
{
    text_length = length;
}

int hud_menu_text_size()
{
    // A window 1080 high gives 28.8, which rounds to 29.
    return static_cast<int>(std::lround(16.0f * static_cast<float>(settings.yres) / 600.0f));
}

void hud_change(hud* screen)
{
    // Only toggle bindings are cleared; the state of the other keys survives the switch.
    for (const key_binding& binding : key_bindings)
        if (binding.toggle)
            key_state[binding.id] = 0;
    hud_active = screen;
    // Runs before init, so that init finds a fresh context and nothing it sets there is wiped.
    if (screen->ctx)
        reset_context(*screen->ctx);
    if (screen->init)
        screen->init();
}

void hud_ui_scale_style(ui_context& ctx, float scaley)
{
    ui_style& style = ctx.style;
    // The casts drop fractions. Padding, spacing and title height are 5, 4 and 24 at scale 1 but
    // 15, 12 and 72 at scale 2, growing faster than the window because of the subtracted part;
    // they reach 0 at scale 0.5. The scrollbar sizes grow in proportion.
    style.padding = static_cast<int>(10.0f * scaley - 5.0f);
    style.spacing = static_cast<int>(8.0f * scaley - 4.0f);
    style.title_height = static_cast<int>(48.0f * scaley - 24.0f);
    style.scrollbar_size = static_cast<int>(12.0f * scaley);
    style.thumb_size = static_cast<int>(8.0f * scaley);
}
