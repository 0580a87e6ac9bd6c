// The screen framework: the record of callbacks every HUD screen fills, the one active
// screen, and switching between screens. Main thread only (window callbacks and the
// frame). Owns hud_active; each menu screen owns its UI context.
#pragma once

#include "ui/microui.h"

#include <string_view>

struct texture;

// A screen. Every callback may be absent (null), and an absent one is skipped.
struct hud {
    void (*init)() = nullptr;  // called by hud_change once the screen is current
    void (*render_3D)() = nullptr;  // after the world pass, with the 3D matrices still set
    void (*render_2D)(ui_context* ctx, float scalex, float scaley) = nullptr;
    // action: the window system's code (0 release, 1 press, 2 repeat); binding 0 when the
    // key is bound to nothing.
    void (*input_keyboard)(int binding, int action, int ctrl, int key) = nullptr;
    void (*input_mouselocation)(double x, double y) = nullptr;  // window pixels, origin top-left
    void (*input_mouseclick)(double x, double y, int button, int action, int ctrl) = nullptr;  // action 0 press, 1 release
    void (*input_mousescroll)(double yoffset) = nullptr;  // positive: wheel turned away from the user
    void (*input_touch)() = nullptr;  // no input path of this platform delivers touch events
    // The texture for a UI icon command, or null; stretch: fill the icon rectangle.
    const texture* (*ui_images)(int icon, bool& stretch) = nullptr;
    bool render_world = false;
    bool render_localplayer = false;
    ui_context* ctx = nullptr;  // the screen's own UI context, or null for a screen drawn without one
};

// The four screens: the game itself, the server browser (the first screen), the settings
// editor and the key-binding editor.
extern hud hud_ingame;
extern hud hud_serverlist;
extern hud hud_settings;
extern hud hud_controls;

extern hud* hud_active;

// Measures text at a pixel size; the HUD sizes its menu text with it. Set at start-up,
// before the first hud_change, to the font module's width of the normal face.
using hud_text_length_fn = float (*)(float size, std::string_view text);
void hud_set_text_length(hud_text_length_fn length);

// The menus' text size in pixels: 16 at a window 600 high, scaled with its height and
// rounded to whole pixels.
int hud_menu_text_size();

// Makes the screen current: clears the toggled bindings (an open map, a hidden HUD or the
// network graph never carry over), resets the screen's UI context to a fresh one with the
// menu text measures and colours, then calls its init.
void hud_change(hud* screen);

// Hosts the current screen's 2D layer for one frame: with a UI context the style is scaled,
// the screen builds its interface and the command list is drawn; without one render_2D
// draws directly. Expects the 2D projection (window pixels, origin bottom-left) in place.
void hud_frame(float scalex, float scaley);

// The per-frame UI metrics for a window scaled by scaley against 600 pixels of height.
void hud_ui_scale_style(ui_context& ctx, float scaley);
