// The held tool turned into effects: local gunfire with spread, recoil and reloading, other
// players' gunfire re-enacted for show, the spade, block placement and lines, grenades and the
// tool rules. Main thread only. Owns the spread generator, the pin, the block-line drag, the
// last shot's time and the buttons last reported to the server.
#pragma once

#include "world/gamestate.h"
#include "world/hitscan.h"
#include "world/input.h"
#include "world/outbox.h"
#include "world/voxelmap.h"

#include <cstdint>
#include <optional>

#include <glm/vec3.hpp>

struct weapon_stats {
    float shot_delay;
    float spread;
    int pellets;
    int block_damage;
    float vertical_recoil;
    float horizontal_recoil;
};

// Rifle, SMG, shotgun; any other weapon gets zeros (no pellets, no delay).
weapon_stats weapon_table(int weapon);

// --- the spread generator ---

// state = state * 214013 + 2531011 (mod 2^32); a draw is bits 16 .. 30 of the new state.
uint32_t spread_draw();
void spread_seed(uint32_t state);

// --- actions ---

// A block line being dragged with the secondary action.
struct block_drag_record {
    bool active = false;
    glm::ivec3 start{};  // map coordinates
};

extern block_drag_record block_drag;

// The buttons the server last heard of. A shot reports a change right before it and the
// network layer's per-frame reports send the rest; both go through this one record, so that
// a change goes out once. A new connection clears it.
extern uint8_t reported_buttons;
// True when buttons differ from the last report, which they then become.
bool reported_buttons_change(uint8_t buttons);

// The local player's tool uses below work on ME, its slot among scene.players, and leave
// their sounds and their messages for the server in the outbox; messages only while
// input.connected.

// One local shot: every pellet's hit scan, damage request or hit report, tracer; then the
// recoil, the sound and the casing.
void weapons_shoot(const world_scene& scene, player_record& me, const player_input& input, world_outbox& out);

// A press or release of an action button, called by the in-game screen's mouse handler
// with the input as it stands after the click. In first person with the in-game menu closed
// a press gives the empty-clip click, pulls the grenade's pin, starts a block line or toggles
// the sight; a release throws the grenade or sends the block line. A release always ends the
// drag and lets go of the pin, wherever the camera is.
void weapons_action(const world_scene& scene, player_record& me, const player_input& input, bool primary, bool pressed,
                    world_outbox& out);
// Each frame in first person with the in-game menu closed: reloading, firing, block
// placement and the grenade held too long.
void weapons_local_update(const world_scene& scene, player_record& me, const player_input& input, world_outbox& out);
// Each frame: every player's spade.
void weapons_spade_update(const world_scene& scene, const player_input& input, world_outbox& out);
// Each frame: the gunfire of every player but left_out re-enacted for show from their buttons,
// with sound, tracer, casing and debris or blood; left_out is the local player, whose own
// input fires its gun, except while a demo plays that player back (then -1, nobody). The
// local player's rounds count on local_counters.clip and a reload in local_counters runs its
// course first.
void weapons_remote_gunfire(const world_scene& scene, int left_out, world_outbox& out);
// For this long after a tool switch the new tool comes up: nothing of it is drawn and
// weapons_switch_hold keeps its use waiting.
constexpr float TOOL_SWITCH_SECONDS = 0.3f;
// Each frame: while P's new tool comes up, its use and any held action wait.
void weapons_switch_hold(player_record& p, float now);
// A tool switch of P at now: held actions wait 0.8 s, the new tool is raised and cannot be
// used for 0.3 s.
void weapons_restart_tool_timers(player_record& p, const player_input& input, float now);
// Each variable step in first person: the automatic tool switches, the sprint and raise
// timers and the local slot's buttons (kept as recorded while a demo plays the slot back).
void tool_rules_update(player_record& me, const player_input& input);

// The map cell a left click of the local player ME would build into (the block tool, while
// blocks are left) or strike (the spade), within that tool's reach; nothing for the other
// tools, for the dead and for spectators.
std::optional<glm::ivec3> weapons_click_target(const world_scene& scene, const player_record& me);
