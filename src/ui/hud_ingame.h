// The in-game screen's input: mouse look, tool cycling, the key table (offline keys, tools,
// palette, reload, volume, chat, the exit prompt, the team and gun menus with the join
// request) and the follow camera's clicks; and its 3D overlays (tool row, side figures, gun
// row, objective icon). Main thread only. Owns the in-game menu state.
#pragma once

#include "world/input.h"
#include "world/outbox.h"

#include <array>
#include <cstdint>

struct player_record;
struct local_counters_record;
struct game_mode_record;

enum hud_menus { HUD_MENU_NONE = 0, HUD_MENU_TEAM = 1, HUD_MENU_GUN = 2 };

// The in-game overlay menu; the game-state handler opens the team menu when a game starts.
extern int hud_menu;
// The "EXIT GAME? Y/N" prompt is open.
extern bool exit_prompt;

// The action buttons as the mouse holds them: left primary, right secondary; they reach the
// world through hud_ingame_input. Only this module reads them; they are exported so that the
// tests can hold a button down.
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

// What the player asks of the world as the interface stands now: the keys held, the action
// buttons, chat and the menus, the sight preference and whether a server listens. The frame
// loop takes it once a frame; the mouse handler takes it again for a click.
player_input hud_ingame_input();

// Plays the sounds, sends the messages (while connected) and adds the chat lines that the
// world or the handlers left in out, and empties the queues: after a click, and in the frame
// loop after the step and after the network's update.
void hud_ingame_deliver(world_outbox& out);

// --- 3D overlays ---
// Voxel models drawn as part of the HUD, in the thin slice of depth in front of the world
// and with a fixed camera of their own.

// What the overlay draws this frame.
struct overlay_plan {
    bool tool_row = false;      // the tools the player has, while one is being raised
    bool side_figures = false;  // the two team figures of the team menu
    bool gun_row = false;       // the three guns of the gun menu
    bool objective = false;     // the carried intel or the territory nearby, when there is one
};
overlay_plan hud_ingame_overlay_plan(int camera_mode, bool map_loading, bool raising, int menu);

// The local player's buttons without the secondary action while it sprints or raises a tool
// in first person (a sight or a block line never stays up across either); else unchanged.
uint8_t hud_ingame_overlay_buttons(const player_record& p, int camera_mode);

struct tool_row_entry {
    uint8_t tool = 0;
    int model = 0;  // index into models
    float x = 0;    // fixed per tool, so a missing tool leaves a gap
    float y = 0;    // the held tool hangs lower
    bool held = false;  // drawn half as large again
};

struct tool_row {
    std::array<tool_row_entry, 4> entries{};
    int count = 0;
};

// The spade always, the block, the gun and the grenade only while the counters have some.
tool_row hud_ingame_tool_row(const player_record& p, const local_counters_record& counters);

struct objective_icon {
    bool shown = false;
    int model = 0;
    int team = 0;
};

// The enemy intel the local player carries (capture the flag), or the first territory within
// 20 units (territory control) in its owner's colour.
objective_icon hud_ingame_objective(const player_record& p, uint8_t id, const game_mode_record& mode);

// Colour of the gun row: the player's team once joined, else the side picked in the team menu.
int hud_ingame_gun_row_team();

// The window box (pixels from the bottom-left of a width x height window) that gun 0, 1 or 2
// of the gun menu fills over its whole turn, by the size of its loaded model.
struct overlay_box {
    float left, bottom, right, top;
};
overlay_box hud_ingame_gun_box(int gun, float width, float height);
