// The held tool turned into effects: the voxel walk and hit scans that find what a shot or a
// blow strikes, local gunfire with spread, recoil and reloading, other players' gunfire
// re-enacted for show, the spade, block placement and lines, grenades and the tool rules.
// Main thread only. Owns the spread generator, the pin, the block-line drag, the last shot's
// time and the buttons last reported to the server.
#pragma once

#include "world/gamestate.h"
#include "world/hitbox.h"
#include "world/input.h"
#include "world/outbox.h"
#include "world/voxelmap.h"

#include <cfloat>
#include <cstdint>
#include <optional>
#include <span>

#include <glm/vec3.hpp>

constexpr float PICK_RANGE = 128.0f;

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

// Cells found by the voxel walk, in map coordinates (x, z, 63 - height).
struct ray_pick_result {
    glm::ivec3 voxel;
    glm::ivec3 previous;
};

enum ray_pick_modes { PICK_FREE = 0, PICK_SOLID = 1 };

// World start and direction; at most 128 units. Mode 1 gives the first solid voxel, mode 0
// the free cell before it; both carry the cell visited before. Nothing when the walk leaves
// the map or reaches its end.
std::optional<ray_pick_result> ray_pick(glm::vec3 start, glm::vec3 direction, int mode, const voxel_map& map);
// The free cell under the crosshair, from the camera along its direction.
std::optional<ray_pick_result> camera_pick(const voxel_map& map);

// What a scan and a use of the tools work on: every player slot, indexed by player id, and
// the map. The client passes its players and game_map.
struct world_scene {
    std::span<player_record> players;
    const voxel_map& map;
};

enum hit_kinds { HIT_NOTHING = 0, HIT_BLOCK, HIT_PLAYER };

struct hit_result {
    int kind = HIT_NOTHING;
    float distance = FLT_MAX;  // from the eye, in world units
    glm::ivec3 voxel{};        // map coordinates of a block hit
    glm::ivec3 previous{};     // the cell before it
    int player = -1;
    int part = -1;             // body_parts code of a player hit
};

// shooter = -1 excludes nobody.
hit_result hit_scan(const world_scene& scene, int shooter, glm::vec3 eye, glm::vec3 direction, float range);
// From the player's eye along its orientation (the camera direction for the local player).
hit_result player_hit_scan(const world_scene& scene, int player, float range);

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

// Time of the local player's last shot; the first-person kick and the sight's zoom read it.
extern float local_last_shot_time;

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
// Each frame: every player's spade, and the other players' gunfire re-enacted for show.
void weapons_spade_update(const world_scene& scene, const player_input& input, world_outbox& out);
void weapons_remote_gunfire(const world_scene& scene, world_outbox& out);
// For this long after a tool switch the new tool comes up: nothing of it is drawn and
// weapons_switch_hold keeps its use waiting.
constexpr float TOOL_SWITCH_SECONDS = 0.3f;
// Each frame: while P's new tool comes up, its use and any held action wait.
void weapons_switch_hold(player_record& p, float now);
// A tool switch of P at now: held actions wait 0.8 s, the new tool is raised and cannot be
// used for 0.3 s.
void weapons_restart_tool_timers(player_record& p, const player_input& input, float now);
// Each variable step in first person: the automatic tool switches, the sprint and raise
// timers and the local slot's buttons.
void tool_rules_update(player_record& me, const player_input& input);
