/*
 * Carries the world through one frame in two calls. world_advance pays out the frame's time, first
 * as fixed ticks that move players and grenades, then as sub-steps for the camera, falling blocks,
 * tracers and particles. world_tools_step then works on the result: muzzles, the local tools, the
 * crosshair target, spades and the other players' gunfire. Both act on the shared players,
 * game_map and camera state and pass the outbox on to the steps that have something to ask for.
 */
#include "world/world_step.h"

#include "world/blockphysics.h"
#include "world/camera.h"
#include "world/effects.h"
#include "world/feedback.h"
#include "world/frustum.h"
#include "world/gamestate.h"
#include "world/movement.h"
#include "world/voxelmap.h"
#include "world/weapons.h"

#include <cmath>
#include <span>

crosshair_target_record crosshair_target;

// --- the timed step ---

namespace {

// One sixtieth of a second: the length of a tick and also the longest sub-step.
constexpr double TICK_SECONDS = 0.016666666666666666;

void fixed_tick(world_outbox& out)
{
    players_move_step(players, local_player_id, camera_mode == CAMERA_FIRST_PERSON, game_map, out);
    grenades_tick(static_cast<float>(TICK_SECONDS), game_map, out);
}

void variable_step(double step, const player_input& input, world_outbox& out)
{
    remote_orientation_smooth(players, local_player_id, static_cast<float>(step));
    camera_update(static_cast<float>(step), input, players, game_map);
    // Read after camera_update, so a mode change made there counts within the same sub-step.
    if (camera_mode == CAMERA_FIRST_PERSON)
        tool_rules_update(players[local_player_id], input);
    falling_block_update(static_cast<float>(step), game_map, out);
    block_damage_expire(gamestate_now());
    tracers_step(static_cast<float>(step), out);
    particles_step(static_cast<float>(step), game_map);
    explosions_expire(gamestate_now());
}

}  // namespace

void world_advance(world_clock& clock, double dt, const player_input& input, world_outbox& out)
{
    // Both accumulators get the whole dt and are drained separately: a frame of 0.04 s gives two
    // ticks and two sub-steps, and about 0.0067 s stays in each for the next frame.
    clock.step_accumulator += dt;
    clock.tick_accumulator += dt;
    while (clock.tick_accumulator >= TICK_SECONDS) {
        clock.tick_accumulator -= TICK_SECONDS;
        fixed_tick(out);
    }
    const double step = std::fmin(dt, TICK_SECONDS);
    // With a step of zero the loop below would subtract nothing and never end.
    if (step <= 0)
        return;
    while (clock.step_accumulator >= step) {
        clock.step_accumulator -= step;
        variable_step(step, input, out);
    }
}

// --- the crosshair target ---

namespace {

// The players the frame draws: connected, in a team, not the local player, in view and in
// reach. The living ones are tested against the camera's ray.
void crosshair_update(std::span<const player_record> slots, const world_view& view)
{
    // Cleared first, so that a frame with nobody under the crosshair keeps no target from the
    // frame before.
    crosshair_target = {};
    const frustum_planes planes = frustum_planes_of(view.projection * view.view);
    const player_ray ray = {camera_position, camera_direction()};
    for (int id = 0; id < static_cast<int>(slots.size()); id++) {
        const player_record& p = slots[id];
        if (!p.connected || !(p.team == 0 || p.team == 1) || id == local_player_id)
            continue;
        if (frustum_box_classify(planes, p.position.x, p.position.y, p.position.z, 1.0f, 2.0f) == FRUSTUM_OUTSIDE)
            continue;
        const float dx = p.position.x - camera_position.x;
        const float dz = p.position.z - camera_position.z;
        // Compares squares, which needs no root; height is left out, so a player far above or
        // below still counts as near.
        if (dx * dx + dz * dz > view.reach * view.reach)
            continue;
        if (p.alive)
            player_crosshair_test(p, id, ray, crosshair_target);
    }
}

}  // namespace

// --- the tools ---

namespace {

// The muzzles the casings of this frame's shots leave from: the local shot and the other
// players' gunfire, placed as the frame about to be drawn shows the guns.
void muzzles_update(std::span<player_record> slots)
{
    for (int id = 0; id < static_cast<int>(slots.size()); id++) {
        player_record& p = slots[id];
        if (!p.connected || !p.alive || p.tool != TOOL_GUN)
            continue;
        const player_muzzle m = player_muzzle_of(p, id);
        p.muzzle_position = m.position;
        p.muzzle_direction = m.direction;
    }
}

}  // namespace

void world_tools_step(const player_input& input, const world_view& view, world_outbox& out)
{
    const world_scene scene{players, game_map};
    player_record& me = players[local_player_id];
    muzzles_update(players);
    if (camera_mode == CAMERA_FIRST_PERSON)
        weapons_local_update(scene, me, input, out);
    weapons_switch_hold(me, gamestate_now());
    crosshair_update(players, view);
    // Assigned every frame, so leaving first person also clears the outline.
    outlined_block = camera_mode == CAMERA_FIRST_PERSON ? weapons_click_target(scene, me) : std::nullopt;
    weapons_spade_update(scene, input, out);
    weapons_remote_gunfire(scene, input.local_played_back ? -1 : local_player_id, out);
}
