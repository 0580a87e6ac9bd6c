// The in-game screen's input: mouse look, tool cycling, the key table (offline keys, tools,
// palette, reload, volume, chat, the exit prompt, the team and gun menus with the join
// request) and the follow camera's clicks. Main thread only. Owns the in-game menu state.
#pragma once

#include <cstdint>

enum hud_menus { HUD_MENU_NONE = 0, HUD_MENU_TEAM = 1, HUD_MENU_GUN = 2 };

// The in-game overlay menu; the game-state handler opens the team menu when a game starts.
extern int hud_menu;
// The "EXIT GAME? Y/N" prompt is open.
extern bool exit_prompt;

// The action buttons as the mouse holds them: left primary, right secondary. Tool switches
// push back the next use of a held action; the weapons code reads them.
struct action_flags {
    bool primary = false;
    bool secondary = false;
};
extern action_flags ingame_actions;

// Fills the input slots and init of hud_ingame (render_world stays set; drawing is filled
// elsewhere). Called once at start-up before the first switch to the screen.
void hud_ingame_setup();

// The slots themselves, for the tests. action: the window system's code (0 release,
// 1 press, 2 repeat) for keys, 0 press / 1 release for mouse buttons.
void hud_ingame_init();
void hud_ingame_keyboard(int binding, int action, int ctrl, int key);
void hud_ingame_mouselocation(double x, double y);
void hud_ingame_mouseclick(double x, double y, int button, int action, int ctrl);
void hud_ingame_mousescroll(double yoffset);

// Restarts the tool-switch timers of the local player at `now`: held actions wait 0.8 s,
// the new tool is raised and cannot be used for 0.3 s.
void hud_ingame_restart_tool_timers(float now);
