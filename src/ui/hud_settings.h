// The settings screen, a form generated from settings_table that edits settings_edit until
// "Apply changes", and the controls screen, which rebinds key_bindings and saves at once.
// Main thread only. Owns both screens' UI contexts and the binding waiting for a new key.
#pragma once

#include "ui/microui.h"

// Fills hud_settings and hud_controls and gives them their UI contexts; start-up, before
// either screen is first made current.
void hud_settings_init();

// What one frame of the settings screen asked for; run after the frame is built.
struct settings_request {
    int tab = -1;  // a menu_tab to switch to, or -1
    bool apply = false;
};

// Builds one frame of the settings screen into ctx (between ui_begin and ui_end) for a
// window of width x height pixels. Edits settings_edit only; touches no GL or window.
settings_request settings_build(ui_context& ctx, int width, int height);

// "Apply changes": settings_edit becomes the live settings, the window, the swap interval
// and the volume follow them, and config.ini is saved.
void settings_apply();

// Builds one frame of the controls screen; a click on "Reset" restores and saves at once.
// Returns the menu_tab to switch to, or -1.
int controls_build(ui_context& ctx, int width, int height);
