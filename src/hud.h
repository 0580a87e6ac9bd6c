// The HUD screens: exactly one is current (hud_active); the frame renderer and the window
// callbacks reach it only through its record of optional callbacks. Main thread only.
#pragma once

struct ui_context;
struct texture;

struct hud {
    void (*init)() = nullptr;
    void (*render_3D)() = nullptr;
    void (*render_2D)(ui_context* ctx, float scalex, float scaley) = nullptr;
    // Window-system actions: 0 release, 1 press, 2 repeat.
    void (*input_keyboard)(int binding, int action, int ctrl, int key) = nullptr;
    void (*input_mouselocation)(double x, double y) = nullptr;
    // Mouse actions: 0 press, 1 release; buttons 0 left, 1 middle, 2 right.
    void (*input_mouseclick)(double x, double y, int button, int action, int ctrl) = nullptr;
    void (*input_mousescroll)(double yoffset) = nullptr;
    void (*input_touch)() = nullptr;
    texture* (*ui_images)(int icon, bool* stretch) = nullptr;
    bool render_world = false;
    bool render_localplayer = false;
    ui_context* ctx = nullptr;
};

extern hud hud_ingame;
extern hud hud_serverlist;
extern hud hud_settings;
extern hud hud_controls;

extern hud* hud_active;

// Clears the toggle bindings, makes the screen current, resets its UI context and runs its init.
void hud_change(hud* screen);
